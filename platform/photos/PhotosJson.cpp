/*
 * Builds one JSON object for a photo library from its fetch API: the storage format, every asset,
 * the albums and folders, and how many assets carry each keyword. A single PHFetchOptions with
 * includeAllRows set is shared by every fetch. Any fetch error aborts the whole result, so a
 * partial object is never returned. Keyword counts gathered while walking the assets are joined
 * afterwards with the library's keyword list. Albums and folders are gathered as rows, sorted by
 * row id, then split into their two arrays.
 */
#include "platform/photos/PhotosJson.h"

#include "platform/photolibrary/LibraryJson.h"
#include "platform/photos/PhotosCore_p.h"

#include <QJsonArray>

namespace velmora {

using namespace photos_detail;

namespace {

// Empty text becomes JSON null, so an empty title or caption prints as null rather than "".
QJsonValue textOrNull(const QString &text)
{
  return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// Uses the uuid part of the local identifier; when the identifier does not parse, the whole
// identifier is used, so the object still gets a non-empty key.
QString uuidOf(const PHObject &object)
{
  const auto parsed = parseLocalIdentifier(object.localIdentifier());
  return parsed ? parsed->uuid : object.localIdentifier();
}

// Only the first containing list is reported; with no container the parent is JSON null.
QJsonValue parentOf(const PHCollection &collection, const PHFetchOptions &options)
{
  const auto parents = PHCollectionList::fetchCollectionListsContainingCollection(collection, options);
  return parents.count() > 0 ? QJsonValue(uuidOf(*parents.firstObject())) : QJsonValue();
}

} // namespace

RLResult<QJsonObject> libraryToJsonViaPhotos(PHPhotoLibrary &library)
{
  // An unavailable library fails before any fetch is made.
  if (const auto reason = library.unavailabilityReason())
    return RLFailure(*reason);
  PHFetchOptions all(library.shared_from_this());
  all.includeAllRows = true;

  const auto &core = library.core();
  // The format block records the current change token's transaction, so it describes the library
  // as of this reading.
  const QJsonObject format =
      photolibrary::formatToJson(core->schema(), core->format(), library.currentChangeToken().transaction());

  const PHFetchResult<PHAsset> assets = PHAsset::fetchAssetsWithOptions(all);
  if (const auto error = assets.fetchError())
    return RLFailure(*error);
  QJsonArray assetArray;
  QHash<QString, qint64> keywordCounts;
  for (qsizetype i = 0; i < assets.count(); ++i) {
    const PHAssetPtr a = assets.objectAtIndex(i);
    QJsonArray keywords;
    // Titles are NFC-normalized so the same word stored precomposed or decomposed counts as one
    // keyword and matches the normalized titles from the keyword fetch below; an asset without
    // keyword properties contributes none.
    for (const QString &k : a->keywordProperties().value_or(PHAssetKeywordProperties()).keywordTitles) {
      const QString composed = k.normalized(QString::NormalizationForm_C);
      keywords.append(composed);
      keywordCounts[composed] += 1;
    }
    // Without original metadata the asset still gets its date, formatted with a
    // default-constructed time-zone offset.
    const auto metadata = a->originalMetadataProperties().value_or(PHAssetOriginalMetadataProperties());
    const auto date = a->creationDate();
    const auto location = a->location();
    const auto description = a->descriptionProperties().value_or(PHAssetDescriptionProperties());
    assetArray.append(QJsonObject{
        {QStringLiteral("uuid"), uuidOf(*a)},
        {QStringLiteral("filename"), a->filename()},
        {QStringLiteral("originalFilename"), a->originalFilename()},
        {QStringLiteral("uti"), a->uniformTypeIdentifier()},
        {QStringLiteral("kind"),
         a->mediaType() == PHAssetMediaTypeVideo ? QStringLiteral("video") : QStringLiteral("photo")},
        {QStringLiteral("date"),
         date ? QJsonValue(photolibrary::isoDate(*date, metadata.timeZoneOffset)) : QJsonValue()},
        {QStringLiteral("favorite"), a->isFavorite()},
        {QStringLiteral("hidden"), a->isHidden()},
        {QStringLiteral("trashed"), a->isTrashed()},
        {QStringLiteral("title"), textOrNull(a->title())},
        {QStringLiteral("caption"), textOrNull(description.assetDescription)},
        {QStringLiteral("keywords"), keywords},
        {QStringLiteral("latitude"), location ? QJsonValue(location->latitude) : QJsonValue()},
        {QStringLiteral("longitude"), location ? QJsonValue(location->longitude) : QJsonValue()},
        {QStringLiteral("width"), a->pixelWidth()},
        {QStringLiteral("height"), a->pixelHeight()},
        {QStringLiteral("hasAdjustments"), a->hasAdjustments()},
        {QStringLiteral("original"), a->mainFileExists() ? QJsonValue(a->mainFileURL()) : QJsonValue()},
    });
  }

  // Albums and folders together in the library's row order, as the direct reading lists them.
  struct Row
  {
    // Row id of the album or folder; sorting on it restores library order across the two separate
    // fetches.
    qsizetype position;
    QJsonObject json;
    bool folder;
  };
  QList<Row> rows;
  const PHFetchResult<PHAssetCollection> albums =
      PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, all);
  if (const auto error = albums.fetchError())
    return RLFailure(*error);
  for (qsizetype i = 0; i < albums.count(); ++i) {
    const PHAssetCollectionPtr album = albums.objectAtIndex(i);
    QJsonArray members;
    // Members of albums with their own member list; a smart album's content is a query, not members.
    if (album->estimatedAssetCount() != PHNotFound) {
      const auto content = PHAsset::fetchAssetsInAssetCollection(*album, all);
      for (qsizetype m = 0; m < content.count(); ++m) {
        const auto parsed = parseLocalIdentifier(content.localIdentifierAtIndex(m));
        // An unparsable member identifier becomes an empty string rather than being skipped, so
        // the member count still matches the fetch.
        members.append(parsed ? parsed->uuid : QString());
      }
    }
    rows.append({qsizetype(Access::rowId(*album)),
                 QJsonObject{{QStringLiteral("uuid"), uuidOf(*album)},
                             {QStringLiteral("title"), textOrNull(album->localizedTitle())},
                             {QStringLiteral("kind"), album->albumKind()},
                             {QStringLiteral("trashed"), album->isTrashed()},
                             {QStringLiteral("parentUuid"), parentOf(*album, all)},
                             {QStringLiteral("assets"), members}},
                 false});
  }
  const PHFetchResult<PHCollectionList> folders =
      PHCollectionList::fetchCollectionListsWithType(PHCollectionListTypeFolder, PHCollectionListSubtypeAny, all);
  if (const auto error = folders.fetchError())
    return RLFailure(*error);
  for (qsizetype i = 0; i < folders.count(); ++i) {
    const PHCollectionListPtr folder = folders.objectAtIndex(i);
    rows.append({qsizetype(Access::rowId(*folder)),
                 QJsonObject{{QStringLiteral("uuid"), uuidOf(*folder)},
                             {QStringLiteral("title"), textOrNull(folder->localizedTitle())},
                             {QStringLiteral("parentUuid"), parentOf(*folder, all)},
                             {QStringLiteral("trashed"), folder->isTrashed()}},
                 true});
  }
  // The stable sort keeps fetch order among equal ids; each array ends up ordered by row id, e.g.
  // album ids 7 and 3 with folder 5 give albums [3, 7] and folders [5].
  std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.position < b.position; });
  QJsonArray albumArray;
  QJsonArray folderArray;
  for (const Row &row : rows)
    (row.folder ? folderArray : albumArray).append(row.json);

  // Every keyword of the library, with the number of assets that carry it (0 for unused ones).
  QJsonObject keywordObject;
  const PHFetchResult<PHKeyword> keywords = PHKeyword::fetchKeywordsWithOptions(all);
  if (const auto error = keywords.fetchError())
    return RLFailure(*error);
  for (qsizetype i = 0; i < keywords.count(); ++i) {
    const QString title = keywords.objectAtIndex(i)->title().normalized(QString::NormalizationForm_C);
    // Keywords no asset carries get 0; keywords found on assets but missing from this fetch do not
    // appear at all.
    keywordObject.insert(title, keywordCounts.value(title, 0));
  }

  return QJsonObject{{QStringLiteral("format"), format},
                     {QStringLiteral("assets"), assetArray},
                     {QStringLiteral("albums"), albumArray},
                     {QStringLiteral("folders"), folderArray},
                     {QStringLiteral("keywords"), keywordObject}};
}

} // namespace velmora
