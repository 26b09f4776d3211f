// Any bytes a peer may send, in pieces of any size, into one connection of the receiving side (the part of the
// server's loop that reads, dispatches and answers), over a socket pair. Every event that wants a reply is decoded
// and answered as an application does; the peer must receive exactly one well-formed reply per such event, in
// order, and nothing is dispatched after the connection gave up on the stream.

#include "appleevents/records/AEDataModel.h"
#include "platform/aesend/AESendServerConnection.h"

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

using namespace velmora;

namespace {

// Reads what the connection wrote to the peer and checks it against the return ids still expected.
void takeReplies(int peer, AESend::FrameReader &reader, QList<qint32> &expected)
{
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0)
      break;
    reader.append(chunk, n);
  }
  for (;;) {
    const RLResult<std::optional<AESend::Frame>> frame = reader.next();
    if (!frame)
      __builtin_trap(); // the server wrote a frame it would not read itself
    if (!*frame)
      return;
    if ((*frame)->kind != AESend::FrameKind::Reply || expected.isEmpty() || expected.takeFirst() != (*frame)->returnID)
      __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  const qsizetype piece = 1 + qsizetype(data[0]) * 29;
  const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets) != 0)
    return 0;
  const RLFileDescriptor peer(sockets[1]);
  auto connection =
      std::make_shared<AESendServerConnection>(RLFileDescriptor(sockets[0]), 0, AESend::MaximumPayload, nullptr);

  QList<qint32> expected;
  bool open = true;
  const AESendServer::Handler handler = [&](const AESendServer::Request &request) {
    if (!open)
      __builtin_trap(); // dispatched after the connection gave up
    if (!request.wantsReply)
      return;
    expected.append(request.returnID);
    const RLResult<AEDesc> event = AEUnflattenDesc(request.payload);
    AEDesc answer = AECreateAppleEvent(AE::kCoreEventClass, AE::kAEAnswer, AEDesc(), AEReturnID(request.returnID),
                                       AE::kAnyTransactionID);
    if (event)
      (void)AEPutParamDesc(answer, AE::keyDirectObject, *event);
    request.replier->reply(AEFlattenDesc(answer));
  };

  AESend::FrameReader replies;
  for (qsizetype at = 0; at < stream.size() && open; at += piece) {
    const qsizetype length = std::min(piece, stream.size() - at);
    if (::send(peer.get(), stream.constData() + at, size_t(length), MSG_NOSIGNAL) != length)
      break;
    open = connection->receive(handler);
    while (connection->flush() == AESendServerConnection::Flush::Waiting)
      takeReplies(peer.get(), replies, expected);
    takeReplies(peer.get(), replies, expected);
  }
  if (open && !expected.isEmpty())
    __builtin_trap(); // an event that wanted a reply got none
  return 0;
}
