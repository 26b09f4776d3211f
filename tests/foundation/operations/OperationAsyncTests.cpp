/*
 * Exercises the operation framework's timing records, awaitable operations, the asynchronous
 * semaphore, progress helpers and mirrors, observable progress text, deadlines and undoable
 * operations. Each test builds operations from the optest helpers AsyncBody and BlockOperation. It
 * drives them through start, runOperation, pause, resume and cancel, then checks results, errors,
 * progress, timings and change notifications. Effects that happen on other threads are polled with
 * eventually or waitUntil rather than assumed, and several tests end by pumping the main loop. The
 * shared kFailure error is an ordinary failure that must come back unchanged, unlike the
 * framework's own cancellation error.
 */
#include "tests/foundation/operations/OperationTestSupport.h"

#include "foundation/operations/RLDeadline.h"
#include "foundation/operations/RLProgress.h"
#include "foundation/operations/RLProgressMirror.h"
#include "foundation/operations/RLUndoableOperation.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <future>

using namespace velmora;

using namespace std::chrono_literals;
using optest::AsyncBody;
using optest::BlockOperation;
using optest::eventually;

namespace {
// An error outside the framework's domain with code 42 and description Broken; tests compare
// against it to show that a body's own error passes through rather than being replaced by a
// cancellation or deadline error.
const RLError kFailure(QStringLiteral("TestDomain"), 42, {{NSLocalizedDescriptionKey, QStringLiteral("Broken")}});
}

// --- Timing records --------------------------------------------------------------------------------------------

TEST(OperationTiming, TimersAccumulateMergeAndPrintSorted)
{
  RLTimingInfo info;
  // Ending a name that was never started records nothing: the elapsed time stays 0.0 and the
  // summary is an empty string.
  info.endTiming("never");
  EXPECT_EQ(info.elapsedTime("never"), 0.0);
  EXPECT_EQ(info.timingInfoString(), QString());

  // Nested timing under one name: the inner end takes the start, the outer end finds none.
  info.startTiming("load");
  info.startTiming("load");
  std::this_thread::sleep_for(2ms);
  info.endTiming("load");
  const double once = info.elapsedTime("load");
  info.endTiming("load");
  EXPECT_EQ(info.elapsedTime("load"), once);
  // performTimed rethrows the block's exception unchanged, and the time up to the throw is still
  // added to the load total.
  EXPECT_THROW(info.performTimed("load", []() -> int { throw RLErrorException(kFailure); }), RLErrorException);
  EXPECT_GT(info.elapsedTime("load"), once) << "a throwing block is still timed";

  static const char otherLiteral[] = "load";
  // The two arguments are different character arrays with the same text, so timing names compare
  // and hash by content, not by the address of the literal.
  EXPECT_EQ(RLTimingName("load"), RLTimingName(otherLiteral));
  EXPECT_EQ(std::hash<RLTimingName>()("load"), std::hash<RLTimingName>()(RLTimingName(otherLiteral)));

  RLTimingInfo child;
  child.performTimed("a", [] { std::this_thread::sleep_for(1ms); });
  child.startTiming("running");
  RLTimingInfo parent;
  // Each merge adds the child's finished totals again, so after two merges 'a' holds twice the
  // child's time.
  parent.addTimingInfo(child);
  parent.addTimingInfo(child);
  EXPECT_DOUBLE_EQ(parent.elapsedTime("a"), 2 * child.elapsedTime("a"));
  EXPECT_EQ(parent.elapsedTime("running"), 0.0) << "running timers are not merged";
  const QStringList lines = parent.timingInfoString().split(QLatin1Char('\n'));
  // Only 'a' has a finished total, so the summary is exactly one line with no separator.
  ASSERT_EQ(lines.size(), 1);
  // The merged time in seconds with four decimals; the sleeps may take longer than asked on a busy machine.
  EXPECT_EQ(lines[0], QStringLiteral("a -> ") + QString::number(parent.elapsedTime("a"), 'f', 4));

  RLTimingInfo percent;
  percent.performTimed("b%d", [] {});
  percent.performTimed("a", [] {});
  // Lines are sorted by name, so 'a' comes first although 'b%d' was timed first.
  EXPECT_TRUE(percent.timingInfoString().startsWith(QStringLiteral("a -> ")));
  // The name is printed as it stands; an empty block may still take a measurable time under a sanitizer.
  EXPECT_TRUE(percent.timingInfoString().contains(QRegularExpression(QStringLiteral("\nb%d -> \\d+\\.\\d{4}$"))));
  // Lines are joined by newlines, but the summary does not end with one.
  EXPECT_FALSE(percent.timingInfoString().endsWith(QLatin1Char('\n')));
}

// --- Asynchronous operations -----------------------------------------------------------------------------------

TEST(OperationAsync, StatesResultsAndSingleStart)
{
  // Counts how often the body runs, so the second start can be shown to do nothing.
  std::atomic<int> runs{0};
  auto op = std::make_shared<AsyncBody<int>>([&](auto &) {
    ++runs;
    return 9;
  });
  QStringList notifications;
  std::mutex notificationMutex;
  auto record = [&](const QString &key) {
    // Each observer appends key=newValue under notificationMutex, and the same mutex is held when
    // the list is checked at the end.
    return op->observeKeyPath(key, RLKeyValueObservingOptionNew, [&, key](RLObservable *, const auto &change) {
      std::lock_guard lock(notificationMutex);
      notifications << key + QLatin1Char('=') + change.newValue.toString();
    });
  };
  // Both observations are registered before start, so every transition of isExecuting and
  // isFinished is captured.
  auto t1 = record(QStringLiteral("isFinished"));
  auto t2 = record(QStringLiteral("isExecuting"));
  EXPECT_TRUE(op->isAsynchronous());
  EXPECT_FALSE(op->isExecuting());
  op->start();
  op->start(); // guarded: the body runs once
  op->waitUntilFinished();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(op->result().valueOrThrow(), 9);
  // Started with start, the operation keeps the task it ran on; compare the failing runOperation
  // below, which leaves task() null.
  EXPECT_NE(op->task(), nullptr);
  std::lock_guard lock(notificationMutex);
  // The expected order has isFinished become true before isExecuting becomes false.
  EXPECT_EQ(notifications, (QStringList{"isExecuting=true", "isFinished=true", "isExecuting=false"}));
}

TEST(OperationAsync, RunOperationCancellationAndSubOperations)
{
  auto failing = std::make_shared<AsyncBody<int>>([](auto &) -> int { throw RLErrorException(kFailure); });
  // runOperation runs the body on the calling thread and rethrows its error. It creates no task,
  // stores the error and still completes the progress.
  EXPECT_THROW(failing->runOperation(), RLErrorException);
  EXPECT_EQ(failing->task(), nullptr);
  EXPECT_EQ(failing->operationError(), kFailure);
  EXPECT_EQ(failing->progress()->completedUnitCount(), failing->progress()->totalUnitCount());

  // Cancelled before start: the body still runs and fails at its first cancellation point.
  std::atomic<bool> bodyRan{false};
  auto cancelledEarly = std::make_shared<AsyncBody<int>>([&](auto &self) {
    bodyRan = true;
    self.checkForCancellationAsync();
    return 1;
  });
  cancelledEarly->cancel();
  cancelledEarly->start();
  cancelledEarly->waitUntilFinished();
  EXPECT_TRUE(bodyRan);
  EXPECT_TRUE(cancelledEarly->operationError().isUserCancelledError());

  // An asynchronous parent awaits synchronous and asynchronous children; it is not their super-operation.
  auto parent = std::make_shared<AsyncBody<int>>([](auto &self) {
    auto syncChild = std::make_shared<BlockOperation<int>>([](auto &child) {
      EXPECT_EQ(child.superOperation(), nullptr);
      return 2;
    });
    auto asyncChild = std::make_shared<AsyncBody<int>>([](auto &) { return 3; });
    // The child's own completion block would fail the test if it ran; performSubOperation replaces
    // it, so it never runs.
    asyncChild->setCompletionBlock([] { ADD_FAILURE() << "the child's own completion block is replaced"; });
    // Each performSubOperation returns its child's result, so the parent yields 2 + 3 = 5. The
    // synchronous child gets one progress unit and the asynchronous child the named segment c.
    return self.performSubOperation(syncChild, qint64(1)) +
           self.performSubOperation(asyncChild, RLProgressSegmentName("c"));
  });
  parent->runOperation();
  EXPECT_EQ(parent->result().valueOrThrow(), 5);
}

TEST(OperationAsync, PauseResumeCountingAndCancelWhilePaused)
{
  std::atomic<int> passes{0};
  std::atomic<bool> stop{false};
  auto op = std::make_shared<AsyncBody<int>>([&](auto &self) {
    while (!stop) {
      self.checkForCancellationAsync();
      ++passes;
      std::this_thread::sleep_for(1ms);
    }
    return 0;
  });
  // A resume without a pause does not open the gate further: the later pause still stops the body.
  op->resume();
  op->start();
  ASSERT_TRUE(eventually([&] { return passes > 0; }));
  op->pause();
  // Pauses are counted: two pauses here need two resumes before the body moves again, as the
  // checks below show.
  op->pause();
  ASSERT_TRUE(velmora::test::waitUntil([&] { return op->isPaused(); }));
  // The pause takes hold at the body's next cancellation point: wait until the count stands still.
  auto standsStill = [&] {
    const int before = passes;
    std::this_thread::sleep_for(20ms);
    return passes == before;
  };
  ASSERT_TRUE(eventually(standsStill));
  const int atPause = passes;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(passes, atPause);
  op->resume();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(passes, atPause) << "two pauses need two resumes";
  op->resume();
  ASSERT_TRUE(eventually([&] { return passes > atPause; }));
  ASSERT_TRUE(velmora::test::waitUntil([&] { return !op->isPaused(); }));

  // Cancelling while paused must release the body without a resume, so it reaches its cancellation
  // point, fails there with the user-cancelled error and finishes.
  op->pause();
  std::this_thread::sleep_for(10ms);
  op->cancel();
  op->waitUntilFinished();
  EXPECT_TRUE(op->operationError().isUserCancelledError());

  // Run without a task, a paused body is released by cancel and reports the operation cancellation.
  std::promise<void> reachedGate;
  std::atomic<bool> signalled{false};
  auto inline_ = std::make_shared<AsyncBody<int>>([&](auto &self) {
    for (;;) {
      // exchange lets only the first pass fulfil the promise, since a second set_value on a
      // std::promise would throw.
      if (!signalled.exchange(true))
        reachedGate.set_value();
      self.checkForCancellationAsync();
      std::this_thread::sleep_for(1ms);
    }
    return 0;
  });
  // runOperation blocks its caller until the body ends, so it runs on a std::async thread. That
  // thread returns the thrown error, or an empty RLError if nothing was thrown.
  auto runner = std::async(std::launch::async, [&] {
    try {
      inline_->runOperation();
    } catch (const RLErrorException &exception) {
      return exception.error();
    }
    return RLError();
  });
  reachedGate.get_future().wait();
  inline_->pause();
  std::this_thread::sleep_for(10ms);
  inline_->cancel();
  EXPECT_EQ(runner.get().code(), RLErrorOperationCancelled);
  velmora::test::pumpMainLoop(10ms);
}

TEST(OperationAsync, TasksAndOperationsShareOneCancellationError)
{
  // A task's own cancellation point (a cancelled sleep)...
  std::promise<RLError> fromSleep;
  auto task = RLTask::run([&] {
    try {
      // A cancelled task is expected to make sleepFor throw; if it returned normally, an empty
      // error would be recorded and the checks at the end would fail.
      RLTask::sleepFor(60s);
      fromSleep.set_value(RLError());
    } catch (const RLErrorException &exception) {
      fromSleep.set_value(exception.error());
    }
  });
  task->cancel();
  const RLError taskError = fromSleep.get_future().get();

  // ...an awaitable operation whose task (not the operation) is cancelled...
  std::atomic<bool> running{false};
  auto awaitable = std::make_shared<AsyncBody<int>>([&](auto &self) {
    for (;;) {
      running = true;
      self.checkForCancellationAsync();
      std::this_thread::sleep_for(1ms);
    }
    return 0;
  });
  awaitable->setName("Importer");
  awaitable->start();
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  // Only the underlying task is cancelled, not the operation; the body must still fail at its next
  // checkForCancellationAsync.
  awaitable->task()->cancel();
  awaitable->waitUntilFinished();
  const RLError awaitableError = awaitable->operationError();

  // ...and a blocking operation all fail with the same error, which the one predicate recognises.
  auto blocking = std::make_shared<BlockOperation<int>>([](auto &self) {
    // The body cancels itself before its check, so when start returns the cancellation error is
    // already stored.
    self.cancel();
    self.checkForCancellationAndReturnError();
    return 0;
  });
  blocking->setName("Copier");
  blocking->start();
  const RLError blockingError = blocking->operationError();

  for (const RLError &error : {taskError, awaitableError, blockingError}) {
    EXPECT_EQ(error.domain(), RLErrorDomain);
    EXPECT_EQ(error.code(), RLErrorOperationCancelled);
    EXPECT_TRUE(error.isUserCancelledError());
  }
  // The cancellation description takes the operation's name from setName.
  EXPECT_EQ(awaitableError.localizedDescription(), QStringLiteral("The Importer operation was cancelled"));
  EXPECT_EQ(blockingError.localizedDescription(), QStringLiteral("The Copier operation was cancelled"));
  velmora::test::pumpMainLoop(10ms);
}

TEST(OperationAsync, AwaitingBlocksFromABlockingOperation)
{
  auto op = std::make_shared<BlockOperation<int>>([](auto &self) {
    // self.async runs the block and hands its value back to the blocking body. The 2 ms sleep here
    // is why the time recorded under RLAsyncBlockOperation must exceed 0.002 s.
    const int first = self.async([] {
      std::this_thread::sleep_for(2ms);
      return 20;
    });
    const int second = self.async([] { return 22; });
    EXPECT_EQ(self.progress()->completedUnitCount(), 0) << "awaited blocks add no progress";
    try {
      // An RLErrorException from an awaited block comes back out of async unchanged.
      self.async([]() -> int { throw RLErrorException(kFailure); });
      ADD_FAILURE() << "the block's error is thrown";
    } catch (const RLErrorException &exception) {
      EXPECT_EQ(exception.error(), kFailure);
    }
    return first + second;
  });
  op->start();
  // 20 + 22 from the two awaited blocks.
  EXPECT_EQ(op->result().valueOrThrow(), 42);
  EXPECT_GT(op->timingInfo()->elapsedTime("RLAsyncBlockOperation"), 0.002);
  EXPECT_TRUE(op->timingInfo()->timingInfoString().contains(QStringLiteral("RLAsyncBlockOperation -> ")));

  // RLThrowExceptions passes a returned value through. A thrown exception that is not an
  // RLErrorException, here std::runtime_error, comes back as an RLErrorException with code
  // RLErrorExceptionCaught.
  EXPECT_EQ(RLThrowExceptions([] { return 42; }), 42);
  try {
    RLThrowExceptions([]() -> int { throw std::runtime_error("raised"); });
    ADD_FAILURE();
  } catch (const RLErrorException &exception) {
    EXPECT_EQ(exception.error().code(), RLErrorExceptionCaught);
  }
}

// --- Semaphore -------------------------------------------------------------------------------------------------

TEST(OperationSemaphore, FifoWaitersAndCancellation)
{
  auto semaphore = std::make_shared<RLAsyncSemaphore>(0);
  // With no waiters, signal returns false and raises the value from 0 to 1; wait then takes it
  // back to 0.
  EXPECT_FALSE(semaphore->signal());
  EXPECT_EQ(semaphore->value(), 1);
  semaphore->wait();
  EXPECT_EQ(semaphore->value(), 0);

  std::mutex mutex;
  QStringList order;
  std::vector<std::shared_ptr<RLTask>> waiters;
  // Each waiter blocks and drives the value one lower, 0 to -1 to -2 to -3. The test waits for
  // each drop before starting the next waiter, so A, B and C queue in that order.
  for (const char *name : {"A", "B", "C"}) {
    const qint64 before = semaphore->value();
    waiters.push_back(RLTask::run([&, name] {
      semaphore->wait();
      std::lock_guard lock(mutex);
      order << QString::fromLatin1(name);
    }));
    ASSERT_TRUE(eventually([&] { return semaphore->value() == before - 1; }));
  }
  for (int i = 0; i < 3; ++i) {
    // signal returns true when it wakes a waiter. The test waits for that waiter to record its
    // name before signalling again, so the recorded order reflects the queue order.
    EXPECT_TRUE(semaphore->signal());
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return order.size() == i + 1;
    }));
  }
  for (const auto &task : waiters)
    task->wait();
  EXPECT_EQ(order, (QStringList{"A", "B", "C"}));

  // A queued waiter that is cancelled leaves with the cancellation error and gives its unit back.
  std::atomic<bool> cancelledWaitThrew{false};
  auto queued = RLTask::run([&] {
    try {
      semaphore->waitUnlessCancelled();
    } catch (const RLErrorException &exception) {
      cancelledWaitThrew = exception.error().isUserCancelledError();
    }
  });
  // A value of -1 means the queued waiter is blocked; once it is cancelled its unit is returned
  // and the value goes back to 0.
  ASSERT_TRUE(eventually([&] { return semaphore->value() == -1; }));
  queued->cancel();
  queued->wait();
  EXPECT_TRUE(cancelledWaitThrew);
  EXPECT_EQ(semaphore->value(), 0);

  // Already cancelled: fails whether or not a unit is free, and the value is unchanged.
  semaphore->signal();
  std::atomic<bool> threw{false};
  // The task spins until it sees its own cancellation, so waitUnlessCancelled is entered already
  // cancelled. It throws even though signal just made the value 1, and leaves the value at 1.
  auto already = RLTask::run([&] {
    while (!RLTask::isCurrentCancelled())
      std::this_thread::sleep_for(1ms);
    try {
      semaphore->waitUnlessCancelled();
    } catch (const RLErrorException &) {
      threw = true;
    }
  });
  already->cancel();
  already->wait();
  EXPECT_TRUE(threw);
  EXPECT_EQ(semaphore->value(), 1);
}

// --- Progress helpers, observable text, deadlines ---------------------------------------------------------------

TEST(OperationProgressHelpers, MirrorHierarchyAndNames)
{
  auto root = RLProgressNode::create(4);
  auto child = RLProgressNode::create(2);
  auto grandchild = RLProgressNode::create(2);
  // The root of 4 units gives 2 of them to child, and child gives 1 of its 2 to grandchild.
  root->addChild(child, 2);
  child->addChild(grandchild, 1);
  RLProgressSetName(*child, QStringLiteral("child"));
  // The chain lists names from the root down, and a node without a name appears as <unnamed>.
  EXPECT_EQ(RLProgressNameChain(child), (QStringList{"<unnamed>", "child"}));
  EXPECT_EQ(RLProgressRoot(grandchild), root);
  // The description has one line per node; the root line is not indented and the grandchild's line
  // starts with four spaces and a brace.
  const QStringList lines = RLProgressHierarchyDescription(root).split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 3);
  EXPECT_FALSE(lines[0].startsWith(QLatin1Char(' ')));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("    {")));
  // A description set on the grandchild shows up at the root, and setting a null string makes the
  // root's description null again.
  RLProgressUpdateLocalizedDescription(grandchild, QStringLiteral("Deep"));
  EXPECT_EQ(root->localizedDescription(), QStringLiteral("Deep"));
  RLProgressUpdateLocalizedDescription(grandchild, QString());
  EXPECT_TRUE(root->localizedDescription().isNull());

  struct Case
  {
    qint64 total, completed;
    qint64 expectedTotal, expectedCompleted;
  };
  // Mirrored totals are scaled to 10000, so 3 of 4 becomes 7500 and 0 of 10 becomes 0. A source
  // with total -1 is copied as -1 with its raw completed count of 5.
  for (const Case &c : {Case{4, 3, 10000, 7500}, Case{-1, 5, -1, 5}, Case{10, 0, 10000, 0}}) {
    auto source = RLProgressNode::create(c.total);
    source->setCompletedUnitCount(c.completed);
    auto destination = RLProgressNode::create();
    auto mirror = RLProgressMirror::create(source, destination, RLDispatchQueue::create(QStringLiteral("mirror")));
    // The mirror sets the total and the completed count one after the other on its queue: wait for both.
    EXPECT_TRUE(eventually([&] {
      return destination->totalUnitCount() == c.expectedTotal &&
             destination->completedUnitCount() == c.expectedCompleted;
    })) << destination->totalUnitCount()
        << " " << destination->completedUnitCount();
    mirror->invalidate();
  }
  // Children's share counts although the source's own count is 0; after invalidate nothing changes any more.
  auto source = RLProgressNode::create(2);
  auto half = RLProgressNode::create(2);
  source->addChild(half, 2);
  half->setCompletedUnitCount(1);
  auto destination = RLProgressNode::create();
  auto mirror = RLProgressMirror::create(source, destination);
  // The half-done child holds all 2 units of the source, so the source is half complete: 5000 of
  // 10000.
  ASSERT_TRUE(eventually([&] { return destination->completedUnitCount() == 5000; }));
  mirror->invalidate();
  std::this_thread::sleep_for(10ms);
  // Completing the child would raise the source to 10000, but after invalidate the destination
  // stays at 5000.
  half->setCompletedUnitCount(2);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(destination->completedUnitCount(), 5000);
}

TEST(OperationProgressText, FollowsChangesOnlyAndDoesNotKeepItselfAlive)
{
  auto progress = RLProgressNode::create(1);
  progress->setLocalizedDescription(QStringLiteral("Before"));
  auto text = RLProgress::withProgress(progress);
  // The text starts empty, not Before; it takes only descriptions set after it was created.
  EXPECT_EQ(text->localizedDescription(), QString(QStringLiteral("")));
  progress->setLocalizedDescription(QStringLiteral("Now"));
  EXPECT_EQ(text->localizedDescription(), QStringLiteral("Now"));
  // A null description on the node reaches the text as an empty string that is not null.
  progress->setLocalizedDescription(QString());
  EXPECT_FALSE(text->localizedDescription().isNull());
  EXPECT_TRUE(text->localizedDescription().isEmpty());
  // Observing the node does not keep the text alive: resetting the only strong pointer destroys
  // it.
  std::weak_ptr<RLProgress> weak = text;
  text.reset();
  EXPECT_TRUE(weak.expired());
  progress->setLocalizedDescription(QStringLiteral("Later")); // no crash, nobody listening

  auto fixed = RLProgress::withLocalizedDescription(QStringLiteral("Fixed"));
  EXPECT_EQ(fixed->localizedDescription(), QStringLiteral("Fixed"));
}

TEST(OperationDeadline, RaceOfWorkAndDeadline)
{
  // A deadline 10 s away, which the quick work never reaches.
  const auto soon = [] { return std::chrono::steady_clock::now() + 10s; };
  EXPECT_EQ(withDeadline(soon(), std::nullopt, [] { return 5; }), 5);
  try {
    withDeadline(soon(), std::nullopt, []() -> int { throw RLErrorException(kFailure); });
    ADD_FAILURE();
  } catch (const RLErrorException &exception) {
    EXPECT_EQ(exception.error(), kFailure) << "the work's own error, not the deadline error";
  }
  // Work that ignores cancellation delays the return, and the answer is still the deadline error.
  std::atomic<bool> workEnded{false};
  try {
    // The deadline is already past. The work sleeps 30 ms without checking cancellation, and
    // withDeadline waits for it before throwing the deadline error, which is why workEnded is true
    // in the handler.
    withDeadline(std::chrono::steady_clock::now() - 1s, 1ms, [&] {
      std::this_thread::sleep_for(30ms);
      workEnded = true;
      return 1;
    });
    ADD_FAILURE();
  } catch (const RLErrorException &exception) {
    EXPECT_TRUE(RLIsDeadlineExceededError(exception.error()));
    EXPECT_TRUE(workEnded);
  }
  // Cancelling the caller gives the work's own reaction to cancellation.
  std::atomic<bool> working{false};
  // Cancelling the caller's task reaches the work's sleepFor, which throws. The work catches it
  // and returns -1, and withDeadline returns that value rather than an error.
  auto caller = RLTaskHandle<int>::start([&] {
    return withDeadline(soon(), std::nullopt, [&] {
      working = true;
      try {
        RLTask::sleepFor(60s);
      } catch (const RLErrorException &) {
        return -1;
      }
      return 0;
    });
  });
  ASSERT_TRUE(eventually([&] { return working.load(); }));
  caller.cancel();
  EXPECT_EQ(caller.value(), -1);

  // RLResultDescription shows a success as its value and a failure as the error's localized
  // description.
  EXPECT_EQ(RLResultDescription(RLResultCatching([] { return QStringLiteral("fine"); })), QStringLiteral("fine"));
  EXPECT_EQ(RLResultDescription(RLResultCatching([]() -> int { throw RLErrorException(kFailure); })),
            QStringLiteral("Broken"));
}

// --- Undoable operations ---------------------------------------------------------------------------------------

namespace {
// Adds `delta` to a shared counter; undone by the opposite change.
class AddOperation : public RLOperation, public RLSyncOperationProtocol<void>, public RLUndoableOperation
{
public:
  // A valid gate holds perform until the matching promise is fulfilled; the default empty future
  // never blocks.
  AddOperation(std::shared_ptr<std::atomic<int>> counter, int delta, std::shared_future<void> gate = {})
      : RLOperation("AddOperation"), m_counter(std::move(counter)), m_delta(delta), m_gate(std::move(gate))
  {}
  void perform() override
  {
    if (m_gate.valid())
      m_gate.wait();
    *m_counter += m_delta;
  }
  // The reverse is a new AddOperation with the opposite delta and no gate, so undo and redo run
  // without waiting.
  std::shared_ptr<RLOperation> undoOperation() const override
  {
    return std::make_shared<AddOperation>(m_counter, -m_delta);
  }

private:
  // Shared so that the operation, its reverse and the test all change and read the same counter.
  std::shared_ptr<std::atomic<int>> m_counter;
  int m_delta;
  std::shared_future<void> m_gate;
};
} // namespace

TEST(OperationUndoable, UndoRedoThroughOperationsAndEarlyUndo)
{
  auto undo = std::make_shared<RLUndoManager>();
  auto counter = std::make_shared<std::atomic<int>>(0);
  int target = 0;
  std::promise<void> release;
  bool handlerSawEmptyPlaceholder = false;
  // The gate holds the operation, so it is still running while the action name is checked and undo
  // is tried.
  RLPerformUndoableOperation(std::make_shared<AddOperation>(counter, 5, release.get_future().share()), undo, &target,
                             QStringLiteral("Add Five"), [&](const std::shared_ptr<RLOperation> &) {
                               handlerSawEmptyPlaceholder = !undo->canUndo();
                             });
  EXPECT_EQ(undo->undoActionName(), QStringLiteral("Add Five"));
  // Chosen before the operation finished, undo is not spent on nothing: it stays available for later.
  undo->undo();
  // While the operation is running, nothing can be undone.
  EXPECT_FALSE(undo->canUndo());
  release.set_value();
  ASSERT_TRUE(velmora::test::waitUntil([&] { return undo->canUndo(); }));
  EXPECT_TRUE(handlerSawEmptyPlaceholder) << "the handler runs before the placeholder is bound";
  EXPECT_EQ(*counter, 5);
  // Undo runs the reversing AddOperation with delta -5; the test polls until the counter is back
  // at 0 and redo is offered.
  undo->undo();
  ASSERT_TRUE(velmora::test::waitUntil([&] { return *counter == 0 && undo->canRedo(); }));
  EXPECT_EQ(undo->redoActionName(), QStringLiteral("Add Five"));
  undo->redo();
  ASSERT_TRUE(velmora::test::waitUntil([&] { return *counter == 5 && undo->canUndo(); }));

  // Without an action name the current name is left alone.
  undo->setActionName(QStringLiteral("Kept"));
  auto failing = std::make_shared<BlockOperation<int>>([](auto &) -> int { throw RLErrorException(kFailure); });
  std::atomic<bool> done{false};
  RLPerformUndoableOperation(failing, undo, &target, QString(), [&](const auto &) { done = true; });
  EXPECT_EQ(undo->undoActionName(), QString());
  ASSERT_TRUE(velmora::test::waitUntil([&] { return done.load() && undo->canUndo(); }));
  undo->undo(); // an operation that gave no reversing operation: the entry does nothing
  velmora::test::pumpMainLoop(20ms);
  // The counter stays at 5 because undoing the failed operation's entry changed nothing.
  EXPECT_EQ(*counter, 5);
}
