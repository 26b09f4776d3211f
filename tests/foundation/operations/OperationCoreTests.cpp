/*
 * Exercises the core of the synchronous operation framework through the optest BlockOperation
 * helper. It covers results before and after a run, setup costs and progress completion,
 * background starts with main-thread completion, weighted progress segments, sub-operations, named
 * conditions, pause and cancellation, timeouts, logging and debug descriptions. Each body lambda
 * receives the operation itself, so it can open segments, run children, wait on conditions and
 * check for cancellation while it runs. Log output is captured by a CollectingWriter behind a
 * basic formatter, and effects on other threads are polled with eventually or waitUntil.
 */
#include "tests/foundation/operations/OperationTestSupport.h"

#include "foundation/logging/RLLogger.h"
#include "foundation/operations/RLProgressMirror.h"
#include "foundation/runtime/RLMainThread.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <future>
#include <stdexcept>

using namespace velmora;

using namespace std::chrono_literals;
using optest::BlockOperation;
using optest::eventually;
using test::CollectingWriter;

namespace {

// Passes only messages whose level is above 1. The logging test uses it to show that a debug block
// is then never evaluated.
class RejectDebugFilter : public RLLogFilter
{
public:
  bool filterAllowsMessage(const std::optional<QString> &, RLLoggerLevel level) override { return level > 1; }
};

// Builds a logger that writes to the given collector through the basic formatter. Debug logging is
// switched on, so whether a message passes depends only on the filter.
std::shared_ptr<RLLogger> makeLogger(const std::shared_ptr<CollectingWriter> &writer,
                                     RLLogFilterPtr filter = std::make_shared<RLLogNoFilter>())
{
  auto logger = std::make_shared<RLLogger>(writer, std::make_shared<RLLogBasicFormatter>(), filter);
  logger->setDebugLoggingEnabled(true);
  return logger;
}

// A failure outside the framework's domain, code 42 with description Broken, checked for being
// passed through unchanged.
const RLError kFailure(QStringLiteral("TestDomain"), 42, {{NSLocalizedDescriptionKey, QStringLiteral("Broken")}});

} // namespace

// --- Core ------------------------------------------------------------------------------------------------------

TEST(OperationCore, ResultBeforeRunTypedResultsAndFailures)
{
  auto fresh = std::make_shared<BlockOperation<int>>([](auto &) { return 1; });
  // An operation that has never run reports an error naming its type instead of a value, and
  // operationResult is empty.
  EXPECT_EQ(fresh->result().error().localizedDescription(), QStringLiteral("BlockOperation<int> has not been run yet"));
  EXPECT_FALSE(fresh->operationResult().has_value());

  struct Case
  {
    std::any stored;
    QString expectedSuffix;
  };
  // A stored value of the wrong type produces an error that names the expected int and ends with
  // the value found, quoted for a string and bare for a number.
  for (const Case &c : {Case{std::any(QStringLiteral("abc")), QStringLiteral("got \"abc\"")},
                        Case{std::any(2.5), QStringLiteral("got 2.5")}}) {
    auto op = std::make_shared<BlockOperation<int>>([](auto &) { return 1; });
    op->setResultStorage(RLOperationResult::success(c.stored));
    const QString text = op->result().error().localizedDescription();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Operation "))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("returned incorrect result type (expected int "))) << qPrintable(text);
    EXPECT_TRUE(text.endsWith(c.expectedSuffix)) << qPrintable(text);
  }

  auto plain = std::make_shared<optest::PlainOperation>();
  // start does not throw here; the failure is stored as the operation's error.
  plain->start();
  EXPECT_TRUE(plain->operationError().localizedDescription().contains(
      QStringLiteral("does not conform to RLOperationProtocol")));

  // A raised exception that is not a thrown error becomes the 1003 failure and skips mainFinish.
  auto raising = std::make_shared<BlockOperation<int>>([](auto &op) -> int {
    op.progress()->setTotalUnitCount(5);
    throw std::runtime_error("boom");
  });
  raising->start();
  EXPECT_EQ(raising->operationError().code(), RLErrorExceptionCaught);
  // The total was set to 5, but completed stays 0 because the body never returned normally.
  EXPECT_EQ(raising->progress()->completedUnitCount(), 0);
}

TEST(OperationCore, SetupCostsThenFinishCompletesProgress)
{
  qint64 totalSeenInPerform = -1;
  auto op = std::make_shared<BlockOperation<QString>>([&](auto &self) {
    totalSeenInPerform = self.progress()->totalUnitCount();
    return QStringLiteral("done");
  });
  // costs runs before the body. Costs of 3 and 7 make the total 10 seen inside perform, and
  // finishing sets completed to all 10 units.
  op->costs = [](auto &self) {
    self.setCost("first", 3);
    self.setCost("second", 7);
  };
  op->start();
  EXPECT_EQ(totalSeenInPerform, 10);
  EXPECT_EQ(op->result().valueOrThrow(), QStringLiteral("done"));
  EXPECT_EQ(op->progress()->completedUnitCount(), 10);
  EXPECT_GT(op->timingInfo()->elapsedTime("BlockOperation"), 0.0);
  // The progress node carries the operation's name.
  EXPECT_EQ(RLProgressName(*op->progress()), op->name());
}

TEST(OperationCore, BackgroundRunsDeliverOnTheMainThread)
{
  std::vector<std::shared_ptr<RLOperation>> delivered;
  bool allOnMain = true;
  auto succeeding = std::make_shared<BlockOperation<int>>([](auto &) { return 7; });
  auto failing = std::make_shared<BlockOperation<int>>([](auto &) -> int { throw RLErrorException(kFailure); });
  // Both the succeeding and the failing operation have their handler called, and each call must
  // come on the main thread after the operation finished.
  for (const auto &op : {succeeding, failing})
    RLOperation::startInBackgroundWithMainThreadCompletionHandler<BlockOperation<int>>(
        op, [&](const std::shared_ptr<BlockOperation<int>> &finished) {
          allOnMain = allOnMain && RLIsMainThread() && finished->isFinished();
          delivered.push_back(finished);
        });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return delivered.size() == 2; }));
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(succeeding->result().valueOrThrow(), 7);
  EXPECT_EQ(failing->operationError(), kFailure);

  // Unlike start, which stores the error, runOperation rethrows it to its caller.
  auto again = std::make_shared<BlockOperation<int>>([](auto &) -> int { throw RLErrorException(kFailure); });
  try {
    again->runOperation();
    ADD_FAILURE() << "runOperation must rethrow";
  } catch (const RLErrorException &exception) {
    EXPECT_EQ(exception.error(), kFailure);
  }
}

// --- Segments --------------------------------------------------------------------------------------------------

TEST(OperationSegments, WeightsTeardownAndStatusTexts)
{
  std::vector<double> fractions;
  QString textInSegment, textOutside;
  qint64 zeroSegmentTotal = 0, negativeSegmentTotal = 0;
  // With costs scan 10 and copy 90 out of 100, leaving scan counts its whole share even though
  // only 2 of its 4 units were set, giving 0.10. Inside copy, 4 of 8 is half of 90, so 10 + 45
  // gives 0.55.
  auto op = std::make_shared<BlockOperation<int>>([&](auto &self) {
    self.performSegment("scan", 4, [&](const std::shared_ptr<RLProgressNode> &segment) {
      segment->setCompletedUnitCount(2);
      // Inside a segment, the description goes to the segment's node; outside any segment it goes
      // to the operation's own progress.
      self.updateLocalizedDescription(QStringLiteral("Scanning"));
      textInSegment = segment->localizedDescription();
      return 0;
    });
    fractions.push_back(self.progress()->fractionCompleted());
    self.performSegment("copy", 8, [&](const std::shared_ptr<RLProgressNode> &segment) {
      segment->setCompletedUnitCount(4);
      fractions.push_back(self.progress()->fractionCompleted());
      return 0;
    });
    self.updateLocalizedDescription(QStringLiteral("Between"));
    textOutside = self.progress()->localizedDescription();
    // A segment asked for 0 or a negative number of units gets a total of 1, as zeroSegmentTotal
    // and negativeSegmentTotal show.
    self.performSegment("zero", 0, [&](const auto &segment) { return zeroSegmentTotal = segment->totalUnitCount(); });
    self.performSegment("negative", -5,
                        [&](const auto &segment) { return negativeSegmentTotal = segment->totalUnitCount(); });
    try {
      self.performSegment("failing", 1, [](const auto &) -> int { throw RLErrorException(kFailure); });
    } catch (const RLErrorException &) {
    }
    EXPECT_EQ(self.currentSegmentProgress(), nullptr) << "a throwing segment is torn down";
    return 0;
  });
  op->costs = [](auto &self) {
    self.setCost("scan", 10);
    self.setCost("copy", 90);
  };
  op->start();
  ASSERT_EQ(fractions.size(), 2u);
  EXPECT_DOUBLE_EQ(fractions[0], 0.10);
  EXPECT_DOUBLE_EQ(fractions[1], 0.55);
  EXPECT_EQ(textInSegment, QStringLiteral("Scanning"));
  EXPECT_EQ(textOutside, QStringLiteral("Between"));
  EXPECT_EQ(zeroSegmentTotal, 1);
  EXPECT_EQ(negativeSegmentTotal, 1);
  EXPECT_GT(op->timingInfo()->elapsedTime("copy"), 0.0) << "blocking segments are timed under their name";
}

TEST(OperationSegments, NestedSegmentLogsAndExternalProgressWithParentStaysUnattached)
{
  auto writer = std::make_shared<CollectingWriter>();
  std::shared_ptr<RLProgressNode> afterInner;
  auto foreignParent = RLProgressNode::create(1);
  auto external = RLProgressNode::create(3);
  foreignParent->addChild(external, 1);
  // Starting inner while outer is open logs the error checked below. Afterwards,
  // currentSegmentProgress reads null even though outer's block is still running.
  auto op = std::make_shared<BlockOperation<int>>([&](auto &self) {
    self.performSegment("outer", 1, [&](const auto &) {
      self.performSegment("inner", 1, [](const auto &) { return 0; });
      afterInner = self.currentSegmentProgress();
      return 0;
    });
    // An external progress that already has a parent keeps it during the segment, and it is not
    // completed when the segment ends.
    self.performSegment("external", external, [&] {
      EXPECT_EQ(external->parent(), foreignParent);
      return 0;
    });
    return 0;
  });
  op->setLogger(makeLogger(writer));
  op->start();
  EXPECT_EQ(afterInner, nullptr);
  ASSERT_FALSE(writer->snapshot().isEmpty());
  EXPECT_EQ(writer->snapshot().first(),
            QStringLiteral("An error occurred: Tried to start new segment RLProgressSegmentName(rawValue: \"inner\") "
                           "while already in a segment"));
  EXPECT_EQ(external->completedUnitCount(), 0) << "an external progress with a parent is not completed by us";
}

TEST(OperationSegments, MainThreadProgressMirrorsOnTheMainThread)
{
  auto op = std::make_shared<BlockOperation<int>>([](auto &) { return 0; });
  op->progress()->setTotalUnitCount(4);
  op->progress()->setCompletedUnitCount(3);
  op->progress()->setLocalizedDescription(QStringLiteral("Working"));
  // Enabling creates a mirrored progress scaled to 10000, so 3 of 4 shows as 7500, and the
  // description is copied too.
  op->setEnableMainThreadProgress(true);
  auto first = op->mainThreadProgress();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(velmora::test::waitUntil([&] { return first->completedUnitCount() == 7500; }));
  EXPECT_EQ(first->totalUnitCount(), 10000);
  EXPECT_EQ(first->localizedDescription(), QStringLiteral("Working"));
  op->setEnableMainThreadProgress(true);
  EXPECT_NE(op->mainThreadProgress(), first) << "enabling again makes a new main-thread progress";
  // Disabling drops the main-thread progress entirely.
  op->setEnableMainThreadProgress(false);
  EXPECT_EQ(op->mainThreadProgress(), nullptr);
}

// --- Sub-operations and conditions -----------------------------------------------------------------------------

TEST(OperationSubOperations, ProgressLoggerAndTimingsOfChildren)
{
  auto logger = makeLogger(std::make_shared<CollectingWriter>());
  std::shared_ptr<RLOperation> seenParent;
  std::shared_ptr<RLLogger> seenLogger;
  QString childCancelText;
  std::shared_ptr<BlockOperation<int>> inSegment, unattached;
  auto parent = std::make_shared<BlockOperation<int>>([&](auto &self) {
    // The string given as the second constructor argument shows up as a timing name in the parent
    // once the child's timings are merged.
    unattached = std::make_shared<BlockOperation<int>>(
        [&](auto &child) {
          seenParent = child.superOperation();
          seenLogger = child.logger();
          // The child cancels itself, yet the cancellation message names Parent, the root of its
          // chain.
          child.cancel();
          childCancelText = child.checkForCancellation().errorOrNone().localizedDescription();
          return 5;
        },
        "ChildTiming");
    EXPECT_EQ(self.performSubOperation(unattached, qint64(0)), 5);
    EXPECT_TRUE(self.progress()->children().empty()) << "unit count 0 attaches no progress";
    inSegment = std::make_shared<BlockOperation<int>>([&](auto &child) {
      EXPECT_EQ(child.progress()->parent(), self.currentSegmentProgress());
      return 6;
    });
    // This child is given the segment named child, and its progress is attached under that
    // segment's node, as its body checks.
    return self.performSubOperation(inSegment, RLProgressSegmentName("child"));
  });
  parent->setName(QStringLiteral("Parent"));
  parent->setLogger(logger);
  parent->start();
  EXPECT_EQ(parent->result().valueOrThrow(), 6);
  EXPECT_EQ(seenParent, parent);
  EXPECT_EQ(seenLogger, logger);
  // While it ran, the child saw the parent as its superOperation and used its logger; once it
  // finished, both read null again.
  EXPECT_EQ(unattached->logger(), nullptr);
  EXPECT_EQ(unattached->superOperation(), nullptr);
  EXPECT_EQ(childCancelText, QStringLiteral("The Parent operation was cancelled"));
  EXPECT_GT(parent->timingInfo()->elapsedTime("ChildTiming"), 0.0) << "child timings are merged";

  // A failing child's error is thrown by performSubOperation; a child cancelled before it ran reports so.
  auto failingParent = std::make_shared<BlockOperation<int>>([](auto &self) {
    auto child = std::make_shared<BlockOperation<int>>([](auto &) { return 1; });
    child->cancel();
    return self.performSubOperation(child, qint64(1));
  });
  failingParent->start();
  EXPECT_TRUE(failingParent->operationError().localizedDescription().endsWith(QStringLiteral("has not been run yet")));
}

TEST(OperationSubOperations, ChildStartedAfterItsChainWasCancelledStopsAtItsFirstCheck)
{
  // The cancel of the parent went out before the child existed, so only the chain can tell the child.
  std::atomic<bool> workAfterCheck{false};
  std::shared_ptr<BlockOperation<int>> child;
  auto parent = std::make_shared<BlockOperation<int>>([&](auto &self) {
    self.cancel();
    child = std::make_shared<BlockOperation<int>>([&](auto &op) {
      op.checkForCancellationAndReturnError();
      workAfterCheck = true;
      return 1;
    });
    return self.performSubOperation(child, qint64(1));
  });
  parent->setName(QStringLiteral("Parent"));
  parent->start();
  EXPECT_FALSE(workAfterCheck);
  EXPECT_EQ(parent->operationError().code(), RLErrorOperationCancelled);
  EXPECT_EQ(parent->operationError().localizedDescription(), QStringLiteral("The Parent operation was cancelled"));
  // The parent's cancellation reaches the child through performSubOperation, and the child is
  // marked cancelled as well.
  EXPECT_TRUE(child->isCancelled());
}

TEST(OperationConditions, SignalBeforeWaitIsRememberedAndCancelEndsWaits)
{
  const RLOperationConditionName reply(QStringLiteral("reply"));
  std::atomic<bool> checkerAsked{false};
  auto op = std::make_shared<BlockOperation<int>>([&](auto &self) {
    self.signal(reply); // not registered: nothing
    // The name is registered for the block's duration. The signal sent inside the block before
    // wait is remembered, so the first wait returns at once.
    self.performBlockWithConditionName(reply, [&](const RLOperationConditionName &name) {
      self.signal(name); // the callback came before the wait
      self.wait(name);
      // This wait overload asks the checker, and a return of true ends the wait.
      self.wait(name, [&] {
        checkerAsked = true;
        return true;
      });
      return 0;
    });
    try {
      // The same name can be registered again after the first block ended; this block's thrown
      // error propagates and is caught here.
      self.performBlockWithConditionName(reply, [](const auto &) -> int { throw RLErrorException(kFailure); });
    } catch (const RLErrorException &) {
    }
    return 1;
  });
  op->start();
  EXPECT_EQ(op->result().valueOrThrow(), 1);
  EXPECT_TRUE(checkerAsked);

  std::atomic<bool> waiting{false};
  // No signal ever comes, so this wait can end only through cancel. The check after it then throws
  // the cancellation error.
  auto waiter = std::make_shared<BlockOperation<int>>([&](auto &self) {
    return self.performBlockWithConditionName(reply, [&](const auto &name) {
      waiting = true;
      self.wait(name);
      self.checkForCancellationAndReturnError();
      return 0;
    });
  });
  waiter->startInBackground();
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  waiter->cancel();
  waiter->waitUntilFinished();
  EXPECT_EQ(waiter->operationError().code(), RLErrorOperationCancelled);
}

// --- Pause, cancellation and time-outs -------------------------------------------------------------------------

TEST(OperationPause, PauseBlocksResumeReleasesAndCancelOpensTheGate)
{
  std::atomic<int> passes{0};
  std::atomic<bool> stop{false};
  auto op = std::make_shared<BlockOperation<int>>([&](auto &self) {
    while (!stop) {
      self.checkForCancellationAndReturnError();
      ++passes;
      std::this_thread::sleep_for(1ms);
    }
    return 0;
  });
  op->startInBackground();
  ASSERT_TRUE(eventually([&] { return passes > 0; }));
  op->pause();
  ASSERT_TRUE(velmora::test::waitUntil([&] { return op->isPaused(); })) << "isPaused is published on the main thread";
  const int atPause = passes;
  std::this_thread::sleep_for(30ms);
  // One more pass may slip through between the pause and the body's next check.
  EXPECT_LE(passes, atPause + 1) << "a paused body stops at its next cancellation point";
  op->resume();
  // More than three new passes show the body is running again after resume.
  ASSERT_TRUE(eventually([&] { return passes > atPause + 3; }));
  op->pause();
  op->cancelWithLocalizedDescription(QStringLiteral("Stopped by test")); // no resume: cancelling releases the body
  op->waitUntilFinished();
  EXPECT_EQ(op->operationError().code(), RLErrorOperationCancelled);
  EXPECT_EQ(op->operationError().localizedDescription(), QStringLiteral("Stopped by test"));
  EXPECT_TRUE(velmora::test::waitUntil([&] { return !op->isPaused(); }));

  // Pausing a parent pauses its running child.
  std::atomic<bool> childRunning{false};
  std::atomic<int> childPasses{0};
  auto parent = std::make_shared<BlockOperation<int>>([&](auto &self) {
    auto child = std::make_shared<BlockOperation<int>>([&](auto &c) {
      childRunning = true;
      for (;;) {
        c.checkForCancellationAndReturnError();
        ++childPasses;
        std::this_thread::sleep_for(1ms);
      }
      return 0;
    });
    return self.performSubOperation(child, qint64(1));
  });
  parent->setName(QStringLiteral("Parent"));
  parent->startInBackground();
  ASSERT_TRUE(eventually([&] { return childRunning && childPasses > 0; }));
  // The pause reaches the child running inside performSubOperation, so the child's passes stop
  // too.
  parent->pause();
  const int childAtPause = childPasses;
  std::this_thread::sleep_for(30ms);
  EXPECT_LE(childPasses, childAtPause + 1);
  parent->cancel();
  parent->waitUntilFinished();
  EXPECT_EQ(parent->operationError().localizedDescription(), QStringLiteral("The Parent operation was cancelled"))
      << "the child's cancellation names the root operation";
}

TEST(OperationPause, RacesOfPauseResumeCancelAndTimeoutAlwaysEnd)
{
  // Hammer the gate from several threads; every operation must finish once cancelled, whatever the interleaving.
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> running{false};
    auto op = std::make_shared<BlockOperation<int>>([&](auto &self) {
      running = true;
      for (;;)
        self.checkForCancellationAndReturnError();
      return 0;
    });
    op->startInBackground();
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([op, t] {
        for (int i = 0; i < 200; ++i)
          (i + t) % 2 ? op->pause() : op->resume();
      });
    // The timeout is 0, 1 or 2 ms depending on the round. The handler captures a weak pointer, so
    // it does not own the operation and does nothing once the operation is gone.
    op->addTimeout(0.001 * (round % 3), [weak = std::weak_ptr<BlockOperation<int>>(op)] {
      if (auto strong = weak.lock())
        strong->cancel();
    });
    for (auto &thread : threads)
      thread.join();
    // A final pause leaves the gate closed, so only the timeout's cancel can let the body finish;
    // waitUntilFinished returning shows that cancel opens a closed gate.
    op->pause();
    op->waitUntilFinished();
    EXPECT_EQ(op->operationError().code(), RLErrorOperationCancelled);
  }
  // The same for awaitable bodies, whose gate is a semaphore and whose pauses are counted.
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> running{false};
    auto op = std::make_shared<optest::AsyncBody<int>>([&](auto &self) {
      running = true;
      for (;;)
        self.checkForCancellationAsync();
      return 0;
    });
    op->start();
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([op, t] {
        // Here each thread makes 100 calls, 50 pauses and 50 resumes, against the counted gate.
        for (int i = 0; i < 100; ++i)
          (i + t) % 2 ? op->pause() : op->resume();
      });
    op->addTimeout(0.001 * (round % 3), [weak = std::weak_ptr<optest::AsyncBody<int>>(op)] {
      if (auto strong = weak.lock())
        strong->cancel();
    });
    for (auto &thread : threads)
      thread.join();
    op->pause();
    op->waitUntilFinished();
    EXPECT_TRUE(op->operationError().isUserCancelledError());
  }
  velmora::test::pumpMainLoop(10ms);
}

TEST(OperationTimeout, OnlyTheLastArmedHandlerRunsAndCancelledOnesNever)
{
  auto op = std::make_shared<BlockOperation<int>>([](auto &) { return 0; });
  std::atomic<int> first{0}, second{0}, cancelled{0};
  op->addTimeout(0.02, [&] { ++first; });
  op->addTimeout(0.02, [&] { ++second; });
  // Arming a second timeout replaces the first, so only second fires; first is checked to be 0
  // after the wait below.
  ASSERT_TRUE(eventually([&] { return second == 1; }));
  op->addTimeout(0.02, [&] { ++cancelled; });
  // The third timeout is cancelled right after being armed, and the 60 ms wait, three times its
  // delay, confirms it never fires.
  op->cancelTimeout();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(cancelled, 0);
}

// --- Logging ---------------------------------------------------------------------------------------------------

TEST(OperationLogging, ErrorsAreWrittenAndCancellationsPassedOn)
{
  auto writer = std::make_shared<CollectingWriter>();
  auto op = std::make_shared<BlockOperation<int>>([](auto &) { return 0; });
  const RLError cancellation(RLErrorDomain, RLErrorOperationCancelled);

  // Without a logger nothing is written, but a cancellation still ends the caller's work.
  EXPECT_THROW(op->logErrorOrThrow([&]() -> int { throw RLErrorException(cancellation); }), RLErrorException);
  // A failure other than cancellation is swallowed and reported as an empty optional, whether or
  // not a logger is set.
  EXPECT_FALSE(op->logErrorOrThrow([&]() -> int { throw RLErrorException(kFailure); }).has_value());

  // Logged before any logger is set, so it never reaches the writer.
  op->logInfo(QStringLiteral("Nobody listens"));
  op->setLogger(makeLogger(writer));
  op->logInfo(QStringLiteral("Started"));
  EXPECT_EQ(writer->snapshot(), QStringList{QStringLiteral("Started")});
  writer->lines.clear();
  // Of the calls that follow, only three write a line: disk full, the Broken failure and the
  // Loading failure. The empty string and both cancellations write nothing.
  op->logErrorString(QString());
  op->logErrorString(QStringLiteral("disk full"));
  EXPECT_THROW(op->logErrorOrThrow([&]() -> int { throw RLErrorException(cancellation); }), RLErrorException);
  EXPECT_EQ(op->logErrorOrThrow([]() { return 3; }), std::optional<int>(3));
  EXPECT_FALSE(op->logErrorOrThrow([&]() -> int { throw RLErrorException(kFailure); }).has_value());
  EXPECT_FALSE(op->logThrownError(QStringLiteral("Loading"), [&]() -> int { throw RLErrorException(kFailure); }));
  // logError returns the error it was given, and a cancellation is not written.
  EXPECT_EQ(op->logError(cancellation), cancellation);
  const QStringList lines = writer->snapshot();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("An error occurred: disk full"));
  EXPECT_TRUE(lines[1].contains(QStringLiteral("Broken")));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("An error occurred: Loading: "))) << qPrintable(lines[2]);

  bool blockCalled = false;
  op->setLogger(makeLogger(writer, std::make_shared<RejectDebugFilter>()));
  op->logDebugBlock([&] {
    blockCalled = true;
    return QStringLiteral("expensive");
  });
  // The filter rejects the message's level, so the block that would build the text is never
  // called.
  EXPECT_FALSE(blockCalled);
}

// --- Description -----------------------------------------------------------------------------------------------

namespace {

// A subclass that adds an entry of its own to the base's debug dictionary.
class DescribedOperation : public BlockOperation<int>
{
public:
  DescribedOperation() : BlockOperation<int>([](auto &) { return 0; }) {}
  // Starts from the base dictionary, so the base entries such as self and name stay, with
  // sourcePath added on top.
  QVariantMap debugDictionary() const override
  {
    QVariantMap dictionary = BlockOperation<int>::debugDictionary();
    dictionary.insert(QStringLiteral("sourcePath"), QStringLiteral("/tmp/a b"));
    return dictionary;
  }
};

} // namespace

TEST(OperationDescription, SubclassesExtendTheDebugDictionary)
{
  auto op = std::make_shared<DescribedOperation>();
  // The self entry holds the short form: it begins with < and contains the address after : 0x.
  const QString self = op->debugDictionary().value(QStringLiteral("self")).toString();
  EXPECT_TRUE(self.startsWith(QStringLiteral("<"))) << qPrintable(self);
  EXPECT_TRUE(self.contains(QStringLiteral(": 0x"))) << qPrintable(self);
  EXPECT_EQ(op->debugDictionary().value(QStringLiteral("name")).toString(), op->name()) << "the default name";
  // A null name appears in the dictionary as a null value.
  op->setName(QString());
  EXPECT_TRUE(RLIsNullValue(op->debugDictionary().value(QStringLiteral("name"))));

  op->setName(QStringLiteral("Copying"));
  // The description and the JSON form both go through the subclass's dictionary, base entries included.
  const QString text = op->description();
  for (const QString &line : {QStringLiteral("name = Copying;"), QStringLiteral("sourcePath = \"/tmp/a b\";")})
    EXPECT_TRUE(text.contains(line)) << qPrintable(text);
  EXPECT_TRUE(text.contains(self)) << qPrintable(text);
  const QString json = op->jsonDescription();
  EXPECT_TRUE(json.contains(QStringLiteral("\"sourcePath\": \"/tmp/a b\""))) << qPrintable(json);
  EXPECT_TRUE(json.contains(QStringLiteral("\"name\": \"Copying\""))) << qPrintable(json);
  // Nested deeper than two levels, only the short description.
  EXPECT_EQ(op->description(3), self);
  // At depth 1 the dictionary is printed as an opening brace followed by entries indented by eight
  // spaces.
  EXPECT_TRUE(op->description(1).startsWith(QStringLiteral("{\n        "))) << qPrintable(op->description(1));
}
