/*
 * Makes a private copy of a library database and the committed part of its write-ahead log,
 * checking that the originals did not change meanwhile. The size and modification time of each
 * file are taken before and after the copy. The log's frames are validated to find where its last
 * commit ends. The main file is copied through an immutable SQLite connection, and that prefix of
 * the log is copied byte for byte beside it. Changed stamps mean a new attempt, up to six.
 * Leftover copy folders of this user's dead processes can be swept away.
 */
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibrary_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace velmora::photolibrary {

namespace {

// Reads exactly `length` bytes at `offset`; false at the end of the file or on an error.
bool readAt(int fd, char *buffer, qsizetype length, qint64 offset)
{
  // pread may return fewer bytes than asked, so the loop advances and asks again; EINTR is
  // retried, and 0 (end of file) or an error ends in false.
  while (length > 0) {
    const ssize_t n = ::pread(fd, buffer, size_t(length), off_t(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    buffer += n;
    length -= n;
    offset += n;
  }
  return true;
}

} // namespace

FileStamp stampOf(const QString &path)
{
  struct stat st = {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0)
    return {};
  // Modification time in nanoseconds: 2 s and 5 ns give 2000000005. A file that cannot be stat'ed
  // gets the default stamp (size -1, time 0), so two readings of a missing file compare equal.
  return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

qint64 committedLogLength(const QString &walPath)
{
  RLFileDescriptor fd = openQuietly(walPath);
  if (!fd)
    return 0;
  unsigned char header[32];
  if (!readAt(fd.get(), reinterpret_cast<char *>(header), sizeof header, 0))
    return 0;
  auto be32 = [](const unsigned char *p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
  };
  const quint32 magic = be32(header);
  // Only the two SQLite log magic numbers are accepted; the low bit selects big-endian checksum
  // words.
  if (magic != 0x377f0682 && magic != 0x377f0683)
    return 0;
  const bool bigEndian = (magic & 1) != 0;
  // A stored page size of 1 is read as 65536; the size must be a power of two from 512 to 65536.
  const quint32 pageSize = be32(header + 8) == 1 ? 65536 : be32(header + 8);
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
    return 0;
  // The log's checksum runs over pairs of 32-bit words in the byte order the magic number names, each frame
  // continuing from the one before.
  quint32 s0 = 0, s1 = 0;
  // The words are read big-endian when the magic asks for it, else copied in the host's order.
  // Input shorter than 8 bytes adds nothing.
  auto checksum = [&](const unsigned char *data, qsizetype length) {
    for (qsizetype i = 0; i + 8 <= length; i += 8) {
      quint32 x0, x1;
      if (bigEndian) {
        x0 = be32(data + i);
        x1 = be32(data + i + 4);
      } else {
        std::memcpy(&x0, data + i, 4);
        std::memcpy(&x1, data + i + 4, 4);
      }
      s0 += x0 + s1;
      s1 += x1 + s0;
    }
  };
  // The header's checksum covers its first 24 bytes and must match bytes 24 to 31; s0 and s1 then
  // carry on into the first frame.
  checksum(header, 24);
  if (s0 != be32(header + 24) || s1 != be32(header + 28))
    return 0;
  const quint32 salt1 = be32(header + 16), salt2 = be32(header + 20);
  // Each frame is a 24-byte header followed by one page.
  QByteArray frame(24 + qsizetype(pageSize), Qt::Uninitialized);
  auto *bytes = reinterpret_cast<unsigned char *>(frame.data());
  qint64 offset = 32;
  qint64 committed = 32;
  // Reading stops at end of file, at a frame whose salts differ from the header's, at page number
  // 0, or at a checksum mismatch.
  while (readAt(fd.get(), frame.data(), frame.size(), offset)) {
    if (be32(bytes + 8) != salt1 || be32(bytes + 12) != salt2 || be32(bytes) == 0)
      break;
    checksum(bytes, 8);
    checksum(bytes + 24, qsizetype(pageSize));
    if (s0 != be32(bytes + 16) || s1 != be32(bytes + 20))
      break;
    offset += frame.size();
    if (be32(bytes + 4) != 0) // the last frame of a commit
      committed = offset;
  }
  // For 4096-byte pages (4120-byte frames) with a commit on the second frame, the result is 32 + 2
  // × 4120 = 8272; a log with no commit frame gives 0.
  return committed == 32 ? 0 : committed;
}

namespace {

// Free space for a copy in `folder`, after the reserve the system keeps.
qint64 freeBytes(const QString &folder)
{
  struct statvfs st = {};
  if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
    return 0;
  // f_bavail excludes the blocks kept for the superuser; it is counted in fragment-size units.
  return qint64(st.f_bavail) * qint64(st.f_frsize);
}

RLResult<> copyLogPrefix(const QString &from, const QString &to, qint64 length)
{
  RLFileDescriptor in = openQuietly(from);
  if (!in)
    return RLFailure(RLPOSIXErrorWithPath(errno, from));
  QFile out(to);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("Could not write %1").arg(to), to));
  // One 1 MiB buffer is reused: 2.5 MiB is copied as 1 MiB, 1 MiB and 0.5 MiB.
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (qint64 offset = 0; offset < length;) {
    const qsizetype chunk = qsizetype(std::min<qint64>(buffer.size(), length - offset));
    if (!readAt(in.get(), buffer.data(), chunk, offset))
      return RLFailure(RLPOSIXErrorWithPath(errno ? errno : EIO, from));
    if (out.write(buffer.constData(), chunk) != chunk)
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("Could not write %1").arg(to), to));
    offset += chunk;
  }
  return {};
}

// The database through SQLite's own reader: an immutable connection (no lock, no -shm, no log) into a fresh file.
RLResult<> backupDatabase(const QString &from, const QString &to)
{
  auto source = SqliteDatabase::open(from, SqliteDatabase::Mode::ReadOnlyImmutable);
  if (!source)
    return RLFailure(source.error());
  auto target = SqliteDatabase::open(to, SqliteDatabase::Mode::Create);
  if (!target)
    return RLFailure(target.error());
  sqlite3_backup *backup = sqlite3_backup_init((*target)->handle(), "main", (*source)->handle(), "main");
  if (!backup)
    return RLFailure((*target)->lastError(QStringLiteral("backup")));
  // -1 copies every page in one step; finish runs before rc is checked, so the backup object is
  // released on both paths.
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE)
    return RLFailure((*target)->lastError(QStringLiteral("backup")));
  return {};
}

} // namespace

void sweepStaleCopies()
{
  const QDir temp(QDir::tempPath());
  const QStringList names = temp.entryList({kCopyFolderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &name : names) {
    // The process id is the text after the prefix up to the first '-'.
    const QString pidText = name.mid(kCopyFolderPrefix.size()).section(QLatin1Char('-'), 0, 0);
    bool ok = false;
    const qint64 pid = pidText.toLongLong(&ok);
    if (!ok || pid <= 0 || pid == qint64(::getpid()))
      continue;
    struct stat st = {};
    const QString path = temp.filePath(name);
    // lstat does not follow a symbolic link: only real folders owned by this user are considered.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
      continue;
    // Signal 0 only probes; a folder is removed only when the process is reported missing (ESRCH),
    // not when it lives or cannot be signalled.
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
      continue;
    QDir(path).removeRecursively();
  }
}

RLResult<QString> snapshotDatabase(const QString &databasePath, const QString &folder,
                                   const std::function<void(int attempt)> &duringCopy, const SnapshotLimits &limits)
{
  const QString walPath = databasePath + QStringLiteral("-wal");
  const QString copyDb = folder + QLatin1Char('/') + QFileInfo(databasePath).fileName();
  const QString copyWal = copyDb + QStringLiteral("-wal");
  for (int attempt = 0; attempt < 6; ++attempt) {
    // Files of an earlier attempt are cleared first.
    QFile::remove(copyDb);
    QFile::remove(copyWal);
    const FileStamp dbBefore = stampOf(databasePath);
    const FileStamp walBefore = stampOf(walPath);
    // Only the committed prefix of the log counts toward the space needed.
    const qint64 logLength = walBefore.size > 0 ? committedLogLength(walPath) : 0;
    const qint64 needed = std::max<qint64>(dbBefore.size, 0) + logLength;
    if (needed > limits.maximumBytes)
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorLimit,
          QStringLiteral("The library database %1 and its log hold %2 bytes, more than a private copy may take (%3)")
              .arg(databasePath)
              .arg(needed)
              .arg(limits.maximumBytes),
          databasePath));
    // The configured reserve must remain free on top of the copy's size.
    if (needed + limits.reserveBytes > freeBytes(folder))
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorLimit,
          QStringLiteral("There is not enough free space for a private copy of the library database %1 (%2 bytes)")
              .arg(databasePath)
              .arg(needed),
          databasePath));
    auto copied = backupDatabase(databasePath, copyDb);
    // The log copy is written as the copy's own -wal file so that opening the copy reads it.
    if (copied && logLength > 0)
      copied = copyLogPrefix(walPath, copyWal, logLength);
    if (!copied) {
      QFile::remove(copyDb);
      QFile::remove(copyWal);
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorFile,
                                             QStringLiteral("Could not copy the library database %1: %2")
                                                 .arg(databasePath, copied.error().localizedDescription()),
                                             databasePath)
                           .withUserInfoValue(NSUnderlyingErrorKey, QVariant::fromValue(copied.error())));
    }
    // Called after the copy and before the stamps are checked again.
    if (duringCopy)
      duringCopy(attempt);
    // Unchanged stamps on both files mean the copy is consistent; otherwise the loop tries again.
    if (stampOf(databasePath) == dbBefore && stampOf(walPath) == walBefore)
      return copyDb;
  }
  // Six attempts with changed files leave nothing behind and fail.
  QFile::remove(copyDb);
  QFile::remove(copyWal);
  return RLFailure(makePhotoLibraryError(
      PhotoLibraryErrorFile,
      QStringLiteral("The library database %1 kept changing while it was copied").arg(databasePath), databasePath));
}

} // namespace velmora::photolibrary
