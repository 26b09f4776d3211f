#pragma once

// The event: built for a target address, given parameters and attributes by keyword, and sent synchronously with
// a reply, without a reply, or asynchronously with a completion handler.

#include "appleevents/AUObjectSpecifier.h"

#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"

#include <functional>
#include <optional>

namespace velmora {

class AUAppleEvent : public AUDescriptor
{
public:
  using CompletionHandler = std::function<void(std::shared_ptr<AUAppleEvent> reply, const RLError &error)>;
  using LoggingHandler =
      std::function<void(const QString &category, const QString &format, const QVariantList &arguments)>;

  explicit AUAppleEvent(AEDesc desc);
  // A new event with the next return id (transaction id 0); without a target its address is the empty record.
  AUAppleEvent(AEEventClass eventClass, AEEventID eventID, const std::shared_ptr<AUAddress> &targetAddress);
  static std::shared_ptr<AUAppleEvent> eventWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                                           const std::shared_ptr<AUAddress> &targetAddress);

  static void registerLoggingHandler(LoggingHandler handler);

  static std::shared_ptr<AUAppleEvent> getDataEventToApp(const std::shared_ptr<AUAddress> &address,
                                                         const AUDescriptorPtr &object,
                                                         const AUDescriptorPtr &desiredType = nullptr);
  static std::shared_ptr<AUAppleEvent> setDataEventToApp(const std::shared_ptr<AUAddress> &address,
                                                         const AUDescriptorPtr &object, const AUDescriptorPtr &data);
  static std::shared_ptr<AUAppleEvent> countEventToApp(const std::shared_ptr<AUAddress> &address,
                                                       const AUDescriptorPtr &container, DescType classToCount);

  // Forgets the pending event: its reply, when it comes, calls no handler.
  static void cancelEventWithReturnID(AEReturnID returnID);
  // Whether an asynchronous send with the return id still waits for its reply.
  static bool isEventPending(AEReturnID returnID);

  void setParameter(AEKeyword keyword, const AUDescriptorPtr &descriptor);
  void setAttribute(AEKeyword keyword, const AUDescriptorPtr &descriptor);
  AUDescriptorPtr parameterForKeyword(AEKeyword keyword);
  AUDescriptorPtr attributeForKeyword(AEKeyword keyword);
  AUDescriptorPtr directObject() { return parameterForKeyword(AE::keyDirectObject); }
  AUDescriptorPtr reply() { return parameterForKeyword(AE::keyDirectObject); }

  AEEventClass eventClass();
  AEEventID eventID();
  AEReturnID returnID();
  AUDescriptorPtr address();

  // The reply, or none when the send failed (the error is dropped).
  std::shared_ptr<AUAppleEvent> send();
  void sendNoReply();
  // Sends, retrying time-outs and lost connections as often as the user default "AESendRetry" says. Answers the
  // reply (none for a mode without either low bit set) or the error "Apple event error %d".
  RLResult<std::shared_ptr<AUAppleEvent>> sendWithMode(AESendMode mode, qint32 timeoutTicks);
  // Answers the return id; the handler is called with the reply on the library's reply thread, or with the error
  // -609 when the target's connection breaks first. A failed send answers its error and calls no handler.
  RLResult<AEReturnID> sendAsyncWithCompletionHandler(CompletionHandler handler);

  qint32 replyErr();
  QString replyErrorString();
  // The error the reply carries, or none when its 'errn' is absent or 0.
  std::optional<RLError> replyError();

  CompletionHandler asyncCompletionHandler() const;
  void setAsyncCompletionHandler(CompletionHandler handler);

  std::shared_ptr<AUAppleEvent> coerceToAppleEvent() override { return self<AUAppleEvent>(); }
  QString description() override;

  // The number of times a synchronous send retries (the user default "AESendRetry").
  static int sendRetryCount();
  static void setSendRetryCountSource(std::function<int()> source);

private:
  RLSynchronized<CompletionHandler> m_asyncCompletionHandler;
};

// Calls the registered logging handler, if any.
void AEDebugLog(const QString &category, const QString &format, const QVariantList &arguments = {});

// OSStatus -600 or -609: the target application is gone.
bool rl_isAppleEventCrashError(const RLError &error);

// Sending a record over the process boundary (used by the event and by the thread-safe send): answers the reply
// record (a null record when the mode waits for none), or an OSStatus error with the send's status.
RLResult<AEDesc> AESendMessage(const AEDesc &event, AESendMode sendMode, qint32 timeoutTicks);
// Reads a flattened event received from another process.
RLResult<AEDesc> AEDecodeMessage(const QByteArray &message);

} // namespace velmora
