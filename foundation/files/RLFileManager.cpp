/*
 * Implements the RLFileManager file-system helpers and the free function RLCloneFile on POSIX and
 * Linux calls (stat, readdir, xattr, ioctl, statvfs) plus Qt path and directory types. Paths are
 * converted with QFile::encodeName/decodeName at each system call, and failures become RLResult
 * errors built from errno and the path, some with a localized description from text(). One
 * directory walk (Walker) serves rl_iterateDirectory, and through it
 * rl_physicalSizeOfFolderAtPath, whose sizes rl_removeFilesInDirectory uses for folders. The walks
 * remember (device, inode) pairs so link loops end and hard links count once. Volume queries find
 * the mount point by climbing parents until the device changes, then read /proc/self/mounts or
 * /dev/disk/by-uuid.
 */
#include "foundation/files/RLFileManager.h"
#include "foundation/core/RLFileDescriptor.h"

#include "foundation/core/RLAtomicFile.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/files/RLPathUtilities.h"
#include "foundation/files/RLStandardPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace velmora {

namespace {

// Converts a path to the local 8-bit file-name encoding every system call here expects; decodeName
// is the inverse used on names read back.
QByteArray enc(const QString &path)
{
  return QFile::encodeName(path);
}

// Texts are looked up with the English text as key and filled by the checked formatter.
template <class... A>
QString text(const char *english, const A &...arguments)
{
  // The English text is both the lookup key and the fallback, so an untranslated message still
  // reads correctly.
  return RLLocalizedStringWithDefaultValue(QString::fromUtf8(english), QString::fromUtf8(english), arguments...);
}

// Checks the mode bits in a fixed order and answers RLFileObjectTypeNone for any mode none of the
// tests match.
RLFileObjectType typeOfMode(mode_t mode)
{
  if (S_ISREG(mode))
    return RLFileObjectTypeRegular;
  if (S_ISDIR(mode))
    return RLFileObjectTypeDirectory;
  if (S_ISBLK(mode))
    return RLFileObjectTypeBlockSpecial;
  if (S_ISCHR(mode))
    return RLFileObjectTypeCharacterSpecial;
  if (S_ISLNK(mode))
    return RLFileObjectTypeSymbolicLink;
  if (S_ISSOCK(mode))
    return RLFileObjectTypeSocket;
  if (S_ISFIFO(mode))
    return RLFileObjectTypeFifo;
  return RLFileObjectTypeNone;
}

QString typeName(mode_t mode)
{
  // Named pipes have no case here, so they and unmatched modes both map to NSFileTypeUnknown.
  switch (typeOfMode(mode)) {
  case RLFileObjectTypeRegular:
    return NSFileTypeRegular;
  case RLFileObjectTypeDirectory:
    return NSFileTypeDirectory;
  case RLFileObjectTypeSymbolicLink:
    return NSFileTypeSymbolicLink;
  case RLFileObjectTypeBlockSpecial:
    return NSFileTypeBlockSpecial;
  case RLFileObjectTypeCharacterSpecial:
    return NSFileTypeCharacterSpecial;
  case RLFileObjectTypeSocket:
    return NSFileTypeSocket;
  default:
    return NSFileTypeUnknown;
  }
}

QDateTime timeOf(const struct timespec &ts)
{
  // Nanoseconds are truncated to whole milliseconds: tv_sec 1 and tv_nsec 999999999 give 1999 ms.
  return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

using FileKey = std::pair<dev_t, ino_t>;

bool isPlatformOnlyAttribute(const QString &name)
{
  // Used to hide these two names from listings and to turn writes and removals of them into
  // successes that change nothing.
  return name == QLatin1String("com.apple.FinderInfo") || name == QLatin1String("com.apple.ResourceFork");
}

QByteArray attributeName(const QString &name)
{
  // Adds the namespace the kernel requires for user attributes: "tag" becomes "user.tag".
  return "user." + name.toUtf8();
}

// The mount point of the file system that holds `path`: the last ancestor on the same device.
std::optional<QString> mountPointOf(const QString &path)
{
  char resolved[PATH_MAX];
  // Resolving links first makes the climb follow the real location, so a link on one volume
  // pointing to another reports the target's mount.
  if (!::realpath(enc(path).constData(), resolved))
    return std::nullopt;
  QString current = QFile::decodeName(resolved);
  struct stat st = {};
  if (::stat(enc(current).constData(), &st) != 0)
    return std::nullopt;
  const dev_t device = st.st_dev;
  // Example: for /home/u/doc with /home on its own device, /home/u and /home share the device but
  // / differs, so the climb stops at /home.
  while (current != QLatin1String("/")) {
    const QString parent = QFileInfo(current).path();
    struct stat ps = {};
    if (::stat(enc(parent).constData(), &ps) != 0 || ps.st_dev != device)
      break;
    current = parent;
  }
  return current;
}

} // namespace

RLFileManager &RLFileManager::defaultManager()
{
  // A function-local static, initialised once even when first reached from several threads at the
  // same time.
  static RLFileManager shared;
  return shared;
}

RLFileManager &RLFileManager::rl_currentThreadFileManager()
{
  // Each thread gets its own instance, built on that thread's first call.
  thread_local RLFileManager perThread;
  return perThread;
}

QString RLFileManager::rl_createAppTemporaryDirectory()
{
  const QString path = RLApplicationTemporaryFolderPath();
  // The result of mkpath is ignored, so the path is answered even when the folder could not be
  // made.
  QDir().mkpath(path);
  return path;
}

QString RLFileManager::rl_uniqueFilePathForName(const QString &name, const QString &directory)
{
  QString safe = name;
  // "/" cannot appear in a file name, so it is swapped for ":" before the name is joined to the
  // folder.
  safe.replace(u'/', u':');
  QString candidate = safe;
  // The first candidate is the bare name; after that " 2", " 3", ... go before the extension, so
  // "a.txt" becomes "a 2.txt", then "a 3.txt".
  for (int n = 2; fileExistsAtPath(rl_stringByAppendingPathComponent(directory, candidate)); ++n)
    candidate = rl_stringByAppendingStringBeforePathExtension(safe, QStringLiteral(" %1").arg(n));
  return rl_stringByAppendingPathComponent(directory, candidate);
}

QUrl RLFileManager::rl_uniqueFileURLForName(const QString &name, const QUrl &directoryURL)
{
  return QUrl::fromLocalFile(rl_uniqueFilePathForName(name, directoryURL.toLocalFile()));
}

RLResult<RLCreatedFile> RLFileManager::rl_createUniqueFile(const QString &name, const QString &directory, mode_t mode)
{
  QString safe = name;
  safe.replace(u'/', u':');
  QString candidate = safe;
  // Tries the bare name, then " 2" through " 99998"; when all are taken the failure reports EEXIST
  // on the folder.
  for (int n = 2; n < 100000; ++n) {
    const QString full = rl_stringByAppendingPathComponent(directory, candidate);
    // O_EXCL makes creation and the existence check one atomic step, so a name taken by another
    // process shows up as EEXIST instead of being reused.
    RLFileDescriptor fd(::open(enc(full).constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd)
      return RLCreatedFile{std::move(fd), full};
    // Any error other than a taken name ends the search at once, since later names would fail the
    // same way.
    if (errno != EEXIST)
      return RLFailure(RLPOSIXErrorWithPath(errno, full));
    candidate = rl_stringByAppendingStringBeforePathExtension(safe, QStringLiteral(" %1").arg(n));
  }
  return RLFailure(RLPOSIXErrorWithPath(EEXIST, directory));
}

std::optional<QString> RLFileManager::rl_volumeMountPathForFilePath(const QString &path)
{
  if (!fileExistsAtPath(path))
    return std::nullopt;
  return mountPointOf(path);
}

std::optional<QString> RLFileManager::rl_volumeFormatStringAtPath(const QString &path)
{
  if (path.isEmpty())
    return std::nullopt;
  const auto mount = mountPointOf(path);
  if (!mount)
    return std::nullopt;
  // Each line holds the device, the mount point, the file system type and options, separated by
  // spaces.
  QFile mounts(QStringLiteral("/proc/self/mounts"));
  if (!mounts.open(QIODevice::ReadOnly))
    return std::nullopt;
  std::optional<QString> type;
  // Later lines shadow earlier mounts on the same point.
  for (const QByteArray &line : mounts.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 3)
      continue;
    QByteArray point = fields.at(1);
    // The kernel writes space, tab, newline and backslash in mount points as octal escapes; they
    // are undone before comparing with the decoded mount path.
    point.replace("\\040", " ").replace("\\011", "\t").replace("\\012", "\n").replace("\\134", "\\");
    // No break: a later line for the same point overwrites the type, so the last mount there wins.
    if (QFile::decodeName(point) == *mount)
      type = QString::fromUtf8(fields.at(2));
  }
  return type;
}

std::optional<QString> RLFileManager::rl_volumeUUIDForFilePath(const QString &path)
{
  struct stat st = {};
  if (::stat(enc(path).constData(), &st) != 0)
    return std::nullopt;
  QDir byUUID(QStringLiteral("/dev/disk/by-uuid"));
  for (const QFileInfo &entry : byUUID.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    struct stat device = {};
    // A file's st_dev equals the st_rdev of the block device it lives on, so the matching by-uuid
    // link names the volume; file systems without a block device there answer none.
    if (::stat(enc(entry.absoluteFilePath()).constData(), &device) == 0 && S_ISBLK(device.st_mode) &&
        device.st_rdev == st.st_dev)
      return entry.fileName();
  }
  return std::nullopt;
}

RLResult<QVariantMap> RLFileManager::rl_fileAttributesAtPath(const QString &path, bool traverseLink)
{
  // Every failure reports the caller's path, even when the failing call was on the link's
  // destination.
  auto fail = [&](int code) -> RLResult<QVariantMap> { return RLFailure(RLPOSIXErrorWithPath(code, path)); };
  QString target = path;
  struct stat st = {};
  if (::lstat(enc(target).constData(), &st) != 0)
    return fail(errno);
  QString linkDestination;
  if (S_ISLNK(st.st_mode)) {
    char buffer[PATH_MAX];
    // One byte is kept back from the buffer; the length n, not a terminator, bounds the decoded
    // destination.
    const ssize_t n = ::readlink(enc(path).constData(), buffer, sizeof buffer - 1);
    if (n < 0)
      return fail(errno);
    linkDestination = QFile::decodeName(QByteArray(buffer, n));
    if (traverseLink) {
      // One level, taken as stored: a relative destination is read against the link's folder.
      target = linkDestination.startsWith(u'/') ? linkDestination : QFileInfo(path).path() + u'/' + linkDestination;
      // lstat again, not stat: if the destination is itself a link, the attributes describe that
      // second link.
      if (::lstat(enc(target).constData(), &st) != 0)
        return fail(errno);
    }
  }
  QVariantMap attributes{
      {NSFileType, typeName(st.st_mode)},
      {NSFileSize, QVariant::fromValue<qint64>(st.st_size)},
      {NSFileModificationDate, timeOf(st.st_mtim)},
      {NSFilePosixPermissions, QVariant::fromValue<qint64>(st.st_mode & 07777)},
      {NSFileReferenceCount, QVariant::fromValue<qint64>(st.st_nlink)},
      {NSFileSystemNumber, QVariant::fromValue<qint64>(qint64(st.st_dev))},
      {NSFileSystemFileNumber, QVariant::fromValue<qint64>(qint64(st.st_ino))},
      {NSFileOwnerAccountID, QVariant::fromValue<qint64>(st.st_uid)},
      {NSFileGroupOwnerAccountID, QVariant::fromValue<qint64>(st.st_gid)},
  };
  // The birth time is added only where the file system reports one; otherwise the key is absent.
  const QDateTime birth = QFileInfo(target).birthTime();
  if (birth.isValid())
    attributes.insert(NSFileCreationDate, birth);
  // When the link was followed to a non-link, st now describes the destination, so this key is
  // left out.
  if (S_ISLNK(st.st_mode))
    attributes.insert(RLFileSymbolicLinkDestination, linkDestination);
  return attributes;
}

namespace {

struct Walker
{
  RLDirectoryRecursionType type;
  // Held by reference, so a Walker must not outlive the call that built it.
  const RLFileManager::IterationCallback &callback;
  const RLFileManager::IterationErrorHandler &errorHandler;
  // Folders already entered, keyed by (device, inode), so a link back up the tree is not walked
  // again.
  std::set<FileKey> visited;

  QVariant walk(const QString &folder)
  {
    if (type == RLDirectoryRecursionPreOrder) {
      // An early answer from the callback for the folder itself stops the walk before its entries
      // are read.
      QVariant r = callback(folder);
      if (r.isValid())
        return r;
    }
    QVariant result;
    DIR *dir = ::opendir(enc(folder).constData());
    if (!dir) {
      const RLError error =
          RLPOSIXErrorWithPath(errno, folder)
              .withUserInfoValue(NSLocalizedDescriptionKey, text("The directory %@ could not be read", folder));
      // Without a handler, or when it answers false, the error itself becomes the walk's result
      // and stops it.
      if (!errorHandler || !errorHandler(error, folder))
        return QVariant::fromValue(error);
    } else {
      while (const dirent *entry = ::readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
          continue;
        const QString full = rl_stringByAppendingPathComponent(folder, QFile::decodeName(entry->d_name));
        struct stat st = {};
        // stat follows links, so a link to a folder is walked as a folder and a dangling link is
        // skipped without a callback.
        if (::stat(enc(full).constData(), &st) != 0)
          continue; // broken link or gone meanwhile
        // With RLDirectoryRecursionNone subfolders are not entered but passed to the callback like
        // files.
        if (S_ISDIR(st.st_mode) && type != RLDirectoryRecursionNone) {
          // A folder reached a second time (a link back up the tree) is passed over.
          if (!visited.insert({st.st_dev, st.st_ino}).second)
            continue;
          result = walk(full);
        } else {
          result = callback(full);
        }
        // A valid answer from any depth ends this loop and every enclosing one, since each level
        // returns it unchanged.
        if (result.isValid())
          break;
      }
      ::closedir(dir);
    }
    // In post-order the folder's own callback runs after its entries, also after an unreadable
    // folder that the handler chose to skip.
    if (!result.isValid() && type == RLDirectoryRecursionPostOrder)
      result = callback(folder);
    return result;
  }
};

} // namespace

QVariant RLFileManager::rl_iterateDirectory(const QString &path, RLDirectoryRecursionType recursionType,
                                            const IterationCallback &callback,
                                            const IterationErrorHandler &errorHandler)
{
  Walker walker{recursionType, callback, errorHandler, {}};
  struct stat st = {};
  // The root is marked before the walk, so a link inside the tree pointing back at it is passed
  // over.
  if (::stat(enc(path).constData(), &st) == 0)
    walker.visited.insert({st.st_dev, st.st_ino});
  return walker.walk(path);
}

void RLFileManager::rl_removeFilesInDirectory(const QUrl &directoryURL, qint64 days, quint64 sizeLimit)
{
  const QString folder = directoryURL.toLocalFile();
  // Entries modified after this moment are never removed, whatever the size.
  const QDateTime cutoff = QDateTime::currentDateTime().addDays(-days);
  struct Entry
  {
    QDateTime modDate;
    quint64 fileSize;
    QString path;
  };
  QList<Entry> entries;
  quint64 total = 0;
  const QStringList names =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString &name : names) {
    const QString full = rl_stringByAppendingPathComponent(folder, name);
    const auto attributes = rl_fileAttributesAtPath(full, false);
    if (!attributes)
      continue;
    const bool isFolder = attributes->value(NSFileType).toString() == NSFileTypeDirectory;
    // Folders are measured by their allocated blocks, plain entries by their byte size from the
    // attributes.
    const quint64 size =
        isFolder ? rl_physicalSizeOfFolderAtPath(full) : quint64(attributes->value(NSFileSize).toLongLong());
    entries.append({attributes->value(NSFileModificationDate).toDateTime(), size, full});
    total += size;
  }
  // Oldest first; stable_sort keeps the directory order between entries with equal dates.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry &a, const Entry &b) { return a.modDate < b.modDate; });
  // Nothing is removed when the total is already below the limit.
  if (entries.isEmpty() || total < sizeLimit)
    return;
  for (const Entry &entry : entries) {
    // Example: limit 100, entries of 60 then 50 bytes, both older than the cutoff: total 110,
    // removing the first leaves 50, below 100, so the second stays.
    if (entry.modDate > cutoff)
      break;
    if (removeItemAtPath(entry.path))
      total -= qMin(total, entry.fileSize);
    if (total < sizeLimit)
      break;
  }
}

quint64 RLFileManager::rl_totalSizeOfFileAtPath(const QString &path)
{
  struct stat st = {};
  // lstat: a link is not followed, so a link, folder or missing path measures 0.
  if (::lstat(enc(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return 0;
  return quint64(st.st_size);
}

quint64 RLFileManager::rl_physicalSizeOfFileAtPath(const QString &path)
{
  struct stat st = {};
  if (::lstat(enc(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return 0;
  // st_blocks counts 512-byte units whatever the file system's block size, so sparse files measure
  // less than their length.
  return quint64(st.st_blocks) * 512;
}

quint64 RLFileManager::rl_physicalSizeOfFolderAtPath(const QString &path)
{
  quint64 sum = 0;
  std::set<FileKey> counted;
  // Post-order only because folders add nothing; only regular files found by lstat are summed.
  rl_iterateDirectory(path, RLDirectoryRecursionPostOrder, [&](const QString &item) {
    struct stat st = {};
    if (::lstat(enc(item).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        counted.insert({st.st_dev, st.st_ino}).second)
      sum += quint64(st.st_blocks) * 512;
    return QVariant();
  });
  return sum;
}

bool RLFileManager::rl_isDirectoryAtPath(const QString &path)
{
  return rl_objectTypeAtPath(path, true) == RLFileObjectTypeDirectory;
}

RLFileObjectType RLFileManager::rl_objectTypeAtPath(const QString &path, bool traverseLink)
{
  struct stat st = {};
  const int rc = traverseLink ? ::stat(enc(path).constData(), &st) : ::lstat(enc(path).constData(), &st);
  return rc == 0 ? typeOfMode(st.st_mode) : RLFileObjectTypeNone;
}

RLFileObjectID RLFileManager::rl_objectIDAtPath(const QString &path, bool traverseLink)
{
  struct stat st = {};
  const int rc = traverseLink ? ::stat(enc(path).constData(), &st) : ::lstat(enc(path).constData(), &st);
  if (rc != 0)
    return {};
  // The generation stays 0 when the item is neither a file nor a folder, cannot be opened, or the
  // file system answers no generation.
  RLFileObjectID id{quint64(st.st_ino), 0};
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    const RLFileDescriptor fd(
        ::open(enc(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (traverseLink ? 0 : O_NOFOLLOW)));
    int generation = 0;
    if (fd && ::ioctl(fd.get(), FS_IOC_GETVERSION, &generation) == 0)
      id.generation = quint32(generation);
  }
  return id;
}

RLVolumeCapabilities RLFileManager::rl_volumeCapabilitiesAtPath(const QString &path)
{
  RLVolumeCapabilities caps;
  struct statvfs sv = {};
  if (::statvfs(enc(path).constData(), &sv) != 0)
    return caps;
  // Only the first word is filled; words 1 to 3 and their valid masks stay zero.
  caps.capabilities[0] = quint32(sv.f_flag);
  // Marks as known just the statvfs flags listed here, so other bits of f_flag are not vouched
  // for.
  caps.valid[0] = quint32(ST_RDONLY | ST_NOSUID | ST_NODEV | ST_NOEXEC | ST_SYNCHRONOUS | ST_MANDLOCK | ST_NOATIME |
                          ST_NODIRATIME | ST_RELATIME);
  return caps;
}

RLResult<> RLFileManager::rl_createDirectoryAtPath(const QString &path)
{
  if (path.isEmpty())
    return RLFailure(RLPOSIXErrorWithPath(ENOENT, path));
  // Missing parents are made one level at a time, from the top, by an iterative walk (no recursion to run away).
  QStringList missing;
  QString current = QDir::cleanPath(path);
  // Climbs from the full path to the first existing ancestor, collecting each missing level so the
  // top one ends up first: /a/b/c with only /a present gives /a/b then /a/b/c.
  while (!current.isEmpty() && current != QLatin1String("/") && current != QLatin1String(".")) {
    struct stat st = {};
    if (::stat(enc(current).constData(), &st) == 0) {
      // An ancestor that exists but is not a folder fails with ENOTDIR naming that ancestor, not
      // the requested path.
      if (!S_ISDIR(st.st_mode))
        return RLFailure(RLPOSIXErrorWithPath(ENOTDIR, current));
      break;
    }
    missing.prepend(current);
    const QString parent = QFileInfo(current).path();
    if (parent == current)
      break;
    current = parent;
  }
  for (const QString &folder : missing) {
    // EEXIST is tolerated because another process may create the same folder between the check and
    // mkdir.
    if (::mkdir(enc(folder).constData(), 0777) != 0 && errno != EEXIST)
      return RLFailure(RLPOSIXErrorWithPath(errno, folder));
  }
  return {};
}

bool RLFileManager::rl_isDirectoryEmpty(const QString &path, const QSet<QString> &ignoringPaths,
                                        const QSet<QString> &ignoringFilesNamed)
{
  // A missing path, a file or a link to a folder is never an empty folder.
  if (rl_objectTypeAtPath(path, false) != RLFileObjectTypeDirectory)
    return false;
  // Iterative, with a visited set. Only real folders may hold nothing but ignored entries: a symbolic link is an
  // entry of its own, even one that leads to an empty folder, so a folder holding one is not empty.
  std::set<FileKey> visited;
  QStringList pending{path};
  while (!pending.isEmpty()) {
    const QString folder = pending.takeLast();
    struct stat fst = {};
    // A folder reached twice by (device, inode) is skipped instead of searched again.
    if (::lstat(enc(folder).constData(), &fst) != 0 || !visited.insert({fst.st_dev, fst.st_ino}).second)
      continue;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
      // Names are ignored at every depth; paths must match the joined form folder + "/" + name
      // exactly.
      if (ignoringFilesNamed.contains(name))
        continue;
      const QString full = rl_stringByAppendingPathComponent(folder, name);
      if (ignoringPaths.contains(full))
        continue;
      struct stat st = {};
      // Any entry that is not a real folder, or that cannot be examined, makes the answer false at
      // once; nested folders holding only ignored entries still count as empty.
      if (::lstat(enc(full).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
      pending.append(full);
    }
  }
  return true;
}

RLResult<QStringList> RLFileManager::rl_extendedAttributeNamesAtPath(const QString &path)
{
  const QByteArray p = enc(path);
  auto fail = [&](int code) -> RLResult<QStringList> {
    return RLFailure(RLPOSIXErrorWithPath(code, path)
                         .withUserInfoValue(NSLocalizedDescriptionKey,
                                            text("Unable to read extended attribute names for path “%@”.", path)));
  };
  // A size query: with no buffer the call answers the bytes the list needs.
  ssize_t size = ::llistxattr(p.constData(), nullptr, 0);
  if (size < 0)
    return fail(errno);
  QByteArray buffer;
  // The list may grow between the two calls; ask again until it fits.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // At least one byte, so the buffer has storage even when the list is empty.
    buffer.resize(qMax<ssize_t>(size, 1));
    size = ::llistxattr(p.constData(), buffer.data(), size_t(buffer.size()));
    if (size >= 0 || errno != ERANGE)
      break;
    size = ::llistxattr(p.constData(), nullptr, 0);
    if (size < 0)
      break;
  }
  // The list kept changing or could no longer be read: a failure, not an empty list.
  if (size < 0)
    return fail(errno);
  QStringList names;
  // The list is NUL-separated names; other namespaces such as "security." or "trusted." are left
  // out and the five-character prefix is stripped.
  for (const QByteArray &raw : buffer.left(size).split('\0')) {
    if (!raw.startsWith("user."))
      continue;
    const QString name = QString::fromUtf8(raw.mid(5));
    if (!name.isEmpty() && !isPlatformOnlyAttribute(name))
      names.append(name);
  }
  return names;
}

RLResult<QByteArray> RLFileManager::rl_extendedAttributeForName(const QString &name, const QString &path)
{
  const QByteArray p = enc(path);
  const QByteArray n = attributeName(name);
  auto fail = [&](int code) -> RLResult<QByteArray> {
    return RLFailure(
        RLPOSIXErrorWithPath(code, path)
            .withUserInfoValue(NSLocalizedDescriptionKey,
                               text("Could not retrieve extended attribute “%@” for path “%@”.", name, path)));
  };
  // Ask for the size first, so values of any length are read whole.
  ssize_t size = ::lgetxattr(p.constData(), n.constData(), nullptr, 0);
  QByteArray value;
  for (int attempt = 0; size >= 0 && attempt < 4; ++attempt) {
    // A zero-length value is read into an empty buffer and answered as an empty QByteArray.
    value.resize(size);
    const ssize_t got = ::lgetxattr(p.constData(), n.constData(), value.data(), size_t(value.size()));
    if (got >= 0) {
      value.resize(got);
      return value;
    }
    // Only ERANGE, the value having grown since the size query, leads to another try; other errors
    // fail at once.
    if (errno != ERANGE)
      return fail(errno);
    size = ::lgetxattr(p.constData(), n.constData(), nullptr, 0);
  }
  // A size query that fails reports its errno (a missing attribute gives ENODATA); four growths in
  // a row report ERANGE.
  return fail(size < 0 ? errno : ERANGE);
}

RLResult<> RLFileManager::rl_setExtendedAttribute(const QByteArray &value, const QString &name, const QString &path)
{
  if (isPlatformOnlyAttribute(name))
    return {};
  // Flags 0 creates the attribute or replaces an existing value.
  if (::lsetxattr(enc(path).constData(), attributeName(name).constData(), value.constData(), size_t(value.size()), 0) !=
      0)
    return RLFailure(RLPOSIXErrorWithPath(errno, path)
                         .withUserInfoValue(NSLocalizedDescriptionKey,
                                            text("Could not set extended attribute “%@” for path “%@”.", name, path)));
  return {};
}

RLResult<> RLFileManager::rl_removeExtendedAttributeWithName(const QString &name, const QString &path)
{
  if (isPlatformOnlyAttribute(name))
    return {};
  if (::lremovexattr(enc(path).constData(), attributeName(name).constData()) != 0)
    return RLFailure(
        RLPOSIXErrorWithPath(errno, path)
            .withUserInfoValue(NSLocalizedDescriptionKey,
                               text("Could not remove extended attribute “%@” for path “%@”.", name, path)));
  return {};
}

bool RLFileManager::fileExistsAtPath(const QString &path)
{
  // access follows links, so a dangling link counts as missing; an empty path is answered false
  // without a system call.
  return !path.isEmpty() && ::access(enc(path).constData(), F_OK) == 0;
}

RLResult<> RLFileManager::removeItemAtPath(const QString &path)
{
  struct stat st = {};
  // lstat, so a link to a folder is unlinked itself and its target is left alone.
  if (::lstat(enc(path).constData(), &st) != 0)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(enc(path).constData()) != 0)
      return RLFailure(RLPOSIXErrorWithPath(errno, path));
    return {};
  }
  // QDir::removeRecursively does not follow links out of the tree.
  if (!QDir(path).removeRecursively())
    return RLFailure(
        RLPOSIXErrorWithPath(EACCES, path)
            .withUserInfoValue(NSLocalizedDescriptionKey, QStringLiteral("“%1” could not be removed").arg(path)));
  return {};
}

RLResult<> RLCloneFile(const QString &source, const QString &destination)
{
  RLFileDescriptor in(::open(enc(source).constData(), O_RDONLY | O_CLOEXEC));
  if (!in)
    return RLFailure(RLPOSIXErrorWithPath(errno, source));
  struct stat st = {};
  ::fstat(in.get(), &st);
  // Checked before creating the temporary file so a taken name fails early; the commit below
  // checks again.
  if (::access(enc(destination).constData(), F_OK) == 0)
    return RLFailure(RLPOSIXErrorWithPath(EEXIST, destination));
  // The copy gets the source's permission bits, including setuid, setgid and sticky.
  RLResult<RLAtomicFile> out = RLAtomicFile::create(destination, st.st_mode & 07777);
  if (!out)
    return RLFailure(out.error());
  // FICLONE shares the source's blocks without copying; when the file system refuses, the bytes
  // are copied in 64 KiB chunks.
  if (::ioctl(out->fd(), FICLONE, in.get()) != 0) {
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      // A read interrupted by a signal is retried instead of failing the copy.
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return RLFailure(RLPOSIXErrorWithPath(errno, destination));
      if (n == 0)
        break;
      // Returning without commit leaves nothing at the destination.
      if (RLResult<> written = out->write(buffer, n); !written)
        return written;
    }
  }
  // Refusing an existing name, so a destination created meanwhile is never replaced.
  return out->commit(RLWriteMode::RefuseExisting);
}

} // namespace velmora
