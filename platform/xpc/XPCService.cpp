#include "platform/xpc/XPCService.h"

#include "platform/xpc/XPCInterface.h"
#include "platform/xpc/XPCMessage_p.h"

#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// A reply to a peer that stopped reading must not hold the service for ever.
constexpr std::chrono::seconds ReplyWriteBound{30};

xpc::Message answer(const xpc::Message &request, const XPCInterface &interface, const XPCRequestHandler &handler)
{
  xpc::Message reply;
  reply.kind = xpc::Message::Kind::Reply;
  reply.id = request.id;
  if (auto checked = interface.checkValues(request.method, request.values, false); !checked) {
    reply.error = checked.error();
    return reply;
  }
  auto values = handler(request.method, request.values);
  if (!values) {
    reply.error = values.error();
    return reply;
  }
  if (auto checked = interface.checkValues(request.method, *values, true); !checked) {
    reply.error = checked.error();
    return reply;
  }
  reply.values = *values;
  return reply;
}

} // namespace

RLResult<> XPCServe(int fd, const XPCInterface &exportedInterface, const XPCRequestHandler &handler,
                    qsizetype maximumMessageBytes)
{
  xpc::FrameReader reader(maximumMessageBytes);
  char buffer[64 * 1024];
  for (;;) {
    for (;;) {
      auto payload = reader.next();
      if (!payload)
        return RLFailure(payload.error());
      if (!*payload)
        break;
      auto request = xpc::decodeMessage(**payload);
      if (!request)
        return RLFailure(request.error());
      if (request->kind != xpc::Message::Kind::Request)
        return RLFailure(XPCError(XPCErrorReplyInvalid, QStringLiteral("The client sent a reply.")));
      const xpc::Message reply = answer(*request, exportedInterface, handler);
      auto frame = xpc::encodeMessage(reply, maximumMessageBytes);
      if (!frame) {
        xpc::Message failed{xpc::Message::Kind::Reply, reply.id, {}, {}, frame.error()};
        frame = xpc::encodeMessage(failed, maximumMessageBytes);
        if (!frame)
          return RLFailure(frame.error());
      }
      if (auto written = xpc::writeAll(fd, *frame, std::chrono::steady_clock::now() + ReplyWriteBound); !written)
        return RLFailure(written.error());
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0)
      return {};
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno == ECONNRESET ? RLResult<>() : RLResult<>(RLFailure(RLError::POSIXError(errno)));
    }
    reader.append(buffer, n);
  }
}

int XPCServiceMain(const XPCInterface &exportedInterface, const XPCRequestHandler &handler)
{
  struct stat info
  {};
  if (::fstat(xpc::ServiceDescriptor, &info) != 0 || !S_ISSOCK(info.st_mode)) {
    std::fputs("This program is a service: it is started by the application that uses it.\n", stderr);
    return 64;
  }
  auto served = XPCServe(xpc::ServiceDescriptor, exportedInterface, handler);
  if (!served) {
    std::fprintf(stderr, "%s\n", qPrintable(served.error().localizedDescription()));
    return 1;
  }
  return 0;
}

} // namespace velmora
