#pragma once

// The application's side of the log streaming service: starts streams of the system log into files of the
// application's log folder and stops them by identifier. The service ends every stream of this client when the
// client is destroyed, invalidated or dies.

#include "foundation/core/RLResult.h"
#include "platform/xpc/XPCConnection.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace velmora {

class RLDebugLoggerClient
{
public:
  explicit RLDebugLoggerClient(XPCConnectionOptions options = {});
  ~RLDebugLoggerClient();
  RLDebugLoggerClient(const RLDebugLoggerClient &) = delete;
  RLDebugLoggerClient &operator=(const RLDebugLoggerClient &) = delete;

  // Streams the log entries that `matches` select ("FIELD=value" journal matches, "+" between alternatives; none
  // for every entry) into `fileName` in the application's log folder, which is truncated first. Answers the
  // stream's identifier.
  RLResult<QString> startStreaming(const QStringList &matches, const QString &fileName);
  // Stops a stream and waits until its tool ended; an unknown identifier does nothing.
  RLResult<> stopStreaming(const QString &identifier);
  // Ends the connection, and with it every stream.
  void invalidate();

  // The service's process id, 0 when it does not run.
  qint64 serviceProcessIdentifier() const;

private:
  std::shared_ptr<XPCConnection> m_connection;
};

} // namespace velmora
