/*
 * Tests the XPC layer against a test service started under test::XPCTestServiceName and driven by
 * methods named in each test, such as echo, delayedEcho, sleep and exit. It checks interface class
 * allowlists, round trips of each value kind, and that replies match their requests under
 * concurrency and out-of-order completion. It also covers failure handling: killed, exiting or
 * damaged services fail the pending request, and the next request starts the service again.
 * Timeouts, size limits, class checks on replies, blocking from a reply handler, invalidation and
 * bad service names are covered too. launchCount tells how often the service was started. The last
 * two tests call XPCServe and XPCServeAsync directly on a socket pair.
 */
#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLThread.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCMessage_p.h"
#include "platform/xpc/XPCService.h"
#include "tests/platform/xpc/XPCTestInterface.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>

#include <condition_variable>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Every connection uses the shared test interface; only the options vary.
std::shared_ptr<XPCConnection> makeConnection(XPCConnectionOptions options = {})
{
  return XPCConnection::create(test::XPCTestServiceName, test::xpcTestInterface(), options);
}

// The result of an asynchronous request, for tests that act while it waits.
struct AsyncReply
{
  // Stays empty until the handler runs, which lets waitFor tell "no reply yet" from an error
  // reply.
  RLSynchronized<std::optional<RLResult<QVariantList>>> value;
  std::condition_variable delivered;

  // The handler captures `this`, so the AsyncReply must outlive any reply the connection may still
  // deliver.
  XPCConnection::ReplyHandler handler()
  {
    return [this](RLResult<QVariantList> result) {
      // The value is set before notifying, so a woken waiter always sees it.
      value.set(std::move(result));
      delivered.notify_all();
    };
  }
  // Returns nullopt if the bound passes with no reply.
  std::optional<RLResult<QVariantList>> waitFor(std::chrono::milliseconds bound)
  {
    value.waitUntil(delivered, std::chrono::steady_clock::now() + bound, [](const auto &v) { return v.has_value(); });
    return value.get();
  }
};

// A failed ASSERT here only leaves this helper; the calling test keeps running.
void expectErrorCode(const RLResult<QVariantList> &result, qint64 code)
{
  ASSERT_FALSE(result) << "expected error " << code;
  EXPECT_EQ(result.error().domain(), XPCErrorDomain);
  EXPECT_EQ(result.error().code(), code) << qPrintable(result.error().localizedDescription());
}

} // namespace

TEST(XPCInterface, AddedClassesKeepTheOnesAllowedBefore)
{
  XPCInterface interface;
  interface.addMethod(QStringLiteral("fetch"), {{XPCClassString}}, {{XPCClassList}, {XPCClassString}});
  // Adding Record to slot 0 with the flag true extends that slot: List stays allowed. The other
  // slot and the false side are untouched.
  interface.addClass(QStringLiteral("Record"), QStringLiteral("fetch"), 0, true);
  EXPECT_EQ(interface.classes(QStringLiteral("fetch"), 0, true),
            (QSet<QString>{XPCClassList, QStringLiteral("Record")}));
  EXPECT_EQ(interface.classes(QStringLiteral("fetch"), 1, true), QSet<QString>{XPCClassString});
  EXPECT_EQ(interface.classes(QStringLiteral("fetch"), 0, false), QSet<QString>{XPCClassString});

  const QVariantMap record{{XPCClassKey, QStringLiteral("Record")}};
  const QVariantMap other{{XPCClassKey, QStringLiteral("Other")}};
  const QVariantMap classless{{QStringLiteral("uuid"), QStringLiteral("A")}};
  struct Case
  {
    const char *what;
    QVariantList values;
    bool allowed;
  };
  // Records may sit inside the list because Record was added to its slot. Nulls are accepted as
  // top-level values but not inside a list. A map without a class key matches no class. Three
  // values exceed the two slots declared.
  const Case cases[] = {
      {"list of records", {QVariantList{record, record}}, true},
      {"absent values", {QVariant(), QVariant()}, true},
      {"list with a record of another class", {QVariantList{record, other}}, false},
      {"list with a text where only records may be", {QVariantList{record, QStringLiteral("x")}}, false},
      {"a dictionary without a class", {QVariantList{classless}}, false},
      {"a null inside a list", {QVariantList{QVariant()}}, false},
      {"more values than declared", {QVariantList{}, QString(), QString()}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(bool(interface.checkValues(QStringLiteral("fetch"), c.values, true)), c.allowed) << c.what;
  // An unknown method is refused even with no values.
  EXPECT_FALSE(interface.checkValues(QStringLiteral("unknown"), {}, true));
}

TEST(XPCConnection, ValuesMakeTheRoundTripUnchanged)
{
  auto connection = makeConnection();
  const QVariantMap record{{XPCClassKey, QStringLiteral("TestRecord")},
                           {QStringLiteral("name"), QStringLiteral("Ünïcode ✔")},
                           {QStringLiteral("size"), qint64(1) << 40}};
  // One value of each kind, with a nested list holding a record at the end.
  const QVariant values[] = {
      QStringLiteral("text"),
      QVariant(qint64(-42)),
      QVariant(2.5),
      QVariant(true),
      QVariant(QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)),
      QVariant(QByteArray("\0\1\2", 3)),
      QVariant(QVariantList{QStringLiteral("a"), QVariantList{qint64(1)}, record}),
      QVariant(record),
  };
  for (const QVariant &value : values) {
    auto reply = connection->sendSync(QStringLiteral("echo"), {value});
    ASSERT_OK(reply);
    ASSERT_EQ(reply->size(), 1);
    EXPECT_EQ(reply->at(0), value) << qPrintable(value.toString());
  }
  // A null value comes back as an invalid QVariant, not as an error.
  auto absent = connection->sendSync(QStringLiteral("echo"), {QVariant()});
  ASSERT_OK(absent);
  EXPECT_FALSE(absent->value(0).isValid());
  // All the requests above shared one service launch.
  EXPECT_EQ(connection->launchCount(), 1u);
}

// The service answers each request when its own delay is over, from a thread of its own, so replies cross on the
// socket; each caller still gets the reply to its own request.
TEST(XPCConnection, ConcurrentRequestsEachGetTheirOwnReply)
{
  auto connection = makeConnection();
  constexpr int Threads = 8;
  // 8 threads × 40 requests = 320 requests in flight over one connection.
  constexpr int Requests = 40;
  RLSynchronized<int> mismatches(0);
  {
    // The threads live in an inner block that ends before mismatches is read.
    std::vector<RLThread> threads;
    for (int t = 0; t < Threads; ++t)
      threads.push_back(RLThread::start(QStringLiteral("caller"), [&, t] {
        for (int i = 0; i < Requests; ++i) {
          const QString sent = QStringLiteral("%1-%2").arg(t).arg(i);
          // Odd i uses plain echo. Even i uses delayedEcho with a delay of (t + i) % 5, for
          // example t = 3, i = 4 gives 1, so completions interleave.
          auto reply = i % 2 ? connection->sendSync(QStringLiteral("echo"), {sent})
                             : connection->sendSync(QStringLiteral("delayedEcho"), {qint64((t + i) % 5), sent});
          // A failed request and a wrong reply both count as mismatches.
          if (!reply || reply->value(0).toString() != sent)
            mismatches.write([](int &n) { ++n; });
        }
      }));
  }
  EXPECT_EQ(mismatches.get(), 0);
  EXPECT_EQ(connection->launchCount(), 1u);
}

TEST(XPCConnection, RepliesArriveAsTheServiceFinishesThem)
{
  auto connection = makeConnection();
  RLSynchronized<QStringList> arrived;
  std::condition_variable changed;
  // Tags each reply with its request's letter, and notifies inside the write so the waiter wakes
  // only after the list has changed.
  auto record = [&](const QString &request) {
    return [&, request](RLResult<QVariantList> result) {
      arrived.write([&](QStringList &list) {
        list.append(request + QLatin1Char('=') + (result ? result->value(0).toString() : QStringLiteral("error")));
        changed.notify_all();
      });
    };
  };
  // Sent in the order a, b, c, but expected back as c, b, a. The immediate echo must not wait
  // behind the two delayed requests.
  connection->send(QStringLiteral("delayedEcho"), {qint64(800), QStringLiteral("slow")}, record(QStringLiteral("a")));
  connection->send(QStringLiteral("delayedEcho"), {qint64(100), QStringLiteral("quick")}, record(QStringLiteral("b")));
  connection->send(QStringLiteral("echo"), {QStringLiteral("now")}, record(QStringLiteral("c")));
  ASSERT_TRUE(arrived.waitUntil(changed, std::chrono::steady_clock::now() + 10s,
                                [](const QStringList &list) { return list.size() == 3; }));
  EXPECT_EQ(arrived.get(), (QStringList{"c=now", "b=quick", "a=slow"}));
}

TEST(XPCConnection, ServiceKilledMidRequestFailsAtOnceAndTheNextRequestStartsItAgain)
{
  // Declared before the connection, which may still answer while it goes.
  AsyncReply reply;
  RLSynchronized<int> interruptions(0);
  // The 30s given here is far above the 3s within which the failure must arrive.
  auto connection = makeConnection(XPCConnectionOptions{30s});
  connection->setInterruptionHandler([&] { interruptions.write([](int &n) { ++n; }); });
  connection->send(QStringLiteral("sleep"), {qint64(20000)}, reply.handler());
  const qint64 pid = connection->processIdentifier();
  ASSERT_GT(pid, 0);
  // Gives the request time to reach the service before it is killed.
  std::this_thread::sleep_for(100ms);
  const auto killedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
  auto result = reply.waitFor(5s);
  ASSERT_TRUE(result.has_value()) << "no answer after the service was killed";
  EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 3s);
  expectErrorCode(*result, XPCErrorConnectionInterrupted);
  // The interruption handler runs exactly once for the kill.
  EXPECT_TRUE(test::waitUntil([&] { return interruptions.get() == 1; }));

  // The next request starts a fresh service: a second launch with a new pid.
  auto again = connection->sendSync(QStringLiteral("echo"), {QStringLiteral("back")});
  ASSERT_OK(again);
  EXPECT_EQ(again->value(0).toString(), QStringLiteral("back"));
  EXPECT_EQ(connection->launchCount(), 2u);
  EXPECT_NE(connection->processIdentifier(), pid);

  // A service that ends by itself while answering is the same case.
  expectErrorCode(connection->sendSync(QStringLiteral("exit"), {}, 5s), XPCErrorConnectionInterrupted);
  EXPECT_OK(connection->sendSync(QStringLiteral("echo"), {qint64(1)}));
  EXPECT_EQ(connection->launchCount(), 3u);
}

TEST(XPCConnection, NoReplyWithinTheBoundIsATimeOutAndTheConnectionStaysUsable)
{
  auto connection = makeConnection();
  const auto start = std::chrono::steady_clock::now();
  // The 200ms bound must end the wait long before the 1500 sleep does, hence the 1200ms ceiling.
  expectErrorCode(connection->sendSync(QStringLiteral("sleep"), {qint64(1500)}, 200ms), XPCErrorTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
  // The late reply of the timed-out request is dropped, not handed to the next request.
  auto next = connection->sendSync(QStringLiteral("echo"), {QStringLiteral("next")}, 5s);
  ASSERT_OK(next);
  EXPECT_EQ(next->value(0).toString(), QStringLiteral("next"));
  // A timeout does not restart the service.
  EXPECT_EQ(connection->launchCount(), 1u);
}

TEST(XPCConnection, DamagedFramesFromTheServiceEndItAndFailThePendingRequest)
{
  for (const char *method : {"garbage", "oversized"}) {
    auto connection = makeConnection();
    const auto start = std::chrono::steady_clock::now();
    // Both kinds of damage must fail the request well before the 20s bound, and the next request
    // relaunches the service.
    expectErrorCode(connection->sendSync(QString::fromLatin1(method), {}, 20s), XPCErrorConnectionInterrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << method;
    EXPECT_OK(connection->sendSync(QStringLiteral("echo"), {qint64(7)}));
    EXPECT_EQ(connection->launchCount(), 2u) << method;
  }
}

TEST(XPCConnection, MessagesAboveTheSizeLimitAreRefused)
{
  XPCConnectionOptions options;
  // Caps each message at 1024 bytes on this connection.
  options.maximumMessageBytes = 1024;
  auto connection = makeConnection(options);
  // 4096 characters exceed the 1024-byte cap. The 100-character echo that follows shows the
  // connection is still usable.
  expectErrorCode(connection->sendSync(QStringLiteral("echo"), {QString(4096, QLatin1Char('x'))}),
                  XPCErrorMessageTooLarge);
  EXPECT_OK(connection->sendSync(QStringLiteral("echo"), {QString(100, QLatin1Char('x'))}));
}

TEST(XPCConnection, ValuesOfClassesTheInterfaceDoesNotAllowAreRefused)
{
  // The client believes more than the service allows, and less than the service sends.
  XPCInterface believed = test::xpcTestInterface();
  // Each call changes one slot of the believed interface so that the client's belief and the
  // service's rules disagree.
  believed.setClasses({XPCClassNumber}, QStringLiteral("strictEcho"), 0, false);
  believed.setClasses({XPCClassString}, QStringLiteral("date"), 0, true);
  believed.setClasses({XPCClassString}, QStringLiteral("echo"), 0, true);
  auto connection = XPCConnection::create(test::XPCTestServiceName, believed);

  // Every disagreement, including an unknown method and an undeclared record class, comes back as
  // XPCErrorReplyInvalid.
  expectErrorCode(connection->sendSync(QStringLiteral("strictEcho"), {qint64(5)}), XPCErrorReplyInvalid);
  expectErrorCode(connection->sendSync(QStringLiteral("date"), {}), XPCErrorReplyInvalid);
  expectErrorCode(connection->sendSync(QStringLiteral("echo"), {QVariantList{QStringLiteral("a"), qint64(1)}}),
                  XPCErrorReplyInvalid);
  expectErrorCode(connection->sendSync(QStringLiteral("noSuchRequest"), {}), XPCErrorReplyInvalid);
  // A record whose class nobody declared.
  expectErrorCode(connection->sendSync(QStringLiteral("echo"), {QVariantMap{{XPCClassKey, QStringLiteral("Evil")}}}),
                  XPCErrorReplyInvalid);
  // A null value passes where the classes disagree, and none of the refusals restarted the
  // service.
  EXPECT_OK(connection->sendSync(QStringLiteral("strictEcho"), {QVariant()}));
  EXPECT_EQ(connection->launchCount(), 1u);
}

TEST(XPCConnection, BlockingOnTheReplyQueueIsRefused)
{
  AsyncReply outer;
  RLSynchronized<std::optional<RLResult<QVariantList>>> inner;
  auto connection = makeConnection();
  // The handler sets `inner` before completing `outer`, so once outer's wait returns, inner is
  // already filled.
  connection->send(QStringLiteral("echo"), {qint64(1)}, [&](RLResult<QVariantList> result) {
    inner.set(connection->sendSync(QStringLiteral("echo"), {qint64(2)}));
    outer.handler()(std::move(result));
  });
  ASSERT_TRUE(outer.waitFor(5s).has_value());
  ASSERT_TRUE(inner.get().has_value());
  // A synchronous send from the reply queue fails at once with XPCErrorWrongQueue instead of
  // blocking.
  expectErrorCode(*inner.get(), XPCErrorWrongQueue);
}

TEST(XPCConnection, InvalidationFailsPendingAndLaterRequests)
{
  AsyncReply pending;
  auto connection = makeConnection();
  connection->send(QStringLiteral("sleep"), {qint64(20000)}, pending.handler());
  // Invalidation must fail the 20000 sleep within 3s, refuse later requests the same way, and
  // never relaunch the service.
  connection->invalidate();
  auto result = pending.waitFor(3s);
  ASSERT_TRUE(result.has_value());
  expectErrorCode(*result, XPCErrorConnectionInvalid);
  expectErrorCode(connection->sendSync(QStringLiteral("echo"), {qint64(1)}), XPCErrorConnectionInvalid);
  EXPECT_EQ(connection->launchCount(), 1u);
}

TEST(XPCConnection, ServicesThatAreNotInstalledOrBadlyNamedAreNotStarted)
{
  // An uninstalled name, one containing a path climb, an empty name and one with ".." all fail
  // without a launch.
  for (const char *name : {"com.brindlecote.NoSuchService", "com.brindlecote./../bin/sh", "", "a..b"}) {
    auto connection = XPCConnection::create(QString::fromLatin1(name), test::xpcTestInterface());
    expectErrorCode(connection->sendSync(QStringLiteral("echo"), {qint64(1)}, 2s), XPCErrorConnectionInvalid);
    EXPECT_EQ(connection->launchCount(), 0u) << name;
  }
}

TEST(XPCService, StopsReadingAtADamagedStream)
{
  struct Case
  {
    const char *what;
    QByteArray bytes;
  };
  // Bytes that each must stop serving before any handler call.
  const Case cases[] = {
      {"another magic", QByteArray("HTTP/1.1 200 OK\r\n\r\n")},
      {"more than the limit", QByteArray("VXPC\xff\xff\xff\x7f", 8)},
      {"not a property list", QByteArray("VXPC\x04\x00\x00\x00junk", 12)},
  };
  for (const Case &c : cases) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // The whole buffer is written before serving starts, so XPCServe finds it already waiting.
    ASSERT_EQ(::write(ends[0], c.bytes.constData(), size_t(c.bytes.size())), c.bytes.size());
    int handled = 0;
    // XPCServe returns here, so it reads on this thread. Each case must end in failure with the
    // handler never run.
    auto served = XPCServe(ends[1], test::xpcTestInterface(), [&](const QString &, const QVariantList &) {
      ++handled;
      return RLResult<QVariantList>(QVariantList{});
    });
    EXPECT_FALSE(served) << c.what;
    EXPECT_EQ(handled, 0) << c.what;
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

// A reply worked on while the client went is dropped: serving has ended, and its descriptor, which the caller may
// close and the system give out again, is never written to.
TEST(XPCService, RepliesAfterThePeerLeftAreDropped)
{
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  // A single echo request with id 7, encoded under the default size limit.
  auto request = xpc::encodeMessage(
      xpc::Message{xpc::Message::Kind::Request, 7, QStringLiteral("echo"), {QStringLiteral("late")}, {}},
      xpc::DefaultMaximumMessageBytes);
  ASSERT_OK(request);
  ASSERT_EQ(::write(ends[0], request->constData(), size_t(request->size())), request->size());
  ::close(ends[0]); // the client leaves before it is answered

  XPCReply kept;
  // The handler keeps the reply without answering, so it is still outstanding when serving ends.
  auto served = XPCServeAsync(ends[1], test::xpcTestInterface(),
                              [&](const QString &, const QVariantList &, XPCReply reply) { kept = std::move(reply); });
  EXPECT_OK(served);
  // Serving ends without failure because the peer left.
  ASSERT_TRUE(kept);
  ::close(ends[1]);

  int reused[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, reused), 0);
  // The new pair must reuse the closed descriptor's number, as the lowest free number is given out
  // first. Otherwise the test cannot show that the late reply misses it.
  ASSERT_TRUE(reused[0] == ends[1] || reused[1] == ends[1]) << "the system gave out other descriptors";
  // Answering after serving ended must write nothing anywhere.
  kept(QVariantList{QStringLiteral("late")});
  char byte = 0;
  for (int fd : reused) {
    // Nonblocking reads find no data on either end of the reused pair.
    EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
  }
  ::close(reused[0]);
  ::close(reused[1]);
}
