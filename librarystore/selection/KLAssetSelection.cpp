/*
 * Holds a selection as an index set over a shared data source and reads assets only on demand.
 * Index lookups, position lookups and the iterator all go through assetAtIndex, which checks the
 * data source's current count, so stale indexes give null instead of failing. updated rebuilds the
 * index set after a change by mapping each new position back to its old one.
 */
#include "librarystore/selection/KLAssetSelection.h"

#include "librarystore/datasources/KLAssetDataSource.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/store/KLLibraryStore.h"

#include <QStringList>

#include <algorithm>
#include <numeric>

namespace velmora {

namespace {

// The smallest index of the set above `index`, found by range rather than index by index.
std::optional<qint64> indexGreaterThan(const RLIndexSet &set, qint64 index)
{
  // The ranges must be sorted and disjoint, each half-open as [start, end); a range qualifies when
  // its last index end - 1 is above `index`. With ranges [2,5) and [8,10), index 3 gives max(2, 4)
  // = 4, index 4 skips the first range and gives 8, and index 9 gives none.
  const auto &ranges = set.ranges();
  const auto range = std::upper_bound(ranges.begin(), ranges.end(), index,
                                      [](qint64 value, const RLIndexSet::Range &r) { return value < r.end - 1; });
  if (range == ranges.end())
    return std::nullopt;
  return std::max(range->start, index + 1);
}

} // namespace

KLAssetSelection::KLAssetSelection(RLIndexSet indexSet, std::shared_ptr<KLAssetDataSource> dataSource)
    : m_indexSet(std::move(indexSet)), m_dataSource(std::move(dataSource))
{}

KLAssetSelection KLAssetSelection::withAssets(const std::vector<KLAssetPtr> &assets)
{
  // Only the first asset decides the library; a null first asset, or one without a store, leaves
  // it unset.
  std::optional<KLLibraryDescriptor> library;
  if (!assets.empty() && assets.front())
    if (const KLLibraryStorePtr store = assets.front()->libraryStore())
      library = store->libraryDescriptor();
  const qint64 count = qint64(assets.size());
  return KLAssetSelection(RLIndexSet::fromRange(0, count),
                          std::make_shared<KLPhotoListDataSource>(assets, std::move(library), std::nullopt));
}

const KLAssetSelection &KLAssetSelection::empty()
{
  // Built once on the first call; every caller shares the same data source object, so copies of it
  // compare equal.
  static const KLAssetSelection shared(RLIndexSet(), std::make_shared<KLEmptyAssetDataSource>());
  return shared;
}

KLAssetPtr KLAssetSelection::first() const
{
  const std::optional<qint64> index = m_indexSet.first();
  return index ? assetAtIndex(*index) : nullptr;
}

KLAssetPtr KLAssetSelection::assetAtIndex(qint64 index) const
{
  // A null data source, or an index outside 0 … assetCount()-1, gives null without asking the data
  // source for the asset.
  if (!m_dataSource || index < 0 || index >= m_dataSource->assetCount())
    return nullptr;
  return m_dataSource->assetAtIndex(index);
}

KLAssetPtr KLAssetSelection::assetAtPosition(qint64 position) const
{
  if (position < 0)
    return nullptr;
  // Positions count across the ranges in order: with ranges [2,5) and [8,10), position 4 passes
  // the three indexes of the first range and lands on 8 + 1 = 9.
  for (const RLIndexSet::Range &range : m_indexSet.ranges()) {
    if (position < range.length())
      return assetAtIndex(range.start + position);
    position -= range.length();
  }
  return nullptr;
}

std::vector<KLAssetPtr> KLAssetSelection::allAssets() const
{
  std::vector<KLAssetPtr> assets;
  for (Iterator iterator = makeIterator(); KLAssetPtr asset = iterator.next();)
    assets.push_back(std::move(asset));
  return assets;
}

bool KLAssetSelection::isEditable() const
{
  return m_dataSource && m_dataSource->canEditAssets(m_indexSet);
}

KLAssetSelection KLAssetSelection::createCopy() const
{
  return KLAssetSelection(m_indexSet, m_dataSource ? m_dataSource->createCopy() : nullptr);
}

QString KLAssetSelection::description() const
{
  QStringList indexes;
  for (const qint64 index : m_indexSet)
    indexes << QString::number(index);
  return QLatin1Char('[') + indexes.join(QStringLiteral(", ")) + QStringLiteral("] in ") +
         (m_dataSource ? m_dataSource->jsonDescription() : QStringLiteral("null"));
}

KLAssetSelection KLAssetSelection::updated(const std::optional<KLFetchResultChangeDetails> &changeDetails,
                                           qint64 oldAssetCount) const
{
  // Without details the old indexes cannot be mapped, so nothing stays selected; the same data
  // source object is kept.
  if (!changeDetails)
    return KLAssetSelection(RLIndexSet(), m_dataSource);
  // Each position of the new list learns which old position it came from (-1 for a new asset), so a selected asset
  // is found where the removals, insertions and moves put it.
  std::vector<qint64> origins(size_t(std::max<qint64>(oldAssetCount, 0)));
  std::iota(origins.begin(), origins.end(), qint64(0));
  const RLResult<std::vector<qint64>> moved =
      changeDetails->apply<qint64>(std::move(origins), [](qint64) { return qint64(-1); });
  if (!moved)
    return KLAssetSelection(RLIndexSet(), m_dataSource);
  RLIndexSet selected;
  for (size_t position = 0; position < moved->size(); ++position)
    if ((*moved)[position] >= 0 && m_indexSet.contains((*moved)[position]))
      selected.insert(qint64(position));
  return KLAssetSelection(std::move(selected), m_dataSource);
}

KLAssetSelection::Iterator KLAssetSelection::makeIterator() const
{
  return Iterator(*this);
}

KLAssetSelection::Iterator::Iterator(KLAssetSelection selection)
    : m_selection(std::move(selection)), m_currentIndex(m_selection.indexSet().first())
{}

KLAssetPtr KLAssetSelection::Iterator::next()
{
  // The count is read once per call; an index at or past it ends the walk after this step, because
  // assetAtIndex would answer null for every later index too.
  const qint64 count = m_selection.dataSource() ? m_selection.dataSource()->assetCount() : 0;
  while (m_currentIndex) {
    const qint64 index = *m_currentIndex;
    // Every later index lies beyond the list as well: a stale range is not walked index by index.
    m_currentIndex = index < count ? indexGreaterThan(m_selection.indexSet(), index) : std::nullopt;
    if (KLAssetPtr asset = m_selection.assetAtIndex(index))
      return asset;
  }
  return nullptr;
}

} // namespace velmora
