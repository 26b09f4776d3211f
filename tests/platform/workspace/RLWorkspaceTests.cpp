/*
 * Exercises RLWorkspace by building throwaway application folders, each holding an Info.plist and
 * a link to an existing system program as its executable. Tests cover bundle validation and
 * lookup, launching with arguments and environment, tracking and terminating running applications
 * along with their notifications, and the registry that tells processes apart by pid and start
 * time. They also cover handing files and URLs to an xdg-open found on a temporarily prefixed
 * PATH, and delivering documents to an already running instance. The fixture points
 * XDG_RUNTIME_DIR at one suite-wide temporary folder, and after each test it kills every process
 * the test launched through open().
 */
#include "platform/workspace/RLWorkspace.h"

#include "foundation/observation/RLNotificationCenter.h"
#include "foundation/runtime/RLMainThread.h"
#include "foundation/runtime/RLPropertyList.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace velmora;

namespace {

// Each test gets its own temporary folder for application folders, plus the list of pids it
// launched, which TearDown kills.
class RLWorkspaceTest : public ::testing::Test
{
protected:
  // Runs once before the suite's first test. The static local keeps the folder alive for the rest
  // of the program, so every test shares one runtime folder separate from the user's own.
  static void SetUpTestSuite()
  {
    static QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  }

  // SIGKILL even for processes a test already stopped, so a test that fails midway leaves nothing
  // running.
  void TearDown() override
  {
    for (qint32 pid : launched)
      ::kill(pid, SIGKILL);
  }

  // An application folder whose program is `program` (linked in) and whose Info.plist holds `info`.
  QString makeApplication(const QString &name, const QVariantMap &info, const QString &program)
  {
    const QString folder = dir.path() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    EXPECT_TRUE(RLPropertyList::writeFile(info, folder + QStringLiteral("/Info.plist"), RLPropertyListFormat::XML));
    // An empty program means no executable link is made; the refused-bundle cases use this.
    // Otherwise the link is named after CFBundleExecutable inside the folder.
    if (!program.isEmpty())
      QFile::link(program, folder + QLatin1Char('/') + info.value(QStringLiteral("CFBundleExecutable")).toString());
    return folder;
  }

  // Every application gets the name "Tool" and version "2.1", which is why localizedName and name
  // checks expect "Tool" whatever the folder is called.
  QVariantMap infoFor(const QString &identifier, const QString &executable)
  {
    return {{QStringLiteral("CFBundleIdentifier"), identifier},
            {QStringLiteral("CFBundleName"), QStringLiteral("Tool")},
            {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.1")},
            {QStringLiteral("CFBundleExecutable"), executable}};
  }

  // Records the pid for TearDown before returning. On failure the error's long description goes
  // into the test log and nullopt comes back, so callers ASSERT on the result.
  std::optional<RLRunningApplication> open(const QString &folder, const RLOpenConfiguration &configuration)
  {
    auto app = RLWorkspace::openApplication(folder, configuration);
    EXPECT_TRUE(app.has_value()) << app.errorOrNone().longDescription().toStdString();
    if (!app)
      return std::nullopt;
    launched.append(app->processIdentifier);
    return *app;
  }

  QTemporaryDir dir;
  QList<qint32> launched;
};

} // namespace

TEST_F(RLWorkspaceTest, ApplicationFoldersAndInfo)
{
  // The one valid bundle in the folder, found later by its identifier.
  makeApplication(QStringLiteral("Tool.app"), infoFor(QStringLiteral("com.example.tool"), QStringLiteral("tool")),
                  QStringLiteral("/bin/true"));
  struct Case
  {
    const char *name;
    QString executable;
  };
  // Three executable values must each be refused: one that climbs out of the folder, one that is
  // an absolute path, and an empty one.
  const Case refused[] = {{"outside the folder", QStringLiteral("../tool")},
                          {"a path", QStringLiteral("/bin/true")},
                          {"missing", QString()}};
  for (const Case &c : refused) {
    const QString folder =
        makeApplication(QString::fromLatin1(c.name), infoFor(QStringLiteral("com.example.bad"), c.executable), {});
    const auto bundle = RLApplicationBundle::bundleAtPath(folder);
    EXPECT_FALSE(bundle.has_value()) << c.name;
    // Refusal has to carry an actual error, not just an empty result.
    EXPECT_TRUE(bundle.errorOrNone()) << c.name;
  }
  // A folder that does not exist is refused as well.
  EXPECT_FALSE(RLApplicationBundle::bundleAtPath(dir.path() + QStringLiteral("/nothing")).has_value());

  // Lookup by bundle identifier searches this folder. The refused folders carry com.example.bad,
  // so only Tool.app can match com.example.tool.
  RLWorkspace::addApplicationFolder(dir.path());
  const QString path = RLWorkspace::pathForApplicationWithBundleIdentifier(QStringLiteral("com.example.tool"));
  EXPECT_EQ(path, dir.path() + QStringLiteral("/Tool.app"));
  auto bundle = RLApplicationBundle::bundleAtPath(path);
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->name, QStringLiteral("Tool"));
  EXPECT_EQ(bundle->version, QStringLiteral("2.1"));
  // The executable path is the bundle folder joined with CFBundleExecutable.
  EXPECT_EQ(bundle->executablePath(), path + QStringLiteral("/tool"));
  EXPECT_TRUE(RLWorkspace::pathForApplicationWithBundleIdentifier(QStringLiteral("com.example.none")).isEmpty());
}

TEST_F(RLWorkspaceTest, LaunchPassesArgumentsAndEnvironment)
{
  // The program copies its own environment to the file named by its arguments.
  const QString folder =
      makeApplication(QStringLiteral("Copy.app"), infoFor(QStringLiteral("com.example.copy"), QStringLiteral("copy")),
                      QStringLiteral("/bin/cp"));
  // The space in the name checks that arguments reach the program whole, not split.
  const QString target = dir.path() + QStringLiteral("/environ with space");
  RLOpenConfiguration configuration;
  configuration.arguments = {QStringLiteral("/proc/self/environ"), target};
  QProcessEnvironment environment;
  // Shell syntax in the value must arrive literally, showing that no shell expands it.
  environment.insert(QStringLiteral("VELMORA_LAUNCH_CHECK"), QStringLiteral("yes; $(not a shell)"));
  configuration.environment = environment;
  ASSERT_TRUE(open(folder, configuration).has_value());
  // The launch returns before cp has finished, so the test polls until the copy has content.
  ASSERT_TRUE(velmora::test::waitUntil([&] { return QFileInfo(target).size() > 0; }));
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // /proc/self/environ separates its entries with NUL bytes, hence the split on '\0'.
  EXPECT_TRUE(file.readAll().split('\0').contains("VELMORA_LAUNCH_CHECK=yes; $(not a shell)"));
}

TEST_F(RLWorkspaceTest, RunningApplicationsTerminationAndNotifications)
{
  auto center = RLWorkspace::notificationCenter();
  std::mutex lock;
  QList<QPair<QString, qint32>> seen;
  // An empty name and a null object observe every workspace notification. Handlers must run on the
  // main thread. The mutex guards `seen` against the polling closures that read it.
  auto token = center->addObserverForName({}, nullptr, [&](const RLNotification &n) {
    EXPECT_TRUE(RLIsMainThread());
    std::lock_guard guard(lock);
    seen.append({n.name, n.userInfo.value(RLWorkspaceApplicationPIDKey).toInt()});
  });

  const QString folder = makeApplication(QStringLiteral("Sleep.app"),
                                         infoFor(QStringLiteral("com.example.sleep"), QStringLiteral("sleep")),
                                         QStringLiteral("/bin/sleep"));
  RLOpenConfiguration configuration;
  // Sixty seconds keeps the process alive for the whole test until it is terminated.
  configuration.arguments = {QStringLiteral("60")};
  auto app = open(folder, configuration);
  ASSERT_TRUE(app.has_value());
  EXPECT_FALSE(app->isTerminated());
  // The registry finds exactly one running instance by bundle identifier, with its localized name
  // taken from CFBundleName.
  const auto running = RLWorkspace::runningApplicationsWithBundleIdentifier(QStringLiteral("com.example.sleep"));
  ASSERT_EQ(running.size(), 1);
  EXPECT_EQ(running.first().processIdentifier, app->processIdentifier);
  EXPECT_EQ(running.first().localizedName, QStringLiteral("Tool"));
  EXPECT_TRUE(velmora::test::waitUntil([&] {
    std::lock_guard guard(lock);
    return seen.contains({RLWorkspaceDidLaunchApplicationNotification, app->processIdentifier});
  }));

  // activate and terminate succeed only while the process runs; after it ends, both return false.
  EXPECT_TRUE(app->activate());
  EXPECT_TRUE(app->terminate());
  EXPECT_TRUE(velmora::test::waitUntil([&] { return app->isTerminated(); }));
  EXPECT_FALSE(app->terminate());
  EXPECT_FALSE(app->activate());
  // An ended process disappears from the running list.
  EXPECT_TRUE(RLWorkspace::runningApplicationsWithBundleIdentifier(QStringLiteral("com.example.sleep")).isEmpty());
  EXPECT_TRUE(velmora::test::waitUntil([&] {
    std::lock_guard guard(lock);
    return seen.contains({RLWorkspaceDidTerminateApplicationNotification, app->processIdentifier});
  }));
  // Cancelling first means no later notification can change `seen` before the exact count is
  // taken.
  token.cancel();
  std::lock_guard guard(lock);
  // Launch is announced exactly once per process.
  EXPECT_EQ(seen.count({RLWorkspaceDidLaunchApplicationNotification, app->processIdentifier}), 1);
}

TEST_F(RLWorkspaceTest, RegistryEntriesOfReusedProcessIDsDoNotCount)
{
  // Registers the test process itself, so lookup by its own pid finds it.
  ASSERT_TRUE(RLWorkspace::registerCurrentProcess(QStringLiteral("com.example.self"), QStringLiteral("Self")));
  auto self = RLWorkspace::runningApplicationWithPid(qint32(::getpid()));
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->bundleIdentifier, QStringLiteral("com.example.self"));

  // Activation requests reach the process they name.
  EXPECT_TRUE(self->activate());
  EXPECT_TRUE(self->activate());
  // Taking the requests returns how many arrived and clears them: 2, then 0.
  EXPECT_EQ(RLWorkspace::takeActivationRequests(), 2);
  EXPECT_EQ(RLWorkspace::takeActivationRequests(), 0);

  // The same process id with another start time is another process.
  RLRunningApplication stale = *self;
  // Same pid, different start time: the entry no longer matches the live process, so it reads as
  // terminated and forceTerminate refuses rather than killing the test process.
  stale.startTime += 1;
  EXPECT_TRUE(stale.isTerminated());
  EXPECT_FALSE(stale.forceTerminate());
}

TEST_F(RLWorkspaceTest, OpeningFilesAndURLs)
{
  // xdg-open is looked up on PATH; this one creates the file it is given.
  const QString bin = dir.path() + QStringLiteral("/bin");
  QDir().mkpath(bin);
  // touch creates whatever path it is given, which is how the test sees what was opened.
  QFile::link(QStringLiteral("/usr/bin/touch"), bin + QStringLiteral("/xdg-open"));
  const QByteArray oldPath = qgetenv("PATH");
  // Prefixing PATH makes this xdg-open win. The old value is restored at the end, which non-fatal
  // EXPECT failures still reach.
  qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);

  // The leading '-' checks that the path reaches touch as a file name and is not taken as an
  // option.
  const QString file = dir.path() + QStringLiteral("/-looks like an option.txt");
  EXPECT_TRUE(RLWorkspace::openFile(file));
  EXPECT_TRUE(velmora::test::waitUntil([&] { return QFile::exists(file); }));

  // A URL without a scheme is refused with an error.
  const RLResult<> refused = RLWorkspace::openURL(QUrl(QStringLiteral("no scheme")));
  EXPECT_FALSE(refused);
  EXPECT_TRUE(refused.errorOrNone());
  qputenv("PATH", oldPath);
}

TEST_F(RLWorkspaceTest, RevealingWithoutAFileManagerOpensTheFileFolder)
{
  // No session bus, so no file manager selects the item: its folder goes to xdg-open, which records what it got.
  const QByteArray oldBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  // Points the session bus at a socket path that does not exist, so no bus is reachable.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.path()) + "/no-bus");
  const QString bin = dir.path() + QStringLiteral("/bin");
  QDir().mkpath(bin);
  const QString record = dir.path() + QStringLiteral("/opened");
  QFile script(bin + QStringLiteral("/xdg-open"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The script writes to a temporary file and then renames it. The record therefore appears only
  // once complete, and the existence poll never reads it half-written.
  script.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" '" + QFile::encodeName(record) + "'\n");
  script.close();
  // Owner execute permission is needed for the PATH lookup to run the script.
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);

  const QString folder = dir.path() + QStringLiteral("/Some Library.photoslibrary");
  QDir().mkpath(folder);
  // Even with a trailing slash, the folder's parent is what gets opened, as the check on the
  // recorded path shows.
  EXPECT_TRUE(RLWorkspace::revealFileInFileManager(QUrl::fromLocalFile(folder + QLatin1Char('/'))));
  EXPECT_TRUE(velmora::test::waitUntil([&] { return QFile::exists(record); }));
  QFile opened(record);
  ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
  // The recorded argument is the directory holding the revealed folder.
  EXPECT_EQ(QString::fromUtf8(opened.readAll()), dir.path());
  qputenv("PATH", oldPath);
  qputenv("DBUS_SESSION_BUS_ADDRESS", oldBus);
}

TEST_F(RLWorkspaceTest, DocumentsGoToTheRunningInstanceOrFollowTheArguments)
{
  // The program (tee) creates a file for every argument after the options; "--" ends them.
  const QString folder =
      makeApplication(QStringLiteral("Docs.app"), infoFor(QStringLiteral("com.example.docs"), QStringLiteral("tee")),
                      QStringLiteral("/usr/bin/tee"));
  const QString target = dir.path() + QStringLiteral("/from-arguments");
  RLOpenConfiguration configuration;
  // tee creates this file from the configured arguments.
  configuration.arguments = {target};
  // The leading '-' checks that the document is passed where tee treats it as a file, after the
  // "--" that ends options.
  const QString document = dir.path() + QStringLiteral("/-A Library.photoslibrary");
  auto launched = RLWorkspace::openURLsWithApplication({QUrl::fromLocalFile(document)}, folder, configuration);
  ASSERT_TRUE(launched.has_value()) << launched.errorOrNone().longDescription().toStdString();
  EXPECT_TRUE(velmora::test::waitUntil([&] { return QFileInfo::exists(target) && QFileInfo::exists(document); }));
  // A non-file URL is refused by this call.
  EXPECT_FALSE(
      RLWorkspace::openURLsWithApplication({QUrl(QStringLiteral("https://example.com/x"))}, folder, configuration));

  // A running instance (here: this process) is handed the documents instead.
  ASSERT_TRUE(RLWorkspace::registerCurrentProcess(QStringLiteral("com.example.docs"), QStringLiteral("Docs")));
  auto running = RLWorkspace::openURLsWithApplication({QUrl::fromLocalFile(document), QUrl::fromLocalFile(dir.path())},
                                                      folder, configuration);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->processIdentifier, qint32(::getpid()));
  // Open requests come back as local paths in the order given, and taking them clears them.
  EXPECT_EQ(RLWorkspace::takeOpenRequests(), (QStringList{document, dir.path()}));
  EXPECT_TRUE(RLWorkspace::takeOpenRequests().isEmpty());
  // Handing documents to the running instance also counts as one activation request.
  EXPECT_EQ(RLWorkspace::takeActivationRequests(), 1);
}
