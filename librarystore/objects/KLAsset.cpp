/*
 * Implements the non-virtual parts of assets: summing statistics with an overflow check, the
 * combined location and dimensions, the key table that makes asset properties observable, the five
 * announcing setters, and helpers that identify and count assets. Each setter compares the current
 * value before writing and wraps the back-end's assign call in changeValueForKey, so observers
 * hear a change only when the value actually differs.
 */
#include "librarystore/objects/KLAsset.h"

#include "librarystore/objects/KLObjectIdentifier.h"

#include <stdexcept>

namespace velmora {

KLAssetStats KLAssetStats::operator+(const KLAssetStats &other) const
{
  // Built on += so that both operators share one overflow check.
  KLAssetStats sum = *this;
  sum += other;
  return sum;
}

KLAssetStats &KLAssetStats::operator+=(const KLAssetStats &other)
{
  qint64 size = 0;
  // The size sum is checked before anything is written, and totalSize is assigned last, after the
  // counts are added. Example: a totalSize at the qint64 maximum plus 1 throws instead of wrapping
  // to a negative number.
  if (__builtin_add_overflow(totalSize, other.totalSize, &size))
    throw std::overflow_error("asset statistics size overflow");
  assetCount += other.assetCount;
  totalSize = size;
  return *this;
}

std::optional<KLLocation> KLAsset::location() const
{
  const auto lat = latitude();
  const auto lon = longitude();
  // A known latitude with an unknown longitude, or the reverse, gives no location rather than a
  // point with a zero coordinate.
  if (!lat || !lon)
    return std::nullopt;
  return KLLocation{*lat, *lon};
}

KLDimensions KLAsset::dimensions() const
{
  return KLDimensions(pixelWidth(), pixelHeight());
}

const RLKeyTable &KLAsset::staticKeyTable()
{
  // Built once on first use, and function-local static initialization is thread-safe. The table
  // extends the observable base table, and entries given a setter are the writable ones. dependsOn
  // makes a change of a source key also report its derived keys, so setting name reports
  // displayName and hasCustomName.
  static const RLKeyTable table =
      RLKeyTable(&RLObservable::staticKeyTable())
          .property("uuid", &KLAsset::uuid)
          .property("libraryIdentifier", &KLAsset::libraryIdentifier)
          .property("libraryName", &KLAsset::libraryName)
          .property("name", &KLAsset::name, &KLAsset::setName)
          .property("filename", &KLAsset::filename)
          .property("displayName", &KLAsset::displayName)
          .property("hasCustomName", &KLAsset::hasCustomName)
          .property("localizedKindString", &KLAsset::localizedKindString)
          .property("date", &KLAsset::date)
          .property("modificationDate", &KLAsset::modificationDate)
          .property("addedDate", &KLAsset::addedDate)
          .property("favorite", &KLAsset::favorite, &KLAsset::setFavorite)
          .property("keywordTitles", &KLAsset::keywordTitles, &KLAsset::setKeywordTitles)
          .property("keywordsString", &KLAsset::keywordsString)
          .property("caption", &KLAsset::caption, &KLAsset::setCaption)
          .property("importErrorDescription", &KLAsset::importErrorDescription, &KLAsset::setImportErrorDescription)
          .property("hiddenValue", &KLAsset::hiddenValue)
          .property("placeName", &KLAsset::placeName)
          .property("pixelWidth", &KLAsset::pixelWidth)
          .property("pixelHeight", &KLAsset::pixelHeight)
          .property("pixelCount", &KLAsset::pixelCount)
          .property("dimensionsString", &KLAsset::dimensionsString)
          .property("mediaType", &KLAsset::mediaType)
          .property("fileSize", &KLAsset::fileSize)
          .property("isComplete", &KLAsset::isComplete)
          .property("burstPhotoCount", &KLAsset::burstPhotoCount)
          .property("assetCollectionNamesString", &KLAsset::assetCollectionNamesString)
          .property("cloudIdentifier", &KLAsset::cloudIdentifier)
          .dependsOn("displayName", {"name"})
          .dependsOn("hasCustomName", {"name"})
          .dependsOn("keywordsString", {"keywordTitles"})
          .dependsOn("pixelCount", {"pixelWidth", "pixelHeight"})
          .dependsOn("dimensionsString", {"pixelWidth", "pixelHeight"});
  return table;
}

const QStringList &KLAssetObservableKeys()
{
  // Ten keys: the five with setters, then hiddenValue, date, placeName and the two pixel
  // dimensions refreshed from the library.
  static const QStringList keys = {QStringLiteral("name"),
                                   QStringLiteral("favorite"),
                                   QStringLiteral("keywordTitles"),
                                   QStringLiteral("caption"),
                                   QStringLiteral("importErrorDescription"),
                                   QStringLiteral("hiddenValue"),
                                   QStringLiteral("date"),
                                   QStringLiteral("placeName"),
                                   QStringLiteral("pixelWidth"),
                                   QStringLiteral("pixelHeight")};
  return keys;
}

void KLAsset::setName(const std::optional<QString> &value)
{
  // Comparing first keeps a write of the held value silent. The lambda runs inside
  // changeValueForKey, so the change announcement brackets the back-end's assignment; the other
  // four setters follow the same pattern.
  if (name() != value)
    changeValueForKey(QStringLiteral("name"), [&] { assignName(value); });
}

void KLAsset::setFavorite(bool value)
{
  if (favorite() != value)
    changeValueForKey(QStringLiteral("favorite"), [&] { assignFavorite(value); });
}

void KLAsset::setKeywordTitles(const QStringList &value)
{
  if (keywordTitles() != value)
    changeValueForKey(QStringLiteral("keywordTitles"), [&] { assignKeywordTitles(value); });
}

void KLAsset::setCaption(const std::optional<QString> &value)
{
  if (caption() != value)
    changeValueForKey(QStringLiteral("caption"), [&] { assignCaption(value); });
}

void KLAsset::setImportErrorDescription(const std::optional<QString> &value)
{
  if (importErrorDescription() != value)
    changeValueForKey(QStringLiteral("importErrorDescription"), [&] { assignImportErrorDescription(value); });
}

KLObjectIdentifier KLAssetIdentifier(const KLAsset &asset)
{
  return KLObjectIdentifier(asset.uuid(), asset.libraryIdentifier());
}

KLAssetCount KLAssetCountOfAssets(const std::vector<KLAssetPtr> &assets)
{
  KLAssetCount count;
  // Null entries are skipped, and each asset adds one for its media type. Example: two photos and
  // a video give withMediaType(photo, 1) twice and withMediaType(video, 1) once.
  for (const KLAssetPtr &asset : assets)
    if (asset)
      count += KLAssetCount::withMediaType(asset->mediaType(), 1);
  return count;
}

} // namespace velmora
