/*
 * Decodes raw property-list values into typed results: numbers are classified and range-checked,
 * and the keyed, unkeyed and single-value containers read from one shared decoder state. A
 * KLDecoder is a handle to a shared State holding a stack of current values, the coding path and
 * the user info. Every copy of the decoder, including the copies that containers keep, sees that
 * same stack, so each push made by unbox must be matched by a pop. numberFrom sorts a raw value
 * into a Number by kind; signedValue, unsignedValue and floatValue then narrow it to the target
 * type, failing instead of wrapping. Each failure here is an RLError built by decodingError, with
 * text naming the path or key.
 */
#include "appfoundation/coding/KLDictionaryDecoder.h"

#include "foundation/core/RLReferenceDate.h"
#include "foundation/core/RLVariantTypes.h"
#include "foundation/defaults/RLFormatter.h"

#include <QTimeZone>

#include <cmath>

namespace velmora {

KLCodingKey KLCodingKey::index(qint64 position)
{
  // Position 3 gives the text "Index 3" with intValue 3, so equality compares both the text and
  // the number.
  return KLCodingKey{QStringLiteral("Index %1").arg(position), position};
}

QString KLCodingPathDescription(const KLCodingPath &path)
{
  QStringList parts;
  for (const KLCodingKey &key : path)
    parts << key.stringValue;
  // An empty path gives "[]", and the keys "a" and "Index 2" give "[a, Index 2]".
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// ---------------------------------------------------------------------------------------------------------------
// Numbers

namespace kl_coding_detail {

RLError decodingError(const QString &description)
{
  return RLError::errorWithDescription(description);
}

QString valueDescription(const QVariant &value)
{
  return RLFormatDescription(value);
}

bool isFloatType(const QVariant &value)
{
  return RLIsFloatingTypeId(value.typeId());
}

RLResult<Number> numberFrom(const QVariant &value, const KLCodingPath &path)
{
  Number number;
  const int type = value.typeId();
  // Bool is tested first so a Boolean keeps Kind::Boolean; it is stored as 0 or 1 in signedValue,
  // so the range checks treat it like a signed integer.
  if (type == QMetaType::Bool) {
    number.kind = Number::Kind::Boolean;
    number.signedValue = value.toBool() ? 1 : 0;
    return number;
  }
  if (RLIsUnsignedIntegerTypeId(type)) {
    number.kind = Number::Kind::Unsigned;
    number.unsignedValue = value.toULongLong();
    return number;
  }
  if (RLIsIntegerTypeId(type)) {
    number.kind = Number::Kind::Signed;
    number.signedValue = value.toLongLong();
    return number;
  }
  if (RLIsFloatingTypeId(type)) {
    number.kind = Number::Kind::Floating;
    number.floatingValue = value.toDouble();
    return number;
  }
  // A valid date becomes floating seconds since the reference date; an invalid date falls through
  // to the failure below.
  if (type == QMetaType::QDateTime && value.toDateTime().isValid()) {
    number.kind = Number::Kind::Floating;
    number.floatingValue = RLReferenceSecondsFromDate(value.toDateTime());
    return number;
  }
  // An invalid QVariant is shown as "<null>"; keyed decode passes one when the key is absent.
  const QString shown = value.isValid() ? valueDescription(value) : QStringLiteral("<null>");
  return RLFailure(decodingError(
      QStringLiteral("Tried to decode non-number value at %1: value %2").arg(KLCodingPathDescription(path), shown)));
}

bool boolValue(const Number &number)
{
  // Any nonzero value is true: 0.5 gives true and unsigned 0 gives false.
  switch (number.kind) {
  case Number::Kind::Boolean:
  case Number::Kind::Signed:
    return number.signedValue != 0;
  case Number::Kind::Unsigned:
    return number.unsignedValue != 0;
  case Number::Kind::Floating:
    return number.floatingValue != 0;
  }
  // Reached only for a kind outside the enum.
  return false;
}

namespace {

RLError outOfRange(const QString &shown, const KLCodingPath &path)
{
  return decodingError(
      QStringLiteral("Tried to decode out-of-range number at %1: value %2").arg(KLCodingPathDescription(path), shown));
}

} // namespace

RLResult<qint64> signedValue(const Number &number, qint64 minimum, qint64 maximum, const KLCodingPath &path)
{
  switch (number.kind) {
  case Number::Kind::Boolean:
  case Number::Kind::Signed:
    if (number.signedValue < minimum || number.signedValue > maximum)
      return RLFailure(outOfRange(QString::number(number.signedValue), path));
    return number.signedValue;
  case Number::Kind::Unsigned:
    // An unsigned value cannot be below the minimum, so only the maximum is checked: 200 fails for
    // qint8 because 200 > 127.
    if (number.unsignedValue > quint64(maximum))
      return RLFailure(outOfRange(QString::number(number.unsignedValue), path));
    return qint64(number.unsignedValue);
  case Number::Kind::Floating: {
    // The platform truncates a fraction; a value outside the type (or not a number) is refused.
    const double truncated = std::trunc(number.floatingValue);
    // double(INT64_MAX) rounds up to 2^63, so the limit 2^63 must be tested on its own to refuse
    // it before the cast. Example: 2.9 truncates to 2, and 300.0 fails for qint8. Plus infinity
    // fails on 2^63 and minus infinity fails on the minimum.
    if (std::isnan(truncated) || truncated < double(minimum) || truncated >= std::ldexp(1.0, 63) ||
        truncated > double(maximum))
      return RLFailure(outOfRange(QString::number(number.floatingValue), path));
    return qint64(truncated);
  }
  }
  return qint64(0);
}

RLResult<quint64> unsignedValue(const Number &number, quint64 maximum, const KLCodingPath &path)
{
  switch (number.kind) {
  case Number::Kind::Boolean:
  case Number::Kind::Signed:
    // Negative values are refused, so -1 fails for quint32, while true gives 1.
    if (number.signedValue < 0 || quint64(number.signedValue) > maximum)
      return RLFailure(outOfRange(QString::number(number.signedValue), path));
    return quint64(number.signedValue);
  case Number::Kind::Unsigned:
    if (number.unsignedValue > maximum)
      return RLFailure(outOfRange(QString::number(number.unsignedValue), path));
    return number.unsignedValue;
  case Number::Kind::Floating: {
    const double truncated = std::trunc(number.floatingValue);
    // 2^64 is checked for the same reason as 2^63 above. -0.5 truncates to -0, which is not < 0,
    // so it decodes as 0.
    if (std::isnan(truncated) || truncated < 0 || truncated >= std::ldexp(1.0, 64) || truncated > double(maximum))
      return RLFailure(outOfRange(QString::number(number.floatingValue), path));
    return quint64(truncated);
  }
  }
  return quint64(0);
}

// Never fails; an unsigned value above 2^53 may lose precision in the double.
RLResult<double> doubleValue(const Number &number)
{
  switch (number.kind) {
  case Number::Kind::Boolean:
  case Number::Kind::Signed:
    return double(number.signedValue);
  case Number::Kind::Unsigned:
    return double(number.unsignedValue);
  case Number::Kind::Floating:
    return number.floatingValue;
  }
  return 0.0;
}

RLResult<float> floatValue(const Number &number, const KLCodingPath &path)
{
  const double value = *doubleValue(number);
  // Only finite magnitudes beyond the float maximum are refused: 1e39 fails, while infinity and
  // NaN pass through as they are.
  if (std::isfinite(value) && std::fabs(value) > double(std::numeric_limits<float>::max()))
    return RLFailure(outOfRange(QString::number(value), path));
  return float(value);
}

} // namespace kl_coding_detail

// ---------------------------------------------------------------------------------------------------------------
// The decoder

struct KLDecoder::State
{
  // A stack whose last entry is the current value; the top value stays first and unbox never pops
  // it.
  QVariantList containers;
  // Grows only through pushCodingKey, which keyed number decodes use around each conversion.
  KLCodingPath codingPath;
  QVariantMap userInfo;
};

KLDecoder::KLDecoder(const QVariant &topValue, const QVariantMap &userInfo) : m_state(std::make_shared<State>())
{
  // Seeding the stack makes currentValue valid from the start.
  m_state->containers.append(topValue);
  m_state->userInfo = userInfo;
}

KLCodingPath KLDecoder::codingPath() const
{
  return m_state->codingPath;
}

QVariantMap KLDecoder::userInfo() const
{
  return m_state->userInfo;
}

const QVariant &KLDecoder::currentValue() const
{
  // Needs at least one entry, which holds as long as each pop matches an earlier push.
  return m_state->containers.constLast();
}

void KLDecoder::push(const QVariant &value) const
{
  m_state->containers.append(value);
}

void KLDecoder::pop() const
{
  m_state->containers.removeLast();
}

void KLDecoder::pushCodingKey(const KLCodingKey &key) const
{
  m_state->codingPath.append(key);
}

void KLDecoder::popCodingKey() const
{
  m_state->codingPath.removeLast();
}

RLResult<KLKeyedDecodingContainer> KLDecoder::container() const
{
  const QVariant &value = currentValue();
  if (value.typeId() != QMetaType::QVariantMap)
    return RLFailure(
        kl_coding_detail::decodingError(QStringLiteral("Tried to decode using keyed container for non-dictionary ") +
                                        kl_coding_detail::valueDescription(value)));
  // The map is copied into the container together with a snapshot of the current coding path.
  return KLKeyedDecodingContainer(*this, value.toMap(), codingPath());
}

RLResult<KLUnkeyedDecodingContainer> KLDecoder::unkeyedContainer() const
{
  const QVariant &value = currentValue();
  if (value.typeId() != QMetaType::QVariantList)
    return RLFailure(
        kl_coding_detail::decodingError(QStringLiteral("Tried to decode using unkeyed container for non-array ") +
                                        kl_coding_detail::valueDescription(value)));
  return KLUnkeyedDecodingContainer(*this, value.toList(), codingPath());
}

KLSingleValueDecodingContainer KLDecoder::singleValueContainer() const
{
  return KLSingleValueDecodingContainer(*this, currentValue());
}

RLResult<QDateTime> KLDecodable<QDateTime>::decode(KLDecoder &decoder)
{
  // Goes through the single-value double decode, so an integer count of seconds fails as a
  // non-float number, while a stored date passes because numberFrom makes it Floating.
  RLResult<double> seconds = decoder.singleValueContainer().decode<double>();
  if (!seconds)
    return RLFailure(seconds.error());
  // Seconds are rounded to whole milliseconds: 1.0005 s becomes llround(1000.5) = 1001 ms.
  return RLReferenceDate().addMSecs(qint64(std::llround(*seconds * 1000.0)));
}

// ---------------------------------------------------------------------------------------------------------------
// Containers

namespace {

using kl_coding_detail::decodingError;

RLError noSuperDecoders()
{
  return decodingError(QStringLiteral("KLDictionaryDecoder doesn't support super decoders"));
}

RLError notADictionaryAt(const KLCodingPath &path)
{
  return decodingError(QStringLiteral("Tried to decode from non-dictionary keyed container at ") +
                       KLCodingPathDescription(path));
}

RLError notAListAt(const KLCodingPath &path)
{
  return decodingError(QStringLiteral("Tried to decode from non-array unkeyed container at ") +
                       KLCodingPathDescription(path));
}

// The value under `key`, which must be there.
RLResult<QVariant> presentValue(const QVariantMap &container, const QString &key)
{
  // Only an absent key fails here; a key that is present with an invalid value is returned.
  if (!container.contains(key))
    return RLFailure(decodingError(QStringLiteral("Tried to decode nil value for key ") + key));
  return container.value(key);
}

} // namespace

KLKeyedDecodingContainer::KLKeyedDecodingContainer(KLDecoder decoder, QVariantMap container, KLCodingPath codingPath)
    : m_decoder(std::move(decoder)), m_container(std::move(container)), m_codingPath(std::move(codingPath))
{}

// The nested container reuses the decoder's current path, and the key is not appended to it.
RLResult<KLKeyedDecodingContainer> KLKeyedDecodingContainer::nestedContainer(const QString &key) const
{
  RLResult<QVariant> value = presentValue(m_container, key);
  if (!value)
    return RLFailure(value.error());
  if (value->typeId() != QMetaType::QVariantMap)
    return RLFailure(notADictionaryAt(m_decoder.codingPath()));
  return KLKeyedDecodingContainer(m_decoder, value->toMap(), m_decoder.codingPath());
}

RLResult<KLUnkeyedDecodingContainer> KLKeyedDecodingContainer::nestedUnkeyedContainer(const QString &key) const
{
  RLResult<QVariant> value = presentValue(m_container, key);
  if (!value)
    return RLFailure(value.error());
  if (value->typeId() != QMetaType::QVariantList)
    return RLFailure(notAListAt(m_decoder.codingPath()));
  return KLUnkeyedDecodingContainer(m_decoder, value->toList(), m_decoder.codingPath());
}

RLResult<KLDecoder> KLKeyedDecodingContainer::superDecoder() const
{
  return RLFailure(noSuperDecoders());
}

KLUnkeyedDecodingContainer::KLUnkeyedDecodingContainer(KLDecoder decoder, QVariantList container,
                                                       KLCodingPath codingPath)
    : m_decoder(std::move(decoder)), m_container(std::move(container)), m_codingPath(std::move(codingPath))
{}

// Reading the current element does not move the position; only successful decodes do.
RLResult<QVariant> KLUnkeyedDecodingContainer::current() const
{
  if (isAtEnd())
    return RLFailure(kl_coding_detail::decodingError(QStringLiteral("Tried to decode past end of array")));
  return m_container.at(m_currentIndex);
}

RLResult<KLKeyedDecodingContainer> KLUnkeyedDecodingContainer::nestedContainer()
{
  RLResult<QVariant> element = current();
  if (!element)
    return RLFailure(element.error());
  if (element->typeId() != QMetaType::QVariantMap)
    return RLFailure(notADictionaryAt(m_decoder.codingPath()));
  // The position advances only after the element proved to be a dictionary.
  ++m_currentIndex;
  return KLKeyedDecodingContainer(m_decoder, element->toMap(), m_decoder.codingPath());
}

RLResult<KLUnkeyedDecodingContainer> KLUnkeyedDecodingContainer::nestedUnkeyedContainer()
{
  // Past the end this reports the non-array error, and the position is left where it is.
  if (isAtEnd() || m_container.at(m_currentIndex).typeId() != QMetaType::QVariantList)
    return RLFailure(notAListAt(m_decoder.codingPath()));
  return KLUnkeyedDecodingContainer(m_decoder, m_container.at(m_currentIndex).toList(), m_decoder.codingPath());
}

RLResult<KLDecoder> KLUnkeyedDecodingContainer::superDecoder() const
{
  return RLFailure(noSuperDecoders());
}

// m_codingPath keeps its default, so single-value errors show the path "[]".
KLSingleValueDecodingContainer::KLSingleValueDecodingContainer(KLDecoder decoder, QVariant container)
    : m_decoder(std::move(decoder)), m_container(std::move(container))
{}

} // namespace velmora
