#pragma once

#include "foundation/core/RLIndexSet.h"

#include <QFlags>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <concepts>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// Small generic conveniences on lists, collections, sequences and sets. All return new values unless they take the
// receiver by non-const reference. Members taking a function that may throw stop at the first exception and let it
// pass unchanged, discarding any partial result. Optionals of comparable values already order absent first
// (std::optional's operators), so lists of them sort with absent values at the front.

// ---- Lists
template <class List, class T>
List RLAppending(List list, T &&element)
{
  list.push_back(std::forward<T>(element));
  return list;
}
template <class T>
std::vector<T> RLArrayFromOptional(const std::optional<T> &element)
{
  return element ? std::vector<T>{*element} : std::vector<T>{};
}
template <class List, class T>
void RLAppendOptional(List &list, const std::optional<T> &element)
{
  if (element)
    list.push_back(*element);
}
template <class List, class T>
List RLAppendingOptional(List list, const std::optional<T> &element)
{
  RLAppendOptional(list, element);
  return list;
}

// Where `element` goes in a list sorted by `before` so that it stays sorted: after every element it does not
// precede (equal elements stay in front of it).
template <class List, class T, class Before>
qint64 RLInsertionIndex(const List &list, const T &element, Before &&before)
{
  const qint64 count = qint64(list.size());
  if (count == 0)
    return 0;
  qint64 lo = -1, hi = count;
  while (hi - lo > 1) {
    const qint64 mid = (lo + hi) / 2;
    if (before(element, list[decltype(list.size())(mid)]))
      hi = mid;
    else
      lo = mid;
  }
  if (hi == count)
    return count;
  return before(element, list[decltype(list.size())(hi)]) ? hi : hi + 1;
}

// Calls `body` for every pair of positions i < j, in order of i, then j.
template <class List, class Body>
void RLEnumeratePairs(const List &list, Body &&body)
{
  const qint64 count = qint64(list.size());
  for (qint64 i = 0; i < count; ++i)
    for (qint64 j = i + 1; j < count; ++j)
      body(list[decltype(list.size())(i)], list[decltype(list.size())(j)]);
}

// ---- Collections
// The present values in order.
template <class T>
std::vector<T> RLRemoveNils(const std::vector<std::optional<T>> &values)
{
  std::vector<T> result;
  for (const auto &value : values) {
    if (value)
      result.push_back(*value);
  }
  return result;
}
template <class Collection>
bool RLIsNotEmpty(const Collection &collection)
{
  return !collection.empty();
}
template <class Enum>
bool RLIsNotEmpty(const QFlags<Enum> &flags)
{
  return flags.toInt() != 0;
}
// Absent or empty.
template <class Collection>
bool RLIsEmpty(const std::optional<Collection> &collection)
{
  return !collection || collection->empty();
}
template <class Collection>
bool RLIsNotEmpty(const std::optional<Collection> &collection)
{
  return collection && !collection->empty();
}

// The elements at the indexes, ascending; an absent set gives an empty list. Every index must be a valid position.
template <class List>
List RLElementsAtIndexes(const List &list, const std::optional<RLIndexSet> &indexes)
{
  List result;
  if (!indexes)
    return result;
  for (qint64 index : *indexes) {
    Q_ASSERT(index < qint64(list.size()));
    result.push_back(list[decltype(list.size())(index)]);
  }
  return result;
}
// The elements whose position is not in the set; indexes beyond the end are ignored.
template <class List>
List RLRemovingIndexes(const List &list, const RLIndexSet &indexes)
{
  List result;
  qint64 position = 0;
  for (const auto &element : list) {
    if (!indexes.contains(position++))
      result.push_back(element);
  }
  return result;
}
// For each element of `elements`, the position of its first occurrence in `list`; missing ones are skipped.
template <class List, class Sequence>
RLIndexSet RLIndexesOf(const List &list, const Sequence &elements)
{
  RLIndexSet result;
  for (const auto &element : elements) {
    const auto it = std::find(std::begin(list), std::end(list), element);
    if (it != std::end(list))
      result.insert(qint64(std::distance(std::begin(list), it)));
  }
  return result;
}

// ---- Values
// max(value, lower), then min(that, upper): the upper bound wins when the bounds cross.
template <class T>
T RLClamp(const T &value, const T &lower, const T &upper)
{
  return std::min(std::max(value, lower), upper);
}
template <class T, class Sequence>
bool RLIsIn(const T &value, const Sequence &sequence)
{
  return std::find(std::begin(sequence), std::end(sequence), value) != std::end(sequence);
}

// ---- Sequences
template <class Sequence, class Predicate>
auto RLPartition(const Sequence &sequence, Predicate &&predicate)
{
  using Element = std::decay_t<decltype(*std::begin(sequence))>;
  std::pair<std::vector<Element>, std::vector<Element>> result;
  for (const auto &element : sequence)
    (predicate(element) ? result.first : result.second).push_back(element);
  return result;
}
// `pair` answers an optional (key, value); a later equal key replaces the earlier value.
template <class Key, class Value, class Sequence, class Pair>
QHash<Key, Value> RLCreateDictionary(const Sequence &sequence, Pair &&pair)
{
  QHash<Key, Value> result;
  for (const auto &element : sequence) {
    if (std::optional<std::pair<Key, Value>> entry = pair(element))
      result.insert(entry->first, entry->second);
  }
  return result;
}
template <class Sequence, class Transform>
auto RLMapSet(const Sequence &sequence, Transform &&transform)
{
  QSet<std::decay_t<decltype(transform(*std::begin(sequence)))>> result;
  for (const auto &element : sequence)
    result.insert(transform(element));
  return result;
}
template <class Sequence, class Transform>
auto RLCompactMapSet(const Sequence &sequence, Transform &&transform)
{
  QSet<typename std::decay_t<decltype(transform(*std::begin(sequence)))>::value_type> result;
  for (const auto &element : sequence) {
    if (auto value = transform(element))
      result.insert(*value);
  }
  return result;
}
// The first element for which the predicate holds, evaluating one element at a time in order.
template <class Sequence, class Predicate>
auto RLFirstWhere(const Sequence &sequence, Predicate &&predicate)
    -> std::optional<std::decay_t<decltype(*std::begin(sequence))>>
{
  for (const auto &element : sequence) {
    if (predicate(element))
      return element;
  }
  return std::nullopt;
}
// The concatenation of the sequences the function answers, one element at a time in order.
template <class Sequence, class Transform>
auto RLFlatMap(const Sequence &sequence, Transform &&transform)
{
  std::vector<std::decay_t<decltype(*std::begin(transform(*std::begin(sequence))))>> result;
  for (const auto &element : sequence) {
    const auto part = transform(element);
    result.insert(result.end(), std::begin(part), std::end(part));
  }
  return result;
}

// ---- Sets
template <class T>
QSet<T> RLInsertingOptional(QSet<T> set, const std::optional<T> &element)
{
  if (element)
    set.insert(*element);
  return set;
}

} // namespace velmora
