/*
 * Builds the search index's asset rows from KLAsset values and turns a row into a map keyed by
 * column name and into indented JSON for logs. List columns such as albums and keywords are stored
 * as tab-framed text, and the LIKE-pattern helpers build search arguments that match one whole
 * item of such a text. columnNames and serialized list the same 28 names in the same order, while
 * fromAsset fills every column except status. A column added to the row therefore needs adding in
 * all three places.
 */
#include "librarystore/index/KLIndexedAsset.h"

#include "appfoundation/values/KLAlbumType.h"
#include "foundation/core/RLStringUtils.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

KLIndexedStringList KLIndexedStringList::fromUnifiedRepresentation(const QString &text)
{
  // Example: tab, "cat", tab, "dog", tab gives cat and dog; two tabs alone give an empty list.
  return {text.split(QLatin1Char('\t'), Qt::SkipEmptyParts)};
}

QString KLIndexedStringList::exactMatchQueryArgument(const QString &keyword)
{
  // Example: "cat" gives tab, cat, tab, which occurs inside a list holding cat but not inside one
  // holding only "category".
  return QLatin1Char('\t') + keyword + QLatin1Char('\t');
}

std::optional<KLIndexedFormat> KLIndexedFormatFor(bool isRAWPlusJPEG, const QString &typeIdentifier)
{
  // A RAW plus JPEG pair wins over the type identifier, whatever that is.
  if (isRAWPlusJPEG)
    return KLIndexedFormat::rawPlusJpg;
  const UniformTypeTable &types = UniformTypeTable::shared();
  // An empty identifier skips the conformance check and then finds nothing in the table below, so
  // it gets no format.
  if (!typeIdentifier.isEmpty() && types.conforms(typeIdentifier, QStringLiteral("public.camera-raw-image")))
    return KLIndexedFormat::raw;
  // Exact identifiers only: a type that merely conforms to JPEG or to a movie gets no format.
  static const QHash<QString, KLIndexedFormat> exact = {
      {QStringLiteral("public.jpeg"), KLIndexedFormat::jpg},
      {QStringLiteral("public.heic"), KLIndexedFormat::heic},
      {QStringLiteral("public.heif"), KLIndexedFormat::heic},
      {QStringLiteral("public.png"), KLIndexedFormat::png},
      {QStringLiteral("com.microsoft.bmp"), KLIndexedFormat::bmp},
      {QStringLiteral("public.tiff"), KLIndexedFormat::tiff},
      {QStringLiteral("com.compuserve.gif"), KLIndexedFormat::gif},
      {QStringLiteral("public.mpeg-4"), KLIndexedFormat::mp4},
      {QStringLiteral("com.apple.quicktime-movie"), KLIndexedFormat::mov},
  };
  const auto it = exact.constFind(typeIdentifier);
  if (it == exact.cend())
    return std::nullopt;
  // One of the nine listed identifiers; HEIC and HEIF share one format.
  return *it;
}

std::optional<KLIndexedFormat> KLIndexedFormatForAsset(const KLAsset &asset)
{
  return KLIndexedFormatFor(asset.isRAWPlusJPEG(), asset.typeIdentifier());
}

// Copies the asset field by field; localizedKindString and the format lookup ask the type table,
// so the row also depends on it.
KLIndexedAsset KLIndexedAsset::fromAsset(const KLAsset &asset)
{
  KLIndexedAsset row;
  row.addedDate = asset.addedDate();
  QStringList albumNames;
  // Null entries and collections whose type is anything but a plain album are dropped.
  for (const KLCollectionPtr &collection : asset.assetCollections())
    if (collection && collection->albumType() == KLAlbumTypes::album)
      albumNames.append(collection->name());
  // Sorted so that the stored text does not depend on the order in which the asset lists its
  // albums.
  row.albums = KLIndexedStringListUnifiedRepresentation(RLLocalizedStandardSort(albumNames));
  row.assetMediaType = asset.mediaType();
  row.burstPickType = asset.burstPickType().rawValue();
  row.burstUuid = asset.burstUuid();
  row.caption = asset.caption();
  row.date = asset.date();
  // Only videos have a duration, whatever a photo's asset reports.
  if (asset.mediaType() == PHAssetMediaTypeVideo)
    row.duration = asset.movieDuration();
  row.edited = asset.hasAdjustments();
  row.favorite = asset.favorite();
  // An unknown file size is stored as 0.
  row.fileSize = asset.fileSize().value_or(0);
  row.filename = asset.filename();
  row.format = KLIndexedFormatForAsset(asset);
  row.isReferenced = asset.isReferenced();
  row.keywords = KLIndexedStringListUnifiedRepresentation(asset.keywordTitles());
  row.kindSubtype = asset.kindSubtype();
  // The kind text is copied into the row, so it reflects the type table's wording when the row is
  // built.
  row.localizedKindString = asset.localizedKindString();
  row.mediaType = asset.mediaType();
  // Masking with qint64's maximum clears the top bit, so the stored subtype bits always form a
  // non-negative qint64.
  row.mediaSubtype = asset.mediaSubtypes().rawValue() & std::numeric_limits<qint64>::max();
  row.name = asset.name();
  row.pixelHeight = asset.pixelHeight();
  row.pixelWidth = asset.pixelWidth();
  row.placeName = asset.placeName();
  row.playbackStyle = asset.playbackStyle();
  row.playbackVariation = asset.playbackVariation();
  row.typeIdentifier = asset.typeIdentifier();
  row.uuid = asset.uuid();
  return row;
}

const QStringList &KLIndexedAsset::columnNames()
{
  // Same names in the same order as serialized and as the row's members.
  static const QStringList names = {
      QStringLiteral("addedDate"),
      QStringLiteral("albums"),
      QStringLiteral("assetMediaType"),
      QStringLiteral("burstPickType"),
      QStringLiteral("burstUuid"),
      QStringLiteral("caption"),
      QStringLiteral("date"),
      QStringLiteral("duration"),
      QStringLiteral("edited"),
      QStringLiteral("favorite"),
      QStringLiteral("fileSize"),
      QStringLiteral("filename"),
      QStringLiteral("format"),
      QStringLiteral("isReferenced"),
      QStringLiteral("keywords"),
      QStringLiteral("kindSubtype"),
      QStringLiteral("localizedKindString"),
      QStringLiteral("mediaType"),
      QStringLiteral("mediaSubtype"),
      QStringLiteral("name"),
      QStringLiteral("pixelHeight"),
      QStringLiteral("pixelWidth"),
      QStringLiteral("placeName"),
      QStringLiteral("playbackStyle"),
      QStringLiteral("playbackVariation"),
      QStringLiteral("status"),
      QStringLiteral("typeIdentifier"),
      QStringLiteral("uuid"),
  };
  return names;
}

namespace {

template <typename T>
QVariant optionalValue(const std::optional<T> &value)
{
  // An empty optional becomes an invalid QVariant, which QJsonObject::fromVariantMap turns into
  // JSON null.
  return value ? QVariant::fromValue(*value) : QVariant();
}

QVariant dateValue(const std::optional<QDateTime> &date)
{
  // ISO 8601 text in UTC with milliseconds, so one instant always gives the same text whatever
  // zone the date carries.
  return date ? QVariant(date->toUTC().toString(Qt::ISODateWithMs)) : QVariant();
}

} // namespace

QVariantMap KLIndexedAsset::serialized() const
{
  // Every column is present as a key; unset optionals map to null values rather than missing keys.
  return {
      {QStringLiteral("addedDate"), dateValue(addedDate)},
      {QStringLiteral("albums"), albums},
      {QStringLiteral("assetMediaType"), assetMediaType},
      {QStringLiteral("burstPickType"), burstPickType},
      {QStringLiteral("burstUuid"), optionalValue(burstUuid)},
      {QStringLiteral("caption"), optionalValue(caption)},
      {QStringLiteral("date"), dateValue(date)},
      {QStringLiteral("duration"), optionalValue(duration)},
      {QStringLiteral("edited"), edited},
      {QStringLiteral("favorite"), favorite},
      {QStringLiteral("fileSize"), fileSize},
      {QStringLiteral("filename"), filename},
      {QStringLiteral("format"), format ? QVariant(qint64(*format)) : QVariant()},
      {QStringLiteral("isReferenced"), isReferenced},
      {QStringLiteral("keywords"), keywords},
      {QStringLiteral("kindSubtype"), kindSubtype},
      {QStringLiteral("localizedKindString"), localizedKindString},
      {QStringLiteral("mediaType"), mediaType},
      {QStringLiteral("mediaSubtype"), mediaSubtype},
      {QStringLiteral("name"), optionalValue(name)},
      {QStringLiteral("pixelHeight"), pixelHeight},
      {QStringLiteral("pixelWidth"), pixelWidth},
      {QStringLiteral("placeName"), optionalValue(placeName)},
      {QStringLiteral("playbackStyle"), playbackStyle},
      {QStringLiteral("playbackVariation"), playbackVariation},
      {QStringLiteral("status"), status ? QVariant(qint64(*status)) : QVariant()},
      {QStringLiteral("typeIdentifier"), typeIdentifier},
      {QStringLiteral("uuid"), uuid},
  };
}

QString KLIndexedAsset::description() const
{
  // JSON built from serialized(), so its keys and null handling match the map form.
  return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(serialized())).toJson(QJsonDocument::Indented));
}

QString KLIndexedAsset::toManyExactMatchArgument(const QString &searchValue)
{
  // Example: "cat" gives "%", tab, "cat", tab, "%", matching the item cat anywhere in a list text.
  return QLatin1Char('%') + KLIndexedStringList::exactMatchQueryArgument(searchValue) + QLatin1Char('%');
}

QString KLIndexedAsset::toManyMatchNoneArgument()
{
  // The same text as the stored form of an empty list, for comparing a list column against "no
  // items".
  return QStringLiteral("\t\t");
}

} // namespace velmora
