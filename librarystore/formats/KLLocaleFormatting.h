#pragma once

#include <QDateTime>
#include <QFlags>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

namespace velmora {

// Dates, byte counts and numbers in a locale, through ICU. The ICU formatters behind them are made once per thread,
// locale and time zone and kept: making one is costly, and an ICU date formatter must not be shared between
// threads. The defaults are the user's current locale (the default QLocale) and time zone, read on every call, so
// later changes of either take effect at once.

// Date and time styles numbered as the platform numbers them.
enum class KLDateStyle { none = 0, shortStyle = 1, medium = 2, longStyle = 3, full = 4 };

// The default date configuration (numeric date with the year in full, then the short time: "2/17/2022, 3:42 PM" in
// English). An invalid date gives the empty text.
QString KLDefaultDateString(const QDateTime &date, const QLocale &locale = QLocale(),
                            const QTimeZone &timeZone = QTimeZone::systemTimeZone());
// The date with the given styles; both `none` gives the default configuration above.
QString KLStyledDateString(const QDateTime &date, KLDateStyle dateStyle, KLDateStyle timeStyle,
                           const QLocale &locale = QLocale(), const QTimeZone &timeZone = QTimeZone::systemTimeZone());

// How a byte count is scaled, numbered as the platform numbers them: file and decimal by 1000, memory and binary by
// 1024.
enum class KLByteCountStyle { file = 0, memory = 1, decimal = 2, binary = 3 };
// The units a byte count may be written in.
enum class KLByteCountAllowedUnit : quint32 {
  bytes = 1u << 0,
  kilobytes = 1u << 1,
  megabytes = 1u << 2,
  gigabytes = 1u << 3,
  terabytes = 1u << 4,
  petabytes = 1u << 5,
};
Q_DECLARE_FLAGS(KLByteCountAllowedUnits, KLByteCountAllowedUnit)
Q_DECLARE_OPERATORS_FOR_FLAGS(KLByteCountAllowedUnits)
inline constexpr KLByteCountAllowedUnits kKLAllByteCountUnits = KLByteCountAllowedUnits::fromInt(0x3f);

// "512 bytes", "12 kB", "1.5 MB", "1.25 GB": the largest allowed unit the count reaches (the smallest allowed one
// when it reaches none), whole kilobytes, one place for megabytes, two beyond; negative counts keep their sign. No
// allowed unit at all counts as every unit.
QString KLByteCountString(qint64 bytes, KLByteCountStyle style = KLByteCountStyle::file,
                          const QLocale &locale = QLocale(),
                          KLByteCountAllowedUnits allowedUnits = kKLAllByteCountUnits);

// The unit a file-size criterion's value is shown in: exactly its own unit, so "1500 KB" stays "1,500 kB".
enum class KLByteCountUnit : qint64;
KLByteCountAllowedUnits KLByteCountUnitFormatUnit(KLByteCountUnit unit);

} // namespace velmora
