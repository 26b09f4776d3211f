#pragma once

// Delivery of flattened events between the user's processes.
//
// Every application that answers events listens on a Unix-domain socket "<runtime>/aesend/<pid>.sock" (mode
// 0600, in the user's private runtime folder) and serves only peers of its own user. A sender names the target by
// process id, or by bundle identifier through the workspace's list of running applications.
//
// Replies come back on the connection that carried the event and are handed to the reply port named in the send:
// a synchronous send waits on its port for the reply with its return id; a reply nobody waits for goes to the
// port's handler, or is dropped. A port's connections are its own, so replies for one thread never reach another.
//
// The frames are in AESendFrames.h. A reply never waits for a peer that does not read its replies: the receiving side
// queues it, and ends the connection of a peer that lets its queue outgrow its bound (per connection, and over all
// the peer's connections) or stall.

#include "foundation/core/RLResult.h"
#include "platform/aesend/AESendFrames.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace velmora {

using AESendPort = quint32;

namespace AESend {

// Failures are errors of the OSStatus domain with one of these codes.
enum Status : qint32 {
  NoError = 0,
  ParamError = -50,
  MemoryFull = -108,
  ProcessNotFound = -600,
  ConnectionInvalid = -609,
  TimedOut = -1712,
};

enum Mode : qint32 { NoReply = 1, QueueReply = 2, WaitReply = 3 };

struct Target
{
  qint32 pid = 0;
  QString bundleIdentifier; // used when pid is 0
};

// A reply, or (failed) the news that the reply of a queued send will never come because the connection broke.
struct Incoming
{
  qint32 returnID = 0;
  RLResult<QByteArray> reply;
};

using PortHandler = std::function<void(const Incoming &incoming)>;

// Ports are process-unique numbers, never 0.
RLResult<AESendPort> allocatePort();
void deallocatePort(AESendPort port);
// The process's default port (for sends that name none).
AESendPort defaultPort();
// Handlers run one at a time on the transport's delivery thread, never on the thread that reads the sockets, so a
// handler may itself send and wait.
void setPortHandler(AESendPort port, PortHandler handler);

// The pid of the target's process, or 0 when it does not run.
qint32 resolveTarget(const Target &target);
RLResult<QString> socketFolder();
RLResult<QString> socketPathForPid(qint32 pid);

// Sends one frame. With WaitReply, blocks until the reply with `returnID` arrives on `port` and answers it, or
// fails when the connection breaks (ConnectionInvalid) or `timeoutMs` passes (TimedOut; a negative time-out waits
// forever). Other modes answer an empty payload once the frame is written. The time-out covers the whole send: a
// listener whose backlog is full is tried again until it passes, and so is a peer that takes the frame slowly.
RLResult<QByteArray> send(const Target &target, AESendPort port, qint32 returnID, const QByteArray &payload, Mode mode,
                          qint64 timeoutMs);

} // namespace AESend

// The receiving side: one per application.
class AESendServer
{
public:
  class Replier
  {
  public:
    virtual ~Replier() = default;
    // Sends the reply (once; later calls and calls after the sender went away do nothing). Any thread.
    virtual void reply(const QByteArray &payload) = 0;
  };

  struct Request
  {
    qint32 returnID = 0;
    bool wantsReply = true;
    QByteArray payload;
    std::shared_ptr<Replier> replier;
  };

  // Runs on the server's own loop, one request at a time; may keep the replier to answer later.
  using Handler = std::function<void(const Request &request)>;

  struct Limits
  {
    // Connections one peer process may hold at once; further ones are closed as they arrive.
    int connectionsPerPeer = 128;
    // Reply bytes one connection may have waiting for its peer to read them; a reply beyond ends the connection.
    qsizetype queuedBytesPerConnection = AESend::MaximumPayload + AESend::FrameHeaderSize;
    // Reply bytes waiting on all the connections of one peer process together; the reply that would pass it ends
    // its connection.
    qsizetype queuedBytesPerPeer = 2 * (AESend::MaximumPayload + AESend::FrameHeaderSize);
    // How long waiting replies may go without the peer taking a byte before its connection is ended.
    std::chrono::milliseconds stalledPeerTimeout{30000};
    // The first pause of accepting when the process has no descriptor left; it doubles up to the maximum.
    std::chrono::milliseconds acceptBackoff{50};
    std::chrono::milliseconds maximumAcceptBackoff{1000};
  };

  AESendServer();
  ~AESendServer();
  AESendServer(const AESendServer &) = delete;
  AESendServer &operator=(const AESendServer &) = delete;

  // Listens on the process's socket and enters the process in the workspace's registry under the identifier.
  RLResult<> start(const QString &bundleIdentifier, const QString &name, Handler handler);
  void stop();
  // Before start().
  void setLimits(const Limits &limits);

private:
  struct Private;
  std::unique_ptr<Private> d;
};

} // namespace velmora
