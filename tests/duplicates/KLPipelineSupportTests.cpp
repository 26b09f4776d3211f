/*
 * Tests for KLPipelineTasks. Tasks added to it run with at most the given width at once, and drain
 * returns only after every task has ended, including those that throw. A width below one still
 * runs its tasks.
 */
#include "duplicates/pipeline/KLPipelineSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmora;

TEST(KLPipelineTasks, RunsEveryTaskAtMostWidthAtOnceAndDrainWaitsForTheFailingOnesToo)
{
  constexpr int count = 40;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> ended{0};
  KLPipelineTasks tasks(3);
  for (int i = 0; i < count; ++i) {
    tasks.add([&, i] {
      const int now = ++running;
      // Records the peak count of concurrent tasks. On failure, compare_exchange_weak reloads
      // seen. The loop stops once the stored peak is at least now.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --running;
      ++ended;
      // Tasks 0, 7, 14, 21, 28 and 35 throw, six of the 40, after they have counted themselves as
      // ended.
      if (i % 7 == 0)
        throw RLErrorException(RLError::errorWithDescription(QStringLiteral("task %1 failed").arg(i)));
    });
  }
  tasks.drain();
  EXPECT_EQ(ended.load(), count);
  EXPECT_EQ(running.load(), 0);
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
}

TEST(KLPipelineTasks, AWidthBelowOneStillRunsTasks)
{
  std::atomic<int> ended{0};
  KLPipelineTasks tasks(0);
  for (int i = 0; i < 3; ++i)
    tasks.add([&] { ++ended; });
  tasks.drain();
  EXPECT_EQ(ended.load(), 3);
}
