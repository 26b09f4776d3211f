/*
 * Covers the generic helpers for sequences, optionals, strings, threads and index sets. It checks
 * where a value is inserted into a sorted vector, how pairs are enumerated and how a thrown error
 * stops that enumeration, and how selection, partition and compact-map helpers treat absent and
 * out-of-range input. It also checks clamping, optional descriptions, first-letter uppercasing,
 * path extensions, natural sorting, the fatal path of RLAssertNoError and early return from
 * RLSleepCancellable. The last test checks how RLIndexSet merges indexes into ranges and describes
 * them.
 */
#include "foundation/collections/RLIndexMap.h"
#include "foundation/collections/RLSequenceExtensions.h"
#include "foundation/core/RLException.h"
#include "foundation/core/RLOptionals.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/dispatch/RLThread.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(RLStandardExtensions, InsertionIndexAndPairs)
{
  const std::vector<int> sorted{1, 3, 3, 5};
  const auto less = [](int a, int b) { return a < b; };
  // Equal values insert after the existing ones: 3 goes to 3, past both 3s, and 1 goes to 1, past
  // the 1. A value above all goes to the end (4), and one below all goes to 0.
  for (const auto &[value, index] : std::vector<std::pair<int, qint64>>{{0, 0}, {3, 3}, {4, 3}, {6, 4}, {1, 1}})
    EXPECT_EQ(RLInsertionIndex(sorted, value, less), index) << value;
  EXPECT_EQ(RLInsertionIndex(std::vector<int>{}, 9, less), 0);

  QStringList calls;
  // Each unordered pair is visited once in index order, with no element paired with itself. A
  // single element yields no pairs.
  RLEnumeratePairs(QStringList{"a", "b", "c"}, [&](const QString &x, const QString &y) { calls << x + y; });
  EXPECT_EQ(calls, (QStringList{"ab", "ac", "bc"}));
  calls.clear();
  RLEnumeratePairs(QStringList{"a"}, [&](const QString &x, const QString &y) { calls << x + y; });
  EXPECT_TRUE(calls.isEmpty());
  // The throw at (a, c) escapes the call and ends the enumeration, so only (a, b) was recorded.
  EXPECT_THROW(RLEnumeratePairs(QStringList{"a", "b", "c"},
                                [&](const QString &x, const QString &y) {
                                  if (x + y == "ac")
                                    throw RLErrorException(RLError::errorWithDescription("stop"));
                                  calls << x + y;
                                }),
               RLErrorException);
  EXPECT_EQ(calls, QStringList{"ab"}); // (b, c) never ran
}

TEST(RLStandardExtensions, CollectionMembers)
{
  // Each searched value contributes only its first position: x at 1 and y at 0, not y at 2.
  EXPECT_EQ(RLIndexesOf(QStringList{"y", "x", "y"}, QStringList{"x", "y"}), (RLIndexSet{0, 1}));
  EXPECT_TRUE(RLIndexesOf(QStringList{"y", "x", "y"}, QStringList{"z"}).isEmpty());
  // Index 7 is past the end and is ignored.
  EXPECT_EQ(RLRemovingIndexes(QStringList{"a", "b", "c"}, {1, 7}), (QStringList{"a", "c"}));
  // Elements come back in ascending index order whatever order the set was written in. An absent
  // set gives an empty list.
  EXPECT_EQ(RLElementsAtIndexes(QStringList{"a", "b", "c"}, RLIndexSet{2, 0}), (QStringList{"a", "c"}));
  EXPECT_TRUE(RLElementsAtIndexes(QStringList{"a"}, std::nullopt).isEmpty());
  EXPECT_EQ(RLRemoveNils(std::vector<std::optional<int>>{1, std::nullopt, 3}), (std::vector<int>{1, 3}));

  // Entries whose block answers nullopt are skipped, and a later entry with the same key
  // overwrites an earlier one: 1 gives k = 1, then 3 gives k = 2.
  const auto dictionary = RLCreateDictionary<QString, int>(std::vector<int>{1, 2, 3}, [](int v) {
    return v == 2 ? std::nullopt : std::optional(std::pair<QString, int>("k", v == 1 ? 1 : 2));
  });
  EXPECT_EQ(dictionary.value("k"), 2);
  // The first list holds the matching elements and the second the rest, each in original order.
  const auto [even, odd] = RLPartition(std::vector<int>{1, 2, 3, 4}, [](int v) { return v % 2 == 0; });
  EXPECT_EQ(even, (std::vector<int>{2, 4}));
  EXPECT_EQ(odd, (std::vector<int>{1, 3}));
  // 1 is dropped, 2 maps to 0 and 3 maps to 1.
  EXPECT_EQ(
      RLCompactMapSet(std::vector<int>{1, 2, 3}, [](int v) { return v > 1 ? std::optional(v % 2) : std::nullopt; }),
      (QSet<int>{0, 1}));
  EXPECT_EQ(RLInsertingOptional(QSet<int>{1}, std::optional<int>()), QSet<int>{1});
  EXPECT_EQ(RLFirstWhere(std::vector<int>{1, 4, 6}, [](int v) { return v % 2 == 0; }), 4);
  EXPECT_EQ(RLFlatMap(std::vector<int>{1, 2}, [](int v) { return std::vector<int>(size_t(v), v); }),
            (std::vector<int>{1, 2, 2}));
  // An absent list counts as empty, and so does a present but empty one.
  EXPECT_TRUE(RLIsEmpty(std::optional<QStringList>()));
  EXPECT_FALSE(RLIsNotEmpty(std::optional<QStringList>(QStringList())));
}

TEST(RLStandardExtensions, ValuesOptionalsAndTexts)
{
  // When the bounds cross (10 above 3), the upper bound given last wins.
  EXPECT_EQ(RLClamp(5, 10, 3), 3);
  EXPECT_EQ(RLClamp(-4, 0, 10), 0);
  EXPECT_TRUE(RLIsIn(2, std::vector<int>{1, 2}));

  std::vector<std::optional<int>> values{3, std::nullopt, 1, std::nullopt};
  // std::optional orders an absent value before any present one.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::optional<int>>{std::nullopt, std::nullopt, 1, 3}));

  // An absent value describes as null, but RLOptionalEmptyString turns it into an empty string.
  EXPECT_EQ(RLOptionalDescription(std::optional<QString>()), "null");
  EXPECT_EQ(RLOptionalEmptyString(std::optional<QString>()), "");
  EXPECT_EQ(RLOptionalDescription(std::optional<int>(4)), "4");
  EXPECT_EQ(RLOptionalDescription(std::optional<RLError>(RLError::errorWithDescription("broken"))), "broken");
  // Values that describe themselves give their own description.
  EXPECT_TRUE(RLOptionalDescription(std::optional<RLIndexMap>(RLIndexMap({2, 0, 1}))).endsWith("2 0 1 "));
  EXPECT_NO_THROW(RLThrowOptional(std::nullopt));
  EXPECT_THROW(RLThrowOptional(RLError::errorWithDescription("x")), RLErrorException);

  EXPECT_EQ(RLUppercaseFirst("photo library"), "Photo library");
  EXPECT_EQ(RLUppercaseFirst(""), "");
  // Uppercasing the first character can produce two letters, so the result is one character longer
  // than the input.
  EXPECT_EQ(RLUppercaseFirst(QString::fromUtf8("\xc3\x9f"
                                               "e")),
            "SSe");
  // A dot in a folder name does not count; only the last path component is searched, and only its
  // last dot.
  EXPECT_EQ(RLPathExtension("a/b.c/file"), "");
  EXPECT_EQ(RLPathExtension("image.JPG"), "JPG");
  EXPECT_EQ(RLPathExtension("dir/archive.tar.gz"), "gz");

  // The sort ignores case and compares digit runs as numbers, so 2 comes before 10.
  EXPECT_EQ(RLLocalizedStandardSort({"File10", "file2", "File1"}), (QStringList{"File1", "file2", "File10"}));
  // With no throw, the block's value comes back unchanged.
  EXPECT_EQ(RLAssertNoError([] { return 7; }, "never fails"), 7);
}

TEST(RLStandardExtensionsDeathTest, AssertNoErrorStopsOnFailure)
{
  // A thrown error ends the process, with a message that starts with the given context text.
  EXPECT_DEATH(
      RLAssertNoError([]() -> int { throw RLErrorException(RLError::errorWithDescription("bad")); }, "reading"),
      "Uncaught error: reading, ");
}

TEST(RLStandardExtensions, SleepReturnsAtOnceForPastDatesAndOnCancellation)
{
  int checks = 0;
  // The date is already past, so the cancel check is never called.
  RLSleepCancellable(QDateTime::currentDateTimeUtc().addSecs(-1), 1000, [&] {
    ++checks;
    return false;
  });
  EXPECT_EQ(checks, 0);
  // Cancelled at the first check: a far-away date does not hold the call.
  RLSleepCancellable(QDateTime::currentDateTimeUtc().addDays(1), 1000000, [&] { return ++checks > 0; });
  EXPECT_EQ(checks, 1);
}

TEST(RLIndexSet, RangesAndDescriptions)
{
  RLIndexSet set{5, 1, 2};
  // Consecutive indexes merge into half-open ranges in ascending order, so 1 and 2 become 1..<3.
  EXPECT_EQ(set.shortDescription(), "[Range(1..<3), Range(5..<6)]");
  EXPECT_EQ(RLIndexSet{4}.shortDescription(), "[Range(4..<5)]");
  EXPECT_EQ(RLIndexSet().shortDescription(), "[]");
  // The full description writes the same run as an inclusive 1-2.
  EXPECT_TRUE(set.fullDescription().contains("1-2 5"));
  set.insert(3);
  set.insert(4);
  // Adding 3 and 4 joins 1-2 and 5 into one range.
  EXPECT_EQ(set.ranges().size(), 1u);
  set.removeAll({2, 3});
  EXPECT_EQ(set.toVector(), (std::vector<qint64>{1, 4, 5}));
  // fromRange is half-open and adds 7 and 8: {1, 4, 5} plus two gives 5.
  set.insertAll(RLIndexSet::fromRange(7, 9));
  EXPECT_EQ(set.count(), 5);
  EXPECT_TRUE(set.contains(8));
  EXPECT_FALSE(set.contains(6));
  // Mapped values that collide collapse, since the result is a set.
  EXPECT_EQ((RLIndexSet{1, 2, 3}.indexSetMap([](qint64) { return 0; })), RLIndexSet{0});
  EXPECT_EQ((RLIndexSet{1, 2, 3}.indexSetCompactMap(
                [](qint64 i) { return i == 2 ? std::nullopt : std::optional<qint64>(i * 10); })),
            (RLIndexSet{10, 30}));
}
