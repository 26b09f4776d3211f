#pragma once

// The row of the asset tracker: one photo or video of a transfer or duplicate search with its completeness status
// and the outcome decided for it, and the enumerations stored in it.

#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "platform/photos/PHAssetTypes.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <set>

namespace velmora {

// The outcome recorded for a tracked asset; stored as its raw value.
enum class KLAssetResult : qint64 {
  undecided = 0,
  destinationLibrary = 1,
  skipped = 2,
  duplicateNonkeeper = 3,
  duplicateKeeper = 4,
  duplicateDeleted = 5,
  importSuccess = 6,
  partialImportSuccess = 7,
  importFailure = 8,
};
// 0 to 8; none for any other integer.
std::optional<KLAssetResult> KLAssetResultFromRawValue(qint64 rawValue);

// The statistics of a finished operation that its completion message can report.
enum class KLAssetStatsType {
  photosImported,
  videosImported,
  importsFailed,
  duplicatesSkipped,
  missingSkipped,
  incompleteSkipped,
  duplicatesTrashed,
};
QString KLAssetStatsTypeRawValue(KLAssetStatsType type);
// The raw values exactly (case matters); none for any other text.
std::optional<KLAssetStatsType> KLAssetStatsTypeFromRawValue(const QString &rawValue);

using KLAssetStatusSet = std::set<KLAssetStatus>;
using KLAssetResultSet = std::set<KLAssetResult>;

// The statuses whose assets a transfer does not copy: incomplete ones too when incomplete items are skipped.
KLAssetStatusSet KLIncompleteAssetCopyModeStatusesToSkip(KLIncompleteAssetCopyMode mode);

// One row of the table "assets".
struct KLAssetTrackingInfo
{
  QString libraryIdentifier;
  QString uuid;
  PHAssetMediaType assetMediaType = PHAssetMediaTypeUnknown;
  std::optional<QString> name;
  QString filename;
  std::optional<QDateTime> date;
  std::optional<QString> localFilePath;
  KLAssetStatus status = KLAssetStatus::complete;
  KLAssetResult result = KLAssetResult::undecided;
  std::optional<QString> resultDescription;

  KLObjectIdentifier assetIdentifier() const { return KLObjectIdentifier(uuid, libraryIdentifier); }
  friend bool operator==(const KLAssetTrackingInfo &, const KLAssetTrackingInfo &) = default;
};

} // namespace velmora
