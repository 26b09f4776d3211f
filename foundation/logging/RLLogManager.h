#pragma once

#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/observation/RLObservable.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

namespace velmora {

class RLLogManager;

// Both callbacks are optional: the default implementations do nothing.
class RLLogManagerDelegate
{
public:
  virtual ~RLLogManagerDelegate() = default;
  virtual void logManagerDidCreateNewLogger(RLLogManager &manager, const RLLoggerPtr &logger)
  {
    Q_UNUSED(manager);
    Q_UNUSED(logger);
  }
  virtual void logManagerDidToggleDebugLogging(RLLogManager &manager) { Q_UNUSED(manager); }
};

// The process's log files: the general log, one file per job, and a desktop debug log that every logger made here
// also feeds while its toggle writer is on. Log files are private to the user (0600).
//
// Key-value observable keys: "debugLoggingEnabled" and "debugLogWriter" (so a settings control can be bound to
// "debugLogWriter.writingEnabled").
class RLLogManager : public RLObservable
{
public:
  // A manager over the given folders (tests); defaultManager uses the application's logs folder and desktop.
  RLLogManager(const QUrl &logFolderURL, const QUrl &debugLogURL);
  ~RLLogManager() override;

  static RLLogManager &defaultManager();

  // "<yyyy-MM-dd-HHmmss>-<name>.log" with "/" replaced by ":", at most 249 UTF-8 bytes (cut on a code-point
  // boundary before ".log") so that a uniqueness suffix still fits the file system's 255-byte limit; made unique
  // in the folder. Nothing is created.
  static QUrl newLoggerURLWithName(const QString &name, const QUrl &folder);
  QUrl newLoggerURLWithName(const QString &name) const { return newLoggerURLWithName(name, logFolderURL()); }
  static QString logFileNameForName(const QString &name, const QDateTime &time);

  // A logger on a new file, created exclusively under a unique name (two loggers never share a file). Fails when
  // the folder cannot be made; a file that cannot be opened gives a logger that only feeds the debug log.
  // *logFilePath receives the path in both cases.
  RLResult<RLLoggerPtr> newLoggerWithName(const QString &name, QString *logFilePath = nullptr);

  RLLoggerPtr debugLogger();
  RLLoggerPtr generalLogger() const;
  void setGeneralLogger(RLLoggerPtr logger);

  void setDebugLoggingEnabled(bool enabled);
  bool debugLoggingEnabled() const { return m_debugLoggingEnabled.load(); }

  void clearLogFilesOlderThanNumDays(qint64 days, qint64 sizeLimit);

  QUrl logFolderURL() const;
  void setLogFolderURL(const QUrl &url);
  QUrl debugLogURL() const;
  void setDebugLogURL(const QUrl &url);
  RLLogFormatterPtr defaultFormatter() const;
  void setDefaultFormatter(RLLogFormatterPtr formatter);
  const std::shared_ptr<RLToggleLogWriter> &debugLogWriter() const { return m_debugLogWriter; }

  // Not owned; the caller keeps it alive while it is set.
  void setDelegate(RLLogManagerDelegate *delegate);
  RLLogManagerDelegate *delegate() const;

  // Makes the general logger (done by defaultManager; tests call it on their own managers).
  void makeGeneralLogger();

  RL_DECLARE_KEY_TABLE()

private:
  void debugWritingEnabledChanged(bool enabled);

  struct State
  {
    QUrl logFolderURL;
    QUrl debugLogURL;
    RLLogFormatterPtr defaultFormatter;
    RLLoggerPtr debugLogger;
    RLLoggerPtr generalLogger;
    RLLogManagerDelegate *delegate = nullptr;
  };
  RLSynchronized<State> m_state;
  std::shared_ptr<RLToggleLogWriter> m_debugLogWriter;
  RLObservationToken m_writingEnabledObservation;
  std::atomic<bool> m_debugLoggingEnabled{false};
};

} // namespace velmora
