#include "foundation/runtime/RLMainThread.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <memory>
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

// The caller's data is the block's while it runs and the caller's again afterwards: what the worker wrote before is
// seen on the main thread, what the block wrote is seen by the worker, and the worker may free it at once.
TEST(RLMainThread, RunAndWaitHandsTheCallersDataOverAndBack)
{
  std::atomic<bool> finished{false};
  int seenOnMain = 0;
  int seenByWorker = 0;
  std::thread worker([&] {
    auto value = std::make_unique<int>(1);
    RLRunOnMainThreadAndWait([&] {
      seenOnMain = *value;
      *value = 2;
    });
    seenByWorker = *value;
    value.reset();
    finished = true;
  });
  EXPECT_TRUE(velmora::test::waitUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(seenOnMain, 1);
  EXPECT_EQ(seenByWorker, 2);
}

// Threads that deliver into the application (file watchers) may still be handing over blocks while the application
// object goes; the probe program makes and destroys application objects under such a thread.
TEST(RLMainThread, HandOversWhileTheApplicationGoesEndCleanly)
{
  QProcess probe;
  probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  probe.start(QStringLiteral(VELMORA_SHUTDOWN_PROBE), {});
  ASSERT_TRUE(probe.waitForFinished(60'000)) << "the probe hung";
  EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(probe.exitCode(), 0);
}
