// The BK-tree of the duplicate search against a linear scan of the same hashes.

#include "duplicates/pipeline/KLBKTree.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <random>

namespace velmora {
namespace {

struct BenchRecord
{
  using HashValue = quint64;
  quint64 value;
  int index;

  static qint64 distance(quint64 a, quint64 b) { return hammingDistance(a, b); }
  quint64 key() const { return value; }
  KLObjectIdentifier assetIdentifier() const { return KLObjectIdentifier(QString::number(index), QStringLiteral("L")); }
  QString recordDescription() const { return QString::number(index); }
};

// Uniform hashes are the tree's worst case; a photo library holds clusters of near copies (re-encodings, edits,
// bursts), modelled as 25,000 photos with three copies each that differ in up to 3 bits.
std::vector<quint64> makeHashes(qint64 count, bool clustered)
{
  std::mt19937_64 random(42);
  std::vector<quint64> hashes;
  hashes.reserve(size_t(count));
  while (qint64(hashes.size()) < count) {
    const quint64 base = random();
    hashes.push_back(base);
    if (!clustered)
      continue;
    for (int copy = 0; copy < 3 && qint64(hashes.size()) < count; ++copy) {
      quint64 value = base;
      for (int flip = int(random() % 4); flip > 0; --flip)
        value ^= quint64(1) << (random() % 64);
      hashes.push_back(value);
    }
  }
  return hashes;
}

// The pHashes of real pictures: VELMORA_BENCH_PHASHES names a file of one decimal hash a line (pipeline-bench.sh
// with VELMORA_BENCH_KEEP and `sqlite3`, see docs/performance.md). Empty when it is not set.
const std::vector<quint64> &photoHashes()
{
  static const std::vector<quint64> hashes = [] {
    std::vector<quint64> read;
    QFile file(qEnvironmentVariable("VELMORA_BENCH_PHASHES"));
    if (!file.open(QIODevice::ReadOnly))
      return read;
    while (!file.atEnd()) {
      bool ok = false;
      const quint64 value = file.readLine().trimmed().toULongLong(&ok);
      if (ok)
        read.push_back(value);
    }
    return read;
  }();
  return hashes;
}

// Uniform, clustered or the photos' hashes (range 1 = 0, 1 or 2).
std::vector<quint64> benchHashes(qint64 kind)
{
  return kind == 2 ? photoHashes() : makeHashes(100000, kind == 1);
}

std::unique_ptr<KLBKTree<BenchRecord>> makeTree(const std::vector<quint64> &hashes)
{
  auto tree = std::make_unique<KLBKTree<BenchRecord>>();
  for (size_t i = 0; i < hashes.size(); ++i)
    tree->add(BenchRecord{hashes[i], int(i)});
  // Part of building: the search layout is made once, not by the first query.
  tree->prepareSearch();
  return tree;
}

void BM_BuildTree(benchmark::State &state)
{
  const auto hashes = makeHashes(state.range(0), state.range(1));
  for (auto _ : state)
    benchmark::DoNotOptimize(makeTree(hashes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildTree)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

// Queries are the stored hashes themselves, as the search asks for every asset in the tree.
void BM_TreeQuery(benchmark::State &state)
{
  const auto hashes = benchHashes(state.range(1));
  if (hashes.empty()) {
    state.SkipWithError("VELMORA_BENCH_PHASHES names no file of hashes");
    return;
  }
  const auto tree = makeTree(hashes);
  size_t next = 0;
  qint64 found = 0;
  for (auto _ : state) {
    tree->forEachMatch(hashes[next], state.range(0), [&](const BenchRecord &record) {
      benchmark::DoNotOptimize(record.index);
      ++found;
    });
    next = (next + 7919) % hashes.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["found_per_query"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_TreeQuery)->ArgsProduct({{4, 8, 10}, {0, 1, 2}});

// One way of searching forced, to find where the scan overtakes the walk (method 0 walk, 1 scan).
void BM_FlatSearchMethod(benchmark::State &state)
{
  const auto hashes = benchHashes(state.range(1));
  if (hashes.empty()) {
    state.SkipWithError("VELMORA_BENCH_PHASHES names no file of hashes");
    return;
  }
  const auto tree = makeTree(hashes);
  std::vector<const KLBKTreeNode<BenchRecord> *> nodes;
  const auto index = bktree_detail::makeFlatIndex(*tree->rootNode(), nodes);
  const auto method =
      state.range(2) == 0 ? bktree_detail::FlatSearchMethod::walk : bktree_detail::FlatSearchMethod::scan;
  size_t next = 0;
  qint64 found = 0;
  for (auto _ : state) {
    found += qint64(bktree_detail::flatSearch(index, hashes[next], state.range(0), method).size());
    next = (next + 7919) % hashes.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["found_per_query"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_FlatSearchMethod)->ArgsProduct({{5, 6, 7, 8, 9, 10, 12}, {0, 1, 2}, {0, 1}});

// The scan a tree must beat: every hash against the query, with the population-count instruction where the
// processor has it (as the tree's search uses it), collecting nothing but the count.
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("popcnt")]]
#endif
qint64
countWithin(const std::vector<quint64> &hashes, quint64 query, qint64 radius)
{
  qint64 found = 0;
  for (const quint64 hash : hashes)
    found += __builtin_popcountll(hash ^ query) <= radius;
  return found;
}

void BM_LinearScan(benchmark::State &state)
{
#if defined(__x86_64__) || defined(__i386__)
  if (!__builtin_cpu_supports("popcnt")) {
    state.SkipWithError("no population-count instruction");
    return;
  }
#endif
  const auto hashes = benchHashes(state.range(1));
  if (hashes.empty()) {
    state.SkipWithError("VELMORA_BENCH_PHASHES names no file of hashes");
    return;
  }
  const qint64 radius = state.range(0);
  size_t next = 0;
  qint64 found = 0;
  for (auto _ : state) {
    found += countWithin(hashes, hashes[next], radius);
    next = (next + 7919) % hashes.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["found_per_query"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_LinearScan)->ArgsProduct({{4}, {0, 1, 2}});

} // namespace
} // namespace velmora
