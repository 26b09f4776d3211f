/*
 * Produces the text forms of objects and round-trips them through info dictionaries. toJson
 * converts a debug dictionary to JSON, and any value JSON cannot carry makes the whole conversion
 * fail with a reason. RLDescriptionOfValue prints values in property-list style, recursing into
 * lists, maps and nested objects; each nested object adds one indent level and is cut short beyond
 * level 2. infoDictionary reads the listed keys through key-value coding and drops failed or null
 * values. configureWithInfoDictionary writes them back, keys from propertyOrder first.
 */
#include "foundation/observation/RLObject.h"

#include "foundation/core/RLError.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/core/RLVariantTypes.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace velmora {

namespace {

// The platform's JSON writer accepts texts, numbers, booleans, null, lists and dictionaries and refuses anything
// else; QJsonValue::fromVariant would quietly write other values as null, so the check is ours.
bool toJson(const QVariant &value, QJsonValue *json, QString *reason)
{
  // Tested before the switch so that every integer type id becomes a 64-bit JSON number through
  // one branch.
  if (RLIsIntegerTypeId(value.metaType().id())) {
    *json = value.toLongLong();
    return true;
  }
  switch (value.metaType().id()) {
  case QMetaType::UnknownType:
  case QMetaType::Nullptr:
    *json = QJsonValue::Null;
    return true;
  case QMetaType::QString:
    *json = value.toString();
    return true;
  case QMetaType::Bool:
    *json = value.toBool();
    return true;
  case QMetaType::Double:
  case QMetaType::Float: {
    const double number = value.toDouble();
    // NaN and infinity have no JSON form. For example, 1.0/0 fails with "Invalid number value
    // (inf) in JSON write".
    if (!std::isfinite(number)) {
      *reason = QStringLiteral("Invalid number value (%1) in JSON write").arg(number);
      return false;
    }
    *json = number;
    return true;
  }
  case QMetaType::QStringList:
  case QMetaType::QVariantList: {
    QJsonArray array;
    // The first element that fails aborts the whole conversion, keeping the reason set by the
    // innermost failure.
    for (const QVariant &item : value.toList()) {
      QJsonValue element;
      if (!toJson(item, &element, reason))
        return false;
      array.append(element);
    }
    *json = array;
    return true;
  }
  case QMetaType::QVariantMap:
  case QMetaType::QVariantHash: {
    QJsonObject object;
    // A hash is converted to a map, so both kinds share this loop.
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
      QJsonValue element;
      if (!toJson(it.value(), &element, reason))
        return false;
      object.insert(it.key(), element);
    }
    *json = object;
    return true;
  }
  default:
    *reason = QStringLiteral("Invalid type in JSON write (%1)").arg(RLPlainTypeName(value.typeName()));
    return false;
  }
}

bool needsQuotes(const QString &text)
{
  // Compiled once. A text made only of letters, digits and _$./:- stays bare; anything else, such
  // as "a b", gets quotes.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_$./:-]+$"));
  return !plain.match(text).hasMatch();
}

QString quoted(const QString &text)
{
  if (!needsQuotes(text))
    return text;
  QString escaped = text;
  // Backslashes are escaped first, so those added for quotes and newlines are not doubled. For
  // example, a"b becomes "a\"b".
  escaped.replace(u'\\', QStringLiteral("\\\\"))
      .replace(u'"', QStringLiteral("\\\""))
      .replace(u'\n', QStringLiteral("\\n"));
  return u'"' + escaped + u'"';
}

QString spaces(int level)
{
  // Four spaces per level, with negative levels clamped to zero. Level 2 gives 8 spaces.
  return QString(4 * std::max(level, 0), u' ');
}

} // namespace

QString RLDebugDictionary::jsonDescription() const
{
  QJsonValue json;
  QString reason;
  // The debug dictionary is a map, so a successful conversion is always an object.
  if (!toJson(debugDictionary(), &json, &reason))
    return QStringLiteral("Could not generate JSON description: ") +
           RLError::errorWithDescription(reason).longDescription();
  return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Indented));
}

RLObject::~RLObject() = default;

QVariantMap RLObject::debugDictionary() const
{
  return {{QStringLiteral("__self__"), shortDescription()}};
}

QString RLObject::shortDescription() const
{
  return QStringLiteral("<%1: 0x%2>").arg(className()).arg(quintptr(this), 0, 16);
}

QString RLObject::description() const
{
  return descriptionWithLocale(nullptr, 0);
}

QString RLObject::descriptionWithLocale(const QLocale *, int indent) const
{
  // Nested objects come back through RLDescriptionOfValue at indent + 1. Levels 0, 1 and 2 print
  // their dictionaries and level 3 prints the short form, which bounds the recursion when objects
  // contain each other.
  if (indent > 2)
    return shortDescription();
  QString text = RLDescriptionOfValue(debugDictionary(), indent);
  // quoted() escapes newlines as \n. This turns every such escape, including those inside string
  // values, back into a real line break.
  return text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
}

QString RLObject::jsonDescriptionWithOptions(int options) const
{
  const QVariantMap dictionary = debugDictionary();
  QJsonValue json;
  QString reason;
  if (toJson(dictionary, &json, &reason)) {
    return QString::fromUtf8(
        QJsonDocument(json.toObject()).toJson(options & 1 ? QJsonDocument::Indented : QJsonDocument::Compact));
  }
  // Even on failure the result is valid JSON, carrying the localized reason and the dictionary's
  // text form.
  const QJsonObject fallback{
      {QStringLiteral("jsonError"), RLError::errorWithDescription(reason).localizedDescription()},
      {QStringLiteral("dictionary"), RLDescriptionOfValue(dictionary)}};
  return QString::fromUtf8(QJsonDocument(fallback).toJson(QJsonDocument::Indented));
}

QVariantMap RLObject::infoDictionary() const
{
  QVariantMap properties;
  for (const QString &key : infoDictionaryPropertyKeys()) {
    const RLResult<QVariant> value = valueForKey(key);
    // Failed lookups and null values are left out, so a missing property means it was either
    // unreadable or null.
    if (value && !RLIsNullValue(*value))
      properties.insert(key, *value);
  }
  return {{QStringLiteral("class"), className()}, {QStringLiteral("properties"), properties}};
}

void RLObject::configureWithInfoDictionary(const QVariantMap &dictionary)
{
  const QVariantMap properties = dictionary.value(QStringLiteral("properties")).toMap();
  QStringList keys;
  // Duplicates are dropped while order is kept. With propertyOrder ["b"] and properties {a, b, c},
  // the keys are applied as b, a, c, since a map iterates in key order.
  for (const QString &key : propertyOrder()) {
    if (!keys.contains(key))
      keys << key;
  }
  for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
    if (!keys.contains(it.key()))
      keys << it.key();
  }
  for (const QString &key : keys) {
    const QVariant value = properties.value(key);
    // Null values are skipped rather than set, mirroring infoDictionary, which never writes them.
    if (RLIsNullValue(value))
      continue;
    // A key the object lacks or a value of the wrong kind is skipped; the rest still apply.
    (void)setValueForKey(key, value);
  }
}

QString RLDescriptionOfValue(const QVariant &value, int indent)
{
  switch (value.metaType().id()) {
  case QMetaType::UnknownType:
  case QMetaType::Nullptr:
    return QStringLiteral("<null>");
  case QMetaType::QString:
    return quoted(value.toString());
  case QMetaType::QByteArray: {
    // Hex digits in groups of eight, i.e. four bytes. Bytes 01 02 03 04 05 print as <01020304 05>.
    const QByteArray hex = value.toByteArray().toHex();
    QStringList words;
    for (qsizetype i = 0; i < hex.size(); i += 8)
      words << QString::fromLatin1(hex.mid(i, 8));
    return u'<' + words.join(u' ') + u'>';
  }
  case QMetaType::QDateTime:
    // Converted to UTC, which is why the offset in the format can be the literal +0000.
    return quoted(value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")));
  case QMetaType::Bool:
    return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  case QMetaType::QStringList:
  case QMetaType::QVariantList: {
    const QVariantList list = value.toList();
    // An empty list still spans two lines: "(\n", the indent, then ")".
    if (list.isEmpty())
      return QStringLiteral("(\n%1)").arg(spaces(indent));
    QStringList items;
    for (const QVariant &item : list)
      items << spaces(indent + 1) + RLDescriptionOfValue(item, indent + 1);
    // Items are indented one level deeper and the closing paren sits at the caller's level. At
    // indent 0, [1, 2] prints as "(\n    1,\n    2\n)".
    return QStringLiteral("(\n%1\n%2)").arg(items.join(QStringLiteral(",\n")), spaces(indent));
  }
  case QMetaType::QVariantMap:
  case QMetaType::QVariantHash: {
    const QVariantMap map = value.toMap();
    QString text = QStringLiteral("{\n");
    for (auto it = map.cbegin(); it != map.cend(); ++it)
      text += spaces(indent + 1) + quoted(it.key()) + QStringLiteral(" = ") +
              RLDescriptionOfValue(it.value(), indent + 1) + QStringLiteral(";\n");
    return text + spaces(indent) + u'}';
  }
  default:
    break;
  }
  // Types without a case above are tried in turn: as an error, then an object, then anything
  // convertible to text, and finally as their type name in angle brackets.
  if (value.metaType() == QMetaType::fromType<RLError>())
    return quoted(value.value<RLError>().longDescription());
  if (const auto object = std::dynamic_pointer_cast<RLObject>(RLObjectFromVariant(value)))
    return object->descriptionWithLocale(nullptr, indent + 1);
  if (value.canConvert<QString>())
    return quoted(value.toString());
  return QStringLiteral("<%1>").arg(RLPlainTypeName(value.typeName()));
}

} // namespace velmora
