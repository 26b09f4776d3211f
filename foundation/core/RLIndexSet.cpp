/*
 * Keeps the index set's arithmetic over a sorted vector of half-open ranges. The constructors,
 * single inserts and unions all go through insertRange, which merges, so no two kept ranges
 * overlap or touch. Removals go through removeRange. Lookups binary-search the vector. Counting,
 * listing and iteration walk it range by range, with the iterator stepping from one range's end to
 * the next range's start.
 */
#include "foundation/core/RLIndexSet.h"

#include <QStringList>

#include <algorithm>

namespace velmora {

RLIndexSet::RLIndexSet(std::initializer_list<qint64> indexes)
{
  for (qint64 index : indexes)
    insert(index);
}

RLIndexSet::RLIndexSet(qint64 index)
{
  insert(index);
}

RLIndexSet RLIndexSet::fromRange(qint64 start, qint64 end)
{
  RLIndexSet set;
  set.insertRange(start, end);
  return set;
}

qint64 RLIndexSet::count() const
{
  // The cost follows the number of ranges, not of indexes.
  qint64 total = 0;
  for (const Range &range : m_ranges)
    total += range.length();
  return total;
}

bool RLIndexSet::contains(qint64 index) const
{
  // Finds the first range starting after index; only the range before it can hold index. In
  // [1,3),[5,6), index 2 lands before [5,6), steps back to [1,3), and 2 < 3 holds.
  auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), index,
                             [](qint64 value, const Range &range) { return value < range.start; });
  if (it == m_ranges.begin())
    return false;
  --it;
  return index < it->end;
}

std::optional<qint64> RLIndexSet::first() const
{
  if (m_ranges.empty())
    return std::nullopt;
  return m_ranges.front().start;
}

std::optional<qint64> RLIndexSet::last() const
{
  if (m_ranges.empty())
    return std::nullopt;
  return m_ranges.back().end - 1;
}

void RLIndexSet::insertRange(qint64 start, qint64 end)
{
  // Negative starts are clipped to 0: insertRange(-3, 2) adds [0,2), and a wholly negative range
  // adds nothing.
  start = std::max<qint64>(start, 0);
  if (end <= start)
    return;
  // Merge with every range that overlaps or touches [start, end).
  auto first = std::lower_bound(m_ranges.begin(), m_ranges.end(), start,
                                [](const Range &range, qint64 value) { return range.end < value; });
  // first is the earliest range whose end reaches start, and the loop absorbs ranges starting at
  // or before end. Inserting [3,5) into [1,3),[5,6) absorbs both and leaves [1,6).
  auto last = first;
  while (last != m_ranges.end() && last->start <= end) {
    start = std::min(start, last->start);
    end = std::max(end, last->end);
    ++last;
  }
  first = m_ranges.erase(first, last);
  // erase answers the gap's position, so the merged range takes the removed ones' place and the
  // vector stays sorted.
  m_ranges.insert(first, Range{start, end});
}

void RLIndexSet::removeRange(qint64 start, qint64 end)
{
  if (end <= start)
    return;
  std::vector<Range> kept;
  // There is one extra slot because a cut from the middle splits a range: [2,5) out of [0,10)
  // leaves [0,2) and [5,10).
  kept.reserve(m_ranges.size() + 1);
  for (const Range &range : m_ranges) {
    if (range.end <= start || range.start >= end) {
      kept.push_back(range);
      continue;
    }
    if (range.start < start)
      kept.push_back(Range{range.start, start});
    if (range.end > end)
      kept.push_back(Range{end, range.end});
  }
  m_ranges = std::move(kept);
}

void RLIndexSet::insertAll(const RLIndexSet &other)
{
  for (const Range &range : other.m_ranges)
    insertRange(range.start, range.end);
}

void RLIndexSet::removeAll(const RLIndexSet &other)
{
  for (const Range &range : other.m_ranges)
    removeRange(range.start, range.end);
}

std::vector<qint64> RLIndexSet::toVector() const
{
  std::vector<qint64> result;
  result.reserve(size_t(count()));
  for (const Range &range : m_ranges)
    for (qint64 index = range.start; index < range.end; ++index)
      result.push_back(index);
  return result;
}

void RLIndexSet::forEach(const std::function<void(qint64, bool *)> &block) const
{
  bool stop = false;
  for (const Range &range : m_ranges) {
    for (qint64 index = range.start; index < range.end; ++index) {
      block(index, &stop);
      if (stop)
        return;
    }
  }
}

RLIndexSet RLIndexSet::indexSetMap(const std::function<qint64(qint64)> &transform) const
{
  RLIndexSet result;
  // Results may repeat or come out of order; insert merges them.
  for (qint64 index : *this)
    result.insert(transform(index));
  return result;
}

RLIndexSet RLIndexSet::indexSetCompactMap(const std::function<std::optional<qint64>(qint64)> &transform) const
{
  RLIndexSet result;
  for (qint64 index : *this) {
    if (auto mapped = transform(index))
      result.insert(*mapped);
  }
  return result;
}

QString RLIndexSet::shortDescription() const
{
  QStringList parts;
  for (const Range &range : m_ranges)
    parts << QStringLiteral("Range(%1..<%2)").arg(range.start).arg(range.end);
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString RLIndexSet::fullDescription() const
{
  QStringList parts;
  for (const Range &range : m_ranges) {
    if (range.length() == 1)
      parts << QString::number(range.start);
    else
      parts << QStringLiteral("%1-%2").arg(range.start).arg(range.end - 1);
  }
  return QStringLiteral("[number of indexes: %1 (in %2 ranges), indexes: (%3)]")
      .arg(count())
      .arg(m_ranges.size())
      .arg(parts.join(QLatin1Char(' ')));
}

RLIndexSet::const_iterator &RLIndexSet::const_iterator::operator++()
{
  ++m_value;
  // Past the last range, m_value is left as it is; equality ignores it there, so this iterator
  // equals end().
  if (m_value >= m_range->end) {
    ++m_range;
    if (m_range != m_end)
      m_value = m_range->start;
  }
  return *this;
}

} // namespace velmora
