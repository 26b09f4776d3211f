#pragma once

#include "foundation/core/RLResult.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

class QTimeZone;

namespace velmora {

class KLDecoder;

// The unit of a file-size criterion; decimal multiples.
enum class KLByteCountUnit : qint64 {
  kb = 0,
  mb = 1,
  gb = 2,
};
std::optional<KLByteCountUnit> KLByteCountUnitFromRawValue(qint64 rawValue);
qint64 KLByteCountUnitMultiplier(KLByteCountUnit unit);
// The title key: "KB", "MB", "GB".
QString KLByteCountUnitName(KLByteCountUnit unit);

// The calendar unit of an "in the last" criterion.
enum class KLSearchDateComponent : qint64 {
  days = 1,
  weeks = 2,
  months = 3,
  years = 4,
};
std::optional<KLSearchDateComponent> KLSearchDateComponentFromRawValue(qint64 rawValue);
// The title key, lower case because it follows the count: "days", "weeks", "months", "years".
QString KLSearchDateComponentName(KLSearchDateComponent component);
const QList<KLSearchDateComponent> &KLSearchDateComponentAllCases();
// The start of the day of `startDate` in `timeZone`, moved back by `count` units; none when the count does not fit
// the calendar (a product or negation that overflows, a date outside the calendar's range).
std::optional<QDateTime> KLSearchDateComponentLimitDate(KLSearchDateComponent component, const QDateTime &startDate,
                                                        qint64 count, const QTimeZone &timeZone);

// One choice of a value menu: what an `enumerable` value stores, and the title key shown.
struct KLSearchEnumerableValue
{
  qint64 enumValue = 0;
  QString name;
  friend bool operator==(const KLSearchEnumerableValue &, const KLSearchEnumerableValue &) = default;
};

// The value a criterion compares against.
class KLSearchValue
{
public:
  enum class Kind {
    boolean,
    text,
    date,
    dateTime,
    enumerable,
    integer,
    byteCountUnits,
    timeInterval,
  };

  static KLSearchValue boolean(bool value) { return KLSearchValue(Kind::boolean, value); }
  static KLSearchValue text(QString value) { return KLSearchValue(Kind::text, std::move(value)); }
  static KLSearchValue date(QDateTime value) { return KLSearchValue(Kind::date, std::move(value)); }
  static KLSearchValue dateTime(QDateTime value) { return KLSearchValue(Kind::dateTime, std::move(value)); }
  static KLSearchValue enumerable(qint64 value) { return KLSearchValue(Kind::enumerable, value); }
  static KLSearchValue integer(qint64 value) { return KLSearchValue(Kind::integer, value); }
  static KLSearchValue byteCountUnits(KLByteCountUnit unit) { return KLSearchValue(Kind::byteCountUnits, unit); }
  static KLSearchValue timeInterval(double seconds) { return KLSearchValue(Kind::timeInterval, seconds); }

  Kind kind() const { return m_kind; }
  bool boolValue() const { return std::get<bool>(m_payload); }
  const QString &textValue() const { return std::get<QString>(m_payload); }
  const QDateTime &dateValue() const { return std::get<QDateTime>(m_payload); }
  // enumerable and integer.
  qint64 integerValue() const { return std::get<qint64>(m_payload); }
  KLByteCountUnit unitValue() const { return std::get<KLByteCountUnit>(m_payload); }
  double timeIntervalValue() const { return std::get<double>(m_payload); }

  // `old` brought into this value's kind: the same kind unchanged, a date carried between date and dateTime; none
  // otherwise. This value's own payload never enters the result.
  std::optional<KLSearchValue> coerce(const std::optional<KLSearchValue> &old) const;
  bool matchesType(const std::optional<KLSearchValue> &other) const;
  // "boolean", "text", "date", "dateTime", "enumerable", "integer", "byteCountUnits", "timeInterval".
  QString typeName() const;
  QString stringValue() const;
  // The payload as an untyped value (a unit as its raw value).
  QVariant value() const;

  // The keyed record {"<kind>": {"_0": payload}}.
  QVariantMap record() const;
  static RLResult<KLSearchValue> decode(KLDecoder &decoder);

  friend bool operator==(const KLSearchValue &, const KLSearchValue &) = default;

private:
  using Payload = std::variant<bool, QString, QDateTime, qint64, KLByteCountUnit, double>;
  KLSearchValue(Kind kind, Payload payload) : m_kind(kind), m_payload(std::move(payload)) {}

  Kind m_kind;
  Payload m_payload;
};

} // namespace velmora
