/*
 * Exercises the dispatch layer: RLThreadPool, owned and detached RLThread, serial RLDispatchQueue
 * and RLDispatchTimer, and cancellable RLTask with its groups and handles. It also covers the
 * RLProgressNode tree, RLQueueOperation with RLOperationQueue, and RLUndoManager. Work on other
 * threads is awaited through eventually, which polls instead of asserting on a time, and through
 * promises, futures and the Latch barrier. Several checks depend on order: a cancel issued before
 * a handler is installed, an item that must end before the next starts, and state that holds only
 * after a scope ends.
 */
#include "foundation/dispatch/RLDispatchQueue.h"
#include "foundation/dispatch/RLOperationQueue.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/dispatch/RLTask.h"
#include "foundation/dispatch/RLThread.h"
#include "foundation/dispatch/RLThreadPool.h"
#include "foundation/dispatch/RLUndoManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <vector>

using namespace velmora;

using namespace std::chrono_literals;

namespace {

// Waits on another thread's progress without a timed assertion: a generous bound that only ends a hung test.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds bound = 10s)
{
  // Polls every millisecond and returns false only once the bound has passed with done still
  // false.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class Latch
{
public:
  explicit Latch(int count) : m_count(count) {}
  // Single use: each arrival counts down and the last one wakes the rest. The predicate sends
  // spurious wake-ups back to waiting, and any arrival after the count reached zero passes
  // straight through.
  void arriveAndWait()
  {
    std::unique_lock lock(m_mutex);
    if (--m_count == 0)
      m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_count <= 0; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_count;
};

} // namespace

TEST(DispatchThreadPool, BlockedItemsNeverStarveLaterOnes)
{
  // Every item blocks until all of them run at once: a pool of fixed width would deadlock here.
  RLThreadPool pool(QStringLiteral("test"), 200ms);
  // All 24 items must be inside arriveAndWait together before any returns, so the pool has to run
  // 24 of them at once. The 200 ms idle time-out then lets every worker end, which the last check
  // waits for.
  constexpr int kItems = 24;
  Latch latch(kItems);
  std::atomic<int> done{0};
  for (int i = 0; i < kItems; ++i)
    pool.submit([&] {
      latch.arriveAndWait();
      ++done;
    });
  ASSERT_TRUE(eventually([&] { return done == kItems; }));
  EXPECT_GE(pool.threadCount(), 1);
  ASSERT_TRUE(eventually([&] { return pool.threadCount() == 0; })) << "idle workers end";
}

TEST(DispatchThreadPool, AnIdleWorkerTakesTheNextItemAndEndsWithThePool)
{
  // A long idle time-out: the worker that ran the first item is still idle when the second comes, and only the
  // pool's end stops it.
  const auto started = std::chrono::steady_clock::now();
  {
    // Each round waits for the item to run and for the worker to report idle before the next
    // submit, so a thread count of 1 shows the idle worker was reused.
    RLThreadPool pool(QStringLiteral("test"), 1h);
    for (int i = 0; i < 3; ++i) {
      std::promise<void> ran;
      pool.submit([&] { ran.set_value(); });
      ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
      ASSERT_TRUE(eventually([&] { return pool.idleThreadCount() == 1; }));
      EXPECT_EQ(pool.threadCount(), 1) << "item " << i;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the pool's end wakes its idle worker";
}

TEST(DispatchThread, OwnedThreadsAreNamedAndJoinedByTheirOwner)
{
  std::atomic<bool> ended{false};
  QByteArray seenName;
  {
    // The body reads back its own name into a 32-byte buffer. The owner leaving the scope must
    // join, so ended is true and seenName is complete when checked.
    const RLThread thread = RLThread::start(QStringLiteral("a rather long thread name"), [&] {
      char name[32] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      seenName = name;
      std::this_thread::sleep_for(20ms);
      ended = true;
    });
    EXPECT_TRUE(thread.isJoinable());
  }
  EXPECT_TRUE(ended) << "destroying the owner waits for the body";
  EXPECT_EQ(seenName, QByteArray("a rather long t")) << "the system keeps 15 bytes of the name";

  // Moving a new thread onto a running one waits for the running one first.
  std::atomic<int> finished{0};
  // Assigning a new RLThread over a running one waits for the first, so at least one increment has
  // happened when the assignment returns; join then collects the second.
  RLThread slot = RLThread::start(QStringLiteral("first"), [&] {
    std::this_thread::sleep_for(20ms);
    ++finished;
  });
  slot = RLThread::start(QStringLiteral("second"), [&] { ++finished; });
  EXPECT_GE(finished.load(), 1);
  slot.join();
  EXPECT_EQ(finished.load(), 2);
  EXPECT_FALSE(slot.isJoinable());

  // The last owner released on the thread itself does not wait for its own end.
  auto box = std::make_shared<std::optional<RLThread>>();
  std::promise<void> owned;
  std::shared_future<void> ownedFuture = owned.get_future().share();
  std::atomic<bool> releasedItself{false};
  *box = RLThread::start(QStringLiteral("self"), [box, ownedFuture, &releasedItself] {
    // Holds the body back until *box has been assigned on the test thread, so reset really
    // destroys the RLThread that owns this running thread.
    ownedFuture.wait();
    box->reset();
    releasedItself = true;
  });
  owned.set_value();
  EXPECT_TRUE(eventually([&] { return releasedItself.load(); }));

  // A detached loop ends by itself.
  std::atomic<bool> detachedRan{false};
  RLThread::startDetached(QStringLiteral("detached"), [&] { detachedRan = true; });
  EXPECT_TRUE(eventually([&] { return detachedRan.load(); }));
}

TEST(DispatchQueue, SerialQueueRunsInOrderOneAtATime)
{
  // The empty sync returns only after all 200 queued items ran, so order, an unsynchronised
  // vector, is read only once the queue is done with it.
  auto queue = RLDispatchQueue::create(QStringLiteral("serial"));
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i) {
    // running counts bodies inside at once; any count above one marks an overlap.
    queue->async([&, i] {
      if (++running > 1)
        overlapped = true;
      order.push_back(i);
      --running;
    });
  }
  queue->sync([] {});
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(order[size_t(i)], i);
}

TEST(DispatchTimer, CancelledOneShotNeverRunsAndRepeatingTicksDoNotOverlap)
{
  std::atomic<int> oneShotRuns{0};
  // Cancelled at once, well before its 50 ms deadline; the check at the end comes after the
  // repeating ticks and a further 20 ms wait.
  auto oneShot = RLDispatchTimer::oneShot(nullptr, 50ms, [&] { ++oneShotRuns; });
  oneShot->cancel();

  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // Ticks every 1 ms but each takes 5 ms, so starting a tick while the last still ran would show
  // as an overlap.
  auto repeating = RLDispatchTimer::repeating(RLDispatchQueue::globalQueue(), 0ms, 1ms, [&] {
    if (++running > 1)
      overlapped = true;
    std::this_thread::sleep_for(5ms);
    --running;
  });
  ASSERT_TRUE(eventually([&] { return repeating->fireCount() >= 5; }));
  repeating->cancel();
  // after is read just after cancel; one tick already running may still finish and count.
  const qint64 after = repeating->fireCount();

  std::promise<void> fired;
  RLDispatchQueue::globalQueue()->asyncAfter(20ms, [&] { fired.set_value(); });
  ASSERT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(oneShotRuns, 0);
  EXPECT_FALSE(overlapped);
  EXPECT_LE(repeating->fireCount(), after + 1) << "at most the tick already running finishes";
}

TEST(DispatchTimer, ADeadlineSoonerThanTheOneWaitedForWakesTheScheduler)
{
  std::atomic<int> lateRuns{0};
  // The one-hour deadline keeps the scheduler waiting; the 10 ms timer added later must still fire
  // within the 10 s bound, so adding an earlier deadline has to wake that wait.
  auto late = RLDispatchTimer::oneShot(nullptr, 1h, [&] { ++lateRuns; });
  std::this_thread::sleep_for(20ms); // the scheduler now waits for the late deadline (or an earlier one)
  std::promise<void> fired;
  auto early = RLDispatchTimer::oneShot(nullptr, 10ms, [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
  late->cancel();
  EXPECT_EQ(lateRuns, 0);
}

TEST(DispatchTask, CancellationWakesSleepAndRunsHandlers)
{
  std::atomic<bool> handlerRan{false};
  std::atomic<bool> sleepThrewCancellation{false};
  std::atomic<bool> sleeping{false};
  // The body installs a cancellation handler around a 60 s sleep. cancel must run the handler and
  // wake sleepFor, which throws an RLErrorException carrying a user-cancelled error.
  auto task = RLTask::run([&] {
    RLTask::withCancellationHandler([&] { handlerRan = true; },
                                    [&] {
                                      try {
                                        sleeping = true;
                                        RLTask::sleepFor(60s);
                                      } catch (const RLErrorException &exception) {
                                        sleepThrewCancellation = exception.error().isUserCancelledError();
                                      }
                                    });
  });
  // sleeping is set just before sleepFor, so the cancel below lands on a task that has reached its
  // sleep or is about to.
  ASSERT_TRUE(eventually([&] { return sleeping.load(); }));
  task->cancel();
  task->wait();
  EXPECT_TRUE(handlerRan);
  EXPECT_TRUE(sleepThrewCancellation);
  EXPECT_TRUE(RLCancellationError().isUserCancelledError());

  // Installed in a task that is already cancelled, the handler runs at once on the installing thread.
  std::promise<bool> ranInline;
  auto cancelled = RLTask::run([&] {
    // The task spins until it sees its own cancel and only then installs the handler, which must
    // therefore run inline on the installing thread.
    while (!RLTask::isCurrentCancelled())
      std::this_thread::sleep_for(1ms);
    const auto installer = std::this_thread::get_id();
    bool sameThread = false;
    RLTask::withCancellationHandler([&] { sameThread = std::this_thread::get_id() == installer; }, [] {});
    ranInline.set_value(sameThread);
  });
  cancelled->cancel();
  EXPECT_TRUE(ranInline.get_future().get());
  EXPECT_FALSE(RLTask::isCurrentCancelled()) << "outside tasks nothing is cancelled";
}

TEST(DispatchTask, GroupYieldsInFinishOrderAndFollowsOwnerCancellation)
{
  // Child 1 sleeps 500 ms and child 2 returns at once, so next yields 2 then 1, and an empty
  // optional ends the loop.
  auto handle = RLTaskHandle<std::vector<int>>::start([] {
    RLTaskGroup<int> group;
    group.addTask([] {
      RLTask::sleepFor(500ms); // long enough that the other task finishes first on a loaded machine
      return 1;
    });
    group.addTask([] { return 2; });
    std::vector<int> values;
    while (auto value = group.next())
      values.push_back(*value);
    return values;
  });
  EXPECT_EQ(handle.value(), (std::vector<int>{2, 1}));

  std::atomic<int> childrenCancelled{0};
  std::atomic<int> started{0};
  // Cancelling the owner must reach all three children of its group and wake their sleeps, so each
  // catches the error; waiting for started == 3 first puts all of them in or near their sleep.
  auto owner = RLTask::run([&] {
    RLTaskGroup<int> group;
    for (int i = 0; i < 3; ++i)
      group.addTask([&] {
        ++started;
        try {
          RLTask::sleepFor(60s);
        } catch (const RLErrorException &) {
          ++childrenCancelled;
        }
        return 0;
      });
    while (group.next()) {
    }
  });
  ASSERT_TRUE(eventually([&] { return started == 3; }));
  owner->cancel();
  owner->wait();
  EXPECT_EQ(childrenCancelled, 3);

  // value rethrows the body's RLErrorException, so the caller catches the code set in the body.
  auto failing = RLTaskHandle<int>::start([]() -> int { throw RLErrorException(RLError("Test", 7)); });
  try {
    failing.value();
    ADD_FAILURE() << "value() must throw the body's error";
  } catch (const RLErrorException &exception) {
    EXPECT_EQ(exception.error().code(), 7);
  }
}

// Children that all ended before any is taken come out in the order they ended, an error in its place.
TEST(DispatchTask, GroupKeepsTheOrderOfManyEndedChildren)
{
  constexpr int count = 500;
  constexpr int failing = 200;
  RLTaskGroup<int> group;
  for (int i = 0; i < count; ++i) {
    group.addTask([i] {
      if (i == failing)
        throw RLErrorException(RLError("Test", i));
      return i;
    });
    group.waitForAll(); // so each ends before the next starts
  }
  std::vector<int> values;
  // Reads until next gives an empty optional. The failing child throws from next in its own place,
  // recorded as minus its code (index 200 gives -200), and the loop goes on with the rest.
  for (;;) {
    try {
      std::optional<int> value = group.next();
      if (!value)
        break;
      values.push_back(*value);
    } catch (const RLErrorException &exception) {
      values.push_back(-int(exception.error().code()));
    }
  }
  ASSERT_EQ(values.size(), size_t(count));
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(values[size_t(i)], i == failing ? -failing : i);
}

TEST(DispatchProgress, ChildrenCountWithTheirPendingUnits)
{
  auto root = RLProgressNode::create(100);
  auto first = RLProgressNode::create(4);
  auto second = RLProgressNode::create(10);
  // The children are worth 10 and 90 of the root's 100 units. first at 2 of 4 gives 0.5 × 10 = 5,
  // so 0.05. Once first finishes, its 10 units count as completed and it leaves children, though
  // its parent link stays. second at 5 of 10 adds 45, giving 0.55.
  root->addChild(first, 10);
  root->addChild(second, 90);
  first->setCompletedUnitCount(2);
  EXPECT_DOUBLE_EQ(root->fractionCompleted(), 0.05);
  first->setCompletedUnitCount(4);
  EXPECT_EQ(root->completedUnitCount(), 10) << "a finished child hands its pending units to the parent";
  EXPECT_EQ(root->children().size(), 1u);
  EXPECT_EQ(first->parent(), root);
  second->setCompletedUnitCount(5);
  EXPECT_DOUBLE_EQ(root->fractionCompleted(), 0.55);
  second->setCompletedUnitCount(10);
  EXPECT_TRUE(root->isFinished());

  // A total of -1 means indeterminate and reads as fraction 0; a completed count of -1 keeps it
  // indeterminate even with a total of 3.
  auto indeterminate = RLProgressNode::create(-1);
  EXPECT_TRUE(indeterminate->isIndeterminate());
  EXPECT_EQ(indeterminate->fractionCompleted(), 0.0);
  indeterminate->setTotalUnitCount(3);
  indeterminate->setCompletedUnitCount(-1);
  EXPECT_TRUE(indeterminate->isIndeterminate());
}

TEST(DispatchProgress, CancelAndPausePassDownAndRunHandlers)
{
  auto root = RLProgressNode::create(1);
  auto child = RLProgressNode::create(1);
  root->addChild(child, 1);
  int paused = 0, resumed = 0, cancelled = 0;
  child->setPausingHandler([&] { ++paused; });
  child->setResumingHandler([&] { ++resumed; });
  child->setCancellationHandler([&] { ++cancelled; });
  // Pause and cancel are each issued twice on the root, yet each child handler must run once, so a
  // repeat does nothing and the state passes down to the child.
  root->pause();
  root->pause();
  EXPECT_TRUE(child->isPaused());
  root->resume();
  root->cancel();
  root->cancel();
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(cancelled, 1);
  auto late = RLProgressNode::create(1);
  // Added with 0 pending units after the cancel, the late child must start out cancelled.
  root->addChild(late, 0);
  EXPECT_TRUE(late->isCancelled()) << "a child added to a cancelled progress is cancelled";
}

TEST(DispatchProgress, ObserversSeeCountAndTextChanges)
{
  auto progress = RLProgressNode::create(10);
  QList<QVariant> fractions;
  QStringList texts;
  // With the New option the observer receives the new value in change.newValue; 5 of 10 must be
  // reported once as 0.5, and the description change once as its text.
  auto fractionToken = progress->observeKeyPath(
      RLProgressNode::kFractionCompleted, RLKeyValueObservingOptionNew,
      [&](RLObservable *, const RLKeyValueChangeRecord &change) { fractions << change.newValue; });
  auto textToken = progress->observeKeyPath(
      RLProgressNode::kLocalizedDescription, RLKeyValueObservingOptionNew,
      [&](RLObservable *, const RLKeyValueChangeRecord &change) { texts << change.newValue.toString(); });
  progress->setCompletedUnitCount(5);
  progress->setLocalizedDescription(QStringLiteral("Copying"));
  ASSERT_EQ(fractions.size(), 1);
  EXPECT_DOUBLE_EQ(fractions.first().toDouble(), 0.5);
  EXPECT_EQ(texts, QStringList{QStringLiteral("Copying")});
}

namespace {
// main counts its runs and sleeps 5 ms, so two start calls made at once overlap while it runs.
class CountingOperation : public RLQueueOperation
{
public:
  std::atomic<int> mains{0};
  void main() override
  {
    ++mains;
    std::this_thread::sleep_for(5ms);
  }
};
} // namespace

TEST(DispatchOperationQueue, StartRunsMainOnceAndCancelledOperationsSkipIt)
{
  auto operation = std::make_shared<CountingOperation>();
  std::atomic<int> completions{0};
  operation->setCompletionBlock([&] { ++completions; });
  // Two threads call start at once; main and the completion block must each run only once.
  std::thread a([&] { operation->start(); });
  std::thread b([&] { operation->start(); });
  a.join();
  b.join();
  operation->waitUntilFinished();
  EXPECT_EQ(operation->mains, 1);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(operation->isFinished());
  EXPECT_FALSE(operation->isExecuting());

  RLOperationQueue queue;
  auto cancelled = std::make_shared<CountingOperation>();
  cancelled->setCompletionBlock([&] { ++completions; });
  // Cancelled before it is added, so the queue finishes it without main, yet its completion block
  // still runs, bringing completions to 2.
  cancelled->cancel();
  std::vector<std::shared_ptr<CountingOperation>> many;
  for (int i = 0; i < 32; ++i) {
    many.push_back(std::make_shared<CountingOperation>());
    queue.addOperation(many.back());
  }
  queue.addOperation(cancelled);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(cancelled->mains, 0);
  EXPECT_TRUE(cancelled->isFinished());
  EXPECT_EQ(completions, 2);
  for (const auto &each : many)
    EXPECT_EQ(each->mains, 1);
  EXPECT_EQ(queue.operationCount(), 0);
}

TEST(DispatchUndo, UndoRedoGroupsNamesAndTargets)
{
  RLUndoManager undo;
  int value = 0;
  int targetA = 0, targetB = 0;
  // setValue registers its own inverse, an undo that calls setValue with the old value; run during
  // undo, that registration becomes the redo. The closure refers to setValue by reference so it
  // can call itself.
  std::function<void(int)> setValue = [&](int newValue) {
    const int old = value;
    value = newValue;
    undo.registerUndo(&targetA, [&, old] { setValue(old); });
  };
  setValue(1);
  undo.setActionName(QStringLiteral("Set"));
  // Values 2 and 3 are grouped, so one undo goes from 3 back to 1; the name set after the group
  // ends labels the whole group.
  undo.beginUndoGrouping();
  setValue(2);
  setValue(3);
  undo.endUndoGrouping();
  undo.setActionName(QStringLiteral("Twice"));
  EXPECT_EQ(undo.undoActionName(), QStringLiteral("Twice"));
  undo.undo();
  EXPECT_EQ(value, 1) << "a group is undone as a whole";
  EXPECT_EQ(undo.redoActionName(), QStringLiteral("Twice"));
  undo.redo();
  EXPECT_EQ(value, 3);
  // Two undos reach 0 and empty the undo stack; redo brings back 1 under its name Set.
  undo.undo();
  undo.undo();
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(undo.canUndo());
  undo.redo();
  EXPECT_EQ(value, 1);
  EXPECT_EQ(undo.undoActionName(), QStringLiteral("Set"));

  // A fresh registration clears redo. removeAllActions drops only the given target's entries, so
  // removing B leaves A's entry until A is removed.
  undo.registerUndo(&targetB, [] {});
  EXPECT_FALSE(undo.canRedo()) << "a new change clears the redo stack";
  undo.removeAllActions(&targetB);
  EXPECT_TRUE(undo.canUndo());
  undo.removeAllActions(&targetA);
  EXPECT_FALSE(undo.canUndo());

  bool ready = false;
  int ran = 0;
  // The third argument gates the action: while it returns false, canUndo is false and undo runs
  // nothing, and once it is true undo runs the action.
  undo.registerUndo(
      &targetA, [&] { ++ran; }, [&] { return ready; });
  EXPECT_FALSE(undo.canUndo());
  undo.undo();
  EXPECT_EQ(ran, 0);
  ready = true;
  undo.undo();
  EXPECT_EQ(ran, 1);
}
