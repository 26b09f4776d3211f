/*
 * Implements the guarded texts and flags of an application operation and the ways it shows errors
 * and alerts. Each setter stores its value under the lock inside a key-value change of the
 * adopting operation. Errors go to the weakly held delegate while it is alive; otherwise they are
 * logged and handed back. The main-thread forms first pass the error up to a parent KLOperation.
 * Blocking waits share PendingPresentation, whose handler records the first answer and wakes the
 * waiter, while a waiting main thread keeps pumping events. Sleeps run either as a
 * KLSleepOperation sub-operation or as a task sleep.
 */
#include "appfoundation/operations/KLOperationProtocol.h"

#include "appfoundation/helpers/KLFoundationBundle.h"
#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/operations/KLOperation.h"
#include "appfoundation/operations/KLSleepOperation.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "foundation/dispatch/RLTask.h"
#include "foundation/runtime/RLMainThread.h"
#include "ui/appkit/RLAlertController.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <condition_variable>

namespace velmora {

// Keys passed to changeValueForKey by the setters and registered for an adopting class by
// addProtocolKeys.
const QString KLOperationProtocol::kLocalizedTitle = QStringLiteral("localizedTitle");
const QString KLOperationProtocol::kLocalizedLongActionDescription = QStringLiteral("localizedLongActionDescription");
const QString KLOperationProtocol::kLocalizedStatusMessage = QStringLiteral("localizedStatusMessage");
const QString KLOperationProtocol::kInformativeProgressMessage = QStringLiteral("informativeProgressMessage");
const QString KLOperationProtocol::kShouldUseMockFilesystem = QStringLiteral("shouldUseMockFilesystem");
const QString KLOperationProtocol::kShouldPreventSystemSleep = QStringLiteral("shouldPreventSystemSleep");

namespace {

// One presentation that a thread waits for. The handler may come more than once from a faulty presenter: only the
// first answer counts.
struct PendingPresentation
{
  struct Answer
  {
    // Set by the first handler call only; the waiters' predicate tests it.
    bool done = false;
    // An empty error here means the presentation left nothing to handle.
    RLError remaining;
  };
  RLSynchronized<Answer> answer;
  std::condition_variable answered;

  // Blocks until answered; on the main thread the event loop keeps running meanwhile.
  RLError wait()
  {
    const auto isDone = [](const Answer &a) { return a.done; };
    // The presenter usually needs the main thread itself, so a blocked main thread would never see
    // its own answer. Events are pumped, then the wait lasts at most 5 ms before `done` is checked
    // again.
    if (RLIsMainThread()) {
      while (!answer.read(isDone)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        answer.waitUntil(answered, std::chrono::steady_clock::now() + std::chrono::milliseconds(5), isDone);
      }
    } else {
      // Worker threads simply block until the handler notifies.
      answer.wait(answered, isDone);
    }
    // Read under the lock; once `done` is set, `remaining` is never written again.
    return answer.readLocked()->remaining;
  }
};

// Calls the presenter with a handler bound to `pending`, which the caller keeps alive.
KLErrorCompletionHandler handlerFor(const std::shared_ptr<PendingPresentation> &pending,
                                    std::function<void()> afterAnswer = {})
{
  // Capturing the shared pointer keeps the state alive even if the handler is called after the
  // waiter has returned.
  return [pending, afterAnswer = std::move(afterAnswer)](const RLError &error) {
    // `write` returns whether this call was the first. A second call leaves the stored answer
    // untouched and returns early, so `afterAnswer` runs at most once.
    const bool first = pending->answer.write([&](PendingPresentation::Answer &answer) {
      if (answer.done)
        return false;
      answer.done = true;
      answer.remaining = error;
      return true;
    });
    if (!first)
      return;
    // Notified only after the answer is stored, so a woken waiter always finds `done` true.
    pending->answered.notify_all();
    if (afterAnswer)
      afterAnswer();
  };
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Presenters

RLResult<> KLErrorPresenter::presentErrorAndWait(const RLError &error)
{
  auto pending = std::make_shared<PendingPresentation>();
  // A presenter may call the handler synchronously; `wait` then returns at once because `done` is
  // already set.
  presentError(error, handlerFor(pending));
  const RLError remaining = pending->wait();
  if (remaining)
    return RLFailure(remaining);
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// Texts and flags

KLOperationProtocol::~KLOperationProtocol() = default;

// The store happens inside the change block, so observers of `key` see the change announced around
// the new value.
template <typename V>
void KLOperationProtocol::setAttribute(V Attributes::*member, V value, const QString &key)
{
  operation().changeValueForKey(
      key, [&] { m_attributes.write([&](Attributes &attributes) { attributes.*member = std::move(value); }); });
}

QString KLOperationProtocol::localizedTitle() const
{
  return m_attributes.read([](const Attributes &attributes) { return attributes.localizedTitle; });
}

void KLOperationProtocol::setLocalizedTitle(const QString &text)
{
  setAttribute(&Attributes::localizedTitle, text, kLocalizedTitle);
}

QString KLOperationProtocol::localizedLongActionDescription() const
{
  return m_attributes.read([](const Attributes &attributes) { return attributes.localizedLongActionDescription; });
}

void KLOperationProtocol::setLocalizedLongActionDescription(const QString &text)
{
  setAttribute(&Attributes::localizedLongActionDescription, text, kLocalizedLongActionDescription);
}

QString KLOperationProtocol::localizedStatusMessage() const
{
  return m_attributes.read([](const Attributes &attributes) { return attributes.localizedStatusMessage; });
}

void KLOperationProtocol::setLocalizedStatusMessage(const QString &text)
{
  setAttribute(&Attributes::localizedStatusMessage, text, kLocalizedStatusMessage);
}

QString KLOperationProtocol::informativeProgressMessage() const
{
  return m_attributes.read([](const Attributes &attributes) { return attributes.informativeProgressMessage; });
}

void KLOperationProtocol::setInformativeProgressMessage(const QString &text)
{
  setAttribute(&Attributes::informativeProgressMessage, text, kInformativeProgressMessage);
}

std::shared_ptr<KLOperationDelegate> KLOperationProtocol::delegate() const
{
  // Empty once the delegate's owner has released it; callers must check.
  return m_attributes.read([](const Attributes &attributes) { return attributes.delegate.lock(); });
}

void KLOperationProtocol::setDelegate(const std::weak_ptr<KLOperationDelegate> &delegate)
{
  // Not announced as a key-value change, since no key exists for the delegate.
  m_attributes.write([&](Attributes &attributes) { attributes.delegate = delegate; });
}

bool KLOperationProtocol::shouldUseMockFilesystem() const
{
  return m_attributes.read([](const Attributes &attributes) { return attributes.shouldUseMockFilesystem; });
}

void KLOperationProtocol::setShouldUseMockFilesystem(bool flag)
{
  setAttribute(&Attributes::shouldUseMockFilesystem, flag, kShouldUseMockFilesystem);
}

bool KLOperationProtocol::shouldPreventSystemSleep() const
{
  return m_attributes.read([](const Attributes &attributes) { return attributes.shouldPreventSystemSleep; });
}

void KLOperationProtocol::setShouldPreventSystemSleep(bool flag)
{
  setAttribute(&Attributes::shouldPreventSystemSleep, flag, kShouldPreventSystemSleep);
}

// ---------------------------------------------------------------------------------------------------------------
// Presenting through the delegate

void KLOperationProtocol::presentError(const RLError &error, KLErrorCompletionHandler completionHandler)
{
  // A live delegate takes over completely, including the one call of the handler.
  if (const std::shared_ptr<KLOperationDelegate> presenter = delegate()) {
    presenter->presentError(error, std::move(completionHandler));
    return;
  }
  // No error: the handler is answered at once, on the calling thread, with none.
  if (error.isNull()) {
    if (completionHandler)
      completionHandler(RLError());
    return;
  }
  (void)operation().logError(error);
  if (completionHandler)
    RLDispatchQueue::globalQueue()->async([completionHandler, error] { completionHandler(error); });
}

RLAlertResponse<std::any> KLOperationProtocol::presentAlert(const RLAlertConfiguration<std::any> &configuration)
{
  std::optional<RLAlertResponse<std::any>> response;
  // The delegate is resolved on the calling thread before the hop to the main thread.
  const std::shared_ptr<KLOperationDelegate> presenter = delegate();
  // The wait guarantees `response` is filled before it is dereferenced below.
  RLRunOnMainThreadAndWait([&] {
    if (presenter)
      response.emplace(presenter->presentAlert(configuration));
    else
      response.emplace(RLAlertController<std::any>::runAlert(configuration));
  });
  return std::move(*response);
}

// ---------------------------------------------------------------------------------------------------------------
// Error presentation up the chain

RLResult<> KLOperationProtocol::presentErrorOnMainThread(const RLError &error)
{
  // Unrecoverable or null errors count as handled, so nothing is shown.
  if (error.isNull() || !error.canRecover())
    return {};
  // A failing parent answer short-circuits: the own delegate is never asked. A succeeding one lets
  // the own delegate present the same error too.
  if (auto parent = std::dynamic_pointer_cast<KLOperation>(operation().superOperation())) {
    RLResult<> parentAnswer = parent->presentErrorOnMainThread(error);
    if (!parentAnswer)
      return parentAnswer;
  }
  // The pending presentation keeps the delegate alive until it answered, also when the operation's own reference
  // is weak.
  const std::shared_ptr<KLOperationDelegate> presenter = delegate();
  if (!presenter)
    return {};
  auto pending = std::make_shared<PendingPresentation>();
  // The handler is posted to the main thread and waited for here. Called on the main thread
  // itself, `wait` pumps events, so the posted block still runs.
  RLPostToMainThread([presenter, error, handler = handlerFor(pending)] { presenter->presentError(error, handler); });
  const RLError remaining = pending->wait();
  if (remaining)
    return RLFailure(remaining);
  return {};
}

RLError KLOperationProtocol::presentErrorOnMainThreadAndWait(const RLError &error)
{
  if (error.isNull() || !error.canRecover())
    return {};
  if (RLIsMainThread()) {
    // The main thread has to run the sheet, so it cannot also wait for it.
    operation().logErrorString(
        QStringLiteral("An error was to be shown while the main thread waited for it; it is handed back unshown"));
    // The error is returned as still remaining, so the caller can handle it another way.
    return error;
  }
  // Unlike the asynchronous form, the parent's answer is final and the own delegate is not asked.
  if (auto parent = std::dynamic_pointer_cast<KLOperation>(operation().superOperation()))
    return parent->presentErrorOnMainThreadAndWait(error);
  const std::shared_ptr<KLOperationDelegate> presenter = delegate();
  if (!presenter)
    return {};
  operation().logInfoString(RLLocalizedStringFromTableInBundle(QStringLiteral("Presenting error message to user %@"),
                                                               QString(), KLFoundationBundle(), QString(),
                                                               error.localizedDescription()));
  // One condition name, shared by every call.
  static const RLOperationConditionName kWaitForSheetToEnd(QStringLiteral("waitForSheetToEnd"));
  auto pending = std::make_shared<PendingPresentation>();
  const std::shared_ptr<RLOperation> self = operation().sharedFromThis();
  return operation().performBlockWithConditionName(kWaitForSheetToEnd, [&](const RLOperationConditionName &name) {
    const std::weak_ptr<RLOperation> weakSelf = self;
    // The answer signals the named condition to end the wait below. The weak capture keeps a late
    // handler from extending the operation's life.
    KLErrorCompletionHandler handler = handlerFor(pending, [weakSelf, name] {
      if (auto operation = weakSelf.lock())
        operation->signal(name);
    });
    RLPostToMainThread([presenter, error, handler] { presenter->presentError(error, handler); });
    // Returns when signalled with `done` set, or when woken by a cancel.
    operation().wait(name, [pending] { return pending->answer.readLocked()->done; });
    // A copy is taken, so the lock is not held while the result is chosen.
    const PendingPresentation::Answer answer = pending->answer.get();
    if (!answer.done) {
      // Woken by a cancel before the user answered (a cancel marks the operation before it wakes the wait).
      RLResult<> cancelled = operation().checkForCancellation();
      // If no cancellation is recorded, the generic cancellation error is returned; otherwise it
      // is the operation's own error.
      return cancelled ? RLCancellationError() : cancelled.error();
    }
    return answer.remaining;
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Sleeping

void KLOperationProtocol::sleep(double seconds)
{
  // The duration is passed unchanged; KLSleepOperation bounds it.
  auto sleeper = std::make_shared<KLSleepOperation>(seconds);
  try {
    // An async operation takes the sub-operation through its own overload; others through the base
    // RLOperation.
    if (auto *async = dynamic_cast<RLAsyncOperation *>(&operation()))
      async->performSubOperation(sleeper, qint64(0));
    else
      operation().performSubOperation(sleeper, qint64(0));
  } catch (const RLErrorException &) {
    // A sleep cancelled before it began has no result of its own: the caller's cancellation is the answer.
    operation().checkForCancellationAndReturnError();
    throw;
  }
}

void KLOperationProtocol::sleepInTask(double seconds)
{
  // For example, 1.5 becomes 1 500 000 000 ns; any fraction of a nanosecond is truncated by the
  // cast.
  const double clamped = KLSleepOperation::clampedDuration(seconds);
  RLTask::sleepFor(std::chrono::nanoseconds(qint64(clamped * 1.0e9)));
}

} // namespace velmora
