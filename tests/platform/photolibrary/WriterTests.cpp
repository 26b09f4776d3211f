// Libraries made by the builder and changed by the writer read back the same through a fresh connection, keep the
// photo application's bookkeeping, and report exactly their changes in the persistent history.
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/MediaMetadata.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/SyntheticLibrary.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

using namespace velmora::photolibrary;
using namespace velmora::photolibrary::test;

namespace {

// Opens the library at the given path in the given mode; EXPECT_VALUE records a failed open as a
// test failure, and every caller still checks the returned pointer before using it.
std::unique_ptr<PhotoLibrary> openOrFail(const QString &path, PhotoLibrary::OpenMode mode)
{
  return EXPECT_VALUE(PhotoLibrary::open(path, mode));
}

// Looks up one asset by uuid. A missing asset fails the expectation with the uuid in the message
// and yields a default AssetRecord, so the caller's later field checks fail instead of the test
// reading an empty optional.
AssetRecord assetOf(PhotoLibrary &library, const QString &uuid)
{
  const auto asset = library.asset(uuid);
  EXPECT_TRUE(asset) << qPrintable(uuid);
  return asset.value_or(AssetRecord());
}

// Z_MAX of every root entity is at least the highest key of its table, as the photo application requires.
void expectCountersCoverKeys(PhotoLibrary &library)
{
  SqliteDatabase &db = library.database();
  const LibrarySchema &schema = library.schema();
  // Only entities with superEntity 0 are checked; sub-entities are skipped.
  for (const EntityInfo &entity : schema.entities()) {
    if (entity.superEntity != 0)
      continue;
    // Each root entity is matched against two tables built from its upper-cased name, one prefixed
    // Z and one prefixed A. For example, an entity named Transaction gives ZTRANSACTION and
    // ATRANSACTION, the second being the history table filled by SQL later in this file. A table
    // the layout lacks is skipped.
    for (const QString &table : {QLatin1Char('Z') + entity.name.toUpper(), QLatin1Char('A') + entity.name.toUpper()}) {
      if (!db.tableExists(table))
        continue;
      // coalesce turns the NULL max of an empty table into 0, so an empty table passes with any
      // counter of zero or more.
      SqliteStatement *st =
          db.prepare(QStringLiteral("SELECT coalesce(max(Z_PK), 0) FROM %1").arg(table)).value_or(nullptr);
      ASSERT_TRUE(st && st->step().value_or(false));
      EXPECT_GE(entity.maxPk, st->int64(0)) << qPrintable(table);
      // Resetting leaves the statement ready for another step on the next table.
      st->reset();
    }
  }
}

class WriterTest : public ::testing::TestWithParam<const char *>
{
protected:
  void SetUp() override
  {
    // QTemporaryDir deletes the library when the test ends. An invalid directory stops the test
    // before any path is built from it.
    ASSERT_TRUE(dir.isValid());
    // Spaces, "#", "?" and letters beyond ASCII are common in library names and must survive the database URI.
    path = dir.filePath(QStringLiteral("Photos Library #1? Été.photoslibrary"));
    // Every parameterised test starts from an empty library of the layout named by the test
    // parameter.
    ASSERT_OK(LibraryBuilder::createEmpty(path, QString::fromLatin1(GetParam())));
  }

  QTemporaryDir dir;
  QString path;
};

TEST_P(WriterTest, BuilderMakesAnEmptyLibraryOfTheChosenLayout)
{
  auto library = openOrFail(path, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(library);
  // The older layout names its asset table, album join table, join columns and model version
  // differently. Every other expectation here holds for both layouts.
  const bool older = QLatin1String(GetParam()) == QLatin1String("10.15.7");
  const LibrarySchema &schema = library->schema();
  EXPECT_EQ(schema.asset.name, older ? QStringLiteral("ZGENERICASSET") : QStringLiteral("ZASSET"));
  EXPECT_EQ(schema.albumAssets.name, older ? QStringLiteral("Z_26ASSETS") : QStringLiteral("Z_30ASSETS"));
  EXPECT_EQ(schema.albumAssets.rightColumn, older ? QStringLiteral("Z_34ASSETS") : QStringLiteral("Z_3ASSETS"));
  EXPECT_EQ(schema.assetKeywords.rightColumn, older ? QStringLiteral("Z_37KEYWORDS") : QStringLiteral("Z_47KEYWORDS"));
  EXPECT_EQ(library->format().metaSchemaVersion, 3);
  EXPECT_EQ(library->format().librarySchemaVersion, 5001);
  EXPECT_EQ(library->format().modelVersion, older ? 13703 : 18508);
  EXPECT_TRUE(EXPECT_VALUE(library->assets()).isEmpty());
  // rootFolder returns a result holding an optional. value_or(std::nullopt) turns a failed read
  // into no folder, so a failure and an absent root folder both fail this check.
  EXPECT_TRUE(library->rootFolder().value_or(std::nullopt).has_value());
  EXPECT_EQ(EXPECT_VALUE(library->albumsOfKind(AlbumKindUserLibrary)).size(), 1);
  EXPECT_EQ(EXPECT_VALUE(library->currentHistoryToken()), 0);
  for (const char *folder : {"originals", "resources/derivatives/masters", "resources/renders", "private"})
    EXPECT_TRUE(QFileInfo(path + QLatin1Char('/') + QLatin1String(folder)).isDir()) << folder;
  // A second createEmpty on an existing library path must fail rather than overwrite it. A layout
  // string the builder does not know, here 9.9, must fail as well.
  EXPECT_FALSE(LibraryBuilder::createEmpty(path, QString::fromLatin1(GetParam())));
  EXPECT_FALSE(LibraryBuilder::createEmpty(dir.filePath(QStringLiteral("x.photoslibrary")), QStringLiteral("9.9")));
}

TEST_P(WriterTest, ChangesReadBackThroughAFreshConnectionAndTheHistoryListsThemInOrder)
{
  // The first JPEG carries a capture time with offset, GPS, a keyword and a title, so the import
  // has metadata to read back. b.JPG is a plain 80 by 60 image with an upper-case extension.
  JpegSpec first;
  first.dateTimeOriginal = QStringLiteral("2019:04:15 14:30:00");
  first.offsetTimeOriginal = QStringLiteral("+02:00");
  first.latitude = 48.8584;
  first.longitude = -2.2945;
  first.keywords = {QStringLiteral("Holiday")};
  first.title = QStringLiteral("Tower");
  ASSERT_TRUE(writeJpeg(dir.filePath(QStringLiteral("a.jpg")), first));
  ASSERT_TRUE(writeJpeg(dir.filePath(QStringLiteral("b.JPG")), JpegSpec{80, 60}));
  // 30 frames at 25 per second last 1.2 seconds. That is why the duration read back later only has
  // to exceed 0.9.
  ASSERT_TRUE(media_test::writeVideo(dir.filePath(QStringLiteral("c.mp4")),
                                     {.width = 64,
                                      .height = 48,
                                      .frames = 30,
                                      .framesPerSecond = 25,
                                      .creationTime = QStringLiteral("2020-06-01T10:00:00.000000Z"),
                                      .preferH264 = false}));

  auto library = openOrFail(path, PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(library);
  // Each successful writer call below commits one history transaction. The count of 18 further
  // down depends on that.
  LibraryWriter writer(*library);
  const QString a = EXPECT_VALUE(writer.importFile(dir.filePath(QStringLiteral("a.jpg"))));
  const QString b = EXPECT_VALUE(writer.importFile(dir.filePath(QStringLiteral("b.JPG"))));
  const QString v = EXPECT_VALUE(writer.importFile(dir.filePath(QStringLiteral("c.mp4"))));
  // An empty uuid means an import failed, and every later lookup by uuid would be meaningless, so
  // the test stops here.
  ASSERT_FALSE(a.isEmpty() || b.isEmpty() || v.isEmpty());
  const QString trips = EXPECT_VALUE(writer.createFolder(QStringLiteral("Trips"), QString()));
  const QString beach = EXPECT_VALUE(writer.createAlbum(QStringLiteral("Beach"), trips));
  const QString loose = EXPECT_VALUE(writer.createAlbum(QStringLiteral("Loose"), QString()));
  ASSERT_FALSE(trips.isEmpty() || beach.isEmpty() || loose.isEmpty());
  // Beach gets a, b and v, is reordered to v, a, b, and then loses b, which leaves v, a. Loose is
  // renamed, moved under Trips and deleted, so Beach is left as the only child of Trips.
  ASSERT_OK(writer.addAssets(beach, {a, b, v}));
  ASSERT_OK(writer.setAssetOrder(beach, {v, a, b}));
  ASSERT_OK(writer.removeAssets(beach, {b}));
  ASSERT_OK(writer.setTitle(a, QStringLiteral("Sunset")));
  ASSERT_OK(writer.setCaption(a, QStringLiteral("At the pier")));
  ASSERT_OK(writer.setFavorite(b, true));
  ASSERT_OK(writer.setKeywords(b, {QStringLiteral("Sea"), QStringLiteral("Sand"), QStringLiteral("Sea")}));
  ASSERT_OK(writer.renameCollection(loose, QStringLiteral("Loose ends")));
  ASSERT_OK(writer.moveCollection(loose, trips));
  ASSERT_OK(writer.setCollectionTrashed(beach, true));
  ASSERT_OK(writer.setCollectionTrashed(beach, false));
  ASSERT_OK(writer.deleteCollection(loose));
  // Counters are checked on the writing connection. Resetting it afterwards closes that
  // connection, so the fresh reader sees only what was committed to the files.
  expectCountersCoverKeys(*library);
  library.reset();

  auto reader = openOrFail(path, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(reader);
  const AssetRecord ra = assetOf(*reader, a);
  EXPECT_EQ(ra.title, QStringLiteral("Sunset"));
  EXPECT_EQ(ra.caption, QStringLiteral("At the pier"));
  // Setting the title and caption does not touch keywords, so a keeps only Holiday, read from its
  // file at import.
  EXPECT_EQ(ra.keywords, QStringList{QStringLiteral("Holiday")});
  ASSERT_TRUE(ra.latitude && ra.longitude);
  EXPECT_NEAR(*ra.latitude, 48.8584, 1e-4);
  EXPECT_NEAR(*ra.longitude, -2.2945, 1e-4);
  ASSERT_TRUE(ra.dateCreated);
  // A capture time of 14:30 at +02:00 is 12:30 UTC. The offset is kept separately in seconds: 2 ×
  // 3600 = 7200.
  EXPECT_EQ(*ra.dateCreated, QDateTime(QDate(2019, 4, 15), QTime(12, 30), Qt::UTC));
  EXPECT_EQ(ra.timeZoneOffset, 7200);
  EXPECT_EQ(ra.typeIdentifier, QStringLiteral("public.jpeg"));
  EXPECT_EQ(ra.originalFilename, QStringLiteral("a.jpg"));
  // An original is stored in a subfolder named by the first character of its uuid, with the uuid
  // as the file name. The extension comes from the type, so the imported a.jpg is stored with
  // .jpeg.
  EXPECT_EQ(ra.originalPath,
            path + QStringLiteral("/originals/") + a.left(1) + QLatin1Char('/') + a + QStringLiteral(".jpeg"));
  EXPECT_TRUE(ra.originalExists);
  EXPECT_EQ(ra.albumUuids, QStringList{beach});
  const AssetRecord rb = assetOf(*reader, b);
  EXPECT_TRUE(rb.favorite);
  // setKeywords received Sea, Sand, Sea. The duplicate collapses, and the read lists Sand before
  // Sea.
  EXPECT_EQ(rb.keywords, (QStringList{QStringLiteral("Sand"), QStringLiteral("Sea")}));
  EXPECT_EQ(rb.width, 80);
  // b was removed from Beach, its only album, so it now belongs to none.
  EXPECT_TRUE(rb.albumUuids.isEmpty());
  // Every write of the row raised its version: insert, joined and left the album, favourite, keywords.
  SqliteStatement *version = EXPECT_VALUE(reader->database().prepare(
      QStringLiteral("SELECT Z_OPT, Z_ENT FROM %1 WHERE ZUUID = ?1").arg(reader->schema().asset.name)));
  ASSERT_TRUE(version);
  version->bind(1, b);
  ASSERT_TRUE(version->step().value_or(false));
  // Tracing b's version gives 1 for the insert, 2 for joining Beach, 3 for leaving it, 4 for the
  // favourite and 5 for the keywords. The reorder and Beach's trash and restore leave it
  // unchanged.
  EXPECT_EQ(version->int64(0), 5);
  // Z_ENT must be the entity number the schema reports for assets in this layout.
  EXPECT_EQ(version->int64(1), reader->schema().assetEntity);
  version->reset();
  const AssetRecord rv = assetOf(*reader, v);
  EXPECT_EQ(rv.kind, 1);
  EXPECT_EQ(rv.width, 64);
  // The 1.2-second clip only has to be read back as longer than 0.9 seconds, which leaves room for
  // how the duration is measured.
  EXPECT_GT(rv.duration, 0.9);
  EXPECT_EQ(rv.dateCreated, QDateTime(QDate(2020, 6, 1), QTime(10, 0), Qt::UTC));
  EXPECT_TRUE(rv.originalPath.endsWith(QStringLiteral(".mp4")));
  // The imported video is expected to have exactly one resource row.
  EXPECT_EQ(EXPECT_VALUE(reader->resources(rv)).size(), 1);

  // Beach lists its members in the order set earlier, minus b: first v, then a.
  EXPECT_EQ(EXPECT_VALUE(reader->albumAssetUuids(beach)), (QStringList{v, a}));
  const auto beachRecord = reader->album(beach);
  ASSERT_TRUE(beachRecord);
  EXPECT_FALSE(beachRecord->isTrashed());
  EXPECT_EQ(beachRecord->parentUuid, trips);
  // cachedCount follows the membership: two once b is removed.
  EXPECT_EQ(beachRecord->cachedCount, 2);
  // Loose was deleted, so a lookup by its uuid finds nothing even though it was renamed and moved
  // first.
  EXPECT_FALSE(reader->album(loose).has_value());
  QStringList tripChildren;
  for (const AlbumRecord &child : EXPECT_VALUE(reader->children(trips)))
    tripChildren.append(child.uuid);
  EXPECT_EQ(tripChildren, QStringList{beach});
  // Holiday comes from a's file, and Sea and Sand come from b's setKeywords call, so each keyword
  // is on exactly one asset.
  QHash<QString, qint64> keywordCounts;
  for (const KeywordRecord &k : EXPECT_VALUE(reader->keywords()))
    keywordCounts.insert(k.title, k.assetCount);
  EXPECT_EQ(keywordCounts,
            (QHash<QString, qint64>{
                {QStringLiteral("Holiday"), 1}, {QStringLiteral("Sea"), 1}, {QStringLiteral("Sand"), 1}}));

  // One history transaction per write, in order, each naming what it changed.
  const QList<HistoryTransaction> history = EXPECT_VALUE(reader->historyAfter(0));
  // A failure anywhere above would make the history indexes below meaningless, so the test stops
  // before indexing.
  ASSERT_FALSE(HasFailure());
  // The 18 transactions are: the three imports (0 to 2), folder 3, Beach 4, Loose 5, add 6, order
  // 7, remove 8, title 9, caption 10, favourite 11, keywords 12, rename 13, move 14, trash 15,
  // restore 16 and delete 17.
  ASSERT_EQ(history.size(), 18);
  for (int i = 1; i < history.size(); ++i)
    EXPECT_GT(history[i].token, history[i - 1].token);
  // The last transaction's token equals the current token, so nothing else was committed after the
  // delete.
  EXPECT_EQ(history.last().token, EXPECT_VALUE(reader->currentHistoryToken()));
  // Transactions carry the writing program's bundle identifier; only the first transaction is
  // checked.
  EXPECT_EQ(history.first().bundleIdentifier, QStringLiteral("com.brindlecote.Velmora"));
  // changesOf filters one transaction's changes by entity name, so the counts ignore changes to
  // other entities recorded in the same transaction.
  auto changesOf = [&](int index, const QString &entity) {
    QList<HistoryChange> out;
    for (const HistoryChange &c : history[index].changes)
      if (c.entityName == entity)
        out.append(c);
    return out;
  };
  const QString albumEntity = QStringLiteral("Album");
  // Each import transaction inserts exactly its own asset, in import order a, b, v.
  for (int i = 0; i < 3; ++i) {
    const QList<HistoryChange> inserted = changesOf(i, QStringLiteral("Asset"));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.first().type, ChangeType::Insert);
    EXPECT_EQ(inserted.first().uuid, (QStringList{a, b, v}).at(i));
  }
  ASSERT_EQ(changesOf(3, QStringLiteral("Folder")).size(), 2); // the new folder and the top folder's children
  EXPECT_EQ(changesOf(4, albumEntity).first().uuid, beach);
  EXPECT_EQ(changesOf(4, albumEntity).first().type, ChangeType::Insert);
  EXPECT_EQ(changesOf(6, QStringLiteral("Asset")).size(), 3); // added to the album
  EXPECT_EQ(changesOf(8, QStringLiteral("Asset")).size(), 1); // removed from it
  // Setting the favourite touches only b's row: one update change that names which columns
  // changed.
  ASSERT_EQ(history[11].changes.size(), 1);                   // favourite
  EXPECT_EQ(history[11].changes.first().uuid, b);
  EXPECT_EQ(history[11].changes.first().type, ChangeType::Update);
  EXPECT_FALSE(history[11].changes.first().columns.isEmpty());
  // Sea and Sand are both new keywords, so the keywords transaction holds two Keyword changes.
  EXPECT_EQ(changesOf(12, QStringLiteral("Keyword")).size(), 2);
  const QList<HistoryChange> deleted = changesOf(17, albumEntity);
  ASSERT_EQ(deleted.size(), 1);
  EXPECT_EQ(deleted.first().type, ChangeType::Delete);
  EXPECT_EQ(deleted.first().uuid, loose); // from the tombstone: the row is gone
  // Reading after a token continues from there.
  EXPECT_EQ(EXPECT_VALUE(reader->historyAfter(history[15].token)).size(), 2);
  // A token beyond the last one gives an empty list, not an error.
  EXPECT_TRUE(EXPECT_VALUE(reader->historyAfter(history.last().token + 10)).isEmpty());
}

TEST_P(WriterTest, AbandonedOrRefusedChangesLeaveNothingBehind)
{
  auto library = openOrFail(path, PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(library);
  LibraryWriter writer(*library);
  const QString outer = EXPECT_VALUE(writer.createFolder(QStringLiteral("Outer"), QString()));
  const QString inner = EXPECT_VALUE(writer.createFolder(QStringLiteral("Inner"), outer));
  ASSERT_FALSE(outer.isEmpty() || inner.isEmpty());
  // The token and album count are taken after the folders exist. Every refused or abandoned call
  // below must leave both unchanged.
  const qint64 token = EXPECT_VALUE(library->currentHistoryToken());
  const int albums = int(EXPECT_VALUE(library->albums()).size());

  // perform runs the lambda as one unit. The lambda fails even when createAlbum succeeds, so the
  // album Gone and its history must be rolled back. If createAlbum itself fails, its error is
  // passed on, and perform fails either way.
  EXPECT_FALSE(writer.perform([&]() -> RLResult<> {
    auto made = writer.createAlbum(QStringLiteral("Gone"), QString());
    return made ? RLResult<>(RLFailure(RLError(QStringLiteral("Test"), 1))) : RLResult<>(RLFailure(made.error()));
  }));
  // inner is outer's child, so this move would put a folder inside itself.
  EXPECT_FALSE(writer.moveCollection(outer, inner)); // into its own child
  EXPECT_FALSE(writer.moveCollection(outer, outer));
  // A parent uuid that the library lacks gives NotFound; the album is not created at the top level
  // instead.
  EXPECT_EQ(writer.createAlbum(QStringLiteral("x"), QStringLiteral("NO-SUCH-UUID")).errorOrNone().code(),
            PhotoLibraryErrorNotFound);
  // A filename containing .. would place the original outside the originals directory. The writer
  // must refuse it with InvalidName before writing anything.
  NewAsset escaping;
  escaping.filename = QStringLiteral("../../escape.jpeg");
  escaping.directory = QStringLiteral("E");
  EXPECT_EQ(writer.addAssetRecord(escaping).errorOrNone().code(), PhotoLibraryErrorInvalidName);
  // Importing a file that does not exist must fail and must not create a record.
  EXPECT_FALSE(writer.importFile(dir.filePath(QStringLiteral("missing.jpg"))));

  EXPECT_EQ(EXPECT_VALUE(library->currentHistoryToken()), token);
  EXPECT_EQ(EXPECT_VALUE(library->albums()).size(), albums);
  expectCountersCoverKeys(*library);
  const auto outerRecord = library->album(outer);
  ASSERT_TRUE(outerRecord);
  // outer still hangs under the root folder, so the refused moves did not move it.
  EXPECT_TRUE(outerRecord->parentUuid == library->rootFolder().value_or(std::nullopt)->uuid);

  // A second, read-only connection is opened while the writing one is still open.
  auto readOnly = openOrFail(path, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(readOnly);
  LibraryWriter refused(*readOnly);
  // A writer built on a read-only library refuses changes with the ReadOnly code.
  EXPECT_EQ(refused.createAlbum(QStringLiteral("x"), QString()).errorOrNone().code(), PhotoLibraryErrorReadOnly);
}

TEST_P(WriterTest, AReaderSeesTheWritesOfAWriterThatIsStillOpenWithoutTouchingTheFiles)
{
  auto library = openOrFail(path, PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(library);
  LibraryWriter writer(*library);
  const QString album = EXPECT_VALUE(writer.createAlbum(QStringLiteral("Fresh"), QString()));
  ASSERT_FALSE(album.isEmpty());
  // After one write the log file is non-empty, meaning the committed data has not yet been copied
  // into the main database file. The reader below must find it there.
  ASSERT_GT(QFileInfo(path + QStringLiteral("/database/Photos.sqlite-wal")).size(), 0);

  // The tree is snapshotted before the reader opens and after it closes, so any file the reader
  // creates, removes or changes shows up as a difference.
  const auto before = snapshotTree(path);
  {
    auto reader = openOrFail(path, PhotoLibrary::OpenMode::ReadOnly);
    ASSERT_TRUE(reader);
    // The reader opened on the library in place rather than on a private copy.
    EXPECT_FALSE(reader->readsPrivateCopy()); // through the log and its index, in place
    const auto found = reader->album(album);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, QStringLiteral("Fresh"));
    // The only transaction in the history is the one that created Fresh.
    EXPECT_EQ(EXPECT_VALUE(reader->historyAfter(0)).size(), 1);
  }
  const auto after = snapshotTree(path);
  // The test compares the set of file names first, then each file's snapshot value.
  EXPECT_EQ(before.keys(), after.keys());
  for (auto it = before.begin(); it != before.end(); ++it)
    EXPECT_TRUE(after.value(it.key()) == it.value()) << qPrintable(it.key());
}

TEST_P(WriterTest, AssetChangesAfterATokenAndWhereToContinue)
{
  auto library = openOrFail(path, PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(library);
  LibraryWriter writer(*library);
  NewAsset first;
  first.directory = QStringLiteral("A");
  first.filename = QStringLiteral("a.jpeg");
  const QString a = EXPECT_VALUE(writer.addAssetRecord(first));
  // The token is taken after a exists, so a's insertion falls before it and b's after it.
  const qint64 token = EXPECT_VALUE(library->currentHistoryToken());
  NewAsset second = first;
  second.filename = QStringLiteral("b.jpeg");
  const QString b = EXPECT_VALUE(writer.addAssetRecord(second));
  ASSERT_FALSE(a.isEmpty() || b.isEmpty());
  ASSERT_OK(writer.setTitle(a, QStringLiteral("Titled")));
  ASSERT_OK(writer.setKeywords(b, {QStringLiteral("K")}));
  // Creating the album commits a transaction with no asset change. It appears as an empty
  // per-transaction entry and adds nothing to the totals.
  ASSERT_FALSE(EXPECT_VALUE(writer.createAlbum(QStringLiteral("Not an asset"), QString())).isEmpty());

  const auto changes = library->assetChangesAfter(token);
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->inserted, QStringList{b});
  // b was inserted and then updated by its keywords, so it appears in both lists. a was only
  // updated, by its title.
  EXPECT_EQ(changes->updated, (QStringList{a, b}));
  EXPECT_TRUE(changes->deleted.isEmpty());
  // lastToken reaches the current token even though the last transaction, the album, changed no
  // asset.
  EXPECT_EQ(changes->lastToken, EXPECT_VALUE(library->currentHistoryToken()));
  // Transaction by transaction: the second asset, the title, the keyword, and the album (no asset).
  const auto each = library->assetChangesByTransactionAfter(token);
  ASSERT_TRUE(each) << qPrintable(each.error().localizedDescription());
  ASSERT_EQ(each->size(), 4);
  EXPECT_EQ((*each)[0].inserted, QStringList{b});
  EXPECT_EQ((*each)[1].updated, QStringList{a});
  EXPECT_EQ((*each)[2].updated, QStringList{b});
  EXPECT_TRUE((*each)[3].inserted.isEmpty() && (*each)[3].updated.isEmpty());
  EXPECT_EQ((*each)[3].lastToken, changes->lastToken);
  EXPECT_LT((*each)[0].lastToken, (*each)[1].lastToken);
  // Asking after lastToken gives empty lists with lastToken unchanged, so a caller can keep asking
  // with the token it last received.
  const auto none = library->assetChangesAfter(changes->lastToken);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->inserted.isEmpty() && none->updated.isEmpty() && none->deleted.isEmpty());
  EXPECT_EQ(none->lastToken, changes->lastToken);

  // A deletion the application recorded: the uuid comes from the tombstone.
  library.reset();
  // The history entity number for asset rows differs between the two layouts; the values are the
  // ones the test supplies.
  const int entity = QLatin1String(GetParam()) == QLatin1String("10.15.7") ? 35 : 3;
  // These rows imitate a deletion recorded by the application: transaction 1000 with change type
  // 2, which is the type tombstoneColumnOfUuid looks for. The first tombstone holds text that is
  // not a uuid and the second holds a uuid, and the expectation requires the second.
  ASSERT_TRUE(
      runSql(path + QStringLiteral("/database/Photos.sqlite"),
             QStringLiteral("INSERT INTO ATRANSACTION (Z_PK, Z_ENT, ZTIMESTAMP) VALUES (1000, 16002, 0); "
                            "INSERT INTO ACHANGE (Z_PK, Z_ENT, ZCHANGETYPE, ZENTITY, ZENTITYPK, ZTRANSACTIONID, "
                            "ZTOMBSTONE0, ZTOMBSTONE1) VALUES (5000, 16001, 2, %1, 77, 1000, 'not-a-uuid', "
                            "'0B1E5B0E-8D2B-4C55-9B1A-3E4B5C6D7E8F')")
                 .arg(entity)));
  auto reader = openOrFail(path, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(reader);
  const auto deleted = reader->assetChangesAfter(changes->lastToken);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->deleted, QStringList{QStringLiteral("0B1E5B0E-8D2B-4C55-9B1A-3E4B5C6D7E8F")});
  // lastToken becomes the key of the inserted transaction, 1000.
  EXPECT_EQ(deleted->lastToken, 1000);
  reader.reset();

  // A caption the application changed records only its description row: that is an update of the asset.
  {
    // setCaption gives b a description row; the block closes the writer before the SQL below runs.
    auto library = openOrFail(path, PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(library);
    LibraryWriter writer(*library);
    ASSERT_OK(writer.setCaption(b, QStringLiteral("First")));
  }
  const int descriptionEntity = QLatin1String(GetParam()) == QLatin1String("10.15.7") ? 5 : 6;
  // The SQL changes the description text directly and records an update (change type 1). The
  // change names the description entity and the key of each ZASSETDESCRIPTION row, in transaction
  // 2000.
  ASSERT_TRUE(
      runSql(path + QStringLiteral("/database/Photos.sqlite"),
             QStringLiteral("UPDATE ZASSETDESCRIPTION SET ZLONGDESCRIPTION = 'Second'; "
                            "INSERT INTO ATRANSACTION (Z_PK, Z_ENT, ZTIMESTAMP) VALUES (2000, 16002, 0); "
                            "INSERT INTO ACHANGE (Z_PK, Z_ENT, ZCHANGETYPE, ZENTITY, ZENTITYPK, ZTRANSACTIONID) "
                            "SELECT 6000, 16001, 1, %1, Z_PK, 2000 FROM ZASSETDESCRIPTION")
                 .arg(descriptionEntity)));
  reader = openOrFail(path, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(reader);
  // Asking after 1999 takes only transaction 2000, and its description change must map back to b
  // as an asset update.
  const auto captioned = reader->assetChangesAfter(1999);
  ASSERT_TRUE(captioned);
  EXPECT_EQ(captioned->updated, QStringList{b});
}

TEST_P(WriterTest, ChosenUuidsPositionsTrashAndBurstPicks)
{
  auto library = openOrFail(path, PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(library);
  LibraryWriter writer(*library);
  // The third argument is a chosen uuid, and it is returned unchanged.
  const QString folder = EXPECT_VALUE(writer.createFolder(QStringLiteral("F"), QString(), QStringLiteral("F00D-1")));
  EXPECT_EQ(folder, QStringLiteral("F00D-1"));
  const QString a = EXPECT_VALUE(writer.createAlbum(QStringLiteral("A"), folder, QStringLiteral("A1B2")));
  const QString b = EXPECT_VALUE(writer.createAlbum(QStringLiteral("B"), folder));
  ASSERT_EQ(a, QStringLiteral("A1B2"));
  ASSERT_FALSE(b.isEmpty());
  // A uuid that is taken or could leave a path names nothing new.
  for (const QString &bad : {a, QStringLiteral("../x"), QStringLiteral("a/b")}) {
    const auto refused = writer.createAlbum(QStringLiteral("C"), QString(), bad);
    ASSERT_FALSE(refused) << qPrintable(bad);
    EXPECT_EQ(refused.error().code(), PhotoLibraryErrorInvalidArgument);
  }
  // A chosen position puts B before A.
  const auto childrenBefore = EXPECT_VALUE(library->children(folder));
  ASSERT_EQ(childrenBefore.size(), 2);
  // B is moved into the folder it is already in, at 512 below the first child's position. For
  // example, if A stands at p, B goes to p − 512, and the children sorted by position list B
  // first.
  ASSERT_TRUE(writer.moveCollection(b, folder, childrenBefore.first().position - 512));
  QStringList order;
  for (const AlbumRecord &r : EXPECT_VALUE(library->children(folder)))
    order.append(r.uuid);
  EXPECT_EQ(order, (QStringList{b, a}));
  // A new album goes after the highest of its siblings, wherever that one stands.
  const QString c = EXPECT_VALUE(writer.createAlbum(QStringLiteral("C"), folder));
  order.clear();
  for (const AlbumRecord &r : EXPECT_VALUE(library->children(folder)))
    order.append(r.uuid);
  EXPECT_EQ(order, (QStringList{b, a, c}));

  NewAsset burst;
  burst.directory = QStringLiteral("0");
  burst.filename = QStringLiteral("burst.jpeg");
  burst.burstUuid = QStringLiteral("BURST-1");
  // Pick bits 4 and 16 are stored together as 20 and must read back unchanged.
  burst.burstPickType = 4 | 16;
  const QString photo = EXPECT_VALUE(writer.addAssetRecord(burst));
  ASSERT_FALSE(photo.isEmpty());
  EXPECT_EQ(assetOf(*library, photo).burstUuid, QStringLiteral("BURST-1"));
  EXPECT_EQ(assetOf(*library, photo).burstPickType, 4 | 16);

  // The token is taken before the trash and restore pair. Both writes update the same asset, so it
  // appears once in the update list.
  const qint64 token = EXPECT_VALUE(library->currentHistoryToken());
  ASSERT_TRUE(writer.setAssetTrashed(photo, true));
  EXPECT_TRUE(assetOf(*library, photo).isTrashed());
  ASSERT_TRUE(writer.setAssetTrashed(photo, false));
  EXPECT_FALSE(assetOf(*library, photo).isTrashed());
  const auto changes = library->assetChangesAfter(token);
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->updated, QStringList{photo});
  expectCountersCoverKeys(*library);
}

// As the application records it: a keyword that an asset gains or loses changes too (its version and history).
TEST_P(WriterTest, KeywordsGainedOrLostByAnAssetChangeThemselves)
{
  auto library = openOrFail(path, PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(library);
  LibraryWriter writer(*library);
  NewAsset record;
  record.directory = QStringLiteral("K");
  record.filename = QStringLiteral("k.jpeg");
  record.keywords = {QStringLiteral("Kept"), QStringLiteral("Lost")};
  // The asset starts with Kept and Lost. Keywords are recorded by title before the change so that
  // Lost's uuid is still known afterwards.
  const QString asset = EXPECT_VALUE(writer.addAssetRecord(record));
  ASSERT_FALSE(asset.isEmpty());
  QHash<QString, KeywordRecord> before;
  for (const KeywordRecord &k : EXPECT_VALUE(library->keywords()))
    before.insert(k.title, k);
  const qint64 token = EXPECT_VALUE(library->currentHistoryToken());
  // Kept stays, Lost is dropped and Gained is new, all in a single transaction.
  ASSERT_OK(writer.setKeywords(asset, {QStringLiteral("Kept"), QStringLiteral("Gained")}));
  const QList<HistoryTransaction> history = EXPECT_VALUE(library->historyAfter(token));
  ASSERT_EQ(history.size(), 1);
  QStringList keywordChanges;
  for (const HistoryChange &c : history.first().changes)
    if (c.entityName == QLatin1String("Keyword"))
      keywordChanges.append(QStringLiteral("%1 %2").arg(int(c.type)).arg(c.uuid));
  keywordChanges.sort();
  QHash<QString, KeywordRecord> after;
  for (const KeywordRecord &k : EXPECT_VALUE(library->keywords()))
    after.insert(k.title, k);
  // Gained is expected with type 0 and Lost with type 1. Kept, which stayed, must record no
  // change.
  QStringList wanted{QStringLiteral("0 %1").arg(after.value(QStringLiteral("Gained")).uuid),
                     QStringLiteral("1 %1").arg(before.value(QStringLiteral("Lost")).uuid)};
  wanted.sort();
  EXPECT_EQ(keywordChanges, wanted);
  SqliteStatement *versions = EXPECT_VALUE(library->database().prepare(
      QStringLiteral("SELECT ZTITLE, Z_OPT FROM ZKEYWORD WHERE ZTITLE IN ('Kept', 'Lost') ORDER BY ZTITLE")));
  ASSERT_TRUE(versions);
  QStringList optimistic;
  while (versions->step().value_or(false))
    optimistic.append(QStringLiteral("%1=%2").arg(versions->text(0)).arg(versions->int64(1)));
  versions->reset();
  // Kept keeps version 1 from its insert, while Lost rises to 2 because it lost the asset.
  EXPECT_EQ(optimistic, (QStringList{QStringLiteral("Kept=1"), QStringLiteral("Lost=2")}));
}

TEST_P(WriterTest, AlbumsCountVisiblePhotosAndVideosApart)
{
  QString album;
  QStringList members;
  {
    auto library = openOrFail(path, PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(library);
    LibraryWriter writer(*library);
    for (AssetKind kind : {AssetKind::Photo, AssetKind::Photo, AssetKind::Photo, AssetKind::Video}) {
      NewAsset record;
      record.kind = kind;
      record.directory = QStringLiteral("A");
      // The names are m0.jpeg, m1.jpeg, m2.jpeg and m3.mov, so each asset in the shared directory
      // is unique.
      record.filename = QStringLiteral("m%1.%2").arg(members.size()).arg(kind == AssetKind::Video ? "mov" : "jpeg");
      members.append(EXPECT_VALUE(writer.addAssetRecord(record)));
      ASSERT_FALSE(members.last().isEmpty());
    }
    album = EXPECT_VALUE(writer.createAlbum(QStringLiteral("Mixed"), QString()));
    ASSERT_OK(writer.addAssets(album, members));
  }
  // One photo hidden, one in the trash: the album still lists them but shows neither.
  const QString table = QLatin1String(GetParam()) == QLatin1String("10.15.7") ? QStringLiteral("ZGENERICASSET")
                                                                              : QStringLiteral("ZASSET");
  // Outside the writer, the SQL hides members[0] and trashes members[1].
  ASSERT_TRUE(runSql(path + QStringLiteral("/database/Photos.sqlite"),
                     QStringLiteral("UPDATE %1 SET ZHIDDEN = 1 WHERE ZUUID = '%2'; "
                                    "UPDATE %1 SET ZTRASHEDSTATE = 1 WHERE ZUUID = '%3'")
                         .arg(table, members[0], members[1])));
  auto reader = openOrFail(path, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(reader);
  // Membership is unchanged: all four assets are still listed in their added order.
  EXPECT_EQ(EXPECT_VALUE(reader->albumAssetUuids(album)), members);
  // Of the three photos, one is hidden and one is trashed, which leaves one photo; the video gives
  // one video.
  EXPECT_EQ(reader->visibleAssetCount(album), (AssetCount{1, 1}));
  // The user library album, which here holds exactly these four assets, gives the same counts.
  EXPECT_EQ(reader->visibleAssetCount(EXPECT_VALUE(reader->albumsOfKind(AlbumKindUserLibrary)).first().uuid),
            (AssetCount{1, 1}));
  // A built-in smart album selects by a query: no count from this layer.
  const QList<AlbumRecord> favourites = EXPECT_VALUE(reader->albumsOfKind(1609));
  ASSERT_EQ(favourites.size(), 1);
  const auto smart = reader->visibleAssetCount(favourites.first().uuid);
  EXPECT_FALSE(smart);
  // The smart album is refused with InvalidArgument, while an unknown uuid gives NotFound.
  EXPECT_EQ(smart.errorOrNone().code(), PhotoLibraryErrorInvalidArgument);
  const auto missing = reader->visibleAssetCount(QStringLiteral("no-such-album"));
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.errorOrNone().code(), PhotoLibraryErrorNotFound);
}

TEST_P(WriterTest, SyntheticLibrariesSpreadMembershipsAndKeywordsAsAsked)
{
  // The synthetic library lives in its own directory, apart from the library made in SetUp.
  QTemporaryDir other;
  const QString synthetic = other.filePath(QStringLiteral("Synthetic.photoslibrary"));
  SyntheticLibrarySpec spec;
  spec.assets = 60;
  spec.albums = 7;
  spec.keywords = 11;
  ASSERT_OK(makeSyntheticLibrary(synthetic, QString::fromLatin1(GetParam()), spec));
  auto library = openOrFail(synthetic, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(library);
  const QList<AssetRecord> assets = EXPECT_VALUE(library->assets());
  ASSERT_EQ(assets.size(), 60);
  qint64 memberships = 0;
  for (const AssetRecord &a : assets) {
    // albumsPerAsset and keywordsPerAsset are the spec's own values, not set here.
    EXPECT_EQ(a.albumUuids.size(), spec.albumsPerAsset) << qPrintable(a.uuid);
    EXPECT_EQ(a.keywords.size(), spec.keywordsPerAsset) << qPrintable(a.uuid);
    memberships += a.albumUuids.size();
  }
  qint64 listed = 0;
  for (const AlbumRecord &album : EXPECT_VALUE(library->albumsOfKind(AlbumKindRegular)))
    listed += EXPECT_VALUE(library->albumAssetUuids(album.uuid)).size();
  // Each join row is counted once from the asset side and once from the album side, so the two
  // totals must match.
  EXPECT_EQ(listed, memberships);
  qint64 carried = 0;
  const QList<KeywordRecord> keywords = EXPECT_VALUE(library->keywords());
  EXPECT_EQ(keywords.size(), 11);
  for (const KeywordRecord &k : keywords)
    carried += k.assetCount;
  // Each of the 60 assets carries keywordsPerAsset keywords, so the counts over the 11 keywords
  // add up to 60 × keywordsPerAsset.
  EXPECT_EQ(carried, 60 * spec.keywordsPerAsset);
}

// The whole read gathers each asset's keywords (sorted as QStringList::sort sorts them) and albums (in the order of
// the join table's rows) as the join tables hold them, and takes the original's type from the file name's
// extension as QFileInfo::suffix gives it; also when the row ids lie far apart.
TEST_P(WriterTest, TheWholeReadGathersKeywordsAlbumsAndTypesAsTheRowsHoldThem)
{
  // This directory and path shadow the members made in SetUp.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Gather.photoslibrary"));
  ASSERT_OK(LibraryBuilder::createEmpty(path, QString::fromLatin1(GetParam())));
  auto library = openOrFail(path, PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(library);
  LibraryWriter writer(*library);
  // The filenames cover an upper-case extension, no extension, a name that is only a dot and an
  // extension, two dots, and a trailing dot.
  const QStringList filenames = {QStringLiteral("a.HEIC"),    QStringLiteral("no-extension"),
                                 QStringLiteral(".mov"),      QStringLiteral("two.dots.png"),
                                 QStringLiteral("trailing."), QStringLiteral("b.jpeg")};
  // The titles differ only by case and accents, so the expected order is whatever
  // QStringList::sort produces.
  const QStringList titles = {QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("\u00e9t\u00e9"),
                              QStringLiteral("a"), QStringLiteral("B")};
  QStringList uuids, albums;
  // Everything runs in one perform, so if any step fails, nothing is kept and the assert stops the
  // test.
  ASSERT_OK(writer.perform([&]() -> RLResult<> {
    for (const char *title : {"Zed", "Why", "Ex"}) {
      auto album = writer.createAlbum(QLatin1String(title), QString());
      if (!album)
        return RLFailure(album.error());
      albums.append(*album);
    }
    for (qsizetype i = 0; i < filenames.size(); ++i) {
      NewAsset asset;
      asset.filename = filenames[i];
      asset.directory = QStringLiteral("0");
      asset.typeIdentifier = QStringLiteral("public.data");
      // Asset i gets the first i titles: asset 0 gets none, and asset 5 gets all five.
      asset.keywords = titles.mid(0, i);
      auto uuid = writer.addAssetRecord(asset);
      if (!uuid)
        return RLFailure(uuid.error());
      uuids.append(*uuid);
    }
    // Joined out of the albums' own order, so that the join rows' order shows.
    for (const int album : {2, 0, 1})
      if (auto added = writer.addAssets(albums[album], uuids.mid(album)); !added)
        return added;
    return {};
  }));

  const LibrarySchema &s = library->schema();
  auto expectGathered = [&](const char *when) {
    SCOPED_TRACE(when);
    // The albums of each asset in the order the join table's rows come, read without the layer.
    QHash<qint64, QString> assetUuids, albumUuids;
    // Row keys are mapped to uuids for both tables straight from SQL, independent of the layer's
    // own read.
    for (const auto &[table, into] : {std::pair{s.asset.name, &assetUuids}, std::pair{s.album.name, &albumUuids}}) {
      SqliteStatement *keys =
          EXPECT_VALUE(library->database().prepare(QStringLiteral("SELECT Z_PK, ZUUID FROM %1").arg(table)));
      ASSERT_TRUE(keys);
      ASSERT_OK(keys->forEachRow([&] { into->insert(keys->int64(0), keys->text(1)); }));
    }
    QHash<QString, QStringList> joined;
    // Each join row is read as asset key (right column) and album key (left column), with no ORDER
    // BY, so the expected order is the order in which SQLite returns the rows.
    SqliteStatement *rows = EXPECT_VALUE(
        library->database().prepare(QStringLiteral("SELECT %1, %2 FROM %3")
                                        .arg(s.albumAssets.rightColumn, s.albumAssets.leftColumn, s.albumAssets.name)));
    ASSERT_TRUE(rows);
    ASSERT_OK(
        rows->forEachRow([&] { joined[assetUuids.value(rows->int64(0))].append(albumUuids.value(rows->int64(1))); }));
    const QList<AssetRecord> assets = EXPECT_VALUE(library->assets());
    ASSERT_EQ(assets.size(), filenames.size());
    for (const AssetRecord &a : assets) {
      const qsizetype i = uuids.indexOf(a.uuid);
      ASSERT_GE(i, 0);
      SCOPED_TRACE(filenames[i].toStdString());
      // The expected keywords are the same first i titles, sorted.
      QStringList sorted = titles.mid(0, i);
      sorted.sort();
      EXPECT_EQ(a.keywords, sorted);
      EXPECT_EQ(a.albumUuids, joined.value(a.uuid));
      // The expected original type comes from the extension. When the lookup gives nothing, the
      // record's own type, public.data here, is expected instead.
      const QString byExtension = typeIdentifierForExtension(QFileInfo(a.filename).suffix());
      EXPECT_EQ(a.originalTypeIdentifier, byExtension.isEmpty() ? a.typeIdentifier : byExtension);
      // A single-asset read must agree with the whole read.
      const AssetRecord one = assetOf(*library, a.uuid);
      EXPECT_EQ(one.keywords, a.keywords);
      EXPECT_EQ(one.albumUuids, a.albumUuids);
    }
  };
  expectGathered("row ids close together");
  // One asset's row id moved far away, with every row that refers to it.
  const QString far = QStringLiteral("1000000000");
  const qint64 pk = assetOf(*library, uuids[3]).pk;
  // The asset row, its join rows and, where the column exists, its additional-attributes row are
  // all moved together, so no reference points at the old key.
  QStringList moves = {QStringLiteral("UPDATE %1 SET Z_PK = Z_PK + %2 WHERE Z_PK = %3").arg(s.asset.name, far).arg(pk),
                       QStringLiteral("UPDATE %1 SET %2 = %2 + %3 WHERE %2 = %4")
                           .arg(s.albumAssets.name, s.albumAssets.rightColumn, far)
                           .arg(pk)};
  if (s.additionalAttributes.has(QStringLiteral("ZASSET")))
    moves.append(QStringLiteral("UPDATE %1 SET ZASSET = ZASSET + %2 WHERE ZASSET = %3")
                     .arg(s.additionalAttributes.name, far)
                     .arg(pk));
  for (const QString &sql : moves)
    ASSERT_OK(library->database().execute(sql));
  // The layer must read the moved key back.
  ASSERT_EQ(assetOf(*library, uuids[3]).pk, pk + far.toLongLong());
  expectGathered("row ids far apart");
}

// The texts of a whole read share a few blocks: each must still behave as a value of its own (changing one changes
// no other, one kept alone outlives the rest and grows in place safely), and texts that are not ASCII read as stored.
TEST_P(WriterTest, TextsOfTheWholeReadAreValuesOfTheirOwn)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Texts.photoslibrary"));
  ASSERT_OK(LibraryBuilder::createEmpty(path, QString::fromLatin1(GetParam())));
  auto library = openOrFail(path, PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(library);
  LibraryWriter writer(*library);
  // The three rows give plain ASCII text, accented text, and one record with an empty title.
  struct Written
  {
    QString filename, originalFilename, title;
  };
  const QList<Written> written = {
      {QStringLiteral("plain.jpeg"), QStringLiteral("IMG_0001.JPG"), QStringLiteral("Plain")},
      {QStringLiteral("\u00e9t\u00e9.jpeg"), QStringLiteral("\u00e9t\u00e9.JPG"), QStringLiteral("Caf\u00e9")},
      {QStringLiteral("x.png"), QStringLiteral("X.PNG"), QString()},
  };
  QHash<QString, Written> byUuid;
  ASSERT_OK(writer.perform([&]() -> RLResult<> {
    for (const Written &w : written) {
      NewAsset asset;
      asset.filename = w.filename;
      asset.originalFilename = w.originalFilename;
      asset.title = w.title;
      asset.directory = QStringLiteral("0");
      asset.typeIdentifier = QStringLiteral("public.data");
      auto uuid = writer.addAssetRecord(asset);
      if (!uuid)
        return RLFailure(uuid.error());
      byUuid.insert(*uuid, w);
    }
    return {};
  }));

  QList<AssetRecord> assets = EXPECT_VALUE(library->assets());
  ASSERT_EQ(assets.size(), written.size());
  for (const AssetRecord &a : assets) {
    ASSERT_TRUE(byUuid.contains(a.uuid)) << qPrintable(a.uuid);
    const Written &w = byUuid.value(a.uuid);
    EXPECT_EQ(a.filename, w.filename);
    EXPECT_EQ(a.originalFilename, w.originalFilename);
    EXPECT_EQ(a.title, w.title);
    // The original's path is built from the library path, /originals/, the directory 0 and the
    // filename.
    EXPECT_EQ(a.originalPath, path + QStringLiteral("/originals/0/") + w.filename);
  }

  // Changing one record's texts changes no other text of it or of another record.
  QList<AssetRecord> before = assets;
  // The copies start out sharing data with assets. Each write below must change only the text it
  // touches.
  QList<AssetRecord> copies = assets;
  copies[0].filename.append(QStringLiteral("-changed"));
  // This is an in-place character write, not an append.
  copies[0].uuid[0] = QLatin1Char('#');
  copies[1].originalPath.truncate(3);
  for (qsizetype i = 0; i < assets.size(); ++i) {
    EXPECT_EQ(assets[i].filename, before[i].filename);
    EXPECT_EQ(assets[i].uuid, before[i].uuid);
    EXPECT_EQ(assets[i].originalPath, before[i].originalPath);
  }
  // The texts of a changed copy that were not written still equal the originals.
  EXPECT_EQ(copies[0].originalPath, assets[0].originalPath);
  EXPECT_EQ(copies[1].filename, assets[1].filename);

  // One text kept alone after every record is gone, then grown: the rest of its block is nobody's any more.
  QString kept = assets[0].originalPath;
  const QString expected = kept + QStringLiteral("/grown");
  // Dropping every record leaves kept as the only holder of its text.
  assets.clear();
  before.clear();
  copies.clear();
  kept.append(QStringLiteral("/grown"));
  EXPECT_EQ(kept, expected);
}

// A grown copy of a text of the whole read keeps the room before the text's slice of its block: that room must be
// no more than the record's own texts (`uuid + suffix` for every asset of a large read once copied megabytes).
TEST(PhotoLibraryWholeRead, AGrownTextCopiesNoMoreThanItsRecordsTexts)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Many.photoslibrary"));
  SyntheticLibrarySpec spec;
  spec.assets = 1000;
  // 1000 assets make the whole read large.
  ASSERT_OK(makeSyntheticLibrary(path, QStringLiteral("15.4.1"), spec));
  auto library = openOrFail(path, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(library);
  const QList<AssetRecord> assets = EXPECT_VALUE(library->assets());
  ASSERT_EQ(assets.size(), spec.assets);
  for (const AssetRecord &a : assets) {
    // own is the record's texts plus 16, and 7 is the length of /L0/001. For example, if the texts
    // total 156, own is 172 and a grown copy may allocate at most 2 × 179 = 358.
    const qsizetype own = a.uuid.size() + a.originalPath.size() + a.originalFilename.size() + 16;
    for (const QString *text : {&a.uuid, &a.filename, &a.originalFilename, &a.originalPath}) {
      const QString grown = *text + QStringLiteral("/L0/001");
      ASSERT_EQ(grown.size(), text->size() + 7);
      ASSERT_LE(grown.capacity(), 2 * (own + 7)) << qPrintable(*text);
    }
  }
}

TEST(PhotoLibrarySnapshot, CopiesAgainWhileTheSourceChangesAndGivesUpRatherThanReadATornCopy)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Busy.photoslibrary"));
  ASSERT_OK(LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")));
  auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite));
  ASSERT_TRUE(library);
  LibraryWriter writer(*library);
  ASSERT_FALSE(EXPECT_VALUE(writer.createAlbum(QStringLiteral("One"), QString())).isEmpty());
  // This is the path of the SQLite file itself, which snapshotDatabase copies.
  const QString database = path + QStringLiteral("/database/Photos.sqlite");

  // A writer that commits during the first copy only: the second copy is consistent and sees both albums.
  QTemporaryDir once;
  int attempts = 0;
  // The callback is called once per attempt with the attempt's 0-based index. On attempt 0 it
  // commits Two, so that copy cannot be used and a second one is made.
  const QString copy = EXPECT_VALUE(snapshotDatabase(database, once.path(), [&](int attempt) {
    attempts = attempt + 1;
    if (attempt == 0)
      (void)writer.createAlbum(QStringLiteral("Two"), QString());
  }));
  ASSERT_FALSE(copy.isEmpty());
  // Two attempts were made: the unusable first copy and the consistent second one.
  EXPECT_EQ(attempts, 2);
  auto copied = EXPECT_VALUE(SqliteDatabase::open(copy, SqliteDatabase::Mode::ReadWrite));
  ASSERT_TRUE(copied);
  SqliteStatement *count =
      EXPECT_VALUE(copied->prepare(QStringLiteral("SELECT count(*) FROM ZGENERICALBUM WHERE ZKIND = 2")));
  ASSERT_TRUE(count && count->step().value_or(false));
  EXPECT_EQ(count->int64(0), 2);

  // A writer that never stops: no copy is handed out.
  QTemporaryDir never;
  attempts = 0;
  const auto refused = snapshotDatabase(database, never.path(), [&](int attempt) {
    attempts = attempt + 1;
    (void)writer.createAlbum(QStringLiteral("More"), QString());
  });
  // Every attempt commits another album, so the snapshot gives up after 6 attempts.
  EXPECT_EQ(attempts, 6);
  EXPECT_EQ(refused.errorOrNone().code(), PhotoLibraryErrorFile);
  // When it gives up, no partial copy is left in the target directory.
  EXPECT_TRUE(QDir(never.path()).isEmpty());
}

// Writing into libraries the photo application made: its triggers, spatial index and counters keep working.
TEST(WriterOnRealLibraries, WritesReadBackAndKeepTheApplicationsBookkeeping)
{
  VELMORA_REQUIRE_FIXTURES();
  // Each fixture is copied into a temporary directory so that writes never reach the fixture
  // itself.
  for (const char *name : {"Test-15.4.1.photoslibrary", "Test-10.15.7.photoslibrary"}) {
    QTemporaryDir dir;
    const QString path = velmora::test::copyFixtureLibrary(QString::fromLatin1(name), dir);
    ASSERT_FALSE(path.isEmpty());
    JpegSpec spec;
    spec.latitude = -33.8568;
    spec.longitude = 151.2153;
    spec.keywords = {QStringLiteral("wedding"), QStringLiteral("Brand new")};
    ASSERT_TRUE(writeJpeg(dir.filePath(QStringLiteral("new.jpg")), spec));
    const QString favourite = QStringLiteral("E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51");
    const QString member = QStringLiteral("D79B8D77-BFFC-460B-9312-034F2877D35B");
    qint64 token = 0;
    QString added;
    QString album;
    {
      auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite));
      ASSERT_TRUE(library) << name;
      // The token is taken before the five writes that follow.
      token = EXPECT_VALUE(library->currentHistoryToken());
      LibraryWriter writer(*library);
      added = EXPECT_VALUE(writer.importFile(dir.filePath(QStringLiteral("new.jpg"))));
      ASSERT_FALSE(added.isEmpty()) << name;
      album = EXPECT_VALUE(writer.createAlbum(QStringLiteral("Written"), QString()));
      ASSERT_FALSE(album.isEmpty()) << name;
      ASSERT_OK(writer.addAssets(album, {added, member})) << name;
      ASSERT_OK(writer.setFavorite(favourite, false)) << name;
      ASSERT_OK(writer.setTitle(member, QStringLiteral("Renamed"))) << name;
      expectCountersCoverKeys(*library);
    }
    auto reader = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly));
    ASSERT_TRUE(reader);
    // The five writes are: the import, the album, the add, the favourite and the title.
    EXPECT_EQ(EXPECT_VALUE(reader->historyAfter(token)).size(), 5) << name;
    EXPECT_EQ(EXPECT_VALUE(reader->albumAssetUuids(album)), (QStringList{added, member})) << name;
    EXPECT_FALSE(reader->asset(favourite)->favorite) << name;
    EXPECT_EQ(reader->asset(member)->title, QStringLiteral("Renamed")) << name;
    const auto fresh = reader->asset(added);
    ASSERT_TRUE(fresh && fresh->latitude) << name;
    EXPECT_NEAR(*fresh->latitude, -33.8568, 1e-4);
    QHash<QString, qint64> counts;
    for (const KeywordRecord &k : EXPECT_VALUE(reader->keywords()))
      counts[k.title] += k.assetCount;
    // Counts are summed over keyword rows that share a title. The new asset adds one to wedding
    // and is the only holder of Brand new.
    EXPECT_EQ(counts.value(QStringLiteral("wedding")), 4) << name;
    EXPECT_EQ(counts.value(QStringLiteral("Brand new")), 1) << name;
    // The location index, named by the schema, must hold a row under the new asset's key whose
    // minimum latitude is near the photo's.
    ASSERT_FALSE(reader->schema().locationIndex.isEmpty()) << name;
    SqliteStatement *index = EXPECT_VALUE(reader->database().prepare(
        QStringLiteral("SELECT ZLATITUDE_MIN FROM %1 WHERE Z_PK = ?1").arg(reader->schema().locationIndex)));
    ASSERT_TRUE(index);
    index->bind(1, fresh->pk);
    ASSERT_TRUE(index->step().value_or(false)) << name;
    EXPECT_NEAR(index->real(0), -33.8568, 1e-3);
    index->reset();
    // The new original's type code is the one the application gave its own JPEG originals in this version.
    auto originalCode = [&](const AssetRecord &asset) {
      for (const ResourceRecord &r : EXPECT_VALUE(reader->resources(asset)))
        if (r.version == 0 && r.dataStoreSubtype == 1)
          return r.compactUTI.isEmpty() ? r.typeIdentifier : r.compactUTI;
      return QString();
    };
    // member's code, from a JPEG the application imported, must match the code of the newly
    // imported original.
    const QString applicationCode = originalCode(*reader->asset(member));
    ASSERT_FALSE(applicationCode.isEmpty()) << name;
    EXPECT_EQ(originalCode(*fresh), applicationCode) << name;
  }
}

// The tombstone column of a deleted album that each fixture's own history uses, or -1 when it has none.
int tombstoneColumnOfUuid(SqliteDatabase &db, const QString &uuid)
{
  // This checks the four tombstone columns and returns the first matching column of the first
  // matching deletion. It returns -1 if preparing fails or no row matches.
  SqliteStatement *st =
      db.prepare(QStringLiteral(
                     "SELECT ZTOMBSTONE0, ZTOMBSTONE1, ZTOMBSTONE2, ZTOMBSTONE3 FROM ACHANGE WHERE ZCHANGETYPE = 2 AND "
                     "(ZTOMBSTONE0 = ?1 OR ZTOMBSTONE1 = ?1 OR ZTOMBSTONE2 = ?1 OR ZTOMBSTONE3 = ?1)"))
          .value_or(nullptr);
  if (!st)
    return -1;
  st->bind(1, uuid);
  int column = -1;
  if (st->step().value_or(false))
    for (int i = 0; i < 4 && column < 0; ++i)
      if (st->text(i) == uuid)
        column = i;
  st->reset();
  return column;
}

TEST(WriterOnRealLibraries, DeletionsKeepTheUuidInTheTombstoneColumnTheApplicationUses)
{
  VELMORA_REQUIRE_FIXTURES();
  // An album each of these libraries' own history records as deleted.
  const QString deletedByApplication = QStringLiteral("088FDA17-E054-47C7-8436-0386CF41EF68");
  for (const char *name : {"Test-15.4.1.photoslibrary", "Test-10.15.7.photoslibrary"}) {
    QTemporaryDir dir;
    const QString path = velmora::test::copyFixtureLibrary(QString::fromLatin1(name), dir);
    ASSERT_FALSE(path.isEmpty());
    auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite));
    ASSERT_TRUE(library) << name;
    // This finds the column the application used for its own deletion.
    const int applicationColumn = tombstoneColumnOfUuid(library->database(), deletedByApplication);
    ASSERT_GE(applicationColumn, 0) << name;
    const qint64 token = EXPECT_VALUE(library->currentHistoryToken());
    LibraryWriter writer(*library);
    const QString folder = EXPECT_VALUE(writer.createFolder(QStringLiteral("Gone"), QString()));
    const QString album = EXPECT_VALUE(writer.createAlbum(QStringLiteral("Gone too"), folder));
    ASSERT_FALSE(folder.isEmpty() || album.isEmpty()) << name;
    // Deleting the folder also deletes the album inside it, and both must be recorded in the
    // application's column.
    ASSERT_OK(writer.deleteCollection(folder)) << name;
    EXPECT_EQ(tombstoneColumnOfUuid(library->database(), folder), applicationColumn) << name;
    EXPECT_EQ(tombstoneColumnOfUuid(library->database(), album), applicationColumn) << name;
    QStringList deleted;
    // Only Delete changes are collected, and they must name exactly the folder and the album.
    // Sorting removes any dependence on their order.
    for (const HistoryTransaction &t : EXPECT_VALUE(library->historyAfter(token + 2)))
      for (const HistoryChange &c : t.changes)
        if (c.type == ChangeType::Delete)
          deleted.append(c.uuid);
    deleted.sort();
    QStringList wanted{folder, album};
    wanted.sort();
    EXPECT_EQ(deleted, wanted) << name;
  }
}

// Columns that are set in every row of a kind the application made stay set in the rows the writer makes.
TEST(WriterOnRealLibraries, NewCollectionsFillEveryColumnTheApplicationAlwaysFills)
{
  VELMORA_REQUIRE_FIXTURES();
  for (const char *name : {"Test-15.4.1.photoslibrary", "Test-14.6.0.photoslibrary", "Test-13.0.0.photoslibrary",
                           "Test-10.15.7.photoslibrary"}) {
    QTemporaryDir dir;
    const QString path = velmora::test::copyFixtureLibrary(QString::fromLatin1(name), dir);
    ASSERT_FALSE(path.isEmpty());
    auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite));
    ASSERT_TRUE(library) << name;
    LibraryWriter writer(*library);
    const QString folder = EXPECT_VALUE(writer.createFolder(QStringLiteral("New folder"), QString()));
    const QString album = EXPECT_VALUE(writer.createAlbum(QStringLiteral("New album"), folder));
    ASSERT_FALSE(folder.isEmpty() || album.isEmpty()) << name;
    SqliteDatabase &db = library->database();
    // Both kinds are checked: the new regular album and the new folder.
    for (const auto &[kind, uuid] : {std::pair{AlbumKindRegular, album}, std::pair{AlbumKindFolder, folder}}) {
      for (const QString &column : db.columns(QStringLiteral("ZGENERICALBUM"))) {
        // Set in every row of this kind the application made (at least two of them)...
        SqliteStatement *theirs =
            db.prepare(QStringLiteral("SELECT count(*), count(%1) FROM ZGENERICALBUM WHERE ZKIND = ?1 AND ZUUID != ?2")
                           .arg(column))
                .value_or(nullptr);
        ASSERT_TRUE(theirs);
        theirs->bind(1, int(kind));
        theirs->bind(2, uuid);
        ASSERT_TRUE(theirs->step().value_or(false));
        // A column counts as always set only when at least two of the application's rows of this
        // kind exist and none of them is NULL. One row or none is not enough to decide.
        const bool alwaysSet = theirs->int64(0) >= 2 && theirs->int64(0) == theirs->int64(1);
        theirs->reset();
        if (!alwaysSet)
          continue;
        // ...and so in ours.
        SqliteStatement *ours = EXPECT_VALUE(
            db.prepare(QStringLiteral("SELECT %1 IS NOT NULL FROM ZGENERICALBUM WHERE ZUUID = ?1").arg(column)));
        ASSERT_TRUE(ours);
        ours->bind(1, uuid);
        ASSERT_TRUE(ours->step().value_or(false));
        EXPECT_EQ(ours->int64(0), 1) << name << " kind " << int(kind) << " " << qPrintable(column);
        ours->reset();
      }
    }
  }
}

// An album's dates span its members' capture dates, as in the application's albums, in every version that has them.
TEST(WriterOnRealLibraries, AlbumDatesSpanTheirMembers)
{
  VELMORA_REQUIRE_FIXTURES();
  for (const char *name : {"Test-15.4.1.photoslibrary", "Test-10.15.7.photoslibrary"}) {
    QTemporaryDir dir;
    const QString path = velmora::test::copyFixtureLibrary(QString::fromLatin1(name), dir);
    ASSERT_FALSE(path.isEmpty());
    auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite));
    ASSERT_TRUE(library) << name;
    // Two of the application's photos not in the trash, the earliest and the latest.
    SqliteDatabase &db = library->database();
    const QString assets = library->schema().asset.name;
    QStringList uuids;
    QList<double> dates;
    // These are photos of kind 0 not in the trash, ordered by capture date, so the first is the
    // earliest and the last the latest.
    SqliteStatement *st = EXPECT_VALUE(
        db.prepare(QStringLiteral("SELECT ZUUID, ZDATECREATED FROM %1 WHERE ZTRASHEDSTATE = 0 AND ZKIND = 0 "
                                  "ORDER BY ZDATECREATED")
                       .arg(assets)));
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->forEachRow([&] {
      uuids.append(st->text(0));
      dates.append(st->value(1).toDouble());
    }));
    ASSERT_GE(uuids.size(), 2) << name;
    LibraryWriter writer(*library);
    const QString album = EXPECT_VALUE(writer.createAlbum(QStringLiteral("Dated"), QString()));
    ASSERT_FALSE(album.isEmpty());
    auto span = [&] {
      SqliteStatement *read =
          EXPECT_VALUE(db.prepare(QStringLiteral("SELECT ZSTARTDATE, ZENDDATE FROM ZGENERICALBUM WHERE ZUUID = ?1")));
      EXPECT_TRUE(read);
      QVariantList out;
      if (!read)
        return out;
      read->bind(1, album);
      EXPECT_TRUE(read->forEachRow([&] { out = {read->value(0), read->value(1)}; }));
      return out;
    };
    // The latest photo is added first, yet the span must still run from the earliest date to the
    // latest.
    ASSERT_OK(writer.addAssets(album, {uuids.last(), uuids.first()}));
    EXPECT_EQ(span(), (QVariantList{dates.first(), dates.last()})) << name;
    ASSERT_OK(writer.removeAssets(album, {uuids.first()}));
    // Removing the earliest photo leaves start and end both at the latest date.
    EXPECT_EQ(span(), (QVariantList{dates.last(), dates.last()})) << name;
  }
}

TEST(WriterOnRealLibraries, NewAssetsFillEveryStateTheApplicationAlwaysFills)
{
  VELMORA_REQUIRE_FIXTURES();
  // Filled by the application's own analysis, or links to rows of its own bookkeeping this writer does not make.
  const QSet<QString> madeByTheApplication{
      "ZCOMPUTEDATTRIBUTES", "ZMEDIAANALYSISATTRIBUTES", "ZIMPORTSESSION", "ZTHUMBNAILINDEX", "ZFACEAREAPOINTS",
      "ZPACKEDACCEPTABLECROPRECT", "ZPACKEDPREFERREDCROPRECT", "ZIMAGEREQUESTHINTS", "ZCURATIONSCORE",
      "ZHIGHLIGHTVISIBILITYSCORE", "ZOVERALLAESTHETICSCORE", "ZPROMOTIONSCORE", "ZICONICSCORE",
      "ZSTICKERCONFIDENCESCORE", "ZANALYSISSTATEMODIFICATIONDATE", "ZHDRGAIN", "ZLOCALRESOURCESSTATE",
      "ZORIGINALSTABLEHASH", "ZMASTERFINGERPRINT", "ZALTERNATEIMPORTIMAGEDATE", "ZIMPORTEDBY",
      // Values of the file that this record leaves unknown.
      "ZINFERREDTIMEZONEOFFSET", "ZTIMEZONEOFFSET", "ZTIMEZONENAME"};
  for (const char *name : {"Test-15.4.1.photoslibrary", "Test-14.6.0.photoslibrary", "Test-13.0.0.photoslibrary",
                           "Test-10.15.7.photoslibrary"}) {
    QTemporaryDir dir;
    const QString path = velmora::test::copyFixtureLibrary(QString::fromLatin1(name), dir);
    ASSERT_FALSE(path.isEmpty());
    auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite));
    ASSERT_TRUE(library) << name;
    NewAsset record;
    record.directory = QStringLiteral("N");
    record.filename = QStringLiteral("new.jpeg");
    record.typeIdentifier = QStringLiteral("public.jpeg");
    LibraryWriter writer(*library);
    const QString uuid = EXPECT_VALUE(writer.addAssetRecord(record));
    ASSERT_FALSE(uuid.isEmpty()) << name;
    SqliteDatabase &db = library->database();
    const QString assets = library->schema().asset.name;
    const QString attributes = library->schema().additionalAttributes.name;
    // Each table with the condition that picks the new asset's row.
    const QList<QPair<QString, QString>> tables{
        {assets, QStringLiteral("ZUUID = ?1")},
        {attributes, QStringLiteral("Z_PK = (SELECT ZADDITIONALATTRIBUTES FROM %1 WHERE ZUUID = ?1)").arg(assets)}};
    for (const auto &[table, condition] : tables) {
      for (const QString &column : db.columns(table)) {
        if (madeByTheApplication.contains(column))
          continue;
        SqliteStatement *theirs = EXPECT_VALUE(db.prepare(
            QStringLiteral("SELECT count(*), count(%1) FROM %2 WHERE NOT (%3)").arg(column, table, condition)));
        ASSERT_TRUE(theirs);
        theirs->bind(1, uuid);
        ASSERT_TRUE(theirs->step().value_or(false));
        const bool alwaysSet = theirs->int64(0) >= 2 && theirs->int64(0) == theirs->int64(1);
        theirs->reset();
        if (!alwaysSet)
          continue;
        SqliteStatement *ours = EXPECT_VALUE(
            db.prepare(QStringLiteral("SELECT %1 IS NOT NULL FROM %2 WHERE %3").arg(column, table, condition)));
        ASSERT_TRUE(ours);
        ours->bind(1, uuid);
        ASSERT_TRUE(ours->step().value_or(false));
        EXPECT_EQ(ours->int64(0), 1) << name << " " << qPrintable(table) << "." << qPrintable(column);
        ours->reset();
      }
    }
    const AssetRecord fresh = assetOf(*library, uuid);
    EXPECT_EQ(fresh.playbackStyle, 1) << name;
  }
}

TEST(WriterOnRealLibraries, ImportsRealHeicAndJpegOriginalsWithTheirMetadata)
{
  VELMORA_REQUIRE_FIXTURES();
  const QString originals =
      velmora::test::fixturesDir() + QStringLiteral("/libraries/Test-15.4.1.photoslibrary/originals/");
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Imported.photoslibrary"));
  ASSERT_OK(LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")));
  auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite));
  ASSERT_TRUE(library);
  LibraryWriter writer(*library);
  const QString heic =
      EXPECT_VALUE(writer.importFile(originals + QStringLiteral("7/7783E8E6-9CAC-40F3-BE22-81FB7051C266.heic")));
  const QString jpeg =
      EXPECT_VALUE(writer.importFile(originals + QStringLiteral("D/DC99FBDD-7A52-4100-A5BB-344131646C30.jpeg")));
  ASSERT_FALSE(heic.isEmpty() || jpeg.isEmpty());
  const AssetRecord h = assetOf(*library, heic);
  EXPECT_EQ(h.typeIdentifier, QStringLiteral("public.heic"));
  EXPECT_EQ(h.width, 3024);
  EXPECT_EQ(h.height, 4032);
  // The file's offset is −7 × 3600 = −25200 seconds.
  EXPECT_EQ(h.timeZoneOffset, -7 * 3600);
  EXPECT_TRUE(h.filename.endsWith(QStringLiteral(".heic")));
  const AssetRecord j = assetOf(*library, jpeg);
  ASSERT_TRUE(j.latitude && j.longitude);
  EXPECT_NEAR(*j.latitude, 51.50357167, 1e-4);
  EXPECT_NEAR(*j.longitude, -0.1318055, 1e-4);
  EXPECT_EQ(j.width, 2047);
  // The original filename is the fixture file's own name.
  EXPECT_EQ(j.originalFilename, QStringLiteral("DC99FBDD-7A52-4100-A5BB-344131646C30.jpeg"));
  // The recorded size must equal the size of the copied original on disk.
  EXPECT_EQ(j.originalFileSize, QFileInfo(j.originalPath).size());
}

// Every parameterised test runs twice, once per layout, and GetParam gives the layout string.
INSTANTIATE_TEST_SUITE_P(Layouts, WriterTest, ::testing::Values("15.4.1", "10.15.7"));

} // namespace
