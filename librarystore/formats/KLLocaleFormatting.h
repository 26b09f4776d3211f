#pragma once

#include <QDateTime>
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
// "512 bytes", "12 kB", "1.5 MB", "1.25 GB": the largest unit the count reaches, whole kilobytes, one place for
// megabytes, two beyond; negative counts keep their sign.
QString KLByteCountString(qint64 bytes, KLByteCountStyle style = KLByteCountStyle::file,
                          const QLocale &locale = QLocale());

} // namespace velmora
