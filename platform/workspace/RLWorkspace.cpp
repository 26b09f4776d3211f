/*
 * Keeps a registry of running applications as files in a private runtime folder, shared by every
 * process that uses the same folder, and launches, finds and signals those applications. Each
 * registered process has a "<pid>.json" entry holding its bundle identifier, name, path and kernel
 * start time; the start time tells a reused pid apart from the process that wrote the entry.
 * Requests between processes travel as lines appended to "<pid>.activate" and "<pid>.open" files,
 * which the target drains with takeActivationRequests and takeOpenRequests. A main-thread timer,
 * started by the first notificationCenter call, rereads the registry and the mount table every 100
 * ms and posts launch, termination, mount and unmount notifications by comparing each scan with
 * the previous one.
 */
#include "platform/workspace/RLWorkspace.h"

#include "foundation/core/RLAtomicFile.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/files/RLStandardPaths.h"
#include "foundation/observation/RLNotificationCenter.h"
#include "foundation/runtime/RLMainThread.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QCoreApplication>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// The folder is ensured on every call, so callers need not create it; a failure of the runtime
// folder or of its creation is passed on.
RLResult<QString> registryFolder()
{
  const RLResult<QString> runtime = RLApplicationRuntimeFolderPath();
  if (!runtime)
    return RLFailure(runtime.error());
  const QString folder = *runtime + QStringLiteral("/applications");
  if (RLResult<> made = RLEnsurePrivateFolder(folder); !made)
    return RLFailure(made.error());
  return folder;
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
  // The command name inside the parentheses may contain spaces or ')', so the fields are split
  // only after the last ')'. mid(close + 2) skips ") ", which makes field 3 (the state) index 0
  // and field 22 (the start time) index 19.
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0)
    return 0;
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  // State Z or X means only the process-table entry is left, so the process counts as gone.
  if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
    return 0;
  return fields.at(19).toULongLong();
}

QString entryPath(const QString &folder, qint32 pid)
{
  return folder + QStringLiteral("/%1.json").arg(pid);
}

RLResult<> writeEntry(const RLRunningApplication &app)
{
  const RLResult<QString> folder = registryFolder();
  if (!folder)
    return RLFailure(folder.error());
  QJsonObject entry{{QStringLiteral("pid"), app.processIdentifier},
                    {QStringLiteral("bundleIdentifier"), app.bundleIdentifier},
                    {QStringLiteral("name"), app.localizedName},
                    {QStringLiteral("path"), app.bundlePath},
                    {QStringLiteral("startTime"), QString::number(app.startTime)}};
  // The entry is replaced atomically with mode 0600, so a reader sees either the old entry or the
  // new one.
  return RLWriteFileAtomically(entryPath(*folder, app.processIdentifier),
                               QJsonDocument(entry).toJson(QJsonDocument::Compact), RLWriteMode::Replace, 0600);
}

std::optional<RLRunningApplication> readEntry(const QString &path)
{
  QFile file(path);
  // Files over 64 KiB are refused. Malformed JSON gives an empty object, which then fails the
  // check below.
  if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
    return std::nullopt;
  const QJsonObject entry = QJsonDocument::fromJson(file.readAll()).object();
  RLRunningApplication app;
  app.processIdentifier = entry.value(QStringLiteral("pid")).toInt();
  app.bundleIdentifier = entry.value(QStringLiteral("bundleIdentifier")).toString();
  app.localizedName = entry.value(QStringLiteral("name")).toString();
  app.bundlePath = entry.value(QStringLiteral("path")).toString();
  app.startTime = entry.value(QStringLiteral("startTime")).toString().toULongLong();
  // Every lookup keys on the pid and the bundle identifier, so an entry lacking either is ignored.
  if (app.processIdentifier <= 0 || app.bundleIdentifier.isEmpty())
    return std::nullopt;
  return app;
}

// Application folders added in this process, guarded for access from any thread;
// applicationFolders adds the environment's folders.
RLSynchronized<QStringList> gFolders;

} // namespace

// ---------------------------------------------------------------------------------------------------------------

RLResult<RLApplicationBundle> RLApplicationBundle::bundleAtPath(const QString &path)
{
  // A relative path is resolved against the current directory, so bundle.path is always absolute.
  const QString folder = QFileInfo(path).absoluteFilePath();
  const QString plistPath = folder + QStringLiteral("/Info.plist");
  const RLResult<QVariant> read = RLPropertyList::readFile(plistPath);
  if (!read)
    return RLFailure(read.error());
  // A root that is not a dictionary, or an empty dictionary, counts as no application.
  const QVariantMap info = read->toMap();
  if (info.isEmpty())
    return RLFailure(
        RLPOSIXErrorWithPath(ENOENT, path)
            .withUserInfoValue(NSLocalizedDescriptionKey, QStringLiteral("%1 is not an application").arg(path)));
  RLApplicationBundle bundle;
  bundle.path = folder;
  bundle.bundleIdentifier = info.value(QStringLiteral("CFBundleIdentifier")).toString();
  bundle.name = info.value(QStringLiteral("CFBundleName")).toString();
  bundle.version = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
  bundle.executable = info.value(QStringLiteral("CFBundleExecutable")).toString();
  // The program must lie inside the application's folder.
  const bool executableInside = !bundle.executable.isEmpty() && !bundle.executable.contains(QLatin1Char('/')) &&
                                bundle.executable != QLatin1String("..") && bundle.executable != QLatin1String(".");
  if (bundle.bundleIdentifier.isEmpty() || !executableInside)
    return RLFailure(RLPOSIXErrorWithPath(EINVAL, path)
                         .withUserInfoValue(NSLocalizedDescriptionKey,
                                            QStringLiteral("%1 has no valid identifier or program").arg(path)));
  // The name falls back to the folder name without its extension: "/Apps/Viewer.app" gives
  // "Viewer".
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
  // A recorded start time of 0 means it was unknown, so only the process's existence is checked.
  // Otherwise a different start time means the pid now belongs to another process: a record with
  // 5000 whose pid now reports 7200 is terminated.
  return now == 0 || (startTime != 0 && now != startTime);
}

bool RLRunningApplication::terminate() const
{
  // The check keeps the signal from going to a process that merely reuses the pid of a recorded
  // one.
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
  const RLResult<QString> folder = registryFolder();
  if (!folder)
    return false;
  // An activation request is one line appended to "<pid>.activate"; takeActivationRequests counts
  // the lines. The file is restricted to its owner whether or not it existed before.
  QFile file(*folder + QStringLiteral("/%1.activate").arg(processIdentifier));
  if (!file.open(QIODevice::Append))
    return false;
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  // True only when the whole two-byte line was written.
  return file.write("1\n") == 2;
}

// ---------------------------------------------------------------------------------------------------------------

void RLWorkspace::addApplicationFolder(const QString &folder)
{
  const QString absolute = QFileInfo(folder).absoluteFilePath();
  // Duplicates are skipped, so adding a folder again leaves the search order unchanged.
  gFolders.write([&](QStringList &folders) {
    if (!folders.contains(absolute))
      folders.append(absolute);
  });
}

QStringList RLWorkspace::applicationFolders()
{
  // Folders added in this process come first, then any of VELMORA_APPLICATIONS_PATH
  // (colon-separated, empty parts dropped) not already listed; the environment's entries are not
  // made absolute.
  QStringList folders = gFolders.get();
  for (const QString &folder :
       qEnvironmentVariable("VELMORA_APPLICATIONS_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (!folders.contains(folder))
      folders.append(folder);
  return folders;
}

QString RLWorkspace::pathForApplicationWithBundleIdentifier(const QString &bundleIdentifier)
{
  for (const QString &folder : applicationFolders()) {
    // A listed folder may itself be an application. If it is one with another identifier, its
    // children are not searched.
    if (auto bundle = RLApplicationBundle::bundleAtPath(folder); bundle) {
      if (bundle->bundleIdentifier == bundleIdentifier)
        return bundle->path;
      continue;
    }
    // Otherwise its direct subfolders are tried in name order and the first match wins; deeper
    // levels are not searched.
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

RLResult<RLRunningApplication> RLWorkspace::openApplication(const QString &applicationPath,
                                                            const RLOpenConfiguration &configuration)
{
  const RLResult<RLApplicationBundle> bundle = RLApplicationBundle::bundleAtPath(applicationPath);
  if (!bundle)
    return RLFailure(bundle.error());
  // The registry folder is ensured before launching, so the entry written after the launch has a
  // folder to go in.
  if (const RLResult<QString> folder = registryFolder(); !folder)
    return RLFailure(folder.error());
  QProcess process;
  process.setProgram(bundle->executablePath());
  process.setArguments(configuration.arguments);
  process.setWorkingDirectory(bundle->path);
  // The given variables are laid over this process's environment rather than replacing it.
  if (configuration.environment) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(*configuration.environment);
    process.setProcessEnvironment(environment);
  }
  process.setStandardInputFile(QProcess::nullDevice());
  qint64 pid = 0;
  if (!process.startDetached(&pid) || pid <= 0)
    return RLFailure(
        RLPOSIXErrorWithPath(ENOEXEC, bundle->executablePath())
            .withUserInfoValue(NSLocalizedDescriptionKey,
                               QStringLiteral("The application “%1” could not be launched.").arg(bundle->name)));
  RLRunningApplication app;
  app.processIdentifier = qint32(pid);
  app.bundleIdentifier = bundle->bundleIdentifier;
  app.localizedName = bundle->name;
  app.bundlePath = bundle->path;
  // Read right after the launch, so the entry stays tied to this process if its pid is later
  // reused; 0 if the process has already exited.
  app.startTime = processStartTime(app.processIdentifier);
  // The launch happened; an entry that cannot be written only hides the application from the registry.
  (void)writeEntry(app);
  // scanForChanges runs on the main thread, where the monitor lives, and does nothing until
  // notificationCenter has started the monitor; once started, watchers see the launch without
  // waiting for the next tick.
  RLPostToMainThread([] { scanForChanges(); });
  return app;
}

RLResult<RLRunningApplication> RLWorkspace::openURLsWithApplication(const QList<QUrl> &urls,
                                                                    const QString &applicationPath,
                                                                    const RLOpenConfiguration &configuration)
{
  RLResult<RLApplicationBundle> bundle = RLApplicationBundle::bundleAtPath(applicationPath);
  if (!bundle)
    return RLFailure(bundle.error());
  auto invalid = [](const QString &description) {
    return RLFailure(RLError(NSPOSIXErrorDomain, EINVAL, {{NSLocalizedDescriptionKey, description}}));
  };
  QStringList paths;
  for (const QUrl &url : urls) {
    // Only local files can be handed over. Each is made absolute, and a path containing a newline
    // is refused because open requests are separated by newlines.
    if (!url.isLocalFile())
      return invalid(QStringLiteral("“%1” is not a file.").arg(url.toString()));
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    if (path.contains(QLatin1Char('\n')))
      return invalid(QStringLiteral("“%1” is not a valid path.").arg(path));
    paths.append(path);
  }
  // If an instance with the bundle's identifier is running, it gets the documents instead of a new
  // launch; runningApplications sorts by start time, so the oldest instance is chosen.
  const QList<RLRunningApplication> running = runningApplicationsWithBundleIdentifier(bundle->bundleIdentifier);
  if (!running.isEmpty()) {
    const RLRunningApplication &app = running.first();
    if (!paths.isEmpty()) {
      const RLResult<QString> folder = registryFolder();
      if (!folder)
        return RLFailure(folder.error());
      // The paths are appended as lines to "<pid>.open" and wait there until the target calls
      // takeOpenRequests.
      QFile file(*folder + QStringLiteral("/%1.open").arg(app.processIdentifier));
      if (!file.open(QIODevice::Append))
        return RLFailure(
            RLPOSIXErrorWithPath(EACCES, file.fileName())
                .withUserInfoValue(NSLocalizedDescriptionKey,
                                   QStringLiteral("Could not hand the documents to “%1”.").arg(bundle->name)));
      file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
      file.write(paths.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
    // Activation is only requested, not awaited.
    if (configuration.activates)
      app.activate();
    return app;
  }
  RLOpenConfiguration launch = configuration;
  if (!paths.isEmpty())
    launch.arguments << QStringLiteral("--") << paths;
  return openApplication(applicationPath, launch);
}

QList<RLRunningApplication> RLWorkspace::runningApplications()
{
  QList<RLRunningApplication> apps;
  const RLResult<QString> registry = registryFolder();
  if (!registry)
    return apps;
  const QString &folder = *registry;
  // Only "*.json" files are read. An entry whose file name differs from the pid inside it is
  // skipped but left in place.
  const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  for (const QFileInfo &info : entries) {
    auto app = readEntry(info.absoluteFilePath());
    if (!app || info.completeBaseName() != QString::number(app->processIdentifier))
      continue;
    if (app->isTerminated()) {
      // Only the entry of a process that has really gone is removed; a racing re-registration keeps its file.
      if (processStartTime(app->processIdentifier) != app->startTime || app->startTime == 0)
        QFile::remove(info.absoluteFilePath());
      // The pending requests of a gone process are removed with it, so a later process that gets
      // the same pid does not receive them.
      QFile::remove(folder + QStringLiteral("/%1.activate").arg(app->processIdentifier));
      QFile::remove(folder + QStringLiteral("/%1.open").arg(app->processIdentifier));
      continue;
    }
    apps.append(*app);
  }
  // Oldest first, with ties broken by pid, so every caller sees the same order.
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
  const RLResult<QString> folder = registryFolder();
  if (!folder)
    return std::nullopt;
  // Only this pid's entry is read, without a folder scan, and nothing is removed when the process
  // has gone.
  auto app = readEntry(entryPath(*folder, pid));
  if (!app || app->processIdentifier != pid || app->isTerminated())
    return std::nullopt;
  return app;
}

RLResult<> RLWorkspace::registerCurrentProcess(const QString &bundleIdentifier, const QString &name)
{
  RLRunningApplication app;
  app.processIdentifier = qint32(::getpid());
  app.bundleIdentifier = bundleIdentifier;
  app.localizedName = name;
  // The program's own folder stands for the bundle path; without a QCoreApplication it stays
  // empty.
  app.bundlePath = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  // The start time lets other processes detect when this registration has outlived the process.
  app.startTime = processStartTime(app.processIdentifier);
  return writeEntry(app);
}

int RLWorkspace::takeActivationRequests()
{
  const RLResult<QString> folder = registryFolder();
  if (!folder)
    return 0;
  const QString path = *folder + QStringLiteral("/%1.activate").arg(::getpid());
  const QString taken = path + QStringLiteral(".taken");
  // Renaming to ".taken" claims the current requests in one step; requests added after the rename
  // start a fresh "<pid>.activate" and wait for the next call.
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
  const RLResult<QString> folder = registryFolder();
  if (!folder)
    return {};
  const QString path = *folder + QStringLiteral("/%1.open").arg(::getpid());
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

RLResult<> RLWorkspace::openURL(const QUrl &url)
{
  const RLError invalidURL(
      NSPOSIXErrorDomain, EINVAL,
      {{NSLocalizedDescriptionKey, QStringLiteral("“%1” is not a valid URL.").arg(url.toString())}});
  // A URL needs a scheme, because xdg-open picks the handler by the scheme or by the file.
  if (!url.isValid() || url.scheme().isEmpty())
    return RLFailure(invalidURL);
  // A file is handed over by absolute path, any other URL in full: neither can be taken for an option.
  const QString argument =
      url.isLocalFile() ? QFileInfo(url.toLocalFile()).absoluteFilePath() : QString::fromUtf8(url.toEncoded());
  if (argument.startsWith(QLatin1Char('-')))
    return RLFailure(invalidURL);
  QProcess process;
  process.setProgram(QStringLiteral("xdg-open"));
  process.setArguments({argument});
  process.setStandardInputFile(QProcess::nullDevice());
  // Fails only when xdg-open itself cannot be started; whether a handler for the URL exists is not
  // seen here.
  if (!process.startDetached())
    return RLFailure(
        RLError(NSPOSIXErrorDomain, ENOENT,
                {{NSLocalizedDescriptionKey, QStringLiteral("No application could open “%1”.").arg(url.toString())}}));
  return {};
}

RLResult<> RLWorkspace::openFile(const QString &path)
{
  return openURL(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

RLResult<> RLWorkspace::revealFileInFileManager(const QUrl &url)
{
  const QUrl item = url.adjusted(QUrl::StripTrailingSlash);
  // The freedesktop FileManager1 D-Bus service is asked to show the item. When the service is
  // missing or the call fails, the item's parent folder is opened instead through openFile.
  QDBusInterface fileManager(QStringLiteral("org.freedesktop.FileManager1"),
                             QStringLiteral("/org/freedesktop/FileManager1"),
                             QStringLiteral("org.freedesktop.FileManager1"));
  if (fileManager.isValid()) {
    const QDBusMessage reply = fileManager.call(QStringLiteral("ShowItems"), QStringList{item.toString()}, QString());
    if (reply.type() != QDBusMessage::ErrorMessage)
      return {};
  }
  return openFile(QFileInfo(item.toLocalFile()).absolutePath());
}

// ---------------------------------------------------------------------------------------------------------------
// Launch and termination notifications

namespace {

// State of the notification monitor, used on the main thread: the applications seen at the last
// scan, the timer that drives scans, and the mount table's descriptor with the mount points read
// last.
struct Monitor
{
  std::shared_ptr<RLNotificationCenter> center = std::make_shared<RLNotificationCenter>();
  QHash<qint32, RLRunningApplication> known;
  QTimer *timer = nullptr;
  int mountTable = -1; // /proc/self/mountinfo, polled for a change of the mount table
  QSet<QString> mountPoints;
};

// Field 5 of every line of the mount table, with the kernel's octal escapes ("\040" for a space) undone.
QSet<QString> readMountPoints(int fd)
{
  QByteArray table;
  char buffer[16384];
  // The descriptor stays open between scans, so each read starts again from offset 0; a seek or
  // read error gives an empty set.
  if (::lseek(fd, 0, SEEK_SET) != 0)
    return {};
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return {};
    }
    table.append(buffer, got);
  }
  QSet<QString> points;
  for (const QByteArray &line : table.split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 5)
      continue;
    const QByteArray &escaped = fields.at(4);
    QByteArray point;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
      // A backslash and three octal digits become one byte, so "/media/My\040Disk" yields
      // "/media/My Disk"; a backslash not followed by three octal digits is kept as it is.
      if (escaped.at(i) == '\\' && i + 3 < escaped.size()) {
        bool ok = false;
        const int code = escaped.mid(i + 1, 3).toInt(&ok, 8);
        if (ok) {
          point.append(char(code));
          i += 3;
          continue;
        }
      }
      point.append(escaped.at(i));
    }
    // Duplicate mount points collapse into one entry.
    points.insert(QString::fromUtf8(point));
  }
  return points;
}

// The kernel marks the mount table's file with POLLPRI when a file system comes or goes; reading it again clears
// the mark.
void scanMountTable(Monitor &m)
{
  if (m.mountTable < 0)
    return;
  pollfd entry{m.mountTable, POLLPRI, 0};
  // The zero timeout makes the check non-blocking. Without a mark the table is not reread, so an
  // unchanged table costs one poll per tick.
  if (::poll(&entry, 1, 0) <= 0 || !(entry.revents & (POLLPRI | POLLERR)))
    return;
  const QSet<QString> now = readMountPoints(m.mountTable);
  // Unmounts are posted before mounts. A point that went away and came back between two scans
  // posts nothing.
  const QSet<QString> previous = std::exchange(m.mountPoints, now);
  for (const QString &point : previous)
    if (!now.contains(point))
      m.center->postNotificationName(RLWorkspaceDidUnmountNotification, nullptr, {{RLWorkspaceVolumePathKey, point}});
  for (const QString &point : now)
    if (!previous.contains(point))
      m.center->postNotificationName(RLWorkspaceDidMountNotification, nullptr, {{RLWorkspaceVolumePathKey, point}});
}

Monitor &monitor()
{
  static Monitor *shared = new Monitor; // lives for the process; the timer may fire during shutdown
  return *shared;
}

// Lets notificationCenter start the monitor exactly once, however many threads call it.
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
  // A pid whose start time changed is reported as a termination of the old application and a
  // launch of the new one.
  const auto previous = m.known;
  m.known = now;
  for (const RLRunningApplication &app : previous)
    if (!now.contains(app.processIdentifier) || now.value(app.processIdentifier).startTime != app.startTime)
      m.center->postNotificationName(RLWorkspaceDidTerminateApplicationNotification, nullptr, userInfoFor(app));
  for (const RLRunningApplication &app : now)
    if (!previous.contains(app.processIdentifier) || previous.value(app.processIdentifier).startTime != app.startTime)
      m.center->postNotificationName(RLWorkspaceDidLaunchApplicationNotification, nullptr, userInfoFor(app));
  scanMountTable(m);
}

} // namespace

std::shared_ptr<RLNotificationCenter> RLWorkspace::notificationCenter()
{
  std::call_once(gMonitorStarted, [] {
    // Setup runs on the main thread, which owns the timer, and the caller waits for it.
    // Applications running now form the baseline, so they are not reported as launched.
    RLRunOnMainThreadAndWait([] {
      Monitor &m = monitor();
      for (const RLRunningApplication &app : runningApplications())
        m.known.insert(app.processIdentifier, app);
      // If the mount table cannot be opened, scanMountTable returns at once and no mount
      // notifications are posted.
      m.mountTable = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
      if (m.mountTable >= 0)
        m.mountPoints = readMountPoints(m.mountTable);
      // The timer is never deleted. Its 100 ms interval limits how late a notification arrives, as
      // long as the main thread runs its event loop.
      m.timer = new QTimer;
      m.timer->setInterval(100);
      QObject::connect(m.timer, &QTimer::timeout, [] { scanForChanges(); });
      m.timer->start();
    });
  });
  return monitor().center;
}

} // namespace velmora
