#pragma once

// The store of one photo library read from a copy of its database with the library's own object model, without the
// photo application. It never saves: changes go to the running photo application by scripting and come back
// through the database's persistent history.
//
// Its assets, albums, folders and fetch results hold the store weakly (weakStore(), or a weak_ptr to it) and run
// every database read on managedObjectContext()'s queue, through perform() or a KLManagedObjectLock.

#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/store/KLAssetCache.h"
#include "librarystore/store/KLGenericLibraryStore.h"
#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/objectgraph/NSPersistentHistory.h"

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace velmora::objectgraph {
class NSPersistentStore;
}

namespace velmora {

class KLAlbumTypeInfo;
class KLCollectionCache;
class KLDirectAsset;
class KLDirectDatabase;
class KLManagedAsset;
class KLManagedFetchingAlbum;
class KLManagedFolder;
class KLManagedGenericAlbum;

// The bytes a direct-store change token carries for a history token, and back; none for bytes of no token.
QByteArray KLDirectHistoryTokenData(const objectgraph::NSPersistentHistoryToken &token);
std::optional<objectgraph::NSPersistentHistoryToken> KLDirectHistoryTokenFromData(const QByteArray &data);
KLChangeTokenPtr KLDirectChangeToken(const objectgraph::NSPersistentHistoryToken &token);

class KLDirectStore final : public KLGenericLibraryStore
{
  struct Token
  {};

public:
  // Opens the store over `directDatabase` (the live database or a copy of it). `mainThread` puts the context on
  // the main queue, else on a private queue of its own. `readOnly` is accepted and changes nothing: the store never
  // writes. Fails when the database keeps no model or cannot be opened.
  static RLResult<std::shared_ptr<KLDirectStore>> make(const KLLibraryDescriptor &libraryDescriptor,
                                                       KLVersionInfoPtr versionInfo,
                                                       std::shared_ptr<KLDirectDatabase> directDatabase,
                                                       bool mainThread, bool readOnly = true,
                                                       std::shared_ptr<RLLogger> logger = nullptr);
  // The factory of the store-type registry: a store over the newest up-to-date copy in the library's database
  // cache (made when needed), on a private queue. None, with every error dropped, for a library that does not
  // require this store and whenever a step fails.
  static KLLibraryStorePtr createNewStore(const KLLibraryDescriptor &libraryDescriptor, bool readOnly);
  // Steps of createNewStore after the requirement check, with their errors: the library's version, its live
  // database, its cache and the newest copy that still holds what the live database holds (made when there is
  // none). Tools that read any library through this store open it here.
  static RLResult<std::shared_ptr<KLDirectStore>> openCachedStore(const KLLibraryDescriptor &libraryDescriptor,
                                                                  std::shared_ptr<RLLogger> logger = nullptr);
  static KLLibraryStoreTypeEntry storeType();
  // The error shown where a library would have to be loaded through this store on a system that cannot (1006).
  static RLError unsupportedError(const QString &localizedActionGerund, bool includeOKButton);

  KLDirectStore(Token, KLLibraryDescriptor libraryDescriptor, KLVersionInfoPtr versionInfo,
                std::shared_ptr<KLDirectDatabase> directDatabase, bool mainThread,
                std::shared_ptr<objectgraph::NSPersistentStore> persistentStore,
                std::shared_ptr<objectgraph::NSManagedObjectContext> context, std::shared_ptr<RLLogger> logger);
  ~KLDirectStore() override;

  // --- What the store's objects read ---------------------------------------------------------------------------
  const std::shared_ptr<KLDirectDatabase> &directDatabase() const { return m_directDatabase; }
  const std::shared_ptr<objectgraph::NSPersistentStore> &persistentStore() const { return m_persistentStore; }
  const std::shared_ptr<objectgraph::NSManagedObjectContext> &managedObjectContext() const { return m_context; }
  bool mainThread() const { return m_mainThread; }
  KLCollectionCache &collectionCache();
  KLAssetCache<KLDirectAsset> &assetCache() { return m_assetCache; }
  // What the store's objects hold instead of the store.
  KLLibraryStorePtr weakStore();
  std::shared_ptr<KLDirectStore> sharedDirectStore();
  std::shared_ptr<const KLDirectStore> sharedDirectStore() const;

  // Runs `block` with the context on the context's queue and waits for it (inline when already there); its result
  // is returned, an RLResult passed on as it stands.
  template <class F>
  auto perform(F &&block) const -> std::invoke_result_t<F, objectgraph::NSManagedObjectContext &>
  {
    using R = std::invoke_result_t<F, objectgraph::NSManagedObjectContext &>;
    if constexpr (std::is_void_v<R>) {
      m_context->performAndWait([&] { block(*m_context); });
    } else {
      std::optional<R> result;
      m_context->performAndWait([&] { result.emplace(block(*m_context)); });
      return std::move(*result);
    }
  }
  // Schedules `block` on the context's queue at once and hands back its result to wait for.
  template <class F>
  auto performAsync(F block) const -> std::future<std::invoke_result_t<F, objectgraph::NSManagedObjectContext &>>
  {
    using R = std::invoke_result_t<F, objectgraph::NSManagedObjectContext &>;
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> future = promise->get_future();
    m_context->perform([context = m_context, promise, block = std::move(block)]() mutable {
      if constexpr (std::is_void_v<R>) {
        block(*context);
        promise->set_value();
      } else {
        promise->set_value(block(*context));
      }
    });
    return future;
  }

  // --- Asset and collection factories --------------------------------------------------------------------------
  // The asset object of a managed asset: the cached one, else a new one the cache keeps. Null for null.
  std::shared_ptr<KLDirectAsset> directAsset(const std::shared_ptr<KLManagedAsset> &managedAsset);
  // The asset object of the object with that identifier in `context`; null when it is no managed asset.
  std::shared_ptr<KLDirectAsset> directAsset(objectgraph::NSManagedObjectID objectID,
                                             objectgraph::NSManagedObjectContext &context);
  // The asset objects of managed assets, in order; those that give none are left out.
  std::vector<KLAssetPtr> directAssets(const QList<std::shared_ptr<KLManagedAsset>> &managedAssets);
  // A new folder object for a managed folder, a new album object for any other managed album; null when its
  // creation gives none.
  KLCollectionPtr directCollection(const std::shared_ptr<KLManagedGenericAlbum> &managedAlbum,
                                   const KLCollectionPtr &parentCollectionList);

  // --- Lookups on the context's queue --------------------------------------------------------------------------
  RLResult<std::shared_ptr<KLManagedAsset>> fetchManagedAsset(const QString &uuid);
  RLResult<std::shared_ptr<KLManagedFetchingAlbum>> fetchManagedFetchingAlbum(qint64 kind);
  RLResult<std::shared_ptr<KLManagedFolder>> fetchManagedFolder(qint64 kind);
  // The asset objects of the uuids, in the fetch's order; empty on failure.
  std::vector<KLAssetPtr> fetchAssetList(const QSet<QString> &uuids);

  // --- Change history ------------------------------------------------------------------------------------------
  std::optional<objectgraph::NSPersistentHistoryToken> lastHistoryToken() const;
  // Merges every history transaction after `token` into the context; answers the token of the last transaction
  // merged, none when nothing was merged. Runs on the context's queue.
  RLResult<std::optional<objectgraph::NSPersistentHistoryToken>>
  mergePersistentHistory(const objectgraph::NSPersistentHistoryToken &token);

  // --- Settable fields -----------------------------------------------------------------------------------------
  void setSupportsIndexedSearch(bool value) { m_supportsIndexedSearch.set(value); }
  void setCanImportAssets(bool value) { m_canImportAssets.set(value); }
  void setCanDeleteAssets(bool value) { m_canDeleteAssets.set(value); }
  void setCanEditAssets(bool value) { m_canEditAssets.set(value); }
  void setAllKeywords(QSet<QString> keywords) { m_allKeywords.set(std::move(keywords)); }

  // --- The store protocol --------------------------------------------------------------------------------------
  QString className() const override { return QStringLiteral("KLDirectStore"); }
  // Adds "libraryDescriptor", "directDatabase" and "versionInfo".
  QVariantMap debugDictionary() const override;
  // The debug dictionary as JSON.
  QString description() const;
  // Also travels with the context, where the managed objects' logged fetches find it.
  void setLogger(std::shared_ptr<RLLogger> logger) override;
  bool supportsIndexedSearch() const override { return m_supportsIndexedSearch.get(); }
  bool observeChanges() const override;
  // Turning it on follows the database files' dates and merges their history; off ends that at the next change.
  void setObserveChanges(bool observeChanges) override;
  bool canImportAssets() const override { return m_canImportAssets.get(); }
  bool canDeleteAssets() const override { return m_canDeleteAssets.get(); }
  bool canEditAssets() const override { return m_canEditAssets.get(); }
  QSet<QString> allKeywords() const override { return m_allKeywords.get(); }
  // The same error (1008) on every read.
  std::optional<RLError> deleteAssetsError() const override;
  qint64 assetCount() const override;
  qint64 photoCount() const override;
  qint64 videoCount() const override;
  qint64 trashedAssetCount() const override;
  qint64 collectionCount() const override;
  qint64 backingPhotoCount() const override { return photoCount(); }
  qint64 backingVideoCount() const override { return videoCount(); }
  KLChangeTokenPtr currentChangeToken() const override;
  RLResult<KLAssetChangeIteratorPtr> assetChangeIterator(const KLChangeTokenPtr &since) override;
  KLAssetCachePolicy assetCachePolicy() const override { return m_assetCachePolicy.get(); }
  void setAssetCachePolicy(KLAssetCachePolicy policy) override { m_assetCachePolicy.set(policy); }
  KLAssetPtr fetchAsset(const QString &uuid, bool includingBursts) override;
  KLFetchResultPtr fetchAssets(const QSet<QString> &uuids) override;
  std::optional<KLKeySortDescriptor> nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &) override;
  QSet<QString> allAssetUuids() const override;
  std::optional<KLComparisonPayload> comparisonPayload(const QString &assetUuid) override;
  KLCollectionPtr allPhotosCollection() override;
  KLCollectionPtr topLevelAlbumsCollectionList() override;
  std::vector<KLCollectionPtr> rootCollectionLists() override;
  KLCollectionPtr collectionForType(KLAlbumType albumType) override;
  KLCollectionPtr collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo) override;
  KLCollectionPtr createCollection(qint64 assetCollectionSubtype, const KLCollectionPtr &parentCollectionList) override;
  KLCollectionPtr createTopLevelAlbumsCollection(const KLAlbumTypeInfo &albumTypeInfo,
                                                 const KLCollectionPtr &parentCollectionList) override;
  KLCollectionPtr createSharedCollectionList() override { return nullptr; }
  std::shared_ptr<KLCreateAlbumOperationProtocol>
  operationToCreateAlbum(const QString &name, const std::optional<KLCreateAlbumLocation> &location,
                         const std::shared_ptr<KLAssetSelection> &assets, bool deleteExistingAlbum,
                         const std::shared_ptr<KLAssetTracker> &assetTracker) override;
  RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
  operationToCreateFolder(const QString &name, const std::optional<KLCreateAlbumLocation> &location) override;
  RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
  operationToDeleteCollections(const std::vector<KLCollectionPtr> &collections) override;
  std::shared_ptr<KLOperation> operationToAdd(const std::shared_ptr<KLAssetSelection> &photos,
                                              const KLCollectionPtr &collection) override;
  // A second store over the same database files (shared, so they live as long as either store), on a private
  // queue. When reopening fails, this store itself.
  KLLibraryStorePtr createCopy() override;

private:
  // Photos and videos of the all-photos collection.
  KLAssetCount allPhotosAssetCount() const;
  // On the main thread after the database files' dates changed: merges the new history while observing.
  bool databaseFilesDidChange();

  const std::shared_ptr<KLDirectDatabase> m_directDatabase;
  const bool m_mainThread;
  const std::shared_ptr<objectgraph::NSPersistentStore> m_persistentStore;
  const std::shared_ptr<objectgraph::NSManagedObjectContext> m_context;
  KLAssetCache<KLDirectAsset> m_assetCache{KLAssetCachePolicy::strong};
  std::once_flag m_collectionCacheOnce;
  std::unique_ptr<KLCollectionCache> m_collectionCache;
  RLSynchronized<std::optional<KLLibraryStorePtr>> m_weakStore;
  RLSynchronized<KLAssetCachePolicy> m_assetCachePolicy{KLAssetCachePolicy::weak};
  RLSynchronized<bool> m_supportsIndexedSearch{true};
  RLSynchronized<bool> m_canImportAssets{true};
  RLSynchronized<bool> m_canDeleteAssets{false};
  RLSynchronized<bool> m_canEditAssets{true};
  RLSynchronized<QSet<QString>> m_allKeywords;
  RLSynchronized<std::optional<RLError>> m_deleteAssetsError;
  RLSynchronized<std::optional<qint64>> m_trashedAssetCount;
  RLSynchronized<std::optional<qint64>> m_collectionCount;
  RLSynchronized<std::optional<QSet<QString>>> m_allAssetUuids;
  RLSynchronized<std::optional<KLCollectionPtr>> m_allPhotosCollection;
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_rootCollectionLists;
  RLSynchronized<std::optional<objectgraph::NSPersistentHistoryToken>> m_lastHistoryToken;
  // Starting and ending the file observation happen under this lock, so two setters never observe twice.
  mutable std::mutex m_observeMutex;
  bool m_observeChanges = false;
  bool m_observing = false;
};

} // namespace velmora
