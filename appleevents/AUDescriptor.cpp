/*
 * Wraps event-manager records in shared objects. The base wrapper owns one record and disposes it
 * in its destructor. descriptorWithAEDesc picks the subclass for a record's type, and each
 * coercion asks the event manager for a new record and wraps that in turn. Subclasses for text,
 * numbers, booleans, type codes, dates and data keep a decoded value next to the record. Text and
 * date wrappers decode it lazily and compare by it. Null, true, false and the missing-value marker
 * are shared instances.
 */
#include "appleevents/AUDescriptor.h"

#include "appleevents/AUAppleEvent.h"
#include "appleevents/AUList.h"
#include "appleevents/AUObjectSpecifier.h"

#include "foundation/core/RLCarbonTypes.h"
#include "foundation/core/RLStringUtils.h"

#include <QTimeZone>

#include <cmath>
#include <cstring>
#include <limits>

namespace velmora {

QVariant AUNullObject()
{
  // The null object is a variant holding nullptr_t, and AUIsNullObject tests for exactly that meta
  // type.
  return QVariant::fromValue(nullptr);
}

bool AUIsNullObject(const QVariant &value)
{
  return value.metaType() == QMetaType::fromType<std::nullptr_t>();
}

// ---------------------------------------------------------------------------------------------------------------
// AUDescriptor

AUDescriptor::AUDescriptor(AEDesc desc) : m_desc(std::move(desc))
{}

AUDescriptor::~AUDescriptor()
{
  // Every wrapper disposes the record it holds, so a record must not be shared between two
  // wrappers.
  AEDisposeDesc(m_desc);
}

AUDescriptorPtr AUDescriptor::descriptorWithAEDesc(AEDesc desc)
{
  // A type with a wrapper class of its own is wrapped by that class; any other type gets the plain
  // base.
  if (const Class *cls = classForDescriptorType(desc.descriptorType))
    return cls->make(std::move(desc));
  return std::make_shared<AUDescriptor>(std::move(desc));
}

AUDescriptorPtr AUDescriptor::descriptorWithType(DescType type, const void *bytes, qsizetype length)
{
  // A record that cannot be created becomes the empty record before its type is set.
  AEDesc desc = AECreateDesc(type, bytes, length).value_or(AEDesc());
  desc.descriptorType = type; // an unreadable compound record keeps its type with no items
  return descriptorWithAEDesc(std::move(desc));
}

AUDescriptorPtr AUDescriptor::descriptorWithType(DescType type, const QByteArray &data)
{
  return descriptorWithType(type, data.constData(), data.size());
}

AUDescriptorPtr AUDescriptor::descriptorWithType(DescType type, quint32 fourCharCode)
{
  // Always a plain base wrapper, even for a type that has a subclass. A creation failure leaves
  // the empty record.
  return std::make_shared<AUDescriptor>(AECreateDesc(type, &fourCharCode, 4).value_or(AEDesc()));
}

AUDescriptorPtr AUDescriptor::nullDescriptor()
{
  // One instance shared by all callers.
  static const AUDescriptorPtr shared = std::make_shared<AUDescriptor>(AENullDesc());
  return shared;
}

QString AUDescriptor::typeString() const
{
  return stringWithOSType(m_desc.descriptorType);
}

qsizetype AUDescriptor::dataSize() const
{
  return AEGetDescDataSize(m_desc);
}

QByteArray AUDescriptor::data() const
{
  // An empty record answers a null byte array, which makes objectValue answer an invalid variant.
  if (dataSize() == 0)
    return QByteArray();
  return AEGetDescData(m_desc);
}

// Copies at most length bytes and answers the count copied; a zero or negative length copies
// nothing and answers 0.
qsizetype AUDescriptor::getBytes(void *buffer, qsizetype length) const
{
  const QByteArray bytes = AEGetDescData(m_desc);
  const qsizetype n = std::min(length, bytes.size());
  if (n > 0)
    std::memcpy(buffer, bytes.constData(), size_t(n));
  return std::max<qsizetype>(n, 0);
}

AUDescriptorPtr AUDescriptor::coerceToDescriptorType(DescType type)
{
  RLResult<AEDesc> coerced = AECoerceDesc(m_desc, type);
  // Only errAECoercionFail means "no coercion" and answers null. Any other failure still answers a
  // wrapper, around the null record.
  if (!coerced && coerced.error().code() == AE::errAECoercionFail)
    return nullptr;
  return descriptorWithAEDesc(std::move(coerced).value_or(AENullDesc()));
}

AUDescriptorPtr AUDescriptor::parameterDescriptor(AEKeyword key)
{
  RLResult<AEDesc> desc = AEGetParamDesc(m_desc, key, AE::typeWildCard);
  if (!desc)
    return nullptr;
  return descriptorWithAEDesc(std::move(*desc));
}

std::shared_ptr<AUString> AUDescriptor::coerceToString()
{
  return coerceTo<AUString>(AE::typeUnicodeText);
}
std::shared_ptr<AUType> AUDescriptor::coerceToType()
{
  return coerceTo<AUType>(AE::typeType);
}
std::shared_ptr<AUBoolean> AUDescriptor::coerceToBoolean()
{
  return coerceTo<AUBoolean>(AE::typeBoolean);
}
std::shared_ptr<AUNumber> AUDescriptor::coerceToShort()
{
  return coerceTo<AUNumber>(AE::typeSInt16);
}
std::shared_ptr<AUNumber> AUDescriptor::coerceToLong()
{
  return coerceTo<AUNumber>(AE::typeSInt32);
}
std::shared_ptr<AUNumber> AUDescriptor::coerceToUnsignedLong()
{
  return coerceTo<AUNumber>(AE::typeUInt32);
}
std::shared_ptr<AUNumber> AUDescriptor::coerceToLongLong()
{
  return coerceTo<AUNumber>(AE::typeSInt64);
}
std::shared_ptr<AUNumber> AUDescriptor::coerceToFloat()
{
  return coerceTo<AUNumber>(AE::typeIEEE32BitFloatingPoint);
}
std::shared_ptr<AUNumber> AUDescriptor::coerceToDouble()
{
  return coerceTo<AUNumber>(AE::typeIEEE64BitFloatingPoint);
}
std::shared_ptr<AUDate> AUDescriptor::coerceToDate()
{
  return coerceTo<AUDate>(AE::typeLongDateTime);
}
std::shared_ptr<AUData> AUDescriptor::coerceToData()
{
  return coerceTo<AUData>(AE::typeData);
}
std::shared_ptr<AUList> AUDescriptor::coerceToList()
{
  return coerceTo<AUList>(AE::typeAEList);
}
std::shared_ptr<AURecord> AUDescriptor::coerceToRecord()
{
  return coerceTo<AURecord>(AE::typeAERecord);
}
std::shared_ptr<AUObjectSpecifier> AUDescriptor::coerceToObjectSpecifier()
{
  return coerceTo<AUObjectSpecifier>(AE::typeObjectSpecifier);
}
std::shared_ptr<AUAlias> AUDescriptor::coerceToAlias()
{
  return coerceTo<AUAlias>(AE::typeAlias);
}
std::shared_ptr<AUBookmark> AUDescriptor::coerceToBookmark()
{
  return coerceTo<AUBookmark>(AE::typeBookmarkData);
}
std::shared_ptr<AUAppleEvent> AUDescriptor::coerceToAppleEvent()
{
  return coerceTo<AUAppleEvent>(AE::typeAppleEvent);
}

QVariant AUDescriptor::objectValue()
{
  const QByteArray bytes = data();
  return bytes.isNull() ? QVariant() : QVariant(bytes);
}

QVariant AUDescriptor::propertyListValue()
{
  return objectValue();
}

QString AUDescriptor::description()
{
  return defaultDescription();
}

QString AUDescriptor::defaultDescription() const
{
  return AEPrintDesc(m_desc);
}

QString AUDescriptor::dataDescription()
{
  return QStringLiteral("%1 bytes of data").arg(dataSize());
}

// Equal when it is the same object, or when both records have the same type, size and bytes. A
// null other is never equal.
bool AUDescriptor::baseIsEqual(const AUDescriptor *other)
{
  if (!other)
    return false;
  if (other == this)
    return true;
  if (other->descriptorType() != descriptorType() || other->dataSize() != dataSize())
    return false;
  return AEGetDescData(other->m_desc) == AEGetDescData(m_desc);
}

bool AUDescriptor::isEqual(const AUDescriptor *other)
{
  return baseIsEqual(other);
}

// ---------------------------------------------------------------------------------------------------------------
// AUString

AUString::AUString(AEDesc desc) : AUDescriptor(std::move(desc))
{}

// Keeps the text and builds a 'utf8' record from it. The record constructor above leaves the text
// empty until stringValue decodes it.
AUString::AUString(const QString &string) : m_string(string)
{
  const QByteArray utf8 = string.toUtf8();
  m_desc = AECreateDesc(AE::typeUTF8Text, utf8.constData(), utf8.size()).value_or(AEDesc());
}

std::shared_ptr<AUString> AUString::stringDescWithString(const QString &string)
{
  return std::make_shared<AUString>(string);
}

// The bytes are stored as they are, under typeChar.
std::shared_ptr<AUString> AUString::stringDescWithCString(const QByteArray &macRoman)
{
  return std::make_shared<AUString>(
      AECreateDesc(AE::typeChar, macRoman.constData(), macRoman.size()).value_or(AEDesc()));
}

// Decodes only typeChar, as Mac Roman, and typeUnicodeText, as two-byte units in host order, and
// caches the result. Six bytes give three characters; a fifth byte gives none. Any other type
// answers a null string and caches nothing.
QString AUString::stringValue()
{
  if (!m_string) {
    const QByteArray bytes = AEGetDescData(m_desc);
    if (descriptorType() == AE::typeChar)
      m_string = RLStringFromMacRoman(bytes);
    else if (descriptorType() == AE::typeUnicodeText)
      m_string = QString(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
    else
      return QString();
  }
  return *m_string;
}

std::shared_ptr<AUString> AUString::coerceToString()
{
  // Returns itself when it has text or a type that stringValue can read; anything else is coerced
  // to Unicode text.
  if (m_string || descriptorType() == AE::typeUnicodeText || descriptorType() == AE::typeChar)
    return self<AUString>();
  return AUDescriptor::coerceToString();
}

QVariant AUString::objectValue()
{
  // A received 'utf8' record has no stringValue of its own; its plain value is still its text.
  auto text = coerceToString();
  const QString s = text ? text->stringValue() : QString();
  return s.isNull() ? QVariant() : QVariant(s);
}

QString AUString::dataDescription()
{
  return QLatin1Char('"') + stringValue() + QLatin1Char('"');
}

bool AUString::isEqual(const AUDescriptor *other)
{
  // Texts are compared as the plain values read them: a received 'utf8' record has no stringValue, and two
  // such records would otherwise be equal whatever their bytes. Without text on either side the bytes decide.
  if (auto *string = dynamic_cast<const AUString *>(other)) {
    const QVariant mine = objectValue();
    const QVariant theirs = const_cast<AUString *>(string)->objectValue();
    if (mine.isValid() && theirs.isValid())
      return mine.toString() == theirs.toString();
  }
  return baseIsEqual(other);
}

// Builds a Pascal string: one length byte followed by the Mac Roman bytes, so "abc" becomes 4
// bytes whose first byte is 3. Text that Mac Roman cannot hold, or that is longer than 255 bytes,
// gives an empty array.
QByteArray AUPString(const QString &string)
{
  const std::optional<QByteArray> roman = RLMacRomanFromString(string);
  if (!roman || roman->size() > 255)
    return QByteArray();
  return char(roman->size()) + *roman;
}

// ---------------------------------------------------------------------------------------------------------------
// AUNumber

namespace {

// Stores the value's bytes in host order. A creation failure gives the empty record.
template <typename T>
AEDesc plainDesc(DescType type, T value)
{
  return AECreateDesc(type, &value, sizeof(T)).value_or(AEDesc());
}

// The record must hold exactly sizeof(T) bytes; for example, a 2-byte record read as qint32 fails
// and leaves *value unchanged.
template <typename T>
bool readValue(const AEDesc &desc, T *value)
{
  const QByteArray bytes = AEGetDescData(desc);
  if (bytes.size() != qsizetype(sizeof(T)))
    return false;
  std::memcpy(value, bytes.constData(), sizeof(T));
  return true;
}

} // namespace

// Reads the six numeric types. A size mismatch marks the wrapper invalid and clears the number, so
// every value accessor answers 0.
AUNumber::AUNumber(AEDesc desc) : AUDescriptor(std::move(desc))
{
  switch (descriptorType()) {
  case AE::typeSInt16: {
    qint16 v;
    m_valid = readValue(m_desc, &v);
    m_number = QVariant::fromValue(v);
    break;
  }
  case AE::typeSInt32: {
    qint32 v;
    m_valid = readValue(m_desc, &v);
    m_number = QVariant::fromValue(v);
    break;
  }
  case AE::typeUInt32: {
    quint32 v;
    m_valid = readValue(m_desc, &v);
    m_number = QVariant::fromValue(v);
    break;
  }
  case AE::typeSInt64: {
    qint64 v;
    m_valid = readValue(m_desc, &v);
    m_number = QVariant::fromValue(v);
    break;
  }
  case AE::typeIEEE32BitFloatingPoint: {
    float v;
    m_valid = readValue(m_desc, &v);
    m_number = QVariant::fromValue(v);
    break;
  }
  case AE::typeIEEE64BitFloatingPoint: {
    double v;
    m_valid = readValue(m_desc, &v);
    m_number = QVariant::fromValue(v);
    break;
  }
  default:
    break;
  }
  if (!m_valid)
    m_number = QVariant();
}

// Maps each integer type to the smallest record that holds it. A UShort goes to SInt32, so values
// above 32767 still fit. An unsigned 64-bit value fits only up to the qint64 maximum; 2^63, for
// example, builds no record and leaves the type 0. The original variant is kept as it came.
AUNumber::AUNumber(const QVariant &number) : m_number(number)
{
  bool ok = true;
  switch (number.metaType().id()) {
  case QMetaType::Char:
  case QMetaType::SChar:
  case QMetaType::UChar:
  case QMetaType::Short:
    m_desc = plainDesc(AE::typeSInt16, number.value<qint16>());
    break;
  case QMetaType::UShort:
  case QMetaType::Int:
    m_desc = plainDesc(AE::typeSInt32, number.value<qint32>());
    break;
  case QMetaType::UInt:
    m_desc = plainDesc(AE::typeUInt32, number.value<quint32>());
    break;
  case QMetaType::Long:
  case QMetaType::LongLong:
    m_desc = plainDesc(AE::typeSInt64, number.value<qint64>());
    break;
  case QMetaType::ULong:
  case QMetaType::ULongLong: {
    const quint64 v = number.toULongLong(&ok);
    if (ok && v <= quint64(std::numeric_limits<qint64>::max()))
      m_desc = plainDesc(AE::typeSInt64, qint64(v));
    break;
  }
  case QMetaType::Float:
    m_desc = plainDesc(AE::typeIEEE32BitFloatingPoint, number.value<float>());
    break;
  case QMetaType::Double:
    m_desc = plainDesc(AE::typeIEEE64BitFloatingPoint, number.value<double>());
    break;
  default:
    break;
  }
}

std::shared_ptr<AUNumber> AUNumber::numberDescWithNumber(const QVariant &number)
{
  auto result = std::make_shared<AUNumber>(number);
  return result->isValid() ? result : nullptr;
}

std::shared_ptr<AUNumber> AUNumber::numberDescWithShort(qint16 value)
{
  return numberDescWithNumber(QVariant::fromValue(value));
}
std::shared_ptr<AUNumber> AUNumber::numberDescWithInt(qint32 value)
{
  return numberDescWithNumber(QVariant::fromValue(value));
}
std::shared_ptr<AUNumber> AUNumber::numberDescWithInteger(qint64 value)
{
  return numberDescWithNumber(QVariant::fromValue(value));
}
std::shared_ptr<AUNumber> AUNumber::numberDescWithUnsignedInt(quint32 value)
{
  return numberDescWithNumber(QVariant::fromValue(value));
}
std::shared_ptr<AUNumber> AUNumber::numberDescWithLong(qint32 value)
{
  return numberDescWithNumber(QVariant::fromValue(value));
}
std::shared_ptr<AUNumber> AUNumber::numberDescWithUnsignedLong(quint32 value)
{
  return numberDescWithNumber(QVariant::fromValue(value));
}
std::shared_ptr<AUNumber> AUNumber::numberDescWithLongLong(qint64 value)
{
  return numberDescWithNumber(QVariant::fromValue(value));
}
std::shared_ptr<AUNumber> AUNumber::numberDescWithFloat(float value)
{
  return numberDescWithNumber(QVariant::fromValue(value));
}
std::shared_ptr<AUNumber> AUNumber::numberDescWithDouble(double value)
{
  return numberDescWithNumber(QVariant::fromValue(value));
}

// A number that was never read is an invalid variant, and value<T>() then answers 0.
qint16 AUNumber::shortValue() const
{
  return m_number.value<qint16>();
}
qint32 AUNumber::intValue() const
{
  return m_number.value<qint32>();
}
quint32 AUNumber::unsignedIntValue() const
{
  return m_number.value<quint32>();
}
qint64 AUNumber::longLongValue() const
{
  return m_number.value<qint64>();
}
quint64 AUNumber::unsignedLongLongValue() const
{
  return m_number.value<quint64>();
}
float AUNumber::floatValue() const
{
  return m_number.value<float>();
}
double AUNumber::doubleValue() const
{
  return m_number.value<double>();
}
QString AUNumber::stringValue() const
{
  return m_number.toString();
}

namespace {

bool isFloating(const QVariant &n)
{
  return n.metaType().id() == QMetaType::Float || n.metaType().id() == QMetaType::Double;
}

// The kept number as an integer inside [min, max], when it is one (reals are rounded; NaN and values outside
// the range have none, so a coercion never wraps around).
template <typename T>
std::optional<T> integerIn(const QVariant &n)
{
  if (!n.isValid())
    return std::nullopt;
  // Reals round half away from zero, so 2.5 gives 3 and -2.5 gives -3 before the range test.
  if (isFloating(n)) {
    const double d = std::round(n.toDouble());
    if (!std::isfinite(d) || d < double(std::numeric_limits<T>::min()) || d > double(std::numeric_limits<T>::max()))
      return std::nullopt;
    return T(d);
  }
  if (n.metaType().id() == QMetaType::ULongLong || n.metaType().id() == QMetaType::ULong) {
    const quint64 v = n.toULongLong();
    if (v > quint64(std::numeric_limits<T>::max()))
      return std::nullopt;
    return T(v);
  }
  const qint64 v = n.toLongLong();
  // The v > 0 test keeps the unsigned comparison away from negatives. For quint32, -1 already
  // fails the minimum test, and 40000 fails qint16 by its maximum.
  if (v < qint64(std::numeric_limits<T>::min()) || (v > 0 && quint64(v) > quint64(std::numeric_limits<T>::max())))
    return std::nullopt;
  return T(v);
}

} // namespace

// The same type answers itself. A number outside the range answers null instead of wrapping
// around.
std::shared_ptr<AUNumber> AUNumber::coerceToShort()
{
  if (descriptorType() == AE::typeSInt16)
    return self<AUNumber>();
  const auto v = integerIn<qint16>(m_number);
  return v ? numberDescWithShort(*v) : nullptr;
}

std::shared_ptr<AUNumber> AUNumber::coerceToLong()
{
  if (descriptorType() == AE::typeSInt32)
    return self<AUNumber>();
  const auto v = integerIn<qint32>(m_number);
  return v ? numberDescWithLong(*v) : nullptr;
}

std::shared_ptr<AUNumber> AUNumber::coerceToUnsignedLong()
{
  if (descriptorType() == AE::typeUInt32)
    return self<AUNumber>();
  const auto v = integerIn<quint32>(m_number);
  return v ? numberDescWithUnsignedLong(*v) : nullptr;
}

std::shared_ptr<AUNumber> AUNumber::coerceToLongLong()
{
  if (descriptorType() == AE::typeSInt64)
    return self<AUNumber>();
  const auto v = integerIn<qint64>(m_number);
  return v ? numberDescWithLongLong(*v) : nullptr;
}

// Any valid number converts, with no range test, so precision can be lost.
std::shared_ptr<AUNumber> AUNumber::coerceToFloat()
{
  if (descriptorType() == AE::typeIEEE32BitFloatingPoint)
    return self<AUNumber>();
  if (!m_number.isValid())
    return nullptr;
  return numberDescWithFloat(m_number.toFloat());
}

std::shared_ptr<AUNumber> AUNumber::coerceToDouble()
{
  if (descriptorType() == AE::typeIEEE64BitFloatingPoint)
    return self<AUNumber>();
  if (!m_number.isValid())
    return nullptr;
  return numberDescWithDouble(m_number.toDouble());
}

QString AUNumber::description()
{
  // The type shown is the variant's meta-type id, not the record's type code.
  return QStringLiteral("%1 (type %2)").arg(m_number.toString()).arg(m_number.metaType().id());
}

// ---------------------------------------------------------------------------------------------------------------
// AUBoolean, AUType

AUBoolean::AUBoolean(AEDesc desc) : AUDescriptor(std::move(desc))
{
  const QByteArray bytes = AEGetDescData(m_desc);
  // A typeTrue record is true whatever its bytes. Otherwise the first byte decides, and an empty
  // record is false.
  m_value = descriptorType() == AE::typeTrue || (!bytes.isEmpty() && bytes.at(0) != 0);
}

AUBoolean::AUBoolean(bool value) : AUDescriptor(plainDesc(AE::typeBoolean, quint8(value ? 1 : 0))), m_value(value)
{}

std::shared_ptr<AUBoolean> AUBoolean::trueBoolean()
{
  static const auto shared = std::make_shared<AUBoolean>(true);
  return shared;
}

std::shared_ptr<AUBoolean> AUBoolean::falseBoolean()
{
  static const auto shared = std::make_shared<AUBoolean>(false);
  return shared;
}

AUType::AUType(AEDesc desc) : AUDescriptor(std::move(desc))
{
  // The code is taken only from a record of exactly 4 bytes; any other size leaves m_type unread.
  quint32 code = 0;
  if (readValue(m_desc, &code))
    m_type = code;
}

AUType::AUType(OSType code, Kind kind)
    : AUDescriptor(plainDesc(kind == Kind::Enumerated ? AE::typeEnumerated : AE::typeType, code)), m_type(code)
{}

std::shared_ptr<AUType> AUType::typeWithType(OSType code)
{
  return std::make_shared<AUType>(code, Kind::Type);
}

std::shared_ptr<AUType> AUType::typeWithEnumeratedType(OSType code)
{
  return std::make_shared<AUType>(code, Kind::Enumerated);
}

std::shared_ptr<AUType> AUType::typeFromString(const QString &text)
{
  return typeWithType(fourCharCode(text));
}

QString AUType::stringValue() const
{
  return stringWithOSType(m_type);
}

QVariant AUType::objectValue()
{
  // The missing-value code becomes the shared marker, which convertToDescriptor maps back to this
  // type. Any other code is its own wrapper.
  if (m_type == AE::typeMissingValue)
    return QVariant::fromValue(CUMissingValueMarker::marker());
  return QVariant::fromValue(AUDescriptorPtr(shared_from_this()));
}

bool AUType::isEqual(const AUDescriptor *other)
{
  auto *type = dynamic_cast<const AUType *>(other);
  // Only the codes are compared, so a type and an enumerated value with the same code are equal.
  return type && type->m_type == m_type;
}

// ---------------------------------------------------------------------------------------------------------------
// AUDate

QDateTime AUDateWithSecondsSince1904(qint64 seconds)
{
  // Adds the seconds to 1904-01-01 00:00 UTC, then subtracts an hour when the result falls in
  // daylight time in the system zone. AUSecondsSince1904 adds that hour back for a date in
  // daylight time.
  const QDateTime epoch(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC);
  QDateTime date = epoch.addSecs(seconds);
  if (QTimeZone::systemTimeZone().isDaylightTime(date))
    date = date.addSecs(-3600);
  return date;
}

qint64 AUSecondsSince1904(const QDateTime &date)
{
  const QDateTime epoch(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC);
  qint64 seconds = epoch.secsTo(date);
  if (QTimeZone::systemTimeZone().isDaylightTime(date))
    seconds += 3600;
  return seconds;
}

AUDate::AUDate(AEDesc desc) : AUDescriptor(std::move(desc))
{}

AUDate::AUDate(const QDateTime &date) : AUDescriptor(plainDesc(AE::typeLongDateTime, AUSecondsSince1904(date)))
{}

std::shared_ptr<AUDate> AUDate::dateDescWithDate(const QDateTime &date)
{
  return std::make_shared<AUDate>(date);
}

std::shared_ptr<AUDate> AUDate::dateDescWithCarbonDate(qint64 secondsSince1904)
{
  // The seconds are stored as given, with no daylight-time adjustment.
  return std::make_shared<AUDate>(plainDesc(AE::typeLongDateTime, secondsSince1904));
}

QDateTime AUDate::dateValue()
{
  // Cached only after a successful read; a record of the wrong size answers an invalid date each
  // time.
  if (!m_date) {
    qint64 seconds = 0;
    if (!readValue(m_desc, &seconds))
      return QDateTime();
    m_date = AUDateWithSecondsSince1904(seconds);
  }
  return *m_date;
}

QVariant AUDate::objectValue()
{
  const QDateTime date = dateValue();
  return date.isValid() ? QVariant(date) : QVariant();
}

bool AUDate::isEqual(const AUDescriptor *other)
{
  // Two dates compare by their decoded time, not by their bytes.
  if (auto *date = dynamic_cast<const AUDate *>(other))
    return const_cast<AUDate *>(date)->dateValue() == dateValue();
  return baseIsEqual(other);
}

// ---------------------------------------------------------------------------------------------------------------
// AUData, AUNull, marker

AUData::AUData(AEDesc desc) : AUDescriptor(std::move(desc)), m_bytes(AEGetDescData(m_desc))
{}

AUData::AUData(const QByteArray &bytes)
{
  // If the record cannot be created, both the record and the kept bytes stay empty.
  if (RLResult<AEDesc> desc = AECreateDesc(AE::typeData, bytes.constData(), bytes.size())) {
    m_desc = std::move(*desc);
    m_bytes = bytes;
  }
}

AUNull::AUNull() : AUDescriptor(AENullDesc())
{}

AUNull::AUNull(AEDesc desc) : AUDescriptor(std::move(desc))
{}

std::shared_ptr<AUNull> AUNull::null()
{
  // One shared instance; AUIsNullObject values convert to it.
  static const auto shared = std::make_shared<AUNull>();
  return shared;
}

std::shared_ptr<CUMissingValueMarker> CUMissingValueMarker::marker()
{
  static const auto shared = std::make_shared<CUMissingValueMarker>();
  return shared;
}

OSType AUTypeCodeOf(const AUDescriptorPtr &descriptor)
{
  // Answers 0 for a null descriptor or one that does not coerce to a type.
  auto type = descriptor ? descriptor->coerceToType() : nullptr;
  return type ? type->type() : 0;
}

} // namespace velmora
