/*
 * Checks that RLHMSFormatter turns a number of seconds into colon-separated days, hours, minutes
 * and seconds text, and reads such text back. Formatting goes through stringForObjectValue, which
 * returns an optional. Parsing goes through getObjectValue, which returns an RLResult whose error
 * text names the failing component. The last tests follow the includeMilliseconds and
 * includeLeadingZero flags through archiving into a QVariantMap and through creation from an info
 * dictionary.
 */
#include "librarystore/formats/RLHMSFormatter.h"

#include "foundation/collections/RLInfoDictionary.h"
#include "librarystore/formats/KLFormatterObjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora;

namespace {

QString formatted(double seconds, bool milliseconds = true, bool leadingZero = true)
{
  RLHMSFormatter formatter;
  formatter.setIncludeMilliseconds(milliseconds);
  formatter.setIncludeLeadingZero(leadingZero);
  return formatter.stringForObjectValue(QVariant(seconds)).value_or(QStringLiteral("<none>"));
}

} // namespace

TEST(RLHMSFormatterTests, FormatsSecondsAsColonSeparatedComponents)
{
  struct Case
  {
    double seconds;
    bool milliseconds;
    bool leadingZero;
    const char *text;
  };
  // Worked values: 3725 is 1 h 2 min 5 s. 86465 is 86400 + 65, so its hour prints as an unpadded
  // "0". The 2^32 case is 49710 days (4294944000 s) plus 23296 s, which is 6 h, 28 min and 16 s.
  // With milliseconds off, 1.5 prints ":01", so the fraction is dropped rather than rounded.
  const Case cases[] = {
      {0, true, true, ":00"},
      {5, true, true, ":05"},
      {5, true, false, ":5"},
      {1.0, true, true, ":01"},
      {0.25, true, true, ":00.250"},
      {1.5, false, true, ":01"},
      {65, true, true, "01:05"},
      {65, true, false, "1:05"},
      {65.25, true, true, "01:05.250"},
      {3725, true, true, "1:02:05"},
      {3725, true, false, "1:02:05"}, // with hours the minutes keep their zero
      {86465, true, true, "1:0:01:05"},
      {90061.5, true, true, "1:1:01:01.500"},
      {-1.5, true, true, "-:01.500"},
      // Beyond 32 bits of whole seconds the days keep counting instead of wrapping.
      {4294967296.0, true, true, "49710:6:28:16"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(formatted(c.seconds, c.milliseconds, c.leadingZero), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(RLHMSFormatterTests, GivesNoTextForValuesThatAreNotFiniteNumbers)
{
  const RLHMSFormatter formatter;
  EXPECT_EQ(formatter.stringForObjectValue(QVariant::fromValue(qint64(61))), QStringLiteral("01:01"));
  // A numeric string is not converted, and an invalid variant, NaN and infinity all give no text.
  for (const QVariant &value : {QVariant(QStringLiteral("61")), QVariant(), QVariant(std::nan("")),
                                QVariant(std::numeric_limits<double>::infinity())})
    EXPECT_FALSE(formatter.stringForObjectValue(value)) << value.typeName();
}

TEST(RLHMSFormatterTests, ReadsTextsBackAsIntegersOrDoubles)
{
  struct Case
  {
    const char *text;
    QVariant value;
  };
  // Components are taken from the right as seconds, minutes, hours and days, so "1:2:3:4" is 86400
  // + 7200 + 180 + 4. A reading with no fractional part comes back as qint64, even "1:00.000"; one
  // with a fraction comes back as double.
  const Case cases[] = {
      {"", QVariant::fromValue(qint64(0))},
      {"-", QVariant::fromValue(qint64(0))},
      {":05", QVariant::fromValue(qint64(5))},
      {"1:2", QVariant::fromValue(qint64(62))},
      {"1:2:3:4", QVariant::fromValue(qint64(86400 + 2 * 3600 + 3 * 60 + 4))},
      {"1.5", QVariant(1.5)},
      {"1:00.000", QVariant::fromValue(qint64(60))},
      {".5", QVariant(0.5)},
      {"1:2.25", QVariant(62.25)},
      {"-1:30", QVariant::fromValue(qint64(-90))},
      {"-1.5", QVariant(-1.5)},
      {"-:01.500", QVariant(-1.5)},
      {"1:02:05", QVariant::fromValue(qint64(3725))},
  };
  const RLHMSFormatter formatter;
  for (const Case &c : cases) {
    const RLResult<QVariant> value = formatter.getObjectValue(QString::fromUtf8(c.text));
    ASSERT_TRUE(value) << c.text << ": " << value.error().localizedDescription().toStdString();
    // The type id is compared on its own, so a double where a qint64 is expected fails even if the
    // numbers agree.
    EXPECT_EQ(value->typeId(), c.value.typeId()) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
  }
}

TEST(RLHMSFormatterTests, RejectedTextsAreErrorsNamingTheComponent)
{
  struct Case
  {
    const char *text;
    const char *description;
  };
  // A lone component counts as seconds, so "90" is too large. A digit run that saturates is
  // reported as 2147483647.
  const Case cases[] = {
      {"90", "Value 90 too large for seconds component"},
      {"24:00:00", "Value 24 too large for hours component"},
      {"1:-5", "Value -5 too small for seconds component"},
      {"a:00", "Invalid value for minutes component"},
      {"1a:00", "Illegal characters in minutes component"},
      {"x:30.5", "Invalid value for minutes component"},
      {"1:", "Invalid value for seconds component"},
      {"1.", "Illegal milliseconds value"},
      {"1.5x", "Illegal extra characters"},
      {"1.-5", "Illegal milliseconds value"},
      // Text in front of a fifth component is not ignored.
      {"9:1:2:3:4", "Illegal characters in days component"},
      // Digit runs beyond 32 bits saturate and are too large, never wrapped.
      {"99999999999", "Value 2147483647 too large for seconds component"},
      {"99999999999:0:0:0", "Value 2147483647 too large for days component"},
  };
  const RLHMSFormatter formatter;
  for (const Case &c : cases) {
    const RLResult<QVariant> value = formatter.getObjectValue(QString::fromUtf8(c.text));
    // The streamed message is built only when the assertion fails, that is when the text was
    // accepted, so value holds a real result there.
    ASSERT_FALSE(value) << c.text << " read as " << value->toString().toStdString();
    EXPECT_EQ(value.error().localizedDescription(), QString::fromUtf8(c.description)) << c.text;
  }
}

TEST(RLHMSFormatterTests, FormattedTextsReadBackToTheirValue)
{
  const RLHMSFormatter formatter;
  for (double seconds : {0.0, 5.0, 59.5, 65.25, 3725.0, 86465.0, 90061.5, -1.5, 2147483647.0 * 86400.0}) {
    const QString text = formatter.stringForObjectValue(QVariant(seconds)).value();
    const RLResult<QVariant> value = formatter.getObjectValue(text);
    ASSERT_TRUE(value) << text.toStdString();
    EXPECT_DOUBLE_EQ(value->toDouble(), seconds) << text.toStdString();
  }
}

TEST(RLHMSFormatterTests, ArchivesItsFlagsAndMissingKeysReadAsFalse)
{
  RLHMSFormatter formatter;
  formatter.setIncludeMilliseconds(false);
  QVariantMap coder;
  formatter.encodeWithCoder(coder);
  EXPECT_EQ(coder.value(QStringLiteral("includeMilliseconds")), QVariant(false));
  EXPECT_EQ(coder.value(QStringLiteral("includeLeadingZero")), QVariant(true));
  const auto restored = RLHMSFormatter::initWithCoder(coder);
  EXPECT_FALSE(restored->includeMilliseconds());
  EXPECT_TRUE(restored->includeLeadingZero());

  // A coder without either key reads both flags as false, unlike a default formatter, so 5.25
  // prints ":5".
  const auto bare = RLHMSFormatter::initWithCoder({});
  EXPECT_FALSE(bare->includeMilliseconds());
  EXPECT_FALSE(bare->includeLeadingZero());
  EXPECT_EQ(bare->stringForObjectValue(QVariant(5.25)), QStringLiteral(":5"));
}

TEST(RLHMSFormatterTests, IsMadeFromAnInfoDictionaryWithItsSettings)
{
  KLRegisterFormatterClasses();
  const RLResult<QVariant> object = RLObjectFromInfoDictionary(
      {{QStringLiteral("class"), QStringLiteral("RLHMSFormatter")},
       {QStringLiteral("properties"), QVariantMap{{QStringLiteral("includeLeadingZero"), false}}}});
  ASSERT_TRUE(object) << object.error().localizedDescription().toStdString();
  const auto formatter = std::dynamic_pointer_cast<RLHMSFormatter>(RLObjectFromVariant(*object));
  ASSERT_TRUE(formatter);
  // Only includeLeadingZero was given, so includeMilliseconds keeps its default of true.
  EXPECT_TRUE(formatter->includeMilliseconds());
  EXPECT_EQ(formatter->stringForObjectValue(QVariant(65.5)), QStringLiteral("1:05.500"));
}
