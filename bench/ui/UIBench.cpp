// A table of 100,000 rows taking a change of 1,000 rows, against reloading the whole table (the reference).
#include "foundation/core/RLIndexSet.h"
#include "ui/appkit/RLTableView.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace velmora {

namespace {

constexpr int kRows = 100000;
constexpr int kChanged = 1000;

class Rows : public RLTableDataSource
{
public:
  int count = kRows;
  int numberOfRowsInTableView(RLTableView *) override { return count; }
  QVariant objectValue(RLTableView *, const QString &, int row) override { return row; }
};

// A shown table of 100,000 rows scrolled to the middle, with a few selected rows, as the grid and list pages have.
struct Table
{
  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
  RLTableView table;

  Table()
  {
    table.addTableColumn(std::make_shared<RLTableColumn>(QStringLiteral("name")));
    table.addTableColumn(std::make_shared<RLTableColumn>(QStringLiteral("date")));
    table.resize(800, 600);
    table.setDataSource(rows);
    table.show();
    reset();
  }
  void reset()
  {
    rows->count = kRows;
    table.reloadData();
    table.scrollTo(table.model()->index(kRows / 2, 0), QAbstractItemView::PositionAtTop);
    for (int row : {kRows / 2 + 3, kRows / 2 + 5, kRows / 2 + 8})
      table.selectionModel()->select(table.model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCoreApplication::processEvents();
  }
  // Lets the view lay out and paint what changed, as it would before the next frame.
  void settle()
  {
    QCoreApplication::processEvents();
    table.viewport()->repaint();
  }
};

RLIndexSet scattered(int count, int spacing)
{
  RLIndexSet set;
  for (int i = 0; i < count; ++i)
    set.insert(qint64(i) * spacing);
  return set;
}

// Never destroyed: its widgets must not outlive the application object, which main destroys before statics.
Table &sharedTable()
{
  static Table *table = new Table;
  return *table;
}

// 1,000 rows removed, one in every 100 (1,000 separate runs: the worst case for row signals).
void BM_RemoveScatteredRows(benchmark::State &state)
{
  Table &t = sharedTable();
  const RLIndexSet removed = scattered(kChanged, kRows / kChanged);
  for (auto _ : state) {
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
    t.rows->count -= kChanged;
    if (!t.table.removeRowsAtIndexes(removed))
      state.SkipWithError("refused");
    t.settle();
  }
}
BENCHMARK(BM_RemoveScatteredRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 rows inserted, one in every 100.
void BM_InsertScatteredRows(benchmark::State &state)
{
  Table &t = sharedTable();
  const RLIndexSet inserted = scattered(kChanged, (kRows + kChanged) / kChanged);
  for (auto _ : state) {
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
    t.rows->count += kChanged;
    if (!t.table.insertRowsAtIndexes(inserted))
      state.SkipWithError("refused");
    t.settle();
  }
}
BENCHMARK(BM_InsertScatteredRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// A mixed change in one group: 400 rows removed and 400 inserted (scattered), 200 rows reloaded, 100 moves.
void BM_MixedChangeInOneGroup(benchmark::State &state)
{
  Table &t = sharedTable();
  const RLIndexSet removed = scattered(400, 250);
  const RLIndexSet inserted = scattered(400, 240);
  const RLIndexSet reloaded = scattered(200, 500);
  for (auto _ : state) {
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
    t.table.beginUpdates();
    bool fits = bool(t.table.removeRowsAtIndexes(removed));
    fits = fits && t.table.insertRowsAtIndexes(inserted);
    fits = fits && t.table.reloadDataForRowIndexes(reloaded, RLIndexSet{0, 1});
    for (int i = 0; i < 100 && fits; ++i)
      fits = bool(t.table.moveRowAtIndex(i * 997, kRows - 1 - i * 991));
    t.table.endUpdates();
    if (!fits)
      state.SkipWithError("refused");
    t.settle();
  }
}
BENCHMARK(BM_MixedChangeInOneGroup)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same table reloaded whole (a model reset), as a view without row changes would do.
void BM_ReloadWholeTable(benchmark::State &state)
{
  Table &t = sharedTable();
  for (auto _ : state) {
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
    t.rows->count -= kChanged;
    t.table.reloadData();
    t.settle();
  }
}
BENCHMARK(BM_ReloadWholeTable)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace velmora

int main(int argc, char **argv)
{
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
