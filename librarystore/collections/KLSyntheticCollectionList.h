#pragma once

#include "librarystore/collections/KLGenericCollection.h"

#include <optional>
#include <vector>

namespace velmora {

class KLAlbumTypeInfo;

// A sidebar group the application builds from album types (library group, albums group, media types, top-level
// albums of stores without a folder of their own): its children are the store's collections for a fixed list of
// album types, and its assets are those of every album below it.
//
// The children and the ordered photos are worked out once, on first use, and then kept; they are made outside the
// lock (making them asks the store, which may come back here) and the first list made is the one kept.
class KLSyntheticCollectionList final : public KLGenericCollection, public KLCollectionList
{
public:
  // None when the information has no collection-list type, uuid or custom name.
  static std::shared_ptr<KLSyntheticCollectionList>
  make(const KLAlbumTypeInfo &albumTypeInfo, const KLCollectionPtr &parent, const KLLibraryStorePtr &libraryStore,
       std::vector<KLAlbumType> childAlbumTypes, bool hideEmptyChildren);
  // Use make(); public for std::make_shared.
  KLSyntheticCollectionList(QString uuid, QString name, KLAlbumType albumType, const KLCollectionPtr &parent,
                            const KLLibraryStorePtr &libraryStore, std::vector<KLAlbumType> childAlbumTypes,
                            bool hideEmptyChildren);

  const std::vector<KLAlbumType> &childAlbumTypes() const { return m_childAlbumTypes; }
  KLCollectionList *asCollectionList() override { return this; }
  // The store's collection for each child album type that has information and a collection; with the hide flag,
  // those empty at the first read are left out for the life of the list.
  std::vector<KLCollectionPtr> childCollections() override;
  bool hideEmptyChildren() const override { return m_hideEmptyChildren; }
  bool isEmpty() override { return childCollections().empty(); }
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  // Sorted by the first default asset sort descriptor, worked out once.
  std::vector<KLAssetPtr> orderedPhotos() override;
  void setOrderedPhotos(std::vector<KLAssetPtr> photos) { m_orderedPhotos.set(std::move(photos)); }
  // Counted afresh on every read.
  KLAssetCount assetCount() override;
  QString className() const override { return QStringLiteral("KLSyntheticCollectionList"); }

private:
  const std::vector<KLAlbumType> m_childAlbumTypes;
  const bool m_hideEmptyChildren;
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_orderedPhotos;
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_cachedCollections;
};

} // namespace velmora
