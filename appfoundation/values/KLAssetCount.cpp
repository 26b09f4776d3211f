/*
 * Holds photo and video counts together and turns them into sums, localized text and coded or
 * dictionary form under the keys "photoCount" and "videoCount". Every sum is checked and throws on
 * 64-bit overflow instead of wrapping. The per-media-type accessors know only images and videos:
 * other types read as 0 and their writes are ignored. The file also maps burst selection bits to a
 * pick type and stored playback styles to the version playback style.
 */
#include "appfoundation/values/KLAssetCount.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "appfoundation/coding/KLDictionaryEncoder.h"
#include "appfoundation/helpers/KLFoundationBundle.h"
#include "appfoundation/helpers/KLText.h"
#include "foundation/core/RLVariantTypes.h"

#include <stdexcept>

namespace velmora {

namespace {

// The photo framework's media types.

qint64 checkedSum(qint64 a, qint64 b)
{
  // __builtin_add_overflow returns true when the exact sum does not fit. For example, INT64_MAX +
  // 1 throws std::overflow_error rather than returning a negative number.
  qint64 sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    throw std::overflow_error("asset count overflows 64 bits");
  return sum;
}

QString photoPart(qint64 count)
{
  return KLFoundationLocalizedPluralString(QStringLiteral("KLAssetPhotoCount"), count, QStringLiteral("Photo count"));
}

QString videoPart(qint64 count)
{
  return KLFoundationLocalizedPluralString(QStringLiteral("KLAssetVideoCount"), count, QStringLiteral("Video count"));
}

} // namespace

KLAssetCount KLAssetCount::withMediaType(PHAssetMediaType assetMediaType, qint64 count)
{
  KLAssetCount result;
  // A media type other than image or video leaves both counts at zero.
  result.setCount(assetMediaType, count);
  return result;
}

qint64 KLAssetCount::assetCount() const
{
  // Throws when photos plus videos overflow.
  return checkedSum(photoCount, videoCount);
}

qint64 KLAssetCount::count(PHAssetMediaType assetMediaType) const
{
  if (assetMediaType == PHAssetMediaTypeImage)
    return photoCount;
  if (assetMediaType == PHAssetMediaTypeVideo)
    return videoCount;
  return 0;
}

void KLAssetCount::setCount(PHAssetMediaType assetMediaType, qint64 count)
{
  if (assetMediaType == PHAssetMediaTypeImage)
    photoCount = count;
  else if (assetMediaType == PHAssetMediaTypeVideo)
    videoCount = count;
}

KLAssetCount KLAssetCount::operator+(const KLAssetCount &other) const
{
  // Added field by field. A throw happens before the result exists, so operator+= assigns nothing
  // and leaves *this unchanged.
  return {checkedSum(photoCount, other.photoCount), checkedSum(videoCount, other.videoCount)};
}

KLAssetCount &KLAssetCount::operator+=(const KLAssetCount &other)
{
  *this = *this + other;
  return *this;
}

QString KLAssetCount::localizedString(const QString &separator, bool omitZeroVideos) const
{
  QString text = photoPart(photoCount);
  // Videos are left out only when asked and their count is zero or less; the photo part is always
  // present.
  if (!(omitZeroVideos && videoCount <= 0))
    text += separator + videoPart(videoCount);
  return text;
}

QString KLAssetCount::localizedListString(KLAssetCountListOptions options) const
{
  QStringList parts;
  // The photo part is dropped only when there are no photos but some videos. With {0, 0} and both
  // omit flags set, the photo part alone remains, so the list is never empty.
  if (!(options.omitZeroPhotos && photoCount <= 0 && videoCount != 0))
    parts << photoPart(photoCount);
  if (!(options.omitZeroVideos && videoCount <= 0))
    parts << videoPart(videoCount);
  if (options.capitalized) {
    for (QString &part : parts)
      part = KLCapitalizedString(part);
  }
  return KLFormatList(parts);
}

RLResult<KLAssetCount> KLAssetCount::decode(KLDecoder &decoder)
{
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  // Both keys are required; the first failing key's error is returned.
  RLResult<qint64> photos = container->decode<qint64>(QStringLiteral("photoCount"));
  if (!photos)
    return RLFailure(photos.error());
  RLResult<qint64> videos = container->decode<qint64>(QStringLiteral("videoCount"));
  if (!videos)
    return RLFailure(videos.error());
  return KLAssetCount{*photos, *videos};
}

RLResult<> KLAssetCount::encode(KLEncoder &encoder) const
{
  KLKeyedEncodingContainer container = encoder.container();
  // photoCount is encoded first, and a failure stops before videoCount is written.
  if (RLResult<> photos = container.encode(photoCount, QStringLiteral("photoCount")); !photos)
    return photos;
  return container.encode(videoCount, QStringLiteral("videoCount"));
}

QVariantMap KLAssetCount::dictionaryRepresentation() const
{
  return {{QStringLiteral("photoCount"), photoCount}, {QStringLiteral("videoCount"), videoCount}};
}

RLResult<KLAssetCount> KLAssetCount::fromDictionary(const QVariantMap &dictionary)
{
  // Goes through the dictionary decoder, so a missing or wrongly typed key fails just as in
  // decode.
  return KLDictionaryDecoder().decode<KLAssetCount>(dictionary);
}

KLBurstPickType KLBurstPickType::withBurstSelectionTypes(qint64 burstSelectionTypes, bool representsBurst)
{
  // Bit 1 adds best, bit 2 adds separated and representsBurst adds current; other bits are
  // ignored. For example, types 3 without a burst give best|separated, and nothing set gives
  // unselected().
  qint64 raw = 0;
  if (burstSelectionTypes & 1)
    raw |= best().rawValue();
  if (burstSelectionTypes & 2)
    raw |= separated().rawValue();
  if (representsBurst)
    raw |= current().rawValue();
  return raw == 0 ? unselected() : KLBurstPickType(raw);
}

KLBurstPickType KLBurstPickType::fromValue(const QVariant &columnValue)
{
  // Any non-integer column value, such as null or text, gives the default-constructed pick type.
  if (RLIsIntegerTypeId(columnValue.typeId()))
    return KLBurstPickType(columnValue.toLongLong());
  return KLBurstPickType();
}

std::optional<KLDovEzadVersionPlaybackStyle> KLDovEzadVersionPlaybackStyleFromRawValue(qint64 rawValue)
{
  // Only 1 through 4 name a style; anything else gives none.
  if (rawValue < 1 || rawValue > 4)
    return std::nullopt;
  return KLDovEzadVersionPlaybackStyle(rawValue);
}

KLDovEzadVersionPlaybackStyle KLDovEzadVersionPlaybackStyleForAssetPlaybackStyle(std::optional<qint64> playbackStyle)
{
  // An absent style reads as 0 and so as image. Here 2 gives imageAnimated, 3 gives livePhoto, 4
  // and 5 give video, and every other value gives image.
  switch (playbackStyle.value_or(0)) {
  case 2:
    return KLDovEzadVersionPlaybackStyle::imageAnimated;
  case 3:
    return KLDovEzadVersionPlaybackStyle::livePhoto;
  case 4:
  case 5:
    return KLDovEzadVersionPlaybackStyle::video;
  default:
    return KLDovEzadVersionPlaybackStyle::image;
  }
}

} // namespace velmora
