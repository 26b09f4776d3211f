/*
 * Exercises the simple library store, an in-memory store that keeps added assets in order, counts
 * photos against everything else, and refuses editing operations. Helpers build a fixed
 * descriptor, add an asset of a chosen media kind with an optional file resource through the
 * store, and list uuids in order. The checks cover an empty store's answers and refusals,
 * insertion order and counts, comparison payloads, deletion reaching nested albums, copies, and
 * smart albums built from version info.
 */
#include "stores/simple/KLSimpleAsset.h"
#include "stores/simple/KLSimpleAssetResource.h"
#include "stores/simple/KLSimpleCollections.h"
#include "stores/simple/KLSimpleLibraryStore.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/fetch/KLFetchResult.h"

#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

KLLibraryDescriptor descriptor()
{
  // The identifier and name here are what the copy and payload checks expect to see again.
  return KLLibraryDescriptor(QStringLiteral("IMPORT-1"), QUrl::fromLocalFile(QStringLiteral("/tmp/drop")),
                             QStringLiteral("Import"));
}

// The file resource is added only for a non-empty path; the file itself need not exist, since only
// its URL is used.
std::shared_ptr<KLSimpleAsset> addAsset(const std::shared_ptr<KLSimpleLibraryStore> &store, const QString &uuid,
                                        PHAssetMediaType mediaType, const QString &file = {})
{
  auto asset = KLSimpleAsset::make(store, uuid);
  asset->values().mediaType = mediaType;
  if (!file.isEmpty())
    asset->addAssetResource(std::make_shared<KLSimpleAssetResource>(QUrl::fromLocalFile(file), uuid,
                                                                    QStringLiteral("file"), std::nullopt, store));
  // Unlike the bare factory, this registers the asset, so it shows up in counts and fetches.
  store->addAsset(asset);
  return asset;
}

QStringList uuidsOf(const std::vector<KLAssetPtr> &assets)
{
  QStringList uuids;
  for (const auto &asset : assets)
    uuids.append(asset->uuid());
  return uuids;
}

} // namespace

TEST(KLSimpleLibraryStoreTests, NewStoreIsEmptyAndRefusesChanges)
{
  const auto store = KLSimpleLibraryStore::make(descriptor());
  // Version info exists even though none was passed to make.
  ASSERT_NE(store->versionInfo(), nullptr);
  EXPECT_EQ(store->assetCount(), 0);
  EXPECT_EQ(store->photoCount(), 0);
  EXPECT_EQ(store->videoCount(), 0);
  EXPECT_TRUE(store->allAssetUuids().isEmpty());
  EXPECT_EQ(store->fetchAsset(QStringLiteral("X"), false), nullptr);
  EXPECT_EQ(store->comparisonPayload(QStringLiteral("X")), std::nullopt);
  EXPECT_EQ(store->fetchAssets({QStringLiteral("X")})->count(), 0);
  // A null token asks for every change; an empty store inserts nothing.
  const auto iterator = store->assetChangeIterator(nullptr);
  ASSERT_OK(iterator);
  EXPECT_TRUE((*iterator)->insertedAssets().empty());
  EXPECT_EQ(store->currentChangeToken(), nullptr);

  EXPECT_FALSE(store->canDeleteAssets());
  EXPECT_FALSE(store->canImportAssets());
  ASSERT_TRUE(store->deleteAssetsError().has_value());
  EXPECT_EQ(store->deleteAssetsError()->localizedDescription(), QStringLiteral("Deleting photos unsupported"));
  const auto folder = store->operationToCreateFolder(QStringLiteral("F"), std::nullopt);
  ASSERT_FALSE(folder);
  // The messages name the store class, and the error code is -1.
  EXPECT_EQ(folder.error().localizedDescription(),
            QStringLiteral("Creating folders not supported for VelmoraSimpleStore.KLSimpleLibraryStore"));
  EXPECT_EQ(folder.error().code(), -1);
  const auto deletion = store->operationToDeleteCollections({});
  ASSERT_FALSE(deletion);
  EXPECT_EQ(deletion.error().localizedDescription(),
            QStringLiteral("Deleting albums is not supported in VelmoraSimpleStore.KLSimpleLibraryStore"));
  // These operations return nullptr instead of an error.
  EXPECT_EQ(store->operationToCreateAlbum(QStringLiteral("A"), std::nullopt, nullptr, false, nullptr), nullptr);
  EXPECT_EQ(store->operationToAdd(nullptr, nullptr), nullptr);
  EXPECT_EQ(store->createSharedCollectionList(), nullptr);
}

// Photos are image assets; everything else (audio and unknown media types too) counts as a video.
TEST(KLSimpleLibraryStoreTests, AddingListsAndCountsInOrder)
{
  const auto store = KLSimpleLibraryStore::make(descriptor());
  addAsset(store, QStringLiteral("V"), PHAssetMediaTypeVideo);
  addAsset(store, QStringLiteral("P"), PHAssetMediaTypeImage, QStringLiteral("/tmp/p.jpg"));
  addAsset(store, QStringLiteral("A"), PHAssetMediaTypeAudio);
  addAsset(store, QStringLiteral("U"), PHAssetMediaTypeUnknown);

  EXPECT_EQ(store->assetCount(), 4);
  EXPECT_EQ(store->photoCount(), 1);
  // Audio and unknown kinds count as videos, so three of the four are videos.
  EXPECT_EQ(store->videoCount(), 3);
  EXPECT_EQ(store->backingAssetCount(), store->totalAssetCount());
  const KLCollectionPtr allPhotos = store->allPhotosCollection();
  ASSERT_NE(allPhotos, nullptr);
  // Each call returns the same collection object.
  EXPECT_EQ(allPhotos, store->allPhotosCollection());
  EXPECT_EQ(uuidsOf(allPhotos->orderedPhotos()), (QStringList{"V", "P", "A", "U"}));
  // The change iterator from a null token lists inserted assets in the order they were added.
  EXPECT_EQ(uuidsOf((*store->assetChangeIterator(nullptr))->insertedAssets()), (QStringList{"V", "P", "A", "U"}));
  EXPECT_EQ(store->fetchAsset(QStringLiteral("P"), false)->uuid(), QStringLiteral("P"));
  // The missing uuid is skipped, leaving a count of 1.
  EXPECT_EQ(store->fetchAssets({QStringLiteral("P"), QStringLiteral("missing")})->count(), 1);

  const auto payload = store->comparisonPayload(QStringLiteral("P"));
  ASSERT_TRUE(payload.has_value());
  // The payload takes its URL from the asset's file resource.
  EXPECT_EQ(payload->fileURL(), QUrl::fromLocalFile(QStringLiteral("/tmp/p.jpg")));
  EXPECT_EQ(payload->assetUuid(), QStringLiteral("P"));
  EXPECT_EQ(payload->libraryIdentifier(), QStringLiteral("IMPORT-1"));
}

// A deleted asset leaves the map, the all-photos album and every album below the root lists, and its counter.
TEST(KLSimpleLibraryStoreTests, DeletingRemovesEverywhere)
{
  const auto store = KLSimpleLibraryStore::make(descriptor());
  const auto video = addAsset(store, QStringLiteral("V"), PHAssetMediaTypeVideo);
  const auto photo = addAsset(store, QStringLiteral("P"), PHAssetMediaTypeImage);
  // The top-level list is expected to be a KLSimpleCollectionList, so folders can be created under
  // it.
  auto top = std::dynamic_pointer_cast<KLSimpleCollectionList>(store->topLevelAlbumsCollectionList());
  ASSERT_NE(top, nullptr);
  const auto folder =
      KLSimpleCollectionList::make(store->weakStore(), std::nullopt, QStringLiteral("Trip"), KLAlbumTypes::folder, top);
  const auto album = KLSimpleAssetCollection::make(store->weakStore(), std::nullopt, QStringLiteral("Day 1"), folder);
  album->addAsset(video);
  album->addAsset(photo);

  // Deletion reaches the album nested inside a folder below the top-level list, as the checks
  // after it show.
  store->deleteAssetUuid(QStringLiteral("V"));
  EXPECT_EQ(store->assetCount(), 1);
  EXPECT_EQ(store->videoCount(), 0);
  EXPECT_EQ(store->photoCount(), 1);
  EXPECT_EQ(store->fetchAsset(QStringLiteral("V"), false), nullptr);
  EXPECT_EQ(uuidsOf(store->allPhotosCollection()->orderedPhotos()), QStringList{"P"});
  EXPECT_EQ(uuidsOf(album->orderedPhotos()), QStringList{"P"});
  EXPECT_EQ(album->assetCount(), (KLAssetCount{1, 0}));

  // An unknown uuid leaves the store unchanged.
  store->deleteAssetUuid(QStringLiteral("nothing"));
  EXPECT_EQ(store->assetCount(), 1);
  EXPECT_EQ(store->photoCount(), 1);
}

TEST(KLSimpleLibraryStoreTests, CopyIsEmptyOnTheSameLibrary)
{
  const auto store = KLSimpleLibraryStore::make(descriptor());
  addAsset(store, QStringLiteral("P"), PHAssetMediaTypeImage);
  // The copy shares the descriptor but starts without assets.
  const KLLibraryStorePtr copy = store->createCopy();
  ASSERT_NE(copy, store);
  EXPECT_EQ(copy->assetCount(), 0);
  EXPECT_EQ(copy->libraryIdentifier(), QStringLiteral("IMPORT-1"));
  EXPECT_EQ(copy->libraryName(), QStringLiteral("Import"));
}

// The smart-album types of the version become simple albums; without a name of their own they are named after their
// subtype, and they are given their parent without becoming its child.
TEST(KLSimpleLibraryStoreTests, SmartAlbumTypesBecomeSimpleAlbums)
{
  // Two smart-album entries in the version info; only the second has a name of its own.
  const QVariantList types{QVariantMap{{QStringLiteral("albumType"), qint64(KLAlbumTypes::smartAlbum.rawValue())},
                                       {QStringLiteral("assetCollectionType"), qint64(2)},
                                       {QStringLiteral("assetCollectionSubtype"), qint64(203)}},
                           QVariantMap{{QStringLiteral("albumType"), qint64(KLAlbumTypes::smartAlbum.rawValue())},
                                       {QStringLiteral("assetCollectionType"), qint64(2)},
                                       {QStringLiteral("assetCollectionSubtype"), qint64(202)},
                                       {QStringLiteral("customName"), QStringLiteral("Videos")}}};
  const auto version = std::make_shared<KLVersionInfo>(QVariantMap{{kKLVersionAlbumTypeInfoList, types}});
  // Built directly so that the version info above is used instead of the one make supplies.
  const auto store = std::make_shared<KLSimpleLibraryStore>(descriptor(), version);
  const auto parent = KLSimpleCollectionList::make(store->weakStore(), std::nullopt, QStringLiteral("P"),
                                                   KLAlbumTypes::folder, nullptr);

  const KLCollectionPtr unnamed = store->createCollection(203, parent);
  ASSERT_NE(unnamed, nullptr);
  // Without a name of its own, the name is built from the subtype number.
  EXPECT_EQ(unnamed->name(), QStringLiteral("Special subtype 203"));
  EXPECT_EQ(unnamed->albumType(), KLAlbumTypes::smartAlbum);
  EXPECT_EQ(unnamed->parent(), parent);
  // The parent is set on the album, but the album is not added to the parent's children.
  EXPECT_TRUE(parent->childCollections().empty());
  EXPECT_EQ(store->createCollection(202, nullptr)->name(), QStringLiteral("Videos"));
  // A subtype missing from the version info gives nullptr.
  EXPECT_EQ(store->createCollection(999, nullptr), nullptr);
}
