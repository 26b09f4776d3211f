#pragma once

// The read-only store of an older iPhoto or Aperture library. It reads nothing of the library but its type: the
// migration service opens the library and every album, folder and photo comes from its records.
//
// Requests are blocking calls through KLMigratedStoreService: bounded, and failed at once when the service ends. An
// answer that did not come is never kept, so the next read asks again (and starts the service again). The asset
// cache holds no lock while a request runs: it looks up, releases, asks the service and keeps the first asset made.

#include "appfoundation/library/KLPhotoAppType.h"
#include "librarystore/store/KLAssetCache.h"
#include "librarystore/store/KLGenericLibraryStore.h"
#include "stores/migration/KLMigratedStoreService.h"

#include <memory>
#include <optional>

namespace velmora {

class KLCollectionCache;
class KLCollectionInfo;
class KLMigratedAsset;

class KLMigratedStore final : public KLGenericLibraryStore
{
  struct Token
  {};

public:
  // Loads the library into the service and answers a store over it. Fails for a package that is not an iPhoto or
  // Aperture library (before anything is sent), with the service's error unchanged, and for a version the
  // photo-application tables do not know.
  static RLResult<std::shared_ptr<KLMigratedStore>> make(const QUrl &libraryURL, const QString &libraryIdentifier,
                                                         std::shared_ptr<RLLogger> logger,
                                                         KLMigratedStoreServiceOptions options = {});
  // The store of the registry: none whenever make fails.
  static KLLibraryStorePtr createNewStore(const KLLibraryDescriptor &libraryDescriptor, bool readOnly);
  static KLLibraryStoreTypeEntry storeType();

  KLMigratedStore(Token, KLLibraryDescriptor descriptor, KLVersionInfoPtr versionInfo, KLPhotoAppType libraryType,
                  std::unique_ptr<KLMigratedStoreService> service);
  ~KLMigratedStore() override;

  KLPhotoAppType libraryType() const { return m_libraryType; }
  KLMigratedStoreService &migrationService() const { return *m_service; }
  // What the store's objects hold instead of the store.
  KLLibraryStorePtr weakStore();

  // The blocking call of the service.
  template <typename T>
  RLResult<T>
  syncServiceProxyCall(const std::function<void(KLMigratorProxy &, std::function<void(RLResult<T>)>)> &block)
  {
    return m_service->template syncServiceProxyCall<T>(block);
  }

  // A folder for "fldr" and "topa", an album for every other type; not cached.
  KLCollectionPtr createCollection(const KLCollectionInfo &info, const KLCollectionPtr &parentCollectionList);
  // The cached asset of the record's uuid, else a new one that the cache keeps.
  KLAssetPtr assetWithInfo(const KLAssetInfo &info);
  // The asset of the uuid: the cached one, else one made from the service's record; none when the library has no
  // such photo; an error when the service did not answer (nothing is cached then).
  RLResult<KLAssetPtr> assetWithUuid(const QString &uuid);

  QString className() const override { return QStringLiteral("KLMigratedStore"); }
  void setLogger(std::shared_ptr<RLLogger> logger) override;
  // Domain KLErrorDomain, code 1008; the same error on every read.
  std::optional<RLError> deleteAssetsError() const override;
  void setDeleteAssetsError(std::optional<RLError> error);
  qint64 assetCount() const override;
  qint64 photoCount() const override;
  void setPhotoCount(qint64 count);
  qint64 videoCount() const override;
  void setVideoCount(qint64 count);
  qint64 trashedAssetCount() const override { return m_trashedAssetCount.get(); }
  void setTrashedAssetCount(qint64 count) { m_trashedAssetCount.set(count); }
  qint64 collectionCount() const override { return m_collectionCount.get(); }
  void setCollectionCount(qint64 count) { m_collectionCount.set(count); }
  qint64 backingPhotoCount() const override { return photoCount(); }
  qint64 backingVideoCount() const override { return videoCount(); }
  // Every asset inserted; never fails.
  RLResult<KLAssetChangeIteratorPtr> assetChangeIterator(const KLChangeTokenPtr &since) override;
  // Only kept: the asset cache keeps the policy it was made with.
  KLAssetCachePolicy assetCachePolicy() const override { return m_assetCachePolicy.get(); }
  void setAssetCachePolicy(KLAssetCachePolicy policy) override { m_assetCachePolicy.set(policy); }
  KLAssetPtr fetchAsset(const QString &uuid, bool includingBursts) override;
  KLFetchResultPtr fetchAssets(const QSet<QString> &uuids) override;
  std::optional<KLKeySortDescriptor> nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &) override
  {
    return std::nullopt;
  }
  QSet<QString> allAssetUuids() const override;
  void setAllAssetUuids(QSet<QString> uuids);
  std::optional<KLComparisonPayload> comparisonPayload(const QString &assetUuid) override;
  KLCollectionPtr allPhotosCollection() override;
  KLCollectionPtr topLevelAlbumsCollectionList() override;
  std::vector<KLCollectionPtr> rootCollectionLists() override;
  void setRootCollectionLists(std::vector<KLCollectionPtr> lists);
  KLCollectionPtr collectionForType(KLAlbumType albumType) override;
  KLCollectionPtr collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo) override;
  KLCollectionPtr createCollection(qint64 assetCollectionSubtype, const KLCollectionPtr &parentCollectionList) override;
  KLCollectionPtr createTopLevelAlbumsCollection(const KLAlbumTypeInfo &albumTypeInfo,
                                                 const KLCollectionPtr &parentCollectionList) override;
  KLCollectionPtr createSharedCollectionList() override { return nullptr; }
  std::shared_ptr<KLCreateAlbumOperationProtocol>
  operationToCreateAlbum(const QString &, const std::optional<KLCreateAlbumLocation> &,
                         const std::shared_ptr<KLAssetSelection> &, bool,
                         const std::shared_ptr<KLAssetTracker> &) override
  {
    return nullptr;
  }
  RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
  operationToCreateFolder(const QString &name, const std::optional<KLCreateAlbumLocation> &location) override;
  RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
  operationToDeleteCollections(const std::vector<KLCollectionPtr> &collections) override;
  std::shared_ptr<KLOperation> operationToAdd(const std::shared_ptr<KLAssetSelection> &,
                                              const KLCollectionPtr &) override
  {
    return nullptr;
  }
  // The store itself.
  KLLibraryStorePtr createCopy() override { return shared_from_this(); }

private:
  struct AllPhotos
  {
    qint64 photoCount = 0;
    qint64 videoCount = 0;
    QSet<QString> uuids;
  };
  // Counted from the all-photos album's photos; none while they could not be fetched.
  std::optional<AllPhotos> allPhotos() const;
  KLCollectionCache &collectionCache();
  void logError(const QString &text) const;

  const KLPhotoAppType m_libraryType;
  const std::unique_ptr<KLMigratedStoreService> m_service;
  KLAssetCache<KLMigratedAsset> m_assetCache{KLAssetCachePolicy::strong};
  std::unique_ptr<KLCollectionCache> m_collectionCache;
  RLSynchronized<KLLibraryStorePtr> m_weakStore;
  RLSynchronized<KLAssetCachePolicy> m_assetCachePolicy{KLAssetCachePolicy::strong};
  RLSynchronized<qint64> m_trashedAssetCount{0};
  RLSynchronized<qint64> m_collectionCount{0};
  mutable RLSynchronized<std::optional<std::optional<RLError>>> m_deleteAssetsError;
  mutable RLSynchronized<std::optional<qint64>> m_photoCount;
  mutable RLSynchronized<std::optional<qint64>> m_videoCount;
  mutable RLSynchronized<std::optional<QSet<QString>>> m_allAssetUuids;
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_rootCollectionLists;
};

} // namespace velmora
