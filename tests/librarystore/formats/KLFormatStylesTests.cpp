/*
 * Exercises the format styles: plain styles that turn integers, dimensions, text and time
 * intervals into strings, the optional and compound styles that wrap other styles, their equality
 * and hashing, their encoding to and decoding from records, and the formatter adapters that apply
 * a style to a QVariant. Each test builds styles directly or through the KLFormatStyle factory
 * functions and compares exact output text or error descriptions. Record checks go through the
 * local decoded helper, so each sees the RLResult that KLDictionaryDecoder returns. The one test
 * that changes the default locale puts it back before it ends.
 */
#include "librarystore/formats/KLFormatStyles.h"
#include "librarystore/formats/KLFormatterObjects.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "librarystore/objects/KLSortDescriptors.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QSizeF>

using namespace velmora;

namespace {

// Decodes a record into Style with a fresh decoder; a missing or undecodable key shows up as a
// failed RLResult, which the tests check with EXPECT_FALSE.
template <class Style>
RLResult<Style> decoded(const QVariantMap &record)
{
  return KLDictionaryDecoder().decode<Style>(record);
}

using OptionalInteger = KLOptionalFormatStyle<KLUnlocalizedIntegerFormatStyle>;
using IntegerThenPassthrough = KLCompoundFormatStyle<KLUnlocalizedIntegerFormatStyle, KLPassthroughFormatStyle>;

} // namespace

TEST(KLFormatStylesTests, PlainStylesFormatTheirInputs)
{
  // A default-constructed QLocale copies the current default, so this holds the locale to restore
  // after the loop; EXPECT rather than ASSERT keeps a failure from skipping the restore.
  const QLocale saved;
  for (const char *name : {"en_US", "de_DE", "ar_EG"}) {
    QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    // Every locale, including one with its own digits, must give plain ASCII digits with no group
    // separators.
    EXPECT_EQ(KLUnlocalizedIntegerFormatStyle().format(1000000), QStringLiteral("1000000")) << name;
    EXPECT_EQ(KLUnlocalizedIntegerFormatStyle().format(-5), QStringLiteral("-5")) << name;
  }
  QLocale::setDefault(saved);

  // Width, a multiplication sign and height, separated by single spaces, even when both sides are
  // zero.
  EXPECT_EQ(KLFormatStyle::dimensions().format(KLDimensions(4032, 3024)), QStringLiteral("4032 \u00D7 3024"));
  EXPECT_EQ(KLFormatStyle::dimensions().format(KLDimensions(0, 0)), QStringLiteral("0 \u00D7 0"));
  EXPECT_EQ(KLFormatStyle::passthrough().format(QStringLiteral(" as is ")), QStringLiteral(" as is "));
  EXPECT_EQ(KLFormatStyle::timerCountdown().format(65.25), QStringLiteral("01:05.250"));
  EXPECT_EQ(KLFormatStyle::timerCountdown().format(3725), QStringLiteral("1:02:05"));
}

TEST(KLFormatStylesTests, ParseStrategiesReadOrFailWithoutPartialValues)
{
  const KLTimeIntervalParseStrategy strategy;
  struct Case
  {
    const char *text;
    std::optional<double> seconds;
  };
  // The empty text reads as zero seconds; 1:02:05.5 is 3600 + 120 + 5.5 = 3725.5; a seconds part
  // over 59 or a non-numeric part fails outright instead of giving a partly read number.
  const Case cases[] = {{"", 0}, {"1:30", 90}, {"1:02:05.5", 3725.5}, {"1:75", std::nullopt}, {"x:30", std::nullopt}};
  for (const Case &c : cases) {
    const RLResult<double> seconds = strategy.parse(QString::fromUtf8(c.text));
    if (c.seconds) {
      ASSERT_TRUE(seconds) << c.text;
      EXPECT_EQ(*seconds, *c.seconds) << c.text;
    } else {
      EXPECT_FALSE(seconds) << c.text << " read as " << *seconds;
    }
  }
  // The error names both the offending value and the component it overflowed.
  EXPECT_EQ(strategy.parse(QStringLiteral("1:75")).error().localizedDescription(),
            QStringLiteral("Value 75 too large for seconds component"));
  EXPECT_EQ(KLFormatStyle::passthrough().parseStrategy().parse(QStringLiteral("x")).value(), QStringLiteral("x"));
}

TEST(KLFormatStylesTests, OptionalAndCompoundStylesCombineTheirMembers)
{
  // Formats nullopt as the given default text, and any present value, zero included, through the
  // wrapped integer style.
  const OptionalInteger optional(KLUnlocalizedIntegerFormatStyle(), QStringLiteral("none"));
  EXPECT_EQ(optional.format(std::nullopt), QStringLiteral("none"));
  EXPECT_EQ(optional.format(0), QStringLiteral("0"));
  // The default text takes part in equality and in the hash: styles differing only in it compare
  // unequal, and equal ones hash alike under the same seed.
  EXPECT_NE(optional, OptionalInteger(KLUnlocalizedIntegerFormatStyle(), QStringLiteral("-")));
  EXPECT_EQ(qHash(optional, 7), qHash(OptionalInteger(KLUnlocalizedIntegerFormatStyle(), QStringLiteral("none")), 7));

  // The first style runs first and the second takes its text.
  using Nested = KLCompoundFormatStyle<KLTimeIntervalFormatStyle, KLPassthroughFormatStyle>;
  // Five seconds comes out of the countdown style as ":05", and the passthrough style hands that
  // on unchanged.
  EXPECT_EQ(Nested(KLFormatStyle::timerCountdown(), KLFormatStyle::passthrough()).format(5), QStringLiteral(":05"));
  EXPECT_EQ(IntegerThenPassthrough(KLUnlocalizedIntegerFormatStyle(), KLFormatStyle::passthrough()).format(-12),
            QStringLiteral("-12"));

  using AB = KLCompoundFormatStyle<OptionalInteger, KLPassthroughFormatStyle>;
  // Compounds compare member by member, so a different default text in the nested optional alone
  // makes a and b unequal.
  const AB a(optional, KLFormatStyle::passthrough());
  const AB b(OptionalInteger(KLUnlocalizedIntegerFormatStyle(), QStringLiteral("-")), KLFormatStyle::passthrough());
  EXPECT_EQ(a.format(std::nullopt), QStringLiteral("none"));
  EXPECT_NE(a, b);
  EXPECT_EQ(a, AB(optional, KLFormatStyle::passthrough()));
}

TEST(KLFormatStylesTests, MemberlessStylesAreAllEqualAndHashAlike)
{
  EXPECT_EQ(KLFormatStyle::passthrough(), KLPassthroughFormatStyle());
  EXPECT_EQ(qHash(KLFormatStyle::passthrough(), 3), qHash(KLPassthroughFormatStyle(), 3));
  EXPECT_EQ(qHash(KLFormatStyle::timerCountdown(), 3), qHash(KLTimeIntervalFormatStyle(), 3));
  EXPECT_EQ(KLDimensionsFormatStyle(), KLFormatStyle::dimensions());
}

TEST(KLFormatStylesTests, RecordsRoundTripAndMissingKeysFail)
{
  const QVariantMap passthrough = KLFormatStyle::passthrough().encode();
  // The passthrough style's record holds only its parse strategy, itself an empty record.
  EXPECT_EQ(passthrough, (QVariantMap{{QStringLiteral("parseStrategy"), QVariantMap()}}));
  EXPECT_TRUE(decoded<KLPassthroughFormatStyle>(passthrough));
  // Nothing inside the strategy's record is read.
  EXPECT_TRUE(decoded<KLPassthroughFormatStyle>({{QStringLiteral("parseStrategy"), QVariantMap{{"x", 1}}}}));
  // Without the parseStrategy key decoding fails, and a record keyed "strategy" does not satisfy
  // the time interval style either.
  EXPECT_FALSE(decoded<KLPassthroughFormatStyle>({}));
  EXPECT_FALSE(decoded<KLTimeIntervalFormatStyle>({{QStringLiteral("strategy"), QVariantMap()}}));
  // Styles without members read nothing, so any record decodes to them.
  EXPECT_TRUE(decoded<KLDimensionsFormatStyle>({{QStringLiteral("anything"), 1}}));

  const OptionalInteger optional(KLUnlocalizedIntegerFormatStyle(), QStringLiteral("none"));
  const QVariantMap record = optional.encode();
  // The optional style stores its default text under defaultValue; dropping that key makes
  // decoding fail.
  EXPECT_EQ(record.value(QStringLiteral("defaultValue")), QVariant(QStringLiteral("none")));
  const RLResult<OptionalInteger> back = decoded<OptionalInteger>(record);
  ASSERT_TRUE(back) << back.error().localizedDescription().toStdString();
  EXPECT_EQ(*back, optional);
  QVariantMap withoutDefault = record;
  withoutDefault.remove(QStringLiteral("defaultValue"));
  EXPECT_FALSE(decoded<OptionalInteger>(withoutDefault));

  using Compound = KLCompoundFormatStyle<KLTimeIntervalFormatStyle, KLPassthroughFormatStyle>;
  const Compound compound(KLFormatStyle::timerCountdown(), KLFormatStyle::passthrough());
  const QVariantMap compoundRecord = compound.encode();
  // A compound stores each member's own record, so secondStyle equals the passthrough record
  // encoded above.
  EXPECT_EQ(compoundRecord.value(QStringLiteral("secondStyle")), QVariant(passthrough));
  EXPECT_EQ(decoded<Compound>(compoundRecord).value(), compound);
  // A nested member that does not decode fails the whole record.
  QVariantMap brokenSecond = compoundRecord;
  // An empty map lacks parseStrategy, so the passthrough member fails and takes the compound down
  // with it.
  brokenSecond.insert(QStringLiteral("secondStyle"), QVariantMap());
  EXPECT_FALSE(decoded<Compound>(brokenSecond));
}

TEST(KLFormatStylesTests, FormatterAdaptersConvertObjectsStrictlyAndNeverThrow)
{
  // The asset property "dimensions" carries the dimensions style as its formatter and reads its value as a size.
  ASSERT_TRUE(KLObjectPropertyFormatter(KLObjectProperty::dimensions()));
  // fileSize has no format-style formatter, so the lookup returns nothing for it.
  EXPECT_FALSE(KLObjectPropertyFormatter(KLObjectProperty::fileSize()));
  const KLFormatter &dimensions = *KLObjectPropertyFormatter(KLObjectProperty::dimensions());
  EXPECT_EQ(dimensions.stringForObjectValue(QSizeF(640, 480)), QStringLiteral("640 \u00D7 480"));
  // Only a size with whole-number sides converts: text, a fractional side and an empty variant all
  // give no string.
  EXPECT_FALSE(dimensions.stringForObjectValue(QStringLiteral("640x480")));
  EXPECT_FALSE(dimensions.stringForObjectValue(QSizeF(0.5, 1)));
  EXPECT_FALSE(dimensions.stringForObjectValue(QVariant()));
  // This adapter only formats; parsing returns an error that points to the parseable adapter.
  const RLResult<QVariant> parsed = dimensions.getObjectValue(QStringLiteral("1 \u00D7 1"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().localizedDescription(),
            QStringLiteral("KLFormatStyleFormater does not support parsing. Please use "
                           "KLParseableFormatStyleFormatter instead."));

  const KLFormatStyleFormatter<OptionalInteger> optional(
      OptionalInteger(KLUnlocalizedIntegerFormatStyle(), QStringLiteral("—")));
  // An empty variant maps to nullopt and so to the default text, a qint64 gives its digits, and a
  // double is refused rather than truncated.
  EXPECT_EQ(optional.stringForObjectValue(QVariant()), QStringLiteral("—"));
  EXPECT_EQ(optional.stringForObjectValue(QVariant::fromValue(qint64(42))), QStringLiteral("42"));
  EXPECT_FALSE(optional.stringForObjectValue(QVariant(4.2)));

  const KLParseableFormatStyleFormatter<KLTimeIntervalFormatStyle> duration(KLFormatStyle::timerCountdown());
  // The parseable adapter formats an int as seconds and parses back to a double, so "1:30" returns
  // 90.0.
  EXPECT_EQ(duration.stringForObjectValue(QVariant(90)), QStringLiteral("01:30"));
  EXPECT_EQ(duration.getObjectValue(QStringLiteral("1:30")).value(), QVariant(90.0));
  // Twenty-four hours is refused with an hours-component error, as "1:75" is for seconds.
  const RLResult<QVariant> rejected = duration.getObjectValue(QStringLiteral("24:00:00"));
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().localizedDescription(), QStringLiteral("Value 24 too large for hours component"));

  const KLParseableFormatStyleFormatter<KLPassthroughFormatStyle> text(KLFormatStyle::passthrough());
  // The passthrough adapter parses text to itself but refuses to format a non-string value.
  EXPECT_EQ(text.getObjectValue(QStringLiteral("abc")).value(), QVariant(QStringLiteral("abc")));
  EXPECT_FALSE(text.stringForObjectValue(QVariant(1)));
}
