// Merging a long run of persistent history into a context that holds and observes objects.
//
// The library is builder-made once: 1,000 assets in one album, then 10,000 transactions of the writer, each
// changing one asset's favourite flag (one update in the history).
#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/objectgraph/NSPersistentStore.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace velmora {
namespace {

using namespace velmora::objectgraph;
using namespace velmora::photolibrary;

constexpr int kAssets = 1000;
constexpr int kTransactions = 10000;

// Holds the built library for every run; `ready` turns true only after all its steps succeed, and
// `before` stays 0 when the library has no history token.
struct HistoryLibrary
{
  QTemporaryDir dir;
  QString database;
  qint64 before = 0; // the transaction number before the run
  bool ready = false;
};

HistoryLibrary &historyLibrary()
{
  // Built once on first use and never deleted, so the temporary folder outlives every run; any
  // failed step returns early with `ready` still false.
  static HistoryLibrary *made = [] {
    auto *h = new HistoryLibrary();
    const QString path = h->dir.filePath(QStringLiteral("History.photoslibrary"));
    if (!LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")))
      return h;
    auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite);
    if (!library)
      return h;
    LibraryWriter writer(**library);
    QStringList uuids;
    auto added = writer.perform([&]() -> RLResult<> {
      for (int i = 0; i < kAssets; ++i) {
        NewAsset asset;
        asset.directory = QStringLiteral("A");
        asset.filename = QStringLiteral("a%1.jpeg").arg(i);
        asset.typeIdentifier = QStringLiteral("public.jpeg");
        auto uuid = writer.addAssetRecord(asset);
        if (!uuid)
          return RLFailure(uuid.error());
        uuids.append(*uuid);
      }
      return {};
    });
    if (!added)
      return h;
    // Taken after the asset-adding transaction, so the history after this token holds only the
    // favourite changes.
    h->before = (*library)->currentHistoryToken().value_or(0);
    // Asset i % 1000 with a flag that flips each full pass: i = 1500 sets asset 500 to true, i =
    // 2500 sets it to false.
    for (int i = 0; i < kTransactions; ++i)
      if (!writer.setFavorite(uuids[i % kAssets], (i / kAssets) % 2 == 1))
        return h;
    h->database = (*library)->databasePath();
    h->ready = true;
    return h;
  }();
  return *made;
}

void BM_MergeTenThousandHistoryTransactions(benchmark::State &state)
{
  HistoryLibrary &h = historyLibrary();
  if (!h.ready) {
    state.SkipWithError("could not build the library");
    return;
  }
  // Opened once; every iteration makes its own context over it.
  auto store = NSPersistentStore::open(h.database, NSPersistentStore::Access::LiveReadOnly);
  if (!store) {
    state.SkipWithError("could not open the store");
    return;
  }
  qint64 notifications = 0;
  for (auto _ : state) {
    // The setup is untimed: a new context per iteration fetches and observes all assets, so no
    // iteration merges into objects an earlier one already updated.
    state.PauseTiming();
    auto context = NSManagedObjectContext::create(*store, NSManagedObjectContext::ConcurrencyType::PrivateQueue);
    QList<NSManagedObjectPtr> held;
    QList<RLObservationToken> observations;
    context->performAndWait([&] {
      held = context->fetch(NSFetchRequest(QStringLiteral("Asset"))).value_or(QList<NSManagedObjectPtr>());
      for (const auto &object : held)
        observations.append(
            object->observeKeyPath(QStringLiteral("favorite"), RLKeyValueObservingOptionNew,
                                   [&](RLObservable *, const RLKeyValueChangeRecord &) { ++notifications; }));
    });
    state.ResumeTiming();
    qsizetype merged = 0;
    // Only the history fetch and the merges are timed; `merged` counts each transaction whose
    // merge succeeded.
    context->performAndWait([&] {
      auto transactions = context->execute(NSPersistentHistoryChangeRequest::fetchHistoryAfterToken(
          NSPersistentHistoryToken{(*store)->identifier(), h.before}));
      if (!transactions)
        return;
      for (const auto &t : *transactions)
        if (context->mergeChanges(t))
          ++merged;
    });
    // Every favourite transaction must merge, else the run is marked failed.
    if (merged != kTransactions)
      state.SkipWithError("not every transaction merged");
  }
  // `notifications` adds up over all iterations, and kAvgIterations divides it by their number.
  state.counters["notifications"] = benchmark::Counter(double(notifications), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MergeTenThousandHistoryTransactions)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
} // namespace velmora
