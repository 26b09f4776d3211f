/*
 * Checks that index maps built from moves, sorts and explicit arrays list the expected source
 * indexes, and that their inverse, reverse, composition and element selection agree with applying
 * them to lists. Each map reads as the source index placed at each position. The helper entries
 * turns a map into a plain vector so EXPECT_EQ can compare it. The helper replay checks that the
 * single moves reported by enumerateMovesWithBlock rebuild the map's own order.
 */
#include "foundation/collections/RLIndexMap.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {
std::vector<qint64> entries(const RLIndexMap &map)
{
  return map.indexArray();
}

// Applies the replayed single moves to the identity order and answers the result.
std::vector<qint64> replay(const RLIndexMap &map)
{
  // Starts from the identity order of the same length and applies each move in turn to the list as
  // it stands. A correct sequence ends at the map's index array: for {2, 3, 0, 1} the moves (2, 0)
  // then (3, 1) go [0,1,2,3] to [2,0,1,3] to [2,3,0,1].
  std::vector<qint64> list = RLIndexMap::identityMapWithCount(map.count()).indexArray();
  map.enumerateMovesWithBlock([&](qint64 from, qint64 to, bool *) {
    const qint64 element = list[size_t(from)];
    list.erase(list.begin() + from);
    list.insert(list.begin() + to, element);
  });
  return list;
}
} // namespace

TEST(RLIndexMap, MoveMaps)
{
  struct Case
  {
    RLIndexSet moved;
    qint64 drop;
    std::vector<qint64> expected;
  };
  // All cases use count 4. For {0} dropped at 3, element 0 lands just before the old index 3,
  // giving {1, 2, 0, 3}. A drop of 4 means the end, so {1} at 4 gives {0, 2, 3, 1}. An empty set
  // leaves the identity order.
  const std::vector<Case> cases{
      {{0}, 3, {1, 2, 0, 3}}, {{2, 3}, 0, {2, 3, 0, 1}}, {{1}, 4, {0, 2, 3, 1}},
      {{}, 2, {0, 1, 2, 3}},  {{0, 2}, 4, {1, 3, 0, 2}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(entries(RLIndexMap::mapToMoveIndexes(c.moved, c.drop, 4)), c.expected)
        << c.moved.shortDescription().toStdString();
  // Numbers in any order move in ascending order.
  EXPECT_EQ(RLIndexMap::mapToMoveIndices({3, 1}, 0, 4), RLIndexMap::mapToMoveIndexes({1, 3}, 0, 4));
  // A count of zero gives an empty map, and applying it to an empty list gives an empty list.
  EXPECT_EQ(RLIndexMap::identityMapWithCount(0).count(), 0);
  EXPECT_TRUE(RLArrayByApplyingMap(QVariantList(), RLIndexMap::identityMapWithCount(0)).isEmpty());

  QStringList letters{"A", "B", "C", "D"};
  // Moves the strings in place the same way as the {0}, 3 map case above.
  RLMoveObjectsAtIndexes(letters, {0}, 3);
  EXPECT_EQ(letters, (QStringList{"B", "C", "A", "D"}));
}

TEST(RLIndexMap, SortMapsInverseAndTranslation)
{
  const QVariantList objects{QVariantMap{{"v", 30}}, QVariantMap{{"v", 10}}, QVariantMap{{"v", 20}}};
  const RLIndexMap map = RLSortMapUsingKeyPath(objects, "v");
  // The values are 30, 10 and 20, so sorted order takes source 1 (10), then 2 (20), then 0 (30).
  EXPECT_EQ(entries(map), (std::vector<qint64>{1, 2, 0}));
  // The inverse gives each source's new position: source 0 now sits at 2, source 1 at 0 and source
  // 2 at 1. inverseDictionary holds the same pairs keyed by source.
  EXPECT_EQ(entries(map.inverseMap()), (std::vector<qint64>{2, 0, 1}));
  EXPECT_EQ(map.inverseDictionary(), (QHash<qint64, qint64>{{1, 0}, {2, 1}, {0, 2}}));
  EXPECT_EQ(entries(map.reverseMap()), (std::vector<qint64>{0, 2, 1}));
  EXPECT_EQ(RLArrayByApplyingMap(objects, map).first().toMap().value("v").toInt(), 10);

  const RLIndexMap twoZeroOne(std::vector<qint64>{2, 0, 1});
  // Index 0 maps to 2, and 5 is past the three entries, so it yields nothing rather than failing.
  EXPECT_EQ(twoZeroOne.translateIndices({0, 5}), (QVariantList{qint64(2)}));
  // The entries at positions 0 and 2 are 2 and 1.
  EXPECT_EQ(twoZeroOne.indexesFor({0, 2}), (RLIndexSet{1, 2}));
  EXPECT_TRUE(twoZeroOne.description().endsWith(">2 0 1 "));
  EXPECT_EQ(twoZeroOne, RLIndexMap::mapWithIndexArray({2, 0, 1}));
  // Maps of different length never compare equal.
  EXPECT_FALSE(twoZeroOne == RLIndexMap(std::vector<qint64>{2, 0}));

  // Composition: applying the composed map equals applying one map and then the other.
  const QStringList letters{"a", "b", "c"};
  EXPECT_EQ(RLArrayByApplyingMap(letters, map.mapByApplyingMap(twoZeroOne)),
            RLArrayByApplyingMap(RLArrayByApplyingMap(letters, map), twoZeroOne));

  // Sorts by a ascending, then b descending: object 1 (a 0) comes first, then among the a 1
  // objects object 2 (b 3) comes before object 0 (b 1).
  EXPECT_EQ(RLSortMapUsingSortDescriptors(
                {QVariantMap{{"a", 1}, {"b", 1}}, QVariantMap{{"a", 0}, {"b", 5}}, QVariantMap{{"a", 1}, {"b", 3}}},
                {{"a", true, {}}, {"b", false, {}}})
                .indexArray(),
            (std::vector<qint64>{1, 2, 0}));

  QVariantList numbers{5, 3, 9, 1, 7, 3};
  // Sorts numbers in place and also returns the map of that sort. The duplicate 3 still gets its
  // own entry, so the count stays 6.
  const RLIndexMap used = RLMapFromSortingUsingComparator(
      numbers, [](const QVariant &a, const QVariant &b, const QVariant &) { return RLCompareValues(a, b); });
  EXPECT_EQ(numbers, (QVariantList{1, 3, 3, 5, 7, 9}));
  EXPECT_EQ(used.count(), 6);
}

TEST(RLIndexMap, MoveReplayReproducesTheMap)
{
  std::vector<std::pair<qint64, qint64>> moves;
  RLIndexMap(std::vector<qint64>{2, 3, 0, 1}).enumerateMovesWithBlock([&](qint64 from, qint64 to, bool *) {
    moves.emplace_back(from, to);
  });
  EXPECT_EQ(moves, (std::vector<std::pair<qint64, qint64>>{{2, 0}, {3, 1}}));
  moves.clear();
  RLIndexMap::identityMapWithCount(4).enumerateMovesWithBlock(
      [&](qint64 from, qint64 to, bool *) { moves.emplace_back(from, to); });
  EXPECT_TRUE(moves.empty());

  // The set covers a single move, mixed cycles, a full reversal and a scattered order.
  for (const std::vector<qint64> &permutation :
       {std::vector<qint64>{1, 2, 0, 3}, {3, 0, 2, 1}, {4, 3, 2, 1, 0}, {0, 4, 1, 3, 2}})
    EXPECT_EQ(replay(RLIndexMap(permutation)), permutation);
}

TEST(RLIndexMap, ApplyingKeepsTheListLength)
{
  const QStringList list{"a", "b", "c"};
  // A map shorter than the list reorders only the first two elements and leaves c in place. An
  // empty map leaves the list unchanged.
  EXPECT_EQ(RLApplyingMap(list, RLIndexMap(std::vector<qint64>{1, 0})), (QStringList{"b", "a", "c"}));
  EXPECT_EQ(RLApplyingMap(list, RLIndexMap()), list);
  // RLArrayByApplyingMap instead keeps only the mapped indexes, so picking 0 and 2 shortens the
  // list.
  EXPECT_EQ(RLArrayByApplyingMap(list, RLIndexMap::mapWithIndexSet({0, 2})), (QStringList{"a", "c"}));
}
