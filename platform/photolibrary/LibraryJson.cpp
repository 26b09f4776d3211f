/*
 * Renders an opened PhotoLibrary as JSON so that it can be compared with what other readers
 * report. libraryToJson first reads the assets, albums, keywords and history token, in that order,
 * and returns the first error as it is, with no partial object. It then builds the format block
 * through formatToJson, one object per asset, albums and folders in two arrays, and a
 * keyword-to-count map. User albums have their members fetched one album at a time inside that
 * loop, and those fetches can still fail the export. modelToJson reports, for each entity, the
 * change slots and tombstone attributes that LibraryModel derives.
 */
#include "platform/photolibrary/LibraryJson.h"

#include "platform/photolibrary/LibraryModel.h"

#include <QJsonArray>
#include <QTimeZone>

namespace velmora::photolibrary {

// With an offset, the instant is moved to a fixed offset from UTC so the text keeps the local
// clock time: 10:00 UTC with 7200 seconds prints as 12:00:00+02:00. Without one, the date is
// written in the zone it already carries.
QString isoDate(const QDateTime &utc, std::optional<qint64> offsetSeconds)
{
  if (offsetSeconds)
    return utc.toOffsetFromUtc(int(*offsetSeconds)).toString(Qt::ISODate);
  return utc.toString(Qt::ISODate);
}

// Missing values become JSON null rather than absent keys, so every format object has the same
// twelve members. An empty osBuild counts as missing.
QJsonObject formatToJson(const LibrarySchema &s, const FormatInfo &f, qint64 historyToken)
{
  return QJsonObject{{QStringLiteral("librarySchemaVersion"), f.librarySchemaVersion},
                     {QStringLiteral("metaSchemaVersion"), f.metaSchemaVersion},
                     {QStringLiteral("modelVersion"), f.modelVersion ? QJsonValue(*f.modelVersion) : QJsonValue()},
                     {QStringLiteral("osBuild"), f.osBuild.isEmpty() ? QJsonValue() : QJsonValue(f.osBuild)},
                     {QStringLiteral("assetTable"), s.asset.name},
                     {QStringLiteral("assetEntity"), s.assetEntity},
                     {QStringLiteral("albumEntity"), s.albumEntity},
                     {QStringLiteral("folderEntity"), s.folderEntity},
                     {QStringLiteral("keywordEntity"), s.keywordEntity},
                     {QStringLiteral("albumAssetsTable"), s.albumAssets.name},
                     {QStringLiteral("assetKeywordsTable"), s.assetKeywords.name},
                     {QStringLiteral("historyToken"), historyToken}};
}

RLResult<QJsonObject> libraryToJson(PhotoLibrary &library)
{
  const auto assetsRead = library.assets();
  if (!assetsRead)
    return RLFailure(assetsRead.error());
  const auto albumsRead = library.albums();
  if (!albumsRead)
    return RLFailure(albumsRead.error());
  const auto keywordsRead = library.keywords();
  if (!keywordsRead)
    return RLFailure(keywordsRead.error());
  const auto token = library.currentHistoryToken();
  if (!token)
    return RLFailure(token.error());
  const QList<AssetRecord> &assets = *assetsRead;
  const QList<AlbumRecord> &albums = *albumsRead;
  const QList<KeywordRecord> &keywords = *keywordsRead;

  const QJsonObject format = formatToJson(library.schema(), library.format(), *token);

  QJsonArray assetArray;
  for (const AssetRecord &a : assets) {
    QJsonArray kw;
    // Each keyword is composed (NFC) here too, so an asset's list matches the keys of the keyword
    // map built below.
    for (const QString &k : a.keywords)
      kw.append(k.normalized(QString::NormalizationForm_C));
    // Only kind 1 is reported as video, and any other value counts as photo. A missing date or
    // coordinate, or an empty title or caption, becomes null. The original path is written only
    // when originalExists is set.
    assetArray.append(QJsonObject{
        {QStringLiteral("uuid"), a.uuid},
        {QStringLiteral("filename"), a.filename},
        {QStringLiteral("originalFilename"), a.originalFilename},
        {QStringLiteral("uti"), a.typeIdentifier},
        {QStringLiteral("kind"), a.kind == 1 ? QStringLiteral("video") : QStringLiteral("photo")},
        {QStringLiteral("date"), a.dateCreated ? QJsonValue(isoDate(*a.dateCreated, a.timeZoneOffset)) : QJsonValue()},
        {QStringLiteral("favorite"), a.favorite},
        {QStringLiteral("hidden"), a.hidden},
        {QStringLiteral("trashed"), a.isTrashed()},
        {QStringLiteral("title"), a.title.isEmpty() ? QJsonValue() : QJsonValue(a.title)},
        {QStringLiteral("caption"), a.caption.isEmpty() ? QJsonValue() : QJsonValue(a.caption)},
        {QStringLiteral("keywords"), kw},
        {QStringLiteral("latitude"), a.latitude ? QJsonValue(*a.latitude) : QJsonValue()},
        {QStringLiteral("longitude"), a.longitude ? QJsonValue(*a.longitude) : QJsonValue()},
        {QStringLiteral("width"), a.width},
        {QStringLiteral("height"), a.height},
        {QStringLiteral("hasAdjustments"), a.hasAdjustments},
        {QStringLiteral("original"), !a.originalExists ? QJsonValue() : QJsonValue(a.originalPath)},
    });
  }

  QJsonArray albumArray;
  QJsonArray folderArray;
  for (const AlbumRecord &r : albums) {
    // Folders carry no kind or member list and go to their own array.
    if (r.isFolder) {
      folderArray.append(
          QJsonObject{{QStringLiteral("uuid"), r.uuid},
                      {QStringLiteral("title"), r.title.isEmpty() ? QJsonValue() : QJsonValue(r.title)},
                      {QStringLiteral("parentUuid"), r.parentUuid.isEmpty() ? QJsonValue() : QJsonValue(r.parentUuid)},
                      {QStringLiteral("trashed"), r.isTrashed()}});
      continue;
    }
    QJsonArray members;
    // Only user albums list members, through one query per album; other albums get an empty array.
    // A failed query abandons the whole export.
    if (r.isUserAlbum) {
      const auto uuids = library.albumAssetUuids(r.uuid);
      if (!uuids)
        return RLFailure(uuids.error());
      for (const QString &u : *uuids)
        members.append(u);
    }
    albumArray.append(
        QJsonObject{{QStringLiteral("uuid"), r.uuid},
                    {QStringLiteral("title"), r.title.isEmpty() ? QJsonValue() : QJsonValue(r.title)},
                    {QStringLiteral("kind"), r.kind},
                    {QStringLiteral("trashed"), r.isTrashed()},
                    {QStringLiteral("parentUuid"), r.parentUuid.isEmpty() ? QJsonValue() : QJsonValue(r.parentUuid)},
                    {QStringLiteral("assets"), members}});
  }

  // Keywords are often stored decomposed; printed composed, as other readers report them, one entry per word.
  QJsonObject keywordObject;
  for (const KeywordRecord &k : keywords) {
    const QString title = k.title.normalized(QString::NormalizationForm_C);
    // Titles that differ only in composition fold into one key and their counts add up: a composed
    // "café" on 2 assets and a decomposed one on 3 give "café": 5. A key not yet present reads as
    // 0.
    keywordObject.insert(title, keywordObject.value(title).toInteger() + k.assetCount);
  }

  return QJsonObject{{QStringLiteral("format"), format},
                     {QStringLiteral("assets"), assetArray},
                     {QStringLiteral("albums"), albumArray},
                     {QStringLiteral("folders"), folderArray},
                     {QStringLiteral("keywords"), keywordObject}};
}

RLResult<QJsonObject> modelToJson(PhotoLibrary &library)
{
  auto model = library.model();
  if (!model)
    return RLFailure(model.error());
  QJsonObject entities;
  for (const QString &name : (*model)->entityNames()) {
    auto slotNames = (*model)->changeSlots(name);
    if (!slotNames)
      return RLFailure(slotNames.error());
    // width is the byte length of a changed-column mask, one bit per slot rounded up. For example,
    // 9 slots give (9 + 7) / 8 = 2, the same size that LibraryModel::changedColumns builds.
    entities.insert(name, QJsonObject{{QStringLiteral("width"), int((slotNames->size() + 7) / 8)},
                                      {QStringLiteral("slots"), QJsonArray::fromStringList(*slotNames)},
                                      {QStringLiteral("tombstones"),
                                       QJsonArray::fromStringList((*model)->tombstoneAttributes(name))}});
  }
  return QJsonObject{{QStringLiteral("entities"), entities}};
}

} // namespace velmora::photolibrary
