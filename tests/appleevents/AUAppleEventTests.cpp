// Events sent to the scriptable test application, running in its own process.

#include "appleevents/AESendThreadSafe.h"
#include "appleevents/AUAppleEvent.h"

#include "tests/platform/aesend/AETestApp.h"

#include <QSet>

#include <atomic>
#include <cstring>
#include <thread>

using namespace velmora;

namespace {

// The element class by which the test application's items are addressed.
constexpr DescType cItem = AUCode("cItm");

// Builds "property of item index" with no container. Indices start at 1: as the later tests show,
// items 1, 2 and 3 are named Alpha, Beta and Gamma.
std::shared_ptr<AUObjectSpecifier> itemProperty(qint64 index, OSType property)
{
  auto item = AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cItem, index);
  return AUObjectSpecifier::propertySpecifierWithContainer(item, property);
}

std::shared_ptr<AUAppleEvent> getName(const std::shared_ptr<AUAddress> &address, qint64 index)
{
  return AUAppleEvent::getDataEventToApp(address, itemProperty(index, AUCode("pnam")));
}

// Reads the reply-port attribute the send left on the event. It returns 0 when the attribute is
// absent, has another type or is not exactly 4 bytes, so an event sent without a port of its own
// reads as 0.
quint32 replyPortOf(AUAppleEvent &event)
{
  auto port = event.attributeForKeyword(AE::keyReplyPortAttr);
  if (!port || port->descriptorType() != AE::typeMachPort || port->dataSize() != 4)
    return 0;
  quint32 value = 0;
  port->getBytes(&value, 4);
  return value;
}

// TearDown clears the process-wide retry-count source and logging handler so that hooks installed
// by one test cannot affect later tests. The launcher starts the separate test-application
// processes.
class AUAppleEventTest : public ::testing::Test
{
protected:
  void TearDown() override
  {
    AUAppleEvent::setSendRetryCountSource(nullptr);
    AUAppleEvent::registerLoggingHandler(nullptr);
  }

  aetest::TestAppLauncher launcher;
};

} // namespace

// Return IDs come from a counter shared by every new event. The loop allows up to 70000 events,
// more than the 65536 values of a qint16, so it must pass 32767 and wrap to -32768 exactly once.
TEST(AUAppleEventBuilding, ReturnIDsCountUpAndWrap)
{
  auto first = AUAppleEvent::eventWithEventClass(AE::kAECoreSuite, AE::kAEGetData, nullptr);
  auto second = AUAppleEvent::eventWithEventClass(AE::kAECoreSuite, AE::kAEGetData, nullptr);
  // The cast to qint16 makes the expected value wrap the same way the ID itself does.
  EXPECT_EQ(qint16(first->returnID() + 1), second->returnID());
  qint16 previous = second->returnID();
  bool wrapped = false;
  for (int i = 0; i < 70000 && !wrapped; ++i) {
    const qint16 next = AUAppleEvent::eventWithEventClass(AE::kAECoreSuite, AE::kAEGetData, nullptr)->returnID();
    if (previous == 32767) {
      EXPECT_EQ(next, -32768);
      wrapped = true;
    } else {
      EXPECT_EQ(next, qint16(previous + 1));
    }
    previous = next;
  }
  EXPECT_TRUE(wrapped);
}

TEST(AUAppleEventBuilding, BuildersAndReplyErrors)
{
  auto address = AUAddress::addressWithBundleIdentifier(QStringLiteral("com.example.target"));
  // With a null container, the direct object becomes an AUNull wrapper rather than being left out.
  auto count = AUAppleEvent::countEventToApp(address, nullptr, cItem);
  EXPECT_EQ(count->eventClass(), AE::kAECoreSuite);
  EXPECT_EQ(count->eventID(), AE::kAECountElements);
  EXPECT_EQ(AUCast<AUType>(count->parameterForKeyword(AE::keyAEObjectClass))->type(), cItem);
  EXPECT_NE(AUCast<AUNull>(count->directObject()), nullptr);
  EXPECT_TRUE(count->address()->isEqual(address));

  auto get = AUAppleEvent::getDataEventToApp(address, itemProperty(1, AUCode("pnam")),
                                             AUType::typeWithType(AE::typeUnicodeText));
  EXPECT_NE(get->parameterForKeyword(AE::keyAERequestedType), nullptr);
  EXPECT_EQ(get->parameterForKeyword(AUCode("zzzz")), nullptr);

  // Reply errors: none without 'errn'; the text of 'errs'; else a text from the event, cut at 512 characters.
  auto reply = AUAppleEvent::eventWithEventClass(AE::kCoreEventClass, AE::kAEAnswer, nullptr);
  // A fresh reply with no 'errn' parameter has no error.
  EXPECT_FALSE(reply->replyError());
  reply->setParameter(AUCode("zzzz"), AUString::stringDescWithString(QStringLiteral("ignored without a number")));
  // With only 'errn' set, the description is the fixed prefix followed by a text taken from the
  // event. The unrelated 'zzzz' parameter was ignored until 'errn' existed, and the text is short
  // enough to need no ellipsis.
  reply->setParameter(AE::keyErrorNumber, AUNumber::numberDescWithLong(-1728));
  RLError error = reply->replyError().value_or(RLError());
  EXPECT_EQ(error.domain(), NSOSStatusErrorDomain);
  EXPECT_EQ(error.code(), -1728);
  EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Apple event failed with error code -1728 (")));
  EXPECT_FALSE(error.localizedDescription().contains(QStringLiteral("…")));

  // A 600-character parameter makes the event text longer than 512 characters, so it is cut to 512
  // characters followed by "…" and ")". The expected size is therefore the prefix length plus 512
  // plus 2.
  reply->setParameter(AUCode("long"), AUString::stringDescWithString(QString(600, QLatin1Char('x'))));
  const QString cut = reply->replyError().value_or(RLError()).localizedDescription();
  EXPECT_TRUE(cut.endsWith(QStringLiteral("…)")));
  EXPECT_EQ(cut.size(), QStringLiteral("Apple event failed with error code -1728 (").size() + 512 + 2);

  // Once 'errs' is present, its text replaces the whole generated description.
  reply->setParameter(AE::keyErrorString, AUString::stringDescWithString(QStringLiteral("Can’t get album.")));
  EXPECT_EQ(reply->replyError().value_or(RLError()).localizedDescription(), QStringLiteral("Can’t get album."));
}

TEST(AUAppleEventBuilding, CrashErrors)
{
  struct Case
  {
    RLError error;
    bool crash;
  };
  // Only -600 and -609 in the OSStatus domain count as crash errors. A timeout (-1712), -1728, the
  // same -600 in the POSIX domain, and an empty error do not.
  const Case cases[] = {
      {RLError(NSOSStatusErrorDomain, -600), true},   {RLError(NSOSStatusErrorDomain, -609), true},
      {RLError(NSOSStatusErrorDomain, -1712), false}, {RLError(NSOSStatusErrorDomain, -1728), false},
      {RLError(NSPOSIXErrorDomain, -600), false},     {RLError(), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rl_isAppleEventCrashError(c.error), c.crash) << c.error.longDescription().toStdString();
}

TEST_F(AUAppleEventTest, SynchronousGetCountAndSet)
{
  const aetest::TestApp app = launcher.launch();
  auto address = AUAddress::addressWithBundleIdentifier(app.bundleIdentifier);

  RLResult<std::shared_ptr<AUAppleEvent>> sent =
      getName(address, 2)->sendWithMode(AE::kAEWaitReply, AE::kAEDefaultTimeout);
  ASSERT_TRUE(sent) << sent.error().longDescription().toStdString();
  auto reply = *sent;
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->reply()->objectValue(), QVariant(QStringLiteral("Beta")));

  // Here the target is addressed by process ID instead of bundle identifier. send() returns the
  // reply wrapper directly, and the count is coerced to a number before it is read.
  auto count = AUAppleEvent::countEventToApp(AUAddress::addressWithPid(app.pid), nullptr, cItem)->send();
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->reply()->coerceToLong()->intValue(), 3);

  auto set = AUAppleEvent::setDataEventToApp(address, itemProperty(2, AUCode("pnam")),
                                             AUString::stringDescWithString(QStringLiteral("Bravo")));
  auto setReply = set->sendWithMode(AE::kAEWaitReply, AE::kAEDefaultTimeout).value_or(nullptr);
  ASSERT_NE(setReply, nullptr);
  EXPECT_FALSE(setReply->replyError());
  // Reading the name again confirms that the set-data event was applied in the application.
  EXPECT_EQ(getName(address, 2)->send()->reply()->objectValue(), QVariant(QStringLiteral("Bravo")));

  // An error of the application comes back as the reply's error.
  auto missing = getName(address, 9)->send();
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->replyErr(), -1728);
  EXPECT_EQ(missing->replyError().value_or(RLError()).code(), -1728);

  // A successful send in a mode without either low bit set has no reply and no error.
  sent = getName(address, 1)->sendWithMode(4, AE::kAEDefaultTimeout);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, nullptr);
  // Six events reach the application: get, count, set, get, the missing get and the no-reply get.
  // The wait is needed because the last send returns without waiting for the application to handle
  // it.
  EXPECT_TRUE(velmora::test::waitUntil([&] { return app.events().size() == 6; }));
}

TEST_F(AUAppleEventTest, RetriesOnlyTimeoutsAndLostConnections)
{
  // The no-reply fault makes the application never answer, so every send with a timeout of 6 ends
  // in errAETimeout.
  const aetest::TestApp app = launcher.launch({QStringLiteral("--fault"), QStringLiteral("no-reply")});
  auto address = AUAddress::addressWithBundleIdentifier(app.bundleIdentifier);
  QList<QVariantList> sends;
  std::mutex logLock;
  // Records the arguments of each "Send %d: %@" log line, whose first argument is the attempt
  // number. The lock guards sends, because the test body reads it between sends.
  AUAppleEvent::registerLoggingHandler([&](const QString &category, const QString &format, const QVariantList &args) {
    std::lock_guard guard(logLock);
    if (category == QLatin1String("apple_events") && format == QLatin1String("Send %d: %@"))
      sends.append(args);
  });

  RLError error = getName(address, 1)->sendWithMode(AE::kAEWaitReply, 6).errorOrNone();
  EXPECT_TRUE(error);
  EXPECT_EQ(error.code(), AE::errAETimeout);
  EXPECT_EQ(error.domain(), NSOSStatusErrorDomain);
  EXPECT_EQ(error.localizedDescription(), QStringLiteral("Apple event error -1712"));
  // With no retry-count source installed, exactly one attempt reaches the application.
  EXPECT_TRUE(velmora::test::waitUntil([&] { return app.events().size() == 1; }));

  // A retry count of 2 gives three attempts in all: the application's event count rises from 1 to
  // 4 and three send lines are logged, numbered from 0.
  AUAppleEvent::setSendRetryCountSource([] { return 2; });
  sends.clear();
  error = getName(address, 1)->sendWithMode(AE::kAEWaitReply, 6).errorOrNone();
  EXPECT_EQ(error.code(), AE::errAETimeout);
  EXPECT_TRUE(velmora::test::waitUntil([&] { return app.events().size() == 4; }));
  ASSERT_EQ(sends.size(), 3);
  EXPECT_EQ(sends.at(0).at(0).toInt(), 0);
  EXPECT_EQ(sends.at(1).at(0).toInt(), 1);

  // A target that does not run is not retried.
  sends.clear();
  error = getName(AUAddress::addressWithBundleIdentifier(QStringLiteral("com.example.absent")), 1)
              ->sendWithMode(AE::kAEWaitReply, 6)
              .errorOrNone();
  // procNotFound is not retried even with a retry source of 2, so a single send line is logged.
  EXPECT_EQ(error.code(), AE::procNotFound);
  EXPECT_EQ(sends.size(), 1);
}

TEST_F(AUAppleEventTest, CrashInTheMiddleOfAnEvent)
{
  // The crash fault makes the application die while it handles the event. The wait fails with
  // connectionInvalid, which counts as a crash error, and afterwards no process exists under that
  // process ID.
  const aetest::TestApp app = launcher.launch({QStringLiteral("--fault"), QStringLiteral("crash")});
  RLError error =
      getName(AUAddress::addressWithPid(app.pid), 1)->sendWithMode(AE::kAEWaitReply, AE::kNoTimeOut).errorOrNone();
  EXPECT_EQ(error.code(), AE::connectionInvalid);
  EXPECT_TRUE(rl_isAppleEventCrashError(error));
  // Now gone: the next send finds no process.
  error = getName(AUAddress::addressWithPid(app.pid), 1)->sendWithMode(AE::kAEWaitReply, AE::kNoTimeOut).errorOrNone();
  EXPECT_EQ(error.code(), AE::procNotFound);
}

TEST_F(AUAppleEventTest, AsynchronousSendsAndCancellation)
{
  // Every reply is delayed by 150 ms, so the first event is still pending when it is cancelled.
  const aetest::TestApp app = launcher.launch(
      {QStringLiteral("--fault"), QStringLiteral("slow"), QStringLiteral("--delay-ms"), QStringLiteral("150")});
  auto address = AUAddress::addressWithBundleIdentifier(app.bundleIdentifier);

  std::atomic<int> cancelledCalls{0};
  auto cancelled = getName(address, 1);
  // On success, the asynchronous send returns the return ID of the event that was sent.
  const RLResult<AEReturnID> cancelledSend = cancelled->sendAsyncWithCompletionHandler(
      [&](std::shared_ptr<AUAppleEvent>, const RLError &) { ++cancelledCalls; });
  ASSERT_TRUE(cancelledSend);
  const AEReturnID cancelledID = *cancelledSend;
  EXPECT_EQ(cancelledID, cancelled->returnID());
  EXPECT_TRUE(AUAppleEvent::isEventPending(cancelledID));
  // Cancelling removes the event from the pending set at once, before any reply arrives.
  AUAppleEvent::cancelEventWithReturnID(cancelledID);
  EXPECT_FALSE(AUAppleEvent::isEventPending(cancelledID));

  std::mutex lock;
  std::shared_ptr<AUAppleEvent> reply;
  bool called = false;
  auto second = getName(address, 3);
  const RLResult<AEReturnID> secondSend =
      second->sendAsyncWithCompletionHandler([&](std::shared_ptr<AUAppleEvent> r, const RLError &e) {
        std::lock_guard guard(lock);
        EXPECT_FALSE(e);
        reply = r;
        called = true;
      });
  EXPECT_TRUE(secondSend);
  EXPECT_TRUE(velmora::test::waitUntil([&] {
    std::lock_guard guard(lock);
    return called;
  }));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->reply()->objectValue(), QVariant(QStringLiteral("Gamma")));
  EXPECT_EQ(reply->returnID(), second->returnID());
  // The late reply to the cancelled event arrived first on the same reply thread and called nothing.
  EXPECT_EQ(cancelledCalls.load(), 0);
  // The cancelled event still reached the application, so it counts two events.
  EXPECT_EQ(app.events().size(), 2);
}

TEST_F(AUAppleEventTest, AsynchronousFailuresCallNoHandler)
{
  // A send to a target that is not running fails synchronously: the result carries procNotFound,
  // the event never becomes pending, and the handler is not called even after the main loop runs
  // for 20 ms.
  auto absent = getName(AUAddress::addressWithBundleIdentifier(QStringLiteral("com.example.absent")), 1);
  bool called = false;
  const RLResult<AEReturnID> sent =
      absent->sendAsyncWithCompletionHandler([&](auto, const RLError &) { called = true; });
  const AEReturnID id = absent->returnID();
  RLError error = sent.errorOrNone();
  EXPECT_EQ(error.code(), AE::procNotFound);
  EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Async Apple event returned error -600 (")));
  EXPECT_FALSE(AUAppleEvent::isEventPending(id));
  velmora::test::pumpMainLoop(std::chrono::milliseconds(20));
  EXPECT_FALSE(called);

  // A target that dies with the event pending fails it with a lost connection instead of leaving it pending.
  const aetest::TestApp app = launcher.launch({QStringLiteral("--fault"), QStringLiteral("crash")});
  std::mutex lock;
  RLError received;
  bool done = false;
  auto event = getName(AUAddress::addressWithPid(app.pid), 1);
  const RLResult<AEReturnID> sent2 =
      event->sendAsyncWithCompletionHandler([&](std::shared_ptr<AUAppleEvent> reply, const RLError &e) {
        std::lock_guard guard(lock);
        // A lost connection calls the handler with no reply wrapper, only the error.
        EXPECT_EQ(reply, nullptr);
        received = e;
        done = true;
      });
  EXPECT_TRUE(sent2);
  EXPECT_TRUE(velmora::test::waitUntil([&] {
    std::lock_guard guard(lock);
    return done;
  }));
  EXPECT_EQ(received.code(), AE::connectionInvalid);
  EXPECT_FALSE(AUAppleEvent::isEventPending(event->returnID()));
}

TEST_F(AUAppleEventTest, ReplyPortsPerThread)
{
  const aetest::TestApp app = launcher.launch();
  auto address = AUAddress::addressWithBundleIdentifier(app.bundleIdentifier);

  // The main thread sends without a port of its own.
  auto onMain = getName(address, 1);
  ASSERT_NE(onMain->send(), nullptr);
  // Sends from the main thread carry no reply port, so replyPortOf reads 0.
  EXPECT_EQ(replyPortOf(*onMain), 0u);

  quint32 firstPort = 0, secondPort = 0;
  std::thread([&] {
    auto a = getName(address, 1);
    auto b = getName(address, 2);
    EXPECT_NE(a->send(), nullptr);
    EXPECT_NE(b->send(), nullptr);
    firstPort = replyPortOf(*a);
    secondPort = replyPortOf(*b);
    // AESendThreadSafeCurrentThreadPort reports the same port that this thread's sends carried.
    EXPECT_EQ(AESendThreadSafeCurrentThreadPort(), firstPort);
  }).join();
  EXPECT_NE(firstPort, 0u);
  // Both sends from one thread carry the same port, so a thread keeps its port across sends.
  EXPECT_EQ(firstPort, secondPort);

  // The ended thread's port goes to the next thread that sends.
  quint32 reused = 0;
  std::thread([&] {
    auto c = getName(address, 3);
    EXPECT_NE(c->send(), nullptr);
    reused = replyPortOf(*c);
  }).join();
  // A port freed when its thread ends is handed to the next thread that sends, rather than a new
  // one being made.
  EXPECT_EQ(reused, firstPort);

  // Threads sending at once use different ports, and each receives its own replies.
  constexpr int kThreads = 6;
  constexpr int kSends = 20;
  std::vector<std::thread> threads;
  std::mutex lock;
  QSet<quint32> ports;
  std::atomic<int> mismatches{0};
  const QStringList names{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSends; ++i) {
        // (t + i) % 3 spreads the requests across items, so threads running at the same time ask
        // for different names. For t = 4 and i = 1 the index is 2, which is item 3, "Gamma". A
        // reply delivered to the wrong thread would show up as a name mismatch.
        const int index = (t + i) % 3;
        auto event = getName(address, index + 1);
        auto reply = event->send();
        if (!reply || reply->reply()->objectValue() != QVariant(names.at(index)))
          ++mismatches;
        std::lock_guard guard(lock);
        ports.insert(replyPortOf(*event));
      }
    });
  }
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Exactly six distinct ports are seen across 120 sends, one for each concurrent thread, because
  // every thread keeps its port for all of its sends.
  EXPECT_EQ(ports.size(), kThreads);
}
