/*
 * Tests KLCheckErrorsOperation, which runs error checkers in order and hands each failure to a
 * presenter, and the sleep helpers, which must end at their duration or as soon as they are
 * cancelled. checker wraps a block so every run is counted, and runChecks starts the operation in
 * the background, waits for it to finish, and returns its error.
 */
#include "tests/appfoundation/AppFoundationTestSupport.h"

#include "appfoundation/operations/KLErrorPresenters.h"
#include "appfoundation/operations/KLSleepOperation.h"
#include "foundation/dispatch/RLTask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora;
using namespace kltest;
using namespace std::chrono_literals;

namespace {

// The counter is captured by pointer, so the caller's int must outlive the operation. runChecks
// waits for the finish, which keeps that true.
std::shared_ptr<KLErrorChecker> checker(KLErrorChecker::Block block, int *runs)
{
  return KLErrorChecker::checkerWithBlock([block, runs] {
    ++*runs;
    return block();
  });
}

// Blocks until the operation finishes, so the returned error and any counters are final when it
// returns.
RLError runChecks(const QList<std::shared_ptr<KLErrorChecker>> &checkers, std::shared_ptr<KLErrorPresenter> presenter)
{
  auto op = std::make_shared<KLCheckErrorsOperation>(checkers, std::move(presenter));
  op->startInBackground();
  op->waitUntilFinished();
  return op->operationError();
}

} // namespace

TEST(KLCheckErrors, EachProblemIsPresentedAndStopsUnlessResolved)
{
  // With no checkers the operation finishes without error.
  EXPECT_TRUE(runChecks({}, std::make_shared<KLNoopErrorPresenter>()).isNull());

  // The no-op presenter hands every problem back: the first one ends the operation.
  int runs[3] = {0, 0, 0};
  auto noop = std::make_shared<KLNoopErrorPresenter>();
  const RLError first = runChecks({checker([] { return RLResult<>(); }, &runs[0]),
                                   checker([] { return RLFailure(plainError(1)); }, &runs[1]),
                                   checker([] { return RLFailure(plainError(2)); }, &runs[2])},
                                  noop);
  EXPECT_EQ(first, plainError(1));
  // The no-op presenter keeps the error it was given, and the third checker never runs.
  EXPECT_EQ(noop->error(), plainError(1));
  EXPECT_EQ(runs[2], 0);

  // Resolved by the presenter: a recoverable problem goes on to the next check, once; one without recovery ends
  // the operation as cancelled.
  auto resolving = KLBlockErrorPresenter::errorPresenter([](const RLError &) { return RLError(); });
  int recoverableRuns = 0;
  int laterRuns = 0;
  EXPECT_TRUE(runChecks({checker([] { return RLFailure(recoverableError()); }, &recoverableRuns),
                         checker([] { return RLResult<>(); }, &laterRuns)},
                        resolving)
                  .isNull());
  EXPECT_EQ(recoverableRuns, 1);
  EXPECT_EQ(laterRuns, 1);
  int unused = 0;
  // plainError offers no recovery, so even a null answer from the presenter ends the operation
  // with the Cocoa user-cancelled error, code 3072 in NSCocoaErrorDomain.
  const RLError cancelled = runChecks({checker([] { return RLFailure(plainError()); }, &unused)}, resolving);
  EXPECT_EQ(cancelled.domain(), NSCocoaErrorDomain);
  EXPECT_EQ(cancelled.code(), 3072);

  // A remaining error from the presenter is the operation's error.
  auto leaving = KLBlockErrorPresenter::errorPresenter([](const RLError &) { return plainError(8); });
  EXPECT_EQ(runChecks({checker([] { return RLFailure(recoverableError()); }, &unused)}, leaving), plainError(8));
}

TEST(KLSleep, EndsAtTheDurationOrAtOnceWhenCancelled)
{
  const auto zeroStart = std::chrono::steady_clock::now();
  auto zero = std::make_shared<KLSleepOperation>(0);
  // runOperation runs on this thread, so a zero sleep must return well within two seconds.
  zero->runOperation();
  EXPECT_LT(std::chrono::steady_clock::now() - zeroStart, 2s);
  EXPECT_EQ(zero->timingName(), RLTimingName("KLSleepOperation"));

  // An hour-long sleep ends when cancelled; more cancels, from any thread, never block.
  auto hour = std::make_shared<KLSleepOperation>(3600);
  hour->startInBackground();
  ASSERT_TRUE(eventually([&] { return hour->isExecuting(); }));
  // cancel comes from another thread, which is joined before waiting. The two cancels after the
  // finish must return without blocking.
  std::thread other([&] { hour->cancel(); });
  other.join();
  hour->waitUntilFinished();
  hour->cancel();
  hour->cancel();
  EXPECT_TRUE(hour->isFinished());

  // Negative and NaN durations become 0, ordinary values are kept, and infinity is capped at 1e9.
  EXPECT_EQ(KLSleepOperation::clampedDuration(-5), 0.0);
  EXPECT_EQ(KLSleepOperation::clampedDuration(std::nan("")), 0.0);
  EXPECT_EQ(KLSleepOperation::clampedDuration(0.25), 0.25);
  EXPECT_EQ(KLSleepOperation::clampedDuration(std::numeric_limits<double>::infinity()), 1.0e9);
}

TEST(KLSleep, CancellingTheSleeperEndsItsPauseAndFailsIt)
{
  std::atomic<bool> sleeping{false};
  auto op = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &self) {
    sleeping = true;
    // The pause runs as a sub-operation. Cancelling the outer operation must end it, and the
    // cancellation check then fails the block with the user-cancelled error.
    self.sleep(3600);
    self.checkForCancellationAndReturnError();
    return 1;
  });
  op->startInBackground();
  // Waiting for the sub-operation as well as the flag makes sure the pause has really started
  // before cancel is called.
  ASSERT_TRUE(eventually([&] { return sleeping.load() && op->subOperation() != nullptr; }));
  op->cancel();
  op->waitUntilFinished();
  EXPECT_TRUE(op->operationError().isUserCancelledError()) << op->operationError().longDescription().toStdString();

  // The task form throws the cancellation error when its task is cancelled.
  auto async = std::make_shared<AsyncKLOperation<int>>([](AsyncKLOperation<int> &) {
    KLOperationProtocol::sleepInTask(3600);
    return 1;
  });
  async->startInBackground();
  // Waiting for task() ensures cancel reaches a task that is already running, and sleepInTask then
  // throws the cancellation error.
  ASSERT_TRUE(eventually([&] { return async->task() != nullptr; }));
  async->cancel();
  async->waitUntilFinished();
  EXPECT_TRUE(async->operationError().isUserCancelledError());
  // Not-a-number and negative durations do not sleep.
  auto quick = std::make_shared<AsyncKLOperation<int>>([](AsyncKLOperation<int> &) {
    KLOperationProtocol::sleepInTask(std::nan(""));
    KLOperationProtocol::sleepInTask(-1);
    return 2;
  });
  // runOperation runs the body on this thread, and the result 2 shows that neither call slept
  // until cancelled.
  quick->runOperation();
  EXPECT_EQ(quick->result().value(), 2);
}
