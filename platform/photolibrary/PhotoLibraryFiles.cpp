/*
 * Opens and reads files inside a photo library bundle without updating their access times, and
 * builds the bundle's media paths from stored directory, file and uuid names. Each path builder
 * first rejects any name component that is empty, a dot entry, or holds a slash, backslash or NUL.
 * It then checks, through canonical paths, that an existing file does not resolve outside the
 * library. Either failure yields an empty string, so callers must treat an empty path as refused.
 */
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibrary_p.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::photolibrary {

RLFileDescriptor openQuietly(const QString &path, int extraFlags)
{
  const QByteArray name = QFile::encodeName(path);
  // O_NOATIME is refused with EPERM when the caller does not own the file, so only that case is
  // retried with the plain read-only flags; any other failure is returned as a descriptor below
  // zero, with errno left as the open set it.
  int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOATIME | extraFlags);
  if (fd < 0 && errno == EPERM)
    fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | extraFlags);
  return RLFileDescriptor(fd);
}

bool staysInside(const QString &root, const QString &path)
{
  const QFileInfo info(path);
  // A path that does not exist yet cannot be resolved, so it passes; links are checked only once
  // the file is there.
  if (!info.exists())
    return true;
  const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
  const QString canonical = info.canonicalFilePath();
  // The trailing slash keeps a sibling such as /lib2 from matching the root /lib, and the root
  // itself never counts as inside.
  return !canonicalRoot.isEmpty() && canonical.startsWith(canonicalRoot + QLatin1Char('/'));
}

RLResult<QByteArray> readFileQuietly(const QString &path, qint64 maximumBytes)
{
  RLFileDescriptor fd = openQuietly(path);
  if (!fd)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  QByteArray data;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return RLFailure(RLPOSIXErrorWithPath(errno, path));
    if (n == 0)
      return data;
    // The check comes before the append, so the buffer never grows past maximumBytes, while a file
    // of exactly that size is still read whole.
    if (data.size() + n > maximumBytes)
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorLimit, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maximumBytes), path));
    data.append(buffer, n);
  }
}

namespace bundlepaths {

bool isSafeComponent(const QString &name)
{
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && !name.contains(QLatin1Char('\\'));
}

QString originalPath(const QString &libraryPath, const QString &directory, const QString &filename)
{
  if (!isSafeComponent(directory) || !isSafeComponent(filename))
    return {};
  const QString originals = libraryPath + QStringLiteral("/originals");
  const QString path = originals + QLatin1Char('/') + directory + QLatin1Char('/') + filename;
  return staysInside(libraryPath, path) ? path : QString();
}

static QString letterPath(const QString &libraryPath, const QString &folder, const QString &uuid, const QString &suffix,
                          const QString &extension)
{
  // Only the part before the first slash is used, and its first character names the shard folder:
  // uuid 9F2E/L0/001 gives base 9F2E and the thumbnail
  // libraryPath/resources/derivatives/masters/9/9F2E_4_5005_c.jpeg.
  const QString base = uuid.section(QLatin1Char('/'), 0, 0);
  if (!isSafeComponent(base) || !isSafeComponent(extension))
    return {};
  const QString letter = base.left(1);
  if (!isSafeComponent(letter))
    return {};
  const QString path = libraryPath + QLatin1Char('/') + folder + QLatin1Char('/') + letter + QLatin1Char('/') + base +
                       suffix + QLatin1Char('.') + extension;
  return staysInside(libraryPath, path) ? path : QString();
}

QString thumbnailPath(const QString &libraryPath, const QString &uuid)
{
  return letterPath(libraryPath, QStringLiteral("resources/derivatives/masters"), uuid, QStringLiteral("_4_5005_c"),
                    QStringLiteral("jpeg"));
}

QString derivativePath(const QString &libraryPath, const QString &uuid, const QString &suffix, const QString &extension)
{
  // An empty suffix is allowed and yields base.extension; any other suffix must pass as a single
  // component.
  if (!suffix.isEmpty() && !isSafeComponent(suffix))
    return {};
  return letterPath(libraryPath, QStringLiteral("resources/derivatives"), uuid, suffix, extension);
}

QString renderPath(const QString &libraryPath, const QString &uuid, const QString &extension)
{
  return letterPath(libraryPath, QStringLiteral("resources/renders"), uuid, QStringLiteral("_1_201_a"),
                    extension.isEmpty() ? QStringLiteral("jpeg") : extension);
}

QString renderedVideoPath(const QString &libraryPath, const QString &uuid)
{
  return letterPath(libraryPath, QStringLiteral("resources/renders"), uuid, QStringLiteral("_2_0_a"),
                    QStringLiteral("mov"));
}

QString adjustmentDataPath(const QString &libraryPath, const QString &uuid)
{
  return letterPath(libraryPath, QStringLiteral("resources/renders"), uuid, QString(), QStringLiteral("plist"));
}

} // namespace bundlepaths

} // namespace velmora::photolibrary
