#pragma once

// The albums and folders of a preview store: each wraps albums or folders of the sources and of the destination and
// hands out preview assets.

#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/collections/KLGenericCollection.h"
#include "librarystore/fetch/KLMergedFetchResult.h"
#include "librarystore/store/KLLibraryStoreType.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLPreviewStore;

// An album as the transfer will leave it: a destination album (if it exists already) together with the source
// albums whose photos the transfer brings into it. A destination album keeps its identity; a new one gets a "VL-"
// uuid, the first source album's name and the plain album type.
class KLPreviewAssetCollection final : public KLGenericCollection
{
public:
  // None (logged) without any source album and without a destination album.
  static std::shared_ptr<KLPreviewAssetCollection> make(std::vector<KLCollectionPtr> sourceCollections,
                                                        KLCollectionPtr destinationCollection,
                                                        const KLCollectionPtr &parentCollectionList,
                                                        const std::shared_ptr<KLPreviewStore> &previewStore);
  // Use make(); public for std::make_shared.
  KLPreviewAssetCollection(QString uuid, QString name, KLAlbumType albumType, bool isOrdered,
                           std::vector<KLCollectionPtr> sourceCollections, KLCollectionPtr destinationCollection,
                           const KLCollectionPtr &parentCollectionList,
                           const std::shared_ptr<KLPreviewStore> &previewStore);

  const std::vector<KLCollectionPtr> &sourceCollections() const { return m_sourceCollections; }
  const KLCollectionPtr &destinationCollection() const { return m_destinationCollection; }
  // A ready list in the album's own order; used while the album's order is the one asked for.
  void cacheOrderedPhotos(std::vector<KLAssetPtr> photos);
  void setOrderedPhotos(std::vector<KLAssetPtr> photos) { m_orderedPhotos.set(std::move(photos)); }
  void setAssetCount(KLAssetCount count) { m_assetCount.set(count); }
  // The unstarted merge of the same source and destination results fetchAssets merges.
  std::shared_ptr<KLMergeFetchResultsOperation>
  mergeFetchResultsOperation(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                             std::optional<PHAssetMediaType> assetMediaType);

  QString className() const override { return QStringLiteral("KLPreviewAssetCollection"); }
  QVariantMap debugDictionary() const override;
  QString description() const override;
  bool canSortManually() const override { return m_isOrdered; }
  // 0 as soon as one source album has 0; else the destination's, else the first source's.
  qint64 customSortKey() const override;
  QIcon icon() const override;
  bool isLeaf() const override { return true; }
  bool isTransferredValue() const override { return !m_destinationCollection; }
  std::vector<KLAssetPtr> orderedPhotos() override;
  KLAssetCount assetCount() override;
  bool isEmpty() override { return assetCount().isEmpty(); }
  std::optional<KLObjectIdentifier> originalCollectionIdentifier() const override;
  bool isBackedByCollectionIdentifier(const KLObjectIdentifier &identifier) const override;
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;

private:
  // Each source's and the destination's fetch, as preview results.
  std::pair<std::vector<KLFetchResultPtr>, KLFetchResultPtr>
  previewFetchResults(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                      std::optional<PHAssetMediaType> assetMediaType);

  const std::vector<KLCollectionPtr> m_sourceCollections;
  const KLCollectionPtr m_destinationCollection;
  const std::weak_ptr<KLPreviewStore> m_previewStore;
  const bool m_isOrdered;
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_cachedOrderedPhotos;
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_orderedPhotos;
  RLSynchronized<std::optional<KLAssetCount>> m_assetCount;
};

// A folder joining the children of a destination folder (or none) and of the corresponding source folders: merged
// by name, or the source children inserted or appended as they are, by the album handling.
class KLPreviewMergedCollectionList final : public KLGenericCollection, public KLCollectionList
{
public:
  KLPreviewMergedCollectionList(std::vector<KLCollectionPtr> sourceCollectionLists,
                                KLCollectionPtr destinationCollectionList,
                                KLPhotoTransferSettings::AlbumHandling albumHandling,
                                const KLCollectionPtr &parentCollectionList,
                                const std::shared_ptr<KLPreviewStore> &previewStore);

  const std::vector<KLCollectionPtr> &sourceCollectionLists() const { return m_sourceCollectionLists; }
  const KLCollectionPtr &destinationCollectionList() const { return m_destinationCollectionList; }
  const KLPhotoTransferSettings::AlbumHandling &albumHandling() const { return m_albumHandling; }

  KLCollectionList *asCollectionList() override { return this; }
  QString className() const override { return QStringLiteral("KLPreviewMergedCollectionList"); }
  QString description() const override;
  std::vector<KLCollectionPtr> childCollections() override;
  qint64 customSortKey() const override { return 1; }
  QIcon icon() const override;
  bool isTransferredValue() const override { return !m_destinationCollectionList; }
  std::vector<KLAssetPtr> orderedPhotos() override;
  KLAssetCount assetCount() override;
  bool isEmpty() override { return false; }
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;

private:
  std::vector<KLCollectionPtr> placedChildren(const std::optional<KLCreateAlbumLocation> &location);

  const std::vector<KLCollectionPtr> m_sourceCollectionLists;
  const KLCollectionPtr m_destinationCollectionList;
  const KLPhotoTransferSettings::AlbumHandling m_albumHandling;
  const std::weak_ptr<KLPreviewStore> m_previewStore;
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_childCollections;
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_orderedPhotos;
};

// One folder of a source or of the destination previewed as it is; its children are placed again one by one.
class KLPreviewSingleCollectionList final : public KLGenericCollection, public KLCollectionList
{
public:
  KLPreviewSingleCollectionList(KLCollectionPtr backingCollectionList, KLLibraryStoreType backingStoreType,
                                QString uuid, const KLCollectionPtr &parentCollectionList,
                                const std::shared_ptr<KLPreviewStore> &previewStore);

  const KLCollectionPtr &backingCollectionList() const { return m_backingCollectionList; }
  KLLibraryStoreType backingStoreType() const { return m_backingStoreType; }

  KLCollectionList *asCollectionList() override { return this; }
  QString className() const override { return QStringLiteral("KLPreviewSingleCollectionList"); }
  std::vector<KLCollectionPtr> childCollections() override;
  qint64 customSortKey() const override { return 1; }
  QIcon icon() const override;
  bool isTransferredValue() const override { return m_backingStoreType == KLLibraryStoreType::source; }
  std::vector<KLAssetPtr> orderedPhotos() override;
  KLAssetCount assetCount() override { return m_backingCollectionList->assetCount(); }
  bool isEmpty() override { return m_backingCollectionList->assetCount().isEmpty(); }
  std::optional<KLObjectIdentifier> originalCollectionIdentifier() const override;
  // The backing folder's photos as preview assets, without duplicate replacement.
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;

private:
  const KLCollectionPtr m_backingCollectionList;
  const KLLibraryStoreType m_backingStoreType;
  const std::weak_ptr<KLPreviewStore> m_previewStore;
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_childCollections;
};

} // namespace velmora
