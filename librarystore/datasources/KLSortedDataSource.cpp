/*
 * Sorts the assets of a backing data source by a key sort descriptor. KLSortPhotosOperation reads
 * every asset from an isolated copy of the backing source, makes one key per asset, and orders
 * them stably into a KLSortResult. That result holds the sorted assets, their keys, and indexMap,
 * which maps each backing position to its sorted position. KLSortedDataSource serves positions
 * from the current result. A backing change that carries details is merged into the result by
 * applyChange, which reports removed and inserted sorted positions. A whole-list change, a merge
 * that fails, or any change during a running sort leads to sorting again while the old result
 * stays on show.
 */
#include "librarystore/datasources/KLSortedDataSource.h"

#include "foundation/dispatch/RLProgressNode.h"
#include "librarystore/datasources/KLDataSourceTexts.h"
#include "librarystore/objects/KLAsset.h"

#include <QElapsedTimer>
#include <QStringList>

namespace velmora {

// --- KLSortResult

KLSortResult::KLSortResult(KLLibraryStoreGroup libraryStoreGroup, std::vector<KLAssetPtr> assets,
                           std::vector<KLAssetSortKey> keys, std::vector<qint64> sortedPositionOfBacking)
    : m_group(std::move(libraryStoreGroup)), m_assets(std::move(assets)), m_keys(std::move(keys)),
      m_indexMap(std::move(sortedPositionOfBacking))
{
  // One identifier per asset, in sorted order. Every asset must be non-null.
  m_identifiers.reserve(m_assets.size());
  for (const KLAssetPtr &asset : m_assets)
    m_identifiers.push_back(KLAssetIdentifier(*asset));
}

std::shared_ptr<const KLAssetListProvider> KLSortResult::createCopy() const
{
  // The copy shares the asset pointers and keys, and only the store group is copied.
  return std::make_shared<KLSortResult>(m_group.createCopy(), m_assets, m_keys, m_indexMap);
}

QString KLSortResult::description() const
{
  QStringList map;
  // For example, indexMap [2, 0, 1] prints as "indexMap: [2, 0, 1]".
  for (const qint64 position : m_indexMap)
    map << QString::number(position);
  return QStringLiteral("SortResult: { libraryStoreGroup: %1, assetCount: %2, indexMap: [%3] }")
      .arg(m_group.description())
      .arg(m_identifiers.size())
      .arg(map.join(QStringLiteral(", ")));
}

// --- KLSortPhotosOperation

KLSortPhotosOperation::KLSortPhotosOperation(std::shared_ptr<KLAssetDataSource> backingDataSource,
                                             std::optional<KLKeySortDescriptor> sortDescriptor)
    : KLAsyncOperation("KLSortPhotosOperation"), m_backing(std::move(backingDataSource)),
      m_sortDescriptor(std::move(sortDescriptor))
{}

std::shared_ptr<const KLSortResult> KLSortPhotosOperation::perform()
{
  QElapsedTimer elapsed;
  elapsed.start();
  const qint64 count = m_backing->assetCount();
  progress()->setTotalUnitCount(count);
  updateLocalizedDescription(KLDataSourceTexts::sorting());
  // Adds the hint once the elapsed time exceeds kSlowSortSeconds. It is checked after each asset
  // and again after ordering.
  auto noteSlowSort = [&] {
    if (elapsed.elapsed() > qint64(kSlowSortSeconds * 1000))
      progress()->setLocalizedAdditionalDescription(KLDataSourceTexts::sortByDateCapturedHint());
  };

  // Reading the assets is the slow part; sorting the keys afterwards is a stable sort of n log n comparisons.
  const KLAssetSortKeyMaker maker(m_sortDescriptor);
  std::vector<KLAssetPtr> assets;
  std::vector<KLAssetSortKey> keys;
  assets.reserve(size_t(count));
  keys.reserve(size_t(count));
  // Each asset counts as one progress unit. After each one a cancellation throws out of perform.
  for (qint64 index = 0; index < count; ++index) {
    KLAssetPtr asset = m_backing->assetAtIndex(index);
    if (!asset) // the copy changed under the sort; the change that did it sorts again
      throw RLErrorException(
          RLError::errorWithDescription(QStringLiteral("Photo %1 of the list being sorted is gone").arg(index)));
    keys.push_back(maker.key(*asset));
    assets.push_back(std::move(asset));
    progress()->setCompletedUnitCount(index + 1);
    noteSlowSort();
    checkForCancellation().valueOrThrow();
  }
  // order[p] is the backing position placed at sorted position p.
  const std::vector<qint64> order = maker.stableOrder(keys);
  noteSlowSort();

  std::vector<KLAssetPtr> sortedAssets;
  std::vector<KLAssetSortKey> sortedKeys;
  std::vector<qint64> indexMap(static_cast<size_t>(count));
  sortedAssets.reserve(size_t(count));
  sortedKeys.reserve(size_t(count));
  // With ascending keys C, A, B at backing 0, 1, 2, order is [1, 2, 0]. Position 0 takes backing
  // 1, so indexMap[1] = 0. Position 1 takes backing 2, so indexMap[2] = 1. Position 2 takes
  // backing 0, so indexMap[0] = 2. The result is indexMap [2, 0, 1].
  for (qint64 position = 0; position < count; ++position) {
    const qint64 backing = order[size_t(position)];
    indexMap[size_t(backing)] = position;
    sortedAssets.push_back(std::move(assets[size_t(backing)]));
    sortedKeys.push_back(std::move(keys[size_t(backing)]));
  }
  return std::make_shared<KLSortResult>(m_backing->libraryStoreGroup(), std::move(sortedAssets), std::move(sortedKeys),
                                        std::move(indexMap));
}

// --- KLSortedDataSource

qint64 KLSortedDataSource::assetCount() const
{
  // Before the first sort completes there is no result, so the count is 0 and every position is
  // null.
  return m_sortResult ? m_sortResult->assetCount() : 0;
}

KLAssetPtr KLSortedDataSource::assetAtIndex(qint64 index) const
{
  return m_sortResult ? m_sortResult->assetAtIndex(index) : nullptr;
}

std::shared_ptr<KLAsyncOperation> KLSortedDataSource::createOperation()
{
  // The operation reads its own copy, never the store objects this data source and the views use.
  return std::make_shared<KLSortPhotosOperation>(backingDataSource()->createIsolatedCopy(), photoSortDescriptor());
}

// A failure is passed through. A success is upcast for the generic list-provider interface.
RLResult<std::shared_ptr<const KLAssetListProvider>> KLSortedDataSource::operationResult(KLAsyncOperation &operation)
{
  auto result = static_cast<KLSortPhotosOperation &>(operation).result();
  if (!result)
    return RLFailure(result.error());
  return std::shared_ptr<const KLAssetListProvider>(*result);
}

void KLSortedDataSource::operationDidFinish(KLAsyncOperation &operation)
{
  // Only a successful result replaces the current one. A failure or cancellation keeps the
  // previous order on show.
  if (auto result = static_cast<KLSortPhotosOperation &>(operation).result())
    m_sortResult = *result;
}

std::optional<std::tuple<std::shared_ptr<const KLSortResult>, RLIndexSet, RLIndexSet>>
KLSortedDataSource::applyChange(const KLFetchResultChangeDetails &changeDetails) const
{
  // Requires a current result. The caller checks this before calling.
  const KLSortResult &old = *m_sortResult;
  const qint64 oldCount = qint64(old.assets().size());
  // Every entry is named by a handle: its old sorted position, or oldCount + i for the i-th new asset.
  std::vector<qint64> handles(old.indexMap().begin(), old.indexMap().end());
  std::vector<KLAssetPtr> newAssets;
  const KLAssetDataSource &backing = *backingDataSource();
  bool missing = false;
  // New handles count up from oldCount. With three old assets, two inserts get handles 3 and 4.
  auto applied = changeDetails.apply<qint64>(std::move(handles), [&](qint64 backingPosition) {
    KLAssetPtr asset = backing.assetAtIndex(backingPosition);
    missing = missing || !asset;
    newAssets.push_back(std::move(asset));
    return oldCount + qint64(newAssets.size()) - 1;
  });
  // Rejects the merge when apply fails, when a new position has no asset, or when the merged count
  // differs from the backing count. The caller then sorts again.
  if (!applied || missing || qint64(applied->size()) != backing.assetCount())
    return std::nullopt;

  // Old sorted positions missing from the merged list are reported as removed, in old sorted
  // coordinates.
  std::vector<char> survives(size_t(oldCount), 0);
  for (const qint64 handle : *applied)
    if (handle < oldCount)
      survives[size_t(handle)] = 1;
  RLIndexSet removed;
  std::vector<qint64> sortedHandles;
  sortedHandles.reserve(applied->size());
  // Surviving old positions in ascending order are already in key order, because the old result
  // was sorted.
  for (qint64 position = 0; position < oldCount; ++position) {
    if (survives[size_t(position)])
      sortedHandles.push_back(position);
    else
      removed.insert(position);
  }

  const KLAssetSortKeyMaker maker(photoSortDescriptor());
  std::vector<KLAssetSortKey> newKeys;
  for (const KLAssetPtr &asset : newAssets)
    newKeys.push_back(maker.key(*asset));
  auto keyOf = [&](qint64 handle) -> const KLAssetSortKey & {
    return handle < oldCount ? old.keys()[size_t(handle)] : newKeys[size_t(handle - oldCount)];
  };
  // New assets in ascending backing order, each after every asset that compares equal to it.
  for (const qint64 handle : *applied) {
    if (handle < oldCount)
      continue;
    // upper_bound places each new asset after every entry that compares equal to it. Since new
    // handles come in backing order, equal new assets also keep their backing order, so the sort
    // stays stable.
    const auto at = std::upper_bound(sortedHandles.begin(), sortedHandles.end(), handle,
                                     [&](qint64 a, qint64 b) { return maker.compare(keyOf(a), keyOf(b)) < 0; });
    sortedHandles.insert(at, handle);
  }

  // Removed handles keep -1. They are never looked up, because the merged list holds only
  // survivors and new handles.
  std::vector<qint64> positionOfHandle(size_t(oldCount) + newAssets.size(), -1);
  std::vector<KLAssetPtr> assets;
  std::vector<KLAssetSortKey> keys;
  RLIndexSet inserted;
  // Inserted positions are in new sorted coordinates. With old keys [A, C] and new B as handle 2,
  // sortedHandles is [0, 2, 1] and inserted is {1}.
  for (qint64 position = 0; position < qint64(sortedHandles.size()); ++position) {
    const qint64 handle = sortedHandles[size_t(position)];
    positionOfHandle[size_t(handle)] = position;
    assets.push_back(handle < oldCount ? old.assets()[size_t(handle)] : newAssets[size_t(handle - oldCount)]);
    keys.push_back(keyOf(handle));
    if (handle >= oldCount)
      inserted.insert(position);
  }
  std::vector<qint64> indexMap;
  indexMap.reserve(applied->size());
  // Rebuilt in the new backing order, mapping each backing entry to its new sorted position.
  for (const qint64 handle : *applied)
    indexMap.push_back(positionOfHandle[size_t(handle)]);
  return std::make_tuple(
      std::make_shared<KLSortResult>(old.libraryStoreGroup(), std::move(assets), std::move(keys), std::move(indexMap)),
      std::move(removed), std::move(inserted));
}

void KLSortedDataSource::assetDataSourceDidChange(const std::shared_ptr<KLAssetDataSource> &,
                                                  const std::optional<KLFetchResultChangeDetails> &changeDetails)
{
  // A running sort would read a stale copy, so the change is not merged. The sort is cancelled and
  // restarted so it reads the changed list.
  if (currentOperation()) {
    setRestartAfterCancellation(true);
    currentOperation()->cancel();
    return;
  }
  // With no result yet there is nothing to merge into.
  if (!m_sortResult)
    return;
  if (!changeDetails) {
    // The backing list was replaced as a whole: sort it again, keeping the old order on show meanwhile.
    if (!progress())
      beginOperation();
    return;
  }
  auto change = applyChange(*changeDetails);
  if (!change) {
    if (!progress())
      beginOperation();
    return;
  }
  auto &[result, removed, inserted] = *change;
  m_sortResult = std::move(result);
  // Removed positions refer to the old sorted list and inserted positions to the new one.
  notifyObservers(std::optional<KLFetchResultChangeDetails>(
      KLFetchResultChangeDetails(std::move(inserted), std::nullopt, std::move(removed))));
}

bool KLSortedDataSource::canEditAssets(const RLIndexSet &indexes) const
{
  if (!m_sortResult)
    return false;
  const auto &indexMap = m_sortResult->indexMap();
  // Inverts indexMap. For indexMap [2, 0, 1], backingOfSorted is [1, 2, 0], so sorted index 0 maps
  // to backing 1. Indexes out of range are dropped.
  std::vector<qint64> backingOfSorted(indexMap.size());
  for (qint64 backing = 0; backing < qint64(indexMap.size()); ++backing)
    backingOfSorted[size_t(indexMap[size_t(backing)])] = backing;
  RLIndexSet backingIndexes;
  for (const qint64 index : indexes)
    if (index >= 0 && index < qint64(backingOfSorted.size()))
      backingIndexes.insert(backingOfSorted[size_t(index)]);
  return backingDataSource()->canEditAssets(backingIndexes);
}

std::shared_ptr<KLAssetDataSource> KLSortedDataSource::createCopy() const
{
  // The copy shares the current result, so it shows the same order without sorting first.
  auto copy = make(backingDataSource()->createCopy(), photoSortDescriptor(), m_sortResult);
  copy->m_sortResult = m_sortResult;
  return copy;
}

} // namespace velmora
