// Bitmap comparisons through the comparison service program (started over its connection, as the tree search does):
// 200 pairs of generated 1600 x 1200 photos, each photo against a copy re-encoded at a lower quality, compared at
// the registered comparison size (1024 px). "OneAtATime" waits for each answer before it asks the next, as a single
// caller does; "AllAtOnce" asks all 200 and waits for every answer, as the concurrent tree searches do. Items per
// second are comparisons per second.

#include "duplicates/comparison/KLBitmapComparisonService.h"
#include "duplicates/comparison/KLDuplicateDefaults.h"
#include "hashing/tools/TWKSampleImages.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

using namespace velmora;

namespace {

constexpr int kPairs = 200;

struct Pairs
{
  QTemporaryDir folder;
  std::vector<std::pair<KLComparisonPayload, KLComparisonPayload>> pairs;

  Pairs()
  {
    KLRegisterDuplicateDefaults();
    auto payload = [&](const QString &name, const QByteArray &bytes) {
      const QString path = folder.filePath(name);
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("could not write the bench photos");
      return KLComparisonPayload::withFileURL(QUrl::fromLocalFile(path), KLObjectIdentifier(name, "bench"));
    };
    for (int n = 0; n < kPairs; ++n) {
      const QImage photo = TWKMakeSamplePhoto(quint32(n), QSize(1600, 1200));
      pairs.emplace_back(payload(QStringLiteral("%1.jpg").arg(n), TWKEncodeImage(photo, "JPEG", 90)),
                         payload(QStringLiteral("%1-copy.jpg").arg(n), TWKEncodeImage(photo, "JPEG", 60)));
    }
  }
};

Pairs &pairs()
{
  static Pairs made;
  return made;
}

std::shared_ptr<KLBitmapComparisonService> startedClient()
{
  // The pairs register the defaults, which the client reads when it is made.
  const auto &[first, second] = pairs().pairs.front();
  auto client = KLBitmapComparisonService::create();
  if (!client->performComparisonSync(first, second))
    qFatal("the comparison service did not answer");
  return client;
}

void ComparisonsOneAtATime(benchmark::State &state)
{
  auto client = startedClient();
  for (auto _ : state)
    for (const auto &[first, second] : pairs().pairs)
      benchmark::DoNotOptimize(client->performComparisonSync(first, second));
  state.SetItemsProcessed(state.iterations() * kPairs);
}

void ComparisonsAllAtOnce(benchmark::State &state)
{
  auto client = startedClient();
  std::mutex mutex;
  std::condition_variable answered;
  int open = 0;
  int failed = 0;
  for (auto _ : state) {
    open = kPairs;
    for (const auto &[first, second] : pairs().pairs)
      client->performComparison(first, second, [&](float, const RLError &error) {
        std::lock_guard lock(mutex);
        failed += error ? 1 : 0;
        if (--open == 0)
          answered.notify_all();
      });
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return open == 0; });
  }
  if (failed > 0)
    state.SkipWithError("some comparisons failed");
  state.SetItemsProcessed(state.iterations() * kPairs);
}

} // namespace

BENCHMARK(ComparisonsOneAtATime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ComparisonsAllAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
