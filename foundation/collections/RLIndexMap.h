#pragma once

#include "foundation/collections/RLCollectionHelpers.h"
#include "foundation/core/RLIndexSet.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <vector>

namespace velmora {

// One sort key of a multi-key ordering: the values at a key path, compared ascending or descending (with the
// comparator, or RLCompareValues when none is given).
struct RLKeyPathOrdering
{
  QString keyPath;
  bool ascending = true;
  RLComparator comparator;
};
// The first ordering that finds the elements unequal decides.
int RLCompareUsingOrderings(const QVariant &a, const QVariant &b, const QList<RLKeyPathOrdering> &orderings);
// Sorted by the orderings: the first decides, each later one breaks the ties of those before. Stable.
QVariantList RLSortedUsingOrderings(const QVariantList &objects, const QList<RLKeyPathOrdering> &orderings);
// The values at the key path compared with RLCompareValues.
int RLCompareUsingKeyPath(const QVariant &a, const QVariant &b, const QString &keyPath);

// A reordering (or selection) of an ordered collection as a flat list of positions: entry t is the source position of
// the element that the map puts at target position t.
class RLIndexMap
{
public:
  RLIndexMap() = default;
  // Takes the entries over (the value form of a map made from a list of integers).
  explicit RLIndexMap(std::vector<qint64> indexes) : m_indices(std::move(indexes)) {}

  static RLIndexMap identityMapWithCount(qint64 count);
  static RLIndexMap mapWithIndices(const qint64 *indices, qint64 count);
  // Entries are the numbers of the list.
  static RLIndexMap mapWithIndexArray(const QVariantList &numbers);
  // The increasing list of the set's indexes: applying it picks those elements.
  static RLIndexMap mapWithIndexSet(const RLIndexSet &indexes);
  // Moves the elements at `indexes`, in their order, to the drop position `toIndex` (counted in the old order).
  // Positions at or above count are ignored and the drop position is clamped to 0 … count.
  static RLIndexMap mapToMoveIndexes(const RLIndexSet &indexes, qint64 toIndex, qint64 count);
  // The same from a list of numbers (read as 32-bit signed integers; negative ones are ignored).
  static RLIndexMap mapToMoveIndices(const QVariantList &numbers, qint64 toIndex, qint64 count);

  qint64 count() const { return qint64(m_indices.size()); }
  const qint64 *indices() const { return m_indices.data(); }
  void getIndices(qint64 *buffer) const;
  qint64 indexForIndex(qint64 target) const;
  // The only mutation.
  void setIndexForIndex(qint64 value, qint64 target);

  void enumerateIndexesWithBlock(const std::function<void(qint64 entry, qint64 target, bool *stop)> &block) const;
  // Replays the map as single moves (from, to), each applied to the order left by the ones before.
  void enumerateMovesWithBlock(const std::function<void(qint64 from, qint64 to, bool *stop)> &block) const;

  // Entry s is the target position of the element at source position s (the map must be a permutation).
  RLIndexMap inverseMap() const;
  RLIndexMap reverseMap() const;
  // For each given target position below count, in order, the entry at it; others are left out. Positions are read
  // as 32-bit unsigned integers.
  QVariantList translateIndices(const QVariantList &positions) const;
  // Applying the result equals applying this map and then `second`.
  RLIndexMap mapByApplyingMap(const RLIndexMap &second) const;

  // "<RLIndexMap: 0x…>" followed by every entry and a space.
  QString description() const;
  friend bool operator==(const RLIndexMap &a, const RLIndexMap &b) { return a.m_indices == b.m_indices; }

  // Value-type conveniences.
  std::vector<qint64> indexArray() const { return m_indices; }
  // One pair per target position t: entry t → t.
  QHash<qint64, qint64> inverseDictionary() const;
  // The entries at the given target positions (source positions).
  RLIndexSet indexesFor(const RLIndexSet &targets) const;
  std::vector<qint64>::const_iterator begin() const { return m_indices.begin(); }
  std::vector<qint64>::const_iterator end() const { return m_indices.end(); }

private:
  std::vector<qint64> m_indices;
};

// Three-argument comparison: the element, the pivot and a context value.
using RLContextComparator = std::function<int(const QVariant &a, const QVariant &b, const QVariant &context)>;

// The map that sorts the list (the list is unchanged). Not stable.
RLIndexMap RLSortMapUsingComparator(const QVariantList &objects, const RLContextComparator &comparator,
                                    const QVariant &context = QVariant());
RLIndexMap RLSortMapUsingKeyPath(const QVariantList &objects, const QString &keyPath);
RLIndexMap RLSortMapUsingKeyPath(const QVariantList &objects, const QString &keyPath,
                                 const RLContextComparator &comparator);
RLIndexMap RLSortMapUsingSortDescriptors(const QVariantList &objects, const QList<RLKeyPathOrdering> &orderings);

// A new list of the map's count: element t is the list's element at entry t.
template <class List>
List RLArrayByApplyingMap(const List &objects, const RLIndexMap &map)
{
  List result;
  result.reserve(decltype(result.size())(map.count()));
  for (qint64 entry : map)
    result.push_back(objects[decltype(result.size())(entry)]);
  return result;
}

// The list with position t, for every t below the map's count, holding the element at entry t; positions at or
// above the map's count keep their elements.
template <class List>
List RLApplyingMap(const List &objects, const RLIndexMap &map)
{
  List result = objects;
  qint64 target = 0;
  for (qint64 entry : map)
    result[decltype(result.size())(target++)] = objects[decltype(result.size())(entry)];
  return result;
}

// Reorders in place (reorderUsingMap): position t receives the element that was at entry t.
template <class List>
void RLReorderUsingMap(List &objects, const RLIndexMap &map)
{
  const List old = objects;
  const qint64 count = std::min<qint64>(qint64(objects.size()), map.count());
  for (qint64 target = 0; target < count; ++target)
    objects[decltype(objects.size())(target)] = old[decltype(objects.size())(map.indexForIndex(target))];
}

template <class List>
void RLMoveObjectsAtIndexes(List &objects, const RLIndexSet &indexes, qint64 toIndex)
{
  RLReorderUsingMap(objects, RLIndexMap::mapToMoveIndexes(indexes, toIndex, qint64(objects.size())));
}

// Sorts in place and answers the map used.
RLIndexMap RLMapFromSortingUsingComparator(QVariantList &objects, const RLContextComparator &comparator,
                                           const QVariant &context = QVariant());

} // namespace velmora
