// Persistent history as the photo application writes it: the changed-column set of an update indexed by the
// properties of the library's own object model, one version step per saved change, tombstones of deletions.
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryModel.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::photolibrary;
using namespace velmora::photolibrary::test;

namespace {

const char *const kFixtureVersions[] = {"Test-15.4.1",  "Test-14.6.0",    "Test-13.0.0",
                                        "Test-10.15.7", "Test-Movie-5_0", "Test-RAW-10.15.1"};

// One row of ACHANGE as the test reads it back.
struct ChangeRow
{
  qint64 pk = 0;
  int type = -1;
  QString entity;
  qint64 entityPk = 0;
  QByteArray columns;
  bool columnsNull = true;
  QVariantList tombstones;
};

QList<ChangeRow> changesAfter(PhotoLibrary &library, qint64 transaction)
{
  QList<ChangeRow> out;
  SqliteDatabase &db = library.database();
  QStringList tombstones;
  for (int i = 0; library.schema().change.has(QStringLiteral("ZTOMBSTONE%1").arg(i)); ++i)
    tombstones.append(QStringLiteral("ZTOMBSTONE%1").arg(i));
  auto st =
      db.prepare(QStringLiteral("SELECT c.Z_PK, c.ZCHANGETYPE, p.Z_NAME, c.ZENTITYPK, c.ZCOLUMNS, %1 FROM ACHANGE "
                                "c JOIN Z_PRIMARYKEY p ON p.Z_ENT = c.ZENTITY WHERE c.ZTRANSACTIONID > ?1 ORDER "
                                "BY c.Z_PK")
                     .arg(tombstones.join(QStringLiteral(", "))));
  EXPECT_TRUE(st) << qPrintable(st.errorOrNone().localizedDescription());
  if (!st)
    return out;
  (*st)->bind(1, transaction);
  EXPECT_TRUE((*st)->forEachRow([&] {
    ChangeRow row{
        (*st)->int64(0), int((*st)->int64(1)), (*st)->text(2), (*st)->int64(3), (*st)->blob(4), (*st)->isNull(4), {}};
    for (int i = 0; i < tombstones.size(); ++i)
      row.tombstones.append((*st)->value(5 + i));
    out.append(row);
  }));
  return out;
}

// The slots an update of `entity` with primary key `pk` named after `transaction`, or null when there is none.
std::optional<QStringList> updatedSlots(PhotoLibrary &library, qint64 transaction, const QString &entity, qint64 pk)
{
  const LibraryModel *model = library.model().value_or(nullptr);
  for (const ChangeRow &row : changesAfter(library, transaction))
    if (row.type == 1 && row.entity == entity && row.entityPk == pk) {
      EXPECT_FALSE(row.columnsNull) << qPrintable(entity);
      auto width = model->changeSlots(entity);
      EXPECT_TRUE(width);
      EXPECT_EQ(row.columns.size(), (width->size() + 7) / 8) << qPrintable(entity);
      auto slotNames = model->changedSlots(entity, row.columns);
      EXPECT_TRUE(slotNames) << qPrintable(slotNames.errorOrNone().localizedDescription());
      QStringList sorted = slotNames.value_or(QStringList());
      sorted.sort();
      return sorted;
    }
  return std::nullopt;
}

qint64 versionOf(PhotoLibrary &library, const QString &table, qint64 pk)
{
  auto st = library.database().prepare(QStringLiteral("SELECT Z_OPT FROM %1 WHERE Z_PK = ?1").arg(table));
  if (!st)
    return -1;
  (*st)->bind(1, pk);
  qint64 version = -1;
  (void)(*st)->forEachRow([&] { version = (*st)->int64(0); });
  return version;
}

qint64 pkOf(PhotoLibrary &library, const QString &table, const QString &uuid)
{
  auto st = library.database().prepare(QStringLiteral("SELECT Z_PK FROM %1 WHERE ZUUID = ?1").arg(table));
  if (!st)
    return 0;
  (*st)->bind(1, uuid);
  qint64 pk = 0;
  (void)(*st)->forEachRow([&] { pk = (*st)->int64(0); });
  return pk;
}

// Every update the photo application recorded in each fixture decodes within its entity's model: the set has the
// width the model gives and names no slot past the entity's last. The same holds for deletions' tombstones.
TEST(HistoryEncodingOnRealLibraries, EveryRecordedChangeFitsTheLibrarysOwnModel)
{
  VELMORA_REQUIRE_FIXTURES();
  for (const char *name : kFixtureVersions) {
    QTemporaryDir dir;
    const QString path = velmora::test::copyFixtureLibrary(QString::fromLatin1(name) + ".photoslibrary", dir);
    ASSERT_FALSE(path.isEmpty());
    auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly));
    ASSERT_TRUE(library) << name;
    auto model = library->model();
    ASSERT_TRUE(model) << name << qPrintable(model.errorOrNone().localizedDescription());
    int updates = 0;
    for (const ChangeRow &row : changesAfter(*library, 0)) {
      if (row.type != 1)
        continue;
      ++updates;
      auto slotNames = (*model)->changeSlots(row.entity);
      ASSERT_TRUE(slotNames) << name << " " << qPrintable(row.entity);
      EXPECT_EQ(row.columns.size(), (slotNames->size() + 7) / 8) << name << " " << qPrintable(row.entity);
      EXPECT_TRUE((*model)->changedSlots(row.entity, row.columns)) << name << " " << qPrintable(row.entity);
    }
    EXPECT_GT(updates, 20) << name;
  }
}

// What the application's own records say, decoded: the root folder gains a child, an album is renamed, counted
// and trashed, a folder reordered; a deleted album keeps its delete state, cloud id and uuid.
TEST(HistoryEncodingOnRealLibraries, KnownChangesDecodeToTheirProperties)
{
  VELMORA_REQUIRE_FIXTURES();
  for (const char *name : {"Test-15.4.1", "Test-10.15.7"}) {
    QTemporaryDir dir;
    const QString path = velmora::test::copyFixtureLibrary(QString::fromLatin1(name) + ".photoslibrary", dir);
    ASSERT_FALSE(path.isEmpty());
    auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly));
    ASSERT_TRUE(library);
    const LibraryModel *model = *library->model();
    // Transactions of the application with what they did (the same history in both versions, migrated).
    const struct
    {
      qint64 transaction;
      const char *entity;
      qint64 pk;
      QStringList slotNames;
    } known[] = {
        {83, "Folder", 2, {QStringLiteral("childCollections")}}, // an album made at the top
        {84, "Album", 42, {QStringLiteral("title")}},            // ... and named
        {89,
         "Album",
         43,
         {QStringLiteral("cachedCount"), QStringLiteral("cachedPhotosCount"), QStringLiteral("endDate"),
          QStringLiteral("startDate")}},               // counted
        {87, "Album", 43, {QStringLiteral("assets")}}, // a photo added
        {129, "Album", 49, {QStringLiteral("trashedDate"), QStringLiteral("trashedState")}},
    };
    for (const auto &k : known) {
      QStringList want = k.slotNames;
      want.sort();
      bool found = false;
      for (const ChangeRow &row : changesAfter(*library, k.transaction - 1))
        if (row.type == 1 && row.entity == QLatin1String(k.entity) && row.entityPk == k.pk) {
          QStringList got = model->changedSlots(row.entity, row.columns).value_or(QStringList());
          got.sort();
          EXPECT_EQ(got, want) << name << " transaction " << k.transaction;
          found = true;
          break;
        }
      EXPECT_TRUE(found) << name << " transaction " << k.transaction;
    }
    EXPECT_EQ(model->tombstoneAttributes(QStringLiteral("Album")),
              (QStringList{QStringLiteral("cloudDeleteState"), QStringLiteral("cloudGUID"), QStringLiteral("uuid")}));
    EXPECT_EQ(model->tombstoneAttributes(QStringLiteral("Asset")).last(), QStringLiteral("uuid")) << name;
  }
}

// The writer's own changes in every version: the properties it changed and nothing else, each update's set of the
// width the application uses, one version step per saved change, deletions with the application's tombstones.
class WriterHistoryTest : public ::testing::TestWithParam<const char *>
{
protected:
  void SetUp() override
  {
    const QString param = QString::fromLatin1(GetParam());
    if (param.startsWith(QLatin1String("Test-"))) {
      VELMORA_REQUIRE_FIXTURES();
      path = velmora::test::copyFixtureLibrary(param + QStringLiteral(".photoslibrary"), dir);
    } else {
      path = dir.filePath(QStringLiteral("Built.photoslibrary"));
      ASSERT_TRUE(LibraryBuilder::createEmpty(path, param));
    }
    ASSERT_FALSE(path.isEmpty());
    library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite));
    ASSERT_TRUE(library);
  }

  qint64 token() { return library->currentHistoryToken().value_or(-1); }

  QTemporaryDir dir;
  QString path;
  std::unique_ptr<PhotoLibrary> library;
};

TEST_P(WriterHistoryTest, UpdatesNameExactlyTheirPropertiesInTheModelsOrder)
{
  LibraryWriter writer(*library);
  const LibrarySchema &s = library->schema();
  const QString albumTable = s.album.name;
  const auto root = library->rootFolder().value_or(std::nullopt);
  ASSERT_TRUE(root);
  qint64 before = token();
  const QString folder = EXPECT_VALUE(writer.createFolder(QStringLiteral("Folder"), QString()));
  ASSERT_FALSE(folder.isEmpty());
  EXPECT_EQ(updatedSlots(*library, before, QStringLiteral("Folder"), root->pk),
            QStringList{QStringLiteral("childCollections")});

  before = token();
  const QString album = EXPECT_VALUE(writer.createAlbum(QStringLiteral("Album"), QString()));
  ASSERT_FALSE(album.isEmpty());
  const qint64 albumPk = pkOf(*library, albumTable, album);
  const qint64 rootVersion = versionOf(*library, albumTable, root->pk);
  before = token();
  ASSERT_TRUE(writer.renameCollection(album, QStringLiteral("Renamed")));
  EXPECT_EQ(updatedSlots(*library, before, QStringLiteral("Album"), albumPk), QStringList{QStringLiteral("title")});
  EXPECT_EQ(versionOf(*library, albumTable, albumPk), 2);

  before = token();
  ASSERT_TRUE(writer.setCollectionTrashed(album, true));
  EXPECT_EQ(updatedSlots(*library, before, QStringLiteral("Album"), albumPk),
            (QStringList{QStringLiteral("trashedDate"), QStringLiteral("trashedState")}));
  ASSERT_TRUE(writer.setCollectionTrashed(album, false));

  // A move within the same folder is one saved change of the album and one of the folder.
  const qint64 albumVersion = versionOf(*library, albumTable, albumPk);
  before = token();
  ASSERT_TRUE(writer.moveCollection(album, QString()));
  EXPECT_EQ(updatedSlots(*library, before, QStringLiteral("Album"), albumPk),
            (QStringList{QStringLiteral("parentFolder"), QStringLiteral("parentFolder#order")}));
  EXPECT_EQ(versionOf(*library, albumTable, albumPk), albumVersion + 1);
  EXPECT_EQ(versionOf(*library, albumTable, root->pk), rootVersion + 1); // left and joined by the album: one change
  ASSERT_TRUE(writer.moveCollection(album, folder));

  // A photo: added to the album, titled and made a favourite in one save, keyworded.
  NewAsset record;
  record.directory = QStringLiteral("N");
  record.filename = QStringLiteral("new.jpeg");
  record.typeIdentifier = QStringLiteral("public.jpeg");
  const QString photo = EXPECT_VALUE(writer.addAssetRecord(record));
  ASSERT_FALSE(photo.isEmpty());
  const QString assetEntity = s.entityName(s.assetEntity);
  const qint64 photoPk = pkOf(*library, s.asset.name, photo);
  before = token();
  ASSERT_TRUE(writer.addAssets(album, {photo}));
  EXPECT_EQ(updatedSlots(*library, before, assetEntity, photoPk), QStringList{QStringLiteral("albums")});
  const auto albumSlots = updatedSlots(*library, before, QStringLiteral("Album"), albumPk);
  ASSERT_TRUE(albumSlots);
  EXPECT_TRUE(albumSlots->contains(QStringLiteral("assets")));
  EXPECT_TRUE(albumSlots->contains(QStringLiteral("cachedCount")));
  EXPECT_FALSE(albumSlots->contains(QStringLiteral("cachedVideosCount"))); // unchanged counts are not named

  const qint64 photoVersion = versionOf(*library, s.asset.name, photoPk);
  before = token();
  ASSERT_TRUE(writer.perform([&]() -> RLResult<> {
    if (auto titled = writer.setTitle(photo, QStringLiteral("Title")); !titled)
      return titled;
    return writer.setFavorite(photo, true);
  }));
  EXPECT_EQ(versionOf(*library, s.asset.name, photoPk), photoVersion + 1);
  EXPECT_EQ(updatedSlots(*library, before, assetEntity, photoPk),
            (QStringList{QStringLiteral("favorite"), QStringLiteral("modificationDate")}));
  auto attributes = library->database().prepare(
      QStringLiteral("SELECT ZADDITIONALATTRIBUTES FROM %1 WHERE Z_PK = ?1").arg(s.asset.name));
  ASSERT_TRUE(attributes);
  (*attributes)->bind(1, photoPk);
  qint64 attributesRow = 0;
  ASSERT_TRUE((*attributes)->forEachRow([&] { attributesRow = (*attributes)->int64(0); }));
  EXPECT_EQ(updatedSlots(*library, before, QStringLiteral("AdditionalAssetAttributes"), attributesRow),
            QStringList{QStringLiteral("title")});

  before = token();
  ASSERT_TRUE(writer.setAssetTrashed(photo, true));
  EXPECT_EQ(
      updatedSlots(*library, before, assetEntity, photoPk),
      (QStringList{QStringLiteral("modificationDate"), QStringLiteral("trashedDate"), QStringLiteral("trashedState")}));
  ASSERT_TRUE(writer.setAssetTrashed(photo, false));

  before = token();
  ASSERT_TRUE(writer.setKeywords(photo, {QStringLiteral("Fresh keyword")}));
  EXPECT_EQ(updatedSlots(*library, before, QStringLiteral("AdditionalAssetAttributes"), attributesRow),
            QStringList{QStringLiteral("keywords")});

  // Every update of this writer carries its set.
  for (const ChangeRow &row : changesAfter(*library, 0)) {
    if (row.type == 1) {
      EXPECT_FALSE(row.columnsNull) << qPrintable(row.entity);
    }
  }
}

TEST_P(WriterHistoryTest, DeletionsKeepThePreservedValuesAsTombstones)
{
  LibraryWriter writer(*library);
  const QString folder = EXPECT_VALUE(writer.createFolder(QStringLiteral("Gone"), QString()));
  const QString album = EXPECT_VALUE(writer.createAlbum(QStringLiteral("Gone too"), folder));
  ASSERT_FALSE(folder.isEmpty() || album.isEmpty());
  // A row saved without the state (by an older writer) still leaves the model's starting value in its tombstone.
  ASSERT_TRUE(library->database().execute(QStringLiteral("UPDATE %1 SET ZCLOUDDELETESTATE = NULL WHERE ZUUID = '%2'")
                                              .arg(library->schema().album.name, album)));
  const qint64 before = token();
  ASSERT_TRUE(writer.deleteCollection(folder));
  int deletions = 0;
  for (const ChangeRow &row : changesAfter(*library, before)) {
    if (row.type != 2)
      continue;
    ++deletions;
    EXPECT_TRUE(row.columnsNull);
    ASSERT_GE(row.tombstones.size(), 3);
    // cloudDeleteState, cloudGUID, uuid: the application's order, as its own deletions carry them.
    EXPECT_EQ(row.tombstones.at(0), QVariant(qint64(0))) << qPrintable(row.entity);
    EXPECT_FALSE(row.tombstones.at(1).isValid());
    EXPECT_TRUE(row.tombstones.at(2) == folder || row.tombstones.at(2) == album);
  }
  EXPECT_EQ(deletions, 2);
}

INSTANTIATE_TEST_SUITE_P(Versions, WriterHistoryTest,
                         ::testing::Values("15.4.1", "10.15.7", "Test-15.4.1", "Test-14.6.0", "Test-13.0.0",
                                           "Test-10.15.7"));

// Without a model it can read the writer refuses, rather than record history nobody can decode.
TEST(WriterHistoryRefusal, ALibraryWithoutAReadableModelIsNotWritten)
{
  const struct
  {
    const char *what;
    const char *sql;
  } cases[] = {
      {"no model", "DELETE FROM Z_MODELCACHE"},
      {"damaged model", "UPDATE Z_MODELCACHE SET Z_CONTENT = x'0102030405060708'"},
      {"no model table", "DROP TABLE Z_MODELCACHE"},
  };
  for (const auto &c : cases) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("M.photoslibrary"));
    ASSERT_TRUE(LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")));
    ASSERT_TRUE(runSql(path + QStringLiteral("/database/Photos.sqlite"), QString::fromLatin1(c.sql)));
    auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(library) << c.what;
    const qint64 token = (*library)->currentHistoryToken().value_or(-1);
    LibraryWriter writer(**library);
    const auto made = writer.createAlbum(QStringLiteral("x"), QString());
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error().code(), PhotoLibraryErrorSchema) << c.what;
    EXPECT_TRUE(made.error().localizedDescription().contains(QStringLiteral("model"))) << c.what;
    EXPECT_EQ((*library)->currentHistoryToken().value_or(-1), token) << c.what;
    EXPECT_EQ((*library)->albumsOfKind(AlbumKindRegular).value_or(QList<AlbumRecord>{AlbumRecord()}).size(), 0);
  }
}

} // namespace
