/*
 * Converts between Unicode and Mac OS Roman, and builds four-character codes, Pascal strings and
 * dates counted in seconds from 1904 on top of that conversion. One process-wide EpochSettings,
 * guarded by RLSynchronized, holds the epoch's time zone, the daylight-saving flag and the epoch,
 * which is computed once. carbonEpoch fixes the epoch in the zone that is current at its first
 * call. The daylight-saving correction in the date conversions reads the zone that is current at
 * each call.
 */
#include "foundation/core/RLCarbonTypes.h"

#include "foundation/core/RLSynchronized.h"

#include <QHash>

#include <cstring>
#include <optional>

namespace velmora {

namespace {

// The upper half of Mac OS Roman, 0x80 to 0xFF.
const char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Built once on first use and then only read. Entry i of the high table maps back to byte 0x80 +
// i.
const QHash<char16_t, char> &macRomanReverse()
{
  static const QHash<char16_t, char> table = [] {
    QHash<char16_t, char> reverse;
    for (int i = 0; i < 128; ++i)
      reverse.insert(kMacRomanHigh[i], char(0x80 + i));
    return reverse;
  }();
  return table;
}

// Starts as UTC with adjustment on. epoch stays empty until carbonEpoch first fills it.
struct EpochSettings
{
  QTimeZone timeZone = QTimeZone::utc();
  bool adjust = true;
  std::optional<QDateTime> epoch;
};

RLSynchronized<EpochSettings> &epochSettings()
{
  static RLSynchronized<EpochSettings> settings;
  return settings;
}

// False whenever adjustment is off. Otherwise asks the currently set zone, not the zone the epoch
// was made in.
bool inDaylightSaving(const QDateTime &date)
{
  return epochSettings().read([&](const EpochSettings &s) { return s.adjust && s.timeZone.isDaylightTime(date); });
}

} // namespace

QString RLStringFromMacRoman(const QByteArray &bytes)
{
  QString text;
  text.reserve(bytes.size());
  for (char byte : bytes) {
    const auto u = quint8(byte);
    // Bytes below 0x80 keep their value as the code point, and higher bytes index the table at u -
    // 0x80.
    text += QChar(u < 0x80 ? char16_t(u) : kMacRomanHigh[u - 0x80]);
  }
  return text;
}

std::optional<QByteArray> RLMacRomanFromString(const QString &string)
{
  QByteArray bytes;
  bytes.reserve(string.size());
  for (QChar c : string) {
    if (c.unicode() < 0x80) {
      bytes.append(char(c.unicode()));
      continue;
    }
    const auto it = macRomanReverse().constFind(c.unicode());
    // One character outside the table fails the whole conversion, and no partial bytes are
    // returned.
    if (it == macRomanReverse().cend())
      return std::nullopt;
    bytes.append(it.value());
  }
  return bytes;
}

QString stringWithOSType(OSType code)
{
  QByteArray bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[i] = char((code >> (24 - 8 * i)) & 0xFF);
  return RLStringFromMacRoman(bytes);
}

OSType typeValue(const QString &string)
{
  const std::optional<QByteArray> bytes = RLMacRomanFromString(string);
  if (!bytes)
    return 0;
  OSType code = 0;
  // Shorter text is zero-filled on the right, so "abc" gives 0x61626300. Bytes past the fourth are
  // ignored.
  for (int i = 0; i < 4; ++i)
    code = (code << 8) | (i < bytes->size() ? quint8(bytes->at(i)) : 0);
  return code;
}

QString stringWithPString(const unsigned char *pascalString)
{
  if (!pascalString)
    return QString();
  // The first byte is the length, 0 to 255, and that many bytes follow. A null pointer gives an
  // empty string.
  return RLStringFromMacRoman(QByteArray(reinterpret_cast<const char *>(pascalString + 1), pascalString[0]));
}

bool getPString(const QString &string, unsigned char *buffer, qsizetype capacity)
{
  if (!buffer || capacity < 1)
    return false;
  QByteArray bytes;
  for (QChar c : string)
    bytes += RLMacRomanFromString(QString(c)).value_or(QByteArray("?"));
  // With capacity 10 and 20 bytes of text the length is 9, leaving room for the length byte. No
  // terminator is written.
  const qsizetype length = std::min<qsizetype>({bytes.size(), 255, capacity - 1});
  buffer[0] = static_cast<unsigned char>(length);
  std::memcpy(buffer + 1, bytes.constData(), size_t(length));
  return true;
}

QDateTime carbonEpoch()
{
  // Takes the write lock because the first call stores the epoch. Later calls return the stored
  // value.
  return epochSettings().write([](EpochSettings &s) {
    if (!s.epoch)
      s.epoch = QDateTime(QDate(1904, 1, 1), QTime(0, 0, 0), s.timeZone);
    return *s.epoch;
  });
}

void setCarbonEpochTimeZone(const QTimeZone &timeZone, bool adjustForDaylightSavings)
{
  // Leaves a stored epoch untouched. Only the daylight-saving check sees the new zone after
  // carbonEpoch has run.
  epochSettings().write([&](EpochSettings &s) {
    s.timeZone = timeZone;
    s.adjust = adjustForDaylightSavings;
  });
}

QDateTime dateWithSecondsSince1904(quint64 seconds)
{
  // Values above INT64_MAX are clamped so the cast to qint64 stays non-negative.
  QDateTime date = carbonEpoch().addSecs(qint64(std::min<quint64>(seconds, quint64(INT64_MAX))));
  // Inside daylight saving the result is moved back one hour. secondsSince1904 adds the hour back
  // for such dates.
  if (inDaylightSaving(date))
    date = date.addSecs(-3600);
  return date;
}

quint64 secondsSince1904(const QDateTime &date)
{
  const qint64 milliseconds = carbonEpoch().msecsTo(date);
  if (milliseconds < 0)
    return 0;
  // Division truncates, so 1999 ms past the epoch gives 1 second.
  quint64 seconds = quint64(milliseconds / 1000);
  if (inDaylightSaving(date))
    seconds += 3600;
  return seconds;
}

} // namespace velmora
