/*
 * Builds and holds the process's loggers: the general log, per-name log files in the log folder,
 * and a debug log whose path can be set. The folders, formatter, delegate, and the general and
 * debug loggers sit in one locked State. A single shared toggle writer is added to every logger
 * that newLoggerWithName makes, and it also backs debugLogger. Switching that writer's
 * writingEnabled on reopens the debug log file through the observation set up in the constructor.
 * defaultManager creates its general logger itself, but other managers must call
 * makeGeneralLogger.
 */
#include "foundation/logging/RLLogManager.h"

#include "foundation/defaults/RLBundle.h"
#include "foundation/files/RLFileManager.h"
#include "foundation/files/RLPathUtilities.h"
#include "foundation/files/RLStandardPaths.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace velmora {

namespace {

// The byte cap covers the whole generated name, ".log" included: a longer name is cut to 245 bytes
// and the 4-byte ".log" is added again.
constexpr qsizetype MaximumNameBytes = 249;
// Owner read and write only; used both for the debug log and for every per-name log file.
constexpr mode_t LogFileMode = 0600;

// The first `limit` bytes of `text` in UTF-8, never splitting a code point.
QByteArray utf8Prefix(const QString &text, qsizetype limit)
{
  QByteArray bytes = text.toUtf8();
  if (bytes.size() <= limit)
    return bytes;
  qsizetype cut = limit;
  // bytes.at(cut) is in range because the size exceeds limit here. Example: for "abcdé" with limit
  // 5, the bytes are 61 62 63 64 C3 A9. Byte 5 (A9) has the 10xxxxxx continuation form, so cut
  // moves back to 4 and "abcd" is returned.
  while (cut > 0 && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
    --cut; // step back to the start of the code point that would be split
  return bytes.left(cut);
}

} // namespace

RLLogManager::RLLogManager(const QUrl &logFolderURL, const QUrl &debugLogURL)
    : m_state(State{logFolderURL, debugLogURL, std::make_shared<RLLogStandardFormatter>()}),
      m_debugLogWriter(std::make_shared<RLToggleLogWriter>())
{
  // Set before the observation exists, so this first change opens no file.
  m_debugLogWriter->setWritingEnabled(false);
  // Every later set of "writingEnabled" to true recreates the desktop log; the registration ends with the manager.
  m_writingEnabledObservation = m_debugLogWriter->observeKeyPath(
      QStringLiteral("writingEnabled"), RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld,
      [this](RLObservable *, const RLKeyValueChangeRecord &change) {
        debugWritingEnabledChanged(change.newValue.toBool());
      });
}

// The callback captures this, and the toggle writer is shared and may outlive the manager, so
// cancelling here stops it from calling into a destroyed manager.
RLLogManager::~RLLogManager()
{
  m_writingEnabledObservation.cancel();
}

const RLKeyTable &RLLogManager::staticKeyTable()
{
  static const RLKeyTable table = [] {
    RLKeyTable t(&RLObservable::staticKeyTable());
    // Exposed so observers are notified; setDebugLoggingEnabled sends the change notifications
    // itself.
    t.property("debugLoggingEnabled", &RLLogManager::debugLoggingEnabled, &RLLogManager::setDebugLoggingEnabled);
    // Read-only: no setter is registered, but the writer's own keys can be reached through this
    // key.
    t.property("debugLogWriter", &RLLogManager::debugLogWriter);
    return t;
  }();
  return table;
}

RLLogManager &RLLogManager::defaultManager()
{
  // Created once on the first call through static initialization and never deleted; the debug log
  // is placed on the desktop as "<bundle name>.log".
  static RLLogManager *shared = [] {
    const QString bundleName = RLBundle::mainBundle()->bundleName();
    auto *manager = new RLLogManager(QUrl::fromLocalFile(RLApplicationLogsFolderPath()),
                                     QUrl::fromLocalFile(RLStandardFolderPath(RLStandardFolder::Desktop) + u'/' +
                                                         bundleName + QStringLiteral(".log")));
    manager->makeGeneralLogger();
    return manager;
  }();
  return *shared;
}

void RLLogManager::makeGeneralLogger()
{
  RLResult<RLLoggerPtr> logger = newLoggerWithName(QStringLiteral("General"));
  // A failed creation leaves the general logger null, and the error goes to stderr because there
  // is no logger to report it.
  setGeneralLogger(logger.value_or(nullptr));
  if (!logger)
    std::fprintf(stderr, "Could not create general log file: %s\n",
                 logger.error().longDescription().toUtf8().constData());
}

void RLLogManager::debugWritingEnabledChanged(bool enabled)
{
  // Turning the writer off keeps its sub writer, since the toggle already drops messages while it
  // is off.
  if (!enabled)
    return;
  // Recreated each time it is switched on; private to the user.
  const QString path = debugLogURL().toLocalFile();
  ::unlink(QFile::encodeName(path).constData());
  // unlink drops the old contents. O_EXCL then fails if something reappears at the path, and
  // O_NOFOLLOW refuses a symbolic link.
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, LogFileMode);
  // If the open fails, the sub writer becomes null and the debug log stays silent even while it is
  // switched on.
  m_debugLogWriter->setSubWriter(fd >= 0 ? std::make_shared<RLFileHandleLogWriter>(fd) : nullptr);
}

QString RLLogManager::logFileNameForName(const QString &name, const QDateTime &time)
{
  QString fileName =
      QStringLiteral("%1-%2.%3").arg(time.toString(QStringLiteral("yyyy-MM-dd-HHmmss")), name, QStringLiteral("log"));
  // The name may hold "/", the path separator. For example, name "a/b" gives
  // "<timestamp>-a:b.log".
  fileName.replace(u'/', u':');
  if (fileName.toUtf8().size() > MaximumNameBytes)
    fileName = QString::fromUtf8(utf8Prefix(fileName, MaximumNameBytes - 4)) + QStringLiteral(".log");
  return fileName;
}

QUrl RLLogManager::newLoggerURLWithName(const QString &name, const QUrl &folder)
{
  return RLFileManager::rl_currentThreadFileManager().rl_uniqueFileURLForName(
      logFileNameForName(name, QDateTime::currentDateTime()), folder);
}

RLResult<RLLoggerPtr> RLLogManager::newLoggerWithName(const QString &name, QString *logFilePath)
{
  RLFileManager &files = RLFileManager::rl_currentThreadFileManager();
  const QString folder = logFolderURL().toLocalFile();
  const QString fileName = logFileNameForName(name, QDateTime::currentDateTime());
  RLLoggerPtr logger;
  // Left at its default when the folder already exists, and that default has to test true for a
  // logger to be made.
  RLResult<> madeFolder;
  QString path = rl_stringByAppendingPathComponent(folder, fileName);
  if (!files.rl_isDirectoryAtPath(folder))
    madeFolder = files.rl_createDirectoryAtPath(folder);
  if (madeFolder) {
    auto filter = std::make_shared<RLLogLevelFilter>();
    // The filter copies the manager's flag only at creation. A later setDebugLoggingEnabled
    // reaches only the general logger.
    filter->setDebugLoggingEnabled(debugLoggingEnabled());
    RLResult<RLCreatedFile> created = files.rl_createUniqueFile(fileName, folder, LogFileMode);
    RLLogWriterPtr fileWriter;
    if (created) {
      // The unique name may differ from fileName, so the reported path follows the file actually
      // created.
      path = created->path;
      fileWriter = std::make_shared<RLFileHandleLogWriter>(created->descriptor.release());
    } else {
      // The file could not be opened: the logger feeds only the debug log.
      path = created.error().userInfo().value(NSFilePathErrorKey, path).toString();
    }
    logger = std::make_shared<RLLogger>(fileWriter, defaultFormatter(), filter);
    // This turns the writer into a composite of the file writer (possibly null, which the
    // composite skips) and the shared debug toggle writer.
    logger->addWriter(m_debugLogWriter);
  }
  // The delegate is told even when the folder could not be made, and then receives a null logger.
  if (RLLogManagerDelegate *d = delegate())
    d->logManagerDidCreateNewLogger(*this, logger);
  if (logFilePath)
    *logFilePath = path;
  if (!madeFolder)
    return RLFailure(madeFolder.error());
  return logger;
}

RLLoggerPtr RLLogManager::debugLogger()
{
  // A write lock because the logger is made lazily on first use. Its no-op filter leaves the
  // toggle writer alone to decide what reaches the debug log.
  auto state = m_state.writeLocked();
  if (!state->debugLogger)
    state->debugLogger =
        std::make_shared<RLLogger>(m_debugLogWriter, state->defaultFormatter, std::make_shared<RLLogNoFilter>());
  return state->debugLogger;
}

RLLoggerPtr RLLogManager::generalLogger() const
{
  return m_state.readLocked()->generalLogger;
}

void RLLogManager::setGeneralLogger(RLLoggerPtr logger)
{
  m_state.writeLocked()->generalLogger = std::move(logger);
}

void RLLogManager::setDebugLoggingEnabled(bool enabled)
{
  willChangeValueForKey(QStringLiteral("debugLoggingEnabled"));
  m_debugLoggingEnabled = enabled;
  didChangeValueForKey(QStringLiteral("debugLoggingEnabled"));
  // Only switching on is passed to the general logger; switching off leaves its filter unchanged.
  // The delegate is told on every call, even when the value did not change.
  if (enabled) {
    if (RLLoggerPtr general = generalLogger())
      general->enableDebugLogging();
  }
  if (RLLogManagerDelegate *d = delegate())
    d->logManagerDidToggleDebugLogging(*this);
}

void RLLogManager::clearLogFilesOlderThanNumDays(qint64 days, qint64 sizeLimit)
{
  // The age and size rules belong to the file manager; the size limit is passed as unsigned.
  RLFileManager::rl_currentThreadFileManager().rl_removeFilesInDirectory(logFolderURL(), days, quint64(sizeLimit));
}

QUrl RLLogManager::logFolderURL() const
{
  // Each accessor holds the State lock only while copying, so a returned value can already be
  // replaced by the time it is used.
  return m_state.readLocked()->logFolderURL;
}

void RLLogManager::setLogFolderURL(const QUrl &url)
{
  m_state.writeLocked()->logFolderURL = url;
}

QUrl RLLogManager::debugLogURL() const
{
  return m_state.readLocked()->debugLogURL;
}

void RLLogManager::setDebugLogURL(const QUrl &url)
{
  m_state.writeLocked()->debugLogURL = url;
}

RLLogFormatterPtr RLLogManager::defaultFormatter() const
{
  return m_state.readLocked()->defaultFormatter;
}

void RLLogManager::setDefaultFormatter(RLLogFormatterPtr formatter)
{
  m_state.writeLocked()->defaultFormatter = std::move(formatter);
}

void RLLogManager::setDelegate(RLLogManagerDelegate *delegate)
{
  m_state.writeLocked()->delegate = delegate;
}

RLLogManagerDelegate *RLLogManager::delegate() const
{
  return m_state.readLocked()->delegate;
}

} // namespace velmora
