#pragma once

// The frames of the event delivery, as they travel on a connection (little-endian):
//
//   "VAEF" u16 version(1) u16 kind i32 returnID u32 length, then `length` payload bytes (at most 64 MiB)
//
// kind 1 is an event that wants a reply, 2 an event without, 3 a reply. The reader takes a byte stream in pieces of
// any size and hands out whole frames; a header it cannot accept makes the rest of the stream unreadable.

#include "foundation/core/RLResult.h"

#include <QByteArray>

#include <optional>

namespace velmora::AESend {

constexpr quint16 FrameVersion = 1;
constexpr qsizetype FrameHeaderSize = 16;
constexpr qsizetype MaximumPayload = 64 * 1024 * 1024;

enum class FrameKind : quint16 { EventWantsReply = 1, EventNoReply = 2, Reply = 3 };

struct Frame
{
  FrameKind kind = FrameKind::EventWantsReply;
  qint32 returnID = 0;
  QByteArray payload;
};

QByteArray frameBytes(FrameKind kind, qint32 returnID, const QByteArray &payload);

class FrameReader
{
public:
  void append(const char *bytes, qsizetype size);
  // The next whole frame, none while its bytes have not all arrived, or an error (ConnectionInvalid) for a header
  // of another magic, version or kind, or announcing more than MaximumPayload; the reader then stays broken.
  RLResult<std::optional<Frame>> next();
  // The bytes received and not yet handed out: at most a header and a payload, plus one appended piece.
  qsizetype buffered() const { return m_buffer.size() - m_offset; }
  bool isBroken() const { return m_broken; }

private:
  QByteArray m_buffer;
  qsizetype m_offset = 0;
  bool m_broken = false;
};

} // namespace velmora::AESend
