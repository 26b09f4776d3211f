/*
 * Encodes and decodes the frames of the event transport. frameBytes writes the magic, version,
 * kind, return id and payload length little-endian ahead of the payload. FrameReader keeps
 * received bytes in one buffer with a read offset, so next() hands out frames without moving
 * memory, and append() compacts the buffer only when new bytes arrive.
 */
#include "platform/aesend/AESendFrames.h"

#include "platform/aesend/AESendTransport.h"

#include <QtEndian>

#include <cstring>

namespace velmora::AESend {

QByteArray frameBytes(FrameKind kind, qint32 returnID, const QByteArray &payload)
{
  QByteArray out(FrameHeaderSize, Qt::Uninitialized);
  std::memcpy(out.data(), "VAEF", 4);
  qToLittleEndian<quint16>(FrameVersion, out.data() + 4);
  qToLittleEndian<quint16>(quint16(kind), out.data() + 6);
  qToLittleEndian<qint32>(returnID, out.data() + 8);
  qToLittleEndian<quint32>(quint32(payload.size()), out.data() + 12);
  out.append(payload);
  return out;
}

void FrameReader::append(const char *bytes, qsizetype size)
{
  // Once broken, the reader ignores all input: the stream has no frame boundary left to start
  // again from.
  if (m_broken || size <= 0)
    return;
  // Drop what was handed out before growing, so the buffer holds only what is still to be read.
  if (m_offset > 0) {
    m_buffer.remove(0, m_offset);
    m_offset = 0;
  }
  m_buffer.append(bytes, size);
}

RLResult<std::optional<Frame>> FrameReader::next()
{
  if (m_broken)
    return RLFailure(RLError::carbonError(ConnectionInvalid));
  const qsizetype available = m_buffer.size() - m_offset;
  if (available < FrameHeaderSize)
    return std::optional<Frame>();
  const char *header = m_buffer.constData() + m_offset;
  const quint16 kind = qFromLittleEndian<quint16>(header + 6);
  const quint32 length = qFromLittleEndian<quint32>(header + 12);
  if (std::memcmp(header, "VAEF", 4) != 0 || qFromLittleEndian<quint16>(header + 4) != FrameVersion ||
      kind < quint16(FrameKind::EventWantsReply) || kind > quint16(FrameKind::Reply) ||
      length > quint32(MaximumPayload)) {
    m_broken = true;
    m_buffer.clear();
    m_offset = 0;
    return RLFailure(RLError::carbonError(ConnectionInvalid));
  }
  // Example: 20 bytes are available and the header announces 10; 20 - 16 = 4 < 10, so the frame
  // waits for more bytes.
  if (available - FrameHeaderSize < qsizetype(length))
    return std::optional<Frame>();
  Frame frame;
  frame.kind = FrameKind(kind);
  frame.returnID = qFromLittleEndian<qint32>(header + 8);
  frame.payload = m_buffer.mid(m_offset + FrameHeaderSize, length);
  m_offset += FrameHeaderSize + length;
  // Clearing once everything is consumed keeps delivered bytes from sitting in the buffer until
  // the next append.
  if (m_offset == m_buffer.size()) {
    m_buffer.clear();
    m_offset = 0;
  }
  return std::optional<Frame>(std::move(frame));
}

} // namespace velmora::AESend
