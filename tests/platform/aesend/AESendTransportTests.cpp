// The delivery between processes, at the level of frames, against the test application.

#include "appleevents/AUAppleEvent.h"
#include "platform/aesend/AESendTransport.h"

#include "tests/platform/aesend/AETestApp.h"

#include <QFileInfo>
#include <QtEndian>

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
