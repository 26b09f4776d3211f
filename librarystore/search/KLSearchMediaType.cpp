/*
 * Maps each media-type criterion kind to the photo framework's classification of an asset and
 * turns that classification into an SQL condition over the index's media columns.
 * KLSearchMediaTypeClassify gives the framework media type plus an optional subtype, playback
 * style, playback variation, kind subtype and burst flag. KLSearchMediaTypeWhereClause adds one
 * AND term for each part that is set, and binds each value under a name from the builder.
 */
#include "librarystore/search/KLSearchMediaType.h"

namespace velmora {

namespace {

constexpr PHAssetMediaType image = PHAssetMediaTypeImage;
constexpr PHAssetMediaType video = PHAssetMediaTypeVideo;

} // namespace

std::optional<KLSearchMediaType> KLSearchMediaTypeFromRawValue(qint64 rawValue)
{
  // Valid raw values are 0 to 12, the enum's declared range; anything else, including a negative
  // stored value, gives no kind.
  if (rawValue < 0 || rawValue > 12)
    return std::nullopt;
  return KLSearchMediaType(rawValue);
}

const QList<KLSearchMediaType> &KLSearchMediaTypeAllCases()
{
  // Built once, in raw-value order, so the list follows the enum's declaration order.
  static const QList<KLSearchMediaType> all = [] {
    QList<KLSearchMediaType> list;
    for (qint64 raw = 0; raw <= 12; ++raw)
      list.append(KLSearchMediaType(raw));
    return list;
  }();
  return all;
}

QString KLSearchMediaTypeName(KLSearchMediaType type)
{
  switch (type) {
  case KLSearchMediaType::photo:
    return QStringLiteral("Photo");
  case KLSearchMediaType::video:
    return QStringLiteral("Video");
  case KLSearchMediaType::panorama:
    return QStringLiteral("Panorama");
  case KLSearchMediaType::hdr:
    return QStringLiteral("HDR");
  case KLSearchMediaType::screenshot:
    return QStringLiteral("Screenshot");
  case KLSearchMediaType::livePhoto:
    return QStringLiteral("Live Photo");
  case KLSearchMediaType::depthEffect:
    return QStringLiteral("Portrait");
  case KLSearchMediaType::slomo:
    return QStringLiteral("Slo-mo");
  case KLSearchMediaType::timelapse:
    return QStringLiteral("Time-lapse");
  case KLSearchMediaType::screenRecording:
    return QStringLiteral("Screen Recording");
  case KLSearchMediaType::longExposure:
    return QStringLiteral("Long Exposure");
  case KLSearchMediaType::burst:
    return QStringLiteral("Burst");
  case KLSearchMediaType::animated:
    return QStringLiteral("Animated");
  }
  // Reached only for a value outside the named enumerators, which a cast can produce; the name is
  // then empty.
  return {};
}

KLSearchMediaTypeClassification KLSearchMediaTypeClassify(KLSearchMediaType type)
{
  switch (type) {
  case KLSearchMediaType::photo:
    // Each row reads mediaType, mediaSubtype, playbackStyle, playbackVariation, kindSubtype,
    // burst; an empty brace leaves that part unset, so the where clause adds no term for it.
    return {image, {}, {}, {}, {}, false};
  case KLSearchMediaType::video:
    return {video, {}, PHAssetPlaybackStyleVideo, {}, {}, false};
  case KLSearchMediaType::panorama:
    return {image, PHAssetMediaSubtypePhotoPanorama, {}, {}, {}, false};
  case KLSearchMediaType::hdr:
    return {image, PHAssetMediaSubtypePhotoHDR, {}, {}, {}, false};
  case KLSearchMediaType::screenshot:
    return {image, PHAssetMediaSubtypePhotoScreenshot, {}, {}, {}, false};
  case KLSearchMediaType::livePhoto:
    return {image, PHAssetMediaSubtypePhotoLive, PHAssetPlaybackStyleLivePhoto, {}, {}, false};
  case KLSearchMediaType::depthEffect:
    return {image, PHAssetMediaSubtypePhotoDepthEffect, {}, {}, {}, false};
  case KLSearchMediaType::slomo:
    return {video, PHAssetMediaSubtypeVideoHighFrameRate, {}, {}, {}, false};
  case KLSearchMediaType::timelapse:
    return {video, PHAssetMediaSubtypeVideoTimelapse, {}, {}, {}, false};
  case KLSearchMediaType::screenRecording:
    return {video, {}, {}, {}, 103, false};
  case KLSearchMediaType::longExposure:
    return {image, {}, {}, 3, {}, false};
  case KLSearchMediaType::burst:
    return {image, {}, {}, {}, {}, true};
  case KLSearchMediaType::animated:
    return {image, {}, PHAssetPlaybackStyleImageAnimated, {}, {}, false};
  }
  // An unnamed value gets the unknown media type and no other part.
  return {};
}

KLSearchQuery KLSearchMediaTypeWhereClause(KLSearchMediaType type, KLSearchQueryBuilder &builder, bool negate)
{
  const KLSearchMediaTypeClassification kind = KLSearchMediaTypeClassify(type);
  KLSearchQuery result;
  // Values are bound as named arguments rather than written into the SQL text; each call takes a
  // fresh name from the builder, so one query can hold several values.
  auto bind = [&](qint64 value) {
    const QString name = builder.newArgumentName();
    result.arguments.insert(name, value);
    return name;
  };
  QString query = QStringLiteral("mediaType == ") + bind(kind.mediaType);
  // Subtypes are tested bit by bit. Example: with builder names A and B, panorama gives mediaType
  // == A AND ((mediaSubtype & B) != 0), binding the image type and the panorama subtype.
  if (kind.mediaSubtype)
    query += QStringLiteral(" AND ((mediaSubtype & ") + bind(kind.mediaSubtype->rawValue()) + QStringLiteral(") != 0)");
  if (kind.playbackStyle)
    query += QStringLiteral(" AND (playbackStyle = ") + bind(*kind.playbackStyle) + QLatin1Char(')');
  if (kind.playbackVariation)
    query += QStringLiteral(" AND (playbackVariation = ") + bind(*kind.playbackVariation) + QLatin1Char(')');
  if (kind.kindSubtype)
    query += QStringLiteral(" AND (kindSubtype = ") + bind(*kind.kindSubtype) + QLatin1Char(')');
  // The burst test binds no value; it only needs a burst identifier to be present.
  if (kind.burst)
    query += QStringLiteral(" AND burstUuid IS NOT NULL");
  // A comparison with a NULL column is NULL, and NOT NULL is NULL again: count it as "does not match".
  result.query = negate ? QStringLiteral("NOT IFNULL((") + query + QStringLiteral("), 0)") : query;
  return result;
}

} // namespace velmora
