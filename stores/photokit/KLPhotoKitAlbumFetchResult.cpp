#include "stores/photokit/KLPhotoKitAlbumFetchResult.h"

#include "stores/photokit/KLPhotoKitAlbum.h"

namespace velmora {

std::shared_ptr<KLPhotoKitAssetCollectionFetchResult>
KLPhotoKitAssetCollectionFetchResult::make(const std::shared_ptr<KLPhotoKitAssetCollection> &album,
                                           std::optional<KLKeySortDescriptor> sortDescriptor,
                                           std::optional<PHPredicate> filterPredicate)
{
  return std::make_shared<KLPhotoKitAssetCollectionFetchResult>(album, std::move(sortDescriptor),
                                                                std::move(filterPredicate));
}

KLPhotoKitAssetCollectionFetchResult::KLPhotoKitAssetCollectionFetchResult(
    const std::shared_ptr<KLPhotoKitAssetCollection> &album, std::optional<KLKeySortDescriptor> sortDescriptor,
    std::optional<PHPredicate> filterPredicate)
    : m_album(album), m_sortDescriptor(std::move(sortDescriptor)), m_filterPredicate(std::move(filterPredicate))
{}

KLPhotoKitAssetCollectionFetchResult::~KLPhotoKitAssetCollectionFetchResult() = default;

qint64 KLPhotoKitAssetCollectionFetchResult::count() const
{
  return 0;
}

KLAssetPtr KLPhotoKitAssetCollectionFetchResult::assetAtIndex(qint64) const
{
  return nullptr;
}

} // namespace velmora
