#include "foundation/observation/RLKeyValueCoding.h"

#include "foundation/core/RLStringUtils.h"
#include "foundation/observation/RLObservationTracking_p.h"

#include <QDebug>

#include <typeinfo>

#include <cxxabi.h>

namespace velmora {

namespace {

// Registered by name as well, for code that looks the type up by its name.
const int s_objectMetaType = qRegisterMetaType<RLKeyValueCodingPtr>("RLKeyValueCodingPtr");

RLError keyValueError(qint64 code, const QString &description)
{
  return RLError(RLKeyValueCodingErrorDomain, code, {{NSLocalizedDescriptionKey, description}});
}

QString describeTarget(const QVariant &target)
{
  if (auto object = RLObjectFromVariant(target))
    return object->className();
  return RLPlainTypeName(target.metaType().name() ? target.metaType().name() : "invalid");
}

QString undefinedKeyText(const QString &className, const QString &key)
{
  return QStringLiteral("%1 is not key-value coding compliant for the key \"%2\"").arg(className, key);
}

// Reports a refusal: through the out-parameter when given, else as a warning, so that a caller who does not look at
// errors still learns about a misspelt key.
void report(RLError *error, const RLError &value)
{
  if (error)
    *error = value;
  else
    qWarning().noquote() << value.localizedDescription();
}

void clear(RLError *error)
{
  if (error)
    *error = RLError();
}

} // namespace

RLKeyTable &RLKeyTable::add(const QString &key, Getter getter, Setter setter)
{
  if (!m_entries.contains(key))
    m_order << key;
  m_entries.insert(key, Entry{std::move(getter), std::move(setter)});
  return *this;
}

const RLKeyTable::Entry *RLKeyTable::find(const QString &key) const
{
  for (const RLKeyTable *table = this; table; table = table->m_base) {
    auto it = table->m_entries.constFind(key);
    if (it != table->m_entries.constEnd())
      return &it.value();
  }
  return nullptr;
}

QStringList RLKeyTable::keys() const
{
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
  static const RLKeyTable table;
  return table;
}

std::optional<QVariant> RLKeyValueCoding::valueForDefinedKey(const QString &key) const
{
  if (const RLKeyTable::Entry *entry = keyTable().find(key))
    return entry->getter(*this);
  return std::nullopt;
}

qint64 RLKeyValueCoding::assignValueForKey(const QVariant &value, const QString &key)
{
  const RLKeyTable::Entry *entry = keyTable().find(key);
  if (!entry)
    return RLKeyValueCodingUndefinedKeyError;
  if (!entry->setter)
    return RLKeyValueCodingReadOnlyKeyError;
  return entry->setter(*this, value) ? 0 : qint64(RLKeyValueCodingInvalidValueError);
}

QVariant RLKeyValueCoding::valueForKey(const QString &key, RLError *error) const
{
  rl_tracking_detail::noteKeyRead(this, key);
  if (auto value = valueForDefinedKey(key)) {
    clear(error);
    return *value;
  }
  report(error, keyValueError(RLKeyValueCodingUndefinedKeyError, undefinedKeyText(className(), key)));
  return QVariant();
}

bool RLKeyValueCoding::setValueForKey(const QVariant &value, const QString &key, RLError *error)
{
  const qint64 code = assignValueForKey(value, key);
  switch (code) {
  case 0:
    clear(error);
    return true;
  case RLKeyValueCodingUndefinedKeyError:
    report(error, keyValueError(code, undefinedKeyText(className(), key)));
    return false;
  case RLKeyValueCodingReadOnlyKeyError:
    report(error, keyValueError(code, QStringLiteral("The key \"%1\" of %2 is read-only").arg(key, className())));
    return false;
  default:
    report(error, keyValueError(code, QStringLiteral("The value %1 cannot be set for the key \"%2\" of %3")
                                          .arg(value.toString(), key, className())));
    return false;
  }
}

QVariant RLKeyValueCoding::valueForKeyPath(const QString &keyPath, RLError *error) const
{
  const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
  if (dot < 0)
    return valueForKey(keyPath, error);
  const QVariant first = valueForKey(keyPath.left(dot), error);
  if (error && *error)
    return QVariant();
  return RLValueForKeyPath(first, keyPath.mid(dot + 1), error);
}

bool RLKeyValueCoding::setValueForKeyPath(const QVariant &value, const QString &keyPath, RLError *error)
{
  const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
  if (dot < 0)
    return setValueForKey(value, keyPath, error);
  const QString first = keyPath.left(dot);
  RLError readError;
  QVariant intermediate = valueForKey(first, &readError);
  if (readError) {
    report(error, readError);
    return false;
  }
  if (!RLSetValueForKeyPath(intermediate, value, keyPath.mid(dot + 1), error))
    return false;
  // A dictionary or list along the path is a value: store the changed copy back. An object was changed in place.
  if (RLObjectFromVariant(intermediate))
    return true;
  return setValueForKey(intermediate, first, error);
}

QString RLKeyValueCoding::className() const
{
  const char *mangled = typeid(*this).name();
  int status = 0;
  char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  QString name = RLPlainTypeName(status == 0 && demangled ? demangled : mangled);
  std::free(demangled);
  return name;
}

QVariant RLKeyValueCoding::toVariant() const
{
  auto self = std::const_pointer_cast<RLKeyValueCoding>(weak_from_this().lock());
  return self ? QVariant::fromValue(self) : QVariant();
}

RLKeyValueCodingPtr RLObjectFromVariant(const QVariant &value)
{
  if (value.metaType() != QMetaType::fromType<RLKeyValueCodingPtr>())
    return nullptr;
  return value.value<RLKeyValueCodingPtr>();
}

QVariant RLValueForKey(const QVariant &target, const QString &key, RLError *error)
{
  if (RLIsNullValue(target)) {
    clear(error);
    return QVariant();
  }
  if (auto object = RLObjectFromVariant(target))
    return object->valueForKey(key, error);
  const int type = target.typeId();
  if (type == QMetaType::QVariantMap) {
    clear(error);
    return target.toMap().value(key);
  }
  if (type == QMetaType::QVariantHash) {
    clear(error);
    return target.toHash().value(key);
  }
  if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
    QVariantList result;
    const QVariantList list = target.toList();
    result.reserve(list.size());
    for (const QVariant &element : list) {
      RLError elementError;
      result << RLValueForKey(element, key, &elementError);
      if (elementError) {
        report(error, elementError);
        return QVariant();
      }
    }
    clear(error);
    return result;
  }
  report(error, keyValueError(RLKeyValueCodingUndefinedKeyError, undefinedKeyText(describeTarget(target), key)));
  return QVariant();
}

QVariant RLValueForKeyPath(const QVariant &target, const QString &keyPath, RLError *error)
{
  QVariant current = target;
  clear(error);
  for (const QString &key : keyPath.split(QLatin1Char('.'))) {
    RLError stepError;
    current = RLValueForKey(current, key, &stepError);
    if (stepError) {
      report(error, stepError);
      return QVariant();
    }
  }
  return current;
}

bool RLSetValueForKey(QVariant &target, const QVariant &value, const QString &key, RLError *error)
{
  if (auto object = RLObjectFromVariant(target))
    return object->setValueForKey(value, key, error);
  const int type = target.typeId();
  if (type == QMetaType::QVariantMap) {
    QVariantMap map = target.toMap();
    if (value.isValid())
      map.insert(key, value);
    else
      map.remove(key);
    target = map;
    clear(error);
    return true;
  }
  if (type == QMetaType::QVariantList) {
    QVariantList list = target.toList();
    for (QVariant &element : list) {
      if (!RLSetValueForKey(element, value, key, error))
        return false;
    }
    target = list;
    clear(error);
    return true;
  }
  report(error, keyValueError(RLKeyValueCodingUndefinedKeyError, undefinedKeyText(describeTarget(target), key)));
  return false;
}

bool RLSetValueForKeyPath(QVariant &target, const QVariant &value, const QString &keyPath, RLError *error)
{
  const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
  if (dot < 0)
    return RLSetValueForKey(target, value, keyPath, error);
  if (auto object = RLObjectFromVariant(target))
    return object->setValueForKeyPath(value, keyPath, error);
  // A list passes the whole key path on to each element; going key by key would store the list of the elements'
  // values under the first key of every element.
  if (target.typeId() == QMetaType::QVariantList) {
    QVariantList list = target.toList();
    for (QVariant &element : list) {
      if (!RLSetValueForKeyPath(element, value, keyPath, error))
        return false;
    }
    target = list;
    clear(error);
    return true;
  }
  const QString first = keyPath.left(dot);
  RLError readError;
  QVariant intermediate = RLValueForKey(target, first, &readError);
  if (readError) {
    report(error, readError);
    return false;
  }
  if (!RLSetValueForKeyPath(intermediate, value, keyPath.mid(dot + 1), error))
    return false;
  if (RLObjectFromVariant(intermediate))
    return true;
  return RLSetValueForKey(target, intermediate, first, error);
}

} // namespace velmora
