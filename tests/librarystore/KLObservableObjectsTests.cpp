/*
 * Tests key-value observation on objects of a sample in-memory library: assets, albums and
 * folders, empty placeholder collections and asset-statistics counters. Recorder keeps the (old,
 * new) pairs seen for one key path. The tests check that setters announce once per real change and
 * that computed keys follow them. They also check that a store refresh announces only the keys it
 * changed, which thread delivers a change, and when an observation ends. The last tests check
 * stats operations, and counters that count in the background, publish on the main thread and can
 * be cancelled.
 */
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/dispatch/RLTask.h"
#include "foundation/observation/RLObservationManager.h"
#include "foundation/runtime/RLMainThread.h"
#include "librarystore/collections/KLEmptyAssetCollection.h"
#include "librarystore/datasources/KLAssetStatCounter.h"
#include "librarystore/fetch/KLEmptyCollections.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/store/KLAssetStatistics.h"
#include "librarystore/store/KLEmptyLibraryStore.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;
using namespace velmora::fake;

namespace {

// Every change delivered for the key, as (old, new) pairs.
struct Recorder
{
  QList<std::pair<QVariant, QVariant>> changes;
  // The callback refers to this Recorder, so each token below is declared after its recorder in
  // the same scope and is destroyed before it.
  RLObservationToken observe(RLObservable &object, const QString &keyPath)
  {
    return object.observeKeyPath(keyPath, RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld,
                                 [this](RLObservable *, const RLKeyValueChangeRecord &change) {
                                   changes.append({change.oldValue, change.newValue});
                                 });
  }
};

} // namespace

TEST(KLObservableAssets, SettersAnnounceTheirChangeOnceAndComputedKeysFollow)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  const KLAssetPtr asset = store->fetchAsset(QStringLiteral("P1"), false);
  ASSERT_TRUE(asset);

  struct Case
  {
    const char *key;
    std::function<void()> change;
    QVariant expectedNew;
  };
  // Each case sets a key twice with the same value; only the first call changes anything, so
  // exactly one pair is expected.
  const std::vector<Case> cases = {
      {"name", [&] { asset->setName(QStringLiteral("Harbour")); }, QStringLiteral("Harbour")},
      {"favorite", [&] { asset->setFavorite(true); }, true},
      {"keywordTitles",
       [&] {
         asset->setKeywordTitles({QStringLiteral("sea"), QStringLiteral("boat")});
       },
       QStringList{QStringLiteral("sea"), QStringLiteral("boat")}},
      {"caption", [&] { asset->setCaption(QStringLiteral("At dawn")); }, QStringLiteral("At dawn")},
      {"importErrorDescription", [&] { asset->setImportErrorDescription(QStringLiteral("broken")); },
       QStringLiteral("broken")},
  };
  for (const Case &c : cases) {
    Recorder recorder;
    const RLObservationToken token = recorder.observe(*asset, QString::fromLatin1(c.key));
    c.change();
    c.change(); // the value already held: nothing to announce
    ASSERT_EQ(recorder.changes.size(), 1) << c.key;
    EXPECT_EQ(recorder.changes.front().second, c.expectedNew) << c.key;
    // Reading back by key gives the new value, with an empty QVariant standing in when the key is
    // unknown.
    EXPECT_EQ(asset->valueForKey(QString::fromLatin1(c.key)).value_or(QVariant()), c.expectedNew) << c.key;
  }

  // Keys computed from the settable ones are reported with them, with their own values.
  Recorder display;
  Recorder keywordsText;
  const RLObservationToken displayToken = display.observe(*asset, QStringLiteral("displayName"));
  const RLObservationToken keywordsToken = keywordsText.observe(*asset, QStringLiteral("keywordsString"));
  // Clearing the name makes displayName fall back to the filename IMG_0001.JPG. A single keyword
  // makes keywordsString plain "sea".
  asset->setName(std::nullopt);
  asset->setKeywordTitles({QStringLiteral("sea")});
  ASSERT_EQ(display.changes.size(), 1);
  EXPECT_EQ(display.changes.front().first, QStringLiteral("Harbour"));
  EXPECT_EQ(display.changes.front().second, QStringLiteral("IMG_0001.JPG"));
  ASSERT_EQ(keywordsText.changes.size(), 1);
  EXPECT_EQ(keywordsText.changes.front().second, QStringLiteral("sea"));

  // Writing by key goes through the setter, so it is observed alike.
  Recorder byKey;
  const RLObservationToken byKeyToken = byKey.observe(*asset, QStringLiteral("caption"));
  // setValueForKey returns true when the key is accepted.
  ASSERT_TRUE(asset->setValueForKey(QStringLiteral("caption"), QStringLiteral("Later")));
  EXPECT_EQ(asset->caption(), QStringLiteral("Later"));
  EXPECT_EQ(byKey.changes.size(), 1);
}

// Observes every listed key plus dimensionsString with no options and counts how often each one
// fires.
TEST(KLObservableAssets, AStoreRefreshAnnouncesWhatTheLibraryChangedAndNothingElse)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  const KLAssetPtr asset = store->fetchAsset(QStringLiteral("P2"), false);
  ASSERT_TRUE(asset);
  QHash<QString, int> counts;
  std::vector<RLObservationToken> tokens;
  for (const QString &key : KLAssetObservableKeys() + QStringList{QStringLiteral("dimensionsString")})
    tokens.push_back(asset->observeKeyPath(
        key, 0, [&counts, key](RLObservable *, const RLKeyValueChangeRecord &) { ++counts[key]; }));

  // The refresh changes three values; dimensionsString is expected to fire once along with
  // pixelWidth.
  store->updateAsset(QStringLiteral("P2"), [](AssetSpec &spec) {
    spec.hidden = true;
    spec.pixelWidth = 640;
    spec.caption = QStringLiteral("From the library");
  });
  EXPECT_TRUE(asset->hiddenValue());
  EXPECT_EQ(asset->caption(), QStringLiteral("From the library"));
  EXPECT_EQ(counts.value(QStringLiteral("hiddenValue")), 1);
  EXPECT_EQ(counts.value(QStringLiteral("pixelWidth")), 1);
  EXPECT_EQ(counts.value(QStringLiteral("caption")), 1);
  EXPECT_EQ(counts.value(QStringLiteral("dimensionsString")), 1);
  for (const QString &unchanged : {QStringLiteral("name"), QStringLiteral("favorite"), QStringLiteral("date"),
                                   QStringLiteral("keywordTitles"), QStringLiteral("pixelHeight")})
    EXPECT_EQ(counts.value(unchanged), 0) << qPrintable(unchanged);
}

// Delivery is synchronous on the thread that made the change: the callback records its thread
// before join returns.
TEST(KLObservableAssets, ObserversRunOnTheChangingThreadAndTrackingWakesTheMainThread)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  const KLAssetPtr asset = store->fetchAsset(QStringLiteral("P1"), false);
  std::thread::id deliveredOn;
  const RLObservationToken token =
      asset->observeKeyPath(QStringLiteral("favorite"), 0, [&](RLObservable *, const RLKeyValueChangeRecord &) {
        deliveredOn = std::this_thread::get_id();
      });
  std::thread::id changer;
  std::thread([&] {
    changer = std::this_thread::get_id();
    asset->setFavorite(true);
  }).join();
  EXPECT_EQ(deliveredOn, changer);

  // A view that reads the title by key hears of a change made by a background refresh.
  bool changed = false;
  // The first function reads the name by key under tracking, and the second function runs once a
  // value it read changes. The name is unset at first, so the read gives an invalid QVariant.
  const QVariant title = withMainThreadObservationTracking(
      [&] { return asset->valueForKey(QStringLiteral("name")).value_or(QVariant()); }, [&] { changed = true; });
  EXPECT_FALSE(title.isValid());
  RLTask::run([&] { asset->setName(QStringLiteral("Renamed")); })->wait();
  // The notice may come after the background task has finished, so the test polls instead of
  // checking at once.
  EXPECT_TRUE(velmora::test::waitUntil([&] { return changed; }));
}

TEST(KLObservableCollections, NameAlbumTypeAndParentChangesAreAnnounced)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  auto album = std::dynamic_pointer_cast<FakeCollection>(store->collectionForUuid(QStringLiteral("ALB-TRIP")));
  auto folder = std::dynamic_pointer_cast<FakeCollection>(store->collectionForUuid(QStringLiteral("FLD-EVENTS")));
  ASSERT_TRUE(album && folder);
  Recorder name;
  Recorder type;
  Recorder parent;
  const auto nameToken = name.observe(*album, QStringLiteral("name"));
  const auto typeToken = type.observe(*album, QStringLiteral("albumType"));
  // A key path through the parent fires both when the parent changes and when the parent's name
  // changes.
  const auto parentToken = parent.observe(*album, QStringLiteral("parentCollectionList.name"));

  album->setName(QStringLiteral("Journey"));
  // Setting the same name again announces nothing, so the second recorded change comes from
  // setValueForKey.
  album->setName(QStringLiteral("Journey"));
  ASSERT_TRUE(album->setValueForKey(QStringLiteral("name"), QStringLiteral("Voyage")));
  ASSERT_EQ(name.changes.size(), 2);
  EXPECT_EQ(name.changes[0].first, QStringLiteral("Trip"));
  EXPECT_EQ(name.changes[1].second, QStringLiteral("Voyage"));

  album->setAlbumType(KLAlbumTypes::smartAlbum);
  ASSERT_EQ(type.changes.size(), 1);
  // The album type is delivered as its raw integer value.
  EXPECT_EQ(type.changes.front().second.toLongLong(), qint64(KLAlbumTypes::smartAlbum.rawValue()));

  // Moving the album into the folder, then renaming the folder: both reach an observer of the parent's name.
  album->setParent(folder);
  folder->setName(QStringLiteral("Occasions"));
  ASSERT_EQ(parent.changes.size(), 2);
  EXPECT_EQ(parent.changes[0].second, QStringLiteral("Events"));
  EXPECT_EQ(parent.changes[1].second, QStringLiteral("Occasions"));
}

// An observation added through a collection's observation manager lasts as long as the collection.
// The local album pointer goes out of scope first, but the store still holds the album, so only
// resetting the store ends the observation.
TEST(KLObservableCollections, TheGenericObservationManagerEndsItsObservationsWithTheCollection)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  const KLAssetPtr asset = store->fetchAsset(QStringLiteral("P1"), false);
  int heard = 0;
  {
    auto album = std::dynamic_pointer_cast<KLGenericCollection>(store->collectionForUuid(QStringLiteral("ALB-TRIP")));
    ASSERT_TRUE(album);
    // What a back-end does: the collection follows an object of its library for as long as it lives.
    album->observationManager().addObserverOfObject(
        asset.get(), QStringLiteral("name"), [&heard](RLObservable *, const RLKeyValueChangeRecord &) { ++heard; });
    asset->setName(QStringLiteral("One"));
    EXPECT_EQ(heard, 1);
  }
  store.reset(); // the store's tables held the album
  asset->setName(QStringLiteral("Two"));
  EXPECT_EQ(heard, 1);
}

// A placeholder collection starts empty, with no assets, a zero count, no manual sorting for All
// Photos, and its store reached through a weak reference while the store lives.
TEST(KLEmptyAssetCollections, AreGenericCollectionsWithASettableStateThatIsAnnounced)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  KLCollectionPtr made = KLMakeEmptyAssetCollection(QStringLiteral("aral-uuid"), QStringLiteral("All Photos"),
                                                    KLAlbumTypes::allPhotos, nullptr, store);
  auto placeholder = std::dynamic_pointer_cast<KLEmptyAssetCollection>(made);
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE(std::dynamic_pointer_cast<KLGenericCollection>(made));
  EXPECT_TRUE(placeholder->isEmpty());
  EXPECT_EQ(placeholder->assetCount(), KLAssetCount());
  EXPECT_TRUE(placeholder->orderedPhotos().empty());
  EXPECT_FALSE(placeholder->canSortManually());
  EXPECT_EQ(placeholder->libraryStore()->libraryIdentifier(), QStringLiteral("LIB")) << "through its weak store";

  Recorder empty;
  Recorder photos;
  Recorder count;
  const auto emptyToken = empty.observe(*placeholder, QStringLiteral("isEmpty"));
  const auto photosToken = photos.observe(*placeholder, QStringLiteral("orderedPhotos"));
  const auto countToken = count.observe(*placeholder, QStringLiteral("photoCount"));
  const std::vector<KLAssetPtr> assets = {store->fetchAsset(QStringLiteral("P1"), false),
                                          store->fetchAsset(QStringLiteral("V1"), false)};
  // Each of the three setters announces once; the repeated setEmpty(false) changes nothing.
  placeholder->setOrderedPhotos(assets);
  placeholder->setAssetCount(KLAssetCountOfAssets(assets));
  placeholder->setEmpty(false);
  placeholder->setEmpty(false);
  EXPECT_FALSE(placeholder->isEmpty());
  EXPECT_EQ(placeholder->orderedPhotos(), assets);
  EXPECT_EQ(placeholder->assetCount(), (KLAssetCount{1, 1}));
  EXPECT_EQ(placeholder->assetUuids(), (QStringList{QStringLiteral("P1"), QStringLiteral("V1")}));
  EXPECT_EQ(empty.changes.size(), 1);
  ASSERT_EQ(photos.changes.size(), 1);
  EXPECT_EQ(photos.changes.front().second.toList().size(), 2);
  ASSERT_EQ(count.changes.size(), 1);
  // photoCount follows the first figure of the count, here 1.
  EXPECT_EQ(count.changes.front().second.toLongLong(), 1);
  // The fetch stays a new, empty result whatever the state.
  const KLFetchResultPtr first = placeholder->fetchAssets(std::nullopt, std::nullopt);
  const KLFetchResultPtr second = placeholder->fetchAssets(std::nullopt, PHAssetMediaTypeImage);
  EXPECT_EQ(first->count(), 0);
  EXPECT_NE(first, second);

  // A placeholder of an ordinary album may be sorted by hand, as any album.
  EXPECT_TRUE(KLMakeEmptyAssetCollection(QStringLiteral("a"), QStringLiteral("A"), KLAlbumTypes::album, nullptr, store)
                  ->canSortManually());
  // An empty collection list has no children and is its own root.
  const KLCollectionPtr list =
      KLMakeEmptyCollectionList(QStringLiteral("f"), QStringLiteral("F"), KLAlbumTypes::folder, nullptr, store);
  ASSERT_TRUE(list->asCollectionList());
  EXPECT_TRUE(list->asCollectionList()->childCollections().empty());
  EXPECT_EQ(list->rootCollectionList(), list);
}

// The two assets of ALB-TRIP have sizes 2500 and 50000, giving the total and a count of {1, 1}.
TEST(KLAssetStatistics, StatsOperationsOfCollectionsAndAssets)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  const KLCollectionPtr trip = store->collectionForUuid(QStringLiteral("ALB-TRIP"));
  std::shared_ptr<KLCalculateStatsOperation> operation = trip->calculateStatsOperation();
  ASSERT_TRUE(operation);
  EXPECT_TRUE(std::dynamic_pointer_cast<KLCalculateCollectionStatsOperation>(operation));
  operation->runOperation();
  const RLResult<KLAssetStats> stats = operation->result();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->totalSize, 2500 + 50000);
  EXPECT_EQ(stats->assetCount, (KLAssetCount{1, 1}));

  // The fake's assets have no size to work out: the no-size operation, empty statistics.
  const KLAssetPtr asset = store->fetchAsset(QStringLiteral("P1"), false);
  std::shared_ptr<KLCalculateStatsOperation> none = asset->calculateStatsOperation();
  ASSERT_TRUE(std::dynamic_pointer_cast<KLNoSizeOperation>(none));
  none->runOperation();
  EXPECT_EQ(none->result().value_or(KLAssetStats{1, {1, 1}}), KLAssetStats::zero());

  // An empty placeholder has the generic operation, which finds no such album in the store.
  const KLCollectionPtr stray =
      KLMakeEmptyAssetCollection(QStringLiteral("STRAY"), QStringLiteral("Stray"), KLAlbumTypes::album, nullptr, store);
  auto missing = stray->calculateStatsOperation();
  EXPECT_THROW(missing->runOperation(), RLErrorException);
  ASSERT_FALSE(missing->result());
  EXPECT_EQ(missing->result().error().localizedDescription(),
            QStringLiteral("Could not find collection uuid for calculating size: STRAY"));
}

// Counting covers both albums: 2500 + 50000 from ALB-TRIP plus 2000 from ALB-PARTY, with a count
// of {2, 1}. When done, the task handle is cleared, the observer is kept, and the result was
// announced on the main thread.
TEST(KLAssetStatCounters, CountOnceInTheBackgroundAndPublishOnTheMainThread)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  auto counter = KLAssetStatCounter::make(
      {store->collectionForUuid(QStringLiteral("ALB-TRIP")), store->collectionForUuid(QStringLiteral("ALB-PARTY"))});
  EXPECT_FALSE(counter->countingResult());
  bool announcedOnMain = false;
  const RLObservationToken token =
      counter->observeKeyPath(QStringLiteral("countingResult"), 0, [&](RLObservable *, const RLKeyValueChangeRecord &) {
        announcedOnMain = RLIsMainThread();
      });
  counter->startCounting();
  EXPECT_TRUE(counter->countingTask());
  ASSERT_TRUE(velmora::test::waitUntil([&] { return counter->countingResult().has_value(); }));
  EXPECT_TRUE(announcedOnMain);
  const auto result = *counter->countingResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->totalSize, 2500 + 50000 + 2000);
  EXPECT_EQ(result->assetCount, (KLAssetCount{2, 1}));
  EXPECT_TRUE(counter->multiCollectionObserver());
  EXPECT_FALSE(counter->countingTask());
  EXPECT_EQ(counter->valueForKey(QStringLiteral("countingResult")).value_or(QVariant()).toMap().value("photoCount"), 2);

  // Counted for good: a later start does nothing, and a changed album keeps the old result.
  store->addAlbum(QStringLiteral("ALB-MORE"), QStringLiteral("More"), {QStringLiteral("L1")});
  counter->startCounting();
  EXPECT_FALSE(counter->countingTask());
  EXPECT_EQ(counter->countingResult()->value().totalSize, 54500);
}

// The cancel races the background count, so the result may or may not arrive. The checks inside
// the branch run only when no result was recorded.
TEST(KLAssetStatCounters, ACancelledCountRecordsNothingAndCanStartAgain)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  auto counter = KLAssetStatCounter::make({store->collectionForUuid(QStringLiteral("ALB-TRIP"))});
  counter->startCounting();
  counter->cancelCounting();
  const std::shared_ptr<RLTask> cancelled = counter->countingTask();
  ASSERT_TRUE(cancelled);
  cancelled->wait();
  // Pumping the main loop briefly lets a result that was already queued for the main thread be
  // published before the check.
  velmora::test::pumpMainLoop(std::chrono::milliseconds(20));
  if (!counter->countingResult()) {
    // The cancellation came in time: nothing recorded, the handle kept.
    EXPECT_FALSE(counter->multiCollectionObserver());
    EXPECT_EQ(counter->countingTask(), cancelled);
  }
  // Starting again after a cancel counts from the start, giving ALB-TRIP's count of {1, 1}.
  counter->startCounting();
  ASSERT_TRUE(velmora::test::waitUntil([&] { return counter->countingResult().has_value(); }));
  EXPECT_EQ(counter->countingResult()->value().assetCount, (KLAssetCount{1, 1}));
}
