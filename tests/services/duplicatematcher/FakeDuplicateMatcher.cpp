// A comparison service for tests. The file name of a request's first payload says what it does:
//   "distance-X"       answers X
//   "slow-MS-X"        waits MS milliseconds, then answers X
//   "pid"              answers its process id
//   "size"             answers the comparison size it was told
//   "crash"            ends at once, killed
//   "hang"             never answers
//   "garbage"          writes bytes that are no message, then waits

#include "duplicates/comparison/VelmoraDuplicateMatcherProtocol.h"
#include "platform/xpc/XPCService.h"

#include <QFileInfo>
#include <QUrl>

#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace velmora;

namespace P = VelmoraDuplicateMatcherProtocol;

int main()
{
  qint64 size = 4096;
  return XPCServiceMain(P::interface(), [&](const QString &method, const QVariantList &arguments) {
    if (method == P::SetBitmapComparisonSize) {
      size = arguments.value(0).toLongLong();
      return RLResult<QVariantList>(QVariantList{});
    }
    if (method == P::ShutDown)
      std::_Exit(0);
    const QString url = arguments.value(0).toMap().value(QStringLiteral("fileURL")).toString();
    const QStringList parts = QFileInfo(QUrl(url).toLocalFile()).fileName().split(QLatin1Char('-'));
    const QString mode = parts.value(0);
    if (mode == QStringLiteral("crash"))
      ::kill(::getpid(), SIGKILL);
    if (mode == QStringLiteral("hang") || mode == QStringLiteral("garbage")) {
      if (mode == QStringLiteral("garbage")) {
        const char junk[] = "this is no message of the protocol at all";
        (void)!::write(3, junk, sizeof junk);
      }
      for (;;)
        ::pause();
    }
    if (mode == QStringLiteral("pid"))
      return RLResult<QVariantList>(QVariantList{double(::getpid())});
    if (mode == QStringLiteral("size"))
      return RLResult<QVariantList>(QVariantList{double(size)});
    if (mode == QStringLiteral("slow")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(parts.value(1).toInt()));
      return RLResult<QVariantList>(QVariantList{parts.value(2).toDouble()});
    }
    return RLResult<QVariantList>(QVariantList{parts.value(1).toDouble()});
  });
}
