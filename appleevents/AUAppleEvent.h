#pragma once

// The event: built for a target address, given parameters and attributes by keyword, and sent synchronously with
// a reply, without a reply, or asynchronously with a completion handler.

#include "appleevents/AUObjectSpecifier.h"

#include "foundation/core/RLError.h"

#include <functional>
#include <mutex>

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

  void setParameter(const AUDescriptorPtr &descriptor, AEKeyword keyword);
  void setAttribute(const AUDescriptorPtr &descriptor, AEKeyword keyword);
  AUDescriptorPtr parameterForKeyword(AEKeyword keyword);
  AUDescriptorPtr attributeForKeyword(AEKeyword keyword);
  AUDescriptorPtr directObject() { return parameterForKeyword(keyDirectObject); }
  AUDescriptorPtr reply() { return parameterForKeyword(keyDirectObject); }

  AEEventClass eventClass();
  AEEventID eventID();
  AEReturnID returnID();
  AUDescriptorPtr address();

  std::shared_ptr<AUAppleEvent> send();
  void sendNoReply();
  std::shared_ptr<AUAppleEvent> sendWithMode(AESendMode mode, qint32 timeoutTicks);
  // Sends, retrying time-outs and lost connections as often as the user default "AESendRetry" says.
  std::shared_ptr<AUAppleEvent> sendWithMode(AESendMode mode, qint32 timeoutTicks, RLError *error);
  // Returns the return id; the handler is called with the reply on the library's reply thread, or with the error
  // -609 when the target's connection breaks first. A failed send reports its error here and calls no handler.
  AEReturnID sendAsyncWithCompletionHandler(CompletionHandler handler, RLError *error);

  qint32 replyErr();
  QString replyErrorString();
  RLError replyError();

  CompletionHandler asyncCompletionHandler() const;
  void setAsyncCompletionHandler(CompletionHandler handler);

  std::shared_ptr<AUAppleEvent> coerceToAppleEvent() override { return self<AUAppleEvent>(); }
  QString description() override;

  // The number of times a synchronous send retries (the user default "AESendRetry").
  static int sendRetryCount();
  static void setSendRetryCountSource(std::function<int()> source);

private:
  mutable std::mutex m_handlerLock;
  CompletionHandler m_asyncCompletionHandler;
};

// Calls the registered logging handler, if any.
void AEDebugLog(const QString &category, const QString &format, const QVariantList &arguments = {});

// OSStatus -600 or -609: the target application is gone.
bool rl_isAppleEventCrashError(const RLError &error);

// Sending a record over the process boundary (used by the event and by the thread-safe send).
OSStatus AESendMessage(const AEDesc &event, AEDesc *reply, AESendMode sendMode, qint32 timeoutTicks);
// Reads a flattened event received from another process.
OSStatus AEDecodeMessage(const QByteArray &message, AEDesc *event);

} // namespace velmora
