#include "platform/workspace/RLWorkspace.h"

#include "foundation/observation/RLNotificationCenter.h"
#include "foundation/runtime/RLMainThread.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

RLError posixError(int code, const QString &description, const QString &path = QString())
{
  QVariantMap info{{NSLocalizedDescriptionKey, description}};
  if (!path.isEmpty())
    info.insert(NSFilePathErrorKey, path);
  return RLError(NSPOSIXErrorDomain, code, info);
}

void setError(RLError *error, const RLError &value)
{
  if (error)
    *error = value;
}

// A folder only this user may enter: made 0700 when missing; refused when it is a link, another user's, or open
// to others.
bool ensurePrivateFolder(const QString &path, RLError *error)
{
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    setError(error, posixError(errno, QStringLiteral("Could not create the folder %1").arg(path), path));
    return false;
  }
  struct stat st;
  if (::lstat(native.constData(), &st) != 0) {
    setError(error, posixError(errno, QStringLiteral("Could not read the folder %1").arg(path), path));
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    setError(error, posixError(EPERM, QStringLiteral("The folder %1 is not private to this user").arg(path), path));
    return false;
  }
  return true;
}

QString registryFolder(RLError *error)
{
  const QString runtime = RLWorkspace::runtimeFolder(error);
  if (runtime.isEmpty())
    return QString();
  const QString folder = runtime + QStringLiteral("/applications");
  return ensurePrivateFolder(folder, error) ? folder : QString();
}

// Field 22 of /proc/<pid>/stat; 0 when the process does not exist or is a zombie.
quint64 processStartTime(qint32 pid)
{
  if (pid <= 0)
    return 0;
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly))
    return 0;
  const QByteArray stat = file.readAll();
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0)
    return 0;
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
    return 0;
  return fields.at(19).toULongLong();
}

QString entryPath(const QString &folder, qint32 pid)
{
  return folder + QStringLiteral("/%1.json").arg(pid);
}

bool writeEntry(const RLRunningApplication &app, RLError *error)
{
  const QString folder = registryFolder(error);
  if (folder.isEmpty())
    return false;
  QJsonObject entry{{QStringLiteral("pid"), app.processIdentifier},
                    {QStringLiteral("bundleIdentifier"), app.bundleIdentifier},
                    {QStringLiteral("name"), app.localizedName},
                    {QStringLiteral("path"), app.bundlePath},
                    {QStringLiteral("startTime"), QString::number(app.startTime)}};
  return RLWriteFileAtomically(entryPath(folder, app.processIdentifier),
                               QJsonDocument(entry).toJson(QJsonDocument::Compact), error, 0600);
}

std::optional<RLRunningApplication> readEntry(const QString &path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
    return std::nullopt;
  const QJsonObject entry = QJsonDocument::fromJson(file.readAll()).object();
  RLRunningApplication app;
  app.processIdentifier = entry.value(QStringLiteral("pid")).toInt();
  app.bundleIdentifier = entry.value(QStringLiteral("bundleIdentifier")).toString();
  app.localizedName = entry.value(QStringLiteral("name")).toString();
  app.bundlePath = entry.value(QStringLiteral("path")).toString();
  app.startTime = entry.value(QStringLiteral("startTime")).toString().toULongLong();
  if (app.processIdentifier <= 0 || app.bundleIdentifier.isEmpty())
    return std::nullopt;
  return app;
}

std::mutex gFoldersLock;
QStringList gFolders;

} // namespace

// ---------------------------------------------------------------------------------------------------------------

std::optional<RLApplicationBundle> RLApplicationBundle::bundleAtPath(const QString &path, RLError *error)
{
  setError(error, RLError());
  const QString folder = QFileInfo(path).absoluteFilePath();
  const QString plistPath = folder + QStringLiteral("/Info.plist");
  RLError readError;
  const QVariantMap info = RLPropertyList::readFile(plistPath, nullptr, &readError).toMap();
  if (readError || info.isEmpty()) {
    setError(error,
             readError ? readError : posixError(ENOENT, QStringLiteral("%1 is not an application").arg(path), path));
    return std::nullopt;
  }
  RLApplicationBundle bundle;
  bundle.path = folder;
  bundle.bundleIdentifier = info.value(QStringLiteral("CFBundleIdentifier")).toString();
  bundle.name = info.value(QStringLiteral("CFBundleName")).toString();
  bundle.version = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
  bundle.executable = info.value(QStringLiteral("CFBundleExecutable")).toString();
  // The program must lie inside the application's folder.
  const bool executableInside = !bundle.executable.isEmpty() && !bundle.executable.contains(QLatin1Char('/')) &&
                                bundle.executable != QLatin1String("..") && bundle.executable != QLatin1String(".");
  if (bundle.bundleIdentifier.isEmpty() || !executableInside) {
    setError(error, posixError(EINVAL, QStringLiteral("%1 has no valid identifier or program").arg(path), path));
    return std::nullopt;
  }
  if (bundle.name.isEmpty())
    bundle.name = QFileInfo(folder).completeBaseName();
  return bundle;
}

QString RLApplicationBundle::executablePath() const
{
  return path + QLatin1Char('/') + executable;
}

bool RLRunningApplication::isTerminated() const
{
  const quint64 now = processStartTime(processIdentifier);
  return now == 0 || (startTime != 0 && now != startTime);
}

bool RLRunningApplication::terminate() const
{
  return !isTerminated() && ::kill(processIdentifier, SIGTERM) == 0;
}

bool RLRunningApplication::forceTerminate() const
{
  return !isTerminated() && ::kill(processIdentifier, SIGKILL) == 0;
}

bool RLRunningApplication::activate() const
{
  if (isTerminated())
    return false;
  const QString folder = registryFolder(nullptr);
  if (folder.isEmpty())
    return false;
  QFile file(folder + QStringLiteral("/%1.activate").arg(processIdentifier));
  if (!file.open(QIODevice::Append))
    return false;
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  return file.write("1\n") == 2;
}

// ---------------------------------------------------------------------------------------------------------------

QString RLWorkspace::runtimeFolder(RLError *error)
{
  setError(error, RLError());
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty() || !QDir::isAbsolutePath(base) || !ensurePrivateFolder(base, nullptr)) {
    base = QStringLiteral("/tmp/velmora-runtime-%1").arg(::geteuid());
    if (!ensurePrivateFolder(base, error))
      return QString();
  }
  const QString folder = base + QStringLiteral("/velmora");
  return ensurePrivateFolder(folder, error) ? folder : QString();
}

void RLWorkspace::addApplicationFolder(const QString &folder)
{
  std::lock_guard guard(gFoldersLock);
  const QString absolute = QFileInfo(folder).absoluteFilePath();
  if (!gFolders.contains(absolute))
    gFolders.append(absolute);
}

QStringList RLWorkspace::applicationFolders()
{
  QStringList folders;
  {
    std::lock_guard guard(gFoldersLock);
    folders = gFolders;
  }
  for (const QString &folder :
       qEnvironmentVariable("VELMORA_APPLICATIONS_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (!folders.contains(folder))
      folders.append(folder);
  return folders;
}

QString RLWorkspace::pathForApplicationWithBundleIdentifier(const QString &bundleIdentifier)
{
  for (const QString &folder : applicationFolders()) {
    if (auto bundle = RLApplicationBundle::bundleAtPath(folder); bundle) {
      if (bundle->bundleIdentifier == bundleIdentifier)
        return bundle->path;
      continue;
    }
    const QFileInfoList children = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &child : children) {
      if (auto bundle = RLApplicationBundle::bundleAtPath(child.absoluteFilePath());
          bundle && bundle->bundleIdentifier == bundleIdentifier)
        return bundle->path;
    }
  }
  return QString();
}

namespace {

void scanForChanges();

} // namespace

std::optional<RLRunningApplication>
RLWorkspace::openApplication(const QString &applicationPath, const RLOpenConfiguration &configuration, RLError *error)
{
  setError(error, RLError());
  auto bundle = RLApplicationBundle::bundleAtPath(applicationPath, error);
  if (!bundle)
    return std::nullopt;
  if (registryFolder(error).isEmpty())
    return std::nullopt;
  QProcess process;
  process.setProgram(bundle->executablePath());
  process.setArguments(configuration.arguments);
  process.setWorkingDirectory(bundle->path);
  if (configuration.environment) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(*configuration.environment);
    process.setProcessEnvironment(environment);
  }
  process.setStandardInputFile(QProcess::nullDevice());
  qint64 pid = 0;
  if (!process.startDetached(&pid) || pid <= 0) {
    setError(error, posixError(ENOEXEC, QStringLiteral("The application “%1” could not be launched.").arg(bundle->name),
                               bundle->executablePath()));
    return std::nullopt;
  }
  RLRunningApplication app;
  app.processIdentifier = qint32(pid);
  app.bundleIdentifier = bundle->bundleIdentifier;
  app.localizedName = bundle->name;
  app.bundlePath = bundle->path;
  app.startTime = processStartTime(app.processIdentifier);
  writeEntry(app, nullptr);
  RLPostToMainThread([] { scanForChanges(); });
  return app;
}

std::optional<RLRunningApplication> RLWorkspace::openURLsWithApplication(const QList<QUrl> &urls,
                                                                         const QString &applicationPath,
                                                                         const RLOpenConfiguration &configuration,
                                                                         RLError *error)
{
  setError(error, RLError());
  auto bundle = RLApplicationBundle::bundleAtPath(applicationPath, error);
  if (!bundle)
    return std::nullopt;
  QStringList paths;
  for (const QUrl &url : urls) {
    if (!url.isLocalFile()) {
      setError(error, posixError(EINVAL, QStringLiteral("“%1” is not a file.").arg(url.toString())));
      return std::nullopt;
    }
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    if (path.contains(QLatin1Char('\n'))) {
      setError(error, posixError(EINVAL, QStringLiteral("“%1” is not a valid path.").arg(path)));
      return std::nullopt;
    }
    paths.append(path);
  }
  const QList<RLRunningApplication> running = runningApplicationsWithBundleIdentifier(bundle->bundleIdentifier);
  if (!running.isEmpty()) {
    const RLRunningApplication &app = running.first();
    if (!paths.isEmpty()) {
      const QString folder = registryFolder(error);
      if (folder.isEmpty())
        return std::nullopt;
      QFile file(folder + QStringLiteral("/%1.open").arg(app.processIdentifier));
      if (!file.open(QIODevice::Append)) {
        setError(error, posixError(EACCES, QStringLiteral("Could not hand the documents to “%1”.").arg(bundle->name),
                                   file.fileName()));
        return std::nullopt;
      }
      file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
      file.write(paths.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
    if (configuration.activates)
      app.activate();
    return app;
  }
  RLOpenConfiguration launch = configuration;
  if (!paths.isEmpty())
    launch.arguments << QStringLiteral("--") << paths;
  return openApplication(applicationPath, launch, error);
}

QList<RLRunningApplication> RLWorkspace::runningApplications()
{
  QList<RLRunningApplication> apps;
  const QString folder = registryFolder(nullptr);
  if (folder.isEmpty())
    return apps;
  const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  for (const QFileInfo &info : entries) {
    auto app = readEntry(info.absoluteFilePath());
    if (!app || info.completeBaseName() != QString::number(app->processIdentifier))
      continue;
    if (app->isTerminated()) {
      // Only the entry of a process that has really gone is removed; a racing re-registration keeps its file.
      if (processStartTime(app->processIdentifier) != app->startTime || app->startTime == 0)
        QFile::remove(info.absoluteFilePath());
      QFile::remove(folder + QStringLiteral("/%1.activate").arg(app->processIdentifier));
      QFile::remove(folder + QStringLiteral("/%1.open").arg(app->processIdentifier));
      continue;
    }
    apps.append(*app);
  }
  std::sort(apps.begin(), apps.end(), [](const RLRunningApplication &a, const RLRunningApplication &b) {
    return a.startTime != b.startTime ? a.startTime < b.startTime : a.processIdentifier < b.processIdentifier;
  });
  return apps;
}

QList<RLRunningApplication> RLWorkspace::runningApplicationsWithBundleIdentifier(const QString &bundleIdentifier)
{
  QList<RLRunningApplication> matching;
  for (const RLRunningApplication &app : runningApplications())
    if (app.bundleIdentifier == bundleIdentifier)
      matching.append(app);
  return matching;
}

std::optional<RLRunningApplication> RLWorkspace::runningApplicationWithPid(qint32 pid)
{
  const QString folder = registryFolder(nullptr);
  if (folder.isEmpty())
    return std::nullopt;
  auto app = readEntry(entryPath(folder, pid));
  if (!app || app->processIdentifier != pid || app->isTerminated())
    return std::nullopt;
  return app;
}

bool RLWorkspace::registerCurrentProcess(const QString &bundleIdentifier, const QString &name, RLError *error)
{
  RLRunningApplication app;
  app.processIdentifier = qint32(::getpid());
  app.bundleIdentifier = bundleIdentifier;
  app.localizedName = name;
  app.bundlePath = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  app.startTime = processStartTime(app.processIdentifier);
  return writeEntry(app, error);
}

int RLWorkspace::takeActivationRequests()
{
  const QString folder = registryFolder(nullptr);
  if (folder.isEmpty())
    return 0;
  const QString path = folder + QStringLiteral("/%1.activate").arg(::getpid());
  const QString taken = path + QStringLiteral(".taken");
  if (!QFile::exists(path) || ::rename(QFile::encodeName(path).constData(), QFile::encodeName(taken).constData()) != 0)
    return 0;
  QFile file(taken);
  int count = 0;
  if (file.open(QIODevice::ReadOnly))
    count = int(file.readAll().count('\n'));
  QFile::remove(taken);
  return count;
}

QStringList RLWorkspace::takeOpenRequests()
{
  const QString folder = registryFolder(nullptr);
  if (folder.isEmpty())
    return {};
  const QString path = folder + QStringLiteral("/%1.open").arg(::getpid());
  const QString taken = path + QStringLiteral(".taken");
  if (!QFile::exists(path) || ::rename(QFile::encodeName(path).constData(), QFile::encodeName(taken).constData()) != 0)
    return {};
  QFile file(taken);
  QStringList paths;
  if (file.open(QIODevice::ReadOnly))
    paths = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QFile::remove(taken);
  return paths;
}

bool RLWorkspace::openURL(const QUrl &url, RLError *error)
{
  setError(error, RLError());
  if (!url.isValid() || url.scheme().isEmpty()) {
    setError(error, posixError(EINVAL, QStringLiteral("“%1” is not a valid URL.").arg(url.toString())));
    return false;
  }
  // A file is handed over by absolute path, any other URL in full: neither can be taken for an option.
  const QString argument =
      url.isLocalFile() ? QFileInfo(url.toLocalFile()).absoluteFilePath() : QString::fromUtf8(url.toEncoded());
  if (argument.startsWith(QLatin1Char('-'))) {
    setError(error, posixError(EINVAL, QStringLiteral("“%1” is not a valid URL.").arg(url.toString())));
    return false;
  }
  QProcess process;
  process.setProgram(QStringLiteral("xdg-open"));
  process.setArguments({argument});
  process.setStandardInputFile(QProcess::nullDevice());
  if (!process.startDetached()) {
    setError(error, posixError(ENOENT, QStringLiteral("No application could open “%1”.").arg(url.toString())));
    return false;
  }
  return true;
}

bool RLWorkspace::openFile(const QString &path, RLError *error)
{
  return openURL(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()), error);
}

// ---------------------------------------------------------------------------------------------------------------
// Launch and termination notifications

namespace {

struct Monitor
{
  std::shared_ptr<RLNotificationCenter> center = std::make_shared<RLNotificationCenter>();
  QHash<qint32, RLRunningApplication> known;
  QTimer *timer = nullptr;
};

Monitor &monitor()
{
  static Monitor *shared = new Monitor; // lives for the process; the timer may fire during shutdown
  return *shared;
}

std::once_flag gMonitorStarted;

QVariantMap userInfoFor(const RLRunningApplication &app)
{
  return {{RLWorkspaceApplicationPIDKey, app.processIdentifier},
          {RLWorkspaceApplicationBundleIdentifierKey, app.bundleIdentifier},
          {RLWorkspaceApplicationNameKey, app.localizedName},
          {RLWorkspaceApplicationPathKey, app.bundlePath}};
}

void scanForChanges()
{
  Monitor &m = monitor();
  if (!m.timer)
    return;
  QHash<qint32, RLRunningApplication> now;
  for (const RLRunningApplication &app : RLWorkspace::runningApplications())
    now.insert(app.processIdentifier, app);
  const auto previous = m.known;
  m.known = now;
  for (const RLRunningApplication &app : previous)
    if (!now.contains(app.processIdentifier) || now.value(app.processIdentifier).startTime != app.startTime)
      m.center->postNotificationName(RLWorkspaceDidTerminateApplicationNotification, nullptr, userInfoFor(app));
  for (const RLRunningApplication &app : now)
    if (!previous.contains(app.processIdentifier) || previous.value(app.processIdentifier).startTime != app.startTime)
      m.center->postNotificationName(RLWorkspaceDidLaunchApplicationNotification, nullptr, userInfoFor(app));
}

} // namespace

std::shared_ptr<RLNotificationCenter> RLWorkspace::notificationCenter()
{
  std::call_once(gMonitorStarted, [] {
    RLRunOnMainThreadAndWait([] {
      Monitor &m = monitor();
      for (const RLRunningApplication &app : runningApplications())
        m.known.insert(app.processIdentifier, app);
      m.timer = new QTimer;
      m.timer->setInterval(100);
      QObject::connect(m.timer, &QTimer::timeout, [] { scanForChanges(); });
      m.timer->start();
    });
  });
  return monitor().center;
}

} // namespace velmora
