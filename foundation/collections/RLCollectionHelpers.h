#pragma once

#include "foundation/core/RLResult.h"
#include "foundation/observation/RLObservable.h"

#include <QHash>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <limits>
#include <optional>

namespace velmora {

// Helpers for routine work on lists and dictionaries of values and objects (QVariantList, QVariantMap). Values at key
// paths are read with RLValueForKeyPath. Results are new collections; a "set" result is a list without duplicates,
// in first-seen order. Absent values are invalid QVariants.

// The "not found" index.
inline constexpr qsizetype RLNotFound = std::numeric_limits<qsizetype>::max();

// Equality of values as collections see it: absent equals absent (invalid or null), numbers compare by value
// (1 equals 1.0 and true), objects by identity, everything else by QVariant equality.
bool RLValuesEqual(const QVariant &a, const QVariant &b);
// Ordering of values: absent first, numbers by value, texts literally, dates by time, lists element by element;
// answers -1, 0 or 1.
int RLCompareValues(const QVariant &a, const QVariant &b);

// Comparator of two values, answering -1 (ascending), 0 (same) or 1 (descending).
using RLComparator = std::function<int(const QVariant &a, const QVariant &b)>;
// A "selector" of the matching family: tests an element's value against the target value.
using RLMatchPredicate = std::function<bool(const QVariant &value, const QVariant &target)>;

// ---- Mapping
// The block's results in order, absent results left out; `index` counts every visited element. Setting *stop keeps
// the current result and visits nothing further.
QVariantList rl_arrayByApplyingBlockToObjects(
    const QVariantList &objects,
    const std::function<QVariant(const QVariant &object, qsizetype index, bool *stop)> &block);
QVariantList rl_setByApplyingBlockToObjects(const QVariantList &objects,
                                            const std::function<QVariant(const QVariant &object, bool *stop)> &block);
// key = value at the first key path (elements whose key is absent are skipped), value = value at the second, or
// RLNullValue() when absent; a later element with the same key wins.
QVariantMap rl_dictionaryWithKeyPathForKeys(const QVariantList &objects, const QString &keyPathForKeys,
                                            const QString &keyPathForValues);

// ---- Sorting (stable)
QVariantList rl_sortedArrayUsingComparator(const QVariantList &objects, const RLComparator &comparator);
QVariantList rl_sortedArrayUsingKeyPath(const QVariantList &objects, const QString &keyPath);
QVariantList rl_sortedArrayUsingKeyPath(const QVariantMap &dictionary, const QString &keyPath);

// ---- Matching. Equality rule: an element matches when its value at the key path equals the target (an absent
// target matches absent values). Predicate rule: an element matches when its value is present and the predicate
// (default: equality) answers true. An undefined key reads as absent (and is logged) except in the index and key
// forms, which skip such elements quietly.
QVariantList rl_arrayByMatchingValue(const QVariantList &objects, const QVariant &value, const QString &keyPath);
QVariantList rl_arrayByMatchingValue(const QVariantMap &dictionary, const QVariant &value, const QString &keyPath);
QVariantList rl_setByMatchingValue(const QVariantList &objects, const QVariant &value, const QString &keyPath);
QVariantList rl_setByMatchingValue(const QVariantMap &dictionary, const QVariant &value, const QString &keyPath);
QVariant rl_objectMatchingValue(const QVariantList &objects, const QVariant &value, const QString &keyPath,
                                const RLMatchPredicate &predicate = {});
QVariant rl_objectMatchingValue(const QVariantMap &dictionary, const QVariant &value, const QString &keyPath,
                                const RLMatchPredicate &predicate = {});
qsizetype rl_indexOfObjectMatchingValue(const QVariantList &objects, const QVariant &value, const QString &keyPath,
                                        const RLMatchPredicate &predicate = {});
// The key of the first matching value in key order, or a null text.
QString rl_keyOfObjectMatchingValue(const QVariantMap &dictionary, const QVariant &value, const QString &keyPath,
                                    const RLMatchPredicate &predicate = {});
QVariantMap rl_dictionaryByMatchingValue(const QVariantMap &dictionary, const QVariant &value, const QString &keyPath);

// ---- Filtering
QVariantList rl_filteredSetByPassingTest(const QVariantList &objects,
                                         const std::function<bool(const QVariant &object, bool *stop)> &test);
QVariantList
rl_filteredArrayByPassingTest(const QVariantList &objects,
                              const std::function<bool(const QVariant &object, qsizetype index, bool *stop)> &test);
QVariant rl_objectPassingTest(const QVariantList &objects,
                              const std::function<bool(const QVariant &object, qsizetype index, bool *stop)> &test);

// ---- Lists
// A list stays itself; any other present value becomes a list of one; absent gives an empty list.
QVariantList rl_objectAsArray(const QVariant &value);
QVariantList rl_arrayByRemovingObject(const QVariantList &objects, const QVariant &object);
QVariantList rl_arrayByRemovingObjectsInArray(const QVariantList &objects, const QVariantList &remove);
// Where `object` keeps a sorted list sorted: before the first element it does not exceed (so before equal ones).
qsizetype rl_insertionIndexForObject(const QVariantList &objects, const QVariant &object,
                                     const RLComparator &comparator = RLCompareValues);
void rl_insertObjectSorted(QVariantList &objects, const QVariant &object,
                           const RLComparator &comparator = RLCompareValues);

// ---- Dictionaries
// The dictionary stored in a property-list file; fails when it cannot be read, does not parse or its root is no
// dictionary.
RLResult<QVariantMap> rl_dictionaryWithContentsOfFile(const QString &path);
// The same for a file URL's path.
RLResult<QVariantMap> rl_dictionaryWithContentsOfURL(const QUrl &url);
// How a whole file is written: through a temporary file renamed over the target (RLWriteFileAtomically), or in
// place, truncating the target first.
enum class RLFileWriting {
  Atomic,
  InPlace,
};
// Writes the dictionary as an XML property list; nothing is written when the conversion fails.
RLResult<> rl_writeToFile(const QVariantMap &dictionary, const QString &path, RLFileWriting writing);
// Keys are the values' texts, values the keys; of several keys sharing a value, the last in key order wins.
QVariantMap rl_inverseDictionary(const QVariantMap &dictionary);
bool rl_containsObject(const QVariantMap &dictionary, const QVariant &object);
bool rl_boolForKey(const QVariantMap &dictionary, const QString &key);
// The value read as a 32-bit signed integer (truncated), widened; 0 when absent.
qint64 rl_integerForKey(const QVariantMap &dictionary, const QString &key);
void rl_kvoChangeGetAddedObjects(const RLKeyValueChangeRecord &change, QVariantList *added, QVariantList *removed);
// Removes every key whose value equals the object.
void rl_removeObject(QVariantMap &dictionary, const QVariant &object);
// The value under the key; when absent and a block is given, the block's result, stored when present.
QVariant rl_objectForKey(QVariantMap &dictionary, const QString &key, const std::function<QVariant()> &creationBlock);

// ---- Deep copies. Lists and dictionaries are rebuilt level by level; other values are copied as values (objects
// are shared, as an immutable object's copy is itself).
QVariant rl_deepCopy(const QVariant &value);
QVariant rl_copyMutableContainers(const QVariant &value);

// A list whose elements are computed on first access and cached; one thread at a time.
class RLLazyArray
{
public:
  using Provider = std::function<QVariant(qsizetype index)>;
  RLLazyArray(qsizetype count, Provider objectProvider);

  qsizetype count() const { return m_count; }
  // The cached element, or the provider's answer, cached when present. The index is not checked.
  QVariant objectAtIndex(qsizetype index);
  QVariant operator[](qsizetype index) { return objectAtIndex(index); }

  const Provider &objectProvider() const { return m_objectProvider; }
  const QHash<qsizetype, QVariant> &cachedObjects() const { return m_cachedObjects; }
  void setCachedObjects(const QHash<qsizetype, QVariant> &cachedObjects) { m_cachedObjects = cachedObjects; }

private:
  qsizetype m_count;
  Provider m_objectProvider;
  QHash<qsizetype, QVariant> m_cachedObjects;
};

} // namespace velmora
