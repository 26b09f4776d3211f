/*
 * Converts the migration service's album and photo records between typed structs and the keyed
 * QVariantMap records that cross the XPC link. KLCollectionInfo hand-codes its three keys.
 * KLAssetInfo drives encoding, decoding and the debug dictionary from one static table of Property
 * rows, each pairing a key and its wire class with a plain getter and setter function. Decoding
 * first confirms the record's class with recordOfClass, then checks each key with checkedValue
 * before any setter sees a value. A value of the wrong class fails the whole decode, while a
 * missing key leaves the field at its default.
 */
#include "stores/migration/KLMigratorRecords.h"

#include "platform/xpc/XPCInterface.h"

namespace velmora {

namespace {

const QString UuidKey = QStringLiteral("uuid");
const QString NameKey = QStringLiteral("name");
const QString AlbumTypeKey = QStringLiteral("albumType");

// Gives an absent value an explicit null, so debug dictionaries show every key even when the field
// is unset.
QVariant orNull(const QVariant &value)
{
  return value.isValid() ? value : QVariant::fromValue(nullptr);
}

template <typename T>
QVariant optionalValue(const std::optional<T> &value)
{
  // An empty optional becomes an invalid QVariant, which encoded() and checkedValue treat as "key
  // absent".
  return value ? QVariant::fromValue(*value) : QVariant();
}

RLError refused(const QString &className, const QString &key)
{
  return XPCError(XPCErrorReplyInvalid,
                  QStringLiteral("The service sent a %1 whose \"%2\" is of the wrong kind.").arg(className, key));
}

// The value under `key` when it is of `codedClass` (each element, for a list), absent when missing; an error for
// any other value.
RLResult<QVariant> checkedValue(const QVariantMap &record, const QString &className, const QString &key,
                                const QString &codedClass, bool isList)
{
  const QVariant value = record.value(key);
  // A missing key is a success with an invalid QVariant, not an error; callers test isValid() to
  // leave the field at its default.
  if (!value.isValid())
    return QVariant();
  if (isList) {
    if (XPCClassOfValue(value) != XPCClassList)
      return RLFailure(refused(className, key));
    // Every element must match, so one stray element refuses the whole list; an empty list passes.
    for (const QVariant &element : value.toList())
      if (XPCClassOfValue(element) != codedClass)
        return RLFailure(refused(className, key));
    return value;
  }
  if (XPCClassOfValue(value) != codedClass)
    return RLFailure(refused(className, key));
  return value;
}

RLResult<QVariantMap> recordOfClass(const QVariant &record, const QString &className)
{
  // The class is read from the value itself, so a record of another class, or any value that is
  // not a record, fails here before any key is read.
  if (XPCClassOfValue(record) != className)
    return RLFailure(XPCError(XPCErrorReplyInvalid, QStringLiteral("The service sent no %1.").arg(className)));
  return record.toMap();
}

QString descriptionOf(const RLDebugDictionary &object)
{
  return RLDescriptionOfValue(object.debugDictionary());
}

} // namespace

QStringList KLCollectionInfo::codingKeys() const
{
  return {UuidKey, NameKey, AlbumTypeKey};
}

QVariantMap KLCollectionInfo::encoded() const
{
  // albumType is always written, since it has no absent state; uuid and name are added only when
  // set.
  QVariantMap record{{XPCClassKey, className}, {AlbumTypeKey, albumType}};
  if (uuid)
    record.insert(UuidKey, *uuid);
  if (name)
    record.insert(NameKey, *name);
  return record;
}

RLResult<KLCollectionInfo> KLCollectionInfo::decode(const QVariant &value)
{
  auto record = recordOfClass(value, className);
  if (!record)
    return RLFailure(record.error());
  auto uuid = checkedValue(*record, className, UuidKey, XPCClassString, false);
  auto name = checkedValue(*record, className, NameKey, XPCClassString, false);
  auto albumType = checkedValue(*record, className, AlbumTypeKey, XPCClassNumber, false);
  // All three keys are checked before any field is assigned; the first failure in the order uuid,
  // name, albumType is the one reported.
  for (const auto *checked : {&uuid, &name, &albumType})
    if (!*checked)
      return RLFailure(checked->error());
  KLCollectionInfo info;
  if (uuid->isValid())
    info.uuid = uuid->toString();
  if (name->isValid())
    info.name = name->toString();
  // An absent albumType is an invalid QVariant, which converts to 0, matching the field's default.
  info.albumType = albumType->toLongLong();
  return info;
}

QVariantMap KLCollectionInfo::debugDictionary() const
{
  return {{UuidKey, orNull(optionalValue(uuid))}, {NameKey, orNull(optionalValue(name))}, {AlbumTypeKey, albumType}};
}

QString KLCollectionInfo::description() const
{
  return descriptionOf(*this);
}

namespace {

using Info = KLAssetInfo;

// The field is a template argument, not a capture, so both lambdas stay captureless and convert to
// the plain function pointers Property holds.
template <std::optional<QString> Info::*Field>
KLAssetInfo::Property textRow(const char *key)
{
  return {QString::fromLatin1(key), XPCClassString, false, [](const Info &info) { return optionalValue(info.*Field); },
          [](Info &info, const QVariant &value) { info.*Field = value.toString(); }};
}

template <std::optional<QDateTime> Info::*Field>
KLAssetInfo::Property dateRow(const char *key)
{
  return {QString::fromLatin1(key), XPCClassDate, false, [](const Info &info) { return optionalValue(info.*Field); },
          [](Info &info, const QVariant &value) { info.*Field = value.toDateTime(); }};
}

template <qint64 Info::*Field>
KLAssetInfo::Property integerRow(const char *key)
{
  return {QString::fromLatin1(key), XPCClassNumber, false, [](const Info &info) { return QVariant(info.*Field); },
          [](Info &info, const QVariant &value) { info.*Field = value.toLongLong(); }};
}

template <bool Info::*Field>
KLAssetInfo::Property boolRow(const char *key)
{
  // Booleans travel as numbers, so the row checks for XPCClassNumber and the setter reads the
  // value with toBool().
  return {QString::fromLatin1(key), XPCClassNumber, false, [](const Info &info) { return QVariant(info.*Field); },
          [](Info &info, const QVariant &value) { info.*Field = value.toBool(); }};
}

template <std::optional<double> Info::*Field>
KLAssetInfo::Property realRow(const char *key)
{
  return {QString::fromLatin1(key), XPCClassNumber, false, [](const Info &info) { return optionalValue(info.*Field); },
          [](Info &info, const QVariant &value) { info.*Field = value.toDouble(); }};
}

} // namespace

const QList<KLAssetInfo::Property> &KLAssetInfo::allProperties()
{
  // Row order fixes the order of codingKeys() and the order in which decode() checks keys, so the
  // first refused key it reports is the earliest in this table.
  static const QList<Property> table{
      textRow<&Info::name>("name"),
      textRow<&Info::uuid>("uuid"),
      textRow<&Info::typeIdentifier>("typeIdentifier"),
      textRow<&Info::filename>("filename"),
      integerRow<&Info::fileSize>("fileSize"),
      dateRow<&Info::date>("date"),
      dateRow<&Info::modificationDate>("modificationDate"),
      dateRow<&Info::imageDate>("imageDate"),
      textRow<&Info::imageTimeZoneName>("imageTimeZoneName"),
      boolRow<&Info::flagged>("flagged"),
      integerRow<&Info::rating>("rating"),
      textRow<&Info::comment>("comment"),
      realRow<&Info::latitude>("latitude"),
      realRow<&Info::longitude>("longitude"),
      integerRow<&Info::pixelWidth>("pixelWidth"),
      integerRow<&Info::pixelHeight>("pixelHeight"),
      boolRow<&Info::hidden>("hidden"),
      boolRow<&Info::isReferenced>("isReferenced"),
      {QStringLiteral("keywordTitles"), XPCClassString, true,
       [](const Info &info) {
         // Converting the QStringList to a QVariantList makes each element a separate string
         // variant, so the per-element class check in checkedValue applies on the way back.
         return info.keywordTitles ? QVariant(QVariant(*info.keywordTitles).toList()) : QVariant();
       },
       [](Info &info, const QVariant &value) { info.keywordTitles = value.toStringList(); }},
      textRow<&Info::originalImagePath>("originalImagePath"),
      textRow<&Info::editedImagePath>("editedImagePath"),
      textRow<&Info::thumbnailImagePath>("thumbnailImagePath"),
  };
  return table;
}

QStringList KLAssetInfo::codingKeys() const
{
  QStringList keys;
  for (const Property &property : allProperties())
    keys.append(property.key);
  return keys;
}

QVariantMap KLAssetInfo::encoded() const
{
  QVariantMap record{{XPCClassKey, className}};
  // Integer and bool getters always return a valid QVariant, so only the optional fields can be
  // skipped here.
  for (const Property &property : allProperties()) {
    const QVariant value = property.get(*this);
    if (value.isValid())
      record.insert(property.key, value);
  }
  return record;
}

RLResult<KLAssetInfo> KLAssetInfo::decode(const QVariant &value)
{
  auto record = recordOfClass(value, className);
  if (!record)
    return RLFailure(record.error());
  // Starts from a default-constructed info, so any key the record lacks keeps its field's default.
  KLAssetInfo info;
  for (const Property &property : allProperties()) {
    // Decoding stops at the first refused key, and the partly filled info is discarded with it.
    auto checked = checkedValue(*record, className, property.key, property.codedClass, property.isList);
    if (!checked)
      return RLFailure(checked.error());
    if (checked->isValid())
      property.set(info, *checked);
  }
  return info;
}

QVariantMap KLAssetInfo::debugDictionary() const
{
  QVariantMap dictionary;
  for (const Property &property : allProperties())
    dictionary.insert(property.key, orNull(property.get(*this)));
  return dictionary;
}

QString KLAssetInfo::description() const
{
  return descriptionOf(*this);
}

} // namespace velmora
