// A store group of three fake stores with 100,000 assets each, every asset enumerated with each library's assets
// sorted by date (target < 1 s). With the strong cache policy the stores keep their asset objects between walks; with
// the weak one each walk makes them again, as a first walk does. Two references in the same run split the time
// between the stores' sorted fetches and the walk over them.

#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStoreGroup.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

#include <map>

#include <sys/resource.h>

using namespace velmora;

namespace {

constexpr int kStores = 3;
constexpr int kAssetsPerStore = 100000;

// Dates spread over three years in a shuffled order, so the fetch has real sorting to do.
std::shared_ptr<fake::FakeLibraryStore> makeStore(int index, KLAssetCachePolicy policy)
{
  const QString identifier = QStringLiteral("LIBRARY-%1").arg(index);
  auto store = fake::FakeLibraryStore::make(identifier, identifier, policy);
  // UTC dates as the library reader makes them: a time-zone object would make every date read convert through it.
  const QDateTime base(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
  QRandomGenerator random(quint32(index + 1));
  for (int i = 0; i < kAssetsPerStore; ++i)
    store->addAsset({.uuid = QStringLiteral("%1-%2-ASSET").arg(index).arg(i, 8, 10, QLatin1Char('0')),
                     .filename = QStringLiteral("IMG_%1.JPG").arg(i),
                     .date = base.addSecs(random.bounded(100000000))});
  return store;
}

const KLLibraryStoreGroup &group(KLAssetCachePolicy policy)
{
  static std::map<KLAssetCachePolicy, KLLibraryStoreGroup> groups;
  auto found = groups.find(policy);
  if (found == groups.end()) {
    std::vector<KLLibraryStorePtr> stores;
    for (int i = 0; i < kStores; ++i)
      stores.push_back(makeStore(i, policy));
    found = groups.emplace(policy, KLLibraryStoreGroup(std::move(stores), nullptr)).first;
  }
  return found->second;
}

long minorPageFaults()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Each walk reads every asset's date, as a consumer of a sorted walk does, and checks the order within a library.
// The counter "faults" is the minor page faults per walk: memory the walk touches for the first time, which is most
// of what a first walk costs.
void walk(benchmark::State &state, KLAssetCachePolicy policy)
{
  const KLLibraryStoreGroup &stores = group(policy);
  const long faultsBefore = minorPageFaults();
  for (auto _ : state) {
    qint64 seen = 0;
    qint64 outOfOrder = 0;
    QString library;
    QDateTime previous;
    const RLResult<> result = stores.enumerateAllAssets([&](const KLAssetPtr &asset) -> RLResult<> {
      const QDateTime date = asset->date().value_or(QDateTime());
      if (asset->libraryIdentifier() == library && date < previous)
        ++outOfOrder;
      else if (asset->libraryIdentifier() != library)
        library = asset->libraryIdentifier();
      previous = date;
      ++seen;
      return {};
    });
    if (!result || seen != qint64(kStores) * kAssetsPerStore || outOfOrder != 0) {
      state.SkipWithError("the walk missed assets or left a library unsorted");
      return;
    }
  }
  state.counters["faults"] =
      benchmark::Counter(double(minorPageFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(int64_t(state.iterations()) * kStores * kAssetsPerStore);
}

void BM_StoreGroupWalkByDateCached(benchmark::State &state)
{
  walk(state, KLAssetCachePolicy::strong);
}
void BM_StoreGroupWalkByDateUncached(benchmark::State &state)
{
  walk(state, KLAssetCachePolicy::weak);
}

// Where the time goes, with the strong policy: the three stores' sorted fetches alone (the fake store's work), and
// the walk with the same action over those fetch results made beforehand (the enumeration's own work).
std::vector<KLFetchResultPtr> sortedFetches(const KLLibraryStoreGroup &stores)
{
  std::vector<KLFetchResultPtr> fetches;
  for (const KLLibraryStorePtr &store : stores)
    fetches.push_back(store->allPhotosCollection()->fetchAssets(store->defaultAssetSortDescriptors(), std::nullopt));
  return fetches;
}

void BM_StoreGroupFetchesOnlyReference(benchmark::State &state)
{
  const KLLibraryStoreGroup &stores = group(KLAssetCachePolicy::strong);
  for (auto _ : state)
    benchmark::DoNotOptimize(sortedFetches(stores));
  state.SetItemsProcessed(int64_t(state.iterations()) * kStores * kAssetsPerStore);
}

void BM_StoreGroupWalkOnlyReference(benchmark::State &state)
{
  const std::vector<KLFetchResultPtr> fetches = sortedFetches(group(KLAssetCachePolicy::strong));
  for (auto _ : state) {
    qint64 seen = 0;
    QString library;
    QDateTime previous;
    for (const KLFetchResultPtr &fetch : fetches)
      (void)KLFetchResultEnumerate(*fetch, [&](const KLAssetPtr &asset) -> RLResult<> {
        const QDateTime date = asset->date().value_or(QDateTime());
        if (asset->libraryIdentifier() != library)
          library = asset->libraryIdentifier();
        benchmark::DoNotOptimize(date < previous);
        previous = date;
        ++seen;
        return {};
      });
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kStores * kAssetsPerStore);
}

} // namespace

BENCHMARK(BM_StoreGroupWalkByDateCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreGroupWalkByDateUncached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreGroupFetchesOnlyReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreGroupWalkOnlyReference)->Unit(benchmark::kMillisecond)->UseRealTime();
