/*
 * Tests KLFetchResultChangeDetails: deriving inserts, removals and moves from two identifier
 * lists, applying them to arrays, bounds checks, keeping a selection through a change, text forms,
 * move sanitizing, and driving table and outline updates. ids turns letters into identifiers in
 * library "L". applied replays details on the old list, taking inserted elements from the new list
 * by position. longestCommonSubsequence gives the reference length for a shortest edit script. The
 * recording table and outline log each call as text, so the order of calls can be compared with an
 * expected list.
 */
#include "appfoundation/values/KLTransferValues.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QStringList>

using namespace velmora;

namespace {

// Repeated letters give equal identifiers, which the random test uses for lists with duplicates.
std::vector<KLObjectIdentifier> ids(const QString &letters)
{
  std::vector<KLObjectIdentifier> result;
  for (const QChar letter : letters)
    result.emplace_back(QString(letter), QStringLiteral("L"));
  return result;
}

// The details applied to the old list, new elements taken from the new list: must give the new list.
std::vector<KLObjectIdentifier> applied(const KLFetchResultChangeDetails &details,
                                        const std::vector<KLObjectIdentifier> &from,
                                        const std::vector<KLObjectIdentifier> &to)
{
  // The element callback gets a position in the new list. at() throws std::out_of_range if apply
  // asks for a position the new list lacks.
  auto result = details.apply<KLObjectIdentifier>(from, [&](qint64 position) { return to.at(size_t(position)); });
  EXPECT_TRUE(result) << details.description().toStdString();
  // On failure this returns an empty list, so the caller's comparison fails as well and shows both
  // lists.
  return result ? *result : std::vector<KLObjectIdentifier>();
}

// Standard dynamic programming: table[i][j] is the longest common subsequence of the first i
// elements of a and the first j of b. Row and column 0 stay zero. For ABC and CAB the result is 2
// (AB).
qint64 longestCommonSubsequence(const std::vector<KLObjectIdentifier> &a, const std::vector<KLObjectIdentifier> &b)
{
  std::vector<std::vector<qint64>> table(a.size() + 1, std::vector<qint64>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1 : std::max(table[i - 1][j], table[i][j - 1]);
  return table[a.size()][b.size()];
}

} // namespace

TEST(KLFetchResultChangeDetailsTests, IdentifierListsGiveTheSpecifiedDetails)
{
  struct Case
  {
    QString from, to;
    RLIndexSet inserted, removed;
    std::vector<KLMove> moves;
  };
  // Moves apply one after the other. For ABCD to DBCA, 3→1 turns ABCD into ADBC, then 0→3 takes A
  // out and puts it at the end, giving DBCA. For ABC to CAB, the single move 2→0 brings C to the
  // front.
  const Case cases[] = {
      {"ABC", "AC", {}, {1}, {}}, {"ABC", "CAB", {}, {}, {{2, 0}}}, {"ABC", "ABC", {}, {}, {}},
      {"", "AB", {0, 1}, {}, {}}, {"AB", "", {}, {0, 1}, {}},       {"ABCD", "DBCA", {}, {}, {{3, 1}, {0, 3}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE((c.from + QStringLiteral("->") + c.to).toStdString());
    const auto details = KLFetchResultChangeDetails::fromIdentifiers(ids(c.from), ids(c.to));
    // Details built from identifier lists always carry both index sets and never carry changed
    // indexes.
    ASSERT_TRUE(details.insertedIndexes() && details.removedIndexes());
    EXPECT_FALSE(details.changedIndexes());
    EXPECT_EQ(*details.insertedIndexes(), c.inserted);
    EXPECT_EQ(*details.removedIndexes(), c.removed);
    EXPECT_EQ(details.moves(), c.moves);
    EXPECT_EQ(applied(details, ids(c.from), ids(c.to)), ids(c.to));
  }
  // With no change, both sets still appear as empty lists, and the moves part is left out.
  EXPECT_EQ(KLFetchResultChangeDetails::fromIdentifiers(ids("ABC"), ids("ABC")).description(),
            QStringLiteral("inserted: []; removed: []"));
}

// Random edits, with and without repeated identifiers: the steps rebuild the new list when applied one after the
// other, and for lists without repeats the script is a shortest one (a move counts as a removal and an insertion).
TEST(KLFetchResultChangeDetailsTests, RandomEditsRebuildTheNewListWithAShortestScript)
{
  // The fixed seed makes all 400 rounds the same on every run, so a failure can be reproduced.
  QRandomGenerator random(15);
  for (int round = 0; round < 400; ++round) {
    // Odd rounds draw from six letters, so duplicates are likely. Even rounds draw from 26 and
    // then remove duplicates.
    const bool repeats = round % 2 == 1;
    const int alphabet = repeats ? 6 : 26;
    QString from, to;
    // The old list has between 0 and 11 letters.
    for (int i = 0, n = random.bounded(12); i < n; ++i)
      from += QChar('A' + random.bounded(alphabet));
    // Keeps only the first occurrence of each letter, in order, so the list has no repeats.
    if (!repeats) {
      QStringList unique;
      for (const QChar c : from)
        if (!unique.contains(c))
          unique << c;
      from = unique.join(QString());
    }
    to = from;
    // Up to four random edits: remove, move or insert. A remove or move on an empty list falls
    // through to an insert.
    for (int edit = 0, edits = random.bounded(5); edit < edits; ++edit) {
      const int kind = random.bounded(3);
      if (kind == 0 && !to.isEmpty()) {
        to.remove(random.bounded(to.size()), 1);
      } else if (kind == 1 && !to.isEmpty()) {
        const int at = random.bounded(to.size());
        const QChar moved = to[at];
        to.remove(at, 1);
        to.insert(random.bounded(to.size() + 1), moved);
      } else {
        // Inserted letters are lowercase, so they never equal the uppercase old letters. Without
        // repeats, the loop steps through the alphabet, wrapping from z to a, until it finds a
        // letter in neither list.
        QChar fresh = QChar('a' + random.bounded(26));
        if (!repeats)
          while (to.contains(fresh) || from.contains(fresh))
            fresh = QChar(fresh.unicode() == 'z' ? 'a' : fresh.unicode() + 1);
        to.insert(random.bounded(to.size() + 1), fresh);
      }
    }
    SCOPED_TRACE((from + QStringLiteral("->") + to).toStdString());
    const auto details = KLFetchResultChangeDetails::fromIdentifiers(ids(from), ids(to));
    EXPECT_EQ(applied(details, ids(from), ids(to)), ids(to));
    EXPECT_TRUE(details.checkIndexBounds(from.size(), to.size()));
    if (!repeats) {
      // Every selected element that stays is selected where it ends.
      RLIndexSet selection, expected;
      for (qsizetype i = 0; i < from.size(); ++i)
        if (to.contains(from[i])) {
          selection.insert(i);
          expected.insert(to.indexOf(from[i]));
        }
      // allowEmpty is true, so no fallback row is added when every selected element is removed.
      EXPECT_EQ(details.updatedSelection(selection, from.size(), true, std::nullopt), expected);
      // A move is counted as a removal plus an insertion. A shortest script then has |from| + |to|
      // − 2·LCS steps. For example, ABC to CAB gives 3 + 3 − 4 = 2, which is one move.
      const qint64 script =
          details.insertedIndexes()->count() + details.removedIndexes()->count() + 2 * qint64(details.moves().size());
      EXPECT_EQ(script, from.size() + to.size() - 2 * longestCommonSubsequence(ids(from), ids(to)));
    }
  }
}

TEST(KLFetchResultChangeDetailsTests, TextFormsLeaveAbsentSetsOut)
{
  // Empty details give an empty description, and breadcrumbs that hold only an empty inner map
  // under the fixed key.
  EXPECT_EQ(KLFetchResultChangeDetails::empty().description(), QString());
  EXPECT_EQ(KLFetchResultChangeDetails::empty().breadcrumbData(),
            (QVariantMap{{QStringLiteral("fetchResultChangeDetails"), QVariantMap()}}));

  // The arguments are inserted, changed and removed sets, then moves. Changed is absent here, so
  // it is left out of both text forms.
  const auto details =
      KLFetchResultChangeDetails::withMovePairs(RLIndexSet{0, 1, 2, 5}, std::nullopt, RLIndexSet{}, {{2, 0}, {1, 4}});
  // Index sets print as half-open ranges, so 0..<3 stands for 0, 1 and 2.
  EXPECT_EQ(details.description(), QStringLiteral("inserted: [0..<3, 5..<6]; removed: []; moves: 2 -> 0, 1 -> 4"));
  const QVariantMap inner = details.breadcrumbData().value(QStringLiteral("fetchResultChangeDetails")).toMap();
  EXPECT_EQ(inner.value(QStringLiteral("insertedIndexes")).toString(), QStringLiteral("[0..<3, 5..<6]"));
  EXPECT_EQ(inner.value(QStringLiteral("removedIndexes")).toString(), QStringLiteral("[]"));
  EXPECT_FALSE(inner.contains(QStringLiteral("changedIndexes")));
  EXPECT_EQ(inner.value(QStringLiteral("moves")).toStringList(), (QStringList{"2 -> 0", "1 -> 4"}));

  // A move survives an encode and decode round trip.
  EXPECT_EQ(KLMove::decode(KLMove{3, 7}.encode()).value(), (KLMove{3, 7}));
  // Decoding fails when "to" is missing, or when it holds a string instead of a number.
  EXPECT_FALSE(KLMove::decode({{QStringLiteral("from"), 1}}));
  EXPECT_FALSE(KLMove::decode({{QStringLiteral("from"), 1}, {QStringLiteral("to"), QStringLiteral("2")}}));
}

// Removals and move sources are checked against the list before the change, insertions and move targets against the
// list after it: a removal at the old count does not fit.
TEST(KLFetchResultChangeDetailsTests, BoundsUseTheOldCountForRemovalsAndTheNewCountForInsertions)
{
  struct Case
  {
    KLFetchResultChangeDetails details;
    qint64 oldCount, newCount;
    bool fits;
  };
  // A changed index must fit the new count here: 3 would fit the old count of 5 but not the new
  // count of 3.
  const Case cases[] = {
      {{std::nullopt, std::nullopt, RLIndexSet{4}}, 5, 4, true},
      {{std::nullopt, std::nullopt, RLIndexSet{5}}, 5, 4, false},
      {{RLIndexSet{5}, std::nullopt, std::nullopt}, 5, 6, true},
      {{RLIndexSet{6}, std::nullopt, std::nullopt}, 5, 6, false},
      {{RLIndexSet{}, std::nullopt, RLIndexSet{}, {{0, 5}}}, 6, 6, true},
      {{RLIndexSet{}, std::nullopt, RLIndexSet{}, {{0, 6}}}, 6, 6, false},
      {{std::nullopt, RLIndexSet{3}, std::nullopt}, 5, 3, false},
      {KLFetchResultChangeDetails::empty(), 0, 0, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.details.checkIndexBounds(c.oldCount, c.newCount), c.fits) << c.details.description().toStdString();
}

TEST(KLFetchResultChangeDetailsTests, SelectionFollowsTheChange)
{
  struct Case
  {
    const char *name;
    KLFetchResultChangeDetails details;
    RLIndexSet selection;
    qint64 oldCount;
    bool allowEmpty;
    std::optional<KLNavigationDirection> direction;
    RLIndexSet expected;
  };
  // The constructor arguments are inserted, changed, removed and moves, so these helpers fill only
  // the removed set or only the moves.
  const auto removed = [](RLIndexSet set) { return KLFetchResultChangeDetails(std::nullopt, std::nullopt, set); };
  const auto moved = [](std::vector<KLMove> moves) {
    return KLFetchResultChangeDetails(std::nullopt, std::nullopt, std::nullopt, std::move(moves));
  };
  // In "moves apply in turn", row 0 goes to 2 and then 2→1 puts it at 1. Row 3 is shifted down and
  // back up by each move and ends at 3. In "fallback shifts with insertions", the next neighbour
  // of removed row 4 is row 4, and the insertion at 0 pushes it to 5.
  const Case cases[] = {
      {"next neighbour", removed({4}), {4}, 10, false, KLNavigationDirection::next, {4}},
      {"empty allowed", removed({4}), {4}, 10, true, KLNavigationDirection::next, {}},
      {"previous neighbour", removed({4}), {4}, 10, false, KLNavigationDirection::previous, {3}},
      {"last row falls back down", removed({9}), {9}, 10, false, std::nullopt, {8}},
      {"nothing left", removed({0}), {0}, 1, false, std::nullopt, {}},
      {"insertions shift", {RLIndexSet{0}, std::nullopt, std::nullopt}, {2, 5}, 6, false, std::nullopt, {3, 6}},
      {"removal below shifts", removed({0}), {2, 5}, 6, false, std::nullopt, {1, 4}},
      {"selected row moves", moved({{1, 3}}), {1}, 5, false, std::nullopt, {3}},
      {"other row moves past it", moved({{2, 0}}), {1}, 5, false, std::nullopt, {2}},
      {"moves apply in turn", moved({{0, 2}, {2, 1}}), {0, 3}, 5, true, std::nullopt, {1, 3}},
      {"fallback shifts with insertions",
       {RLIndexSet{0}, std::nullopt, RLIndexSet{4}},
       {4},
       10,
       false,
       KLNavigationDirection::next,
       {5}},
      {"fallback follows a move",
       {std::nullopt, std::nullopt, RLIndexSet{2}, {{2, 0}}},
       {2},
       5,
       false,
       std::nullopt,
       {0}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.details.updatedSelection(c.selection, c.oldCount, c.allowEmpty, c.direction), c.expected) << c.name;
}

TEST(KLFetchResultChangeDetailsTests, ApplyingToAnArrayIsSequentialAndRefusesPositionsThatDoNotFit)
{
  const std::vector<QString> abc{"a", "b", "c"};
  const auto x = [](qint64) { return QStringLiteral("x"); };
  // Removals come before insertions: removing 0 and 2 leaves b, then x is inserted at 1.
  EXPECT_EQ(KLFetchResultChangeDetails(RLIndexSet{1}, std::nullopt, RLIndexSet{0, 2}).apply<QString>(abc, x).value(),
            (std::vector<QString>{"b", "x"}));
  // Moves one after the other: 2 -> 0 then 2 -> 1 turns abc into cba.
  EXPECT_EQ(KLFetchResultChangeDetails(std::nullopt, std::nullopt, std::nullopt, {{2, 0}, {2, 1}})
                .apply<QString>(abc, x)
                .value(),
            (std::vector<QString>{"c", "b", "a"}));
  // Each of these positions is past the end at the step where it is used: a removal at 3 in a
  // three-element list, an insertion at 5, and a move target of 3 after the move's removal leaves
  // two elements.
  EXPECT_FALSE(KLFetchResultChangeDetails(std::nullopt, std::nullopt, RLIndexSet{3}).apply<QString>(abc, x));
  EXPECT_FALSE(KLFetchResultChangeDetails(RLIndexSet{5}, std::nullopt, std::nullopt).apply<QString>(abc, x));
  EXPECT_FALSE(KLFetchResultChangeDetails(std::nullopt, std::nullopt, std::nullopt, {{0, 3}}).apply<QString>(abc, x));
}

TEST(KLFetchResultChangeDetailsTests, PlacementMovesBecomeSequentialMoves)
{
  const std::vector<QString> children{"a", "b", "c"};
  // Placement moves give each child its final position: a at 2, b at 0 and c at 1. After
  // sanitizing and applying them one after the other, children must read b, c, a.
  const auto sequential = KLSanitizeMoves({{0, 2}, {1, 0}, {2, 1}});
  const auto reordered = KLFetchResultChangeDetails(std::nullopt, std::nullopt, std::nullopt, sequential)
                             .apply<QString>(children, [](qint64) { return QString(); });
  EXPECT_EQ(reordered.value(), (std::vector<QString>{"b", "c", "a"}));
  // A single move is returned as it is.
  EXPECT_EQ(KLSanitizeMoves({{3, 5}}), (std::vector<KLMove>{{3, 5}}));
  // This set of moves is expected to give no moves at all.
  EXPECT_TRUE(KLSanitizeMoves({{0, 1}, {5, 6}}).empty());
  // A bogus position must not make the window as large as itself.
  EXPECT_TRUE(KLSanitizeMoves({{0, 1}, {qint64(1) << 40, 0}}).empty());
  // Negative positions also give no moves.
  EXPECT_TRUE(KLSanitizeMoves({{-1, 1}, {1, -1}}).empty());
}

namespace {

// Reports two columns, so reloading a changed row must name columns 0 and 1, as the expected calls
// show.
struct RecordingTable final : KLTableViewUpdating
{
  QStringList calls;
  void reloadData() override { calls << "reloadData"; }
  void beginUpdates() override { calls << "begin"; }
  void endUpdates() override { calls << "end"; }
  qint64 numberOfColumns() const override { return 2; }
  void removeRows(const RLIndexSet &rows, KLRowAnimation animation) override
  {
    calls << QStringLiteral("remove %1 %2").arg(rows.shortDescription()).arg(qint64(animation));
  }
  void insertRows(const RLIndexSet &rows, KLRowAnimation animation) override
  {
    calls << QStringLiteral("insert %1 %2").arg(rows.shortDescription()).arg(qint64(animation));
  }
  void reloadRows(const RLIndexSet &rows, const RLIndexSet &columns) override
  {
    calls << QStringLiteral("reload %1 %2").arg(rows.shortDescription(), columns.shortDescription());
  }
  void moveRow(qint64 from, qint64 to) override { calls << QStringLiteral("move %1 %2").arg(from).arg(to); }
};

// Only the item "shown" has a row (0). Every other item answers -1, which lets the test check that
// a parent with no row gets no calls.
struct RecordingOutline final : KLOutlineViewUpdating
{
  QStringList calls;
  qint64 rowForItem(const QVariant &item) const override { return item.toString() == "shown" ? 0 : -1; }
  void beginUpdates() override { calls << "begin"; }
  void endUpdates() override { calls << "end"; }
  void removeChildren(const RLIndexSet &indexes, const QVariant &parent, KLRowAnimation animation) override
  {
    calls << QStringLiteral("remove %1 of %2 %3")
                 .arg(indexes.shortDescription(), parent.toString())
                 .arg(qint64(animation));
  }
  void insertChildren(const RLIndexSet &indexes, const QVariant &parent, KLRowAnimation animation) override
  {
    calls << QStringLiteral("insert %1 of %2 %3")
                 .arg(indexes.shortDescription(), parent.toString())
                 .arg(qint64(animation));
  }
  void moveChild(qint64 from, const QVariant &, qint64 to, const QVariant &) override
  {
    calls << QStringLiteral("move %1 %2").arg(from).arg(to);
  }
};

} // namespace

TEST(KLFetchResultChangeDetailsTests, TablesAndOutlinesGetTheirCallsInOrder)
{
  const RLIndexSet one{1}, three{3};
  const auto label = [](const RLIndexSet &set) { return set.shortDescription(); };
  {
    RecordingTable table;
    // Without details the table gets a single full reload and no begin/end pair.
    KLPerformTableUpdates(table, std::nullopt);
    EXPECT_EQ(table.calls, QStringList{"reloadData"});
  }
  {
    RecordingTable table;
    // Details with only an empty removed set still produce a begin/end pair, with nothing inside
    // it.
    KLPerformTableUpdates(table, KLFetchResultChangeDetails(std::nullopt, std::nullopt, RLIndexSet{}));
    EXPECT_EQ(table.calls, (QStringList{"begin", "end"}));
  }
  {
    RecordingTable table;
    // The expected order is removals, insertions, reloads of changed rows across all columns, then
    // moves, all inside one begin/end pair. The numbers after the row labels are the animation
    // values the function passes.
    KLPerformTableUpdates(table, KLFetchResultChangeDetails(three, one, one, {{0, 2}}));
    EXPECT_EQ(table.calls, (QStringList{"begin", "remove " + label(one) + " 48", "insert " + label(three) + " 64",
                                        "reload " + label(one) + " " + label(RLIndexSet{0, 1}), "move 0 2", "end"}));
  }
  {
    RecordingOutline outline;
    // The parent "hidden" has no row, so the outline gets no calls at all.
    KLPerformOutlineUpdates(outline, KLFetchResultChangeDetails(three, one, one), QStringLiteral("hidden"));
    EXPECT_TRUE(outline.calls.isEmpty());
    // Changed positions are not shown by outlines; moves arrive as they stand, to apply one after the other.
    KLPerformOutlineUpdates(outline, KLFetchResultChangeDetails(three, one, one, {{0, 2}, {2, 1}}),
                            QStringLiteral("shown"));
    EXPECT_EQ(outline.calls, (QStringList{"begin", "remove " + label(one) + " of shown 2",
                                          "insert " + label(three) + " of shown 2", "move 0 2", "move 2 1", "end"}));
  }
}
