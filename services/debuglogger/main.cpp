// The log streaming service: streams the system log into files of the application's log folder for the client that
// started it, and ends every stream when that client goes away. Started by the client's connection, never by hand.

#include "platform/xpc/XPCService.h"
#include "services/debuglogger/LogStreams.h"
#include "support/VelmoraDebugLoggerProtocol.h"

#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

using namespace velmora;

namespace P = VelmoraDebugLoggerProtocol;

namespace {

// The service descriptor a connection hands over (XPCServiceMain serves it).
constexpr int ServiceDescriptor = 3;

} // namespace

int main()
{
  // Termination is taken by a thread of its own, which closes the connection's reading side: the service then
  // leaves its loop as if the client had gone, and stops every stream before it ends.
  sigset_t ending;
  ::sigemptyset(&ending);
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    ::sigaddset(&ending, signal);
  ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::thread([ending] {
    int signal = 0;
    if (::sigwait(&ending, &signal) == 0)
      ::shutdown(ServiceDescriptor, SHUT_RD);
  }).detach();

  LogStreams streams(LogStreamsConfiguration::fromEnvironment());
  const int status = XPCServiceMain(
      P::interface(), [&](const QString &method, const QVariantList &arguments) -> RLResult<QVariantList> {
        if (method == P::StartStreaming) {
          const QVariant predicate = arguments.value(0);
          const QStringList matches =
              predicate.typeId() == QMetaType::QString ? QStringList{predicate.toString()} : predicate.toStringList();
          auto started = streams.start(matches, arguments.value(1).toString());
          if (!started)
            return QVariantList{QVariant(), XPCRecordFromError(started.error())};
          return QVariantList{*started, QVariant()};
        }
        if (method == P::StopStreaming) {
          streams.stop(arguments.value(0).toString());
          return QVariantList{};
        }
        return RLFailure(XPCError(XPCErrorReplyInvalid, method));
      });
  streams.stopAll();
  return status;
}
