/*
 * Checks the multi-collection observer against two in-memory libraries. It starts on a folder, a
 * loose album and an album from another library, and checks the fetch results handed back at the
 * start. It then drives folder child-list notifications and one fetch-result change, and compares
 * the delegate calls in order. RecordingDelegate turns each callback into a line of text, so the
 * whole call sequence can be compared as one list.
 */
#include "librarystore/datasources/KLMultiCollectionObserver.h"

#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "tests/librarystore/KLDataSourceTestSupport.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Appends one line per callback in call order, so a single QStringList comparison checks both
// which calls were made and their sequence.
struct RecordingDelegate final : KLMultiCollectionObserverDelegate
{
  QStringList calls;
  void multiCollectionObserverDidAddCollection(KLMultiCollectionObserver &, const KLCollectionPtr &collection,
                                               const KLFetchResultPtr &fetchResult) override
  {
    // The number in parentheses is the count of the fetch result handed with the added collection,
    // so "add A4 (2)" means A4 came with its two assets a and b.
    calls << QStringLiteral("add %1 (%2)").arg(collection->uuid()).arg(fetchResult->count());
  }
  void multiCollectionObserverDidRemoveCollection(KLMultiCollectionObserver &,
                                                  const KLCollectionPtr &collection) override
  {
    calls << QStringLiteral("remove %1").arg(collection->uuid());
  }
  void multiCollectionObserverFetchResultDidChange(KLMultiCollectionObserver &, const KLFetchResultPtr &,
                                                   const KLFetchResultChangeDetails &details) override
  {
    calls << QStringLiteral("change %1").arg(details.description());
  }
};

} // namespace

TEST(KLMultiCollectionObserverTests, StartsOnStoreCopiesAndReportsFolderChanges)
{
  // This store's assets carry the library identifier "L" in the results below, and the second
  // store's carry "M".
  auto store = storeWithAssets({"a", "b", "c"});
  auto otherLibrary = storeWithAssets({"x"}, QStringLiteral("M"));
  auto folder = store->addFolder("F", "Folder");
  store->addAlbum("A1", "One", {"a"}, "F");
  store->addFolder("S", "Sub", "F");
  store->addAlbum("A2", "Two", {"b", "c"}, "S");
  auto loose = store->addAlbum("A3", "Three", {"c"});
  auto foreign = otherLibrary->addAlbum("X", "Foreign", {"x"});

  // The three collections come from two libraries, so the observer holds two library stores.
  auto observer = KLMultiCollectionObserver::make({folder, loose, foreign});
  EXPECT_EQ(observer->libraryStores().size(), 2);
  auto delegate = std::make_shared<RecordingDelegate>();
  observer->setDelegate(delegate);
  // The folder is expanded to every album under it, including A2 inside subfolder S. The results
  // come back keyed by identifier, ordered by library and then uuid.
  const auto fetchResults = observer->startObserving();
  ASSERT_TRUE(fetchResults);
  QStringList found;
  for (const auto &[identifier, fetchResult] : *fetchResults)
    found
        << QStringLiteral("%1:%2=%3").arg(identifier.libraryIdentifier(), identifier.uuid()).arg(fetchResult->count());
  EXPECT_EQ(found, (QStringList{"L:A1=1", "L:A2=2", "L:A3=1", "M:X=1"}));
  // The albums found at the start are handed back, not told to the delegate, which stays the delegate.
  EXPECT_TRUE(delegate->calls.isEmpty());
  EXPECT_EQ(observer->delegate(), delegate);
  // Starting a second time gives an empty result, so observation starts only once.
  EXPECT_FALSE(observer->startObserving());

  // The folder loses its first child and gains a new album at the end.
  auto fakeFolder = std::static_pointer_cast<fake::FakeFolder>(folder);
  auto added = store->addAlbum("A4", "Four", {"a", "b"});
  fakeFolder->children.erase(fakeFolder->children.begin());
  fakeFolder->children.push_back(added);
  // Folder F started with children A1 and S, and now holds S and A4. The inserted position {1}
  // refers to the new list (A4), and the removed position {0} refers to the old list (A1).
  observer->handleChangeNotification(fakeFolder,
                                     KLFetchResultChangeDetails(RLIndexSet{1}, std::nullopt, RLIndexSet{0}));
  // Positions that do not fit the lists are skipped.
  observer->handleChangeNotification(fakeFolder,
                                     KLFetchResultChangeDetails(RLIndexSet{9}, std::nullopt, RLIndexSet{9}));
  // The details' description is forwarded as it is, which gives the "change inserted: [0..<1];
  // removed: []" line.
  observer->fetchResultDidChange(fetchResults->begin()->second,
                                 KLFetchResultChangeDetails(RLIndexSet{0}, std::nullopt, RLIndexSet{}));
  // The removal is reported before the addition, and the out-of-range notification added nothing.
  EXPECT_EQ(delegate->calls, (QStringList{"remove A1", "add A4 (2)", "change inserted: [0..<1]; removed: []"}));

  // Without a delegate changes are absorbed, but the child list still follows.
  observer->setDelegate(nullptr);
  // Removed positions 0 and 1 are S and A4. No delegate hears of them, but the observer still
  // drops them from its copy of the children.
  fakeFolder->children.clear();
  observer->handleChangeNotification(fakeFolder,
                                     KLFetchResultChangeDetails(RLIndexSet{}, std::nullopt, RLIndexSet{0, 1}));
  observer->setDelegate(delegate);
  fakeFolder->children.push_back(loose);
  // A3 is already observed as a loose album, yet joining the folder still reports an add. That add
  // lands at position 0 only because the earlier removal was applied.
  observer->handleChangeNotification(fakeFolder, KLFetchResultChangeDetails(RLIndexSet{0}, std::nullopt, RLIndexSet{}));
  EXPECT_EQ(delegate->calls.last(), QStringLiteral("add A3 (1)"));
}
