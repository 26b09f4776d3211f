// Populating an asset tracker from the search index of a library of 100,000 assets (target < 2 s): the index is
// built and current before the timed part, so the figure is the populate operation's own work (the index's
// incremental check, the index rows read a run of identifiers at a time, one row written per asset) into a new
// "Assets.db". A second figure fills the same library's rows without an index (the lightweight tracker, one
// resource check per asset).

#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "librarystore/index/KLLibraryIndex.h"
#include "librarystore/index/KLLibraryIndexRegistry.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "librarystore/tracker/KLPopulateAssetTrackerOperation.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

using namespace velmora;

namespace {

constexpr int kAssets = 100000;

struct Library
{
  QTemporaryDir cache;
  std::shared_ptr<fake::FakeLibraryStore> store;

  Library()
  {
    // The index lives in the data-cache folder: a private one for the run.
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    store = fake::FakeLibraryStore::make(QStringLiteral("TRACKER-BENCH"), QStringLiteral("Bench"));
    const QDateTime base(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < kAssets; ++i) {
      fake::AssetSpec spec{.uuid = QStringLiteral("%1-ASSET").arg(i, 8, 10, QLatin1Char('0')),
                           .filename = QStringLiteral("IMG_%1.JPG").arg(i),
                           .date = base.addSecs(qint64(i) * 60)};
      spec.resources = {fake::ResourceSpec{fake::ResourceType::photo, i % 50 != 0, 2000000}};
      store->addAsset(std::move(spec));
    }
    auto index = KLLibraryIndexRegistry::shared().libraryIndex(store->libraryDescriptor());
    if (!index || !(*index)->update(nullptr, store, false, true, false, nullptr))
      qFatal("could not build the bench library's index");
  }
};

Library &library()
{
  static Library made;
  return made;
}

void populate(benchmark::State &state, bool lightweight)
{
  Library &bench = library();
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir folder;
    auto tracker = KLAssetTracker::create(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Assets.db"))),
                                          KLLibraryStoreGroup({bench.store}, nullptr));
    if (!tracker)
      qFatal("could not create the tracker");
    (*tracker)->setIsLightweight(lightweight);
    auto operation = std::make_shared<KLPopulateAssetTrackerOperation>(*tracker, KLPhotoTransferSettings());
    state.ResumeTiming();
    operation->runOperation();
    state.PauseTiming();
    if ((*tracker)->count({bench.store->libraryIdentifier()}, std::nullopt, std::nullopt)->photoCount != kAssets)
      qFatal("the tracker lacks rows");
    state.ResumeTiming();
  }
  state.counters["assets/s"] =
      benchmark::Counter(double(kAssets) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PopulateFromIndex100k(benchmark::State &state)
{
  populate(state, false);
}
BENCHMARK(BM_PopulateFromIndex100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PopulateLightweight100k(benchmark::State &state)
{
  populate(state, true);
}
BENCHMARK(BM_PopulateLightweight100k)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
