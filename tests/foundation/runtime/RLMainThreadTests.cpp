#include "foundation/runtime/RLMainThread.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmora;

TEST(RLMainThread, RunAndWaitIsInlineOnTheMainThreadAndHopsFromWorkers)
{
  ASSERT_TRUE(RLIsMainThread());
  bool ranInline = false;
  RLRunOnMainThreadAndWait([&] { ranInline = RLIsMainThread(); });
  EXPECT_TRUE(ranInline);

  std::atomic<bool> finished{false};
  std::atomic<bool> ranOnMain{false};
  std::thread worker([&] {
    EXPECT_FALSE(RLIsMainThread());
    RLRunOnMainThreadAndWait([&] { ranOnMain = RLIsMainThread(); });
    finished = true;
  });
  EXPECT_TRUE(velmora::test::waitUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

TEST(RLMainThread, PostRunsLaterOnTheMainThread)
{
  std::atomic<int> order{0};
  int postedAt = -1;
  std::thread worker([&] { RLPostToMainThread([&] { postedAt = order++; }); });
  worker.join();
  EXPECT_EQ(postedAt, -1);
  order++;
  EXPECT_TRUE(velmora::test::waitUntil([&] { return postedAt != -1; }));
  EXPECT_EQ(postedAt, 1);
}
