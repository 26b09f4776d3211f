/*
 * Copies a file into the bundle as a new original and records it as an asset, so that a failure or
 * a crash at any point leaves something that can be removed. importFile reads the file's metadata,
 * opens the folder "originals/<first uuid character>" through openOriginalsFolder, and writes an
 * import intent before any file exists. It then creates the copy, fills it through copyInto, and
 * gives it its final name. Once the folder is synced, it adds the asset rows. A failure after the
 * intent is written goes through undo, which removes only the names this call made and then
 * removes the intent.
 */
#include "platform/photolibrary/LibraryWriter.h"

#include "foundation/core/RLFileDescriptor.h"
#include "platform/photolibrary/ImportIntents.h"
#include "platform/photolibrary/LibraryWriter_p.h"
#include "platform/photolibrary/MediaMetadata.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::photolibrary {

using namespace writer_detail;

// ---------------------------------------------------------------------------------------------------------------
// Importing a file

namespace {

// The folder "originals/<letter>" of the bundle, made when missing and opened; refused when it or "originals" is a
// link that leaves the bundle (the reader does not follow such links either, so nothing written there could be
// read back).
RLResult<RLFileDescriptor> openOriginalsFolder(const QString &libraryPath, const QString &letter)
{
  // canonicalFilePath resolves links and answers an empty string for a path that does not exist,
  // so an empty root means the bundle itself is missing.
  const QString root = QFileInfo(libraryPath).canonicalFilePath();
  if (root.isEmpty())
    return RLFailure(RLPOSIXErrorWithPath(ENOENT, libraryPath));
  // The parent comes before the child, so "originals" exists before its letter folder is made in
  // it. lstat does not follow links, so a link is seen as present and goes to the link test rather
  // than to mkdir.
  for (const QString &folder :
       {libraryPath + QStringLiteral("/originals"), libraryPath + QStringLiteral("/originals/") + letter}) {
    const QByteArray name = QFile::encodeName(folder);
    struct stat st = {};
    if (::lstat(name.constData(), &st) != 0) {
      if (errno != ENOENT)
        return RLFailure(RLPOSIXErrorWithPath(errno, folder));
      // EEXIST is let through for a folder made by someone else between lstat and mkdir.
      if (::mkdir(name.constData(), 0755) != 0 && errno != EEXIST)
        return RLFailure(RLPOSIXErrorWithPath(errno, folder));
      continue;
    }
    if (leadsOutOfBundle(root, folder))
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorInvalidName,
          QStringLiteral("%1 is a link that leaves the library; no original is written through it").arg(folder),
          folder));
  }
  const QString letterFolder = libraryPath + QStringLiteral("/originals/") + letter;
  // O_DIRECTORY fails on anything that is not a directory. The descriptor becomes the dirfd of
  // importFile, so every later name is resolved relative to this folder.
  RLFileDescriptor fd(::open(QFile::encodeName(letterFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd)
    return RLFailure(RLPOSIXErrorWithPath(errno, letterFolder));
  // What was opened is what was checked: the descriptor's own path lies inside the bundle.
  const QString opened = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd.get())).canonicalFilePath();
  // The trailing slash keeps a sibling such as "/lib2" from passing as inside a root "/lib".
  if (!opened.startsWith(root + QLatin1Char('/')))
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorInvalidName,
        QStringLiteral("%1 leads out of the library; no original is written through it").arg(letterFolder),
        letterFolder));
  return fd;
}

// Copies `source` into `fd` and answers the content's SHA-1 digest.
RLResult<QByteArray> copyInto(const QString &source, int fd)
{
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly))
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("Could not read %1").arg(source), source));
  QCryptographicHash digest(QCryptographicHash::Sha1);
  // The copy goes through one 1 MiB buffer (1 << 20 bytes), read and written chunk by chunk.
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    // read answers -1 on error and 0 at the end of the file.
    const qint64 n = in.read(buffer.data(), buffer.size());
    if (n < 0)
      return RLFailure(
          makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("Could not read %1").arg(source), source));
    if (n == 0)
      break;
    // The digest takes the same bytes that are written, so it is the hash of the copy.
    digest.addData(QByteArrayView(buffer.constData(), n));
    // write may take fewer bytes than asked, so the chunk is written in a loop. EINTR is retried.
    // A write of zero bytes sets no errno, so EIO is reported then.
    for (qint64 done = 0; done < n;) {
      const ssize_t written = ::write(fd, buffer.constData() + done, size_t(n - done));
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
        return RLFailure(RLPOSIXErrorWithPath(errno ? errno : EIO, source));
      done += written;
    }
  }
  // The content is synced before the file is given its visible name.
  if (::fsync(fd) != 0)
    return RLFailure(RLPOSIXErrorWithPath(errno, source));
  return digest.result();
}

} // namespace

RLResult<QString> LibraryWriter::importFile(const QString &filePath)
{
  const QFileInfo source(filePath);
  if (!source.isFile())
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorFile, QStringLiteral("No file at %1").arg(filePath), filePath));
  auto meta = readMediaMetadata(filePath);
  if (!meta)
    return RLFailure(meta.error());
  NewAsset asset;
  asset.uuid = newUuid();
  applyMediaMetadata(*meta, asset);
  // The directory is the uuid's first character; a uuid "3F2A…" goes to "originals/3".
  asset.directory = asset.uuid.left(1);
  asset.filename = asset.uuid + QLatin1Char('.') + meta->libraryExtension;
  asset.originalFilename = source.fileName();
  asset.fileSize = source.size();
  // With no creation date in the metadata, the file's modification time in UTC is used.
  if (asset.dateCreated == std::nullopt)
    asset.dateCreated = source.lastModified().toUTC();

  // Calls the test hook, when one is set, after each stage, so a test can stop the import at that
  // point.
  auto step = [&](ImportStep s) {
    if (m_importTesting.onStep)
      m_importTesting.onStep(s);
  };
  auto folder = openOriginalsFolder(m_library.path(), asset.directory);
  if (!folder)
    return RLFailure(folder.error());
  const int dirfd = folder->get();
  // The leading dot hides the name; for "3F2A….jpg" it is ".3F2A….jpg.partial".
  const QString partialName = QLatin1Char('.') + asset.filename + QStringLiteral(".partial");
  // Both paths are relative to the library and are recorded before either file exists.
  ImportIntent intent{asset.uuid, QStringLiteral("originals/%1/%2").arg(asset.directory, asset.filename),
                      QStringLiteral("originals/%1/%2").arg(asset.directory, partialName)};
  auto intentPath = writeImportIntent(m_library.path(), intent);
  if (!intentPath)
    return RLFailure(intentPath.error());
  step(ImportStep::IntentWritten);
  const QByteArray name = QFile::encodeName(asset.filename);
  const QByteArray partial = QFile::encodeName(partialName);
  // These flags track which names exist, so undo unlinks only those.
  bool placed = false;
  bool namedPartial = false;
  // Wraps the cause under NSUnderlyingErrorKey in a file error that names the source.
  auto undo = [&](const RLError &error) -> RLResult<QString> {
    if (placed)
      ::unlinkat(dirfd, name.constData(), 0);
    if (namedPartial)
      ::unlinkat(dirfd, partial.constData(), 0);
    removeImportIntent(m_library.path(), *intentPath);
    return RLFailure(
        makePhotoLibraryError(
            PhotoLibraryErrorFile,
            QStringLiteral("Could not add %1 to the library: %2").arg(filePath, error.localizedDescription()), filePath)
            .withUserInfoValue(NSUnderlyingErrorKey, QVariant::fromValue(error)));
  };
  // The copy is made as an anonymous file that only becomes visible, complete, under its final name; where the
  // file system offers none, under a hidden name the intent reserves.
  RLFileDescriptor file;
  // O_TMPFILE makes an unnamed file in the folder; the test flag forces the named path instead.
  if (!m_importTesting.withoutAnonymousFile)
    file.reset(::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (!file) {
    // O_EXCL fails on an existing partial name rather than reusing it.
    file.reset(::openat(dirfd, partial.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
    if (!file)
      return undo(RLPOSIXErrorWithPath(errno, m_library.path() + QLatin1Char('/') + intent.partial));
    namedPartial = true;
  }
  struct stat st = {};
  if (::fstat(file.get(), &st) != 0)
    return undo(RLPOSIXErrorWithPath(errno, filePath));
  intent.device = qint64(st.st_dev);
  intent.inode = qint64(st.st_ino);
  // The intent is written again, now with the device and inode of the file.
  if (auto rewritten = writeImportIntent(m_library.path(), intent); !rewritten)
    return undo(rewritten.error());
  step(ImportStep::FileCreated);
  auto digest = copyInto(filePath, file.get());
  if (!digest)
    return undo(digest.error());
  asset.stableHash = *digest;
  step(ImportStep::FileCopied);
  if (namedPartial) {
    // RENAME_NOREPLACE fails when the final name is taken, instead of replacing that file. The
    // partial name is then gone, so the flag is cleared.
    if (::renameat2(dirfd, partial.constData(), dirfd, name.constData(), RENAME_NOREPLACE) != 0)
      return undo(RLPOSIXErrorWithPath(errno, m_library.path() + QLatin1Char('/') + intent.file));
    namedPartial = false;
  } else {
    const QByteArray self = QStringLiteral("/proc/self/fd/%1").arg(file.get()).toUtf8();
    // Linking through /proc/self/fd gives the anonymous file its name; linkat fails if the name
    // already exists.
    if (::linkat(AT_FDCWD, self.constData(), dirfd, name.constData(), AT_SYMLINK_FOLLOW) != 0)
      return undo(RLPOSIXErrorWithPath(errno, m_library.path() + QLatin1Char('/') + intent.file));
  }
  placed = true;
  // Closing the file and syncing the folder make the new name durable before any row refers to it.
  if (file.close() != 0 || ::fsync(dirfd) != 0)
    return undo(RLPOSIXErrorWithPath(errno, m_library.path() + QLatin1Char('/') + intent.file));
  step(ImportStep::FileInPlace);
  auto added = addAssetRecord(asset);
  // If the rows fail, undo unlinks the placed original as well.
  if (!added)
    return undo(added.error());
  step(ImportStep::RowsCommitted);
  // Inside a larger write the rows are committed with it; until then the intent stays, and a write killed before
  // its commit is undone at the next opening like any other.
  if (m_depth == 0)
    removeImportIntent(m_library.path(), *intentPath);
  else
    m_pendingImports.append(*intentPath);
  return added;
}

} // namespace velmora::photolibrary
