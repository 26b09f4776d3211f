// Lookups of existing assets in the asset cache: one million per run, spread over 1 or 8 threads. The rate on eight
// threads must not fall below the rate on one.

#include "librarystore/store/KLAssetCache.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <functional>
#include <memory>
#include <vector>

using namespace velmora;

namespace {

struct Item
{
  QString uuid;
};

constexpr int kAssets = 100000;
constexpr int kLookups = 1000000;

struct Fixture
{
  // Fills the cache with 100,000 assets. `held` keeps a shared_ptr to each returned asset for the
  // fixture's whole life. The factory reads `uuids.back()` while the entry for that same uuid is
  // being created.
  Fixture(KLAssetCachePolicy policy) : cache(policy)
  {
    for (int i = 0; i < kAssets; ++i) {
      uuids.push_back(QStringLiteral("%1-ASSET-UUID").arg(i, 8, 10, QLatin1Char('0')));
      held.push_back(cache.assetForUuid(uuids.back(), [&] { return std::make_shared<Item>(Item{uuids.back()}); }));
    }
  }
  KLAssetCache<Item> cache;
  std::vector<QString> uuids;
  std::vector<std::shared_ptr<Item>> held;
};

Fixture &fixture(KLAssetCachePolicy policy)
{
  // Each policy has its own fixture, built on the first lookup with that policy. The 1-thread and
  // 8-thread runs share it.
  static Fixture strong(KLAssetCachePolicy::strong);
  static Fixture weak(KLAssetCachePolicy::weak);
  return policy == KLAssetCachePolicy::strong ? strong : weak;
}

void lookups(benchmark::State &state, KLAssetCachePolicy policy)
{
  Fixture &f = fixture(policy);
  // The million lookups are split across threads, so 8 threads do 125,000 each and the total work
  // per run is the same.
  const int perThread = kLookups / state.threads();
  size_t index = size_t(state.thread_index()) * 7919;
  // Built once outside the loop, so no std::function is made per lookup.
  const std::function<std::shared_ptr<Item>()> create = [] { return std::make_shared<Item>(); };
  for (auto _ : state) {
    for (int i = 0; i < perThread; ++i) {
      // The stride is 104729 mod 100,000 = 4729, which is coprime to 100,000. So 100,000 steps
      // visit every uuid once, and each thread starts 7919 places apart.
      index = (index + 104729) % f.uuids.size();
      benchmark::DoNotOptimize(f.cache.assetForUuid(f.uuids[index], create));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * perThread);
}

void BM_AssetCacheLookupStrong(benchmark::State &state)
{
  lookups(state, KLAssetCachePolicy::strong);
}
void BM_AssetCacheLookupWeak(benchmark::State &state)
{
  lookups(state, KLAssetCachePolicy::weak);
}

} // namespace

// Real time is used so the one-thread and eight-thread rates compare wall-clock throughput.
BENCHMARK(BM_AssetCacheLookupStrong)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetCacheLookupWeak)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
