#include "stores/photokit/KLPhotoKitAlbum.h"

#include "librarystore/fetch/KLFetchResult.h"
#include "stores/photokit/KLPhotoKitStore.h"

namespace velmora {

std::shared_ptr<KLPhotoKitAssetCollection>
KLPhotoKitAssetCollection::make(const std::shared_ptr<KLPhotoKitStore> &store, PHAssetCollectionPtr assetCollection,
                                const KLCollectionPtr &parentCollectionList)
{
  if (!store || !assetCollection)
    return nullptr;
  return std::make_shared<KLPhotoKitAssetCollection>(store, std::move(assetCollection), KLAlbumTypes::album,
                                                     parentCollectionList);
}

KLPhotoKitAssetCollection::KLPhotoKitAssetCollection(const std::shared_ptr<KLPhotoKitStore> &store,
                                                     PHAssetCollectionPtr assetCollection, KLAlbumType albumType,
                                                     const KLCollectionPtr &parentCollectionList)
    : KLGenericCollection(assetCollection->localIdentifier(), assetCollection->localizedTitle(), albumType,
                          parentCollectionList, store->weakStore()),
      m_assetCollection(std::move(assetCollection)), m_photoKitStore(store)
{}

KLPhotoKitAssetCollection::~KLPhotoKitAssetCollection() = default;

KLFetchResultPtr KLPhotoKitAssetCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &,
                                                        std::optional<PHAssetMediaType>)
{
  return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>());
}

} // namespace velmora
