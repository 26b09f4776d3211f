/*
 * Tests the behaviour shared by all application operations: defaults, key-value observation,
 * delegate and mock-flag inheritance, the mock filesystem switch and sleep assertions. It also
 * covers error presentation without a delegate, debug logging of descriptions, memory usage and
 * heap reports, and alerts. Operations are built from blocks as BlockKLOperation or
 * AsyncKLOperation. Tests run them on this thread with runOperation or start, or in the background
 * while the main loop is pumped. Global state, such as the installed power assertions, the
 * thread's mock flag and the log manager's settings, is set and restored inside the test that uses
 * it.
 */
#include "tests/appfoundation/AppFoundationTestSupport.h"

#include "appfoundation/operations/KLMockFilesystemSwitch.h"
#include "appfoundation/operations/KLPresentAlert.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/runtime/RLMainThread.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velmora;
using namespace kltest;
using namespace std::chrono_literals;

namespace {

// An operation of the framework that is not an application operation.
class PlainChild : public RLOperation, public RLSyncOperationProtocol<int>
{
public:
  PlainChild() : RLOperation("PlainChild") {}
  // Returns 3 so the parent's sum shows the plain child's result was used.
  int perform() override { return 3; }
};

// Installs a fake power-assertion provider for one test's scope and clears the shared provider on
// leaving, so the fake never outlives the test.
struct InstalledAssertions
{
  std::shared_ptr<FakePowerAssertions> fake = std::make_shared<FakePowerAssertions>();
  InstalledAssertions() { KLPowerAssertions::setShared(fake); }
  ~InstalledAssertions() { KLPowerAssertions::setShared(nullptr); }
};

} // namespace

TEST(KLOperationBase, StartsOnTheSharedQueueWithItsDefaults)
{
  EXPECT_EQ(KLOperation::sharedQueue().name(), QStringLiteral("KLOperation"));

  std::atomic<bool> ranOnMain{true};
  auto op = std::make_shared<BlockKLOperation<int>>([&](auto &) {
    ranOnMain = RLIsMainThread();
    return 5;
  });
  EXPECT_TRUE(op->localizedTitle().isNull());
  EXPECT_TRUE(op->localizedLongActionDescription().isNull());
  EXPECT_TRUE(op->localizedStatusMessage().isNull());
  EXPECT_TRUE(op->informativeProgressMessage().isNull());
  EXPECT_EQ(op->delegate(), nullptr);
  EXPECT_FALSE(op->shouldUseMockFilesystem());
  EXPECT_FALSE(op->shouldPreventSystemSleep());
  EXPECT_EQ(op->photoAppUserDefaults(), (QMap<QString, QString>{{"NSScriptingDebugLogLevel", "5"}}));
  auto async = std::make_shared<AsyncKLOperation<int>>([](auto &) { return 1; });
  EXPECT_TRUE(async->photoAppUserDefaults().isEmpty());

  std::shared_ptr<KLOperation> finished;
  bool handlerOnMain = false;
  // The completion handler runs on the main thread and receives the finished operation itself; the
  // body ran on a queue thread.
  op->startInBackgroundWithMainThreadCompletionHandler([&](std::shared_ptr<KLOperation> done) {
    handlerOnMain = RLIsMainThread();
    finished = std::move(done);
  });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return finished != nullptr; }));
  EXPECT_EQ(finished.get(), op.get());
  EXPECT_TRUE(handlerOnMain);
  EXPECT_FALSE(ranOnMain);
  EXPECT_EQ(op->result().value(), 5);
}

TEST(KLOperationBase, TextsAndFlagsAreAnnouncedAndReachableByKey)
{
  auto op = std::make_shared<BlockKLOperation<int>>([](auto &) { return 0; });
  QStringList changed;
  // Only the status message is observed, and the New option puts the new value into each change
  // record.
  auto token = op->observeKeyPath(
      KLOperation::kLocalizedStatusMessage, RLKeyValueObservingOptionNew,
      [&](RLObservable *, const RLKeyValueChangeRecord &change) { changed << change.newValue.toString(); });
  op->setLocalizedStatusMessage(QStringLiteral("Copying 3 photos"));
  EXPECT_EQ(changed, QStringList{"Copying 3 photos"});
  // setValueForKey returns true for a known key and updates the property behind it.
  EXPECT_TRUE(op->setValueForKey(QStringLiteral("informativeProgressMessage"), QStringLiteral("1 of 3")));
  EXPECT_EQ(op->informativeProgressMessage(), QStringLiteral("1 of 3"));
  EXPECT_EQ(op->valueForKey(QStringLiteral("shouldPreventSystemSleep")), QVariant(false));
}

TEST(KLOperationBase, ApplicationChildrenInheritDelegateAndMockFlag)
{
  std::shared_ptr<KLOperation> seenDelegate;
  bool childMock = false;
  std::shared_ptr<KLOperationDelegate> plainChildrenUntouched;
  auto parent = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &self) {
    auto child = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &me) {
      seenDelegate = std::dynamic_pointer_cast<KLOperation>(me.delegate());
      childMock = me.shouldUseMockFilesystem();
      return 1;
    });
    // The application child sees the parent as its delegate and inherits the mock flag. The plain
    // framework child runs too, and its 3 plus the child's 1 gives the parent's 4.
    const int fromChild = self.performSubOperation(child, qint64(1));
    const int fromPlain = self.performSubOperation(std::make_shared<PlainChild>(), qint64(1));
    return fromChild + fromPlain;
  });
  parent->setShouldUseMockFilesystem(true);
  // runOperation runs the body on this thread, so the result is ready when it returns.
  parent->runOperation();
  EXPECT_EQ(parent->result().value(), 4);
  EXPECT_EQ(seenDelegate.get(), parent.get());
  EXPECT_TRUE(childMock);
}

TEST(KLOperationBase, MockFilesystemSwitchOfTheRunningThread)
{
  // threadWasMock is the thread's flag before the run, flag is the operation's setting, inBody is
  // what the body sees, and after is the thread's flag once start returns.
  struct Case
  {
    bool threadWasMock;
    bool flag;
    bool inBody;
    bool after;
  };
  // The body sees mock when either the thread or the operation is set, and the thread's prior
  // value comes back afterwards. For example, a clean thread with the flag set gives true in the
  // body and false again after the run.
  const Case cases[] = {
      {false, false, false, false}, {false, true, true, false}, {true, false, true, true}, {true, true, true, true}};
  for (const Case &c : cases) {
    KLSetCurrentThreadMockFilesystem(c.threadWasMock);
    // Starts as the opposite of the expected value so a body that never ran fails the check.
    bool inBody = !c.inBody;
    auto op = std::make_shared<BlockKLOperation<int>>([&](auto &) {
      inBody = KLCurrentThreadMockFilesystem();
      return 0;
    });
    op->setShouldUseMockFilesystem(c.flag);
    op->start(); // on this thread
    EXPECT_EQ(inBody, c.inBody) << c.threadWasMock << c.flag;
    EXPECT_EQ(KLCurrentThreadMockFilesystem(), c.after) << c.threadWasMock << c.flag;
  }
  // Resets the thread flag so later tests on this thread start without the mock filesystem.
  KLSetCurrentThreadMockFilesystem(false);
}

TEST(KLOperationBase, SleepAssertionIsHeldExactlyWhileTheBodyRuns)
{
  InstalledAssertions installed;
  quint32 duringBody = 0;
  QList<quint32> heldDuringBody;
  auto op = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &self) {
    // The assertion ID read inside the body must be nonzero. The fake's held list, read under its
    // mutex, must contain exactly that ID.
    duringBody = self.sleepAssertionID();
    std::lock_guard lock(installed.fake->mutex);
    heldDuringBody = installed.fake->held;
    return 0;
  });
  op->setShouldPreventSystemSleep(true);
  op->setLocalizedLongActionDescription(QStringLiteral("Merging two libraries"));
  op->runOperation();
  EXPECT_NE(duringBody, 0u);
  EXPECT_EQ(heldDuringBody, QList<quint32>{duringBody});
  // The long action description names the assertion, and the same ID is released once after the
  // body, leaving the operation's ID at zero.
  EXPECT_EQ(installed.fake->names, QStringList{"Merging two libraries"});
  EXPECT_EQ(installed.fake->released, QList<quint32>{duringBody});
  EXPECT_EQ(op->sleepAssertionID(), 0u);

  // Without a long action description the name is the empty text; without the flag nothing is taken.
  auto unnamed = std::make_shared<BlockKLOperation<int>>([](auto &) { return 0; });
  unnamed->setShouldPreventSystemSleep(true);
  unnamed->runOperation();
  auto relaxed = std::make_shared<BlockKLOperation<int>>([](auto &) { return 0; });
  relaxed->runOperation();
  // The unnamed run adds an empty name, while the run without the flag adds nothing. After both
  // runs, nothing is held.
  EXPECT_EQ(installed.fake->names, (QStringList{"Merging two libraries", ""}));
  EXPECT_TRUE(installed.fake->held.isEmpty());

  // An assertion that cannot be taken is ignored: the body runs and nothing is released.
  installed.fake->refuse = true;
  bool ran = false;
  auto refused = std::make_shared<BlockKLOperation<int>>([&](auto &) {
    ran = true;
    return 0;
  });
  refused->setShouldPreventSystemSleep(true);
  refused->runOperation();
  EXPECT_TRUE(ran);
  // The released list still has the two IDs from the named and unnamed runs; the refused run
  // released nothing.
  EXPECT_EQ(installed.fake->released.size(), 2);
}

TEST(KLOperationBase, PresentErrorWithoutDelegateAnswersExactlyOnce)
{
  auto writer = std::make_shared<CollectingWriter>();
  for (const bool asynchronous : {false, true}) {
    std::shared_ptr<KLOperationProtocol> op;
    if (asynchronous)
      op = std::make_shared<AsyncKLOperation<int>>([](auto &) { return 0; });
    else
      op = std::make_shared<BlockKLOperation<int>>([](auto &) { return 0; });
    // operation() reaches the framework operation underneath, which carries the logger. The line
    // logged when presenting without a delegate is checked after the loop.
    op->operation().setLogger(collectingLogger(writer));

    std::atomic<int> calls{0};
    RLError received;
    std::thread::id answeredOn;
    op->presentError(plainError(), [&](const RLError &remaining) {
      received = remaining;
      answeredOn = std::this_thread::get_id();
      ++calls;
    });
    // Without a delegate, the error is handed back on another thread, so eventually waits for the
    // single call.
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    EXPECT_EQ(received, plainError()) << "handed back unchanged";
    EXPECT_NE(answeredOn, std::this_thread::get_id()) << "answered on a background queue";

    // Nothing to present still answers, at once, with none.
    int noneCalls = 0;
    // An empty error is answered before presentError returns.
    op->presentError(RLError(), [&](const RLError &remaining) {
      EXPECT_TRUE(remaining.isNull());
      ++noneCalls;
    });
    EXPECT_EQ(noneCalls, 1);

    // A delegate gets the question instead.
    auto presenter = std::make_shared<RecordingPresenter>();
    presenter->answer = plainError(2);
    op->setDelegate(presenter);
    RLError fromDelegate;
    op->presentError(recoverableError(), [&](const RLError &remaining) { fromDelegate = remaining; });
    EXPECT_EQ(presenter->count(), 1);
    EXPECT_EQ(fromDelegate, plainError(2));
    // The operation never keeps its delegate alive.
    presenter.reset();
    EXPECT_EQ(op->delegate(), nullptr);
  }
  EXPECT_TRUE(writer->snapshot().join('\n').contains(QStringLiteral("Plain failure")));
}

TEST(KLOperationBase, UpdateLocalizedDescriptionWritesADebugLineFirst)
{
  auto writer = std::make_shared<CollectingWriter>();
  auto op = std::make_shared<BlockKLOperation<int>>([](auto &) { return 0; });
  op->setLogger(collectingLogger(writer));
  op->updateLocalizedDescription(QStringLiteral("Reading albums"));
  // A null description is logged as the word null. Each call writes one line ending with its text.
  op->updateLocalizedDescription(QString());
  const QStringList lines = writer->snapshot();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("Reading albums")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("null")));
}

TEST(KLOperationBase, MemoryUsageLineOnlyAboveFourGibibytes)
{
  auto writer = std::make_shared<CollectingWriter>();
  auto op = std::make_shared<BlockKLOperation<int>>([](auto &) { return 0; });
  op->setLogger(collectingLogger(writer));
  // A resident size of exactly 4 GiB (4294967296) is not above the threshold, so nothing is
  // logged. Neither an empty map nor one holding only an error entry logs anything.
  op->logMemoryUsageInfo({{"resident_size", qint64(4294967296LL)}, {"virtual_size", qint64(5000000000LL)}});
  op->logMemoryUsageInfo({});
  op->logMemoryUsageInfo({{"error", qint64(2)}});
  EXPECT_TRUE(writer->snapshot().isEmpty());
  // One byte over 4 GiB logs a single line listing every entry by key order, in decimal units:
  // 4294967297 as 4.29 GB, 6500000 as 6.5 MB and 5000000000 as 5.00 GB.
  op->logMemoryUsageInfo({{"virtual_size", qint64(5000000000LL)},
                          {"resident_size", qint64(4294967297LL)},
                          {"resident_size_max", qint64(6500000LL)}});
  const QStringList lines = writer->snapshot();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(
      "Memory usage [(\"resident_size\", \"4.29 GB\"), (\"resident_size_max\", \"6.5 MB\"), (\"virtual_size\", "
      "\"5.00 GB\")]")))
      << lines[0].toStdString();

  // Intervals replace each other and none switches the log off.
  op->setLogMemoryUsageInfoInterval(10.0);
  op->setLogMemoryUsageInfoInterval(20.0);
  EXPECT_EQ(op->logMemoryUsageInfoInterval(), 20.0);
  op->setLogMemoryUsageInfoInterval(std::nullopt);
  EXPECT_FALSE(op->logMemoryUsageInfoInterval().has_value());
}

TEST(KLOperationBase, HeapReportsAreNumberedFilesWrittenOnlyWithDebugLogging)
{
  QTemporaryDir logs;
  RLLogManager &manager = RLLogManager::defaultManager();
  // The log manager is global, so its folder and debug flag are saved here and put back at the
  // end.
  const QUrl previousFolder = manager.logFolderURL();
  const bool previousDebug = manager.debugLoggingEnabled();
  manager.setLogFolderURL(QUrl::fromLocalFile(logs.path()));

  auto op = std::make_shared<BlockKLOperation<int>>([](auto &) { return 0; });
  manager.setDebugLoggingEnabled(false);
  // With debug logging off, no report is written and the result is empty.
  EXPECT_FALSE(op->collectHeapInfo().has_value());
  manager.setDebugLoggingEnabled(true);
  const std::optional<QString> first = op->collectHeapInfo();
  const std::optional<QString> second = op->collectHeapInfo();
  ASSERT_TRUE(first && second);
  const QString firstName = QFileInfo(*first).fileName();
  const QString secondName = QFileInfo(*second).fileName();
  EXPECT_TRUE(firstName.endsWith(QStringLiteral("-1.memgraph"))) << firstName.toStdString();
  EXPECT_TRUE(secondName.endsWith(QStringLiteral("-2.memgraph")));
  // Both names share the part before the counter, and the counter starts at 1 and goes up by one
  // per report.
  EXPECT_EQ(firstName.chopped(QStringLiteral("-1.memgraph").size()),
            secondName.chopped(QStringLiteral("-2.memgraph").size()))
      << "one time stamp per operation";
  QFile report(*first);
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  EXPECT_TRUE(report.readAll().startsWith("<malloc"));

  // The timer writes reports on its own, off the main thread, until the interval is cleared.
  op->setCollectHeapInfoTimeInterval(0.01);
  // With a 10 ms interval, the timer keeps adding reports until the folder holds at least three
  // files, two of them from the direct calls.
  ASSERT_TRUE(velmora::test::waitUntil([&] { return QDir(logs.path()).entryList(QDir::Files).size() >= 3; }));
  op->setCollectHeapInfoTimeInterval(std::nullopt);

  manager.setDebugLoggingEnabled(previousDebug);
  manager.setLogFolderURL(previousFolder);
}

TEST(KLOperationBase, AlertsGoToTheDelegateOrRunApplicationModal)
{
  auto op = std::make_shared<BlockKLOperation<int>>([](auto &) { return 0; });
  RLAlertConfiguration<int> configuration;
  configuration.messageText = QStringLiteral("Quit the photo application?");
  // Each button pairs its title with the value the reply returns: Quit gives 1, Cancel gives 2.
  configuration.buttons = {{QStringLiteral("Quit"), [] { return 1; }}, {QStringLiteral("Cancel"), [] { return 2; }}};

  auto presenter = std::make_shared<RecordingPresenter>();
  op->setDelegate(presenter);
  // With a delegate, the alert goes to the delegate, which records the message text and answers
  // with the first button.
  EXPECT_EQ(KLPresentAlert(*op, configuration).reply(), 1);
  EXPECT_EQ(presenter->alerts, QStringList{"Quit the photo application?"});

  // An empty weak pointer clears the delegate, so the alert runs application-modal instead.
  op->setDelegate(std::weak_ptr<KLOperationDelegate>());
  // The timer fires inside the modal loop and clicks button index 1, Cancel, so the reply is 2.
  QTimer::singleShot(50ms, [] {
    if (RLAlert *alert = RLAlertController<std::any>::currentAlert())
      alert->clickButton(1);
  });
  EXPECT_EQ(KLPresentAlert(*op, configuration).reply(), 2);
}
