// A comparison service for tests. The file name of a request's first payload says what it does:
//   "distance-X"       answers X
//   "slow-MS-X"        waits MS milliseconds, then answers X
//   "meet-N-X"         waits until its group of N comparisons (the first N to start, the next N, …) has all started,
//                      then answers X; as none of the group ends before, they ran at once (20 seconds at most, then
//                      it answers -1)
//   "hang"             never answers
//   "crash-N"          ends, killed, once N comparisons have been answered
// Those run on the service's comparison queue, as the real comparisons do; these are answered when they arrive:
//   "pid"              answers its process id
//   "size"             answers the comparison size it was told
//   "peak"             answers the most comparisons that ran at once so far
//   "crash"            ends at once, killed
//   "garbage"          writes bytes that are no message, then waits

#include "duplicates/comparison/VelmoraDuplicateMatcherProtocol.h"
#include "foundation/core/RLSynchronized.h"
#include "platform/xpc/XPCService.h"
#include "services/duplicatematcher/ComparisonQueue.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace velmora;
using namespace std::chrono_literals;

namespace P = VelmoraDuplicateMatcherProtocol;

namespace {

struct Running
{
  int now = 0;
  int peak = 0;
  int answered = 0;
  int started = 0;
};
RLSynchronized<Running> running;
std::condition_variable runningChanged;

double compare(const QStringList &parts, int startedBefore)
{
  const QString mode = parts.value(0);
  if (mode == QStringLiteral("hang"))
    for (;;)
      ::pause();
  if (mode == QStringLiteral("crash")) {
    const int answered = parts.value(1).toInt();
    running.wait(runningChanged, [answered](const Running &r) { return r.answered >= answered; });
    ::kill(::getpid(), SIGKILL);
  }
  if (mode == QStringLiteral("slow"))
    std::this_thread::sleep_for(std::chrono::milliseconds(parts.value(1).toInt()));
  if (mode == QStringLiteral("meet")) {
    const int group = std::max(1, parts.value(1).toInt());
    const int groupEnd = (startedBefore / group + 1) * group;
    if (!running.waitUntil(runningChanged, std::chrono::steady_clock::now() + 20s,
                           [groupEnd](const Running &r) { return r.started >= groupEnd; }))
      return -1;
  }
  return parts.value(mode == QStringLiteral("distance") ? 1 : 2).toDouble();
}

} // namespace

int main()
{
  qint64 size = 4096;
  ComparisonQueue &queue = ComparisonQueue::shared();
  const int status =
      XPCServiceMainAsync(P::interface(), [&](const QString &method, const QVariantList &arguments, XPCReply reply) {
        if (method == P::SetBitmapComparisonSize) {
          size = arguments.value(0).toLongLong();
          return reply(QVariantList{});
        }
        if (method == P::ShutDown)
          std::_Exit(0);
        const QString url = arguments.value(0).toMap().value(QStringLiteral("fileURL")).toString();
        const QStringList parts = QFileInfo(QUrl(url).toLocalFile()).fileName().split(QLatin1Char('-'));
        const QString mode = parts.value(0);
        if (mode == QStringLiteral("crash") && parts.size() == 1)
          ::kill(::getpid(), SIGKILL);
        if (mode == QStringLiteral("garbage")) {
          const char junk[] = "this is no message of the protocol at all";
          (void)!::write(3, junk, sizeof junk);
          for (;;)
            ::pause();
        }
        if (mode == QStringLiteral("pid"))
          return reply(QVariantList{double(::getpid())});
        if (mode == QStringLiteral("size"))
          return reply(QVariantList{double(size)});
        if (mode == QStringLiteral("peak"))
          return reply(QVariantList{double(running.read([](const Running &r) { return r.peak; }))});
        queue.addBlock([parts, reply = std::move(reply)] {
          const int startedBefore = running.write([](Running &r) {
            r.peak = std::max(r.peak, ++r.now);
            runningChanged.notify_all();
            return r.started++;
          });
          const double distance = compare(parts, startedBefore);
          running.write([](Running &r) { --r.now; });
          reply(QVariantList{distance});
          // Counted once written, so a crash that waits for it cannot take the answer with it.
          running.write([](Running &r) {
            ++r.answered;
            runningChanged.notify_all();
          });
        });
      });
  if (!queue.stop(std::chrono::seconds(1)))
    std::_Exit(status); // a hanging comparison ends with the process, as in the real service
  return status;
}
