#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QVariant>

#include <optional>

namespace velmora {

// Conversions used by the Apple-event library: four-character codes, Pascal strings and seconds since 1904.
using OSType = quint32;

inline QVariant numberWithOSType(OSType code)
{
  return QVariant::fromValue(qint64(code));
}
inline OSType typeValueOfNumber(const QVariant &number)
{
  return OSType(number.toLongLong());
}
// The code's four bytes, most significant first, as Mac Roman text.
QString stringWithOSType(OSType code);
// The first four bytes of the Mac Roman form, zero-filled; 0 when the text has no Mac Roman form.
OSType typeValue(const QString &string);

// Mac Roman conversions (every byte has a character; not every character has a byte).
QString RLStringFromMacRoman(const QByteArray &bytes);
// nullopt when a character has no Mac Roman form.
std::optional<QByteArray> RLMacRomanFromString(const QString &string);

// The text of a Pascal string (a length byte and that many bytes, Mac Roman).
QString stringWithPString(const unsigned char *pascalString);
// Writes the text as a Pascal string into `buffer` of `capacity` bytes (at most 255 text bytes and never more than
// the buffer holds; characters without a Mac Roman form become "?"). False when the buffer cannot hold the length.
bool getPString(const QString &string, unsigned char *buffer, qsizetype capacity);

// 1904-01-01 00:00:00 in the epoch time zone (GMT unless set before the first use).
QDateTime carbonEpoch();
// Sets the epoch's time zone (effective only before carbonEpoch's first use) and whether daylight saving time of
// that zone is corrected for (by default it is, which makes no difference in GMT).
void setCarbonEpochTimeZone(const QTimeZone &timeZone, bool adjustForDaylightSavings);
QDateTime dateWithSecondsSince1904(quint64 seconds);
// Truncated to whole seconds; 0 for moments before the epoch.
quint64 secondsSince1904(const QDateTime &date);

} // namespace velmora
