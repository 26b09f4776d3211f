#pragma once

// Several fetch results sorted the same way, as one sorted list holding every asset once.

#include "appfoundation/operations/KLOperation.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLSortDescriptors.h"

#include <optional>
#include <vector>

namespace velmora {

// Merges the sources and the optional destination (merged last) by the sort descriptor: a heap of the current head
// of each input, so the merge is one pass, O(n log k) comparisons of keys read once per asset. Among equal heads the
// later input wins, so the destination wins ties against every source; without a descriptor the last input is taken
// whole before the one before it. An asset already taken (same uuid and library) is skipped wherever it appears
// again. Inputs must each be sorted by the descriptor.
class KLMergeFetchResultsOperation final : public KLOperation, public RLSyncOperationProtocol<std::vector<KLAssetPtr>>
{
public:
  KLMergeFetchResultsOperation(std::vector<KLFetchResultPtr> sourceFetchResults,
                               KLFetchResultPtr destinationFetchResult,
                               std::optional<KLKeySortDescriptor> sortDescriptor);

  const std::vector<KLFetchResultPtr> &sourceFetchResults() const { return m_sources; }
  const KLFetchResultPtr &destinationFetchResult() const { return m_destination; }
  const std::optional<KLKeySortDescriptor> &sortDescriptor() const { return m_sortDescriptor; }
  // Assets taken from the sources (not the destination), once the merge ran.
  qint64 photosTransferred() const { return m_photosTransferred.load(); }

  // Fails only when cancelled (checked at least every 64 assets).
  std::vector<KLAssetPtr> perform() override;

private:
  std::vector<KLFetchResultPtr> m_sources;
  KLFetchResultPtr m_destination;
  std::vector<KLFetchResultPtr> m_fetchResults;
  std::optional<KLKeySortDescriptor> m_sortDescriptor;
  std::atomic<qint64> m_photosTransferred = 0;
};

// A fetch result whose content is that merge, run on first use on the calling thread and kept; later changes of the
// inputs are not reflected. A failed merge leaves it empty; only unexpected failures are logged.
class KLMergedFetchResult final : public KLFetchResult
{
public:
  KLMergedFetchResult(std::vector<KLFetchResultPtr> sourceFetchResults, KLFetchResultPtr destinationFetchResult,
                      std::optional<KLKeySortDescriptor> sortDescriptor);

  qint64 count() const override;
  // Null outside the merged list.
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  // Also sets the logger of every input.
  void setLogger(std::shared_ptr<RLLogger> logger) override;
  // Adds "fetchResults" and, with a descriptor, "sortDescriptors".
  QVariantMap debugDictionary() const override;
  QString className() const override { return QStringLiteral("KLMergedFetchResult"); }

private:
  const std::vector<KLAssetPtr> &merged() const;

  std::vector<KLFetchResultPtr> m_sources;
  KLFetchResultPtr m_destination;
  std::vector<KLFetchResultPtr> m_fetchResults;
  std::optional<KLKeySortDescriptor> m_sortDescriptor;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
  mutable std::once_flag m_mergeOnce;
  mutable std::vector<KLAssetPtr> m_merged;
};

} // namespace velmora
