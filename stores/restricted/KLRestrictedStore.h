#pragma once

#include "foundation/core/RLSynchronized.h"
#include "librarystore/store/KLGenericLibraryStore.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLCollectionCache;
class KLLoadRestriction;
struct KLRestrictedScope;

// A read-only view of another store (the backing store) that shows only what a load restriction allows: the
// application wraps a loaded library in it when the library's restriction has a photo or an album set.
//
// The store works on a private copy of the backing store and of the restriction, completed against that copy at
// construction (albums below allowed folders, and the photos of the allowed albums when no photo set was given).
// Every path filters: fetches by uuid, comparison payloads, albums, folders, their photos and fetch results answer
// only allowed photos and admitted albums. It has no search index of its own (the library's index covers the whole
// library), and its albums and folders work out no sizes.
//
// A snapshot: what it computes (asset list, counts, albums and folders) is computed on first use and kept; later
// changes of the library need a new store. Values computed on first use are guarded, so the store may be read from
// several threads.
class KLRestrictedStore final : public KLGenericLibraryStore
{
public:
  // The module-qualified name the refusals of this store show.
  static QString restrictedStoreClassName();

  static std::shared_ptr<KLRestrictedStore> make(const KLLibraryStorePtr &backingStore,
                                                 const KLLoadRestriction &loadRestriction,
                                                 std::shared_ptr<RLLogger> logger = nullptr);
  // Use make(); public for std::make_shared.
  KLRestrictedStore(const KLLibraryStorePtr &backingStore, const KLLoadRestriction &loadRestriction,
                    std::shared_ptr<RLLogger> logger);
  ~KLRestrictedStore() override;

  const KLLibraryStorePtr &backingStore() const { return m_backingStore; }
  // The allowed photos, in the order the backing store fetches them; uuids it does not have are left out. Kept.
  std::vector<KLAssetPtr> assets() const;
  // The backing folder of a restricted folder; any other collection as it is.
  static KLCollectionPtr backingCollectionList(const KLCollectionPtr &collection);
  // The debug dictionary as pretty-printed JSON.
  QString description() const;

  QString className() const override { return restrictedStoreClassName(); }
  QVariantMap debugDictionary() const override;
  std::optional<RLError> deleteAssetsError() const override { return m_deleteAssetsError.get(); }
  void setDeleteAssetsError(std::optional<RLError> error) { m_deleteAssetsError.set(std::move(error)); }
  // The number of allowed photo uuids, found in the library or not.
  qint64 assetCount() const override;
  qint64 photoCount() const override;
  void setPhotoCount(qint64 count) { m_photoCount.set(count); }
  qint64 videoCount() const override;
  void setVideoCount(qint64 count) { m_videoCount.set(count); }
  qint64 trashedAssetCount() const override { return m_trashedAssetCount.get(); }
  void setTrashedAssetCount(qint64 count) { m_trashedAssetCount.set(count); }
  qint64 collectionCount() const override { return m_collectionCount.get(); }
  void setCollectionCount(qint64 count) { m_collectionCount.set(count); }
  qint64 backingPhotoCount() const override;
  qint64 backingVideoCount() const override;
  KLChangeTokenPtr currentChangeToken() const override;
  // The whole restricted asset list as inserted, whatever the token.
  RLResult<KLAssetChangeIteratorPtr> assetChangeIterator(const KLChangeTokenPtr &since) override;
  KLAssetCachePolicy assetCachePolicy() const override;
  void setAssetCachePolicy(KLAssetCachePolicy policy) override;
  // None for a photo outside the restriction.
  KLAssetPtr fetchAsset(const QString &uuid, bool includingBursts) override;
  // Only the allowed photos among the uuids.
  KLFetchResultPtr fetchAssets(const QSet<QString> &uuids) override;
  std::optional<KLKeySortDescriptor> nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &) override
  {
    return std::nullopt;
  }
  // The allowed photo uuids.
  QSet<QString> allAssetUuids() const override;
  // None for a photo outside the restriction.
  std::optional<KLComparisonPayload> comparisonPayload(const QString &assetUuid) override;
  // The collection cache's (made by the backing store, wrapped); when the cache makes none, the backing store's
  // own, wrapped.
  KLCollectionPtr allPhotosCollection() override;
  KLCollectionPtr topLevelAlbumsCollectionList() override;
  std::vector<KLCollectionPtr> rootCollectionLists() override;
  void setRootCollectionLists(std::vector<KLCollectionPtr> lists) { m_rootCollectionLists.set(std::move(lists)); }
  KLCollectionPtr collectionForType(KLAlbumType albumType) override;
  KLCollectionPtr collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo) override;
  // Made by the backing store (a restricted parent passed as its backing folder) and wrapped; none when the
  // restriction does not admit it.
  KLCollectionPtr createCollection(qint64 assetCollectionSubtype, const KLCollectionPtr &parentCollectionList) override;
  // As createCollection; none unless the wrapper is a folder.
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
  // A new restricted store over a new copy of the backing store and the same restriction, without a logger.
  KLLibraryStorePtr createCopy() override;
  // Fails: the restricted store has no search index (the library's covers photos outside the restriction).
  RLResult<std::shared_ptr<KLAssetSearchOperation>>
  operationToSearch(const KLSearchQuery &query, bool resetIndex,
                    const std::vector<KLObjectIdentifier> &smartCollectionIdentifiers) override;

private:
  KLCollectionPtr wrapCreated(const KLCollectionPtr &backing, const KLCollectionPtr &parentCollectionList);

  const KLLibraryStorePtr m_backingStore;
  const std::unique_ptr<KLLoadRestriction> m_loadRestriction;
  const std::shared_ptr<KLRestrictedScope> m_scope;
  const std::unique_ptr<KLCollectionCache> m_collectionCache;
  RLSynchronized<std::optional<RLError>> m_deleteAssetsError;
  mutable RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_cachedAssets;
  mutable RLSynchronized<std::optional<qint64>> m_photoCount;
  mutable RLSynchronized<std::optional<qint64>> m_videoCount;
  RLSynchronized<qint64> m_trashedAssetCount{0};
  RLSynchronized<qint64> m_collectionCount{0};
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_rootCollectionLists;
  RLSynchronized<std::optional<KLCollectionPtr>> m_fallbackAllPhotos;
  RLSynchronized<std::optional<KLCollectionPtr>> m_fallbackTopLevel;
};

} // namespace velmora
