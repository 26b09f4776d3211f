// Damaged, reshaped and hostile libraries: a clear error or an absent value, never a crash, never a path outside.
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

using namespace velmora::photolibrary;
using namespace velmora::photolibrary::test;

namespace {

// A builder-made library with one imported photo in one album.
struct SmallLibrary
{
  // Owns the bundle and the source JPEG. Both are removed when the struct is destroyed at the end
  // of each test or loop pass.
  QTemporaryDir dir;
  QString path;
  QString photo;
  QString album;
  QString database() const { return path + QStringLiteral("/database/Photos.sqlite"); }

  // Any failed step returns early and leaves photo empty, which is why every test first asserts
  // photo is non-empty before damaging anything.
  explicit SmallLibrary(const QString &version = QStringLiteral("15.4.1"))
  {
    path = dir.filePath(QStringLiteral("Small.photoslibrary"));
    if (!LibraryBuilder::createEmpty(path, version))
      return;
    JpegSpec spec;
    // Both coordinates are set so that a test can remove just one of them and see the whole
    // location drop.
    spec.latitude = 10.0;
    spec.longitude = 20.0;
    spec.keywords = {QStringLiteral("One")};
    writeJpeg(dir.filePath(QStringLiteral("p.jpg")), spec);
    auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite));
    if (!library)
      return;
    LibraryWriter writer(*library);
    // importFile yields the new asset's uuid. Tests compare it with AssetRecord::uuid and use it
    // to look the asset up.
    photo = EXPECT_VALUE(writer.importFile(dir.filePath(QStringLiteral("p.jpg"))));
    album = EXPECT_VALUE(writer.createAlbum(QStringLiteral("A"), QString()));
    // The album holds the single photo, so album-membership checks expect exactly {photo} on both
    // sides.
    EXPECT_OK(writer.addAssets(album, {photo}));
  }
};

TEST(PhotoLibraryBadInput, DamagedOrMissingDatabasesFailWithAnError)
{
  struct Case
  {
    const char *what;
    std::function<void(SmallLibrary &)> damage;
    qint64 code;
    // Failures detected by the library layer use its own domain. The two cases SQLite itself
    // rejects name RLSQLiteErrorDomain explicitly.
    QString domain = PhotoLibraryErrorDomain;
  };
  const QList<Case> cases{
      {"truncated database", [](SmallLibrary &l) { QFile::resize(l.database(), 3000); }, RLSQLiteErrorSQLite,
       RLSQLiteErrorDomain},
      {"not a database",
       [](SmallLibrary &l) {
         QFile f(l.database());
         f.open(QIODevice::WriteOnly | QIODevice::Truncate);
         f.write(QByteArray(8192, 'x'));
       },
       RLSQLiteErrorSQLite, RLSQLiteErrorDomain},
      {"no database file", [](SmallLibrary &l) { QFile::remove(l.database()); }, PhotoLibraryErrorNotALibrary},
      {"no entity table", [](SmallLibrary &l) { runSql(l.database(), QStringLiteral("DROP TABLE Z_PRIMARYKEY")); },
       PhotoLibraryErrorSchema},
      {"no asset table", [](SmallLibrary &l) { runSql(l.database(), QStringLiteral("DROP TABLE ZASSET")); },
       PhotoLibraryErrorSchema},
      {"no bundle", [](SmallLibrary &l) { QDir(l.path).removeRecursively(); }, PhotoLibraryErrorNotALibrary},
  };
  // Each case damages a freshly built library, so one case's damage never carries into the next.
  for (const Case &c : cases) {
    SmallLibrary library;
    ASSERT_FALSE(library.photo.isEmpty());
    c.damage(library);
    // Read-only and read-write opens must fail the same way, with the same domain and code and a
    // non-empty description.
    for (auto mode : {PhotoLibrary::OpenMode::ReadOnly, PhotoLibrary::OpenMode::ReadWrite}) {
      const auto opened = PhotoLibrary::open(library.path, mode);
      ASSERT_FALSE(opened) << c.what;
      EXPECT_EQ(opened.error().domain(), c.domain) << c.what;
      EXPECT_EQ(opened.error().code(), c.code) << c.what << " " << qPrintable(opened.error().localizedDescription());
      EXPECT_FALSE(opened.error().localizedDescription().isEmpty()) << c.what;
    }
  }
}

TEST(PhotoLibraryBadInput, MissingColumnsAndCellsOfTheWrongTypeReadAsAbsent)
{
  SmallLibrary library;
  ASSERT_FALSE(library.photo.isEmpty());
  // Three columns are dropped, and numeric cells are filled with text, a blob and 1e300, a value
  // too large for an integer. The album gets a blob title and a fractional kind.
  ASSERT_TRUE(
      runSql(library.database(), QStringLiteral("ALTER TABLE ZASSET DROP COLUMN ZFAVORITE; "
                                                "ALTER TABLE ZASSET DROP COLUMN ZLONGITUDE; "
                                                "ALTER TABLE ZADDITIONALASSETATTRIBUTES DROP COLUMN ZTITLE; "
                                                "UPDATE ZASSET SET ZDATECREATED = 'yesterday', ZWIDTH = x'00ff', "
                                                "ZHEIGHT = 1e300, ZKIND = 'video', ZDURATION = 'long'; "
                                                "UPDATE ZGENERICALBUM SET ZTITLE = x'41', ZKIND = 2.5 "
                                                "WHERE ZTITLE = 'A'")));
  auto reader = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadOnly));
  ASSERT_TRUE(reader);
  const QList<AssetRecord> assets = EXPECT_VALUE(reader->assets());
  // Stops the test if any EXPECT_VALUE above failed, so the field checks below never run on
  // default values.
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(assets.size(), 1);
  const AssetRecord &a = assets.first();
  EXPECT_EQ(a.uuid, library.photo);
  EXPECT_FALSE(a.favorite);
  // Only ZLONGITUDE was dropped. Latitude is still absent because a location needs both
  // coordinates.
  EXPECT_FALSE(a.latitude.has_value()); // half a location is no location
  EXPECT_FALSE(a.dateCreated.has_value());
  // Each wrongly typed cell reads as its zero or empty value: the x'00ff' blob gives width 0,
  // 1e300 gives height 0, 'video' gives kind 0 and 'long' gives duration 0.0.
  EXPECT_EQ(a.width, 0);
  EXPECT_EQ(a.height, 0);
  EXPECT_EQ(a.kind, 0);
  EXPECT_EQ(a.duration, 0.0);
  EXPECT_TRUE(a.title.isEmpty());
  // Keywords and album membership come from other tables, so the damage to ZASSET leaves them
  // intact.
  EXPECT_EQ(a.keywords, QStringList{QStringLiteral("One")});
  EXPECT_EQ(a.albumUuids, QStringList{library.album});
  const auto album = reader->album(library.album);
  ASSERT_TRUE(album);
  // The album with a blob title and a kind of 2.5 is still found, and its title reads as empty.
  EXPECT_TRUE(album->title.isEmpty());
  EXPECT_EQ(EXPECT_VALUE(reader->albumAssetUuids(library.album)), QStringList{library.photo});
}

// The asset SELECT is kept per condition: a column added to the table is read once the schema is reloaded, by
// the whole read and by a fetch's read of rows alike. Values left out of the records come one asset at a time.
TEST(PhotoLibraryBadInput, AColumnAddedLaterIsReadAfterTheSchemaReloads)
{
  SmallLibrary library;
  ASSERT_FALSE(library.photo.isEmpty());
  ASSERT_TRUE(runSql(library.database(), QStringLiteral("ALTER TABLE ZASSET DROP COLUMN ZFAVORITE")));
  // Writable: a read-only reader of a library without a log reads it as immutable and would see no change.
  auto reader = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadWrite));
  ASSERT_TRUE(reader);
  const QList<AssetRecord> before = EXPECT_VALUE(reader->assets());
  ASSERT_EQ(before.size(), 1);
  EXPECT_FALSE(before.first().favorite);
  const QList<qint64> rows{before.first().pk};
  // This fetch by row id runs before the column exists, so the read by rows is checked later
  // against a column it has not seen before.
  ASSERT_EQ(EXPECT_VALUE(reader->assetsWithRowIds(rows, {false, false})).size(), 1);

  for (const char *sql : {"ALTER TABLE ZASSET ADD COLUMN ZFAVORITE INTEGER",
                          "UPDATE ZASSET SET ZFAVORITE = 1, ZSPATIALTYPE = 2, ZAVALANCHEKIND = 3"})
    ASSERT_TRUE(reader->database().execute(QLatin1String(sql))) << sql;
  // Without reloading the schema, the asset SELECT kept for the earlier condition would still
  // leave ZFAVORITE out.
  ASSERT_TRUE(reader->reloadSchema());
  const QList<AssetRecord> after = EXPECT_VALUE(reader->assets());
  ASSERT_EQ(after.size(), 1);
  EXPECT_TRUE(after.first().favorite);
  const QList<AssetRecord> fetched = EXPECT_VALUE(reader->assetsWithRowIds(rows, {false, false}));
  ASSERT_EQ(fetched.size(), 1);
  EXPECT_TRUE(fetched.first().favorite);
  ASSERT_FALSE(HasFailure());

  // Spatial type and avalanche kind are not part of AssetRecord; they are read for one asset here
  // and must show the values from the update.
  const AssetDetails details = EXPECT_VALUE(reader->assetDetails(after.first()));
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(details.spatialType, 2);
  EXPECT_EQ(details.avalancheKind, 3);
}

TEST(PhotoLibraryBadInput, NamesThatWouldLeaveTheBundleGiveNoPath)
{
  SmallLibrary library;
  ASSERT_FALSE(library.photo.isEmpty());
  // The file outside the bundle really exists, so a path that escaped the bundle would point at an
  // existing file and not fail by chance.
  const QString outside = library.dir.filePath(QStringLiteral("outside.jpeg"));
  QFile(outside).open(QIODevice::WriteOnly);
  const QString letter = library.photo.left(1);
  struct Case
  {
    const char *what;
    QString directory;
    QString filename;
  };
  const QList<Case> cases{
      {"parent directory", QStringLiteral(".."), QStringLiteral("Small.photoslibrary")},
      {"file name with a path", letter, QStringLiteral("../../../outside.jpeg")},
      {"absolute file name", letter, outside},
      {"empty names", QString(), QString()},
  };
  for (const Case &c : cases) {
    // Single quotes are doubled so that each name stays inside its SQL string literal.
    QString sql = QStringLiteral("UPDATE ZASSET SET ZDIRECTORY = '%1', ZFILENAME = '%2'")
                      .arg(QString(c.directory).replace(QLatin1Char('\''), QStringLiteral("''")),
                           QString(c.filename).replace(QLatin1Char('\''), QStringLiteral("''")));
    ASSERT_TRUE(runSql(library.database(), sql));
    auto reader = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadOnly));
    ASSERT_TRUE(reader);
    const auto asset = reader->asset(library.photo);
    ASSERT_TRUE(asset) << c.what;
    // Every case must give an empty path and report the original as missing, instead of resolving
    // outside the bundle or to the bundle itself.
    EXPECT_TRUE(asset->originalPath.isEmpty()) << c.what << qPrintable(asset->originalPath);
    EXPECT_FALSE(asset->originalExists) << c.what;
  }

  // A symbolic link inside originals/ that points out of the bundle is not followed.
  ASSERT_TRUE(runSql(library.database(),
                     QStringLiteral("UPDATE ZASSET SET ZDIRECTORY = '%1', ZFILENAME = 'link.jpeg'").arg(letter)));
  // The link sits inside originals/ under a name the row now points at, but its target is the
  // outside file, so no path is given for it.
  ASSERT_TRUE(
      QFile::link(outside, library.path + QStringLiteral("/originals/") + letter + QStringLiteral("/link.jpeg")));
  auto reader = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadOnly));
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->asset(library.photo)->originalPath.isEmpty());

  // Names containing ".." in the id or the extension give an empty path rather than one built from
  // them.
  EXPECT_TRUE(bundlepaths::thumbnailPath(library.path, QStringLiteral("../evil")).isEmpty());
  EXPECT_TRUE(bundlepaths::renderPath(library.path, QStringLiteral(".."), QStringLiteral("jpeg")).isEmpty());
  EXPECT_TRUE(bundlepaths::renderPath(library.path, library.photo, QStringLiteral("../x")).isEmpty());
  // In this example the file sits in folder X, the id's first letter, and its name starts with XY,
  // the part of the id before the first slash.
  EXPECT_EQ(bundlepaths::thumbnailPath(QStringLiteral("/L/x.photoslibrary"), QStringLiteral("XY/L0/001")),
            QStringLiteral("/L/x.photoslibrary/resources/derivatives/masters/X/XY_4_5005_c.jpeg"));
}

TEST(PhotoLibraryBadInput, AMissingOriginalIsAResourceWithoutItsFile)
{
  SmallLibrary library;
  ASSERT_FALSE(library.photo.isEmpty());
  {
    auto reader = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadOnly));
    const auto asset = reader->asset(library.photo);
    ASSERT_TRUE(asset && asset->originalExists);
    ASSERT_TRUE(QFile::remove(asset->originalPath));
  }
  auto reader = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadOnly));
  const auto asset = reader->asset(library.photo);
  ASSERT_TRUE(asset);
  EXPECT_FALSE(asset->originalExists);
  // The path is still given, under originals/, even though the file no longer exists.
  EXPECT_TRUE(asset->originalPath.startsWith(library.path + QStringLiteral("/originals/")));
  const QList<ResourceRecord> resources = EXPECT_VALUE(reader->resources(*asset));
  ASSERT_EQ(resources.size(), 1);
  // The asset's single resource carries the same path, and exists is false for it too.
  EXPECT_EQ(resources.first().path, asset->originalPath);
  EXPECT_FALSE(resources.first().exists);
}

TEST(PhotoLibraryBadInput, DataModelFileMissingOrDamaged)
{
  SmallLibrary library;
  ASSERT_FALSE(library.photo.isEmpty());
  const QString plist = library.path + QStringLiteral("/database/DataModelVersion.plist");
  QFile damaged(plist);
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The plist is cut off in the middle, so it cannot be parsed.
  damaged.write("<plist><dict><key>MetaSchemaVersion</key>");
  damaged.close();
  auto reader = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadOnly));
  ASSERT_TRUE(reader);
  // With the plist unreadable, the meta schema version falls back to 2, and the model version
  // still comes from the database.
  EXPECT_FALSE(reader->format().plistReadable);
  EXPECT_EQ(reader->format().metaSchemaVersion, 2);
  EXPECT_EQ(reader->format().modelVersion, 18508); // the database still says
  // The reader is closed before the recovery copy is written and the library is opened again.
  reader.reset();

  // The recovery copy stands in for it.
  QDir().mkpath(library.path + QStringLiteral("/resources/recovery"));
  QFile recovery(library.path + QStringLiteral("/resources/recovery/Info.plist"));
  ASSERT_TRUE(recovery.open(QIODevice::WriteOnly));
  // The values 5001 and 3 appear in the recovery copy alone, so reading them back shows which file
  // stood in.
  recovery.write(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>LibrarySchemaVersion</key>"
      "<integer>5001</integer><key>MetaSchemaVersion</key><integer>3</integer></dict></plist>");
  recovery.close();
  reader = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadOnly));
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->format().plistReadable);
  EXPECT_EQ(reader->format().metaSchemaVersion, 3);
  EXPECT_EQ(reader->format().librarySchemaVersion, 5001);
}

TEST(PhotoLibraryBadInput, HistoryTokensOutsideTheKeptHistory)
{
  SmallLibrary library;
  ASSERT_FALSE(library.photo.isEmpty());
  auto reader = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadOnly));
  ASSERT_TRUE(reader);
  const qint64 current = EXPECT_VALUE(reader->currentHistoryToken());
  // The setup's writes must leave the token at 3 or more, because the pruning below keeps
  // transactions from 3 onward.
  ASSERT_GE(current, 3);
  // A token past the current one gives an empty history, not an error. A negative token fails.
  EXPECT_TRUE(EXPECT_VALUE(reader->historyAfter(current + 100)).isEmpty());
  EXPECT_FALSE(reader->historyAfter(-1));
  reader.reset();

  // Pruned history: a token before the oldest kept transaction cannot be continued from.
  ASSERT_TRUE(runSql(library.database(), QStringLiteral("DELETE FROM ACHANGE WHERE ZTRANSACTIONID < 3; "
                                                        "DELETE FROM ATRANSACTION WHERE Z_PK < 3")));
  reader = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadOnly));
  ASSERT_TRUE(reader);
  // Token 0 lies before the oldest kept transaction, 3, so continuing from it would skip changes
  // and is refused.
  EXPECT_EQ(reader->historyAfter(0).errorOrNone().code(), PhotoLibraryErrorInvalidArgument);
  // Token 2 sits just before the oldest kept transaction, so every remaining one is returned. For
  // example, with current at 5 that is transactions 3, 4 and 5, giving 5 - 2 = 3 entries.
  EXPECT_EQ(EXPECT_VALUE(reader->historyAfter(2)).size(), current - 2);
  reader.reset();

  // Every transaction pruned: the counter still says how far the history went.
  ASSERT_TRUE(runSql(library.database(), QStringLiteral("DELETE FROM ACHANGE; DELETE FROM ATRANSACTION")));
  reader = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadOnly));
  ASSERT_TRUE(reader);
  // With no transactions left, token 2 is still refused both for history and for asset changes.
  EXPECT_EQ(reader->historyAfter(2).errorOrNone().code(), PhotoLibraryErrorInvalidArgument);
  const auto changes = reader->assetChangesAfter(2);
  EXPECT_FALSE(changes.has_value());
  EXPECT_EQ(changes.errorOrNone().code(), PhotoLibraryErrorInvalidArgument);
  // Asking from the current token still succeeds with an empty list, since the counter records how
  // far history went.
  EXPECT_TRUE(EXPECT_VALUE(reader->historyAfter(current)).isEmpty());
}

// The layer follows the schema it finds: renumbered entities give other join-table names, and a table that only
// looks like a join table by name is not used.
TEST(PhotoLibrarySchema, FollowsEntityNumbersRatherThanKnownVersions)
{
  SmallLibrary library;
  ASSERT_FALSE(library.photo.isEmpty());
  // Album is renumbered from 30 to 33 and Keyword from 47 to 52, with their join table and columns
  // renamed to match. A decoy Z_30ASSETS is then created, linking every album to asset 1.
  ASSERT_TRUE(
      runSql(library.database(),
             QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_ENT = 33 WHERE Z_NAME = 'Album'; "
                            "UPDATE Z_PRIMARYKEY SET Z_SUPER = 33 WHERE Z_SUPER = 30; "
                            "UPDATE ZGENERICALBUM SET Z_ENT = 33 WHERE Z_ENT = 30; "
                            "ALTER TABLE Z_30ASSETS RENAME TO Z_33ASSETS; "
                            "ALTER TABLE Z_33ASSETS RENAME COLUMN Z_30ALBUMS TO Z_33ALBUMS; "
                            "UPDATE Z_PRIMARYKEY SET Z_ENT = 52 WHERE Z_NAME = 'Keyword'; "
                            "UPDATE ZKEYWORD SET Z_ENT = 52; "
                            "ALTER TABLE Z_1KEYWORDS RENAME COLUMN Z_47KEYWORDS TO Z_52KEYWORDS; "
                            "CREATE TABLE Z_30ASSETS (Z_30ALBUMS INTEGER, Z_3ASSETS INTEGER, Z_FOK_3ASSETS INTEGER); "
                            "INSERT INTO Z_30ASSETS SELECT Z_PK, 1, 1 FROM ZGENERICALBUM;")));
  {
    // The writer is scoped so that its changes are finished before the read-only reader opens the
    // library.
    auto writable = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadWrite));
    ASSERT_TRUE(writable);
    // The join table is found from the new entity number, not from the decoy that carries the old
    // number's name.
    EXPECT_EQ(writable->schema().albumAssets.name, QStringLiteral("Z_33ASSETS"));
    EXPECT_EQ(writable->schema().assetKeywords.rightColumn, QStringLiteral("Z_52KEYWORDS"));
    LibraryWriter writer(*writable);
    const QString second = EXPECT_VALUE(writer.createAlbum(QStringLiteral("Second"), QString()));
    ASSERT_OK(writer.addAssets(second, {library.photo}));
    ASSERT_OK(writer.setKeywords(library.photo, {QStringLiteral("One"), QStringLiteral("Two")}));
  }
  auto reader = EXPECT_VALUE(PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadOnly));
  ASSERT_TRUE(reader);
  const auto asset = reader->asset(library.photo);
  ASSERT_TRUE(asset);
  // The new keyword and the new album written through the renamed tables are read back, and the
  // original album is still linked.
  EXPECT_EQ(asset->keywords, (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
  EXPECT_EQ(asset->albumUuids.size(), 2);
  EXPECT_TRUE(asset->albumUuids.contains(library.album));
  for (const AlbumRecord &album : EXPECT_VALUE(reader->albums())) {
    if (album.title == QLatin1String("Second")) {
      // An album created by the writer takes the renumbered entity, 33, from Z_PRIMARYKEY.
      EXPECT_EQ(album.entity, 33);
    }
  }
}

} // namespace
