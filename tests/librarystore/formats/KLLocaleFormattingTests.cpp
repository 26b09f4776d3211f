/*
 * Checks formatting that depends on the locale and time zone: date ranges and single dates, byte
 * counts in a chosen style and set of units, and the formatter objects that wrap them. The
 * UserSettings guard sets TZ and the default QLocale for one scope and restores both in its
 * destructor, so each case that depends on the user's settings runs inside one and leaves nothing
 * behind for later tests. The other checks pass an explicit locale and zone and need no guard.
 */
#include "librarystore/formats/KLFormatStyles.h"
#include "librarystore/formats/KLFormatterObjects.h"
#include "librarystore/formats/KLLocaleFormatting.h"
#include "librarystore/search/KLSearchValue.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

#include <ctime>
#include <thread>

using namespace velmora;

namespace {

// Runs a test body under a time zone and locale of the user's settings, and puts both back afterwards.
class UserSettings
{
public:
  // Members are initialized before the body runs, so m_timeZone, m_hadTimeZone and the
  // default-constructed m_locale capture the old settings before the body overwrites them.
  UserSettings(const char *timeZone, const char *locale)
      : m_timeZone(qgetenv("TZ")), m_hadTimeZone(qEnvironmentVariableIsSet("TZ"))
  {
    qputenv("TZ", timeZone);
    // tzset makes the C library reread TZ; without it, local time would keep following the old
    // zone.
    tzset();
    QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
  }
  ~UserSettings()
  {
    // Recording whether TZ existed lets the destructor unset it instead of leaving it set to an
    // empty value.
    if (m_hadTimeZone)
      qputenv("TZ", m_timeZone);
    else
      qunsetenv("TZ");
    tzset();
    QLocale::setDefault(m_locale);
  }

private:
  QByteArray m_timeZone;
  bool m_hadTimeZone;
  QLocale m_locale;
};

// Builds a UTC instant, so each case names the same moment whatever zone is active.
QDateTime utc(int year, int month, int day, int hour, int minute)
{
  return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc());
}

} // namespace

TEST(KLLocaleFormattingTests, DateRangesFollowTheUsersTimeZoneAcrossDaylightSavingChanges)
{
  // Berlin springs forward at 02:00, São Paulo (in 2018) at midnight, so 00:00 local did not exist there.
  struct Case
  {
    const char *timeZone;
    QDateTime lower;
    QDateTime upper;
    const char *text;
  };
  // Berlin: 00:59 UTC is 01:59 CET and 01:00 UTC is 03:00 CEST, so the 02:xx hour is skipped. São
  // Paulo: 02:59 UTC is 23:59 the day before at UTC-3, and 03:00 UTC is 01:00 at UTC-2. Equal
  // bounds still print both sides.
  const Case cases[] = {
      {"UTC", utc(2021, 3, 28, 0, 59), utc(2021, 3, 28, 1, 0), "28/03/2021, 00:59 -\n28/03/2021, 01:00"},
      {"Europe/Berlin", utc(2021, 3, 28, 0, 59), utc(2021, 3, 28, 1, 0), "28/03/2021, 01:59 -\n28/03/2021, 03:00"},
      {"America/Sao_Paulo", utc(2018, 11, 4, 2, 59), utc(2018, 11, 4, 3, 0), "03/11/2018, 23:59 -\n04/11/2018, 01:00"},
      {"America/Sao_Paulo", utc(2018, 11, 4, 3, 0), utc(2018, 11, 4, 3, 0), "04/11/2018, 01:00 -\n04/11/2018, 01:00"},
  };
  for (const Case &c : cases) {
    // Constructed per iteration, so the previous case's zone is undone before the next one is set.
    UserSettings settings(c.timeZone, "en_GB");
    const QString text = KLDateRangeFormatStyle().format({c.lower, c.upper});
    EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.timeZone;
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1);
  }
}

TEST(KLLocaleFormattingTests, DatesFollowTheLocaleAndTheChosenStyles)
{
  const QDateTime date = utc(2022, 2, 17, 15, 42);
  const QTimeZone zone = QTimeZone::utc();
  // German short dates drop leading zeros and use a 24-hour clock; US English puts a narrow
  // no-break space before PM.
  EXPECT_EQ(KLDefaultDateString(date, QLocale(QStringLiteral("de_DE")), zone), QStringLiteral("17.2.2022, 15:42"));
  EXPECT_EQ(KLDefaultDateString(date, QLocale(QStringLiteral("en_US")), zone),
            QStringLiteral("2/17/2022, 3:42\u202FPM"));
  EXPECT_EQ(KLStyledDateString(date, KLDateStyle::medium, KLDateStyle::none, QLocale(QStringLiteral("en_GB")), zone),
            QStringLiteral("17 Feb 2022"));
  // An invalid QDateTime gives an empty string, not a placeholder.
  EXPECT_EQ(KLDefaultDateString(QDateTime(), QLocale(QStringLiteral("en_GB")), zone), QString());

  // The same formatter made on other threads gives the same text.
  QString fromThread;
  // join runs before the comparison, so the thread's write to fromThread is complete when it is
  // read.
  std::thread([&] { fromThread = KLDefaultDateString(date, QLocale(QStringLiteral("de_DE")), zone); }).join();
  EXPECT_EQ(fromThread, QStringLiteral("17.2.2022, 15:42"));
}

TEST(KLLocaleFormattingTests, ByteCountsTakeTheLargestUnitReached)
{
  const QLocale english(QStringLiteral("en_US"));
  struct Case
  {
    qint64 bytes;
    KLByteCountStyle style;
    const char *text;
  };
  // File style counts in thousands: 1000 bytes is 1 kB, 999999 rounds up into 1 MB, and the
  // largest qint64 stays in PB as 9,223.37 with grouping. Memory style gives 1 kB for 1024 bytes.
  // One byte takes the singular, and negatives keep their sign.
  const Case cases[] = {
      {0, KLByteCountStyle::file, "0 bytes"},
      {1, KLByteCountStyle::file, "1 byte"},
      {999, KLByteCountStyle::file, "999 bytes"},
      {1000, KLByteCountStyle::file, "1 kB"},
      {1024, KLByteCountStyle::memory, "1 kB"},
      {1500000, KLByteCountStyle::file, "1.5 MB"},
      {999999, KLByteCountStyle::decimal, "1 MB"},
      {1250000000, KLByteCountStyle::file, "1.25 GB"},
      {-2000, KLByteCountStyle::file, "-2 kB"},
      {std::numeric_limits<qint64>::max(), KLByteCountStyle::file, "9,223.37 PB"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KLByteCountString(c.bytes, c.style, english), QString::fromUtf8(c.text)) << c.bytes;
  // The locale supplies the decimal separator.
  EXPECT_EQ(KLByteCountString(1500000, KLByteCountStyle::file, QLocale(QStringLiteral("de_DE"))),
            QStringLiteral("1,5 MB"));
}

TEST(KLLocaleFormattingTests, ByteCountsStayInTheAllowedUnits)
{
  const QLocale english(QStringLiteral("en_US"));
  using Unit = KLByteCountAllowedUnit;
  struct Case
  {
    qint64 bytes;
    KLByteCountAllowedUnits units;
    const char *text;
  };
  // -3000000 bytes is -0.003 GB, which rounds to 0 and loses its sign, while ten times that stays
  // -0.03 GB. Twelve bytes reach neither allowed unit, so they fall back to the smaller one, MB.
  const Case cases[] = {
      // A file-size criterion's unit: the count is written in that unit whatever its size.
      {1500000, KLByteCountUnitFormatUnit(KLByteCountUnit::kb), "1,500 kB"},
      {999999, KLByteCountUnitFormatUnit(KLByteCountUnit::kb), "1,000 kB"},
      {1500000, KLByteCountUnitFormatUnit(KLByteCountUnit::mb), "1.5 MB"},
      {5000000000, KLByteCountUnitFormatUnit(KLByteCountUnit::mb), "5,000 MB"},
      {1000000000, KLByteCountUnitFormatUnit(KLByteCountUnit::gb), "1 GB"},
      {-3000000, KLByteCountUnitFormatUnit(KLByteCountUnit::gb), "0 GB"},
      {-30000000, KLByteCountUnitFormatUnit(KLByteCountUnit::gb), "-0.03 GB"},
      {0, KLByteCountUnitFormatUnit(KLByteCountUnit::kb), "0 kB"},
      // Several units: the largest one reached, rounding up across a gap, else the smallest one.
      {999999999, Unit::kilobytes | Unit::gigabytes, "1 GB"},
      {999499999, Unit::kilobytes | Unit::gigabytes, "999,500 kB"},
      {12, Unit::megabytes | Unit::gigabytes, "0 MB"},
      // No unit, or only unknown ones, means every unit.
      {1500000, KLByteCountAllowedUnits(), "1.5 MB"},
      {1500000, KLByteCountAllowedUnits::fromInt(1u << 20), "1.5 MB"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KLByteCountString(c.bytes, KLByteCountStyle::file, english, c.units), QString::fromUtf8(c.text))
        << c.bytes << " in units " << c.units.toInt();
  // Binary style counts 1024 bytes to the kilobyte, so 2^20 bytes is 1,024 kB.
  EXPECT_EQ(KLByteCountString(1048576, KLByteCountStyle::binary, english, Unit::kilobytes), QStringLiteral("1,024 kB"));
}

TEST(KLLocaleFormattingTests, FormatterObjectsTakeOnlyTheirKindOfValue)
{
  // Berlin makes 01:00 UTC on 28 March 2021 show as 03:00 local time.
  UserSettings settings("Europe/Berlin", "en_GB");
  KLByteCountFormatter bytes;
  EXPECT_EQ(bytes.stringForObjectValue(QVariant::fromValue(qint64(2048))), QStringLiteral("2 kB"));
  bytes.setCountStyle(1);
  EXPECT_EQ(bytes.stringForObjectValue(QVariant::fromValue(qint64(2048))), QStringLiteral("2 kB"));
  // Only a qint64 is accepted, so a numeric string gives no text, and the byte formatter does not
  // parse.
  EXPECT_FALSE(bytes.stringForObjectValue(QStringLiteral("2048")));
  EXPECT_FALSE(bytes.getObjectValue(QStringLiteral("2 kB")));

  KLDateStyleFormatter dates;
  EXPECT_EQ(dates.stringForObjectValue(utc(2021, 3, 28, 1, 0)), QStringLiteral("28/03/2021, 03:00"));
  // After setDateStyle(2) the text keeps only the date.
  dates.setDateStyle(2);
  EXPECT_EQ(dates.stringForObjectValue(utc(2021, 3, 28, 1, 0)), QStringLiteral("28 Mar 2021"));
  EXPECT_FALSE(dates.stringForObjectValue(QVariant(1.0)));

  const KLListFormatter list;
  // en_GB joins the items with commas and a final "and"; a list that holds a non-string is refused
  // whole.
  EXPECT_EQ(list.stringForObjectValue(QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}),
            QStringLiteral("a, b and c"));
  EXPECT_FALSE(list.stringForObjectValue(QVariantList{QStringLiteral("a"), 1}));
}
