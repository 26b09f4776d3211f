#pragma once

#include "appfoundation/operations/KLAsyncOperation.h"
#include "librarystore/objects/KLAsset.h"

#include <functional>

namespace velmora {

// The statistics of a fetch result: every asset's size where the store knows it (0 where it does not), photos
// (media type 1) and videos (2); other media types add their size but no count.
KLAssetStats KLAssetStatsOfFetchResult(const KLFetchResult &fetchResult,
                                       const std::function<RLResult<>()> &checkCancellation = {});

// Works the statistics of one album out in the background, on its own copy of the album's store.
class KLCalculateCollectionStatsOperation final : public KLAsyncOperation, public RLAsyncOperationProtocol<KLAssetStats>
{
public:
  explicit KLCalculateCollectionStatsOperation(const KLCollection &collection);

  const QString &collectionUuid() const { return m_collectionUuid; }
  // Fails with "Could not find collection uuid for calculating size: <uuid>" when the store has no such album, and
  // with the cancellation error when cancelled (checked after each asset).
  KLAssetStats perform() override;

private:
  QString m_collectionUuid;
  KLLibraryStorePtr m_libraryStore;
};

} // namespace velmora
