/*
 * Tests that KLOperationPublisher turns an operation into a publisher. Subscribing runs the
 * operation at most once, delivers its value and then a completion carrying the error or none, and
 * replays the same outcome to later subscribers. KLPerformOnSharedQueue moves the run onto the
 * shared operation queue and delivery onto the main thread, so those tests pump the main loop
 * until the completion arrives. Each subscription returns a token; cancelling it stops delivery
 * and, while the operation runs, cancels the operation.
 */
#include "tests/appfoundation/AppFoundationTestSupport.h"

#include "appfoundation/operations/KLOperationPublisher.h"
#include "foundation/runtime/RLMainThread.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace kltest;

TEST(KLOperationPublishers, RunTheOperationOnceAndPublishItsResult)
{
  std::atomic<int> runs{0};
  auto op = std::make_shared<BlockKLOperation<int>>([&](auto &) {
    ++runs;
    return 42;
  });
  auto parent = RLProgressNode::create();
  // Passing a parent progress node attaches the operation's progress to it when the publisher is
  // built, with nothing subscribed and nothing run yet.
  const auto publisher = KLOperationPublisher(op, parent, 5);
  EXPECT_EQ(op->progress()->parent(), parent) << "attached before anyone subscribes";
  EXPECT_EQ(runs.load(), 0);

  QList<int> values;
  std::optional<RLError> completion;
  // Without the queue wrapper, subscribing runs the operation on this thread, so value and
  // completion are already in place when the call returns.
  auto token = publisher([&](const int &value) { values << value; }, [&](const RLError &error) { completion = error; });
  EXPECT_EQ(values, QList<int>{42});
  ASSERT_TRUE(completion.has_value());
  EXPECT_TRUE(completion->isNull());
  // A second subscriber gets the same outcome; the operation does not run again.
  QList<int> again;
  // An empty completion callback is accepted.
  auto second = publisher([&](const int &value) { again << value; }, {});
  EXPECT_EQ(again, QList<int>{42});
  EXPECT_EQ(runs.load(), 1);

  auto failing = std::make_shared<BlockKLOperation<int>>(
      [](auto &) -> int { throw RLErrorException(RLError::errorWithDescription("broken")); });
  std::optional<RLError> failure;
  bool gotValue = false;
  auto failed = KLOperationPublisher(failing)([&](const int &) { gotValue = true; },
                                              [&](const RLError &error) { failure = error; });
  EXPECT_FALSE(gotValue);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->localizedDescription(), "broken");

  // Cancelled before anyone subscribed: finished without a value, never run.
  std::atomic<int> cancelledRuns{0};
  auto cancelled = std::make_shared<BlockKLOperation<int>>([&](auto &) { return ++cancelledRuns; });
  // An operation cancelled before anyone subscribes finishes without running. The subscriber gets
  // no value and a completion with no error, not a cancellation error.
  cancelled->cancel();
  std::optional<RLError> cancelledCompletion;
  auto none = KLOperationPublisher(cancelled)([&](const int &) { ADD_FAILURE(); },
                                              [&](const RLError &error) { cancelledCompletion = error; });
  ASSERT_TRUE(cancelledCompletion.has_value());
  EXPECT_TRUE(cancelledCompletion->isNull());
  EXPECT_EQ(cancelledRuns.load(), 0);
}

TEST(KLOperationPublishers, SharedQueueRunsAndTheMainThreadReceives)
{
  // Starts true so the check proves the body really ran off the main thread.
  std::atomic<bool> ranOnMain{true};
  auto op = std::make_shared<BlockKLOperation<void>>([&](auto &) { ranOnMain = RLIsMainThread(); });
  bool valueOnMain = false;
  bool completionOnMain = false;
  bool completed = false;
  // A void operation publishes std::monostate as its value.
  auto token =
      KLPerformOnSharedQueue(KLOperationPublisher(op))([&](const std::monostate &) { valueOnMain = RLIsMainThread(); },
                                                       [&](const RLError &) {
                                                         completionOnMain = RLIsMainThread();
                                                         completed = true;
                                                       });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return completed; }));
  EXPECT_FALSE(ranOnMain);
  EXPECT_TRUE(valueOnMain);
  EXPECT_TRUE(completionOnMain);

  // After the token is cancelled nothing more arrives.
  std::atomic<bool> release{false};
  auto slow = std::make_shared<BlockKLOperation<int>>([&](auto &) {
    // The body polls until release is set, which keeps the operation running while the token is
    // cancelled.
    eventually([&] { return release.load(); });
    return 1;
  });
  bool delivered = false;
  auto cancelledToken = KLPerformOnSharedQueue(KLOperationPublisher(slow))([&](const int &) { delivered = true; },
                                                                           [&](const RLError &) { delivered = true; });
  // The token is cancelled before release, so the body then finishes but neither callback may
  // fire. The 200 ms pump gives any queued delivery time to show up.
  cancelledToken.cancel();
  release = true;
  velmora::test::pumpMainLoop(std::chrono::milliseconds(200));
  EXPECT_FALSE(delivered);
}

TEST(KLOperationPublishers, CancellingTheSubscriptionWhileTheOperationRunsCancelsIt)
{
  // The operation runs until it is cancelled; only the subscription's token can end it.
  std::atomic<bool> started{false};
  std::atomic<bool> sawCancel{false};
  auto op = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &self) {
    started = true;
    // The ten-second deadline only keeps a broken cancellation from hanging the test; the loop
    // polls every 2 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!self.isCancelled() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sawCancel = self.isCancelled();
    return 1;
  });
  bool delivered = false;
  auto token = KLPerformOnSharedQueue(KLOperationPublisher(op))([&](const int &) { delivered = true; },
                                                                [&](const RLError &) { delivered = true; });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return started.load(); }));
  token.cancel();
  // Cancelling the token has already cancelled the operation by the time cancel returns, before
  // the operation finishes.
  EXPECT_TRUE(op->isCancelled());
  ASSERT_TRUE(velmora::test::waitUntil([&] { return op->isFinished(); }));
  EXPECT_TRUE(sawCancel.load()) << "the running body saw the cancellation";
  // The short pump lets a late delivery reach the main thread; none may arrive after the token was
  // cancelled.
  velmora::test::pumpMainLoop(std::chrono::milliseconds(50));
  EXPECT_FALSE(delivered);
}
