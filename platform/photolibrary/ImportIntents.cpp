#include "platform/photolibrary/ImportIntents.h"

#include "foundation/core/RLAtomicFile.h"
#include "foundation/core/RLFileDescriptor.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "platform/photolibrary/PhotoLibrary.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::photolibrary {

namespace {

// What marks a record as one this layer wrote: the clean-up removes nothing that lacks it.
const QString kRecordFormat = QStringLiteral("com.brindlecote.Velmora.import-intent");
constexpr int kRecordVersion = 1;
constexpr qint64 kMaximumRecordBytes = 64 * 1024;
// A temporary record that never became whole is left this long: its writer may be in the middle of writing it.
constexpr qint64 kAbandonedTemporarySeconds = 60;

const char *const kFolderComponents[] = {"private", "com.brindlecote.Velmora", "imports"};

void logLine(const QString &text)
{
  if (const RLLoggerPtr logger = RLLogManager::defaultManager().generalLogger())
    logger->logInfoString(text);
}

// The uuid of a record's name "<UUID>.json", or of its temporary ".<UUID>.json.XXXXXX" (the atomic writer's
// pattern), or empty for any other name.
QString uuidOfName(const QString &name, bool temporary)
{
  static const QRegularExpression record(QStringLiteral("^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                        "[0-9A-F]{12})\\.json$"));
  static const QRegularExpression partial(QStringLiteral("^\\.([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                         "[0-9A-F]{12})\\.json\\.[A-Za-z0-9]{6}$"));
  const auto match = (temporary ? partial : record).match(name);
  return match.hasMatch() ? match.captured(1) : QString();
}

// The records' folder, opened one component at a time from the bundle without following a link, so that nothing
// outside the bundle is ever read, written or removed through it. With `create` missing folders are made.
RLResult<RLFileDescriptor> openRecordFolder(const QString &libraryPath, bool create)
{
  RLFileDescriptor folder(::open(QFile::encodeName(libraryPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder)
    return RLFailure(RLPOSIXErrorWithPath(errno, libraryPath));
  QString path = libraryPath;
  for (const char *component : kFolderComponents) {
    path += QLatin1Char('/') + QLatin1String(component);
    RLFileDescriptor next(::openat(folder.get(), component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT && create) {
      if (::mkdirat(folder.get(), component, 0700) != 0 && errno != EEXIST)
        return RLFailure(RLPOSIXErrorWithPath(errno, path));
      next.reset(::openat(folder.get(), component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next) {
      const int code = errno;
      if (code == ELOOP || code == ENOTDIR)
        return RLFailure(makePhotoLibraryError(
            PhotoLibraryErrorInvalidName,
            QStringLiteral("%1 is not a folder of the library (a link or a file); import records are not kept there")
                .arg(path),
            path));
      return RLFailure(RLPOSIXErrorWithPath(code, path));
    }
    folder = std::move(next);
  }
  return folder;
}

// The record `name` in the open folder when it is a regular file (never a link) of at most the records' size
// written by this layer: an object carrying the layer's format mark whose uuid is the one its name gives.
std::optional<QJsonObject> readOwnRecord(int folder, const QString &name, bool temporary)
{
  const QString uuid = uuidOfName(name, temporary);
  if (uuid.isEmpty())
    return std::nullopt;
  RLFileDescriptor fd(
      ::openat(folder, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st = {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaximumRecordBytes)
    return std::nullopt;
  QByteArray data(qsizetype(st.st_size) + 1, Qt::Uninitialized);
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + done, size_t(data.size() - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += n;
  }
  if (done > kMaximumRecordBytes)
    return std::nullopt;
  data.truncate(done);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    return std::nullopt;
  const QJsonObject record = document.object();
  if (record.value(QStringLiteral("format")).toString() != kRecordFormat ||
      record.value(QStringLiteral("version")).toInt() != kRecordVersion ||
      record.value(QStringLiteral("uuid")).toString() != uuid)
    return std::nullopt;
  return record;
}

// "originals/<letter>/<name>" with plain components, the letter the uuid's first character and the name made
// from the uuid: the only files a record may ever remove.
bool namesOwnOriginal(const QString &relative, const QString &uuid, bool partial)
{
  const QStringList parts = relative.split(QLatin1Char('/'));
  if (parts.size() != 3 || parts[0] != QLatin1String("originals") || parts[1] != uuid.left(1))
    return false;
  if (!bundlepaths::isSafeComponent(parts[1]) || !bundlepaths::isSafeComponent(parts[2]))
    return false;
  const QString stem = partial ? QLatin1Char('.') + uuid + QLatin1Char('.') : uuid + QLatin1Char('.');
  return parts[2].startsWith(stem) && (!partial || parts[2].endsWith(QLatin1String(".partial")));
}

// Removes `relative` when it is a regular file inside the bundle, not reached through a link that leaves it, and
// (when `identity` is given) the file the writer made.
void removeIfOwn(const QString &libraryPath, const QString &relative, std::optional<std::pair<qint64, qint64>> identity)
{
  const QString path = libraryPath + QLatin1Char('/') + relative;
  const QString folder = QFileInfo(path).absolutePath();
  const QString canonicalRoot = QFileInfo(libraryPath).canonicalFilePath();
  const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
  if (canonicalRoot.isEmpty() || !canonicalFolder.startsWith(canonicalRoot + QLatin1Char('/')))
    return;
  struct stat st = {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return;
  if (identity && (qint64(st.st_dev) != identity->first || qint64(st.st_ino) != identity->second))
    return;
  ::unlink(QFile::encodeName(path).constData());
}

// The start time of a process in clock ticks since boot (field 22 of /proc/PID/stat), or -1 when it does not run.
qint64 processStartTime(qint64 pid)
{
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return -1;
  const QByteArray text = stat.read(4096);
  // The command name (field 2) is in parentheses and may hold spaces; the fields after it are plain.
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0)
    return -1;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  return fields.size() > 19 ? fields.at(19).toLongLong() : -1;
}

bool ownerRuns(const QJsonObject &record)
{
  if (record.value(QStringLiteral("host")).toString() != QSysInfo::machineHostName())
    return true; // another machine's writer: its state cannot be known from here
  const qint64 pid = record.value(QStringLiteral("pid")).toString().toLongLong();
  if (pid <= 0)
    return false;
  const qint64 start = processStartTime(pid);
  return start >= 0 && start == record.value(QStringLiteral("start")).toString().toLongLong();
}

void undo(const QString &libraryPath, const QJsonObject &record, bool committed)
{
  const QString uuid = record.value(QStringLiteral("uuid")).toString();
  if (uuid.size() != 36 || QUuid::fromString(uuid).isNull())
    return;
  bool ok = false, okInode = false;
  const qint64 device = record.value(QStringLiteral("device")).toString().toLongLong(&ok);
  const qint64 inode = record.value(QStringLiteral("inode")).toString().toLongLong(&okInode);
  const std::optional<std::pair<qint64, qint64>> identity =
      ok && okInode ? std::optional(std::pair(device, inode)) : std::nullopt;
  const QString file = record.value(QStringLiteral("file")).toString();
  const QString partial = record.value(QStringLiteral("partial")).toString();
  // The rows name the original once committed: then only a leftover hidden copy can remain.
  if (!committed && identity && namesOwnOriginal(file, uuid, false))
    removeIfOwn(libraryPath, file, identity);
  // The hidden name was reserved by this record before the copy was made with it.
  if (namesOwnOriginal(partial, uuid, true))
    removeIfOwn(libraryPath, partial, identity);
}

} // namespace

QString importIntentFolder(const QString &libraryPath)
{
  return libraryPath + QStringLiteral("/private/com.brindlecote.Velmora/imports");
}

RLResult<QString> writeImportIntent(const QString &libraryPath, const ImportIntent &intent)
{
  const QString name = intent.uuid + QStringLiteral(".json");
  if (uuidOfName(name, false).isEmpty())
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidArgument,
                                           QStringLiteral("%1 cannot name an import record").arg(intent.uuid)));
  auto folder = openRecordFolder(libraryPath, true);
  if (!folder)
    return RLFailure(folder.error());
  QJsonObject record{{QStringLiteral("format"), kRecordFormat},
                     {QStringLiteral("version"), kRecordVersion},
                     {QStringLiteral("uuid"), intent.uuid},
                     {QStringLiteral("file"), intent.file},
                     {QStringLiteral("partial"), intent.partial},
                     {QStringLiteral("host"), QSysInfo::machineHostName()},
                     {QStringLiteral("pid"), QString::number(::getpid())},
                     {QStringLiteral("start"), QString::number(processStartTime(::getpid()))}};
  if (intent.inode >= 0) {
    record.insert(QStringLiteral("device"), QString::number(intent.device));
    record.insert(QStringLiteral("inode"), QString::number(intent.inode));
  }
  // Written through the folder just opened, so a link put in its place meanwhile is not followed.
  const QString through = QStringLiteral("/proc/self/fd/%1/%2").arg(folder->get()).arg(name);
  auto written =
      RLWriteFileAtomically(through, QJsonDocument(record).toJson(QJsonDocument::Compact), RLWriteMode::Replace, 0600);
  if (!written)
    return RLFailure(written.error());
  return importIntentFolder(libraryPath) + QLatin1Char('/') + name;
}

void removeImportIntent(const QString &libraryPath, const QString &recordPath)
{
  const QString name = QFileInfo(recordPath).fileName();
  if (uuidOfName(name, false).isEmpty())
    return;
  if (auto folder = openRecordFolder(libraryPath, false))
    ::unlinkat(folder->get(), QFile::encodeName(name).constData(), 0);
}

RLResult<> recoverInterruptedImports(PhotoLibrary &library)
{
  auto folder = openRecordFolder(library.path(), false);
  if (!folder) {
    if (folder.error().domain() == NSPOSIXErrorDomain && folder.error().code() == ENOENT)
      return {};
    logLine(QStringLiteral("Interrupted imports were not looked for: %1").arg(folder.error().localizedDescription()));
    return {};
  }
  QStringList names;
  {
    DIR *listing = ::fdopendir(::dup(folder->get()));
    if (!listing)
      return RLFailure(RLPOSIXErrorWithPath(errno, importIntentFolder(library.path())));
    while (const dirent *entry = ::readdir(listing)) {
      const QString name = QFile::decodeName(entry->d_name);
      if (name != QLatin1String(".") && name != QLatin1String(".."))
        names.append(name);
    }
    ::closedir(listing);
  }
  const QString table = library.schema().asset.name;
  auto lookup = library.database().prepare(QStringLiteral("SELECT 1 FROM %1 WHERE ZUUID = ?1").arg(table));
  if (!lookup)
    return RLFailure(lookup.error());
  const int dirfd = folder->get();
  auto leave = [&](const QString &name, const QString &why) {
    logLine(
        QStringLiteral("Left %1 in place: %2").arg(importIntentFolder(library.path()) + QLatin1Char('/') + name, why));
  };
  for (const QString &name : std::as_const(names)) {
    const QByteArray encoded = QFile::encodeName(name);
    const bool temporary = !uuidOfName(name, true).isEmpty();
    if (!temporary && uuidOfName(name, false).isEmpty()) {
      leave(name, QStringLiteral("not an import record of this application"));
      continue;
    }
    struct stat st = {};
    if (::fstatat(dirfd, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue; // gone meanwhile
    if (!S_ISREG(st.st_mode)) {
      leave(name, QStringLiteral("not a regular file"));
      continue;
    }
    const std::optional<QJsonObject> record = readOwnRecord(dirfd, name, temporary);
    if (temporary) {
      // A temporary record: whole, it belongs to its writer like the record it was to become; cut short, it is
      // removed once no writer can still be writing it.
      if (record ? ownerRuns(*record) : std::time(nullptr) - st.st_mtime < kAbandonedTemporarySeconds)
        continue;
      ::unlinkat(dirfd, encoded.constData(), 0);
      continue;
    }
    if (!record) {
      leave(name, QStringLiteral("not an import record of this application"));
      continue;
    }
    if (ownerRuns(*record))
      continue;
    (*lookup)->bind(1, record->value(QStringLiteral("uuid")).toString());
    auto row = (*lookup)->step();
    (*lookup)->reset();
    if (!row)
      return RLFailure(row.error());
    undo(library.path(), *record, *row);
    ::unlinkat(dirfd, encoded.constData(), 0);
  }
  return {};
}

void abandonImport(const QString &libraryPath, const QString &recordPath)
{
  const QString name = QFileInfo(recordPath).fileName();
  auto folder = openRecordFolder(libraryPath, false);
  if (!folder)
    return;
  if (const auto record = readOwnRecord(folder->get(), name, false)) {
    undo(libraryPath, *record, false);
    ::unlinkat(folder->get(), QFile::encodeName(name).constData(), 0);
  }
}

} // namespace velmora::photolibrary
