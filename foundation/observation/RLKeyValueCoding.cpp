/*
 * Implements access to properties by key name: per-class key tables that fall back to their base
 * tables, the object reads and writes that go through them, and free functions that apply the same
 * access to QVariant values (objects, maps, hashes, lists). A dotted key path is split at its
 * first dot. An object hands the rest of the path to the value it reads. Maps and lists are
 * copies, so after a change they are stored back under the key that reached them. Refusals come
 * back as RLKeyValueCodingErrorDomain errors in the result, not as exceptions.
 */
#include "foundation/observation/RLKeyValueCoding.h"

#include "foundation/core/RLStringUtils.h"
#include "foundation/observation/RLObservationTracking_p.h"

#include <typeinfo>

#include <cxxabi.h>

namespace velmora {

namespace {

// Registered by name as well, for code that looks the type up by its name.
const int s_objectMetaType = qRegisterMetaType<RLKeyValueCodingPtr>("RLKeyValueCodingPtr");

// Gives the name used in refusal messages: the object's class name, else the variant's type name,
// or "invalid" when the metatype has no name.
QString describeTarget(const QVariant &target)
{
  if (auto object = RLObjectFromVariant(target))
    return object->className();
  return RLPlainTypeName(target.metaType().name() ? target.metaType().name() : "invalid");
}

// Sets `rest` inside the value read at a key path's first key. A dictionary or list along the path is a value, so
// the changed copy is stored back through `storeBack`; an object was changed in place.
RLResult<> setThroughFirstKey(RLResult<QVariant> intermediate, const QString &rest, const QVariant &value,
                              const std::function<RLResult<>(const QVariant &)> &storeBack)
{
  // A failed read of the first key becomes the failure of the whole set.
  if (!intermediate)
    return RLFailure(intermediate.error());
  if (auto set = RLSetValueForKeyPath(*intermediate, rest, value); !set)
    return set;
  // The recursive set changed the object itself, so nothing is stored back and the first key's
  // setter is not called.
  if (RLObjectFromVariant(*intermediate))
    return {};
  // `intermediate` is this function's own copy, so the map or list changed above is handed back
  // for the caller to store under the first key.
  return storeBack(*intermediate);
}

} // namespace

RLError RLUndefinedKeyError(const QString &className, const QString &key)
{
  return RLError(RLKeyValueCodingErrorDomain, RLKeyValueCodingUndefinedKeyError,
                 {{NSLocalizedDescriptionKey,
                   QStringLiteral("%1 is not key-value coding compliant for the key \"%2\"").arg(className, key)}});
}

RLError RLReadOnlyKeyError(const QString &className, const QString &key)
{
  return RLError(
      RLKeyValueCodingErrorDomain, RLKeyValueCodingReadOnlyKeyError,
      {{NSLocalizedDescriptionKey, QStringLiteral("The key \"%1\" of %2 is read-only").arg(key, className)}});
}

RLError RLInvalidValueError(const QString &className, const QString &key, const QVariant &value)
{
  return RLError(
      RLKeyValueCodingErrorDomain, RLKeyValueCodingInvalidValueError,
      {{NSLocalizedDescriptionKey,
        QStringLiteral("The value %1 cannot be set for the key \"%2\" of %3").arg(value.toString(), key, className)}});
}

RLKeyTable &RLKeyTable::add(const QString &key, Getter getter, Setter setter)
{
  // Adding a key again replaces its entry but keeps its first position in m_order, so keys() lists
  // it once.
  if (!m_entries.contains(key))
    m_order << key;
  m_entries.insert(key, Entry{std::move(getter), std::move(setter)});
  return *this;
}

const RLKeyTable::Entry *RLKeyTable::find(const QString &key) const
{
  // Walks from this table through its bases. The first table holding the key wins, so a subclass
  // entry shadows a base entry of the same name.
  for (const RLKeyTable *table = this; table; table = table->m_base) {
    auto it = table->m_entries.constFind(key);
    if (it != table->m_entries.constEnd())
      return &it.value();
  }
  return nullptr;
}

RLKeyTable &RLKeyTable::dependsOn(const QString &key, QStringList keyPaths)
{
  m_dependencies.insert(key, std::move(keyPaths));
  return *this;
}

QStringList RLKeyTable::keyPathsForValuesAffecting(const QString &key) const
{
  // Uses the same walk as find: the nearest declaration replaces any base declaration instead of
  // merging with it.
  for (const RLKeyTable *table = this; table; table = table->m_base) {
    auto it = table->m_dependencies.constFind(key);
    if (it != table->m_dependencies.constEnd())
      return it.value();
  }
  return {};
}

QStringList RLKeyTable::keys() const
{
  // Base keys come first, and a key redefined here keeps its base position.
  QStringList result = m_base ? m_base->keys() : QStringList();
  for (const QString &key : m_order) {
    if (!result.contains(key))
      result << key;
  }
  return result;
}

RLKeyValueCoding::~RLKeyValueCoding() = default;

const RLKeyTable &RLKeyValueCoding::staticKeyTable()
{
  // The root table has no base and no entries, so find answers null for every key.
  static const RLKeyTable table;
  return table;
}

std::optional<QVariant> RLKeyValueCoding::valueForDefinedKey(const QString &key) const
{
  if (const RLKeyTable::Entry *entry = keyTable().find(key))
    return entry->getter(*this);
  return std::nullopt;
}

RLResult<> RLKeyValueCoding::assignValueForKey(const QString &key, const QVariant &value)
{
  // Checks run in a fixed order: an unknown key is undefined, a key without a setter is read-only,
  // and a setter that answers false means the value did not convert.
  const RLKeyTable::Entry *entry = keyTable().find(key);
  if (!entry)
    return RLFailure(RLUndefinedKeyError(className(), key));
  if (!entry->setter)
    return RLFailure(RLReadOnlyKeyError(className(), key));
  if (!entry->setter(*this, value))
    return RLFailure(RLInvalidValueError(className(), key, value));
  return {};
}

RLResult<QVariant> RLKeyValueCoding::valueForKey(const QString &key) const
{
  // The key is passed to noteKeyRead before the lookup, so reads of undefined keys are passed as
  // well.
  rl_tracking_detail::noteKeyRead(this, key);
  if (auto value = valueForDefinedKey(key))
    return std::move(*value);
  return RLFailure(RLUndefinedKeyError(className(), key));
}

RLResult<> RLKeyValueCoding::setValueForKey(const QString &key, const QVariant &value)
{
  // Writes are changed by overriding assignValueForKey; this entry only forwards to it.
  return assignValueForKey(key, value);
}

RLResult<QVariant> RLKeyValueCoding::valueForKeyPath(const QString &keyPath) const
{
  // For "a.b.c", "a" is read from this object and "b.c" is resolved on its value by
  // RLValueForKeyPath. A path without a dot is a single key.
  const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
  if (dot < 0)
    return valueForKey(keyPath);
  const RLResult<QVariant> first = valueForKey(keyPath.left(dot));
  if (!first)
    return first;
  return RLValueForKeyPath(*first, keyPath.mid(dot + 1));
}

RLResult<> RLKeyValueCoding::setValueForKeyPath(const QString &keyPath, const QVariant &value)
{
  const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
  if (dot < 0)
    return setValueForKey(keyPath, value);
  const QString first = keyPath.left(dot);
  return setThroughFirstKey(valueForKey(first), keyPath.mid(dot + 1), value,
                            [&](const QVariant &changedCopy) { return setValueForKey(first, changedCopy); });
}

QStringList RLKeyValueCoding::keyPathsForValuesAffectingValueForKey(const QString &key) const
{
  return keyTable().keyPathsForValuesAffecting(key);
}

QString RLKeyValueCoding::className() const
{
  // typeid of *this names the dynamic type. When demangling fails, the mangled name is used, and
  // freeing a null result does nothing.
  const char *mangled = typeid(*this).name();
  int status = 0;
  char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  QString name = RLPlainTypeName(status == 0 && demangled ? demangled : mangled);
  std::free(demangled);
  return name;
}

QVariant RLKeyValueCoding::toVariant() const
{
  // The lock is empty when no shared pointer owns this object. The cast is needed because this
  // method is const.
  auto self = std::const_pointer_cast<RLKeyValueCoding>(weak_from_this().lock());
  return self ? QVariant::fromValue(self) : QVariant();
}

RLKeyValueCodingPtr RLObjectFromVariant(const QVariant &value)
{
  // Only the exact RLKeyValueCodingPtr metatype counts, so a variant holding a shared pointer of a
  // derived type is not taken as an object.
  if (value.metaType() != QMetaType::fromType<RLKeyValueCodingPtr>())
    return nullptr;
  return value.value<RLKeyValueCodingPtr>();
}

RLResult<QVariant> RLValueForKey(const QVariant &target, const QString &key)
{
  // Null is tested before anything else, so any key of an invalid or null value reads as an
  // invalid QVariant.
  if (RLIsNullValue(target))
    return QVariant();
  if (auto object = RLObjectFromVariant(target))
    return object->valueForKey(key);
  const int type = target.typeId();
  if (type == QMetaType::QVariantMap)
    return target.toMap().value(key);
  if (type == QMetaType::QVariantHash)
    return target.toHash().value(key);
  // Example: the list [{a:1}, {b:2}] read at "a" gives [1, invalid]. Any string element refuses
  // the key, so a non-empty string list fails while an empty one gives an empty list.
  if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
    QVariantList result;
    const QVariantList list = target.toList();
    result.reserve(list.size());
    for (const QVariant &element : list) {
      RLResult<QVariant> value = RLValueForKey(element, key);
      if (!value)
        return value;
      result << std::move(*value);
    }
    return QVariant(result);
  }
  return RLFailure(RLUndefinedKeyError(describeTarget(target), key));
}

RLResult<QVariant> RLValueForKeyPath(const QVariant &target, const QString &keyPath)
{
  QVariant current = target;
  for (const QString &key : keyPath.split(QLatin1Char('.'))) {
    RLResult<QVariant> step = RLValueForKey(current, key);
    if (!step)
      return step;
    current = std::move(*step);
  }
  return current;
}

// Unlike reading, there is no null case: an invalid target is refused as "invalid".
RLResult<> RLSetValueForKey(QVariant &target, const QString &key, const QVariant &value)
{
  if (auto object = RLObjectFromVariant(target))
    return object->setValueForKey(key, value);
  const int type = target.typeId();
  if (type == QMetaType::QVariantMap) {
    QVariantMap map = target.toMap();
    // An invalid value removes the entry, while RLNullValue is valid and is stored.
    if (value.isValid())
      map.insert(key, value);
    else
      map.remove(key);
    target = map;
    return {};
  }
  // Only QVariantList is accepted here, not QStringList. A failing element returns before `target`
  // is assigned, so the list stays unchanged.
  if (type == QMetaType::QVariantList) {
    QVariantList list = target.toList();
    for (QVariant &element : list) {
      if (auto set = RLSetValueForKey(element, key, value); !set)
        return set;
    }
    target = list;
    return {};
  }
  return RLFailure(RLUndefinedKeyError(describeTarget(target), key));
}

RLResult<> RLSetValueForKeyPath(QVariant &target, const QString &keyPath, const QVariant &value)
{
  const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
  if (dot < 0)
    return RLSetValueForKey(target, keyPath, value);
  if (auto object = RLObjectFromVariant(target))
    return object->setValueForKeyPath(keyPath, value);
  // A list passes the whole key path on to each element; going key by key would store the list of the elements'
  // values under the first key of every element.
  if (target.typeId() == QMetaType::QVariantList) {
    QVariantList list = target.toList();
    for (QVariant &element : list) {
      if (auto set = RLSetValueForKeyPath(element, keyPath, value); !set)
        return set;
    }
    target = list;
    return {};
  }
  // Example: for {"a": {"b": 1}} and "a.b" = 2, the inner map is copied and set to {"b": 2}, then
  // stored back under "a".
  const QString first = keyPath.left(dot);
  return setThroughFirstKey(RLValueForKey(target, first), keyPath.mid(dot + 1), value,
                            [&](const QVariant &changedCopy) { return RLSetValueForKey(target, first, changedCopy); });
}

} // namespace velmora
