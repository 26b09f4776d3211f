/*
 * Tests RLNotificationCenter: observers matched by name, by sender or both, notifications that
 * carry a sender and user info, delivery on the posting thread, and removal during delivery. Each
 * addObserverForName returns an RLObservationToken. Cancelling that token, or destroying it, ends
 * the registration, and cancelling again or after the centre is gone does nothing.
 */
#include "foundation/observation/RLNotificationCenter.h"
#include "tests/foundation/observation/ObservationTestTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmora;

TEST(RLNotificationCenter, MatchesByNameAndSenderAndCarriesObjectAndUserInfo)
{
  RLNotificationCenter center;
  auto sender = TestPerson::make("sender");
  int other = 0;
  QStringList seen;
  auto byName = center.addObserverForName("Changed", nullptr, [&](const RLNotification &note) {
    seen << "name:" + note.userInfo.value("path").toString();
  });
  // An empty name matches every name, so this observer filters on the sender alone.
  auto bySender = center.addObserverForName(QString(), sender.get(), [&](const RLNotification &note) {
    seen << "sender:" + note.objectAs<TestPerson>()->name();
  });
  center.postNotificationName("Changed", sender.get(), {{"path", "/a"}});
  center.postNotificationName("Changed", &other, {{"path", "/b"}});
  center.postNotificationName("Other", sender.get());
  // Each post reaches the matching observers in registration order; "Other" from the sender
  // reaches only bySender, and the post from &other reaches only byName.
  EXPECT_EQ(seen, (QStringList{"name:/a", "sender:sender", "name:/b", "sender:sender"}));

  byName.cancel();
  byName.cancel(); // ended already: nothing happens
  // bySender waits for the sender object, so a post with a null sender reaches nobody.
  center.postNotificationName("Changed", nullptr);
  EXPECT_EQ(seen.size(), 4);
  // defaultCenter returns one shared instance on every call.
  EXPECT_TRUE(RLNotificationCenter::defaultCenter() == RLNotificationCenter::defaultCenter());
}

TEST(RLNotificationCenter, ObserversMayRemoveOthersDuringDelivery)
{
  RLNotificationCenter center;
  int second = 0;
  RLObservationToken secondToken;
  const RLObservationToken first =
      center.addObserverForName("N", nullptr, [&](const RLNotification &) { secondToken.cancel(); });
  secondToken = center.addObserverForName("N", nullptr, [&](const RLNotification &) { ++second; });
  center.postNotificationName("N");
  EXPECT_EQ(second, 0);
}

TEST(RLNotificationCenter, DeliversOnThePostingThread)
{
  RLNotificationCenter center;
  std::atomic<int> wrongThread{0};
  std::atomic<int> received{0};
  // Each thread has its own marker, set before it posts, so the observer sees the matching value
  // only when it runs on the poster's thread.
  thread_local int marker = 0;
  auto token = center.addObserverForName("N", nullptr, [&](const RLNotification &note) {
    ++received;
    if (marker != note.userInfo.value("marker").toInt())
      ++wrongThread;
  });
  std::vector<std::thread> threads;
  for (int t = 1; t <= 4; ++t)
    threads.emplace_back([&, t] {
      marker = t;
      for (int i = 0; i < 50; ++i)
        center.postNotificationName("N", nullptr, {{"marker", t}});
    });
  for (auto &thread : threads)
    thread.join();
  // 4 threads times 50 posts each gives 200 deliveries, none lost under concurrent posting.
  EXPECT_EQ(received.load(), 200);
  EXPECT_EQ(wrongThread.load(), 0);
}

TEST(RLNotificationCenter, TheTokenEndsTheRegistrationAndMayOutliveTheCentre)
{
  auto center = std::make_shared<RLNotificationCenter>();
  int heard = 0;
  {
    const RLObservationToken token = center->addObserverForName("N", nullptr, [&](const RLNotification &) { ++heard; });
    center->postNotificationName("N");
    // The token is still valid here, and leaving the block destroys it, which ends the
    // registration.
    EXPECT_TRUE(token.isValid());
  }
  center->postNotificationName("N");
  EXPECT_EQ(heard, 1) << "the registration ended with its token";

  RLObservationToken outliving = center->addObserverForName("N", nullptr, [&](const RLNotification &) { ++heard; });
  // Destroying the centre while a token still refers to it is expected to leave the token
  // harmless.
  center.reset();
  outliving.cancel(); // the centre has gone: nothing to end, nothing to crash on
  EXPECT_FALSE(outliving.isValid());
}
