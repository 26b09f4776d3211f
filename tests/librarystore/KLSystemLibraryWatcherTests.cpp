// The system library and how it syncs: the cloud watcher's three sources and the system watcher's URL refreshes.
#include "appfoundation/appcontrol/RLUserPreferences.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/observation/RLNotificationCenter.h"
#include "foundation/runtime/RLPropertyList.h"
#include "librarystore/store/KLLibraryStoreQueries.h"
#include "librarystore/store/KLSystemLibraryWatcher.h"
#include "platform/preferences/PreferencesStore.h"
#include "platform/systemfacts/SystemFacts.h"
#include "platform/workspace/RLWorkspace.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

struct CloudDelegate : KLiCloudLibraryWatcherDelegate
{
  int told = 0;
  void iCloudLibraryWatcherDidChange(KLiCloudLibraryWatcher &) override { ++told; }
};

struct SystemDelegate : KLSystemLibraryWatcherDelegate
{
  int told = 0;
  void systemLibraryWatcherDidChange(KLSystemLibraryWatcher &) override { ++told; }
};

class SystemLibraryWatcherTest : public ::testing::Test
{
protected:
  void TearDown() override
  {
    (void)systemfacts::setFact(QStringLiteral("ProductVersion"), QVariant());
    (void)systemfacts::setFact(QStringLiteral("PhotoLibraryPathManager"), QVariant());
  }

  QString makeLibrary(const QString &name)
  {
    const QString path = folder.path() + QLatin1Char('/') + name + QStringLiteral(".photoslibrary");
    EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/resources/cpl/cloudsync.noindex")));
    EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/private/com.apple.photolibraryd")));
    return path;
  }

  static void writeMarker(const QString &library)
  {
    QFile marker(library + QLatin1Char('/') + QLatin1String(KLiCloudLibraryWatcher::MarkerFilePath));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  }

  static void writePrefetchMode(const QString &library, const QVariant &mode)
  {
    const QVariantMap plist{
        {QStringLiteral("Library"),
         QVariantMap{{QStringLiteral("CPL"), QVariantMap{{QStringLiteral("PrefetchMode"), mode}}}}}};
    QFile file(library + QLatin1Char('/') + QLatin1String(KLiCloudLibraryWatcher::AppPrivateDataPath));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(RLPropertyList::dataFromValue(plist, RLPropertyListFormat::XML).value());
  }

  static void setSystemLibrary(const std::optional<QString> &path)
  {
    ASSERT_TRUE(
        systemfacts::setFact(QStringLiteral("PhotoLibraryPathManager"),
                             path ? QVariant(QVariantMap{{QStringLiteral("systemLibraryPath"), *path}}) : QVariant()));
  }

  // Lets posted main-thread work run.
  static void settle() { test::pumpMainLoop(std::chrono::milliseconds(50)); }

  QTemporaryDir folder;
};

TEST_F(SystemLibraryWatcherTest, TheMarkerFileSaysWhetherTheLibrarySyncs)
{
  const QString library = makeLibrary(QStringLiteral("System"));
  auto watcher = KLiCloudLibraryWatcher::create(QUrl::fromLocalFile(library));
  auto delegate = std::make_shared<CloudDelegate>();
  watcher->setDelegate(delegate);

  watcher->refreshNow();
  EXPECT_FALSE(watcher->iCloudLibraryEnabled());
  EXPECT_EQ(delegate->told, 1) << "the marker re-read tells the delegate even without a change";

  // The marker appearing on disk is seen by the file watcher.
  writeMarker(library);
  EXPECT_TRUE(test::waitUntil([&] { return watcher->iCloudLibraryEnabled(); }));

  // The same URL again: a new marker watcher, one call.
  delegate->told = 0;
  const auto before = watcher->cpEnabledMarkerWatcher();
  watcher->setSystemLibraryURL(QUrl::fromLocalFile(library));
  EXPECT_NE(watcher->cpEnabledMarkerWatcher(), before);
  EXPECT_EQ(delegate->told, 1);

  // No URL: no marker watcher, nobody told, the flag stays.
  delegate->told = 0;
  watcher->setSystemLibraryURL(std::nullopt);
  EXPECT_EQ(watcher->cpEnabledMarkerWatcher(), nullptr);
  EXPECT_EQ(delegate->told, 0);
  EXPECT_TRUE(watcher->iCloudLibraryEnabled());
}

TEST_F(SystemLibraryWatcherTest, ChangeSetsTellOnlyWhatChanged)
{
  struct Case
  {
    const char *platform;
    QVariantMap changes;
    bool thumbnailsOnly;
    bool shared;
    int told;
  };
  const auto prefetch = [](const QVariant &mode) {
    return QVariantMap{{QStringLiteral("Library"),
                        QVariantMap{{QStringLiteral("CPL"), QVariantMap{{QStringLiteral("PrefetchMode"), mode}}}}}};
  };
  const QList<Case> cases{
      // From platform 15 on the optimised-copies flag starts true and follows the prefetch mode.
      {"15.4.1", {}, true, false, 0},
      {"15.4.1", prefetch(0), true, false, 0},
      {"15.4.1", prefetch(qint64(2)), false, false, 1},
      {"15.4.1", prefetch(QStringLiteral("0")), true, false, 0},
      {"15.4.1", {{QStringLiteral("PhotosSharedLibrarySyncingIsActive"), true}}, true, true, 1},
      {"15.4.1", {{QStringLiteral("PhotosSharedLibrarySyncingIsActive"), false}}, true, false, 0},
      // Before, "downloadAndKeepOriginals" decides; absent at the start counts as optimised copies.
      {"14.6", {}, true, false, 0},
      {"14.6", {{QStringLiteral("downloadAndKeepOriginals"), true}}, false, false, 1},
      {"14.6", {{QStringLiteral("downloadAndKeepOriginals"), QStringLiteral("yes")}}, true, false, 0},
      {"14.6", prefetch(qint64(2)), true, false, 0},
  };
  for (qsizetype i = 0; i < cases.size(); ++i) {
    const Case &c = cases.at(i);
    SCOPED_TRACE(::testing::Message() << "case " << i << " on " << c.platform);
    ASSERT_TRUE(systemfacts::setFact(QStringLiteral("ProductVersion"), QString::fromLatin1(c.platform)));
    auto watcher = KLiCloudLibraryWatcher::create(std::nullopt);
    auto delegate = std::make_shared<CloudDelegate>();
    watcher->setDelegate(delegate);
    // Through the delegate the defaults watcher reports to, as a poll does.
    const auto registered = watcher->userDefaultsWatcher()->delegate();
    ASSERT_TRUE(registered);
    registered->userDefaultsWatcherDidSeePreferencesChange(*watcher->userDefaultsWatcher(), c.changes);
    settle();
    EXPECT_EQ(watcher->iCloudKeepThumbnailsOnly(), c.thumbnailsOnly);
    EXPECT_EQ(watcher->sharedCloudLibraryEnabled(), c.shared);
    EXPECT_EQ(delegate->told, c.told);
  }
}

// The defaults watchers poll on a background queue and hold their delegate while they report: that must never keep a
// watcher alive, or a poll could drop the last reference there and destroy the watcher (and its file watcher) off the
// main thread.
TEST_F(SystemLibraryWatcherTest, APollNeverHoldsAWatcherAlive)
{
  ASSERT_TRUE(systemfacts::setFact(QStringLiteral("ProductVersion"), QStringLiteral("15.4.1")));
  const QString library = makeLibrary(QStringLiteral("System"));
  setSystemLibrary(library);
  using Made = std::pair<std::shared_ptr<void>, std::shared_ptr<KLUserDefaultsWatcher>>;
  const QList<std::pair<const char *, std::function<Made()>>> cases{
      {"cloud watcher, shared defaults",
       [&] {
         auto watcher = KLiCloudLibraryWatcher::create(QUrl::fromLocalFile(library));
         return Made(watcher, watcher->userDefaultsWatcher());
       }},
      {"cloud watcher, private property list",
       [&] {
         auto watcher = KLiCloudLibraryWatcher::create(QUrl::fromLocalFile(library));
         return Made(watcher, watcher->appPrivateDataWatcher());
       }},
      {"system watcher",
       [] {
         auto watcher = KLSystemLibraryWatcher::create(KLPhotoAppInfo::photosAppInfo());
         return Made(watcher, watcher->systemLibraryWatcher());
       }},
  };
  for (const auto &[name, make] : cases) {
    SCOPED_TRACE(name);
    auto [watcher, defaults] = make();
    ASSERT_TRUE(defaults);
    const std::shared_ptr<KLUserDefaultsWatcherDelegate> heldByPoll = defaults->delegate();
    ASSERT_TRUE(heldByPoll);
    const std::weak_ptr<void> gone = watcher;
    watcher.reset();
    EXPECT_TRUE(gone.expired()) << "the main thread let go of the last reference";
    // A report of a poll that outlived the watcher reaches nobody.
    heldByPoll->userDefaultsWatcherDidSeePreferencesChange(
        *defaults, {{QStringLiteral("PhotosSharedLibrarySyncingIsActive"), true}});
    settle();
    defaults->setWatchTimerInterval(0);
  }
}

TEST_F(SystemLibraryWatcherTest, ANewSystemLibraryIsReadFromItsOwnPrivatePropertyList)
{
  const QString first = makeLibrary(QStringLiteral("First"));
  const QString second = makeLibrary(QStringLiteral("Second"));
  writePrefetchMode(first, qint64(1));
  writePrefetchMode(second, qint64(0));
  auto watcher = KLiCloudLibraryWatcher::create(QUrl::fromLocalFile(first));
  watcher->refreshNow();
  EXPECT_TRUE(test::waitUntil([&] { return !watcher->iCloudKeepThumbnailsOnly(); }));

  watcher->setSystemLibraryURL(QUrl::fromLocalFile(second));
  ASSERT_TRUE(watcher->appPrivateDataWatcher());
  EXPECT_EQ(watcher->appPrivateDataWatcher()->userPreferences()->plistFilePath(),
            second + QLatin1Char('/') + QLatin1String(KLiCloudLibraryWatcher::AppPrivateDataPath));
  EXPECT_TRUE(test::waitUntil([&] { return watcher->iCloudKeepThumbnailsOnly(); }));
}

TEST_F(SystemLibraryWatcherTest, TheSystemLibraryFollowsThePhotoApplicationAndVolumeChanges)
{
  const QString first = makeLibrary(QStringLiteral("First"));
  const QString second = makeLibrary(QStringLiteral("Second"));
  writeMarker(second);
  setSystemLibrary(first);
  auto watcher = KLSystemLibraryWatcher::create(KLPhotoAppInfo::photosAppInfo());
  ASSERT_TRUE(watcher->systemLibraryWatcher()) << "the catalogue names the system-library preference";
  // The first read of the preferences (left by an earlier run, maybe) counts as a change: let its refresh pass.
  settle();
  EXPECT_EQ(watcher->currentSystemLibraryURL(), QUrl::fromLocalFile(first));
  EXPECT_TRUE(watcher->isSystemLibrary(QUrl::fromLocalFile(first + QLatin1Char('/'))));
  EXPECT_TRUE(
      watcher->isSystemLibrary(QUrl::fromLocalFile(folder.path() + QStringLiteral("/x/../First.photoslibrary"))));
  EXPECT_FALSE(watcher->isSystemLibrary(QUrl::fromLocalFile(second)));
  EXPECT_FALSE(watcher->isICloudLibrary(QUrl::fromLocalFile(first)));

  auto delegate = std::make_shared<SystemDelegate>();
  watcher->setDelegate(delegate);
  const std::shared_ptr<RLNotificationCenter> workspace = RLWorkspace::notificationCenter();

  // A mount while the photo application names no library changes nothing.
  setSystemLibrary(std::nullopt);
  workspace->postNotificationName(RLWorkspaceDidMountNotification, nullptr, {});
  EXPECT_EQ(delegate->told, 0);
  EXPECT_EQ(watcher->currentSystemLibraryURL(), QUrl::fromLocalFile(first));

  // A refresh that finds a library: once through the cloud watcher's marker read, once at the end.
  setSystemLibrary(second);
  workspace->postNotificationName(RLWorkspaceDidUnmountNotification, nullptr, {});
  EXPECT_EQ(delegate->told, 2);
  EXPECT_EQ(watcher->currentSystemLibraryURL(), QUrl::fromLocalFile(second));
  EXPECT_TRUE(watcher->isICloudLibrary(QUrl::fromLocalFile(second)));
  // The store query asks the watcher about the store's library.
  const auto storeOf = [](const QString &path) {
    return std::make_shared<fake::FakeLibraryStore>(
        KLLibraryDescriptor(QStringLiteral("LIB"), QUrl::fromLocalFile(path), QStringLiteral("L")),
        fake::fakeVersionInfo(), KLAssetCachePolicy::strong);
  };
  EXPECT_TRUE(storeOf(second)->isICloudLibrary(watcher.get()));
  EXPECT_FALSE(storeOf(first)->isICloudLibrary(watcher.get()));
  EXPECT_EQ(watcher->isOptimizedICloudLibraryAtURL(QUrl::fromLocalFile(second)), watcher->iCloudKeepThumbnailsOnly());
  EXPECT_FALSE(watcher->isOptimizedICloudLibraryAtURL(QUrl::fromLocalFile(first)));

  // The photo application's preference changing triggers a refresh.
  delegate->told = 0;
  setSystemLibrary(first);
  // The photo application writes its own (sandboxed) domain, in process. Our preferences tool, which writes another
  // application's domain, would start a child process through a memory-sharing clone, which the thread sanitizer
  // cannot follow (it takes the parent for a forked child from then on).
  const auto preferences = watcher->systemLibraryWatcher()->userPreferences();
  ASSERT_TRUE(preferences->isContainer() && preferences->applicationID());
  ASSERT_TRUE(preferences::writeDomain(preferences::Domain::sandboxed(*preferences->applicationID()),
                                       {{QStringLiteral("IPXSystemLibraryPath"), first}}));
  watcher->systemLibraryWatcher()->refreshNow();
  EXPECT_TRUE(test::waitUntil([&] { return watcher->currentSystemLibraryURL() == QUrl::fromLocalFile(first); }));
  EXPECT_EQ(delegate->told, 2);
  EXPECT_FALSE(watcher->isICloudLibrary(QUrl::fromLocalFile(first)));
}

TEST_F(SystemLibraryWatcherTest, AnApplicationWithoutASystemLibraryEntryStillAnswers)
{
  const QString library = makeLibrary(QStringLiteral("System"));
  setSystemLibrary(library);
  const auto infos = KLPhotoAppInfo::appInfosWithDictionaries(
      {QVariantMap{{QStringLiteral("bundleIdentifier"), QStringLiteral("com.example.viewer")},
                   {QStringLiteral("appType"), qint64(2)},
                   {QStringLiteral("versionInfos"), QVariantList{}}}});
  auto watcher = KLSystemLibraryWatcher::create(infos.isEmpty() ? nullptr : infos.first());
  EXPECT_EQ(watcher->systemLibraryWatcher(), nullptr);
  EXPECT_TRUE(watcher->isSystemLibrary(QUrl::fromLocalFile(library)));
}

TEST_F(SystemLibraryWatcherTest, TheSharedWatcherAnswersTheStoreQueries)
{
  const QString library = makeLibrary(QStringLiteral("System"));
  writeMarker(library);
  setSystemLibrary(library);
  // The process-wide watcher may have been made by an earlier run of this test: a mount makes it ask again.
  KLSystemLibraryWatcher::shared();
  RLWorkspace::notificationCenter()->postNotificationName(RLWorkspaceDidMountNotification, nullptr, {});
  const KLDirectStoreEnvironment environment = KLDirectStoreEnvironment::current();
  EXPECT_EQ(environment.currentSystemLibraryURL(), QUrl::fromLocalFile(library));
  EXPECT_TRUE(KLSystemLibraryWatcher::shared()->isICloudLibrary(QUrl::fromLocalFile(library)));
}

} // namespace
