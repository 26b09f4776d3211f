#pragma once

#include "librarystore/search/KLSearchQuery.h"
#include "platform/photos/PHAssetTypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The kinds of a media-type criterion, by the photo framework's classification of an asset.
enum class KLSearchMediaType : qint64 {
  photo = 0,
  video = 1,
  panorama = 2,
  hdr = 3,
  screenshot = 4,
  livePhoto = 5,
  depthEffect = 6,
  slomo = 7,
  timelapse = 8,
  screenRecording = 9,
  longExposure = 10,
  burst = 11,
  animated = 12,
};

std::optional<KLSearchMediaType> KLSearchMediaTypeFromRawValue(qint64 rawValue);
const QList<KLSearchMediaType> &KLSearchMediaTypeAllCases();
// The menu title key: "Photo", "Video", "Panorama", ...
QString KLSearchMediaTypeName(KLSearchMediaType type);

struct KLSearchMediaTypeClassification
{
  PHAssetMediaType mediaType = PHAssetMediaTypeUnknown;
  std::optional<PHAssetMediaSubtypes> mediaSubtype;
  std::optional<PHAssetPlaybackStyle> playbackStyle;
  std::optional<qint64> playbackVariation;
  std::optional<qint64> kindSubtype;
  bool burst = false;
};
KLSearchMediaTypeClassification KLSearchMediaTypeClassify(KLSearchMediaType type);

// The condition for this kind over the index's media columns. A negated condition also holds for rows whose
// optional columns are NULL: an asset without a subtype is certainly not a panorama.
KLSearchQuery KLSearchMediaTypeWhereClause(KLSearchMediaType type, KLSearchQueryBuilder &builder, bool negate);

} // namespace velmora
