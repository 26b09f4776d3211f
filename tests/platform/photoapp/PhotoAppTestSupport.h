#pragma once

// Running the stand-in photo application in tests: a private platform root (preferences, facts, control file), a
// private runtime folder (event sockets, running-application registry, windows) and the built application folder
// on the workspace's search path, for this test process and every program it starts. Each test case runs in a
// process of its own (one CTest test per case), so parallel runs never share an application.

#include "foundation/runtime/RLPropertyList.h"
#include "platform/aesend/AESendTransport.h"
#include "platform/photoapp/PhotoAppIdentity.h"
#include "platform/photolibrary/PhotoLibraryDatabase.h"
#include "platform/photolibrary/SyntheticLibrary.h"
#include "platform/preferences/PreferencesStore.h"
#include "platform/systemfacts/SystemFacts.h"
#include "platform/workspace/RLWorkspace.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace velmora::test {

inline const QString PhotosBundleIdentifier = QStringLiteral("com.apple.Photos");

// Rewrites the data-model version a library's store metadata records, as an older or newer application leaves it.
inline void setLibraryModelVersion(const QString &library, qint64 model)
{
  auto db = photolibrary::SqliteDatabase::open(library + QStringLiteral("/database/Photos.sqlite"),
                                               photolibrary::SqliteDatabase::Mode::ReadWrite);
  ASSERT_TRUE(db);
  auto select = (*db)->prepare(QStringLiteral("SELECT Z_PLIST FROM Z_METADATA"));
  ASSERT_TRUE(select && (*select)->step().value_or(false));
  auto read = RLPropertyList::valueFromData((*select)->blob(0));
  (*select)->reset();
  ASSERT_TRUE(read);
  QVariantMap metadata = read->toMap();
  metadata.insert(QStringLiteral("PLModelVersion"), model);
  auto update = (*db)->prepare(QStringLiteral("UPDATE Z_METADATA SET Z_PLIST = ?"));
  ASSERT_TRUE(update);
  auto data = RLPropertyList::dataFromValue(metadata, RLPropertyListFormat::Binary);
  ASSERT_TRUE(data);
  (*update)->bind(1, *data);
  ASSERT_TRUE((*update)->exec());
}

class PhotoAppHarness
{
public:
  PhotoAppHarness()
  {
    EXPECT_TRUE(m_dir.isValid());
    m_runtime = m_dir.path() + QStringLiteral("/run");
    QDir().mkpath(m_runtime);
    QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_applications = m_dir.path() + QStringLiteral("/Applications");
    QDir().mkpath(m_applications);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
    qputenv("VELMORA_PLATFORM_ROOT", QFile::encodeName(m_dir.path() + QStringLiteral("/platform")));
    qputenv("VELMORA_APPLICATIONS_PATH", QFile::encodeName(m_applications));
    qputenv("VELMORA_PHOTOAPP_EVENT_LOG", QFile::encodeName(eventLogPath()));
    qunsetenv("VELMORA_PHOTOAPP_FAULTS");
    qunsetenv("VELMORA_PHOTOAPP_CONTROL");
    installApplication();
  }

  ~PhotoAppHarness()
  {
    for (const RLRunningApplication &app : RLWorkspace::runningApplicationsWithBundleIdentifier(PhotosBundleIdentifier))
      m_pids.append(app.processIdentifier);
    for (qint32 pid : m_pids)
      ::kill(pid, SIGKILL);
  }

  QString folder() const { return m_dir.path(); }

  // A library of the builder's newest format in the harness's folder: `assets` photos in two albums, one album and
  // one keyword each.
  QString makeLibrary(const QString &name, int assets, int keywords) const
  {
    const QString path = folder() + QLatin1Char('/') + name + QStringLiteral(".photoslibrary");
    photolibrary::SyntheticLibrarySpec spec;
    spec.assets = assets;
    spec.albums = 2;
    spec.keywords = keywords;
    spec.albumsPerAsset = 1;
    spec.keywordsPerAsset = 1;
    EXPECT_OK(photolibrary::makeSyntheticLibrary(path, QStringLiteral("15.4.1"), spec));
    return path;
  }
  QString eventLogPath() const { return m_dir.path() + QStringLiteral("/photoapp-events.log"); }

  // The application folder: the built one's Info.plist (with `infoChanges` over it), its string tables and a link
  // to the built program. Replaces what was installed before.
  QString installApplication(const QVariantMap &infoChanges = {})
  {
    const QString built =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Applications/Photos.app"));
    const QString folder = m_applications + QStringLiteral("/Photos.app");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/en.lproj"));
    QVariantMap info = RLPropertyList::readFile(built + QStringLiteral("/Info.plist")).value_or(QVariant()).toMap();
    EXPECT_FALSE(info.isEmpty()) << "the stand-in photo application is not built";
    for (auto it = infoChanges.cbegin(); it != infoChanges.cend(); ++it)
      info.insert(it.key(), it.value());
    EXPECT_TRUE(RLPropertyList::writeFile(info, folder + QStringLiteral("/Info.plist"), RLPropertyListFormat::XML));
    for (const char *table : {"InfoPlist.strings", "IPXMain.strings"})
      QFile::copy(built + QStringLiteral("/en.lproj/") + QLatin1String(table),
                  folder + QStringLiteral("/en.lproj/") + QLatin1String(table));
    QFile::link(QFileInfo(built + QStringLiteral("/VelmoraPhotoApp")).canonicalFilePath(),
                folder + QStringLiteral("/VelmoraPhotoApp"));
    return folder;
  }
  QString applicationPath() const { return m_applications + QStringLiteral("/Photos.app"); }

  // What the application is made to do (PhotoAppIdentity.h); read before every event.
  void setControls(const QStringList &faults, const QVariantMap &more = {})
  {
    QVariantMap controls = more;
    controls.insert(QStringLiteral("faults"), faults);
    const QString path = photoapp::Controls::controlFilePath();
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(RLPropertyList::writeFile(controls, path, RLPropertyListFormat::XML));
  }

  // Launches the application through the workspace (with `documents`) and waits until it answers events.
  qint32 launch(const QStringList &arguments = {}, const QStringList &documents = {})
  {
    RLOpenConfiguration configuration;
    configuration.arguments = arguments;
    QList<QUrl> urls;
    for (const QString &document : documents)
      urls.append(QUrl::fromLocalFile(document));
    auto app = RLWorkspace::openURLsWithApplication(urls, applicationPath(), configuration);
    EXPECT_TRUE(app.has_value()) << app.errorOrNone().longDescription().toStdString();
    if (!app)
      return 0;
    m_pids.append(app->processIdentifier);
    EXPECT_TRUE(waitUntilListening(app->processIdentifier)) << "the stand-in photo application did not start";
    return app->processIdentifier;
  }

  static bool waitUntilListening(qint32 pid, std::chrono::milliseconds timeout = std::chrono::seconds(20))
  {
    return waitUntil([&] { return QFileInfo::exists(AESend::socketPathForPid(pid).value_or(QString())); }, timeout);
  }

  // Ends a launched application by force and waits until it has gone.
  static void forceQuit(qint32 pid)
  {
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(waitUntilGone(pid));
  }

  static bool isRunning(qint32 pid) { return pid > 0 && ::kill(pid, 0) == 0 && processState(pid) != 'Z'; }
  static bool waitUntilGone(qint32 pid, std::chrono::milliseconds timeout = std::chrono::seconds(10))
  {
    return waitUntil([&] { return !isRunning(pid); }, timeout);
  }

  // Lines of the application's event log (without the process id), for one process or all.
  QStringList events(qint32 pid = 0) const
  {
    QFile file(eventLogPath());
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly))
      return lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      const qsizetype space = line.indexOf(QLatin1Char(' '));
      if (pid == 0 || line.left(space) == QString::number(pid))
        lines.append(line.mid(space + 1));
    }
    return lines;
  }

  // The application's stored preferences (its container domain).
  static QVariantMap storedPreferences()
  {
    auto values = preferences::readDomain(preferences::Domain::sandboxed(PhotosBundleIdentifier));
    return values ? *values : QVariantMap();
  }
  static void setStoredPreferences(const QVariantMap &values)
  {
    EXPECT_TRUE(preferences::writeDomain(preferences::Domain::sandboxed(PhotosBundleIdentifier), values));
  }

private:
  static char processState(qint32 pid)
  {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
      return 'X';
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() ? text.at(close + 2) : 'X';
  }

  QTemporaryDir m_dir;
  QString m_runtime;
  QString m_applications;
  QList<qint32> m_pids;
};

} // namespace velmora::test
