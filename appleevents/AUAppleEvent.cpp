/*
 * Builds, addresses and sends events and routes their replies back to the sender. A synchronous
 * send goes through sendWithMode, which retries time-outs and lost connections and then wraps the
 * reply record as an event. An asynchronous send registers the event in a process-wide table keyed
 * by return id, writes the library's reply port into the event and sends it without waiting. The
 * port handlers, installed once on the first asynchronous send, take the event out of that table
 * and call its completion handler. AESendMessage turns the event's address, return id and
 * reply-port attributes into a transport target, a port and a mode.
 */
#include "appleevents/AUAppleEvent.h"

#include "appleevents/AESendThreadSafe.h"
#include "appleevents/AUTexts_p.h"

#include "foundation/runtime/RLMainThread.h"
#include "platform/aesend/AESendTransport.h"

#include <QHash>

#include <atomic>
#include <cstring>

namespace velmora {

namespace {

// fetch_add on an atomic integer wraps, so after 32767 the ids go on from -32768. Each constructed
// event takes one id, even if it is never sent.
std::atomic<qint16> gUniqueReturnID{1};

// Both settings are process-wide and read under the slot's lock. An unset retry source makes
// sendRetryCount fall back to AUDefaultSendRetryCount.
RLSynchronized<AUAppleEvent::LoggingHandler> gLoggingHandler;
RLSynchronized<std::function<int()>> gRetrySource;

// The pending asynchronous events by return id.
using ReplyTable = RLSynchronized<QHash<qint16, std::shared_ptr<AUAppleEvent>>>;

// Created on first use; the initialisation of a function-local static runs only once, even when
// several threads get here together.
ReplyTable &replyEventTable()
{
  static ReplyTable *table = new ReplyTable; // reached by the reply thread until the process ends
  return *table;
}

// Declared ahead of setUpReplyPorts, which installs them before they are defined.
void handleAsyncReply(const AESend::Incoming &incoming);
void handleAnswerEvent(const AESend::Incoming &incoming);

// Stays 0 when no port could be allocated. Asynchronous events then carry no reply-port attribute,
// and their replies come in on the default port.
AESendPort gEventReplyPort = 0;
// Makes setUpReplyPorts run once, on the first asynchronous send from any thread.
std::once_flag gReplyPortReady;

void setUpReplyPorts()
{
  // value_or(0) turns a failed allocation into 0, which skips the handler below.
  gEventReplyPort = AESend::allocatePort().value_or(0);
  if (gEventReplyPort != 0)
    AESend::setPortHandler(gEventReplyPort, handleAsyncReply);
  // Replies to events that named no reply port arrive on the default port and are answered on the main thread.
  AESend::setPortHandler(AESend::defaultPort(), [](const AESend::Incoming &incoming) {
    // The incoming message is captured by value, because this handler has returned by the time the
    // main thread runs the lambda.
    RLPostToMainThread([incoming] { handleAnswerEvent(incoming); });
  });
}

// Removes and answers the entry, or a null pointer when the id is unknown. Because the entry is
// gone afterwards, each pending event reaches a completion handler at most once through these
// paths.
std::shared_ptr<AUAppleEvent> takePending(qint16 returnID)
{
  return replyEventTable().write([&](auto &events) { return events.take(returnID); });
}

// A broken connection fails the pending event it carried, on either port.
void failPendingOnLostConnection(qint16 returnID)
{
  // Does nothing when the event was already answered or cancelled.
  auto event = takePending(returnID);
  if (!event)
    return;
  if (auto handler = event->asyncCompletionHandler())
    handler(nullptr, RLError(NSOSStatusErrorDomain, AE::connectionInvalid,
                             {{NSLocalizedDescriptionKey,
                               AULocalizedStringWithID(199, QStringLiteral("Async Apple event returned error %d (%@)"),
                                                       {AE::connectionInvalid, event->description()})}}));
}

// Replies on the library's own port: matched to the pending event by return id. A reply that cannot be read is
// outside input: it fails the event it belongs to and never stops the process.
void handleAsyncReply(const AESend::Incoming &incoming)
{
  // A message without a reply body stands for a broken connection. The transport's return id then
  // names the event to fail.
  if (!incoming.reply) {
    failPendingOnLostConnection(qint16(incoming.returnID));
    return;
  }
  RLResult<AEDesc> decoded = AEDecodeMessage(*incoming.reply);
  std::shared_ptr<AUAppleEvent> reply;
  if (decoded)
    reply = std::make_shared<AUAppleEvent>(std::move(*decoded));
  // A decoded reply is matched by its own return-id attribute. An undecodable one falls back to
  // the id the transport reported.
  const qint16 returnID = reply ? reply->returnID() : qint16(incoming.returnID);
  auto event = takePending(returnID);
  const qint64 status = decoded ? 0 : decoded.error().code();
  // A reply for an unknown or cancelled id is dropped. Only an undecodable one is logged.
  if (!event) {
    if (!decoded)
      AEDebugLog(QStringLiteral("apple_events"), QStringLiteral("Could not decode Apple event (%d)"), {status});
    return;
  }
  auto handler = event->asyncCompletionHandler();
  // The event has already left the table, so an event without a handler is simply forgotten.
  if (!handler)
    return;
  if (!decoded) {
    handler(nullptr,
            RLError(NSOSStatusErrorDomain, status,
                    {{NSLocalizedDescriptionKey,
                      AULocalizedStringWithKey(QStringLiteral("AUAppleEvent.decodeErrored.description"),
                                               QStringLiteral("Could not decode Apple event (%d)"), {status})}}));
    return;
  }
  handler(reply, RLError());
}

// Replies on the default port, on the main thread.
void handleAnswerEvent(const AESend::Incoming &incoming)
{
  if (!incoming.reply) {
    failPendingOnLostConnection(qint16(incoming.returnID));
    return;
  }
  // Unlike the library's own port, an undecodable message here fails no pending event; it is
  // ignored.
  RLResult<AEDesc> decoded = AEDecodeMessage(*incoming.reply);
  if (!decoded)
    return;
  auto reply = std::make_shared<AUAppleEvent>(std::move(*decoded));
  AEDebugLog(QStringLiteral("apple_events"), QStringLiteral("Reply async: %@"), {reply->description()});
  // Without a return-id attribute, returnID() would answer 0. Such a reply is skipped instead of
  // being matched against id 0.
  if (!reply->attributeForKeyword(AE::keyReturnIDAttr))
    return;
  auto event = takePending(reply->returnID());
  if (event)
    if (auto handler = event->asyncCompletionHandler())
      handler(reply, RLError());
}

// Converts sixtieth-of-a-second ticks into milliseconds. For example, 120 ticks is 120 * 1000 / 60
// = 2000 ms. The qint64 product keeps large tick counts from overflowing. kNoTimeOut is passed on
// as -1; the default and every other negative value become 60000 ms.
qint64 timeoutMilliseconds(qint32 ticks)
{
  if (ticks == AE::kNoTimeOut)
    return -1;
  if (ticks == AE::kAEDefaultTimeout || ticks < 0)
    return 60 * 1000;
  return qint64(ticks) * 1000 / 60;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

RLResult<AEDesc> AEDecodeMessage(const QByteArray &message)
{
  // Accepts only a record typed as an event whose data node is an event node; anything else is
  // errAECorruptData.
  RLResult<AEDesc> decoded = AEUnflattenDesc(message);
  if (!decoded)
    return decoded;
  if (decoded->descriptorType != AE::typeAppleEvent || !decoded->dataHandle ||
      decoded->dataHandle->kind != AEDescNode::Event)
    return RLFailure(RLError::carbonError(AE::errAECorruptData));
  return decoded;
}

RLResult<AEDesc> AESendMessage(const AEDesc &event, AESendMode sendMode, qint32 timeoutTicks)
{
  // Without a usable address the send fails as procNotFound before anything reaches the transport.
  const RLResult<AEDesc> addressDesc = AEGetAttributeDesc(event, AE::keyAddressAttr, AE::typeWildCard);
  if (!addressDesc)
    return RLFailure(RLError::carbonError(AE::procNotFound));
  AESend::Target target;
  const QByteArray addressBytes = AEGetDescData(*addressDesc);
  // A bundle id is read as UTF-8 text. A process id must be exactly 4 bytes and is copied in host
  // byte order. Every other address type is procNotFound.
  if (addressDesc->descriptorType == AE::typeApplicationBundleID)
    target.bundleIdentifier = QString::fromUtf8(addressBytes);
  else if (addressDesc->descriptorType == AE::typeKernelProcessID && addressBytes.size() == 4)
    std::memcpy(&target.pid, addressBytes.constData(), 4);
  else
    return RLFailure(RLError::carbonError(AE::procNotFound));

  // An event without a return-id attribute is sent with id 0.
  qint16 returnID = 0;
  if (const RLResult<AEDesc> returnIDDesc = AEGetAttributeDesc(event, AE::keyReturnIDAttr, AE::typeSInt16))
    std::memcpy(&returnID, AEGetDescData(*returnIDDesc).constData(), 2);

  // A reply port is used only when the attribute is a Mach port of exactly 4 bytes; otherwise 0
  // goes to the transport.
  AESendPort port = 0;
  if (const RLResult<AEDesc> portDesc = AEGetAttributeDesc(event, AE::keyReplyPortAttr, AE::typeWildCard);
      portDesc && portDesc->descriptorType == AE::typeMachPort && AEGetDescDataSize(*portDesc) == 4)
    std::memcpy(&port, AEGetDescData(*portDesc).constData(), 4);

  AESend::Mode mode;
  // Only the two low bits of the mode choose the reply mode. Any value other than wait or queue
  // sends without a reply.
  switch (sendMode & 3) {
  case AE::kAEWaitReply:
    mode = AESend::WaitReply;
    break;
  case AE::kAEQueueReply:
    mode = AESend::QueueReply;
    break;
  default:
    mode = AESend::NoReply;
    break;
  }
  const RLResult<QByteArray> replyBytes =
      AESend::send(target, port, returnID, AEFlattenDesc(event), mode, timeoutMilliseconds(timeoutTicks));
  if (!replyBytes)
    return RLFailure(replyBytes.error());
  // Non-waiting modes answer the null record without reading any reply bytes.
  if (mode != AESend::WaitReply)
    return AENullDesc();
  return AEDecodeMessage(*replyBytes);
}

void AEDebugLog(const QString &category, const QString &format, const QVariantList &arguments)
{
  // Takes a local copy of the handler, then calls that copy.
  const AUAppleEvent::LoggingHandler handler = gLoggingHandler.get();
  if (handler)
    handler(category, format, arguments);
}

bool rl_isAppleEventCrashError(const RLError &error)
{
  return error.domain() == NSOSStatusErrorDomain &&
         (error.code() == AE::procNotFound || error.code() == AE::connectionInvalid);
}

// ---------------------------------------------------------------------------------------------------------------
// AUAppleEvent

AUAppleEvent::AUAppleEvent(AEDesc desc) : AUDescriptor(std::move(desc))
{}

AUAppleEvent::AUAppleEvent(AEEventClass eventClass, AEEventID eventID, const std::shared_ptr<AUAddress> &targetAddress)
{
  // The id comes from the process-wide counter. A null target leaves the event's address as the
  // empty record.
  const qint16 returnID = gUniqueReturnID.fetch_add(1);
  m_desc = AECreateAppleEvent(eventClass, eventID, targetAddress ? targetAddress->descriptor() : AEDesc(), returnID,
                              AE::kAnyTransactionID);
}

std::shared_ptr<AUAppleEvent> AUAppleEvent::eventWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                                                const std::shared_ptr<AUAddress> &targetAddress)
{
  return std::make_shared<AUAppleEvent>(eventClass, eventID, targetAddress);
}

void AUAppleEvent::registerLoggingHandler(LoggingHandler handler)
{
  gLoggingHandler.set(std::move(handler));
}

std::shared_ptr<AUAppleEvent> AUAppleEvent::getDataEventToApp(const std::shared_ptr<AUAddress> &address,
                                                              const AUDescriptorPtr &object,
                                                              const AUDescriptorPtr &desiredType)
{
  // The requested type is added only when one is given.
  auto event = eventWithEventClass(AE::kAECoreSuite, AE::kAEGetData, address);
  event->setParameter(AE::keyDirectObject, object);
  if (desiredType)
    event->setParameter(AE::keyAERequestedType, desiredType);
  return event;
}

std::shared_ptr<AUAppleEvent> AUAppleEvent::setDataEventToApp(const std::shared_ptr<AUAddress> &address,
                                                              const AUDescriptorPtr &object,
                                                              const AUDescriptorPtr &data)
{
  auto event = eventWithEventClass(AE::kAECoreSuite, AE::kAESetData, address);
  event->setParameter(AE::keyDirectObject, object);
  event->setParameter(AE::keyAEData, data);
  return event;
}

std::shared_ptr<AUAppleEvent> AUAppleEvent::countEventToApp(const std::shared_ptr<AUAddress> &address,
                                                            const AUDescriptorPtr &container, DescType classToCount)
{
  auto event = eventWithEventClass(AE::kAECoreSuite, AE::kAECountElements, address);
  event->setParameter(AE::keyAEObjectClass, AUType::typeWithType(classToCount));
  // A null container is replaced by the null record, so the count event always has a direct
  // object.
  event->setParameter(AE::keyDirectObject, container ? container : AUDescriptorPtr(AUNull::null()));
  return event;
}

void AUAppleEvent::cancelEventWithReturnID(AEReturnID returnID)
{
  // Dropping the table entry is enough: a later reply with this id finds no event and calls no
  // handler.
  takePending(returnID);
}

bool AUAppleEvent::isEventPending(AEReturnID returnID)
{
  return replyEventTable().read([&](const auto &events) { return events.contains(returnID); });
}

void AUAppleEvent::setParameter(AEKeyword keyword, const AUDescriptorPtr &descriptor)
{
  // A null descriptor adds nothing. setAttribute, by contrast, stores an empty record for null.
  if (descriptor)
    (void)AEPutParamDesc(m_desc, keyword, descriptor->descriptor()); // an event takes every parameter
}

void AUAppleEvent::setAttribute(AEKeyword keyword, const AUDescriptorPtr &descriptor)
{
  (void)AEPutAttributeDesc(m_desc, keyword, descriptor ? descriptor->descriptor() : AEDesc());
}

AUDescriptorPtr AUAppleEvent::parameterForKeyword(AEKeyword keyword)
{
  return parameterDescriptor(keyword);
}

AUDescriptorPtr AUAppleEvent::attributeForKeyword(AEKeyword keyword)
{
  RLResult<AEDesc> desc = AEGetAttributeDesc(m_desc, keyword, AE::typeWildCard);
  if (!desc)
    return nullptr;
  return descriptorWithAEDesc(std::move(*desc));
}

AEEventClass AUAppleEvent::eventClass()
{
  // Answers 0 when the attribute is missing or cannot be coerced to a type code.
  return AUTypeCodeOf(attributeForKeyword(AE::keyEventClassAttr));
}

AEEventID AUAppleEvent::eventID()
{
  return AUTypeCodeOf(attributeForKeyword(AE::keyEventIDAttr));
}

AEReturnID AUAppleEvent::returnID()
{
  auto attribute = attributeForKeyword(AE::keyReturnIDAttr);
  auto number = attribute ? attribute->coerceToShort() : nullptr;
  // Answers 0 when the attribute is missing or cannot be read as a 16-bit integer.
  return number ? number->shortValue() : 0;
}

AUDescriptorPtr AUAppleEvent::address()
{
  return attributeForKeyword(AE::keyAddressAttr);
}

std::shared_ptr<AUAppleEvent> AUAppleEvent::send()
{
  return sendWithMode(AE::kAEWaitReply, AE::kAEDefaultTimeout).value_or(nullptr);
}

void AUAppleEvent::sendNoReply()
{
  (void)sendWithMode(AE::kAENoReply, AE::kAEDefaultTimeout);
}

int AUAppleEvent::sendRetryCount()
{
  const std::function<int()> source = gRetrySource.get();
  // A negative count from the source is clamped to 0.
  return source ? std::max(0, source()) : AUDefaultSendRetryCount();
}

void AUAppleEvent::setSendRetryCountSource(std::function<int()> source)
{
  gRetrySource.set(std::move(source));
}

RLResult<std::shared_ptr<AUAppleEvent>> AUAppleEvent::sendWithMode(AESendMode mode, qint32 timeoutTicks)
{
  const int retries = sendRetryCount();
  const QString category = QStringLiteral("apple_events");
  RLResult<AEDesc> replyDesc;
  // Attempt n is retried only while retries >= n. With 2 retries, attempts 1 and 2 may repeat, and
  // attempt 3 is final whatever it answers, so there are at most 3 sends. The log counts retries,
  // starting at 0.
  for (int attempt = 1;; ++attempt) {
    AEDebugLog(category, QStringLiteral("Send %d: %@"), {attempt - 1, description()});
    replyDesc = AESendMessageThreadSafe(m_desc, mode, timeoutTicks);
    const qint64 status = replyDesc ? 0 : replyDesc.error().code();
    if ((status == AE::errAETimeout || status == AE::connectionInvalid) && retries >= attempt)
      continue;
    break;
  }
  std::shared_ptr<AUAppleEvent> reply;
  // A reply is wrapped only for a successful send whose mode has either low bit set.
  if (replyDesc && (mode & 3) != 0)
    reply = descriptorWithAEDesc(std::move(*replyDesc))->coerceToAppleEvent();
  AEDebugLog(category, QStringLiteral("Reply: %@"), {reply ? reply->description() : QStringLiteral("(null)")});
  // Any failure is answered as message 200 with the status of the last attempt.
  if (!replyDesc) {
    const qint64 status = replyDesc.error().code();
    return RLFailure(RLError(
        NSOSStatusErrorDomain, status,
        {{NSLocalizedDescriptionKey, AULocalizedStringWithID(200, QStringLiteral("Apple event error %d"), {status})}}));
  }
  return reply;
}

RLResult<AEReturnID> AUAppleEvent::sendAsyncWithCompletionHandler(CompletionHandler handler)
{
  // The id is read from the event's attribute, before the reply-port attribute is added.
  const AEReturnID id = returnID();
  std::call_once(gReplyPortReady, setUpReplyPorts);
  setAsyncCompletionHandler(std::move(handler));
  if (gEventReplyPort != 0)
    (void)AEPutAttributePtr(m_desc, AE::keyReplyPortAttr, AE::typeMachPort, &gEventReplyPort, 4);
  // The event is registered before it is sent, so a reply that arrives at once still finds it.
  replyEventTable().write([&](auto &events) { events.insert(id, self<AUAppleEvent>()); });
  // Sent in queue-reply mode, so this answers as soon as the transport has the event; the reply
  // comes through the port handlers.
  const RLResult<AEDesc> sent = AESendMessage(m_desc, AE::kAEQueueReply, AE::kAEDefaultTimeout);
  if (!sent) {
    // A failed send removes its table entry, so no handler is called later.
    if (attributeForKeyword(AE::keyReturnIDAttr))
      takePending(returnID());
    const qint64 status = sent.error().code();
    return RLFailure(RLError(NSOSStatusErrorDomain, status,
                             {{NSLocalizedDescriptionKey,
                               AULocalizedStringWithID(199, QStringLiteral("Async Apple event returned error %d (%@)"),
                                                       {status, description()})}}));
  }
  return id;
}

qint32 AUAppleEvent::replyErr()
{
  auto parameter = parameterForKeyword(AE::keyErrorNumber);
  auto number = parameter ? parameter->coerceToLong() : nullptr;
  return number ? number->intValue() : 0;
}

QString AUAppleEvent::replyErrorString()
{
  auto parameter = parameterForKeyword(AE::keyErrorString);
  auto string = parameter ? parameter->coerceToString() : nullptr;
  return string ? string->stringValue() : QString();
}

// When the reply has no error string, the text is message 330 with the event's description. A
// description of 513 or more characters is cut to its first 512 plus an ellipsis; for example, 600
// characters become 512 characters followed by "…".
std::optional<RLError> AUAppleEvent::replyError()
{
  const qint32 err = replyErr();
  if (err == 0)
    return std::nullopt;
  QString text = replyErrorString();
  if (text.isNull()) {
    QString described = description();
    if (described.size() >= 513)
      described = AUFormatText(QStringLiteral("%@…"), {described.left(512)});
    text = AULocalizedStringWithID(330, QStringLiteral("Apple event failed with error code %d (%@)"), {err, described});
  }
  return RLError(NSOSStatusErrorDomain, err, {{NSLocalizedDescriptionKey, text}});
}

AUAppleEvent::CompletionHandler AUAppleEvent::asyncCompletionHandler() const
{
  return m_asyncCompletionHandler.get();
}

void AUAppleEvent::setAsyncCompletionHandler(CompletionHandler handler)
{
  m_asyncCompletionHandler.set(std::move(handler));
}

QString AUAppleEvent::description()
{
  auto cls = attributeForKeyword(AE::keyEventClassAttr);
  auto id = attributeForKeyword(AE::keyEventIDAttr);
  auto addr = address();
  // The format is "class/id (returnID n, address a)" followed by the record's printed form;
  // missing parts show as "(null)".
  return QStringLiteral("%1/%2 (returnID %3, address %4) %5")
      .arg(cls ? cls->description() : QStringLiteral("(null)"), id ? id->description() : QStringLiteral("(null)"))
      .arg(returnID())
      .arg(addr ? addr->description() : QStringLiteral("(null)"), defaultDescription());
}

} // namespace velmora
