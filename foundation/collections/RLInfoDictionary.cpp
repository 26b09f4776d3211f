/*
 * Converts values to and from "info dictionaries", a property-list-storable form. Scalars pass
 * through unchanged, lists and maps are converted recursively, and RLError values and RLObject
 * instances become maps tagged with a "class" key. Reading looks that class up in a process-wide
 * registry of factories, then lets the new object configure itself from the map, so a class must
 * be registered before its dictionaries are read. Sort descriptors round-trip the same way, with
 * the stored comparison name resolved through a fixed table of comparators.
 */
#include "foundation/collections/RLInfoDictionary.h"

#include "foundation/collections/RLCollectionHelpers.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/core/RLVariantTypes.h"
#include "foundation/observation/RLObject.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

namespace velmora {

namespace {

using Registry = RLSynchronized<QHash<QString, RLInfoDictionaryFactory>>;

Registry &registry()
{
  // Function-local static, so it is created on first use; all access goes through its read- and
  // write-locked accessors.
  static Registry instance;
  return instance;
}

const QString kClassKey = QStringLiteral("class");
const QString kErrorClass = QStringLiteral("RLError");

// The stored form keeps these types as they are; anything else must be a container, an error or an
// object to be stored.
bool isStoredScalar(const QVariant &value)
{
  const int type = value.metaType().id();
  return type == QMetaType::QString || type == QMetaType::QByteArray || type == QMetaType::QDateTime ||
         type == QMetaType::Bool || RLIsNumberTypeId(type);
}

} // namespace

void RLRegisterInfoDictionaryClass(const QString &className, RLInfoDictionaryFactory factory)
{
  // Registering the same name again replaces the earlier factory.
  registry().writeLocked()->insert(className, std::move(factory));
}

bool RLIsInfoDictionaryClassRegistered(const QString &className)
{
  // RLError is rebuilt directly by RLObjectFromInfoDictionary, so it counts as registered without
  // a factory.
  if (className == kErrorClass)
    return true;
  return registry().readLocked()->contains(className);
}

RLResult<QVariant> RLObjectFromInfoDictionary(const QVariantMap &dictionary)
{
  const QString className = dictionary.value(kClassKey).toString();
  // An error dictionary without a domain falls through to the registry lookup and usually fails
  // there.
  if (className == kErrorClass) {
    if (const std::optional<RLError> stored = RLErrorFromInfoDictionary(dictionary))
      return QVariant::fromValue(*stored);
  }
  const RLInfoDictionaryFactory factory = registry().readLocked()->value(className);
  // A missing name yields an empty std::function from QHash::value, so an unknown class and a
  // factory answering null both end in the failure below.
  std::shared_ptr<RLObject> object = factory ? factory() : nullptr;
  if (!object)
    return RLFailure(
        RLError::cocoaError(4864, QStringLiteral("The stored object of class \"%1\" cannot be read").arg(className)));
  object->configureWithInfoDictionary(dictionary);
  return QVariant::fromValue(RLKeyValueCodingPtr(object));
}

QVariantMap RLErrorInfoDictionary(const RLError &error)
{
  QVariantMap dictionary{{QStringLiteral("class"), QStringLiteral("RLError")},
                         {QStringLiteral("properties"), QVariantMap()}};
  dictionary.insert(QStringLiteral("domain"), error.domain());
  dictionary.insert(QStringLiteral("code"), error.code());
  // Entries of userInfo that cannot be stored are dropped by the conversion.
  dictionary.insert(QStringLiteral("userInfo"), RLConvertToInfoDictionary(error.userInfo()));
  return dictionary;
}

std::optional<RLError> RLErrorFromInfoDictionary(const QVariantMap &dictionary)
{
  const QString domain = dictionary.value(QStringLiteral("domain")).toString();
  // Without a domain the dictionary is not treated as an error; a missing code reads as 0.
  if (domain.isEmpty())
    return std::nullopt;
  const qint64 code = dictionary.value(QStringLiteral("code")).toLongLong();
  const QVariant userInfo = RLConvertFromInfoDictionary(dictionary.value(QStringLiteral("userInfo")));
  return RLError(domain, code, userInfo.toMap());
}

QVariantList RLObjectsFromInfoDictionaries(const QVariantList &dictionaries)
{
  QVariantList objects;
  for (const QVariant &dictionary : dictionaries) {
    // Dictionaries that fail to convert are skipped without logging.
    if (RLResult<QVariant> object = RLObjectFromInfoDictionary(dictionary.toMap()))
      objects << *object;
  }
  return objects;
}

QVariant RLConvertToInfoDictionary(const QVariant &value)
{
  if (isStoredScalar(value))
    return value;
  const int type = value.metaType().id();
  if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
    QVariantList converted;
    for (const QVariant &item : value.toList()) {
      const QVariant stored = RLConvertToInfoDictionary(item);
      // Values that cannot be stored come back invalid and are dropped, so a list [1, QPoint] is
      // stored as [1].
      if (stored.isValid())
        converted << stored;
    }
    return converted;
  }
  // Hashes and string lists are stored as QVariantMap and QVariantList, the forms the reverse
  // conversion recognises.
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
    return RLErrorInfoDictionary(value.value<RLError>());
  if (const auto object = std::dynamic_pointer_cast<RLObject>(RLObjectFromVariant(value)))
    return object->infoDictionary();
  return QVariant();
}

QVariant RLConvertFromInfoDictionary(const QVariant &value)
{
  const int type = value.metaType().id();
  // Only QVariantList and QVariantMap are descended into; every other type, including a
  // QVariantHash, is returned as it is.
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
    // Any map carrying a "class" key, at any depth, is rebuilt as an object and not as a map.
    if (map.contains(kClassKey)) {
      RLResult<QVariant> object = RLObjectFromInfoDictionary(map);
      if (!object) {
        // A failed object is logged and becomes invalid, so the enclosing list or map leaves it
        // out.
        qWarning().noquote() << object.error().localizedDescription();
        return QVariant();
      }
      return *object;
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

namespace {

int sign(int value)
{
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Texts by the named comparison; any other pair by the general ordering of values.
RLComparator textComparator(std::function<int(const QString &, const QString &)> compareTexts)
{
  return [compareTexts](const QVariant &a, const QVariant &b) {
    // Both values must hold exactly QString; mixed pairs use the general ordering. sign() is
    // needed because QString comparisons answer any magnitude.
    if (a.metaType() == QMetaType::fromType<QString>() && b.metaType() == QMetaType::fromType<QString>())
      return sign(compareTexts(a.toString(), b.toString()));
    return RLCompareValues(a, b);
  };
}

} // namespace

std::function<int(const QVariant &, const QVariant &)> RLComparatorForSelectorName(const QString &selectorName)
{
  // Built once. An unknown name gives an empty function, which callers test for.
  static const QHash<QString, RLComparator> table{
      {QStringLiteral("compare:"), [](const QVariant &a, const QVariant &b) { return RLCompareValues(a, b); }},
      {QStringLiteral("caseInsensitiveCompare:"),
       textComparator([](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive); })},
      {QStringLiteral("localizedCompare:"),
       textComparator([](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b); })},
      {QStringLiteral("localizedCaseInsensitiveCompare:"), textComparator([](const QString &a, const QString &b) {
         return QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded());
       })},
      {QStringLiteral("localizedStandardCompare:"),
       textComparator([](const QString &a, const QString &b) { return numericCaseInsensitiveCompare(a, b); })},
  };
  return table.value(selectorName);
}

QVariantMap RLSortDescriptorInfoDictionary(const QString &keyPath, bool ascending, const QString &selectorName)
{
  // Uses the same keys that RLSortDescriptorFromInfoDictionary reads; the "class" value is not
  // checked when reading.
  return {{QStringLiteral("class"), QStringLiteral("NSSortDescriptor")},
          {QStringLiteral("key"), keyPath},
          {QStringLiteral("ascending"), ascending},
          {QStringLiteral("selector"), selectorName}};
}

RLResult<RLKeyPathOrdering> RLSortDescriptorFromInfoDictionary(const QVariantMap &dictionary)
{
  const QString key = dictionary.value(QStringLiteral("key")).toString();
  if (key.isEmpty())
    return RLFailure(RLError::cocoaError(4864, QStringLiteral("The stored sort descriptor has no key")));
  const QVariant selector = dictionary.value(QStringLiteral("selector"));
  // A missing selector means "compare:" and a missing ascending means true, so {"key": "name"}
  // reads as ascending by RLCompareValues. A selector that is present but empty finds no
  // comparator and fails.
  const QString selectorName = selector.isValid() ? selector.toString() : QStringLiteral("compare:");
  RLComparator comparator = RLComparatorForSelectorName(selectorName);
  if (!comparator)
    return RLFailure(RLError::cocoaError(
        4864, QStringLiteral("The stored sort descriptor names an unknown comparison \"%1\"").arg(selectorName)));
  const QVariant ascending = dictionary.value(QStringLiteral("ascending"));
  return RLKeyPathOrdering{key, ascending.isValid() ? ascending.toBool() : true, std::move(comparator)};
}

QList<RLKeyPathOrdering> RLSortDescriptorsFromInfoDictionaries(const QVariantList &dictionaries)
{
  QList<RLKeyPathOrdering> orderings;
  for (const QVariant &dictionary : dictionaries) {
    if (RLResult<RLKeyPathOrdering> ordering = RLSortDescriptorFromInfoDictionary(dictionary.toMap()))
      orderings << std::move(*ordering);
    else
      qWarning().noquote() << ordering.error().localizedDescription();
  }
  return orderings;
}

} // namespace velmora
