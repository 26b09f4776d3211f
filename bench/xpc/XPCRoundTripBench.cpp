// A round trip to a service: a blocking request to the echo service in libexec and its reply, the service already
// running. Each iteration is one request; besides the mean per iteration the benchmark reports the median and the
// 99th percentile of the single round trips (counters median_us and p99_us).

#include "platform/xpc/XPCConnection.h"

#include "XPCEchoInterface.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace velmora {

namespace {

void BM_XPCRoundTrip(benchmark::State &state)
{
  auto connection = XPCConnection::create(QStringLiteral("com.velmora.XPCEchoBench"), echoInterface());
  if (auto started = connection->start(); !started) {
    state.SkipWithError(qPrintable(started.error().localizedDescription()));
    return;
  }
  const QVariantList arguments{QStringLiteral("Alpha")};
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = connection->sendSync(QStringLiteral("echo"), arguments);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!reply || reply->value(0) != arguments.first()) {
      state.SkipWithError("no echo");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  connection->invalidate();
  if (micros.empty())
    return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_XPCRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

} // namespace velmora
