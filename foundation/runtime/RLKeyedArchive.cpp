/*
 * Reads a keyed archive lazily. root parses and checks the property list, moves its "$objects"
 * table into a shared RLKeyedArchive and resolves the "$top" reference into an RLArchivedValue
 * handle. Each handle keeps the archive alive through a shared pointer and holds either a table
 * index or, with index -1, a scalar stored inline in its parent. field, array and dictionary step
 * to further handles through resolve, which checks range, shape and class for one entry at a time.
 * value turns a handle into a plain property-list value, unpacking the built-in string, data,
 * date, UUID, URL and number classes.
 */
#include "foundation/runtime/RLKeyedArchive.h"

#include "foundation/core/RLReferenceDate.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QDateTime>
#include <QUuid>

#include <cmath>

namespace velmora {

namespace {

// A UID counts only as a map with this single key and a qint64 value. kClassKey is the field in
// which an instance references its class-definition entry.
const QString kUidKey = QStringLiteral("CF$UID");
const QString kClassKey = QStringLiteral("$class");

// Every reading failure, from the size limits to refused classes, carries the Cocoa domain and
// RLCoderReadCorruptError, with `what` completing the sentence.
RLError corrupt(const QString &what)
{
  return RLError::errorWithDomain(NSCocoaErrorDomain, RLCoderReadCorruptError,
                                  QStringLiteral("The archive could not be read: %1.").arg(what));
}

// References are property-list UIDs, which RLPropertyList reads as {"CF$UID": n}.
std::optional<qint64> uidOf(const QVariant &value)
{
  // Any other shape is not a reference, such as a map with extra keys or a UID held as a double.
  // Callers then treat the value as inline or refuse it.
  if (value.typeId() != QMetaType::QVariantMap)
    return std::nullopt;
  const QVariantMap map = value.toMap();
  if (map.size() != 1)
    return std::nullopt;
  const auto it = map.constFind(kUidKey);
  if (it == map.constEnd() || it->typeId() != QMetaType::LongLong)
    return std::nullopt;
  return it->toLongLong();
}

// The property-list scalar types that may sit inline in a field or stand as a table entry; lists
// and maps are refused in both places.
bool isScalar(const QVariant &value)
{
  switch (value.typeId()) {
  case QMetaType::Bool:
  case QMetaType::LongLong:
  case QMetaType::Double:
  case QMetaType::QString:
  case QMetaType::QByteArray:
  case QMetaType::QDateTime:
    return true;
  default:
    return false;
  }
}

// An absent value and the table's "$null" marker both read as null.
bool isNullEntry(const QVariant &value)
{
  return !value.isValid() || (value.typeId() == QMetaType::QString && value.toString() == QLatin1String("$null"));
}

// Classes whose instances keep their members under "NS.objects". array() accepts sets and ordered
// sets as well as arrays.
const QSet<QString> &arrayClasses()
{
  static const QSet<QString> classes{QStringLiteral("NSArray"),      QStringLiteral("NSMutableArray"),
                                     QStringLiteral("NSSet"),        QStringLiteral("NSMutableSet"),
                                     QStringLiteral("NSOrderedSet"), QStringLiteral("NSMutableOrderedSet")};
  return classes;
}

const QSet<QString> &dictionaryClasses()
{
  static const QSet<QString> classes{QStringLiteral("NSDictionary"), QStringLiteral("NSMutableDictionary")};
  return classes;
}

} // namespace

// Built once on first use: the container classes, the value classes that value() can unpack, and
// NSNull.
const QSet<QString> &RLKeyedArchive::builtInClasses()
{
  static const QSet<QString> classes = [] {
    QSet<QString> all = arrayClasses();
    all.unite(dictionaryClasses());
    for (const char *name :
         {"NSString", "NSMutableString", "NSNumber", "NSDate", "NSData", "NSMutableData", "NSNull", "NSUUID", "NSURL"})
      all.insert(QLatin1String(name));
    return all;
  }();
  return classes;
}

RLKeyedArchive::RLKeyedArchive(QVariantList objects, QSet<QString> allowedClasses)
    : m_objects(std::move(objects)), m_allowed(std::move(allowedClasses))
{}

// The caller's list can only add to the built-in classes; it cannot remove any.
bool RLKeyedArchive::allows(const QString &className) const
{
  return builtInClasses().contains(className) || m_allowed.contains(className);
}

// The caller must pass an index already checked against the table. For example, an entry
// {"$class": {CF$UID: 3}} whose entry 3 is {"$classname": "NSArray"} gives "NSArray". A string or
// number entry gives an empty name rather than a failure.
RLResult<QString> RLKeyedArchive::classOf(qsizetype index) const
{
  const QVariant &object = m_objects.at(index);
  if (object.typeId() != QMetaType::QVariantMap)
    return QString();
  const QVariantMap map = object.toMap();
  const auto classRef = map.constFind(kClassKey);
  if (classRef == map.constEnd())
    return RLFailure(corrupt(QStringLiteral("object %1 has no class").arg(index)));
  const auto classIndex = uidOf(*classRef);
  if (!classIndex || *classIndex < 0 || *classIndex >= m_objects.size())
    return RLFailure(corrupt(QStringLiteral("object %1 names a class that is not in the archive").arg(index)));
  const QVariant definition = m_objects.at(*classIndex).toMap().value(QStringLiteral("$classname"));
  if (definition.typeId() != QMetaType::QString || definition.toString().isEmpty())
    return RLFailure(corrupt(QStringLiteral("object %1 has a damaged class entry").arg(index)));
  return definition.toString();
}

RLResult<RLArchivedValue> RLKeyedArchive::root(const QByteArray &data, const QStringList &allowedClasses)
{
  return root(data, allowedClasses, Limits{});
}

// Checks run cheapest first: the byte size before parsing, then the table size after parsing and
// before any handle exists.
RLResult<RLArchivedValue> RLKeyedArchive::root(const QByteArray &data, const QStringList &allowedClasses, Limits limits)
{
  if (data.size() > limits.maximumBytes)
    return RLFailure(corrupt(QStringLiteral("it is larger than %1 bytes").arg(limits.maximumBytes)));
  const RLResult<QVariant> parsed = RLPropertyList::valueFromData(data);
  if (!parsed)
    return RLFailure(parsed.error());
  const QVariant &plist = *parsed;
  if (plist.typeId() != QMetaType::QVariantMap)
    return RLFailure(corrupt(QStringLiteral("it is not a dictionary")));
  const QVariantMap top = plist.toMap();
  if (top.value(QStringLiteral("$archiver")).toString() != QLatin1String("NSKeyedArchiver"))
    return RLFailure(corrupt(QStringLiteral("it is not a keyed archive")));
  const QVariant objects = top.value(QStringLiteral("$objects"));
  if (objects.typeId() != QMetaType::QVariantList)
    return RLFailure(corrupt(QStringLiteral("it has no object table")));
  QVariantList table = objects.toList();
  if (table.size() > limits.maximumObjects)
    return RLFailure(corrupt(QStringLiteral("it holds more than %1 objects").arg(limits.maximumObjects)));
  const QVariantMap roots = top.value(QStringLiteral("$top")).toMap();
  QVariant rootRef = roots.value(QStringLiteral("root"));
  // Without a "root" key, a "$top" of exactly one entry names the root whatever that key is. Two
  // or more other keys leave no root.
  if (!rootRef.isValid() && roots.size() == 1)
    rootRef = roots.first();
  if (!uidOf(rootRef))
    return RLFailure(corrupt(QStringLiteral("it names no root object")));
  auto archive = std::make_shared<const RLKeyedArchive>(std::move(table),
                                                        QSet<QString>(allowedClasses.begin(), allowedClasses.end()));
  // A detached handle does the first resolve, so the root gets the same range, shape and class
  // checks as every later field.
  return RLArchivedValue(archive, -1, QVariant()).resolve(rootRef);
}

// A non-UID scalar comes back inline with index -1. A UID must fall inside the table and must not
// point at a class definition, and an instance's class must be allowed. For example, {CF$UID: 7}
// in a table of 5 fails, while a plain 42 comes back as an inline value.
RLResult<RLArchivedValue> RLArchivedValue::resolve(const QVariant &reference) const
{
  const auto uid = uidOf(reference);
  if (!uid) {
    if (reference.isValid() && !isScalar(reference))
      return RLFailure(corrupt(QStringLiteral("a field holds a structure instead of a reference")));
    return RLArchivedValue(m_archive, -1, reference);
  }
  if (*uid < 0 || *uid >= m_archive->size())
    return RLFailure(corrupt(QStringLiteral("reference %1 is outside the object table").arg(*uid)));
  const qsizetype index = qsizetype(*uid);
  const QVariant &entry = m_archive->entry(index);
  if (entry.typeId() == QMetaType::QVariantMap) {
    if (entry.toMap().contains(QStringLiteral("$classname")))
      return RLFailure(corrupt(QStringLiteral("reference %1 names a class instead of an object").arg(index)));
    const auto className = m_archive->classOf(index);
    if (!className)
      return RLFailure(className.error());
    if (!m_archive->allows(*className))
      return RLFailure(
          corrupt(QStringLiteral("it holds an object of class %1, which is not accepted").arg(*className)));
  } else if (!isNullEntry(entry) && !isScalar(entry)) {
    return RLFailure(corrupt(QStringLiteral("object %1 has an unexpected form").arg(index)));
  }
  return RLArchivedValue(m_archive, index, QVariant());
}

// A default-made handle has no archive. An inline handle is null when its value is invalid, as for
// a missing field.
bool RLArchivedValue::isNull() const
{
  if (!m_archive)
    return true;
  return m_index < 0 ? !m_inline.isValid() : isNullEntry(m_archive->entry(m_index));
}

bool RLArchivedValue::isObject() const
{
  return m_archive && m_index >= 0 && m_archive->entry(m_index).typeId() == QMetaType::QVariantMap;
}

QString RLArchivedValue::className() const
{
  if (!isObject())
    return {};
  return m_archive->classOf(m_index).value_or(QString());
}

// Plain entries come back as they are. Instances come back only when value() knows their class;
// any other class, containers included, gives null.
QVariant RLArchivedValue::value() const
{
  if (!m_archive)
    return {};
  if (m_index < 0)
    return m_inline;
  const QVariant &entry = m_archive->entry(m_index);
  if (isNullEntry(entry))
    return {};
  if (entry.typeId() != QMetaType::QVariantMap)
    return entry;
  const QString name = className();
  const QVariantMap fields = entry.toMap();
  auto plain = [&](const char *key) -> QVariant {
    // Fields of value classes are stored inline or as a reference to a plain entry.
    const QVariant raw = fields.value(QLatin1String(key));
    const auto resolved = resolve(raw);
    // An instance where a plain value belongs makes the field read as null rather than being
    // unpacked further.
    if (!resolved || resolved->isObject())
      return {};
    return resolved->value();
  };
  if (name == QLatin1String("NSString") || name == QLatin1String("NSMutableString")) {
    const QVariant text = plain("NS.string");
    if (text.typeId() == QMetaType::QString)
      return text;
    const QVariant bytes = plain("NS.bytes");
    // Bytes are taken as UTF-8 text.
    return bytes.typeId() == QMetaType::QByteArray ? QVariant(QString::fromUtf8(bytes.toByteArray())) : QVariant();
  }
  if (name == QLatin1String("NSData") || name == QLatin1String("NSMutableData")) {
    const QVariant bytes = plain("NS.data");
    return bytes.typeId() == QMetaType::QByteArray ? bytes : QVariant();
  }
  if (name == QLatin1String("NSDate")) {
    const QVariant time = plain("NS.time");
    if (time.typeId() != QMetaType::Double && time.typeId() != QMetaType::LongLong)
      return {};
    // Years 1 to 9999 only, as everywhere dates are read.
    const std::optional<QDateTime> date = RLDateFromReferenceSeconds(time.toDouble());
    return date ? QVariant(*date) : QVariant();
  }
  if (name == QLatin1String("NSUUID")) {
    // Anything but exactly 16 bytes gives null. Sixteen bytes become the upper-case hyphenated
    // text without braces.
    const QByteArray bytes = plain("NS.uuidbytes").toByteArray();
    return bytes.size() == 16 ? QVariant(QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper())
                              : QVariant();
  }
  if (name == QLatin1String("NSURL"))
    return plain("NS.relative");
  // An integer under "NS.intval" wins. Otherwise the result is the value under "NS.dblval", or
  // null when neither field holds a plain value.
  if (name == QLatin1String("NSNumber"))
    return plain("NS.intval").isValid() ? plain("NS.intval") : plain("NS.dblval");
  return {};
}

// A missing key gives a null inline handle rather than a failure, so an optional field simply
// reads as isNull.
RLResult<RLArchivedValue> RLArchivedValue::field(const QString &key) const
{
  if (!isObject())
    return RLFailure(corrupt(QStringLiteral("field \"%1\" was asked of a value that is no object").arg(key)));
  const QVariantMap fields = m_archive->entry(m_index).toMap();
  const auto it = fields.constFind(key);
  if (it == fields.constEnd())
    return RLArchivedValue(m_archive, -1, QVariant());
  return resolve(*it);
}

RLResult<QList<RLArchivedValue>> RLArchivedValue::array() const
{
  // A plain or default-made handle has an empty class name, which is never in the set. So the
  // table lookup below only runs for instances with a valid index.
  if (!arrayClasses().contains(className()))
    return RLFailure(corrupt(QStringLiteral("a %1 was read as an array").arg(className())));
  const QVariant members = m_archive->entry(m_index).toMap().value(QStringLiteral("NS.objects"));
  if (members.typeId() != QMetaType::QVariantList)
    return RLFailure(corrupt(QStringLiteral("an array has no members list")));
  QList<RLArchivedValue> out;
  const QVariantList list = members.toList();
  out.reserve(list.size());
  // The first member that fails to resolve fails the whole array; no partial list comes back.
  for (const QVariant &member : list) {
    auto resolved = resolve(member);
    if (!resolved)
      return RLFailure(resolved.error());
    out.append(*resolved);
  }
  return out;
}

RLResult<QList<std::pair<RLArchivedValue, RLArchivedValue>>> RLArchivedValue::dictionary() const
{
  if (!dictionaryClasses().contains(className()))
    return RLFailure(corrupt(QStringLiteral("a %1 was read as a dictionary").arg(className())));
  const QVariantMap fields = m_archive->entry(m_index).toMap();
  const QVariant keys = fields.value(QStringLiteral("NS.keys"));
  const QVariant values = fields.value(QStringLiteral("NS.objects"));
  // Both lists must exist and have the same length, because keys pair with values by position.
  if (keys.typeId() != QMetaType::QVariantList || values.typeId() != QMetaType::QVariantList ||
      keys.toList().size() != values.toList().size())
    return RLFailure(corrupt(QStringLiteral("a dictionary's keys and values do not pair up")));
  const QVariantList keyList = keys.toList();
  const QVariantList valueList = values.toList();
  QList<std::pair<RLArchivedValue, RLArchivedValue>> out;
  out.reserve(keyList.size());
  for (qsizetype i = 0; i < keyList.size(); ++i) {
    auto key = resolve(keyList.at(i));
    if (!key)
      return RLFailure(key.error());
    auto value = resolve(valueList.at(i));
    if (!value)
      return RLFailure(value.error());
    out.append({*key, *value});
  }
  return out;
}

} // namespace velmora
