#pragma once

#include "librarystore/objects/KLCollection.h"

#include <memory>

namespace velmora {

// An album with no assets: what a store shows for an album type when nothing of the library is loaded. It refers to
// its store through the weak store it is given, and to its parent weakly.
class KLEmptyAssetCollection : public KLCollection
{
public:
  KLEmptyAssetCollection(QString uuid, QString name, KLAlbumType albumType, const KLCollectionPtr &parent,
                         KLLibraryStorePtr weakLibraryStore);
  QString uuid() const override { return m_uuid; }
  QString name() const override { return m_name; }
  KLAlbumType albumType() const override { return m_albumType; }
  bool canSortManually() const override { return false; }
  KLCollectionPtr parent() const override { return m_parent.lock(); }
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<qint64> assetMediaType) override;
  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }

private:
  QString m_uuid;
  QString m_name;
  KLAlbumType m_albumType;
  std::weak_ptr<KLCollection> m_parent;
  KLLibraryStorePtr m_libraryStore;
};

// A folder with no children.
class KLEmptyCollectionList final : public KLEmptyAssetCollection, public KLCollectionList
{
public:
  using KLEmptyAssetCollection::KLEmptyAssetCollection;
  KLCollectionList *asCollectionList() override { return this; }
  std::vector<KLCollectionPtr> childCollections() override { return {}; }
};

} // namespace velmora
