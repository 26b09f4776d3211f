#pragma once

#include "librarystore/store/KLLibraryStore.h"

#include "foundation/core/RLSynchronized.h"

namespace velmora {

// What the objects of a store hold instead of the store: a store that forwards to its backing store while that
// lives, without keeping it alive, and answers from an empty store of the same library afterwards. A use after the
// backing store is gone is answered and reported with the line "weak usage in <requirement>" on standard output.
// A forwarded call holds the backing store for its whole length, so the store cannot go in the middle of it.
class KLWeakLibraryStore final : public KLLibraryStore
{
public:
  static std::shared_ptr<KLWeakLibraryStore> make(const KLLibraryStorePtr &backingStore);
  // Use make(); public for std::make_shared.
  explicit KLWeakLibraryStore(const KLLibraryStorePtr &backingStore);

  KLLibraryStorePtr backingStore() const { return m_backingStore.lock(); }
  const std::shared_ptr<KLEmptyLibraryStore> &emptyLibraryStore() const { return m_emptyLibraryStore; }

  QString className() const override { return QStringLiteral("KLWeakLibraryStore"); }
  const KLLibraryDescriptor &libraryDescriptor() const override { return m_libraryDescriptor; }
  KLVersionInfoPtr versionInfo() const override { return m_versionInfo; }
  QVariantMap debugDictionary() const override;
  std::shared_ptr<RLLogger> logger() const override;
  void setLogger(std::shared_ptr<RLLogger> logger) override;
  std::shared_ptr<KLFileManager> fileManager() const override;
  bool supportsIndexedSearch() const override;
  bool observeChanges() const override;
  void setObserveChanges(bool observeChanges) override;
  bool canImportAssets() const override;
  bool canDeleteAssets() const override;
  bool canEditAssets() const override;
  QSet<QString> allKeywords() const override;
  std::optional<RLError> deleteAssetsError() const override;
  qint64 assetCount() const override;
  qint64 photoCount() const override;
  qint64 videoCount() const override;
  qint64 trashedAssetCount() const override;
  qint64 collectionCount() const override;
  qint64 backingPhotoCount() const override;
  qint64 backingVideoCount() const override;
  KLChangeTokenPtr currentChangeToken() const override;
  RLResult<KLAssetChangeIteratorPtr> assetChangeIterator(const KLChangeTokenPtr &since) override;
  KLAssetCachePolicy assetCachePolicy() const override;
  void setAssetCachePolicy(KLAssetCachePolicy policy) override;
  KLAssetPtr fetchAsset(const QString &uuid, bool includingBursts) override;
  KLFetchResultPtr fetchAssets(const QSet<QString> &uuids) override;
  std::optional<KLKeySortDescriptor> nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &) override;
  QSet<QString> allAssetUuids() const override;
  std::optional<KLComparisonPayload> comparisonPayload(const QString &assetUuid) override;
  KLCollectionPtr allPhotosCollection() override;
  KLCollectionPtr topLevelAlbumsCollectionList() override;
  // Read once and kept, also after the backing store has gone.
  std::vector<KLCollectionPtr> rootCollectionLists() override;
  void setRootCollectionLists(std::vector<KLCollectionPtr> lists);
  KLCollectionPtr collectionForType(KLAlbumType albumType) override;
  KLCollectionPtr collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo) override;
  KLCollectionPtr createCollection(qint64 assetCollectionSubtype, const KLCollectionPtr &parentCollectionList) override;
  KLCollectionPtr createTopLevelAlbumsCollection(const KLAlbumTypeInfo &albumTypeInfo,
                                                 const KLCollectionPtr &parentCollectionList) override;
  KLCollectionPtr createSharedCollectionList() override;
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
  KLLibraryStorePtr createCopy() override;
  RLResult<std::shared_ptr<KLAssetSearchOperation>>
  operationToSearch(const KLSearchQuery &query, bool resetIndex,
                    const std::vector<KLObjectIdentifier> &smartCollectionIdentifiers) override;

private:
  // The backing store for one call, or null after writing the notice (when there is one) for a gone store.
  KLLibraryStorePtr live(const char *notice) const;

  std::weak_ptr<KLLibraryStore> m_backingStore;
  std::shared_ptr<KLEmptyLibraryStore> m_emptyLibraryStore;
  const KLLibraryDescriptor m_libraryDescriptor;
  const KLVersionInfoPtr m_versionInfo;
  // Filled on first read from any thread, so guarded.
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_rootCollectionLists;
};

} // namespace velmora
