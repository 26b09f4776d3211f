/*
 * Covers the string helpers: picking a free name by adding a number, trimming and replacing text,
 * reading and writing hexadecimal, diffing bytes, and bare type names. It then covers dotted key
 * paths and the helpers that read, set and build values in nested QVariantMap trees, and that walk
 * a tree of maps by index path or by a path of values. Each test builds its input inline and
 * checks exact output, so the expected strings fix formats such as separators, padding and case.
 */
#include "foundation/collections/RLKeyPath.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/defaults/RLLocalizedStringUtils.h"
#include "foundation/observation/RLKeyValueCoding.h"
#include "foundation/observation/RLObject.h"
#include "foundation/operations/RLOperationResult.h"

#include <gtest/gtest.h>

#include <QUuid>

using namespace velmora;

TEST(RLStringUtils, UniqueNames)
{
  const QSet<QString> taken{QStringLiteral("Untitled"), QStringLiteral("Untitled 2")};
  // "Untitled" and "Untitled 2" are taken, so counting starts at 2 and stops at the first free
  // name, "Untitled 3"; a free base such as "Fresh" comes back unchanged.
  EXPECT_EQ(uniqueStringWithBaseString(QStringLiteral("Untitled"), QStringLiteral(" %d"), taken),
            QStringLiteral("Untitled 3"));
  EXPECT_EQ(uniqueStringWithBaseString(QStringLiteral("Fresh"), QStringLiteral(" %d"), taken), QStringLiteral("Fresh"));
  // The base is literal even when it holds a conversion.
  const QSet<QString> percent{QStringLiteral("100%d")};
  // Only the format is filled in with the number; the "%d" inside the base is copied as is.
  EXPECT_EQ(uniqueStringWithBaseString(QStringLiteral("100%d"), QStringLiteral(" %ld"), percent),
            QStringLiteral("100%d 2"));

  const auto formatter = [](const QString &base, qint64 n) { return QStringLiteral("%1-%2").arg(base).arg(n); };
  const QSet<QString> mixed{QStringLiteral("ALBUM"), QStringLiteral("album-2")};
  // By default the check matches case exactly, so "Album" is free next to "ALBUM". Passing false
  // makes it ignore case, so "Album" and "Album-2" both clash and "Album-3" is chosen.
  EXPECT_EQ(uniqueStringWithBaseString(QStringLiteral("Album"), mixed, formatter), QStringLiteral("Album"));
  EXPECT_EQ(uniqueStringWithBaseString(QStringLiteral("Album"), mixed, formatter, false), QStringLiteral("Album-3"));

  // A format or formatter that ignores the number would never find a free name; the number goes after it.
  const QSet<QString> copies{QStringLiteral("A"), QStringLiteral("A copy"), QStringLiteral("A copy 2")};
  EXPECT_EQ(uniqueStringWithBaseString(QStringLiteral("A"), QStringLiteral(" copy"), copies),
            QStringLiteral("A copy 3"));
  EXPECT_EQ(uniqueStringWithBaseString(QStringLiteral("A"), copies,
                                       [](const QString &b, qint64) { return b + QStringLiteral(" copy"); }),
            QStringLiteral("A copy 3"));

  // A taken name that already ends in a number moves on to the next number; with an empty set the
  // name comes back as is.
  EXPECT_EQ(rl_uniquifyInStrings(QStringLiteral("Album 2"), {QStringLiteral("Album 2")}), QStringLiteral("Album 3"));
  EXPECT_EQ(rl_uniquifyInStrings(QStringLiteral("Album"), {}), QStringLiteral("Album"));
}

TEST(RLStringUtils, TextHelpers)
{
  struct Case
  {
    const char *in;
    const char *out;
  };
  // Only a space followed by a positive whole number is removed. Zero, a negative number, "3x", no
  // number and a trailing space all leave the text unchanged.
  const Case numbers[] = {{"Album 3", "Album"},     {"Album 0", "Album 0"}, {"Album -1", "Album -1"},
                          {"Album 3x", "Album 3x"}, {"Album", "Album"},     {"Album ", "Album "}};
  for (const Case &c : numbers)
    EXPECT_EQ(stringByDeletingNumberFromEnd(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;

  EXPECT_EQ(stringByReplacingPrefix(QStringLiteral("/a/b"), QStringLiteral("/a"), QStringLiteral("/x")),
            QStringLiteral("/x/b"));
  // A prefix equal to the whole string is replaced; a string that lacks the prefix comes back
  // unchanged.
  EXPECT_EQ(stringByReplacingPrefix(QStringLiteral("/a"), QStringLiteral("/a"), QStringLiteral("/x")),
            QStringLiteral("/x"));
  EXPECT_EQ(stringByReplacingPrefix(QStringLiteral("/b"), QStringLiteral("/a"), QStringLiteral("/x")),
            QStringLiteral("/b"));
  EXPECT_EQ(stringByDeletingCharactersInSet(QStringLiteral("a-b_c"), QStringLiteral("-_")), QStringLiteral("abc"));
  EXPECT_EQ(stringByKeepingCharactersInSet(QStringLiteral("a1b2"), QStringLiteral("0123456789")), QStringLiteral("12"));
  EXPECT_EQ(uppercaseFirst(QStringLiteral("élan")), QStringLiteral("Élan"));
  EXPECT_EQ(uppercaseFirst(QString()), QString());
  // A negative number reads as 0.
  EXPECT_EQ(unsignedIntValue(QStringLiteral("-4")), 0u);
  EXPECT_EQ(fourCharCode(QStringLiteral("ab")), 0x61620000u);
  // Only the first four characters count, and fewer are padded with zero bytes; "é" gives 0.
  EXPECT_EQ(fourCharCode(QStringLiteral("abcdef")), 0x61626364u);
  EXPECT_EQ(fourCharCode(QStringLiteral("é")), 0u);

  EXPECT_LT(numericCaseInsensitiveCompare(QStringLiteral("img9"), QStringLiteral("IMG10")), 0);
  // Digit runs compare by value and case is ignored, so "A007" equals "a7".
  EXPECT_EQ(numericCaseInsensitiveCompare(QStringLiteral("A007"), QStringLiteral("a7")), 0);
  EXPECT_GT(numericCaseInsensitiveCompare(QStringLiteral("b"), QStringLiteral("A")), 0);

  QString rest;
  EXPECT_EQ(substringUpToString(QStringLiteral("key: value"), QStringLiteral(": "), &rest), QStringLiteral("key"));
  EXPECT_EQ(rest, QStringLiteral("value"));
  // A separator at the very end leaves rest empty but not null; a missing separator makes both the
  // result and rest null.
  EXPECT_TRUE(substringUpToString(QStringLiteral("key:"), QStringLiteral(":"), &rest) == QStringLiteral("key") &&
              rest.isEmpty() && !rest.isNull());
  EXPECT_TRUE(substringUpToString(QStringLiteral("key"), QStringLiteral(":"), &rest).isNull());
  EXPECT_TRUE(rest.isNull());

  // A repeated key keeps its last value and "b=" gives a null text. "c" with no '=' is dropped,
  // and only the first '=' splits, so d is "x=y".
  const QVariantMap query = parseQueryString(QStringLiteral("a=1&b=&c&a=2&d=x=y"));
  EXPECT_EQ(query, (QVariantMap{{QStringLiteral("a"), QStringLiteral("2")},
                                {QStringLiteral("b"), QString()},
                                {QStringLiteral("d"), QStringLiteral("x=y")}}));

  EXPECT_TRUE(isEmailAddress(QStringLiteral("Some.One+x@Example.co.uk")));
  EXPECT_FALSE(isEmailAddress(QStringLiteral("see me@example.com")));
  EXPECT_FALSE(isEmailAddress(QStringLiteral("a@b.c")));

  // The text parses back as a valid UUID and is all upper case.
  const QString uuid = UUIDString();
  EXPECT_FALSE(QUuid::fromString(uuid).isNull());
  EXPECT_EQ(uuid, uuid.toUpper());
}

TEST(RLStringUtils, TypeNamesLeaveOutOurNamespace)
{
  // Metatype names in texts, class names in info dictionaries and operation type names are the bare names.
  EXPECT_EQ(RLPlainTypeName(QMetaType::fromType<RLKeyPath>().name()), QStringLiteral("RLKeyPath"));
  EXPECT_EQ(RLPlainTypeName(QMetaType::fromType<RLKeyValueCodingPtr>().name()),
            QStringLiteral("std::shared_ptr<RLKeyValueCoding>"));
  // A name outside the namespace comes back unchanged.
  EXPECT_EQ(RLPlainTypeName("QList<int>"), QStringLiteral("QList<int>"));
  EXPECT_EQ(std::make_shared<RLObject>()->className(), QStringLiteral("RLObject"));
  // From typeid, the std:: prefix and the namespace are also left out.
  EXPECT_EQ(RLTypeName(typeid(std::shared_ptr<RLObject>)), QStringLiteral("shared_ptr<RLObject>"));
  EXPECT_EQ(RLTypeName(typeid(RLObject), false), QStringLiteral("RLObject"));
}

TEST(RLStringUtils, HexadecimalText)
{
  // The "0x" prefix and spaces are skipped, so "0x0A 0b" gives two bytes.
  EXPECT_EQ(hexStringData(QStringLiteral("0x0A 0b")), QByteArray("\x0a\x0b", 2));
  const RLResult<QByteArray> odd = hexStringDataWithPadding(QStringLiteral("ABC"), RLHexPadding::None);
  // An odd number of digits with no padding is an error, with the text checked below.
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().localizedDescription(),
            QStringLiteral("Hexadecimal string must have an even number of hex characters"));
  // LeadingZero pads the odd text in front: "ABC" reads as "0ABC", giving bytes 0x0A and 0xBC.
  EXPECT_EQ(hexStringDataWithPadding(QStringLiteral("ABC"), RLHexPadding::LeadingZero), QByteArray("\x0a\xbc", 2));
  const RLResult<QByteArray> illegal = hexStringDataWithPadding(QStringLiteral("0G"), RLHexPadding::None);
  ASSERT_FALSE(illegal);
  EXPECT_EQ(illegal.error().localizedDescription(), QStringLiteral("Illegal character for hexadecimal string (G)"));
  EXPECT_EQ(hexStringDataWithPadding(QStringLiteral("ff"), RLHexPadding::None), QByteArray("\xff", 1));

  EXPECT_EQ(hexStringUnsignedLongLong(QStringLiteral("FF")), 255u);
  EXPECT_EQ(hexStringUnsignedLongLong(QStringLiteral("0102")), 258u);
  // Digits past the first sixteen are ignored, so the ninth byte, 09, is dropped.
  EXPECT_EQ(hexStringUnsignedLongLong(QStringLiteral("010203040506070809")), 0x0102030405060708u);

  EXPECT_EQ(hexString(QByteArray("\x01\xab", 2)), QStringLiteral("01AB"));
  // Bytes are written in groups of two with a space after each full group; the true flag adds the
  // 0x prefix.
  EXPECT_EQ(hexStringWithBytes(QByteArray("\x01\x02\x03\x04", 4), 1, true), QStringLiteral("0x0102 0304 "));
  EXPECT_EQ(hexStringWithBytes(QByteArray("\x01\x02\x03", 3), 1), QStringLiteral("0102 03"));

  EXPECT_EQ(hexStringOfNumber(QVariant::fromValue(short(-2))), QStringLiteral("FFFE"));
  // The width follows the number's type: two bytes for short, four for int, eight for qint64, so
  // -2 as a short is FFFE.
  EXPECT_EQ(hexStringOfNumber(QVariant::fromValue(int(258))), QStringLiteral("00000102"));
  EXPECT_EQ(hexStringOfNumber(QVariant::fromValue(qint64(1))), QStringLiteral("0000000000000001"));
  EXPECT_EQ(hexStringOfNumber(QVariant::fromValue(1.0f)), QStringLiteral("0000803F"));
  // A char is not one of the handled types, so the answer is null.
  EXPECT_TRUE(hexStringOfNumber(QVariant::fromValue(char(1))).isNull());
}

TEST(RLStringUtils, DataDiff)
{
  // Equal data gives an empty text.
  EXPECT_EQ(diffWithData(QByteArray("abcd"), QByteArray("abcd")), QString());
  // Each run of differing bytes is listed as {offset, length}. "XY" against "QR" at offset 1 is
  // one run of 2, and "Z" against "W" at offset 4 is another of 1. A single-byte run prints
  // without 0x.
  EXPECT_EQ(diffWithData(QByteArray("aXYdZ"), QByteArray("aQRdW")),
            QStringLiteral("{0x1, 2}: 0x5859 -> 0x5152\n{0x4, 1}: 5A -> 57\n"));
  // When the lengths differ, only that is reported, with no byte runs.
  EXPECT_EQ(diffWithData(QByteArray("ab"), QByteArray("abc")), QStringLiteral("Length of data differs: 2 != 3\n"));
}

TEST(RLKeyPath, DottedStrings)
{
  // With one component nothing remains after the deletion, so the result is null.
  EXPECT_TRUE(rl_keyPathByDeletingLastComponent(QStringLiteral("a")).isNull());
  EXPECT_EQ(rl_keyPathByDeletingLastComponent(QStringLiteral("a.b.c")), QStringLiteral("a.b"));
  EXPECT_TRUE(rl_keyPathByDeletingFirstComponent(QStringLiteral("a")).isNull());
  EXPECT_EQ(rl_keyPathByDeletingFirstComponent(QStringLiteral("a.b.c")), QStringLiteral("b.c"));
  EXPECT_EQ(rl_firstKeyPathComponent(QStringLiteral("a.b")), QStringLiteral("a"));
  EXPECT_EQ(rl_lastKeyPathComponent(QStringLiteral("abc")), QStringLiteral("abc"));
  // A null base gives the added component alone, with no dot.
  EXPECT_EQ(rl_keyPathByAddingComponent(QString(), QStringLiteral("x")), QStringLiteral("x"));
  EXPECT_EQ(rl_keyPathByAddingComponent(QStringLiteral("a"), QStringLiteral("x")), QStringLiteral("a.x"));
  EXPECT_TRUE(rl_keyPathComponents(QString()).isEmpty());

  const RLKeyPath path = RLKeyPath::fromKeyPathString(QStringLiteral("Library.CPL.PrefetchMode"));
  EXPECT_EQ(path.keyPathComponents().size(), 3);
  EXPECT_EQ(path.keyPathByDeletingLastPathComponent().keyPathString(), QStringLiteral("Library.CPL"));
  EXPECT_TRUE(RLKeyPath({QStringLiteral("a")}).keyPathByDeletingLastPathComponent().isEmpty());
  EXPECT_TRUE(RLKeyPath().lastPathComponent().isNull());
  // A path built from its own components hashes and compares equal, so the set holds one entry.
  EXPECT_EQ(QSet<RLKeyPath>({path, RLKeyPath(path.keyPathComponents())}).size(), 1);
}

TEST(RLKeyPath, ReadingSettingAndBuildingValues)
{
  QVariantMap tree;
  // Missing intermediate maps are created, and adding x.w then joins the existing x map.
  rl_addValueForKeyPath(tree, qint64(5), RLKeyPath::fromKeyPathString(QStringLiteral("x.y.z")));
  rl_addValueForKeyPath(tree, qint64(6), RLKeyPath::fromKeyPathString(QStringLiteral("x.w")));
  // An invalid value adds nothing, so no "v" key appears.
  rl_addValueForKeyPath(tree, QVariant(), RLKeyPath::fromKeyPathString(QStringLiteral("x.v")));
  EXPECT_EQ(tree, (QVariantMap{{QStringLiteral("x"),
                                QVariantMap{{QStringLiteral("y"), QVariantMap{{QStringLiteral("z"), qint64(5)}}},
                                            {QStringLiteral("w"), qint64(6)}}}}));

  QVariant target = tree;
  EXPECT_EQ(rl_valueForKeyPath(target, RLKeyPath::fromKeyPathString(QStringLiteral("x.y.z"))).toLongLong(), 5);
  // A missing component gives an invalid QVariant, while an empty path gives back the target
  // itself.
  EXPECT_FALSE(rl_valueForKeyPath(target, RLKeyPath::fromKeyPathString(QStringLiteral("x.q.z"))).isValid());
  EXPECT_EQ(rl_valueForKeyPath(target, RLKeyPath()), target);

  // Setting adds c next to z inside the existing y map.
  ASSERT_TRUE(
      rl_setValueForKeyPath(target, RLKeyPath::fromKeyPathString(QStringLiteral("x.y.c")), QStringLiteral("c")));
  EXPECT_EQ(rl_valueForKeyPath(target, RLKeyPath::fromKeyPathString(QStringLiteral("x.y.c"))).toString(),
            QStringLiteral("c"));
  // An empty path names nothing to set, so the call fails.
  EXPECT_FALSE(rl_setValueForKeyPath(target, RLKeyPath(), 1));
}

TEST(RLKeyPath, TreesByIndexPathAndValues)
{
  const auto node = [](const QString &name, QVariantList children = {}) {
    return QVariant(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("children"), children}});
  };
  const QVariant root = node(QStringLiteral("root"),
                             {node(QStringLiteral("a"), {node(QStringLiteral("a1"))}), node(QStringLiteral("b"))});
  const QString name = QStringLiteral("name");
  const QString children = QStringLiteral("children");

  EXPECT_EQ(valuePathForIndexPath(root, {0, 0}, name, children),
            (QVariantList{QStringLiteral("a"), QStringLiteral("a1")}));
  // Index 1 reaches "b" and index 4 is past b's children, so a null value is added and the walk
  // stops with two entries.
  const QVariantList stopped = valuePathForIndexPath(root, {1, 4, 0}, name, children);
  ASSERT_EQ(stopped.size(), 2);
  EXPECT_TRUE(RLIsNullValue(stopped[1]));
  // A null root gives an empty value path.
  EXPECT_TRUE(valuePathForIndexPath(QVariant(), {0}, name, children).isEmpty());

  EXPECT_EQ(indexPathForValues(root, {QStringLiteral("a"), QStringLiteral("a1")}, name, children), (RLIndexPath{0, 0}));
  // "zz" is not found under b, so no index path is answered.
  EXPECT_FALSE(indexPathForValues(root, {QStringLiteral("b"), QStringLiteral("zz")}, name, children));
  // Value paths that match nothing are left out, leaving only [1] for "b".
  EXPECT_EQ(indexPathsForValuePaths(root, {{QStringLiteral("b")}, {QStringLiteral("nope")}}, name, children),
            (QList<RLIndexPath>{{1}}));
  // The values under the key path are compared, so "a" sorts before "b".
  EXPECT_EQ(RLCompareByKeyPath(node(QStringLiteral("a")), node(QStringLiteral("b")), name), -1);
}
