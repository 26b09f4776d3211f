/*
 * Wraps one framework asset fetch. Each item is turned into the library's asset through the store
 * only when it is asked for, so nothing is converted ahead of time.
 */
#include "stores/photokit/KLPhotoKitFetchResult.h"

#include "stores/photokit/KLPhotoKitAsset.h"
#include "stores/photokit/KLPhotoKitStore.h"

namespace velmora {

KLPhotoKitFetchResult::KLPhotoKitFetchResult(PHFetchResult<PHAsset> fetchResult,
                                             std::shared_ptr<KLPhotoKitStore> photoKitStore)
    : m_fetchResult(std::move(fetchResult)), m_photoKitStore(std::move(photoKitStore))
{}

KLAssetPtr KLPhotoKitFetchResult::assetAtIndex(qint64 index) const
{
  return m_photoKitStore->assetForPHAsset(m_fetchResult.objectAtIndex(index));
}

} // namespace velmora
