#pragma once

// The albums and folders of the migrated store, each built from one KLCollectionInfo. A folder asks the service
// for its children and an album for its photos when they are first needed, and keeps the answer; an answer that
// did not come (the service failed or ended) is an error, logged by the protocol's readers and never kept.

#include "librarystore/collections/KLGenericCollection.h"
#include "stores/migration/KLMigratorRecords.h"

#include <optional>
#include <vector>

namespace velmora {

class KLMigratedStore;

// Whether a record of this album type becomes a folder: "fldr" and "topa".
bool KLMigratedRecordIsFolder(qint64 albumType);

class KLMigratedCollection final : public KLGenericCollection
{
public:
  KLMigratedCollection(KLCollectionInfo collectionInfo, const KLCollectionPtr &parentCollectionList,
                       const std::shared_ptr<KLMigratedStore> &migratedStore);

  const KLCollectionInfo &collectionInfo() const { return m_collectionInfo; }
  // The photos in the service's order, fetched once.
  RLResult<std::vector<KLAssetPtr>> fetchOrderedPhotos();
  std::vector<KLAssetPtr> orderedPhotos() override;
  void setOrderedPhotos(std::vector<KLAssetPtr> photos);
  KLAssetCount assetCount() override;
  void setAssetCount(KLAssetCount count);
  // Videos, and every other asset as a photo.
  qint64 photoCount();
  void setPhotoCount(qint64 count);
  qint64 videoCount();
  void setVideoCount(qint64 count);
  // Sorted by the descriptor, else in the service's order; the media type is not applied.
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  bool isEmpty() override;
  QString className() const override { return QStringLiteral("KLMigratedCollection"); }

private:
  void logFetchFailure(const RLError &error) const;
  template <class T>
  T keepCounted(RLSynchronized<std::optional<T>> &slot, const std::function<T(const std::vector<KLAssetPtr> &)> &count);

  const KLCollectionInfo m_collectionInfo;
  const std::weak_ptr<KLMigratedStore> m_migratedStore;
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_orderedPhotos;
  RLSynchronized<std::optional<KLAssetCount>> m_assetCount;
  RLSynchronized<std::optional<qint64>> m_photoCount;
  RLSynchronized<std::optional<qint64>> m_videoCount;
};

class KLMigratedCollectionList final : public KLGenericCollection, public KLCollectionList
{
public:
  // Folders below this many levels are shown without children.
  static constexpr int maximumDepth = 64;

  KLMigratedCollectionList(KLCollectionInfo collectionInfo, const KLCollectionPtr &parentCollectionList,
                           const std::shared_ptr<KLMigratedStore> &migratedStore);

  const KLCollectionInfo &collectionInfo() const { return m_collectionInfo; }
  KLCollectionList *asCollectionList() override { return this; }
  // The children in the service's order, fetched once. A folder record that names this folder or one above it
  // would close a cycle and is left out.
  RLResult<std::vector<KLCollectionPtr>> fetchChildCollections();
  std::vector<KLCollectionPtr> childCollections() override;
  void setChildCollections(std::vector<KLCollectionPtr> children);
  bool hideEmptyChildren() const override { return m_hideEmptyChildren.get(); }
  void setHideEmptyChildren(bool hide) { m_hideEmptyChildren.set(hide); }
  // The merged photos of every album below, worked out once.
  std::vector<KLAssetPtr> orderedPhotos() override;
  // Zero unless assigned.
  KLAssetCount assetCount() override { return m_assetCount.get(); }
  void setAssetCount(KLAssetCount count) { m_assetCount.set(count); }
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  bool isEmpty() override { return false; }
  QString className() const override { return QStringLiteral("KLMigratedCollectionList"); }

private:
  const KLCollectionInfo m_collectionInfo;
  const std::weak_ptr<KLMigratedStore> m_migratedStore;
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_childCollections;
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_orderedPhotos;
  RLSynchronized<bool> m_hideEmptyChildren{false};
  RLSynchronized<KLAssetCount> m_assetCount;
};

} // namespace velmora
