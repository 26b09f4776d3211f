// Switching the stand-in photo application between libraries, end to end.
#include "tests/appfoundation/photoapp/PhotoAppFoundationTestSupport.h"

#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"
#include "appfoundation/photoapp/KLPreferences.h"
#include "appfoundation/photoapp/KLQuitOperation.h"
#include "appleevents/CUAppleEventOperation.h"
#include "foundation/files/CUAlias.h"
#include "foundation/runtime/RLMainThread.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/photolibrary/PhotoLibraryDatabase.h"

#include <QDir>
#include <QFile>

using namespace kltest;

namespace {

// Adds helpers to the photo application fixture that run open operations and read which library
// the application's stored preferences point to.
class KLOpenLibraryURLOperationTest : public PhotoAppFixture
{
protected:
  // Runs an open operation to its end (in the background, the main thread running its loop).
  RLError open(const QString &library, bool wait, KLOpenRetryHandler handler = {}, QMap<QString, QString> defaults = {})
  {
    // Every open from this helper allows a forced quit, so an application that will not quit does
    // not end the switch.
    auto operation = std::make_shared<KLOpenLibraryURLOperation>(QUrl::fromLocalFile(library),
                                                                 KLOpenLibraryOptions{.forceQuitIfNecessary = true});
    operation->setWaitForPhotoAppToLoad(wait);
    operation->setUserDefaults(defaults);
    // An empty handler leaves the operation's own retry handling in place.
    if (handler)
      operation->setRetryHandler(std::move(handler));
    // A run may quit, relaunch and wait for a load, so it gets ninety seconds.
    return runToEnd(operation, std::chrono::seconds(90));
  }
  static QString storedLibrary()
  {
    // Resolves the stored default-library bookmark without UI. A missing bookmark, or one that no
    // longer resolves, gives a null string.
    const QByteArray bookmark =
        test::PhotoAppHarness::storedPreferences().value(QStringLiteral("IPXDefaultLibraryBookmark")).toByteArray();
    return bookmark.isEmpty() ? QString()
                              : CUAlias::aliasWithData(bookmark)->resolveAliasWithNoUI().value_or(QString());
  }

  // Switches from library A to library B and checks every step of the way.
  void switchBetween(const QString &a, const QString &b)
  {
    const qint32 first = harness.launch({}, {a});
    ASSERT_GT(first, 0);
    auto shared = KLPreferences::prefsForUserDefaults();
    // The observer is installed only after the shared preferences report A, so it sees the switch
    // and not the initial launch.
    ASSERT_TRUE(test::waitUntil([&] { return shared->libraryURL() == QUrl::fromLocalFile(a); }));
    std::atomic<bool> onMain{true};
    QList<QUrl> published;
    auto token = shared->observeKeyPath(KLPreferences::kLibraryURL, RLKeyValueObservingOptionNew,
                                        [&](RLObservable *, const RLKeyValueChangeRecord &change) {
                                          // Every change notification must arrive on the main
                                          // thread; once one arrives elsewhere, onMain stays
                                          // false.
                                          onMain = onMain && RLIsMainThread();
                                          published << change.newValue.toUrl();
                                        });
    const RLError error = open(b, true);
    ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
    // The switch must send the first process a quit event and launch a new process that opens B.
    EXPECT_FALSE(test::PhotoAppHarness::isRunning(first));
    EXPECT_TRUE(harness.events(first).contains(QStringLiteral("event aevt/quit")));
    const qint32 second = runningPid();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(harness.events(second).contains(QStringLiteral("opened ") + b));
    // Waiting for the load makes the operation query the new process, recorded by the harness as
    // at least one core/cnte event.
    EXPECT_GE(harness.events(second).count(QStringLiteral("event core/cnte")), 1) << "the load waiter asked";
    EXPECT_EQ(storedLibrary(), b);
    // The old library keeps the preferences it was used with.
    const QVariantMap saved =
        RLPropertyList::readFile(a + QStringLiteral("/com.apple.Photos.plist")).value_or(QVariant()).toMap();
    EXPECT_FALSE(saved.isEmpty());
    // The published change may come after the operation ends, so it is awaited for up to five
    // seconds.
    ASSERT_TRUE(test::waitUntil([&] { return published.contains(QUrl::fromLocalFile(b)); }, std::chrono::seconds(5)));
    EXPECT_TRUE(onMain.load());
  }
};

TEST_F(KLOpenLibraryURLOperationTest, SwitchesBetweenTwoLibraries)
{
  switchBetween(makeLibrary(QStringLiteral("A")), makeLibrary(QStringLiteral("B")));
}

TEST_F(KLOpenLibraryURLOperationTest, SwitchesBetweenTwoFixtureLibraries)
{
  // Skips unless the fixture libraries are present.
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir intoA(harness.folder() + QStringLiteral("/XXXXXX"));
  QTemporaryDir intoB(harness.folder() + QStringLiteral("/XXXXXX"));
  // Each fixture library is copied into its own temporary folder under the harness folder, so the
  // switch works on copies.
  const QString a = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), intoA);
  const QString b = test::copyFixtureLibrary(QStringLiteral("Test-14.6.0.photoslibrary"), intoB);
  ASSERT_FALSE(a.isEmpty());
  ASSERT_FALSE(b.isEmpty());
  switchBetween(a, b);
}

TEST_F(KLOpenLibraryURLOperationTest, RefusalsComeBeforeAnythingChanges)
{
  const QString a = makeLibrary(QStringLiteral("A"));
  // The application never ran (no "IPXDefaultHasBeenLaunched"): the refusals hold all the same.
  const QString iPhoto = harness.folder() + QStringLiteral("/Old.photolibrary");
  // An older kind of library: a database file plus a version plist that has isIPhotoLibrary set.
  QDir().mkpath(iPhoto + QStringLiteral("/Database/apdb"));
  QFile(iPhoto + QStringLiteral("/Database/apdb/Library.apdb")).open(QIODevice::WriteOnly);
  ASSERT_TRUE(RLPropertyList::writeFile(
      QVariantMap{{QStringLiteral("isIPhotoLibrary"), true}, {QStringLiteral("DatabaseVersion"), 110}},
      iPhoto + QStringLiteral("/Database/DataModelVersion.plist"), RLPropertyListFormat::XML));
  // A library moved into a backup tree.
  const QString backup = harness.folder() + QStringLiteral("/Backups.backupdb/Mac");
  QDir().mkpath(backup);
  const QString inBackup = backup + QStringLiteral("/T.photoslibrary");
  QDir().rename(makeLibrary(QStringLiteral("T")), inBackup);
  const QString newer = makeLibrary(QStringLiteral("Newer"));
  test::setLibraryModelVersion(newer, 19063);

  const qint32 pid = harness.launch({}, {a});
  ASSERT_TRUE(test::waitUntil([&] { return harness.events(pid).contains(QStringLiteral("opened ") + a); }));
  const QVariantMap before = test::PhotoAppHarness::storedPreferences();
  struct Case
  {
    QString path;
    qint64 code;
  };
  // Each path must be refused in KLErrorDomain with its own code: a missing path, the plain
  // harness folder, the older kind of library, the one in the backup tree, and the one named
  // newer.
  const QList<Case> cases{{harness.folder() + QStringLiteral("/Missing.photoslibrary"), 1104},
                          {harness.folder(), 1106},
                          {iPhoto, 1115},
                          {inBackup, 1112},
                          {newer, 1000}};
  for (const Case &c : cases) {
    // wait is false because each refusal has to come before any launch.
    const RLError error = open(c.path, false);
    EXPECT_EQ(error.domain(), QStringLiteral("KLErrorDomain")) << qPrintable(c.path);
    EXPECT_EQ(error.code(), c.code) << qPrintable(c.path);
    EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Velmora was unable to open the library")));
  }
  EXPECT_TRUE(test::PhotoAppHarness::isRunning(pid));
  EXPECT_FALSE(harness.events(pid).contains(QStringLiteral("event aevt/quit")));
  // After all the refusals the stored preferences must still equal the snapshot taken before them.
  EXPECT_EQ(test::PhotoAppHarness::storedPreferences(), before);
}

TEST_F(KLOpenLibraryURLOperationTest, LaunchPreferencesAreRememberedNotStored)
{
  const QString a = makeLibrary(QStringLiteral("A"));
  const QMap<QString, QString> debug{{QStringLiteral("NSScriptingDebugLogLevel"), QStringLiteral("5")}};
  ASSERT_TRUE(open(a, true, {}, debug).isNull());
  const qint32 pid = runningPid();
  // Launch preferences go on the command line as arguments before the library path and are never
  // written to the stored preferences.
  EXPECT_TRUE(harness.events(pid).contains(QStringLiteral("launched -NSScriptingDebugLogLevel 5 -- ") + a));
  EXPECT_FALSE(test::PhotoAppHarness::storedPreferences().contains(QStringLiteral("NSScriptingDebugLogLevel")));
  // The same library with the same launch preferences: no quit, no new process.
  ASSERT_TRUE(open(a, true, {}, debug).isNull());
  EXPECT_EQ(runningPid(), pid);
  EXPECT_FALSE(harness.events(pid).contains(QStringLiteral("event aevt/quit")));
  // Other launch preferences: quit and launch again with them.
  ASSERT_TRUE(open(a, false, {}, {{QStringLiteral("NSScriptingDebugLogLevel"), QStringLiteral("0")}}).isNull());
  // pid still names the process that was quit, and its event log keeps the quit event.
  EXPECT_NE(runningPid(), pid);
  EXPECT_TRUE(harness.events(pid).contains(QStringLiteral("event aevt/quit")));
}

TEST_F(KLOpenLibraryURLOperationTest, AForceQuitOnlyWhenTheCallerAsks)
{
  const QString a = makeLibrary(QStringLiteral("A"));
  const QString b = makeLibrary(QStringLiteral("B"));
  // The harness makes the application refuse to quit.
  harness.setControls({QStringLiteral("refuse-quit")});
  const qint32 pid = harness.launch({}, {a});
  auto polite = std::make_shared<KLOpenLibraryURLOperation>(QUrl::fromLocalFile(b), KLOpenLibraryOptions{});
  // No one to ask: the refusal ends the switch, and the application keeps running with its library.
  const RLError refused = runToEnd(polite);
  EXPECT_FALSE(refused.isNull());
  EXPECT_TRUE(test::PhotoAppHarness::isRunning(pid));
  EXPECT_EQ(storedLibrary(), a);
  // With the option set, the same refusal is overridden: the process goes away and B becomes the
  // stored library.
  auto forceful = std::make_shared<KLOpenLibraryURLOperation>(QUrl::fromLocalFile(b),
                                                              KLOpenLibraryOptions{.forceQuitIfNecessary = true});
  EXPECT_TRUE(runToEnd(forceful).isNull());
  EXPECT_TRUE(test::PhotoAppHarness::waitUntilGone(pid));
  EXPECT_EQ(storedLibrary(), b);
}

TEST_F(KLOpenLibraryURLOperationTest, QuittingForALibraryKnowsItUnderAnotherSpelling)
{
  const QString a = makeLibrary(QStringLiteral("A"));
  const qint32 pid = harness.launch({}, {a});
  ASSERT_TRUE(test::waitUntil([&] { return harness.events(pid).contains(QStringLiteral("opened ") + a); }));
  const QString link = harness.folder() + QStringLiteral("/Link.photoslibrary");
  // A symbolic link to A gives a second spelling of the open library's path.
  ASSERT_TRUE(QFile::link(a, link));
  for (const QString &other : {harness.folder() + QStringLiteral("/B.photoslibrary"), link + QStringLiteral("/")}) {
    auto op = std::make_shared<BodyOperation>(
        [&](BodyOperation &self) { quitPhotoApp(self, KLPhotoAppType::Photos, other); });
    // Both quit requests must succeed. The check after the loop relies on the link with its
    // trailing slash being recognized as the open library.
    EXPECT_TRUE(runToEnd(op).isNull());
  }
  EXPECT_TRUE(test::PhotoAppHarness::waitUntilGone(pid)) << "the link, with a trailing slash, names the open library";
}

TEST_F(KLOpenLibraryURLOperationTest, TryAgainAndCancelWhenTheLibraryDoesNotLoad)
{
  const QString a = makeLibrary(QStringLiteral("A"));
  // The load timeout is set to one second while the harness delays the load by 1.6 seconds. The
  // first wait therefore times out and the retry handler is asked.
  ASSERT_TRUE(RLUserDefaults::standardUserDefaults().setObjectForKey(QStringLiteral("iPhotoTimeout"), 1.0));
  harness.setControls({QStringLiteral("slow-load")}, {{QStringLiteral("loadDelay"), 1.6}});
  int asked = 0;
  const RLError loaded = open(a, true, [&](const RLError &error, const std::function<void(const RLError &)> &reply) {
    ++asked;
    EXPECT_EQ(error.code(), 1101);
    EXPECT_EQ(error.localizedRecoveryOptions(), (QStringList{QStringLiteral("Try Again"), QStringLiteral("Cancel")}));
    // Option 0, Try Again, waits again. One plus one second of waiting outlasts the 1.6-second
    // delay, so the load completes.
    reply(error.performRecoveryWithIndex(0));
  });
  EXPECT_TRUE(loaded.isNull()) << qPrintable(loaded.longDescription());
  EXPECT_GE(asked, 1);
  // Force-quits the process so the next open launches fresh under the never-load control.
  test::PhotoAppHarness::forceQuit(runningPid());

  harness.setControls({QStringLiteral("never-load")});
  const RLError cancelled = open(a, true, [](const RLError &error, const std::function<void(const RLError &)> &reply) {
    // Option 1, Cancel, ends the open with an error naming the library and the failed launch.
    reply(error.performRecoveryWithIndex(1));
  });
  EXPECT_EQ(cancelled.localizedDescription(),
            QStringLiteral("Velmora was unable to open the library “A” (Photos failed to complete launching)"));
}

TEST_F(KLOpenLibraryURLOperationTest, TheCrashCheckRelaunchesOnTheLibrary)
{
  const QString a = makeLibrary(QStringLiteral("A"));
  ASSERT_TRUE(open(a, true).isNull());
  const qint32 crashed = runningPid();
  // From now on the harness crashes the application when it receives a core/setd event.
  harness.setControls({QStringLiteral("crash")}, {{QStringLiteral("crashOnEvent"), QStringLiteral("core/setd")}});
  std::optional<KLCrashCheckResult> result;
  auto change = std::make_shared<BodyOperation>([&](BodyOperation &op) {
    // Builds a set-data event for the running process; its event kind is what triggers the crash.
    auto event = AUAppleEvent::setDataEventToApp(
        AUAddress::addressWithPid(crashed),
        AUObjectSpecifier::propertySpecifierWithContainer(
            AUObjectSpecifier::indexSpecifierWithContainer(nullptr, AUCode("IPal"), 1), AUCode("pnam")),
        AUString::stringDescWithString(QStringLiteral("x")));
    auto send = std::make_shared<CUAppleEventOperation>(event);
    // Crash errors are synthesized so the failed send yields an error the crash check can work
    // with.
    send->setSynthesizeCrashErrors(true);
    const RLResult<> sent = KLCatchError([&] { op.performSubOperation(send, qint64(0)); });
    ASSERT_FALSE(sent);
    // Controls are cleared before the check so the relaunch it performs comes up normally.
    harness.setControls({});
    result = checkForPhotosCrashWithError(op, sent.error(), QUrl::fromLocalFile(a), true);
  });
  const RLError error = runToEnd(change, std::chrono::seconds(90));
  EXPECT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  EXPECT_EQ(result, KLCrashCheckResult::crashWithRelaunch);
  EXPECT_FALSE(test::PhotoAppHarness::isRunning(crashed));
  EXPECT_TRUE(harness.events(runningPid()).contains(QStringLiteral("opened ") + a));

  // Without a relaunch the crash is an error naming the library; a crash error while it runs again passes through.
  auto check = [&](const RLError &given, bool relaunch) {
    // Runs the crash check inside an operation and returns the error it threw, or none.
    RLResult<> checked;
    auto op = std::make_shared<BodyOperation>([&](BodyOperation &self) {
      checked = KLCatchError([&] { checkForPhotosCrashWithError(self, given, QUrl::fromLocalFile(a), relaunch); });
    });
    runToEnd(op);
    return checked.errorOrNone();
  };
  const RLError crash = RLError(NSOSStatusErrorDomain, -609);
  // While the application is still running, the given error passes through unchanged.
  EXPECT_EQ(check(crash, false), crash) << "Photos runs: not a crash of this change";
  EXPECT_TRUE(check(RLError(), false).isNull());
  test::PhotoAppHarness::forceQuit(runningPid());
  // Once the process is gone, the same error without a relaunch becomes a crash error naming the
  // library.
  EXPECT_EQ(check(crash, false).localizedDescription(),
            QStringLiteral("Photos crashed while trying to apply changes to the library “A”"));
  // An error from another domain passes through even with the application gone.
  EXPECT_EQ(check(RLError(QStringLiteral("Other"), 1), false).domain(), QStringLiteral("Other"));
}

TEST_F(KLOpenLibraryURLOperationTest, AnOlderLibraryIsOfferedForUpgrade)
{
  const QString older = makeLibrary(QStringLiteral("Older"));
  test::setLibraryModelVersion(older, 17600);
  const auto version = KLLibraryInfo(QUrl::fromLocalFile(older)).versionInfo();
  ASSERT_TRUE(version);
  // The model version set above makes the library need an upgrade for the installed version.
  EXPECT_TRUE(version->needsUpgradeForInstalledVersion());
  // needsUpgradeError gives a failed result when an upgrade is needed, and the text passed in ends
  // its recovery suggestion.
  auto upgrade = version->needsUpgradeError(QUrl::fromLocalFile(older), true, QStringLiteral("Then try again."));
  ASSERT_FALSE(upgrade);
  EXPECT_EQ(upgrade.error().code(), 1903);
  EXPECT_EQ(upgrade.error().localizedRecoveryOptions(),
            (QStringList{QStringLiteral("Upgrade Library"), QStringLiteral("Cancel")}));
  EXPECT_TRUE(upgrade.error().localizedRecoverySuggestion().endsWith(QStringLiteral("Then try again.")));
  harness.setControls({QStringLiteral("upgrade-library")});
  // Option 0, Upgrade Library, asks the application to upgrade and returns no error. The upgrade
  // itself is awaited through the harness events.
  EXPECT_TRUE(upgrade.error().performRecoveryWithIndex(0).isNull());
  ASSERT_TRUE(test::waitUntil([&] { return events().contains(QStringLiteral("upgraded ") + older); },
                              std::chrono::seconds(30)));
  const auto current = KLLibraryInfo(QUrl::fromLocalFile(older)).dataModelVersion();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->photoKitModelVersion(), 18508);
  // has_value here means a successful result, so an upgraded library no longer yields an upgrade
  // error.
  EXPECT_TRUE(KLLibraryInfo(QUrl::fromLocalFile(older))
                  .versionInfo()
                  ->needsUpgradeError(QUrl::fromLocalFile(older), true)
                  .has_value())
      << "an upgraded library needs nothing more";
}

} // namespace
