/*
 * Exercises KLLibraryIndex over a FakeLibraryStore: full and incremental updates, recovery from
 * cancellation, failure and unusable bookkeeping, and searches. IndexFixture gives each test a new
 * index file in a temporary folder and a five-photo library. Its expectIndexMatchesStore compares
 * every indexed row and album join with rows computed from the store. SearchFixture runs queries
 * through KLSearchLibraryIndexOperation, which updates the index before querying, and it clears
 * the shared KLLibraryIndexRegistry around each test. Standalone tests cover the KLIndexedAsset
 * row type, format mapping, tab-joined string lists, the query builder and the registry.
 */
#include "appfoundation/library/KLLibraryDescriptor.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/index/KLIndexedAsset.h"
#include "librarystore/index/KLLibraryIndex.h"
#include "librarystore/index/KLLibraryIndexDatabase.h"
#include "librarystore/index/KLLibraryIndexRegistry.h"
#include "librarystore/index/KLSearchLibraryIndexOperation.h"
#include "librarystore/index/KLUpdateLibraryIndexOperation.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "librarystore/objects/KLSortDescriptors.h"
#include "librarystore/search/KLSearchPredicate.h"
#include "librarystore/search/KLSearchQuery.h"
#include "librarystore/search/KLSearchValue.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace velmora;
using namespace velmora::fake;

namespace {

// Noon UTC on the given day of one fixed month, so day numbers give distinct, ordered dates.
QDateTime at(int day)
{
  return QDateTime(QDate(2024, 1, day), QTime(12, 0), QTimeZone::utc());
}

// A 40 by 30 photo with one photo resource. The filename defaults to the uuid plus ".jpg", so
// filename order follows uuid order in the searches below.
AssetSpec photo(const QString &uuid, int day, const QString &filename = {})
{
  AssetSpec spec;
  spec.uuid = uuid;
  spec.filename = filename.isEmpty() ? uuid + QStringLiteral(".jpg") : filename;
  spec.date = at(day);
  spec.pixelWidth = 40;
  spec.pixelHeight = 30;
  spec.resources = {ResourceSpec{ResourceType::photo, true, 100}};
  return spec;
}

// A small library: five photos, two albums, one smart album of favourites.
std::shared_ptr<FakeLibraryStore> makeLibrary(const QString &identifier)
{
  auto store = FakeLibraryStore::make(identifier, QStringLiteral("Index"));
  for (int i = 1; i <= 5; ++i) {
    AssetSpec spec = photo(QStringLiteral("P%1").arg(i), i);
    // The odd ones, P1, P3 and P5, are favourites, and only P3 has a caption. The smart album SM1
    // therefore holds P1, P3 and P5.
    spec.favorite = i % 2 == 1;
    spec.caption = i == 3 ? std::optional<QString>(QStringLiteral("beach day")) : std::nullopt;
    store->addAsset(spec);
  }
  // AL1 holds P1 and P2, and AL2 holds P2 and P3. So P2 is in both, and P4 and P5 are in no plain
  // album.
  store->addAlbum(QStringLiteral("AL1"), QStringLiteral("Trip 10"), {QStringLiteral("P1"), QStringLiteral("P2")});
  store->addAlbum(QStringLiteral("AL2"), QStringLiteral("Trip 2"), {QStringLiteral("P2"), QStringLiteral("P3")});
  store->addSmartAlbum(QStringLiteral("SM1"), QStringLiteral("Favourites"),
                       [](const KLAsset &asset) { return asset.favorite(); });
  return store;
}

struct IndexFixture : ::testing::Test
{
  QTemporaryDir folder;
  // Each test gets its own store, since many tests edit it.
  std::shared_ptr<FakeLibraryStore> store = makeLibrary(QStringLiteral("index-fixture"));
  std::shared_ptr<KLLibraryIndex> index;

  void SetUp() override
  {
    ASSERT_TRUE(folder.isValid());
    auto created =
        KLLibraryIndex::createAtPath(store->libraryDescriptor(), folder.filePath(QStringLiteral("Index.db")), false);
    ASSERT_OK(created);
    index = *created;
  }

  // Passes no change iterator and the store itself. The flag fills the argument that asks for
  // asset statuses.
  RLResult<> update(bool updateAssetStatus = false)
  {
    return index->update(nullptr, store, false, updateAssetStatus, false, nullptr);
  }

  // The rows and memberships the index must hold for the store as it is now, statuses aside.
  void expectIndexMatchesStore()
  {
    // Expected rows come from KLIndexedAsset::fromAsset on freshly fetched assets. Expected joins
    // come from each asset's collections.
    std::map<QString, KLIndexedAsset> expected;
    std::set<std::pair<QString, QString>> expectedJoins;
    for (const AssetSpec &spec : store->specsInOrder()) {
      const KLAssetPtr asset = store->fetchAsset(spec.uuid, true);
      ASSERT_TRUE(asset);
      expected[spec.uuid] = KLIndexedAsset::fromAsset(*asset);
      for (const KLCollectionPtr &album : asset->assetCollections())
        expectedJoins.insert({spec.uuid, album->uuid()});
    }
    auto rows = index->allAssets();
    ASSERT_OK(rows);
    std::map<QString, KLIndexedAsset> actual;
    for (KLIndexedAsset row : *rows) {
      // Statuses are cleared because they come from the status function, not from the store.
      row.status.reset();
      actual[row.uuid] = row;
    }
    // The sizes are compared separately, because the loop below only looks up expected uuids and
    // would miss extra stale rows.
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto &[uuid, row] : expected) {
      ASSERT_TRUE(actual.count(uuid)) << qPrintable(uuid);
      EXPECT_EQ(actual.at(uuid), row) << qPrintable(actual.at(uuid).description()) << qPrintable(row.description());
    }
    auto joins = index->allAlbumJoins();
    ASSERT_OK(joins);
    std::set<std::pair<QString, QString>> actualJoins;
    for (const KLIndexedAlbumAssetJoin &join : *joins)
      actualJoins.insert({join.assetUuid, join.albumUuid});
    EXPECT_EQ(actualJoins, expectedJoins);
  }

  // Cancels the running update while the status of the n-th asset is computed.
  void cancelAtStatusCall(int n)
  {
    // The counter is held in a shared_ptr so every copy of the stored function counts together.
    // The index is captured weakly because the function is stored on that index, and a strong
    // capture would make the index keep itself alive.
    auto calls = std::make_shared<int>(0);
    std::weak_ptr<KLLibraryIndex> weak = index;
    index->setAssetStatusFunction([calls, n, weak](const KLAsset &, qint64, const std::shared_ptr<RLLogger> &) {
      // Cancellation happens on the n-th call only, and every call still reports complete.
      if (++*calls == n)
        if (auto strong = weak.lock())
          strong->cancel();
      return std::optional<KLAssetStatus>(KLAssetStatus::complete);
    });
  }

  // A row of an asset the library does not have.
  void insertStaleRow(const QString &uuid)
  {
    // INSERT OR REPLACE overwrites an existing row with that uuid instead of failing. The join row
    // to AL1 lets stale joins be checked as well.
    execute(QStringLiteral("INSERT OR REPLACE INTO KLIndexedAsset (uuid, albums, assetMediaType, burstPickType, "
                           "edited, favorite, fileSize, filename, isReferenced, keywords, kindSubtype, "
                           "localizedKindString, mediaType, mediaSubtype, pixelHeight, pixelWidth, playbackStyle, "
                           "playbackVariation, typeIdentifier) VALUES ('%1', '', 1, 0, 0, 0, 0, '', 0, '', 0, '', "
                           "1, 0, 0, 0, 0, 0, '')")
                .arg(uuid));
    execute(QStringLiteral("INSERT INTO KLIndexedAlbumAssetJoin VALUES ('%1', 'AL1')").arg(uuid));
  }

  void execute(const QString &sql)
  {
    // Writing through the database handle goes around the index's update logic, so tests can plant
    // rows or damage tables.
    auto database = index->database()->access();
    ASSERT_OK(database);
    ASSERT_OK(database->connection().execute(sql));
  }
};

// MARK: - Record and column types

TEST(KLIndexedAssetTests, RowOfAnAssetTakesPlainAlbumsInNaturalOrderAndKeepsKeywordOrder)
{
  auto store = FakeLibraryStore::make(QStringLiteral("record"));
  AssetSpec spec = photo(QStringLiteral("R1"), 1);
  // The keywords are given out of alphabetical order to show that the row keeps them as given.
  spec.keywordTitles = {QStringLiteral("b"), QStringLiteral("a")};
  spec.movieDuration = 3.5; // a photo's reported duration is not indexed
  store->addAsset(spec);
  AssetSpec video = photo(QStringLiteral("V1"), 2, QStringLiteral("clip.mov"));
  video.mediaType = MediaType::video;
  video.movieDuration = 7.25;
  video.typeIdentifier = QStringLiteral("com.apple.quicktime-movie");
  store->addAsset(video);
  store->addAlbum(QStringLiteral("A10"), QStringLiteral("Trip 10"), {QStringLiteral("R1")});
  store->addAlbum(QStringLiteral("A2"), QStringLiteral("Trip 2"), {QStringLiteral("R1")});
  store->addAlbum(QStringLiteral("AB"), QStringLiteral("Beach"), {QStringLiteral("R1")});
  store->addSmartAlbum(QStringLiteral("S"), QStringLiteral("Everything"), nullptr);

  // Plain albums are listed in natural order, so "Trip 2" comes before "Trip 10", and the smart
  // album S is left out. Items are joined with a tab before, between and after them.
  const KLIndexedAsset row = KLIndexedAsset::fromAsset(*store->fetchAsset(QStringLiteral("R1"), true));
  EXPECT_EQ(row.albums, QStringLiteral("\tBeach\tTrip 2\tTrip 10\t"));
  EXPECT_EQ(row.keywords, QStringLiteral("\tb\ta\t"));
  // A photo gets no duration even though its spec carries one.
  EXPECT_FALSE(row.duration);
  EXPECT_FALSE(row.status);
  EXPECT_EQ(row.assetMediaType, row.mediaType);
  EXPECT_EQ(row.format, KLIndexedFormat::jpg);

  const KLIndexedAsset videoRow = KLIndexedAsset::fromAsset(*store->fetchAsset(QStringLiteral("V1"), true));
  EXPECT_EQ(videoRow.duration, 7.25);
  // With no plain albums and no keywords, both list columns hold toManyMatchNoneArgument rather
  // than an empty-list text.
  EXPECT_EQ(videoRow.albums, KLIndexedAsset::toManyMatchNoneArgument());
  EXPECT_EQ(videoRow.keywords, KLIndexedAsset::toManyMatchNoneArgument());
  EXPECT_EQ(videoRow.format, KLIndexedFormat::mov);
  EXPECT_TRUE(videoRow.description().contains(QStringLiteral("\"localizedKindString\"")));
}

TEST(KLIndexedAssetTests, EqualityCoversEveryColumnWhileTheHashCoversTheUuid)
{
  // Rows that differ only in caption compare unequal yet hash alike. The column list and the
  // serialized keys both count 28.
  KLIndexedAsset a;
  a.uuid = QStringLiteral("u");
  KLIndexedAsset b = a;
  b.caption = QStringLiteral("other");
  EXPECT_NE(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_EQ(KLIndexedAsset::columnNames().size(), 28);
  EXPECT_EQ(a.serialized().keys().size(), 28);
}

TEST(KLIndexedAssetTests, FormatOfAnAsset)
{
  struct Case
  {
    bool rawPlusJpeg;
    const char *type;
    std::optional<KLIndexedFormat> format;
  };
  // The rawPlusJpeg flag takes precedence over the type, raw types map to raw, and matching is
  // case-sensitive. Generic, empty and unknown types give no format.
  const Case cases[] = {
      {true, "public.jpeg", KLIndexedFormat::rawPlusJpg},
      {false, "com.canon.cr2-raw-image", KLIndexedFormat::raw},
      {false, "com.adobe.raw-image", KLIndexedFormat::raw},
      {false, "public.jpeg", KLIndexedFormat::jpg},
      {false, "public.heif", KLIndexedFormat::heic},
      {false, "public.heic", KLIndexedFormat::heic},
      {false, "public.png", KLIndexedFormat::png},
      {false, "com.microsoft.bmp", KLIndexedFormat::bmp},
      {false, "public.tiff", KLIndexedFormat::tiff},
      {false, "com.compuserve.gif", KLIndexedFormat::gif},
      {false, "public.mpeg-4", KLIndexedFormat::mp4},
      {false, "com.apple.quicktime-movie", KLIndexedFormat::mov},
      {false, "PUBLIC.JPEG", std::nullopt},
      {false, "public.movie", std::nullopt},
      {false, "", std::nullopt},
      {false, "org.example.unknown", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KLIndexedFormatFor(c.rawPlusJpeg, QString::fromLatin1(c.type)), c.format) << c.type;
}

TEST(KLIndexedAssetTests, StringListText)
{
  // Reading back drops empty pieces, so doubled tabs collapse, and a text without tabs is read as
  // one item.
  const KLIndexedStringList two{{QStringLiteral("a"), QStringLiteral("b")}};
  EXPECT_EQ(two.unifiedRepresentation(), QStringLiteral("\ta\tb\t"));
  EXPECT_EQ(KLIndexedStringList{}.unifiedRepresentation(), QStringLiteral("\t\t"));
  EXPECT_TRUE(KLIndexedStringList::fromUnifiedRepresentation(QStringLiteral("\t\t")).strings.isEmpty());
  EXPECT_EQ(KLIndexedStringList::fromUnifiedRepresentation(QStringLiteral("plain")).strings,
            QStringList{QStringLiteral("plain")});
  EXPECT_EQ(KLIndexedStringList::fromUnifiedRepresentation(QStringLiteral("\ta\t\tb\t")).strings,
            (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  // Wrapping the item in tabs and LIKE wildcards matches a whole item anywhere in the list text,
  // not a substring of an item.
  EXPECT_EQ(KLIndexedAsset::toManyExactMatchArgument(QStringLiteral("Tree")), QStringLiteral("%\tTree\t%"));
}

// MARK: - Database

TEST_F(IndexFixture, NewIndexIsEmptyWithoutBookkeeping)
{
  // Before any update there are no rows and no change token, and the async iterator keeps
  // reporting that no row follows.
  EXPECT_EQ(index->countAssets().value(), 0);
  EXPECT_EQ(index->lastChangeToken().value(), nullptr);
  EXPECT_FALSE(index->assetWithUuid(QStringLiteral("P1")).value());
  KLLibraryIndexIterator iterator = index->makeAsyncIterator();
  EXPECT_FALSE(iterator.next().value());
  EXPECT_FALSE(iterator.next().value());
  // No update runs: the controls do nothing.
  EXPECT_OK(index->pause());
  index->resume();
  index->cancel();
  // An AdminData record with no token and no date prints both as null and reports version 3.
  const KLLibraryIndex::AdminData record(nullptr, std::nullopt, false, true);
  EXPECT_EQ(record.description(), QStringLiteral("KLLibraryIndex.AdminData: {version 3, lastChangeDate null, "
                                                 "lastChangeToken null, updateAssetStatuses: false, "
                                                 "hasCompletedFullUpdate true}"));
}

TEST_F(IndexFixture, ReaderHoldingTheDatabaseAcrossAResetFailsCleanly)
{
  ASSERT_OK(update());
  // The holder keeps the old database object across reset(). Its access then fails with an error
  // mentioning "closed", while the index serves the new, empty database.
  const std::shared_ptr<KLLibraryIndexDatabase> held = index->database();
  ASSERT_OK(index->reset());
  // The old object stays valid for its holder, closed; the index answers from the new, empty database.
  auto access = held->access();
  ASSERT_FALSE(access);
  EXPECT_TRUE(access.error().localizedDescription().contains(QStringLiteral("closed")));
  EXPECT_EQ(index->countAssets().value(), 0);
  EXPECT_EQ(index->lastChangeToken().value(), nullptr);
}

TEST_F(IndexFixture, ReadsRacingResetsNeverTouchAFreedDatabase)
{
  ASSERT_OK(update());
  // One thread reads in a loop while the main thread resets twenty times. The reads count must be
  // above zero, which shows the reader ran.
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop) {
      (void)index->countAssets();
      (void)index->assetWithUuid(QStringLiteral("P1"));
      ++reads;
    }
  });
  for (int i = 0; i < 20; ++i)
    ASSERT_OK(index->reset());
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
}

// MARK: - Update

TEST_F(IndexFixture, FullThenIncrementalUpdatesFollowTheLibrary)
{
  // After the first update, the admin data records a completed full update and the store's current
  // change token.
  ASSERT_OK(update());
  expectIndexMatchesStore();
  auto record = index->adminData();
  ASSERT_OK(record);
  ASSERT_TRUE(*record);
  EXPECT_TRUE((*record)->hasCompletedFullUpdate);
  EXPECT_EQ((*record)->lastChangeToken->token(), store->currentChangeToken()->token());

  // Metadata, membership and deletion changes, then a new asset.
  store->updateAsset(QStringLiteral("P4"), [](AssetSpec &spec) { spec.caption = QStringLiteral("new caption"); });
  // AL1 goes from P1, P2 to P2, P5 by direct assignment. P1 and P5 are touched so the incremental
  // update treats both as changed.
  std::static_pointer_cast<FakeCollection>(store->collectionForUuid(QStringLiteral("AL1")))->memberUuids =
      QStringList{QStringLiteral("P2"), QStringLiteral("P5")};
  store->touchAsset(QStringLiteral("P1"));
  store->touchAsset(QStringLiteral("P5"));
  // Removing P3 must also drop its AL2 join, which expectIndexMatchesStore checks through the join
  // table.
  store->removeAsset(QStringLiteral("P3"));
  store->addAsset(photo(QStringLiteral("P6"), 6));
  ASSERT_OK(update());
  expectIndexMatchesStore();
  EXPECT_EQ(index->lastChangeToken().value()->token(), store->currentChangeToken()->token());
}

TEST_F(IndexFixture, CancelledIncrementalUpdateKeepsTheOldTokenSoTheRestIsAppliedLater)
{
  // The first update asks for statuses. The later update() passes false, yet the hook still fires,
  // so the stored setting carries over.
  ASSERT_OK(update(true));
  const KLChangeTokenPtr before = index->lastChangeToken().value();
  for (const char *uuid : {"P1", "P2", "P4"})
    store->updateAsset(QString::fromLatin1(uuid), [](AssetSpec &spec) { spec.caption = QStringLiteral("edited"); });
  store->removeAsset(QStringLiteral("P5"));

  // Cancelling on the second status call stops partway through the edits to P1, P2 and P4 and the
  // removal of P5.
  cancelAtStatusCall(2);
  auto cancelled = update();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().isUserCancelledError());
  // The old token is kept, so the next update replays every change since it. P5 is still indexed.
  EXPECT_EQ(index->lastChangeToken().value()->token(), before->token());
  EXPECT_TRUE(index->assetWithUuid(QStringLiteral("P5")).value()); // not yet applied

  index->setAssetStatusFunction(nullptr);
  ASSERT_OK(update());
  expectIndexMatchesStore();
}

TEST_F(IndexFixture, CancelledFirstPassIsCompletedByTheNextUpdate)
{
  // Statuses are asked for, so the hook sees every asset of the first pass.
  cancelAtStatusCall(3);
  auto cancelled = index->update(nullptr, store, false, true, false, nullptr);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().isUserCancelledError());
  // The three assets whose status was asked, the cancelling one included, stay as rows. The admin
  // data marks the full update as incomplete.
  EXPECT_EQ(index->countAssets().value(), 3);
  auto record = index->adminData().value();
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->hasCompletedFullUpdate);

  index->setAssetStatusFunction(nullptr);
  // Changes made between the passes, P1 removed and P2 renamed, must show once the next update
  // completes the full pass.
  store->removeAsset(QStringLiteral("P1"));
  store->updateAsset(QStringLiteral("P2"), [](AssetSpec &spec) { spec.name = QStringLiteral("renamed"); });
  ASSERT_OK(update());
  expectIndexMatchesStore();
  EXPECT_TRUE(index->adminData().value()->hasCompletedFullUpdate);
}

TEST_F(IndexFixture, ForcedStatusPassRemovesRowsOfAssetsTheLibraryNoLongerHas)
{
  ASSERT_OK(update());
  // A row the change history will never mention again (its deletion happened before the recorded token).
  insertStaleRow(QStringLiteral("GONE"));
  ASSERT_TRUE(index->assetWithUuid(QStringLiteral("GONE")).value());

  // Every asset reports missing. update(true) makes a status pass over all assets, which also
  // drops GONE.
  index->setAssetStatusFunction(
      [](const KLAsset &, qint64, const std::shared_ptr<RLLogger> &) { return std::optional(KLAssetStatus::missing); });
  ASSERT_OK(update(true));
  expectIndexMatchesStore();
  EXPECT_EQ(index->assetWithUuid(QStringLiteral("P2")).value()->status, KLAssetStatus::missing);
  EXPECT_TRUE(index->adminData().value()->updateAssetStatuses);
}

TEST_F(IndexFixture, FailedUpdateIsReportedAndKeepsTheBookkeepingRow)
{
  ASSERT_OK(update());
  const auto before = index->adminData().value();
  store->updateAsset(QStringLiteral("P1"), [](AssetSpec &spec) { spec.caption = QStringLiteral("x"); });
  // Dropping the join table makes the next update fail partway. The failure is not a cancellation,
  // and the admin data still equals the record read before.
  execute(QStringLiteral("DROP TABLE KLIndexedAlbumAssetJoin"));
  auto failed = update();
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().isUserCancelledError());
  EXPECT_EQ(index->adminData().value(), before);

  // A search on that index fails too instead of answering from half-updated rows.
  auto search = index->executeQuery({QStringLiteral("SELECT uuid FROM KLIndexedAsset"), {}}, false, nullptr, store);
  EXPECT_FALSE(search);
}

TEST_F(IndexFixture, UnusableBookkeepingLeadsToAFullRebuild)
{
  struct Case
  {
    const char *name;
    QByteArray token;
  };
  // A token from another change history and bytes that do not decode both leave the stored token
  // unusable.
  const Case cases[] = {
      {"token of another history", KLPersistentChangeToken::photoKit("other")->unifiedRepresentation()},
      {"undecodable token", QByteArray("garbage")},
  };
  // Both cases run on the same index, so the second starts from the state the first left and
  // updates it before damaging the token.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK(update());
    {
      auto database = index->database()->access();
      ASSERT_OK(database);
      RLSqliteStatement *statement =
          database->connection().prepare(QStringLiteral("UPDATE AdminData SET lastChangeToken = ?")).value();
      statement->bind(1, c.token);
      ASSERT_OK(statement->exec());
    }
    // STALE disappears only if the update rebuilds from scratch instead of applying changes from
    // the token.
    insertStaleRow(QStringLiteral("STALE"));
    ASSERT_OK(update());
    expectIndexMatchesStore();
  }
}

TEST_F(IndexFixture, OutdatedAssetTableIsRebuilt)
{
  // The index is released and its file removed. A table with an old two-column layout and an "OLD"
  // row is then written at the same path before a new index opens it.
  const QString path = index->database()->path();
  index.reset();
  ASSERT_OK(KLLibraryIndexDatabase::remove(path));
  {
    auto old = RLSqliteDatabase::open(path, RLSqliteDatabase::Mode::Create);
    ASSERT_OK(old);
    ASSERT_OK((*old)->execute(QStringLiteral("CREATE TABLE KLIndexedAsset (uuid TEXT PRIMARY KEY, filename TEXT)")));
    ASSERT_OK((*old)->execute(QStringLiteral("INSERT INTO KLIndexedAsset VALUES ('OLD', 'old.jpg')")));
  }
  index = KLLibraryIndex::createAtPath(store->libraryDescriptor(), path, false).value();
  // The check fails if OLD survives, because the index must hold exactly the store's rows.
  ASSERT_OK(update());
  expectIndexMatchesStore();
}

TEST_F(IndexFixture, PassedInIteratorAppliesExactlyItsChangesWithSkips)
{
  ASSERT_OK(update());
  // P1 is passed as changed but is also in the skip set, and P2 is passed as deleted.
  auto p1 = store->fetchAsset(QStringLiteral("P1"), true);
  auto operation = std::make_shared<KLUpdateLibraryIndexOperation>(KLUpdateLibraryIndexOperation::Input{
      index,
      std::make_shared<KLFixedChangeIterator>(
          std::vector<KLAssetPtr>{p1}, std::vector<KLAssetPtr>{},
          std::vector<KLObjectIdentifier>{KLObjectIdentifier(QStringLiteral("P2"), store->libraryIdentifier())}),
      false, false, QSet<QString>{QStringLiteral("P1")}, false, nullptr});
  // The progress node must end at two completed units: one for the skipped P1 and one for the
  // deletion of P2.
  auto progress = RLProgressNode::create();
  operation->setProgress(progress);
  ASSERT_NO_THROW(operation->runOperation());
  EXPECT_FALSE(index->assetWithUuid(QStringLiteral("P2")).value());
  auto joins = index->allAlbumJoins().value();
  EXPECT_TRUE(std::none_of(joins.begin(), joins.end(), [](const auto &join) { return join.assetUuid == "P2"; }));
  EXPECT_EQ(progress->completedUnitCount(), 2); // one skipped, one deleted
}

// MARK: - Search

struct SearchFixture : IndexFixture
{
  void SetUp() override
  {
    IndexFixture::SetUp();
    // Searches go through the library index, and the shared registry starts empty so tests do not
    // share indexes.
    store->useLibraryIndex = true;
    KLLibraryIndexRegistry::shared().removeAllForTesting();
  }
  void TearDown() override { KLLibraryIndexRegistry::shared().removeAllForTesting(); }

  // RLErrorException thrown by perform() becomes a failure result, so tests can compare values or
  // check for failure alike.
  RLResult<QStringList> search(const KLSearchQuery &query, std::vector<KLObjectIdentifier> smartAlbums = {})
  {
    auto operation =
        std::make_shared<KLSearchLibraryIndexOperation>(store, index, query, false, std::move(smartAlbums));
    try {
      return operation->perform();
    } catch (const RLErrorException &exception) {
      return RLFailure(exception.error());
    }
  }
  // The favourites P1, P3 and P5, sorted by filename descending without regard to case, give P5,
  // P3, P1.
  KLSearchQuery favouritesByFilename()
  {
    return {QStringLiteral("SELECT DISTINCT uuid FROM KLIndexedAsset WHERE favorite = :arg1 ORDER BY filename "
                           "COLLATE NOCASE DESC"),
            {{QStringLiteral(":arg1"), qint64(1)}}};
  }
  KLObjectIdentifier id(const QString &uuid) { return KLObjectIdentifier(uuid, store->libraryIdentifier()); }
};

TEST_F(SearchFixture, SearchUpdatesTheIndexAndAnswersInStatementOrder)
{
  EXPECT_EQ(search(favouritesByFilename()).value(),
            (QStringList{QStringLiteral("P5"), QStringLiteral("P3"), QStringLiteral("P1")}));
  // P2's new favourite flag is found because every search updates the index first.
  store->updateAsset(QStringLiteral("P2"), [](AssetSpec &spec) { spec.favorite = true; });
  EXPECT_EQ(search(favouritesByFilename()).value(),
            (QStringList{QStringLiteral("P5"), QStringLiteral("P3"), QStringLiteral("P2"), QStringLiteral("P1")}));
  // An unknown table makes the search fail rather than return an empty list.
  EXPECT_FALSE(search({QStringLiteral("SELECT uuid FROM NoSuchTable"), {}}));
}

TEST_F(SearchFixture, SmartAlbumRestrictionNarrowsEvenWhenTheAlbumsHoldNothing)
{
  // A smart album that holds nothing, or an unknown uuid, narrows the result to nothing. Only with
  // no restriction are all five returned.
  store->addSmartAlbum(QStringLiteral("EMPTY"), QStringLiteral("Nothing"), [](const KLAsset &) { return false; });
  const KLSearchQuery all{QStringLiteral("SELECT DISTINCT uuid FROM KLIndexedAsset ORDER BY uuid"), {}};
  EXPECT_EQ(search(all, {id(QStringLiteral("SM1"))}).value(),
            (QStringList{QStringLiteral("P1"), QStringLiteral("P3"), QStringLiteral("P5")}));
  EXPECT_TRUE(search(all, {id(QStringLiteral("EMPTY"))}).value().isEmpty());
  EXPECT_TRUE(search(all, {id(QStringLiteral("MISSING"))}).value().isEmpty());
  EXPECT_EQ(search(all).value().size(), 5);
}

TEST_F(SearchFixture, BuiltQueryWithinAlbumsBindsAlbumUuidsThatLookLikeColumnNames)
{
  // An album whose uuid is a column name: pasted into the text in double quotes it would compare with that column.
  store->addAlbum(QStringLiteral("albumUuid"), QStringLiteral("Odd"), {QStringLiteral("P4")});
  // P4 is touched so the update run by the search writes its new membership.
  store->touchAsset(QStringLiteral("P4"));
  auto predicate = KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, {});
  KLSearchQueryBuilder builder;
  auto query = builder.buildQuery(*predicate, {id(QStringLiteral("albumUuid"))},
                                  {KLSortDescriptor(KLObjectProperty::filename(), true)});
  ASSERT_OK(query);
  // The uuid is bound as an argument rather than pasted into the text, and one album needs exactly
  // one join.
  EXPECT_FALSE(query->query.contains(QLatin1Char('"')));
  EXPECT_EQ(query->query.count(QStringLiteral("INNER JOIN")), 1);
  EXPECT_EQ(search(*query).value(), QStringList{QStringLiteral("P4")});

  // P2 is in both AL1 and AL2 but appears once, and descending filename order gives P3, P2, P1.
  auto two = builder.buildQuery(*predicate, {id(QStringLiteral("AL1")), id(QStringLiteral("AL2"))},
                                {KLSortDescriptor(KLObjectProperty::filename(), false)});
  ASSERT_OK(two);
  EXPECT_EQ(search(*two).value(), (QStringList{QStringLiteral("P3"), QStringLiteral("P2"), QStringLiteral("P1")}));
}

TEST_F(SearchFixture, CancellingTheSearchCancelsTheIndexUpdate)
{
  ASSERT_OK(update(true));
  const KLChangeTokenPtr before = index->lastChangeToken().value();
  store->updateAsset(QStringLiteral("P1"), [](AssetSpec &spec) { spec.caption = QStringLiteral("edited"); });
  store->updateAsset(QStringLiteral("P2"), [](AssetSpec &spec) { spec.caption = QStringLiteral("edited"); });
  auto operation = std::make_shared<KLSearchLibraryIndexOperation>(store, index, favouritesByFilename(), false,
                                                                   std::vector<KLObjectIdentifier>{});
  std::weak_ptr<KLSearchLibraryIndexOperation> weak = operation;
  // The hook cancels the search operation, which must cancel the index update running inside it. A
  // weak pointer keeps the stored hook from owning the operation.
  index->setAssetStatusFunction([weak](const KLAsset &, qint64, const std::shared_ptr<RLLogger> &) {
    if (auto search = weak.lock())
      search->cancel();
    return std::optional(KLAssetStatus::complete);
  });
  try {
    operation->perform();
    FAIL() << "the search was not cancelled";
  } catch (const RLErrorException &exception) {
    EXPECT_TRUE(exception.error().isUserCancelledError());
  }
  // After the cancellation the token is unchanged and no update operation is left on the index.
  EXPECT_EQ(index->lastChangeToken().value()->token(), before->token());
  EXPECT_FALSE(index->currentUpdateOperation());
}

TEST(KLSearchQueryBuilderTests, StatementShape)
{
  auto caption = KLSingleSearchPredicate::create(KLSearchType::caption,
                                                 KLSearchOperator(KLSearchOperator::Kind::contains, "caption"),
                                                 KLSearchValue::text(QStringLiteral("sea")), std::nullopt);
  KLSearchQueryBuilder builder;
  auto plain = builder.buildQuery(*caption, {}, {});
  ASSERT_OK(plain);
  // The plain statement selects distinct uuids with a doubled space before WHERE, and the burst
  // rule is appended after the predicate.
  EXPECT_TRUE(plain->query.startsWith(QStringLiteral("SELECT DISTINCT uuid FROM KLIndexedAsset  WHERE (")));
  EXPECT_TRUE(plain->query.endsWith(QStringLiteral(" AND (burstPickType == 0 OR burstPickType & 16 <> 0) ")));
  ASSERT_EQ(plain->arguments.size(), 1);
  // The name of the single argument must appear in the statement text.
  EXPECT_TRUE(plain->query.contains(plain->arguments.firstKey()));

  auto sorted = builder.buildQuery(
      *caption, {},
      {KLSortDescriptor(KLObjectProperty::filename(), true), KLSortDescriptor(KLObjectProperty::dimensions(), false)});
  ASSERT_OK(sorted);
  // Sort descriptors become ORDER BY terms in the given order, and dimensions sort by pixel area.
  EXPECT_TRUE(sorted->query.endsWith(
      QStringLiteral(" ORDER BY filename COLLATE NOCASE ASC, (pixelHeight * pixelWidth) COLLATE NOCASE DESC")));
  // One builder never hands out a name twice.
  EXPECT_NE(sorted->arguments.firstKey(), plain->arguments.firstKey());
}

TEST_F(IndexFixture, BurstRuleKeepsAssetsOutsideBurstsAndCurrentPicks)
{
  std::vector<KLAssetPtr> assets;
  // Every nonzero pick type puts its asset in the same burst. The rule keeps type 0 and any type
  // with bit 16 set, so 18 (16 + 2) passes while 2, 4, 8 and 12 do not.
  for (const qint64 pickType : {0, 16, 2, 4, 8, 12, 18}) {
    AssetSpec spec = photo(QStringLiteral("B%1").arg(pickType), 1);
    if (pickType != 0)
      spec.burstUuid = QStringLiteral("BURST");
    spec.burstPickType = KLBurstPickType(pickType);
    store->addAsset(spec);
    assets.push_back(store->fetchAsset(spec.uuid, true));
  }
  // Only these seven assets are passed to the fixed iterator. The result holds no P assets, so
  // only these seven are indexed.
  ASSERT_OK(index->update(std::make_shared<KLFixedChangeIterator>(assets), store, false, false, false, nullptr));
  auto everything = KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, {});
  KLSearchQueryBuilder builder;
  auto query = builder.buildQuery(*everything, {}, {KLSortDescriptor(KLObjectProperty::filename(), true)});
  ASSERT_OK(query);
  // An empty iterator makes the query run without applying further changes.
  auto uuids =
      index->updateAndQuery(*query, std::make_shared<KLFixedChangeIterator>(), store, false, false, false, nullptr);
  ASSERT_OK(uuids);
  // Ascending filename order gives "B0.jpg", "B16.jpg", then "B18.jpg".
  EXPECT_EQ(*uuids, (QStringList{QStringLiteral("B0"), QStringLiteral("B16"), QStringLiteral("B18")}));
}

TEST_F(SearchFixture, StoreSearchRunsTheSharedIndexOfTheLibrary)
{
  // The store builds the search operation itself, and that operation uses the registry's index for
  // this library.
  auto operation = store->operationToSearch(favouritesByFilename(), false, {});
  ASSERT_OK(operation);
  ASSERT_NO_THROW((*operation)->runOperation());
  auto uuids = (*operation)->result();
  ASSERT_OK(uuids);
  EXPECT_EQ(*uuids, (QStringList{QStringLiteral("P5"), QStringLiteral("P3"), QStringLiteral("P1")}));
  // The same index object serves every later search of the library.
  EXPECT_EQ(KLLibraryIndexRegistry::shared().libraryIndex(store->libraryDescriptor()).value(),
            KLLibraryIndexRegistry::shared().libraryIndex(store->libraryDescriptor()).value());
}

TEST(KLLibraryIndexRegistryTests, MovedLibraryIsFollowed)
{
  KLLibraryIndexRegistry::shared().removeAllForTesting();
  // Both descriptors share an identifier but differ in URL. The registry must return the same
  // index for both and update its descriptor to the moved URL.
  const KLLibraryDescriptor first(QStringLiteral("registry-moved"),
                                  QUrl::fromLocalFile(QStringLiteral("/a/Lib.photoslibrary")), QStringLiteral("Lib"));
  const KLLibraryDescriptor moved(QStringLiteral("registry-moved"),
                                  QUrl::fromLocalFile(QStringLiteral("/b/Lib.photoslibrary")), QStringLiteral("Lib"));
  auto index = KLLibraryIndexRegistry::shared().libraryIndex(first);
  ASSERT_OK(index);
  auto again = KLLibraryIndexRegistry::shared().libraryIndex(moved);
  ASSERT_OK(again);
  EXPECT_EQ(*index, *again);
  EXPECT_EQ((*again)->libraryDescriptor().url(), moved.url());
  KLLibraryIndexRegistry::shared().removeAllForTesting();
}

} // namespace
