/*
 * Checks that RLTableView and RLOutlineView turn row-editing calls into standard
 * QAbstractItemModel row signals in a fixed order, and that they fall back to a full reset when a
 * call does not fit. Each test changes its data source first and then tells the view, as a real
 * caller would. SignalRecording turns every row signal into a short string such as "remove
 * A[1..1]", so a whole sequence can be compared as one list. Table tests read a list of names
 * through Names, and outline tests read a name tree through Tree. Each fixture reads back what the
 * model shows, so the checks compare the view against the data source.
 */
#include "foundation/collections/RLChangeSteps.h"
#include "foundation/core/RLIndexSet.h"
#include "tests/support/TestSupport.h"
#include "ui/appkit/RLOutlineView.h"
#include "ui/appkit/RLTableView.h"

#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using namespace velmora;

namespace {

// Every signal by which a model tells its views about rows, in order, with the parent's display text ("" for the
// root).
class SignalRecording
{
public:
  // All connections use m_context as their receiver, so they are dropped when the recording is
  // destroyed, even if the model lives on.
  explicit SignalRecording(QAbstractItemModel *model) : m_model(model)
  {
    // The root parent prints as empty, so ranges at the top level read like "[2..3]".
    auto name = [](const QModelIndex &parent) { return parent.isValid() ? parent.data().toString() : QString(); };
    auto range = [name](const QModelIndex &parent, int first, int last) {
      return QStringLiteral("%1[%2..%3]").arg(name(parent)).arg(first).arg(last);
    };
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, &m_context,
                     [=, this](const QModelIndex &p, int f, int l) { events << "remove " + range(p, f, l); });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, &m_context,
                     [=, this](const QModelIndex &p, int f, int l) { events << "removed " + range(p, f, l); });
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, &m_context,
                     [=, this](const QModelIndex &p, int f, int l) { events << "insert " + range(p, f, l); });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &m_context,
                     [=, this](const QModelIndex &p, int f, int l) { events << "inserted " + range(p, f, l); });
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeMoved, &m_context,
                     [=, this](const QModelIndex &p, int f, int l, const QModelIndex &d, int row) {
                       // Qt's move signal gives the destination row as seen before the move.
                       // Moving row 4 down to row 8 is therefore recorded as "-> [9]", while a
                       // move upward names the target row itself.
                       events << QStringLiteral("move %1 -> %2[%3]").arg(range(p, f, l), name(d)).arg(row);
                     });
    QObject::connect(model, &QAbstractItemModel::rowsMoved, &m_context,
                     [=, this](const QModelIndex &, int, int, const QModelIndex &, int) { events << "moved"; });
    QObject::connect(model, &QAbstractItemModel::dataChanged, &m_context,
                     [=, this](const QModelIndex &from, const QModelIndex &to) {
                       events << QStringLiteral("changed %1..%2").arg(from.row()).arg(to.row());
                     });
    // Only the "about to" signals are recorded for reset and layout, so each full reload appears
    // exactly once.
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, &m_context, [this] { events << "reset"; });
    QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, &m_context, [this] { events << "layout"; });
  }

  bool hasReset() const { return events.contains(QStringLiteral("reset")); }

  QStringList events;

private:
  QAbstractItemModel *m_model;
  QObject m_context;
};

// A list of names shown in a table of one column.
class Names : public RLTableDataSource
{
public:
  QStringList names;
  // The count and the values are read from names on every call, so a test can change the list and
  // then tell the table about the change.
  int numberOfRowsInTableView(RLTableView *) override { return int(names.size()); }
  QVariant objectValue(RLTableView *, const QString &, int row) override { return names.value(row); }
};

// Produces prefix plus a running index, for example numbered(3, "s") gives s0, s1, s2.
QStringList numbered(int count, const QString &prefix = QStringLiteral("r"))
{
  QStringList names;
  for (int i = 0; i < count; ++i)
    names << prefix + QString::number(i);
  return names;
}

struct TableFixture
{
  std::shared_ptr<Names> source = std::make_shared<Names>();
  RLTableView table;

  explicit TableFixture(int rows)
  {
    source->names = numbered(rows);
    table.addTableColumn(std::make_shared<RLTableColumn>(QStringLiteral("name")));
    table.setDataSource(source);
    table.resize(300, 200);
  }
  // This reads through the table's model rather than the source, so comparing it with names proves
  // that the model caught up.
  QStringList shown() const
  {
    QStringList names;
    for (int row = 0; row < table.model()->rowCount(); ++row)
      names << table.model()->index(row, 0).data().toString();
    return names;
  }
  QStringList selectedNames() const
  {
    QStringList names;
    for (int row : table.selectedRowIndexes())
      names << table.model()->index(row, 0).data().toString();
    return names;
  }
  // This is the row under the viewport's top-left point, that is, the row scrolled to the top.
  QString topName() const { return table.indexAt(QPoint(0, 0)).data().toString(); }
};

} // namespace

TEST(RLTableViewRowChanges, EachCallArrivesAsRowSignalsInADefinedOrder)
{
  TableFixture f(10);
  SignalRecording recording(f.table.model());
  QStringList &names = f.source->names;

  // The data source changes, then the table is told: removals, insertions, reloads and a move in one group.
  f.table.beginUpdates();
  // Removing in descending order keeps the lower indexes still to be removed pointing at the same
  // names.
  for (int row : {7, 3, 2})
    names.removeAt(row);
  // The table announces the highest range first, [7..7] and then the contiguous [2..3], so that
  // lower row numbers stay valid while it removes.
  ASSERT_TRUE(f.table.removeRowsAtIndexes(RLIndexSet{2, 3, 7}, RLTableViewAnimation::SlideLeft));
  names.insert(0, QStringLiteral("new0"));
  names.insert(5, QStringLiteral("new5"));
  // Insertion indexes refer to the final positions, and the table announces them in ascending
  // order.
  ASSERT_TRUE(f.table.insertRowsAtIndexes(RLIndexSet{0, 5}, RLTableViewAnimation::SlideRight));
  names[1] = QStringLiteral("changed");
  // Reloading row 1 in column 0 causes a single dataChanged for that row.
  ASSERT_TRUE(f.table.reloadDataForRowIndexes(RLIndexSet{1}, RLIndexSet{0}));
  names.move(4, 8);
  ASSERT_TRUE(f.table.moveRowAtIndex(4, 8));
  f.table.endUpdates();

  EXPECT_EQ(recording.events, (QStringList{"remove [7..7]", "removed [7..7]", "remove [2..3]", "removed [2..3]",
                                           "insert [0..0]", "inserted [0..0]", "insert [5..5]", "inserted [5..5]",
                                           "changed 1..1", "move [4..4] -> [9]", "moved"}));
  EXPECT_EQ(f.shown(), names);

  // A move up names the target row itself; a move to the same row says nothing.
  recording.events.clear();
  names.move(6, 1);
  ASSERT_TRUE(f.table.moveRowAtIndex(6, 1));
  // A move to the same row emits nothing and still reports success.
  ASSERT_TRUE(f.table.moveRowAtIndex(3, 3));
  EXPECT_EQ(recording.events, (QStringList{"move [6..6] -> [1]", "moved"}));
  EXPECT_EQ(f.shown(), names);
}

TEST(RLTableViewRowChanges, StepsOfADifferenceTurnTheOldRowsIntoTheNew)
{
  struct Case
  {
    const char *name;
    QStringList before;
    QStringList after;
  };
  const QStringList letters{"a", "b", "c", "d", "e", "f"};
  // The cases cover a rotation, a swap with a removal, a complete replacement, growth from empty,
  // shrinking to empty and a reversal. Each one must be applied step by step without a reset.
  for (const Case &c : {Case{"rotation", letters, {"f", "a", "b", "c", "d", "e"}},
                        Case{"swap and removal", letters, {"b", "a", "c", "e", "f"}},
                        Case{"all new", letters, {"x", "y"}}, Case{"from empty", {}, letters},
                        Case{"to empty", letters, {}}, Case{"reversal", letters, {"f", "e", "d", "c", "b", "a"}}}) {
    TableFixture f(0);
    f.source->names = c.before;
    // The initial load happens before the recording is attached, so only the steps' signals are
    // recorded.
    f.table.reloadData();
    SignalRecording recording(f.table.model());
    const std::vector<QString> before(c.before.begin(), c.before.end()), after(c.after.begin(), c.after.end());
    f.source->names = c.after;
    ASSERT_TRUE(f.table.performChangeSteps(RLCollectionDifference<QString>::difference(before, after).steps()))
        << c.name;
    EXPECT_EQ(f.shown(), c.after) << c.name;
    EXPECT_FALSE(recording.hasReset()) << c.name;
  }
}

TEST(RLTableViewRowChanges, SelectionAndTheTopRowSurviveAChangeOfManyRows)
{
  TableFixture f(1000);
  f.table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.table));
  // Two rows are selected, and r520 is made current without changing the selection, before the top
  // row is scrolled to r500.
  f.table.selectionModel()->select(f.table.model()->index(510, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  f.table.selectionModel()->select(f.table.model()->index(520, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  f.table.selectionModel()->setCurrentIndex(f.table.model()->index(520, 0), QItemSelectionModel::NoUpdate);
  f.table.scrollTo(f.table.model()->index(500, 0), QAbstractItemView::PositionAtTop);
  ASSERT_EQ(f.topName(), QStringLiteral("r500"));
  SignalRecording recording(f.table.model());

  // 100 rows arrive above the view, 50 go below it, one row moves from below to above.
  QStringList &names = f.source->names;
  f.table.beginUpdates();
  // Inserting new%1 at i*2 in ascending order interleaves the new names with r0..r99 at even
  // positions 0 to 198. All of them land above r500, which moves to row 600.
  for (int i = 0; i < 100; ++i)
    names.insert(i * 2, QStringLiteral("new%1").arg(i));
  RLIndexSet inserted;
  for (int i = 0; i < 100; ++i)
    inserted.insert(i * 2);
  ASSERT_TRUE(f.table.insertRowsAtIndexes(inserted));
  // After the insertions, rows 900..949 hold r800..r849, which lie below r500.
  names.remove(900, 50);
  ASSERT_TRUE(f.table.removeRowsAtIndexes(RLIndexSet::fromRange(900, 950)));
  // Row 1000 now holds r950, since rows from r850 onward sit 50 below their original index. Moving
  // it to row 3 carries it from below the top row to above it.
  names.move(1000, 3);
  ASSERT_TRUE(f.table.moveRowAtIndex(1000, 3));
  f.table.endUpdates();
  QCoreApplication::processEvents();

  EXPECT_FALSE(recording.hasReset());
  EXPECT_EQ(f.shown(), names);
  EXPECT_EQ(f.selectedNames(), (QStringList{"r510", "r520"}));
  EXPECT_EQ(f.table.currentIndex().data().toString(), QStringLiteral("r520"));
  // Although 101 rows arrived above r500, it is still the top row, so the table adjusts its scroll
  // position to keep it there.
  EXPECT_EQ(f.topName(), QStringLiteral("r500")) << "the row at the top stays there";

  // A selected row that goes leaves the selection; the others stay.
  const qint64 gone = names.indexOf(QStringLiteral("r510"));
  names.removeAt(gone);
  ASSERT_TRUE(f.table.removeRowsAtIndexes(RLIndexSet{gone}));
  EXPECT_EQ(f.selectedNames(), (QStringList{"r520"}));
  EXPECT_EQ(f.topName(), QStringLiteral("r500"));
  // The row found at the centre of the current row's rectangle is that same row, so drawing and
  // hit-testing agree after the removal.
  EXPECT_EQ(f.table.rowAt(f.table.visualRect(f.table.currentIndex()).center().y()), f.table.currentIndex().row())
      << "rows are drawn where the table finds them";

  // At the top of the list, new rows at the top show.
  f.table.scrollToTop();
  names.insert(0, QStringLiteral("newest"));
  ASSERT_TRUE(f.table.insertRowsAtIndexes(RLIndexSet{0}));
  QCoreApplication::processEvents();
  EXPECT_EQ(f.topName(), QStringLiteral("newest"));
}

TEST(RLTableViewRowChanges, ChangesThatDoNotFitReloadInsteadOfAborting)
{
  struct Case
  {
    const char *name;
    std::function<RLResult<>(RLTableView &)> call;
  };
  // Each call is made on a table that shows 5 rows while its source now has 3. Each must fail with
  // RLAppKitRowOutOfRangeError, emit only a reset, and end up showing the source's rows.
  const std::vector<Case> cases{
      {"removal past the end",
       [](RLTableView &t) {
         // Index 5 lies past the last of the 5 rows.
         return t.removeRowsAtIndexes(RLIndexSet{2, 5});
       }},
      {"insertion past the end", [](RLTableView &t) { return t.insertRowsAtIndexes(RLIndexSet{7}); }},
      {"second insertion past the end",
       [](RLTableView &t) {
         // Inserting 5 alone would fit at the end, but 7 lies past the 6 rows there would be after
         // inserting 5.
         return t.insertRowsAtIndexes(RLIndexSet{5, 7});
       }},
      {"move from past the end", [](RLTableView &t) { return t.moveRowAtIndex(5, 0); }},
      {"move to past the end", [](RLTableView &t) { return t.moveRowAtIndex(0, 5); }},
      {"negative move", [](RLTableView &t) { return t.moveRowAtIndex(-1, 0); }},
  };
  for (const Case &c : cases) {
    TableFixture f(5);
    // The source shrinks to 3 while the table still shows 5, so the counts disagree before any
    // call is made.
    f.source->names = numbered(3, QStringLiteral("s"));
    SignalRecording recording(f.table.model());
    const RLResult<> result = c.call(f.table);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().domain(), RLAppKitErrorDomain) << c.name;
    EXPECT_EQ(result.error().code(), RLAppKitRowOutOfRangeError) << c.name;
    EXPECT_EQ(recording.events, QStringList{"reset"}) << c.name;
    EXPECT_EQ(f.shown(), f.source->names) << c.name;
  }

  // Inside a group the reload waits for the end of the group.
  TableFixture f(5);
  SignalRecording recording(f.table.model());
  // Inside a group, the failing call emits nothing, and the reset is held back until endUpdates.
  f.table.beginUpdates();
  EXPECT_FALSE(f.table.removeRowsAtIndexes(RLIndexSet{9}));
  EXPECT_TRUE(recording.events.isEmpty());
  f.table.endUpdates();
  EXPECT_EQ(recording.events, QStringList{"reset"});

  // Insertions that end at the last row fit; a reload outside the rows is refused without a reload.
  recording.events.clear();
  f.source->names << "r5"
                  << "r6";
  // Index 5 appends after the 5 existing rows, and 6 then appends after that, so both insertions
  // fit.
  EXPECT_TRUE(f.table.insertRowsAtIndexes(RLIndexSet{5, 6}));
  // Row 7 does not exist among the 7 rows, and column 1 does not exist in a table of one column.
  // Both reloads are refused with no signal, not even a reset.
  EXPECT_FALSE(f.table.reloadDataForRowIndexes(RLIndexSet{7}, RLIndexSet{0}));
  EXPECT_FALSE(f.table.reloadDataForRowIndexes(RLIndexSet{0}, RLIndexSet{1}));
  EXPECT_EQ(recording.events, (QStringList{"insert [5..6]", "inserted [5..6]"}));

  // Calls that fit but leave the table with another number of rows than the data source reload at the end.
  f.source->names.removeLast();
  recording.events.clear();
  EXPECT_TRUE(f.table.moveRowAtIndex(0, 1));
  EXPECT_EQ(recording.events, (QStringList{"move [0..0] -> [2]", "moved", "reset"}));
  EXPECT_EQ(f.shown(), f.source->names);
}

// MARK: - outlines

namespace {

// A tree of names; an item is its name, the root the invalid QVariant.
class Tree : public RLOutlineDataSource
{
public:
  // Children are keyed by name, with the root under the empty string that an invalid QVariant
  // converts to. Because operator[] inserts on lookup, an unknown item simply has no children.
  std::map<QString, QStringList> children;
  // This counts childOfItem calls so a test can prove that children under a closed parent are not
  // read.
  int childQuestions = 0;

  QStringList &of(const QString &name) { return children[name]; }
  int numberOfChildrenOfItem(RLOutlineView *, const QVariant &item) override
  {
    return int(children[item.toString()].size());
  }
  QVariant childOfItem(RLOutlineView *, int index, const QVariant &item) override
  {
    ++childQuestions;
    return children[item.toString()].value(index);
  }
  bool isItemExpandable(RLOutlineView *, const QVariant &item) override { return !children[item.toString()].isEmpty(); }
  QVariant objectValue(RLOutlineView *, const QString &, const QVariant &item) override { return item; }
};

struct OutlineFixture
{
  std::shared_ptr<Tree> tree = std::make_shared<Tree>();
  RLOutlineView outline;

  OutlineFixture()
  {
    // A (A1, A2, A3 (A3a)), B (B1), C
    tree->of(QString()) = QStringList{"A", "B", "C"};
    tree->of("A") = QStringList{"A1", "A2", "A3"};
    tree->of("A3") = QStringList{"A3a"};
    tree->of("B") = QStringList{"B1"};
    outline.setDataSource(tree, {QStringLiteral("name")});
    outline.resize(300, 400);
  }
  // Maps a name in the data source to the index the outline model uses for it.
  QModelIndex item(const QString &name) const { return outline.indexOfDataSourceItem(name); }
  QStringList shown() const
  {
    QStringList names;
    // Lists the visible rows in display order, with each open item followed by its children.
    for (const QModelIndex &index : outline.allItems())
      names << index.data().toString();
    return names;
  }
  QStringList selected() const
  {
    QStringList names;
    for (const QModelIndex &index : outline.selectedItems())
      names << index.data().toString();
    return names;
  }
};

} // namespace

TEST(RLOutlineViewChanges, ChangesUnderAParentArriveUnderIt)
{
  OutlineFixture f;
  f.outline.expand(f.item("A"));
  f.outline.expand(f.item("A3"));
  f.outline.selectItem(f.item("A3a"));
  ASSERT_EQ(f.shown(), (QStringList{"A", "A1", "A2", "A3", "A3a", "B", "C"}));
  SignalRecording recording(f.outline.model());

  // B's children were never read: changes under it reach no view, and its children are read when it opens.
  f.tree->of("B") << "B2";
  const int asked = f.tree->childQuestions;
  ASSERT_TRUE(f.outline.insertItemsAtIndexes(RLIndexSet{1}, f.item("B")));
  EXPECT_EQ(f.tree->childQuestions, asked) << "nothing is read for a parent that was never shown open";

  QStringList &a = f.tree->of("A");
  f.outline.beginUpdates();
  // A goes from A1, A2, A3 to A1, A3 with this removal, then to A0, A1, A3 with the insertion, and
  // finally to A3, A0, A1 with the upward move to row 0.
  a.removeAt(1);
  ASSERT_TRUE(f.outline.removeItemsAtIndexes(RLIndexSet{1}, f.item("A")));
  a.insert(0, "A0");
  ASSERT_TRUE(f.outline.insertItemsAtIndexes(RLIndexSet{0}, f.item("A"), RLTableViewAnimation::Gap));
  a.move(2, 0);
  ASSERT_TRUE(f.outline.moveItemAtIndex(2, f.item("A"), 0, f.item("A")));
  f.tree->of(QString()).append("D");
  // D is appended at the root, at index 3 after A, B and C.
  ASSERT_TRUE(f.outline.insertItemsAtIndexes(RLIndexSet{3}, QModelIndex()));
  f.outline.endUpdates();

  EXPECT_EQ(recording.events, (QStringList{"remove A[1..1]", "removed A[1..1]", "insert A[0..0]", "inserted A[0..0]",
                                           "move A[2..2] -> A[0]", "moved", "insert [3..3]", "inserted [3..3]"}));
  // A3 moves up together with its open child A3a, and the selection on A3a survives the move.
  EXPECT_EQ(f.shown(), (QStringList{"A", "A3", "A3a", "A0", "A1", "B", "C", "D"}));
  EXPECT_EQ(f.selected(), QStringList{"A3a"});
  EXPECT_TRUE(f.outline.isExpanded(f.item("A3")));
  f.outline.expand(f.item("B"));
  EXPECT_EQ(f.shown(), (QStringList{"A", "A3", "A3a", "A0", "A1", "B", "B1", "B2", "C", "D"}));

  // An item moves to another parent with its open subtree.
  recording.events.clear();
  a.removeAt(0);
  f.tree->of("B").insert(1, "A3");
  // A3 moves from under A to under B, carrying its open subtree with it, as the shown list below
  // confirms.
  ASSERT_TRUE(f.outline.moveItemAtIndex(0, f.item("A"), 1, f.item("B")));
  EXPECT_EQ(recording.events, (QStringList{"move A[0..0] -> B[1]", "moved"}));
  EXPECT_EQ(f.shown(), (QStringList{"A", "A0", "A1", "B", "B1", "A3", "A3a", "B2", "C", "D"}));
  EXPECT_EQ(f.selected(), QStringList{"A3a"});

  // Steps of a difference apply under their parent.
  recording.events.clear();
  // The before list must match B's current children exactly, because the difference steps are
  // applied to those rows.
  const std::vector<QString> before{"B1", "A3", "B2"}, after{"B2", "B1", "B3"};
  f.tree->of("B") = QStringList{"B2", "B1", "B3"};
  ASSERT_TRUE(
      f.outline.performChangeSteps(RLCollectionDifference<QString>::difference(before, after).steps(), f.item("B")));
  EXPECT_FALSE(recording.hasReset());
  EXPECT_EQ(f.shown(), (QStringList{"A", "A0", "A1", "B", "B2", "B1", "B3", "C", "D"}));
}

TEST(RLOutlineViewChanges, ReloadingChildrenAppliesTheDifference)
{
  OutlineFixture f;
  f.outline.expand(f.item("A"));
  f.outline.expand(f.item("A3"));
  f.outline.selectItem(f.item("A1"));
  SignalRecording recording(f.outline.model());

  f.tree->of("A") = QStringList{"A3", "A1", "A4"};
  f.tree->of("A3") = QStringList{"A3a", "A3b"};
  // With RLReloadChildren::Yes, the outline applies the difference between A's old and new
  // children instead of resetting. A3 stays expanded and picks up A3b, and A1 stays selected.
  ASSERT_TRUE(f.outline.reloadItem(f.item("A"), RLReloadChildren::Yes));
  EXPECT_FALSE(recording.hasReset());
  EXPECT_EQ(f.shown(), (QStringList{"A", "A3", "A3a", "A3b", "A1", "A4", "B", "C"}));
  EXPECT_EQ(f.selected(), QStringList{"A1"});
  EXPECT_TRUE(f.outline.isExpanded(f.item("A3")));

  // Without its children only the item's values are asked again.
  recording.events.clear();
  // Without children, only B's own row is refreshed: one dataChanged for row 1, where B sits at
  // the root.
  ASSERT_TRUE(f.outline.reloadItem(f.item("B")));
  EXPECT_EQ(recording.events, QStringList{"changed 1..1"});
}

TEST(RLOutlineViewChanges, ChangesThatDoNotFitReloadAndForeignModelsRefuse)
{
  OutlineFixture f;
  f.outline.expand(f.item("A"));
  ASSERT_EQ(f.shown(), (QStringList{"A", "A1", "A2", "A3", "B", "C"}));
  SignalRecording recording(f.outline.model());
  f.tree->of("A").removeLast();
  // A now has 2 children in the source while the outline shows 3, so index 5 does not fit. After
  // the reset that follows, A is shown collapsed.
  const RLResult<> result = f.outline.removeItemsAtIndexes(RLIndexSet{5}, f.item("A"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), RLAppKitRowOutOfRangeError);
  EXPECT_EQ(recording.events, QStringList{"reset"});
  EXPECT_EQ(f.shown(), (QStringList{"A", "B", "C"}));

  // A parent cannot move below itself.
  f.outline.expand(f.item("A"));
  ASSERT_EQ(f.shown(), (QStringList{"A", "A1", "A2", "B", "C"}));
  recording.events.clear();
  // Moving A, at root row 0, under its own descendant A2 is refused and resets the outline.
  EXPECT_FALSE(f.outline.moveItemAtIndex(0, QModelIndex(), 0, f.item("A2")));
  EXPECT_EQ(recording.events, QStringList{"reset"});

  // Counts that no longer match the data source after a group make it reload.
  ASSERT_EQ(f.shown(), (QStringList{"A", "B", "C"}));
  recording.events.clear();
  f.tree->of(QString()) << "D"
                        << "E";
  // The insertion of D fits, but the source also gained E, so a reset follows to bring the counts
  // back in line.
  EXPECT_TRUE(f.outline.insertItemsAtIndexes(RLIndexSet{3}, QModelIndex()));
  EXPECT_EQ(recording.events, (QStringList{"insert [3..3]", "inserted [3..3]", "reset"}));
  EXPECT_EQ(f.shown(), (QStringList{"A", "B", "C", "D", "E"}));

  QStandardItemModel model;
  model.appendRow(new QStandardItem(QStringLiteral("X")));
  RLOutlineView plain;
  plain.setModel(&model);
  // An outline over a model it did not build has no data source. It refuses the insertion and
  // leaves the model untouched.
  const RLResult<> refused = plain.insertItemsAtIndexes(RLIndexSet{0}, QModelIndex());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), RLAppKitNoDataSourceError);
  EXPECT_EQ(model.rowCount(), 1);
}
