#pragma once

// One album of a library read directly (plain, smart or built in), over its managed album.

#include "librarystore/collections/KLGenericCollection.h"
#include "stores/direct/KLManagedObject.h"
#include "stores/direct/KLManagedObjectLock.h"

#include <memory>

namespace velmora {

class KLDirectStore;

class KLDirectAssetCollection : public KLGenericCollection
{
public:
  // None for an album that belongs to no context or whose album type the store's version does not know.
  static std::shared_ptr<KLDirectAssetCollection> make(const std::shared_ptr<KLManagedGenericAlbum> &managedAlbum,
                                                       const KLCollectionPtr &parentCollectionList,
                                                       const std::shared_ptr<KLDirectStore> &directStore);
  // Use make(); public for std::make_shared.
  KLDirectAssetCollection(KLManagedObjectLock<KLManagedGenericAlbum> managedAlbum, QString uuid, QString name,
                          KLAlbumType albumType, const KLCollectionPtr &parentCollectionList,
                          const std::shared_ptr<KLDirectStore> &directStore);
  ~KLDirectAssetCollection() override;

  const KLManagedObjectLock<KLManagedGenericAlbum> &managedAlbum() const { return m_managedAlbum; }
  std::shared_ptr<KLDirectStore> directStore() const { return m_directStore.lock(); }

  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  QString className() const override { return QStringLiteral("KLDirectAssetCollection"); }

private:
  const KLManagedObjectLock<KLManagedGenericAlbum> m_managedAlbum;
  const std::weak_ptr<KLDirectStore> m_directStore;
};

} // namespace velmora
