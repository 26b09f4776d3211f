/*
 * Tests a table view that builds its columns from a property-list file, lets users show or hide
 * columns from header and corner chooser menus, and saves that choice into user defaults. It also
 * covers spring-loading during a drag, context menus from the delegate, ending edits with Tab or
 * Return, snapping page breaks to rows, and filling columns through bindings. Each test builds a
 * TableFixture. The fixture writes the column file into a temporary directory, swaps the standard
 * user defaults for an in-memory map, and sets one Rows object as both delegate and data source.
 * Most tests then load that file before checking anything.
 */
#include "foundation/observation/RLNotificationCenter.h"
#include "tests/support/TestSupport.h"
#include "ui/appkit/RLAppKitSupport.h"
#include "ui/appkit/RLTableView.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A shared pointer that does not own: lets an object of the test's scope be a delegate, which views hold weakly.
template <class T>
std::shared_ptr<T> unowned(T &object)
{
  // The deleter does nothing, so only the object's own scope destroys it; the object must outlive
  // every holder of the pointer.
  return std::shared_ptr<T>(&object, [](T *) {});
}

// Three columns are described, but DefaultIdentifiers lists only name and count, so kind starts
// hidden. The count column's data cell carries a number formatter, and kind gives no width.
const char *const kColumnFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>ColumnInfoDictionaries</key>
  <dict>
    <key>name</key><dict><key>identifier</key><string>name</string>
      <key>properties</key><dict><key>title</key><string>Name</string><key>width</key><real>140</real></dict></dict>
    <key>count</key><dict><key>identifier</key><string>count</string>
      <key>properties</key><dict><key>title</key><string>Photos</string><key>width</key><integer>70</integer></dict>
      <key>dataCell</key><dict><key>class</key><string>RLTextFieldCell</string>
        <key>formatter</key><dict><key>class</key><string>NSNumberFormatter</string></dict></dict></dict>
    <key>kind</key><dict><key>identifier</key><string>kind</string>
      <key>properties</key><dict><key>title</key><string>Kind</string></dict></dict>
  </dict>
  <key>DefaultIdentifiers</key><array><string>name</string><string>count</string></array>
</dict></plist>)";

// Serves four rows to both the data-source and delegate sides of the table. The configuration name
// it returns, "LibrariesTable", is the defaults key under which the table saves its column layout.
class Rows : public RLTableDataSource, public RLTableViewDelegate
{
public:
  QStringList names = {QStringLiteral("Holidays 2019"), QStringLiteral("Family"), QStringLiteral("Archive"),
                       QStringLiteral("Scans")};
  // When true, the delegate refuses selection of every row; the context-menu test uses it to check
  // the menu without a selection change.
  bool refuseSelection = false;
  // Holds the row indexes passed on the last context-menu request, so a test can see which rows
  // the table asked about.
  QList<int> menuRows;
  QMenu menu;
  int numberOfRowsInTableView(RLTableView *) override { return int(names.size()); }
  QVariant objectValue(RLTableView *, const QString &column, int row) override
  {
    if (column == QLatin1String("name"))
      return names.value(row);
    // Every column other than name gets a number derived from the row: row 2 gives 2 * 1000 + 7 =
    // 2007.
    return row * 1000 + 7;
  }
  std::optional<QString> tableViewColumnConfigurationName(RLColumnConfiguration *) override
  {
    return QStringLiteral("LibrariesTable");
  }
  std::optional<bool> tableViewShouldSelectRow(RLTableView *, int) override { return !refuseSelection; }
  QMenu *tableViewContextMenuForRowIndexes(RLTableView *, const QList<int> &rows) override
  {
    menuRows = rows;
    return &menu;
  }
};

// The destructor body runs before any member is destroyed, so the real defaults accessors are back
// in place before the table is torn down.
struct TableFixture
{
  QTemporaryDir dir;
  QVariantMap defaults;
  // Captures the global accessors before the constructor replaces them, so the destructor can
  // restore them.
  RLUserDefaultsAccess savedDefaults = RLStandardUserDefaults();
  Rows rows;
  std::shared_ptr<Rows> rowsRef = unowned(rows);
  RLTableView table;

  TableFixture()
  {
    // Reads and writes go to the fixture's map, so a saved column layout can be inspected through
    // `defaults` and never reaches real defaults. The lambdas capture `this`, which is why the
    // destructor must restore the accessors.
    RLStandardUserDefaults() = {[this](const QString &key) { return defaults.value(key); },
                                [this](const QString &key, const QVariant &value) { defaults.insert(key, value); }};
    QFile file(dir.filePath(QStringLiteral("Columns.plist")));
    file.open(QIODevice::WriteOnly);
    file.write(kColumnFile);
    file.close();
    table.resize(400, 200);
    table.setDelegate(rowsRef);
    table.setDataSource(rowsRef);
  }
  ~TableFixture() { RLStandardUserDefaults() = savedDefaults; }
  QString columnFile() const { return dir.filePath(QStringLiteral("Columns.plist")); }
};

// Walks header sections in visual order, maps each to its logical index, and skips hidden ones.
// The result is the titles a user sees from left to right, even after columns move.
QStringList visibleHeaderTitles(RLTableView &table)
{
  QStringList titles;
  QHeaderView *header = table.horizontalHeader();
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    if (!header->isSectionHidden(logical))
      titles.append(table.model()->headerData(logical, Qt::Horizontal).toString());
  }
  return titles;
}

} // namespace

TEST(RLTableView, ColumnFileBuildsColumnsAndRendersAWindow)
{
  TableFixture f;
  ASSERT_TRUE(f.table.loadColumnsFile(f.columnFile()));
  EXPECT_EQ(visibleHeaderTitles(f.table), (QStringList{QStringLiteral("Name"), QStringLiteral("Photos")}));
  EXPECT_TRUE(f.table.cornerChooserButton());
  // Row 2, column 1 is the count column, so the data source gives 2007 and the cell shows it as
  // "2007".
  EXPECT_EQ(f.table.model()->index(2, 1).data().toString(), QStringLiteral("2007"));

  f.table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.table));
  const QImage image = f.table.grab().toImage();
  const QString png = f.dir.filePath(QStringLiteral("table.png"));
  ASSERT_TRUE(image.save(png));
  const QImage saved(png);
  ASSERT_FALSE(saved.isNull());
  // Samples every second pixel in both directions; more than eight distinct colours is taken as
  // evidence that the grab drew headers and text.
  QSet<QRgb> colours;
  for (int y = 0; y < saved.height(); y += 2)
    for (int x = 0; x < saved.width(); x += 2)
      colours.insert(saved.pixel(x, y));
  EXPECT_GT(colours.size(), 8) << "the rendered table looks blank";

  // A file that cannot be read makes loading fail and leaves the two columns from the earlier load
  // visible.
  EXPECT_FALSE(f.table.loadColumnsFile(f.dir.filePath(QStringLiteral("missing.plist"))));
  EXPECT_EQ(visibleHeaderTitles(f.table).size(), 2);
}

TEST(RLTableView, HeaderMenuTogglesColumnsAndTheChoiceIsSaved)
{
  TableFixture f;
  ASSERT_TRUE(f.table.loadColumnsFile(f.columnFile()));
  QMenu *menu = f.table.headerChooserMenu();
  ASSERT_TRUE(menu);
  QStringList titles;
  for (QAction *action : menu->actions())
    titles.append(action->text() + (action->isChecked() ? QStringLiteral("+") : QString()));
  EXPECT_EQ(titles, (QStringList{QStringLiteral("Kind"), QStringLiteral("Name+"), QStringLiteral("Photos+")}));

  // The menu is treated as opened on column 0, and the expected result puts Kind first, at that
  // position.
  f.table.setHeaderContextMenuColumn(0);
  menu->actions().first()->trigger();
  f.table.setHeaderContextMenuColumn(std::nullopt);
  EXPECT_EQ(visibleHeaderTitles(f.table),
            (QStringList{QStringLiteral("Kind"), QStringLiteral("Name"), QStringLiteral("Photos")}));
  EXPECT_TRUE(menu->actions().first()->isChecked());
  // The third action is Photos; triggering it while checked hides that column.
  menu->actions().at(2)->trigger();
  EXPECT_EQ(visibleHeaderTitles(f.table), (QStringList{QStringLiteral("Kind"), QStringLiteral("Name")}));

  // The layout is stored under "LibrariesTable" → "tableColumns" and keeps all three columns, Kind
  // first, with Photos kept but marked hidden.
  f.table.saveColumnConfiguration();
  const QVariantList saved =
      f.defaults.value(QStringLiteral("LibrariesTable")).toMap().value(QStringLiteral("tableColumns")).toList();
  ASSERT_EQ(saved.size(), 3);
  EXPECT_EQ(saved.at(0).toMap().value(QStringLiteral("identifier")), QStringLiteral("kind"));
  EXPECT_EQ(saved.at(2).toMap().value(QStringLiteral("properties")).toMap().value(QStringLiteral("hidden")), true);

  // A fresh table given the same delegate reads the saved layout back from the fixture's map, so
  // the file's DefaultIdentifiers no longer decide what is shown.
  RLTableView again;
  again.setDelegate(f.rowsRef);
  ASSERT_TRUE(again.loadColumnsFile(f.columnFile()));
  EXPECT_EQ(visibleHeaderTitles(again), (QStringList{QStringLiteral("Kind"), QStringLiteral("Name")}));
}

TEST(RLTableView, ChoosersAreBuiltOneByOneAndRefilled)
{
  TableFixture f;
  ASSERT_TRUE(f.table.loadColumnsFile(f.columnFile()));
  // Drops both choosers, then builds only the header one, so the corner button stays absent.
  f.table.removeColumnChooser();
  f.table.initializeHeaderColumnChooser();
  QMenu *header = f.table.headerChooserMenu();
  ASSERT_TRUE(header);
  EXPECT_FALSE(f.table.cornerChooserButton());
  EXPECT_EQ(header->actions().size(), 3);

  // Rebuilding the choosers refills the header's menu instead of adding to it or replacing it.
  f.table.initializeColumnChooser();
  // Calling twice checks that the count stays at three rather than growing with each build.
  f.table.initializeColumnChooser();
  EXPECT_EQ(f.table.headerChooserMenu(), header);
  EXPECT_EQ(header->actions().size(), 3);
  ASSERT_TRUE(f.table.cornerChooserButton());
  EXPECT_EQ(f.table.cornerChooserButton()->menu()->actions().size(), 3);
}

TEST(RLTableView, SpringLoadingFollowsTheInterval)
{
  TableFixture f;
  ASSERT_TRUE(f.table.loadColumnsFile(f.columnFile()));
  // Setting a drag row with no interval set starts no timer; setting the interval then starts it
  // for the current drag row.
  f.table.setCurrentDragRow(2);
  EXPECT_FALSE(f.table.isSpringLoadTimerPending());
  f.table.setSpringLoadInterval(0.05);
  EXPECT_TRUE(f.table.isSpringLoadTimerPending());
  QSignalSpy spring(&f.table, &RLTableView::willSpring);
  int posted = 0;
  const RLObservationToken token = RLNotificationCenter::defaultCenter()->addObserverForName(
      RLTableViewWillSpringNotification, &f.table, [&](const RLNotification &) { ++posted; });
  // When the timer fires, the view emits willSpring with the row, posts the notification once, and
  // selects that row.
  ASSERT_TRUE(velmora::test::waitUntil([&] { return spring.count() == 1; }));
  token.cancel();
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(spring.first().first().toInt(), 2);
  EXPECT_EQ(f.table.selectedRowIndexes(), QList<int>{2});
  // A drag row of -1 cancels the pending timer.
  f.table.setCurrentDragRow(-1);
  EXPECT_FALSE(f.table.isSpringLoadTimerPending());
}

TEST(RLTableView, ContextMenuSelectsTheClickedRowUnlessRefused)
{
  TableFixture f;
  ASSERT_TRUE(f.table.loadColumnsFile(f.columnFile()));
  f.table.selectRow(0);
  // With row 0 selected, asking for row 3's menu passes just [3] to the delegate.
  EXPECT_EQ(f.table.menuForRow(3), &f.rows.menu);
  EXPECT_EQ(f.rows.menuRows, QList<int>{3});
  f.rows.refuseSelection = true;
  // With selection refused, menuRows still holds [3] afterwards.
  f.table.menuForRow(1);
  EXPECT_EQ(f.rows.menuRows, QList<int>{3});
  // Both -1 and 4 lie outside the four rows, so no menu is returned.
  EXPECT_EQ(f.table.menuForRow(-1), nullptr);
  EXPECT_EQ(f.table.menuForRow(4), nullptr);
}

TEST(RLTableView, ReturnEndsEditingAndKeepsTheTableFocusedWhenEditingDoesNotContinue)
{
  TableFixture f;
  ASSERT_TRUE(f.table.loadColumnsFile(f.columnFile()));
  f.table.setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  f.table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.table));
  // With this off, Return ends editing without opening an editor on the next cell, which the
  // loop's focus and index checks rely on.
  f.table.setShouldEditAfterReturn(false);
  f.table.setCurrentIndex(f.table.model()->index(1, 0));
  f.table.edit(f.table.currentIndex());
  QPointer<QLineEdit> editor = f.table.findChild<QLineEdit *>();
  ASSERT_TRUE(editor);
  f.table.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f.table));
  editor->setFocus();
  for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Return}) {
    // Fetches the editor opened in the previous pass, since each key press ends the edit.
    QPointer<QLineEdit> editor = f.table.findChild<QLineEdit *>();
    ASSERT_TRUE(editor);
    QTest::keyClick(editor, key);
    velmora::test::pumpMainLoop();
    // The editor goes away through deferred deletion, so deferred deletes are flushed before the
    // QPointer is checked for null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(editor.isNull()) << key;
    EXPECT_EQ(f.table.currentIndex(), f.table.model()->index(1, 0)) << key;
    EXPECT_EQ(f.table.window()->focusWidget(), &f.table) << key;
    // Reopens the editor so the next key in the loop has something to end.
    f.table.edit(f.table.currentIndex());
  }
}

TEST(RLTableView, PageBreaksFallBetweenRows)
{
  TableFixture f;
  ASSERT_TRUE(f.table.loadColumnsFile(f.columnFile()));
  f.table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.table));
  const int top = f.table.rowViewportPosition(1);
  const int height = f.table.rowHeight(1);
  // A break proposed in the middle of row 1 moves up to that row's top; for example, with a top of
  // 20 and a height of 18, 29 becomes 20. A break exactly at the top stays put.
  EXPECT_EQ(f.table.adjustPageHeightNew(top + height / 2.0), double(top));
  EXPECT_EQ(f.table.adjustPageHeightNew(top), double(top));
  // A height below the last row falls on no row and is returned unchanged.
  EXPECT_EQ(f.table.adjustPageHeightNew(5000), 5000.0);
}

// Without a data source, the delegate's column info binds each column's value to
// "arrangedObjects.<identifier>" on the controller map. The table reads each row and column
// through that key path.
TEST(RLTableView, BoundColumnsShowTheirValuesWithoutADataSource)
{
  class Bound : public RLTableViewDelegate
  {
  public:
    QVariantMap controller{
        {QStringLiteral("arrangedObjects"),
         QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Family")}, {QStringLiteral("count"), 12}},
                      QVariantMap{{QStringLiteral("name"), QStringLiteral("Scans")}, {QStringLiteral("count"), 3}}}}};
    std::optional<QStringList> tableViewDefaultColumnIdentifiers(RLColumnConfiguration *) override
    {
      return QStringList{QStringLiteral("name"), QStringLiteral("count")};
    }
    std::optional<QStringList> tableViewAllowedColumnIdentifiers(RLColumnConfiguration *) override
    {
      return QStringList{QStringLiteral("name"), QStringLiteral("count")};
    }
    std::optional<QVariantMap> tableViewColumnInfoForIdentifier(RLColumnConfiguration *,
                                                                const QString &identifier) override
    {
      return QVariantMap{
          {QStringLiteral("identifier"), identifier},
          {QStringLiteral("bindings"),
           QVariantMap{{QStringLiteral("value"),
                        QVariantMap{{QStringLiteral("keyPath"), QStringLiteral("arrangedObjects.") + identifier}}}}}};
    }
    QVariant tableViewBindingObjectForIdentifier(RLColumnConfiguration *, const QString &, const QString &) override
    {
      return controller;
    }
  } delegate;
  const auto delegateRef = unowned(delegate);
  RLTableView table;
  table.setDelegate(delegateRef);
  // With no column file, the columns come from the delegate's default identifiers, and reloadData
  // then pulls the two rows through the bindings.
  table.loadColumnConfiguration();
  table.reloadData();
  ASSERT_EQ(table.model()->rowCount(), 2);
  EXPECT_EQ(table.model()->index(1, 0).data().toString(), QStringLiteral("Scans"));
  EXPECT_EQ(table.model()->index(0, 1).data().toInt(), 12);
  // Only two columns exist, so a third index reads as an invalid value.
  EXPECT_FALSE(table.model()->index(0, 2).data().isValid());
}
