/*
 * Implements one server-side connection. Received bytes go through the frame reader, and each
 * whole event reaches the handler with a replier that queues the reply back on this connection.
 * Replies wait as encoded frames in a deque under the Outgoing lock. queueReply writes at once
 * only when the queue was empty, and the server loop calls flush() to drain the rest when the
 * socket has room. Queued bytes are counted per connection and, through AESendPeerQueue, per peer
 * process, and are given back as frames leave or the queue is dropped.
 */
#include "platform/aesend/AESendServerConnection.h"

#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"

#include <cerrno>

#include <sys/socket.h>

namespace velmora {

namespace {

// Handed to the handler with each request. It holds the connection weakly, so a reply that comes
// after the connection is gone is dropped, and its flag lets only the first reply of a request
// through, from any thread.
class QueuedReplier : public AESendServer::Replier
{
public:
  QueuedReplier(std::weak_ptr<AESendServerConnection> connection, qint32 returnID)
      : m_connection(std::move(connection)), m_returnID(returnID)
  {}

  void reply(const QByteArray &payload) override
  {
    if (m_replied.exchange(true))
      return;
    if (auto connection = m_connection.lock())
      connection->queueReply(m_returnID, payload);
  }

private:
  std::weak_ptr<AESendServerConnection> m_connection;
  qint32 m_returnID;
  std::atomic<bool> m_replied{false};
};

} // namespace

bool AESendPeerQueue::reserve(qsizetype bytes)
{
  qsizetype queued = m_queuedBytes.load();
  // On failure compare_exchange_weak reloads queued with the current total, so the bound is
  // checked again; e.g. with bound 100 and total 90, reserving 20 fails and adds nothing.
  do {
    if (queued + bytes > m_maximumBytes)
      return false;
  } while (!m_queuedBytes.compare_exchange_weak(queued, queued + bytes));
  return true;
}

AESendServerConnection::AESendServerConnection(RLFileDescriptor fd, qint32 peerPid, qsizetype maximumQueuedBytes,
                                               std::shared_ptr<AESendPeerQueue> peerQueue,
                                               WaitingForRoom waitingForRoom)
    : m_fd(std::move(fd)), m_peerPid(peerPid), m_maximumQueuedBytes(maximumQueuedBytes),
      m_peerQueue(std::move(peerQueue)), m_waitingForRoom(std::move(waitingForRoom))
{}

AESendServerConnection::~AESendServerConnection()
{
  // Gives back to the peer's shared count whatever this connection still holds, so the peer's
  // other connections regain that room.
  m_outgoing.write([this](Outgoing &outgoing) { dropQueued(outgoing); });
}

void AESendServerConnection::dropQueued(Outgoing &outgoing) const
{
  if (m_peerQueue)
    m_peerQueue->release(outgoing.queuedBytes);
  outgoing.frames.clear();
  outgoing.queuedBytes = 0;
  outgoing.writtenOfFirst = 0;
  outgoing.stalledSince.reset();
}

bool AESendServerConnection::receive(const AESendServer::Handler &handler)
{
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(m_fd.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      if (!dispatch(chunk, n, handler))
        return false;
      // A short read means the socket is drained, so no further recv is needed to reach EAGAIN; a
      // full chunk may leave more behind.
      if (size_t(n) < sizeof chunk)
        return !isClosed();
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return !isClosed();
    return false;
  }
}

bool AESendServerConnection::dispatch(const char *bytes, qsizetype size, const AESendServer::Handler &handler)
{
  m_reader.append(bytes, size);
  for (;;) {
    RLResult<std::optional<AESend::Frame>> frame = m_reader.next();
    if (!frame)
      return false;
    if (!*frame)
      return true;
    // A peer sends events; a reply here is a peer that does not speak the protocol.
    if ((*frame)->kind == AESend::FrameKind::Reply)
      return false;
    AESendServer::Request request;
    request.returnID = (*frame)->returnID;
    request.wantsReply = (*frame)->kind == AESend::FrameKind::EventWantsReply;
    request.payload = std::move((*frame)->payload);
    // weak_from_this yields a usable reference because the server owns each connection through a
    // shared_ptr.
    request.replier = std::make_shared<QueuedReplier>(weak_from_this(), request.returnID);
    if (handler)
      handler(request);
    // A handler that replied at once may have overflowed the queue, which closes the connection;
    // the frames still buffered are then not dispatched.
    if (isClosed())
      return false;
  }
}

void AESendServerConnection::queueReply(qint32 returnID, const QByteArray &payload)
{
  QByteArray frame = AESend::frameBytes(AESend::FrameKind::Reply, returnID, payload);
  QString overflow;
  const Flush flushed = m_outgoing.write([&](Outgoing &outgoing) {
    if (outgoing.closed)
      return Flush::Broken;
    // A peer that lets its replies pile up, on this connection or on all of its own, is ended rather than allowed
    // to hold more memory.
    if (outgoing.queuedBytes + frame.size() > m_maximumQueuedBytes)
      overflow = QStringLiteral("the connection's bound of %1 bytes").arg(m_maximumQueuedBytes);
    else if (m_peerQueue && !m_peerQueue->reserve(frame.size()))
      overflow = QStringLiteral("the peer's bound of %1 bytes").arg(m_peerQueue->maximumBytes());
    if (!overflow.isEmpty()) {
      outgoing.closed = true;
      dropQueued(outgoing);
      return Flush::Broken;
    }
    const bool wasEmpty = outgoing.frames.empty();
    outgoing.queuedBytes += frame.size();
    outgoing.frames.push_back(std::move(frame));
    // Only the reply that finds the queue empty starts writing. Later ones go behind it, so frames
    // stay in order, and the loop, already watching for room, drains them.
    if (!wasEmpty)
      return Flush::Waiting; // the loop already waits for room
    // stalledSince starts here and moves forward with every byte written, so it measures how long
    // the peer has taken nothing.
    outgoing.stalledSince = Clock::now();
    const Flush written = writeQueued(outgoing);
    if (written == Flush::Waiting)
      tellWaiting(true);
    return written;
  });
  if (!overflow.isEmpty())
    RLLogManager::defaultManager().generalLogger()->logErrorString(
        QStringLiteral("Event transport: closing the connection of process %1: its unread replies would pass %2")
            .arg(m_peerPid)
            .arg(overflow));
  // The shutdown and the log happen outside the lock; the server loop then sees the socket end and
  // removes it.
  if (flushed == Flush::Broken)
    ::shutdown(m_fd.get(), SHUT_RDWR);
}

void AESendServerConnection::tellWaiting(bool waiting) const
{
  if (m_waitingForRoom)
    m_waitingForRoom(m_fd.get(), waiting);
}

AESendServerConnection::Flush AESendServerConnection::flush()
{
  const Flush flushed = m_outgoing.write([&](Outgoing &outgoing) {
    if (outgoing.closed)
      return Flush::Broken;
    const Flush written = writeQueued(outgoing);
    if (written == Flush::Done)
      tellWaiting(false);
    return written;
  });
  if (flushed == Flush::Broken)
    ::shutdown(m_fd.get(), SHUT_RDWR);
  return flushed;
}

AESendServerConnection::Flush AESendServerConnection::writeQueued(Outgoing &outgoing) const
{
  while (!outgoing.frames.empty()) {
    const QByteArray &first = outgoing.frames.front();
    const ssize_t n = ::send(m_fd.get(), first.constData() + outgoing.writtenOfFirst,
                             size_t(first.size() - outgoing.writtenOfFirst), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return Flush::Waiting;
    if (n <= 0) {
      outgoing.closed = true;
      return Flush::Broken;
    }
    outgoing.stalledSince = Clock::now();
    outgoing.writtenOfFirst += n;
    // writtenOfFirst keeps the progress of a partial send: after 100 bytes of a 300-byte frame,
    // the next call resumes at byte 100. Only a whole frame releases its bytes.
    if (outgoing.writtenOfFirst == first.size()) {
      outgoing.queuedBytes -= first.size();
      if (m_peerQueue)
        m_peerQueue->release(first.size());
      outgoing.frames.pop_front();
      outgoing.writtenOfFirst = 0;
    }
  }
  outgoing.stalledSince.reset();
  return Flush::Done;
}

std::optional<AESendServerConnection::Clock::time_point> AESendServerConnection::stalledSince() const
{
  return m_outgoing.read([](const Outgoing &outgoing) { return outgoing.stalledSince; });
}

qsizetype AESendServerConnection::queuedBytes() const
{
  return m_outgoing.read([](const Outgoing &outgoing) { return outgoing.queuedBytes; });
}

void AESendServerConnection::close()
{
  m_outgoing.write([this](Outgoing &outgoing) {
    outgoing.closed = true;
    dropQueued(outgoing);
  });
  ::shutdown(m_fd.get(), SHUT_RDWR);
}

bool AESendServerConnection::isClosed() const
{
  return m_outgoing.read([](const Outgoing &outgoing) { return outgoing.closed; });
}

} // namespace velmora
