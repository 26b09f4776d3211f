/*
 * Tests the text, name, path and collection helpers. Name truncation is measured in UTF-16 units
 * but cuts only at whole user-visible characters. Unique-name search calls a caller-supplied
 * formatter until a free name turns up. The locale-sensitive formatters switch the process-wide
 * default QLocale and restore it afterwards. The collection tests cover strictly typed map reads,
 * helpers that append or create values, comparison and ordering, a block-driven enumerator, and
 * mapping a collection difference to another element type.
 */
#include "appfoundation/helpers/KLCollectionHelpers.h"
#include "appfoundation/helpers/KLNameHelpers.h"
#include "appfoundation/helpers/KLText.h"
#include "appfoundation/helpers/KLURLHelpers.h"
#include "tests/appfoundation/Printers.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Creates an empty file and returns its full path; the QFile closes when it goes out of scope.
QString touch(const QTemporaryDir &folder, const QString &name)
{
  QFile file(folder.filePath(name));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  return file.fileName();
}

} // namespace

TEST(KLNames, TruncationKeepsTheExtensionAndWholeCharacters)
{
  struct Case
  {
    QString name;
    qsizetype maximum;
    QString expected;
  };
  // Each emoji code point takes two UTF-16 units, so this name is 10 units long though it shows
  // only 7 characters.
  const QString thumbs = QStringLiteral("ab\U0001F44D\U0001F3FD.png"); // the emoji with its skin tone is one character
  const QString accent = QStringLiteral("abcde\u0301.jpg");            // "e" and a combining accent
  // In every case the expected result is shorter than the maximum: 10 units under 11, and 9 units
  // under 10 for the same name.
  const Case cases[] = {
      {"abcdef.jpg", 11, "abcdef.jpg"},  // one unit below the limit: unchanged
      {"abcdef.jpg", 10, "abcde.jpg"},   // exactly at the limit: the base loses a character
      {"abcdefghij.jpeg", 8, "ab.jpeg"}, // the extension survives, whatever the base keeps
      {thumbs, 10, "ab.png"},            // the whole emoji goes, not half of it
      {accent, 10, "abcd.jpg"},          // the accent goes with its letter
      {"abcdef", 5, "abc"},              // no extension
      {"a.jpeg", 5, "a.jp"},             // no room for a base beside the extension: the whole name is cut
      {"a.jpeg", 1, ""},
      {"a.jpeg", 0, ""},
  };
  // The streamed name and maximum label any failing case.
  for (const Case &c : cases)
    EXPECT_EQ(KLTruncate(c.name, c.maximum), c.expected) << c.name.toStdString() << " " << c.maximum;

  EXPECT_EQ(KLUniqueTruncatedName("Holiday photo.jpeg", 16, 3, "jpeg"), "Hol 3.jpeg");
  EXPECT_LT(KLUniqueTruncatedName("Holiday photo.jpeg", 16, 3, "jpeg").size(), 16);
  EXPECT_EQ(KLAppendingStringBeforePathExtension("a", " 2"), "a 2");
  EXPECT_EQ(KLAppendingStringBeforePathExtension("a.jpg", " 2"), "a 2.jpg");
  EXPECT_EQ(KLReplacingPathExtension("", "heic"), "");
  EXPECT_EQ(KLReplacingPathExtension("IMG_1.JPG", "heic"), "IMG_1.heic");
  EXPECT_EQ(KLReplacingPathExtension("IMG_1", "heic"), "IMG_1.heic");
  // Three characters here are six UTF-16 units, because the emoji and its skin tone stay together
  // as one character.
  EXPECT_EQ(KLFirstCharacters(thumbs, 3), QStringLiteral("ab\U0001F44D\U0001F3FD"));
}

TEST(KLNames, NamesFromFilesStayInsideTheirFolder)
{
  const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/data/export.phasset"));
  EXPECT_EQ(KLRelativeURLWithFilename(folder, "IMG_1.jpg"), QUrl::fromLocalFile("/data/export.phasset/IMG_1.jpg"));
  // A trailing slash on the folder is accepted, and a name may reach into a subfolder as long as
  // it stays inside.
  EXPECT_EQ(KLRelativeURLWithFilename(QUrl::fromLocalFile("/data/export.phasset/"), "sub/IMG_1.jpg"),
            QUrl::fromLocalFile("/data/export.phasset/sub/IMG_1.jpg"));
  // Each name here is refused: parent steps, absolute paths, empty, ".", "..", and a name with an
  // embedded NUL.
  for (const QString &hostile :
       {QStringLiteral("../x.jpg"), QStringLiteral("/etc/passwd"), QStringLiteral("a/../../x"), QStringLiteral(""),
        QStringLiteral("."), QString::fromUtf16(u"a\0b", 3), QStringLiteral("..")})
    EXPECT_FALSE(KLRelativeURLWithFilename(folder, hostile).has_value()) << hostile.toStdString();
}

TEST(KLNames, UniqueFileURLsAndContainment)
{
  QTemporaryDir folder;
  const QUrl folderURL = QUrl::fromLocalFile(folder.path());
  int formatterCalls = 0;
  // The counter shows whether the formatter was asked at all.
  const KLNameFormatter numbered = [&](const QString &name, qint64 number) {
    ++formatterCalls;
    return KLAppendingStringBeforePathExtension(name, QStringLiteral(" %1").arg(number));
  };
  EXPECT_EQ(KLUniqueFileURLForName("a.jpg", folderURL, numbered), QUrl::fromLocalFile(folder.filePath("a.jpg")));
  // The name was free, so no numbered name was made.
  EXPECT_EQ(formatterCalls, 0);
  touch(folder, "a.jpg");
  touch(folder, "a 2.jpg");
  touch(folder, "a 3.jpg");
  // "a.jpg", "a 2.jpg" and "a 3.jpg" are taken, so the first free name offered is "a 4.jpg".
  EXPECT_EQ(KLUniqueFileURLForName("a.jpg", folderURL, numbered), QUrl::fromLocalFile(folder.filePath("a 4.jpg")));
  // A formatter that repeats itself ends after the cap instead of looping for ever.
  EXPECT_FALSE(KLUniqueFileURLForName(
                   "a.jpg", folderURL, [](const QString &, qint64) { return QStringLiteral("a.jpg"); }, 50)
                   .has_value());

  QDir(folder.path()).mkpath("sub/deeper");
  // A folder contains its nested folders and itself, but not its parent. A path that does not
  // exist is not contained.
  EXPECT_TRUE(KLURLContains(folderURL, QUrl::fromLocalFile(folder.filePath("sub/deeper"))));
  EXPECT_TRUE(KLURLContains(folderURL, folderURL));
  EXPECT_FALSE(KLURLContains(QUrl::fromLocalFile(folder.filePath("sub")), folderURL));
  EXPECT_FALSE(KLURLContains(folderURL, QUrl::fromLocalFile(folder.filePath("missing"))));
}

TEST(KLNames, HexKeywordsAndPaths)
{
  // Signed 64-bit values come out as 16 lowercase hex digits after "0x"; -1 shows as all bits set.
  EXPECT_EQ(KLHexString(qint64(255)), "0x00000000000000ff");
  EXPECT_EQ(KLHexString(qint64(-1)), "0xffffffffffffffff");
  // Byte arrays come out as uppercase pairs with no prefix.
  EXPECT_EQ(KLHexString(QByteArray("\x01\xab", 2)), "01AB");

  // The default QLocale is global to the process. It is saved here and restored at the end so that
  // later tests see the old one.
  const QLocale previous;
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  KLKeywordListFormatter formatter;
  // The values are sorted ignoring case, so "A" comes before "b". Duplicates in a list are kept,
  // and a set is sorted too.
  EXPECT_EQ(formatter.stringForObjectValue(QStringList{"b", "A", "c"}), "A, b, c");
  EXPECT_EQ(formatter.stringForObjectValue(QVariantList{"b", "a", "b"}), "a, b, b");
  EXPECT_EQ(formatter.stringForObjectValue(QVariant::fromValue(QSet<QString>{"z", "y"})), "y, z");
  // A single string and an empty QVariant give no text; only collections are formatted.
  EXPECT_FALSE(formatter.stringForObjectValue(QStringLiteral("single")).has_value());
  EXPECT_FALSE(formatter.stringForObjectValue(QVariant()).has_value());
  QLocale::setDefault(previous);

  // The root path normalises to an empty string, and trailing slashes are dropped.
  EXPECT_EQ(kl_normalizedPath(QUrl::fromLocalFile("/")), "");
  EXPECT_EQ(kl_normalizedPath(QUrl::fromLocalFile("/a/b/")), "/a/b");
  QTemporaryDir folder;
  const QString photo = touch(folder, "Photo.jpg");
  EXPECT_TRUE(kl_fileExists(QUrl::fromLocalFile(photo)));
  EXPECT_FALSE(kl_fileExists(QUrl::fromLocalFile(folder.filePath("missing"))));
  EXPECT_TRUE(kl_isDirectory(QUrl::fromLocalFile(folder.path())));
  EXPECT_TRUE(kl_modificationDate(QUrl::fromLocalFile(photo)).has_value());
  // A trailing slash does not make a path a different item.
  EXPECT_TRUE(kl_isEqualByPath(QUrl::fromLocalFile(photo), QUrl::fromLocalFile(photo + "/")));
  EXPECT_FALSE(kl_isEqualByPath(QUrl::fromLocalFile(photo), std::nullopt));
  // The temporary folder's file system tells case apart, so a spelling in other letters is another item.
  ASSERT_EQ(KLVolumeSupportsCaseSensitiveNames(folder.path()), true);
  EXPECT_FALSE(kl_isEqualByPath(QUrl::fromLocalFile(photo), QUrl::fromLocalFile(folder.filePath("photo.JPG"))));
  // Bookmark data comes only from an existing item.
  EXPECT_TRUE(kl_bookmarkDataWithDebuggingKeys(QUrl::fromLocalFile(photo)).has_value());
  EXPECT_FALSE(kl_bookmarkDataWithDebuggingKeys(QUrl::fromLocalFile(folder.filePath("missing"))).has_value());
}

TEST(KLText, PluralsListsCapitalisationAndCollation)
{
  const QLocale previous;
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  const QString pattern = QStringLiteral("{count, plural, one {# photo} other {# photos}}");
  EXPECT_EQ(KLFormatPluralPattern(pattern, 1), "1 photo");
  EXPECT_EQ(KLFormatPluralPattern(pattern, 0), "0 photos");
  // Under en_US the count gets a grouping separator, so 1234 becomes "1,234".
  EXPECT_EQ(KLFormatPluralPattern(pattern, 1234), "1,234 photos");
  // A pattern cut off before its closing braces yields no string instead of partial text.
  EXPECT_FALSE(KLFormatPluralPattern(QStringLiteral("{count, plural, one {"), 1).has_value());
  EXPECT_EQ(KLFormatList({"a", "b", "c"}), "a, b, and c");
  EXPECT_EQ(KLFormatList({"a", "b"}), "a and b");
  EXPECT_EQ(KLFormatList({"a"}), "a");
  EXPECT_EQ(KLCapitalizedString("2 photos and 1 video"), "2 Photos And 1 Video");
  // Digits compare as numbers and case is ignored, so "file2" sorts before "File10".
  EXPECT_EQ(KLLocalizedStandardCompare("file2", "File10"), -1);
  EXPECT_EQ(KLLocalizedStandardCompare("abc", "ABC"), 0);
  // The emoji with its tone counts as one character, giving three in all.
  EXPECT_EQ(KLCharacterCount(QStringLiteral("ab\U0001F44D\U0001F3FD")), 3);
  QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
  EXPECT_EQ(KLFormatList({"a", "b", "c"}), "a, b und c");
  QLocale::setDefault(previous);
}

TEST(KLCollections, TypedReadsAppendableCollectionsAndComparisons)
{
  // The same number is stored once as text and once as qint64, so the reads below can show that no
  // conversion happens between kinds.
  const QVariantMap stored{{"count", "12"}, {"number", qint64(12)}, {"flag", true}, {"plist", QVariantMap{}}};
  const KLMessage message = [] { return QStringLiteral("bad count"); };
  // The string "12" is refused as an int, and the error carries the caller's message text.
  const auto asText = KLTryIntKey(stored, "count", message);
  ASSERT_FALSE(asText);
  EXPECT_EQ(asText.error().localizedDescription(), "bad count");
  EXPECT_FALSE(KLTryIntKey(stored, "missing", message));
  EXPECT_EQ(*KLTryIntKey(stored, "number", message), 12);
  EXPECT_FALSE(KLTryIntKey(stored, "flag", message)) << "no conversion between kinds";
  EXPECT_TRUE(*KLTryBoolKey(stored, "flag", message));
  EXPECT_TRUE(KLTryPlistKey(stored, "plist", message));
  EXPECT_FALSE(KLTryStringKey(stored, "number", message));
  bool messageMade = false;
  // The message factory records whether it was called, so the test can show it runs only when a
  // read fails.
  EXPECT_TRUE(KLTryKey(stored, "flag", [&] {
    messageMade = true;
    return QString();
  }));
  EXPECT_FALSE(messageMade) << "the message is made only for a failure";

  QMap<QString, QSet<int>> sets;
  QMap<QString, QList<int>> lists;
  // Each collection gets the same value twice: the set keeps one copy and the list keeps two.
  for (int i = 0; i < 2; ++i) {
    KLAppendToValue(sets, "k", 1);
    KLAppendToValue(lists, "k", 1);
  }
  EXPECT_EQ(sets.value("k").size(), 1);
  EXPECT_EQ(lists.value("k").size(), 2);
  QMap<QString, int> created;
  // The first call stores the factory's 5. The second finds the key and ignores its factory, so it
  // still gives 5.
  EXPECT_EQ(KLValueForKey(created, "x", [] { return 5; }), 5);
  EXPECT_EQ(KLValueForKey(created, "x", [] { return 6; }), 5);
  EXPECT_FALSE(KLSetWithOptional<int>(std::nullopt).has_value());
  EXPECT_EQ(KLSetWithOptional<int>(3), QSet<int>{3});
  QSet<int> set;
  KLInsertIfNotNil(set, std::optional<int>());
  KLInsertIfNotNil(set, std::optional<int>(4));
  EXPECT_EQ(set, QSet<int>{4});
  // KLFind gives the first element that passes, so 4 wins over 6.
  EXPECT_EQ(KLFind(QList<int>{1, 4, 6}, [](int n) { return n % 2 == 0; }), 4);

  const auto compare = [](int a, int b) { return KLCompare(a, b); };
  EXPECT_TRUE(KLIsSorted(QList<int>{}, compare));
  EXPECT_TRUE(KLIsSorted(QList<int>{1, 2, 3}, compare));
  // Equal neighbours fail the check, so the order must be strictly increasing.
  EXPECT_FALSE(KLIsSorted(QList<int>{1, 2, 2}, compare)) << "equal neighbours are not sorted";

  EXPECT_EQ(KLStandardCompare(QVariantList{1}, QVariantList{1, 2}), 0);
  EXPECT_EQ(KLStandardCompare(QVariantList{}, QVariantList{1}), -1);
  EXPECT_EQ(KLStandardCompare(QVariantList{1}, QVariantList{}), 1);
  // The compare ignores case and reads digits as numbers, so "IMG_2" comes before "img_10".
  EXPECT_EQ(KLStandardCompare(QStringLiteral("IMG_2"), QStringLiteral("img_10")), -1);
  // An integer and a double compare by numeric value: 3 is greater than 2.5.
  EXPECT_EQ(KLStandardCompare(qint64(3), 2.5), 1);

  const RLKeyPathOrdering byName{QStringLiteral("name"), true, {}};
  // With no selector given, the debug dictionary shows "<null>" in its selector entry.
  EXPECT_EQ(KLSortDescriptorDebugDictionary(byName, std::nullopt).value("selector"), "<null>");
  EXPECT_EQ(KLSortDescriptorDebugDictionary(byName, KLStandardCompareSelectorName).value("selector"),
            "mrwdStandardCompare:");

  int remaining = 3;
  // The enumerator calls the block once per nextObject, and an empty optional means the end.
  RLBlockEnumerator<int> countdown([&]() -> std::optional<int> {
    if (remaining == 0)
      return std::nullopt;
    return remaining--;
  });
  QList<int> seen;
  while (std::optional<int> next = countdown.nextObject())
    seen << *next;
  EXPECT_EQ(seen, (QList<int>{3, 2, 1}));
  // A call after the end still gives nothing.
  EXPECT_FALSE(countdown.nextObject().has_value());

  KLCollectionDifference<int> difference;
  // Each entry is an offset, an element and an optional offset it is associated with; the removal
  // of 10 at offset 0 is paired with the insertion at offset 2.
  difference.removals = {{0, 10, 2}};
  difference.insertions = {{2, 10, 0}, {3, 11, std::nullopt}};
  const auto asText2 =
      KLTransformDifference<QString>(difference, [](int n) { return std::optional(QString::number(n)); });
  ASSERT_TRUE(asText2.has_value());
  EXPECT_EQ(asText2->insertions.at(1).element, "11");
  EXPECT_EQ(asText2->removals.at(0).associatedWith, 2);
  // One element that fails to map makes the whole transform fail.
  EXPECT_FALSE(KLTransformDifference<QString>(difference, [](int n) {
                 return n == 11 ? std::nullopt : std::optional(QString::number(n));
               }).has_value());
  // A second insertion at offset 2 makes the difference invalid, so the transform gives no result.
  difference.insertions.append({2, 12, std::nullopt});
  EXPECT_FALSE(KLTransformDifference<int>(difference, [](int n) { return std::optional(n); }).has_value())
      << "two insertions at one offset";
}
