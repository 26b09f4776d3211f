/*
 * Implements the collection wrappers and AUDictionary. AUDictionary keeps key/value pairs in
 * insertion order and finds keys by scanning them. AUList and AURecord each own a list or keyed
 * record and keep a cache of item wrappers that is filled on demand. Each change writes to both
 * the record and the cache so the two stay in step. Cache indices start at 0, while positions in
 * the record start at 1. Lists and records become plain values by asking each item wrapper for its
 * objectValue or propertyListValue, and AURecordEnumerator walks a record's keys by position.
 */
#include "appleevents/AUList.h"

#include "foundation/core/RLCarbonTypes.h"

#include <QStringList>

#include <stdexcept>

namespace velmora {

// ---------------------------------------------------------------------------------------------------------------
// AUDictionary

namespace {

// Two keys match only when both are strings or both are not. Non-string keys compare as unsigned
// 64-bit numbers, so a quint32 code and a qint64 with the same value match, but the string "1"
// never matches the number 1.
bool sameKey(const QVariant &a, const QVariant &b)
{
  const bool aText = a.metaType().id() == QMetaType::QString;
  const bool bText = b.metaType().id() == QMetaType::QString;
  if (aText != bText)
    return false;
  return aText ? a.toString() == b.toString() : a.toULongLong() == b.toULongLong();
}

} // namespace

// A duplicate key replaces the value in place, so the entry keeps its original position. Each call
// scans every entry.
void AUDictionary::insert(const QVariant &key, const QVariant &value)
{
  for (auto &entry : m_entries) {
    if (sameKey(entry.first, key)) {
      entry.second = value;
      return;
    }
  }
  m_entries.append({key, value});
}

// The code is wrapped in a QVariant so it compares numerically with number keys of any storage
// kind.
QVariant AUDictionary::value(OSType code) const
{
  for (const auto &entry : m_entries)
    if (sameKey(entry.first, QVariant::fromValue(code)))
      return entry.second;
  return QVariant();
}

QVariant AUDictionary::value(const QString &name) const
{
  for (const auto &entry : m_entries)
    if (sameKey(entry.first, QVariant(name)))
      return entry.second;
  return QVariant();
}

bool AUDictionary::contains(const QVariant &key) const
{
  for (const auto &entry : m_entries)
    if (sameKey(entry.first, key))
      return true;
  return false;
}

// ---------------------------------------------------------------------------------------------------------------
// AUList

AUList::AUList(qsizetype capacity)
{
  // The capacity only reserves cache slots; the record itself starts with no items.
  m_desc = AECreateList(AEListKind::List);
  m_descriptors.reserve(capacity);
}

AUList::AUList(AEDesc desc) : AUDescriptor(std::move(desc))
{
  // The cache gets one empty slot per item of the received record, and descriptorAtIndex fills
  // each slot on first use. When the count cannot be read, the list appears empty.
  m_descriptors.resize(AECountItems(m_desc).value_or(0));
}

// Reserves half again the count, so four descriptors reserve six slots.
AUList::AUList(const QList<AUDescriptorPtr> &descriptors) : AUList(descriptors.size() * 3 / 2)
{
  for (const AUDescriptorPtr &d : descriptors)
    addDescriptor(d);
}

std::shared_ptr<AUList> AUList::listWithDescriptor(const AUDescriptorPtr &descriptor)
{
  auto list = std::make_shared<AUList>(2);
  list->addDescriptor(descriptor);
  return list;
}

std::shared_ptr<AUList> AUList::listWithDescriptors(const QList<AUDescriptorPtr> &descriptors)
{
  return std::make_shared<AUList>(descriptors);
}

AUDescriptorPtr AUList::descriptorAtIndex(qsizetype index)
{
  if (index < 0 || index >= m_descriptors.size())
    throw std::out_of_range("AUList index out of range");
  // An empty slot means the item is not loaded yet. Index 0 reads item 1. A failed read caches a
  // wrapper of the null record, so that slot is never fetched again.
  if (!m_descriptors[index]) {
    RLResult<AEKeyDesc> item = AEGetNthDesc(m_desc, index + 1, AE::typeWildCard);
    m_descriptors[index] = descriptorWithAEDesc(item ? std::move(item->descContent) : AENullDesc());
  }
  return m_descriptors[index];
}

bool AUList::isDescriptorLoaded(qsizetype index) const
{
  return index >= 0 && index < m_descriptors.size() && m_descriptors[index] != nullptr;
}

QList<AUDescriptorPtr> AUList::allDescriptors()
{
  QList<AUDescriptorPtr> all;
  all.reserve(m_descriptors.size());
  // Loads every item, which fills the whole cache.
  for (qsizetype i = 0; i < m_descriptors.size(); ++i)
    all.append(descriptorAtIndex(i));
  return all;
}

std::shared_ptr<AUList> AUList::sublistWithRange(qsizetype location, qsizetype length)
{
  QList<AUDescriptorPtr> items;
  // Each index is bounds-checked, so a range that runs past the end throws only after the earlier
  // items have been loaded.
  for (qsizetype i = location; i < location + length; ++i)
    items.append(descriptorAtIndex(i));
  return listWithDescriptors(items);
}

void AUList::addDescriptor(const AUDescriptorPtr &descriptor)
{
  insertDescriptor(m_descriptors.size(), descriptor);
}

void AUList::addDescriptorsFromList(AUList &list)
{
  for (const AUDescriptorPtr &d : list.allDescriptors())
    addDescriptor(d);
}

void AUList::insertDescriptor(qsizetype index, const AUDescriptorPtr &descriptor)
{
  if (!descriptor)
    throw std::invalid_argument("AUList cannot hold a missing descriptor");
  if (index < 0 || index > m_descriptors.size())
    throw std::out_of_range("AUList index out of range");
  // The record is a list of this wrapper's own making, so putting and deleting its items cannot fail.
  if (index == m_descriptors.size()) {
    (void)AEPutDesc(m_desc, index + 1, descriptor->descriptor());
  } else {
    // Keep the record and the cache in step: rebuild the items from the insertion point on.
    const qint64 count = AECountItems(m_desc).value_or(0);
    // Copies the items after the insertion point, deletes them from the last down, puts the new
    // item, then appends the copies. For example, with three items and index 1, items 2 and 3 are
    // saved and deleted, the new item becomes item 2, and the saved ones become items 3 and 4.
    QList<AEDesc> moved;
    for (qint64 i = index + 1; i <= count; ++i)
      moved.append(AEGetNthDesc(m_desc, i, AE::typeWildCard).value_or(AEKeyDesc{}).descContent);
    for (qint64 i = count; i > index; --i)
      (void)AEDeleteItem(m_desc, i);
    (void)AEPutDesc(m_desc, index + 1, descriptor->descriptor());
    for (const AEDesc &item : moved)
      (void)AEPutDesc(m_desc, AECountItems(m_desc).value_or(0) + 1, item);
  }
  // The cache is updated after the record so both hold the same order.
  m_descriptors.insert(index, descriptor);
}

void AUList::removeDescriptorAtIndex(qsizetype index)
{
  if (index < 0 || index >= m_descriptors.size())
    throw std::out_of_range("AUList index out of range");
  (void)AEDeleteItem(m_desc, index + 1);
  // Later items shift down one place in both the record and the cache.
  m_descriptors.removeAt(index);
}

QVariant AUList::objectValue()
{
  QVariantList values;
  for (qsizetype i = 0; i < m_descriptors.size(); ++i) {
    // Items whose value is nothing (an invalid QVariant) are left out, so the result can be
    // shorter than the list.
    const QVariant v = descriptorAtIndex(i)->objectValue();
    if (v.isValid())
      values.append(v);
  }
  return values;
}

QVariant AUList::propertyListValue()
{
  QVariantList values;
  for (qsizetype i = 0; i < m_descriptors.size(); ++i) {
    const QVariant v = descriptorAtIndex(i)->propertyListValue();
    if (v.isValid())
      values.append(v);
  }
  return values;
}

QString AUList::description()
{
  QStringList parts;
  for (qsizetype i = 0; i < m_descriptors.size(); ++i)
    parts << descriptorAtIndex(i)->description();
  // Two items described as a and b give "(a, b)".
  return QLatin1String("(") + parts.join(QLatin1String(", ")) + QLatin1String(")");
}

// ---------------------------------------------------------------------------------------------------------------
// AURecord

AURecord::AURecord()
{
  m_desc = AECreateList(AEListKind::Record);
}

// The cache starts empty; descriptorForKey fills it per key.
AURecord::AURecord(AEDesc desc) : AUDescriptor(std::move(desc))
{}

qsizetype AURecord::descriptorCount() const
{
  return AECountItems(m_desc).value_or(0);
}

QList<OSType> AURecord::allKeys() const
{
  QList<OSType> keys;
  const qsizetype count = descriptorCount();
  // Keys come in record order, and an item that cannot be read is skipped.
  for (qsizetype i = 1; i <= count; ++i) {
    if (RLResult<AEKeyDesc> item = AEGetNthDesc(m_desc, i, AE::typeWildCard))
      keys.append(item->descKey);
  }
  return keys;
}

AUDescriptorPtr AURecord::descriptorForKey(OSType key)
{
  // The cache is keyed by the code's string form.
  const QString name = stringWithOSType(key);
  auto cached = m_descriptors.constFind(name);
  if (cached != m_descriptors.constEnd())
    return cached.value();
  RLResult<AEDesc> item = AEGetParamDesc(m_desc, key, AE::typeWildCard);
  // Only an absent key answers null and stays uncached; any other failure caches a wrapper of the
  // null record.
  if (!item && (item.error().code() == AE::errAEBadListItem || item.error().code() == AE::errAEDescNotFound))
    return nullptr;
  AUDescriptorPtr wrapper = descriptorWithAEDesc(std::move(item).value_or(AENullDesc()));
  m_descriptors.insert(name, wrapper);
  return wrapper;
}

void AURecord::setDescriptor(OSType key, const AUDescriptorPtr &descriptor)
{
  if (!descriptor)
    throw std::invalid_argument("AURecord cannot hold a missing descriptor");
  (void)AEPutParamDesc(m_desc, key, descriptor->descriptor());
  // Replaces any cached wrapper so later lookups return the new descriptor.
  m_descriptors.insert(stringWithOSType(key), descriptor);
}

std::shared_ptr<AURecordEnumerator> AURecord::descriptorEnumerator()
{
  // The enumerator holds a shared pointer, which keeps the record alive while it is used.
  return std::make_shared<AURecordEnumerator>(self<AURecord>());
}

QVariant AURecord::plainValue(ValueKind kind)
{
  const bool propertyList = kind == ValueKind::PropertyList;
  AUDictionary dictionary;
  const QList<OSType> keys = allKeys();
  for (OSType key : keys) {
    AUDescriptorPtr item = descriptorForKey(key);
    if (!item)
      continue;
    // Ordinary keys become quint32 dictionary keys.
    if (key != AE::keyASUserRecordFields) {
      dictionary.insert(QVariant::fromValue(quint32(key)),
                        propertyList ? item->propertyListValue() : item->objectValue());
      continue;
    }
    // The user-fields list alternates names and values. For example, ("name", Ann, "age", 3) gives
    // "name" → Ann and "age" → 3. A trailing odd item is ignored, and pairs whose name does not
    // coerce to a string are skipped.
    auto fields = item->coerceToList();
    if (!fields || fields->descriptorCount() < 2)
      continue;
    for (qsizetype j = 0; j < fields->descriptorCount() / 2; ++j) {
      auto name = fields->descriptorAtIndex(2 * j)->coerceToString();
      AUDescriptorPtr value = fields->descriptorAtIndex(2 * j + 1);
      if (!name)
        continue;
      dictionary.insert(name->stringValue(), propertyList ? value->propertyListValue() : value->objectValue());
    }
  }
  return QVariant::fromValue(dictionary);
}

QVariant AURecord::objectValue()
{
  return plainValue(ValueKind::Object);
}

QVariant AURecord::propertyListValue()
{
  return plainValue(ValueKind::PropertyList);
}

QString AURecord::description()
{
  QStringList parts;
  for (OSType key : allKeys()) {
    AUDescriptorPtr item = descriptorForKey(key);
    // A key without a wrapper prints an empty value after "=".
    parts << QStringLiteral("%1 = %2").arg(stringWithOSType(key), item ? item->description() : QString());
  }
  if (parts.isEmpty())
    return QStringLiteral("{ }");
  return QLatin1String("{ ") + parts.join(QLatin1String("; ")) + QLatin1String("}");
}

AUDescriptorPtr AURecordEnumerator::nextObject()
{
  // The enumerator counts up from 0 and answers null once every position has been visited.
  if (m_currentIndex >= quint64(m_record->descriptorCount()))
    return nullptr;
  // The key is read afresh by position on each call, and its wrapper then comes through the
  // record's cache.
  const AEKeyword key =
      AEGetNthDesc(m_record->descriptor(), qint64(m_currentIndex) + 1, AE::typeWildCard).value_or(AEKeyDesc{}).descKey;
  ++m_currentIndex;
  return m_record->descriptorForKey(key);
}

} // namespace velmora
