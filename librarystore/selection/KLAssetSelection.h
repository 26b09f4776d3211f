#pragma once

// The photos a user chose, as positions in the data source a view shows. Operations take a selection rather than
// asset objects, so assets are read from the data source only when needed.

#include "foundation/core/RLIndexSet.h"
#include "librarystore/KLLibraryStoreTypes.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLAssetDataSource;
class KLFetchResultChangeDetails;

// A value: an index set and one shared data source, cheap to copy. Positions that the data source no longer has
// (it changed after the selection was made) read as no asset and are left out of every walk; nothing here ends the
// program for a stale or out-of-range position.
class KLAssetSelection
{
public:
  KLAssetSelection(RLIndexSet indexSet, std::shared_ptr<KLAssetDataSource> dataSource);
  // Every one of the assets, over a new photo-list data source in their order; its library is that of the first
  // asset's store (none without assets).
  static KLAssetSelection withAssets(const std::vector<KLAssetPtr> &assets);
  // No indexes over one empty data source without library or stores, made once.
  static const KLAssetSelection &empty();

  const RLIndexSet &indexSet() const { return m_indexSet; }
  const std::shared_ptr<KLAssetDataSource> &dataSource() const { return m_dataSource; }
  qint64 count() const { return m_indexSet.count(); }
  bool isEmpty() const { return m_indexSet.isEmpty(); }
  bool isNotEmpty() const { return !isEmpty(); }

  // The asset at the smallest selected index.
  KLAssetPtr first() const;
  // The data source's asset at a data-source index (not a position in the selection).
  KLAssetPtr assetAtIndex(qint64 index) const;
  // The asset at the position-th smallest selected index; null outside 0 … count()-1.
  KLAssetPtr assetAtPosition(qint64 position) const;
  // The assets at the selected indexes, ascending.
  std::vector<KLAssetPtr> allAssets() const;
  bool isEditable() const;
  // The same indexes over a copy of the data source.
  KLAssetSelection createCopy() const;
  // "[2, 5, 9] in " and the data source's description.
  QString description() const;

  // The selection after its data source changed as the details say, `oldAssetCount` being the data source's count
  // before: each selected asset is followed to where it went (moves applied one after the other, as lists apply
  // them), removed ones are dropped. Absent details, or details that do not fit the old count, leave nothing
  // selected: positions can no longer be trusted to name the same assets.
  KLAssetSelection updated(const std::optional<KLFetchResultChangeDetails> &changeDetails, qint64 oldAssetCount) const;

  // Walks the selected indexes in ascending order, asking the data source at every step.
  class Iterator;
  Iterator makeIterator() const;

  // Same indexes over the very same data source object.
  friend bool operator==(const KLAssetSelection &a, const KLAssetSelection &b)
  {
    return a.m_indexSet == b.m_indexSet && a.m_dataSource == b.m_dataSource;
  }

private:
  RLIndexSet m_indexSet;
  std::shared_ptr<KLAssetDataSource> m_dataSource;
};

class KLAssetSelection::Iterator
{
public:
  explicit Iterator(KLAssetSelection selection);
  // Null once every selected index has been visited; indexes with no asset are skipped, and the walk ends at the
  // first index beyond the data source's count.
  KLAssetPtr next();

private:
  KLAssetSelection m_selection;
  std::optional<qint64> m_currentIndex;
};

} // namespace velmora
