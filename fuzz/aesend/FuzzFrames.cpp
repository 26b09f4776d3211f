// Any bytes, in pieces of any size, into the frame reader of the event delivery: it must hand out whole frames that
// are exactly the bytes it was given, never buffer more than a frame and a piece, and stay broken once it refused a
// header.

#include "platform/aesend/AESendFrames.h"

#include <cstddef>
#include <cstdint>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  // The first byte chooses the size of the pieces the stream arrives in.
  const qsizetype piece = 1 + qsizetype(data[0]) * 7;
  const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

  AESend::FrameReader reader;
  QByteArray handedOut;
  bool broken = false;
  for (qsizetype at = 0; at < stream.size() && !broken; at += piece) {
    const qsizetype length = std::min(piece, stream.size() - at);
    reader.append(stream.constData() + at, length);
    for (;;) {
      const RLResult<std::optional<AESend::Frame>> frame = reader.next();
      if (!frame) {
        broken = true;
        break;
      }
      if (!*frame)
        break;
      if ((*frame)->payload.size() > AESend::MaximumPayload)
        __builtin_trap();
      handedOut += AESend::frameBytes((*frame)->kind, (*frame)->returnID, (*frame)->payload);
    }
    if (reader.buffered() > AESend::FrameHeaderSize + AESend::MaximumPayload + length)
      __builtin_trap();
  }
  // The frames handed out are the stream's own bytes, in order; what is left waits in the reader.
  if (!stream.startsWith(handedOut))
    __builtin_trap();
  if (!broken && handedOut.size() + reader.buffered() != stream.size())
    __builtin_trap();
  if (broken && (reader.next() || reader.buffered() != 0 || !reader.isBroken()))
    __builtin_trap();
  return 0;
}
