/*
 * Maps preferences domains to property-list files beneath the emulated platform root and reads or
 * replaces each one whole. pathForDomain turns a domain into a path from the user name, the
 * container layout and, for by-host domains, the machine identifier; readDomain, writeDomain and
 * updateDomain resolve that path and answer EINVAL when it is empty. Every write goes through
 * writeUnlocked while a DomainLock is held. That lock is a hidden lock file beside the domain, so
 * updateDomain's read, change and write form one step with respect to other writers.
 */
#include "platform/preferences/PreferencesStore.h"

#include "foundation/core/RLAtomicFile.h"
#include "foundation/core/RLFileDescriptor.h"
#include "foundation/files/RLStandardPaths.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/systemfacts/SystemFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::preferences {
namespace {

// Makes the folder and its missing parents private to the user.
RLResult<> makePrivateFolder(const QString &folder)
{
  // An existing directory ends the recursion, so only the missing levels are created.
  if (QFileInfo(folder).isDir())
    return {};
  const QString parent = QFileInfo(folder).path();
  // The root's parent is itself, which stops the climb there.
  if (parent != folder)
    if (auto made = makePrivateFolder(parent); !made)
      return made;
  // EEXIST is tolerated because another process may create the folder between the check and mkdir;
  // only folders made here get 0700, and that mode is still reduced by the umask.
  if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
    return RLFailure(RLPOSIXErrorWithPath(errno, folder));
  return {};
}

// An exclusive lock of one domain file, held while the object lives: a lock file beside it.
class DomainLock
{
public:
  static RLResult<DomainLock> acquire(const QString &domainPath)
  {
    const QFileInfo info(domainPath);
    if (auto made = makePrivateFolder(info.path()); !made)
      return RLFailure(made.error());
    // For "/r/Users/ann/Library/Preferences/com.x.plist" the lock is
    // "/r/Users/ann/Library/Preferences/.com.x.plist.lock"; a separate file keeps the lock on an
    // inode that the domain file's replacement does not swap out.
    auto fd = systemfacts::lockFileExclusively(info.path() + QStringLiteral("/.") + info.fileName() +
                                               QStringLiteral(".lock"));
    if (!fd)
      return RLFailure(fd.error());
    // The descriptor moves into the lock, so the lock lasts exactly as long as the returned
    // object.
    return DomainLock(std::move(*fd));
  }

private:
  explicit DomainLock(RLFileDescriptor fd) : m_fd(std::move(fd)) {}
  RLFileDescriptor m_fd; // closing it releases the lock
};

// Callers must already hold the domain's lock; the dictionary is encoded in binary form and
// replaces the file atomically with mode 0600.
RLResult<> writeUnlocked(const QString &path, const QVariantMap &values)
{
  const RLResult<QByteArray> data = RLPropertyList::dataFromValue(values, RLPropertyListFormat::Binary);
  if (!data)
    return RLFailure(data.error());
  return RLWriteFileAtomically(path, *data, RLWriteMode::Replace, 0600);
}

RLError invalidDomainError(const QString &applicationID)
{
  return RLError::POSIXError(EINVAL, QStringLiteral("“%1” is not a valid preferences domain").arg(applicationID));
}

} // namespace

QString userName()
{
  // USER becomes a path segment under Users, so it is used only when it is a single valid name.
  const QString fromEnvironment = qEnvironmentVariable("USER");
  if (isValidApplicationID(fromEnvironment))
    return fromEnvironment;
  if (const std::optional<RLUserAccount> account = RLUserAccountForID(::geteuid()))
    if (isValidApplicationID(account->name))
      return account->name;
  // This is the last fallback, for example "user1000" for effective uid 1000.
  return QStringLiteral("user%1").arg(::geteuid());
}

QString homeFolder()
{
  return systemfacts::platformRootFolder() + QStringLiteral("/Users/") + userName();
}

QString userLibraryFolder()
{
  return homeFolder() + QStringLiteral("/Library");
}

QString localLibraryFolder()
{
  return systemfacts::platformRootFolder() + QStringLiteral("/Library");
}

QString containersFolder()
{
  return userLibraryFolder() + QStringLiteral("/Containers");
}

QString containerDataFolder(const QString &applicationID)
{
  return containersFolder() + QLatin1Char('/') + applicationID + QStringLiteral("/Data");
}

bool hasContainer(const QString &applicationID)
{
  // Validating first keeps an identifier such as ".." from naming a folder outside Containers.
  return isValidApplicationID(applicationID) &&
         QFileInfo(containersFolder() + QLatin1Char('/') + applicationID).isDir();
}

bool isValidApplicationID(const QString &applicationID)
{
  // These rules keep the identifier to one path component; a NUL would cut the encoded file name
  // short.
  return !applicationID.isEmpty() && applicationID != QLatin1String(".") && applicationID != QLatin1String("..") &&
         !applicationID.contains(QLatin1Char('/')) && !applicationID.contains(QChar(0));
}

QString pathForDomain(const Domain &domain)
{
  if (!isValidApplicationID(domain.applicationID))
    return QString();
  // A container domain ignores host and user and always uses the container's own Preferences
  // folder.
  if (domain.container)
    return containerDataFolder(domain.applicationID) + QStringLiteral("/Library/Preferences/") + domain.applicationID +
           QStringLiteral(".plist");
  const QString preferences =
      (domain.user == User::Any ? localLibraryFolder() : userLibraryFolder()) + QStringLiteral("/Preferences");
  if (domain.host == Host::Any)
    return preferences + QLatin1Char('/') + domain.applicationID + QStringLiteral(".plist");
  // A by-host domain without a machine identifier has no path, so callers report it as an invalid
  // domain.
  const std::optional<QString> machine = systemfacts::machineIdentifier();
  if (!machine)
    return QString();
  return preferences + QStringLiteral("/ByHost/") + domain.applicationID + QLatin1Char('.') + *machine +
         QStringLiteral(".plist");
}

RLResult<QVariantMap> readDomainFile(const QString &path)
{
  struct stat st;
  // stat is used first so that a missing file reads as an empty dictionary, while other failures
  // such as EACCES are returned as errors.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    if (errno == ENOENT)
      return QVariantMap();
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  }
  const RLResult<QVariant> read = RLPropertyList::readFile(path);
  if (!read)
    return RLFailure(read.error());
  const QVariant &value = *read;
  // A well-formed property list whose root is not a dictionary, such as an array, is reported as
  // corrupt rather than read as empty.
  if (value.typeId() != QMetaType::QVariantMap)
    return RLFailure(
        RLError::cocoaError(
            RLPropertyListReadCorruptError,
            QStringLiteral("The preferences file “%1” does not hold a dictionary.").arg(QFileInfo(path).fileName()))
            .withUserInfoValue(NSFilePathErrorKey, path));
  return value.toMap();
}

RLResult<> writeDomainFile(const QString &path, const QVariantMap &values)
{
  // flock is held per open file, so taking this lock again in a process that already holds it
  // would block; updateDomain therefore writes through writeUnlocked.
  auto lock = DomainLock::acquire(path);
  if (!lock)
    return RLFailure(lock.error());
  return writeUnlocked(path, values);
}

RLResult<QVariantMap> readDomain(const Domain &domain)
{
  const QString path = pathForDomain(domain);
  if (path.isEmpty())
    return RLFailure(invalidDomainError(domain.applicationID));
  return readDomainFile(path);
}

RLResult<> writeDomain(const Domain &domain, const QVariantMap &values)
{
  const QString path = pathForDomain(domain);
  if (path.isEmpty())
    return RLFailure(invalidDomainError(domain.applicationID));
  return writeDomainFile(path, values);
}

RLResult<> updateDomain(const Domain &domain, const std::function<bool(QVariantMap &values)> &change)
{
  const QString path = pathForDomain(domain);
  if (path.isEmpty())
    return RLFailure(invalidDomainError(domain.applicationID));
  // The lock is taken before reading, so no other writer can change the file between this read and
  // the write below.
  auto lock = DomainLock::acquire(path);
  if (!lock)
    return RLFailure(lock.error());
  auto current = readDomainFile(path);
  if (!current)
    return RLFailure(current.error());
  QVariantMap values = *current;
  // When change answers false nothing is written, and the lock is released on return.
  if (!change(values))
    return {};
  return writeUnlocked(path, values);
}

QString defaultsToolPath()
{
  const QString configured = qEnvironmentVariable("VELMORA_DEFAULTS_TOOL");
  if (!configured.isEmpty())
    return configured;
  // Without a QCoreApplication the program's folder is unknown, so the current folder is used
  // instead; a program in /opt/v/bin gives /opt/v/libexec/velmora-defaults.
  const QString programFolder =
      QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
  return QDir::cleanPath(programFolder + QStringLiteral("/../libexec/velmora-defaults"));
}

} // namespace velmora::preferences
