#pragma once

// The client's side of a service connection, the stand-in of the platform's connections to services by name.
//
// The service is the program named by the last part of the service name ("com.example.Tool" is "Tool") in the
// services folder: $VELMORA_SERVICES_DIR when set, else ../libexec beside the running program. It is started at the
// first request over a socket pair, so no other process can reach it, and started again by the first request after
// it ended.
//
// Every request is answered exactly once, on the connection's own serial queue: with the reply values, checked
// against the remote interface, or with an error when no reply comes within the bound (XPCErrorTimedOut), when the
// service ends first (XPCErrorConnectionInterrupted; every pending request fails at once), when the connection was
// invalidated or the service cannot be started (XPCErrorConnectionInvalid), or when the reply breaks the interface
// (XPCErrorReplyInvalid). A message larger than the size limit is refused on either side; a damaged one from the
// service ends it.

#include "foundation/core/RLResult.h"
#include "platform/xpc/XPCInterface.h"

#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class RLDispatchQueue;

struct XPCConnectionOptions
{
  // How long a request waits for its reply unless the request says otherwise.
  std::chrono::milliseconds replyTimeout{30000};
  qsizetype maximumMessageBytes = 16 * 1024 * 1024;
};

class XPCConnection : public std::enable_shared_from_this<XPCConnection>
{
public:
  using ReplyHandler = std::function<void(RLResult<QVariantList> values)>;

  // Nothing is started yet. A service name with characters other than letters, digits, '.', '-' and '_' is
  // refused at the first request.
  static std::shared_ptr<XPCConnection> create(const QString &serviceName, XPCInterface remoteInterface,
                                               XPCConnectionOptions options = {});
  ~XPCConnection();
  XPCConnection(const XPCConnection &) = delete;
  XPCConnection &operator=(const XPCConnection &) = delete;

  const QString &serviceName() const { return m_serviceName; }
  const XPCInterface &remoteInterface() const { return m_interface; }
  const XPCConnectionOptions &options() const { return m_options; }
  const std::shared_ptr<RLDispatchQueue> &queue() const { return m_queue; }
  // True on the connection's queue, where a blocking request would wait for itself.
  bool isOnQueue() const;

  // Sends a request; `reply` runs once on the connection's queue. Arguments are by position, invalid for absent.
  void send(const QString &method, const QVariantList &arguments, ReplyHandler reply,
            std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Sends a request and waits for its reply, at most the time-out. Refused on the connection's queue.
  RLResult<QVariantList> sendSync(const QString &method, const QVariantList &arguments,
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Starts the service unless it runs, and answers its launch number (see launchCount): a caller that keeps state
  // in the service learns here that requests from now on reach a new process.
  RLResult<quint64> start();

  // Ends the connection for good: the service is told to end and every pending request fails.
  void invalidate();
  // Runs on the connection's queue each time the service ends while the connection stays valid.
  void setInterruptionHandler(std::function<void()> handler);

  // The running service's process id, 0 when none runs.
  qint64 processIdentifier() const;
  // How many times the service was started; a caller that keeps state in the service compares it to learn that the
  // service was started anew.
  quint64 launchCount() const;

  struct Private;

private:
  XPCConnection(const QString &serviceName, XPCInterface remoteInterface, XPCConnectionOptions options);

  const QString m_serviceName;
  const XPCInterface m_interface;
  const XPCConnectionOptions m_options;
  const std::shared_ptr<RLDispatchQueue> m_queue;
  std::unique_ptr<Private> d;
};

// The path of the program of a service name, or an error for a name that names none.
RLResult<QString> XPCServiceProgramPath(const QString &serviceName);

} // namespace velmora
