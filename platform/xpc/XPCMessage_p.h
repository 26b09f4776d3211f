#pragma once

// The messages of a service connection as they travel on its socket:
//
//   "VXPC" u32 length (little-endian), then `length` bytes of a binary property list
//
// The property list is a dictionary: "kind" ("request" or "reply"), "id" (the request id, which the reply
// repeats), for a request "method" and "arguments", for a reply "values" or "error" (an error record). Values are a
// dictionary keyed by position ("0", "1", …) so that absent values can be left out.

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <chrono>
#include <optional>

namespace velmora::xpc {

constexpr qsizetype FrameHeaderSize = 8;
// The largest message a connection accepts unless told otherwise.
constexpr qsizetype DefaultMaximumMessageBytes = 16 * 1024 * 1024;
// The descriptor on which a started service finds its end of the socket pair.
constexpr int ServiceDescriptor = 3;

struct Message
{
  enum class Kind { Request, Reply };
  Kind kind = Kind::Request;
  qint64 id = 0;
  QString method;      // requests
  QVariantList values; // arguments of a request, values of a reply (invalid for absent ones)
  RLError error;       // a reply that failed
};

// The bytes of a whole frame; fails with XPCErrorMessageTooLarge above `maximumBytes`.
RLResult<QByteArray> encodeMessage(const Message &message, qsizetype maximumBytes);
RLResult<Message> decodeMessage(const QByteArray &payload);

// Collects frames from a byte stream read in pieces of any size.
class FrameReader
{
public:
  explicit FrameReader(qsizetype maximumBytes) : m_maximumBytes(maximumBytes) {}
  void append(const char *bytes, qsizetype size) { m_buffer.append(bytes, size); }
  // The payload of the next whole frame, none while it has not all arrived, or an error for a header of another
  // magic or announcing more than the limit (the stream is then unreadable).
  RLResult<std::optional<QByteArray>> next();

private:
  qsizetype m_maximumBytes;
  QByteArray m_buffer;
};

// Writes all bytes to a socket, blocking or not, waiting for room at most until `deadline`. Fails with the system's
// error, or XPCErrorTimedOut when the peer does not take them in time.
RLResult<> writeAll(int fd, const QByteArray &bytes, std::chrono::steady_clock::time_point deadline);

} // namespace velmora::xpc
