#pragma once

// Lists and keyed records. Items of a received list or record are wrapped only when first asked for.

#include "appleevents/AUDescriptor.h"

#include <QList>
#include <QMap>

#include <utility>

namespace velmora {

// A record as a plain value: entries in order, each under a four-character code (a quint32 QVariant) or, for the
// user fields of a record, a text.
class AUDictionary
{
public:
  void insert(const QVariant &key, const QVariant &value);
  QVariant value(OSType code) const;
  QVariant value(const QString &name) const;
  bool contains(const QVariant &key) const;
  qsizetype size() const { return m_entries.size(); }
  const QList<std::pair<QVariant, QVariant>> &entries() const { return m_entries; }

private:
  QList<std::pair<QVariant, QVariant>> m_entries;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::AUDictionary)

namespace velmora {

class AUList : public AUDescriptor
{
public:
  AUList() : AUList(4) {}
  explicit AUList(qsizetype capacity);
  // Takes a received list over; one cache slot per item, none read yet.
  explicit AUList(AEDesc desc);
  explicit AUList(const QList<AUDescriptorPtr> &descriptors);

  static std::shared_ptr<AUList> listWithDescriptor(const AUDescriptorPtr &descriptor);
  static std::shared_ptr<AUList> listWithDescriptors(const QList<AUDescriptorPtr> &descriptors);

  qsizetype descriptorCount() const { return m_descriptors.size(); }
  // The item's wrapper, read on first use. The index must lie in 0 … descriptorCount − 1.
  AUDescriptorPtr descriptorAtIndex(qsizetype index);
  // Whether the item at the index has been read (for callers that care about cost).
  bool isDescriptorLoaded(qsizetype index) const;
  QList<AUDescriptorPtr> allDescriptors();
  std::shared_ptr<AUList> sublistWithRange(qsizetype location, qsizetype length);

  void addDescriptor(const AUDescriptorPtr &descriptor);
  void addDescriptorsFromList(AUList &list);
  // Inserting before the end moves the later items up in the record as well as in the cache.
  void insertDescriptor(qsizetype index, const AUDescriptorPtr &descriptor);
  void removeDescriptorAtIndex(qsizetype index);

  std::shared_ptr<AUList> coerceToList() override { return self<AUList>(); }
  QVariant objectValue() override;
  QVariant propertyListValue() override;
  QString description() override;

private:
  QList<AUDescriptorPtr> m_descriptors; // null = not read yet
};

class AURecordEnumerator;

class AURecord : public AUDescriptor
{
public:
  AURecord();
  explicit AURecord(AEDesc desc);

  qsizetype descriptorCount() const;
  // The item keys in order, as quint32 codes.
  QList<OSType> allKeys() const;
  AUDescriptorPtr descriptorForKey(OSType key);
  void setDescriptor(OSType key, const AUDescriptorPtr &descriptor);
  std::shared_ptr<AURecordEnumerator> descriptorEnumerator();

  std::shared_ptr<AURecord> coerceToRecord() override { return self<AURecord>(); }
  QVariant objectValue() override;
  QVariant propertyListValue() override;
  QString description() override;

private:
  enum class ValueKind { Object, PropertyList };
  QVariant plainValue(ValueKind kind);

  QMap<QString, AUDescriptorPtr> m_descriptors;
};

class AURecordEnumerator
{
public:
  explicit AURecordEnumerator(std::shared_ptr<AURecord> record) : m_record(std::move(record)) {}
  // The next item's wrapper, or null at the end.
  AUDescriptorPtr nextObject();
  quint64 currentIndex() const { return m_currentIndex; }

private:
  std::shared_ptr<AURecord> m_record;
  quint64 m_currentIndex = 0;
};

} // namespace velmora
