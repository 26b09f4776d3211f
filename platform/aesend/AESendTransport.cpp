#include "platform/aesend/AESendTransport.h"

#include "foundation/files/RLStandardPaths.h"
#include "platform/workspace/RLWorkspace.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr qsizetype kFrameHeaderSize = 16;
enum FrameKind : quint16 { EventWantsReply = 1, EventNoReply = 2, Reply = 3 };

struct Frame
{
  quint16 kind = 0;
  qint32 returnID = 0;
  QByteArray payload;
};

QByteArray frameBytes(quint16 kind, qint32 returnID, const QByteArray &payload)
{
  QByteArray out(kFrameHeaderSize, Qt::Uninitialized);
  std::memcpy(out.data(), "VAEF", 4);
  qToLittleEndian<quint16>(AESend::FrameVersion, out.data() + 4);
  qToLittleEndian<quint16>(kind, out.data() + 6);
  qToLittleEndian<qint32>(returnID, out.data() + 8);
  qToLittleEndian<quint32>(quint32(payload.size()), out.data() + 12);
  out.append(payload);
  return out;
}

enum class Extract { Frame, NeedMore, Malformed };

Extract extractFrame(QByteArray &buffer, Frame *frame)
{
  if (buffer.size() < kFrameHeaderSize)
    return Extract::NeedMore;
  if (std::memcmp(buffer.constData(), "VAEF", 4) != 0 ||
      qFromLittleEndian<quint16>(buffer.constData() + 4) != AESend::FrameVersion)
    return Extract::Malformed;
  const quint16 kind = qFromLittleEndian<quint16>(buffer.constData() + 6);
  const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 12);
  if (kind < EventWantsReply || kind > Reply || length > quint32(AESend::MaximumPayload))
    return Extract::Malformed;
  if (buffer.size() - kFrameHeaderSize < qsizetype(length))
    return Extract::NeedMore;
  frame->kind = kind;
  frame->returnID = qFromLittleEndian<qint32>(buffer.constData() + 8);
  frame->payload = buffer.mid(kFrameHeaderSize, length);
  buffer.remove(0, kFrameHeaderSize + length);
  return Extract::Frame;
}

// Writes everything, waiting while the socket's buffer is full. False when the peer is gone.
bool writeAll(int fd, const QByteArray &bytes)
{
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 5000) <= 0)
        return false;
      continue;
    }
    return false;
  }
  return true;
}

// Reads what is there; false at end of stream or on error.
bool readAvailable(int fd, QByteArray &buffer)
{
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, n);
      if (buffer.size() > AESend::MaximumPayload + kFrameHeaderSize * 2)
        return false;
      if (size_t(n) < sizeof chunk)
        return true;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;
    return false;
  }
}

// Reads what is there and hands each complete frame to `handle`, which refuses a kind this side never receives.
// Frames read before the end of the stream are still handed over. False when the peer is gone, sent a malformed
// frame or one that `handle` refused.
bool readFrames(int fd, QByteArray &buffer, const std::function<bool(const Frame &)> &handle)
{
  const bool alive = readAvailable(fd, buffer);
  Frame frame;
  for (;;) {
    const Extract result = extractFrame(buffer, &frame);
    if (result == Extract::NeedMore)
      return alive;
    if (result == Extract::Malformed || !handle(frame))
      return false;
  }
}

// The number of ready events, waiting again after a signal; negative when the epoll descriptor fails.
int waitForEvents(int epollFd, epoll_event *events, int capacity)
{
  for (;;) {
    const int n = ::epoll_wait(epollFd, events, capacity, -1);
    if (n >= 0 || errno != EINTR)
      return n;
  }
}

bool peerIsSameUser(int fd)
{
  ucred cred{};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::geteuid();
}

bool processExists(qint32 pid)
{
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// ---------------------------------------------------------------------------------------------------------------
// Sending side

struct Connection
{
  int fd = -1;
  qint32 pid = 0;
  AESendPort port = 0;
  std::mutex writeLock;
  QByteArray buffer;         // reader thread only
  QSet<qint32> pendingAsync; // transport lock
  bool dead = false;         // transport lock

  ~Connection()
  {
    if (fd >= 0)
      ::close(fd);
  }
};

struct Waiter
{
  qint32 returnID = 0;
  const Connection *connection = nullptr;
  bool done = false;
  qint32 status = 0;
  QByteArray reply;
  std::condition_variable cv;
};

struct Port
{
  AESend::PortHandler handler;
  QHash<qint32, std::shared_ptr<Connection>> connections; // by pid
  QHash<qint32, Waiter *> waiters;                        // by return id
};

class Transport
{
public:
  static Transport &shared()
  {
    // Never destroyed: its threads run until the process ends.
    static Transport *transport = new Transport;
    return *transport;
  }

  std::mutex lock;
  QHash<AESendPort, Port> ports;
  AESendPort nextPort = 1;
  AESendPort defaultPort = 0;
  QHash<int, std::shared_ptr<Connection>> byFd;
  QHash<QString, qint32> pidByBundleIdentifier;
  int epollFd = -1;

  std::mutex deliveryLock;
  std::condition_variable deliveryReady;
  std::deque<std::function<void()>> deliveries;

  Transport()
  {
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    std::thread([this] { readLoop(); }).detach();
    std::thread([this] { deliveryLoop(); }).detach();
  }

  void deliver(std::function<void()> block)
  {
    {
      std::lock_guard guard(deliveryLock);
      deliveries.push_back(std::move(block));
    }
    deliveryReady.notify_one();
  }

  void deliveryLoop()
  {
    for (;;) {
      std::function<void()> block;
      {
        std::unique_lock guard(deliveryLock);
        deliveryReady.wait(guard, [this] { return !deliveries.empty(); });
        block = std::move(deliveries.front());
        deliveries.pop_front();
      }
      block();
    }
  }

  void readLoop()
  {
    epoll_event events[32];
    for (;;) {
      const int n = waitForEvents(epollFd, events, 32);
      if (n < 0)
        return;
      for (int i = 0; i < n; ++i) {
        std::shared_ptr<Connection> connection;
        {
          std::lock_guard guard(lock);
          connection = byFd.value(events[i].data.fd);
        }
        if (!connection)
          continue;
        const bool alive = readFrames(connection->fd, connection->buffer, [&](const Frame &frame) {
          if (frame.kind != Reply)
            return false;
          dispatchReply(connection, frame);
          return true;
        });
        if (!alive || (events[i].events & (EPOLLHUP | EPOLLERR)) != 0)
          connectionLost(connection);
      }
    }
  }

  void dispatchReply(const std::shared_ptr<Connection> &connection, const Frame &frame)
  {
    AESend::PortHandler handler;
    {
      std::lock_guard guard(lock);
      auto port = ports.find(connection->port);
      if (port == ports.end())
        return;
      Waiter *waiter = port->waiters.value(frame.returnID);
      if (waiter && waiter->connection == connection.get()) {
        port->waiters.remove(frame.returnID);
        waiter->done = true;
        waiter->reply = frame.payload;
        waiter->cv.notify_one();
        return;
      }
      connection->pendingAsync.remove(frame.returnID);
      handler = port->handler;
    }
    if (handler) {
      AESend::Incoming incoming{frame.returnID, 0, frame.payload};
      deliver([handler, incoming] { handler(incoming); });
    }
  }

  void connectionLost(const std::shared_ptr<Connection> &connection)
  {
    AESend::PortHandler handler;
    QList<qint32> lost;
    {
      std::lock_guard guard(lock);
      if (connection->dead)
        return;
      connection->dead = true;
      byFd.remove(connection->fd);
      ::epoll_ctl(epollFd, EPOLL_CTL_DEL, connection->fd, nullptr);
      ::shutdown(connection->fd, SHUT_RDWR);
      auto port = ports.find(connection->port);
      if (port != ports.end()) {
        if (port->connections.value(connection->pid) == connection)
          port->connections.remove(connection->pid);
        for (auto it = port->waiters.begin(); it != port->waiters.end();) {
          Waiter *waiter = it.value();
          if (waiter->connection == connection.get()) {
            waiter->done = true;
            waiter->status = AESend::ConnectionInvalid;
            waiter->cv.notify_one();
            it = port->waiters.erase(it);
          } else {
            ++it;
          }
        }
        handler = port->handler;
      }
      lost = connection->pendingAsync.values();
      connection->pendingAsync.clear();
    }
    if (handler) {
      for (qint32 returnID : lost) {
        AESend::Incoming incoming{returnID, AESend::ConnectionInvalid, QByteArray()};
        deliver([handler, incoming] { handler(incoming); });
      }
    }
  }

  qint32 open(qint32 pid, AESendPort portID, std::shared_ptr<Connection> *result)
  {
    const QByteArray path = QFile::encodeName(AESend::socketPathForPid(pid));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
      return AESend::ProcessNotFound;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      return AESend::MemoryFull;
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->pid = pid;
    connection->port = portID;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      const int code = errno;
      return (code == ENOENT || code == ECONNREFUSED) ? AESend::ProcessNotFound : AESend::ConnectionInvalid;
    }
    // The socket lies in a private folder; the check still refuses a listener of another user.
    if (!peerIsSameUser(fd))
      return AESend::ConnectionInvalid;
    std::lock_guard guard(lock);
    auto port = ports.find(portID);
    if (port == ports.end())
      return AESend::ParamError;
    if (auto existing = port->connections.value(pid); existing && !existing->dead) {
      *result = existing;
      return AESend::NoError;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
      return AESend::MemoryFull;
    byFd.insert(fd, connection);
    port->connections.insert(pid, connection);
    *result = connection;
    return AESend::NoError;
  }

  qint32 resolve(const AESend::Target &target)
  {
    if (target.pid > 0)
      return processExists(target.pid) ? target.pid : 0;
    if (target.bundleIdentifier.isEmpty())
      return 0;
    {
      std::lock_guard guard(lock);
      const qint32 cached = pidByBundleIdentifier.value(target.bundleIdentifier);
      if (cached && processExists(cached))
        return cached;
    }
    const QList<RLRunningApplication> apps =
        RLWorkspace::runningApplicationsWithBundleIdentifier(target.bundleIdentifier);
    const qint32 pid = apps.isEmpty() ? 0 : apps.first().processIdentifier;
    std::lock_guard guard(lock);
    if (pid)
      pidByBundleIdentifier.insert(target.bundleIdentifier, pid);
    else
      pidByBundleIdentifier.remove(target.bundleIdentifier);
    return pid;
  }

  qint32 send(const AESend::Target &target, AESendPort portID, qint32 returnID, const QByteArray &payload,
              AESend::Mode mode, qint64 timeoutMs, QByteArray *reply)
  {
    if (payload.size() > AESend::MaximumPayload)
      return AESend::ParamError;
    const qint32 pid = resolve(target);
    if (!pid)
      return AESend::ProcessNotFound;
    if (portID == 0)
      portID = AESend::defaultPort();

    std::shared_ptr<Connection> connection;
    {
      std::lock_guard guard(lock);
      auto port = ports.find(portID);
      if (port == ports.end())
        return AESend::ParamError;
      connection = port->connections.value(pid);
      if (connection && connection->dead)
        connection.reset();
    }
    if (!connection) {
      qint32 status = open(pid, portID, &connection);
      if (status == AESend::ProcessNotFound && target.pid == 0) {
        // The remembered process of the identifier has gone: ask the workspace again, once.
        {
          std::lock_guard guard(lock);
          pidByBundleIdentifier.remove(target.bundleIdentifier);
        }
        const qint32 current = resolve(target);
        status = current && current != pid ? open(current, portID, &connection) : AESend::ProcessNotFound;
      }
      if (status != AESend::NoError)
        return status;
    }

    Waiter waiter;
    waiter.returnID = returnID;
    waiter.connection = connection.get();
    {
      std::lock_guard guard(lock);
      if (connection->dead)
        return AESend::ConnectionInvalid;
      if (mode == AESend::WaitReply)
        ports[portID].waiters.insert(returnID, &waiter);
      else if (mode == AESend::QueueReply)
        connection->pendingAsync.insert(returnID);
    }

    const quint16 kind = mode == AESend::NoReply ? EventNoReply : EventWantsReply;
    bool written;
    {
      std::lock_guard guard(connection->writeLock);
      written = writeAll(connection->fd, frameBytes(kind, returnID, payload));
    }
    if (!written) {
      {
        std::lock_guard guard(lock);
        auto port = ports.find(portID);
        if (port != ports.end() && port->waiters.value(returnID) == &waiter)
          port->waiters.remove(returnID);
        connection->pendingAsync.remove(returnID);
      }
      connectionLost(connection);
      return AESend::ConnectionInvalid;
    }
    if (mode != AESend::WaitReply)
      return AESend::NoError;

    std::unique_lock guard(lock);
    auto finished = [&] { return waiter.done; };
    if (timeoutMs < 0)
      waiter.cv.wait(guard, finished);
    else
      waiter.cv.wait_for(guard, std::chrono::milliseconds(timeoutMs), finished);
    if (!waiter.done) {
      auto port = ports.find(portID);
      if (port != ports.end() && port->waiters.value(returnID) == &waiter)
        port->waiters.remove(returnID);
      return AESend::TimedOut;
    }
    if (waiter.status == AESend::NoError && reply)
      *reply = waiter.reply;
    return waiter.status;
  }
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------

namespace AESend {

qint32 allocatePort(AESendPort *port)
{
  if (!port)
    return ParamError;
  Transport &t = Transport::shared();
  std::lock_guard guard(t.lock);
  *port = t.nextPort++;
  t.ports.insert(*port, Port());
  return NoError;
}

void deallocatePort(AESendPort portID)
{
  Transport &t = Transport::shared();
  QList<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard guard(t.lock);
    auto port = t.ports.find(portID);
    if (port == t.ports.end())
      return;
    connections = port->connections.values();
  }
  for (const auto &connection : connections)
    t.connectionLost(connection);
  std::lock_guard guard(t.lock);
  t.ports.remove(portID);
}

AESendPort defaultPort()
{
  static const AESendPort port = [] {
    AESendPort p = 0;
    allocatePort(&p);
    return p;
  }();
  return port;
}

void setPortHandler(AESendPort portID, PortHandler handler)
{
  Transport &t = Transport::shared();
  std::lock_guard guard(t.lock);
  auto port = t.ports.find(portID);
  if (port != t.ports.end())
    port->handler = std::move(handler);
}

qint32 resolveTarget(const Target &target)
{
  return Transport::shared().resolve(target);
}

QString socketFolder(RLError *error)
{
  const RLResult<QString> runtime = RLApplicationRuntimeFolderPath();
  if (!runtime) {
    if (error)
      *error = runtime.error();
    return QString();
  }
  const QString folder = *runtime + QStringLiteral("/aesend");
  const QByteArray native = QFile::encodeName(folder);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    if (error)
      *error = RLError(NSPOSIXErrorDomain, errno, {{NSFilePathErrorKey, folder}});
    return QString();
  }
  struct stat st;
  if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    if (error)
      *error = RLError(NSPOSIXErrorDomain, EPERM, {{NSFilePathErrorKey, folder}});
    return QString();
  }
  return folder;
}

QString socketPathForPid(qint32 pid)
{
  const QString folder = socketFolder();
  return folder.isEmpty() ? QString() : folder + QStringLiteral("/%1.sock").arg(pid);
}

qint32 send(const Target &target, AESendPort port, qint32 returnID, const QByteArray &payload, Mode mode,
            qint64 timeoutMs, QByteArray *reply)
{
  return Transport::shared().send(target, port, returnID, payload, mode, timeoutMs, reply);
}

} // namespace AESend

// ---------------------------------------------------------------------------------------------------------------
// Receiving side

namespace {

struct ServerClient
{
  int fd = -1;
  std::mutex writeLock;
  bool closed = false; // writeLock
  QByteArray buffer;   // server thread only

  ~ServerClient()
  {
    if (fd >= 0)
      ::close(fd);
  }
};

class ServerReplier : public AESendServer::Replier
{
public:
  ServerReplier(std::weak_ptr<ServerClient> client, qint32 returnID) : m_client(std::move(client)), m_returnID(returnID)
  {}

  void reply(const QByteArray &payload) override
  {
    if (m_replied.exchange(true))
      return;
    auto client = m_client.lock();
    if (!client)
      return;
    std::lock_guard guard(client->writeLock);
    if (!client->closed)
      writeAll(client->fd, frameBytes(Reply, m_returnID, payload));
  }

private:
  std::weak_ptr<ServerClient> m_client;
  qint32 m_returnID;
  std::atomic<bool> m_replied{false};
};

} // namespace

struct AESendServer::Private
{
  int listenFd = -1;
  int epollFd = -1;
  int wakeFd = -1;
  QString socketPath;
  Handler handler;
  std::thread thread;
  QHash<int, std::shared_ptr<ServerClient>> clients;

  void closeClient(const std::shared_ptr<ServerClient> &client)
  {
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, client->fd, nullptr);
    clients.remove(client->fd);
    std::lock_guard guard(client->writeLock);
    client->closed = true;
    ::shutdown(client->fd, SHUT_RDWR);
  }

  void loop()
  {
    epoll_event events[32];
    for (;;) {
      const int n = waitForEvents(epollFd, events, 32);
      if (n < 0)
        return;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wakeFd)
          return;
        if (fd == listenFd) {
          for (;;) {
            const int clientFd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (clientFd < 0)
              break;
            if (!peerIsSameUser(clientFd)) {
              ::close(clientFd);
              continue;
            }
            auto client = std::make_shared<ServerClient>();
            client->fd = clientFd;
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.fd = clientFd;
            ::epoll_ctl(epollFd, EPOLL_CTL_ADD, clientFd, &event);
            clients.insert(clientFd, client);
          }
          continue;
        }
        auto client = clients.value(fd);
        if (!client)
          continue;
        const bool alive = readFrames(fd, client->buffer, [&](const Frame &frame) {
          if (frame.kind == Reply)
            return false;
          Request request;
          request.returnID = frame.returnID;
          request.wantsReply = frame.kind == EventWantsReply;
          request.payload = frame.payload;
          request.replier = std::make_shared<ServerReplier>(client, frame.returnID);
          if (handler)
            handler(request);
          return true;
        });
        if (!alive || (events[i].events & (EPOLLHUP | EPOLLERR)) != 0)
          closeClient(client);
      }
    }
  }
};

AESendServer::AESendServer() : d(std::make_unique<Private>())
{}

AESendServer::~AESendServer()
{
  stop();
}

bool AESendServer::start(const QString &bundleIdentifier, const QString &name, Handler handler, RLError *error)
{
  if (error)
    *error = RLError();
  if (d->listenFd >= 0)
    return true;
  const QString folder = AESend::socketFolder(error);
  if (folder.isEmpty())
    return false;
  d->socketPath = AESend::socketPathForPid(qint32(::getpid()));
  const QByteArray path = QFile::encodeName(d->socketPath);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (size_t(path.size()) >= sizeof address.sun_path) {
    if (error)
      *error = RLError(NSPOSIXErrorDomain, ENAMETOOLONG, {{NSFilePathErrorKey, d->socketPath}});
    return false;
  }
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  ::unlink(path.constData()); // a socket left by an earlier process with this id
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const mode_t previousMask = ::umask(077);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  ::umask(previousMask);
  if (!bound || ::chmod(path.constData(), 0600) != 0 || ::listen(fd, 64) != 0) {
    const int code = errno;
    if (fd >= 0)
      ::close(fd);
    if (error)
      *error = RLError(NSPOSIXErrorDomain, code, {{NSFilePathErrorKey, d->socketPath}});
    return false;
  }
  d->listenFd = fd;
  d->handler = std::move(handler);
  d->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (int watched : {d->listenFd, d->wakeFd}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = watched;
    ::epoll_ctl(d->epollFd, EPOLL_CTL_ADD, watched, &event);
  }
  d->thread = std::thread([this] { d->loop(); });
  return RLWorkspace::registerCurrentProcess(bundleIdentifier, name, error);
}

void AESendServer::stop()
{
  if (d->listenFd < 0)
    return;
  const quint64 one = 1;
  [[maybe_unused]] const ssize_t written = ::write(d->wakeFd, &one, sizeof one);
  if (d->thread.joinable())
    d->thread.join();
  for (const auto &client : d->clients.values())
    d->closeClient(client);
  ::close(d->listenFd);
  ::close(d->wakeFd);
  ::close(d->epollFd);
  ::unlink(QFile::encodeName(d->socketPath).constData());
  d->listenFd = -1;
}

} // namespace velmora
