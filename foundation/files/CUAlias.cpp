/*
 * Stores a file alias as a binary property-list record. The record holds the absolute path,
 * device, inode and directory flag, plus the birth time, volume UUID and a relative path when they
 * are known. Resolution tries the stored path, then the relative path against a base, then a
 * bounded breadth-first inode search around the old folder, and finally accepts whatever exists at
 * the stored path. When the path found differs, the record is rewritten to it. An alias file on
 * disk is the magic header followed by the record. One function follows chains of alias files, and
 * another walks each component of a path, following both symbolic links and alias files and
 * failing on loops.
 */
#include "foundation/files/CUAlias.h"
#include "foundation/core/RLFileDescriptor.h"

#include "foundation/core/RLAtomicFile.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/files/RLFileManager.h"
#include "foundation/files/RLPathUtilities.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <climits>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// This header precedes the record in alias files, and `isAliasFileFromPath` compares exactly this
// many leading bytes.
const QByteArray AliasFileMagic = "VELMORA-ALIAS 1\n";
constexpr qint64 FileNotFound = -43;

QByteArray enc(const QString &path)
{
  return QFile::encodeName(path);
}

template <class... A>
QString text(const char *english, const A &...arguments)
{
  // The English text serves as both the lookup key and the fallback.
  return RLLocalizedStringWithDefaultValue(QString::fromUtf8(english), QString::fromUtf8(english), arguments...);
}

std::optional<QString> absolute(const QString &path)
{
  // An empty path yields none. Any other path is made absolute against the current directory and
  // cleaned of `.` and `..` segments.
  if (path.isEmpty())
    return std::nullopt;
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QVariantMap recordOf(const QByteArray &data)
{
  const QVariantMap map = RLPropertyList::valueFromData(data).value_or(QVariant()).toMap();
  // Data that cannot be parsed, a version other than 1, or a non-string path all give an empty
  // map, which callers treat as an invalid alias.
  if (map.value(QStringLiteral("CUAliasVersion")).toLongLong() != 1 ||
      map.value(QStringLiteral("path")).typeId() != QMetaType::QString)
    return {};
  return map;
}

// Birth time in nanoseconds, or 0 where the file system keeps none. An inode number alone is reused as soon as its
// file is deleted, so an alias also remembers when its item was born and refuses a newer item on the same inode.
qint64 birthTimeOf(const QString &path, bool followLinks)
{
  struct statx sx = {};
  const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
  // A failing `statx`, or a file system that reports no birth time, yields 0.
  if (::statx(AT_FDCWD, enc(path).constData(), flags, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    return 0;
  return qint64(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
}

bool sameBirth(qint64 recorded, qint64 current)
{
  // A 0 on either side means "unknown" and matches; only two known, differing times reject a
  // candidate.
  return recorded == 0 || current == 0 || recorded == current;
}

QByteArray makeRecord(const QString &path, const struct stat &st, const QString &relativePath)
{
  QVariantMap record{{QStringLiteral("CUAliasVersion"), 1},
                     {QStringLiteral("path"), path},
                     {QStringLiteral("device"), QVariant::fromValue<qint64>(qint64(st.st_dev))},
                     {QStringLiteral("inode"), QVariant::fromValue<qint64>(qint64(st.st_ino))},
                     {QStringLiteral("isDirectory"), S_ISDIR(st.st_mode)}};
  if (const qint64 born = birthTimeOf(path, true))
    record.insert(QStringLiteral("birthTime"), born);
  // The UUID lets resolution find the volume's current device number after a remount.
  if (const auto uuid = RLFileManager::defaultManager().rl_volumeUUIDForFilePath(path))
    record.insert(QStringLiteral("volumeUUID"), *uuid);
  if (!relativePath.isNull())
    record.insert(QStringLiteral("relativePath"), relativePath);
  // If serialising fails, the data is empty, which `recordOf` then rejects.
  return RLPropertyList::dataFromValue(record, RLPropertyListFormat::Binary).value_or(QByteArray());
}

// The device number that the volume with `uuid` has now (it may differ after a remount).
std::optional<dev_t> deviceOfVolume(const QString &uuid)
{
  // A slash is refused, so the UUID stays a single name under the by-uuid folder.
  if (uuid.isEmpty() || uuid.contains(u'/'))
    return std::nullopt;
  struct stat st = {};
  if (::stat(enc(QStringLiteral("/dev/disk/by-uuid/") + uuid).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
    return std::nullopt;
  // `st_rdev` is the block device's number, which is what `stat` reports as `st_dev` for files on
  // that volume.
  return st.st_rdev;
}

// Breadth-first search for (device, inode), starting near `near` and widening one ancestor at a time, on one device
// only and without following links. Bounded by SearchLimit entries.
std::optional<QString> searchByInode(const QString &near, dev_t device, ino_t inode, qint64 birthTime)
{
  QString start = near;
  struct stat st = {};
  // Climbs to the nearest existing real directory; `lstat` keeps a link to a directory from
  // counting as one.
  while (!start.isEmpty() && (::lstat(enc(start).constData(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    const QString parent = QFileInfo(start).path();
    // For a relative name the climb ends at `.`, whose parent is itself, so a path with no
    // existing directory yields none.
    if (parent == start)
      return std::nullopt;
    start = parent;
  }
  int budget = CUAlias::SearchLimit;
  // Remembers folders already read, so widening to a parent does not rescan the subtree searched
  // before.
  std::set<std::pair<dev_t, ino_t>> scanned;
  QString root = start;
  for (;;) {
    std::deque<QString> queue{root};
    while (!queue.empty() && budget > 0) {
      const QString folder = queue.front();
      queue.pop_front();
      struct stat fs = {};
      // Folders on another device are skipped, so the search never crosses a mount point.
      if (::lstat(enc(folder).constData(), &fs) != 0 || fs.st_dev != device ||
          !scanned.insert({fs.st_dev, fs.st_ino}).second)
        continue;
      DIR *dir = ::opendir(enc(folder).constData());
      if (!dir)
        continue;
      while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' && (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0)))
          continue;
        // The budget counts directory entries across all widening rounds, not folders.
        if (--budget <= 0)
          break;
        const QString full = rl_stringByAppendingPathComponent(folder, QFile::decodeName(entry->d_name));
        struct stat es = {};
        if (::lstat(enc(full).constData(), &es) != 0)
          continue;
        // Uses `lstat` and the non-following birth time together, so a link is judged by its own
        // identity.
        if (es.st_dev == device && es.st_ino == inode && sameBirth(birthTime, birthTimeOf(full, false))) {
          ::closedir(dir);
          return full;
        }
        if (S_ISDIR(es.st_mode))
          queue.push_back(full);
      }
      ::closedir(dir);
    }
    // The search gives up once the budget is spent or the root has been searched.
    if (budget <= 0 || root == QLatin1String("/"))
      return std::nullopt;
    const QString parent = QFileInfo(root).path();
    struct stat ps = {};
    // A parent on another device would leave the volume, so the search ends there.
    if (::lstat(enc(parent).constData(), &ps) != 0 || ps.st_dev != device)
      return std::nullopt;
    root = parent;
  }
}

} // namespace

RLResult<std::shared_ptr<CUAlias>> CUAlias::aliasWithPath(const QString &path)
{
  const auto full = absolute(path);
  struct stat st = {};
  // `stat` follows links, so the record keeps the path as given but the identity of the link's
  // target.
  if (!full || ::stat(enc(*full).constData(), &st) != 0)
    return RLFailure(
        RLError::carbonError(FileNotFound, text("Could not create file system reference for path %@", path)));
  return std::shared_ptr<CUAlias>(new CUAlias(makeRecord(*full, st, QString())));
}

std::shared_ptr<CUAlias> CUAlias::aliasWithPathRelativeToPath(const QString &path, const QString &basePath)
{
  const auto full = absolute(path);
  const auto base = absolute(basePath);
  struct stat st = {}, bs = {};
  if (!full || !base || ::stat(enc(*full).constData(), &st) != 0 || ::stat(enc(*base).constData(), &bs) != 0)
    return nullptr;
  // For example, base `/a/b` and path `/a/c/f` give `../c/f`.
  const QString relative = QDir(*base).relativeFilePath(*full);
  return std::shared_ptr<CUAlias>(new CUAlias(makeRecord(*full, st, relative)));
}

std::shared_ptr<CUAlias> CUAlias::aliasWithURL(const QUrl &url)
{
  if (!url.isLocalFile())
    return nullptr;
  // Non-file URLs and failed aliases both give null rather than an error.
  return aliasWithPath(url.toLocalFile()).value_or(nullptr);
}

std::shared_ptr<CUAlias> CUAlias::aliasWithData(const QByteArray &data)
{
  // The data is not checked here; invalid data shows up later as no path and a failed resolution.
  return std::shared_ptr<CUAlias>(new CUAlias(data));
}

std::shared_ptr<CUAlias> CUAlias::copy() const
{
  return std::shared_ptr<CUAlias>(new CUAlias(m_data));
}

QString CUAlias::description() const
{
  return QStringLiteral("<CUAlias: 0x%1 aliasPath = %2>")
      .arg(quintptr(this), 0, 16)
      .arg(aliasPath().value_or(QStringLiteral("(null)")));
}

std::optional<QString> CUAlias::aliasPath() const
{
  const QVariantMap record = recordOf(m_data);
  if (record.isEmpty())
    return std::nullopt;
  return record.value(QStringLiteral("path")).toString();
}

std::optional<QString> CUAlias::resolveAliasRelativeToPath(const QString &basePath, bool *wasChanged, quint32)
{
  // Cleared first, so every early return reports no change.
  if (wasChanged)
    *wasChanged = false;
  QVariantMap record = recordOf(m_data);
  if (record.isEmpty())
    return std::nullopt;
  const QString stored = record.value(QStringLiteral("path")).toString();
  const ino_t inode = ino_t(record.value(QStringLiteral("inode")).toLongLong());
  const qint64 birthTime = record.value(QStringLiteral("birthTime")).toLongLong();
  dev_t device = dev_t(record.value(QStringLiteral("device")).toLongLong());
  // When the volume is mounted, its current device number replaces the recorded one.
  if (const auto current = deviceOfVolume(record.value(QStringLiteral("volumeUUID")).toString()))
    device = *current;

  auto matches = [&](const QString &candidate) {
    struct stat st = {};
    return ::stat(enc(candidate).constData(), &st) == 0 && st.st_dev == device && st.st_ino == inode &&
           sameBirth(birthTime, birthTimeOf(candidate, true));
  };
  std::optional<QString> found;
  if (matches(stored))
    found = stored;
  const QString relative = record.value(QStringLiteral("relativePath")).toString();
  // The relative path is only tried when a base is given and the alias was made relative.
  if (!found && !basePath.isEmpty() && !relative.isEmpty()) {
    const QString candidate = QDir::cleanPath(basePath + u'/' + relative);
    if (matches(candidate))
      found = candidate;
  }
  if (!found)
    found = searchByInode(QFileInfo(stored).path(), device, inode, birthTime);
  // As a last resort, an item at the stored path is accepted even though its identity no longer
  // matches.
  if (!found && QFileInfo::exists(stored))
    found = stored;
  if (!found)
    return std::nullopt;
  if (*found != stored) {
    struct stat st = {};
    // If this `stat` fails, the record and `wasChanged` stay as they were, but the path found is
    // still returned.
    if (::stat(enc(*found).constData(), &st) == 0) {
      m_data = makeRecord(*found, st, relative.isEmpty() ? QString() : relative);
      if (wasChanged)
        *wasChanged = true;
    }
  }
  return found;
}

bool CUAlias::isAliasFileFromPath(const QString &path)
{
  // `O_NONBLOCK` keeps opening a FIFO from blocking while waiting for a writer.
  const RLFileDescriptor fd(::open(enc(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd)
    return false;
  struct stat st = {};
  QByteArray head(AliasFileMagic.size(), '\0');
  const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  // A file shorter than the header gives a short read, so it counts as not an alias file.
  return regular && ::read(fd.get(), head.data(), size_t(head.size())) == head.size() && head == AliasFileMagic;
}

RLResult<QString> CUAlias::pathFromAliasFile(const QString &path, bool)
{
  // A missing path gets its own error, distinct from an alias that does not resolve.
  if (!QFileInfo::exists(path))
    return RLFailure(RLError::errorWithDescription(
        text("Could not resolve alias file at %@ because a reference to the file could not be created", path)));
  const auto unresolved = [&]() -> RLResult<QString> {
    return RLFailure(
        RLError::carbonError(FileNotFound, text("Could not resolve alias file at %@ (%d)", path, FileNotFound)));
  };
  QString current = path;
  QSet<QString> seen;
  while (isAliasFileFromPath(current)) {
    // A chain fails if it revisits a file or reaches a 34th alias file, since the size check runs
    // before each insert.
    if (seen.contains(current) || seen.size() > 32)
      return unresolved();
    seen.insert(current);
    QFile file(current);
    if (!file.open(QIODevice::ReadOnly))
      return unresolved();
    // The header is skipped, and the rest is the record.
    const QByteArray data = file.readAll().mid(AliasFileMagic.size());
    const auto next = aliasWithData(data)->resolveAlias();
    if (!next)
      return unresolved();
    current = *next;
  }
  // A path that is not an alias file, the first one included, is returned as it is.
  return current;
}

RLResult<QString> CUAlias::pathByResolvingSymlinksAndAliasesInPath(const QString &path)
{
  QStringList resolved;
  QSet<QString> followed;
  const QStringList components = rl_pathComponents(path);
  for (const QString &component : components) {
    if (component == QLatin1String("/"))
      continue;
    QString candidate = rl_stringWithPathComponents(resolved + QStringList{component});
    for (;;) {
      // Existence without following the last link, so that a link loop is seen as a loop, not as a missing item.
      struct stat st = {};
      if (::lstat(enc(candidate).constData(), &st) != 0) {
        // A missing component is kept as written, and the next components are still appended and
        // checked.
        resolved = rl_pathComponents(candidate);
        break;
      }
      bool moved = false;
      if (S_ISLNK(st.st_mode)) {
        char buffer[PATH_MAX];
        // `readlink` writes no terminator; the byte count `n` bounds the string instead.
        const ssize_t n = ::readlink(enc(candidate).constData(), buffer, sizeof buffer - 1);
        if (n < 0)
          return RLFailure(RLPOSIXErrorWithPath(errno, candidate));
        QString destination = QFile::decodeName(QByteArray(buffer, n));
        // A relative target is resolved against the link's folder: link `/a/b` pointing to `../c`
        // becomes `/a/c`.
        if (!destination.startsWith(u'/'))
          destination = QFileInfo(candidate).path() + u'/' + destination;
        candidate = QDir::cleanPath(destination);
        moved = true;
      } else if (isAliasFileFromPath(candidate)) {
        const RLResult<QString> target = pathFromAliasFile(candidate, false);
        if (!target)
          return target;
        candidate = *target;
        moved = true;
      }
      if (moved) {
        // Every destination is recorded across the whole path, and reaching one twice counts as a
        // loop.
        if (followed.contains(candidate))
          return RLFailure(
              RLError::errorWithDescription(text("Path %@ contains circular alias/symlink references", path)));
        followed.insert(candidate);
      }
      resolved = rl_pathComponents(candidate);
      resolved.removeAll(QStringLiteral("/"));
      // The inner loop repeats with the destination, so a link to a link, or to an alias file, is
      // followed further.
      if (!moved)
        break;
    }
    resolved.removeAll(QStringLiteral("/"));
  }
  return rl_stringWithPathComponents(resolved);
}

RLResult<> CUAlias::writeAliasFileAtPath(const QString &path) const
{
  // The write refuses an existing file, and the new file gets mode 0644.
  return RLWriteFileAtomically(path, AliasFileMagic + m_data, RLWriteMode::RefuseExisting, 0644);
}

} // namespace velmora
