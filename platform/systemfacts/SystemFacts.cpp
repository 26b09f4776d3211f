/*
 * Answers questions about the emulated platform and the host it runs on. Most answers come from a
 * facts property list under the platform root, which facts() rereads only when the file's stat
 * stamp changes and setFact rewrites under a lock file. Volume properties come from overrides in
 * the facts' "Volumes" entry, otherwise from /proc/self/mountinfo. The file also decides
 * automation consent, recording a prompt's answer back into the facts, and keeps one marker file
 * per process with a visible window in the runtime folder. Multi-library mode is a process-wide
 * atomic flag.
 */
#include "platform/systemfacts/SystemFacts.h"

#include "foundation/core/RLAtomicFile.h"
#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/files/RLStandardPaths.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::systemfacts {
namespace {

// Identifies one version of a file: a change of device, inode, size or nanosecond modification
// time counts as a new file. An atomic replacement therefore shows up through its new inode even
// when the time is unchanged; size -1 marks a missing file.
struct Stamp
{
  quint64 device = 0, inode = 0;
  qint64 size = -1, mtimeNs = 0;
  bool operator==(const Stamp &) const = default;
};

Stamp stampOf(const QString &path)
{
  struct stat st;
  // A missing file yields the default stamp, which compares equal to the last missing stamp, so
  // the cache is not rebuilt.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0)
    return {};
  return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
          qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

struct FactsCache
{
  QString path;
  Stamp stamp;
  QVariantMap facts;
};

// Shared by all threads; RLSynchronized serialises access to the cached path, stamp and facts.
RLSynchronized<FactsCache> gCache;
std::atomic<bool> gMultiLibraryMode{false};

RLResult<> makePrivateFolders(const QString &folder)
{
  if (QFileInfo(folder).isDir())
    return {};
  // Any mkpath failure is reported as EACCES, whatever its cause.
  if (!QDir().mkpath(folder))
    return RLFailure(RLPOSIXErrorWithPath(EACCES, folder));
  // Only the last folder is restricted to its owner; parents created by mkpath keep the default
  // mode.
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return {};
}

QString unescapeMountField(const QByteArray &field)
{
  // Blanks, tabs, line feeds and backslashes are written as three octal digits after a backslash.
  QByteArray out;
  out.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    // The test needs all three digits after the backslash; for example "a\040b" becomes "a b".
    if (field.at(i) == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int code = field.mid(i + 1, 3).toInt(&ok, 8);
      // A backslash not followed by three octal digits is copied unchanged.
      if (ok) {
        out.append(char(code));
        i += 3;
        continue;
      }
    }
    out.append(field.at(i));
  }
  return QFile::decodeName(out);
}

struct MountEntry
{
  QString mountPoint;
  QString fileSystemType;
  QString device; // "major:minor"
};

QList<MountEntry> mountEntries()
{
  QList<MountEntry> entries;
  QFile file(QStringLiteral("/proc/self/mountinfo"));
  if (!file.open(QIODevice::ReadOnly))
    return entries;
  for (const QByteArray &line : file.readAll().split('\n')) {
    // mountinfo fields are separated by blanks: index 2 is "major:minor", index 4 the escaped
    // mount point, and the field after the lone "-" is the file system type.
    const QList<QByteArray> fields = line.split(' ');
    const qsizetype separator = fields.indexOf("-");
    // Lines that are too short or lack the separator, such as the trailing empty line, are
    // skipped.
    if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
      continue;
    entries.append({unescapeMountField(fields.at(4)), QString::fromUtf8(fields.at(separator + 1)),
                    QString::fromUtf8(fields.at(2))});
  }
  return entries;
}

bool isPathInside(const QString &path, const QString &folder)
{
  // The root needs its own case because appending "/" would give "//"; otherwise "/mnt/a" matches
  // "/mnt/a/x" but not "/mnt/ab".
  if (folder == QLatin1String("/"))
    return path.startsWith(QLatin1Char('/'));
  return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

QString nearestExistingPath(const QString &path)
{
  QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // Walks up to the nearest ancestor that exists, so a path not yet created still gets its volume.
  while (!current.isEmpty() && !QFileInfo::exists(current)) {
    const QString parent = QFileInfo(current).path();
    if (parent == current)
      break;
    current = parent;
  }
  // The canonical form resolves links so that it compares with mount points; it stays empty when
  // the path cannot be resolved, and then the cleaned path is used.
  const QString canonical = QFileInfo(current).canonicalFilePath();
  return canonical.isEmpty() ? current : canonical;
}

QString formatNameForType(const QString &type)
{
  static const QHash<QString, QString> names{
      {QStringLiteral("exfat"), QStringLiteral("ExFAT")},
      {QStringLiteral("vfat"), QStringLiteral("MS-DOS (FAT)")},
      {QStringLiteral("msdos"), QStringLiteral("MS-DOS (FAT)")},
      {QStringLiteral("ntfs"), QStringLiteral("Windows NT File System (NTFS)")},
      {QStringLiteral("ntfs3"), QStringLiteral("Windows NT File System (NTFS)")},
      {QStringLiteral("hfsplus"), QStringLiteral("Mac OS Extended")},
      {QStringLiteral("apfs"), QStringLiteral("APFS")},
      {QStringLiteral("ext2"), QStringLiteral("Linux ext2")},
      {QStringLiteral("ext3"), QStringLiteral("Linux ext3")},
      {QStringLiteral("ext4"), QStringLiteral("Linux ext4")},
      {QStringLiteral("btrfs"), QStringLiteral("Btrfs")},
      {QStringLiteral("xfs"), QStringLiteral("XFS")},
      {QStringLiteral("nfs"), QStringLiteral("NFS")},
      {QStringLiteral("nfs4"), QStringLiteral("NFS")},
      {QStringLiteral("cifs"), QStringLiteral("SMB")},
      {QStringLiteral("smb3"), QStringLiteral("SMB")},
  };
  // Types not listed are returned as they are.
  return names.value(type, type);
}

bool isNetworkType(const QString &type)
{
  static const QSet<QString> network{
      QStringLiteral("nfs"),   QStringLiteral("nfs4"),       QStringLiteral("cifs"),        QStringLiteral("smb3"),
      QStringLiteral("smbfs"), QStringLiteral("afs"),        QStringLiteral("ceph"),        QStringLiteral("glusterfs"),
      QStringLiteral("9p"),    QStringLiteral("fuse.sshfs"), QStringLiteral("fuse.davfs2"), QStringLiteral("davfs"),
      QStringLiteral("ncpfs"), QStringLiteral("lustre")};
  return network.contains(type);
}

// File systems without whole-file locks of their own.
bool lacksFileLocking(const QString &type)
{
  static const QSet<QString> without{QStringLiteral("vfat"),    QStringLiteral("msdos"),      QStringLiteral("exfat"),
                                     QStringLiteral("fuseblk"), QStringLiteral("fuse.sshfs"), QStringLiteral("9p")};
  return without.contains(type);
}

// File systems that ignore the case of names.
bool ignoresCase(const QString &type)
{
  static const QSet<QString> insensitive{QStringLiteral("vfat"),   QStringLiteral("msdos"), QStringLiteral("exfat"),
                                         QStringLiteral("ntfs"),   QStringLiteral("ntfs3"), QStringLiteral("hfsplus"),
                                         QStringLiteral("apfs"),   QStringLiteral("cifs"),  QStringLiteral("smb3"),
                                         QStringLiteral("fuseblk")};
  return insensitive.contains(type);
}

bool isRemovableDevice(const QString &device)
{
  // Major number 0 is what Linux gives file systems without a block device, so these can never be
  // removable.
  if (device.isEmpty() || device.startsWith(QLatin1String("0:")))
    return false;
  const QString node = QFileInfo(QStringLiteral("/sys/dev/block/") + device).canonicalFilePath();
  if (node.isEmpty())
    return false;
  // A partition's sysfs node has no removable attribute of its own, so the parent disk's is tried
  // next; the first file that opens decides.
  for (const QString &candidate : {node + QStringLiteral("/removable"), node + QStringLiteral("/../removable")}) {
    QFile file(candidate);
    if (file.open(QIODevice::ReadOnly))
      return file.readAll().trimmed() == "1";
  }
  return false;
}

std::optional<VolumeFacts> overriddenVolume(const QString &path)
{
  const QVariantMap volumes = facts().value(QStringLiteral("Volumes")).toMap();
  QString best;
  qsizetype bestLength = -1;
  // Each override folder is tried both cleaned and canonical, so a folder reached through a link
  // still matches; the longest match wins, so with keys "/media" and "/media/usb" the path
  // "/media/usb/p" takes "/media/usb".
  for (auto it = volumes.cbegin(); it != volumes.cend(); ++it) {
    const QString folder = QDir::cleanPath(it.key());
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    for (const QString &candidate : {folder, canonical})
      if (!candidate.isEmpty() && isPathInside(path, candidate) && candidate.size() > bestLength) {
        best = it.key();
        bestLength = candidate.size();
      }
  }
  if (bestLength < 0)
    return std::nullopt;
  const QVariantMap entry = volumes.value(best).toMap();
  VolumeFacts volume;
  volume.mountPoint = QDir::cleanPath(best);
  // Values missing from an entry are derived from the file system type, which itself defaults to
  // "apfs"; removable defaults to false.
  volume.fileSystemType = entry.value(QStringLiteral("fileSystemType"), QStringLiteral("apfs")).toString();
  volume.formatName = entry.value(QStringLiteral("formatName"), formatNameForType(volume.fileSystemType)).toString();
  volume.isLocal = entry.value(QStringLiteral("local"), !isNetworkType(volume.fileSystemType)).toBool();
  volume.isRemovable = entry.value(QStringLiteral("removable"), false).toBool();
  volume.supportsFileLocking =
      entry.value(QStringLiteral("fileLocking"), !lacksFileLocking(volume.fileSystemType)).toBool();
  volume.isCaseSensitive = entry.value(QStringLiteral("caseSensitive"), !ignoresCase(volume.fileSystemType)).toBool();
  return volume;
}

QString consentName(AutomationConsent consent)
{
  // These names are the strings automationConsent parses back.
  switch (consent) {
  case AutomationConsent::Granted:
    return QStringLiteral("granted");
  case AutomationConsent::Denied:
    return QStringLiteral("denied");
  case AutomationConsent::Undetermined:
    break;
  }
  return QStringLiteral("undetermined");
}

QString windowsFolder()
{
  const RLResult<QString> runtime = RLApplicationRuntimeFolderPath();
  // An unavailable runtime folder gives an empty path, which callers treat as having no windows
  // folder.
  return runtime ? *runtime + QStringLiteral("/windows") : QString();
}

} // namespace

RLResult<RLFileDescriptor> lockFileExclusively(const QString &lockPath)
{
  // O_NOFOLLOW keeps the lock from being taken through a link placed at the path.
  RLFileDescriptor fd(::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd)
    return RLFailure(RLPOSIXErrorWithPath(errno, lockPath));
  // flock blocks until the lock is free and is retried when a signal interrupts it; the lock lasts
  // as long as the returned descriptor stays open.
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR)
      return RLFailure(RLPOSIXErrorWithPath(errno, lockPath));
  return fd;
}

QString platformRootFolder()
{
  const QString configured = qEnvironmentVariable("VELMORA_PLATFORM_ROOT");
  // A relative VELMORA_PLATFORM_ROOT is ignored, and the default folder is used instead.
  if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
    return QDir::cleanPath(configured);
  return RLStandardFolderPath(RLStandardFolder::Data) + QStringLiteral("/velmora/platform");
}

QString factsFilePath()
{
  return platformRootFolder() + QStringLiteral("/System/Facts.plist");
}

QVariantMap facts()
{
  const QString path = factsFilePath();
  // The stat is done outside the lock; the cache is rebuilt only when the path or the stamp
  // differs from the cached one.
  const Stamp stamp = stampOf(path);
  return gCache.write([&](FactsCache &cache) {
    if (cache.path != path || !(cache.stamp == stamp)) {
      cache.path = path;
      cache.stamp = stamp;
      // A file that cannot be read or does not hold a dictionary yields an empty map rather than
      // an error.
      cache.facts = stamp.size < 0 ? QVariantMap() : RLPropertyList::readFile(path).value_or(QVariant()).toMap();
    }
    return cache.facts;
  });
}

RLResult<> setFact(const QString &key, const QVariant &value)
{
  const QString path = factsFilePath();
  const QString folder = QFileInfo(path).path();
  if (auto made = makePrivateFolders(folder); !made)
    return made;
  // The lock serialises this whole read, change and write against other setFact calls.
  auto lock = lockFileExclusively(folder + QStringLiteral("/.Facts.lock"));
  if (!lock)
    return RLFailure(lock.error());
  QVariantMap current;
  // A missing file starts from an empty dictionary.
  if (QFileInfo::exists(path)) {
    // An unreadable file is reported, not replaced by one that holds only this fact.
    const RLResult<QVariant> read = RLPropertyList::readFile(path);
    if (!read)
      return RLFailure(read.error());
    current = read->toMap();
  }
  // An invalid QVariant removes the key instead of storing it.
  if (value.isValid())
    current.insert(key, value);
  else
    current.remove(key);
  const RLResult<QByteArray> data = RLPropertyList::dataFromValue(current, RLPropertyListFormat::XML);
  if (!data)
    return RLFailure(data.error());
  return RLWriteFileAtomically(path, *data, RLWriteMode::Replace, 0600);
}

QString systemVersionString()
{
  const QString value = facts().value(QStringLiteral("ProductVersion")).toString();
  // An absent or empty fact falls back to the built-in default.
  return value.isEmpty() ? QString::fromLatin1(DefaultProductVersion) : value;
}

QString systemBuildVersionString()
{
  const QString value = facts().value(QStringLiteral("ProductBuildVersion")).toString();
  return value.isEmpty() ? QString::fromLatin1(DefaultProductBuildVersion) : value;
}

std::optional<qint64> photoLibraryModelVersion()
{
  const QVariant value = facts().value(QStringLiteral("PhotoLibraryModelVersion"));
  // Only an absent fact takes the default; a present value that is not a number converts to 0 and,
  // like any value of zero or below, gives nullopt.
  const qint64 version = value.isValid() ? value.toLongLong() : DefaultPhotoLibraryModelVersion;
  if (version <= 0)
    return std::nullopt;
  return version;
}

bool photoLibraryPathManagerAvailable()
{
  return facts()
      .value(QStringLiteral("PhotoLibraryPathManager"))
      .toMap()
      .value(QStringLiteral("available"), true)
      .toBool();
}

std::optional<QString> systemPhotoLibraryPath()
{
  if (!photoLibraryPathManagerAvailable())
    return std::nullopt;
  const QString path = facts()
                           .value(QStringLiteral("PhotoLibraryPathManager"))
                           .toMap()
                           .value(QStringLiteral("systemLibraryPath"))
                           .toString();
  if (path.isEmpty())
    return std::nullopt;
  return path;
}

void enableMultiLibraryMode()
{
  gMultiLibraryMode = true;
}

bool isMultiLibraryModeEnabled()
{
  return gMultiLibraryMode.load();
}

std::optional<QString> machineIdentifier()
{
  QString value = facts().value(QStringLiteral("MachineIdentifier")).toString();
  if (value.isEmpty()) {
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      QFile file(QString::fromLatin1(path));
      if (!file.open(QIODevice::ReadOnly))
        continue;
      // A 32-character identifier is split 8-4-4-4-12, so "0123456789abcdef0123456789abcdef"
      // becomes "01234567-89AB-CDEF-0123-456789ABCDEF" once uppercased below.
      const QString hex = QString::fromLatin1(file.read(64)).trimmed();
      if (hex.size() == 32) {
        value = hex.left(8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-') +
                hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20);
        break;
      }
    }
  }
  if (value.isEmpty())
    return std::nullopt;
  return value.toUpper();
}

std::optional<VolumeFacts> volumeFactsForPath(const QString &path)
{
  if (path.isEmpty())
    return std::nullopt;
  // Overrides are tried on the nearest existing path first, then on the absolute path; mount
  // entries are matched on the existing path only.
  const QString existing = nearestExistingPath(path);
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  if (auto overridden = overriddenVolume(existing))
    return overridden;
  if (auto overridden = overriddenVolume(absolute))
    return overridden;
  const MountEntry *best = nullptr;
  const QList<MountEntry> entries = mountEntries();
  for (const MountEntry &entry : entries)
    if (isPathInside(existing, entry.mountPoint) && (!best || entry.mountPoint.size() >= best->mountPoint.size()))
      best = &entry;
  if (!best)
    return std::nullopt;
  VolumeFacts volume;
  volume.mountPoint = best->mountPoint;
  volume.fileSystemType = best->fileSystemType;
  volume.formatName = formatNameForType(best->fileSystemType);
  volume.isLocal = !isNetworkType(best->fileSystemType);
  // Network volumes are never reported as removable.
  volume.isRemovable = volume.isLocal && isRemovableDevice(best->device);
  volume.supportsFileLocking = !lacksFileLocking(best->fileSystemType);
  volume.isCaseSensitive = !ignoresCase(best->fileSystemType);
  return volume;
}

AutomationConsent automationConsent(const QString &targetBundleIdentifier)
{
  const QString state =
      facts().value(QStringLiteral("AutomationConsent")).toMap().value(targetBundleIdentifier).toString();
  if (state == QLatin1String("denied"))
    return AutomationConsent::Denied;
  if (state == QLatin1String("undetermined"))
    return AutomationConsent::Undetermined;
  // An absent or unrecognised state counts as granted.
  return AutomationConsent::Granted;
}

qint32 determinePermissionToAutomate(const QString &targetBundleIdentifier, bool askUserIfNeeded)
{
  switch (automationConsent(targetBundleIdentifier)) {
  case AutomationConsent::Granted:
    return 0;
  case AutomationConsent::Denied:
    return ErrAEEventNotPermitted;
  case AutomationConsent::Undetermined:
    break;
  }
  // Without permission to ask, an undetermined consent answers that the user would have to be
  // asked.
  if (!askUserIfNeeded)
    return ErrAEEventWouldRequireUserConsent;
  // The prompt's answer is read from the facts; any answer other than "granted" or "denied" leaves
  // the consent undetermined.
  const QString answer =
      facts().value(QStringLiteral("AutomationConsentPromptAnswers")).toMap().value(targetBundleIdentifier).toString();
  if (answer != QLatin1String("granted") && answer != QLatin1String("denied"))
    return ErrAEEventWouldRequireUserConsent;
  const AutomationConsent decided =
      answer == QLatin1String("granted") ? AutomationConsent::Granted : AutomationConsent::Denied;
  QVariantMap consent = facts().value(QStringLiteral("AutomationConsent")).toMap();
  consent.insert(targetBundleIdentifier, consentName(decided));
  (void)setFact(QStringLiteral("AutomationConsent"), consent);
  return decided == AutomationConsent::Granted ? 0 : ErrAEEventNotPermitted;
}

RLResult<> setProcessHasVisibleWindow(qint32 pid, bool visible)
{
  const QString folder = windowsFolder();
  if (folder.isEmpty())
    return RLFailure(RLPOSIXErrorWithPath(EACCES, RLStandardFolderPath(RLStandardFolder::Runtime)));
  if (auto made = makePrivateFolders(folder); !made)
    return made;
  // Each process has one file named by its pid; hiding removes it, and a file that is already gone
  // is not an error.
  const QString path = folder + QStringLiteral("/%1").arg(pid);
  if (!visible) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
      return RLFailure(RLPOSIXErrorWithPath(errno, path));
    return {};
  }
  return RLWriteFileAtomically(path, QByteArray::number(pid) + '\n', RLWriteMode::Replace, 0600);
}

QList<qint32> processesWithVisibleWindows()
{
  QList<qint32> pids;
  const QString folder = windowsFolder();
  if (folder.isEmpty())
    return pids;
  // Names are listed in sorted order, and names that are not positive numbers are skipped.
  for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
    bool ok = false;
    const qint32 pid = name.toInt(&ok);
    if (!ok || pid <= 0)
      continue;
    // A window of a process that has gone went with it.
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
      QFile::remove(folder + QLatin1Char('/') + name);
      continue;
    }
    pids.append(pid);
  }
  return pids;
}

} // namespace velmora::systemfacts
