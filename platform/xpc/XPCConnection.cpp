/*
 * Runs the client side of a service connection: spawnService starts the service program over a
 * socket pair, and one reader thread per start reads framed replies and posts them to the
 * connection's serial queue. There deliverReply matches each reply with its pending request by id
 * and by generation. The connection and its reader threads share the state through the
 * RLSynchronized wrapper, while startMutex keeps starts one at a time. When a reader stops, it
 * marks its Channel ended, collects the process with reap and posts channelEnded, which fails that
 * start's requests. Each request also gets a one-shot timer that answers it with a time-out.
 */
#include "platform/xpc/XPCConnection.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "foundation/dispatch/RLThread.h"
#include "platform/xpc/XPCMessage_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The service is spawned with the calling process's own environment, passed through this variable.
extern char **environ;

namespace velmora {

namespace {

// The queue whose block runs on this thread, so that a blocking request from it can be refused.
thread_local const RLDispatchQueue *tCurrentQueue = nullptr;

// Runs the block on the queue with tCurrentQueue naming that queue, restoring the previous value
// afterwards. Inside the block isOnQueue is true, so sendSync can refuse to wait there.
void post(const std::shared_ptr<RLDispatchQueue> &queue, std::function<void()> block)
{
  const RLDispatchQueue *identity = queue.get();
  queue->async([identity, block = std::move(block)] {
    const RLDispatchQueue *outer = std::exchange(tCurrentQueue, identity);
    block();
    tCurrentQueue = outer;
  });
}

// How long a service that lost its connection may take to end before it is killed.
constexpr std::chrono::seconds ExitGrace{2};

// One started service: its socket and process. Shared by the connection and the thread that reads the socket.
struct Channel
{
  RLFileDescriptor fd;
  pid_t pid = 0;
  // The launch number ensureChannel gives this start. Pending requests carry it, so a reply or the
  // end of this process touches only the requests sent to it.
  quint64 generation = 0;
  std::mutex writeMutex; // guards no value: keeps the messages of concurrent senders whole on the socket
  // Set by the reader thread once it stops. From then on ensureChannel and processIdentifier treat
  // the channel as gone, even before channelEnded has run on the queue.
  std::atomic<bool> ended{false};
};

// Polls waitpid every 5 ms for up to ExitGrace (about 400 polls for 2 s), then sends SIGKILL and
// waits without a bound. With killNow it kills first. It returns early when waitpid fails with
// anything but EINTR.
void reap(pid_t pid, bool killNow)
{
  if (killNow)
    ::kill(pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + ExitGrace;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR))
      return;
    if (std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

RLError interrupted()
{
  return XPCError(XPCErrorConnectionInterrupted, QStringLiteral("The service ended before it answered."));
}

RLError invalid()
{
  return XPCError(XPCErrorConnectionInvalid, QStringLiteral("The connection to the service was invalidated."));
}

} // namespace

// Holds the request bookkeeping. Every path that answers a request (reply, time-out, failed write,
// end of the service, invalidation) first removes it from pending under the lock, so whichever
// removes it is the only one that answers it.
struct XPCConnection::Private
{
  // A request awaiting its reply. The method name is kept to check the reply values and to word
  // the time-out error.
  struct Pending
  {
    ReplyHandler handler;
    QString method;
    quint64 generation = 0;
    std::shared_ptr<RLDispatchTimer> timer;
  };
  struct State
  {
    // Once set, it stays set: every later start and every later request is refused.
    bool invalidated = false;
    std::shared_ptr<Channel> channel;
    quint64 launches = 0;
    // Ids grow across all starts of the service, so an id is never reused within the connection.
    qint64 nextId = 1;
    std::map<qint64, Pending> pending;
    std::function<void()> interruptionHandler;
    // Each reader thread started is kept here until the destructor joins it, including readers
    // whose channel was discarded.
    std::vector<RLThread> readers;
  };

  RLSynchronized<State> state;
  std::mutex startMutex; // one start at a time; never taken under the state's lock

  // Removes the request under the lock and hands it back, or returns nothing when another path has
  // already answered it.
  std::optional<Pending> take(qint64 id)
  {
    return state.write([&](State &s) -> std::optional<Pending> {
      const auto it = s.pending.find(id);
      if (it == s.pending.end())
        return std::nullopt;
      Pending pending = std::move(it->second);
      s.pending.erase(it);
      return pending;
    });
  }

  // Cancelling the timer stops a time-out from firing after the answer.
  static void finish(Pending &pending, RLResult<QVariantList> result)
  {
    if (pending.timer)
      pending.timer->cancel();
    pending.handler(std::move(result));
  }

  static RLResult<std::shared_ptr<Channel>> ensureChannel(XPCConnection &connection);
  static void readLoop(const std::shared_ptr<Channel> &channel, const std::weak_ptr<XPCConnection> &weak,
                       const std::shared_ptr<RLDispatchQueue> &queue, qsizetype maximumBytes);
  static void deliverReply(XPCConnection &connection, const Channel &channel, xpc::Message message);
  static void channelEnded(XPCConnection &connection, const Channel &channel);
  static void timedOut(XPCConnection &connection, qint64 id);
};

XPCConnection::XPCConnection(const QString &serviceName, XPCInterface remoteInterface, XPCConnectionOptions options)
    : m_serviceName(serviceName), m_interface(std::move(remoteInterface)), m_options(options),
      m_queue(RLDispatchQueue::create(QStringLiteral("xpc.") + serviceName)), d(std::make_unique<Private>())
{}

// The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
// shared_ptr because send and ensureChannel rely on weak_from_this.
std::shared_ptr<XPCConnection> XPCConnection::create(const QString &serviceName, XPCInterface remoteInterface,
                                                     XPCConnectionOptions options)
{
  return std::shared_ptr<XPCConnection>(new XPCConnection(serviceName, std::move(remoteInterface), options));
}

// invalidate shuts the socket down, so each reader's poll returns. The threads are moved out under
// the lock and joined after it, and a join can last while reap waits for the service.
XPCConnection::~XPCConnection()
{
  invalidate();
  std::vector<RLThread> readers = d->state.write([](Private::State &s) { return std::move(s.readers); });
  readers.clear(); // joins
}

bool XPCConnection::isOnQueue() const
{
  return tCurrentQueue == m_queue.get();
}

RLResult<QString> XPCServiceProgramPath(const QString &serviceName)
{
  // Accepts only non-empty, dot-separated parts of letters, digits, '_' and '-', so the last part
  // can hold no '/' and cannot be "." or "..".
  static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*$"));
  if (!allowed.match(serviceName).hasMatch())
    return RLFailure(
        XPCError(XPCErrorConnectionInvalid, QStringLiteral("\"%1\" is not a service name.").arg(serviceName)));
  QString folder = qEnvironmentVariable("VELMORA_SERVICES_DIR");
  if (folder.isEmpty()) {
    const QString programFolder =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    folder = programFolder + QStringLiteral("/../libexec");
  }
  // For "com.example.Tool" and folder F this is F/Tool.
  const QString path = QDir::cleanPath(folder + QLatin1Char('/') + serviceName.section(QLatin1Char('.'), -1));
  const QFileInfo info(path);
  if (!info.isFile() || !info.isExecutable())
    return RLFailure(XPCError(XPCErrorConnectionInvalid,
                              QStringLiteral("The service \"%1\" is not installed (%2).").arg(serviceName, path)));
  return path;
}

namespace {

// Creates a socket pair with close-on-exec on both ends and spawns the program with the service's
// end placed on xpc::ServiceDescriptor. The program gets only its own path as argv.
RLResult<std::shared_ptr<Channel>> spawnService(const QString &program)
{
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return RLFailure(RLError::POSIXError(errno));
  RLFileDescriptor ours(ends[0]);
  RLFileDescriptor theirsLow(ends[1]);
  // Above the descriptor the service expects, so the duplication onto it always clears close-on-exec.
  RLFileDescriptor theirs(::fcntl(theirsLow.get(), F_DUPFD_CLOEXEC, xpc::ServiceDescriptor + 1));
  if (!theirs)
    return RLFailure(RLError::POSIXError(errno));
  theirsLow.reset();
  const int flags = ::fcntl(ours.get(), F_GETFL);
  // Our end is made non-blocking, so the reader's read and the deadline-bound writeAll never hang
  // on it.
  if (flags < 0 || ::fcntl(ours.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return RLFailure(RLError::POSIXError(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), xpc::ServiceDescriptor);
  const QByteArray path = QFile::encodeName(program);
  char *argv[] = {const_cast<char *>(path.constData()), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than setting errno.
  if (spawned != 0)
    return RLFailure(XPCError(XPCErrorConnectionInvalid, QStringLiteral("The service %1 could not be started: %2")
                                                             .arg(program, QString::fromLocal8Bit(strerror(spawned)))));
  auto channel = std::make_shared<Channel>();
  channel->fd = std::move(ours);
  channel->pid = pid;
  return channel;
}

} // namespace

// Under startMutex, hands back the live channel, fails when the connection is invalidated, or else
// spawns the service and starts its reader.
RLResult<std::shared_ptr<Channel>> XPCConnection::Private::ensureChannel(XPCConnection &connection)
{
  Private &d = *connection.d;
  const std::weak_ptr<XPCConnection> weak = connection.weak_from_this();
  std::lock_guard start(d.startMutex);
  auto current = d.state.read([](const State &s) -> RLResult<std::shared_ptr<Channel>> {
    if (s.invalidated)
      return RLFailure(invalid());
    return s.channel && !s.channel->ended ? s.channel : nullptr;
  });
  // A failure or a live channel is returned as it is; only a null result, meaning no live channel,
  // goes on to start the service.
  if (!current || *current)
    return current;
  auto program = XPCServiceProgramPath(connection.serviceName());
  if (!program)
    return RLFailure(program.error());
  auto channel = spawnService(*program);
  if (!channel)
    return RLFailure(channel.error());
  std::shared_ptr<Channel> started = *channel;
  // Numbered before its reader starts, which reads the number; only starts (serialised here) change launches.
  started->generation = d.state.read([](const State &s) { return s.launches; }) + 1;
  const std::shared_ptr<RLDispatchQueue> queue = connection.queue();
  const qsizetype maximumBytes = connection.options().maximumMessageBytes;
  RLThread reader = RLThread::start(QStringLiteral("xpc reader"), [started, weak, queue, maximumBytes] {
    readLoop(started, weak, queue, maximumBytes);
  });
  // The reader is kept even when invalidation won the race, so the destructor still joins it. In
  // that case the socket is shut down, which ends the reader and the service.
  const bool kept = d.state.write([&](State &s) {
    s.readers.push_back(std::move(reader));
    if (s.invalidated)
      return false;
    s.launches = started->generation;
    s.channel = started;
    return true;
  });
  if (!kept) {
    ::shutdown(started->fd.get(), SHUT_RDWR);
    return RLFailure(invalid());
  }
  return started;
}

// Reads until end of file, a read error or a damaged stream. Replies are posted in the order they
// are read and before channelEnded, so on the serial queue they are delivered before the remaining
// requests fail.
void XPCConnection::Private::readLoop(const std::shared_ptr<Channel> &channel, const std::weak_ptr<XPCConnection> &weak,
                                      const std::shared_ptr<RLDispatchQueue> &queue, qsizetype maximumBytes)
{
  xpc::FrameReader frames(maximumBytes);
  std::vector<char> buffer(64 * 1024);
  bool damaged = false;
  const int fd = channel->fd.get();
  while (!damaged) {
    pollfd item{fd, POLLIN, 0};
    if (::poll(&item, 1, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // Since the descriptor is non-blocking, a wake-up with nothing to read gives EAGAIN and the
    // loop polls again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;
    // A read of zero bytes means the service closed its end.
    if (n <= 0)
      break;
    frames.append(buffer.data(), n);
    for (;;) {
      // A failure means a damaged frame, an empty value means no whole frame is buffered yet, and
      // anything else is one frame's payload.
      auto payload = frames.next();
      if (!payload) {
        damaged = true;
        break;
      }
      if (!*payload)
        break;
      auto message = xpc::decodeMessage(**payload);
      // A message that fails to decode, or any message that is not a reply, counts as damage. The
      // service is then killed at once rather than given the grace time.
      if (!message || message->kind != xpc::Message::Kind::Reply) {
        damaged = true;
        break;
      }
      // The weak pointer drops replies for a connection that is already destroyed. The shared
      // channel keeps its generation alive until the block runs.
      post(queue, [weak, channel, message = std::move(*message)]() mutable {
        if (auto connection = weak.lock())
          deliverReply(*connection, *channel, std::move(message));
      });
    }
  }
  channel->ended = true;
  ::shutdown(fd, SHUT_RDWR);
  reap(channel->pid, damaged);
  post(queue, [weak, channel] {
    if (auto connection = weak.lock())
      channelEnded(*connection, *channel);
  });
}

void XPCConnection::Private::deliverReply(XPCConnection &connection, const Channel &channel, xpc::Message message)
{
  auto pending = connection.d->take(message.id);
  if (!pending)
    return; // answered already: timed out, or failed when the service ended
  if (pending->generation != channel.generation) {
    // An id of another start of the service cannot be this request's.
    finish(*pending, RLFailure(interrupted()));
    return;
  }
  if (message.error) {
    finish(*pending, RLFailure(message.error));
    return;
  }
  if (auto checked = connection.remoteInterface().checkValues(pending->method, message.values, true); !checked) {
    finish(*pending, RLFailure(checked.error()));
    return;
  }
  finish(*pending, std::move(message.values));
}

// Forgets the channel only when it is still the current one, since a newer start may already have
// replaced it. It fails only the requests of this generation. Answers and the interruption handler
// run outside the lock, so they may send again.
void XPCConnection::Private::channelEnded(XPCConnection &connection, const Channel &channel)
{
  std::vector<Pending> failed;
  std::function<void()> interruption;
  connection.d->state.write([&](State &s) {
    if (s.channel.get() == &channel)
      s.channel.reset();
    for (auto it = s.pending.begin(); it != s.pending.end();) {
      if (it->second.generation == channel.generation) {
        failed.push_back(std::move(it->second));
        it = s.pending.erase(it);
      } else {
        ++it;
      }
    }
    if (!s.invalidated)
      interruption = s.interruptionHandler;
  });
  for (Pending &pending : failed)
    finish(pending, RLFailure(interrupted()));
  if (interruption)
    interruption();
}

void XPCConnection::Private::timedOut(XPCConnection &connection, qint64 id)
{
  if (auto pending = connection.d->take(id))
    finish(*pending,
           RLFailure(XPCError(XPCErrorTimedOut,
                              QStringLiteral("The service did not answer \"%1\" in time.").arg(pending->method))));
}

// Errors are posted to the queue instead of being answered inline, so the reply always runs on the
// queue. `fail` moves `reply` and is used only before `reply` is moved into pending.
void XPCConnection::send(const QString &method, const QVariantList &arguments, ReplyHandler reply,
                         std::optional<std::chrono::milliseconds> timeout)
{
  const std::chrono::milliseconds bound = timeout.value_or(m_options.replyTimeout);
  auto fail = [this, &reply](const RLError &error) {
    post(m_queue, [reply = std::move(reply), error] { reply(RLFailure(error)); });
  };
  auto channel = Private::ensureChannel(*this);
  if (!channel)
    return fail(channel.error());
  const qint64 id = d->state.write([](Private::State &s) { return s.nextId++; });
  auto frame = xpc::encodeMessage(xpc::Message{xpc::Message::Kind::Request, id, method, arguments, {}},
                                  m_options.maximumMessageBytes);
  if (!frame)
    return fail(frame.error());

  // The request is registered only if invalidate has not run since ensureChannel, and it carries
  // the generation of the channel it will be written to.
  const bool registered = d->state.write([&](Private::State &s) {
    if (s.invalidated)
      return false;
    s.pending.emplace(id, Private::Pending{std::move(reply), method, (*channel)->generation, nullptr});
    return true;
  });
  if (!registered)
    return fail(invalid());
  const std::weak_ptr<XPCConnection> weak = weak_from_this();
  const RLDispatchQueue *identity = m_queue.get();
  // Like post, the timer marks the queue as current while its block runs.
  auto timer = RLDispatchTimer::oneShot(m_queue, bound, [weak, id, identity] {
    const RLDispatchQueue *outer = std::exchange(tCurrentQueue, identity);
    if (auto connection = weak.lock())
      Private::timedOut(*connection, id);
    tCurrentQueue = outer;
  });
  // The timer is attached only if the request is still pending; otherwise invalidation or the end
  // of the service has already answered it, and the timer is cancelled.
  d->state.write([&](Private::State &s) {
    if (const auto it = s.pending.find(id); it != s.pending.end())
      it->second.timer = timer;
    else
      timer->cancel();
  });

  RLResult<> written;
  {
    // Frames are written whole under writeMutex, and the write is bounded by the same time the
    // reply may take.
    std::lock_guard write((*channel)->writeMutex);
    written = xpc::writeAll((*channel)->fd.get(), *frame, std::chrono::steady_clock::now() + bound);
  }
  if (!written) {
    if (auto pending = d->take(id)) {
      // A write error outside the XPC domain, such as a POSIX error from a closed socket, is
      // reported as an interruption.
      const RLError error = written.error().domain() == XPCErrorDomain ? written.error() : interrupted();
      post(m_queue, [pending = std::move(*pending), error]() mutable { Private::finish(pending, RLFailure(error)); });
    }
  }
}

RLResult<quint64> XPCConnection::start()
{
  auto channel = Private::ensureChannel(*this);
  if (!channel)
    return RLFailure(channel.error());
  return (*channel)->generation;
}

// Waiting on the connection's queue would block the very queue that must deliver the reply, so it
// is refused.
RLResult<QVariantList> XPCConnection::sendSync(const QString &method, const QVariantList &arguments,
                                               std::optional<std::chrono::milliseconds> timeout)
{
  if (isOnQueue())
    return RLFailure(XPCError(
        XPCErrorWrongQueue,
        QStringLiteral("A request to %1 cannot wait on the queue that delivers its reply.").arg(m_serviceName)));
  const std::chrono::milliseconds bound = timeout.value_or(m_options.replyTimeout);
  struct Slot
  {
    RLSynchronized<std::optional<RLResult<QVariantList>>> value;
    std::condition_variable delivered;
  };
  // The slot is shared so that a reply arriving after the wait has given up still writes into live
  // memory.
  auto slot = std::make_shared<Slot>();
  send(
      method, arguments,
      [slot](RLResult<QVariantList> result) {
        slot->value.set(std::move(result));
        slot->delivered.notify_all();
      },
      bound);
  // The reply, or the request's own time-out, ends the wait; the margin covers a queue busy with other replies.
  const auto deadline = std::chrono::steady_clock::now() + bound + std::chrono::seconds(1);
  if (!slot->value.waitUntil(slot->delivered, deadline, [](const auto &value) { return value.has_value(); }))
    return RLFailure(
        XPCError(XPCErrorTimedOut, QStringLiteral("The service did not answer \"%1\" in time.").arg(method)));
  return *slot->value.get();
}

// Under the lock, it marks the connection invalid, takes the channel and every pending request,
// and drops the interruption handler, so a later channelEnded calls no handler. A second call
// finds nothing left to fail.
void XPCConnection::invalidate()
{
  std::shared_ptr<Channel> channel;
  std::vector<Private::Pending> failed;
  d->state.write([&](Private::State &s) {
    s.invalidated = true;
    channel = std::move(s.channel);
    for (auto &[id, pending] : s.pending)
      failed.push_back(std::move(pending));
    s.pending.clear();
    s.interruptionHandler = nullptr;
  });
  if (channel)
    ::shutdown(channel->fd.get(), SHUT_RDWR); // the reader ends, and the service with its end of the socket
  // The failures are posted so that each one is answered on the queue, like every other answer.
  for (Private::Pending &pending : failed)
    post(m_queue, [pending = std::move(pending)]() mutable { Private::finish(pending, RLFailure(invalid())); });
}

void XPCConnection::setInterruptionHandler(std::function<void()> handler)
{
  d->state.write([&](Private::State &s) { s.interruptionHandler = std::move(handler); });
}

qint64 XPCConnection::processIdentifier() const
{
  // Answers 0 both when no channel exists and when its reader has already marked it ended.
  return d->state.read(
      [](const Private::State &s) -> qint64 { return s.channel && !s.channel->ended ? s.channel->pid : 0; });
}

quint64 XPCConnection::launchCount() const
{
  return d->state.read([](const Private::State &s) { return s.launches; });
}

} // namespace velmora
