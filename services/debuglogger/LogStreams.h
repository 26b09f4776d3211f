#pragma once

// The log tool processes of one client. Each runs in its own process group, ends with the service (the kernel kills
// it when the service dies), writes straight into its file up to a size limit the kernel enforces, and is reaped by
// a thread of its own, so none lingers as a zombie and one that ends by itself is noticed.

#include "foundation/core/RLResult.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace velmora {

struct LogStreamsConfiguration
{
  QString toolPath;
  QString logsFolder;
  qint64 maximumFileBytes = 0;

  // From the service's environment: VELMORA_LOG_TOOL (else journalctl), VELMORA_LOG_STREAM_MAX_BYTES (else
  // 256 MiB) and the application's log folder.
  static LogStreamsConfiguration fromEnvironment();
};

class LogStreams
{
public:
  explicit LogStreams(LogStreamsConfiguration configuration);
  // Stops every stream.
  ~LogStreams();
  LogStreams(const LogStreams &) = delete;
  LogStreams &operator=(const LogStreams &) = delete;

  // Starts the log tool with `matches` into `fileName` in the log folder (truncated). Answers the new stream's
  // identifier; fails for a name that is not one plain file name, a match that is neither "+" nor "FIELD=value", a
  // file that cannot be opened and a tool that cannot be started.
  RLResult<QString> start(const QStringList &matches, const QString &fileName);
  // Ends the stream's process group and waits until its tool is reaped; an unknown identifier does nothing.
  void stop(const QString &identifier);
  void stopAll();

private:
  struct Stream
  {
    pid_t pid = 0;
    bool exited = false;
  };

  void reap();

  const LogStreamsConfiguration m_configuration;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  QHash<QString, Stream> m_streams;
  // Tools started and not yet reaped; the reaper waits only while there are some.
  int m_running = 0;
  bool m_ending = false;
  std::thread m_reaper;
};

} // namespace velmora
