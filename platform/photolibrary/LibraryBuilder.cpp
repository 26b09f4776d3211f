#include "platform/photolibrary/LibraryBuilder.h"

#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/SqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <plist/plist.h>

namespace velmora::photolibrary {

namespace {

struct VersionLayout
{
  QString version;
  qint64 modelVersion;
  QString osBuild;
  bool genericAsset; // photos in ZGENERICASSET under the "GenericAsset" entity
  // Entity numbers.
  int additionalAttributes, assetDescription, extendedAttributes, genericAlbum, album, fetchingAlbum, folder,
      genericAssetEntity, asset, internalResource, keyword;
};

const QList<VersionLayout> &layouts()
{
  static const QList<VersionLayout> list{
      {QStringLiteral("15.4.1"), 18508, QStringLiteral("24E263"), false, 1, 6, 25, 29, 30, 37, 38, 0, 3, 46, 47},
      {QStringLiteral("10.15.7"), 13703, QStringLiteral("19H2"), true, 1, 5, 21, 25, 26, 31, 32, 34, 35, 36, 37},
  };
  return list;
}

QByteArray plistXml(const QList<QPair<const char *, QVariant>> &entries, bool binary)
{
  plist_t dict = plist_new_dict();
  for (const auto &[key, value] : entries) {
    if (value.typeId() == QMetaType::QString)
      plist_dict_set_item(dict, key, plist_new_string(value.toString().toUtf8().constData()));
    else if (value.typeId() == QMetaType::Bool)
      plist_dict_set_item(dict, key, plist_new_bool(value.toBool() ? 1 : 0));
    else
      plist_dict_set_item(dict, key, plist_new_uint(uint64_t(value.toLongLong())));
  }
  char *data = nullptr;
  uint32_t length = 0;
  if (binary)
    plist_to_bin(dict, &data, &length);
  else
    plist_to_xml(dict, &data, &length);
  QByteArray out(data, int(length));
  if (binary)
    plist_to_bin_free(data);
  else
    plist_to_xml_free(data);
  plist_free(dict);
  return out;
}

QStringList assetColumns(const VersionLayout &v)
{
  QStringList c{"ZUUID",
                "ZKIND",
                "ZKINDSUBTYPE",
                "ZDATECREATED",
                "ZADDEDDATE",
                "ZMODIFICATIONDATE",
                "ZFILENAME",
                "ZDIRECTORY",
                "ZUNIFORMTYPEIDENTIFIER",
                "ZWIDTH",
                "ZHEIGHT",
                "ZDURATION",
                "ZFAVORITE",
                "ZHIDDEN",
                "ZTRASHEDSTATE",
                "ZTRASHEDDATE",
                "ZVISIBILITYSTATE",
                "ZLATITUDE",
                "ZLONGITUDE",
                "ZAVALANCHEUUID",
                "ZAVALANCHEPICKTYPE",
                "ZSAVEDASSETTYPE",
                "ZPLAYBACKSTYLE",
                "ZPLAYBACKVARIATION",
                "ZVIDEOCPDURATIONVALUE",
                "ZADDITIONALATTRIBUTES",
                "ZEXTENDEDATTRIBUTES",
                "ZMEDIAGROUPUUID"};
  if (v.genericAsset)
    c << "ZHASADJUSTMENTS";
  else
    c << "ZADJUSTMENTSSTATE"
      << "ZAVALANCHEKIND"
      << "ZDEPTHTYPE"
      << "ZHDRTYPE"
      << "ZSPATIALTYPE";
  return c;
}

QString createTable(const QString &name, const QStringList &columns)
{
  QStringList defs{QStringLiteral("Z_PK INTEGER PRIMARY KEY"), QStringLiteral("Z_ENT INTEGER"),
                   QStringLiteral("Z_OPT INTEGER")};
  for (const QString &c : columns)
    defs << c;
  return QStringLiteral("CREATE TABLE %1 (%2);").arg(name, defs.join(QStringLiteral(", ")));
}

QString typed(const QString &column)
{
  static const QStringList texts{"ZUUID",          "ZFILENAME",
                                 "ZDIRECTORY",     "ZUNIFORMTYPEIDENTIFIER",
                                 "ZAVALANCHEUUID", "ZMEDIAGROUPUUID",
                                 "ZTITLE",         "ZORIGINALFILENAME",
                                 "ZTIMEZONENAME",  "ZLONGDESCRIPTION",
                                 "ZCAMERAMAKE",    "ZCAMERAMODEL",
                                 "ZCOMPACTUTI",    "ZNAME"};
  static const QStringList reals{"ZDATECREATED", "ZADDEDDATE",   "ZMODIFICATIONDATE", "ZDURATION", "ZLATITUDE",
                                 "ZLONGITUDE",   "ZTRASHEDDATE", "ZCREATIONDATE",     "ZTIMESTAMP"};
  if (texts.contains(column))
    return column + QStringLiteral(" VARCHAR");
  if (reals.contains(column))
    return column + QStringLiteral(" TIMESTAMP");
  return column + QStringLiteral(" INTEGER");
}

QStringList typedAll(const QStringList &columns)
{
  QStringList out;
  for (const QString &c : columns)
    out << typed(c);
  return out;
}

QString schemaSql(const VersionLayout &v)
{
  QStringList sql;
  sql << QStringLiteral(
      "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);");
  sql << QStringLiteral("CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);");
  const QString assetTable = v.genericAsset ? QStringLiteral("ZGENERICASSET") : QStringLiteral("ZASSET");
  sql << createTable(assetTable, typedAll(assetColumns(v)));
  sql << QStringLiteral("CREATE INDEX %1_ZUUID_INDEX ON %1 (ZUUID);").arg(assetTable);
  // The photo application's index of assets by capture date, which ordered readings of large libraries rely on.
  sql << QStringLiteral("CREATE INDEX Z_Asset_byDateCreatedIndex ON %1 (ZDATECREATED COLLATE BINARY ASC);").arg(assetTable);
  sql << QStringLiteral("CREATE VIRTUAL TABLE Z_RT_%1_boundedByRect USING RTREE (Z_PK INTEGER PRIMARY KEY, "
                        "ZLATITUDE_MIN FLOAT, ZLATITUDE_MAX FLOAT, ZLONGITUDE_MIN FLOAT, ZLONGITUDE_MAX FLOAT);")
             .arg(v.genericAsset ? QStringLiteral("GenericAsset") : QStringLiteral("Asset"));
  sql << createTable(QStringLiteral("ZADDITIONALASSETATTRIBUTES"),
                     typedAll({"ZASSET", "ZASSETDESCRIPTION", "ZEDITEDIPTCATTRIBUTES", "ZORIGINALFILENAME",
                               "ZORIGINALFILESIZE", "ZORIGINALWIDTH", "ZORIGINALHEIGHT", "ZTIMEZONEOFFSET",
                               "ZTIMEZONENAME", "ZINFERREDTIMEZONEOFFSET", "ZTITLE", "ZREVERSELOCATIONDATA"}));
  sql << createTable(QStringLiteral("ZASSETDESCRIPTION"), typedAll({"ZASSETATTRIBUTES", "ZLONGDESCRIPTION"}));
  sql << createTable(QStringLiteral("ZEXTENDEDATTRIBUTES"),
                     typedAll({"ZASSET", "ZDATECREATED", "ZDURATION", "ZLATITUDE", "ZLONGITUDE", "ZCAMERAMAKE",
                               "ZCAMERAMODEL", "ZTIMEZONEOFFSET"}));
  sql << createTable(QStringLiteral("ZGENERICALBUM"),
                     typedAll({"ZUUID", "ZTITLE", "ZKIND", "ZTRASHEDSTATE", "ZTRASHEDDATE", "ZPARENTFOLDER",
                               "Z_FOK_PARENTFOLDER", "ZCREATIONDATE", "ZCACHEDCOUNT", "ZCACHEDPHOTOSCOUNT",
                               "ZCACHEDVIDEOSCOUNT", "ZCUSTOMSORTKEY", "ZCUSTOMSORTASCENDING", "ZUSERQUERYDATA"}));
  sql << createTable(
      QStringLiteral("ZINTERNALRESOURCE"),
      typedAll({"ZASSET", "ZRESOURCETYPE", "ZVERSION", "ZDATASTORESUBTYPE", "ZDATALENGTH",
                v.genericAsset ? "ZUNIFORMTYPEIDENTIFIER" : "ZCOMPACTUTI", "ZTRASHEDSTATE", "ZLOCALAVAILABILITY"}));
  sql << QStringLiteral("CREATE INDEX ZINTERNALRESOURCE_ZASSET_INDEX ON ZINTERNALRESOURCE (ZASSET);");
  sql << createTable(QStringLiteral("ZKEYWORD"), typedAll({"ZUUID", "ZTITLE", "ZSHORTCUT"}));
  sql << QStringLiteral("CREATE INDEX ZKEYWORD_ZTITLE_INDEX ON ZKEYWORD (ZTITLE);");
  // Join tables: named after the declaring entities' numbers.
  const int assetSide = v.genericAsset ? v.genericAssetEntity : v.asset;
  sql << QStringLiteral("CREATE TABLE Z_%1ASSETS (Z_%1ALBUMS INTEGER, Z_%2ASSETS INTEGER, Z_FOK_%2ASSETS INTEGER, "
                        "PRIMARY KEY (Z_%1ALBUMS, Z_%2ASSETS));")
             .arg(v.album)
             .arg(assetSide);
  sql << QStringLiteral("CREATE INDEX Z_%1ASSETS_Z_%2ASSETS_INDEX ON Z_%1ASSETS (Z_%2ASSETS, Z_%1ALBUMS);")
             .arg(v.album)
             .arg(assetSide);
  sql << QStringLiteral("CREATE TABLE Z_%1KEYWORDS (Z_%1ASSETATTRIBUTES INTEGER, Z_%2KEYWORDS INTEGER, "
                        "PRIMARY KEY (Z_%1ASSETATTRIBUTES, Z_%2KEYWORDS));")
             .arg(v.additionalAttributes)
             .arg(v.keyword);
  sql << QStringLiteral(
             "CREATE INDEX Z_%1KEYWORDS_Z_%2KEYWORDS_INDEX ON Z_%1KEYWORDS (Z_%2KEYWORDS, Z_%1ASSETATTRIBUTES);")
             .arg(v.additionalAttributes)
             .arg(v.keyword);
  // Persistent history.
  sql << QStringLiteral("CREATE TABLE ATRANSACTION ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
                        "ZAUTHORTS INTEGER, ZBUNDLEIDTS INTEGER, ZCONTEXTNAMETS INTEGER, ZPROCESSIDTS INTEGER, "
                        "ZTIMESTAMP FLOAT, ZAUTHOR VARCHAR, ZBUNDLEID VARCHAR, ZCONTEXTNAME VARCHAR, ZPROCESSID "
                        "VARCHAR, ZQUERYGEN BLOB );");
  sql << QStringLiteral("CREATE TABLE ACHANGE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCHANGETYPE "
                        "INTEGER, ZENTITY INTEGER, ZENTITYPK INTEGER, ZTRANSACTIONID INTEGER, ZCOLUMNS BLOB, "
                        "ZTOMBSTONE0 BLOB, ZTOMBSTONE1 BLOB, ZTOMBSTONE2 BLOB, ZTOMBSTONE3 BLOB );");
  sql << QStringLiteral("CREATE INDEX ACHANGE_ZTRANSACTIONID_INDEX ON ACHANGE (ZTRANSACTIONID);");
  sql << QStringLiteral("CREATE TABLE ATRANSACTIONSTRING ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
                        "ZNAME VARCHAR );");
  sql << QStringLiteral(
      "CREATE UNIQUE INDEX Z_TRANSACTIONSTRING_UNIQUE_NAME ON ATRANSACTIONSTRING (ZNAME COLLATE BINARY ASC);");
  return sql.join(QLatin1Char('\n'));
}

} // namespace

QStringList LibraryBuilder::supportedVersions()
{
  QStringList out;
  for (const VersionLayout &v : layouts())
    out << v.version;
  return out;
}

bool LibraryBuilder::createEmpty(const QString &bundlePath, const QString &version, RLError *error)
{
  auto fail = [&](const RLError &e) {
    if (error)
      *error = e;
    return false;
  };
  const VersionLayout *layout = nullptr;
  for (const VersionLayout &v : layouts())
    if (v.version == version)
      layout = &v;
  if (!layout)
    return fail(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                      QStringLiteral("Unknown library format version %1").arg(version)));
  if (QFileInfo::exists(bundlePath))
    return fail(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                      QStringLiteral("%1 exists already").arg(bundlePath), bundlePath));
  QDir root;
  for (const char *folder : {"database", "originals", "resources/derivatives/masters", "resources/renders",
                             "resources/journals", "private"}) {
    if (!root.mkpath(bundlePath + QLatin1Char('/') + QLatin1String(folder)))
      return fail(makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("Could not create %1").arg(bundlePath),
                                        bundlePath));
  }
  QFile plist(bundlePath + QStringLiteral("/database/DataModelVersion.plist"));
  if (!plist.open(QIODevice::WriteOnly) ||
      plist.write(plistXml({{"LibrarySchemaVersion", 5001}, {"MetaSchemaVersion", 3}}, false)) < 0)
    return fail(makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("Could not write the data-model file"),
                                      plist.fileName()));
  plist.close();

  RLError e;
  auto db =
      SqliteDatabase::open(bundlePath + QStringLiteral("/database/Photos.sqlite"), SqliteDatabase::Mode::Create, &e);
  if (!db)
    return fail(e);
  if (!db->execute(QStringLiteral("PRAGMA journal_mode=WAL"), &e) || !db->execute(QStringLiteral("BEGIN"), &e) ||
      !db->execute(schemaSql(*layout), &e))
    return fail(e);

  const VersionLayout &v = *layout;
  struct Entity
  {
    int number;
    const char *name;
    int super;
  };
  QList<Entity> entities{{v.additionalAttributes, "AdditionalAssetAttributes", 0},
                         {v.assetDescription, "AssetDescription", 0},
                         {v.extendedAttributes, "ExtendedAttributes", 0},
                         {v.genericAlbum, "GenericAlbum", 0},
                         {v.album, "Album", v.genericAlbum},
                         {v.fetchingAlbum, "FetchingAlbum", v.genericAlbum},
                         {v.folder, "Folder", v.genericAlbum},
                         {v.asset, "Asset", v.genericAsset ? v.genericAssetEntity : 0},
                         {v.internalResource, "InternalResource", 0},
                         {v.keyword, "Keyword", 0},
                         {16001, "CHANGE", 0},
                         {16002, "TRANSACTION", 0},
                         {16003, "TRANSACTIONSTRING", 0}};
  if (v.genericAsset)
    entities.append({v.genericAssetEntity, "GenericAsset", 0});
  for (const Entity &entity : entities) {
    SqliteStatement *st = db->prepare(
        QStringLiteral("INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (?1, ?2, ?3, 0)"), &e);
    if (!st)
      return fail(e);
    st->bind(1, entity.number);
    st->bind(2, QString::fromLatin1(entity.name));
    st->bind(3, entity.super);
    if (!st->exec())
      return fail(st->error());
  }
  SqliteStatement *meta =
      db->prepare(QStringLiteral("INSERT INTO Z_METADATA (Z_VERSION, Z_UUID, Z_PLIST) VALUES (1, ?1, ?2)"), &e);
  if (!meta)
    return fail(e);
  meta->bind(1, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
  meta->bind(2, plistXml({{"PLModelVersion", v.modelVersion},
                          {"PLOSVersion", v.osBuild},
                          {"NSStoreType", QStringLiteral("SQLite")}},
                         true));
  if (!meta->exec())
    return fail(meta->error());

  // The top folder and the built-in albums every library has. They predate any history.
  struct Seed
  {
    int entity;
    int kind;
    qint64 parent;
  };
  const QList<Seed> seeds{{v.folder, AlbumKindRootFolder, 0},
                          {v.fetchingAlbum, AlbumKindUserLibrary, 0},
                          {v.fetchingAlbum, 1609 /* favourites */, 1}};
  qint64 pk = 0;
  const double now = referenceSecondsFromDate(QDateTime::currentDateTimeUtc());
  for (const Seed &seed : seeds) {
    SqliteStatement *st = db->prepare(
        QStringLiteral("INSERT INTO ZGENERICALBUM (Z_PK, Z_ENT, Z_OPT, ZUUID, ZKIND, ZTRASHEDSTATE, ZPARENTFOLDER, "
                       "Z_FOK_PARENTFOLDER, ZCREATIONDATE, ZCACHEDCOUNT, ZCUSTOMSORTKEY, ZCUSTOMSORTASCENDING) "
                       "VALUES (?1, ?2, 1, ?3, ?4, 0, ?5, ?6, ?7, 0, 0, 1)"),
        &e);
    if (!st)
      return fail(e);
    ++pk;
    st->bind(1, pk);
    st->bind(2, seed.entity);
    st->bind(3, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    st->bind(4, seed.kind);
    if (seed.parent)
      st->bind(5, seed.parent);
    else
      st->bindNull(5);
    if (seed.parent)
      st->bind(6, pk * 1024);
    else
      st->bindNull(6);
    st->bind(7, now);
    if (!st->exec())
      return fail(st->error());
  }
  SqliteStatement *max = db->prepare(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX = ?1 WHERE Z_ENT = ?2"), &e);
  if (!max)
    return fail(e);
  max->bind(1, pk);
  max->bind(2, v.genericAlbum);
  if (!max->exec() || !db->execute(QStringLiteral("COMMIT"), &e))
    return fail(max->error().isNull() ? e : max->error());
  return true;
}

} // namespace velmora::photolibrary
