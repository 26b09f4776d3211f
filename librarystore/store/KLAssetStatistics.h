#pragma once

#include "appfoundation/operations/KLAsyncOperation.h"
#include "librarystore/objects/KLAsset.h"

#include <functional>

namespace velmora {

// The statistics of a fetch result: every asset's size where the store knows it (0 where it does not), photos
// (media type 1) and videos (2); other media types add their size but no count.
KLAssetStats KLAssetStatsOfFetchResult(const KLFetchResult &fetchResult,
                                       const std::function<RLResult<>()> &checkCancellation = {});

// The statistics operation of assets and collections (calculateStatsOperation): an asynchronous operation whose
// result is the statistics.
class KLCalculateStatsOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<KLAssetStats>
{
public:
  using KLAsyncOperation::KLAsyncOperation;
};

// Works the statistics of one album out in the background, on its own copy of the album's store.
class KLCalculateCollectionStatsOperation final : public KLCalculateStatsOperation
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

// The statistics operation of objects whose size is not worked out: empty statistics, without other work.
class KLNoSizeOperation final : public KLCalculateStatsOperation
{
public:
  KLNoSizeOperation() : KLCalculateStatsOperation("KLNoSizeOperation") {}
  KLAssetStats perform() override { return KLAssetStats::zero(); }
};

} // namespace velmora
