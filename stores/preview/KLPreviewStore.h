#pragma once

#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "duplicates/results/KLDuplicateAnalysis.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/store/KLAssetCache.h"
#include "librarystore/store/KLGenericLibraryStore.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "librarystore/store/KLLibraryStoreType.h"

#include <QHash>

#include <mutex>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLAssetTracker;
class KLCollectionCache;
class KLPreviewAsset;

// "VL-" and a new random uuid: the identity of a preview object that stands for a source object.
QString KLNewPreviewUuid();
// The uuid of the preview of a backing collection: a destination collection keeps its own, a source collection
// gets a new one at every call.
QString KLPreviewUuidForCollection(KLLibraryStoreType type, const KLCollection &backing);

// The destination library of a planned transfer as the transfer will leave it: its albums with the source albums
// merged in or placed where the settings say, the photos that will be copied (none that the tracker marks missing,
// no incomplete ones when they are skipped) and every duplicate shown by its keeper. Read-only; it writes to no
// library and reaches the libraries only through the tracker's store group.
//
// Everything it hands out wraps an object of a source or of the destination and is made on first demand; one
// preview asset per backing photo for the life of the store. Its objects refer back weakly: whoever shows or
// commits the preview keeps the store alive. One thread at a time, like the preview it serves.
class KLPreviewStore final : public KLGenericLibraryStore, public KLDuplicateReplacer
{
public:
  // The module-qualified name its refusals show.
  static QString previewStoreClassName();

  // Fails when the tracker's group has no destination, when the destination is also one of the sources, or when
  // the destination's version lacks the all-photos or the top-level albums type.
  static RLResult<std::shared_ptr<KLPreviewStore>> make(std::shared_ptr<KLAssetTracker> assetTracker,
                                                        KLDuplicateAnalysisPtr duplicateAnalysis,
                                                        std::shared_ptr<const KLPhotoTransferSettings> settings);
  // Use make(); public for std::make_shared.
  KLPreviewStore(KLLibraryStorePtr destinationStore, std::shared_ptr<KLAssetTracker> assetTracker,
                 KLDuplicateAnalysisPtr duplicateAnalysis, std::shared_ptr<const KLPhotoTransferSettings> settings);
  ~KLPreviewStore() override;

  const std::shared_ptr<KLAssetTracker> &assetTracker() const { return m_assetTracker; }
  const KLLibraryStorePtr &destinationStore() const { return m_destinationStore; }
  const KLDuplicateAnalysisPtr &duplicateAnalysis() const { return m_duplicateAnalysis; }
  const KLPhotoTransferSettings &photoTransferSettings() const { return *m_settings; }
  std::vector<KLLibraryStorePtr> sourceStores() const;
  // What the preview's objects hand out as their store (never keeps this store alive).
  const KLLibraryStorePtr &weakStore() const { return m_weakStore; }
  // The settings' album handling with its location checked against the destination: a location naming no folder
  // of the destination (deleted since it was chosen), or naming none, puts the source albums at the top level.
  KLPhotoTransferSettings::AlbumHandling albumHandling();

  // Whether the transfer leaves the photo in the destination: not when the tracker has it missing, nor incomplete
  // while incomplete items are skipped. A failed lookup counts as untracked (shown). The tracker is filled before
  // the preview is made and does not change under it, so its statuses are read in one pass at the first decision.
  bool isShown(const KLAsset &backingAsset) const;
  // The one preview asset of a shown backing asset (the type of the first request stays); none when not shown.
  KLAssetPtr previewAsset(const KLAssetPtr &backingAsset, KLLibraryStoreType backingStoreType);
  // Room for `count` more preview assets of the library, before a fetch result makes them one after the other.
  void reservePreviewAssets(const QString &libraryIdentifier, qsizetype count);
  // The preview of the keeper that stands for the photo, none when it stands for itself or its keeper is not shown.
  KLAssetPtr duplicateReplacement(const KLObjectIdentifier &identifier) override;
  // The backing result as preview assets, showing keepers in place of duplicates when the transfer has any.
  KLFetchResultPtr previewFetchResult(const KLFetchResultPtr &backing, KLLibraryStoreType backingStoreType);
  // The photos the transfer copies from the sources, each once: a keeper standing for several duplicates counts
  // once, and a destination keeper is not a copied photo.
  KLFetchResultPtr fetchAllSourceAssets();
  // The preview albums the commit creates or fills, in tree order.
  std::vector<KLCollectionPtr> lightweightTransferCollections();
  // The preview collection backed by a collection of a source or of the destination.
  KLCollectionPtr backingCollectionForSourceCollection(const KLCollection &collection);
  // The preview of a backing album or folder, placed by the album handling; never cached.
  KLCollectionPtr previewCollection(const KLCollectionPtr &backing, KLLibraryStoreType backingStoreType,
                                    const KLCollectionPtr &parentCollectionList);
  // Albums (folders) of one name merged: one object per destination collection; none without any collection.
  KLCollectionPtr mergedAssetCollection(const std::vector<KLCollectionPtr> &sourceCollections,
                                        const KLCollectionPtr &destinationCollection,
                                        const KLCollectionPtr &parentCollectionList);
  KLCollectionPtr mergedCollectionList(const std::vector<KLCollectionPtr> &sourceCollectionLists,
                                       const KLCollectionPtr &destinationCollectionList,
                                       const KLCollectionPtr &parentCollectionList);
  // Each source's top-level albums folder, in source order.
  std::vector<KLCollectionPtr> sourceTopLevelAlbumsCollectionLists();
  QString description() const;

  QString className() const override { return previewStoreClassName(); }
  QVariantMap debugDictionary() const override;
  std::optional<RLError> deleteAssetsError() const override { return m_deleteAssetsError.get(); }
  void setDeleteAssetsError(std::optional<RLError> error) { m_deleteAssetsError.set(std::move(error)); }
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
  RLResult<KLAssetChangeIteratorPtr> assetChangeIterator(const KLChangeTokenPtr &since) override;
  KLAssetCachePolicy assetCachePolicy() const override { return m_assetCachePolicy.get(); }
  void setAssetCachePolicy(KLAssetCachePolicy policy) override { m_assetCachePolicy.set(policy); }
  // Views restore selections by uuid: a preview uuid handed out already, else a destination photo the preview
  // shows; none for anything else.
  KLAssetPtr fetchAsset(const QString &uuid, bool includingBursts) override;
  KLFetchResultPtr fetchAssets(const QSet<QString> &uuids) override;
  std::optional<KLKeySortDescriptor> nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &) override
  {
    return std::nullopt;
  }
  // The uuids of the all-photos album's preview assets.
  QSet<QString> allAssetUuids() const override;
  std::optional<KLComparisonPayload> comparisonPayload(const QString &assetUuid) override;
  // None only when no library of the transfer has such an album.
  KLCollectionPtr allPhotosCollection() override;
  KLCollectionPtr topLevelAlbumsCollectionList() override;
  std::vector<KLCollectionPtr> rootCollectionLists() override;
  void setRootCollectionLists(std::vector<KLCollectionPtr> lists) { m_rootCollectionLists.set(std::move(lists)); }
  KLCollectionPtr collectionForType(KLAlbumType albumType) override;
  KLCollectionPtr collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo) override;
  // A preview album joining that smart album of every library that has it.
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
  KLAssetCache<KLPreviewAsset> &assetCache(const QString &libraryIdentifier);
  KLCollectionCache &collectionCache() const { return *m_collectionCache; }
  bool isSourceLibrary(const QString &libraryIdentifier) const;
  // The statuses other than complete, by photo; none when the tracker could not be read in one pass.
  const std::optional<QHash<KLObjectIdentifier, KLAssetStatus>> &trackedStatuses() const;
  // The analysis's group of a photo. Membership is fixed once the analysis ran (keeper flags are read live), so the
  // groups are indexed once instead of asking the match database for every photo shown.
  KLDuplicateGroupPtr duplicateGroup(const KLObjectIdentifier &identifier);

  const KLLibraryStorePtr m_destinationStore;
  const std::shared_ptr<KLAssetTracker> m_assetTracker;
  const KLDuplicateAnalysisPtr m_duplicateAnalysis;
  const std::shared_ptr<const KLPhotoTransferSettings> m_settings;
  const std::unique_ptr<KLCollectionCache> m_collectionCache;
  KLLibraryStorePtr m_weakStore;
  RLSynchronized<std::optional<RLError>> m_deleteAssetsError;
  RLSynchronized<QHash<QString, std::shared_ptr<KLAssetCache<KLPreviewAsset>>>> m_assetCaches;
  mutable RLSynchronized<std::optional<qint64>> m_photoCount;
  mutable RLSynchronized<std::optional<qint64>> m_videoCount;
  RLSynchronized<qint64> m_trashedAssetCount{0};
  RLSynchronized<qint64> m_collectionCount{0};
  RLSynchronized<KLAssetCachePolicy> m_assetCachePolicy{KLAssetCachePolicy::strong};
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_rootCollectionLists;
  RLSynchronized<std::optional<KLPhotoTransferSettings::AlbumHandling>> m_albumHandling;
  mutable std::once_flag m_statusesOnce;
  mutable std::optional<QHash<KLObjectIdentifier, KLAssetStatus>> m_trackedStatuses;
  std::once_flag m_groupsOnce;
  QHash<KLObjectIdentifier, KLDuplicateGroupPtr> m_groupsByMember;
};

} // namespace velmora
