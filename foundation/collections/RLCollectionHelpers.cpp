/*
 * Provides collection helpers over QVariant lists and maps, all built on one equality
 * (RLValuesEqual) and one ordering (RLCompareValues) that treat invalid and null values alike and
 * compare numbers across types. The filtering, deduplicating, matching and sorting functions use
 * them, and most of them read elements through key paths with RLValueForKeyPath, where a failed
 * lookup becomes an invalid QVariant. Dictionaries are read from and written to XML property
 * lists. Boolean and integer entries are read the way the platform reads stored text. RLLazyArray
 * asks a provider for each element the first time it is needed and caches it.
 */
#include "foundation/collections/RLCollectionHelpers.h"

#include "foundation/core/RLVariantTypes.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <limits>

namespace velmora {

namespace {

// Invalid and null variants both count as absent, so a missing value and an explicit null compare
// equal.
bool isAbsent(const QVariant &value)
{
  return !value.isValid() || value.isNull();
}

bool isNumber(const QVariant &value)
{
  // Bool counts as a number, so true equals an integer 1.
  return value.typeId() == QMetaType::Bool || RLIsNumberTypeId(value.typeId());
}

bool isFloating(const QVariant &value)
{
  return RLIsFloatingTypeId(value.typeId());
}

int sign(qint64 value)
{
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

int compareNumbers(const QVariant &a, const QVariant &b)
{
  // When either side is floating, both are compared as doubles: int 3 and double 3.0 give 0.
  if (isFloating(a) || isFloating(b)) {
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // With an unsigned 64-bit side, a negative signed value is always smaller: -1 against 2^63 as
  // ULongLong gives -1 without any conversion wrapping around.
  if (a.typeId() == QMetaType::ULongLong || b.typeId() == QMetaType::ULongLong) {
    // Compare in the wider unsigned range only when both are non-negative.
    const bool aNegative = a.typeId() != QMetaType::ULongLong && a.toLongLong() < 0;
    const bool bNegative = b.typeId() != QMetaType::ULongLong && b.toLongLong() < 0;
    if (aNegative != bNegative)
      return aNegative ? -1 : 1;
    if (aNegative)
      return sign(a.toLongLong() - b.toLongLong());
    // Both sides are non-negative here, so the unsigned reading keeps values above the signed
    // maximum in order.
    const quint64 x = a.toULongLong(), y = b.toULongLong();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const qint64 x = a.toLongLong(), y = b.toLongLong();
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool isList(const QVariant &value)
{
  return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

void appendUnique(QVariantList &list, const QVariant &value)
{
  // Linear scan per append, so building a set of n elements costs O(n²) comparisons; the first of
  // equal elements is kept and order is preserved.
  for (const QVariant &existing : list) {
    if (RLValuesEqual(existing, value))
      return;
  }
  list << value;
}

// The value at the key path; *undefined tells whether the key path named a key the element does not define.
QVariant valueAt(const QVariant &object, const QString &keyPath, bool *undefined)
{
  // Only an undefined-key error from key-value coding sets *undefined; any other failure yields an
  // invalid value with *undefined false, which then fails as absent.
  const RLResult<QVariant> value = RLValueForKeyPath(object, keyPath);
  *undefined = !value && value.error().domain() == RLKeyValueCodingErrorDomain &&
               value.error().code() == RLKeyValueCodingUndefinedKeyError;
  return value.value_or(QVariant());
}

// The equality rule.
bool matchesByEquality(const QVariant &object, const QVariant &target, const QString &keyPath)
{
  // A failed lookup turns into an invalid QVariant, so an absent target matches elements whose key
  // path yields nothing.
  return RLValuesEqual(RLValueForKeyPath(object, keyPath).value_or(QVariant()), target);
}

// The predicate rule; absent values never match.
bool matchesByPredicate(const QVariant &value, const QVariant &target, const RLMatchPredicate &predicate)
{
  // Unlike the equality rule, an absent target cannot make an absent value match here.
  if (isAbsent(value))
    return false;
  return predicate ? predicate(value, target) : RLValuesEqual(value, target);
}

QVariantList valuesOf(const QVariantMap &dictionary)
{
  // Values come out in ascending key order, which fixes the order seen by the dictionary overloads
  // below.
  return dictionary.values();
}

} // namespace

bool RLValuesEqual(const QVariant &a, const QVariant &b)
{
  const bool aAbsent = isAbsent(a), bAbsent = isAbsent(b);
  if (aAbsent || bAbsent)
    return aAbsent && bAbsent;
  // Numbers compare by value across types before the generic QVariant comparison is reached.
  if (isNumber(a) && isNumber(b))
    return compareNumbers(a, b) == 0;
  // Lists compare element by element with this same rule, so [1, 2.0] equals [1.0, 2].
  if (isList(a) && isList(b)) {
    const QVariantList x = a.toList(), y = b.toList();
    if (x.size() != y.size())
      return false;
    for (qsizetype i = 0; i < x.size(); ++i) {
      if (!RLValuesEqual(x.at(i), y.at(i)))
        return false;
    }
    return true;
  }
  return a == b;
}

int RLCompareValues(const QVariant &a, const QVariant &b)
{
  const bool aAbsent = isAbsent(a), bAbsent = isAbsent(b);
  // Absent values sort before every present value and equal to each other.
  if (aAbsent || bAbsent)
    return aAbsent == bAbsent ? 0 : (aAbsent ? -1 : 1);
  if (isNumber(a) && isNumber(b))
    return compareNumbers(a, b);
  if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
    return std::clamp(QString::compare(a.toString(), b.toString()), -1, 1);
  if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime) {
    const QDateTime x = a.toDateTime(), y = b.toDateTime();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Lists order lexicographically; when one is a prefix of the other the shorter comes first, e.g.
  // [1] before [1, 0].
  if (isList(a) && isList(b)) {
    const QVariantList x = a.toList(), y = b.toList();
    for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i) {
      if (const int order = RLCompareValues(x.at(i), y.at(i)))
        return order;
    }
    return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
  }
  const QPartialOrdering order = QVariant::compare(a, b);
  if (order == QPartialOrdering::Less)
    return -1;
  if (order == QPartialOrdering::Greater)
    return 1;
  if (order == QPartialOrdering::Equivalent)
    return 0;
  // Values of unrelated types: order by type so that sorting stays consistent.
  return a.typeId() < b.typeId() ? -1 : (a.typeId() > b.typeId() ? 1 : 0);
}

QVariantList rl_arrayByApplyingBlockToObjects(const QVariantList &objects,
                                              const std::function<QVariant(const QVariant &, qsizetype, bool *)> &block)
{
  QVariantList result;
  bool stop = false;
  // The block may set *stop to end the walk; the value it returned on that call is still kept.
  for (qsizetype index = 0; index < objects.size() && !stop; ++index) {
    const QVariant mapped = block(objects.at(index), index, &stop);
    // Absent results are dropped, so the block can filter and map at once.
    if (!isAbsent(mapped))
      result << mapped;
  }
  return result;
}

QVariantList rl_setByApplyingBlockToObjects(const QVariantList &objects,
                                            const std::function<QVariant(const QVariant &, bool *)> &block)
{
  QVariantList result;
  bool stop = false;
  for (qsizetype index = 0; index < objects.size() && !stop; ++index) {
    const QVariant mapped = block(objects.at(index), &stop);
    if (!isAbsent(mapped))
      appendUnique(result, mapped);
  }
  return result;
}

QVariantMap rl_dictionaryWithKeyPathForKeys(const QVariantList &objects, const QString &keyPathForKeys,
                                            const QString &keyPathForValues)
{
  QVariantMap result;
  for (const QVariant &object : objects) {
    // Objects without a key are skipped; a later object with the same key text overwrites an
    // earlier one.
    const QVariant key = RLValueForKeyPath(object, keyPathForKeys).value_or(QVariant());
    if (isAbsent(key))
      continue;
    const QVariant value = RLValueForKeyPath(object, keyPathForValues).value_or(QVariant());
    // An absent value is stored as RLNullValue() so the key stays present in the result.
    result.insert(key.toString(), isAbsent(value) ? RLNullValue() : value);
  }
  return result;
}

QVariantList rl_sortedArrayUsingComparator(const QVariantList &objects, const RLComparator &comparator)
{
  QVariantList sorted = objects;
  // The stable sort keeps equal elements in their input order; a comparator result below 0 means
  // "a before b".
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const QVariant &a, const QVariant &b) { return comparator(a, b) < 0; });
  return sorted;
}

QVariantList rl_sortedArrayUsingKeyPath(const QVariantList &objects, const QString &keyPath)
{
  // Read every value once rather than twice per comparison.
  std::vector<std::pair<QVariant, QVariant>> keyed;
  keyed.reserve(size_t(objects.size()));
  for (const QVariant &object : objects)
    keyed.emplace_back(RLValueForKeyPath(object, keyPath).value_or(QVariant()), object);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto &a, const auto &b) { return RLCompareValues(a.first, b.first) < 0; });
  QVariantList sorted;
  sorted.reserve(objects.size());
  for (const auto &[key, object] : keyed)
    sorted << object;
  return sorted;
}

QVariantList rl_sortedArrayUsingKeyPath(const QVariantMap &dictionary, const QString &keyPath)
{
  return rl_sortedArrayUsingKeyPath(valuesOf(dictionary), keyPath);
}

QVariantList rl_arrayByMatchingValue(const QVariantList &objects, const QVariant &value, const QString &keyPath)
{
  QVariantList result;
  for (const QVariant &object : objects) {
    if (matchesByEquality(object, value, keyPath))
      result << object;
  }
  return result;
}

QVariantList rl_arrayByMatchingValue(const QVariantMap &dictionary, const QVariant &value, const QString &keyPath)
{
  return rl_arrayByMatchingValue(valuesOf(dictionary), value, keyPath);
}

QVariantList rl_setByMatchingValue(const QVariantList &objects, const QVariant &value, const QString &keyPath)
{
  QVariantList result;
  for (const QVariant &object : objects) {
    if (matchesByEquality(object, value, keyPath))
      appendUnique(result, object);
  }
  return result;
}

QVariantList rl_setByMatchingValue(const QVariantMap &dictionary, const QVariant &value, const QString &keyPath)
{
  return rl_setByMatchingValue(valuesOf(dictionary), value, keyPath);
}

QVariant rl_objectMatchingValue(const QVariantList &objects, const QVariant &value, const QString &keyPath,
                                const RLMatchPredicate &predicate)
{
  for (const QVariant &object : objects) {
    if (matchesByPredicate(RLValueForKeyPath(object, keyPath).value_or(QVariant()), value, predicate))
      return object;
  }
  return QVariant();
}

QVariant rl_objectMatchingValue(const QVariantMap &dictionary, const QVariant &value, const QString &keyPath,
                                const RLMatchPredicate &predicate)
{
  return rl_objectMatchingValue(valuesOf(dictionary), value, keyPath, predicate);
}

qsizetype rl_indexOfObjectMatchingValue(const QVariantList &objects, const QVariant &value, const QString &keyPath,
                                        const RLMatchPredicate &predicate)
{
  for (qsizetype index = 0; index < objects.size(); ++index) {
    bool undefined = false;
    const QVariant candidate = valueAt(objects.at(index), keyPath, &undefined);
    if (!undefined && matchesByPredicate(candidate, value, predicate))
      return index;
  }
  // RLNotFound when no element matches or every candidate lacks the key.
  return RLNotFound;
}

QString rl_keyOfObjectMatchingValue(const QVariantMap &dictionary, const QVariant &value, const QString &keyPath,
                                    const RLMatchPredicate &predicate)
{
  for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
    bool undefined = false;
    const QVariant candidate = valueAt(it.value(), keyPath, &undefined);
    if (!undefined && matchesByPredicate(candidate, value, predicate))
      return it.key();
  }
  // A default-constructed QString when nothing matches; keys are tried in ascending order.
  return QString();
}

QVariantMap rl_dictionaryByMatchingValue(const QVariantMap &dictionary, const QVariant &value, const QString &keyPath)
{
  QVariantMap result;
  for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
    if (matchesByEquality(it.value(), value, keyPath))
      result.insert(it.key(), it.value());
  }
  return result;
}

QVariantList rl_filteredSetByPassingTest(const QVariantList &objects,
                                         const std::function<bool(const QVariant &, bool *)> &test)
{
  QVariantList result;
  bool stop = false;
  for (qsizetype index = 0; index < objects.size() && !stop; ++index) {
    // Passing elements are deduplicated with RLValuesEqual; the test may stop the walk after the
    // current element.
    if (test(objects.at(index), &stop))
      appendUnique(result, objects.at(index));
  }
  return result;
}

QVariantList rl_filteredArrayByPassingTest(const QVariantList &objects,
                                           const std::function<bool(const QVariant &, qsizetype, bool *)> &test)
{
  QVariantList result;
  bool stop = false;
  for (qsizetype index = 0; index < objects.size() && !stop; ++index) {
    if (test(objects.at(index), index, &stop))
      result << objects.at(index);
  }
  return result;
}

QVariant rl_objectPassingTest(const QVariantList &objects,
                              const std::function<bool(const QVariant &, qsizetype, bool *)> &test)
{
  bool stop = false;
  for (qsizetype index = 0; index < objects.size() && !stop; ++index) {
    // An element whose test returns true is returned even if the test also set *stop.
    if (test(objects.at(index), index, &stop))
      return objects.at(index);
  }
  return QVariant();
}

QVariantList rl_objectAsArray(const QVariant &value)
{
  if (isList(value))
    return value.toList();
  // Only an invalid variant gives an empty list; a valid null value is wrapped as a one-element
  // list.
  if (!value.isValid())
    return {};
  return {value};
}

QVariantList rl_arrayByRemovingObject(const QVariantList &objects, const QVariant &object)
{
  QVariantList result;
  for (const QVariant &element : objects) {
    // Every element equal to `object` is removed, not just the first.
    if (!RLValuesEqual(element, object))
      result << element;
  }
  return result;
}

QVariantList rl_arrayByRemovingObjectsInArray(const QVariantList &objects, const QVariantList &remove)
{
  QVariantList result;
  for (const QVariant &element : objects) {
    const bool removed =
        std::any_of(remove.begin(), remove.end(), [&](const QVariant &other) { return RLValuesEqual(element, other); });
    if (!removed)
      result << element;
  }
  return result;
}

qsizetype rl_insertionIndexForObject(const QVariantList &objects, const QVariant &object,
                                     const RLComparator &comparator)
{
  const qsizetype count = objects.size();
  if (count == 0)
    return 0;
  // Binary search with lo on elements that `object` sorts after and hi on elements it does not;
  // with [1, 3, 5] and object 3, mid 1 moves hi to 1, mid 0 moves lo to 0, and the result is 1,
  // before the existing equal element.
  qsizetype lo = -1, hi = count;
  while (hi - lo > 1) {
    // lo + hi is at least 0 here because hi > lo + 1, so the unsigned division is the ordinary
    // midpoint.
    const qsizetype mid = qsizetype(size_t(lo + hi) / 2);
    if (comparator(object, objects.at(mid)) > 0)
      lo = mid;
    else
      hi = mid;
  }
  if (hi != count && comparator(object, objects.at(hi)) > 0)
    ++hi;
  return hi;
}

void rl_insertObjectSorted(QVariantList &objects, const QVariant &object, const RLComparator &comparator)
{
  // The list must already be sorted by the same comparator for the insertion to keep it sorted.
  objects.insert(rl_insertionIndexForObject(objects, object, comparator), object);
}

RLResult<QVariantMap> rl_dictionaryWithContentsOfFile(const QString &path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return RLFailure(RLError(NSCocoaErrorDomain, file.exists() ? RLFileReadUnknownError : RLFileReadNoSuchFileError,
                             {{NSFilePathErrorKey, path}, {NSLocalizedDescriptionKey, file.errorString()}}));
  const RLResult<QVariant> root = RLPropertyList::valueFromData(file.readAll());
  if (!root)
    return RLFailure(root.error());
  // Any root other than a dictionary, such as an array, is a failure.
  if (root->typeId() != QMetaType::QVariantMap)
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("The contents of the file at %1 are not an NSDictionary").arg(path)));
  return root->toMap();
}

RLResult<QVariantMap> rl_dictionaryWithContentsOfURL(const QUrl &url)
{
  return rl_dictionaryWithContentsOfFile(url.toLocalFile());
}

RLResult<> rl_writeToFile(const QVariantMap &dictionary, const QString &path, RLFileWriting writing)
{
  // Atomic writing is left entirely to RLPropertyList::writeFile; the other path writes in place.
  if (writing == RLFileWriting::Atomic)
    return RLPropertyList::writeFile(dictionary, path, RLPropertyListFormat::XML);
  const RLResult<QByteArray> data = RLPropertyList::dataFromValue(dictionary, RLPropertyListFormat::XML);
  if (!data)
    return RLFailure(data.error());
  QFile file(path);
  // A short write counts as a failure, so a partly written file can be left behind after Truncate.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(*data) != data->size())
    return RLFailure(RLError(NSCocoaErrorDomain, RLFileWriteUnknownError,
                             {{NSFilePathErrorKey, path}, {NSLocalizedDescriptionKey, file.errorString()}}));
  return {};
}

QVariantMap rl_inverseDictionary(const QVariantMap &dictionary)
{
  QVariantMap result;
  for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it)
    result.insert(it.value().toString(), it.key());
  return result;
}

bool rl_containsObject(const QVariantMap &dictionary, const QVariant &object)
{
  return std::any_of(dictionary.constBegin(), dictionary.constEnd(),
                     [&](const QVariant &value) { return RLValuesEqual(value, object); });
}

namespace {

// Texts read as the platform reads them as numbers: white space first, then an optional sign and the digits that
// follow; whatever comes after them is ignored ("12abc" is 12). A text stored for a Boolean is true when its first
// significant character is Y, T or a digit from 1 to 9, so "NO" and "0" are false.
qsizetype skipToDigits(const QString &text, bool *negative)
{
  qsizetype i = 0;
  while (i < text.size() && text.at(i).isSpace())
    ++i;
  *negative = i < text.size() && text.at(i) == u'-';
  // At most one sign is skipped, so "+-5" reads no digits.
  if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+'))
    ++i;
  return i;
}

bool textBoolValue(const QString &text)
{
  bool negative = false;
  qsizetype i = skipToDigits(text, &negative);
  // Leading zeros are skipped so "007" is true while "000" is false.
  while (i < text.size() && text.at(i) == u'0')
    ++i;
  if (i >= text.size())
    return false;
  const QChar c = text.at(i);
  // "  yes", "-Y" and "+3" are true; an empty or all-blank text is false.
  return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

qint64 textIntValue(const QString &text)
{
  bool negative = false;
  qint64 magnitude = 0;
  for (qsizetype i = skipToDigits(text, &negative); i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i)
    magnitude = std::min<qint64>(magnitude * 10 + (text.at(i).unicode() - u'0'), qint64(1) << 32);
  // Out of range saturates, as the platform's 32-bit reading does.
  return negative ? std::max<qint64>(-magnitude, std::numeric_limits<qint32>::min())
                  : std::min<qint64>(magnitude, std::numeric_limits<qint32>::max());
}

} // namespace

bool rl_boolForKey(const QVariantMap &dictionary, const QString &key)
{
  const QVariant value = dictionary.value(key);
  // A missing key and a null value both read as false.
  if (isAbsent(value))
    return false;
  if (value.typeId() == QMetaType::QString)
    return textBoolValue(value.toString());
  // Non-text values use QVariant::toBool, so numbers are true when non-zero.
  return value.toBool();
}

qint64 rl_integerForKey(const QVariantMap &dictionary, const QString &key)
{
  const QVariant value = dictionary.value(key);
  if (isAbsent(value))
    return 0;
  if (value.typeId() == QMetaType::QString)
    return textIntValue(value.toString());
  // Doubles are truncated toward zero first, so 2.9 gives 2 and -2.9 gives -2.
  const qint64 wide = isFloating(value) ? qint64(value.toDouble()) : value.toLongLong();
  // Only the low 32 bits are kept and read as signed: 2^32 + 1 gives 1 and 2147483648 gives
  // -2147483648.
  return qint64(qint32(quint32(quint64(wide))));
}

void rl_kvoChangeGetAddedObjects(const RLKeyValueChangeRecord &change, QVariantList *added, QVariantList *removed)
{
  RLKeyValueChangeGetAddedAndRemovedObjects(change, added, removed);
}

void rl_removeObject(QVariantMap &dictionary, const QVariant &object)
{
  for (auto it = dictionary.begin(); it != dictionary.end();) {
    if (RLValuesEqual(it.value(), object))
      it = dictionary.erase(it);
    else
      ++it;
  }
}

QVariant rl_objectForKey(QVariantMap &dictionary, const QString &key, const std::function<QVariant()> &creationBlock)
{
  auto it = dictionary.constFind(key);
  // An existing entry is returned as is, even when it holds a null value.
  if (it != dictionary.constEnd())
    return it.value();
  if (!creationBlock)
    return QVariant();
  const QVariant created = creationBlock();
  // An invalid result is not stored, so the creation block runs again on the next call for that
  // key.
  if (created.isValid())
    dictionary.insert(key, created);
  return created;
}

QVariant rl_deepCopy(const QVariant &value)
{
  // Only QVariantMap and QVariantList are rebuilt recursively; any other value, including a
  // QStringList, is returned as the variant itself.
  if (value.typeId() == QMetaType::QVariantMap) {
    QVariantMap copy;
    const QVariantMap map = value.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
      copy.insert(it.key(), rl_deepCopy(it.value()));
    return copy;
  }
  if (value.typeId() == QMetaType::QVariantList) {
    QVariantList copy;
    for (const QVariant &element : value.toList())
      copy << rl_deepCopy(element);
    return copy;
  }
  return value;
}

QVariant rl_copyMutableContainers(const QVariant &value)
{
  // Qt's containers are values: every copy is already mutable on its own.
  return rl_deepCopy(value);
}

RLLazyArray::RLLazyArray(qsizetype count, Provider objectProvider)
    : m_count(count), m_objectProvider(std::move(objectProvider))
{}

QVariant RLLazyArray::objectAtIndex(qsizetype index)
{
  // A cached object is returned without calling the provider again.
  auto it = m_cachedObjects.constFind(index);
  if (it != m_cachedObjects.constEnd())
    return it.value();
  const QVariant object = m_objectProvider ? m_objectProvider(index) : QVariant();
  // Only valid objects are cached, so an index for which the provider returns an invalid value is
  // asked again on each call.
  if (object.isValid())
    m_cachedObjects.insert(index, object);
  return object;
}

} // namespace velmora
