#pragma once

#include "foundation/core/RLError.h"
#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/defaults/RLFormatter.h"
#include "foundation/observation/RLObservable.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <type_traits>

namespace velmora {

// Levels of log lines. Filters treat any other value like an error.
using RLLoggerLevel = qint64;
inline constexpr RLLoggerLevel RLLoggerLevelDebug = 1;
inline constexpr RLLoggerLevel RLLoggerLevelInfo = 2;
inline constexpr RLLoggerLevel RLLoggerLevelError = 3;
inline constexpr RLLoggerLevel RLLoggerLevelAssert = 4;

// Puts one finished line somewhere.
class RLLogWriter
{
public:
  virtual ~RLLogWriter() = default;
  virtual void logMessage(const QString &line, RLLoggerLevel level) = 0;
  virtual QString description() const;
};
using RLLogWriterPtr = std::shared_ptr<RLLogWriter>;

// Builds a line from a format and its arguments (none: the format is the text itself).
class RLLogFormatter
{
public:
  virtual ~RLLogFormatter() = default;
  virtual QString stringForFunc(const char *function, const QString &format, const QVariantList *arguments,
                                RLLoggerLevel level) = 0;
};
using RLLogFormatterPtr = std::shared_ptr<RLLogFormatter>;

// Decides by level (and the finished line, which may be absent) whether a line is written.
class RLLogFilter
{
public:
  virtual ~RLLogFilter() = default;
  virtual bool filterAllowsMessage(const std::optional<QString> &line, RLLoggerLevel level) = 0;
  virtual QString description() const;
};
using RLLogFilterPtr = std::shared_ptr<RLLogFilter>;

// Writes lines, each followed by a line feed, in UTF-8 at the end of a file it owns.
class RLFileHandleLogWriter : public RLLogWriter
{
public:
  // Takes ownership of an open descriptor.
  explicit RLFileHandleLogWriter(int fd, bool ownsDescriptor = true);
  ~RLFileHandleLogWriter() override;

  // Opens `path` write-only, appending, created with `mode` when missing; null when it cannot be opened.
  static std::shared_ptr<RLFileHandleLogWriter> fileHandleForLoggingAtPath(const QString &path, mode_t mode);
  // Standard output and standard error, not closed.
  static std::shared_ptr<RLFileHandleLogWriter> standardOutput();
  static std::shared_ptr<RLFileHandleLogWriter> standardError();

  void logMessage(const QString &line, RLLoggerLevel level) override;
  int fileDescriptor() const { return m_fd; }

private:
  std::mutex m_monitor; // guards no value: keeps the lines of concurrent writers whole on the descriptor
  int m_fd;
  RLFileDescriptor m_owned; // invalid for a descriptor lent by the caller
};

// Hands each line, in order, to every element.
class RLArrayCompositeLogWriter : public RLLogWriter
{
public:
  explicit RLArrayCompositeLogWriter(QList<RLLogWriterPtr> elements = {});
  QList<RLLogWriterPtr> elements() const;
  void logMessage(const QString &line, RLLoggerLevel level) override;
  QString description() const override;

private:
  // Held while a line is handed on, so that lines reach every element in the same order.
  RLSynchronized<QList<RLLogWriterPtr>> m_elements;
};

// Forwards lines to its sub-writer while writing is enabled. "writingEnabled" is a key-value observable key: every
// set is announced, also one that repeats the current value.
class RLToggleLogWriter : public RLLogWriter, public RLObservable
{
public:
  explicit RLToggleLogWriter(RLLogWriterPtr subWriter = nullptr);

  void logMessage(const QString &line, RLLoggerLevel level) override;

  RLLogWriterPtr subWriter() const;
  void setSubWriter(RLLogWriterPtr writer);
  bool writingEnabled() const { return m_writingEnabled.load(); }
  void setWritingEnabled(bool enabled);

  QVariantMap debugDictionary() const;
  QString description() const override;

  RL_DECLARE_KEY_TABLE()

private:
  RLSynchronized<RLLogWriterPtr> m_subWriter;
  std::atomic<bool> m_writingEnabled{true};
};

// A handle of the system log: the systemd journal when the host runs one, else standard error.
class RLOSLogHandle
{
public:
  enum class Type { Debug, Info, Error };
  RLOSLogHandle(QString subsystem, QString category);
  virtual ~RLOSLogHandle() = default;
  const QString &subsystem() const { return m_subsystem; }
  const QString &category() const { return m_category; }
  // Debug lines are off unless switched on (the system log's own default); info and error are on.
  virtual bool isEnabled(Type type) const;
  void setDebugEnabled(bool enabled) { m_debugEnabled = enabled; }
  virtual void emitLine(Type type, const QString &line) const;
  // True when the journal socket exists.
  static bool journalAvailable();

private:
  QString m_subsystem;
  QString m_category;
  std::atomic<bool> m_debugEnabled{false};
};

class RLOSLogWriter : public RLLogWriter
{
public:
  explicit RLOSLogWriter(std::shared_ptr<RLOSLogHandle> osLogger);
  RLOSLogWriter() = delete;
  void logMessage(const QString &line, RLLoggerLevel level) override;
  const std::shared_ptr<RLOSLogHandle> &osLogger() const { return m_osLogger; }

private:
  std::shared_ptr<RLOSLogHandle> m_osLogger;
};

// The format filled with its arguments (the checked formatter, no locale); without arguments the format itself.
class RLLogBasicFormatter : public RLLogFormatter
{
public:
  QString stringForFunc(const char *function, const QString &format, const QVariantList *arguments,
                        RLLoggerLevel level) override;
};

// "yyyy-MM-dd HH:mm:ss.SSS" in local time, a blank, then the basic formatter's text.
class RLLogStandardFormatter : public RLLogBasicFormatter
{
public:
  QString stringForFunc(const char *function, const QString &format, const QVariantList *arguments,
                        RLLoggerLevel level) override;
  static QString timestamp();
};

class RLLogLevelFilter : public RLLogFilter
{
public:
  bool filterAllowsMessage(const std::optional<QString> &line, RLLoggerLevel level) override;
  bool debugLoggingEnabled() const { return m_debug.load(); }
  void setDebugLoggingEnabled(bool enabled) { m_debug = enabled; }
  bool verboseLoggingEnabled() const { return m_verbose.load(); }
  void setVerboseLoggingEnabled(bool enabled) { m_verbose = enabled; }
  // "<RLLogLevelFilter: 0x…>: debugLoggingEnabled YES"
  QString description() const override;

private:
  std::atomic<bool> m_debug{false};
  std::atomic<bool> m_verbose{true};
};

class RLLogNoFilter : public RLLogFilter
{
public:
  bool filterAllowsMessage(const std::optional<QString> &, RLLoggerLevel) override { return true; }
};

class RLLogger;
using RLLoggerPtr = std::shared_ptr<RLLogger>;

// A writer, a formatter and a filter behind one entry point. Safe from any thread: formatting runs outside the lock;
// filtering, writing and error counting run under it, so one logger's lines reach its writer one at a time.
class RLLogger
{
public:
  RLLogger(RLLogWriterPtr writer, RLLogFormatterPtr formatter, RLLogFilterPtr filter);
  RLLogger() : RLLogger(nullptr, nullptr, nullptr) {}

  // A new logger on standard output with the standard formatter and a level filter (debug off).
  static RLLoggerPtr standardLogger();
  // The shared logger that writes nothing.
  static RLLoggerPtr nullLogger();

  // Printf-style with "%@" (checked; see RLFormatter.h).
  // logDebug(closure) is logDebugBlock: the text is built only while debug logging is on.
  template <class F>
  requires std::is_invocable_v<F>
  void logDebug(F &&block) { logDebugBlock(std::forward<F>(block)); }
  template <class... A>
  void logDebug(const QString &format, const A &...arguments)
  {
    logFormat(format, RLFormatArguments(arguments...), RLLoggerLevelDebug);
  }
  template <class... A>
  void logInfo(const QString &format, const A &...arguments)
  {
    logFormat(format, RLFormatArguments(arguments...), RLLoggerLevelInfo);
  }
  template <class... A>
  void logError(const QString &format, const A &...arguments)
  {
    logFormat(format, RLFormatArguments(arguments...), RLLoggerLevelError);
  }
  template <class... A>
  void logAssert(const QString &format, const A &...arguments)
  {
    logFormat(format, RLFormatArguments(arguments...), RLLoggerLevelAssert);
  }

  // The text unchanged; a "%" in it stays.
  void logMessage(const QString &text, RLLoggerLevel level);
  void logDebugString(const QString &text) { logMessage(text, RLLoggerLevelDebug); }
  void logInfoString(const QString &text) { logMessage(text, RLLoggerLevelInfo); }
  void logErrorString(const QString &text) { logMessage(text, RLLoggerLevelError); }
  void logAssertString(const QString &text) { logMessage(text, RLLoggerLevelAssert); }
  // "➡️ " and the text, at info or debug level.
  void logMarker(const QString &text);
  void logDebugMarker(const QString &text);

  // Calls `block` (returning QString or std::optional<QString>) only while debug logging is on.
  template <class F>
  void logDebugBlock(F &&block)
  {
    if (!debugLoggingEnabled())
      return;
    std::optional<QString> text = block();
    if (text)
      logDebugString(*text);
  }

  // Logs an error unless it is none or a user cancellation. The answer is the error that was not logged (the
  // cancellation, for the caller to pass on), else none: a filter, not a status.
  RLError logErrorObject(const RLError &error);

  // Runs `block`; an exception it throws is logged as "message: <error>" (or the error's description without a
  // message) and the result is none. The exception does not propagate.
  template <class F>
  auto logThrownError(const QString &message, F &&block)
  {
    using R = std::invoke_result_t<F>;
    // A block without a value answers whether it ran through.
    using Result = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    try {
      if constexpr (std::is_void_v<R>) {
        block();
        return Result(true);
      } else {
        return Result(block());
      }
    } catch (...) {
      logCaughtError(message, RLErrorFromCurrentException());
      return Result();
    }
  }

  void setFilter(RLLogFilterPtr filter);
  RLLogFilterPtr filter() const;
  bool shouldPerformDebugLogging() const;
  void enableDebugLogging();
  void disableDebugLogging();
  void addWriter(RLLogWriterPtr writer);
  void removeWriter(const RLLogWriterPtr &writer);

  RLLogWriterPtr writer() const;
  void setWriter(RLLogWriterPtr writer);
  RLLogFormatterPtr formatter() const;
  void setFormatter(RLLogFormatterPtr formatter);
  bool debugLoggingEnabled() const { return m_debugLoggingEnabled.load(); }
  void setDebugLoggingEnabled(bool enabled) { m_debugLoggingEnabled = enabled; }
  qint64 numErrorsLogged() const;
  void setNumErrorsLogged(qint64 count);

  // The entry every call funnels into.
  void logInternal(const char *function, const QString &format, const QVariantList *arguments, RLLoggerLevel level);

private:
  void logFormat(const QString &format, const QVariantList &arguments, RLLoggerLevel level)
  {
    logInternal(nullptr, format, &arguments, level);
  }
  void logCaughtError(const QString &message, const RLError &error);

  // Read together for each line and replaced one at a time.
  struct Pieces
  {
    RLLogWriterPtr writer;
    RLLogFormatterPtr formatter;
    RLLogFilterPtr filter;
  };
  RLSynchronized<Pieces> m_pieces;
  std::atomic<bool> m_debugLoggingEnabled{false};
  // Held while a line is filtered and written, so that lines are written whole and in order.
  RLSynchronized<qint64> m_numErrorsLogged{0};
};

} // namespace velmora
