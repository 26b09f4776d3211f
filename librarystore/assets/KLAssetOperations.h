#pragma once

// Operations every asset has, built from the asset interface; a back-end cannot replace them. Resource and media
// types are the photo framework's numbers (resources: 1 photo, 2 video, 3 audio, 4 alternate photo, 5 full-size
// photo, 6 full-size video, 9 paired video, 10 full-size paired video; media: 1 image, 2 video, 3 audio).

#include "appfoundation/values/KLAssetCount.h"
#include "foundation/core/RLResult.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLObjectDescriptor.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/objects/KLSortDescriptors.h"
#include "librarystore/resources/KLAssetResource.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

class KLAssetPasteboardItem;
class KLVideoExportSessionProvider;

// Identity and descriptions.
std::optional<KLObjectIdentifier> KLOriginalAssetIdentifier(const KLAsset &asset);
KLObjectDescriptor KLAssetObjectDescriptor(const KLAsset &asset);
// Named by the title, or the file name without one.
KLAssetPasteboardItem KLAssetPasteboardItemOf(const KLAsset &asset);
// “file”: uuid U, date D[, library L]: the uuid of the copy's source when the asset is a copy; the library only
// when asked and known.
QString KLAssetLoggingDescription(const KLAsset &asset, bool includeLibraryName);
// "__self__", "uuid", "libraryIdentifier", "filename", "asset", "burstPickType", and where known
// "originalLibraryIdentifier", "originalUuid", "date", "burstUuid".
QVariantMap KLAssetDefaultDebuggingDictionary(const KLAsset &asset);
QString KLAssetOptionalDescription(const KLAssetPtr &asset);
// -1, 0 or 1 by the first descriptor that tells the assets apart (by asset property; unknown keys tell nothing).
int KLAssetCompare(const KLAsset &asset, const KLAsset &other, const QList<KLKeySortDescriptor> &sortDescriptors);

// Media type, bursts and place.
bool KLAssetIsMovie(const KLAsset &asset);
// Videos test the video member, every other asset the photo member.
bool KLAssetIsMediaType(const KLAsset &asset, KLAssetMediaType mediaType);
bool KLAssetIsInvisibleBurstPhoto(const KLAsset &asset);
bool KLAssetIsSeparatedBurstPhoto(const KLAsset &asset);
// Whether the asset's library is the system library and that library syncs with the cloud, as the system-library
// watcher reports them; libraries are compared canonically.
bool KLAssetIsFromICloudLibrary(const KLAsset &asset, const std::optional<QUrl> &systemLibraryURL,
                                bool systemLibrarySyncsWithCloud);
// The same, asked of the process's system-library watcher (made on the main thread at start-up).
bool KLAssetIsFromICloudLibrary(const KLAsset &asset);
bool KLAssetHasPlace(const KLAsset &asset);
QString KLAssetNonOptionalComment(const KLAsset &asset);
QString KLAssetBaseFilename(const KLAsset &asset);
QString KLAssetPathExtension(const KLAsset &asset);

// Resources.
std::shared_ptr<KLAssetResource> KLAssetResourceOfType(const KLAsset &asset, PHAssetResourceType resourceType);
// The full-size or else plain video (or photo) resource; else the first resource; else a missing placeholder.
std::shared_ptr<KLAssetResource> KLCurrentAssetResource(const KLAsset &asset);
std::shared_ptr<KLAssetResource> KLOriginalAssetResource(const KLAsset &asset);
std::shared_ptr<KLAssetResource> KLFullSizeAssetResource(const KLAsset &asset);
std::shared_ptr<KLAssetResource> KLPairedVideoResource(const KLAsset &asset);
std::shared_ptr<KLAssetResource> KLAlternateAssetResource(const KLAsset &asset);
qint64 KLTotalAssetResourceSize(const KLAsset &asset);
// Every resource type: noResource, then each resource's own availability (a later one of a type wins).
QHash<PHAssetResourceType, KLAssetResourceAvailability> KLAssetResourceAvailabilityMap(const KLAsset &asset);
// The short codes of the resources as rich text, red where the file is not local.
QString KLDebugAssetResourceInfoString(const KLAsset &asset);
std::shared_ptr<KLAssetResource> KLMissingAssetResourceFor(const KLAsset &asset);

// Operations.
// The asset's operation that prepares an export session of its video with the named preset. Fails with "Asset
// returned invalid video export session operation" when the asset offers none, or one whose result is not an export
// session.
RLResult<std::shared_ptr<KLVideoExportSessionProvider>> KLAssetVideoExportSessionOperation(KLAsset &asset,
                                                                                           const QString &exportPreset);

// "JPEG + RAW" or "RAW + JPEG" for a pair, else the description of the file type, else by extension ("heic" and
// "heif" as written: "High Efficiency Image Format"; otherwise "Unknown").
QString KLLocalizedKindStringForAsset(const KLAsset &asset);

} // namespace velmora
