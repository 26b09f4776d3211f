// Plain values to wrappers.

#include "appleevents/AUDescriptor.h"
#include "appleevents/AUList.h"
#include "appleevents/AUObjectSpecifier.h"
#include "appleevents/CUScriptObject.h"
#include "foundation/core/RLVariantTypes.h"

#include <QDateTime>
#include <QSequentialIterable>
#include <QUrl>

namespace velmora {

namespace {

// If any element has no conversion, the whole list has none.
AUDescriptorPtr convertList(const QVariantList &values)
{
  QList<AUDescriptorPtr> items;
  items.reserve(values.size());
  for (const QVariant &value : values) {
    AUDescriptorPtr item = convertToDescriptor(value);
    if (!item)
      return nullptr;
    items.append(item);
  }
  return AUList::listWithDescriptors(items);
}

// Turns key/value pairs into a record. String keys go, in order, into one list of alternating key
// text and value under keyASUserRecordFields; for example, {"a": 1} becomes the list ("a", 1).
// Integer keys become keywords. Keys of any other type are dropped without error, but a value with
// no conversion fails the whole record.
AUDescriptorPtr convertEntries(const QList<std::pair<QVariant, QVariant>> &entries)
{
  auto record = std::make_shared<AURecord>();
  std::shared_ptr<AUList> userFields;
  for (const auto &[key, value] : entries) {
    AUDescriptorPtr converted = convertToDescriptor(value);
    if (!converted)
      return nullptr;
    const int keyType = key.metaType().id();
    if (keyType == QMetaType::QString) {
      if (!userFields)
        userFields = std::make_shared<AUList>();
      userFields->addDescriptor(AUString::stringDescWithString(key.toString()));
      userFields->addDescriptor(converted);
    } else if (keyType == QMetaType::UInt || keyType == QMetaType::Int || keyType == QMetaType::LongLong ||
               keyType == QMetaType::ULongLong || keyType == QMetaType::UShort || keyType == QMetaType::Short) {
      // The key is truncated to the 32 bits of an OSType.
      record->setDescriptor(OSType(key.toULongLong()), converted);
    }
  }
  if (userFields)
    record->setDescriptor(AE::keyASUserRecordFields, userFields);
  return record;
}

} // namespace

// The order of the tests matters: null, existing wrappers, the missing-value marker, script
// objects and dictionaries come before numbers, the fixed types, and finally any sequence.
AUDescriptorPtr convertToDescriptor(const QVariant &value)
{
  const QMetaType type = value.metaType();
  // An invalid variant has no conversion, and the null object becomes the shared null record.
  if (!value.isValid())
    return nullptr;
  if (AUIsNullObject(value))
    return AUNull::null();
  if (type == QMetaType::fromType<AUDescriptorPtr>())
    return value.value<AUDescriptorPtr>();
  if (type == QMetaType::fromType<std::shared_ptr<CUMissingValueMarker>>())
    return AUType::typeWithType(AE::typeMissingValue);
  if (type == QMetaType::fromType<std::shared_ptr<CUScriptObject>>()) {
    auto object = value.value<std::shared_ptr<CUScriptObject>>();
    return object ? object->convertToDescriptor() : nullptr;
  }
  if (type == QMetaType::fromType<AUDictionary>())
    return convertEntries(value.value<AUDictionary>().entries());
  if (RLIsNumberTypeId(type.id())) {
    auto number = AUNumber::numberDescWithNumber(value);
    // A number too large for any record has no conversion.
    return number && number->descriptorType() != 0 ? number : nullptr;
  }
  switch (type.id()) {
  case QMetaType::Bool:
    return value.toBool() ? AUDescriptorPtr(AUBoolean::trueBoolean()) : AUDescriptorPtr(AUBoolean::falseBoolean());
  case QMetaType::QString:
    return AUString::stringDescWithString(value.toString());
  case QMetaType::QDateTime:
    // An invalid date has no conversion rather than becoming an empty date record.
    return value.toDateTime().isValid() ? AUDate::dateDescWithDate(value.toDateTime()) : nullptr;
  case QMetaType::QByteArray:
    return std::make_shared<AUData>(value.toByteArray());
  case QMetaType::QVariantList:
    return convertList(value.toList());
  case QMetaType::QStringList: {
    QVariantList list;
    for (const QString &s : value.toStringList())
      list.append(s);
    return convertList(list);
  }
  // QVariantMap keys are always strings, so every entry ends up in the user-fields list, in the
  // map's sorted key order.
  case QMetaType::QVariantMap: {
    QList<std::pair<QVariant, QVariant>> entries;
    const QVariantMap map = value.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
      entries.append({it.key(), it.value()});
    return convertEntries(entries);
  }
  case QMetaType::QUrl: {
    const QUrl url = value.toUrl();
    // Only local file URLs convert, stored as the fully encoded URL bytes under typeFileURL.
    if (!url.isLocalFile())
      return nullptr;
    return AUDescriptor::descriptorWithType(AE::typeFileURL, url.toEncoded(QUrl::FullyEncoded));
  }
  default:
    break;
  }
  // Sets and other sequences: their elements in the container's own order, as a list.
  if (value.canConvert<QSequentialIterable>()) {
    // Reached only by types that none of the tests above matched.
    QVariantList elements;
    const QSequentialIterable iterable = value.value<QSequentialIterable>();
    for (const QVariant &element : iterable)
      elements.append(element);
    return convertList(elements);
  }
  return nullptr;
}

} // namespace velmora
