/*
 * Turns objects into plain info dictionaries and back. Classes register a factory under their name
 * in a mutex-guarded registry. Reading a dictionary looks up its "class" entry there, makes the
 * object and lets it configure itself, while RLError reads its own dictionaries. The two convert
 * functions walk lists and maps recursively, keep scalars as they are and drop any element that
 * cannot be converted.
 */
#include "foundation/core/RLInfoDictionary.h"

#include "foundation/core/RLObject.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QStringList>

namespace {

struct Registry
{
  QMutex mutex;
  QHash<QString, RLInfoDictionaryFactory> factories;
};

Registry &registry()
{
  // A function-local static, built on first use, with thread-safe initialisation.
  static Registry instance;
  return instance;
}

const QString kClassKey = QStringLiteral("class");
const QString kErrorClass = QStringLiteral("RLError");

bool isStoredScalar(const QVariant &value)
{
  switch (value.metaType().id()) {
  case QMetaType::QString: case QMetaType::QByteArray: case QMetaType::QDateTime: case QMetaType::Bool:
  case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
  case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
  case QMetaType::Double: case QMetaType::Float:
    return true;
  default:
    return false;
  }
}

} // namespace

void RLRegisterInfoDictionaryClass(const QString &className, RLInfoDictionaryFactory factory)
{
  QMutexLocker lock(&registry().mutex);
  registry().factories.insert(className, std::move(factory));
}

bool RLIsInfoDictionaryClassRegistered(const QString &className)
{
  // The error class counts as registered without any factory.
  if (className == kErrorClass)
    return true;
  QMutexLocker lock(&registry().mutex);
  return registry().factories.contains(className);
}

QVariant RLObjectFromInfoDictionary(const QVariantMap &dictionary, RLError *error)
{
  if (error)
    *error = RLError();
  const QString className = dictionary.value(kClassKey).toString();
  if (className == kErrorClass) {
    const RLError stored = RLError::fromInfoDictionary(dictionary);
    // When a dictionary names the error class but gives a null error, it falls through to the
    // registry lookup below.
    if (!stored.isNull())
      return QVariant::fromValue(stored);
  }
  RLInfoDictionaryFactory factory;
  {
    QMutexLocker lock(&registry().mutex);
    factory = registry().factories.value(className);
  }
  std::shared_ptr<RLObject> object = factory ? factory() : nullptr;
  if (!object) {
    // Each failure gives code 4864 in the Cocoa domain and an invalid QVariant: an unknown class,
    // an empty factory, or a factory that answers null.
    if (error)
      *error = RLError(NSCocoaErrorDomain, 4864,
                       {{NSLocalizedDescriptionKey,
                         QStringLiteral("The stored object of class \"%1\" cannot be read").arg(className)}});
    return QVariant();
  }
  object->configureWithInfoDictionary(dictionary);
  return QVariant::fromValue(RLKeyValueCodingPtr(object));
}

QVariantList RLObjectsFromInfoDictionaries(const QVariantList &dictionaries)
{
  QVariantList objects;
  for (const QVariant &dictionary : dictionaries) {
    // Unreadable entries are dropped without a report, so the result may be shorter than the
    // input.
    const QVariant object = RLObjectFromInfoDictionary(dictionary.toMap());
    if (object.isValid())
      objects << object;
  }
  return objects;
}

QVariant RLConvertToInfoDictionary(const QVariant &value)
{
  if (isStoredScalar(value))
    return value;
  const int type = value.metaType().id();
  // Elements that cannot be stored are dropped, and a QVariantHash comes back as a QVariantMap.
  if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
    QVariantList converted;
    for (const QVariant &item : value.toList()) {
      const QVariant stored = RLConvertToInfoDictionary(item);
      if (stored.isValid())
        converted << stored;
    }
    return converted;
  }
  if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash) {
    QVariantMap converted;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
      const QVariant stored = RLConvertToInfoDictionary(it.value());
      if (stored.isValid())
        converted.insert(it.key(), stored);
    }
    return converted;
  }
  if (value.metaType() == QMetaType::fromType<RLError>())
    return value.value<RLError>().infoDictionary();
  if (const auto object = std::dynamic_pointer_cast<RLObject>(RLObjectFromVariant(value)))
    return object->infoDictionary();
  // An invalid result is what makes the list and map branches above drop the element.
  return QVariant();
}

QVariant RLConvertFromInfoDictionary(const QVariant &value)
{
  const int type = value.metaType().id();
  if (type == QMetaType::QVariantList) {
    QVariantList converted;
    for (const QVariant &item : value.toList()) {
      const QVariant object = RLConvertFromInfoDictionary(item);
      if (object.isValid())
        converted << object;
    }
    return converted;
  }
  if (type == QMetaType::QVariantMap) {
    const QVariantMap map = value.toMap();
    // A map with a "class" entry becomes an object; a failure is logged and answers invalid. Only
    // lists and plain maps are walked further. Other values, including a QStringList, come back
    // unchanged.
    if (map.contains(kClassKey)) {
      RLError error;
      const QVariant object = RLObjectFromInfoDictionary(map, &error);
      if (!object.isValid())
        qWarning().noquote() << error.localizedDescription();
      return object;
    }
    QVariantMap converted;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
      const QVariant object = RLConvertFromInfoDictionary(it.value());
      if (object.isValid())
        converted.insert(it.key(), object);
    }
    return converted;
  }
  return value;
}
