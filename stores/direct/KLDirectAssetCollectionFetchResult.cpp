#include "stores/direct/KLDirectAssetCollectionFetchResult.h"

#include "stores/direct/KLDirectStore.h"

namespace velmora {

std::shared_ptr<KLDirectAssetCollectionFetchResult>
KLDirectAssetCollectionFetchResult::make(const std::shared_ptr<KLManagedAlbum> &managedAlbum,
                                         const std::shared_ptr<KLDirectStore> &directStore)
{
  std::optional<KLManagedObjectLock<KLManagedAlbum>> lock = KLManagedObjectLock<KLManagedAlbum>::make(managedAlbum);
  if (!lock)
    return nullptr;
  return std::make_shared<KLDirectAssetCollectionFetchResult>(std::move(*lock), directStore);
}

KLDirectAssetCollectionFetchResult::KLDirectAssetCollectionFetchResult(
    KLManagedObjectLock<KLManagedAlbum> managedAlbum, const std::shared_ptr<KLDirectStore> &directStore)
    : m_managedAlbum(std::move(managedAlbum)), m_directStore(directStore)
{}

KLDirectAssetCollectionFetchResult::~KLDirectAssetCollectionFetchResult() = default;

qint64 KLDirectAssetCollectionFetchResult::count() const
{
  return 0;
}

KLAssetPtr KLDirectAssetCollectionFetchResult::assetAtIndex(qint64) const
{
  return nullptr;
}

} // namespace velmora
