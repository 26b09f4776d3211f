/*
 * Measures and copies file trees with POSIX calls. The size operation reads the root with lstat
 * and recurses through folders, adding every non-folder size and checking for cancellation after
 * each item. The copy operation first runs the size operation as a sub-operation to set its byte
 * total. A Copier then walks the source and writes into a hidden, randomly named sibling of the
 * destination, which is renamed into place without replacing anything and removed again on
 * failure. Every step reports through stage(), which keeps the first error, advances progress by
 * byte deltas, notifies the delegate and checks for cancellation; a false answer unwinds the walk,
 * and perform() finally throws the kept error.
 */
#include "foundation/operations/RLFileOperations.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/defaults/RLLocalizedString.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace velmora {

namespace {

// All POSIX calls below take bytes in the file system encoding, so paths are converted once here
// and built from bytes afterwards.
QByteArray nativePath(const QString &path)
{
  return QFile::encodeName(path);
}

// Adds the size of one item (not following links) and checks for cancellation after it.
void addFileSize(const struct stat &info, qint64 &total, RLOperation &operation)
{
  // Folders add nothing. Because the stat comes from lstat, a symbolic link adds its own size,
  // which is the length of its target text.
  if (!S_ISDIR(info.st_mode))
    total += info.st_size;
  // checkForCancellation first blocks while the operation is paused. On cancellation, valueOrThrow
  // ends the whole walk out of perform().
  operation.checkForCancellationAndReturnError();
}

void accumulateDirectory(const QByteArray &path, qint64 &total, RLOperation &operation)
{
  DIR *dir = ::opendir(path.constData());
  if (dir == nullptr)
    return; // an unreadable folder contributes what could be counted, as a missing enumerator would
  // Closes the directory on every way out, including the throw below and a cancellation thrown
  // from addFileSize.
  struct Closer
  {
    DIR *dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  while (const dirent *entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
      continue;
    // The child path is joined from raw bytes, so names in any encoding pass through unchanged.
    const QByteArray child = path + '/' + entry->d_name;
    struct stat info;
    // lstat rather than stat, so a link to a folder is counted as a link and never descended into.
    // An entry that cannot be read, for example one removed since readdir listed it, ends the walk
    // with its errno.
    if (::lstat(child.constData(), &info) != 0) {
      // errno is saved before building the message, because the allocations and strerror may
      // change it.
      const int number = errno;
      throw RLErrorException(
          RLError(NSPOSIXErrorDomain, number,
                  {{NSLocalizedDescriptionKey,
                    QStringLiteral("Could not read the attributes of %1 (%2)")
                        .arg(QFile::decodeName(child), QString::fromLocal8Bit(std::strerror(number)))}}));
    }
    addFileSize(info, total, operation);
    if (S_ISDIR(info.st_mode))
      accumulateDirectory(child, total, operation);
  }
}

// Deletes a path and everything below it, deepest items first. Results for children are not
// checked; the final rmdir only succeeds once they are all gone, so the return value tells whether
// the top item was removed.
bool removeTree(const QByteArray &path)
{
  struct stat info;
  // A path that is already gone counts as removed, so cleaning up a temporary that was never
  // created succeeds.
  if (::lstat(path.constData(), &info) != 0)
    return errno == ENOENT;
  if (!S_ISDIR(info.st_mode))
    return ::unlink(path.constData()) == 0;
  if (DIR *dir = ::opendir(path.constData())) {
    while (const dirent *entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        removeTree(path + '/' + entry->d_name);
    }
    ::closedir(dir);
  }
  return ::rmdir(path.constData()) == 0;
}

} // namespace

RLCalculateFolderSizeOperation::RLCalculateFolderSizeOperation(QString path)
    : RLOperation("RLCalculateFolderSizeOperation"), m_path(std::move(path))
{}

// The root is measured the same way as the entries. A single file returns its own size. A folder
// holding files of 100 and 250 bytes and a subfolder with a 50-byte file returns 100 + 250 + 50 =
// 400.
qint64 RLCalculateFolderSizeOperation::perform()
{
  qint64 total = 0;
  const QByteArray path = nativePath(m_path);
  struct stat info;
  // A root that cannot be read fails the operation with its POSIX error, before anything is
  // counted.
  if (::lstat(path.constData(), &info) != 0) {
    const int number = errno;
    throw RLErrorException(
        RLError(NSPOSIXErrorDomain, number,
                {{NSLocalizedDescriptionKey, QStringLiteral("Could not read the attributes of %1 (%2)")
                                                 .arg(m_path, QString::fromLocal8Bit(std::strerror(number)))}}));
  }
  addFileSize(info, total, *this);
  if (S_ISDIR(info.st_mode))
    accumulateDirectory(path, total, *this);
  return total;
}

// ---------------------------------------------------------------------------------------------------------------

struct KLCopyFileOperation::Copier
{
  // Every report goes through this operation's stage(), which holds the state shared with
  // observers.
  KLCopyFileOperation &operation;
  // Whether a copy-on-write clone is tried for each regular file; taken from cloneIfPossible when
  // perform starts.
  bool clone;

  // stage(Error) keeps only the first error and always answers false, so callers can write return
  // fail(...) to unwind.
  bool fail(const QByteArray &source, int number)
  {
    operation.stage(Stage::Error, QFile::decodeName(source), 0, number);
    return false;
  }

  // Extended attributes; a file system without them is no failure.
  bool copyAttributes(const QByteArray &source, const QByteArray &destination)
  {
    // The first call asks only for the length of the name list; zero means no attributes, and an
    // error is treated like none.
    const ssize_t length = ::llistxattr(source.constData(), nullptr, 0);
    if (length <= 0)
      return true;
    // The list holds names that each end in a NUL, so split leaves an empty last piece, which the
    // loop skips.
    QByteArray names(length, '\0');
    const ssize_t got = ::llistxattr(source.constData(), names.data(), size_t(names.size()));
    if (got < 0)
      return true;
    for (const QByteArray &name : names.left(got).split('\0')) {
      if (name.isEmpty())
        continue;
      // An attribute that can no longer be read is skipped rather than failing the copy.
      const ssize_t size = ::lgetxattr(source.constData(), name.constData(), nullptr, 0);
      if (size < 0)
        continue;
      QByteArray value(size, '\0');
      const ssize_t read = ::lgetxattr(source.constData(), name.constData(), value.data(), size_t(value.size()));
      if (read < 0)
        continue;
      // ENOTSUP and EPERM on the destination are tolerated, for example a file system without
      // attributes or a namespace that needs privilege; any other error fails the copy.
      if (::lsetxattr(destination.constData(), name.constData(), value.constData(), size_t(read), 0) != 0 &&
          errno != ENOTSUP && errno != EPERM)
        return fail(source, errno);
    }
    return true;
  }

  // Tries a clone first, then copy_file_range, then plain read and write. Progress is reported as
  // the running total for the file, and stage turns it into a delta.
  bool copyData(const QByteArray &source, int from, int to, qint64 size)
  {
    // A clone shares the data in one step, so the whole size is reported at once.
    if (clone && ::ioctl(to, FICLONE, from) == 0) {
      operation.setDidPerformClone(true);
      return operation.stage(Stage::FileProgress, QFile::decodeName(source), size, 0);
    }
    qint64 copied = 0;
    bool kernelCopy = true;
    // 8 << 20 = 8388608 bytes, or 8 MiB, per kernel call.
    constexpr size_t kChunk = 8 << 20;
    std::vector<char> buffer;
    for (;;) {
      ssize_t done;
      if (kernelCopy) {
        // Null offsets use and advance the file positions, so each pass continues where the last
        // one ended.
        done = ::copy_file_range(from, nullptr, to, nullptr, kChunk, 0);
        // The switch to read and write happens only before any byte is copied, so the fallback
        // never has to resume in the middle of a file. For example, EXDEV on the first call clears
        // kernelCopy and the loop retries with read.
        if (done < 0 && copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
          kernelCopy = false;
          continue;
        }
      } else {
        // The 1 MiB buffer is allocated only when the fallback is actually used.
        if (buffer.empty())
          buffer.resize(1 << 20);
        done = ::read(from, buffer.data(), buffer.size());
        // Writes again until the whole chunk is out, retrying on EINTR. Any other write error sets
        // done to -1 and leaves errno for the check below.
        for (ssize_t written = 0; done > 0 && written < done;) {
          const ssize_t n = ::write(to, buffer.data() + written, size_t(done - written));
          if (n < 0) {
            if (errno == EINTR)
              continue;
            done = -1;
            break;
          }
          written += n;
        }
      }
      if (done < 0) {
        // An interrupted call is retried; any other error fails the copy with its errno.
        if (errno == EINTR)
          continue;
        return fail(source, errno);
      }
      // Zero from read or copy_file_range means end of file. size is only used by the clone path.
      if (done == 0)
        return true;
      copied += done;
      // stage(FileProgress) answers false once the operation is cancelled, which stops the copy
      // between chunks.
      if (!operation.stage(Stage::FileProgress, QFile::decodeName(source), copied, 0))
        return false;
    }
  }

  bool copyFile(const QByteArray &source, const QByteArray &destination, const struct stat &info)
  {
    // Order for each file: FileStart, data, mode and times, close, attributes, FileFinish.
    if (!operation.stage(Stage::FileStart, QFile::decodeName(source), 0, 0))
      return false;
    RLFileDescriptor from(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    if (!from)
      return fail(source, errno);
    // O_EXCL never opens an existing file. Mode 0600 keeps the file private until fchmod gives it
    // the source mode.
    RLFileDescriptor to(::open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!to)
      return fail(source, errno);
    if (!copyData(source, from.get(), to.get(), info.st_size))
      return false;
    // Times are set after the data, because writing changes the modification time.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    // & 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    if (::fchmod(to.get(), info.st_mode & 07777) != 0 || ::futimens(to.get(), times) != 0)
      return fail(source, errno);
    // A failed close can mean lost data.
    if (const int number = to.close(); number != 0)
      return fail(source, number);
    // Attributes are set by path after the descriptor is closed.
    if (!copyAttributes(source, destination))
      return false;
    return operation.stage(Stage::FileFinish, QFile::decodeName(source), 0, 0);
  }

  bool copyItem(const QByteArray &source, const QByteArray &destination)
  {
    struct stat info;
    if (::lstat(source.constData(), &info) != 0)
      return fail(source, errno);
    if (S_ISLNK(info.st_mode)) {
      // For a link, st_size is the length of its target; one extra byte lets readlink fill the
      // buffer without truncation. A link to "a/b" has st_size 3, so the buffer is 4 bytes and
      // readlink returns 3. A zero size falls back to PATH_MAX.
      QByteArray target(info.st_size > 0 ? info.st_size + 1 : PATH_MAX, '\0');
      const ssize_t length = ::readlink(source.constData(), target.data(), size_t(target.size()));
      if (length < 0)
        return fail(source, errno);
      // readlink does not end the text with a NUL, so the buffer is cut to the returned length.
      target.truncate(length);
      if (::symlink(target.constData(), destination.constData()) != 0)
        return fail(source, errno);
      return true;
    }
    if (S_ISREG(info.st_mode))
      return copyFile(source, destination, info);
    // Devices, pipes and sockets are not copied and fail with ENOTSUP.
    if (!S_ISDIR(info.st_mode))
      return fail(source, ENOTSUP);
    // Mode 0700 keeps the new folder writable while it is filled; its real mode is applied after
    // the children.
    if (::mkdir(destination.constData(), 0700) != 0)
      return fail(source, errno);
    DIR *dir = ::opendir(source.constData());
    if (dir == nullptr)
      return fail(source, errno);
    bool ok = true;
    // errno is cleared before each readdir so that a null return with errno set can be told apart
    // from the end of the listing; the child copy changes errno, hence the reset after it.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
        continue;
      if (!copyItem(source + '/' + entry->d_name, destination + '/' + entry->d_name)) {
        ok = false;
        break;
      }
      errno = 0;
    }
    // Read before closedir, which may change errno.
    const int readError = errno;
    ::closedir(dir);
    if (!ok)
      return false;
    if (readError != 0)
      return fail(source, readError);
    // Mode and times come last: adding children changes the folder's modification time, and a
    // read-only mode would block creating them.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::chmod(destination.constData(), info.st_mode & 07777) != 0 ||
        ::utimensat(AT_FDCWD, destination.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(source, errno);
    return copyAttributes(source, destination);
  }
};

KLCopyFileOperation::KLCopyFileOperation(QString sourceURL, QString destinationURL, bool cloneIfPossible)
    : RLOperation("KLCopyFileOperation"), m_source(std::move(sourceURL)), m_destination(std::move(destinationURL)),
      m_cloneIfPossible(cloneIfPossible)
{}

bool KLCopyFileOperation::didPerformClone() const
{
  return m_state.readLocked()->didPerformClone;
}

void KLCopyFileOperation::setDidPerformClone(bool cloned)
{
  m_state.writeLocked()->didPerformClone = cloned;
}

QString KLCopyFileOperation::currentFilePath() const
{
  return m_state.readLocked()->currentFilePath;
}

// The running byte total last reported for the current file; FileStart resets it to 0.
qint64 KLCopyFileOperation::currentFileLastKnownBytesCopied() const
{
  return m_state.readLocked()->currentFileLastKnownBytesCopied;
}

std::shared_ptr<KLCopyFileDelegate> KLCopyFileOperation::copyDelegate() const
{
  // The delegate is held weakly, so the operation never keeps it alive; this returns null once its
  // owner releases it.
  return m_state.readLocked()->copyDelegate.lock();
}

void KLCopyFileOperation::setCopyDelegate(const std::shared_ptr<KLCopyFileDelegate> &delegate)
{
  m_state.writeLocked()->copyDelegate = delegate;
}

// Only the first error is kept, so a cancellation noticed after a failure does not replace the
// cause.
void KLCopyFileOperation::recordError(const RLError &error)
{
  m_state.write([&](State &state) {
    if (!state.fileCopyError)
      state.fileCopyError = error;
  });
}

// Error answers false without checking cancellation; the other stages update the state and then
// answer whether the copy may go on.
bool KLCopyFileOperation::stage(Stage stage, const QString &sourcePath, qint64 bytesCopied, int errorNumber)
{
  switch (stage) {
  case Stage::Error: {
    // The reason is the system text for the error number; a zero number is shown as "0".
    const QString reason =
        errorNumber != 0 ? QString::fromLocal8Bit(std::strerror(errorNumber)) : QString::number(errorNumber);
    const QString path = sourcePath.isEmpty() ? QStringLiteral("unknown") : sourcePath;
    recordError(
        RLError(NSPOSIXErrorDomain, errorNumber,
                {{NSLocalizedDescriptionKey, RLLocalizedString(QStringLiteral("Could not copy file %@ (%@)"),
                                                               QStringLiteral("Copy error message"), path, reason)}}));
    return false;
  }
  case Stage::FileStart:
    m_state.write([&](State &state) {
      state.currentFileLastKnownBytesCopied = 0;
      state.currentFilePath = sourcePath.isEmpty() ? QStringLiteral("unknown") : sourcePath;
    });
    break;
  case Stage::FileFinish:
    m_state.writeLocked()->currentFilePath = QString();
    break;
  case Stage::FileProgress: {
    // The delta is the new total minus the previous one. Reports of 8 MiB and then 16 MiB each add
    // 8 MiB; a clone reports the full size once.
    const qint64 delta = m_state.write(
        [&](State &state) { return bytesCopied - std::exchange(state.currentFileLastKnownBytesCopied, bytesCopied); });
    const auto own = progress();
    // Adds to this operation's own progress, whose total is the size measured by the
    // sub-operation.
    own->setCompletedUnitCount(own->completedUnitCount() + delta);
    // Called on the copying thread, after the state lock is released.
    if (const auto delegate = copyDelegate())
      delegate->copyFileOperationDidUpdateProgress(*this);
    break;
  }
  }
  // Also blocks while paused. A cancellation is recorded like an error, so perform() throws it.
  if (const RLResult<> cancellation = checkForCancellation(); !cancellation) {
    recordError(cancellation.error());
    return false;
  }
  return true;
}

void KLCopyFileOperation::perform()
{
  const bool clone = cloneIfPossible();
  auto sizeOperation = std::make_shared<RLCalculateFolderSizeOperation>(m_source);
  // The size is measured before anything is written, and it becomes the byte total of this
  // operation's progress.
  const qint64 total = performSubOperation(sizeOperation, qint64(0));
  progress()->setTotalUnitCount(total);

  const QByteArray source = nativePath(m_source);
  const QByteArray destination = nativePath(m_destination);
  struct stat existing;
  // Any existing item, a dangling link included since lstat is used, stops the copy with EEXIST
  // before anything is written.
  if (::lstat(destination.constData(), &existing) == 0) {
    stage(Stage::Error, m_source, 0, EEXIST);
  } else {
    // Copy beside the destination under a name of our own, then move it into place in one step.
    const QFileInfo target(m_destination);
    // The name is ".<name>.copying-" plus 16 hex digits, made in the destination folder so the
    // final rename stays on one file system.
    const QByteArray temporary = nativePath(
        target.absolutePath() + QStringLiteral("/.") + target.fileName() +
        QStringLiteral(".copying-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    Copier copier{*this, clone};
    bool copied = copier.copyItem(source, temporary);
    // RENAME_NOREPLACE fails with EEXIST if something appeared at the destination since the check,
    // so an existing item is never overwritten.
    if (copied &&
        ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) != 0)
      copied = copier.fail(source, errno);
    // Whatever was written under the temporary name is removed after an error or a cancellation.
    if (!copied)
      removeTree(temporary);
  }
  // Errors and cancellations from stage() are thrown here, so RLOperation::main stores them as the
  // failure.
  if (const RLError error = m_state.readLocked()->fileCopyError)
    throw RLErrorException(error);
}

} // namespace velmora
