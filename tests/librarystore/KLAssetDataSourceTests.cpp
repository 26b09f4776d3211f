// First: the operation headers use the global qHash unqualified, which a later velmora::qHash would hide.
#include "librarystore/datasources/KLCollectionDataSources.h"

#include "foundation/dispatch/RLProgressNode.h"
#include "librarystore/datasources/KLDataSourceFactory.h"
#include "librarystore/datasources/KLSortedDataSource.h"
#include "tests/librarystore/KLDataSourceTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// The flag is the ascending choice, so false sorts file names downwards, as in d, b, b, a below.
const KLKeySortDescriptor byFilenameDescending{QStringLiteral("filename"), false, std::nullopt};
// The store can sort by date itself, which the factory test relies on to keep a plain
// single-collection source.
const KLKeySortDescriptor byDate{QStringLiteral("date"), true, std::nullopt};

QStringList uuidsOf(const KLAssetDataSource &dataSource)
{
  QStringList uuids;
  // A missing asset shows as "null" in the compared list instead of being dereferenced.
  for (qint64 i = 0; i < dataSource.assetCount(); ++i)
    uuids << (dataSource.assetAtIndex(i) ? dataSource.assetAtIndex(i)->uuid() : QStringLiteral("null"));
  return uuids;
}

bool loaded(const std::shared_ptr<KLAssetDataSource> &dataSource)
{
  // Loading counts as done once no progress node remains. The result is waitUntil's own, so
  // callers can assert on it.
  return waitUntil([&] { return !dataSource->progress(); });
}

} // namespace

TEST(KLAssetDataSourceTests, PhotoListsKeepOrSortTheirPhotos)
{
  auto store = storeWithAssets({"a", "b", "c"});
  auto sameLibrary = storeWithAssets({"d"});
  // No photos means no stores, no first asset and no permission to delete.
  const KLPhotoListDataSource none({}, std::nullopt, std::nullopt);
  EXPECT_EQ(none.assetCount(), 0);
  EXPECT_FALSE(none.canDeleteAssets());
  EXPECT_FALSE(none.firstAsset());
  EXPECT_TRUE(none.libraryStoreGroup().allLibraryStores().empty());

  auto photos = assetsNamed(*store, {"b", "a", "b"});
  // d comes from a second store, yet the group holds one store under "L", the one of the first
  // photo.
  photos.push_back(sameLibrary->fetchAsset("d", false));
  const KLPhotoListDataSource given(photos, std::nullopt, std::nullopt);
  // Without a sort descriptor, order and duplicates are kept as given.
  EXPECT_EQ(uuidsOf(given), (QStringList{"b", "a", "b", "d"}));
  EXPECT_EQ(given.libraryStoreGroup().allLibraryStores().size(), 1u);
  EXPECT_EQ(given.libraryStoreGroup().libraryStore("L"), photos.front()->libraryStore());
  // Indexes past either end give null rather than failing.
  EXPECT_EQ(given.assetAtIndex(4), nullptr);
  EXPECT_EQ(given.assetAtIndex(-1), nullptr);

  const KLPhotoListDataSource sorted(photos, std::nullopt, byFilenameDescending);
  EXPECT_EQ(uuidsOf(sorted), (QStringList{"d", "b", "b", "a"}));
  // An identifier must match both uuid and library. The two b entries give both their sorted
  // positions, 1 and 2.
  EXPECT_EQ(sorted.indexesForIdentifiers({KLObjectIdentifier("b", "L")}), (RLIndexSet{1, 2}));
  EXPECT_TRUE(sorted.indexesForIdentifiers({KLObjectIdentifier("b", "other")}).isEmpty());
  EXPECT_TRUE(sorted.indexesForIdentifiers({}).isEmpty());
}

TEST(KLAssetDataSourceTests, ObserversAreKeptWeaklyByIdAndCalledWhileAlive)
{
  auto dataSource = std::make_shared<KLEmptyAssetDataSource>();
  auto first = std::make_shared<RecordingObserver>("one");
  auto replacement = std::make_shared<RecordingObserver>("one");
  auto other = std::make_shared<RecordingObserver>("two");
  // first and replacement share the id "one". The later addition replaces the earlier one, so only
  // replacement is notified.
  dataSource->addObserver(first);
  dataSource->addObserver(replacement);
  dataSource->addObserver(other);
  // Removing an unknown id changes nothing.
  dataSource->removeObserver("nobody");
  // An empty optional still counts as a change notification.
  dataSource->notifyObservers(std::optional<KLFetchResultChangeDetails>());
  EXPECT_TRUE(first->changes.empty());
  EXPECT_EQ(replacement->changes.size(), 1u);
  // The data source holds observers weakly, so resetting other ends its notifications.
  other.reset();
  dataSource->notifyObservers(std::shared_ptr<RLProgressNode>());
  EXPECT_EQ(replacement->progresses.size(), 1u);
  EXPECT_EQ(dataSource->liveObservers().size(), 1u);
}

TEST(KLAssetDataSourceTests, EmptyDataSourceAnswersNothingAndItsCopyHasNoStores)
{
  auto store = storeWithAssets({"a"});
  // The empty source is given a store, but its copy keeps only the library descriptor and no
  // stores.
  KLEmptyAssetDataSource empty(store->libraryDescriptor(), KLLibraryStoreGroup({store}, nullptr));
  EXPECT_EQ(empty.assetAtIndex(0), nullptr);
  // Editing is refused even at index 0, because there are no assets.
  EXPECT_FALSE(empty.canEditAssets(RLIndexSet{0}));
  auto copy = empty.createCopy();
  EXPECT_EQ(copy->libraryDescriptor(), store->libraryDescriptor());
  EXPECT_TRUE(copy->libraryStoreGroup().allLibraryStores().empty());
}

TEST(KLSingleCollectionDataSourceTests, ObservesItsFetchResultExactlyWhileObserved)
{
  auto store = storeWithAssets({"a", "b", "c"});
  auto album = std::make_shared<MutableAlbum>(store, "album", assetsNamed(*store, {"a", "b"}));
  auto dataSource = std::make_shared<KLSingleCollectionDataSource>(album, std::nullopt);
  EXPECT_TRUE(dataSource->canSortManually());
  EXPECT_EQ(dataSource->assetCount(), 2);
  // The fetch result is not observed until the data source itself has an observer.
  EXPECT_EQ(album->fetchResult->registrations, 0);

  auto observer = std::make_shared<RecordingObserver>();
  dataSource->addObserver(observer);
  // The same observer added twice registers once.
  dataSource->addObserver(observer);
  EXPECT_EQ(album->fetchResult->registrations, 1);
  album->fetchResult->setAssets(assetsNamed(*store, {"b", "c"}));
  ASSERT_EQ(observer->changes.size(), 1u);
  // a, b becoming b, c: a leaves from old position 0, and c arrives at new position 1.
  EXPECT_EQ(observer->changes[0]->removedIndexes(), RLIndexSet{0});
  EXPECT_EQ(observer->changes[0]->insertedIndexes(), RLIndexSet{1});
  EXPECT_EQ(uuidsOf(*dataSource), (QStringList{"b", "c"}));

  // Losing its last observer unregisters the data source. A new observer registers it again.
  dataSource->removeObserver(observer->id());
  EXPECT_EQ(album->fetchResult->unregistrations, 1);
  dataSource->addObserver(observer);
  EXPECT_EQ(album->fetchResult->registrations, 2);
  // The album is fetched only once; the fetch result is reused across registrations.
  EXPECT_EQ(album->fetches, 1);

  // An album of this type refuses manual sorting.
  auto smart = std::make_shared<MutableAlbum>(store, "smart", assetsNamed(*store, {}), KLAlbumType(0x736D7274));
  EXPECT_FALSE(KLSingleCollectionDataSource(smart, std::nullopt).canSortManually());
}

TEST(KLMultipleCollectionDataSourceTests, LoadsEveryAssetOnceFromAlbumsAndNestedFolders)
{
  auto store = storeWithAssets({"a", "b", "c", "d"});
  auto outer = store->addFolder("F1", "Outer");
  store->addFolder("F2", "Inner", "F1");
  // Deep lies two folders down, under Outer and then Inner. Its c and a overlap with Shared's a,
  // b, d.
  store->addAlbum("A1", "Deep", {"c", "a"}, "F2");
  auto shared = store->addAlbum("A2", "Shared", {"a", "b", "d"});
  // No collections give no data source at all.
  EXPECT_FALSE(KLMultipleCollectionDataSource::make({}, std::nullopt));
  auto emptyFolder = store->addFolder("F3", "Empty");
  // An empty folder still gives a data source, but one with no collections to load.
  EXPECT_TRUE(KLMultipleCollectionDataSource::make({emptyFolder}, std::nullopt)->collectionDescriptors().empty());

  auto dataSource = KLMultipleCollectionDataSource::make({outer, shared}, byFilenameDescending);
  ASSERT_EQ(dataSource->collectionDescriptors().size(), 2u);
  auto observer = std::make_shared<RecordingObserver>();
  dataSource->addObserver(observer);
  dataSource->startLoading();
  // Loading runs in the background: right after the start the source is loading and still empty.
  EXPECT_TRUE(dataSource->isLoading());
  EXPECT_EQ(dataSource->assetCount(), 0);
  EXPECT_EQ(dataSource->assetAtIndex(0), nullptr);
  ASSERT_TRUE(loaded(dataSource));
  // The albums were fetched unsorted (the store cannot sort by file name) and sorted before the merge.
  EXPECT_EQ(uuidsOf(*dataSource), (QStringList{"d", "c", "b", "a"}));
  EXPECT_FALSE(observer->changes.empty());

  // A copy of a loaded data source is loaded at once.
  auto copy = dataSource->createCopy();
  EXPECT_EQ(uuidsOf(*copy), uuidsOf(*dataSource));

  // An album change drops the list and tells the observers to re-read before the new load.
  observer->changes.clear();
  // The null source and empty details stand for any album change.
  dataSource->handleChangeNotification(nullptr, KLFetchResultChangeDetails::empty());
  EXPECT_EQ(dataSource->assetCount(), 0);
  ASSERT_FALSE(observer->changes.empty());
  // The first change carries no details, telling observers to re-read everything.
  EXPECT_FALSE(observer->changes.front().has_value());
  ASSERT_TRUE(loaded(dataSource));
  // The reload brings back all four assets.
  EXPECT_EQ(dataSource->assetCount(), 4);
}

TEST(KLMultipleCollectionDataSourceTests, AMissingAlbumOrACancellationFailsTheLoad)
{
  auto store = storeWithAssets({"a"});
  auto missing = std::make_shared<KLMultipleCollectionDataSource>(
      store, std::vector<KLObjectDescriptor>{{"gone", std::nullopt}}, std::nullopt, std::nullopt);
  missing->startLoading();
  ASSERT_TRUE(waitUntil([&] { return !missing->isLoading(); }));
  ASSERT_TRUE(missing->progress());
  EXPECT_EQ(missing->progress()->localizedDescription(),
            QStringLiteral("An error occurred: Could not find album “gone” for display”"));
  EXPECT_EQ(missing->assetCount(), 0);

  store->addAlbum("A", "Album", {"a"});
  auto cancelled = std::make_shared<KLMultipleCollectionDataSource>(
      store, std::vector<KLObjectDescriptor>{{"A", "Album"}}, std::nullopt, std::nullopt);
  cancelled->startLoading();
  // Cancelling right after starting races the load. Whether uniquifyResult exists tells which side
  // won.
  cancelled->cancelLoading();
  ASSERT_TRUE(waitUntil([&] { return !cancelled->isLoading(); }));
  // The load may have finished before the cancellation reached it; either way the state is consistent.
  if (cancelled->uniquifyResult()) {
    EXPECT_FALSE(cancelled->progress());
  } else {
    ASSERT_TRUE(cancelled->progress());
    EXPECT_TRUE(cancelled->progress()->localizedDescription().startsWith(QStringLiteral("An error occurred: ")));
  }
}

namespace {

struct SortedFixture
{
  // z is in the store but not in the album, so tests can insert it later.
  std::shared_ptr<fake::FakeLibraryStore> store = storeWithAssets({"c1", "a1", "b1", "a2", "z"});
  std::shared_ptr<MutableAlbum> album =
      std::make_shared<MutableAlbum>(store, "album", assetsNamed(*store, {"c1", "a1", "b1", "a2"}));
  std::shared_ptr<KLSingleCollectionDataSource> backing =
      std::make_shared<KLSingleCollectionDataSource>(album, std::nullopt);
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();

  // Makes a sorted view, loads it and clears the changes from that first load, so a test sees only
  // later changes.
  std::shared_ptr<KLSortedDataSource> sorted(std::optional<KLKeySortDescriptor> descriptor)
  {
    auto dataSource = KLSortedDataSource::make(backing, descriptor);
    dataSource->addObserver(observer);
    dataSource->startLoading();
    EXPECT_TRUE(loaded(dataSource));
    observer->changes.clear();
    return dataSource;
  }
};

} // namespace

TEST(KLSortedDataSourceTests, SortsStablyAndFollowsBackingChangesInPlace)
{
  SortedFixture fixture;
  // Without a descriptor, the backing order is kept.
  EXPECT_EQ(uuidsOf(*fixture.sorted(std::nullopt)), (QStringList{"c1", "a1", "b1", "a2"}));

  auto dataSource = fixture.sorted(byDate);
  EXPECT_EQ(uuidsOf(*dataSource), (QStringList{"c1", "a1", "b1", "a2"}));
  dataSource = fixture.sorted(byFilenameDescending);
  // Descending by file name: c1, b1, a2, a1.
  EXPECT_EQ(uuidsOf(*dataSource), (QStringList{"c1", "b1", "a2", "a1"}));
  // Editing permission follows the store.
  EXPECT_TRUE(dataSource->canEditAssets(RLIndexSet{0}) == fixture.store->canEditAssets());

  // Removing backing a1 and b1 (sorted 3 and 1), then inserting z at the end, which sorts first.
  fixture.album->fetchResult->setAssets(assetsNamed(*fixture.store, {"c1", "a2", "z"}));
  ASSERT_EQ(fixture.observer->changes.size(), 1u);
  const auto &details = *fixture.observer->changes[0];
  // Removed positions are in the old sorted order, and the inserted position in the new one. The
  // shift of c1 by the insertion is not reported as a move.
  EXPECT_EQ(details.removedIndexes(), (RLIndexSet{1, 3}));
  EXPECT_EQ(details.insertedIndexes(), RLIndexSet{0});
  EXPECT_TRUE(details.moves().empty());
  EXPECT_EQ(uuidsOf(*dataSource), (QStringList{"z", "c1", "a2"}));
  // The map points every backing position at its own asset.
  const auto &indexMap = dataSource->sortResult()->indexMap();
  for (qint64 backing = 0; backing < 3; ++backing)
    EXPECT_EQ(dataSource->assetAtIndex(indexMap[size_t(backing)])->uuid(),
              fixture.backing->assetAtIndex(backing)->uuid());

  // A backing move reorders nothing here and reports no positions.
  fixture.album->fetchResult->setAssets(assetsNamed(*fixture.store, {"z", "c1", "a2"}));
  ASSERT_EQ(fixture.observer->changes.size(), 2u);
  EXPECT_EQ(fixture.observer->changes[1]->insertedIndexes(), RLIndexSet{});
  EXPECT_EQ(fixture.observer->changes[1]->removedIndexes(), RLIndexSet{});
  EXPECT_EQ(uuidsOf(*dataSource), (QStringList{"z", "c1", "a2"}));
  EXPECT_EQ(dataSource->sortResult()->indexMap(), (std::vector<qint64>{0, 1, 2}));

  // A copy of a sorted data source answers at once.
  EXPECT_EQ(uuidsOf(*dataSource->createCopy()), uuidsOf(*dataSource));
}

TEST(KLSortedDataSourceTests, EqualKeysKeepBackingOrderAndNewEqualAssetsGoAfterThem)
{
  SortedFixture fixture;
  // No asset has a name, so every key is equal.
  auto dataSource = fixture.sorted(KLKeySortDescriptor{QStringLiteral("name"), true, std::nullopt});
  // No asset has a name: all are equal, so the backing order stays and a new asset goes last.
  EXPECT_EQ(uuidsOf(*dataSource), (QStringList{"c1", "a1", "b1", "a2"}));
  fixture.album->fetchResult->setAssets(assetsNamed(*fixture.store, {"z", "c1", "a1", "b1", "a2"}));
  EXPECT_EQ(uuidsOf(*dataSource), (QStringList{"c1", "a1", "b1", "a2", "z"}));
  // z comes first in the backing but goes last among equals, at 4.
  EXPECT_EQ(fixture.observer->changes.back()->insertedIndexes(), RLIndexSet{4});
}

TEST(KLSortedDataSourceTests, StatesBeforeDuringAndAfterASort)
{
  SortedFixture fixture;
  // Made but not started: it answers as empty, refuses editing and copies as empty.
  auto dataSource = KLSortedDataSource::make(fixture.backing, byFilenameDescending);
  dataSource->addObserver(fixture.observer);
  EXPECT_EQ(dataSource->assetCount(), 0);
  EXPECT_EQ(dataSource->assetAtIndex(0), nullptr);
  EXPECT_FALSE(dataSource->canEditAssets(RLIndexSet{0}));
  EXPECT_EQ(dataSource->createCopy()->assetCount(), 0);

  // A change before the first sort completes restarts the sort and tells no observer of a change.
  dataSource->startLoading();
  // Starting creates the operation at once, so it can be compared below.
  ASSERT_TRUE(dataSource->currentOperation());
  const auto first = dataSource->currentOperation();
  dataSource->startLoading(); // already computing: nothing new
  EXPECT_EQ(dataSource->currentOperation(), first);
  // The backing changes while the first sort runs. The sort is marked for restart, and the result
  // reflects the new backing: z, a1.
  fixture.album->fetchResult->setAssets(assetsNamed(*fixture.store, {"a1", "z"}));
  EXPECT_TRUE(dataSource->restartAfterCancellation());
  ASSERT_TRUE(waitUntil([&] { return dataSource->sortResult() != nullptr && !dataSource->progress(); }));
  EXPECT_EQ(uuidsOf(*dataSource), (QStringList{"z", "a1"}));
  // Nothing was shown before, so observers get no change. The restart flag is cleared once the
  // restarted sort finishes.
  EXPECT_TRUE(fixture.observer->changes.empty());
  EXPECT_FALSE(dataSource->restartAfterCancellation());

  // Absent details sort again from scratch, the old order on show meanwhile.
  dataSource->assetDataSourceDidChange(fixture.backing, std::nullopt);
  // The old two assets stay visible while the re-sort runs.
  EXPECT_EQ(dataSource->assetCount(), 2);
  ASSERT_TRUE(loaded(dataSource));

  // An album without photos ends in the finished "No photos found" state.
  auto emptyAlbum = std::make_shared<MutableAlbum>(fixture.store, "empty", std::vector<KLAssetPtr>{});
  auto empty =
      KLSortedDataSource::make(std::make_shared<KLSingleCollectionDataSource>(emptyAlbum, std::nullopt), byDate);
  empty->startLoading();
  ASSERT_TRUE(waitUntil([&] { return !empty->currentOperation(); }));
  ASSERT_TRUE(empty->progress());
  EXPECT_EQ(empty->progress()->localizedDescription(), QStringLiteral("No photos found"));
  // The finished state reports one completed unit and no photos.
  EXPECT_EQ(empty->progress()->completedUnitCount(), 1);
}

TEST(KLSortedDataSourceTests, WaitsForALoadingBackingDataSource)
{
  auto store = storeWithAssets({"b", "a"});
  auto album = store->addAlbum("A", "Album", {"b", "a"});
  auto backing = KLMultipleCollectionDataSource::make({album}, std::nullopt);
  auto dataSource = KLSortedDataSource::make(backing, byFilenameDescending);
  dataSource->startLoading();
  // The backing is still loading, so the sort waits and shows the backing's progress as its own.
  EXPECT_TRUE(dataSource->isWaitingForBackingDataSource());
  EXPECT_EQ(dataSource->progress(), backing->progress());
  ASSERT_TRUE(waitUntil([&] { return dataSource->sortResult() != nullptr && !dataSource->progress(); }));
  // Descending by file name turns a, b into b, a.
  EXPECT_EQ(uuidsOf(*dataSource), (QStringList{"b", "a"}));
}

TEST(KLDataSourceFactoryTests, ChoosesTheDataSourceForTheCollections)
{
  auto store = storeWithAssets({"a", "b"});
  auto album = store->addAlbum("A", "Album", {"a", "b"});
  auto other = store->addAlbum("B", "Other", {"b"});
  auto folder = store->addFolder("F", "Folder");
  struct Case
  {
    const char *name;
    std::vector<KLCollectionPtr> collections;
    std::optional<KLKeySortDescriptor> descriptor;
    QString className;
  };
  // No collections give an empty source. One album in the store's own order, or in no order, is
  // read directly. One album in an order the store lacks gets a sorted wrapper. A folder or
  // several albums get a merging source.
  const Case cases[] = {
      {"nothing", {}, std::nullopt, "KLEmptyAssetDataSource"},
      {"album, native order", {album}, byDate, "KLSingleCollectionDataSource"},
      {"album, no order", {album}, std::nullopt, "KLSingleCollectionDataSource"},
      {"album, order the store lacks", {album}, byFilenameDescending, "KLSortedDataSource"},
      {"one folder", {folder}, std::nullopt, "KLMultipleCollectionDataSource"},
      {"two albums", {album, other}, byDate, "KLMultipleCollectionDataSource"},
  };
  for (const Case &c : cases) {
    auto dataSource = KLCreateDataSourceForCollections(store, c.collections, c.descriptor);
    EXPECT_EQ(dataSource->className(), c.className) << c.name;
    // Every chosen source keeps the store's library descriptor.
    EXPECT_EQ(dataSource->libraryDescriptor(), store->libraryDescriptor()) << c.name;
  }
}
