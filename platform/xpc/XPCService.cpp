/*
 * Runs the service end of a connection. readRequests reads frames from the descriptor, decodes
 * each request, checks it against the exported interface and hands it to the handler with an
 * XPCReply bound to its id. All replies go through one shared ReplyChannel, which checks reply
 * values against its own copy of the interface, encodes them and writes under a lock. A write
 * failure closes the channel and shuts the socket down, which ends the reading loop. XPCServeAsync
 * closes the channel once reading ends, so later replies are dropped; XPCServe and the two main
 * functions wrap it.
 */
#include "platform/xpc/XPCService.h"

#include "foundation/core/RLSynchronized.h"
#include "platform/xpc/XPCInterface.h"
#include "platform/xpc/XPCMessage_p.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// A reply to a peer that stopped reading must not hold the service for ever.
constexpr std::chrono::seconds ReplyWriteBound{30};

bool peerLeft(const RLError &error)
{
  // A broken pipe or reset means the client went away. Such write failures end serving but are not
  // reported as its failure.
  return error.domain() == NSPOSIXErrorDomain && (error.code() == EPIPE || error.code() == ECONNRESET);
}

// Where the replies of one served connection go. Shared by the reading loop and every reply still to come, which may
// outlive the loop: it keeps its own copy of the interface, and once closed it never touches the descriptor again.
class ReplyChannel
{
public:
  ReplyChannel(int fd, const XPCInterface &interface, qsizetype maximumBytes)
      : m_fd(fd), m_interface(interface), m_maximumBytes(maximumBytes)
  {}

  void send(qint64 id, const QString &method, RLResult<QVariantList> values)
  {
    xpc::Message reply;
    reply.kind = xpc::Message::Kind::Reply;
    reply.id = id;
    // A failed handler result, or values that break the declared reply classes, goes out as an
    // error reply under the same id.
    if (!values)
      reply.error = values.error();
    else if (auto checked = m_interface.checkValues(method, *values, true); !checked)
      reply.error = checked.error();
    else
      reply.values = std::move(*values);
    auto frame = xpc::encodeMessage(reply, m_maximumBytes);
    // A reply that cannot be encoded, for example one over the size limit, is replaced by an error
    // reply carrying the encoding error. If even that fails, frame stays an error and the write
    // step closes the channel with it.
    if (!frame) {
      xpc::Message failed{xpc::Message::Kind::Reply, id, {}, {}, frame.error()};
      frame = xpc::encodeMessage(failed, m_maximumBytes);
    }
    // The lock keeps the frames of concurrent senders whole, and a close from slipping in between the check and the
    // write.
    m_state.write([&](State &s) {
      if (s.closed)
        return;
      RLResult<> written = frame ? xpc::writeAll(m_fd, *frame, std::chrono::steady_clock::now() + ReplyWriteBound)
                                 : RLResult<>(RLFailure(frame.error()));
      if (written)
        return;
      // The channel is marked closed before the shutdown so that no later send touches the
      // descriptor.
      s.closed = true;
      if (!peerLeft(written.error()))
        s.failure = written.error();
      // Wakes the reading loop, which then ends.
      ::shutdown(m_fd, SHUT_RDWR);
    });
  }

  // After this returns nothing more is written; answers the write failure that ended serving, if one did.
  RLError close()
  {
    // The failure stays default-constructed when no write failed, and XPCServeAsync then returns
    // the reading result instead.
    return m_state.write([](State &s) {
      s.closed = true;
      return s.failure;
    });
  }

private:
  const int m_fd;
  // The interface is held by value so that replies made after XPCServeAsync has returned do not
  // refer to the caller's interface.
  const XPCInterface m_interface;
  const qsizetype m_maximumBytes;
  struct State
  {
    bool closed = false;
    RLError failure;
  };
  RLSynchronized<State> m_state;
};

XPCReply replyTo(const std::shared_ptr<ReplyChannel> &channel, qint64 id, const QString &method)
{
  // The flag is shared by every copy of the returned function. Copies of one reply therefore send
  // at most once, and later calls are ignored.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [channel, id, method, answered](RLResult<QVariantList> values) {
    if (!answered->exchange(true))
      channel->send(id, method, std::move(values));
  };
}

RLResult<> readRequests(int fd, const XPCInterface &exportedInterface, const XPCAsyncRequestHandler &handler,
                        const std::shared_ptr<ReplyChannel> &replies, qsizetype maximumMessageBytes)
{
  xpc::FrameReader reader(maximumMessageBytes);
  char buffer[64 * 1024];
  for (;;) {
    // Every complete frame already buffered is handled before the next read. A damaged frame or a
    // decode error ends serving with that error.
    for (;;) {
      auto payload = reader.next();
      if (!payload)
        return RLFailure(payload.error());
      if (!*payload)
        break;
      auto request = xpc::decodeMessage(**payload);
      if (!request)
        return RLFailure(request.error());
      // A reply from the client breaks the protocol and ends serving.
      if (request->kind != xpc::Message::Kind::Request)
        return RLFailure(XPCError(XPCErrorReplyInvalid, QStringLiteral("The client sent a reply.")));
      XPCReply reply = replyTo(replies, request->id, request->method);
      // A request that fails the interface check is answered with the error at once and never
      // reaches the handler.
      if (auto checked = exportedInterface.checkValues(request->method, request->values, false); !checked)
        reply(RLFailure(checked.error()));
      else
        handler(request->method, request->values, std::move(reply));
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Zero bytes means the peer closed its end, or the channel shut the socket after a write
    // failure. Both end reading with success, and XPCServeAsync reports the write failure it gets
    // from close().
    if (n == 0)
      return {};
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // A reset by the peer counts as an ordinary end.
      return errno == ECONNRESET ? RLResult<>() : RLResult<>(RLFailure(RLError::POSIXError(errno)));
    }
    reader.append(buffer, n);
  }
}

int serviceMain(const std::function<RLResult<>(int fd)> &serve)
{
  struct stat info
  {};
  // Descriptor 3 must be a socket; this tells a program started by a connection from one run by
  // hand.
  if (::fstat(xpc::ServiceDescriptor, &info) != 0 || !S_ISSOCK(info.st_mode)) {
    std::fputs("This program is a service: it is started by the application that uses it.\n", stderr);
    return 64;
  }
  auto served = serve(xpc::ServiceDescriptor);
  if (!served) {
    std::fprintf(stderr, "%s\n", qPrintable(served.error().localizedDescription()));
    return 1;
  }
  return 0;
}

} // namespace

RLResult<> XPCServeAsync(int fd, const XPCInterface &exportedInterface, const XPCAsyncRequestHandler &handler,
                         qsizetype maximumMessageBytes)
{
  auto replies = std::make_shared<ReplyChannel>(fd, exportedInterface, maximumMessageBytes);
  const RLResult<> read = readRequests(fd, exportedInterface, handler, replies, maximumMessageBytes);
  // Closing before returning ensures the descriptor is not written again, so the caller may close
  // fd. A write failure takes precedence over the reading result.
  const RLError writeFailure = replies->close();
  if (writeFailure)
    return RLFailure(writeFailure);
  return read;
}

RLResult<> XPCServe(int fd, const XPCInterface &exportedInterface, const XPCRequestHandler &handler,
                    qsizetype maximumMessageBytes)
{
  return XPCServeAsync(
      fd, exportedInterface,
      [&handler](const QString &method, const QVariantList &arguments, const XPCReply &reply) {
        // The answer is sent before the wrapper returns, so the next request is read only
        // afterwards.
        reply(handler(method, arguments));
      },
      maximumMessageBytes);
}

int XPCServiceMain(const XPCInterface &exportedInterface, const XPCRequestHandler &handler)
{
  return serviceMain([&](int fd) { return XPCServe(fd, exportedInterface, handler); });
}

int XPCServiceMainAsync(const XPCInterface &exportedInterface, const XPCAsyncRequestHandler &handler)
{
  return serviceMain([&](int fd) { return XPCServeAsync(fd, exportedInterface, handler); });
}

} // namespace velmora
