/*
 * Turns Message structs into length-prefixed frames holding binary property lists and back,
 * collects frames from a byte stream, and writes bytes to a socket within a deadline.
 * encodeMessage keys values by position and drops absent ones. decodeMessage checks each field's
 * type and rebuilds the positional list, leaving gaps as invalid QVariants. FrameReader buffers
 * the bytes the caller appends and yields one payload per call to next; that payload is what
 * decodeMessage expects. writeAll is the only part that touches a descriptor.
 */
#include "platform/xpc/XPCMessage_p.h"

#include "foundation/runtime/RLPropertyList.h"
#include "platform/xpc/XPCInterface.h"

#include <QtEndian>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace velmora::xpc {

namespace {

// The four bytes at the start of each frame; together with the four-byte length they make up
// FrameHeaderSize.
const QByteArray Magic = QByteArrayLiteral("VXPC");
const QString KindKey = QStringLiteral("kind");
const QString IdKey = QStringLiteral("id");
const QString MethodKey = QStringLiteral("method");
const QString ArgumentsKey = QStringLiteral("arguments");
const QString ValuesKey = QStringLiteral("values");
const QString ErrorKey = QStringLiteral("error");
const QString RequestKind = QStringLiteral("request");
const QString ReplyKind = QStringLiteral("reply");

RLError damaged(const QString &what)
{
  return XPCError(XPCErrorReplyInvalid,
                  QStringLiteral("A message on the service connection is damaged: %1.").arg(what));
}

} // namespace

RLResult<QByteArray> encodeMessage(const Message &message, qsizetype maximumBytes)
{
  QVariantMap values;
  // Absent values are left out of the dictionary: values {"a", invalid, 3} become {"0": "a", "2":
  // 3}.
  for (qsizetype i = 0; i < message.values.size(); ++i)
    if (message.values.at(i).isValid())
      values.insert(QString::number(i), message.values.at(i));
  QVariantMap dictionary{{KindKey, message.kind == Message::Kind::Request ? RequestKind : ReplyKind},
                         {IdKey, message.id}};
  // A request always carries its arguments dictionary, even an empty one. A reply carries either
  // an error record or values, and values are ignored when an error is set.
  if (message.kind == Message::Kind::Request) {
    dictionary.insert(MethodKey, message.method);
    dictionary.insert(ArgumentsKey, values);
  } else if (message.error) {
    dictionary.insert(ErrorKey, XPCRecordFromError(message.error));
  } else {
    dictionary.insert(ValuesKey, values);
  }
  auto payload = RLPropertyList::dataFromValue(dictionary, RLPropertyListFormat::Binary);
  if (!payload)
    return RLFailure(payload.error());
  // The quint32 bound is checked as well because the header stores the length in four bytes, and a
  // larger size would wrap.
  if (payload->size() > maximumBytes || payload->size() > std::numeric_limits<quint32>::max())
    return RLFailure(XPCError(XPCErrorMessageTooLarge,
                              QStringLiteral("The message of %1 bytes is larger than the %2 bytes a connection takes.")
                                  .arg(payload->size())
                                  .arg(maximumBytes)));
  QByteArray frame = Magic;
  // Example: a 300-byte payload gives the header bytes "VXPC" 2C 01 00 00 and a 308-byte frame.
  const quint32 length = qToLittleEndian(quint32(payload->size()));
  frame.append(reinterpret_cast<const char *>(&length), sizeof length);
  frame.append(*payload);
  return frame;
}

RLResult<Message> decodeMessage(const QByteArray &payload)
{
  RLPropertyListFormat format = RLPropertyListFormat::XML;
  auto value = RLPropertyList::valueFromData(payload, &format);
  if (!value)
    return RLFailure(damaged(QStringLiteral("not a property list")));
  // Only binary property lists are accepted, so any other form is refused as damaged even when it
  // parses.
  if (format != RLPropertyListFormat::Binary || value->typeId() != QMetaType::QVariantMap)
    return RLFailure(damaged(QStringLiteral("not a binary dictionary")));
  const QVariantMap dictionary = value->toMap();
  Message message;
  const QString kind = dictionary.value(KindKey).toString();
  const QVariant id = dictionary.value(IdKey);
  // Only a LongLong id is accepted; an id of any other type in the decoded dictionary is refused.
  if (id.typeId() != QMetaType::LongLong)
    return RLFailure(damaged(QStringLiteral("no request id")));
  message.id = id.toLongLong();
  QVariant values;
  if (kind == RequestKind) {
    message.kind = Message::Kind::Request;
    const QVariant method = dictionary.value(MethodKey);
    if (method.typeId() != QMetaType::QString || method.toString().isEmpty())
      return RLFailure(damaged(QStringLiteral("a request without a name")));
    message.method = method.toString();
    values = dictionary.value(ArgumentsKey);
  } else if (kind == ReplyKind) {
    message.kind = Message::Kind::Reply;
    // An error reply returns at once without reading values. A malformed error record still yields
    // a message, whose error is then the reply-invalid one from XPCErrorFromRecord.
    if (dictionary.contains(ErrorKey)) {
      message.error = XPCErrorFromRecord(dictionary.value(ErrorKey));
      return message;
    }
    values = dictionary.value(ValuesKey);
  } else {
    return RLFailure(damaged(QStringLiteral("an unknown kind")));
  }
  // A request without an arguments dictionary, or a reply without values, is damaged. An empty
  // dictionary is fine and gives no values.
  if (values.typeId() != QMetaType::QVariantMap)
    return RLFailure(damaged(QStringLiteral("no values")));
  const QVariantMap byPosition = values.toMap();
  // Positions are small: the interface check refuses more values than a request declares.
  constexpr qsizetype MaximumPositions = 64;
  for (auto it = byPosition.cbegin(); it != byPosition.cend(); ++it) {
    bool ok = false;
    const int position = it.key().toInt(&ok);
    // The round trip through QString::number rejects keys that toInt accepts but encodeMessage
    // never writes, such as "01" or "+1". The bound of 64 keeps resize from allocating a huge list
    // for a key like "1000000".
    if (!ok || position < 0 || position >= MaximumPositions || QString::number(position) != it.key())
      return RLFailure(damaged(QStringLiteral("a value at no position")));
    // Keys come in string order ("10" before "2"), so the list grows to the highest position seen
    // and gaps stay invalid. For example, {"2": x} gives {invalid, invalid, x}.
    if (message.values.size() <= position)
      message.values.resize(position + 1);
    message.values[position] = it.value();
  }
  return message;
}

RLResult<std::optional<QByteArray>> FrameReader::next()
{
  // Nothing is consumed until a whole header is present.
  if (m_buffer.size() < FrameHeaderSize)
    return std::optional<QByteArray>();
  // A wrong magic fails as soon as the header is buffered. The buffer is kept, so every later call
  // fails the same way.
  if (!m_buffer.startsWith(Magic))
    return RLFailure(damaged(QStringLiteral("a frame of another kind")));
  const quint32 length = qFromLittleEndian<quint32>(m_buffer.constData() + Magic.size());
  // The length is checked before the payload arrives, so an oversized announcement fails without
  // waiting for its bytes.
  if (qsizetype(length) > m_maximumBytes)
    return RLFailure(XPCError(XPCErrorMessageTooLarge,
                              QStringLiteral("A message of %1 bytes is larger than the %2 bytes a connection takes.")
                                  .arg(length)
                                  .arg(m_maximumBytes)));
  if (m_buffer.size() < FrameHeaderSize + qsizetype(length))
    return std::optional<QByteArray>();
  QByteArray payload = m_buffer.mid(FrameHeaderSize, length);
  // Only the returned frame is removed. Bytes of following frames stay for the next call, so the
  // caller loops on next until it yields none.
  m_buffer.remove(0, FrameHeaderSize + length);
  return std::optional<QByteArray>(std::move(payload));
}

RLResult<> writeAll(int fd, const QByteArray &bytes, std::chrono::steady_clock::time_point deadline)
{
  qsizetype written = 0;
  while (written < bytes.size()) {
    // Never blocking, whatever the descriptor's mode: a peer that stops reading must not outlast the deadline.
    const ssize_t n =
        ::send(fd, bytes.constData() + written, size_t(bytes.size() - written), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A positive count may be partial, and the loop sends the rest. MSG_NOSIGNAL makes a closed
    // peer fail with EPIPE instead of raising SIGPIPE.
    if (n > 0) {
      written += n;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    // A zero return, or EAGAIN/EWOULDBLOCK, means the socket has no room; the code falls through
    // to wait for it.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return RLFailure(RLError::POSIXError(errno));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return RLFailure(XPCError(XPCErrorTimedOut, QStringLiteral("The service did not take the message in time.")));
    pollfd item{fd, POLLOUT, 0};
    // One millisecond is added so that the truncated remaining time still reaches the deadline,
    // and 60000 caps the int timeout. An interrupted or timed-out poll just loops back to send and
    // to the deadline check.
    if (::poll(&item, 1, int(std::min<qint64>(left.count() + 1, 60000))) < 0 && errno != EINTR)
      return RLFailure(RLError::POSIXError(errno));
  }
  return {};
}

} // namespace velmora::xpc
