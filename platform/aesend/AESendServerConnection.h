#pragma once

// One accepted connection of the receiving side: reads the events a peer sends and hands them to the server's
// handler in order, and queues the replies for it. A reply never waits for a peer that does not read: what the
// socket does not take at once stays in the connection's queue, which the server's loop writes out as the peer
// makes room. A queue that would grow past its bound, or take the peer's replies on all its connections past the
// peer's bound, ends the connection.

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLSynchronized.h"
#include "platform/aesend/AESendFrames.h"
#include "platform/aesend/AESendTransport.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The reply bytes waiting on every connection of one peer process: a peer that opens many connections and reads
// none of them holds no more than one bound. Any thread.
class AESendPeerQueue
{
public:
  explicit AESendPeerQueue(qsizetype maximumBytes) : m_maximumBytes(maximumBytes) {}
  // Counts the bytes in, unless that would take the total past the bound.
  bool reserve(qsizetype bytes);
  void release(qsizetype bytes) { m_queuedBytes.fetch_sub(bytes); }
  qsizetype queuedBytes() const { return m_queuedBytes.load(); }
  qsizetype maximumBytes() const { return m_maximumBytes; }

private:
  const qsizetype m_maximumBytes;
  std::atomic<qsizetype> m_queuedBytes{0};
};

class AESendServerConnection : public std::enable_shared_from_this<AESendServerConnection>
{
public:
  using Clock = std::chrono::steady_clock;
  // Told whether replies wait for room in the socket (true when the queue stops draining at once, false when it is
  // empty again), so that the server's loop watches the socket for room only then. Called with the queue's lock
  // held, from the replying thread or the loop, in the order of the changes.
  using WaitingForRoom = std::function<void(int fd, bool waiting)>;

  // `peerQueue` is shared by the peer's connections.
  AESendServerConnection(RLFileDescriptor fd, qint32 peerPid, qsizetype maximumQueuedBytes,
                         std::shared_ptr<AESendPeerQueue> peerQueue, WaitingForRoom waitingForRoom);
  ~AESendServerConnection();
  AESendServerConnection(const AESendServerConnection &) = delete;
  AESendServerConnection &operator=(const AESendServerConnection &) = delete;

  int fd() const { return m_fd.get(); }
  qint32 peerPid() const { return m_peerPid; }

  // Reads what the socket holds and hands every whole event to the handler, in order (the server's loop only).
  // False when the connection is to end: the peer closed it, sent a malformed frame or a reply, or its queue
  // overflowed.
  bool receive(const AESendServer::Handler &handler);
  // Hands the events of bytes read elsewhere to the handler, as receive() does with what it reads.
  bool dispatch(const char *bytes, qsizetype size, const AESendServer::Handler &handler);

  enum class Flush { Done, Waiting, Broken };
  // Writes queued replies as far as the socket takes them, without waiting.
  Flush flush();
  // Since when the queued replies have waited without the peer taking a byte; none with an empty queue.
  std::optional<Clock::time_point> stalledSince() const;
  qsizetype queuedBytes() const;

  // Queues the reply and writes what the socket takes at once. Any thread; nothing after close().
  void queueReply(qint32 returnID, const QByteArray &payload);
  // Shuts the socket down (the server's loop then sees it end); queued and later replies are dropped.
  void close();
  bool isClosed() const;

private:
  // The replies not yet written; writes to the socket happen under its lock too, so frames never interleave.
  struct Outgoing
  {
    std::deque<QByteArray> frames;
    qsizetype queuedBytes = 0;
    qsizetype writtenOfFirst = 0;
    std::optional<Clock::time_point> stalledSince;
    bool closed = false;
  };
  Flush writeQueued(Outgoing &outgoing) const;
  void dropQueued(Outgoing &outgoing) const;
  void tellWaiting(bool waiting) const;

  const RLFileDescriptor m_fd;
  const qint32 m_peerPid;
  const qsizetype m_maximumQueuedBytes;
  const std::shared_ptr<AESendPeerQueue> m_peerQueue;
  const WaitingForRoom m_waitingForRoom;
  AESend::FrameReader m_reader; // the server's loop only
  RLSynchronized<Outgoing> m_outgoing;
};

} // namespace velmora
