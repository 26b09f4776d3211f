/*
 * Merges several asset fetch results, plus an optional destination result, into one list in
 * sort-key order with each asset identifier kept once. KLMergeFetchResultsOperation does the merge
 * as a k-way merge: a heap of input indexes ordered by each input's current head asset, and a set
 * of identifiers already taken. KLMergedFetchResult runs that operation once, on first access, and
 * serves count and assetAtIndex from the cached list.
 */
#include "librarystore/fetch/KLMergedFetchResult.h"

#include "foundation/logging/RLLogger.h"
#include "librarystore/fetch/KLAssetSorting.h"
#include "librarystore/objects/KLAsset.h"

#include <QSet>

#include <queue>

namespace velmora {

namespace {

// The destination goes last, so its input index is the size of the sources, and it wins ties
// against the sources.
std::vector<KLFetchResultPtr> withDestination(std::vector<KLFetchResultPtr> sources,
                                              const KLFetchResultPtr &destination)
{
  if (destination)
    sources.push_back(destination);
  return sources;
}

// The number of heap pops between progress updates and cancellation checks.
constexpr qint64 kCancellationCheckInterval = 64;

} // namespace

KLMergeFetchResultsOperation::KLMergeFetchResultsOperation(std::vector<KLFetchResultPtr> sourceFetchResults,
                                                           KLFetchResultPtr destinationFetchResult,
                                                           std::optional<KLKeySortDescriptor> sortDescriptor)
    : KLOperation("KLMergeFetchResultsOperation"), m_sources(std::move(sourceFetchResults)),
      m_destination(std::move(destinationFetchResult)), m_fetchResults(withDestination(m_sources, m_destination)),
      m_sortDescriptor(std::move(sortDescriptor))
{
  setLogDebugMarker(true);
}

std::vector<KLAssetPtr> KLMergeFetchResultsOperation::perform()
{
  const qint64 inputs = qint64(m_fetchResults.size());
  // Only this index is left out of the transferred count; -1 matches no input.
  const qint64 destinationIndex = m_destination ? inputs - 1 : -1;
  qint64 total = 0;
  for (const KLFetchResultPtr &fetchResult : m_fetchResults)
    total += fetchResult->count();
  progress()->setTotalUnitCount(total);

  const KLAssetSortKeyMaker maker(m_sortDescriptor);
  struct Head
  {
    KLAssetPtr asset;
    KLAssetSortKey key;
    qint64 position = 0;
  };
  std::vector<Head> heads;
  heads.resize(size_t(inputs));
  // The heap's top is the input whose head comes first; among equal heads the later input.
  auto comesAfter = [&](qint64 a, qint64 b) {
    const int order = maker.compare(heads[size_t(a)].key, heads[size_t(b)].key);
    return order != 0 ? order > 0 : a < b;
  };
  // std::priority_queue keeps at its top the element that no other "comes after", so the top is
  // the input with the smallest key.
  std::priority_queue<qint64, std::vector<qint64>, decltype(comesAfter)> heap(comesAfter);
  QSet<KLObjectIdentifier> taken;
  taken.reserve(total);
  qint64 completed = 0, steps = 0, transferred = 0;

  // Moves the input to its next asset not taken yet and queues it; an exhausted input leaves the heap.
  auto advance = [&](qint64 input) {
    Head &head = heads[size_t(input)];
    const KLFetchResult &fetchResult = *m_fetchResults[size_t(input)];
    // Null assets are passed over and counted as completed. When the loop runs out, the input is
    // not pushed again, so it drops out of the heap for good.
    for (; head.position < fetchResult.count(); ++head.position) {
      // An asset taken already is skipped when it comes up (one set lookup per asset).
      KLAssetPtr asset = fetchResult.assetAtIndex(head.position);
      if (asset) {
        head.key = maker.key(*asset);
        head.asset = std::move(asset);
        heap.push(input);
        return;
      }
      ++completed;
    }
    head.asset.reset();
  };
  for (qint64 input = 0; input < inputs; ++input)
    advance(input);

  std::vector<KLAssetPtr> merged;
  merged.reserve(size_t(total));
  while (!heap.empty()) {
    const qint64 input = heap.top();
    heap.pop();
    Head &head = heads[size_t(input)];
    // Comparing the set's size before and after the insert needs only one hash operation. An
    // identifier seen before leaves the size unchanged, so that asset is dropped but still counted
    // as completed.
    const qsizetype takenBefore = taken.size();
    taken.insert(KLAssetIdentifier(*head.asset));
    if (taken.size() != takenBefore) {
      merged.push_back(head.asset);
      if (input != destinationIndex)
        ++transferred;
    }
    ++completed;
    ++head.position;
    advance(input);
    // With 130 pops, the checks fall at steps 64 and 128. The update after the loop reports the
    // final count. A cancellation throws out of perform through valueOrThrow.
    if (++steps % kCancellationCheckInterval == 0) {
      progress()->setCompletedUnitCount(completed);
      checkForCancellation().valueOrThrow();
    }
  }
  progress()->setCompletedUnitCount(completed);
  // The number of distinct assets that came from the sources rather than the destination.
  m_photosTransferred = transferred;
  if (const auto log = logger())
    log->logDebug([&] {
      QStringList uuids;
      for (const KLAssetPtr &asset : merged)
        uuids << asset->uuid();
      return QStringLiteral("KLMergeFetchResultsOperation finished merging: [") + uuids.join(QStringLiteral(", ")) +
             QLatin1Char(']');
    });
  return merged;
}

KLMergedFetchResult::KLMergedFetchResult(std::vector<KLFetchResultPtr> sourceFetchResults,
                                         KLFetchResultPtr destinationFetchResult,
                                         std::optional<KLKeySortDescriptor> sortDescriptor)
    : m_sources(std::move(sourceFetchResults)), m_destination(std::move(destinationFetchResult)),
      m_fetchResults(withDestination(m_sources, m_destination)), m_sortDescriptor(std::move(sortDescriptor))
{}

const std::vector<KLAssetPtr> &KLMergedFetchResult::merged() const
{
  // The merge runs only on the first call. If it fails, m_merged stays empty and count() reports
  // 0. User cancellation is the one failure not logged.
  std::call_once(m_mergeOnce, [this] {
    auto operation = std::make_shared<KLMergeFetchResultsOperation>(m_sources, m_destination, m_sortDescriptor);
    // The logger in place at the first merge is the one the operation uses; setting a logger later
    // does not reach it.
    operation->setLogger(m_logger.get());
    operation->start();
    auto result = operation->result();
    if (result) {
      m_merged = std::move(*result);
    } else if (!result.error().isUserCancelledError()) {
      if (const auto log = m_logger.get())
        log->logDebug([&] {
          return QStringLiteral("Unexpected error returned from KLMergeFetchResultsOperation ") +
                 result.error().longDescription();
        });
    }
  });
  return m_merged;
}

qint64 KLMergedFetchResult::count() const
{
  return qint64(merged().size());
}

KLAssetPtr KLMergedFetchResult::assetAtIndex(qint64 index) const
{
  const auto &assets = merged();
  // Indexes outside the merged list give nullptr instead of failing.
  return index >= 0 && index < qint64(assets.size()) ? assets[size_t(index)] : nullptr;
}

void KLMergedFetchResult::setLogger(std::shared_ptr<RLLogger> logger)
{
  m_logger.set(logger);
  // The logger is also passed to every input, including the destination.
  for (const KLFetchResultPtr &fetchResult : m_fetchResults)
    fetchResult->setLogger(logger);
}

QVariantMap KLMergedFetchResult::debugDictionary() const
{
  QVariantMap dictionary = KLFetchResult::debugDictionary();
  QVariantList fetchResults;
  for (const KLFetchResultPtr &fetchResult : m_fetchResults)
    fetchResults << fetchResult->debugDictionary();
  dictionary.insert(QStringLiteral("fetchResults"), fetchResults);
  // sortDescriptors is present only when a sort descriptor was given.
  if (m_sortDescriptor)
    dictionary.insert(QStringLiteral("sortDescriptors"), KLSortDescriptorDebugDictionary(*m_sortDescriptor));
  return dictionary;
}

} // namespace velmora
