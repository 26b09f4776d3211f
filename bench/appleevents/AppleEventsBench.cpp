// Round trips of small events to an application in another process. The benchmark starts itself a second time
// with "--serve" as that application: it answers every get event with a short text.

#include "appleevents/AUAppleEvent.h"
#include "platform/aesend/AESendTransport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace velmora {

namespace {

// Bundle identifier that the serving copy registers under and that most benchmarks address their
// events to.
const QString kBundle = QStringLiteral("com.velmora.aebench");
// Set by main once the serving child has started and before any benchmark runs; the frames-only
// benchmark addresses the server by this pid instead of by bundle.
qint32 gServerPid = 0;

// Runs in the child started with "--serve". Each request is decoded, and an answer event carrying
// the request's return ID and the text "Alpha" is flattened and sent back. It returns 1 only if
// the server cannot start; otherwise it never returns.
int serve()
{
  AESendServer server;
  const RLResult<> started = server.start(kBundle, QStringLiteral("AEBench"), [](const AESendServer::Request &request) {
    RLResult<AEDesc> event = AEDecodeMessage(request.payload);
    // A payload that does not decode gets no reply, so its sender waits until its own timeout.
    if (!event)
      return;
    AUAppleEvent received(*event);
    // Copying the received return ID is what lets the sender match this answer to its request.
    AUAppleEvent reply(
        AECreateAppleEvent(AE::kCoreEventClass, AE::kAEAnswer, AEDesc(), received.returnID(), AE::kAnyTransactionID));
    reply.setParameter(AE::keyDirectObject, AUString::stringDescWithString(QStringLiteral("Alpha")));
    request.replier->reply(AEFlattenDesc(reply.descriptor()));
  });
  if (!started)
    return 1;
  // Keeps the process alive until main kills it.
  for (;;)
    ::pause();
}

std::shared_ptr<AUAppleEvent> smallEvent(const std::shared_ptr<AUAddress> &address)
{
  auto item = AUObjectSpecifier::indexSpecifierWithContainer(nullptr, AUCode("cItm"), 1);
  return AUAppleEvent::getDataEventToApp(address,
                                         AUObjectSpecifier::propertySpecifierWithContainer(item, AUCode("pnam")));
}

// Build, send, wait for and read the reply, by bundle identifier, on the main thread.
void BM_RoundTripSmallEvent(benchmark::State &state)
{
  auto address = AUAddress::addressWithBundleIdentifier(kBundle);
  for (auto _ : state) {
    auto reply = smallEvent(address)->send();
    // A round trip counts only if the served text came back, so a reply from the wrong process or
    // an empty reply stops the benchmark.
    if (!reply || reply->reply()->objectValue() != QVariant(QStringLiteral("Alpha"))) {
      state.SkipWithError("no reply");
      return;
    }
  }
}
BENCHMARK(BM_RoundTripSmallEvent)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();

// The same from a secondary thread, through that thread's own reply port.
void BM_RoundTripFromWorkerThread(benchmark::State &state)
{
  auto address = AUAddress::addressWithBundleIdentifier(kBundle);
  // Written only by the worker while this thread is blocked in join, so it needs no lock.
  std::vector<std::chrono::nanoseconds> durations;
  for (auto _ : state) {
    std::thread worker([&] {
      for (int i = 0; i < 1000; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto reply = smallEvent(address)->send();
        durations.push_back(std::chrono::steady_clock::now() - start);
        benchmark::DoNotOptimize(reply);
      }
    });
    worker.join();
  }
  // With three iterations of 1,000 sends there are 3,000 samples, so the median is the element at
  // index 1,500.
  std::sort(durations.begin(), durations.end());
  state.counters["median_us"] = durations.empty() ? 0 : durations[durations.size() / 2].count() / 1000.0;
}
BENCHMARK(BM_RoundTripFromWorkerThread)->Iterations(3)->UseRealTime();

// Only the frames: the delivery's share of a round trip.
void BM_TransportFramesOnly(benchmark::State &state)
{
  auto event = smallEvent(AUAddress::addressWithPid(gServerPid));
  const QByteArray payload = AEFlattenDesc(event->descriptor());
  for (auto _ : state) {
    // Sends the already flattened bytes, so this excludes building the event and reading the
    // reply.
    if (!AESend::send({gServerPid, {}}, 0, event->returnID(), payload, AESend::WaitReply, 5000)) {
      state.SkipWithError("send failed");
      return;
    }
  }
}
BENCHMARK(BM_TransportFramesOnly)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// Measures serialization and decoding alone, with no transport.
void BM_FlattenAndDecodeSmallEvent(benchmark::State &state)
{
  auto event = smallEvent(AUAddress::addressWithBundleIdentifier(kBundle));
  for (auto _ : state) {
    RLResult<AEDesc> decoded = AEDecodeMessage(AEFlattenDesc(event->descriptor()));
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_FlattenAndDecodeSmallEvent);

} // namespace

} // namespace velmora

int main(int argc, char **argv)
{
  if (argc > 1 && std::strcmp(argv[1], "--serve") == 0)
    return velmora::serve();

  // The child inherits this environment, so both processes use the same private runtime folder.
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  QProcess server;
  server.setProgram(QString::fromLocal8Bit(argv[0]));
  server.setArguments({QStringLiteral("--serve")});
  server.start();
  if (!server.waitForStarted())
    return 1;
  velmora::gServerPid = qint32(server.processId());
  // Polls for up to 500 × 10 ms = 5 s until the bundle resolves. After that it runs the benchmarks
  // anyway.
  for (int i = 0; i < 500 && velmora::AESend::resolveTarget({0, velmora::kBundle}) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The server never exits by itself, so it must be killed here.
  server.kill();
  server.waitForFinished();
  return 0;
}
