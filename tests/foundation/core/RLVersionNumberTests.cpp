/*
 * Checks RLVersionNumber, which holds a version as a list of signed integer elements. It covers
 * parsing marketing and build version strings, element-by-element ordering, text forms, the coded
 * form, and reading versions from an RLBundle's info dictionary. Letters such as a, b or f become
 * negative elements, so a pre-release sorts below the release it precedes. Missing trailing
 * elements act as zero in comparisons and hashes.
 */
#include "foundation/core/RLVersionNumber.h"
#include "foundation/defaults/RLBundle.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {
// Turns a failed parse into {999999}, a list no case expects, so a failure shows as a plain
// mismatch in the output instead of a dereference of an empty optional.
QList<qint64> digitsOf(const QString &text)
{
  const std::optional<RLVersionNumber> version = RLVersionNumber::versionWithString(text);
  return version ? version->digits() : QList<qint64>{999999};
}
} // namespace

TEST(RLVersionNumber, ParsesMarketingVersions)
{
  struct Case
  {
    const char *text;
    QList<qint64> digits;
  };
  // Each case traces the parser. A letter adds one negative element (b is -24, a is -25) and a
  // number after it adds another, and a word such as beta after a space counts as its letter. A
  // parenthesised build after the numbers is ignored and leading spaces are skipped. An element
  // past the 32-bit range clamps to 2147483647, and a leading minus is kept.
  const Case cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"1.0b5", {1, 0, -24, 5}},
      {"2.1a", {2, 1, -25}},
      {"1.2 beta", {1, 2, -24}},
      {"10.15.7 (19H15)", {10, 15, 7}},
      {" 3", {3}},
      {"99999999999.1", {2147483647, 1}},
      {"-5", {-5}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(digitsOf(QString::fromLatin1(c.text)), c.digits) << c.text;
  // A null or empty string gives no version and x1 is refused, while the word beta alone still
  // gives a single element.
  EXPECT_FALSE(RLVersionNumber::versionWithString(QString()));
  EXPECT_EQ(digitsOf(QStringLiteral("beta")), QList<qint64>{-24});
  EXPECT_FALSE(RLVersionNumber::versionWithString(QStringLiteral("x1")));
  EXPECT_FALSE(RLVersionNumber::versionWithString(QStringLiteral("")));
}

TEST(RLVersionNumber, ParsesBuildVersions)
{
  // Build strings such as 19H15 split into number, letter and number, with the letter kept as a
  // number too. With a trailing letter, as in 21A5248p, the test expects five elements, one of
  // them an inserted 0.
  EXPECT_EQ(RLVersionNumber::fromBuildVersionString(QStringLiteral("19H15")).digits(), (QList<qint64>{19, 72, 15}));
  const RLVersionNumber seed = RLVersionNumber::fromBuildVersionString(QStringLiteral("21A5248p"));
  EXPECT_EQ(seed.digits(), (QList<qint64>{21, 65, 0, 5248, 112}));
  // The trailing letter must make that build sort below the same build without it, and a string
  // with no digits gives no elements.
  EXPECT_LT(seed, RLVersionNumber::fromBuildVersionString(QStringLiteral("21A5248")));
  EXPECT_TRUE(RLVersionNumber::fromBuildVersionString(QStringLiteral("?")).digits().isEmpty());
}

TEST(RLVersionNumber, OrdersElementByElement)
{
  const char *ascending[] = {"2.0a1", "2.0b1", "2.0", "2.0.1", "2.1", "10.9", "10.10"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto lower = RLVersionNumber::versionWithString(QString::fromLatin1(ascending[i]));
    const auto higher = RLVersionNumber::versionWithString(QString::fromLatin1(ascending[i + 1]));
    // Each neighbour pair must compare as -1 one way and 1 the other, so 10.10 above 10.9 shows
    // elements are compared as numbers, not as text.
    EXPECT_EQ(lower->compare(*higher), -1) << ascending[i];
    EXPECT_EQ(higher->compare(*lower), 1) << ascending[i];
  }
  const auto one = *RLVersionNumber::versionWithString(QStringLiteral("1.0"));
  EXPECT_EQ(one, *RLVersionNumber::versionWithString(QStringLiteral("1.0.0")));
  EXPECT_EQ(qHash(one), qHash(*RLVersionNumber::versionWithString(QStringLiteral("1.0.0"))));
  EXPECT_EQ(one.compare(QStringLiteral("1.0.0.5")), -1);
  EXPECT_EQ(one.compare(QStringLiteral("garbage")), 1); // an unparseable string has no elements
  // The static comparison of two strings gives 0 when one side cannot be parsed, unlike the member
  // compare, which treats the bad side as empty.
  EXPECT_EQ(RLVersionNumber::compareVersionString(QStringLiteral("junk"), QStringLiteral("1")), 0);
  EXPECT_EQ(RLVersionNumber::compareVersionString(QStringLiteral("1.1"), QStringLiteral("1")), 1);
}

TEST(RLVersionNumber, TextFormsAndElements)
{
  // versionString writes a negative element back as its letter with no dot before it, as in 1.0b5
  // and 1f. Positive elements are joined with dots, so the letters of a build come back as
  // numbers.
  EXPECT_EQ(RLVersionNumber({1, 0, -24, 5}).versionString(), QStringLiteral("1.0b5"));
  EXPECT_EQ(RLVersionNumber({19, 72, 15}).versionString(), QStringLiteral("19.72.15"));
  EXPECT_EQ(RLVersionNumber({1, -20}).versionString(), QStringLiteral("1f"));
  // Missing major or minor elements read as 0 instead of failing.
  EXPECT_EQ(RLVersionNumber().majorVersionNumber(), 0);
  EXPECT_EQ(RLVersionNumber({5}).minorVersionNumber(), 0);
  EXPECT_EQ(RLVersionNumber({5, 6, 7}).bugFixVersionNumber(), 7);
  EXPECT_TRUE(RLVersionNumber({1, 2}).description().endsWith(QStringLiteral("versionString = 1.2}")));
}

TEST(RLVersionNumber, CodedFormAcceptsOnlyNumbers)
{
  const RLVersionNumber version({10, 15, 7});
  // A coded version must round-trip its digits, and an empty map decodes to an empty version. A
  // digits entry holding text, or a list with a non-number in it, is refused.
  EXPECT_EQ(RLVersionNumber::decode(version.encode())->digits(), version.digits());
  EXPECT_TRUE(RLVersionNumber::decode({})->digits().isEmpty());
  EXPECT_FALSE(RLVersionNumber::decode({{QStringLiteral("digits"), QVariantList{qint64(1), QStringLiteral("2")}}}));
  EXPECT_FALSE(RLVersionNumber::decode({{QStringLiteral("digits"), QStringLiteral("1.2")}}));
}

TEST(RLVersionNumber, BundleVersions)
{
  const RLBundle bundle(QStringLiteral("/nonexistent"),
                        QVariantMap{{QStringLiteral("CFBundleVersion"), QStringLiteral("1234")},
                                    {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.1b3")}});
  // versionNumber reads CFBundleVersion and rl_displayVersionNumber reads
  // CFBundleShortVersionString; without that key the display version is absent.
  EXPECT_EQ(versionNumber(bundle)->digits(), QList<qint64>{1234});
  EXPECT_EQ(rl_displayVersionNumber(bundle)->versionString(), QStringLiteral("2.1b3"));
  EXPECT_FALSE(rl_displayVersionNumber(RLBundle(QStringLiteral("/nonexistent"), QVariantMap())));
}
