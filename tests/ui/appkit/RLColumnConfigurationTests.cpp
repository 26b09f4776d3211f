/*
 * Tests RLColumnConfiguration, which builds a table's columns from a delegate's allowed, default
 * and per-identifier info dictionaries, and restores or saves their order, widths, visibility and
 * sort descriptors under the delegate's configuration name in the user defaults. Each test wires a
 * Delegate through unowned() and calls setColumnConfigurationDelegate before
 * loadColumnConfiguration, then toggles columns or calls saveColumnConfiguration. Where saved
 * state matters, a MemoryDefaults swaps RLStandardUserDefaults for an in-memory map for the length
 * of the test. standardDelegate supplies four allowed columns, of which name and date are
 * defaults; name is 120 wide and the others 80. identifiers() reads back the resulting column
 * order, optionally skipping hidden columns.
 */
#include "ui/appkit/RLAppKitSupport.h"
#include "ui/appkit/RLColumnConfiguration.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A shared pointer that does not own: lets an object of the test's scope be a delegate, which views hold weakly.
template <class T>
std::shared_ptr<T> unowned(T &object)
{
  // The no-op deleter leaves destruction to the object's real owner, so the object must outlive
  // every copy of the pointer; each test declares its delegate before the table for this reason.
  return std::shared_ptr<T>(&object, [](T *) {});
}

// User defaults kept in memory for the duration of a test.
class MemoryDefaults
{
public:
  // The current accessor pair is saved before being replaced so the destructor can put it back;
  // both installed lambdas capture this and read or write this object's values map.
  MemoryDefaults() : m_saved(RLStandardUserDefaults())
  {
    RLStandardUserDefaults() = {[this](const QString &key) { return values.value(key); },
                                [this](const QString &key, const QVariant &value) { values.insert(key, value); }};
  }
  // Restoring the saved accessors keeps defaults written during one test from reaching later
  // tests.
  ~MemoryDefaults() { RLStandardUserDefaults() = m_saved; }
  // Public so a test can seed a saved configuration before loading and inspect what a save wrote.
  QVariantMap values;

private:
  RLUserDefaultsAccess m_saved;
};

// Shapes a column info dictionary the way the delegate returns it: title and width under
// properties, plus an ascending compare: sort descriptor keyed on the identifier. The width
// defaults to 80, which is the width tests expect for every column except name.
QVariantMap info(const QString &identifier, const QString &title, double width = 80)
{
  return {
      {QStringLiteral("identifier"), identifier},
      {QStringLiteral("properties"), QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("width"), width}}},
      {QStringLiteral("sortDescriptor"), QVariantMap{{QStringLiteral("key"), identifier},
                                                     {QStringLiteral("ascending"), true},
                                                     {QStringLiteral("selector"), QStringLiteral("compare:")},
                                                     {QStringLiteral("class"), QStringLiteral("NSSortDescriptor")}}}};
}

// Answers each delegate query from its public fields; calling reset() on an optional makes the
// matching query return nullopt.
class Delegate : public RLColumnConfigurationDelegate
{
public:
  std::optional<QString> name;
  std::optional<QStringList> allowed;
  std::optional<QStringList> defaults;
  QMap<QString, QVariantMap> infos;
  QStringList added;
  QSet<QString> disabled;

  std::optional<QString> tableViewColumnConfigurationName(RLColumnConfiguration *) override { return name; }
  std::optional<QStringList> tableViewAllowedColumnIdentifiers(RLColumnConfiguration *) override { return allowed; }
  std::optional<QStringList> tableViewDefaultColumnIdentifiers(RLColumnConfiguration *) override { return defaults; }
  // An identifier outside infos gets nullopt, not an empty map, so it has no info at all.
  std::optional<QVariantMap> tableViewColumnInfoForIdentifier(RLColumnConfiguration *, const QString &id) override
  {
    if (!infos.contains(id))
      return std::nullopt;
    return infos.value(id);
  }
  // Records, in order, each column the configuration reports as newly added.
  void tableViewDidAddTableColumn(RLColumnConfiguration *, RLTableColumn *column) override
  {
    added.append(column->identifier());
  }
  // Every identifier is enabled unless a test has put it in disabled.
  std::optional<bool> tableViewShouldEnableChoiceForColumnIdentifier(RLColumnConfiguration *,
                                                                     const QString &id) override
  {
    return !disabled.contains(id);
  }
};

// Name and date are shown by default; size and kind are allowed but not defaults.
Delegate standardDelegate()
{
  Delegate d;
  d.name = QStringLiteral("PhotoTable");
  d.allowed =
      QStringList{QStringLiteral("name"), QStringLiteral("date"), QStringLiteral("size"), QStringLiteral("kind")};
  d.defaults = QStringList{QStringLiteral("name"), QStringLiteral("date")};
  d.infos = {{QStringLiteral("name"), info(QStringLiteral("name"), QStringLiteral("Name"), 120)},
             {QStringLiteral("date"), info(QStringLiteral("date"), QStringLiteral("Date"))},
             {QStringLiteral("size"), info(QStringLiteral("size"), QStringLiteral("Size"))},
             {QStringLiteral("kind"), info(QStringLiteral("kind"), QStringLiteral("Kind"))}};
  return d;
}

// Columns are read in table order; with visibleOnly, any column whose hidden flag is set is
// skipped.
QStringList identifiers(const RLColumnConfiguration &table, bool visibleOnly = false)
{
  QStringList out;
  for (const auto &column : table.tableColumns())
    if (!visibleOnly || !column->hidden)
      out.append(column->identifier());
  return out;
}

} // namespace

// The legacy list form (Identifier and DefaultWidth keys) and the current map form (tableColumns
// with properties) must give the same result: size then name, with the saved widths and titles
// taken from the delegate's info.
TEST(RLColumnConfiguration, OlderSavedFormsLoadLikeTheCurrentForm)
{
  const QVariantList legacyColumns = {
      QVariantMap{{QStringLiteral("Identifier"), QStringLiteral("size")}, {QStringLiteral("DefaultWidth"), 55}},
      QVariantMap{{QStringLiteral("Identifier"), QStringLiteral("name")}, {QStringLiteral("DefaultWidth"), 140}},
  };
  const QVariantMap current = {
      {QStringLiteral("tableColumns"),
       QVariantList{QVariantMap{{QStringLiteral("identifier"), QStringLiteral("size")},
                                {QStringLiteral("properties"), QVariantMap{{QStringLiteral("width"), 55}}}},
                    QVariantMap{{QStringLiteral("identifier"), QStringLiteral("name")},
                                {QStringLiteral("properties"), QVariantMap{{QStringLiteral("width"), 140}}}}}}};
  // Each pass gets fresh defaults, delegate and table, so the two stored forms are checked
  // independently.
  for (const QVariant &stored : {QVariant(legacyColumns), QVariant(current)}) {
    MemoryDefaults defaults;
    defaults.values.insert(QStringLiteral("PhotoTable"), stored);
    Delegate delegate = standardDelegate();
    const auto delegateRef = unowned(delegate);
    RLColumnConfiguration table;
    table.setColumnConfigurationDelegate(delegateRef);
    table.loadColumnConfiguration();
    // Date is a default, yet it is not among the visible columns: a saved configuration replaces
    // the defaults.
    EXPECT_EQ(identifiers(table, true), (QStringList{QStringLiteral("size"), QStringLiteral("name")}));
    EXPECT_EQ(table.tableColumnWithIdentifier(QStringLiteral("size"))->width, 55);
    EXPECT_EQ(table.tableColumnWithIdentifier(QStringLiteral("name"))->width, 140);
    EXPECT_EQ(table.tableColumnWithIdentifier(QStringLiteral("name"))->title(), QStringLiteral("Name"));
    // Neither stored form holds sort descriptors, so none are restored, even though every info
    // dictionary has one.
    EXPECT_TRUE(table.sortDescriptors().isEmpty());
  }
}

// With no configuration name and no defaults list, the columns already in the table are rebuilt
// from delegate info in their existing order.
TEST(RLColumnConfiguration, WithoutANameOrDefaultsTheCurrentColumnsAreRebuiltInOrder)
{
  Delegate delegate = standardDelegate();
  const auto delegateRef = unowned(delegate);
  // delegateRef points at delegate itself, so fields reset after the pointer is made still reach
  // the configuration.
  delegate.name.reset();
  delegate.defaults.reset();
  RLColumnConfiguration table;
  table.setColumnConfigurationDelegate(delegateRef);
  table.addTableColumn(std::make_shared<RLTableColumn>(QStringLiteral("kind")));
  table.addTableColumn(std::make_shared<RLTableColumn>(QStringLiteral("name")));
  // Set before loading to show that loading drops it.
  table.setSortDescriptors({RLSortDescriptor{QStringLiteral("name"), true, QStringLiteral("compare:")}});
  table.loadColumnConfiguration();
  EXPECT_EQ(identifiers(table), (QStringList{QStringLiteral("kind"), QStringLiteral("name")}));
  EXPECT_EQ(table.tableColumnWithIdentifier(QStringLiteral("kind"))->title(), QStringLiteral("Kind"));
  // Kind gains its title from info, and the sort set above is cleared.
  EXPECT_TRUE(table.sortDescriptors().isEmpty());
}

TEST(RLColumnConfiguration, SavedConfigurationRoundTripsThroughTheDefaults)
{
  MemoryDefaults defaults;
  Delegate delegate = standardDelegate();
  const auto delegateRef = unowned(delegate);
  {
    // The inner scope destroys this table before the second one loads, so the restore sees only
    // what the save wrote to the defaults.
    RLColumnConfiguration table;
    table.setColumnConfigurationDelegate(delegateRef);
    table.loadColumnConfiguration();
    // Size has no column yet; choosing it at position 0 makes it, shows it and puts it first.
    table.toggleColumnVisible(QStringLiteral("size"), 0);
    // Toggled from the header corner, the shown date column is hidden, but it is still saved, as
    // the three-entry list below shows.
    table.toggleColumnVisible(QStringLiteral("date"), std::nullopt);
    table.tableColumnWithIdentifier(QStringLiteral("name"))->width = 200;
    table.setSortDescriptors(
        {RLSortDescriptor{QStringLiteral("name"), false, QStringLiteral("localizedStandardCompare:")}});
    table.saveColumnConfiguration();
  }
  const QVariantMap saved = defaults.values.value(QStringLiteral("PhotoTable")).toMap();
  // Three entries, size, name and date; kind never entered the table, so it is not saved.
  ASSERT_EQ(saved.value(QStringLiteral("tableColumns")).toList().size(), 3);
  // A saved entry holds only the identifier plus width and hidden under properties: the width is a
  // double (80.0), hidden is explicit, and no title is stored.
  EXPECT_EQ(saved.value(QStringLiteral("tableColumns")).toList().first().toMap(),
            (QVariantMap{{QStringLiteral("identifier"), QStringLiteral("size")},
                         {QStringLiteral("properties"),
                          QVariantMap{{QStringLiteral("width"), 80.0}, {QStringLiteral("hidden"), false}}}}));

  RLColumnConfiguration restored;
  restored.setColumnConfigurationDelegate(delegateRef);
  restored.loadColumnConfiguration();
  // Date keeps its place after name even though it is hidden.
  EXPECT_EQ(identifiers(restored),
            (QStringList{QStringLiteral("size"), QStringLiteral("name"), QStringLiteral("date")}));
  EXPECT_EQ(identifiers(restored, true), (QStringList{QStringLiteral("size"), QStringLiteral("name")}));
  EXPECT_EQ(restored.tableColumnWithIdentifier(QStringLiteral("name"))->width, 200);
  ASSERT_EQ(restored.sortDescriptors().size(), 1);
  EXPECT_EQ(restored.sortDescriptors().first(),
            (RLSortDescriptor{QStringLiteral("name"), false, QStringLiteral("localizedStandardCompare:")}));
  // Serializing the restored table yields exactly the saved map, so a load followed by a save
  // changes nothing.
  EXPECT_EQ(restored.columnConfiguration(), saved);
}

TEST(RLColumnConfiguration, MalformedSavedEntriesAreSkipped)
{
  // Each entry tests a rejection: a non-map; a non-string identifier; a date entry with a string
  // width, a list for hidden and an overriding title; a second date entry; an identifier the
  // delegate has no info for; and a negative width for name. What survives is date then name, with
  // date's title and 80 width and name's 120 width all taken from info.
  const QVariantList columns = {
      QStringLiteral("not a dictionary"),
      QVariantMap{{QStringLiteral("identifier"), 42}},
      QVariantMap{{QStringLiteral("identifier"), QStringLiteral("date")},
                  {QStringLiteral("properties"), QVariantMap{{QStringLiteral("width"), QStringLiteral("wide")},
                                                             {QStringLiteral("title"), QStringLiteral("Injected")},
                                                             {QStringLiteral("hidden"), QVariantList{}}}}},
      QVariantMap{{QStringLiteral("identifier"), QStringLiteral("date")}},
      QVariantMap{{QStringLiteral("identifier"), QStringLiteral("unknown")}},
      QVariantMap{{QStringLiteral("identifier"), QStringLiteral("name")},
                  {QStringLiteral("properties"), QVariantMap{{QStringLiteral("width"), -5}}}},
  };
  // The first three are dropped (class NSTask, selector dealloc, no key), leaving only the name
  // descending descriptor, so the first case expects a sort count of 1.
  const QVariantList sorts = {
      QVariantMap{{QStringLiteral("key"), QStringLiteral("date")}, {QStringLiteral("class"), QStringLiteral("NSTask")}},
      QVariantMap{{QStringLiteral("key"), QStringLiteral("date")},
                  {QStringLiteral("selector"), QStringLiteral("dealloc")}},
      QVariantMap{{QStringLiteral("ascending"), true}},
      QVariantMap{{QStringLiteral("key"), QStringLiteral("name")}, {QStringLiteral("ascending"), false}},
  };
  struct Case
  {
    QVariant stored;
    QStringList visible;
    int sortCount;
  };
  // The second case stores a non-map, and the third a map with wrongly typed values. Both fall
  // back to the defaults, name then date, with no sorts.
  const Case cases[] = {
      {QVariantMap{{QStringLiteral("tableColumns"), columns}, {QStringLiteral("sortDescriptors"), sorts}},
       {QStringLiteral("date"), QStringLiteral("name")},
       1},
      {QStringLiteral("garbage"), {QStringLiteral("name"), QStringLiteral("date")}, 0},
      {QVariantMap{{QStringLiteral("tableColumns"), QStringLiteral("x")}, {QStringLiteral("sortDescriptors"), 3}},
       {QStringLiteral("name"), QStringLiteral("date")},
       0},
  };
  for (const Case &c : cases) {
    MemoryDefaults defaults;
    defaults.values.insert(QStringLiteral("PhotoTable"), c.stored);
    Delegate delegate = standardDelegate();
    const auto delegateRef = unowned(delegate);
    RLColumnConfiguration table;
    table.setColumnConfigurationDelegate(delegateRef);
    table.loadColumnConfiguration();
    EXPECT_EQ(identifiers(table, true), c.visible);
    EXPECT_EQ(table.sortDescriptors().size(), c.sortCount);
    // In every case date exists with its info title and 80 width, and name keeps 120, whatever the
    // saved entries said.
    const auto date = table.tableColumnWithIdentifier(QStringLiteral("date"));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->title(), QStringLiteral("Date"));
    EXPECT_EQ(date->width, 80);
    EXPECT_EQ(table.tableColumnWithIdentifier(QStringLiteral("name"))->width, 120);
  }
}

TEST(RLColumnConfiguration, UnloadedColumnsStayHiddenAndChoosingThemShowsThemWhereClicked)
{
  Delegate delegate = standardDelegate();
  const auto delegateRef = unowned(delegate);
  RLColumnConfiguration table;
  table.setColumnConfigurationDelegate(delegateRef);
  // The table holds kind, name and date in that order before loading.
  for (const QString &id : {QStringLiteral("kind"), QStringLiteral("name"), QStringLiteral("date")})
    table.addTableColumn(RLTableColumn::fromInfoDictionary(delegate.infos.value(id), &table));
  table.loadColumnConfiguration();
  // Loading puts the defaults name and date first and leaves kind, which is not a default, hidden
  // at the end.
  EXPECT_EQ(identifiers(table), (QStringList{QStringLiteral("name"), QStringLiteral("date"), QStringLiteral("kind")}));
  EXPECT_TRUE(table.tableColumnWithIdentifier(QStringLiteral("kind"))->hidden);

  // Disabling date after loading affects only the chooser's enabled flags.
  delegate.disabled.insert(QStringLiteral("date"));
  QStringList titles, on;
  QList<bool> enabled;
  // Items come sorted by title and cover all four allowed identifiers, including size, which has
  // no column yet. Enabled comes from the delegate, and on marks the visible columns.
  for (const auto &item : table.columnChooserItems()) {
    titles.append(item.title);
    enabled.append(item.enabled);
    if (item.on)
      on.append(item.identifier);
  }
  EXPECT_EQ(titles, (QStringList{QStringLiteral("Date"), QStringLiteral("Kind"), QStringLiteral("Name"),
                                 QStringLiteral("Size")}));
  EXPECT_EQ(enabled, (QList<bool>{false, true, true, true}));
  EXPECT_EQ(on, (QStringList{QStringLiteral("date"), QStringLiteral("name")}));

  // A hidden column chosen over header column 1 moves there first; from the corner it shows where it is.
  table.toggleColumnVisible(QStringLiteral("kind"), 1);
  EXPECT_EQ(identifiers(table, true),
            (QStringList{QStringLiteral("name"), QStringLiteral("kind"), QStringLiteral("date")}));
  // Two corner toggles hide kind and then show it again where it already is.
  table.toggleColumnVisible(QStringLiteral("kind"), std::nullopt);
  table.toggleColumnVisible(QStringLiteral("kind"), std::nullopt);
  EXPECT_EQ(identifiers(table, true),
            (QStringList{QStringLiteral("name"), QStringLiteral("kind"), QStringLiteral("date")}));

  // Never in the table: made, added, moved to the clicked position; an out-of-range position appends.
  table.toggleColumnVisible(QStringLiteral("size"), 0);
  EXPECT_EQ(identifiers(table, true).first(), QStringLiteral("size"));
  EXPECT_EQ(delegate.added, QStringList{QStringLiteral("size")});
  // Hidden from the corner, then chosen at 99, which is past the header; size is shown and stays
  // first.
  table.toggleColumnVisible(QStringLiteral("size"), std::nullopt);
  table.toggleColumnVisible(QStringLiteral("size"), 99);
  EXPECT_EQ(identifiers(table, true).first(), QStringLiteral("size"));
  // An identifier with no info creates no column, so the count stays at four.
  table.toggleColumnVisible(QStringLiteral("nothing"), 0);
  EXPECT_EQ(table.tableColumns().size(), 4u);
}

// The saved configuration lists only date and size, while the table's single existing column,
// name, is its outline column.
TEST(RLColumnConfiguration, OutlineColumnFollowsTheFirstSavedColumn)
{
  MemoryDefaults defaults;
  defaults.values.insert(
      QStringLiteral("PhotoTable"),
      QVariantMap{{QStringLiteral("tableColumns"),
                   QVariantList{QVariantMap{{QStringLiteral("identifier"), QStringLiteral("date")}},
                                QVariantMap{{QStringLiteral("identifier"), QStringLiteral("size")}}}}});
  Delegate delegate = standardDelegate();
  const auto delegateRef = unowned(delegate);
  RLColumnConfiguration outline;
  // In outline mode, the first loaded column takes over as the outline column.
  outline.setOutline(true);
  outline.setColumnConfigurationDelegate(delegateRef);
  auto name = RLTableColumn::fromInfoDictionary(delegate.infos.value(QStringLiteral("name")), &outline);
  outline.addTableColumn(name);
  outline.setOutlineTableColumn(name);
  outline.loadColumnConfiguration();
  EXPECT_EQ(identifiers(outline),
            (QStringList{QStringLiteral("date"), QStringLiteral("size"), QStringLiteral("name")}));
  EXPECT_EQ(outline.outlineTableColumn()->identifier(), QStringLiteral("date"));
  // Name, the former outline column, is not saved, so it ends hidden at the end.
  EXPECT_TRUE(name->hidden);
}

// Only the last visible column is widened to fill the bounds. At 150, name 120 plus date 80
// already exceeds the width, so date stays 80; at 500, date becomes 500 − 120 = 380.
TEST(RLColumnConfiguration, TheLastColumnFillsAWiderTable)
{
  struct Case
  {
    double bounds;
    double lastWidth;
  };
  for (const Case &c : {Case{150, 80}, Case{500, 380}}) {
    Delegate delegate = standardDelegate();
    const auto delegateRef = unowned(delegate);
    RLColumnConfiguration table;
    // The bounds are set before loading so the fill uses this width.
    table.setBoundsWidth(c.bounds);
    table.setColumnConfigurationDelegate(delegateRef);
    table.loadColumnConfiguration();
    EXPECT_EQ(table.tableColumnWithIdentifier(QStringLiteral("name"))->width, 120);
    EXPECT_EQ(table.tableColumnWithIdentifier(QStringLiteral("date"))->width, c.lastWidth) << c.bounds;
  }
}

// Builds a column directly from an info dictionary with a data cell, a formatter and bindings, and
// checks which parts take effect.
TEST(RLColumnConfiguration, ColumnsFromInfoDictionaries)
{
  class Bindings : public Delegate
  {
  public:
    QVariant tableViewBindingObjectForIdentifier(RLColumnConfiguration *, const QString &,
                                                 const QString &binding) override
    {
      // Only the value binding gets an object; enabled and toolTip get an invalid QVariant.
      return binding == QLatin1String("value") ? QVariant(QStringLiteral("controller")) : QVariant();
    }
  } delegate;
  const auto delegateRef = unowned(delegate);
  RLColumnConfiguration table;
  table.setColumnConfigurationDelegate(delegateRef);
  const QVariantMap columnInfo = {
      {QStringLiteral("identifier"), QStringLiteral("name")},
      {QStringLiteral("properties"), QVariantMap{{QStringLiteral("width"), 90}, {QStringLiteral("bogus"), 1}}},
      {QStringLiteral("dataCell"),
       QVariantMap{
           {QStringLiteral("class"), QStringLiteral("RLImageTextCell")},
           {QStringLiteral("properties"), QVariantMap{{QStringLiteral("imagePosition"), 2}}},
           {QStringLiteral("formatter"), QVariantMap{{QStringLiteral("class"), QStringLiteral("NSNumberFormatter")}}}}},
      {QStringLiteral("bindings"),
       QVariantMap{
           {QStringLiteral("value"), QVariantMap{{QStringLiteral("keyPath"), QStringLiteral("arrangedObjects.name")}}},
           {QStringLiteral("enabled"), QVariantMap{{QStringLiteral("keyPath"), QStringLiteral("arrangedObjects.ok")}}},
           {QStringLiteral("toolTip"), QVariantMap{}}}},
  };
  const auto column = RLTableColumn::fromInfoDictionary(columnInfo, &table);
  // The width applies while the unknown property bogus is ignored.
  EXPECT_EQ(column->width, 90);
  // One binding remains: enabled has a key path but no object, and toolTip has neither.
  ASSERT_EQ(column->bindings.size(), 1u);
  EXPECT_EQ(column->bindings.front().keyPath, QStringLiteral("arrangedObjects.name"));
  auto *cell = dynamic_cast<RLImageTextCell *>(column->dataCell.get());
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->imagePosition(), 2);
  // The formatter class name NSNumberFormatter yields an RLNumberFormatter.
  EXPECT_TRUE(dynamic_cast<const RLNumberFormatter *>(cell->formatter()));
  // The width is written back as the double 90.0, though it was given as the integer 90.
  EXPECT_EQ(column->infoDictionary().value(QStringLiteral("properties")).toMap().value(QStringLiteral("width")), 90.0);

  // Cells are made only from this library's classes.
  EXPECT_EQ(RLCellFromInfoDictionary({{QStringLiteral("class"), QStringLiteral("NSTask")}}), nullptr);
  EXPECT_EQ(RLFormatterFromInfoDictionary({{QStringLiteral("class"), QStringLiteral("NSTask")}}), nullptr);
}
