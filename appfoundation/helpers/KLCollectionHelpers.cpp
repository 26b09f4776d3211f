/*
 * Implements the typed dictionary reads, the comparisons and the small conversions declared in the
 * header. Every typed read goes through one template that looks the key up once, tests the value's
 * kind with a predicate and converts only after that test passes. KLStandardCompare tries numbers,
 * texts and lists in turn, recursing into list elements, and falls back to the platform's value
 * order normalised to -1, 0 or 1. Sorting and ordering comparisons are handed to the foundation's
 * ordering helpers.
 */
#include "appfoundation/helpers/KLCollectionHelpers.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "appfoundation/helpers/KLText.h"
#include "foundation/collections/RLCollectionHelpers.h"
#include "foundation/collections/RLIndexMap.h"
#include "foundation/core/RLVariantTypes.h"
#include "foundation/defaults/RLFormatter.h"
#include "foundation/observation/RLKeyValueCoding.h"

namespace velmora {

namespace {

bool isInteger(const QVariant &value)
{
  return RLIsIntegerTypeId(value.typeId());
}

bool isNumber(const QVariant &value)
{
  // Booleans count as numbers, so true against 1 compares numerically in KLStandardCompare.
  return isInteger(value) || KLNumberIsFloatType(value) || value.typeId() == QMetaType::Bool;
}

template <class T>
RLResult<T> typed(const QVariantMap &dictionary, const QString &key, const KLMessage &message,
                  const std::function<bool(const QVariant &)> &isKind, const std::function<T(const QVariant &)> &read)
{
  const auto found = dictionary.constFind(key);
  // The message function is called only on failure; an empty function gives a null description.
  if (found == dictionary.constEnd() || !isKind(found.value()))
    return RLFailure(RLError::errorWithDescription(message ? message() : QString()));
  return read(found.value());
}

int sign(int order)
{
  // Maps any order to -1, 0 or 1, e.g. -7 gives -1.
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

RLResult<QVariant> KLTryKey(const QVariantMap &dictionary, const QString &key, const KLMessage &message)
{
  // Accepts every kind, so only a missing key fails.
  return typed<QVariant>(
      dictionary, key, message, [](const QVariant &) { return true; }, [](const QVariant &value) { return value; });
}

RLResult<qint64> KLTryIntKey(const QVariantMap &dictionary, const QString &key, const KLMessage &message)
{
  // The kind test uses the type id alone; a double 3.0 or the text "3" fails rather than
  // converting.
  return typed<qint64>(dictionary, key, message, isInteger, [](const QVariant &value) { return value.toLongLong(); });
}

RLResult<bool> KLTryBoolKey(const QVariantMap &dictionary, const QString &key, const KLMessage &message)
{
  return typed<bool>(
      dictionary, key, message, [](const QVariant &value) { return value.typeId() == QMetaType::Bool; },
      [](const QVariant &value) { return value.toBool(); });
}

RLResult<QString> KLTryStringKey(const QVariantMap &dictionary, const QString &key, const KLMessage &message)
{
  return typed<QString>(
      dictionary, key, message, [](const QVariant &value) { return value.typeId() == QMetaType::QString; },
      [](const QVariant &value) { return value.toString(); });
}

RLResult<QDateTime> KLTryDateKey(const QVariantMap &dictionary, const QString &key, const KLMessage &message)
{
  return typed<QDateTime>(
      dictionary, key, message, [](const QVariant &value) { return value.typeId() == QMetaType::QDateTime; },
      [](const QVariant &value) { return value.toDateTime(); });
}

RLResult<QVariantMap> KLTryPlistKey(const QVariantMap &dictionary, const QString &key, const KLMessage &message)
{
  return typed<QVariantMap>(
      dictionary, key, message, [](const QVariant &value) { return value.typeId() == QMetaType::QVariantMap; },
      [](const QVariant &value) { return value.toMap(); });
}

bool KLIsLessThan(const QVariant &a, const QVariant &b, const QList<RLKeyPathOrdering> &orderings)
{
  return RLCompareUsingOrderings(a, b, orderings) < 0;
}

QVariantList KLSortedUsing(const QVariantList &objects, const QList<RLKeyPathOrdering> &orderings)
{
  return RLSortedUsingOrderings(objects, orderings);
}

int KLStandardCompare(const QVariant &a, const QVariant &b)
{
  // Checked before texts and lists, so mixed integer and floating values still compare by value.
  if (isNumber(a) && isNumber(b))
    return RLCompareValues(a, b);
  if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
    return KLLocalizedStandardCompare(a.toString(), b.toString());
  const bool aList = a.typeId() == QMetaType::QVariantList || a.typeId() == QMetaType::QStringList;
  const bool bList = b.typeId() == QMetaType::QVariantList || b.typeId() == QMetaType::QStringList;
  if (aList && bList) {
    const QVariantList x = a.toList();
    const QVariantList y = b.toList();
    // An empty list sorts before any non-empty one, whatever its elements.
    if (x.isEmpty() != y.isEmpty())
      return x.isEmpty() ? -1 : 1;
    // Compares only up to the shorter length; [1, 2] against [1, 2, 3] returns 0 at the end.
    for (qsizetype index = 0; index < std::min(x.size(), y.size()); ++index) {
      if (const int order = KLStandardCompare(x.at(index), y.at(index)))
        return order;
    }
    return 0;
  }
  // Fallback for mixed or other kinds, normalised since RLCompareValues may return any magnitude.
  return sign(RLCompareValues(a, b));
}

QVariantMap KLSortDescriptorDebugDictionary(const RLKeyPathOrdering &ordering,
                                            const std::optional<QString> &selectorName)
{
  // Without a selector name the entry holds the text "<null>".
  return {{QStringLiteral("key"), ordering.keyPath},
          {QStringLiteral("selector"), selectorName.value_or(QStringLiteral("<null>"))},
          {QStringLiteral("ascending"), ordering.ascending}};
}

bool KLNumberIsFloatType(const QVariant &number)
{
  return kl_coding_detail::isFloatType(number);
}

QString KLNumberProxyForJson(const QVariant &number)
{
  return RLFormatDescription(number);
}

QVariantMap rl_dictionaryWithValuesForKeyPaths(const RLKeyValueCoding &object, const QStringList &keyPaths)
{
  QVariantMap values;
  for (const QString &keyPath : keyPaths) {
    // An unknown key path reads as absent, without a warning.
    const QVariant value = object.valueForKeyPath(keyPath).value_or(QVariant());
    // Every key path gets an entry; values RLIsNullValue reports are replaced by the RLNullValue
    // marker.
    values.insert(keyPath, RLIsNullValue(value) ? RLNullValue() : value);
  }
  return values;
}

} // namespace velmora
