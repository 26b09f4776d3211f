#pragma once

#include "foundation/core/RLSynchronized.h"
#include "librarystore/collections/KLGenericCollection.h"

#include <memory>
#include <vector>

namespace velmora {

// A collection without content of its own in the library: a placeholder such as the all-photos album of a store
// that has none. Its owner may give it photos, a count and its empty state; each change is announced
// ("orderedPhotos", "assetCount", "isEmpty"). Its fetch is always a new, empty result. It starts empty, with no
// photos and a zero count.
class KLEmptyAssetCollection : public KLGenericCollection
{
public:
  RL_DECLARE_KEY_TABLE()
  using KLGenericCollection::KLGenericCollection;

  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  std::vector<KLAssetPtr> orderedPhotos() override { return m_orderedPhotos.get(); }
  void setOrderedPhotos(std::vector<KLAssetPtr> photos);
  KLAssetCount assetCount() override { return m_assetCount.get(); }
  void setAssetCount(KLAssetCount count);
  bool isEmpty() override { return m_isEmpty.get(); }
  void setEmpty(bool isEmpty);
  QString className() const override { return QStringLiteral("KLEmptyAssetCollection"); }

private:
  RLSynchronized<std::vector<KLAssetPtr>> m_orderedPhotos;
  RLSynchronized<KLAssetCount> m_assetCount;
  RLSynchronized<bool> m_isEmpty{true};
};

// A folder with no children.
class KLEmptyCollectionList final : public KLEmptyAssetCollection, public KLCollectionList
{
public:
  using KLEmptyAssetCollection::KLEmptyAssetCollection;
  KLCollectionList *asCollectionList() override { return this; }
  std::vector<KLCollectionPtr> childCollections() override { return {}; }
  QString className() const override { return QStringLiteral("KLEmptyCollectionList"); }
};

} // namespace velmora
