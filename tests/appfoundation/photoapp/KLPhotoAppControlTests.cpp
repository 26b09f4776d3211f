// The photo-application layer driving the stand-in photo application: the application controller, quitting,
// consent, activation and the load waiter.
#include "tests/appfoundation/photoapp/PhotoAppFoundationTestSupport.h"

#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/photoapp/KLActivateLibaryOperation.h"
#include "appfoundation/photoapp/KLAuthorizeAppleEventsOperation.h"
#include "appfoundation/photoapp/KLPhotosLoadWaiter.h"
#include "appfoundation/photoapp/KLQuitOperation.h"
#include "foundation/files/CUAlias.h"
#include "foundation/observation/RLNotificationCenter.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QFile>

using namespace kltest;

namespace {

// Fixture for the controller, quit, consent, activation and load-waiter tests, built on
// PhotoAppFixture, whose harness, makeLibrary, events and runToEnd the tests use.
class KLPhotoAppControlTest : public PhotoAppFixture
{
protected:
  // Looks the controller up by bundle identifier on every call; the first test checks that two
  // lookups give the same object, so tests can compare and observe it without keeping it.
  static std::shared_ptr<RLApplicationController> controller()
  {
    return RLApplicationController::controllerWithBundleIdentifier(test::PhotosBundleIdentifier);
  }
  // Runs a quit operation on a worker; answers its error.
  static RLError quit(KLQuitMethod method, KLQuitRetryHandler handler = {}, double timeout = 0)
  {
    // A fresh operation per call, so a retry handler or timeout set for one quit never carries
    // into the next.
    auto operation = std::make_shared<KLQuitOperation>(test::PhotosBundleIdentifier, method);
    // An empty std::function is not installed, so the operation keeps whatever retry handling it
    // has by default.
    if (handler)
      operation->setRetryHandler(std::move(handler));
    // The default argument 0 leaves the operation's own timeout, which the time-out test shows is
    // 120 seconds when iPhotoTimeout is unset or zero.
    if (timeout > 0)
      operation->setTimeout(timeout);
    return runToEnd(operation);
  }
};

// Covers the controller's identity and metadata, a quit with nothing running, launch with an
// environment, no second launch, and force quit, with the launch and quit notifications each
// counted once.
TEST_F(KLPhotoAppControlTest, ControllerFollowsLaunchAndQuit)
{
  EXPECT_EQ(controller(), RLApplicationController::controllerWithBundleIdentifier(test::PhotosBundleIdentifier));
  EXPECT_EQ(controller()->appName(), QStringLiteral("Photos"));
  EXPECT_EQ(controller()->versionNumber()->versionString(), QStringLiteral("10.0"));
  EXPECT_FALSE(controller()->isRunning());
  // quitProcess answers true when nothing runs, so a caller can quit without checking first.
  EXPECT_TRUE(controller()->quitProcess()) << "nothing to quit is no error";
  // Captured by reference in the observers, which are cancelled at the end before these locals go
  // away.
  int launched = 0;
  int quitted = 0;
  auto center = RLNotificationCenter::defaultCenter();
  auto launchToken = center->addObserverForName(CUProcessDidLaunchNotification, controller().get(),
                                                [&](const RLNotification &) { ++launched; });
  auto quitToken = center->addObserverForName(CUProcessDidQuitNotification, controller().get(),
                                              [&](const RLNotification &) { ++quitted; });

  // The stored default-library bookmark points at library A, so the launched application has a
  // library to open.
  harness.setStoredPreferences({{QStringLiteral("IPXDefaultLibraryBookmark"),
                                 CUAlias::aliasWithPath(makeLibrary(QStringLiteral("A"))).value()->aliasData()}});
  // K=V is passed as the launch environment; the process logs it as "-K V", and
  // launchArgumentsOfProcess reads it back as a map.
  controller()->launchProcessWithEnvironment(std::nullopt, {{QStringLiteral("K"), QStringLiteral("V")}});
  // Launch is asynchronous, so the test polls for up to 20 seconds before relying on the process.
  ASSERT_TRUE(test::waitUntil([&] { return controller()->isRunning(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(controller()->pidAddress());
  EXPECT_TRUE(test::waitUntil([&] { return launched == 1; }));
  EXPECT_TRUE(test::waitUntil([&] { return events().contains(QStringLiteral("launched -K V")); }));
  EXPECT_EQ(controller()->launchArgumentsOfProcess(controller()->processPid()),
            (QMap<QString, QString>{{QStringLiteral("K"), QStringLiteral("V")}}));
  // Kept so the second launchProcess call can be shown not to start a new process.
  const qint32 pid = controller()->processPid();
  controller()->launchProcess();
  // Gives a wrong second launch 300 ms to show up before the pids are compared.
  test::pumpMainLoop(std::chrono::milliseconds(300));
  EXPECT_EQ(runningPid(), pid) << "a running application is not launched again";

  // isRunning turning false and the quit notification arriving are separate events, so each is
  // waited for on its own.
  ASSERT_TRUE(controller()->forceQuitProcess());
  EXPECT_TRUE(test::waitUntil([&] { return !controller()->isRunning(); }));
  // The address goes with the workspace's quit notification, which may come after the process is gone.
  EXPECT_TRUE(test::waitUntil([&] { return quitted == 1; }));
  EXPECT_FALSE(controller()->pidAddress());
  // Cancelling the tokens keeps the observers from touching launched and quitted after this frame
  // ends.
  launchToken.cancel();
  quitToken.cancel();
}

// Walks quit through its cases: nothing running, a cooperating application, a refusal with and
// without a retry handler, forcing with KLQuitMethod::both, and Cancel.
TEST_F(KLPhotoAppControlTest, QuittingAsksWaitsAndForcesWhenAsked)
{
  const QString a = makeLibrary(QStringLiteral("A"));
  // With nothing running, even the both method returns a null error and sends no quit event.
  EXPECT_TRUE(quit(KLQuitMethod::both).isNull()) << "nothing runs: nothing to do";
  EXPECT_FALSE(events().contains(QStringLiteral("event aevt/quit")));

  qint32 pid = harness.launch({}, {a});
  // The appleEvent method only asks; a cooperating application logs "quit" and exits.
  EXPECT_TRUE(quit(KLQuitMethod::appleEvent).isNull());
  EXPECT_FALSE(test::PhotoAppHarness::isRunning(pid));
  EXPECT_TRUE(harness.events(pid).contains(QStringLiteral("quit")));

  // Refused, without a retry handler: the refusal; with both methods: forced.
  harness.setControls({QStringLiteral("refuse-quit")});
  pid = harness.launch({}, {a});
  // Without a retry handler the refusal comes back as a user-cancelled error, and the process is
  // left running.
  const RLError refused = quit(KLQuitMethod::appleEvent);
  EXPECT_TRUE(refused.isUserCancelledError());
  EXPECT_TRUE(test::PhotoAppHarness::isRunning(pid));
  // The both method forces the quit when the request is refused; the process goes without ever
  // logging "quit".
  EXPECT_TRUE(quit(KLQuitMethod::both).isNull());
  EXPECT_TRUE(test::PhotoAppHarness::waitUntilGone(pid));
  EXPECT_FALSE(harness.events(pid).contains(QStringLiteral("quit")));

  // A retry handler: the refusal becomes "Could not quit"; Try Again after the application gave in quits it.
  pid = harness.launch({}, {a});
  // Every error handed to the retry handler, to check that it is asked exactly once.
  QList<RLError> asked;
  const RLError tried = quit(KLQuitMethod::appleEvent, [&](const RLError &error,
                                                           const std::function<void(const RLError &)> &completion) {
    asked << error;
    // Clearing the controls before choosing Try Again lets the next attempt succeed, so the retry
    // path ends in a real quit.
    harness.setControls({});
    // The handler must call completion with the result of the chosen recovery; indexOf finds the
    // option by label, e.g. 0 for Try Again in the option list checked below.
    completion(error.performRecoveryWithIndex(error.localizedRecoveryOptions().indexOf(QStringLiteral("Try Again"))));
  });
  EXPECT_TRUE(tried.isNull()) << qPrintable(tried.longDescription());
  ASSERT_EQ(asked.size(), 1);
  // The retry question carries code 1612 and exactly two options, in the order Try Again then
  // Cancel.
  EXPECT_EQ(asked.first().code(), 1612);
  EXPECT_EQ(asked.first().localizedRecoveryOptions(),
            (QStringList{QStringLiteral("Try Again"), QStringLiteral("Cancel")}));
  EXPECT_TRUE(test::PhotoAppHarness::waitUntilGone(pid));

  // Cancel: the not-quit error.
  harness.setControls({QStringLiteral("refuse-quit")});
  pid = harness.launch({}, {a});
  // Choosing Cancel in the handler yields the not-quit error and leaves the application running.
  const RLError cancelled =
      quit(KLQuitMethod::appleEvent, [](const RLError &error, const std::function<void(const RLError &)> &completion) {
        completion(error.performRecoveryWithIndex(error.localizedRecoveryOptions().indexOf(QStringLiteral("Cancel"))));
      });
  EXPECT_EQ(cancelled.localizedDescription(), QStringLiteral("Photos could not be quit successfully"));
  EXPECT_TRUE(test::PhotoAppHarness::isRunning(pid));
}

// For each of two faults, an ignored quit and a hung application, a 0.6-second timeout must give a
// timeout error well under 6 seconds while the process stays up.
TEST_F(KLPhotoAppControlTest, QuittingIsBoundedByItsTimeOut)
{
  const QString a = makeLibrary(QStringLiteral("A"));
  for (const char *fault : {"ignore-quit", "hang"}) {
    harness.setControls({QString::fromLatin1(fault)});
    const qint32 pid = harness.launch({}, {a});
    const auto started = std::chrono::steady_clock::now();
    const RLError error = quit(KLQuitMethod::appleEvent, {}, 0.6);
    EXPECT_TRUE(error.localizedDescription().startsWith(
        QStringLiteral("The operation could not be completed because a timeout")))
        << fault;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6)) << fault;
    EXPECT_TRUE(test::PhotoAppHarness::isRunning(pid));
    // Force quit so the next round starts with no application running.
    test::PhotoAppHarness::forceQuit(pid);
  }
  // A slow quit within the time-out is a quit.
  harness.setControls({QStringLiteral("slow-quit")}, {{QStringLiteral("quitDelay"), 0.5}});
  const qint32 pid = harness.launch({}, {a});
  EXPECT_TRUE(quit(KLQuitMethod::appleEvent, {}, 5).isNull());
  EXPECT_FALSE(test::PhotoAppHarness::isRunning(pid));
  // An unset or zero "iPhotoTimeout" means the default, never a time-out that fires at once.
  EXPECT_TRUE(RLUserDefaults::standardUserDefaults().setObjectForKey(QStringLiteral("iPhotoTimeout"), 0));
  // Constructing the operation reads its timeout without running it; both zero and a missing
  // iPhotoTimeout give 120 seconds.
  EXPECT_EQ(KLQuitOperation(test::PhotosBundleIdentifier).timeout(), 120.0);
  RLUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("iPhotoTimeout"));
  EXPECT_EQ(KLQuitOperation(test::PhotosBundleIdentifier).timeout(), 120.0);
}

// No retry handler is set here, so quitPhotoAppAndWait's default handler presents the refusal
// through the calling operation's delegate, and the presenter answers Cancel.
TEST_F(KLPhotoAppControlTest, DefaultRetryHandlerPresentsThroughTheCaller)
{
  harness.setControls({QStringLiteral("refuse-quit")});
  const qint32 pid = harness.launch({}, {makeLibrary(QStringLiteral("A"))});
  // ChoosingPresenter is given the option label it picks for each error it is shown.
  auto presenter = std::make_shared<ChoosingPresenter>(QStringList{QStringLiteral("Cancel")});
  auto caller =
      std::make_shared<BodyOperation>([](BodyOperation &op) { quitPhotoAppAndWait(op, KLPhotoAppType::Photos); });
  caller->setDelegate(presenter);
  const RLError error = runToEnd(caller);
  EXPECT_EQ(error.localizedDescription(), QStringLiteral("Photos could not be quit successfully"));
  // The presenter is shown the retry question once, while the caller receives the final not-quit
  // error.
  ASSERT_EQ(presenter->presentedErrors().size(), 1);
  EXPECT_EQ(presenter->presentedErrors().first().localizedDescription(), QStringLiteral("Could not quit Photos"));
  EXPECT_TRUE(test::PhotoAppHarness::isRunning(pid));
}

// Checks consent to send events: application closed, allowed, denied with recovery options,
// undetermined, and the refusal presented inside an operation.
TEST_F(KLPhotoAppControlTest, ConsentToSendEvents)
{
  // Each check runs a fresh operation, so consent changed between calls is seen.
  auto check = [] { return runToEnd(std::make_shared<KLAuthorizeAppleEventsOperation>()); };
  EXPECT_EQ(check().localizedDescription(),
            QStringLiteral("Could not authorize Apple events because Photos is not open"));
  harness.launch({}, {makeLibrary(QStringLiteral("A"))});
  EXPECT_TRUE(check().isNull());
  // setFact changes the consent the operation sees for this bundle identifier, here to denied.
  ASSERT_TRUE(systemfacts::setFact(QStringLiteral("AutomationConsent"),
                                   QVariantMap{{test::PhotosBundleIdentifier, QStringLiteral("denied")}}));
  const RLError refused = check();
  EXPECT_EQ(refused.code(), 2002);
  EXPECT_EQ(refused.localizedRecoveryOptions(),
            (QStringList{QStringLiteral("Open System Preferences"), QStringLiteral("Cancel")}));
  ASSERT_TRUE(systemfacts::setFact(QStringLiteral("AutomationConsent"),
                                   QVariantMap{{test::PhotosBundleIdentifier, QStringLiteral("undetermined")}}));
  // Undetermined consent gives a different code from denied.
  EXPECT_EQ(check().code(), -1744);

  // Inside an operation the refusal is presented: Cancel gives the caller the user-cancelled error.
  ASSERT_TRUE(systemfacts::setFact(QStringLiteral("AutomationConsent"),
                                   QVariantMap{{test::PhotosBundleIdentifier, QStringLiteral("denied")}}));
  auto presenter = std::make_shared<ChoosingPresenter>(QStringList{QStringLiteral("Cancel")});
  auto caller = std::make_shared<BodyOperation>([](BodyOperation &op) { determineAppleEventAuthorization(op); });
  caller->setDelegate(presenter);
  const RLError error = runToEnd(caller);
  // The caller gets NSCocoaErrorDomain code 3072 rather than the 2002 refusal itself.
  EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
  EXPECT_EQ(error.code(), 3072);
}

// Activation must write the library's preferences into the application's stored preferences
// completely or not at all.
TEST_F(KLPhotoAppControlTest, ActivationWritesTheLibrarysPreferencesOrNothing)
{
  const QString a = makeLibrary(QStringLiteral("A"));
  const QString b = makeLibrary(QStringLiteral("B"));
  harness.setStoredPreferences(
      {{QStringLiteral("IPXDefaultLibraryBookmark"), CUAlias::aliasWithPath(a).value()->aliasData()},
       {QStringLiteral("IPXDefaultHasBeenLaunched"), true},
       {QStringLiteral("UserChoice"), 42}});
  // Running: refused, nothing written.
  const qint32 pid = harness.launch({}, {a});
  // Waits until the application reports opening A, so the activation below meets a running
  // application.
  ASSERT_TRUE(test::waitUntil([&] { return harness.events(pid).contains(QStringLiteral("opened ") + a); }));
  // Snapshot that proves the refused activation wrote nothing.
  const QVariantMap before = test::PhotoAppHarness::storedPreferences();
  auto running = KLActivateLibaryOperation::activateLibraryURLSync(QUrl::fromLocalFile(b));
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().domain(), NSPOSIXErrorDomain);
  // A running application makes activation fail with POSIX EBUSY.
  EXPECT_EQ(running.error().code(), EBUSY);
  EXPECT_EQ(test::PhotoAppHarness::storedPreferences(), before);
  test::PhotoAppHarness::forceQuit(pid);

  // B has no preferences of its own: it gets the live ones, pointed at B, and so does the application.
  ASSERT_TRUE(KLActivateLibaryOperation::activateLibraryURLSync(QUrl::fromLocalFile(b)));
  QVariantMap after = test::PhotoAppHarness::storedPreferences();
  EXPECT_EQ(CUAlias::aliasWithData(after.value(QStringLiteral("IPXDefaultLibraryBookmark")).toByteArray())
                ->resolveAliasWithNoUI(),
            b);
  EXPECT_EQ(after.value(QStringLiteral("UserChoice")), 42);
  // IPXWhatsNewCurrentVersion is 10 though the stored preferences never had it, so activation adds
  // it.
  EXPECT_EQ(after.value(QStringLiteral("IPXWhatsNewCurrentVersion")), 10);
  EXPECT_TRUE(QFile::exists(b + QStringLiteral("/com.apple.Photos.plist")));

  // A's own preferences file is unreadable: activation stops, the application's preferences stay as they were.
  QFile broken(a + QStringLiteral("/com.apple.Photos.plist"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
  broken.write("not a property list");
  broken.close();
  // A's own file exists but is not a property list, so activation returns false and the stored
  // preferences still equal the snapshot taken after B.
  EXPECT_FALSE(KLActivateLibaryOperation::activateLibraryURLSync(QUrl::fromLocalFile(a)));
  EXPECT_EQ(test::PhotoAppHarness::storedPreferences(), after);
}

// Covers the load waiter: no time, a slow load, media items counted before containers, an event
// timeout with retries, and the window-list mode.
TEST_F(KLPhotoAppControlTest, LoadWaiterCountsThenContainersThenGivesUp)
{
  const QString a = makeLibrary(QStringLiteral("A"));
  // The waiter finishes with a null error even when the application did not load; appLoaded
  // carries the answer.
  auto wait = [](double timeout) {
    auto waiter = std::make_shared<KLPhotosLoadWaiter>(timeout);
    EXPECT_TRUE(runToEnd(waiter).isNull());
    return waiter->appLoaded();
  };
  // A zero timeout answers not loaded without sending any event.
  EXPECT_FALSE(wait(0)) << "no time: no event";
  EXPECT_TRUE(events().isEmpty());
  // A loadDelay of 0.8 s is well within the 10-second wait.
  harness.setControls({QStringLiteral("slow-load")}, {{QStringLiteral("loadDelay"), 0.8}});
  harness.launch({}, {a});
  EXPECT_TRUE(wait(10));

  harness.setControls({QStringLiteral("no-media-items")});
  qint32 pid = harness.launch({}, {makeLibrary(QStringLiteral("B"))});
  // At 60 s for media items, the 1-second wait never gets past counting media items, which this
  // library never satisfies.
  EXPECT_TRUE(
      RLUserDefaults::standardUserDefaults().setObjectForKey(QStringLiteral("loadWaiterMediaItemTimeout"), 60.0));
  EXPECT_FALSE(wait(1.0)) << "only media items are counted at first";
  // At 0.3 s the waiter moves on to containers within the 10-second wait.
  EXPECT_TRUE(
      RLUserDefaults::standardUserDefaults().setObjectForKey(QStringLiteral("loadWaiterMediaItemTimeout"), 0.3));
  EXPECT_TRUE(wait(10)) << "then containers";
  test::PhotoAppHarness::forceQuit(pid);

  // An event that takes too long is cancelled and tried again; the wait still ends on time.
  harness.setControls({QStringLiteral("hang")});
  pid = harness.launch({}, {a});
  // Each event gets 0.2 s; against a hung application the 1.5-second wait sends at least two and
  // still ends within 5 seconds.
  EXPECT_TRUE(
      RLUserDefaults::standardUserDefaults().setObjectForKey(QStringLiteral("loadWaiterAppleEventTimeout"), 0.2));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait(1.5));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_GE(harness.events(pid).count(QStringLiteral("event core/cnte")), 2);
  test::PhotoAppHarness::forceQuit(pid);

  // By the window list: no event at all.
  harness.setControls({});
  // In window-list mode no event is sent; with no window the waiter answers not loaded after 0.5
  // s.
  RLUserDefaults::standardUserDefaults().setBoolForKey(QStringLiteral("loadWaiterUseWindowList"), true);
  pid = harness.launch({}, {a});
  EXPECT_TRUE(wait(10));
  EXPECT_EQ(harness.events(pid).count(QStringLiteral("event core/cnte")), 0);
  test::PhotoAppHarness::forceQuit(pid);
  harness.setControls({QStringLiteral("no-window")});
  harness.launch({}, {a});
  EXPECT_FALSE(wait(0.5));
}

} // namespace
