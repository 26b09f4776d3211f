/*
 * Implements both ends of a local event transport over Unix stream sockets, one socket per
 * receiving process, named by pid in a private folder. On the sending side, the process-wide
 * Transport resolves a target to a pid, reuses or opens a connection per port and pid, and writes
 * one frame. It then returns, records the id for an asynchronous reply, or blocks on a Waiter
 * until the reader loop completes it. On the receiving side, AESendServer runs an epoll loop that
 * accepts same-user peers within limits and drives AESendServerConnection.
 */
#include "platform/aesend/AESendTransport.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "foundation/files/RLStandardPaths.h"
#include "platform/aesend/AESendServerConnection.h"
#include "platform/workspace/RLWorkspace.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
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

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Milliseconds left until the deadline (0 when it has passed), or -1 without one: the time-out argument of poll.
int millisecondsLeft(const Deadline &deadline)
{
  if (!deadline)
    return -1;
  // Rounded up so a wait never ends before the deadline: 0.2 ms left gives 1, not 0, and a passed
  // deadline gives 0, which makes poll return at once.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return int(std::clamp<qint64>(left, 0, std::numeric_limits<int>::max()));
}

bool hasPassed(const Deadline &deadline)
{
  return deadline && Clock::now() >= *deadline;
}

// Writes everything, waiting for room until the deadline. A status: NoError, TimedOut or ConnectionInvalid.
qint32 writeAll(int fd, const QByteArray &bytes, const Deadline &deadline)
{
  qsizetype done = 0;
  while (done < bytes.size()) {
    // The socket is non-blocking, so a full buffer returns EAGAIN and the wait happens in poll,
    // bounded by the deadline.
    const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, millisecondsLeft(deadline));
      // A time-out from poll ends the write. An interrupted or failed poll goes back to send
      // unless the deadline has passed, and send then reports a broken socket.
      if (ready == 0 || (ready < 0 && errno != EINTR && hasPassed(deadline)))
        return AESend::TimedOut;
      continue;
    }
    return AESend::ConnectionInvalid;
  }
  return AESend::NoError;
}

// The number of ready events, waiting again after a signal; negative when the epoll descriptor fails.
int waitForEvents(int epollFd, epoll_event *events, int capacity, int timeoutMs)
{
  for (;;) {
    const int n = ::epoll_wait(epollFd, events, capacity, timeoutMs);
    // Only EINTR is retried; a time-out returns 0 and any other failure a negative number.
    if (n >= 0 || errno != EINTR)
      return n;
  }
}

// The peer's process id when it runs as this user, else none.
std::optional<qint32> peerOfSameUser(int fd)
{
  ucred cred{};
  socklen_t length = sizeof cred;
  // SO_PEERCRED gives the credentials of the other end; a failed query counts as another user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::geteuid())
    return std::nullopt;
  return qint32(cred.pid);
}

bool processExists(qint32 pid)
{
  // Signal 0 only probes; EPERM still means a process with that id exists under another user.
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::optional<sockaddr_un> socketAddress(const QString &socketPath)
{
  const QByteArray path = QFile::encodeName(socketPath);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path or longer is refused, so the zeroed address always keeps a
  // terminating zero after it.
  if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
    return std::nullopt;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  return address;
}

// ---------------------------------------------------------------------------------------------------------------
// Sending side

struct Connection
{
  RLFileDescriptor fd;
  qint32 pid = 0;
  AESendPort port = 0;
  std::mutex writeLock;       // guards no value: keeps the frames of concurrent senders whole on the socket
  AESend::FrameReader reader; // reader loop only
  QSet<qint32> pendingAsync;  // under the transport's state
  bool dead = false;          // under the transport's state
};

// Lives on the stack of a thread making a WaitReply send. The registry holds only a pointer to it,
// which dispatchReply, connectionLost or removeWaiter takes out under the lock before send
// returns.
struct Waiter
{
  qint32 returnID = 0;
  // Compared by address: a reply counts for this waiter only when it arrives on the same
  // connection it was sent on.
  const Connection *connection = nullptr;
  bool done = false;
  qint32 status = 0;
  QByteArray reply;
  std::condition_variable cv; // waits on the transport's state
};

struct Port
{
  AESend::PortHandler handler;
  // One connection per pid within a port; connectionLost removes it only while it is still the
  // current one.
  QHash<qint32, std::shared_ptr<Connection>> connections; // by pid
  QHash<qint32, Waiter *> waiters;                        // by return id
};

// The ports and connections of the process, with the loop that reads the sockets and the queue that hands replies
// to port handlers.
struct Registry
{
  QHash<AESendPort, Port> ports;
  // Ports are numbered from 1; send treats 0 as the default port.
  AESendPort nextPort = 1;
  // Lets the reader loop find the connection from the descriptor that epoll reports.
  QHash<int, std::shared_ptr<Connection>> byFd;
  // A cache for resolve(): an entry is checked with processExists before use and dropped when the
  // workspace finds no process.
  QHash<QString, qint32> pidByBundleIdentifier;
};

// One lock for the whole registry; the waiters' and connections' fields marked so are changed only under it, and
// the waiters' condition variables wait on it.
class Transport
{
public:
  static Transport &shared()
  {
    // Never destroyed: its loop runs until the process ends.
    static Transport *transport = new Transport;
    return *transport;
  }

  RLSynchronized<Registry> state;
  // One epoll set for all outgoing connections, read by the single reader loop.
  const RLFileDescriptor epollFd{::epoll_create1(EPOLL_CLOEXEC)};
  const std::shared_ptr<RLDispatchQueue> readerQueue = RLDispatchQueue::create(QStringLiteral("AESend reader"));
  // Port handlers run on this queue rather than the reader loop, so a slow handler does not hold
  // up reading replies or waking waiters.
  const std::shared_ptr<RLDispatchQueue> deliveryQueue = RLDispatchQueue::create(QStringLiteral("AESend delivery"));

  Transport()
  {
    // The loop blocks in epoll_wait for the life of the process and so occupies the reader queue
    // for good.
    readerQueue->async([this] { readLoop(); });
  }

  void deliver(std::function<void()> block) { deliveryQueue->async(std::move(block)); }

  void readLoop()
  {
    epoll_event events[32];
    for (;;) {
      const int n = waitForEvents(epollFd.get(), events, 32, -1);
      if (n < 0)
        return;
      for (int i = 0; i < n; ++i) {
        // Looked up under the read lock; the shared_ptr keeps the connection alive while it is
        // read, even if connectionLost runs meanwhile.
        const std::shared_ptr<Connection> connection = state.readLocked()->byFd.value(events[i].data.fd);
        if (!connection)
          continue;
        // Replies already read are dispatched before a hang-up or error ends the connection.
        if (!readReplies(*connection) || (events[i].events & (EPOLLHUP | EPOLLERR)) != 0)
          connectionLost(connection);
      }
    }
  }

  // Reads what is there and dispatches every whole reply, also those read before the stream ended. False when
  // the peer is gone or sent what a server never sends.
  bool readReplies(Connection &connection)
  {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(connection.fd.get(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR)
        continue;
      // EAGAIN only means nothing more for now and is not the end of the stream.
      const bool ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      if (n > 0)
        connection.reader.append(chunk, n);
      for (;;) {
        RLResult<std::optional<AESend::Frame>> frame = connection.reader.next();
        // A broken stream, or any frame other than a reply, ends the connection.
        if (!frame || (*frame && (*frame)->kind != AESend::FrameKind::Reply))
          return false;
        if (!*frame)
          break;
        dispatchReply(connection, std::move(**frame));
      }
      if (ended)
        return false;
      // A short read or EAGAIN means the socket is drained; a full 64 KiB chunk may leave more, so
      // recv runs again.
      if (n < 0 || size_t(n) < sizeof chunk)
        return true;
    }
  }

  void dispatchReply(Connection &connection, AESend::Frame frame)
  {
    const AESend::PortHandler handler = state.write([&](Registry &registry) -> AESend::PortHandler {
      auto port = registry.ports.find(connection.port);
      if (port == registry.ports.end())
        return {};
      Waiter *waiter = port->waiters.value(frame.returnID);
      // The waiter is completed under the lock it waits on, so it cannot miss the notification or
      // give up between the check and the removal.
      if (waiter && waiter->connection == &connection) {
        port->waiters.remove(frame.returnID);
        waiter->done = true;
        waiter->reply = std::move(frame.payload);
        waiter->cv.notify_one();
        return {};
      }
      // No waiter: the reply goes to the port's handler, and its id is no longer owed a
      // ConnectionInvalid if the connection is lost.
      connection.pendingAsync.remove(frame.returnID);
      return port->handler;
    });
    if (handler) {
      AESend::Incoming incoming{frame.returnID, std::move(frame.payload)};
      // The handler is called after the lock is released, on the delivery queue, with its own copy
      // of the reply.
      deliver([handler, incoming] { handler(incoming); });
    }
  }

  void connectionLost(const std::shared_ptr<Connection> &connection)
  {
    AESend::PortHandler handler;
    QList<qint32> lost;
    {
      const auto registry = state.writeLocked();
      // The dead flag makes this run once per connection, whether it is called from the reader
      // loop, a failed write or deallocatePort.
      if (connection->dead)
        return;
      connection->dead = true;
      registry->byFd.remove(connection->fd.get());
      ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, connection->fd.get(), nullptr);
      ::shutdown(connection->fd.get(), SHUT_RDWR);
      auto port = registry->ports.find(connection->port);
      if (port != registry->ports.end()) {
        // Removed only while it is still the port's connection for the pid, so a newer connection
        // to the same process stays.
        if (port->connections.value(connection->pid) == connection)
          port->connections.remove(connection->pid);
        // Each synchronous waiter on this connection wakes with ConnectionInvalid instead of
        // waiting out its time-out.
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
      // Each asynchronous send still owed a reply gets ConnectionInvalid through the handler,
      // delivered outside the lock.
      for (qint32 returnID : lost) {
        AESend::Incoming incoming{returnID, RLFailure(RLError::carbonError(AESend::ConnectionInvalid))};
        deliver([handler, incoming] { handler(incoming); });
      }
    }
  }

  // Connects to the process's socket. A listener whose backlog is full answers EAGAIN: that is tried again, with
  // pauses that grow to 100 ms, until the deadline passes.
  qint32 connectTo(qint32 pid, const Deadline &deadline, RLFileDescriptor *result)
  {
    const RLResult<QString> socketPath = AESend::socketPathForPid(pid);
    const std::optional<sockaddr_un> address = socketPath ? socketAddress(*socketPath) : std::nullopt;
    if (!address)
      return AESend::ProcessNotFound;
    std::chrono::milliseconds pause(5);
    for (;;) {
      RLFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      // A failure to create the socket, such as for lack of descriptors, is reported as
      // MemoryFull.
      if (!fd)
        return AESend::MemoryFull;
      if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&*address), sizeof *address) == 0) {
        *result = std::move(fd);
        return AESend::NoError;
      }
      const int code = errno;
      // No socket file, or no listener on it, means the process does not serve events.
      if (code == ENOENT || code == ECONNREFUSED)
        return AESend::ProcessNotFound;
      if (code != EAGAIN && code != EINTR)
        return AESend::ConnectionInvalid;
      if (hasPassed(deadline))
        return AESend::TimedOut;
      // Example: pauses of 5, 10, 20, 40, 80, then 100 ms, each cut to whatever is left of the
      // deadline.
      std::this_thread::sleep_for(
          deadline ? std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now())) : pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
  }

  qint32 open(qint32 pid, AESendPort portID, const Deadline &deadline, std::shared_ptr<Connection> *result)
  {
    RLFileDescriptor fd;
    if (const qint32 status = connectTo(pid, deadline, &fd); status != AESend::NoError)
      return status;
    // The socket lies in a private folder; the check still refuses a listener of another user.
    if (!peerOfSameUser(fd.get()))
      return AESend::ConnectionInvalid;
    auto connection = std::make_shared<Connection>();
    connection->fd = std::move(fd);
    connection->pid = pid;
    connection->port = portID;
    const auto registry = state.writeLocked();
    auto port = registry->ports.find(portID);
    if (port == registry->ports.end())
      return AESend::ParamError;
    // The lock is taken only after connecting, so another thread may have registered a connection
    // to this pid meanwhile; that one is kept and the new one is not registered.
    if (auto existing = port->connections.value(pid); existing && !existing->dead) {
      *result = existing;
      return AESend::NoError;
    }
    epoll_event event{};
    // EPOLLRDHUP also wakes the reader loop when the receiver shuts down its side.
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = connection->fd.get();
    if (::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, connection->fd.get(), &event) != 0)
      return AESend::MemoryFull;
    registry->byFd.insert(connection->fd.get(), connection);
    port->connections.insert(pid, connection);
    *result = connection;
    return AESend::NoError;
  }

  qint32 resolve(const AESend::Target &target)
  {
    // An explicit pid takes precedence over the bundle identifier and counts only while that
    // process exists.
    if (target.pid > 0)
      return processExists(target.pid) ? target.pid : 0;
    if (target.bundleIdentifier.isEmpty())
      return 0;
    {
      const auto registry = state.readLocked();
      const qint32 cached = registry->pidByBundleIdentifier.value(target.bundleIdentifier);
      if (cached && processExists(cached))
        return cached;
    }
    // The workspace is asked without the lock held, and the first matching application is used.
    const QList<RLRunningApplication> apps =
        RLWorkspace::runningApplicationsWithBundleIdentifier(target.bundleIdentifier);
    const qint32 pid = apps.isEmpty() ? 0 : apps.first().processIdentifier;
    state.write([&](Registry &registry) {
      if (pid)
        registry.pidByBundleIdentifier.insert(target.bundleIdentifier, pid);
      else
        registry.pidByBundleIdentifier.remove(target.bundleIdentifier);
    });
    return pid;
  }

  qint32 send(const AESend::Target &target, AESendPort portID, qint32 returnID, const QByteArray &payload,
              AESend::Mode mode, qint64 timeoutMs, QByteArray *reply)
  {
    // A negative time-out means no deadline; 0 means a deadline that has already been reached.
    const Deadline deadline =
        timeoutMs < 0 ? Deadline() : Deadline(Clock::now() + std::chrono::milliseconds(timeoutMs));
    // Refused before sending, since a receiver's reader rejects a header announcing more than
    // MaximumPayload and breaks the stream.
    if (payload.size() > AESend::MaximumPayload)
      return AESend::ParamError;
    const qint32 pid = resolve(target);
    if (!pid)
      return AESend::ProcessNotFound;
    if (portID == 0)
      portID = AESend::defaultPort();

    std::shared_ptr<Connection> connection;
    {
      const auto registry = state.readLocked();
      auto port = registry->ports.find(portID);
      if (port == registry->ports.end())
        return AESend::ParamError;
      connection = port->connections.value(pid);
      if (connection && connection->dead)
        connection.reset();
    }
    if (!connection) {
      qint32 status = open(pid, portID, deadline, &connection);
      // Only for a target named by bundle identifier, and a second open is tried only when the
      // workspace now names a different pid.
      if (status == AESend::ProcessNotFound && target.pid == 0) {
        // The remembered process of the identifier has gone: ask the workspace again, once.
        state.writeLocked()->pidByBundleIdentifier.remove(target.bundleIdentifier);
        const qint32 current = resolve(target);
        status = current && current != pid ? open(current, portID, deadline, &connection) : AESend::ProcessNotFound;
      }
      if (status != AESend::NoError)
        return status;
    }

    Waiter waiter;
    waiter.returnID = returnID;
    waiter.connection = connection.get();
    {
      const auto registry = state.writeLocked();
      // Checked again under the lock: the connection may have been lost since it was taken, and a
      // waiter added after connectionLost ran would not be woken by it.
      if (connection->dead)
        return AESend::ConnectionInvalid;
      // The waiter or pending id is registered before the frame goes out, so a reply that arrives
      // at once finds it.
      if (mode == AESend::WaitReply)
        registry->ports[portID].waiters.insert(returnID, &waiter);
      else if (mode == AESend::QueueReply)
        connection->pendingAsync.insert(returnID);
    }

    const AESend::FrameKind kind =
        mode == AESend::NoReply ? AESend::FrameKind::EventNoReply : AESend::FrameKind::EventWantsReply;
    qint32 written;
    {
      // Concurrent senders on one connection write their frames whole, one after another; the
      // state lock is not held here, so the reader loop keeps running.
      std::lock_guard guard(connection->writeLock);
      written = writeAll(connection->fd.get(), AESend::frameBytes(kind, returnID, payload), deadline);
    }
    if (written != AESend::NoError) {
      state.write([&](Registry &registry) {
        removeWaiter(registry, portID, returnID, waiter);
        connection->pendingAsync.remove(returnID);
      });
      // Part of a frame may have gone out: nothing more can be read or written on this connection.
      connectionLost(connection);
      return written;
    }
    if (mode != AESend::WaitReply)
      return AESend::NoError;

    // The predicate covers spurious wake-ups and a notification given before the wait began.
    auto finished = [&](const Registry &) { return waiter.done; };
    if (!deadline)
      state.wait(waiter.cv, finished);
    else
      state.waitUntil(waiter.cv, *deadline, finished);
    // Checked again with the removal: a reply may have come since the wait gave up.
    return state.write([&](Registry &registry) {
      if (!waiter.done) {
        removeWaiter(registry, portID, returnID, waiter);
        return qint32(AESend::TimedOut);
      }
      if (waiter.status == AESend::NoError && reply)
        *reply = std::move(waiter.reply);
      return waiter.status;
    });
  }

private:
  static void removeWaiter(Registry &registry, AESendPort portID, qint32 returnID, const Waiter &waiter)
  {
    auto port = registry.ports.find(portID);
    // Removes the entry only while it still points at this waiter.
    if (port != registry.ports.end() && port->waiters.value(returnID) == &waiter)
      port->waiters.remove(returnID);
  }
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------

namespace AESend {

RLResult<AESendPort> allocatePort()
{
  return Transport::shared().state.write([](Registry &registry) {
    // Numbers rise by one per allocated port, starting at 1.
    const AESendPort port = registry.nextPort++;
    registry.ports.insert(port, Port());
    return port;
  });
}

void deallocatePort(AESendPort portID)
{
  Transport &t = Transport::shared();
  const std::optional<QList<std::shared_ptr<Connection>>> connections =
      t.state.read([portID](const Registry &registry) -> std::optional<QList<std::shared_ptr<Connection>>> {
        auto port = registry.ports.find(portID);
        if (port == registry.ports.end())
          return std::nullopt;
        return port->connections.values();
      });
  if (!connections)
    return;
  // The connections are copied out first because connectionLost takes the registry lock itself.
  for (const auto &connection : *connections)
    t.connectionLost(connection);
  // The port is removed only after its connections are lost, so their waiters and pending
  // asynchronous replies are still reached through it.
  t.state.writeLocked()->ports.remove(portID);
}

AESendPort defaultPort()
{
  // Allocated on first use and kept for the process; 0 if allocation fails.
  static const AESendPort port = allocatePort().value_or(0);
  return port;
}

void setPortHandler(AESendPort portID, PortHandler handler)
{
  Transport::shared().state.write([&](Registry &registry) {
    auto port = registry.ports.find(portID);
    if (port != registry.ports.end())
      port->handler = std::move(handler);
  });
}

qint32 resolveTarget(const Target &target)
{
  return Transport::shared().resolve(target);
}

RLResult<QString> socketFolder()
{
  const RLResult<QString> runtime = RLApplicationRuntimeFolderPath();
  if (!runtime)
    return RLFailure(runtime.error());
  const QString folder = *runtime + QStringLiteral("/aesend");
  const QByteArray native = QFile::encodeName(folder);
  // 0700 makes a new folder private; EEXIST is accepted because the checks below apply to an
  // existing folder too.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
    return RLFailure(RLError(NSPOSIXErrorDomain, errno, {{NSFilePathErrorKey, folder}}));
  struct stat st;
  // lstat does not follow a symbolic link, so a link in place of the folder fails the directory
  // test; the folder must also belong to this user and have no group or other permission bits.
  if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return RLFailure(RLError(NSPOSIXErrorDomain, EPERM, {{NSFilePathErrorKey, folder}}));
  return folder;
}

RLResult<QString> socketPathForPid(qint32 pid)
{
  RLResult<QString> folder = socketFolder();
  if (!folder)
    return folder;
  // Example: pid 4242 gives "<folder>/4242.sock".
  return *folder + QStringLiteral("/%1.sock").arg(pid);
}

RLResult<QByteArray> send(const Target &target, AESendPort port, qint32 returnID, const QByteArray &payload, Mode mode,
                          qint64 timeoutMs)
{
  QByteArray reply;
  const qint32 status = Transport::shared().send(target, port, returnID, payload, mode, timeoutMs, &reply);
  // A status becomes a carbon-style error; a send that takes no reply returns an empty array.
  if (status != NoError)
    return RLFailure(RLError::carbonError(status));
  return reply;
}

} // namespace AESend

// ---------------------------------------------------------------------------------------------------------------
// Receiving side

struct AESendServer::Private
{
  Limits limits;
  RLFileDescriptor listenFd;
  RLFileDescriptor epollFd;
  RLFileDescriptor wakeFd;
  QString socketPath;
  Handler handler;
  std::shared_ptr<RLDispatchQueue> loopQueue;
  // Accepted connections, owned here and keyed by the descriptor that epoll reports.
  QHash<int, std::shared_ptr<AESendServerConnection>> clients;
  // Open connections per peer pid; this entry and the peer's queue entry are removed when the
  // count reaches 0.
  QHash<qint32, int> connectionsByPeer;
  // Shared by all connections of a peer, so the per-peer reply bound covers them together.
  QHash<qint32, std::shared_ptr<AESendPeerQueue>> queuesByPeer;
  // While accepting pauses for lack of descriptors: when it resumes, and the next pause.
  Deadline acceptResumes;
  std::chrono::milliseconds acceptPause{0};

  void watch(int fd, quint32 events, int operation) const
  {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    ::epoll_ctl(epollFd.get(), operation, fd, &event);
  }

  void closeClient(const std::shared_ptr<AESendServerConnection> &client)
  {
    ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, client->fd(), nullptr);
    clients.remove(client->fd());
    // When a peer's last connection closes, its shared queue entry goes too; the connection being
    // closed still holds its own reference.
    if (--connectionsByPeer[client->peerPid()] <= 0) {
      connectionsByPeer.remove(client->peerPid());
      queuesByPeer.remove(client->peerPid());
    }
    // close() drops the connection's queued replies and gives their bytes back to the peer's
    // count.
    client->close();
  }

  void acceptClients()
  {
    for (;;) {
      RLFileDescriptor fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        const int code = errno;
        if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
          // The connection stays in the backlog and the listener stays readable: stop watching it for a while
          // instead of trying again at once for ever.
          acceptPause =
              acceptPause.count() == 0 ? limits.acceptBackoff : std::min(acceptPause * 2, limits.maximumAcceptBackoff);
          acceptResumes = Clock::now() + acceptPause;
          // Watching with no events keeps the listener registered but silent until the loop
          // restores EPOLLIN.
          watch(listenFd.get(), 0, EPOLL_CTL_MOD);
        }
        return;
      }
      // A successful accept resets the backoff.
      acceptPause = std::chrono::milliseconds(0);
      const std::optional<qint32> peer = peerOfSameUser(fd.get());
      // A peer of another user, or one whose credentials cannot be read, is not admitted.
      if (!peer)
        continue;
      // A peer past its share of connections is turned away here, before it can hold more descriptors.
      if (connectionsByPeer.value(*peer) >= limits.connectionsPerPeer)
        continue;
      const int clientFd = fd.get();
      const int epoll = epollFd.get();
      std::shared_ptr<AESendPeerQueue> &peerQueue = queuesByPeer[*peer];
      if (!peerQueue)
        peerQueue = std::make_shared<AESendPeerQueue>(limits.queuedBytesPerPeer);
      auto client = std::make_shared<AESendServerConnection>(
          std::move(fd), *peer, limits.queuedBytesPerConnection, peerQueue, [epoll](int socket, bool waiting) {
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP | (waiting ? quint32(EPOLLOUT) : 0u);
            event.data.fd = socket;
            ::epoll_ctl(epoll, EPOLL_CTL_MOD, socket, &event);
          });
      watch(clientFd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
      clients.insert(clientFd, client);
      ++connectionsByPeer[*peer];
    }
  }

  // The epoll time-out: until accepting resumes or the first stalled peer is due to be dropped.
  int nextTimeout() const
  {
    Deadline next = acceptResumes;
    for (const auto &client : clients)
      if (const auto since = client->stalledSince())
        if (!next || *since + limits.stalledPeerTimeout < *next)
          next = *since + limits.stalledPeerTimeout;
    return millisecondsLeft(next);
  }

  void dropStalledPeers()
  {
    const Clock::time_point now = Clock::now();
    QList<std::shared_ptr<AESendServerConnection>> stalled;
    for (const auto &client : clients)
      if (const auto since = client->stalledSince(); since && *since + limits.stalledPeerTimeout <= now)
        stalled.append(client);
    // Collected first and closed afterwards, because closeClient removes entries from clients.
    for (const auto &client : stalled)
      closeClient(client);
  }

  void loop()
  {
    epoll_event events[32];
    for (;;) {
      const int n = waitForEvents(epollFd.get(), events, 32, nextTimeout());
      if (n < 0)
        return;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        // A write to wakeFd from stop() ends the loop.
        if (fd == wakeFd.get())
          return;
        if (fd == listenFd.get()) {
          acceptClients();
          continue;
        }
        auto client = clients.value(fd);
        if (!client)
          continue;
        bool open = true;
        // Room is used first, so queued replies go out before new events are read and add to them.
        if ((events[i].events & EPOLLOUT) != 0)
          open = client->flush() != AESendServerConnection::Flush::Broken;
        if (open && (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0)
          open = client->receive(handler) && (events[i].events & (EPOLLHUP | EPOLLERR)) == 0;
        if (!open)
          closeClient(client);
      }
      // Checked after every wake-up; nextTimeout ends the wait when accepting is due to resume.
      if (acceptResumes && Clock::now() >= *acceptResumes) {
        acceptResumes.reset();
        watch(listenFd.get(), EPOLLIN, EPOLL_CTL_MOD);
      }
      // Runs on every pass and closes clients whose replies have waited past stalledPeerTimeout
      // without the peer taking a byte.
      dropStalledPeers();
    }
  }
};

AESendServer::AESendServer() : d(std::make_unique<Private>())
{}

AESendServer::~AESendServer()
{
  stop();
}

void AESendServer::setLimits(const Limits &limits)
{
  // Applies to clients accepted later; existing connections and peer queues keep the bounds they
  // were made with.
  d->limits = limits;
}

RLResult<> AESendServer::start(const QString &bundleIdentifier, const QString &name, Handler handler)
{
  // A server that has already started returns success without using the new arguments.
  if (d->listenFd)
    return {};
  RLResult<QString> socketPath = AESend::socketPathForPid(qint32(::getpid()));
  if (!socketPath)
    return RLFailure(socketPath.error());
  d->socketPath = *socketPath;
  const std::optional<sockaddr_un> address = socketAddress(d->socketPath);
  if (!address)
    return RLFailure(RLError(NSPOSIXErrorDomain, ENAMETOOLONG, {{NSFilePathErrorKey, d->socketPath}}));
  const QByteArray path = QFile::encodeName(d->socketPath);
  ::unlink(path.constData()); // a socket left by an earlier process with this id
  RLFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // The mask in force during bind creates the socket file with no group or other access, before
  // chmod sets it to 0600.
  const mode_t previousMask = ::umask(077);
  const bool bound = fd && ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&*address), sizeof *address) == 0;
  ::umask(previousMask);
  // A backlog of 64 pending connections; when it is full, a connecting sender gets EAGAIN and
  // tries again.
  if (!bound || ::chmod(path.constData(), 0600) != 0 || ::listen(fd.get(), 64) != 0)
    return RLFailure(RLError(NSPOSIXErrorDomain, errno, {{NSFilePathErrorKey, d->socketPath}}));
  d->listenFd = std::move(fd);
  d->handler = std::move(handler);
  d->epollFd = RLFileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
  d->wakeFd = RLFileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  for (int watched : {d->listenFd.get(), d->wakeFd.get()})
    d->watch(watched, EPOLLIN, EPOLL_CTL_ADD);
  d->loopQueue = RLDispatchQueue::create(QStringLiteral("AESend server"));
  // The loop starts only after all descriptors exist, and registration with the workspace comes
  // last, when the socket already accepts connections.
  d->loopQueue->async([this] { d->loop(); });
  return RLWorkspace::registerCurrentProcess(bundleIdentifier, name);
}

void AESendServer::stop()
{
  if (!d->listenFd)
    return;
  const quint64 one = 1;
  // The eventfd write makes wakeFd readable, which the loop takes as its signal to return.
  [[maybe_unused]] const ssize_t written = ::write(d->wakeFd.get(), &one, sizeof one);
  // The loop's queue is serial: this block runs once the loop has returned.
  d->loopQueue->sync([] {});
  // values() copies the clients first, because closeClient removes them from the hash.
  for (const auto &client : d->clients.values())
    d->closeClient(client);
  // Descriptors are reset only after the loop has stopped, since the loop was still using them.
  d->listenFd = RLFileDescriptor();
  d->wakeFd = RLFileDescriptor();
  d->epollFd = RLFileDescriptor();
  ::unlink(QFile::encodeName(d->socketPath).constData());
}

} // namespace velmora
