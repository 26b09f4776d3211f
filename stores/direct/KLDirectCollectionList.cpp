#include "stores/direct/KLDirectCollectionList.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/values/KLAlbumType.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "stores/direct/KLDirectStore.h"

namespace velmora {

std::shared_ptr<KLDirectCollectionList> KLDirectCollectionList::make(
    const std::shared_ptr<KLManagedFolder> &managedFolder, const std::shared_ptr<const KLAlbumTypeInfo> &albumTypeInfo,
    const KLCollectionPtr &parentCollectionList, const std::shared_ptr<KLDirectStore> &directStore)
{
  if (!directStore)
    return nullptr;
  std::optional<KLManagedObjectLock<KLManagedFolder>> lock = KLManagedObjectLock<KLManagedFolder>::make(managedFolder);
  if (!lock)
    return nullptr;
  auto [uuid, name] = lock->read([](KLManagedFolder &folder) { return std::make_pair(folder.uuid(), folder.title()); });
  (void)albumTypeInfo;
  return std::make_shared<KLDirectCollectionList>(std::move(*lock), uuid, name, KLAlbumTypes::folder,
                                                  parentCollectionList, directStore);
}

KLDirectCollectionList::KLDirectCollectionList(KLManagedObjectLock<KLManagedFolder> managedFolder, QString uuid,
                                               QString name, KLAlbumType albumType,
                                               const KLCollectionPtr &parentCollectionList,
                                               const std::shared_ptr<KLDirectStore> &directStore)
    : KLGenericCollection(std::move(uuid), std::move(name), albumType, parentCollectionList, directStore->weakStore()),
      m_managedFolder(std::move(managedFolder)), m_directStore(directStore)
{}

KLDirectCollectionList::~KLDirectCollectionList() = default;

std::vector<KLCollectionPtr> KLDirectCollectionList::childCollections()
{
  return {};
}

KLFetchResultPtr KLDirectCollectionList::fetchAssets(const std::optional<KLKeySortDescriptor> &,
                                                     std::optional<PHAssetMediaType>)
{
  return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
}

} // namespace velmora
