#pragma once

#include "librarystore/store/KLGenericLibraryStore.h"

#include <QHash>

#include <memory>
#include <mutex>

namespace velmora {

class KLCollectionCache;
class KLSimpleAsset;

// A store of loose files held in memory, the source store of an import: simple assets shown in an all-photos album,
// with simple albums and folders below the top-level albums list. Never registered with the store registry; the
// import creates it directly, fills it, and hands it to readers afterwards.
class KLSimpleLibraryStore final : public KLGenericLibraryStore
{
public:
  // An empty store on the descriptor, with the version information of the installed photo application.
  static std::shared_ptr<KLSimpleLibraryStore> make(const KLLibraryDescriptor &libraryDescriptor);
  // Use make(); public for std::make_shared.
  KLSimpleLibraryStore(KLLibraryDescriptor libraryDescriptor, KLVersionInfoPtr versionInfo);
  ~KLSimpleLibraryStore() override;

  // Makes the asset findable by its uuid, lists it last in the all-photos album and counts it: a photo when its
  // media type is image, a video otherwise.
  void addAsset(const std::shared_ptr<KLSimpleAsset> &asset);
  // Takes the asset out of the store, the all-photos album and every simple album below the root lists, and lowers
  // its counter. An unknown uuid changes nothing.
  void deleteAssetUuid(const QString &uuid);
  // The weak store the store's objects hold (made on first use).
  KLLibraryStorePtr weakStore();
  void setDeleteAssetsError(std::optional<RLError> error);
  void setTrashedAssetCount(qint64 count);
  void setCollectionCount(qint64 count);
  void setRootCollectionLists(std::vector<KLCollectionPtr> lists);

  QString className() const override { return QStringLiteral("VelmoraSimpleStore.KLSimpleLibraryStore"); }
  QVariantMap debugDictionary() const override;
  std::optional<RLError> deleteAssetsError() const override;
  qint64 assetCount() const override;
  qint64 photoCount() const override;
  qint64 videoCount() const override;
  qint64 trashedAssetCount() const override;
  qint64 collectionCount() const override;
  qint64 backingPhotoCount() const override { return photoCount(); }
  qint64 backingVideoCount() const override { return videoCount(); }
  // Every asset as inserted, in the order added.
  RLResult<KLAssetChangeIteratorPtr> assetChangeIterator(const KLChangeTokenPtr &since) override;
  KLAssetCachePolicy assetCachePolicy() const override;
  void setAssetCachePolicy(KLAssetCachePolicy policy) override;
  KLAssetPtr fetchAsset(const QString &uuid, bool includingBursts) override;
  KLFetchResultPtr fetchAssets(const QSet<QString> &uuids) override;
  std::optional<KLKeySortDescriptor> nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &) override
  {
    return std::nullopt;
  }
  QSet<QString> allAssetUuids() const override;
  // The local file of the asset's current resource.
  std::optional<KLComparisonPayload> comparisonPayload(const QString &assetUuid) override;
  // None when the version information has no all-photos album type.
  KLCollectionPtr allPhotosCollection() override;
  // None when the version information has no top-level albums type.
  KLCollectionPtr topLevelAlbumsCollectionList() override;
  std::vector<KLCollectionPtr> rootCollectionLists() override;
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
  // Always fails: "Creating folders not supported for " and the class name.
  RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
  operationToCreateFolder(const QString &name, const std::optional<KLCreateAlbumLocation> &location) override;
  // Always fails: "Deleting albums is not supported in " and the class name.
  RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
  operationToDeleteCollections(const std::vector<KLCollectionPtr> &collections) override;
  std::shared_ptr<KLOperation> operationToAdd(const std::shared_ptr<KLAssetSelection> &,
                                              const KLCollectionPtr &) override
  {
    return nullptr;
  }
  // A new, empty store on the same descriptor.
  KLLibraryStorePtr createCopy() override;

private:
  struct Contents
  {
    QHash<QString, std::shared_ptr<KLSimpleAsset>> assets;
    QStringList order; // uuids in the order added
    qint64 photoCount = 0;
    qint64 videoCount = 0;
    qint64 trashedAssetCount = 0;
    qint64 collectionCount = 0;
    KLAssetCachePolicy assetCachePolicy = KLAssetCachePolicy::strong;
    std::optional<RLError> deleteAssetsError;
  };
  std::shared_ptr<KLSimpleAsset> asset(const QString &uuid) const;

  RLSynchronized<Contents> m_contents;
  const std::unique_ptr<KLCollectionCache> m_collectionCache;
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_rootCollectionLists;
  std::once_flag m_weakStoreOnce;
  KLLibraryStorePtr m_weakStore;
};

} // namespace velmora
