#include "platform/photolibrary/ImportIntents.h"

#include "foundation/core/RLAtomicFile.h"
#include "platform/photolibrary/PhotoLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::photolibrary {

namespace {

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
  const QString folder = importIntentFolder(libraryPath);
  if (!QDir().mkpath(folder))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorFile,
                                           QStringLiteral("Could not make the folder %1").arg(folder), folder));
  QJsonObject record{{QStringLiteral("uuid"), intent.uuid},
                     {QStringLiteral("file"), intent.file},
                     {QStringLiteral("partial"), intent.partial},
                     {QStringLiteral("host"), QSysInfo::machineHostName()},
                     {QStringLiteral("pid"), QString::number(::getpid())},
                     {QStringLiteral("start"), QString::number(processStartTime(::getpid()))}};
  if (intent.inode >= 0) {
    record.insert(QStringLiteral("device"), QString::number(intent.device));
    record.insert(QStringLiteral("inode"), QString::number(intent.inode));
  }
  const QString path = folder + QLatin1Char('/') + intent.uuid + QStringLiteral(".json");
  auto written =
      RLWriteFileAtomically(path, QJsonDocument(record).toJson(QJsonDocument::Compact), RLWriteMode::Replace, 0600);
  if (!written)
    return RLFailure(written.error());
  return path;
}

RLResult<> recoverInterruptedImports(PhotoLibrary &library)
{
  const QString folder = importIntentFolder(library.path());
  const QDir dir(folder);
  if (!dir.exists())
    return {};
  const QString table = library.schema().asset.name;
  auto lookup = library.database().prepare(QStringLiteral("SELECT 1 FROM %1 WHERE ZUUID = ?1").arg(table));
  if (!lookup)
    return RLFailure(lookup.error());
  for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden)) {
    const QString recordPath = dir.filePath(name);
    struct stat st = {};
    if (::lstat(QFile::encodeName(recordPath).constData(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    const auto data = readFileQuietly(recordPath, 64 * 1024);
    const QJsonObject record = data ? QJsonDocument::fromJson(*data).object() : QJsonObject();
    if (!record.isEmpty() && ownerRuns(record))
      continue;
    const QString uuid = record.value(QStringLiteral("uuid")).toString();
    bool committed = false;
    if (uuid.size() == 36 && !QUuid::fromString(uuid).isNull()) {
      (*lookup)->bind(1, uuid);
      auto row = (*lookup)->step();
      (*lookup)->reset();
      if (!row)
        return RLFailure(row.error());
      committed = *row;
    }
    undo(library.path(), record, committed);
    ::unlink(QFile::encodeName(recordPath).constData());
  }
  return {};
}

void abandonImport(const QString &libraryPath, const QString &recordPath)
{
  if (const auto data = readFileQuietly(recordPath, 64 * 1024))
    undo(libraryPath, QJsonDocument::fromJson(*data).object(), false);
  QFile::remove(recordPath);
}

} // namespace velmora::photolibrary
