// Album membership and counting, the direct fetch results, albums and folders of the direct store: over a
// builder-made library held open by a writer (changes come back through the history merge), and over copies of the
// real libraries against the format layer's reading and the independent reader's facts.
#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/runtime/RLMainThread.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "librarystore/objects/KLCollection.h"
#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/objectgraph/NSPersistentHistory.h"
#include "stores/direct/KLDirectAsset.h"
#include "stores/direct/KLDirectAssetCollection.h"
#include "stores/direct/KLDirectAssetCollectionFetchResult.h"
#include "stores/direct/KLDirectCollectionList.h"
#include "stores/direct/KLDirectDatabase.h"
#include "stores/direct/KLDirectFetchResult.h"
#include "stores/direct/KLDirectStore.h"
#include "stores/direct/KLDirectTables.h"
#include "tests/stores/direct/DirectStoreTestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTimeZone>

#include <atomic>
#include <mutex>

namespace velmora {
namespace {

using objectgraph::NSFetchRequest;
using objectgraph::NSManagedObjectContext;
using objectgraph::NSPersistentHistoryChangeRequest;
using objectgraph::NSPersistentHistoryToken;
using objectgraph::NSPredicate;
using photolibrary::AssetKind;

// Keeps every logged line so a test can see which queries the context ran; taken() hands back the
// lines since its last call and empties the list, so each check sees only its own step.
class LineWriter final : public RLLogWriter
{
public:
  void logMessage(const QString &line, RLLoggerLevel) override
  {
    // The mutex is needed because the context may log from the store's queue while the test thread
    // calls taken().
    std::lock_guard lock(mutex);
    lines.append(line);
  }
  QStringList taken()
  {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  std::mutex mutex;
  QStringList lines;
};

// Records every change notification with the thread it came on.
template <class Observee>
class Recorder final : public KLLibraryObserver<Observee>
{
public:
  QString id() const override { return QStringLiteral("recorder"); }
  void handleChangeNotification(const std::shared_ptr<Observee> &, const KLFetchResultChangeDetails &details) override
  {
    // A notification can come on the merging thread or on the main thread, so both vectors are
    // filled under the lock; onMainThread[i] belongs to received[i].
    std::lock_guard lock(mutex);
    received.push_back(details);
    onMainThread.push_back(RLIsMainThread());
  }
  // Returns a copy, so a caller can index it while later notifications are still being appended.
  std::vector<KLFetchResultChangeDetails> all()
  {
    std::lock_guard lock(mutex);
    return received;
  }
  std::mutex mutex;
  std::vector<KLFetchResultChangeDetails> received;
  std::vector<bool> onMainThread;
};

// A null asset becomes "<null>", so a missing object shows up as a wrong entry in the compared
// list instead of a crash.
QStringList uuidsOf(const std::vector<KLAssetPtr> &assets)
{
  QStringList uuids;
  for (const KLAssetPtr &asset : assets)
    uuids.append(asset ? asset->uuid() : QStringLiteral("<null>"));
  return uuids;
}

QStringList uuidsOf(const KLFetchResult &result)
{
  return uuidsOf(KLFetchResultAllAssets(result));
}

// The uuids of a list after applying the details, with "?" for each inserted element.
RLResult<QStringList> applied(const KLFetchResultChangeDetails &details, const QStringList &before)
{
  // apply replays the details on a copy of the list; each inserted element comes from the lambda,
  // so it reads "?". For example, before {a, b} with one insertion at index 2 gives {a, b, ?}.
  auto array = details.apply<QString>(std::vector<QString>(before.begin(), before.end()),
                                      [](qint64) { return QStringLiteral("?"); });
  // A failure from apply goes back unchanged, so the caller's EXPECT_VALUE reports it as a test
  // failure.
  if (!array)
    return RLFailure(array.error());
  return QStringList(array->begin(), array->end());
}

// A builder-made library kept open by its writer, its store over the live database on a private queue, and the
// history merged into the store by hand.
class DirectAlbums : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // SetUp makes a new library and writer for every test, so no test sees another test's albums
    // or history.
    live = test::makeLiveLibrary();
    ASSERT_TRUE(live);
  }

  QString addAsset(AssetKind kind, int day)
  {
    photolibrary::NewAsset asset;
    asset.kind = kind;
    // The filename and the creation date both come from day, so day fixes the date order: for
    // example, AssetKind::Video with day 5 gives IMG_5.MOV, created at noon UTC on day 5 and newer
    // than any asset made with a smaller day.
    asset.filename = QStringLiteral("IMG_%1.%2").arg(day).arg(kind == AssetKind::Video ? "MOV" : "JPG");
    asset.directory = QStringLiteral("0");
    asset.typeIdentifier =
        kind == AssetKind::Video ? QStringLiteral("com.apple.quicktime-movie") : QStringLiteral("public.jpeg");
    asset.dateCreated = QDateTime(QDate(2020, 1, day), QTime(12, 0), QTimeZone::utc());
    return EXPECT_VALUE(live->writer->addAssetRecord(asset));
  }

  // A change outside the history, before the store opens.
  void sql(const QString &statement)
  {
    // A separate connection writes the database file directly, so merge() never sees the change;
    // an ASSERT failing here returns only from this helper, not from the test.
    auto db = RLSqliteDatabase::open(live->databasePath(), RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_OK(db);
    ASSERT_OK((*db)->execute(statement));
  }
  void setAlbumKind(const QString &uuid, const char *entity, int kind)
  {
    // The kind and the entity change together: Z_ENT is looked up by entity name in Z_PRIMARYKEY,
    // so the row is fetched as the class that goes with its new kind. For example,
    // setAlbumKind(smart, "FetchingAlbum", 1507) turns a plain album into a fetching album.
    sql(QStringLiteral("UPDATE ZGENERICALBUM SET ZKIND = %1, Z_ENT = (SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = "
                       "'%2') WHERE ZUUID = '%3'")
            .arg(kind)
            .arg(QLatin1String(entity), uuid));
  }

  void openStore()
  {
    // The data model version picks the version info; the store is then made over the live
    // database, and the history token taken last makes merge() start after everything written
    // before the store opened.
    const std::optional<KLDataModelVersion> version = KLLibraryInfo(live->url()).dataModelVersion();
    ASSERT_TRUE(version);
    const KLVersionInfoPtr versionInfo = KLPhotoAppInfo::infoForDataModelVersionInCatalogue(*version);
    ASSERT_TRUE(versionInfo);
    auto database = KLDirectDatabase::live(live->url());
    ASSERT_OK(database);
    auto made = KLDirectStore::make(KLLibraryDescriptor(QStringLiteral("albums"), live->url(), QStringLiteral("Live")),
                                    versionInfo, *database, false);
    ASSERT_OK(made);
    store = *made;
    token = store->perform([](NSManagedObjectContext &c) { return EXPECT_VALUE(c.currentHistoryToken()); });
  }

  // Merges every transaction written since the last merge into the store's context.
  void merge()
  {
    // Each merged transaction moves the token past itself, so the next merge() takes only what was
    // written after this one; an ASSERT failure returns only from the lambda.
    store->perform([&](NSManagedObjectContext &c) {
      auto transactions = c.execute(NSPersistentHistoryChangeRequest::fetchHistoryAfterToken(token));
      ASSERT_OK(transactions);
      for (const auto &transaction : *transactions) {
        ASSERT_OK(c.mergeChanges(transaction));
        token = transaction.token;
      }
    });
  }

  template <class T = KLManagedGenericAlbum>
  std::shared_ptr<T> managed(const QString &uuid)
  {
    // The fetch goes through the generic album entity by uuid, on the store's queue; the result is
    // null when nothing matches, when more than one object matches, or when the object is not a T.
    return store->perform([&](NSManagedObjectContext &c) -> std::shared_ptr<T> {
      NSFetchRequest request(KLManagedGenericAlbum::entityName());
      request.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("uuid == %@"), {uuid}));
      auto fetched = c.fetch(request);
      return fetched && fetched->size() == 1 ? std::dynamic_pointer_cast<T>(fetched->first()) : nullptr;
    });
  }

  KLCollectionPtr collection(const QString &uuid, const KLCollectionPtr &parent = nullptr)
  {
    // directCollection runs inside perform and builds the store's collection for the managed album
    // under the given parent.
    return store->perform([&](NSManagedObjectContext &) { return store->directCollection(managed(uuid), parent); });
  }

  KLAssetCount countOf(const QString &uuid)
  {
    const auto album = managed(uuid);
    // {-1, -1} stands for an album that could not be fetched, so a wrong uuid fails the comparison
    // instead of crashing.
    return album ? album->assetCount() : KLAssetCount{-1, -1};
  }

  std::unique_ptr<test::LiveLibrary> live;
  std::shared_ptr<KLDirectStore> store;
  // The history position of the last merge; openStore sets it and merge() moves it forward.
  NSPersistentHistoryToken token;
};

// Counts take visible members only, and select per album kind; a plain album's own list keeps every member.
TEST_F(DirectAlbums, CountsTakeTheVisibleMembersThatEachKindOfAlbumSelects)
{
  // There is one asset per day: photos on days 1 to 4 and 6 and a video on day 5, so ascending
  // date order is p1, p2, hidden, trashed, v1, loose.
  const QString p1 = addAsset(AssetKind::Photo, 1), p2 = addAsset(AssetKind::Photo, 2),
                hidden = addAsset(AssetKind::Photo, 3), trashed = addAsset(AssetKind::Photo, 4),
                v1 = addAsset(AssetKind::Video, 5), loose = addAsset(AssetKind::Photo, 6);
  const QString plain = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("Plain"), {}));
  // The members go in out of date order, so the list check below can tell the album's own order
  // from any sort.
  ASSERT_OK(live->writer->addAssets(plain, {hidden, p2, v1, trashed, p1}));
  // Worked count for the plain album: five members, minus trashed and minus hidden (hidden by SQL
  // below), leaves p1, p2 and v1, which is 2 photos and 1 video; being a favourite changes
  // nothing.
  ASSERT_OK(live->writer->setAssetTrashed(trashed, true));
  ASSERT_OK(live->writer->setFavorite(p2, true));
  ASSERT_OK(live->writer->setFavorite(hidden, true));
  // A smart album without a query it can be read by, holding members: it selects by membership.
  const QString smart = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("Smart"), {}));
  // None of the smart album's members is hidden or trashed, so counting by membership gives p1 and
  // loose as photos and v1 as the video: {2, 1}.
  ASSERT_OK(live->writer->addAssets(smart, {p1, v1, loose}));
  setAlbumKind(smart, "FetchingAlbum", 1507);
  // hidden is marked through SQL because this change only needs to be in the database before the
  // store opens.
  sql(QStringLiteral("UPDATE ZASSET SET ZHIDDEN = 1 WHERE ZUUID = '%1'").arg(hidden));
  // Stored queries that do not decode change nothing: the kind's condition, else membership.
  sql(QStringLiteral("UPDATE ZGENERICALBUM SET ZUSERQUERYDATA = X'62706C697374ff00' WHERE ZUUID = '%1' OR ZKIND = 1609")
          .arg(smart));
  // The store opens only after all the SQL, because those changes are outside the history and no
  // merge would bring them in later.
  openStore();

  // Collects every fetching album keyed by kind; if two albums share a kind, the later one
  // overwrites the earlier one in the map.
  const auto all = store->perform([](NSManagedObjectContext &c) {
    auto fetched = c.fetch(NSFetchRequest(KLManagedFetchingAlbum::entityName()));
    QMap<int, QString> byKind;
    for (const auto &object : fetched.value_or(QList<objectgraph::NSManagedObjectPtr>()))
      if (auto album = std::dynamic_pointer_cast<KLManagedFetchingAlbum>(object))
        byKind.insert(album->kind(), album->uuid());
    return byKind;
  });
  // The all-photos (1600) and favourites (1609) albums used in the cases below must exist in the
  // library.
  ASSERT_TRUE(all.contains(1600) && all.contains(1609));
  // Checks that the query bytes were really stored, so the smart case tests query data that is
  // present rather than an album with no query at all.
  ASSERT_FALSE(store->perform([&](NSManagedObjectContext &) { return managed(smart)->userQueryData().isEmpty(); }));

  struct Case
  {
    const char *what;
    QString album;
    KLAssetCount count;
  };
  // Worked numbers for all photos: the visible assets are p1, p2, v1 and loose, giving 3 photos
  // and 1 video. For favourites: p2 and hidden are favourites, but hidden is left out, giving {1,
  // 0}.
  for (const Case &c : std::vector<Case>{
           {"plain: hidden and trashed members left out", plain, {2, 1}},
           {"smart without a readable query: its members", smart, {2, 1}},
           {"all photos: every visible asset, member or not", all.value(1600), {3, 1}},
           {"favourites: the visible favourite", all.value(1609), {1, 0}},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(countOf(c.album), c.count);
  }

  // The plain album's fetch result is the album's own list: every member, in its order.
  const KLFetchResultPtr list = store->perform([&](NSManagedObjectContext &) {
    // The sort asks for newest first and the type asks for videos, yet the plain album's list
    // ignores both.
    return managed(plain)->fetchResult(KLKeySortDescriptor{QStringLiteral("date"), false, {}}, PHAssetMediaTypeVideo,
                                       store);
  });
  // The cast shows the plain album gives the collection-backed result type, not a database fetch.
  ASSERT_TRUE(std::dynamic_pointer_cast<KLDirectAssetCollectionFetchResult>(list));
  EXPECT_EQ(uuidsOf(*list), (QStringList{hidden, p2, v1, trashed, p1}));
  // The smart album's is a fetch: visible members only, sorted and limited as asked.
  const auto fetchOf = [&](const QString &album, std::optional<KLKeySortDescriptor> sort,
                           std::optional<PHAssetMediaType> type) {
    // Each call fetches the managed album again, inside perform, and asks it for a fetch result
    // with the given sort and media type.
    return store->perform([&](NSManagedObjectContext &) { return managed(album)->fetchResult(sort, type, store); });
  };
  const KLKeySortDescriptor newestFirst{QStringLiteral("date"), false, kKLStandardCompareSelector};
  // The smart album's members are p1 (day 1), v1 (day 5) and loose (day 6); newest first gives
  // loose, v1, p1.
  EXPECT_EQ(uuidsOf(*fetchOf(smart, newestFirst, std::nullopt)), (QStringList{loose, v1, p1}));
  // Sorted ascending with images only: v1 drops out, leaving p1 then loose.
  EXPECT_EQ(uuidsOf(*fetchOf(smart, KLKeySortDescriptor{QStringLiteral("date"), true, {}}, PHAssetMediaTypeImage)),
            (QStringList{p1, loose}));
  // A key the database's assets do not keep leaves the database's order, not an empty album.
  EXPECT_EQ(fetchOf(smart, KLKeySortDescriptor{QStringLiteral("keywordsString"), true, {}}, std::nullopt)->count(), 3);
}

TEST_F(DirectAlbums, CountsAreCountQueriesKeptForTheObjectsLifeAndZeroWithoutAContext)
{
  const QString p1 = addAsset(AssetKind::Photo, 1), v1 = addAsset(AssetKind::Video, 2);
  const QString album = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("A"), {}));
  const QString other = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("B"), {}));
  ASSERT_OK(live->writer->addAssets(album, {p1, v1}));
  ASSERT_OK(live->writer->addAssets(other, {p1, v1}));
  openStore();
  // A debug-level logger on the store's context records the queries it runs, so the test can tell
  // count queries from fetches.
  auto writer = std::make_shared<LineWriter>();
  auto logger = std::make_shared<RLLogger>(writer, nullptr, nullptr);
  logger->enableDebugLogging();
  store->managedObjectContext()->setLogger(logger);

  const auto managedAlbum = managed(album);
  ASSERT_TRUE(managedAlbum);
  // The album holds one photo (p1) and one video (v1).
  EXPECT_EQ(managedAlbum->assetCount(), (KLAssetCount{1, 1}));
  const QStringList lines = writer->taken();
  // Exactly two counting lines and no fetching line: the count comes from count queries rather
  // than from loading the members.
  EXPECT_EQ(lines.filter(QStringLiteral("Counting")).size(), 2) << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines.filter(QStringLiteral("Fetching")).isEmpty());

  // Kept: a new member does not change it, and asking again queries nothing.
  ASSERT_OK(live->writer->addAssets(album, {addAsset(AssetKind::Photo, 3)}));
  merge();
  // The album now has three members, but the count first worked out is kept for the object's life,
  // so it still reads {1, 1}.
  EXPECT_EQ(managedAlbum->assetCount(), (KLAssetCount{1, 1}));
  EXPECT_TRUE(writer->taken().filter(QStringLiteral("Counting")).isEmpty());

  // An album never counted whose context has gone counts nothing.
  const auto uncounted = managed(other);
  ASSERT_TRUE(uncounted);
  // A weak_ptr lets the test see when the context is released without keeping it alive.
  const std::weak_ptr<NSManagedObjectContext> context = store->managedObjectContext();
  // Dropping the test's own store reference; the context may be released later on another thread,
  // hence the wait.
  store.reset();
  ASSERT_TRUE(test::waitUntil([&] { return context.expired(); }));
  // other was never counted, so with its context gone there is nothing to query, and the count is
  // zero rather than a failure.
  EXPECT_EQ(uncounted->assetCount(), KLAssetCount::zero());
}

TEST_F(DirectAlbums, APlainAlbumsListFollowsItsMembersAndTellsItsObserversAtOnce)
{
  const QString p1 = addAsset(AssetKind::Photo, 1), p2 = addAsset(AssetKind::Photo, 2),
                p3 = addAsset(AssetKind::Photo, 3);
  const QString album = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("Empty"), {}));
  openStore();
  const auto managedAlbum = managed<KLManagedAlbum>(album);
  ASSERT_TRUE(managedAlbum);
  // A fetch result with no sort and no type over an album that has no members yet.
  const KLFetchResultPtr result = store->perform(
      [&](NSManagedObjectContext &) { return managedAlbum->fetchResult(std::nullopt, std::nullopt, store); });
  EXPECT_EQ(result->count(), 0);
  auto recorder = std::make_shared<Recorder<KLFetchResult>>();
  result->addObserver(recorder);

  // Added at once: every position inserted, heard before the merge returns, on the merging thread.
  ASSERT_OK(live->writer->addAssets(album, {p1, p2, p3}));
  merge();
  // Checking straight after merge(), with no wait, works only because a plain album's list
  // notifies before the merge returns.
  ASSERT_EQ(recorder->all().size(), 1u);
  // All three members are inserted into an empty list: positions 0, 1 and 2.
  EXPECT_EQ(recorder->all()[0].insertedIndexes(), RLIndexSet::fromRange(0, 3));
  EXPECT_EQ(recorder->onMainThread[0], false);
  EXPECT_EQ(uuidsOf(*result), (QStringList{p1, p2, p3}));

  // Each change's details turn the list before it into the list after it.
  struct Step
  {
    const char *what;
    std::function<RLResult<>()> change;
    QStringList after;
  };
  // before holds the list as rebuilt from the change details alone, so the test checks the
  // details, not the result.
  QStringList before = {p1, p2, p3};
  for (const Step &step : std::vector<Step>{
           {"reordered",
            [&] {
              return live->writer->setAssetOrder(album, {p3, p1, p2});
            },
            {p3, p1, p2}},
           {"one removed", [&] { return live->writer->removeAssets(album, {p1}); }, {p3, p2}},
           {"one added back", [&] { return live->writer->addAssets(album, {p1}); }, {p3, p2, p1}},
       }) {
    SCOPED_TRACE(step.what);
    const size_t heard = recorder->all().size();
    ASSERT_OK(step.change());
    merge();
    // Each step must bring at least one notification; every one since heard is applied in order.
    ASSERT_GT(recorder->all().size(), heard);
    // Worked example for "one added back": before {p3, p2} with p1 inserted at index 2 becomes
    // {p3, p2, ?}, which the position check below accepts against {p3, p2, p1}.
    for (size_t i = heard; i < recorder->all().size(); ++i)
      before = EXPECT_VALUE(applied(recorder->all()[i], before));
    EXPECT_EQ(uuidsOf(*result), step.after);
    EXPECT_EQ(before.size(), step.after.size());
    for (qsizetype i = 0; i < before.size(); ++i)
      EXPECT_TRUE(before[i] == step.after[i] || before[i] == QStringLiteral("?")) << i;
    // Resetting to the real list means the next step starts from known uuids instead of "?"
    // placeholders.
    before = step.after;
  }

  // A did-change that no will-change announced tells nobody.
  const size_t heard = recorder->all().size();
  // A bare didChangeValueForKey on assets, with no willChange first, must not notify, so the
  // recorded count stays at heard.
  store->perform([&](NSManagedObjectContext &) { managedAlbum->didChangeValueForKey(QStringLiteral("assets")); });
  EXPECT_EQ(recorder->all().size(), heard);
}

TEST_F(DirectAlbums, FetchResultsOfAReleasedStoreOrBeyondTheirEndAnswerNothingInsteadOfStopping)
{
  const QString p1 = addAsset(AssetKind::Photo, 1);
  const QString plain = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("Plain"), {}));
  ASSERT_OK(live->writer->addAssets(plain, {p1}));
  openStore();
  // Finds the all-photos album by its kind, the same 1600 the counting test uses.
  const auto all = store->perform([](NSManagedObjectContext &c) {
    NSFetchRequest request(KLManagedFetchingAlbum::entityName());
    request.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("kind == 1600")));
    auto fetched = c.fetch(request);
    return fetched && !fetched->isEmpty() ? std::dynamic_pointer_cast<KLManagedFetchingAlbum>(fetched->first())
                                          : nullptr;
  });
  ASSERT_TRUE(all);
  const auto managedPlain = managed(plain);
  // One result of each kind: the plain album's own list and the all-photos fetch.
  std::vector<KLFetchResultPtr> results = store->perform([&](NSManagedObjectContext &) {
    return std::vector<KLFetchResultPtr>{managedPlain->fetchResult(std::nullopt, std::nullopt, store),
                                         all->fetchResult(std::nullopt, std::nullopt, store)};
  });
  // The all-photos result must be a database fetch, so both result types are exercised by the
  // loop.
  ASSERT_TRUE(std::dynamic_pointer_cast<KLDirectFetchResult>(results[1]));
  for (const KLFetchResultPtr &result : results) {
    ASSERT_EQ(result->count(), 1);
    ASSERT_TRUE(result->assetAtIndex(0));
    EXPECT_EQ(result->assetAtIndex(0)->uuid(), p1);
    // The same object each time, from the store's asset cache.
    EXPECT_EQ(result->assetAtIndex(0), result->assetAtIndex(0));
    // Indexes past the end and below zero give null, not an abort.
    EXPECT_FALSE(result->assetAtIndex(1));
    EXPECT_FALSE(result->assetAtIndex(-1));
  }
  const std::weak_ptr<KLDirectStore> weakStore = store;
  // Once the store is released, both results answer null even for an index that held p1 before.
  store.reset();
  ASSERT_TRUE(test::waitUntil([&] { return weakStore.expired(); }));
  for (const KLFetchResultPtr &result : results)
    EXPECT_FALSE(result->assetAtIndex(0));
}

TEST_F(DirectAlbums, AFetchedListHearsOfMergedChangesOnTheMainThreadAndAFailedFetchCountsNothing)
{
  const QString p1 = addAsset(AssetKind::Photo, 1), p2 = addAsset(AssetKind::Photo, 2);
  // p1 becomes a favourite before the store opens, so the favourites fetch starts with exactly one
  // asset.
  ASSERT_OK(live->writer->setFavorite(p1, true));
  openStore();
  const KLFetchResultPtr result = store->perform([&](NSManagedObjectContext &c) -> KLFetchResultPtr {
    NSFetchRequest request(KLManagedFetchingAlbum::entityName());
    request.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("kind == 1609")));
    auto favourites = c.fetch(request);
    if (!favourites || favourites->isEmpty())
      return nullptr;
    return std::dynamic_pointer_cast<KLManagedFetchingAlbum>(favourites->first())
        ->fetchResult(KLKeySortDescriptor{QStringLiteral("date"), true, {}}, std::nullopt, store);
  });
  ASSERT_TRUE(result);
  ASSERT_EQ(result->count(), 1);
  auto recorder = std::make_shared<Recorder<KLFetchResult>>();
  result->addObserver(recorder);

  ASSERT_OK(live->writer->setFavorite(p2, true));
  merge();
  // Unlike the plain album's list, this notification comes later, on the main thread, so the test
  // waits for it.
  ASSERT_TRUE(test::waitUntil([&] { return !recorder->all().empty(); }));
  // Pumping the main loop a little longer gives any second notification time to arrive before the
  // count of one is checked.
  test::pumpMainLoop(std::chrono::milliseconds(50));
  ASSERT_EQ(recorder->all().size(), 1u);
  // p2 is inserted at index 1 because it sorts after p1.
  EXPECT_EQ(recorder->all()[0].insertedIndexes(), RLIndexSet(1));
  EXPECT_TRUE(recorder->onMainThread[0]);
  EXPECT_EQ(uuidsOf(*result), (QStringList{p1, p2}));

  // A request that cannot run counts 0 and keeps answering.
  KLDirectFetchResult broken(NSFetchRequest(QStringLiteral("NoSuchEntity")), store->managedObjectContext(), store);
  EXPECT_EQ(broken.count(), 0);
  EXPECT_FALSE(broken.assetAtIndex(0));
}

TEST_F(DirectAlbums, AlbumsTakeTheirTypeNameAndAbilitiesFromTheirKind)
{
  const QString p1 = addAsset(AssetKind::Photo, 1), p2 = addAsset(AssetKind::Photo, 2);
  const QString plain = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("Plain"), {}));
  ASSERT_OK(live->writer->addAssets(plain, {p2, p1}));
  const QString untitled = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("Nameless"), {}));
  // The title is cleared through SQL, so this album is read with no title at all.
  sql(QStringLiteral("UPDATE ZGENERICALBUM SET ZTITLE = NULL WHERE ZUUID = '%1'").arg(untitled));
  const QString odd = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("Odd"), {}));
  // Kind 1552 on the Album entity is still expected to read as a plain album, as the case table
  // shows.
  setAlbumKind(odd, "Album", 1552);
  const QString smart = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("Smart"), {}));
  setAlbumKind(smart, "FetchingAlbum", 1507);
  openStore();
  // The all-photos album's uuid is found by its kind, as in the earlier tests.
  const QString allPhotos = store->perform([](NSManagedObjectContext &c) {
    NSFetchRequest request(KLManagedGenericAlbum::entityName());
    request.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("kind == 1600")));
    auto fetched = c.fetch(request);
    return fetched && !fetched->isEmpty() ? std::dynamic_pointer_cast<KLManagedGenericAlbum>(fetched->first())->uuid()
                                          : QString();
  });

  struct Case
  {
    QString uuid;
    KLAlbumType type;
    QString name;
    bool sortsManually;
    bool deletes;
  };
  // The cases set type, name and abilities per kind: plain, untitled and odd albums sort manually
  // and can be deleted; the smart album can be deleted but not sorted; all photos can do neither,
  // and its type is given as a four-character code.
  for (const Case &c : std::vector<Case>{
           {plain, KLAlbumTypes::album, QStringLiteral("Plain"), true, true},
           {untitled, KLAlbumTypes::album, QStringLiteral("Untitled"), true, true},
           {odd, KLAlbumTypes::album, QStringLiteral("Odd"), true, true},
           {smart, KLAlbumTypes::smartAlbum, QStringLiteral("Smart"), false, true},
           {allPhotos, KLAlbumType(KLFourCharCode("aral")), QString(), false, false},
       }) {
    SCOPED_TRACE(c.uuid.toStdString());
    const auto album = std::dynamic_pointer_cast<KLDirectAssetCollection>(collection(c.uuid));
    ASSERT_TRUE(album);
    EXPECT_EQ(album->uuid(), c.uuid);
    EXPECT_EQ(album->albumType(), c.type);
    // The album of all photos has no title: it takes its type's name.
    EXPECT_EQ(album->name(), c.name.isEmpty() ? album->name() : c.name);
    EXPECT_FALSE(album->name().isEmpty());
    EXPECT_EQ(album->canSortManually(), c.sortsManually);
    EXPECT_EQ(album->canDelete(), c.deletes);
    // These hold for every case: the name is editable, the album is a leaf, assets cannot be
    // removed, the custom sort key is 1, and there is no root list.
    EXPECT_TRUE(album->canEditName());
    EXPECT_TRUE(album->isLeaf());
    EXPECT_FALSE(album->canRemoveAssets());
    EXPECT_EQ(album->customSortKey(), 1);
    EXPECT_FALSE(album->rootCollectionList());
  }

  // A plain album lists its members in its own order whatever sort is asked for.
  const auto album = collection(plain);
  ASSERT_TRUE(album);
  // An ascending date sort is asked for, yet p2 still comes before the older p1, because p2 was
  // added first.
  EXPECT_EQ(uuidsOf(*album->fetchAssets(KLKeySortDescriptor{QStringLiteral("date"), true, {}}, std::nullopt)),
            (QStringList{p2, p1}));
  EXPECT_EQ(uuidsOf(album->orderedPhotos()), (QStringList{p2, p1}));
  EXPECT_EQ(album->assetUuids(), (QStringList{p2, p1}));
  EXPECT_FALSE(album->isEmpty());
}

TEST_F(DirectAlbums, AnAlbumsValuesAreKeptAndItsNameFollowsItsTitleThroughTheMerge)
{
  const QString p1 = addAsset(AssetKind::Photo, 1);
  const QString empty = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("Before"), {}));
  const QString other = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("Other"), {}));
  ASSERT_OK(live->writer->addAssets(other, {p1}));
  openStore();
  // The collection is built before the changes, so the checks below show which of its values were
  // kept.
  const KLCollectionPtr album = collection(empty);
  ASSERT_TRUE(album);
  EXPECT_TRUE(album->isEmpty());
  EXPECT_TRUE(album->orderedPhotos().empty());

  ASSERT_OK(live->writer->addAssets(empty, {p1}));
  ASSERT_OK(live->writer->renameCollection(empty, QStringLiteral("After")));
  merge();
  // Worked out once: membership changes reach views through fetch results and new objects.
  EXPECT_TRUE(album->isEmpty());
  EXPECT_TRUE(album->orderedPhotos().empty());
  // fetchAssets runs a new fetch each time, so it sees p1 while the kept values above do not.
  EXPECT_EQ(album->fetchAssets(std::nullopt, std::nullopt)->count(), 1);
  EXPECT_EQ(album->name(), QStringLiteral("After"));

  // A title that goes leaves the name as it was.
  sql(QStringLiteral("UPDATE ZGENERICALBUM SET ZTITLE = NULL WHERE ZUUID = '%1'").arg(empty));
  // The title was cleared outside the history, so the change is announced by hand; the collection
  // hears a title change whose new value is null and keeps "After".
  store->perform([&](NSManagedObjectContext &) {
    const auto managedAlbum = managed(empty);
    managedAlbum->willChangeValueForKey(QStringLiteral("title"));
    managedAlbum->didChangeValueForKey(QStringLiteral("title"));
  });
  EXPECT_EQ(album->name(), QStringLiteral("After"));

  // With the store gone: nothing to list, nothing to fetch.
  const KLCollectionPtr unread = collection(other);
  ASSERT_TRUE(unread);
  const std::weak_ptr<KLDirectStore> weakStore = store;
  store.reset();
  ASSERT_TRUE(test::waitUntil([&] { return weakStore.expired(); }));
  EXPECT_TRUE(unread->orderedPhotos().empty());
  EXPECT_EQ(unread->fetchAssets(std::nullopt, std::nullopt)->count(), 0);
}

TEST_F(DirectAlbums, FoldersListTheirAlbumsInOrderAndFollowMovesTrashAndRestore)
{
  // The folder holds, in creation order, two albums, an inner folder, a smart album and an album
  // set to the favourites kind.
  const QString folder = EXPECT_VALUE(live->writer->createFolder(QStringLiteral("Trips"), {}));
  const QString a = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("A"), folder));
  const QString b = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("B"), folder));
  const QString inner = EXPECT_VALUE(live->writer->createFolder(QStringLiteral("Inner"), folder));
  const QString smart = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("S"), folder));
  setAlbumKind(smart, "FetchingAlbum", 1507);
  const QString builtIn = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("Favourites"), folder));
  setAlbumKind(builtIn, "FetchingAlbum", 1609);
  openStore();

  const auto list = std::dynamic_pointer_cast<KLDirectCollectionList>(collection(folder));
  ASSERT_TRUE(list);
  // A folder holds no assets itself: its photo list is empty, its count zero and its fetch empty,
  // yet isEmpty is false and it is its own root list.
  EXPECT_EQ(list->albumType(), KLAlbumTypes::folder);
  EXPECT_TRUE(list->canDelete());
  EXPECT_FALSE(list->canSortManually());
  EXPECT_FALSE(list->isLeaf());
  EXPECT_FALSE(list->isEmpty());
  EXPECT_FALSE(list->hideEmptyChildren());
  EXPECT_TRUE(list->orderedPhotos().empty());
  EXPECT_EQ(list->assetCount(), KLAssetCount::zero());
  EXPECT_EQ(list->fetchAssets(std::nullopt, std::nullopt)->count(), 0);
  EXPECT_EQ(list->rootCollectionList(), list);

  const auto uuids = [](const std::vector<KLCollectionPtr> &children) {
    QStringList out;
    for (const KLCollectionPtr &child : children)
      out.append(child->uuid());
    return out;
  };
  // Built-in albums never appear; the children are the store's cached objects, with the folder as parent.
  const std::vector<KLCollectionPtr> first = list->childCollections();
  EXPECT_EQ(uuids(first), (QStringList{a, b, inner, smart}));
  for (const KLCollectionPtr &child : first)
    EXPECT_EQ(child->parent(), list);
  // Index 2 is the inner folder, so it is a collection list.
  EXPECT_TRUE(first[2]->asCollectionList());
  // Key-value access to childCollections gives the same four children.
  EXPECT_EQ(EXPECT_VALUE(list->valueForKey(QStringLiteral("childCollections"))).toList().size(), 4);

  auto recorder = std::make_shared<Recorder<KLCollectionList>>();
  list->addObserver(recorder);
  QStringList before = uuids(first);
  struct Step
  {
    const char *what;
    std::function<RLResult<>()> change;
    QStringList after;
  };
  for (const Step &step : std::vector<Step>{
           {"moved to the end", [&] { return live->writer->moveCollection(a, folder, 1 << 30); }, {b, inner, smart, a}},
           {"trashed", [&] { return live->writer->setCollectionTrashed(b, true); }, {inner, smart, a}},
           {"restored", [&] { return live->writer->setCollectionTrashed(b, false); }, {b, inner, smart, a}},
           {"a new one", [&] { return live->writer->createAlbum(QStringLiteral("C"), folder).map([](auto) {}); }, {}},
       }) {
    SCOPED_TRACE(step.what);
    const size_t heard = recorder->all().size();
    ASSERT_OK(step.change());
    merge();
    const QStringList now = uuids(list->childCollections());
    if (!step.after.isEmpty()) {
      EXPECT_EQ(now, step.after);
    }
    ASSERT_GT(recorder->all().size(), heard);
    for (size_t i = heard; i < recorder->all().size(); ++i)
      before = EXPECT_VALUE(applied(recorder->all()[i], before));
    // The rebuilt list must match the real one in length and in every position, apart from
    // inserted "?" entries.
    ASSERT_EQ(before.size(), now.size());
    for (qsizetype i = 0; i < now.size(); ++i)
      EXPECT_TRUE(before[i] == now[i] || before[i] == QStringLiteral("?")) << i;
    before = now;
  }
  // The same object for the same album across reloads.
  EXPECT_EQ(list->childCollections()[1], first[2]);
}

TEST_F(DirectAlbums, AFolderIsNamedByItsTitleOrItsTypeAndIsMadeOnlyForAKnownKind)
{
  const QString folder = EXPECT_VALUE(live->writer->createFolder(QStringLiteral("F"), {}));
  const QString child = EXPECT_VALUE(live->writer->createAlbum(QStringLiteral("C"), folder));
  sql(QStringLiteral("UPDATE ZGENERICALBUM SET ZTITLE = NULL WHERE ZUUID = '%1'").arg(folder));
  const QString odd = EXPECT_VALUE(live->writer->createFolder(QStringLiteral("Odd"), {}));
  // Kind 4001 on a folder row is one that make refuses, as the last check in this group shows.
  sql(QStringLiteral("UPDATE ZGENERICALBUM SET ZKIND = 4001 WHERE ZUUID = '%1'").arg(odd));
  openStore();

  // With no type info and no title, the folder is named "Untitled" and keeps its own uuid.
  const auto untitled = KLDirectCollectionList::make(managed<KLManagedFolder>(folder), nullptr, nullptr, store);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->name(), QStringLiteral("Untitled"));
  EXPECT_EQ(untitled->uuid(), folder);
  EXPECT_FALSE(KLDirectCollectionList::make(managed<KLManagedFolder>(odd), nullptr, nullptr, store));

  // Information with a uuid and a name gives both; the first reload reports every child inserted.
  const auto info = store->versionInfo()->albumTypeInfoForAlbumType(KLAlbumTypes::topLevelAlbums);
  ASSERT_TRUE(info && info->uuid());
  // With type info, the list takes its uuid and name from the info rather than from the folder.
  const auto top = KLDirectCollectionList::make(managed<KLManagedFolder>(folder), info, nullptr, store);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->uuid(), *info->uuid());
  EXPECT_EQ(top->name(), info->customName().value_or(QStringLiteral("Untitled")));
  auto recorder = std::make_shared<Recorder<KLCollectionList>>();
  top->addObserver(recorder);
  // Only the explicit reload reports the folder's single child as inserted at index 0.
  top->reloadChildCollections();
  ASSERT_EQ(recorder->all().size(), 1u);
  EXPECT_EQ(recorder->all()[0].insertedIndexes(), RLIndexSet::fromRange(0, 1));
  EXPECT_EQ(top->childCollections().size(), 1u);
  EXPECT_EQ(top->childCollections()[0]->uuid(), child);
}

TEST(DirectAlbumMembership, SortDescriptorsTranslateToTheDatabasesKeysAndComparisons)
{
  struct Case
  {
    KLKeySortDescriptor given;
    KLKeySortDescriptor expected;
  };
  // "date" maps to dateCreated, and the standard compare selector maps to
  // localizedStandardCompare:; filename with compare:, an empty key and no selector all pass
  // through unchanged.
  for (const Case &c : std::vector<Case>{
           {{QStringLiteral("date"), false, kKLStandardCompareSelector},
            {QStringLiteral("dateCreated"), false, QStringLiteral("localizedStandardCompare:")}},
           {{QStringLiteral("filename"), true, QStringLiteral("compare:")},
            {QStringLiteral("filename"), true, QStringLiteral("compare:")}},
           {{QStringLiteral("date"), true, std::nullopt}, {QStringLiteral("dateCreated"), true, std::nullopt}},
           {{QString(), true, kKLStandardCompareSelector},
            {QString(), true, QStringLiteral("localizedStandardCompare:")}},
       }) {
    EXPECT_EQ(KLManagedSortDescriptor(c.given), c.expected) << c.given.key.toStdString();
  }
  // Every built-in condition parses; a kind without one has none.
  for (const KLDirectAlbumKind kind :
       {KLDirectAlbumKind::panoramas, KLDirectAlbumKind::videos, KLDirectAlbumKind::favorites,
        KLDirectAlbumKind::timelapses, KLDirectAlbumKind::bursts, KLDirectAlbumKind::slomoVideos,
        KLDirectAlbumKind::screenshots, KLDirectAlbumKind::depthEffect, KLDirectAlbumKind::livePhotos,
        KLDirectAlbumKind::animated, KLDirectAlbumKind::longExposures, KLDirectAlbumKind::raw,
        KLDirectAlbumKind::spatial}) {
    // Each listed kind must give a predicate that is not the constant False.
    const auto predicate = KLFetchingAlbumPredicateForKind(qint64(kind));
    ASSERT_TRUE(predicate) << qint64(kind);
    EXPECT_NE(predicate->kind(), NSPredicate::Kind::False) << qint64(kind);
  }
  // The plain album kind and kind 1552 give no predicate.
  EXPECT_FALSE(KLFetchingAlbumPredicateForKind(qint64(KLDirectAlbumKind::album)));
  EXPECT_FALSE(KLFetchingAlbumPredicateForKind(1552));
}

// The real libraries: the folder tree, every plain album's members and order and every album's count as the format
// layer reads them, and the photos per album title and the order of "Pumpkin Farm" as the independent reader saw.
class DirectAlbumsOnFixtures : public ::testing::TestWithParam<const char *>
{};

TEST_P(DirectAlbumsOnFixtures, TreesCountsAndOrdersAgreeWithTheFormatLayerAndTheReference)
{
  VELMORA_REQUIRE_FIXTURES();
  const QString fixture = QString::fromLatin1(GetParam());
  QTemporaryDir folder;
  // The test works on a copy inside a QTemporaryDir, which removes the copy when folder goes out
  // of scope; an empty path skips the test.
  const QString path = test::copyFixtureLibrary(fixture, folder);
  if (path.isEmpty())
    GTEST_SKIP() << "fixture " << GetParam() << " not found";
  const QUrl url = QUrl::fromLocalFile(path);

  auto library = EXPECT_VALUE(photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadOnly));
  ASSERT_TRUE(library);
  QHash<QString, photolibrary::AssetRecord> assets;
  // Assets are indexed by uuid so the walk can check whether each member is in the trash.
  for (const auto &asset : EXPECT_VALUE(library->assets()))
    assets.insert(asset.uuid, asset);
  const std::optional<photolibrary::AlbumRecord> root = EXPECT_VALUE(library->rootFolder());
  ASSERT_TRUE(root);

  const std::optional<KLDataModelVersion> version = KLLibraryInfo(url).dataModelVersion();
  ASSERT_TRUE(version);
  const KLVersionInfoPtr versionInfo = KLPhotoAppInfo::infoForDataModelVersionInCatalogue(*version);
  ASSERT_TRUE(versionInfo);
  auto database = KLDirectDatabase::live(url);
  ASSERT_OK(database);
  auto store = EXPECT_VALUE(
      KLDirectStore::make(KLLibraryDescriptor(QStringLiteral("fixture"), url, fixture), versionInfo, *database, false));
  ASSERT_TRUE(store);
  const auto managedRoot = store->perform([&](NSManagedObjectContext &c) -> std::shared_ptr<KLManagedFolder> {
    NSFetchRequest request(KLManagedGenericAlbum::entityName());
    request.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("uuid == %@"), {root->uuid}));
    auto fetched = c.fetch(request);
    return fetched && fetched->size() == 1 ? std::dynamic_pointer_cast<KLManagedFolder>(fetched->first()) : nullptr;
  });
  ASSERT_TRUE(managedRoot);
  const auto top = KLDirectCollectionList::make(
      managedRoot, versionInfo->albumTypeInfoForAlbumType(KLAlbumTypes::topLevelAlbums), nullptr, store);
  ASSERT_TRUE(top);

  QMap<QString, qint64> shownByTitle;
  QStringList pumpkinFarm;
  // A depth-first walk over a stack of pairs: each store collection goes with the format layer's
  // uuid for the same folder.
  std::vector<std::pair<KLCollectionPtr, QString>> pending{{top, root->uuid}};
  while (!pending.empty()) {
    // The pair is copied out before pop_back, so list and listUuid stay valid.
    const auto [list, listUuid] = pending.back();
    pending.pop_back();
    QStringList expectedChildren;
    // The expected children are the untrashed records of the kinds the store lists, in the format
    // layer's order.
    for (const auto &child : EXPECT_VALUE(library->children(listUuid)))
      if ((child.kind == 2 || child.kind == 1507 || child.kind == 4000) && !child.isTrashed())
        expectedChildren.append(child.uuid);
    QStringList children;
    for (const KLCollectionPtr &child : list->asCollectionList()->childCollections()) {
      children.append(child->uuid());
      // Folders are pushed to be walked later and are not counted as albums.
      if (child->asCollectionList()) {
        pending.emplace_back(child, child->uuid());
        continue;
      }
      const photolibrary::AlbumRecord record = EXPECT_VALUE(library->album(child->uuid()));
      const KLAssetCount count = child->assetCount();
      // Only kind 2 albums have their members, order and count compared.
      if (record.kind != 2)
        continue;
      // Members in the album's own order, hidden and trashed ones too; the count takes the visible ones.
      const QStringList members = EXPECT_VALUE(library->albumAssetUuids(child->uuid()));
      EXPECT_EQ(uuidsOf(child->orderedPhotos()), members) << qPrintable(record.title);
      const photolibrary::AssetCount visible = EXPECT_VALUE(library->visibleAssetCount(child->uuid()));
      EXPECT_EQ(count, (KLAssetCount{visible.photos, visible.videos})) << qPrintable(record.title);
      // Albums that share a title add to one total; trashed members are left out, while hidden
      // ones count.
      qint64 &shown = shownByTitle[child->name()];
      for (const QString &member : members)
        shown += assets.value(member).isTrashed() ? 0 : 1;
      if (child->name() == QStringLiteral("Pumpkin Farm"))
        pumpkinFarm = uuidsOf(child->orderedPhotos());
    }
    EXPECT_EQ(children, expectedChildren) << qPrintable(listUuid);
  }

  // The independent reader: photos per album title, those in the trash left out, and the order of one album.
  QFile facts(test::fixturesDir() + QStringLiteral("/libraries/expected/") +
              QString(fixture).remove(QStringLiteral(".photoslibrary")) + QStringLiteral(".json"));
  // Without a facts file, the test ends after the tree checks.
  if (!facts.open(QIODevice::ReadOnly))
    return;
  const QJsonObject expected = QJsonDocument::fromJson(facts.readAll()).object();
  const QJsonObject albumDict = expected.value(QStringLiteral("ALBUM_DICT")).toObject();
  for (auto it = albumDict.begin(); it != albumDict.end(); ++it)
    EXPECT_EQ(shownByTitle.value(it.key(), -1), it.value().toInt())
        << qPrintable(fixture) << " " << qPrintable(it.key());
  QStringList order;
  for (const QJsonValue &uuid : expected.value(QStringLiteral("ALBUM_SORT_ORDER")).toArray())
    order.append(uuid.toString());
  // The order is compared only when the facts list one.
  if (!order.isEmpty()) {
    EXPECT_EQ(pumpkinFarm, order) << qPrintable(fixture);
  }
}

// The walk runs once for each named fixture library.
INSTANTIATE_TEST_SUITE_P(Fixtures, DirectAlbumsOnFixtures,
                         ::testing::Values("Test-15.4.1.photoslibrary", "Test-14.6.0.photoslibrary",
                                           "Test-13.0.0.photoslibrary", "Test-10.15.7.photoslibrary",
                                           "Test-Movie-5_0.photoslibrary", "Test-RAW-10.15.1.photoslibrary"));

} // namespace
} // namespace velmora
