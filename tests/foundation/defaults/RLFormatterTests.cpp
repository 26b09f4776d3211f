/*
 * Checks the printf-style formatter and the strings table parser. RLFormatChecked returns no
 * value, plus a problem text, when a conversion does not match its argument. RLFormatString fills
 * what it can and leaves the rest as written. The locale parameter chooses whether decimal
 * separators follow the default locale. RLStringsTable::parse reads quoted text tables, UTF-16
 * with a byte-order mark and property lists, and returns an error that names the failing line.
 */
#include "foundation/defaults/RLFormatter.h"
#include "foundation/defaults/RLStringsTable.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

using namespace velmora;

TEST(RLFormatter, FillsEachConversionFromItsArgument)
{
  struct Case
  {
    const char *format;
    QVariantList arguments;
    const char *expected;
  };
  // The cases trace argument selection: %2$@ and %1$@ pick by position, and the plain %@ after two
  // positional ones still reads the first argument. %lu and %u print -1 as 2^64-1 and 2^32-1, and
  // %f widens an integer. %C takes a text character, and width and precision apply to %@ and %s
  // too. A null QVariant prints (null), a bool prints 1, and unused arguments are dropped.
  const Case cases[] = {
      {"%@ has %ld items", {QString("Album"), 3}, "Album has 3 items"},
      {"100%% of %d", {7}, "100% of 7"},
      {"%2$@ before %1$@", {QString("one"), QString("two")}, "two before one"},
      {"%1$@ %1$@ %@", {QString("a"), QString("b")}, "a a a"},
      {"%lu", {QVariant::fromValue<qint64>(-1)}, "18446744073709551615"},
      {"%u", {QVariant::fromValue<qint64>(-1)}, "4294967295"},
      {"%x/%X/%o", {255, 255, 8}, "ff/FF/10"},
      {"%05d|%-4d|%+d", {42, 7, 3}, "00042|7   |+3"},
      {"%.2f %e", {3.14159, 1500.0}, "3.14 1.500000e+03"},
      {"%f", {2}, "2.000000"},
      {"%g", {0.5}, "0.5"},
      {"%c%C", {65, QString::fromUtf8("\xC3\xA9")}, "A\xC3\xA9"},
      {"[%5@][%-5@]", {QString("ab"), QString("cd")}, "[   ab][cd   ]"},
      {"%.3s", {QString("abcdef")}, "abc"},
      {"%@ %@ %@", {QVariant(), true, 2.5}, "(null) 1 2.5"},
      {"%d", {true}, "1"},
      {"extra arguments are ignored", {1, 2}, "extra arguments are ignored"},
  };
  for (const Case &c : cases) {
    QString problem;
    // RLFormatLocale::None keeps the point as decimal separator, so these expectations do not
    // depend on the machine's locale.
    const auto out = RLFormatChecked(QString::fromUtf8(c.format), c.arguments, RLFormatLocale::None, &problem);
    ASSERT_TRUE(out.has_value()) << c.format << ": " << problem.toStdString();
    EXPECT_EQ(*out, QString::fromUtf8(c.expected)) << c.format;
  }
}

TEST(RLFormatter, MismatchedFormatsAreRefusedAndFilledSafely)
{
  struct Case
  {
    const char *format;
    QVariantList arguments;
    const char *lenient;
  };
  // A format from a table that disagrees with the caller's arguments never reaches printf.
  const Case cases[] = {
      {"%d items", {QString("many")}, "%d items"},
      {"%s", {42}, "%s"},
      {"%@ and %@", {QString("one")}, "one and %@"},
      {"%f", {QString("1.5")}, "%f"},
      {"%n", {1}, "%n"},
      {"%*d", {3, 4}, "%*d"},
      {"%3$@", {QString("a")}, "%3$@"},
      {"%0$@", {QString("a")}, "%0$@"},
      {"trailing %", {}, "trailing %"},
      {"%ld", {}, "%ld"},
      {"%c", {-5}, "%c"},
  };
  // Each mismatch makes the checked call refuse: a wrong type, too few arguments, %n, a * width, a
  // position of zero or past the arguments, a lone percent, or a negative %c. The lenient call
  // fills only what matches, so "%@ and %@" with one text gives "one and %@".
  for (const Case &c : cases) {
    EXPECT_FALSE(RLFormatChecked(QString::fromUtf8(c.format), c.arguments).has_value()) << c.format;
    EXPECT_EQ(RLFormatString(QString::fromUtf8(c.format), c.arguments), QString::fromUtf8(c.lenient)) << c.format;
  }
  // Huge widths are bounded rather than allocating without limit.
  EXPECT_LE(RLFormatString("%999999999d", {1}).size(), 4096);
}

TEST(RLFormatter, LocaleDecidesOnlyWhenAskedFor)
{
  const QLocale saved;
  // German uses a decimal comma, and only RLFormatLocale::Current is expected to follow the
  // default set here. The default is restored before RLFormat, so the following checks see the
  // earlier locale.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(RLFormatString("%.1f", {2.5}, RLFormatLocale::None), "2.5");
  EXPECT_EQ(RLFormatString("%.1f", {2.5}, RLFormatLocale::System), "2.5");
  EXPECT_EQ(RLFormatString("%.1f", {2.5}, RLFormatLocale::Current), "2,5");
  QLocale::setDefault(saved);
  // 0.25 is exactly representable, so %.1f meets a tie and the expected 0.2 is the even digit.
  EXPECT_EQ(RLFormat("%@ took %.1f s", "Load", 0.25), "Load took 0.2 s");
  // A UTC date prints as year-month-day, then the time, then a +0000 offset.
  EXPECT_EQ(RLFormatDescription(QDateTime(QDate(2024, 5, 2), QTime(14, 3, 7), Qt::UTC)), "2024-05-02 14:03:07 +0000");
}

TEST(RLStringsTable, ParsesQuotingEscapesAndComments)
{
  // The input opens with a UTF-8 byte-order mark and mixes block and line comments. It has escapes
  // (\U00e9 gives é and octal \101 gives A), a bare key, and a key with no value, which maps to
  // itself. A repeated key is there too, and its later value wins.
  const QByteArray text = "\xEF\xBB\xBF/* header */\n"
                          "\"plain\" = \"Plain\";\n"
                          "// line comment\n"
                          "\"esc\" = \"a\\\"b\\\\c\\nd\\U00e9\\101\";\n"
                          "unquoted_key = \"value\";\n"
                          "\"only key\";\n"
                          "\"%@ of %@\" = \"%2$@ von %1$@\"; /* trailing */\n"
                          "\"plain\" = \"Later wins\";\n";
  const auto table = RLStringsTable::parse(text);
  ASSERT_TRUE(table.has_value()) << table.error().localizedDescription().toStdString();
  EXPECT_EQ(table->value("plain"), "Later wins");
  EXPECT_EQ(table->value("esc"), QString::fromUtf8("a\"b\\c\nd\xC3\xA9"
                                                   "A"));
  EXPECT_EQ(table->value("unquoted_key"), "value");
  EXPECT_EQ(table->value("only key"), "only key");
  EXPECT_EQ(table->value("%@ of %@"), "%2$@ von %1$@");

  // UTF-16 with a byte-order mark, and the property-list form.
  QByteArray utf16("\xFF\xFE", 2);
  // The text is appended as raw UTF-16 units after the FF FE mark. The XML plist that follows is
  // recognised from its bytes alone.
  const QString source = QStringLiteral("\"k\" = \"v\";");
  utf16.append(reinterpret_cast<const char *>(source.utf16()), source.size() * 2);
  EXPECT_EQ(RLStringsTable::parse(utf16).value().value("k"), "v");
  const QByteArray plist =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>w</string></dict></plist>";
  EXPECT_EQ(RLStringsTable::parse(plist).value().value("k"), "w");
}

TEST(RLStringsTable, MalformedTablesAreErrorsNamingTheLine)
{
  // Each table breaks one rule: a missing semicolon, an open quote, comment or brace, a missing
  // key or value, or a \U with no digits. Others have an odd number of UTF-16 bytes, invalid
  // UTF-8, or a plist whose root is not a dictionary. All must report the same error code.
  const QByteArray cases[] = {
      "\"a\" = \"b\"",             // missing ;
      "\"a\" = \"unterminated;\n", // open quote
      "/* open comment",
      "\"a\" = ;",
      "= \"b\";",
      "\"a\" = \"\\U\";",
      "{ \"a\" = \"b\";",      // open brace
      "\xFF\xFE\x41",          // odd UTF-16
      "\"a\" = \"\xC3\x28\";", // invalid UTF-8
      "<plist><array><string>x</string></array></plist>",
  };
  for (const QByteArray &data : cases) {
    const auto table = RLStringsTable::parse(data);
    ASSERT_FALSE(table.has_value()) << data.toStdString();
    EXPECT_EQ(table.error().code(), 3840) << data.toStdString();
  }
  const RLError error = RLStringsTable::parse("\"a\" = \"b\";\n\"c\" = \"d\"\n\"e\" = \"f\";").errorOrNone();
  EXPECT_TRUE(error.localizedDescription().contains("line 3")) << error.localizedDescription().toStdString();
}
