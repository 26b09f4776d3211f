/*
 * Answers questions about file URLs with neutral values. Size, existence and folder checks pass
 * straight to RLURL, while the modification date and the alias data give none for a non-local or
 * absent item. Path equality first strips one trailing slash and compares without case. When two
 * paths differ only in case, it asks KLVolumeSupportsCaseSensitiveNames. That function climbs to
 * the nearest existing path, reads the filesystem type with statfs, and then reads the
 * case-folding flag of the folder with ioctl.
 */
#include "appfoundation/helpers/KLURLHelpers.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/files/CUAlias.h"
#include "foundation/files/RLPathUtilities.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

namespace velmora {

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr unsigned kCasefoldFlag = 0x40000000; // FS_CASEFOLD_FL

// Climbs through parent paths until one exists, stopping when the parent equals the path. For
// example, "/a/b/c" with only "/a" present gives "/a/b", then "/a". Empty input stays empty.
QString nearestExistingPath(QString path)
{
  while (!path.isEmpty() && !QFileInfo::exists(path)) {
    const QString parent = QFileInfo(path).path();
    if (parent == path)
      break;
    path = parent;
  }
  return path;
}

} // namespace

qint64 kl_fileSize(const QUrl &url)
{
  return RLURL::fileSize(url);
}

std::optional<QDateTime> kl_modificationDate(const QUrl &url)
{
  const QFileInfo info(url.toLocalFile());
  if (!url.isLocalFile() || !info.exists())
    return std::nullopt;
  return info.lastModified();
}

bool kl_fileExists(const QUrl &url)
{
  return RLURL::fileExists(url);
}

bool kl_isDirectory(const QUrl &url)
{
  return RLURL::isDirectory(url);
}

QString kl_normalizedPath(const QUrl &url)
{
  // A non-local URL contributes only its path part. Only one slash is chopped, so "/a//" becomes
  // "/a/".
  QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
  if (path.endsWith(QLatin1Char('/')))
    path.chop(1);
  return path;
}

std::optional<bool> KLVolumeSupportsCaseSensitiveNames(const QString &path)
{
  const QString existing = nearestExistingPath(path);
  if (existing.isEmpty())
    return std::nullopt;
  struct statfs volume
  {};
  if (statfs(QFile::encodeName(existing).constData(), &volume) != 0)
    return std::nullopt;
  if (long(volume.f_type) == kMsdosMagic || long(volume.f_type) == kExfatMagic)
    return false;
  // A case-folding folder answers for the names inside it.
  const QString folder = QFileInfo(existing).isDir() ? existing : QFileInfo(existing).path();
  const RLFileDescriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  unsigned flags = 0;
  // If the folder cannot be opened or the ioctl fails (a filesystem without these flags), the
  // check falls through to "tells case apart".
  if (fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & kCasefoldFlag))
    return false;
  return true;
}

bool kl_isEqualByPath(const QUrl &url, const std::optional<QUrl> &other)
{
  if (!other)
    return false;
  const QString mine = kl_normalizedPath(url);
  const QString theirs = kl_normalizedPath(*other);
  if (mine.compare(theirs, Qt::CaseInsensitive) != 0)
    return false;
  if (mine == theirs)
    return true;
  // Reached only for a case-only difference such as "/A/x" against "/a/x". An unreadable volume
  // gives none, which value_or turns into false, so the paths count as equal.
  return !KLVolumeSupportsCaseSensitiveNames(mine).value_or(false);
}

std::optional<QByteArray> kl_bookmarkDataWithDebuggingKeys(const QUrl &url)
{
  if (!url.isLocalFile() || !QFileInfo::exists(url.toLocalFile()))
    return std::nullopt;
  // The alias is built relative to the user's home folder; a null alias gives none.
  const std::shared_ptr<CUAlias> alias = CUAlias::aliasWithPathRelativeToPath(url.toLocalFile(), QDir::homePath());
  if (!alias)
    return std::nullopt;
  return alias->aliasData();
}

} // namespace velmora
