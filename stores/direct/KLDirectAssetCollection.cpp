#include "stores/direct/KLDirectAssetCollection.h"

#include "appfoundation/values/KLAlbumType.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "stores/direct/KLDirectStore.h"

namespace velmora {

std::shared_ptr<KLDirectAssetCollection>
KLDirectAssetCollection::make(const std::shared_ptr<KLManagedGenericAlbum> &managedAlbum,
                              const KLCollectionPtr &parentCollectionList,
                              const std::shared_ptr<KLDirectStore> &directStore)
{
  if (!directStore)
    return nullptr;
  std::optional<KLManagedObjectLock<KLManagedGenericAlbum>> lock =
      KLManagedObjectLock<KLManagedGenericAlbum>::make(managedAlbum);
  if (!lock)
    return nullptr;
  auto [uuid, name] =
      lock->read([](KLManagedGenericAlbum &album) { return std::make_pair(album.uuid(), album.title()); });
  return std::make_shared<KLDirectAssetCollection>(std::move(*lock), uuid, name, KLAlbumTypes::album,
                                                   parentCollectionList, directStore);
}

KLDirectAssetCollection::KLDirectAssetCollection(KLManagedObjectLock<KLManagedGenericAlbum> managedAlbum, QString uuid,
                                                 QString name, KLAlbumType albumType,
                                                 const KLCollectionPtr &parentCollectionList,
                                                 const std::shared_ptr<KLDirectStore> &directStore)
    : KLGenericCollection(std::move(uuid), std::move(name), albumType, parentCollectionList, directStore->weakStore()),
      m_managedAlbum(std::move(managedAlbum)), m_directStore(directStore)
{}

KLDirectAssetCollection::~KLDirectAssetCollection() = default;

KLFetchResultPtr KLDirectAssetCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &,
                                                      std::optional<PHAssetMediaType>)
{
  return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
}

} // namespace velmora
