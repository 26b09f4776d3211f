/*
 * Each forwarding method locks the weak backing pointer through live() and calls the backing store
 * while the lock keeps it alive. Otherwise it answers with a neutral value or from the empty store
 * built in the constructor. Calls that pass a notice to live() print it when the store is gone,
 * while those passing null fall back silently. Setters of the logger and the cache policy write to
 * both stores, so the empty store keeps them after the backing store goes. The descriptor, version
 * information and root collection lists are kept in this object and stay available after that.
 */
#include "librarystore/store/KLWeakLibraryStore.h"

#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLEmptyLibraryStore.h"

#include <cstdio>

namespace velmora {

std::shared_ptr<KLWeakLibraryStore> KLWeakLibraryStore::make(const KLLibraryStorePtr &backingStore)
{
  return std::make_shared<KLWeakLibraryStore>(backingStore);
}

// The backing store is dereferenced here, so it must be non-null at construction. The empty store
// gets the same descriptor and version, so its fallback answers describe the same library.
KLWeakLibraryStore::KLWeakLibraryStore(const KLLibraryStorePtr &backingStore)
    : m_backingStore(backingStore), m_emptyLibraryStore(std::make_shared<KLEmptyLibraryStore>(
                                        backingStore->libraryDescriptor(), backingStore->versionInfo())),
      m_libraryDescriptor(backingStore->libraryDescriptor()), m_versionInfo(backingStore->versionInfo())
{}

KLLibraryStorePtr KLWeakLibraryStore::live(const char *notice) const
{
  // Locking gives a strong reference that the caller holds for the whole forwarded call.
  KLLibraryStorePtr store = m_backingStore.lock();
  if (!store && notice) {
    std::printf("weak usage in %s\n", notice);
    // Flushed at once so the notice appears even if the process stops soon after.
    std::fflush(stdout);
  }
  return store;
}

QVariantMap KLWeakLibraryStore::debugDictionary() const
{
  if (KLLibraryStorePtr store = live(nullptr))
    return store->debugDictionary();
  // Falls back to the base class's dictionary, not the empty store's.
  return KLLibraryStore::debugDictionary();
}

std::shared_ptr<RLLogger> KLWeakLibraryStore::logger() const
{
  // The empty store's logger is also used when a live backing store has no logger.
  if (KLLibraryStorePtr store = live(nullptr))
    if (auto logger = store->logger())
      return logger;
  return m_emptyLibraryStore->logger();
}

void KLWeakLibraryStore::setLogger(std::shared_ptr<RLLogger> logger)
{
  if (KLLibraryStorePtr store = live(nullptr))
    store->setLogger(logger);
  // Written to both, so logging after the backing store has gone still reaches the same logger.
  m_emptyLibraryStore->setLogger(std::move(logger));
}

std::shared_ptr<KLFileManager> KLWeakLibraryStore::fileManager() const
{
  if (KLLibraryStorePtr store = live("fileManager"))
    return store->fileManager();
  return m_emptyLibraryStore->fileManager();
}

bool KLWeakLibraryStore::supportsIndexedSearch() const
{
  KLLibraryStorePtr store = live("supportsIndexedSearch");
  return store && store->supportsIndexedSearch();
}

bool KLWeakLibraryStore::observeChanges() const
{
  KLLibraryStorePtr store = live("observeChanges");
  return store && store->observeChanges();
}

void KLWeakLibraryStore::setObserveChanges(bool observeChanges)
{
  // A gone store drops the setting, after which observeChanges() reports false.
  if (KLLibraryStorePtr store = live("observeChanges"))
    store->setObserveChanges(observeChanges);
}

bool KLWeakLibraryStore::canImportAssets() const
{
  KLLibraryStorePtr store = live(nullptr);
  // The capability checks pass no notice, so a gone store answers false without printing.
  return store && store->canImportAssets();
}

bool KLWeakLibraryStore::canDeleteAssets() const
{
  KLLibraryStorePtr store = live(nullptr);
  return store && store->canDeleteAssets();
}

bool KLWeakLibraryStore::canEditAssets() const
{
  KLLibraryStorePtr store = live(nullptr);
  return store && store->canEditAssets();
}

QSet<QString> KLWeakLibraryStore::allKeywords() const
{
  KLLibraryStorePtr store = live(nullptr);
  return store ? store->allKeywords() : QSet<QString>();
}

std::optional<RLError> KLWeakLibraryStore::deleteAssetsError() const
{
  KLLibraryStorePtr store = live("deleteAssetsError");
  return store ? store->deleteAssetsError() : std::nullopt;
}

qint64 KLWeakLibraryStore::assetCount() const
{
  KLLibraryStorePtr store = live("assetCount");
  // All counts are 0 once the backing store has gone.
  return store ? store->assetCount() : 0;
}

qint64 KLWeakLibraryStore::photoCount() const
{
  KLLibraryStorePtr store = live("photoCount");
  return store ? store->photoCount() : 0;
}

qint64 KLWeakLibraryStore::videoCount() const
{
  KLLibraryStorePtr store = live("videoCount");
  return store ? store->videoCount() : 0;
}

qint64 KLWeakLibraryStore::trashedAssetCount() const
{
  KLLibraryStorePtr store = live("trashedAssetCount");
  return store ? store->trashedAssetCount() : 0;
}

qint64 KLWeakLibraryStore::collectionCount() const
{
  KLLibraryStorePtr store = live("collectionCount");
  return store ? store->collectionCount() : 0;
}

qint64 KLWeakLibraryStore::backingPhotoCount() const
{
  KLLibraryStorePtr store = live("backingPhotoCount");
  return store ? store->backingPhotoCount() : 0;
}

qint64 KLWeakLibraryStore::backingVideoCount() const
{
  KLLibraryStorePtr store = live("backingVideoCount");
  return store ? store->backingVideoCount() : 0;
}

KLChangeTokenPtr KLWeakLibraryStore::currentChangeToken() const
{
  KLLibraryStorePtr store = live("currentChangeToken");
  return store ? store->currentChangeToken() : nullptr;
}

RLResult<KLAssetChangeIteratorPtr> KLWeakLibraryStore::assetChangeIterator(const KLChangeTokenPtr &since)
{
  if (KLLibraryStorePtr store = live("assetChangeIterator(since:)"))
    return store->assetChangeIterator(since);
  // A gone store gives a successful result holding an empty fixed iterator, not an error.
  return KLAssetChangeIteratorPtr(std::make_shared<KLFixedChangeIterator>());
}

KLAssetCachePolicy KLWeakLibraryStore::assetCachePolicy() const
{
  if (KLLibraryStorePtr store = live("assetCachePolicy"))
    return store->assetCachePolicy();
  return m_emptyLibraryStore->assetCachePolicy();
}

void KLWeakLibraryStore::setAssetCachePolicy(KLAssetCachePolicy policy)
{
  if (KLLibraryStorePtr store = live("assetCachePolicy"))
    store->setAssetCachePolicy(policy);
  // Kept on the empty store too, so the policy survives the backing store.
  m_emptyLibraryStore->setAssetCachePolicy(policy);
}

KLAssetPtr KLWeakLibraryStore::fetchAsset(const QString &uuid, bool includingBursts)
{
  KLLibraryStorePtr store = live("fetchAsset(withUuid:includingBursts:)");
  return store ? store->fetchAsset(uuid, includingBursts) : nullptr;
}

KLFetchResultPtr KLWeakLibraryStore::fetchAssets(const QSet<QString> &uuids)
{
  if (KLLibraryStorePtr store = live("fetchAssets(withUuids:)"))
    return store->fetchAssets(uuids);
  return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
}

std::optional<KLKeySortDescriptor>
KLWeakLibraryStore::nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &descriptor)
{
  KLLibraryStorePtr store = live("nativeSortDescriptor(for:)");
  return store ? store->nativeSortDescriptor(descriptor) : std::nullopt;
}

QSet<QString> KLWeakLibraryStore::allAssetUuids() const
{
  KLLibraryStorePtr store = live("allAssetUuids");
  return store ? store->allAssetUuids() : QSet<QString>();
}

std::optional<KLComparisonPayload> KLWeakLibraryStore::comparisonPayload(const QString &assetUuid)
{
  if (KLLibraryStorePtr store = live("comparisonPayload(forAssetUuid:)"))
    if (auto payload = store->comparisonPayload(assetUuid))
      return payload;
  return m_emptyLibraryStore->comparisonPayload(assetUuid);
}

KLCollectionPtr KLWeakLibraryStore::allPhotosCollection()
{
  if (KLLibraryStorePtr store = live("allPhotosCollection"))
    return store->allPhotosCollection();
  return m_emptyLibraryStore->allPhotosCollection();
}

KLCollectionPtr KLWeakLibraryStore::topLevelAlbumsCollectionList()
{
  // Called only for its notice. The lookup itself goes through collectionForType(), which works
  // from the kept version information.
  live("topLevelAlbumsCollectionList");
  KLCollectionPtr collection = collectionForType(KLAlbumType(KLFourCharCode("topa")));
  // A found collection that is not a collection list is treated as absent.
  return collection && collection->asCollectionList() ? collection : nullptr;
}

std::vector<KLCollectionPtr> KLWeakLibraryStore::rootCollectionLists()
{
  // Fast path: once cached, the backing store is not asked again, even after it has gone.
  if (auto cached = m_rootCollectionLists.get())
    return *cached;
  KLLibraryStorePtr store = live(nullptr);
  // Computed outside the lock. If the backing store is already gone, the empty store's lists
  // become the permanent cache.
  std::vector<KLCollectionPtr> lists =
      store ? store->rootCollectionLists() : m_emptyLibraryStore->rootCollectionLists();
  return m_rootCollectionLists.write([&](auto &cache) {
    // Two racing first readers may both compute lists; the first one stored wins, and both return
    // that stored value.
    if (!cache)
      cache = std::move(lists);
    return *cache;
  });
}

void KLWeakLibraryStore::setRootCollectionLists(std::vector<KLCollectionPtr> lists)
{
  // Replaces the cache outright, so later reads return these lists and never ask the backing
  // store.
  m_rootCollectionLists.set(std::move(lists));
}

KLCollectionPtr KLWeakLibraryStore::collectionForType(KLAlbumType albumType)
{
  live("collection(forType:)");
  // Uses the version information kept in this object, so the type is still resolved after the
  // backing store has gone; an unknown type gives null.
  const auto info = m_versionInfo ? m_versionInfo->albumTypeInfoForAlbumType(albumType) : nullptr;
  return info ? collectionForAlbumTypeInfo(*info) : nullptr;
}

KLCollectionPtr KLWeakLibraryStore::collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo)
{
  if (KLLibraryStorePtr store = live("collection(forAlbumTypeInfo:)"))
    return store->collectionForAlbumTypeInfo(albumTypeInfo);
  return m_emptyLibraryStore->collectionForAlbumTypeInfo(albumTypeInfo);
}

KLCollectionPtr KLWeakLibraryStore::createCollection(qint64 assetCollectionSubtype,
                                                     const KLCollectionPtr &parentCollectionList)
{
  if (KLLibraryStorePtr store = live("createCollection(forAssetCollectionSubtype:parentCollectionList:)"))
    if (KLCollectionPtr collection = store->createCollection(assetCollectionSubtype, parentCollectionList))
      return collection;
  return m_emptyLibraryStore->createCollection(assetCollectionSubtype, parentCollectionList);
}

KLCollectionPtr KLWeakLibraryStore::createTopLevelAlbumsCollection(const KLAlbumTypeInfo &albumTypeInfo,
                                                                   const KLCollectionPtr &parentCollectionList)
{
  if (KLLibraryStorePtr store = live("createTopLevelAlbumsCollection(withAlbumTypeInfo:parentCollectionList:)"))
    return store->createTopLevelAlbumsCollection(albumTypeInfo, parentCollectionList);
  return m_emptyLibraryStore->createTopLevelAlbumsCollection(albumTypeInfo, parentCollectionList);
}

KLCollectionPtr KLWeakLibraryStore::createSharedCollectionList()
{
  KLLibraryStorePtr store = live("createSharedCollectionList()");
  // Null once the backing store has gone, with no empty-store fallback.
  return store ? store->createSharedCollectionList() : nullptr;
}

std::shared_ptr<KLCreateAlbumOperationProtocol>
KLWeakLibraryStore::operationToCreateAlbum(const QString &name, const std::optional<KLCreateAlbumLocation> &location,
                                           const std::shared_ptr<KLAssetSelection> &assets, bool deleteExistingAlbum,
                                           const std::shared_ptr<KLAssetTracker> &assetTracker)
{
  KLLibraryStorePtr store = live("operationToCreateAlbum(name:location:assets:deleteExistingAlbum:assetTracker:)");
  return store ? store->operationToCreateAlbum(name, location, assets, deleteExistingAlbum, assetTracker) : nullptr;
}

RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
KLWeakLibraryStore::operationToCreateFolder(const QString &name, const std::optional<KLCreateAlbumLocation> &location)
{
  if (KLLibraryStorePtr store = live("operationToCreateFolder(name:location:)"))
    return store->operationToCreateFolder(name, location);
  return m_emptyLibraryStore->operationToCreateFolder(name, location);
}

RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
KLWeakLibraryStore::operationToDeleteCollections(const std::vector<KLCollectionPtr> &collections)
{
  // No notice here, so deleting collections on a gone store falls back silently.
  if (KLLibraryStorePtr store = live(nullptr))
    return store->operationToDeleteCollections(collections);
  return m_emptyLibraryStore->operationToDeleteCollections(collections);
}

std::shared_ptr<KLOperation> KLWeakLibraryStore::operationToAdd(const std::shared_ptr<KLAssetSelection> &photos,
                                                                const KLCollectionPtr &collection)
{
  KLLibraryStorePtr store = live("operationToAdd(photos:to:)");
  return store ? store->operationToAdd(photos, collection) : nullptr;
}

KLLibraryStorePtr KLWeakLibraryStore::createCopy()
{
  if (KLLibraryStorePtr store = live("createCopy()"))
    return store->createCopy();
  // Returns the shared empty store itself, not a fresh copy.
  return m_emptyLibraryStore;
}

RLResult<std::shared_ptr<KLAssetSearchOperation>>
KLWeakLibraryStore::operationToSearch(const KLSearchQuery &query, bool resetIndex,
                                      const std::vector<KLObjectIdentifier> &smartCollectionIdentifiers)
{
  // Search on a gone store goes to the empty store, whose result decides what the caller sees.
  if (KLLibraryStorePtr store = live("operationToSearch()"))
    return store->operationToSearch(query, resetIndex, smartCollectionIdentifiers);
  return m_emptyLibraryStore->operationToSearch(query, resetIndex, smartCollectionIdentifiers);
}

} // namespace velmora
