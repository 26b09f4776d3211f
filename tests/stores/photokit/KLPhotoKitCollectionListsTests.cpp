/*
 * Tests the store's top-level album list over a new library that the fixture fills, through the
 * framework, with one album "First" and one folder "Folder" before it opens the store.
 * rootChildren gives the framework's own list of the root's children, against which the list's
 * children and index map are checked. rootChangeOf takes that list, runs a change block, waits for
 * the library to report the change and asks it for details relative to the earlier list. The tests
 * cover the index map that skips children with a custom parent folder, change details passed on
 * unchanged until the children exist and translated after, and the fixed shared-albums list.
 */
#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "stores/photokit/KLPhotoKitCollectionLists.h"
#include "stores/photokit/KLPhotoKitStore.h"
#include "tests/stores/photokit/PhotoKitStoreTestSupport.h"

#include <QTemporaryDir>

#include <mutex>

using namespace velmora;
using namespace velmora::photokit_test;

namespace {

// Keeps the last change the library reported.
class ChangeCatcher final : public PHPhotoLibraryChangeObserver
{
public:
  // Takes the lock because take() is polled by the test while the library may report a change from
  // another thread.
  void photoLibraryDidChange(const PHChange &change) override
  {
    std::lock_guard lock(mutex);
    last = change;
  }
  std::optional<PHChange> take()
  {
    std::lock_guard lock(mutex);
    // std::exchange hands back the stored change and empties the slot, so each change is taken
    // once and later polls see nothing until the library reports again.
    return std::exchange(last, std::nullopt);
  }
  std::mutex mutex;
  std::optional<PHChange> last;
};

class KLPhotoKitCollectionListsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    path = makeLibrary(folder);
    library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    // Both objects are created in one change block before the store is opened, so the store's
    // first reading already holds them.
    change(*library, [] {
      PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("First"));
      PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(QStringLiteral("Folder"));
    });
    store = openStore(path);
    ASSERT_TRUE(store);
    // The cast gives null when the store's list is of another type, and the assertion then ends
    // the set-up.
    list = std::dynamic_pointer_cast<KLPhotoKitTopLevelAlbumsCollectionList>(store->topLevelAlbumsCollectionList());
    ASSERT_TRUE(list);
  }

  PHFetchResult<PHCollection> rootChildren() const
  {
    return PHCollection::fetchCollectionsInCollectionList(*list->collectionList(), store->libraryFetchOptions());
  }

  // The framework's change of the root's children made by `block`.
  std::optional<PHFetchResultChangeDetails<PHCollection>> rootChangeOf(const std::function<void()> &block)
  {
    // Taken before the change runs, because change details are computed relative to an earlier
    // fetch result.
    const PHFetchResult<PHCollection> before = rootChildren();
    auto catcher = std::make_shared<ChangeCatcher>();
    // The catcher is registered before the block runs so the change it causes cannot be reported
    // unseen.
    library->registerChangeObserver(catcher);
    change(*library, block);
    std::optional<PHChange> caught;
    // The assignment inside the condition keeps the taken change; if the wait runs out, caught
    // stays empty and the helper returns nullopt.
    test::waitUntil([&] { return (caught = catcher->take()).has_value(); });
    library->unregisterChangeObserver(catcher.get());
    if (!caught)
      return std::nullopt;
    return caught->changeDetailsForFetchResult(before);
  }

  QTemporaryDir folder;
  QString path;
  PHPhotoLibraryPtr library;
  std::shared_ptr<KLPhotoKitStore> store;
  std::shared_ptr<KLPhotoKitTopLevelAlbumsCollectionList> list;
};

QStringList namesOf(const std::vector<KLCollectionPtr> &collections)
{
  QStringList names;
  for (const KLCollectionPtr &collection : collections)
    names.append(collection->name());
  return names;
}

} // namespace

TEST_F(KLPhotoKitCollectionListsTest, theTopLevelListShowsTheRootChildrenWithoutACustomParentFolder)
{
  // No map exists before the children are first asked for; it is built together with them.
  EXPECT_FALSE(list->childCollectionIndexMap());
  const std::vector<KLCollectionPtr> children = list->childCollections();
  const QStringList names = namesOf(children);
  EXPECT_TRUE(names.contains(QStringLiteral("First")));
  EXPECT_TRUE(names.contains(QStringLiteral("Folder")));
  for (const KLCollectionPtr &child : children)
    EXPECT_EQ(child->parent(), list) << qPrintable(child->name());

  // The map names, for each shown child, its place among the framework's children, skipping the ones that have
  // a custom parent folder.
  const std::optional<RLIndexMap> map = list->childCollectionIndexMap();
  ASSERT_TRUE(map);
  ASSERT_EQ(map->count(), qint64(children.size()));
  const PHFetchResult<PHCollection> framework = rootChildren();
  // Each shown position maps to a framework index, and the framework's child there must be the
  // same collection, matched by local identifier against uuid.
  for (qint64 position = 0; position < map->count(); ++position) {
    const PHCollectionPtr child = framework.objectAtIndex(map->indexForIndex(position));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->localIdentifier(), children[size_t(position)]->uuid());
  }
  // Every framework child with a custom parent folder must be absent from the shown names.
  for (qsizetype index = 0; index < framework.count(); ++index) {
    const std::shared_ptr<KLAlbumTypeInfo> info = store->albumTypeInfoForCollection(*framework.objectAtIndex(index));
    if (info && info->customParentFolderUuid()) {
      EXPECT_FALSE(names.contains(framework.objectAtIndex(index)->localizedTitle()));
    }
  }
}

TEST_F(KLPhotoKitCollectionListsTest, changesArePassedOnUntilTheChildrenAreMadeThenTranslated)
{
  // The children have not been asked for yet, so there is no map and the framework's inserted
  // indexes come back unchanged.
  std::optional<PHFetchResultChangeDetails<PHCollection>> details = rootChangeOf(
      [] { PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("Second")); });
  ASSERT_TRUE(details);
  const std::optional<KLFetchResultChangeDetails> untranslated = list->changeDetails(*details);
  ASSERT_TRUE(untranslated);
  EXPECT_EQ(untranslated->insertedIndexes(), details->insertedIndexes());

  // Asking for the children builds the map, so the next change is translated.
  const std::vector<KLCollectionPtr> children = list->childCollections();
  details = rootChangeOf(
      [] { PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("Third")); });
  ASSERT_TRUE(details);
  ASSERT_TRUE(details->insertedIndexes());
  const std::optional<KLFetchResultChangeDetails> translated = list->changeDetails(*details);
  ASSERT_TRUE(translated);
  ASSERT_TRUE(translated->insertedIndexes());
  // The new album lands after every shown child: its shown position is the number of children shown before it.
  const qint64 frameworkIndex = *details->insertedIndexes()->first();
  const PHFetchResult<PHCollection> after = rootChildren();
  qint64 shownBefore = 0;
  // Counts the framework children before the inserted one that are shown; for example, framework
  // index 3 with one custom-parent child among indexes 0 to 2 gives 2.
  for (qint64 index = 0; index < frameworkIndex; ++index) {
    const std::shared_ptr<KLAlbumTypeInfo> info = store->albumTypeInfoForCollection(*after.objectAtIndex(index));
    if (!info || !info->customParentFolderUuid())
      ++shownBefore;
  }
  EXPECT_EQ(*translated->insertedIndexes()->first(), shownBefore);
  // Equal to the number of children shown before the change, so the new album becomes the last
  // shown child.
  EXPECT_EQ(qint64(children.size()), shownBefore);
}

TEST_F(KLPhotoKitCollectionListsTest, theSharedAlbumsListIsFixedAtItsFirstUse)
{
  // The list is not read from the library: its uuid, name, type and sort key are fixed, it has no
  // parent and it holds no assets.
  const KLCollectionPtr shared = store->createSharedCollectionList();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->uuid(), QStringLiteral("iCloudSharedAlbums"));
  EXPECT_EQ(shared->name(), QStringLiteral("iCloud Shared Albums"));
  EXPECT_EQ(shared->albumType(), KLAlbumTypes::iCloud);
  EXPECT_FALSE(shared->parent());
  ASSERT_TRUE(shared->asCollectionList());
  EXPECT_TRUE(shared->isEmpty());
  EXPECT_EQ(shared->assetCount(), KLAssetCount::zero());
  EXPECT_EQ(shared->fetchAssets(std::nullopt, std::nullopt)->count(), 0);
  EXPECT_FALSE(shared->canDelete());
  EXPECT_FALSE(shared->canEditName());
  EXPECT_EQ(shared->customSortKey(), 1);
}
