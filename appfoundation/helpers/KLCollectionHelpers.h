#pragma once

#include "foundation/collections/RLIndexMap.h"
#include "foundation/core/RLResult.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <type_traits>

namespace velmora {

class RLKeyValueCoding;

// --- Typed reads from property-list dictionaries ----------------------------------------------------------------
// Each fails with RLError::errorWithDescription(message()) when the key is missing or its value is of another kind;
// no conversion between kinds is tried (an integer stored as text is no integer). The message is made only then.
using KLMessage = std::function<QString()>;
RLResult<QVariant> KLTryKey(const QVariantMap &dictionary, const QString &key, const KLMessage &message);
RLResult<qint64> KLTryIntKey(const QVariantMap &dictionary, const QString &key, const KLMessage &message);
RLResult<bool> KLTryBoolKey(const QVariantMap &dictionary, const QString &key, const KLMessage &message);
RLResult<QString> KLTryStringKey(const QVariantMap &dictionary, const QString &key, const KLMessage &message);
RLResult<QDateTime> KLTryDateKey(const QVariantMap &dictionary, const QString &key, const KLMessage &message);
RLResult<QVariantMap> KLTryPlistKey(const QVariantMap &dictionary, const QString &key, const KLMessage &message);

// --- Building dictionaries and collections ----------------------------------------------------------------------

// The value for the key; when missing, `create()` is stored under it first.
template <class Map, class Create>
typename Map::mapped_type &KLValueForKey(Map &map, const typename Map::key_type &key, Create &&create)
{
  auto found = map.find(key);
  if (found == map.end())
    found = map.insert(key, std::forward<Create>(create)());
  return found.value();
}

// Collections that can be made holding one element and grown by one: lists append, sets insert.
template <class C>
struct KLCollectionAppendable;
template <class T>
struct KLCollectionAppendable<QList<T>>
{
  static QList<T> singleElement(const T &element) { return QList<T>{element}; }
  static void append(QList<T> &list, const T &element) { list.append(element); }
};
template <class T>
struct KLCollectionAppendable<QSet<T>>
{
  static QSet<T> singleElement(const T &element) { return QSet<T>{element}; }
  static void append(QSet<T> &set, const T &element) { set.insert(element); }
};

// Appends `value` to the collection stored under `key`, making the collection when the key is missing.
template <class Map, class T>
void KLAppendToValue(Map &map, const typename Map::key_type &key, const T &value)
{
  using Collection = typename Map::mapped_type;
  auto found = map.find(key);
  if (found == map.end())
    map.insert(key, KLCollectionAppendable<Collection>::singleElement(value));
  else
    KLCollectionAppendable<Collection>::append(found.value(), value);
}

// No set at all for an absent element; a set of one otherwise.
template <class T>
std::optional<QSet<T>> KLSetWithOptional(const std::optional<T> &element)
{
  if (!element)
    return std::nullopt;
  return QSet<T>{*element};
}

// Inserts the element when it is present.
template <class T>
void KLInsertIfNotNil(QSet<T> &set, const std::optional<T> &element)
{
  if (element)
    set.insert(*element);
}

// --- Searching, sorting, comparing ------------------------------------------------------------------------------

// The first element, in order, for which the predicate holds.
template <class Collection, class Predicate>
auto KLFind(const Collection &collection, Predicate &&predicate)
    -> std::optional<std::decay_t<decltype(*std::begin(collection))>>
{
  for (const auto &element : collection) {
    if (predicate(element))
      return element;
  }
  return std::nullopt;
}

// True when every element is strictly before its successor (the comparator answers -1, 0 or 1).
template <class Collection, class Comparator>
bool KLIsSorted(const Collection &collection, Comparator &&comparator)
{
  auto it = std::begin(collection);
  const auto end = std::end(collection);
  if (it == end)
    return true;
  for (auto next = std::next(it); next != end; ++it, ++next) {
    if (comparator(*it, *next) >= 0)
      return false;
  }
  return true;
}

// -1, 0 or 1 for two values of an ordered type.
template <class T>
int KLCompare(const T &a, const T &b)
{
  if (a == b)
    return 0;
  return a < b ? -1 : 1;
}

// The first ordering that tells the values apart decides: true when it puts `a` first.
bool KLIsLessThan(const QVariant &a, const QVariant &b, const QList<RLKeyPathOrdering> &orderings);
// A sorted copy; elements every ordering finds equal keep their relative order.
QVariantList KLSortedUsing(const QVariantList &objects, const QList<RLKeyPathOrdering> &orderings);

// The comparison named "mrwdStandardCompare:": numbers as numbers, texts as the file browser orders names
// (case-insensitive, digits by value), lists element by element (an empty list first; a list that agrees with a
// longer one on its length is the same). Anything else compares by the platform's value order.
int KLStandardCompare(const QVariant &a, const QVariant &b);
inline const QString KLStandardCompareSelectorName = QStringLiteral("mrwdStandardCompare:");

// The debugging dictionary of a sort descriptor: {"key", "selector" ("<null>" without one), "ascending"}.
QVariantMap KLSortDescriptorDebugDictionary(const RLKeyPathOrdering &ordering,
                                            const std::optional<QString> &selectorName);

// Whether the value is a floating-point number; the text of a number for JSON writers.
bool KLNumberIsFloatType(const QVariant &number);
QString KLNumberProxyForJson(const QVariant &number);

// Each key path's value of the object, the null marker (RLNullValue) standing for an absent one.
QVariantMap rl_dictionaryWithValuesForKeyPaths(const RLKeyValueCoding &object, const QStringList &keyPaths);

// An enumerator whose every nextObject calls the block; the block's none ends the enumeration.
template <class T = QVariant>
class RLBlockEnumerator
{
public:
  explicit RLBlockEnumerator(std::function<std::optional<T>()> block) : m_block(std::move(block)) {}
  static std::shared_ptr<RLBlockEnumerator> enumeratorWithBlock(std::function<std::optional<T>()> block)
  {
    return std::make_shared<RLBlockEnumerator>(std::move(block));
  }
  std::optional<T> nextObject()
  {
    if (m_finished || !m_block)
      return std::nullopt;
    std::optional<T> next = m_block();
    if (!next)
      m_finished = true;
    return next;
  }

private:
  std::function<std::optional<T>()> m_block;
  bool m_finished = false;
};

// A difference between two versions of an ordered collection: removals at offsets of the old version, insertions at
// offsets of the new one, each possibly associated with its counterpart (a move).
template <class T>
struct KLCollectionDifference
{
  struct Change
  {
    qint64 offset = 0;
    T element{};
    std::optional<qint64> associatedWith;
  };
  QList<Change> removals;
  QList<Change> insertions;

  // Offsets unique and not negative within each kind; associations point at an existing change of the other kind.
  bool isValid() const
  {
    const auto offsets = [](const QList<Change> &changes) {
      std::set<qint64> seen;
      for (const Change &change : changes) {
        if (change.offset < 0 || !seen.insert(change.offset).second)
          return std::optional<std::set<qint64>>();
      }
      return std::optional<std::set<qint64>>(seen);
    };
    const auto removed = offsets(removals);
    const auto inserted = offsets(insertions);
    if (!removed || !inserted)
      return false;
    for (const Change &change : removals) {
      if (change.associatedWith && !inserted->count(*change.associatedWith))
        return false;
    }
    for (const Change &change : insertions) {
      if (change.associatedWith && !removed->count(*change.associatedWith))
        return false;
    }
    return true;
  }
};

// The same difference over other elements: none when the transform gives none for any change, or the result is not
// a valid difference.
template <class U, class T, class Transform>
std::optional<KLCollectionDifference<U>> KLTransformDifference(const KLCollectionDifference<T> &difference,
                                                               Transform &&transform)
{
  KLCollectionDifference<U> result;
  const auto convert = [&](const QList<typename KLCollectionDifference<T>::Change> &from,
                           QList<typename KLCollectionDifference<U>::Change> &to) {
    for (const auto &change : from) {
      std::optional<U> element = transform(change.element);
      if (!element)
        return false;
      to.append({change.offset, std::move(*element), change.associatedWith});
    }
    return true;
  };
  if (!convert(difference.removals, result.removals) || !convert(difference.insertions, result.insertions))
    return std::nullopt;
  if (!result.isValid())
    return std::nullopt;
  return result;
}

} // namespace velmora
