// Throughput of the operation queue, cost of a progress update on the hot path, and the file copy against cp -r.
#include "foundation/operations/RLFileOperations.h"
#include "foundation/operations/RLOperation.h"
#include "foundation/operations/RLProcessOperation.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>

namespace velmora {

namespace {

class EmptyOperation : public RLOperation, public RLSyncOperationProtocol<void>
{
public:
  EmptyOperation() : RLOperation("EmptyOperation") {}
  void perform() override {}
};

// 10,000 empty operations through the shared queue, each handing itself to a completion handler on the main thread.
void BM_EmptyOperationsWithMainThreadCompletion(benchmark::State &state)
{
  const int count = int(state.range(0));
  for (auto _ : state) {
    int delivered = 0;
    for (int i = 0; i < count; ++i)
      std::make_shared<EmptyOperation>()->startInBackgroundWithMainThreadCompletionHandler(
          [&delivered](const std::shared_ptr<RLOperation> &) { ++delivered; });
    while (delivered < count)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EmptyOperationsWithMainThreadCompletion)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The completed unit count of a running segment, set as a worker does in its loop.
void BM_SegmentProgressUpdate(benchmark::State &state)
{
  auto operation = std::make_shared<EmptyOperation>();
  operation->setCost("copy", 100);
  operation->progress()->setTotalUnitCount(100);
  operation->performSegment("copy", qint64(1) << 40, [&](const std::shared_ptr<RLProgressNode> &segment) {
    qint64 done = 0;
    for (auto _ : state)
      segment->setCompletedUnitCount(++done);
    return 0;
  });
}
BENCHMARK(BM_SegmentProgressUpdate);

struct CopyFixture
{
  QTemporaryDir dir;
  QString source;
  qint64 bytes = 0;
  CopyFixture(int files, qint64 fileSize)
  {
    source = dir.path() + QStringLiteral("/source");
    QDir().mkpath(source);
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i)
      block[i] = char((i * 131 + 7) & 0xFF);
    for (int f = 0; f < files; ++f) {
      QFile file(source + QStringLiteral("/large-%1.bin").arg(f));
      file.open(QIODevice::WriteOnly);
      for (qint64 written = 0; written < fileSize; written += block.size())
        file.write(block);
      bytes += file.size();
    }
  }
};

double seconds(const std::function<void()> &work)
{
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The copy operation and cp -r on the same files, alternately in each iteration; the counter "ratio" is the copy
// operation's speed over cp's (1.0 = as fast).
void BM_CopyFolderAgainstCp(benchmark::State &state)
{
  CopyFixture fixture(int(state.range(0)), state.range(1) << 20);
  double operationSeconds = 0;
  double cpSeconds = 0;
  int round = 0;
  for (auto _ : state) {
    const QString byOperation = fixture.dir.path() + QStringLiteral("/op-%1").arg(round);
    const QString byCp = fixture.dir.path() + QStringLiteral("/cp-%1").arg(round);
    ++round;
    operationSeconds += seconds([&] {
      auto copy = std::make_shared<KLCopyFileOperation>(fixture.source, byOperation, false);
      copy->start();
      if (copy->operationError())
        state.SkipWithError(qPrintable(copy->operationError().localizedDescription()));
    });
    cpSeconds += seconds([&] {
      auto cp = std::make_shared<RLProcessOperation>(QStringLiteral("/bin/cp"),
                                                     QStringList{QStringLiteral("-r"), fixture.source, byCp});
      cp->start();
    });
    state.PauseTiming();
    QDir(byOperation).removeRecursively();
    QDir(byCp).removeRecursively();
    state.ResumeTiming();
  }
  state.counters["op_MBps"] = double(fixture.bytes) * round / operationSeconds / 1e6;
  state.counters["cp_MBps"] = double(fixture.bytes) * round / cpSeconds / 1e6;
  state.counters["ratio"] = cpSeconds / operationSeconds;
}
BENCHMARK(BM_CopyFolderAgainstCp)->Args({4, 128})->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace velmora
