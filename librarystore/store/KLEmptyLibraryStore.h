#pragma once

#include "librarystore/store/KLGenericLibraryStore.h"

#include <QHash>

namespace velmora {

// A complete store for a library of which nothing is loaded: no assets, counts of 0, albums and folders made from
// the library's album types on first use (each one kept for the store's life), and every change refused. The weak
// store answers from one once its backing store is gone. Make it with std::make_shared.
class KLEmptyLibraryStore : public KLGenericLibraryStore
{
public:
  KLEmptyLibraryStore(KLLibraryDescriptor libraryDescriptor, KLVersionInfoPtr versionInfo);

  QString className() const override { return QStringLiteral("KLEmptyLibraryStore"); }
  std::optional<RLError> deleteAssetsError() const override;
  qint64 assetCount() const override { return 0; }
  qint64 photoCount() const override { return 0; }
  qint64 videoCount() const override { return 0; }
  qint64 trashedAssetCount() const override { return 0; }
  qint64 collectionCount() const override { return 0; }
  qint64 backingPhotoCount() const override { return 0; }
  qint64 backingVideoCount() const override { return 0; }
  RLResult<KLAssetChangeIteratorPtr> assetChangeIterator(const KLChangeTokenPtr &since) override;
  KLAssetCachePolicy assetCachePolicy() const override { return m_assetCachePolicy.get(); }
  void setAssetCachePolicy(KLAssetCachePolicy policy) override { m_assetCachePolicy.set(policy); }
  KLAssetPtr fetchAsset(const QString &, bool) override { return nullptr; }
  KLFetchResultPtr fetchAssets(const QSet<QString> &uuids) override;
  std::optional<KLKeySortDescriptor> nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &) override
  {
    return std::nullopt;
  }
  QSet<QString> allAssetUuids() const override { return {}; }
  // A library payload of the library URL and the uuid, for any uuid.
  std::optional<KLComparisonPayload> comparisonPayload(const QString &assetUuid) override;
  KLCollectionPtr allPhotosCollection() override;
  KLCollectionPtr topLevelAlbumsCollectionList() override;
  // "lgrp" then "agrp", those the version describes.
  std::vector<KLCollectionPtr> rootCollectionLists() override;
  KLCollectionPtr collectionForType(KLAlbumType albumType) override;
  KLCollectionPtr collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo) override;
  // A new empty album with a fresh uuid for the version's smart album of that subtype; none when it has none.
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
  // Fails: "Creating folders not supported for <class>".
  RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
  operationToCreateFolder(const QString &name, const std::optional<KLCreateAlbumLocation> &location) override;
  // Fails: "Deleting albums is not supported in <class>".
  RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
  operationToDeleteCollections(const std::vector<KLCollectionPtr> &collections) override;
  std::shared_ptr<KLOperation> operationToAdd(const std::shared_ptr<KLAssetSelection> &,
                                              const KLCollectionPtr &) override
  {
    return nullptr;
  }
  // This store.
  KLLibraryStorePtr createCopy() override { return shared_from_this(); }

private:
  KLCollectionPtr makeCollection(const KLAlbumTypeInfo &albumTypeInfo, const KLCollectionPtr &parent, bool forceFolder);

  RLSynchronized<KLAssetCachePolicy> m_assetCachePolicy{KLAssetCachePolicy::strong};
  // Albums and folders by album type, made on first use; read from background work, so guarded.
  RLSynchronized<QHash<quint32, KLCollectionPtr>> m_collections;
};

} // namespace velmora
