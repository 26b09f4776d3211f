// Change details between identifier lists, merges of sorted fetch results and sorts of asset lists, each beside the
// reference it replaces, measured in the same run:
// - change details of 100,000 identifiers with 1, 100 and 10,000 differences (target < 100 ms), against the
//   foundation's general difference with its steps;
// - a merge of 10 sorted fetch results of 10,000 assets (target < 100 ms), against sorting the concatenation and
//   dropping repeats;
// - a sort of 100,000 assets by date and by name in English (target < 200 ms), against a stable sort that reads
//   the property in every comparison.

#include "librarystore/fetch/KLAssetSorting.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "librarystore/fetch/KLMergedFetchResult.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLocale>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>

using namespace velmora;

namespace {

constexpr int kListLength = 100000;

std::vector<KLObjectIdentifier> identifierList()
{
  std::vector<KLObjectIdentifier> identifiers;
  identifiers.reserve(kListLength);
  for (int i = 0; i < kListLength; ++i)
    identifiers.emplace_back(QStringLiteral("%1-ASSET").arg(i, 8, 10, QLatin1Char('0')), QStringLiteral("LIB"));
  return identifiers;
}

// `differences` edits spread over the list: removals, insertions and moves in turn.
std::vector<KLObjectIdentifier> edited(std::vector<KLObjectIdentifier> list, int differences)
{
  QRandomGenerator random(differences);
  for (int i = 0; i < differences; ++i) {
    const auto at = random.bounded(qint64(list.size()));
    switch (i % 3) {
    case 0:
      list.erase(list.begin() + at);
      break;
    case 1:
      list.insert(list.begin() + at, KLObjectIdentifier(QStringLiteral("NEW-%1").arg(i), QStringLiteral("LIB")));
      break;
    default: {
      KLObjectIdentifier moved = list[size_t(at)];
      list.erase(list.begin() + at);
      list.insert(list.begin() + random.bounded(qint64(list.size())), std::move(moved));
    }
    }
  }
  return list;
}

void changeDetails(benchmark::State &state)
{
  const auto before = identifierList();
  const auto after = edited(before, int(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(KLFetchResultChangeDetails::fromIdentifiers(before, after));
}
BENCHMARK(changeDetails)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void changeDetailsReference(benchmark::State &state)
{
  const auto before = identifierList();
  const auto after = edited(before, int(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(RLCollectionDifference<KLObjectIdentifier>::difference(before, after).steps());
}
BENCHMARK(changeDetailsReference)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// A fake library of `count` assets with distinct dates (in a shuffled order) and names.
std::shared_ptr<fake::FakeLibraryStore> library(int count)
{
  static std::map<int, std::shared_ptr<fake::FakeLibraryStore>> libraries;
  auto &store = libraries[count];
  if (!store) {
    store = fake::FakeLibraryStore::make(QStringLiteral("LIB"));
    // UTC dates as the library reader makes them: a time-zone object would make every date read convert through it.
    const QDateTime base(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    QRandomGenerator random(7);
    for (int i = 0; i < count; ++i)
      store->addAsset({.uuid = QStringLiteral("%1-ASSET").arg(i, 8, 10, QLatin1Char('0')),
                       .filename = QStringLiteral("IMG_%1.JPG").arg(random.bounded(1000000)),
                       .date = base.addSecs(random.bounded(100000000))});
  }
  return store;
}

std::vector<KLAssetPtr> allAssets(fake::FakeLibraryStore &store)
{
  return store.assetsMatching([](const fake::AssetSpec &) { return true; });
}

const KLKeySortDescriptor byDate{QStringLiteral("date"), true, std::nullopt};
const KLKeySortDescriptor byName{QStringLiteral("displayName"), true, kKLStandardCompareSelector};

std::vector<KLFetchResultPtr> sortedInputs()
{
  auto assets = KLSortedAssets(allAssets(*library(kListLength)), byDate);
  std::vector<std::vector<KLAssetPtr>> parts(10);
  for (size_t i = 0; i < assets.size(); ++i)
    parts[i % 10].push_back(assets[i]);
  std::vector<KLFetchResultPtr> inputs;
  for (auto &part : parts)
    inputs.push_back(std::make_shared<KLAssetArrayFetchResult>(std::move(part)));
  return inputs;
}

void mergeTenResults(benchmark::State &state)
{
  const auto inputs = sortedInputs();
  for (auto _ : state) {
    auto merge = std::make_shared<KLMergeFetchResultsOperation>(inputs, nullptr, byDate);
    merge->start();
    benchmark::DoNotOptimize(merge->result());
  }
}
BENCHMARK(mergeTenResults)->Unit(benchmark::kMillisecond);

void mergeTenResultsReference(benchmark::State &state)
{
  const auto inputs = sortedInputs();
  for (auto _ : state) {
    std::vector<KLAssetPtr> all;
    for (const auto &input : inputs)
      for (const auto &asset : KLFetchResultAllAssets(*input))
        all.push_back(asset);
    all = KLSortedAssets(std::move(all), byDate);
    QSet<KLObjectIdentifier> seen;
    std::erase_if(all, [&](const KLAssetPtr &asset) {
      const auto identifier = KLAssetIdentifier(*asset);
      if (seen.contains(identifier))
        return true;
      seen.insert(identifier);
      return false;
    });
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(mergeTenResultsReference)->Unit(benchmark::kMillisecond);

void sortAssets(benchmark::State &state)
{
  const auto assets = allAssets(*library(kListLength));
  const KLKeySortDescriptor &descriptor = state.range(0) == 0 ? byDate : byName;
  for (auto _ : state)
    benchmark::DoNotOptimize(KLSortedAssets(assets, descriptor));
  state.SetLabel(state.range(0) == 0 ? "date" : "name");
}
BENCHMARK(sortAssets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void sortAssetsReference(benchmark::State &state)
{
  const auto assets = allAssets(*library(kListLength));
  const KLKeySortDescriptor &descriptor = state.range(0) == 0 ? byDate : byName;
  for (auto _ : state) {
    const KLAssetSortKeyMaker maker(descriptor);
    auto sorted = assets;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const KLAssetPtr &a, const KLAssetPtr &b) { return maker.compareAssets(*a, *b) < 0; });
    benchmark::DoNotOptimize(sorted);
  }
  state.SetLabel(state.range(0) == 0 ? "date" : "name");
}
BENCHMARK(sortAssetsReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
  // Operations expect an application object.
  QCoreApplication application(argc, argv);
  // Names sort by the user's collation; the C locale would measure a plain byte order instead.
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
