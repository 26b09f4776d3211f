/*
 * Builds and uses index maps: flat lists where entry t is the source position of the element
 * placed at target position t. A map comes from explicit indices, an index set, a move of selected
 * positions to a drop point, or a sort; sorts return a map and leave the input list untouched.
 * Maps then combine with each other, invert, or replay themselves as single moves. Key-path
 * orderings supply the comparison used by both the stable list sort and the sort-map builders.
 */
#include "foundation/collections/RLIndexMap.h"

#include <algorithm>
#include <numeric>

namespace velmora {

int RLCompareUsingKeyPath(const QVariant &a, const QVariant &b, const QString &keyPath)
{
  // Missing values at the key path read as invalid QVariants, so they sort first under
  // RLCompareValues.
  return RLCompareValues(RLValueForKeyPath(a, keyPath).value_or(QVariant()),
                         RLValueForKeyPath(b, keyPath).value_or(QVariant()));
}

int RLCompareUsingOrderings(const QVariant &a, const QVariant &b, const QList<RLKeyPathOrdering> &orderings)
{
  for (const RLKeyPathOrdering &ordering : orderings) {
    // Each ordering reads its own key path, so later orderings are evaluated only when all earlier
    // ones tie.
    const QVariant x = RLValueForKeyPath(a, ordering.keyPath).value_or(QVariant()),
                   y = RLValueForKeyPath(b, ordering.keyPath).value_or(QVariant());
    // Custom comparators may answer any magnitude, so the result is reduced to -1 or 1 below;
    // descending flips the sign before the zero test.
    int order = ordering.comparator ? ordering.comparator(x, y) : RLCompareValues(x, y);
    if (!ordering.ascending)
      order = -order;
    if (order != 0)
      return order < 0 ? -1 : 1;
  }
  return 0;
}

QVariantList RLSortedUsingOrderings(const QVariantList &objects, const QList<RLKeyPathOrdering> &orderings)
{
  QVariantList sorted = objects;
  // A strict "less than" built from the three-way result keeps std::stable_sort's ordering
  // requirement, so equal elements keep their input order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const QVariant &a, const QVariant &b) { return RLCompareUsingOrderings(a, b, orderings) < 0; });
  return sorted;
}

RLIndexMap RLIndexMap::identityMapWithCount(qint64 count)
{
  // A negative count gives an empty map instead of a huge allocation.
  std::vector<qint64> entries(size_t(std::max<qint64>(count, 0)));
  std::iota(entries.begin(), entries.end(), 0);
  return RLIndexMap(std::move(entries));
}

RLIndexMap RLIndexMap::mapWithIndices(const qint64 *indices, qint64 count)
{
  return RLIndexMap(std::vector<qint64>(indices, indices + std::max<qint64>(count, 0)));
}

RLIndexMap RLIndexMap::mapWithIndexArray(const QVariantList &numbers)
{
  std::vector<qint64> entries;
  entries.reserve(size_t(numbers.size()));
  for (const QVariant &number : numbers)
    entries.push_back(number.toLongLong());
  return RLIndexMap(std::move(entries));
}

RLIndexMap RLIndexMap::mapWithIndexSet(const RLIndexSet &indexes)
{
  return RLIndexMap(indexes.toVector());
}

RLIndexMap RLIndexMap::mapToMoveIndexes(const RLIndexSet &indexes, qint64 toIndex, qint64 count)
{
  count = std::max<qint64>(count, 0);
  // Example: count 5, indexes {1,3}, toIndex 4. The three passes below emit unmoved positions
  // before 4 (0, 2), then the moved ones (1, 3), then the unmoved ones from 4 (4), giving
  // [0,2,1,3,4].
  toIndex = std::clamp<qint64>(toIndex, 0, count);
  std::vector<quint8> moved(size_t(count), 0);
  for (qint64 index : indexes) {
    if (index >= count)
      break;
    moved[size_t(index)] = 1;
  }
  std::vector<qint64> entries;
  entries.reserve(size_t(count));
  for (qint64 position = 0; position < toIndex; ++position) {
    if (!moved[size_t(position)])
      entries.push_back(position);
  }
  for (qint64 position = 0; position < count; ++position) {
    if (moved[size_t(position)])
      entries.push_back(position);
  }
  for (qint64 position = toIndex; position < count; ++position) {
    if (!moved[size_t(position)])
      entries.push_back(position);
  }
  return RLIndexMap(std::move(entries));
}

RLIndexMap RLIndexMap::mapToMoveIndices(const QVariantList &numbers, qint64 toIndex, qint64 count)
{
  RLIndexSet indexes;
  for (const QVariant &number : numbers) {
    // Truncated to 32 bits first, so a large value can wrap to a negative one and then be dropped.
    const qint32 index = qint32(number.toLongLong());
    if (index >= 0)
      indexes.insert(index);
  }
  return mapToMoveIndexes(indexes, toIndex, count);
}

void RLIndexMap::getIndices(qint64 *buffer) const
{
  std::copy(m_indices.begin(), m_indices.end(), buffer);
}

qint64 RLIndexMap::indexForIndex(qint64 target) const
{
  // Q_ASSERT checks only in debug builds; callers must keep target within 0 … count-1.
  Q_ASSERT(target >= 0 && target < count());
  return m_indices[size_t(target)];
}

void RLIndexMap::setIndexForIndex(qint64 value, qint64 target)
{
  Q_ASSERT(target >= 0 && target < count());
  m_indices[size_t(target)] = value;
}

void RLIndexMap::enumerateIndexesWithBlock(const std::function<void(qint64, qint64, bool *)> &block) const
{
  bool stop = false;
  for (qint64 target = 0; target < count() && !stop; ++target)
    block(m_indices[size_t(target)], target, &stop);
}

void RLIndexMap::enumerateMovesWithBlock(const std::function<void(qint64, qint64, bool *)> &block) const
{
  // work[t] holds the current position, in the partly reordered list, of the element that belongs
  // at t. Example [2,0,1]: t=0 reports (2,0) and turns work into [0,1,2], so t=1 and t=2 report
  // nothing.
  std::vector<qint64> work = m_indices;
  bool stop = false;
  for (qint64 target = 0; target < count(); ++target) {
    const qint64 from = work[size_t(target)];
    if (from == target)
      continue;
    work[size_t(target)] = target;
    block(from, target, &stop);
    // The elements between the target and the source each moved one place towards the end.
    for (qint64 later = target + 1; later < count(); ++later) {
      if (work[size_t(later)] < from)
        ++work[size_t(later)];
    }
    if (stop)
      return;
  }
}

RLIndexMap RLIndexMap::inverseMap() const
{
  std::vector<qint64> inverse(m_indices.size(), 0);
  for (qint64 target = 0; target < count(); ++target) {
    const qint64 source = m_indices[size_t(target)];
    // Out-of-range entries are skipped in release builds, leaving their inverse slot at 0. Example
    // [2,0,1] inverts to [1,2,0].
    Q_ASSERT(source >= 0 && source < count());
    if (source >= 0 && source < count())
      inverse[size_t(source)] = target;
  }
  return RLIndexMap(std::move(inverse));
}

RLIndexMap RLIndexMap::reverseMap() const
{
  return RLIndexMap(std::vector<qint64>(m_indices.rbegin(), m_indices.rend()));
}

QVariantList RLIndexMap::translateIndices(const QVariantList &positions) const
{
  QVariantList result;
  for (const QVariant &position : positions) {
    // A negative position wraps to a large unsigned value, fails the count test and is left out.
    const quint32 target = quint32(position.toLongLong());
    if (qint64(target) < count())
      result << QVariant::fromValue(m_indices[target]);
  }
  return result;
}

RLIndexMap RLIndexMap::mapByApplyingMap(const RLIndexMap &second) const
{
  std::vector<qint64> entries;
  entries.reserve(size_t(second.count()));
  // Entry t of the result is this map's entry at second's entry t. Example: this [2,0,1], second
  // [1,2,0] gives [0,1,2].
  for (qint64 entry : second)
    entries.push_back(indexForIndex(entry));
  return RLIndexMap(std::move(entries));
}

QString RLIndexMap::description() const
{
  QString text = QStringLiteral("<RLIndexMap: %1>").arg(QString::asprintf("%p", static_cast<const void *>(this)));
  for (qint64 entry : m_indices)
    text += QString::number(entry) + QLatin1Char(' ');
  return text;
}

QHash<qint64, qint64> RLIndexMap::inverseDictionary() const
{
  QHash<qint64, qint64> result;
  // When two targets share an entry, QHash::insert keeps the later target.
  for (qint64 target = 0; target < count(); ++target)
    result.insert(m_indices[size_t(target)], target);
  return result;
}

RLIndexSet RLIndexMap::indexesFor(const RLIndexSet &targets) const
{
  RLIndexSet result;
  for (qint64 target : targets) {
    // Targets at or above count are skipped, and duplicate entries collapse in the set.
    if (target < count())
      result.insert(m_indices[size_t(target)]);
  }
  return result;
}

namespace {

// Hoare quicksort on the elements, moving the positions with them; recursing into the smaller part bounds the stack.
void quicksort(std::vector<QVariant> &elements, std::vector<qint64> &positions, qint64 lo, qint64 hi,
               const RLContextComparator &compare, const QVariant &context)
{
  while (lo < hi) {
    // The pivot is copied rather than referenced, because the swaps below can move the middle
    // element while partitioning continues.
    const QVariant pivot = elements[size_t((lo + hi) / 2)];
    qint64 i = lo - 1, j = hi + 1;
    while (true) {
      do {
        --j;
      } while (compare(elements[size_t(j)], pivot, context) > 0);
      do {
        ++i;
      } while (compare(elements[size_t(i)], pivot, context) < 0);
      // Hoare partition: at the break, lo…j hold elements not above the pivot and j+1…hi hold
      // elements not below it. Equal elements can cross, which is why the sort is unstable.
      if (i >= j)
        break;
      std::swap(elements[size_t(i)], elements[size_t(j)]);
      std::swap(positions[size_t(i)], positions[size_t(j)]);
    }
    // The smaller side is handled by recursion and the larger by the loop, so stack depth grows
    // only logarithmically.
    if (j - lo < hi - j) {
      quicksort(elements, positions, lo, j, compare, context);
      lo = j + 1;
    } else {
      quicksort(elements, positions, j + 1, hi, compare, context);
      hi = j;
    }
  }
}

RLIndexMap sortMap(std::vector<QVariant> elements, const RLContextComparator &comparator, const QVariant &context)
{
  std::vector<qint64> positions(elements.size());
  std::iota(positions.begin(), positions.end(), 0);
  // An empty list passes hi = -1, so the loop never runs and the map is empty. Positions travel
  // with their elements, so afterwards entry t is the source of sorted element t.
  quicksort(elements, positions, 0, qint64(elements.size()) - 1, comparator, context);
  return RLIndexMap(std::move(positions));
}

} // namespace

RLIndexMap RLSortMapUsingComparator(const QVariantList &objects, const RLContextComparator &comparator,
                                    const QVariant &context)
{
  return sortMap(std::vector<QVariant>(objects.begin(), objects.end()), comparator, context);
}

RLIndexMap RLSortMapUsingKeyPath(const QVariantList &objects, const QString &keyPath)
{
  // The comparison only looks at the values at the key path, so they are read once up front.
  std::vector<QVariant> values;
  values.reserve(size_t(objects.size()));
  for (const QVariant &object : objects)
    values.push_back(RLValueForKeyPath(object, keyPath).value_or(QVariant()));
  return sortMap(std::move(values),
                 [](const QVariant &a, const QVariant &b, const QVariant &) { return RLCompareValues(a, b); }, {});
}

RLIndexMap RLSortMapUsingKeyPath(const QVariantList &objects, const QString &keyPath,
                                 const RLContextComparator &comparator)
{
  // The comparator sees whole objects; the key path reaches it only as the context argument.
  return RLSortMapUsingComparator(objects, comparator, keyPath);
}

RLIndexMap RLSortMapUsingSortDescriptors(const QVariantList &objects, const QList<RLKeyPathOrdering> &orderings)
{
  // Capturing the orderings by reference is fine here because the sort finishes before this call
  // returns.
  return RLSortMapUsingComparator(objects,
                                  [&orderings](const QVariant &a, const QVariant &b, const QVariant &) {
                                    return RLCompareUsingOrderings(a, b, orderings);
                                  },
                                  {});
}

RLIndexMap RLMapFromSortingUsingComparator(QVariantList &objects, const RLContextComparator &comparator,
                                           const QVariant &context)
{
  const RLIndexMap map = RLSortMapUsingComparator(objects, comparator, context);
  // The map is computed on an untouched copy first, then applied, so the returned map describes
  // the list's order before the call.
  RLReorderUsingMap(objects, map);
  return map;
}

} // namespace velmora
