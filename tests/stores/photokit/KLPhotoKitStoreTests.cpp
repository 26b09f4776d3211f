/*
 * Tests a store that reads a photo library package: opening and version checks, live counts, one
 * asset object per identifier, native sort orders, sidebar collections, libraries from the
 * synthetic builder, change observation, change iterators, type registration and the operation
 * factories. The test-support helpers create a library in a temporary folder, add photos to it and
 * open a store over it. The `change` helper edits the library through change requests, so a test
 * can check that the store picks up edits made after it opened. Tests that turn on observation or
 * alter the store type registry undo that before they end, so later tests start from the default
 * state.
 */
#include "appfoundation/analytics/KLAnalytics.h"
#include "appfoundation/library/KLPhotoAppType.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "librarystore/selection/KLAssetSelection.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/SyntheticLibrary.h"
#include "stores/photokit/KLPhotoKitAddPhotosToAlbumOperation.h"
#include "stores/photokit/KLPhotoKitAsset.h"
#include "stores/photokit/KLPhotoKitCreateAlbumOperation.h"
#include "stores/photokit/KLPhotoKitCreateFolderOperation.h"
#include "stores/photokit/KLPhotoKitFetchResult.h"
#include "stores/photokit/KLPhotoKitStore.h"
#include "stores/photokit/KLPhotoKitStoreRegistration.h"
#include "tests/stores/photokit/PhotoKitStoreTestSupport.h"
#include "tests/support/TestLogging.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

using namespace velmora;
using namespace velmora::photokit_test;

namespace {

// Returns the localized description, so tests can compare the exact message a user would see.
QString errorText(const RLError &error)
{
  return error.localizedDescription();
}

} // namespace

// --- Opening and version checks ----------------------------------------------------------------------------------

TEST(KLPhotoKitStoreOpening, aMissingLibraryIsNotFound)
{
  // The temporary folder exists, but nothing is created at the package path inside it.
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("Missing.photoslibrary"));
  // A package that cannot be found comes back as an error in the library domain with code 1104,
  // and createNewStore gives nullptr for the same descriptor instead of an error.
  RLResult<std::shared_ptr<KLPhotoKitStore>> store = KLPhotoKitStore::make(descriptorFor(path), false, nullptr);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().domain(), KLLibraryErrorDomain);
  EXPECT_EQ(store.error().code(), 1104);
  EXPECT_EQ(errorText(store.error()), QStringLiteral("The library could not be found"));
  EXPECT_EQ(KLPhotoKitStore::createNewStore(descriptorFor(path), false), nullptr);
}

TEST(KLPhotoKitStoreOpening, aPackageWithoutItsDatabaseFolderWasRestoredFromABackup)
{
  QTemporaryDir folder;
  const QString path = makeLibrary(folder);
  // Removing only the database folder leaves the package in place. The version check reads that
  // state as a library restored from a backup: code 1112, with a single "Restore Library" recovery
  // option.
  ASSERT_TRUE(QDir(path + QStringLiteral("/database")).removeRecursively());
  RLResult<KLVersionInfoPtr> checked =
      KLPhotoKitStore::checkPhotoKitDatabaseVersion(QUrl::fromLocalFile(path), false, nullptr);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().domain(), KLLibraryErrorDomain);
  EXPECT_EQ(checked.error().code(), 1112);
  EXPECT_TRUE(
      errorText(checked.error()).startsWith(QStringLiteral("The library at ") + path + QStringLiteral(" appears")));
  EXPECT_EQ(checked.error().localizedRecoveryOptions(), QStringList{QStringLiteral("Restore Library")});
}

TEST(KLPhotoKitStoreOpening, anUnreadableDataModelVersionIsUndeterminedAndLoggedOnlyWithALogger)
{
  QTemporaryDir folder;
  const QString path = makeLibrary(folder);
  // Every DataModelVersion file in the database folder is deleted, and so is the one at the
  // package root, which leaves no source for the version. The root removal is not asserted because
  // that file may not exist.
  for (const QString &name : QDir(path + QStringLiteral("/database")).entryList({QStringLiteral("DataModelVersion*")}))
    ASSERT_TRUE(QFile::remove(path + QStringLiteral("/database/") + name));
  QFile::remove(path + QStringLiteral("/DataModelVersion.plist"));
  EXPECT_FALSE(KLPhotoKitStore::canLoad(QUrl::fromLocalFile(path)));

  // With a collecting logger the failed check must return code -1 and also write the "No data
  // model version" line.
  auto writer = std::make_shared<test::CollectingWriter>();
  RLResult<KLVersionInfoPtr> checked =
      KLPhotoKitStore::checkPhotoKitDatabaseVersion(QUrl::fromLocalFile(path), false, test::collectingLogger(writer));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code(), -1);
  EXPECT_EQ(errorText(checked.error()), QStringLiteral("Could not determine version of library at ") + path);
  EXPECT_TRUE(writer->snapshot().contains(QStringLiteral("No data model version for ") + path));
  EXPECT_EQ(KLPhotoKitStore::createNewStore(descriptorFor(path), false), nullptr);
}

TEST(KLPhotoKitStoreOpening, aBuiltLibraryOpensWithItsVersionAndDefaults)
{
  QTemporaryDir folder;
  const QString path = makeLibrary(folder);
  EXPECT_TRUE(KLPhotoKitStore::canLoad(QUrl::fromLocalFile(path)));
  const std::shared_ptr<KLPhotoKitStore> store = openStore(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->versionInfo());
  EXPECT_FALSE(store->photoLibrary()->unavailabilityReason());
  EXPECT_EQ(store->photoLibrary()->photoLibraryURL(), path);
  // A freshly opened store does not observe changes until setObserveChanges(true) is called.
  EXPECT_FALSE(store->observeChanges());
  EXPECT_TRUE(store->supportsIndexedSearch());
  EXPECT_TRUE(store->canImportAssets());
  EXPECT_TRUE(store->canDeleteAssets());
  EXPECT_TRUE(store->canEditAssets());
  EXPECT_FALSE(store->deleteAssetsError());
  EXPECT_EQ(store->assetCachePolicy(), KLAssetCachePolicy::weak);
  const QVariantMap debug = store->debugDictionary();
  EXPECT_TRUE(debug.contains(QStringLiteral("libraryDescriptor")));
  EXPECT_TRUE(debug.contains(QStringLiteral("versionInfo")));

  // The same descriptor, opened through the generic factory, yields a store that reports the class
  // name KLPhotoKitStore.
  const KLLibraryStorePtr registered = KLPhotoKitStore::createNewStore(descriptorFor(path), true);
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->className(), QStringLiteral("KLPhotoKitStore"));
}

TEST(KLPhotoKitStoreOpening, aCopyHasItsOwnLibraryObjectAndCachesAndDoesNotObserve)
{
  QTemporaryDir folder;
  const QString path = makeLibrary(folder);
  // One photo is added before the store opens, so the store and its copy can both fetch it.
  const QStringList ids = addPhotos(*PHPhotoLibrary::initWithPhotoLibraryURL(path), 1);
  const std::shared_ptr<KLPhotoKitStore> store = openStore(path);
  ASSERT_TRUE(store);
  // Observation is switched on before copying to show that the copy does not take it over; it is
  // switched off again at the end so no observer outlives the test.
  store->setObserveChanges(true);
  const auto copy = std::dynamic_pointer_cast<KLPhotoKitStore>(store->createCopy());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, store);
  EXPECT_NE(copy->photoLibrary(), store->photoLibrary());
  // The version info object is shared between the two stores, but each has its own library object
  // and asset cache, so the same identifier yields two different asset objects.
  EXPECT_EQ(copy->versionInfo(), store->versionInfo());
  EXPECT_FALSE(copy->observeChanges());
  const KLAssetPtr original = store->fetchAsset(ids.first(), false);
  const KLAssetPtr copied = copy->fetchAsset(ids.first(), false);
  ASSERT_TRUE(original && copied);
  EXPECT_NE(original, copied);
  store->setObserveChanges(false);
}

// --- Store operations --------------------------------------------------------------------------------------------

class KLPhotoKitStoreOperations : public ::testing::Test
{
protected:
  // Each test gets a fresh library with four photos. `ids` holds their local identifiers in the
  // order they were added, and the store opens only after they are in, so its first read already
  // sees all four.
  void SetUp() override
  {
    path = makeLibrary(folder);
    library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    ids = addPhotos(*library, 4);
    store = openStore(path);
    ASSERT_TRUE(store);
  }
  QTemporaryDir folder;
  QString path;
  PHPhotoLibraryPtr library;
  QStringList ids;
  std::shared_ptr<KLPhotoKitStore> store;
};

// Counts are read from the library on each call. Deleting ids[0] moves it to the trash: assetCount
// drops from 4 to 3, trashedAssetCount rises from 0 to 1, and the UUID set no longer contains it.
TEST_F(KLPhotoKitStoreOperations, countsFollowTheLibraryOnEveryCall)
{
  EXPECT_EQ(store->assetCount(), 4);
  EXPECT_EQ(store->photoCount(), 4);
  EXPECT_EQ(store->videoCount(), 0);
  EXPECT_EQ(store->backingPhotoCount(), 4);
  EXPECT_EQ(store->trashedAssetCount(), 0);
  EXPECT_EQ(store->allAssetUuids(), QSet<QString>(ids.begin(), ids.end()));

  change(*library, [&] { PHAssetChangeRequest::deleteAssets({fetchPHAsset(*library, ids[0])}); });
  EXPECT_EQ(store->assetCount(), 3);
  EXPECT_EQ(store->trashedAssetCount(), 1);
  EXPECT_FALSE(store->allAssetUuids().contains(ids[0]));
}

TEST_F(KLPhotoKitStoreOperations, keywordsAndAlbumsAreCountedFromTheLibrary)
{
  EXPECT_TRUE(store->allKeywords().isEmpty());
  // Albums are counted against the starting figure, because a newly made library may already
  // contain albums.
  const qint64 albumsBefore = store->collectionCount();
  change(*library, [&] {
    PHAssetChangeRequest::changeRequestForAsset(*fetchPHAsset(*library, ids[1]))
        ->setKeywordTitles({QStringLiteral("beach"), QStringLiteral("sea")});
    PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("Trip"));
  });
  EXPECT_EQ(store->allKeywords(), (QSet<QString>{QStringLiteral("beach"), QStringLiteral("sea")}));
  EXPECT_EQ(store->collectionCount(), albumsBefore + 1);
}

TEST_F(KLPhotoKitStoreOperations, oneAssetObjectPerPhotoWhileItIsHeld)
{
  const KLAssetPtr first = store->fetchAsset(ids[0], false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->uuid(), ids[0]);
  EXPECT_EQ(first->libraryIdentifier(), QStringLiteral("library-under-test"));
  // A second fetch of the same identifier, with the flag either way, returns the object that is
  // already held.
  EXPECT_EQ(store->fetchAsset(ids[0], true), first);

  // Two fetch results over overlapping identifiers hand out the same objects.
  const KLFetchResultPtr a = store->fetchAssets({ids[0], ids[1]});
  // Three identifiers, one of which matches nothing, give a count of 2: identifiers with no match
  // are dropped.
  const KLFetchResultPtr b = store->fetchAssets({ids[1], ids[2], QStringLiteral("nothing/L0/001")});
  ASSERT_EQ(a->count(), 2);
  ASSERT_EQ(b->count(), 2);
  const std::vector<KLAssetPtr> fromA = KLFetchResultAllAssets(*a);
  const std::vector<KLAssetPtr> fromB = KLFetchResultAllAssets(*b);
  const auto byUuid = [](const std::vector<KLAssetPtr> &assets, const QString &uuid) {
    for (const KLAssetPtr &asset : assets)
      if (asset->uuid() == uuid)
        return asset;
    return KLAssetPtr();
  };
  EXPECT_EQ(byUuid(fromA, ids[1]), byUuid(fromB, ids[1]));
  EXPECT_EQ(byUuid(fromA, ids[0]), first);
  // An index past the count (5 against 2) gives nullptr.
  EXPECT_EQ(a->assetAtIndex(5), nullptr);

  // An identifier that matches nothing gives none and leaves nothing in the cache.
  EXPECT_EQ(store->fetchAsset(QStringLiteral("00000000-0000-0000-0000-000000000000/L0/001"), false), nullptr);
  EXPECT_EQ(store->assetCache().cachedAssetForUuid(QStringLiteral("00000000-0000-0000-0000-000000000000/L0/001")),
            nullptr);
}

TEST_F(KLPhotoKitStoreOperations, anAssetFetchedByItsBareUuidIsCachedUnderItsLocalIdentifier)
{
  // Section 0 of "UUID/L0/001" is the bare UUID. The asset found by it carries the full local
  // identifier and is cached under that identifier, so a repeat bare fetch returns the same
  // object.
  const QString bare = ids[3].section(QLatin1Char('/'), 0, 0);
  const KLAssetPtr asset = store->fetchAsset(bare, false);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->uuid(), ids[3]);
  EXPECT_EQ(store->assetCache().cachedAssetForUuid(ids[3]), asset);
  EXPECT_EQ(store->fetchAsset(bare, false), asset);
}

TEST_F(KLPhotoKitStoreOperations, onlyDateOrdersAreNative)
{
  struct Case
  {
    // The order asked for, and the native order it should map to; nullopt means the library cannot
    // sort that way itself.
    std::optional<KLKeySortDescriptor> asked;
    std::optional<KLKeySortDescriptor> native;
  };
  // "date" maps to "creationDate" and keeps its direction, "creationDate" passes through
  // unchanged, and a filename key, an empty key or no order at all give no native order.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {KLKeySortDescriptor{QStringLiteral("date"), false, std::nullopt},
       KLKeySortDescriptor{QStringLiteral("creationDate"), false, std::nullopt}},
      {KLKeySortDescriptor{QStringLiteral("creationDate"), true, std::nullopt},
       KLKeySortDescriptor{QStringLiteral("creationDate"), true, std::nullopt}},
      {KLKeySortDescriptor{QStringLiteral("filename"), true, std::nullopt}, std::nullopt},
      {KLKeySortDescriptor{QString(), true, std::nullopt}, std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(store->nativeSortDescriptor(c.asked), c.native) << qPrintable(c.asked ? c.asked->key : QString());
}

TEST_F(KLPhotoKitStoreOperations, comparisonPayloadNamesTheLibraryAndTheAsset)
{
  const std::optional<KLComparisonPayload> payload = store->comparisonPayload(ids[2]);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->libraryURL(), QUrl::fromLocalFile(path));
  EXPECT_EQ(payload->libraryIdentifier(), QStringLiteral("library-under-test"));
}

TEST_F(KLPhotoKitStoreOperations, collectionsComeFromTheLibrarysAlbumTypes)
{
  // Asking twice returns the same object: collections are cached by the store.
  const KLCollectionPtr allPhotos = store->allPhotosCollection();
  ASSERT_TRUE(allPhotos);
  EXPECT_EQ(store->allPhotosCollection(), allPhotos);
  EXPECT_EQ(allPhotos->albumType(), KLAlbumTypes::allPhotos);
  const KLCollectionPtr topLevel = store->topLevelAlbumsCollectionList();
  ASSERT_TRUE(topLevel);
  EXPECT_TRUE(topLevel->asCollectionList());
  EXPECT_EQ(store->topLevelAlbumsCollectionList(), topLevel);
  // The sidebar's roots: the library group, then the albums group that holds the top-level albums.
  const std::vector<KLCollectionPtr> roots = store->rootCollectionLists();
  EXPECT_EQ(store->rootCollectionLists(), roots);
  // There are exactly two roots, each a collection list with no parent.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0]->albumType(), KLAlbumTypes::libraryGroup);
  EXPECT_EQ(roots[1]->albumType(), KLAlbumTypes::albumsGroup);
  for (const KLCollectionPtr &root : roots) {
    EXPECT_TRUE(root->asCollectionList());
    EXPECT_EQ(root->parent(), nullptr);
  }
  const std::vector<KLCollectionPtr> groupChildren = roots[1]->asCollectionList()->childCollections();
  // The top-level albums list sits under the albums group and can also be found by its type. A
  // four-char code that matches no album type gives nullptr.
  EXPECT_NE(std::find(groupChildren.begin(), groupChildren.end(), topLevel), groupChildren.end());
  EXPECT_EQ(store->collectionForType(KLAlbumTypes::topLevelAlbums), topLevel);
  EXPECT_EQ(store->collectionForType(KLAlbumType(KLFourCharCode("zzzz"))), nullptr);
}

// The library builder's metadata-only libraries (the benchmarks' and the demo libraries) read like any other.
TEST(KLPhotoKitStoreBuilderLibrary, aSyntheticLibraryShowsItsAssetsAlbumsAndSidebarRoots)
{
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("Synthetic.photoslibrary"));
  // The builder writes metadata only, so the store must read counts and memberships without any
  // media files.
  photolibrary::SyntheticLibrarySpec spec;
  spec.assets = 60;
  spec.albums = 6;
  spec.albumsPerAsset = 2;
  ASSERT_OK(photolibrary::makeSyntheticLibrary(path, QStringLiteral("15.4.1"), spec));
  const std::shared_ptr<KLPhotoKitStore> store = openStore(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->assetCount(), 60);
  EXPECT_EQ(store->rootCollectionLists().size(), 2u);
  const KLCollectionPtr topLevel = store->topLevelAlbumsCollectionList();
  ASSERT_TRUE(topLevel && topLevel->asCollectionList());
  const std::vector<KLCollectionPtr> albums = topLevel->asCollectionList()->childCollections();
  ASSERT_EQ(albums.size(), 6u);
  for (const KLCollectionPtr &album : albums) {
    SCOPED_TRACE(album->name().toStdString());
    // With 60 assets in 2 albums each there are 120 memberships across 6 albums, so an even spread
    // gives 20 per album. The count and a real fetch must agree.
    EXPECT_EQ(album->assetCount().photoCount, 20);
    EXPECT_EQ(album->fetchAssets(std::nullopt, std::nullopt)->count(), 20);
  }
}

// Store assets read their keywords when first asked, a fetch block at a time: threads that start on different
// blocks at once each get every asset's own keywords, across the blocks' edges.
TEST(KLPhotoKitStoreBuilderLibrary, keywordsReadOnFirstRequestFromManyThreadsMatchTheLibrary)
{
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("Synthetic.photoslibrary"));
  photolibrary::SyntheticLibrarySpec spec;
  // 2300 assets are enough for reads to cross block edges, and 40 keywords give most assets some
  // keywords to check.
  spec.assets = 2300;
  spec.keywords = 40;
  ASSERT_OK(photolibrary::makeSyntheticLibrary(path, QStringLiteral("15.4.1"), spec));
  // The expected keywords are read directly, read-only, and sorted locale-aware, because the
  // store's keywordTitles is compared against them as an ordered list.
  auto direct = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(direct);
  QHash<QString, QStringList> expected;
  for (const photolibrary::AssetRecord &record : EXPECT_VALUE((*direct)->assets())) {
    QStringList titles = record.keywords;
    std::sort(titles.begin(), titles.end(),
              [](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b) < 0; });
    expected.insert(record.uuid, titles);
  }

  const std::shared_ptr<KLPhotoKitStore> store = openStore(path);
  ASSERT_TRUE(store);
  // All asset objects are built here before the threads start, so the threads race only on loading
  // keywords, not on creating assets.
  const KLPhotoKitFetchResult result(PHAsset::fetchAssetsWithOptions(store->libraryFetchOptions()), store);
  ASSERT_EQ(result.count(), 2300);
  std::vector<KLAssetPtr> assets;
  for (qint64 i = 0; i < result.count(); ++i)
    assets.push_back(result.assetAtIndex(i));

  constexpr int kThreads = 4;
  // Each thread writes only its own row, so the results need no lock.
  std::vector<std::vector<QStringList>> seen(kThreads, std::vector<QStringList>(assets.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Starts 999, 1000, 1998 and 0: both sides of a block edge at once, then the rest.
      const size_t start = std::array<size_t, kThreads>{999, 1000, 1998, 0}[size_t(t)];
      for (size_t n = 0; n < assets.size(); ++n) {
        // The modulo wraps the walk: the thread that starts at 1998 reads 1998 to 2299, then 0 to
        // 1997.
        const size_t i = (start + n) % assets.size();
        seen[size_t(t)][i] = assets[i]->keywordTitles();
      }
    });
  for (std::thread &thread : threads)
    thread.join();

  qsizetype withKeywords = 0;
  for (size_t i = 0; i < assets.size(); ++i) {
    // Store UUIDs carry the "/L0/001" suffix, while the records are keyed by the bare UUID.
    const QString uuid = assets[i]->uuid().section(QLatin1Char('/'), 0, 0);
    ASSERT_TRUE(expected.contains(uuid)) << qPrintable(uuid);
    for (int t = 0; t < kThreads; ++t)
      ASSERT_EQ(seen[size_t(t)][i], expected.value(uuid)) << qPrintable(uuid) << " thread " << t;
    withKeywords += expected.value(uuid).isEmpty() ? 0 : 1;
  }
  // Requiring more than 1000 assets with keywords keeps the comparison from passing on empty lists
  // alone.
  EXPECT_GT(withKeywords, 1000);
}

TEST_F(KLPhotoKitStoreOperations, deletingNoCollectionsFails)
{
  // An empty list of collections gives no operation.
  EXPECT_FALSE(store->operationToDeleteCollections({}));
}

// --- Change observation ------------------------------------------------------------------------------------------

TEST_F(KLPhotoKitStoreOperations, observedChangesReachCachedAssetsOnTheMainThread)
{
  // Two cached assets: one is changed below, the other must stay untouched.
  const auto asset = std::dynamic_pointer_cast<KLPhotoKitAsset>(store->fetchAsset(ids[0], false));
  const auto untouched = std::dynamic_pointer_cast<KLPhotoKitAsset>(store->fetchAsset(ids[1], false));
  ASSERT_TRUE(asset && untouched);
  const PHAssetPtr before = asset->privateAsset();
  const PHAssetPtr untouchedBefore = untouched->privateAsset();
  store->setObserveChanges(true);
  // Turning observation on a second time must not break anything: the single change below still
  // leaves exactly one breadcrumb.
  store->setObserveChanges(true);
  ASSERT_TRUE(store->observeChanges());
  // The shared reporter is cleared so only this test's breadcrumbs are counted.
  KLCrashReporter::shared().clear();

  change(*library, [&] { PHAssetChangeRequest::changeRequestForAsset(*before)->setFavorite(true); });
  // Delivery is detected by pointer: the cached asset must end up holding a different PHAsset
  // object from the one it held before.
  ASSERT_TRUE(test::waitUntil([&] { return asset->privateAsset() != before; }));
  EXPECT_TRUE(asset->privateAsset()->isFavorite());
  EXPECT_EQ(untouched->privateAsset(), untouchedBefore);
  const QList<KLCrashReporterBreadcrumb> crumbs = KLCrashReporter::shared().breadcrumbs();
  ASSERT_EQ(crumbs.size(), 1);
  EXPECT_EQ(crumbs.first().category, QStringLiteral("assetChanged"));
  // The breadcrumb joins the local identifier and the library identifier with a colon.
  EXPECT_EQ(crumbs.first().data->value(QStringLiteral("assetIdentifier")).toString(),
            ids[0] + QStringLiteral(":library-under-test"));

  // Not observing: the asset keeps what it has.
  store->setObserveChanges(false);
  store->setObserveChanges(false);
  // This is the object the asset holds once observation is off; it must still be the same object
  // after the next change.
  const PHAssetPtr held = asset->privateAsset();
  change(*library, [&] { PHAssetChangeRequest::changeRequestForAsset(*held)->setFavorite(false); });
  // The main loop is pumped for 300 ms so that any pending delivery gets a chance to arrive.
  test::pumpMainLoop(std::chrono::milliseconds(300));
  EXPECT_EQ(asset->privateAsset(), held);
}

TEST_F(KLPhotoKitStoreOperations, aChangeOfUncachedAssetsChangesNothing)
{
  // ids[2] was never fetched through the store, so it is not in the cache.
  store->setObserveChanges(true);
  KLCrashReporter::shared().clear();
  change(*library,
         [&] { PHAssetChangeRequest::changeRequestForAsset(*fetchPHAsset(*library, ids[2]))->setFavorite(true); });
  test::pumpMainLoop(std::chrono::milliseconds(300));
  // No breadcrumb appears and the asset is still not cached: a change to an asset the store does
  // not hold neither loads it nor reports it.
  EXPECT_TRUE(KLCrashReporter::shared().breadcrumbs().isEmpty());
  EXPECT_EQ(store->assetCache().cachedAssetForUuid(ids[2]), nullptr);
  store->setObserveChanges(false);
}

TEST_F(KLPhotoKitStoreOperations, withoutAFrameworkTokenEveryAssetCountsAsInserted)
{
  // Both a null token and a direct-store persistent token fall back to an iterator that lists
  // every asset as inserted: 4 inserted, no updates, no deletions.
  for (const KLChangeTokenPtr &token :
       {KLChangeTokenPtr(), KLPersistentChangeToken::directStore(QByteArrayLiteral("history"))}) {
    RLResult<KLAssetChangeIteratorPtr> iterator = store->assetChangeIterator(token);
    ASSERT_TRUE(iterator);
    ASSERT_TRUE(std::dynamic_pointer_cast<KLLibraryStoreAssetChangeIterator>(*iterator));
    EXPECT_EQ((*iterator)->insertedAssets().size(), 4u);
    EXPECT_TRUE((*iterator)->updatedAssets().empty());
    EXPECT_TRUE((*iterator)->deletedAssetIdentifiers().empty());
  }
}

// --- Registration ------------------------------------------------------------------------------------------------

TEST(KLPhotoKitStoreRegistration, thePhotoFrameworkStoreIsTheFirstTypeAskedOnce)
{
  // One type is registered first, then the photo store twice. The result is two entries with the
  // photo store first, so registering puts it at the front and a repeat adds nothing.
  KLResetStoreTypeRegistry();
  KLRegisterStoreType({QStringLiteral("earlier"), [](const KLLibraryDescriptor &, bool) { return nullptr; }});
  KLRegisterPhotoKitStoreType();
  KLRegisterPhotoKitStoreType();
  const std::vector<KLLibraryStoreTypeEntry> types = KLRegisteredStoreTypes();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].name, QStringLiteral("KLPhotoKitStore"));
  EXPECT_EQ(types[1].name, QStringLiteral("earlier"));

  QTemporaryDir folder;
  const QString path = makeLibrary(folder);
  // Default creation tries the registered types in order. The registry is reset at the end so
  // other tests see it empty.
  const KLLibraryStorePtr store = KLLibraryStoreCreateDefault(descriptorFor(path), false);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->className(), QStringLiteral("KLPhotoKitStore"));
  KLResetStoreTypeRegistry();
}

TEST_F(KLPhotoKitStoreOperations, theOperationFactoriesMakeTheStoresOperations)
{
  const auto album = std::dynamic_pointer_cast<KLPhotoKitCreateAlbumOperation>(
      store->operationToCreateAlbum(QStringLiteral("New"), std::nullopt, nullptr, false, nullptr));
  ASSERT_TRUE(album);
  EXPECT_EQ(album->albumName(), QStringLiteral("New"));
  EXPECT_EQ(album->libraryDescriptor().identifier(), QStringLiteral("library-under-test"));

  // The folder operation names the folder itself; the name asked for is not passed on.
  RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>> folder =
      store->operationToCreateFolder(QStringLiteral("Ignored"), KLCreateAlbumLocation{});
  ASSERT_TRUE(folder);
  const auto folderOperation = std::dynamic_pointer_cast<KLPhotoKitCreateFolderOperation>(*folder);
  ASSERT_TRUE(folderOperation);
  EXPECT_EQ(folderOperation->libraryDescriptor().identifier(), QStringLiteral("library-under-test"));

  const KLCollectionPtr target = store->topLevelAlbumsCollectionList();
  ASSERT_TRUE(target);
  // A null selection gives no operation, while an empty index set still gives one that targets the
  // album's UUID.
  EXPECT_EQ(store->operationToAdd(nullptr, target), nullptr);
  const auto add = std::dynamic_pointer_cast<KLPhotoKitAddPhotosToAlbumOperation>(
      store->operationToAdd(std::make_shared<KLAssetSelection>(RLIndexSet(), nullptr), target));
  ASSERT_TRUE(add);
  EXPECT_EQ(add->albumUuid(), target->uuid());
}
