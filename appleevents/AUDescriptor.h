#pragma once

// Wrappers that each own one descriptor record, the registry that picks the most specific wrapper for a received
// record, and the conversions between plain values and wrappers.
//
// Plain values are QVariants: "nothing" is an invalid QVariant; the null object is AUNullObject(); numbers keep
// their storage kind (qint16, qint32, quint32, qint64, float, double); records become AUDictionary; a wrapper that
// stands for itself (a type code) is a QVariant of AUDescriptorPtr. Wrappers are made with std::make_shared.

#include "appleevents/records/AEDataModel.h"

#include <QDateTime>
#include <QMetaType>
#include <QVariant>

#include <memory>

namespace velmora {

class AUDescriptor;
class AUString;
class AUNumber;
class AUBoolean;
class AUType;
class AUDate;
class AUData;
class AUNull;
class AUList;
class AURecord;
class AUObjectSpecifier;
class AUAlias;
class AUBookmark;
class AUAppleEvent;
class CUMissingValueMarker;

using AUDescriptorPtr = std::shared_ptr<AUDescriptor>;

} // namespace velmora

Q_DECLARE_METATYPE(std::shared_ptr<velmora::AUDescriptor>)
Q_DECLARE_METATYPE(std::shared_ptr<velmora::CUMissingValueMarker>)

namespace velmora {

// The null object of plain values (distinct from nothing).
QVariant AUNullObject();
bool AUIsNullObject(const QVariant &value);

template <typename T>
std::shared_ptr<T> AUCast(const AUDescriptorPtr &descriptor)
{
  return std::dynamic_pointer_cast<T>(descriptor);
}

// The value's wrapper, or null when the value has no conversion. Collections whose elements do not all convert
// have none either, so that part of a value is never silently left out of an event.
AUDescriptorPtr convertToDescriptor(const QVariant &value);

class AUDescriptor : public std::enable_shared_from_this<AUDescriptor>
{
public:
  using Factory = AUDescriptorPtr (*)(AEDesc &&desc);
  struct Class
  {
    const char *name;
    Factory make;
  };

  // The empty record (type 0, no data).
  AUDescriptor() = default;
  // Takes the record over.
  explicit AUDescriptor(AEDesc desc);
  virtual ~AUDescriptor();

  AUDescriptor(const AUDescriptor &) = delete;
  AUDescriptor &operator=(const AUDescriptor &) = delete;

  // The registry's wrapper for the record's type, or a plain AUDescriptor.
  static AUDescriptorPtr descriptorWithAEDesc(AEDesc desc);
  static AUDescriptorPtr descriptorWithType(DescType type, const void *bytes, qsizetype length);
  static AUDescriptorPtr descriptorWithType(DescType type, const QByteArray &data);
  static AUDescriptorPtr descriptorWithType(DescType type, quint32 fourCharCode);
  static AUDescriptorPtr nullDescriptor();
  // The conversion of the value (initWithObjectValue:).
  static AUDescriptorPtr descriptorWithObjectValue(const QVariant &value) { return convertToDescriptor(value); }

  static void registerClass(DescType type, const Class *cls);
  static const Class *classForDescriptorType(DescType type);
  // The wrapper classes that the registry resource may name.
  static const Class *classNamed(const QString &name);

  const AEDesc &descriptor() const { return m_desc; }
  DescType descriptorType() const { return m_desc.descriptorType; }
  QString typeString() const;
  qsizetype dataSize() const;
  // A copy of the data; null when there is none.
  QByteArray data() const;
  qsizetype getBytes(void *buffer, qsizetype length) const;
  qsizetype getBytes(void *buffer) const { return getBytes(buffer, dataSize()); }

  // The coerced record's wrapper, or null when the coercion is impossible.
  virtual AUDescriptorPtr coerceToDescriptorType(DescType type);
  virtual std::shared_ptr<AUString> coerceToString();
  virtual std::shared_ptr<AUType> coerceToType();
  virtual std::shared_ptr<AUBoolean> coerceToBoolean();
  virtual std::shared_ptr<AUNumber> coerceToShort();
  virtual std::shared_ptr<AUNumber> coerceToLong();
  virtual std::shared_ptr<AUNumber> coerceToUnsignedLong();
  virtual std::shared_ptr<AUNumber> coerceToLongLong();
  virtual std::shared_ptr<AUNumber> coerceToFloat();
  virtual std::shared_ptr<AUNumber> coerceToDouble();
  virtual std::shared_ptr<AUDate> coerceToDate();
  virtual std::shared_ptr<AUData> coerceToData();
  virtual std::shared_ptr<AUList> coerceToList();
  virtual std::shared_ptr<AURecord> coerceToRecord();
  virtual std::shared_ptr<AUObjectSpecifier> coerceToObjectSpecifier();
  virtual std::shared_ptr<AUAlias> coerceToAlias();
  virtual std::shared_ptr<AUBookmark> coerceToBookmark();
  virtual std::shared_ptr<AUAppleEvent> coerceToAppleEvent();

  virtual QVariant objectValue();
  virtual QVariant propertyListValue();

  virtual QString description();
  QString defaultDescription() const;
  virtual QString dataDescription();

  virtual bool isEqual(const AUDescriptor *other);
  template <typename T>
  bool isEqual(const std::shared_ptr<T> &other)
  {
    return isEqual(static_cast<const AUDescriptor *>(other.get()));
  }

protected:
  template <typename T>
  std::shared_ptr<T> self()
  {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  template <typename T>
  std::shared_ptr<T> coerceTo(DescType type)
  {
    return AUCast<T>(coerceToDescriptorType(type));
  }
  // The wrapper of the record's item under `key`, or null when it has none.
  AUDescriptorPtr parameterDescriptor(AEKeyword key);
  bool baseIsEqual(const AUDescriptor *other);

  AEDesc m_desc;
};

class AUString : public AUDescriptor
{
public:
  explicit AUString(AEDesc desc);
  explicit AUString(const QString &string);
  static std::shared_ptr<AUString> stringDescWithString(const QString &string);
  // Mac OS Roman bytes.
  static std::shared_ptr<AUString> stringDescWithCString(const QByteArray &macRoman);

  // The text of a 'utf8', 'utxt' or 'TEXT' record, decoded once; a null string for other types. A wrapper made
  // from a received 'utf8' record has none: coerceToString reads it.
  QString stringValue();
  QString POSIXPathValue() { return stringValue(); }

  // Itself when it has text to answer; a received 'utf8' record is coerced to 'utxt'.
  std::shared_ptr<AUString> coerceToString() override;
  QVariant objectValue() override;
  QVariant propertyListValue() override { return objectValue(); }
  QString description() override { return stringValue(); }
  QString dataDescription() override;
  using AUDescriptor::isEqual;
  bool isEqual(const AUDescriptor *other) override;

private:
  std::optional<QString> m_string;
};

// A Pascal string: length byte, then the bytes in Mac OS Roman; null when longer than 255 bytes or unmappable.
QByteArray AUPString(const QString &string);

class AUNumber : public AUDescriptor
{
public:
  explicit AUNumber(AEDesc desc);
  // Keeps the number; the record type follows its storage kind (see numberDescWith…). A number of any other
  // kind keeps the value with an empty record.
  explicit AUNumber(const QVariant &number);

  static std::shared_ptr<AUNumber> numberDescWithShort(qint16 value);
  static std::shared_ptr<AUNumber> numberDescWithInt(qint32 value);
  static std::shared_ptr<AUNumber> numberDescWithInteger(qint64 value);
  static std::shared_ptr<AUNumber> numberDescWithUnsignedInt(quint32 value);
  static std::shared_ptr<AUNumber> numberDescWithLong(qint32 value);
  static std::shared_ptr<AUNumber> numberDescWithUnsignedLong(quint32 value);
  static std::shared_ptr<AUNumber> numberDescWithLongLong(qint64 value);
  static std::shared_ptr<AUNumber> numberDescWithFloat(float value);
  static std::shared_ptr<AUNumber> numberDescWithDouble(double value);
  // Null when the number's record cannot be made or the record's data is unreadable.
  static std::shared_ptr<AUNumber> numberDescWithNumber(const QVariant &number);

  const QVariant &numberValue() const { return m_number; }
  qint16 shortValue() const;
  qint32 intValue() const;
  quint32 unsignedIntValue() const;
  qint32 longValue() const { return intValue(); }
  quint32 unsignedLongValue() const { return unsignedIntValue(); }
  qint64 longLongValue() const;
  quint64 unsignedLongLongValue() const;
  float floatValue() const;
  double doubleValue() const;
  QString stringValue() const;

  std::shared_ptr<AUNumber> coerceToShort() override;
  std::shared_ptr<AUNumber> coerceToLong() override;
  std::shared_ptr<AUNumber> coerceToUnsignedLong() override;
  std::shared_ptr<AUNumber> coerceToLongLong() override;
  std::shared_ptr<AUNumber> coerceToFloat() override;
  std::shared_ptr<AUNumber> coerceToDouble() override;
  QVariant objectValue() override { return m_number; }
  QVariant propertyListValue() override { return m_number; }
  QString description() override;

  bool isValid() const { return m_valid; }

private:
  QVariant m_number;
  bool m_valid = true;
};

class AUBoolean : public AUDescriptor
{
public:
  explicit AUBoolean(AEDesc desc);
  explicit AUBoolean(bool value);
  static std::shared_ptr<AUBoolean> trueBoolean();
  static std::shared_ptr<AUBoolean> falseBoolean();

  bool boolValue() const { return m_value; }
  std::shared_ptr<AUBoolean> coerceToBoolean() override { return self<AUBoolean>(); }
  QVariant objectValue() override { return QVariant(m_value); }
  QVariant propertyListValue() override { return QVariant(m_value); }

private:
  bool m_value = false;
};

class AUType : public AUDescriptor
{
public:
  // The record a code is made into: 'type' (type constructor) or 'enum' (enumerated constructor).
  enum class Kind { Type, Enumerated };

  explicit AUType(AEDesc desc);
  AUType(OSType code, Kind kind);
  static std::shared_ptr<AUType> typeWithType(OSType code);
  static std::shared_ptr<AUType> typeWithEnumeratedType(OSType code);
  static std::shared_ptr<AUType> typeFromString(const QString &text);

  OSType type() const { return m_type; }
  quint32 unsignedLongValue() const { return m_type; }
  qint64 longValue() const { return m_type; }
  QString stringValue() const;

  std::shared_ptr<AUType> coerceToType() override { return self<AUType>(); }
  // The shared missing-value marker for 'msng', else the wrapper itself.
  QVariant objectValue() override;
  QVariant propertyListValue() override { return data(); }
  using AUDescriptor::isEqual;
  bool isEqual(const AUDescriptor *other) override;

private:
  OSType m_type = 0;
};

// The code the descriptor coerces to as a type; 0 for none or one that does not coerce.
OSType AUTypeCodeOf(const AUDescriptorPtr &descriptor);

class AUDate : public AUDescriptor
{
public:
  explicit AUDate(AEDesc desc);
  explicit AUDate(const QDateTime &date);
  static std::shared_ptr<AUDate> dateDescWithDate(const QDateTime &date);
  static std::shared_ptr<AUDate> dateDescWithCarbonDate(qint64 secondsSince1904);

  QDateTime dateValue();
  std::shared_ptr<AUDate> coerceToDate() override { return self<AUDate>(); }
  QVariant objectValue() override;
  QVariant propertyListValue() override { return objectValue(); }
  using AUDescriptor::isEqual;
  bool isEqual(const AUDescriptor *other) override;

private:
  std::optional<QDateTime> m_date;
};

// Seconds since 1904-01-01 00:00:00 GMT, with the hour of daylight-saving time that the other platform's local
// date records carry.
QDateTime AUDateWithSecondsSince1904(qint64 seconds);
qint64 AUSecondsSince1904(const QDateTime &date);

class AUData : public AUDescriptor
{
public:
  explicit AUData(AEDesc desc);
  explicit AUData(const QByteArray &bytes);

  const QByteArray &bytes() const { return m_bytes; }
  std::shared_ptr<AUData> coerceToData() override { return self<AUData>(); }
  QVariant objectValue() override { return m_bytes; }
  QVariant propertyListValue() override { return m_bytes; }

private:
  QByteArray m_bytes;
};

class AUNull : public AUDescriptor
{
public:
  AUNull();
  explicit AUNull(AEDesc desc);
  static std::shared_ptr<AUNull> null();

  QVariant objectValue() override { return AUNullObject(); }
  QVariant propertyListValue() override { return QVariant(); }
};

// Stands for the scripting value "missing value"; converts to an AUType 'msng'.
class CUMissingValueMarker
{
public:
  static std::shared_ptr<CUMissingValueMarker> marker();
};

} // namespace velmora
