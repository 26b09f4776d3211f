#pragma once

#include "foundation/collections/RLCollectionHelpers.h"
#include "foundation/observation/RLObservable.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace velmora {

// Turning a change of an ordered collection into steps (insert, remove, move) that can be applied one after the
// other to a list view, and reading key-value change records.

// One step. Applied in list order to a list that starts as the old array: remove takes the element at `at` out;
// insert puts the element so that it ends up at `at`; move takes the element at `from` out and inserts it so that it
// ends up at `to` of the list without it. Positions refer to the list at that moment.
template <class T>
struct RLChangeStep
{
  enum Kind { Insert, Remove, Move };
  Kind kind = Insert;
  T element{};
  qint64 at = 0; // insert and remove; for a move the source (`from`)
  qint64 to = 0; // move only

  static RLChangeStep insert(T element, qint64 at) { return {Insert, std::move(element), at, 0}; }
  static RLChangeStep remove(T element, qint64 at) { return {Remove, std::move(element), at, 0}; }
  static RLChangeStep move(T element, qint64 from, qint64 to) { return {Move, std::move(element), from, to}; }
  qint64 from() const { return at; }

  // "insert 5", "remove 1", "move 2->0"
  QString description() const
  {
    switch (kind) {
    case Insert:
      return QStringLiteral("insert %1").arg(at);
    case Remove:
      return QStringLiteral("remove %1").arg(at);
    case Move:
      break;
    }
    return QStringLiteral("move %1->%2").arg(at).arg(to);
  }
  friend bool operator==(const RLChangeStep &, const RLChangeStep &) = default;
};

namespace rl_change_detail {

template <class T>
bool equal(const T &a, const T &b)
{
  if constexpr (std::is_same_v<T, QVariant>)
    return RLValuesEqual(a, b);
  else
    return a == b;
}

size_t variantHash(const QVariant &value);

template <class T>
size_t hashOf(const T &value)
{
  if constexpr (std::is_same_v<T, QVariant>)
    return variantHash(value);
  else
    return qHash(value);
}

// Edit scripts longer than this are not searched for a shortest form: the differing middle is removed and inserted
// whole, which is still a valid difference and keeps memory bounded.
inline constexpr qint64 MaximumSearchedEditDistance = 2048;

} // namespace rl_change_detail

// A difference between two ordered collections: removals (offsets in the old one) and insertions (offsets in the
// new one). A change may be associated with its counterpart when the pair is a move.
template <class T>
class RLCollectionDifference
{
public:
  struct Change
  {
    qint64 offset = 0;
    T element{};
    std::optional<qint64> associatedWith; // the other change's offset
  };

  RLCollectionDifference() = default;
  RLCollectionDifference(std::vector<Change> removals, std::vector<Change> insertions)
      : m_removals(std::move(removals)), m_insertions(std::move(insertions))
  {
    auto byOffset = [](const Change &a, const Change &b) { return a.offset < b.offset; };
    std::sort(m_removals.begin(), m_removals.end(), byOffset);
    std::sort(m_insertions.begin(), m_insertions.end(), byOffset);
  }

  // A shortest edit script from `from` to `to` (Myers' algorithm, after the common ends are set aside).
  static RLCollectionDifference difference(const std::vector<T> &from, const std::vector<T> &to);

  const std::vector<Change> &removals() const { return m_removals; }
  const std::vector<Change> &insertions() const { return m_insertions; }
  bool isEmpty() const { return m_removals.empty() && m_insertions.empty(); }

  // Pairs a removal and an insertion of equal elements when that value occurs in exactly one removal and exactly one
  // insertion.
  RLCollectionDifference inferringMoves() const;

  // The difference as steps in application order (moves inferred first).
  std::vector<RLChangeStep<T>> steps() const;

private:
  std::vector<Change> m_removals;
  std::vector<Change> m_insertions;
};

template <class T>
RLCollectionDifference<T> RLCollectionDifference<T>::difference(const std::vector<T> &from, const std::vector<T> &to)
{
  using rl_change_detail::equal;
  const qint64 oldCount = qint64(from.size()), newCount = qint64(to.size());
  qint64 prefix = 0;
  while (prefix < oldCount && prefix < newCount && equal(from[size_t(prefix)], to[size_t(prefix)]))
    ++prefix;
  qint64 suffix = 0;
  while (suffix < oldCount - prefix && suffix < newCount - prefix &&
         equal(from[size_t(oldCount - 1 - suffix)], to[size_t(newCount - 1 - suffix)]))
    ++suffix;
  const qint64 n = oldCount - prefix - suffix, m = newCount - prefix - suffix;
  auto a = [&](qint64 x) -> const T & { return from[size_t(prefix + x)]; };
  auto b = [&](qint64 y) -> const T & { return to[size_t(prefix + y)]; };

  std::vector<Change> removals, insertions;
  auto removeWhole = [&] {
    for (qint64 x = 0; x < n; ++x)
      removals.push_back({prefix + x, a(x), std::nullopt});
    for (qint64 y = 0; y < m; ++y)
      insertions.push_back({prefix + y, b(y), std::nullopt});
  };

  if (n == 0 || m == 0) {
    removeWhole();
    return RLCollectionDifference(std::move(removals), std::move(insertions));
  }

  const qint64 maximum = std::min(n + m, rl_change_detail::MaximumSearchedEditDistance);
  std::vector<qint64> v(size_t(2 * maximum + 3), 0);
  const qint64 offset = maximum + 1;
  std::vector<std::vector<qint64>> trace; // trace[d]: the furthest x per diagonal k in -d … d before step d
  qint64 found = -1;
  for (qint64 d = 0; d <= maximum && found < 0; ++d) {
    trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    for (qint64 k = -d; k <= d; k += 2) {
      qint64 x;
      if (k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]))
        x = v[size_t(offset + k + 1)];
      else
        x = v[size_t(offset + k - 1)] + 1;
      qint64 y = x - k;
      while (x < n && y < m && equal(a(x), b(y))) {
        ++x;
        ++y;
      }
      v[size_t(offset + k)] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) {
    removeWhole();
    return RLCollectionDifference(std::move(removals), std::move(insertions));
  }

  qint64 x = n, y = m;
  for (qint64 d = found; d > 0; --d) {
    const std::vector<qint64> &previous = trace[size_t(d)];
    auto at = [&](qint64 k) { return previous[size_t(k + d)]; };
    const qint64 k = x - y;
    const qint64 previousK = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
    const qint64 previousX = at(previousK);
    const qint64 previousY = previousX - previousK;
    while (x > previousX && y > previousY) {
      --x;
      --y;
    }
    if (x == previousX)
      insertions.push_back({prefix + previousY, b(previousY), std::nullopt});
    else
      removals.push_back({prefix + previousX, a(previousX), std::nullopt});
    x = previousX;
    y = previousY;
  }
  return RLCollectionDifference(std::move(removals), std::move(insertions));
}

template <class T>
RLCollectionDifference<T> RLCollectionDifference<T>::inferringMoves() const
{
  using rl_change_detail::equal;
  using rl_change_detail::hashOf;
  RLCollectionDifference result = *this;
  // Bucket by hash, then compare within a bucket, so large differences stay near linear.
  struct Occurrences
  {
    std::vector<size_t> removals;
    std::vector<size_t> insertions;
  };
  QHash<size_t, std::vector<Occurrences>> buckets;
  auto occurrencesOf = [&](const T &element, auto &&getFirst) -> Occurrences & {
    auto &bucket = buckets[hashOf(element)];
    for (Occurrences &candidate : bucket) {
      if (equal(getFirst(candidate), element))
        return candidate;
    }
    bucket.emplace_back();
    return bucket.back();
  };
  auto firstElement = [&](const Occurrences &occurrences) -> const T & {
    return occurrences.removals.empty() ? result.m_insertions[occurrences.insertions.front()].element
                                        : result.m_removals[occurrences.removals.front()].element;
  };
  for (size_t i = 0; i < result.m_removals.size(); ++i)
    occurrencesOf(result.m_removals[i].element, firstElement).removals.push_back(i);
  for (size_t i = 0; i < result.m_insertions.size(); ++i)
    occurrencesOf(result.m_insertions[i].element, firstElement).insertions.push_back(i);
  for (const auto &bucket : buckets) {
    for (const Occurrences &occurrences : bucket) {
      if (occurrences.removals.size() != 1 || occurrences.insertions.size() != 1)
        continue;
      Change &removal = result.m_removals[occurrences.removals.front()];
      Change &insertion = result.m_insertions[occurrences.insertions.front()];
      removal.associatedWith = insertion.offset;
      insertion.associatedWith = removal.offset;
    }
  }
  return result;
}

template <class T>
std::vector<RLChangeStep<T>> RLCollectionDifference<T>::steps() const
{
  std::vector<RLChangeStep<T>> steps;
  if (isEmpty())
    return steps;
  const RLCollectionDifference paired = inferringMoves();
  // Removals that belong to a move and are not emitted yet: old offset → current position in the list.
  std::map<qint64, qint64> pending;
  auto targetPosition = [&](qint64 finalOffset) {
    std::vector<qint64> positions;
    for (const auto &[old, position] : pending)
      positions.push_back(position);
    std::sort(positions.begin(), positions.end());
    qint64 p = finalOffset;
    for (qint64 q : positions) {
      if (p >= q)
        ++p;
    }
    return p;
  };

  for (auto it = paired.m_removals.rbegin(); it != paired.m_removals.rend(); ++it) {
    if (it->associatedWith) {
      pending[it->offset] = it->offset;
      continue;
    }
    steps.push_back(RLChangeStep<T>::remove(it->element, it->offset));
    for (auto &[old, position] : pending) {
      if (position > it->offset)
        --position;
    }
  }
  for (const Change &insertion : paired.m_insertions) {
    if (!insertion.associatedWith) {
      const qint64 p = targetPosition(insertion.offset);
      steps.push_back(RLChangeStep<T>::insert(insertion.element, p));
      for (auto &[old, position] : pending) {
        if (position >= p)
          ++position;
      }
      continue;
    }
    auto source = pending.find(*insertion.associatedWith);
    const qint64 f = source->second;
    pending.erase(source);
    for (auto &[old, position] : pending) {
      if (position > f)
        --position;
    }
    const qint64 p = targetPosition(insertion.offset);
    steps.push_back(RLChangeStep<T>::move(insertion.element, f, p));
    for (auto &[old, position] : pending) {
      if (position >= p)
        ++position;
    }
  }
  return steps;
}

// ---- Reading key-value change records

namespace rl_change_detail {
// The list value converted element by element; nullopt when it is absent, no list, or an element does not convert.
template <class T>
std::optional<std::vector<T>> listOf(const QVariant &value)
{
  if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
    return std::nullopt;
  std::vector<T> result;
  for (const QVariant &element : value.toList()) {
    auto converted = RLFromVariant<T>(element);
    if (!converted)
      return std::nullopt;
    result.push_back(std::move(*converted));
  }
  return result;
}
} // namespace rl_change_detail

// The elements added (in the new list, not the old) and removed (in the old, not the new), each without
// duplicates; a missing entry or one of another type counts as an empty list.
template <class T>
std::pair<std::vector<T>, std::vector<T>> RLGetAddedAndRemovedObjects(const RLKeyValueChangeRecord &change)
{
  using rl_change_detail::equal;
  const std::vector<T> newList = rl_change_detail::listOf<T>(change.newValue).value_or(std::vector<T>());
  const std::vector<T> oldList = rl_change_detail::listOf<T>(change.oldValue).value_or(std::vector<T>());
  auto minus = [](const std::vector<T> &from, const std::vector<T> &without) {
    std::vector<T> result;
    for (const T &element : from) {
      auto same = [&](const T &other) { return equal(element, other); };
      if (std::none_of(without.begin(), without.end(), same) && std::none_of(result.begin(), result.end(), same))
        result.push_back(element);
    }
    return result;
  };
  return {minus(newList, oldList), minus(oldList, newList)};
}

// The record as steps; nullopt when it cannot be read (unknown kind, missing indexes, values missing or not lists
// of T), which tells the caller to reload everything.
template <class T>
std::optional<std::vector<RLChangeStep<T>>> RLChangeSteps(const RLKeyValueChangeRecord &change)
{
  using rl_change_detail::listOf;
  std::vector<RLChangeStep<T>> steps;
  switch (change.changeKind()) {
  case RLKeyValueChangeSetting: {
    auto newList = listOf<T>(change.newValue);
    auto oldList = listOf<T>(change.oldValue);
    if (!newList || !oldList)
      return std::nullopt;
    return RLCollectionDifference<T>::difference(*oldList, *newList).steps();
  }
  case RLKeyValueChangeInsertion:
  case RLKeyValueChangeRemoval:
  case RLKeyValueChangeReplacement: {
    if (!change.indexes)
      return std::nullopt;
    const std::vector<qint64> indexes = change.indexes->toVector();
    const bool removes = change.changeKind() != RLKeyValueChangeInsertion;
    const bool inserts = change.changeKind() != RLKeyValueChangeRemoval;
    std::optional<std::vector<T>> oldList, newList;
    if (removes && !(oldList = listOf<T>(change.oldValue)))
      return std::nullopt;
    if (inserts && !(newList = listOf<T>(change.newValue)))
      return std::nullopt;
    if (removes) {
      const size_t pairs = std::min(indexes.size(), oldList->size());
      for (size_t i = pairs; i-- > 0;)
        steps.push_back(RLChangeStep<T>::remove((*oldList)[i], indexes[i]));
    }
    if (inserts) {
      const size_t pairs = std::min(indexes.size(), newList->size());
      for (size_t i = 0; i < pairs; ++i)
        steps.push_back(RLChangeStep<T>::insert((*newList)[i], indexes[i]));
    }
    return steps;
  }
  default:
    return std::nullopt;
  }
}

} // namespace velmora
