/*
 * Exercises the simple collection types, folders as collection lists and albums as asset
 * collections, on a store that holds no files. Fixture helpers make unregistered assets with a
 * chosen media kind and filename, and make folders or albums from the store's weak handle and an
 * optional parent. Creating one with a parent appends it to that parent's children, while add()
 * appends without setting a parent. The checks cover child order, parent and root links, key-value
 * access, album counts and fetches, and how a folder's photo list is taken once.
 */
#include "stores/simple/KLSimpleAsset.h"
#include "stores/simple/KLSimpleCollections.h"
#include "stores/simple/KLSimpleLibraryStore.h"

#include "librarystore/fetch/KLFetchResult.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

class KLSimpleCollectionsTests : public ::testing::Test
{
protected:
  // The asset is never added to the store, so the store's own counts stay untouched.
  std::shared_ptr<KLSimpleAsset> asset(const QString &uuid, PHAssetMediaType mediaType, const QString &filename)
  {
    auto made = KLSimpleAsset::make(m_store, uuid);
    made->values().mediaType = mediaType;
    made->values().filename = filename;
    return made;
  }
  std::shared_ptr<KLSimpleCollectionList> folder(const QString &name,
                                                 const std::shared_ptr<KLSimpleCollectionList> &parent = nullptr)
  {
    return KLSimpleCollectionList::make(m_store->weakStore(), std::nullopt, name, KLAlbumTypes::folder, parent);
  }
  std::shared_ptr<KLSimpleAssetCollection> album(const QString &name,
                                                 const std::shared_ptr<KLSimpleCollectionList> &parent = nullptr)
  {
    return KLSimpleAssetCollection::make(m_store->weakStore(), std::nullopt, name, parent);
  }

  std::shared_ptr<KLSimpleLibraryStore> m_store = KLSimpleLibraryStore::make(KLLibraryDescriptor(
      QStringLiteral("IMPORT-1"), QUrl::fromLocalFile(QStringLiteral("/tmp")), QStringLiteral("Import")));
};

// Keeps the fetch order, so comparisons check ordering as well as membership.
QStringList uuidsOf(const KLFetchResult &result)
{
  QStringList uuids;
  for (const auto &asset : KLFetchResultAllAssets(result))
    uuids.append(asset->uuid());
  return uuids;
}

} // namespace

TEST_F(KLSimpleCollectionsTests, HierarchyIsBuiltInOrder)
{
  const auto root = folder(QStringLiteral("Drop"));
  const auto first = album(QStringLiteral("First"), root);
  const auto sub = folder(QStringLiteral("Sub"), root);
  const auto loose = album(QStringLiteral("Loose"));
  root->add(loose);

  // Children appear in creation order, followed by the one appended with add().
  const std::vector<KLCollectionPtr> expected{first, sub, loose};
  EXPECT_EQ(root->childCollections(), expected);
  EXPECT_EQ(first->parent(), root);
  EXPECT_EQ(loose->parent(), nullptr); // add() leaves the parent alone
  EXPECT_TRUE(first->canSortManually());
  // Albums can be sorted by hand and folders cannot.
  EXPECT_FALSE(sub->canSortManually());
  EXPECT_TRUE(first->isLeaf());
  EXPECT_FALSE(sub->isLeaf());

  // The childCollections key gives the same list as a QVariant list, so index 1 is the sub folder.
  const auto byKey = root->valueForKey(QStringLiteral("childCollections"));
  ASSERT_OK(byKey);
  ASSERT_EQ(byKey->toList().size(), 3);
  EXPECT_EQ(RLFromVariant<KLCollectionPtr>(byKey->toList().at(1)), std::optional<KLCollectionPtr>(sub));

  // A collection without a parent has no root; a folder without a parent is its own root.
  EXPECT_EQ(loose->rootCollectionList(), nullptr);
  EXPECT_EQ(root->rootCollectionList(), root);
  EXPECT_EQ(first->rootCollectionList(), root);

  // The rename reports success but leaves the name as it was.
  ASSERT_OK(first->changeName(QStringLiteral("Renamed")));
  EXPECT_EQ(first->name(), QStringLiteral("First"));
}

// Counts follow the album's list, deletions included; the media type does not filter an album's fetch.
TEST_F(KLSimpleCollectionsTests, AlbumCountsAndFetches)
{
  const auto trip = album(QStringLiteral("Trip"));
  const auto photo = asset(QStringLiteral("P"), PHAssetMediaTypeImage, QStringLiteral("b.jpg"));
  const auto video = asset(QStringLiteral("V"), PHAssetMediaTypeVideo, QStringLiteral("a.mov"));
  EXPECT_TRUE(trip->isEmpty());
  trip->addAsset(photo);
  trip->addAsset(video);
  // KLAssetCount holds photos first, then videos: after one photo and one video it is {1, 1}, and
  // deleting V below leaves {1, 0}.
  EXPECT_EQ(trip->assetCount(), (KLAssetCount{1, 1}));

  // The video filter is ignored, so both assets return in insertion order.
  EXPECT_EQ(uuidsOf(*trip->fetchAssets(std::nullopt, PHAssetMediaTypeVideo)), (QStringList{"P", "V"}));
  // Sorting by filename puts a.mov (V) before b.jpg (P).
  EXPECT_EQ(uuidsOf(*trip->fetchAssets(KLKeySortDescriptor{QStringLiteral("filename")}, std::nullopt)),
            (QStringList{"V", "P"}));

  trip->deleteAssetUuid(QStringLiteral("V"));
  EXPECT_EQ(trip->assetCount(), (KLAssetCount{1, 0}));
  EXPECT_FALSE(trip->isEmpty());
  trip->deleteAssetUuid(QStringLiteral("P"));
  EXPECT_TRUE(trip->isEmpty());
  EXPECT_EQ(trip->assetCount(), (KLAssetCount{0, 0}));
}

// A folder's photos are taken once, at the first read; a folder of empty albums is still not empty.
TEST_F(KLSimpleCollectionsTests, FolderPhotosAreKeptFromTheFirstRead)
{
  const auto root = folder(QStringLiteral("Drop"));
  const auto a = album(QStringLiteral("A"), root);
  const auto b = album(QStringLiteral("B"), root);
  EXPECT_FALSE(root->isEmpty());
  // Reading the photos now fixes the folder's list while both albums are still empty.
  EXPECT_TRUE(root->orderedPhotos().empty());

  a->addAsset(asset(QStringLiteral("P"), PHAssetMediaTypeImage, QStringLiteral("p.jpg")));
  // P added later does not appear in the kept list, while the fetch below does see it.
  EXPECT_TRUE(root->orderedPhotos().empty());
  EXPECT_EQ(uuidsOf(*root->fetchAssets(std::nullopt, std::nullopt)), QStringList{"P"});

  const auto fresh = folder(QStringLiteral("Fresh"));
  const auto c = album(QStringLiteral("C"), fresh);
  c->addAsset(asset(QStringLiteral("V"), PHAssetMediaTypeVideo, QStringLiteral("v.mov")));
  c->addAsset(asset(QStringLiteral("Q"), PHAssetMediaTypeImage, QStringLiteral("q.jpg")));
  // This folder is read only after both assets were added, so its list holds both.
  EXPECT_EQ(fresh->orderedPhotos().size(), 2u);
  EXPECT_EQ(fresh->assetCount(), (KLAssetCount{1, 1}));
}
