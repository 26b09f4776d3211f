/*
 * Tests RLOutlineView, a tree view that names items by index paths of child rows counted from the
 * root. It saves and restores the expanded and selected paths, maps visible rows to items, can
 * draw a message in place of the rows, and applies a column configuration to its header's
 * sections. Tree builds a fixed three-level model, and shown() lists what allItems reports, which
 * is the visible rows in order.
 */
#include "ui/appkit/RLAppKitSupport.h"
#include "ui/appkit/RLOutlineView.h"

#include <QHeaderView>

#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A shared pointer that does not own: lets an object of the test's scope be a delegate, which views hold weakly.
template <class T>
std::shared_ptr<T> unowned(T &object)
{
  // The delegate must outlive the view, because the deleter does nothing.
  return std::shared_ptr<T>(&object, [](T *) {});
}

// A (A1 (A1a), A2), B (B1), C
struct Tree
{
  // Declared before outline, so the view is destroyed before the model it shows.
  QStandardItemModel model;
  RLOutlineView outline;
  QStandardItem *a, *a1, *a1a, *a2, *b, *b1, *c;

  Tree()
  {
    // The model takes ownership once the items are appended; the raw pointers are kept only to
    // look up indexes.
    a = new QStandardItem(QStringLiteral("A"));
    a1 = new QStandardItem(QStringLiteral("A1"));
    a1a = new QStandardItem(QStringLiteral("A1a"));
    a2 = new QStandardItem(QStringLiteral("A2"));
    b = new QStandardItem(QStringLiteral("B"));
    b1 = new QStandardItem(QStringLiteral("B1"));
    c = new QStandardItem(QStringLiteral("C"));
    a1->appendRow(a1a);
    a->appendRow(a1);
    a->appendRow(a2);
    b->appendRow(b1);
    model.appendRow(a);
    model.appendRow(b);
    model.appendRow(c);
    outline.setModel(&model);
    outline.resize(300, 300);
  }
  QModelIndex idx(QStandardItem *item) const { return item->index(); }
  QStringList shown() const
  {
    QStringList names;
    for (const QModelIndex &item : outline.allItems())
      names.append(item.data().toString());
    return names;
  }
};

} // namespace

TEST(RLOutlineView, ExpandedPathsSurviveCollapsingEverything)
{
  Tree t;
  t.outline.expand(t.idx(t.a));
  t.outline.expand(t.idx(t.a1));
  // Only {0, 0} is listed: A's expansion is implied by that of its expanded descendant A1.
  EXPECT_EQ(t.outline.expandedIndexPaths(), (QList<RLIndexPath>{{0, 0}}));

  // An expanded item right after an expanded subtree is listed too.
  t.outline.expand(t.idx(t.b));
  // B at {1} follows A's expanded subtree and is still reported.
  EXPECT_EQ(t.outline.expandedIndexPaths(), (QList<RLIndexPath>{{0, 0}, {1}}));

  const QList<RLIndexPath> saved = t.outline.expandedIndexPaths();
  t.outline.collapseAll();
  EXPECT_EQ(t.shown(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
  // The two saved paths reopen A, A1 and B.
  t.outline.expandIndexPaths(saved);
  EXPECT_EQ(t.shown(),
            (QStringList{QStringLiteral("A"), QStringLiteral("A1"), QStringLiteral("A1a"), QStringLiteral("A2"),
                         QStringLiteral("B"), QStringLiteral("B1"), QStringLiteral("C")}));
}

TEST(RLOutlineView, PathsThatNameNoRowExpandOnlyTheirPrefix)
{
  struct Case
  {
    RLIndexPath path;
    QStringList shown;
  };
  // {0, 5} opens A, which has only two children. {2, 0} opens nothing, because C has no children.
  // {7} lies past the last root, {} is empty and {-1, 0} is negative, so none of them opens
  // anything.
  const Case cases[] = {
      {{0, 5},
       {QStringLiteral("A"), QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("B"), QStringLiteral("C")}},
      // C has no children: the rest of the path must not expand a sibling.
      {{2, 0}, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}},
      {{7}, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}},
      {{}, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}},
      {{-1, 0}, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}},
  };
  for (const Case &c : cases) {
    Tree t;
    t.outline.expandIndexPath(c.path);
    EXPECT_EQ(t.shown(), c.shown) << c.path.size();
    // None of these paths names a row, so selecting them selects nothing.
    t.outline.selectIndexPaths({c.path});
    EXPECT_TRUE(t.outline.selectedRows().isEmpty() || c.path.isEmpty());
  }
}

TEST(RLOutlineView, SelectedPathsRoundTrip)
{
  Tree t;
  t.outline.expandAll();
  // The invalid index is ignored, and paths come back in row order.
  t.outline.selectItems({t.idx(t.a2), t.idx(t.b), QModelIndex()});
  EXPECT_EQ(t.outline.selectedIndexPaths(), (QList<RLIndexPath>{{0, 1}, {1}}));
  // Selecting an invalid index clears the selection.
  t.outline.selectItem(QModelIndex());
  EXPECT_TRUE(t.outline.selectedItems().isEmpty());
  // {1, 3} lies beyond B's one child and is dropped. Results follow row order, so A1a comes before
  // A2 though it was listed later, and selectedItem returns the first of them.
  t.outline.selectIndexPaths({{0, 1}, {1}, {0, 0, 0}, {1, 3}});
  EXPECT_EQ(t.outline.selectedItems(), (QList<QModelIndex>{t.idx(t.a1a), t.idx(t.a2), t.idx(t.b)}));
  EXPECT_EQ(t.outline.selectedItem(), t.idx(t.a1a));
  t.outline.selectItem(t.idx(t.b1));
  // Rows count over the expanded tree: A 0, A1 1, A1a 2, A2 3, B 4, B1 5.
  EXPECT_EQ(t.outline.selectedRows(), QList<int>{5});

  // Items that are not shown are ignored.
  t.outline.collapse(t.idx(t.b));
  // Once B is collapsed, B1 has no row, so only C is selected.
  t.outline.selectItems({t.idx(t.b1), t.idx(t.c)});
  EXPECT_EQ(t.outline.selectedItems(), QList<QModelIndex>{t.idx(t.c)});
}

TEST(RLOutlineView, ItemsByPathAndRows)
{
  Tree t;
  // Lookup goes through the model, so A1a is found while nothing is expanded.
  EXPECT_EQ(t.outline.itemAtIndexPath({0, 0, 0}), t.idx(t.a1a));
  EXPECT_EQ(t.outline.itemAtIndexPath({1, 0}), t.idx(t.b1));
  EXPECT_FALSE(t.outline.itemAtIndexPath({}).isValid());
  EXPECT_FALSE(t.outline.itemAtIndexPath({0, 2}).isValid());
  EXPECT_FALSE(t.outline.itemAtIndexPath({3}).isValid());
  // Row 9 is out of range and dropped; the result follows the argument order, C then A.
  EXPECT_EQ(t.outline.itemsForRows({2, 9, 0}), (QList<QModelIndex>{t.idx(t.c), t.idx(t.a)}));
  // Only the first index is removed; removing from a path of one or none leaves it empty.
  EXPECT_EQ(RLIndexPathByRemovingFirstIndex({4, 5, 6}), (RLIndexPath{5, 6}));
  EXPECT_TRUE(RLIndexPathByRemovingFirstIndex({4}).isEmpty());
  EXPECT_TRUE(RLIndexPathByRemovingFirstIndex({}).isEmpty());
}

TEST(RLOutlineView, AMessageReplacesTheRows)
{
  Tree t;
  t.outline.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.outline));
  // Grabbing the viewport captures the rows area without the header.
  const QImage rows = t.outline.viewport()->grab().toImage();
  t.outline.setMessage(QStringLiteral("No libraries"));
  const QImage message = t.outline.viewport()->grab().toImage();
  EXPECT_NE(rows, message);
  // Only the message is drawn: other rows under the same message look the same.
  Tree other;
  other.outline.expandAll();
  other.outline.setMessage(QStringLiteral("No libraries"));
  other.outline.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other.outline));
  EXPECT_EQ(other.outline.viewport()->grab().toImage(), message);
}

// The saved configuration lists Photos, with width 90, then Kind; Name, the model's first section
// and the default tree column, is not listed.
TEST(RLOutlineView, SavedColumnsReorderTheModelsSectionsAndMoveTheTree)
{
  QVariantMap defaults{
      {QStringLiteral("SidebarColumns"),
       QVariantMap{
           {QStringLiteral("tableColumns"),
            QVariantList{QVariantMap{{QStringLiteral("identifier"), QStringLiteral("Photos")},
                                     {QStringLiteral("properties"), QVariantMap{{QStringLiteral("width"), 90}}}},
                         QVariantMap{{QStringLiteral("identifier"), QStringLiteral("Kind")}}}}}}};
  // The defaults are swapped for the local map here and put back at the end of the test.
  const RLUserDefaultsAccess saved = RLStandardUserDefaults();
  RLStandardUserDefaults() = {[&](const QString &key) { return defaults.value(key); },
                              [&](const QString &key, const QVariant &value) { defaults.insert(key, value); }};
  class Named : public RLColumnConfigurationDelegate
  {
  public:
    std::optional<QString> tableViewColumnConfigurationName(RLColumnConfiguration *) override
    {
      return QStringLiteral("SidebarColumns");
    }
  } delegate;
  const auto delegateRef = unowned(delegate);

  // The header labels serve as column identifiers, which is how the saved Photos and Kind entries
  // match sections 1 and 2.
  QStandardItemModel model(2, 3);
  model.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Photos"), QStringLiteral("Kind")});
  RLOutlineView outline;
  outline.setModel(&model);
  outline.setColumnConfigurationDelegate(delegateRef);
  outline.loadColumnConfiguration();

  QHeaderView *header = outline.header();
  // The visual order becomes Photos, Kind, then Name moved last.
  EXPECT_EQ(header->logicalIndex(0), 1);
  EXPECT_EQ(header->logicalIndex(1), 2);
  EXPECT_EQ(header->logicalIndex(2), 0);
  EXPECT_TRUE(header->isSectionHidden(0)) << "the previous outline column ends hidden at the end";
  EXPECT_FALSE(header->isSectionHidden(1));
  EXPECT_EQ(header->sectionSize(1), 90);
  // The tree, with its branch indicators, moves to logical section 1, which is Photos, the first
  // saved column.
  EXPECT_EQ(outline.treePosition(), 1);
  EXPECT_EQ(outline.outlineTableColumn()->identifier(), QStringLiteral("Photos"));

  // Showing Name at position 0 moves logical section 0 back to the front and unhides it.
  outline.toggleColumnVisible(QStringLiteral("Name"), 0);
  EXPECT_EQ(header->logicalIndex(0), 0);
  EXPECT_FALSE(header->isSectionHidden(0));
  outline.saveColumnConfiguration();
  const QVariantList columns =
      defaults.value(QStringLiteral("SidebarColumns")).toMap().value(QStringLiteral("tableColumns")).toList();
  // The save lists all three columns, Name first.
  ASSERT_EQ(columns.size(), 3);
  EXPECT_EQ(columns.first().toMap().value(QStringLiteral("identifier")), QStringLiteral("Name"));
  RLStandardUserDefaults() = saved;
}
