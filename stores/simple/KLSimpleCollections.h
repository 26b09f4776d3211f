#pragma once

#include "librarystore/collections/KLGenericCollection.h"

#include "foundation/core/RLSynchronized.h"

namespace velmora {

class KLSimpleAsset;
class KLSimpleCollectionList;

// An album of a simple store: simple assets in the order they were added. Built by the one operation that makes an
// import, read afterwards; the lists are guarded because views read them from other threads.
class KLSimpleAssetCollection final : public KLGenericCollection
{
public:
  // Use make(); public for std::make_shared.
  KLSimpleAssetCollection(QString uuid, QString name, KLAlbumType albumType,
                          const std::shared_ptr<KLSimpleCollectionList> &parent, const KLLibraryStorePtr &libraryStore);
  // An album ("albm") with the uuid given or a fresh one, placed last among the parent's children when there is one.
  static std::shared_ptr<KLSimpleAssetCollection> make(const KLLibraryStorePtr &libraryStore,
                                                       const std::optional<QString> &uuid, const QString &name,
                                                       const std::shared_ptr<KLSimpleCollectionList> &parent);

  void addAsset(const std::shared_ptr<KLSimpleAsset> &asset);
  // Removes every entry of that asset, keeping the order of the others.
  void deleteAssetUuid(const QString &uuid);

  QString className() const override { return QStringLiteral("KLSimpleAssetCollection"); }
  QVariantMap debugDictionary() const override;
  RLResult<> changeName(const QString &) override { return {}; }
  std::vector<KLAssetPtr> orderedPhotos() override;
  // Counted over the current list, so a deletion lowers it as it lowers the list: videos, and everything else as
  // photos.
  KLAssetCount assetCount() override;
  bool isEmpty() override;
  // Sorted by the descriptor when one is given; the media type does not filter, every asset is included.
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;

private:
  void announcingCount(bool emptinessChanges, const std::function<void()> &change);

  RLSynchronized<std::vector<std::shared_ptr<KLSimpleAsset>>> m_assets;
};

// A folder (or the store's top-level albums list) of a simple store: child albums and folders in the order added.
class KLSimpleCollectionList final : public KLGenericCollection, public KLCollectionList
{
public:
  // Use make(); public for std::make_shared.
  KLSimpleCollectionList(QString uuid, QString name, KLAlbumType albumType,
                         const std::shared_ptr<KLSimpleCollectionList> &parent, const KLLibraryStorePtr &libraryStore);
  // A list with the uuid given or a fresh one, placed last among the parent's children when there is one.
  static std::shared_ptr<KLSimpleCollectionList> make(const KLLibraryStorePtr &libraryStore,
                                                      const std::optional<QString> &uuid, const QString &name,
                                                      KLAlbumType albumType,
                                                      const std::shared_ptr<KLSimpleCollectionList> &parent);

  // Appends a child; its parent is left as it is.
  void add(const KLCollectionPtr &collection);

  KLCollectionList *asCollectionList() override { return this; }
  std::vector<KLCollectionPtr> childCollections() override { return m_children.get(); }
  bool hideEmptyChildren() const override { return m_hideEmptyChildren.get(); }
  void setHideEmptyChildren(bool hide) { m_hideEmptyChildren.set(hide); }

  QString className() const override { return QStringLiteral("KLSimpleCollectionList"); }
  QVariantMap debugDictionary() const override;
  RLResult<> changeName(const QString &) override { return {}; }
  // The merged photos of the albums below in the store's default order, taken at the first read and kept (later
  // changes below do not show); setOrderedPhotos replaces the kept list.
  std::vector<KLAssetPtr> orderedPhotos() override;
  void setOrderedPhotos(std::vector<KLAssetPtr> photos) { m_orderedPhotos.set(std::move(photos)); }
  KLAssetCount assetCount() override;
  bool isEmpty() override
  {
    return m_children.read([](const auto &children) { return children.empty(); });
  }
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;

private:
  RLSynchronized<std::vector<KLCollectionPtr>> m_children;
  RLSynchronized<bool> m_hideEmptyChildren{false};
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_orderedPhotos;
};

} // namespace velmora
