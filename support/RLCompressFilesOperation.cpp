#include "support/RLCompressFilesOperation.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/files/RLStandardPaths.h"
#include "foundation/operations/RLProcessOperation.h"
#include "support/RLSupportClientText_p.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

[[noreturn]] void fail(const RLError &error)
{
  throw RLErrorException(error);
}

RLError archiveCreationError(const QString &path, const RLError &underlying)
{
  //: The error of a support archive that could not be made; the argument is its path.
  return RLError::errorWithDescription(
             RLSupportClientText(QStringLiteral("Could not create archive to compress files at %@"), QString(), path))
      .withUserInfoValue(NSUnderlyingErrorKey, QVariant::fromValue(underlying));
}

// Writes every byte, or answers the errno value that stopped it.
int writeAll(int fd, const QByteArray &bytes)
{
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n < 0 ? errno : EIO;
    done += n;
  }
  return 0;
}

} // namespace

RLCompressFilesOperation::RLCompressFilesOperation(QList<QUrl> filesToCompress, QUrl archiveURL)
    : RLOperation("RLCompressFilesOperation"), m_filesToCompress(std::move(filesToCompress)),
      m_archiveURL(std::move(archiveURL))
{}

QString RLCompressFilesOperation::tarPath()
{
  return qEnvironmentVariable("VELMORA_TAR", QStringLiteral("/usr/bin/tar"));
}

QList<QByteArray> RLCompressFilesOperation::archivedPaths() const
{
  QList<QByteArray> paths;
  // Answers whether the item goes in, and whether it is a folder whose contents follow.
  const auto take = [&](const QString &path, bool *isFolder) {
    *isFolder = false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    if (::lstat(native.constData(), &info) != 0) {
      logInfoString(
          QStringLiteral("Left out of the archive: %1 (%2)").arg(path, QString::fromLocal8Bit(strerror(errno))));
      return false;
    }
    const bool folder = S_ISDIR(info.st_mode);
    if (!folder && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
      logInfoString(QStringLiteral("Left out of the archive: %1 (not a file, folder or link)").arg(path));
      return false;
    }
    if (!S_ISLNK(info.st_mode) && ::access(native.constData(), folder ? R_OK | X_OK : R_OK) != 0) {
      logInfoString(
          QStringLiteral("Left out of the archive: %1 (%2)").arg(path, QString::fromLocal8Bit(strerror(errno))));
      return false;
    }
    paths.append(native);
    *isFolder = folder;
    return true;
  };
  for (const QUrl &url : m_filesToCompress) {
    if (!url.isLocalFile()) {
      logInfoString(QStringLiteral("Left out of the archive: %1 (not a local file)").arg(url.toString()));
      continue;
    }
    const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    bool isFolder = false;
    if (!take(path, &isFolder) || !isFolder)
      continue;
    // Links are packed as links, never followed; a folder that cannot be read is left out with its contents.
    QDirIterator contents(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
    while (contents.hasNext()) {
      const QString entry = contents.next();
      bool entryIsFolder = false;
      take(entry, &entryIsFolder);
    }
  }
  return paths;
}

void RLCompressFilesOperation::perform()
{
  //: Logged when a support request starts packing its files.
  logInfoString(RLSupportClientText(QStringLiteral("Compressing files…"), QString()));

  const QString archivePath =
      m_archiveURL.isLocalFile() ? QFileInfo(m_archiveURL.toLocalFile()).absoluteFilePath() : m_archiveURL.toString();
  if (!m_archiveURL.isLocalFile())
    fail(archiveCreationError(archivePath, RLError::POSIXError(EINVAL)));
  const QFileInfo archiveInfo(archivePath);
  const QString folder = archiveInfo.absolutePath();
  if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
    fail(RLPOSIXErrorWithPath(EACCES, QFileInfo(folder).absolutePath()));
  if (auto made = RLEnsurePrivateFolder(folder); !made)
    fail(made.error());

  RLFileDescriptor directory(
      ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory)
    fail(RLPOSIXErrorWithPath(errno, folder));
  const QByteArray name = QFile::encodeName(archiveInfo.fileName());
  if (::unlinkat(directory.get(), name.constData(), 0) != 0 && errno != ENOENT)
    fail(RLPOSIXErrorWithPath(errno, archivePath));
  RLFileDescriptor archive(
      ::openat(directory.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!archive)
    fail(archiveCreationError(archivePath, RLPOSIXErrorWithPath(errno, archivePath)));

  // From here on every way out but success removes the partial archive.
  bool finished = false;
  const auto removePartial = qScopeGuard([&] {
    if (!finished)
      ::unlinkat(directory.get(), name.constData(), 0);
  });

  // The names reach tar through a NUL-separated list read verbatim, so no name is ever taken for an option, and
  // relative to "/" so tar has no leading "/" to warn about.
  RLFileDescriptor list(::memfd_create("velmora-tar-list", MFD_CLOEXEC));
  if (!list)
    fail(RLError::POSIXError(errno));
  for (const QByteArray &path : archivedPaths()) {
    if (const int failure = writeAll(list.get(), path.mid(path.startsWith('/') && path.size() > 1 ? 1 : 0) + '\0'))
      fail(RLError::POSIXError(failure));
  }
  if (::lseek(list.get(), 0, SEEK_SET) != 0)
    fail(RLError::POSIXError(errno));

  const QStringList arguments{QStringLiteral("--create"),
                              QStringLiteral("--bzip2"),
                              QStringLiteral("--file=-"),
                              QStringLiteral("--directory=/"),
                              QStringLiteral("--no-recursion"),
                              QStringLiteral("--ignore-failed-read"),
                              QStringLiteral("--warning=no-file-changed"),
                              QStringLiteral("--null"),
                              QStringLiteral("--verbatim-files-from"),
                              QStringLiteral("--files-from=-"),
                              QStringLiteral("--")};
  auto tar = std::make_shared<RLProcessOperation>(tarPath(), arguments, QStringLiteral("/"),
                                                  std::make_shared<RLProcessFileHandle>(archive.get()),
                                                  std::make_shared<RLProcessFileHandle>(list.get()));
  try {
    performSubOperation(tar, 0);
  } catch (const RLErrorException &exception) {
    // Status 1 is tar's "some files differ": a log that grew while it was read is packed as it was read.
    const RLError &error = exception.error();
    if (error.userInfo().value(RLProcessExitStatusKey).toInt() != 1 || error.code() != 1)
      throw;
    logInfoString(
        QStringLiteral("Some files changed while they were packed; the archive holds them as they were read."));
  }
  finished = true;
}

} // namespace velmora
