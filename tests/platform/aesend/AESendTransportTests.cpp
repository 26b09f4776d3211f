// The delivery between processes, at the level of frames, against the test application.

#include "appleevents/AUAppleEvent.h"
#include "platform/aesend/AESendTransport.h"

#include "foundation/logging/RLLogManager.h"
#include "tests/platform/aesend/AETestApp.h"
#include "tests/support/TestLogging.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora;

namespace {

QByteArray eventBytes(const aetest::TestApp &app, qint64 index, AEReturnID *returnID)
{
  auto item = AUObjectSpecifier::indexSpecifierWithContainer(nullptr, AUCode("cItm"), index);
  auto event = AUAppleEvent::getDataEventToApp(AUAddress::addressWithPid(app.pid),
                                               AUObjectSpecifier::propertySpecifierWithContainer(item, AUCode("pnam")));
  *returnID = event->returnID();
  return AEFlattenDesc(event->descriptor());
}

QString nameIn(const QByteArray &reply)
{
  const RLResult<AEDesc> desc = AEDecodeMessage(reply);
  if (!desc)
    return QStringLiteral("<undecodable>");
  auto direct = AUAppleEvent(*desc).directObject();
  return direct ? direct->objectValue().toString() : QString();
}

int connectRaw(qint32 pid)
{
  const QByteArray path = QFile::encodeName(AESend::socketPathForPid(pid).value_or(QString()));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

TEST(AESendTransport, SocketIsPrivateToTheUser)
{
  aetest::TestAppLauncher launcher;
  const aetest::TestApp app = launcher.launch();
  struct stat folder, socket;
  ASSERT_EQ(::stat(QFile::encodeName(AESend::socketFolder().value_or(QString())).constData(), &folder), 0);
  ASSERT_EQ(::stat(QFile::encodeName(AESend::socketPathForPid(app.pid).value_or(QString())).constData(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(socket.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  EXPECT_EQ(AESend::resolveTarget({0, app.bundleIdentifier}), app.pid);
  EXPECT_EQ(AESend::resolveTarget({app.pid, QString()}), app.pid);
}

TEST(AESendTransport, RepliesAreMatchedByReturnIDOnTheirOwnPort)
{
  aetest::TestAppLauncher launcher;
  const aetest::TestApp app = launcher.launch(
      {QStringLiteral("--fault"), QStringLiteral("slow"), QStringLiteral("--delay-ms"), QStringLiteral("100")});
  const AESendPort port = AESend::allocatePort().value_or(0);
  ASSERT_NE(port, 0u);
  std::mutex lock;
  QHash<qint32, QString> replies;
  AESend::setPortHandler(port, [&](const AESend::Incoming &incoming) {
    std::lock_guard guard(lock);
    replies.insert(incoming.returnID, incoming.reply ? nameIn(*incoming.reply) : QStringLiteral("lost"));
  });
  AEReturnID first, third;
  const QByteArray firstEvent = eventBytes(app, 1, &first);
  const QByteArray thirdEvent = eventBytes(app, 3, &third);
  EXPECT_TRUE(AESend::send({app.pid, {}}, port, first, firstEvent, AESend::QueueReply, -1));
  EXPECT_TRUE(AESend::send({app.pid, {}}, port, third, thirdEvent, AESend::QueueReply, -1));

  // A synchronous send on another port meanwhile gets exactly its own reply.
  const AESendPort waiting = AESend::allocatePort().value_or(0);
  ASSERT_NE(waiting, 0u);
  AEReturnID second;
  const QByteArray secondEvent = eventBytes(app, 2, &second);
  const RLResult<QByteArray> reply =
      AESend::send({app.pid, {}}, waiting, second, secondEvent, AESend::WaitReply, 10000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(nameIn(*reply), QStringLiteral("Beta"));

  EXPECT_TRUE(velmora::test::waitUntil([&] {
    std::lock_guard guard(lock);
    return replies.size() == 2;
  }));
  std::lock_guard guard(lock);
  EXPECT_EQ(replies.value(first), QStringLiteral("Alpha"));
  EXPECT_EQ(replies.value(third), QStringLiteral("Gamma"));
  AESend::deallocatePort(port);
  AESend::deallocatePort(waiting);
}

TEST(AESendTransport, TimeOutsAndMissingTargets)
{
  aetest::TestAppLauncher launcher;
  const aetest::TestApp app = launcher.launch({QStringLiteral("--fault"), QStringLiteral("no-reply")});
  AEReturnID id;
  const QByteArray event = eventBytes(app, 1, &id);
  const RLResult<QByteArray> reply = AESend::send({app.pid, {}}, 0, id, event, AESend::WaitReply, 50);
  EXPECT_EQ(reply.errorOrNone().code(), AESend::TimedOut);
  EXPECT_EQ(reply.errorOrNone().domain(), NSOSStatusErrorDomain);
  EXPECT_EQ(AESend::send({0, QStringLiteral("com.example.absent")}, 0, 1, QByteArray("x"), AESend::WaitReply, 50)
                .errorOrNone()
                .code(),
            AESend::ProcessNotFound);
  // A socket left behind by a process that is gone.
  const int stalePid = 999999;
  EXPECT_EQ(AESend::send({stalePid, {}}, 0, 1, QByteArray("x"), AESend::WaitReply, 50).errorOrNone().code(),
            AESend::ProcessNotFound);
}

TEST(AESendTransport, MalformedFramesCloseOnlyTheirConnection)
{
  aetest::TestAppLauncher launcher;
  const aetest::TestApp app = launcher.launch();
  const QList<QByteArray> garbage{
      QByteArray("nonsense that is long enough"),
      // A frame announcing 1 GiB of payload.
      [] {
        QByteArray frame("VAEF\x01\x00\x01\x00\x01\x00\x00\x00", 12);
        char length[4];
        qToLittleEndian<quint32>(1u << 30, length);
        return frame + QByteArray(length, 4);
      }(),
      // A well-formed frame whose payload is not an event.
      [] {
        QByteArray frame("VAEF\x01\x00\x01\x00\x01\x00\x00\x00\x05\x00\x00\x00", 16);
        return frame + "hello";
      }(),
  };
  for (const QByteArray &bytes : garbage) {
    const int fd = connectRaw(app.pid);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
  }
  // The application still answers.
  AEReturnID id;
  const QByteArray event = eventBytes(app, 2, &id);
  const RLResult<QByteArray> reply = AESend::send({app.pid, {}}, 0, id, event, AESend::WaitReply, 10000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(nameIn(*reply), QStringLiteral("Beta"));
}

TEST(AESendTransport, LostConnectionEndsWaitsAndQueuedSends)
{
  aetest::TestAppLauncher launcher;
  const aetest::TestApp app = launcher.launch({QStringLiteral("--fault"), QStringLiteral("crash")});
  const AESendPort port = AESend::allocatePort().value_or(0);
  ASSERT_NE(port, 0u);
  std::atomic<qint64> status{0};
  AESend::setPortHandler(port, [&](const AESend::Incoming &incoming) { status = incoming.reply.errorOrNone().code(); });
  AEReturnID id;
  const QByteArray event = eventBytes(app, 1, &id);
  EXPECT_TRUE(AESend::send({app.pid, {}}, port, id, event, AESend::QueueReply, -1));
  EXPECT_TRUE(velmora::test::waitUntil([&] { return status.load() != 0; }));
  EXPECT_EQ(status.load(), AESend::ConnectionInvalid);
  AESend::deallocatePort(port);
}

// ---------------------------------------------------------------------------------------------------------------
// Frames and the receiving side under peers that misbehave. These tests run an AESendServer in the test process
// itself and talk to it through raw sockets as well as through the transport.

namespace {

QByteArray rawFrame(AESend::FrameKind kind, qint32 returnID, const QByteArray &payload)
{
  return AESend::frameBytes(kind, returnID, payload);
}

bool writeRaw(int fd, const QByteArray &bytes)
{
  return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// Reads from a blocking raw connection until `count` replies arrived, the peer closed it or the time passed.
QList<AESend::Frame> readReplies(int fd, int count, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                 bool *closed = nullptr)
{
  AESend::FrameReader reader;
  QList<AESend::Frame> frames;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (closed)
    *closed = false;
  while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (::poll(&p, 1, std::max(left, 0)) <= 0)
      break;
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      if (closed)
        *closed = true;
      break;
    }
    reader.append(chunk, n);
    while (auto frame = reader.next()) {
      if (!*frame)
        break;
      frames.append(std::move(**frame));
    }
  }
  return frames;
}

// The test process's own server, answering every event that wants a reply with `replySize` bytes.
class InProcessServer
{
public:
  explicit InProcessServer(const AESendServer::Limits &limits, qsizetype replySize = 16)
  {
    aetest::privateRuntime();
    m_server.setLimits(limits);
    const RLResult<> started = m_server.start(QStringLiteral("com.velmora.aesendtests"), QStringLiteral("AESendTests"),
                                              [replySize](const AESendServer::Request &request) {
                                                if (request.wantsReply)
                                                  request.replier->reply(QByteArray(replySize, 'r'));
                                              });
    EXPECT_TRUE(started) << started.errorOrNone().longDescription().toStdString();
  }

private:
  AESendServer m_server;
};

qint64 processCpuMicroseconds()
{
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

} // namespace

TEST(AESendFrames, ReadInPiecesOfAnySizeAndRefuseBadHeaders)
{
  const QByteArray stream = rawFrame(AESend::FrameKind::EventWantsReply, 7, "first") +
                            rawFrame(AESend::FrameKind::Reply, -3, QByteArray()) +
                            rawFrame(AESend::FrameKind::EventNoReply, 9, QByteArray(70000, 'x'));
  for (const qsizetype piece : {qsizetype(1), qsizetype(5), qsizetype(16), qsizetype(4096), stream.size()}) {
    AESend::FrameReader reader;
    QList<AESend::Frame> frames;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
      reader.append(stream.constData() + at, std::min(piece, stream.size() - at));
      while (auto frame = reader.next()) {
        ASSERT_TRUE(frame) << piece;
        if (!*frame)
          break;
        frames.append(std::move(**frame));
      }
    }
    ASSERT_EQ(frames.size(), 3) << piece;
    EXPECT_EQ(frames.at(0).returnID, 7);
    EXPECT_EQ(frames.at(0).payload, QByteArray("first"));
    EXPECT_EQ(frames.at(1).kind, AESend::FrameKind::Reply);
    EXPECT_EQ(frames.at(1).returnID, -3);
    EXPECT_EQ(frames.at(2).payload.size(), 70000);
    EXPECT_EQ(reader.buffered(), 0);
  }

  struct Case
  {
    const char *name;
    QByteArray header;
  };
  QByteArray tooLong = rawFrame(AESend::FrameKind::EventWantsReply, 1, QByteArray()).left(12);
  char length[4];
  qToLittleEndian<quint32>(quint32(AESend::MaximumPayload + 1), length);
  tooLong += QByteArray(length, 4);
  const Case refused[] = {
      {"magic", QByteArray("XAEF") + rawFrame(AESend::FrameKind::Reply, 1, "x").mid(4)},
      {"version", rawFrame(AESend::FrameKind::Reply, 1, "x").replace(4, 2, QByteArray("\x02\x00", 2))},
      {"kind", rawFrame(AESend::FrameKind::Reply, 1, "x").replace(6, 2, QByteArray("\x04\x00", 2))},
      {"length past the maximum", tooLong},
  };
  for (const Case &c : refused) {
    AESend::FrameReader reader;
    reader.append(c.header.constData(), c.header.size());
    const auto frame = reader.next();
    ASSERT_FALSE(frame) << c.name;
    EXPECT_EQ(frame.error().code(), AESend::ConnectionInvalid) << c.name;
    EXPECT_TRUE(reader.isBroken()) << c.name;
    // Nothing of a broken stream is kept or read any more.
    const QByteArray good = rawFrame(AESend::FrameKind::Reply, 2, "y");
    reader.append(good.constData(), good.size());
    EXPECT_FALSE(reader.next()) << c.name;
    EXPECT_EQ(reader.buffered(), 0) << c.name;
  }
}

TEST(AESendServer, ASlowPeerDoesNotHoldUpOthersAndIsDropped)
{
  AESendServer::Limits limits;
  limits.queuedBytesPerConnection = 8 * 1024 * 1024;
  limits.stalledPeerTimeout = std::chrono::milliseconds(400);
  // Replies larger than a socket buffer: a peer that reads none of them fills its buffer with the first.
  InProcessServer server(limits, 1024 * 1024);
  const qint32 self = qint32(::getpid());

  const int slow = connectRaw(self);
  ASSERT_GE(slow, 0);
  for (qint32 id = 1; id <= 3; ++id)
    ASSERT_TRUE(writeRaw(slow, rawFrame(AESend::FrameKind::EventWantsReply, id, "event")));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // Another peer is answered at once meanwhile.
  const auto start = std::chrono::steady_clock::now();
  const RLResult<QByteArray> reply = AESend::send({self, {}}, 0, 77, QByteArray("event"), AESend::WaitReply, 10000);
  ASSERT_TRUE(reply) << reply.error().longDescription().toStdString();
  EXPECT_EQ(reply->size(), 1024 * 1024);
  // Blocking on the slow peer's first reply alone would have cost five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));

  // The peer that never reads is ended once its replies stalled past the limit: it reads what its socket
  // buffer held, then the end of the stream, never all three replies.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  bool closed = false;
  const QList<AESend::Frame> got = readReplies(slow, 3, std::chrono::seconds(3), &closed);
  EXPECT_TRUE(closed);
  EXPECT_LT(got.size(), 3);
  ::close(slow);
}

TEST(AESendServer, AQueueOverItsBoundEndsTheConnection)
{
  AESendServer::Limits limits;
  limits.queuedBytesPerConnection = 3 * 1024 * 1024;
  InProcessServer server(limits, 2 * 1024 * 1024);
  const int fd = connectRaw(qint32(::getpid()));
  ASSERT_GE(fd, 0);
  // The second reply would take the unread queue past 3 MiB.
  for (qint32 id = 1; id <= 4; ++id)
    ASSERT_TRUE(writeRaw(fd, rawFrame(AESend::FrameKind::EventWantsReply, id, "event")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bool closed = false;
  const QList<AESend::Frame> got = readReplies(fd, 4, std::chrono::seconds(3), &closed);
  EXPECT_TRUE(closed);
  EXPECT_LE(got.size(), 1);
  ::close(fd);
}

// One peer spreading unread replies over many connections is held to one bound for all of them.
TEST(AESendServer, QueuesOfAllThePeersConnectionsShareOneBound)
{
  auto writer = std::make_shared<test::CollectingWriter>();
  RLLogManager &logs = RLLogManager::defaultManager();
  const RLLoggerPtr previous = logs.generalLogger();
  logs.setGeneralLogger(test::collectingLogger(writer));

  AESendServer::Limits limits;
  limits.queuedBytesPerConnection = 8 * 1024 * 1024;
  limits.queuedBytesPerPeer = 5 * 1024 * 1024 / 2;
  // Replies larger than a socket buffer: none is taken whole while its peer does not read.
  InProcessServer server(limits, 1024 * 1024);
  const qint32 self = qint32(::getpid());
  const int first = connectRaw(self);
  const int second = connectRaw(self);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  for (qint32 id = 1; id <= 2; ++id)
    ASSERT_TRUE(writeRaw(first, rawFrame(AESend::FrameKind::EventWantsReply, id, "event")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Two unread megabytes on the first connection: a third on the second passes the peer's bound.
  ASSERT_TRUE(writeRaw(second, rawFrame(AESend::FrameKind::EventWantsReply, 3, "event")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  bool closed = false;
  EXPECT_EQ(readReplies(second, 1, std::chrono::seconds(3), &closed).size(), 0);
  EXPECT_TRUE(closed);
  EXPECT_EQ(readReplies(first, 2, std::chrono::seconds(3), &closed).size(), 2) << "the first connection is kept";
  EXPECT_FALSE(closed);
  // What the first connection's peer read no longer counts.
  ASSERT_TRUE(writeRaw(first, rawFrame(AESend::FrameKind::EventWantsReply, 4, "event")));
  EXPECT_EQ(readReplies(first, 1, std::chrono::seconds(3)).size(), 1);
  ::close(first);
  ::close(second);

  logs.setGeneralLogger(previous);
  const QStringList lines = writer->snapshot();
  ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.first().contains(QStringLiteral("closing the connection of process %1").arg(self)))
      << lines.first().toStdString();
  EXPECT_TRUE(lines.first().contains(QStringLiteral("the peer's bound of 2621440 bytes")))
      << lines.first().toStdString();
}

TEST(AESendServer, ConnectionsPerPeerAreLimited)
{
  AESendServer::Limits limits;
  limits.connectionsPerPeer = 3;
  InProcessServer server(limits);
  QList<int> fds;
  for (int i = 0; i < 5; ++i) {
    fds.append(connectRaw(qint32(::getpid())));
    ASSERT_GE(fds.last(), 0);
    // The server accepts in the order of connecting; those past the limit may be closed before the write.
    const bool written = writeRaw(fds.last(), rawFrame(AESend::FrameKind::EventWantsReply, i, "event"));
    if (i < 3) {
      ASSERT_TRUE(written) << i;
    }
  }
  for (int i = 0; i < 5; ++i) {
    bool closed = false;
    const QList<AESend::Frame> got = readReplies(fds.at(i), 1, std::chrono::seconds(2), &closed);
    EXPECT_EQ(got.size(), i < 3 ? 1 : 0) << i;
    EXPECT_EQ(closed, i >= 3) << i;
  }
  // A connection that ends makes room for the next one.
  ::close(fds.takeFirst());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int again = connectRaw(qint32(::getpid()));
  ASSERT_TRUE(writeRaw(again, rawFrame(AESend::FrameKind::EventWantsReply, 9, "event")));
  EXPECT_EQ(readReplies(again, 1).size(), 1);
  ::close(again);
  for (int fd : fds)
    ::close(fd);
}

TEST(AESendServer, AcceptingBacksOffWhenDescriptorsRunOut)
{
  AESendServer::Limits limits;
  limits.acceptBackoff = std::chrono::milliseconds(50);
  limits.maximumAcceptBackoff = std::chrono::milliseconds(200);
  InProcessServer server(limits);
  const QByteArray path = QFile::encodeName(AESend::socketPathForPid(qint32(::getpid())).value_or(QString()));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);

  // Use up every descriptor below a lowered limit, so that the server's accept fails with EMFILE.
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  int highest = 0;
  for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
    highest = std::max(highest, name.toInt());
  rlimit lowered = original;
  lowered.rlim_cur = rlim_t(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  QList<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    fillers.append(fd);

  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  const qint64 cpuBefore = processCpuMicroseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const qint64 cpuUsed = processCpuMicroseconds() - cpuBefore;

  for (int fd : fillers)
    ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  // Retrying accept at once for ever would have used most of the 600 ms on a core.
  EXPECT_LT(cpuUsed, 150000) << "CPU microseconds while descriptors ran out";

  // Once descriptors are free again, the waiting connection is accepted and served.
  ASSERT_TRUE(writeRaw(client, rawFrame(AESend::FrameKind::EventWantsReply, 5, "event")));
  EXPECT_EQ(readReplies(client, 1, std::chrono::seconds(3)).size(), 1);
  ::close(client);
}

TEST(AESendTransport, AFullListenBacklogIsRetriedWithinTheTimeOut)
{
  aetest::privateRuntime();
  const qint32 self = qint32(::getpid());
  const QByteArray path = QFile::encodeName(AESend::socketPathForPid(self).value_or(QString()));
  ASSERT_FALSE(path.isEmpty());
  ::unlink(path.constData());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  // Fill the backlog: connections that nobody accepts, until the next one is refused with EAGAIN.
  QList<int> waiting;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      ::close(fd);
      break;
    }
    waiting.append(fd);
  }

  // Nobody makes room: the send fails when its time-out has passed, as a time-out.
  const AESendPort first = AESend::allocatePort().value_or(0);
  auto start = std::chrono::steady_clock::now();
  const RLResult<QByteArray> refused = AESend::send({self, {}}, first, 1, QByteArray("x"), AESend::NoReply, 300);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_EQ(refused.errorOrNone().code(), AESend::TimedOut);

  // Room is made after 300 ms: the send gets through within its time-out.
  QList<AESend::Frame> received;
  std::thread acceptor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Never waits for ever, so that a send that gave up early fails the test instead of hanging it.
    auto accepted = [&] {
      pollfd p{listener, POLLIN, 0};
      return ::poll(&p, 1, 3000) > 0 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    };
    for (qsizetype i = 0; i < waiting.size(); ++i)
      ::close(accepted());
    if (const int ours = accepted(); ours >= 0) {
      received = readReplies(ours, 1);
      ::close(ours);
    }
  });
  const AESendPort second = AESend::allocatePort().value_or(0);
  start = std::chrono::steady_clock::now();
  const RLResult<QByteArray> sent = AESend::send({self, {}}, second, 2, QByteArray("x"), AESend::NoReply, 5000);
  EXPECT_TRUE(sent) << sent.errorOrNone().longDescription().toStdString();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  acceptor.join();
  ASSERT_EQ(received.size(), 1);
  EXPECT_EQ(received.first().kind, AESend::FrameKind::EventNoReply);
  EXPECT_EQ(received.first().returnID, 2);
  EXPECT_EQ(received.first().payload, QByteArray("x"));
  AESend::deallocatePort(first);
  AESend::deallocatePort(second);
  for (int fd : waiting)
    ::close(fd);
  ::close(listener);
  ::unlink(path.constData());
}
