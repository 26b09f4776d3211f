#pragma once

// Starting the scriptable test application in separate processes, each test process with a private runtime
// folder, so that tests never see each other's applications.

#include "foundation/runtime/RLPropertyList.h"
#include "platform/aesend/AESendTransport.h"
#include "platform/workspace/RLWorkspace.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace velmora;

namespace aetest {

// XDG_RUNTIME_DIR (and the defaults' XDG_CONFIG_HOME) of this test process and its children.
inline QTemporaryDir &privateRuntime()
{
  static QTemporaryDir dir;
  static const bool ready = [] {
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path() + QStringLiteral("/run")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + QStringLiteral("/config")));
    QDir().mkpath(dir.path() + QStringLiteral("/run"));
    QFile::setPermissions(dir.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
  }();
  Q_UNUSED(ready);
  return dir;
}

// An application folder whose program is the test application.
inline QString makeApplicationFolder(const QString &parent, const QString &bundleIdentifier)
{
  const QString folder = parent + QLatin1Char('/') + bundleIdentifier + QStringLiteral(".app");
  QDir().mkpath(folder);
  const QVariantMap info{{QStringLiteral("CFBundleIdentifier"), bundleIdentifier},
                         {QStringLiteral("CFBundleName"), QStringLiteral("AETestApp")},
                         {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")},
                         {QStringLiteral("CFBundleExecutable"), QStringLiteral("VelmoraAETestApp")}};
  (void)RLPropertyList::writeFile(info, folder + QStringLiteral("/Info.plist"), RLPropertyListFormat::XML);
  QFile::link(QCoreApplication::applicationDirPath() + QStringLiteral("/VelmoraAETestApp"),
              folder + QStringLiteral("/VelmoraAETestApp"));
  return folder;
}

struct TestApp
{
  qint32 pid = 0;
  QString bundleIdentifier;
  QString logPath;

  // The events received so far, one line each ("core/getd <return id> <event>").
  QStringList events() const
  {
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
      return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeAll(QStringLiteral("ready"));
    return lines;
  }
};

// Launches test applications through the workspace and ends them (by process id) when destroyed.
class TestAppLauncher
{
public:
  TestAppLauncher() { privateRuntime(); }
  ~TestAppLauncher()
  {
    for (qint32 pid : m_pids)
      ::kill(pid, SIGKILL);
  }

  TestApp launch(const QStringList &arguments = {},
                 const QString &bundleIdentifier = QStringLiteral("com.velmora.aetestapp"))
  {
    TestApp app;
    app.bundleIdentifier = bundleIdentifier;
    app.logPath = m_dir.path() + QStringLiteral("/events-%1.log").arg(m_counter++);
    const QString folder =
        makeApplicationFolder(m_dir.path() + QStringLiteral("/apps%1").arg(m_counter), bundleIdentifier);
    RLOpenConfiguration configuration;
    configuration.arguments =
        QStringList{QStringLiteral("--bundle-identifier"), bundleIdentifier, QStringLiteral("--log"), app.logPath} +
        arguments;
    auto running = RLWorkspace::openApplication(folder, configuration);
    EXPECT_TRUE(running.has_value()) << running.errorOrNone().longDescription().toStdString();
    if (!running)
      return app;
    app.pid = running->processIdentifier;
    m_pids.append(app.pid);
    // The application writes "ready" once it listens.
    const bool ready = velmora::test::waitUntil(
        [&] {
          QFile log(app.logPath);
          return log.open(QIODevice::ReadOnly) && log.readAll().contains("ready");
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(ready) << "the test application did not start";
    return app;
  }

private:
  QTemporaryDir m_dir;
  QList<qint32> m_pids;
  int m_counter = 0;
};

} // namespace aetest
