#include "stores/photokit/KLPhotoKitFolder.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/fetch/KLPhotoKitChangeDetails.h"
#include "stores/photokit/KLPhotoKitStore.h"

namespace velmora {

std::shared_ptr<KLPhotoKitCollectionList>
KLPhotoKitCollectionList::make(const std::shared_ptr<KLPhotoKitStore> &store, PHCollectionListPtr collectionList,
                               std::shared_ptr<const KLAlbumTypeInfo> albumTypeInfo,
                               const KLCollectionPtr &parentCollectionList)
{
  if (!store || !collectionList)
    return nullptr;
  return std::make_shared<KLPhotoKitCollectionList>(store, std::move(collectionList), std::move(albumTypeInfo),
                                                    parentCollectionList);
}

KLPhotoKitCollectionList::KLPhotoKitCollectionList(const std::shared_ptr<KLPhotoKitStore> &store,
                                                   PHCollectionListPtr collectionList,
                                                   std::shared_ptr<const KLAlbumTypeInfo> albumTypeInfo,
                                                   const KLCollectionPtr &parentCollectionList)
    : KLGenericCollection(collectionList->localIdentifier(), collectionList->localizedTitle(),
                          albumTypeInfo ? albumTypeInfo->albumType() : KLAlbumTypes::folder, parentCollectionList,
                          store->weakStore()),
      m_collectionList(std::move(collectionList)), m_albumTypeInfo(std::move(albumTypeInfo)), m_photoKitStore(store)
{}

KLPhotoKitCollectionList::~KLPhotoKitCollectionList() = default;

std::vector<KLCollectionPtr> KLPhotoKitCollectionList::childCollections()
{
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  if (!store)
    return {};
  return collections(PHCollection::fetchCollectionsInCollectionList(*collectionList(), store->libraryFetchOptions()));
}

KLFetchResultPtr KLPhotoKitCollectionList::fetchAssets(const std::optional<KLKeySortDescriptor> &,
                                                       std::optional<PHAssetMediaType>)
{
  return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>());
}

std::vector<KLCollectionPtr> KLPhotoKitCollectionList::collections(const PHFetchResult<PHCollection> &children)
{
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  std::vector<KLCollectionPtr> result;
  if (!store)
    return result;
  const KLCollectionPtr self = sharedCollection();
  for (const PHCollectionPtr &child : children) {
    KLCollectionPtr object = store->collectionCache().collectionForUuid(
        child->localIdentifier(), [&] { return store->makeCollection(child, self); });
    if (object)
      result.push_back(std::move(object));
  }
  return result;
}

std::optional<KLFetchResultChangeDetails>
KLPhotoKitCollectionList::changeDetails(const PHFetchResultChangeDetails<PHCollection> &details)
{
  return KLFetchResultChangeDetailsFromPhotoKit(details);
}

} // namespace velmora
