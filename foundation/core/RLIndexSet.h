#pragma once

#include <QMetaType>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

namespace velmora {

// A sorted set of non-negative indexes, kept as ascending, non-touching half-open ranges. Used for the positions of a
// to-many change, selections and the index arithmetic of lists.
class RLIndexSet
{
public:
  struct Range
  {
    qint64 start = 0; // first index
    qint64 end = 0;   // one past the last index
    qint64 length() const { return end - start; }
    friend bool operator==(const Range &, const Range &) = default;
  };

  RLIndexSet() = default;
  RLIndexSet(std::initializer_list<qint64> indexes);
  explicit RLIndexSet(qint64 index);
  // All indexes from start up to, but not including, end.
  static RLIndexSet fromRange(qint64 start, qint64 end);
  template <class Container>
  static RLIndexSet fromIndexes(const Container &indexes)
  {
    RLIndexSet set;
    for (auto index : indexes)
      set.insert(qint64(index));
    return set;
  }

  bool isEmpty() const { return m_ranges.empty(); }
  qint64 count() const;
  bool contains(qint64 index) const;
  std::optional<qint64> first() const;
  std::optional<qint64> last() const;
  const std::vector<Range> &ranges() const { return m_ranges; }

  void insert(qint64 index) { insertRange(index, index + 1); }
  void insertRange(qint64 start, qint64 end);
  void remove(qint64 index) { removeRange(index, index + 1); }
  void removeRange(qint64 start, qint64 end);
  // Inserts every index of the other set.
  void insertAll(const RLIndexSet &other);
  // Removes every index of the other set that is present.
  void removeAll(const RLIndexSet &other);

  // The indexes in ascending order.
  std::vector<qint64> toVector() const;
  void forEach(const std::function<void(qint64 index, bool *stop)> &block) const;

  // The set of the function's results over the indexes in ascending order; equal results collapse into one.
  RLIndexSet indexSetMap(const std::function<qint64(qint64)> &transform) const;
  // The same with absent results dropped.
  RLIndexSet indexSetCompactMap(const std::function<std::optional<qint64>(qint64)> &transform) const;

  // "[Range(1..<3), Range(5..<6)]": the contiguous ranges in ascending order.
  QString shortDescription() const;
  // Every index range of the set, e.g. "[number of indexes: 3 (in 2 ranges), indexes: (1-2 5)]".
  QString fullDescription() const;

  class const_iterator
  {
  public:
    using value_type = qint64;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    using pointer = const qint64 *;
    using reference = qint64;
    const_iterator() = default;
    qint64 operator*() const { return m_value; }
    const_iterator &operator++();
    const_iterator operator++(int)
    {
      auto copy = *this;
      ++*this;
      return copy;
    }
    friend bool operator==(const const_iterator &a, const const_iterator &b)
    {
      return a.m_range == b.m_range && (a.m_range == a.m_end || a.m_value == b.m_value);
    }

  private:
    friend class RLIndexSet;
    using RangeIt = std::vector<Range>::const_iterator;
    const_iterator(RangeIt range, RangeIt end) : m_range(range), m_end(end), m_value(range != end ? range->start : 0) {}
    RangeIt m_range{};
    RangeIt m_end{};
    qint64 m_value = 0;
  };
  const_iterator begin() const { return const_iterator(m_ranges.cbegin(), m_ranges.cend()); }
  const_iterator end() const { return const_iterator(m_ranges.cend(), m_ranges.cend()); }

  friend bool operator==(const RLIndexSet &, const RLIndexSet &) = default;

private:
  std::vector<Range> m_ranges;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::RLIndexSet)
