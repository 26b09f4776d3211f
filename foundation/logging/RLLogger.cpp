/*
 * Passes log messages through a logger to pluggable writers. An RLLogger keeps a writer, a
 * formatter and a filter under one lock. Each message is formatted, tested against the filter,
 * handed to the writer, and counted if it is an error. Writers append to a file descriptor, fan
 * out to a list, forward only while an observable switch is on, or send to the systemd journal
 * with stderr as fallback. addWriter and removeWriter build a new composite instead of changing
 * the old one, so a call already holding the old writer finishes with the old list.
 */
#include "foundation/logging/RLLogger.h"

#include "foundation/defaults/RLLocalizedString.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace velmora {

namespace {

QString addressText(const void *object)
{
  // The pointer is printed in lowercase hex without padding; for example, 0x1a2b gives "0x1a2b".
  return QStringLiteral("0x%1").arg(quintptr(object), 0, 16);
}

} // namespace

QString RLLogWriter::description() const
{
  return QStringLiteral("<RLLogWriter: %1>").arg(addressText(this));
}

QString RLLogFilter::description() const
{
  return QStringLiteral("<RLLogFilter: %1>").arg(addressText(this));
}

// --- file handle -------------------------------------------------------------------------------------------------

RLFileHandleLogWriter::RLFileHandleLogWriter(int fd, bool ownsDescriptor) : m_fd(fd), m_owned(ownsDescriptor ? fd : -1)
{}

// m_owned holds the descriptor only when it is owned and -1 otherwise. The destructor adds no
// closing of its own.
RLFileHandleLogWriter::~RLFileHandleLogWriter() = default;

std::shared_ptr<RLFileHandleLogWriter> RLFileHandleLogWriter::fileHandleForLoggingAtPath(const QString &path,
                                                                                         mode_t mode)
{
  if (path.isEmpty())
    return nullptr;
  // Unlike the debug log, there is no O_EXCL, so an existing file is appended to. mode applies
  // only when the file is created.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0)
    return nullptr;
  return std::make_shared<RLFileHandleLogWriter>(fd);
}

std::shared_ptr<RLFileHandleLogWriter> RLFileHandleLogWriter::standardOutput()
{
  // Not owned, so destroying the writer leaves the process's standard output open.
  return std::make_shared<RLFileHandleLogWriter>(STDOUT_FILENO, false);
}

std::shared_ptr<RLFileHandleLogWriter> RLFileHandleLogWriter::standardError()
{
  return std::make_shared<RLFileHandleLogWriter>(STDERR_FILENO, false);
}

void RLFileHandleLogWriter::logMessage(const QString &line, RLLoggerLevel)
{
  // The mutex makes writers on this object take turns, so one line is never split by another
  // thread's line. The loop handles partial writes: a 100-byte line that writes 60 advances 60 and
  // then sends the last 40.
  const QByteArray bytes = line.toUtf8() + '\n';
  std::lock_guard lock(m_monitor);
  const char *p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(m_fd, p, size_t(left));
    // An interrupted write is retried with the same pointer and count.
    if (n < 0 && errno == EINTR)
      continue;
    // Any other failure, or a zero-byte write, abandons the rest of the line and reports it on
    // stderr.
    if (n <= 0) {
      const QByteArray reason = QByteArray(strerror(errno));
      std::fprintf(stderr, "Could not write message to log file: %s\nMessage was %s\n", reason.constData(),
                   line.toUtf8().constData());
      return;
    }
    p += n;
    left -= n;
  }
}

// --- composite ---------------------------------------------------------------------------------------------------

RLArrayCompositeLogWriter::RLArrayCompositeLogWriter(QList<RLLogWriterPtr> elements) : m_elements(std::move(elements))
{}

QList<RLLogWriterPtr> RLArrayCompositeLogWriter::elements() const
{
  return m_elements.get();
}

void RLArrayCompositeLogWriter::logMessage(const QString &line, RLLoggerLevel level)
{
  // The read lock is held while every element writes. Null elements are skipped, as
  // newLoggerWithName can add a null file writer.
  const auto elements = m_elements.readLocked();
  for (const RLLogWriterPtr &element : *elements)
    if (element)
      element->logMessage(line, level);
}

QString RLArrayCompositeLogWriter::description() const
{
  QStringList parts;
  for (const RLLogWriterPtr &element : elements())
    parts.append(element ? element->description() : QStringLiteral("null"));
  // For example, "(<RLLogWriter: 0x10>, null)".
  return QStringLiteral("(%1)").arg(parts.join(QStringLiteral(", ")));
}

// --- toggle ------------------------------------------------------------------------------------------------------

RLToggleLogWriter::RLToggleLogWriter(RLLogWriterPtr subWriter) : m_subWriter(std::move(subWriter))
{}

void RLToggleLogWriter::logMessage(const QString &line, RLLoggerLevel level)
{
  // The switch is checked before the sub writer is fetched. A copy of the pointer is taken, so a
  // sub writer replaced meanwhile stays alive until this call returns.
  if (!m_writingEnabled.load())
    return;
  if (RLLogWriterPtr sub = subWriter())
    sub->logMessage(line, level);
}

RLLogWriterPtr RLToggleLogWriter::subWriter() const
{
  return m_subWriter.get();
}

void RLToggleLogWriter::setSubWriter(RLLogWriterPtr writer)
{
  m_subWriter.set(std::move(writer));
}

void RLToggleLogWriter::setWritingEnabled(bool enabled)
{
  // Notifications are sent even when the value does not change; the log manager's observer reacts
  // to each one set to true.
  willChangeValueForKey(QStringLiteral("writingEnabled"));
  m_writingEnabled = enabled;
  didChangeValueForKey(QStringLiteral("writingEnabled"));
}

const RLKeyTable &RLToggleLogWriter::staticKeyTable()
{
  static const RLKeyTable table = [] {
    RLKeyTable t(&RLObservable::staticKeyTable());
    t.property("writingEnabled", &RLToggleLogWriter::writingEnabled, &RLToggleLogWriter::setWritingEnabled);
    return t;
  }();
  return table;
}

QVariantMap RLToggleLogWriter::debugDictionary() const
{
  const RLLogWriterPtr sub = subWriter();
  return {{QStringLiteral("__self__"), QStringLiteral("<RLToggleLogWriter: %1>").arg(addressText(this))},
          {QStringLiteral("subWriter"), sub ? QVariant(sub->description()) : QVariant()},
          {QStringLiteral("writingEnabled"), writingEnabled()}};
}

QString RLToggleLogWriter::description() const
{
  return QStringLiteral("<RLToggleLogWriter: %1>").arg(addressText(this));
}

// --- system log --------------------------------------------------------------------------------------------------

RLOSLogHandle::RLOSLogHandle(QString subsystem, QString category)
    : m_subsystem(std::move(subsystem)), m_category(std::move(category))
{}

bool RLOSLogHandle::isEnabled(Type type) const
{
  // Debug lines pass only when m_debugEnabled is set; info and error lines always pass.
  return type != Type::Debug || m_debugEnabled.load();
}

bool RLOSLogHandle::journalAvailable()
{
  // Checked on every line, so the output follows the socket appearing or disappearing.
  return ::access("/run/systemd/journal/socket", F_OK) == 0;
}

void RLOSLogHandle::emitLine(Type type, const QString &line) const
{
  const QByteArray text = line.toUtf8();
  const int priority = type == Type::Debug ? LOG_DEBUG : type == Type::Error ? LOG_ERR : LOG_INFO;
  if (journalAvailable()) {
    const QByteArray subsystem = m_subsystem.toUtf8();
    const QByteArray category = m_category.toUtf8();
    // The text travels as a field value, never as a format.
    if (sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%i", priority, "RL_SUBSYSTEM=%s",
                        subsystem.constData(), "RL_CATEGORY=%s", category.constData(), nullptr) >= 0)
      return;
  }
  // Reached when there is no journal socket or the journal send returns a negative value.
  std::fprintf(stderr, "%s\n", text.constData());
}

RLOSLogWriter::RLOSLogWriter(std::shared_ptr<RLOSLogHandle> osLogger) : m_osLogger(std::move(osLogger))
{}

void RLOSLogWriter::logMessage(const QString &line, RLLoggerLevel level)
{
  if (!m_osLogger)
    return;
  // Error and assert map to Error, debug maps to Debug, and every other level maps to Info.
  const RLOSLogHandle::Type type = level == RLLoggerLevelDebug ? RLOSLogHandle::Type::Debug
                                   : (level == RLLoggerLevelError || level == RLLoggerLevelAssert)
                                       ? RLOSLogHandle::Type::Error
                                       : RLOSLogHandle::Type::Info;
  if (m_osLogger->isEnabled(type))
    m_osLogger->emitLine(type, line);
}

// --- formatters and filters --------------------------------------------------------------------------------------

QString RLLogBasicFormatter::stringForFunc(const char *, const QString &format, const QVariantList *arguments,
                                           RLLoggerLevel)
{
  if (!arguments)
    return format;
  return RLFormatString(format, *arguments);
}

QString RLLogStandardFormatter::timestamp()
{
  // Local time with milliseconds; stringForFunc adds one space after it.
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString RLLogStandardFormatter::stringForFunc(const char *function, const QString &format,
                                              const QVariantList *arguments, RLLoggerLevel level)
{
  return timestamp() + u' ' + RLLogBasicFormatter::stringForFunc(function, format, arguments, level);
}

bool RLLogLevelFilter::filterAllowsMessage(const std::optional<QString> &, RLLoggerLevel level)
{
  // The message text is not examined. Debug depends on m_debug, info on m_verbose, and every other
  // level passes.
  if (level == RLLoggerLevelDebug)
    return m_debug.load();
  if (level == RLLoggerLevelInfo)
    return m_verbose.load();
  return true;
}

QString RLLogLevelFilter::description() const
{
  return QStringLiteral("<RLLogLevelFilter: %1>: debugLoggingEnabled %2")
      .arg(addressText(this), debugLoggingEnabled() ? QStringLiteral("YES") : QStringLiteral("NO"));
}

// --- logger ------------------------------------------------------------------------------------------------------

namespace {

// The writers a logger writes to: a composite's elements, a single writer as a list of one.
QList<RLLogWriterPtr> writerElements(const RLLogWriterPtr &writer)
{
  // A composite is unwrapped so repeated adds stay flat. For example, writer W plus D gives (W,
  // D), then adding E gives (W, D, E) rather than a nested composite.
  if (auto composite = std::dynamic_pointer_cast<RLArrayCompositeLogWriter>(writer))
    return composite->elements();
  if (writer)
    return {writer};
  return {};
}

} // namespace

RLLogger::RLLogger(RLLogWriterPtr writer, RLLogFormatterPtr formatter, RLLogFilterPtr filter)
    : m_pieces(Pieces{std::move(writer), std::move(formatter), std::move(filter)})
{
  // The flag is cached from the filter at construction; with no filter it is true.
  m_debugLoggingEnabled = shouldPerformDebugLogging();
}

RLLoggerPtr RLLogger::standardLogger()
{
  return std::make_shared<RLLogger>(RLFileHandleLogWriter::standardOutput(), std::make_shared<RLLogStandardFormatter>(),
                                    std::make_shared<RLLogLevelFilter>());
}

RLLoggerPtr RLLogger::nullLogger()
{
  static const RLLoggerPtr shared = [] {
    auto logger = std::make_shared<RLLogger>();
    // One shared instance, so every caller gets the same object and sees its changes.
    logger->setDebugLoggingEnabled(false);
    return logger;
  }();
  return shared;
}

void RLLogger::logInternal(const char *function, const QString &format, const QVariantList *arguments,
                           RLLoggerLevel level)
{
  // The pieces are copied out, so a writer or formatter swapped during this call does not affect
  // it. Without a formatter, the raw format is used and arguments are ignored.
  const auto [writer, formatter, filter] = m_pieces.get();
  const QString line = formatter ? formatter->stringForFunc(function, format, arguments, level) : format;
  // The counter's write lock is held across filtering and writing, so this logger's messages are
  // written one at a time.
  const auto numErrorsLogged = m_numErrorsLogged.writeLocked();
  if (!filter || filter->filterAllowsMessage(line, level)) {
    if (writer)
      writer->logMessage(line, level);
  }
  // Errors are counted even when the filter drops them.
  if (level == RLLoggerLevelError)
    ++*numErrorsLogged;
}

void RLLogger::logMessage(const QString &text, RLLoggerLevel level)
{
  logInternal(nullptr, text, nullptr, level);
}

void RLLogger::logMarker(const QString &text)
{
  logInfoString(QStringLiteral("\u27A1\uFE0F ") + text);
}

void RLLogger::logDebugMarker(const QString &text)
{
  logDebugString(QStringLiteral("\u27A1\uFE0F ") + text);
}

RLError RLLogger::logErrorObject(const RLError &error)
{
  // Skipped errors are returned unchanged; a logged error returns a null RLError.
  if (error.isNull() || error.isUserCancelledError())
    return error;
  const QString description = error.localizedDescription();
  const QString suggestion = error.localizedRecoverySuggestion();
  if (!suggestion.isEmpty())
    logErrorString(RLLocalizedStringWithArgs(QStringLiteral("An error occurred (%ld): %@ (%@)"), {},
                                             {QVariant::fromValue(error.code()), description, suggestion}));
  else
    logErrorString(RLLocalizedStringWithArgs(QStringLiteral("An error occurred (%ld): %@"), {},
                                             {QVariant::fromValue(error.code()), description}));
  const QVariant stack = error.userInfo().value(RLExceptionCallStackSymbolsKey);
  // RLWrapExceptionInError stores the call stack under this key.
  if (stack.isValid())
    logErrorString(RLLocalizedStringWithArgs(QStringLiteral("Exception call stack: %@"), {}, {stack}));
  return RLError();
}

void RLLogger::logCaughtError(const QString &message, const RLError &error)
{
  // With a message, the long description is logged; without one, only the localized description
  // is.
  if (!message.isEmpty())
    logErrorString(message + QStringLiteral(": ") + error.longDescription());
  else
    logErrorString(error.localizedDescription());
}

void RLLogger::setFilter(RLLogFilterPtr filter)
{
  const bool changed = m_pieces.write([&](Pieces &pieces) {
    // Filters are compared by pointer, so the same filter object with new settings is not read
    // again.
    if (pieces.filter == filter)
      return false;
    pieces.filter = std::move(filter);
    return true;
  });
  if (!changed)
    return;
  // Done after the write is released, because shouldPerformDebugLogging takes the lock again
  // through filter().
  m_debugLoggingEnabled = shouldPerformDebugLogging();
}

RLLogFilterPtr RLLogger::filter() const
{
  return m_pieces.readLocked()->filter;
}

bool RLLogger::shouldPerformDebugLogging() const
{
  const RLLogFilterPtr current = filter();
  // The filter is asked with no message at debug level; a null filter allows everything.
  return !current || current->filterAllowsMessage(std::nullopt, RLLoggerLevelDebug);
}

void RLLogger::enableDebugLogging()
{
  // Only an RLLogLevelFilter is changed; the cached flag is set whatever the filter type.
  if (auto level = std::dynamic_pointer_cast<RLLogLevelFilter>(filter()))
    level->setDebugLoggingEnabled(true);
  m_debugLoggingEnabled = true;
}

void RLLogger::disableDebugLogging()
{
  if (auto level = std::dynamic_pointer_cast<RLLogLevelFilter>(filter()))
    level->setDebugLoggingEnabled(false);
  m_debugLoggingEnabled = false;
}

void RLLogger::addWriter(RLLogWriterPtr writer)
{
  const auto pieces = m_pieces.writeLocked();
  QList<RLLogWriterPtr> elements = writerElements(pieces->writer);
  elements.append(std::move(writer));
  // A new composite every time. The same writer can be added twice.
  pieces->writer = std::make_shared<RLArrayCompositeLogWriter>(elements);
}

void RLLogger::removeWriter(const RLLogWriterPtr &writer)
{
  const auto pieces = m_pieces.writeLocked();
  QList<RLLogWriterPtr> elements = writerElements(pieces->writer);
  // Removes every occurrence by pointer equality. The result stays a composite even if it becomes
  // empty.
  elements.removeAll(writer);
  pieces->writer = std::make_shared<RLArrayCompositeLogWriter>(elements);
}

RLLogWriterPtr RLLogger::writer() const
{
  return m_pieces.readLocked()->writer;
}

void RLLogger::setWriter(RLLogWriterPtr writer)
{
  // Replaces the whole writer, including any composite and writers added before, such as the
  // manager's debug toggle writer.
  m_pieces.writeLocked()->writer = std::move(writer);
}

RLLogFormatterPtr RLLogger::formatter() const
{
  return m_pieces.readLocked()->formatter;
}

void RLLogger::setFormatter(RLLogFormatterPtr formatter)
{
  m_pieces.writeLocked()->formatter = std::move(formatter);
}

qint64 RLLogger::numErrorsLogged() const
{
  return m_numErrorsLogged.get();
}

void RLLogger::setNumErrorsLogged(qint64 count)
{
  // Overwrites the count, for example with 0 to start counting again.
  m_numErrorsLogged.set(count);
}

} // namespace velmora
