/*
 * Reads and writes another application's preferences by one of three routes: a domain of the
 * preferences service, the domain of a sandboxed application kept in its container, or a plain
 * property-list file. readPropertyList and writePropertyList choose the route from the object's
 * application identifier, user and container flag, and the two do not choose it the same way. The
 * container route goes to the service directly, or, when the process-wide flag is off, through an
 * external tool that exports or imports the domain by way of a private exchange file. ExchangeFile
 * creates that file and removes it when the object goes, so the file lasts for exactly one tool
 * run and its read-back. userPreferencesForPath goes the other way, from a file path back to an
 * object, by working out which standard preferences folder holds the file.
 */
#include "appfoundation/appcontrol/RLUserPreferences.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/files/RLStandardPaths.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/preferences/PreferencesStore.h"
#include "platform/systemfacts/SystemFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

// Process-wide switch between the direct and the tool-based container routes; atomic, so one
// thread can set it while others read it.
std::atomic<bool> gContainerFunctionsAvailable{true};

QStringList components(const QString &path)
{
  // cleanPath also folds "." and ".." by text alone, without following links, so "/a//b/./c/" and
  // "/a/b/c" both give [a, b, c].
  return QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Whether the folder's components begin the path's components (a folder contains itself).
bool containsPath(const QString &folder, const QString &path)
{
  const QStringList base = components(folder);
  const QStringList full = components(path);
  // Components are compared whole, so "/L/PreferencesOld/x" is not counted as inside
  // "/L/Preferences", while "/L/Preferences/ByHost/x.plist" is, since its first two components are
  // [L, Preferences].
  return base.size() <= full.size() && full.mid(0, base.size()) == base;
}

QString relativePath(const QString &folder, const QString &path)
{
  // Drops as many leading components as the folder has and does not check that they match, so
  // callers test containsPath first. Example: "/L/Preferences" and "/L/Preferences/ByHost/x.plist"
  // give "ByHost/x.plist".
  return components(path).mid(components(folder).size()).join(QLatin1Char('/'));
}

preferences::Domain domainOf(const QString &applicationID, const QString &host, const QString &user, bool container)
{
  preferences::Domain domain;
  domain.applicationID = applicationID;
  // Only the current-host constant gives Host::Current; any other host name, a specific one
  // included, gives Host::Any.
  domain.host = host == RLPreferencesCurrentHost ? preferences::Host::Current : preferences::Host::Any;
  // Only the any-user constant gives User::Any; any other user name gives User::Current.
  domain.user = user == RLPreferencesAnyUser ? preferences::User::Any : preferences::User::Current;
  domain.container = container;
  return domain;
}

RLError toolError(const QString &applicationID, int status)
{
  // status is the tool's exit code, or -1 when runTool could not start it, stopped it after its
  // time limit, or it crashed; it is passed on as the POSIX code.
  return RLError::POSIXError(status,
                             RLLocalizedString(QStringLiteral("Unable to read sandboxed prefs for domain %@ (%d)"),
                                               QString(), applicationID, qint64(status)));
}

// A file private to the user for exchanging a domain with the export tool: made new (never an existing name or a
// link) in a folder only the user may enter, and removed when the object goes.
class ExchangeFile
{
public:
  // The folder is made and checked before the file, so that the file's privacy does not depend on
  // a folder someone else could enter or replace.
  static RLResult<ExchangeFile> create(const QString &applicationID)
  {
    const RLResult<QString> runtime = RLApplicationRuntimeFolderPath();
    if (!runtime)
      return RLFailure(runtime.error());
    const QString folder = *runtime + QStringLiteral("/preferences-exchange");
    // EEXIST is accepted so that a folder left by an earlier run is reused, but only if it passes
    // the checks below.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
      return RLFailure(RLPOSIXErrorWithPath(errno, folder));
    struct stat st;
    // lstat does not follow links, so a link, or a non-folder, standing at the folder's name fails
    // here, as does a folder owned by another user or one that grants any group or other
    // permission; each of these gives EPERM.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
      return RLFailure(RLPOSIXErrorWithPath(EPERM, folder));
    // A fresh UUID in the name keeps two exchanges for the same domain, running at once, from
    // sharing a file.
    const QString path = folder + QLatin1Char('/') + QStringLiteral("%1-%2.plist").arg(applicationID, UUIDString());
    RLFileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
      return RLFailure(RLPOSIXErrorWithPath(errno, path));
    return ExchangeFile(path);
  }
  // The source is left with an empty path, so only the object moved into removes the file.
  ExchangeFile(ExchangeFile &&other) noexcept : m_path(std::exchange(other.m_path, QString())) {}
  ExchangeFile(const ExchangeFile &) = delete;
  ~ExchangeFile()
  {
    // Runs on every return of a caller, failures after the tool ran included, so no exchange file
    // outlives its use.
    if (!m_path.isEmpty())
      ::unlink(QFile::encodeName(m_path).constData());
  }
  const QString &path() const { return m_path; }

private:
  // Private, so an ExchangeFile exists only once create has made its file.
  explicit ExchangeFile(QString path) : m_path(std::move(path)) {}
  QString m_path;
};

// Runs the export/import tool (an argument vector, no shell); answers its exit status, or -1 when it did not run.
int runTool(const QStringList &arguments)
{
  QProcess tool;
  tool.setProgram(preferences::defaultsToolPath());
  tool.setArguments(arguments);
  // Input comes from the null device, so a tool that reads standard input gets end of input at
  // once instead of waiting.
  tool.setStandardInputFile(QProcess::nullDevice());
  tool.start();
  // 30 seconds to start and 60 to finish; after the second limit the tool is killed and given 5
  // more seconds to be reaped.
  if (!tool.waitForStarted(30000))
    return -1;
  // Bounded: a tool that never ends must not hold its caller (the poller) for ever.
  if (!tool.waitForFinished(60000)) {
    tool.kill();
    tool.waitForFinished(5000);
    return -1;
  }
  // A crash answers -1, never the exit code left by a crashed process.
  return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

RLResult<QVariantMap> dictionaryFrom(const QVariant &value, const QString &path)
{
  // An array or a single value at the top level fails with a corrupt-read error that carries the
  // path.
  if (value.typeId() != QMetaType::QVariantMap)
    return RLFailure(RLError::cocoaError(RLPropertyListReadCorruptError,
                                         QStringLiteral("The preferences at “%1” do not hold a dictionary.").arg(path))
                         .withUserInfoValue(NSFilePathErrorKey, path));
  return value.toMap();
}

} // namespace

// Empty host and user names fall back to any host and the current user; any other name is kept as
// given.
RLUserPreferences::RLUserPreferences(std::optional<QString> applicationID, const QString &hostName,
                                     const QString &userName, bool isContainer, std::optional<QString> plistFilePath)
    : m_applicationID(std::move(applicationID)), m_hostName(hostName.isEmpty() ? RLPreferencesAnyHost : hostName),
      m_userName(userName.isEmpty() ? RLPreferencesCurrentUser : userName), m_isContainer(isContainer),
      m_plistFilePath(std::move(plistFilePath))
{}

std::shared_ptr<RLUserPreferences> RLUserPreferences::withPlistFilePath(const QString &path)
{
  // No application identifier and no container, so readPropertyList and writePropertyList both go
  // to the file at `path`.
  return std::make_shared<RLUserPreferences>(std::nullopt, RLPreferencesAnyHost, RLPreferencesCurrentUser, false, path);
}

std::shared_ptr<RLUserPreferences> RLUserPreferences::withPlistFileURL(const QUrl &url)
{
  return withPlistFilePath(url.toLocalFile());
}

std::optional<QString> RLUserPreferences::machineUUID()
{
  // A function-local static, so the identifier is queried on the first call only; later calls
  // return the cached value, nullopt included.
  static const std::optional<QString> uuid = systemfacts::machineIdentifier();
  return uuid;
}

QString RLUserPreferences::anyHostSystemPrefsPath()
{
  return preferences::localLibraryFolder() + QStringLiteral("/Preferences");
}

QString RLUserPreferences::currentHostSystemPrefsPath()
{
  return preferences::localLibraryFolder() + QStringLiteral("/Preferences/ByHost");
}

QString RLUserPreferences::anyHostUserPrefsPath()
{
  return preferences::userLibraryFolder() + QStringLiteral("/Preferences");
}

QString RLUserPreferences::currentHostUserPrefsPath()
{
  return preferences::userLibraryFolder() + QStringLiteral("/Preferences/ByHost");
}

QString RLUserPreferences::containersPath()
{
  return preferences::containersFolder();
}

QString RLUserPreferences::containerPathForApplicationID(const QString &applicationID)
{
  // Example: "org.sample.Tool" gives "<containers>/org.sample.Tool/Data".
  return containersPath() + QLatin1Char('/') + applicationID + QStringLiteral("/Data");
}

QString RLUserPreferences::prefsPathForContainerApplicationID(const QString &applicationID)
{
  return containerPathForApplicationID(applicationID) + QStringLiteral("/Library/Preferences/") + applicationID +
         QStringLiteral(".plist");
}

QString RLUserPreferences::containerPath() const
{
  return containerPathForApplicationID(m_applicationID.value_or(QString()));
}

std::shared_ptr<RLUserPreferences> RLUserPreferences::userPreferencesForPath(const QString &path)
{
  const QFileInfo info(path);
  if (info.suffix() != QLatin1String("plist"))
    return nullptr;
  QString applicationID = info.completeBaseName();
  // Files by host are named "<id>.<machine>.plist". When the base name ends with the machine
  // identifier and is longer than it, the identifier and the one separator character before it are
  // chopped: "org.sample.Tool.ABCD" with machine "ABCD" gives "org.sample.Tool".
  if (const std::optional<QString> machine = machineUUID();
      machine && applicationID.endsWith(*machine) && applicationID.size() > machine->size())
    applicationID.chop(machine->size() + 1);
  if (!preferences::isValidApplicationID(applicationID))
    return nullptr;

  // The ByHost folder lies inside the plain folder, so it is tested first. A file at any depth
  // below ByHost is current-host; anywhere else it must sit directly in the plain folder
  // ("sub/x.plist" contains '/' and is refused) and is any-host.
  auto classify = [&](const QString &plainFolder, const QString &byHostFolder,
                      const QString &user) -> std::shared_ptr<RLUserPreferences> {
    QString host = RLPreferencesCurrentHost;
    if (!containsPath(byHostFolder, path)) {
      if (relativePath(plainFolder, path).contains(QLatin1Char('/')))
        return nullptr;
      host = RLPreferencesAnyHost;
    }
    return std::make_shared<RLUserPreferences>(applicationID, host, user, false, path);
  };
  // System folders are tested before user folders, so a path inside both is classed as system and
  // read for any user.
  if (containsPath(anyHostSystemPrefsPath(), path))
    return classify(anyHostSystemPrefsPath(), currentHostSystemPrefsPath(), RLPreferencesAnyUser);
  if (containsPath(anyHostUserPrefsPath(), path))
    return classify(anyHostUserPrefsPath(), currentHostUserPrefsPath(), RLPreferencesCurrentUser);
  if (containsPath(containersPath(), path)) {
    // The identifier comes from the file name, so the container folder must carry the same
    // identifier; a file placed in another application's container, or in a deeper folder, is
    // refused.
    const QString expected =
        QStringLiteral("%1/%2/Data/Library/Preferences/%3").arg(containersPath(), applicationID, info.fileName());
    if (QDir::cleanPath(path) != QDir::cleanPath(expected))
      return nullptr;
    return std::make_shared<RLUserPreferences>(applicationID, RLPreferencesAnyHost, RLPreferencesCurrentUser, true,
                                               path);
  }
  return nullptr;
}

RLResult<QVariantMap> RLUserPreferences::readPropertyList() const
{
  // Order of precedence: container first, then the service for a named domain that is not
  // any-user; everything else, an any-user domain with an identifier included, reads
  // m_plistFilePath.
  if (m_isContainer)
    return readContainerDefaults();
  if (m_applicationID && m_userName != RLPreferencesAnyUser)
    return readCFPrefs();
  return readPlistFile();
}

RLResult<QVariantMap> RLUserPreferences::readContainerDefaults() const
{
  return containerFunctionsAvailable() ? readContainerDefaultsDirect() : readContainerDefaultsCLI();
}

RLResult<QVariantMap> RLUserPreferences::readContainerDefaultsDirect() const
{
  return preferences::readDomain(domainOf(m_applicationID.value_or(QString()), m_hostName, m_userName, true));
}

RLResult<QVariantMap> RLUserPreferences::readContainerDefaultsCLI() const
{
  const QString applicationID = m_applicationID.value_or(QString());
  if (!preferences::isValidApplicationID(applicationID))
    return RLFailure(RLError::POSIXError(EINVAL));
  // A container that does not exist holds nothing (the tool would read the plain domain instead).
  if (!preferences::hasContainer(applicationID))
    return QVariantMap();
  auto exchange = ExchangeFile::create(applicationID);
  if (!exchange)
    return RLFailure(exchange.error());
  // The tool writes the exported domain into the exchange file; a non-zero status fails before
  // anything is read.
  const int status = runTool({QStringLiteral("export"), applicationID, exchange->path()});
  if (status != 0)
    return RLFailure(toolError(applicationID, status));
  // The exchange file is removed once `exchange` goes out of scope, after the dictionary has been
  // taken from it.
  const RLResult<QVariant> value = RLPropertyList::readFile(exchange->path());
  if (!value)
    return RLFailure(value.error());
  return dictionaryFrom(*value, exchange->path());
}

RLResult<QVariantMap> RLUserPreferences::readCFPrefs() const
{
  return preferences::readDomain(domainOf(m_applicationID.value_or(QString()), m_hostName, m_userName, false));
}

RLResult<QVariantMap> RLUserPreferences::readPlistFile() const
{
  const QString path = m_plistFilePath.value_or(QString());
  const RLResult<QVariant> value = RLPropertyList::readFile(path);
  if (!value) {
    // A missing file holds no preferences yet.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
      return QVariantMap();
    return RLFailure(value.error());
  }
  return dictionaryFrom(*value, path);
}

RLResult<QStringList> RLUserPreferences::keyList() const
{
  // Unlike readPropertyList, every object that is not a container goes to the service here, even
  // one made for a plain file.
  auto values = m_isContainer ? readContainerDefaults() : readCFPrefs();
  if (!values)
    return RLFailure(values.error());
  return values->keys();
}

RLResult<> RLUserPreferences::writePropertyList(const QVariantMap &values) const
{
  // Unlike reading, every non-container object with an identifier goes to writeCFPrefs, any-user
  // ones included, and writeCFPrefs refuses those.
  if (m_isContainer)
    return writeContainerDefaults(values);
  if (m_applicationID)
    return writeCFPrefs(values);
  return writePlistFile(values);
}

RLResult<> RLUserPreferences::writeContainerDefaults(const QVariantMap &values) const
{
  const QString applicationID = m_applicationID.value_or(QString());
  if (!preferences::isValidApplicationID(applicationID))
    return RLFailure(RLError::POSIXError(EINVAL));
  // Encoded before the exchange file exists, so a dictionary that cannot be encoded fails without
  // touching the disk.
  const RLResult<QByteArray> encoded = RLPropertyList::dataFromValue(values, RLPropertyListFormat::Binary);
  if (!encoded)
    return RLFailure(encoded.error());
  const QByteArray &data = *encoded;
  auto exchange = ExchangeFile::create(applicationID);
  if (!exchange)
    return RLFailure(exchange.error());
  QFile file(exchange->path());
  // Reopens by path the empty file that create made; a short write or a failed flush gives EIO.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() || !file.flush())
    return RLFailure(RLPOSIXErrorWithPath(EIO, exchange->path()));
  file.close();
  // The domain of a sandboxed application is its container's, made here when the application never ran.
  QDir().mkpath(containerPath() + QStringLiteral("/Library/Preferences"));
  const int status = runTool({QStringLiteral("import"), applicationID, exchange->path()});
  if (status != 0)
    return RLFailure(toolError(applicationID, status));
  return {};
}

RLResult<> RLUserPreferences::writeCFPrefs(const QVariantMap &values) const
{
  // Any-user domains are refused here with code 1004 in RLErrorDomain; nothing is written.
  if (m_userName == RLPreferencesAnyUser)
    return RLFailure(RLError::errorWithDomain(
        RLErrorDomain, 1004, RLLocalizedString(QStringLiteral("Cannot write global prefs"), QString()),
        RLLocalizedString(QStringLiteral("System protected preferences cannot be modified."), QString())));
  return preferences::writeDomain(domainOf(m_applicationID.value_or(QString()), m_hostName, m_userName, false), values);
}

RLResult<> RLUserPreferences::writePlistFile(const QVariantMap &values) const
{
  return preferences::writeDomainFile(m_plistFilePath.value_or(QString()), values);
}

bool RLUserPreferences::containerFunctionsAvailable()
{
  return gContainerFunctionsAvailable.load();
}

void RLUserPreferences::setContainerFunctionsAvailable(bool available)
{
  // Affects every object in the process from the next container read on.
  gContainerFunctionsAvailable = available;
}

} // namespace velmora
