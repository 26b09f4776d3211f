/*
 * Tests turning collection differences into ordered steps that can be replayed. applySteps runs
 * removals, insertions and moves on a plain vector, checking each removed or moved element is the
 * one at its recorded position, and the replayed list is compared with the target. Cases cover
 * computed and hand-built differences, random edits, a difference past the searched edit distance,
 * and key-value change records.
 */
#include "foundation/collections/RLChangeSteps.h"

#include <gtest/gtest.h>

#include <random>

using namespace velmora;

namespace {
using Steps = std::vector<RLChangeStep<QString>>;
using Difference = RLCollectionDifference<QString>;

// Steps apply in order, each index meant for the list as the previous steps left it. A move takes
// the element out at from() and inserts it at to, counted after the removal: move 2->0 on ABC
// gives AB, then CAB.
std::vector<QString> applySteps(std::vector<QString> list, const Steps &steps)
{
  for (const auto &step : steps) {
    switch (step.kind) {
    case RLChangeStep<QString>::Remove:
      // .at throws on a bad index instead of reading past the end, and the check catches a step
      // whose element does not match.
      EXPECT_EQ(list.at(size_t(step.at)), step.element);
      list.erase(list.begin() + step.at);
      break;
    case RLChangeStep<QString>::Insert:
      list.insert(list.begin() + step.at, step.element);
      break;
    case RLChangeStep<QString>::Move: {
      EXPECT_EQ(list.at(size_t(step.from())), step.element);
      list.erase(list.begin() + step.from());
      list.insert(list.begin() + step.to, step.element);
      break;
    }
    }
  }
  return list;
}

// One single-character string per character: "ABC" becomes A, B, C.
std::vector<QString> letters(const QString &text)
{
  std::vector<QString> result;
  for (QChar c : text)
    result.emplace_back(c);
  return result;
}

// Description plus element, as in "move 2->0 C"; the description alone has no element.
QStringList describe(const Steps &steps)
{
  QStringList result;
  for (const auto &step : steps)
    result << step.description() + " " + step.element;
  return result;
}
} // namespace

TEST(RLChangeSteps, DifferencesBecomeStepsWithMoves)
{
  struct Case
  {
    QString from, to;
    QStringList steps;
  };
  // ABCD to DAC: removing B at 1 leaves ACD, then moving D from 2 to 0 gives DAC.
  const std::vector<Case> cases{
      {"ABC", "ABC", {}},
      {"ABC", "CAB", {"move 2->0 C"}},
      {"ABCD", "DAC", {"remove 1 B", "move 2->0 D"}},
  };
  for (const Case &c : cases) {
    const Steps steps = Difference::difference(letters(c.from), letters(c.to)).steps();
    EXPECT_EQ(describe(steps), c.steps) << c.from.toStdString() << " -> " << c.to.toStdString();
    EXPECT_EQ(applySteps(letters(c.from), steps), letters(c.to));
  }

  // A given difference: removal of A at 0, insertions of X at 0 and A at 2.
  const Difference given({{0, "A", std::nullopt}}, {{0, "X", std::nullopt}, {2, "A", std::nullopt}});
  const Steps steps = given.steps();
  // Replaying on AB: inserting X at 1 gives AXB, then moving A from 0 to 2 gives XBA, so X ends up
  // at 0 as the difference stated.
  EXPECT_EQ(describe(steps), (QStringList{"insert 1 X", "move 0->2 A"}));
  EXPECT_EQ(applySteps(letters("AB"), steps), letters("XBA"));

  // A value removed twice and inserted once is not paired.
  const Difference twice({{0, "A", std::nullopt}, {2, "A", std::nullopt}}, {{0, "A", std::nullopt}});
  // Removals run from the highest offset down, 2 before 0, so the lower offset still points at its
  // element, then the insertion follows.
  EXPECT_EQ(describe(twice.steps()), (QStringList{"remove 2 A", "remove 0 A", "insert 0 A"}));
  EXPECT_EQ(RLChangeStep<QString>::move("x", 2, 0).description(), "move 2->0");
  EXPECT_EQ(RLChangeStep<QString>::insert("x", 5).description(), "insert 5");
}

TEST(RLChangeSteps, StepsReproduceTheNewListForManyEdits)
{
  // The fixed seed makes the 300 rounds identical on every run; each list holds 0 to 11 elements.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<QString> from, to;
    const int fromCount = int(random() % 12), toCount = int(random() % 12);
    // A small alphabet gives repeated values, which stay plain removals and insertions.
    for (int i = 0; i < fromCount; ++i)
      from.push_back(QString(QChar('a' + int(random() % 8))));
    for (int i = 0; i < toCount; ++i)
      to.push_back(QString(QChar('a' + int(random() % 8))));
    const Difference difference = Difference::difference(from, to);
    EXPECT_EQ(applySteps(from, difference.steps()), to) << round;
  }

  // Past the searched edit distance the differing middle is replaced whole; the steps still lead to the new list.
  std::vector<QString> from, to;
  // 3000 old and 3000 new distinct elements behind one shared first element.
  for (int i = 0; i < 3000; ++i) {
    from.push_back(QStringLiteral("old%1").arg(i));
    to.push_back(QStringLiteral("new%1").arg(i));
  }
  from.insert(from.begin(), "same");
  to.insert(to.begin(), "same");
  EXPECT_EQ(applySteps(from, Difference::difference(from, to).steps()), to);
}

TEST(RLChangeSteps, DifferencesAreShortest)
{
  // The common subsequence "BCE" is kept: 2 removals and 2 insertions.
  const Difference difference = Difference::difference(letters("ABCDE"), letters("BXCEY"));
  // A and D are removed and X and Y inserted, 4 in all.
  EXPECT_EQ(difference.removals().size() + difference.insertions().size(), 4u);
}

// Each kind of change record becomes steps, with the record's values matched to its indexes in
// ascending order.
TEST(RLChangeSteps, KeyValueRecordsBecomeSteps)
{
  RLKeyValueChangeRecord insertion;
  insertion.kind = RLKeyValueChangeInsertion;
  insertion.indexes = RLIndexSet{1, 3};
  insertion.newValue = QVariantList{"x", "y"};
  EXPECT_EQ(describe(*RLChangeSteps<QString>(insertion)), (QStringList{"insert 1 x", "insert 3 y"}));

  RLKeyValueChangeRecord removal;
  removal.kind = RLKeyValueChangeRemoval;
  removal.indexes = RLIndexSet{1, 3};
  removal.oldValue = QVariantList{"p", "q"};
  // Removals come from the highest index down: q at 3 before p at 1.
  EXPECT_EQ(describe(*RLChangeSteps<QString>(removal)), (QStringList{"remove 3 q", "remove 1 p"}));

  RLKeyValueChangeRecord replacement;
  replacement.kind = RLKeyValueChangeReplacement;
  replacement.indexes = RLIndexSet{0, 2};
  replacement.oldValue = QVariantList{"a", "c"};
  replacement.newValue = QVariantList{"a2", "c2"};
  // A replacement becomes removals of the old values, highest index first, then insertions of the
  // new ones, lowest first.
  EXPECT_EQ(describe(*RLChangeSteps<QString>(replacement)),
            (QStringList{"remove 2 c", "remove 0 a", "insert 0 a2", "insert 2 c2"}));

  RLKeyValueChangeRecord setting;
  setting.kind = RLKeyValueChangeSetting;
  setting.oldValue = QVariantList{"a", "b"};
  setting.newValue = QVariantList{"a", "b"};
  // Equal old and new lists give a present but empty list of steps, unlike the unreadable records
  // below, which give no result.
  auto equalSteps = RLChangeSteps<QString>(setting);
  ASSERT_TRUE(equalSteps.has_value());
  EXPECT_TRUE(equalSteps->empty());

  // Records that cannot be read give no result.
  setting.oldValue = RLNullValue();
  EXPECT_FALSE(RLChangeSteps<QString>(setting).has_value());
  insertion.indexes.reset();
  EXPECT_FALSE(RLChangeSteps<QString>(insertion).has_value());
  RLKeyValueChangeRecord unknown;
  // A kind value outside those used above is rejected.
  unknown.kind = RLKeyValueChangeKind(9);
  EXPECT_FALSE(RLChangeSteps<QString>(unknown).has_value());
  EXPECT_FALSE(unknown.isPrior);
}

// Added objects are those only in the new list, c; removed ones are only in the old, a. A record
// with neither list gives two empty results.
TEST(RLChangeSteps, AddedAndRemovedObjects)
{
  RLKeyValueChangeRecord change;
  change.oldValue = QVariantList{"a", "b"};
  change.newValue = QVariantList{"b", "c"};
  const auto [added, removed] = RLGetAddedAndRemovedObjects<QString>(change);
  EXPECT_EQ(added, std::vector<QString>{"c"});
  EXPECT_EQ(removed, std::vector<QString>{"a"});
  const auto [none, nothing] = RLGetAddedAndRemovedObjects<QString>(RLKeyValueChangeRecord());
  EXPECT_TRUE(none.empty() && nothing.empty());

  // Object elements pair into moves by identity.
  auto first = std::make_shared<RLObservable>(), second = std::make_shared<RLObservable>();
  // Swapping two distinct objects is one move, since elements are paired by the object they point
  // to.
  const std::vector<QVariant> before{QVariant::fromValue(RLKeyValueCodingPtr(first)),
                                     QVariant::fromValue(RLKeyValueCodingPtr(second))};
  const std::vector<QVariant> after{before[1], before[0]};
  const auto steps = RLCollectionDifference<QVariant>::difference(before, after).steps();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].kind, RLChangeStep<QVariant>::Move);
}
