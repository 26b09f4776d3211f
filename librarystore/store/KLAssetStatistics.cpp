/*
 * Sums sizes and media-type counts over a fetch result, and runs that sum in the background for
 * one album on a copy of its store.
 */
#include "librarystore/store/KLAssetStatistics.h"

#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

KLAssetStats KLAssetStatsOfFetchResult(const KLFetchResult &fetchResult,
                                       const std::function<RLResult<>()> &checkCancellation)
{
  KLAssetStats stats;
  const qint64 count = fetchResult.count();
  for (qint64 index = 0; index < count; ++index) {
    const KLAssetPtr asset = fetchResult.assetAtIndex(index);
    // An asset with no known size adds 0 bytes but is still counted under its media type.
    stats += KLAssetStats{asset->totalSize().value_or(0), KLAssetCount::withMediaType(asset->mediaType(), 1)};
    // A failed check throws from valueOrThrow, abandoning the partial sum.
    if (checkCancellation)
      checkCancellation().valueOrThrow();
  }
  return stats;
}

KLCalculateCollectionStatsOperation::KLCalculateCollectionStatsOperation(const KLCollection &collection)
    : KLCalculateStatsOperation("KLCalculateCollectionSizeOperation"), m_collectionUuid(collection.uuid()),
      m_libraryStore(collection.libraryStore() ? collection.libraryStore()->createCopy() : nullptr)
{}

KLAssetStats KLCalculateCollectionStatsOperation::perform()
{
  const KLCollectionPtr collection = m_libraryStore ? m_libraryStore->collectionForUuid(m_collectionUuid) : nullptr;
  if (!collection)
    throw RLErrorException(RLError::errorWithDescription(
        QStringLiteral("Could not find collection uuid for calculating size: ") + m_collectionUuid));
  const KLFetchResultPtr fetchResult =
      collection->fetchAssets(m_libraryStore->defaultAssetSortDescriptors(), std::nullopt);
  return KLAssetStatsOfFetchResult(*fetchResult, [this] { return checkForCancellation(); });
}

} // namespace velmora
