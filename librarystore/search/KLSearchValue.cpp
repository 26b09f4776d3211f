/*
 * Helpers for byte-count units and date components, and the tagged value of a search criterion:
 * its kind name, text form, variant form, encoding record and decoding. A value encodes as a
 * one-key map from its kind name to a map whose "_0" entry holds the payload; record writes that
 * form and decode reads it back, both naming kinds through one table whose order must match Kind.
 * coerce carries a value across operator changes, and KLSearchDateComponentLimitDate turns "the
 * last N units" into the start of the day N units before a start moment.
 */
#include "librarystore/search/KLSearchValue.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"

#include <QTimeZone>

#include <QLocale>

#include <array>
#include <cmath>
#include <limits>

namespace velmora {

std::optional<KLByteCountUnit> KLByteCountUnitFromRawValue(qint64 rawValue)
{
  // Only raw values 0 to 2 are accepted, so stored data cannot produce an undeclared unit.
  if (rawValue < 0 || rawValue > 2)
    return std::nullopt;
  return KLByteCountUnit(rawValue);
}

// Decimal multipliers: 5 MB is 5000000 bytes, not 5 × 1048576. The trailing 1 is reached only by a
// value outside the enum's cases.
qint64 KLByteCountUnitMultiplier(KLByteCountUnit unit)
{
  switch (unit) {
  case KLByteCountUnit::kb:
    return 1000;
  case KLByteCountUnit::mb:
    return 1000000;
  case KLByteCountUnit::gb:
    return 1000000000;
  }
  return 1;
}

QString KLByteCountUnitName(KLByteCountUnit unit)
{
  switch (unit) {
  case KLByteCountUnit::kb:
    return QStringLiteral("KB");
  case KLByteCountUnit::mb:
    return QStringLiteral("MB");
  case KLByteCountUnit::gb:
    return QStringLiteral("GB");
  }
  return {};
}

std::optional<KLSearchDateComponent> KLSearchDateComponentFromRawValue(qint64 rawValue)
{
  // Components are numbered 1 to 4; 0 and anything above 4 are refused.
  if (rawValue < 1 || rawValue > 4)
    return std::nullopt;
  return KLSearchDateComponent(rawValue);
}

QString KLSearchDateComponentName(KLSearchDateComponent component)
{
  switch (component) {
  case KLSearchDateComponent::days:
    return QStringLiteral("days");
  case KLSearchDateComponent::weeks:
    return QStringLiteral("weeks");
  case KLSearchDateComponent::months:
    return QStringLiteral("months");
  case KLSearchDateComponent::years:
    return QStringLiteral("years");
  }
  return {};
}

const QList<KLSearchDateComponent> &KLSearchDateComponentAllCases()
{
  static const QList<KLSearchDateComponent> all = {KLSearchDateComponent::days, KLSearchDateComponent::weeks,
                                                   KLSearchDateComponent::months, KLSearchDateComponent::years};
  return all;
}

// Steps back `count` units from the calendar day of `startDate` in `timeZone`, dropping the time
// of day, and returns midnight of that day in the same zone. Weeks become days (2 weeks is 14 days
// back), with a multiplication overflow check; the minimum qint64 is refused because negating it
// overflows; months and years must fit in int for QDate. A negative count steps forward. Any
// invalid intermediate date gives none.
std::optional<QDateTime> KLSearchDateComponentLimitDate(KLSearchDateComponent component, const QDateTime &startDate,
                                                        qint64 count, const QTimeZone &timeZone)
{
  if (!startDate.isValid())
    return std::nullopt;
  constexpr qint64 daysPerWeek = 7;
  qint64 amount = count;
  if (component == KLSearchDateComponent::weeks && __builtin_mul_overflow(count, daysPerWeek, &amount))
    return std::nullopt;
  if (amount == std::numeric_limits<qint64>::min())
    return std::nullopt;
  const qint64 back = -amount;
  const QDate day = startDate.toTimeZone(timeZone).date();
  QDate limit;
  switch (component) {
  case KLSearchDateComponent::days:
  case KLSearchDateComponent::weeks:
    limit = day.addDays(back);
    break;
  case KLSearchDateComponent::months:
    if (back < std::numeric_limits<int>::min() || back > std::numeric_limits<int>::max())
      return std::nullopt;
    // QDate::addMonths clamps to the target month's last day, so one month back from the 31st can
    // land on the 30th or earlier.
    limit = day.addMonths(int(back));
    break;
  case KLSearchDateComponent::years:
    if (back < std::numeric_limits<int>::min() || back > std::numeric_limits<int>::max())
      return std::nullopt;
    limit = day.addYears(int(back));
    break;
  }
  if (!limit.isValid())
    return std::nullopt;
  // startOfDay gives the first valid moment of the day in that zone, which need not be 00:00 where
  // a clock change skips midnight.
  QDateTime start = limit.startOfDay(timeZone);
  if (!start.isValid())
    return std::nullopt;
  return start;
}

namespace {

// Indexed by Kind, so the order must match the enum; typeName, record and decode all name kinds
// through this table.
const std::array<QString, 8> &kindNames()
{
  static const std::array<QString, 8> names = {QStringLiteral("boolean"),        QStringLiteral("text"),
                                               QStringLiteral("date"),           QStringLiteral("dateTime"),
                                               QStringLiteral("enumerable"),     QStringLiteral("integer"),
                                               QStringLiteral("byteCountUnits"), QStringLiteral("timeInterval")};
  return names;
}

} // namespace

// date and dateTime convert into each other because both hold a QDateTime; any other kind is kept
// only when it equals this value's kind, and a missing old value gives none.
std::optional<KLSearchValue> KLSearchValue::coerce(const std::optional<KLSearchValue> &old) const
{
  if (!old)
    return std::nullopt;
  if (m_kind == Kind::date && (old->m_kind == Kind::date || old->m_kind == Kind::dateTime))
    return KLSearchValue::date(old->dateValue());
  if (m_kind == Kind::dateTime && (old->m_kind == Kind::date || old->m_kind == Kind::dateTime))
    return KLSearchValue::dateTime(old->dateValue());
  if (old->m_kind == m_kind)
    return old;
  return std::nullopt;
}

bool KLSearchValue::matchesType(const std::optional<KLSearchValue> &other) const
{
  return other && other->m_kind == m_kind;
}

QString KLSearchValue::typeName() const
{
  return kindNames()[size_t(m_kind)];
}

QString KLSearchValue::stringValue() const
{
  switch (m_kind) {
  // byteCountUnits has no text form here and yields an empty string.
  case Kind::boolean:
    return boolValue() ? QStringLiteral("true") : QStringLiteral("false");
  case Kind::text:
    return textValue();
  case Kind::date:
  case Kind::dateTime:
    // No caller shows it; an exact, locale-free form keeps it reproducible.
    return dateValue().toUTC().toString(Qt::ISODateWithMs);
  case Kind::enumerable:
  case Kind::integer:
    return QString::number(integerValue());
  case Kind::byteCountUnits:
    return {};
  // 60 gives "60" and becomes "60.0"; 0.5 stays "0.5"; 1e20 gives "1e+20" in 'g' form, so it is
  // rewritten without exponent and gets ".0". The 'n' and 'i' checks keep "nan" and "inf"
  // unchanged.
  case Kind::timeInterval: {
    // The shortest text that reads back as the same number, with at least one fraction digit.
    QString text = QString::number(timeIntervalValue(), 'g', QLocale::FloatingPointShortest);
    if (text.contains(u'e')) {
      text = QString::number(timeIntervalValue(), 'f', QLocale::FloatingPointShortest);
    }
    if (!text.contains(u'.') && !text.contains(u'n') && !text.contains(u'i'))
      text += QStringLiteral(".0");
    return text;
  }
  }
  return {};
}

QVariant KLSearchValue::value() const
{
  switch (m_kind) {
  case Kind::boolean:
    return boolValue();
  case Kind::text:
    return textValue();
  case Kind::date:
  case Kind::dateTime:
    return dateValue();
  case Kind::enumerable:
  case Kind::integer:
    return QVariant::fromValue(integerValue());
  case Kind::byteCountUnits:
    // The unit is given as its raw integer, which decode reads back through
    // KLByteCountUnitFromRawValue.
    return QVariant::fromValue(qint64(unitValue()));
  case Kind::timeInterval:
    return timeIntervalValue();
  }
  return {};
}

QVariantMap KLSearchValue::record() const
{
  // For example integer(30) becomes {"integer": {"_0": 30}}, the form decode expects.
  return {{typeName(), QVariantMap{{QStringLiteral("_0"), value()}}}};
}

RLResult<KLSearchValue> KLSearchValue::decode(KLDecoder &decoder)
{
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  std::optional<Kind> found;
  int recognised = 0;
  // Exactly one key must be a known kind name; unknown keys alongside it are ignored, while two
  // known keys or none fail.
  for (const QString &key : container->allKeys()) {
    const auto &names = kindNames();
    for (size_t index = 0; index < names.size(); ++index) {
      if (names[index] == key) {
        found = Kind(index);
        ++recognised;
      }
    }
  }
  if (recognised != 1)
    return RLFailure(kl_coding_detail::decodingError(QStringLiteral("Invalid number of keys found, expected one.")));
  RLResult<KLKeyedDecodingContainer> payload = container->nestedContainer(kindNames()[size_t(*found)]);
  if (!payload)
    return RLFailure(payload.error());
  const QString key = QStringLiteral("_0");
  // Forwards the decoder's error, or builds the value from the decoded payload.
  auto wrap = [](auto result, auto make) -> RLResult<KLSearchValue> {
    if (!result)
      return RLFailure(result.error());
    return make(*result);
  };
  switch (*found) {
  case Kind::boolean:
    return wrap(payload->decode<bool>(key), [](bool v) { return KLSearchValue::boolean(v); });
  case Kind::text:
    return wrap(payload->decode<QString>(key), [](const QString &v) { return KLSearchValue::text(v); });
  case Kind::date:
    return wrap(payload->decode<QDateTime>(key), [](const QDateTime &v) { return KLSearchValue::date(v); });
  case Kind::dateTime:
    return wrap(payload->decode<QDateTime>(key), [](const QDateTime &v) { return KLSearchValue::dateTime(v); });
  case Kind::enumerable:
    return wrap(payload->decode<qint64>(key), [](qint64 v) { return KLSearchValue::enumerable(v); });
  case Kind::integer:
    return wrap(payload->decode<qint64>(key), [](qint64 v) { return KLSearchValue::integer(v); });
  case Kind::byteCountUnits: {
    RLResult<qint64> raw = payload->decode<qint64>(key);
    if (!raw)
      return RLFailure(raw.error());
    std::optional<KLByteCountUnit> unit = KLByteCountUnitFromRawValue(*raw);
    if (!unit)
      return RLFailure(kl_coding_detail::decodingError(
          QStringLiteral("Cannot initialize KLByteCountUnit from invalid Int value %1").arg(*raw)));
    return KLSearchValue::byteCountUnits(*unit);
  }
  case Kind::timeInterval: {
    RLResult<double> seconds = payload->decode<double>(key);
    if (!seconds)
      return RLFailure(seconds.error());
    // NaN and infinities are refused, so a decoded interval is always finite.
    if (!std::isfinite(*seconds))
      return RLFailure(kl_coding_detail::decodingError(QStringLiteral("Time interval is not a finite number")));
    return KLSearchValue::timeInterval(*seconds);
  }
  }
  // Reached only by a kind outside the switch's cases.
  return RLFailure(kl_coding_detail::decodingError(QStringLiteral("Invalid number of keys found, expected one.")));
}

} // namespace velmora
