/*
 * Writes files and symbolic links under a hidden temporary name in the destination's folder and
 * then moves them onto the destination in one rename, so the final name never shows a partly
 * written entry. RLAtomicFile::create makes the temporary file, write fills it, and commit
 * flushes, closes and moves it. The object owns the temporary path until commit succeeds, and
 * discard, run on failure, move-assignment and destruction, removes it. moveIntoPlace is shared by
 * files and links and picks plain rename or a no-replace move from RLWriteMode.
 */
#include "foundation/core/RLAtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

// Builds "<absolute folder>/.<name>.XXXXXX". For "/data/notes.txt" that is
// "/data/.notes.txt.XXXXXX", and mkostemp or the symlink loop replaces the six X's. Keeping the
// temporary name in the same folder keeps the final rename on one file system.
QByteArray temporaryTemplate(const QString &destination)
{
  const QFileInfo info(destination);
  return QFile::encodeName(info.absolutePath() + QLatin1String("/.") + info.fileName()) + ".XXXXXX";
}

// Moves `from` to `to` by `mode`. RENAME_NOREPLACE is missing on some file systems (EINVAL); there link(2), which
// refuses an existing name too, does the same job.
int moveIntoPlace(const QByteArray &from, const QByteArray &to, RLWriteMode mode)
{
  // Returns 0 on success and otherwise the errno of the failing call.
  if (mode == RLWriteMode::Replace)
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  // EEXIST and every other error except missing support end the move here.
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  // link fails with EEXIST when the destination exists, which keeps RefuseExisting's guarantee. On
  // success both names refer to the entry, and the unlink drops the temporary one.
  if (::link(from.constData(), to.constData()) != 0)
    return errno;
  ::unlink(from.constData());
  return 0;
}

} // namespace

RLAtomicFile::RLAtomicFile(QString destination, QByteArray temporaryPath, RLFileDescriptor fd)
    : m_destination(std::move(destination)), m_temporaryPath(std::move(temporaryPath)), m_fd(std::move(fd))
{}

// Emptying the other object's path stops its destructor from unlinking the file this object now
// owns.
RLAtomicFile::RLAtomicFile(RLAtomicFile &&other) noexcept
    : m_destination(std::move(other.m_destination)), m_temporaryPath(std::exchange(other.m_temporaryPath, {})),
      m_fd(std::move(other.m_fd))
{}

RLAtomicFile &RLAtomicFile::operator=(RLAtomicFile &&other) noexcept
{
  if (this != &other) {
    // Drops this object's own temporary file before adopting the other's.
    discard();
    m_destination = std::move(other.m_destination);
    m_temporaryPath = std::exchange(other.m_temporaryPath, {});
    m_fd = std::move(other.m_fd);
  }
  return *this;
}

RLAtomicFile::~RLAtomicFile()
{
  discard();
}

// Closes the descriptor before unlinking. Exchanging the path empties it, so later calls,
// including the destructor's, do nothing.
void RLAtomicFile::discard()
{
  m_fd.reset();
  if (!m_temporaryPath.isEmpty())
    ::unlink(std::exchange(m_temporaryPath, {}).constData());
}

RLResult<RLAtomicFile> RLAtomicFile::create(const QString &destination, mode_t permissions)
{
  QByteArray path = temporaryTemplate(destination);
  RLFileDescriptor fd(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd)
    return RLFailure(RLPOSIXErrorWithPath(errno, destination));
  // Wrapping the descriptor before fchmod means a failed fchmod destroys the object, which removes
  // the temporary file.
  RLAtomicFile file(destination, path, std::move(fd));
  if (::fchmod(file.fd(), permissions) != 0)
    return RLFailure(RLPOSIXErrorWithPath(errno, destination));
  return file;
}

RLResult<> RLAtomicFile::write(const char *data, qsizetype size)
{
  // Partial writes advance the pointer and loop until every byte is written. EINTR retries the
  // same chunk.
  while (size > 0) {
    const ssize_t n = ::write(m_fd.get(), data, size_t(size));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return RLFailure(RLPOSIXErrorWithPath(errno, m_destination));
    }
    data += n;
    size -= n;
  }
  return {};
}

RLResult<> RLAtomicFile::commit(RLWriteMode mode)
{
  // Refuses a second commit, because success empties the path, and a moved-from object.
  if (m_temporaryPath.isEmpty() || !m_fd)
    return RLFailure(RLPOSIXErrorWithPath(EBADF, m_destination));
  // The close always happens, but an fsync error is reported in preference to a close error.
  int code = ::fsync(m_fd.get()) == 0 ? 0 : errno;
  if (const int closed = m_fd.close(); code == 0)
    code = closed;
  if (code == 0)
    code = moveIntoPlace(m_temporaryPath, QFile::encodeName(QFileInfo(m_destination).absoluteFilePath()), mode);
  if (code != 0) {
    discard();
    return RLFailure(RLPOSIXErrorWithPath(code, m_destination));
  }
  // Clearing the path stops the destructor from unlinking the file that now lives at the
  // destination.
  m_temporaryPath.clear();
  return {};
}

RLResult<> RLWriteFileAtomically(const QString &path, const QByteArray &data, RLWriteMode mode, mode_t permissions)
{
  auto file = RLAtomicFile::create(path, permissions);
  if (!file)
    return RLFailure(file.error());
  // On a failed write the local object goes out of scope and removes its temporary file.
  if (auto written = file->write(data); !written)
    return written;
  return file->commit(mode);
}

RLResult<> RLCreateSymbolicLinkAtomically(const QString &target, const QString &path, RLWriteMode mode)
{
  const QByteArray base = temporaryTemplate(path);
  const QByteArray encodedTarget = QFile::encodeName(target);
  // mkostemp cannot create links, so names are made by hand. The six X's are chopped and six
  // base-36 characters added. A random value of 35 gives "z", padded to "00000z". Only a name
  // collision (EEXIST) tries again, and after 100 collisions EEXIST is returned.
  for (int attempt = 0; attempt < 100; ++attempt) {
    QByteArray temporary = base;
    temporary.chop(6);
    temporary += QByteArray::number(QRandomGenerator::global()->generate(), 36).rightJustified(6, '0').right(6);
    if (::symlink(encodedTarget.constData(), temporary.constData()) != 0) {
      if (errno == EEXIST)
        continue;
      return RLFailure(RLPOSIXErrorWithPath(errno, path));
    }
    // A failed move leaves the temporary link behind, so it is unlinked here.
    if (const int code = moveIntoPlace(temporary, QFile::encodeName(QFileInfo(path).absoluteFilePath()), mode)) {
      ::unlink(temporary.constData());
      return RLFailure(RLPOSIXErrorWithPath(code, path));
    }
    return {};
  }
  return RLFailure(RLPOSIXErrorWithPath(EEXIST, path));
}

} // namespace velmora
