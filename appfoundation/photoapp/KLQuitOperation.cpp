/*
 * Quits one application by bundle identifier as a blocking operation whose perform() throws the
 * error that ended it. perform() picks phases from the quit method. The event phase repeats
 * attempts for as long as the retry handler answers with no error. The force phase makes a single
 * forced attempt. Each attempt waits on a named condition, signalled either by a 20 ms poll that
 * sees the pid gone or by a per-attempt time-out that records an error first. Timeout, method and
 * retry handler share one synchronized settings record and are read again at each use. The free
 * functions at the end build such an operation for a photo-application type and run it as a
 * sub-operation of their caller.
 */
#include "appfoundation/photoapp/KLQuitOperation.h"

#include "appfoundation/appcontrol/RLApplicationController.h"
#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "appleevents/CUAppleEventOperation.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/dispatch/RLDispatchQueue.h"

#include <QUrl>

#include <atomic>
#include <chrono>

namespace velmora {
namespace {

constexpr AEEventID kAEQuitApplication = AUCode("quit");
// Used both when the constructor finds no usable preference and when setTimeout gets a
// non-positive value.
constexpr double kDefaultTimeout = 120;

} // namespace

// Each method is a bit and both is the union of the other two (3 = 1|2), so contains() holds for
// either part. For example both.contains(forceQuit) is (3&2)==2, true, while
// appleEvent.contains(forceQuit) is (1&2)==0, false.
const KLQuitMethod KLQuitMethod::appleEvent(1);
const KLQuitMethod KLQuitMethod::forceQuit(2);
const KLQuitMethod KLQuitMethod::both(3);

// m_controller and m_appName read members set before them, which depends on the header declaring
// m_appBundleIdentifier, m_controller and m_appName in that order. The name falls back to the
// identifier when the controller reports an empty one.
KLQuitOperation::KLQuitOperation(QString appBundleIdentifier, KLQuitMethod quitMethod)
    : KLOperation("KLQuitOperation"), m_appBundleIdentifier(std::move(appBundleIdentifier)),
      m_controller(RLApplicationController::controllerWithBundleIdentifier(m_appBundleIdentifier)),
      m_appName(m_controller->appName().isEmpty() ? m_appBundleIdentifier : m_controller->appName()),
      // An unset or non-positive "iPhotoTimeout" would fire at the start of every attempt: the default holds then.
      m_settings(Settings{KLPositiveSecondsDefault(QStringLiteral("iPhotoTimeout"), kDefaultTimeout), quitMethod, {}})
{
  // One localized text serves as both the title and the long action description.
  const QString title = KLFoundationText(QStringLiteral("quitting %@"), m_appName);
  setLocalizedTitle(title);
  setLocalizedLongActionDescription(title);
}

void KLQuitOperation::quitAppWithBundleIdentifier(
    const QString &bundleIdentifier, std::function<void(std::shared_ptr<KLQuitOperation>)> completionHandler)
{
  // Uses the constructor's default method, appleEvent, so no forced termination happens on this
  // path.
  auto operation = std::make_shared<KLQuitOperation>(bundleIdentifier);
  // The operation owns its completion block, so a strong capture of the operation would keep it
  // alive through its own block.
  std::weak_ptr<KLQuitOperation> weak = operation;
  operation->setCompletionBlock([weak, completionHandler] {
    // Nothing is called when the operation is already gone or no handler was given.
    if (auto finished = weak.lock(); finished && completionHandler)
      completionHandler(finished);
  });
  KLOperation::sharedQueue().addOperation(operation);
}

double KLQuitOperation::timeout() const
{
  return m_settings.readLocked()->timeout;
}

void KLQuitOperation::setTimeout(double seconds)
{
  // Anything not greater than zero, NaN included, becomes the default: setTimeout(0),
  // setTimeout(-5) and setTimeout(NaN) all store 120.
  m_settings.writeLocked()->timeout = seconds > 0 ? seconds : kDefaultTimeout;
}

KLQuitMethod KLQuitOperation::quitMethod() const
{
  return m_settings.readLocked()->quitMethod;
}

void KLQuitOperation::setQuitMethod(KLQuitMethod method)
{
  m_settings.writeLocked()->quitMethod = method;
}

KLQuitRetryHandler KLQuitOperation::retryHandler() const
{
  // Returned by value, so callers can invoke the handler after the settings lock has been
  // released.
  return m_settings.readLocked()->retryHandler;
}

void KLQuitOperation::setRetryHandler(KLQuitRetryHandler handler)
{
  m_settings.writeLocked()->retryHandler = std::move(handler);
}

RLError KLQuitOperation::notQuitError() const
{
  // The error the Cancel recovery option hands back, which ends the quit.
  return RLError::errorWithDescription(
      KLFoundationText(QStringLiteral("%@ could not be quit successfully"), m_appName));
}

RLError KLQuitOperation::timeoutError() const
{
  // Reported by a time-out only when no retry handler is set; with a handler, retryError is used
  // instead.
  return RLError::errorWithDescription(KLFoundationText(
      QStringLiteral("The operation could not be completed because a timeout occurred while quitting %@"), m_appName));
}

RLError KLQuitOperation::retryError() const
{
  // Built before the builder block so that the Cancel option can capture it by value and keep it
  // after this call returns.
  const RLError notQuit = notQuitError();
  return RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
    builder.setDomain(KLLibraryErrorDomain);
    builder.setCode(KLLibraryErrorDidNotQuit);
    builder.setLocalizedDescription(KLFoundationText(QStringLiteral("Could not quit %@"), m_appName));
    builder.setLocalizedRecoverySuggestion(KLFoundationText(
        QStringLiteral(
            "%@ did not quit successfully. Please check to see if %@ is displaying any errors or other windows "
            "that may be preventing it from quitting, or quit %@ manually and then click “Try Again”."),
        m_appName, m_appName, m_appName));
    // Try Again recovers with an empty error, which is what the event phase reads as an answer to
    // try again.
    builder.addRecoveryOptionWithTitle(KLFoundationText(QStringLiteral("Try Again")),
                                       [](const RLError &) { return RLError(); });
    builder.addRecoveryOptionWithTitle(KLFoundationText(QStringLiteral("Cancel")),
                                       [notQuit](const RLError &) { return notQuit; });
  });
}

void KLQuitOperation::perform()
{
  // Three cases. appleEvent alone gives the event phase's result. forceQuit alone, or a raw 0 with
  // neither bit, takes only the force phase. both runs the event phase and forces only when that
  // failed and the process still runs.
  const KLQuitMethod method = quitMethod();
  RLResult<> quit;
  if (method.contains(KLQuitMethod::appleEvent)) {
    quit = appleEventPhase();
    if (!quit && m_controller->isRunning() && method.contains(KLQuitMethod::forceQuit))
      quit = forcePhase();
  } else {
    quit = forcePhase();
  }
  // A failed result becomes a thrown error, which is how this operation reports failure.
  std::move(quit).valueOrThrow();
}

RLResult<> KLQuitOperation::appleEventPhase()
{
  // An application that is not running counts as quit, with no event sent.
  if (!m_controller->isRunning())
    return {};
  int silentRetries = 0;
  for (;;) {
    const RLResult<> attempted = attempt(false);
    if (attempted)
      return {};
    const RLError &error = attempted.error();
    // When forcing is allowed, the failure is returned straight away so that perform() can fall
    // back to the force phase; the method is read again on every pass.
    if (quitMethod().contains(KLQuitMethod::forceQuit))
      return RLFailure(error);
    const KLQuitRetryHandler handler = retryHandler();
    if (!handler)
      return RLFailure(error);
    RLError decision;
    bool answered = false;
    // The handler must call the completion before it returns; only then are decision and answered
    // set.
    handler(error, [&](const RLError &remaining) {
      decision = remaining;
      answered = true;
    });
    // No answer ends the quit with the attempt's error. An answer carrying an error ends it with
    // that error. An empty answer goes on.
    if (!answered || decision)
      return RLFailure(answered ? decision : error);
    // The user may have quit the application by hand while being asked.
    if (!m_controller->isRunning())
      return {};
    // A failure that offers the user no choice is not shown; such attempts are not repeated for ever.
    if (!error.canRecover() && ++silentRetries >= maximumSilentRetries)
      return RLFailure(error);
    // Checked before every new attempt, so a cancelled operation does not send the quit request
    // again.
    if (RLResult<> going = checkForCancellation(); !going)
      return going;
  }
}

RLResult<> KLQuitOperation::forcePhase()
{
  if (!m_controller->isRunning())
    return {};
  return attempt(true);
}

RLResult<> KLQuitOperation::attempt(bool force)
{
  // The named condition is what wait() blocks on and what the exit watch and the time-out signal.
  return performBlockWithConditionName(
      RLOperationConditionName(QStringLiteral("performQuitAttempt")),
      [&](const RLOperationConditionName &condition) -> RLResult<> {
        // Read once per attempt; the watch keeps polling this pid even if the controller later
        // reports another one.
        const qint32 pid = m_controller->processPid();
        auto self = std::static_pointer_cast<KLQuitOperation>(sharedFromThis());
        std::weak_ptr<KLQuitOperation> weak = self;
        // The exit watch: the condition is signalled once the process has gone.
        auto exited = std::make_shared<std::atomic<bool>>(false);
        // Fires at once and then every 20 ms. The shared flag makes the signal go out at most
        // once, because every later tick returns early.
        auto watch = RLDispatchTimer::repeating(
            RLDispatchQueue::globalQueue(), std::chrono::milliseconds(0), std::chrono::milliseconds(20),
            [weak, condition, exited, controller = m_controller, pid] {
              if (exited->load())
                return;
              const std::optional<RLRunningApplication> app = RLWorkspace::runningApplicationWithPid(pid);
              // A pid that is not positive, no running application for the pid, or a terminated
              // one all count as exited.
              if (pid > 0 && app && !app->isTerminated())
                return;
              exited->store(true);
              if (auto op = weak.lock())
                op->signal(condition);
            });
        // The time-out: an application still running then fails the attempt (and ends a request that hangs).
        auto slot = std::make_shared<RLSynchronized<RLError>>();
        auto eventOperation = std::make_shared<CUAppleEventOperation>(AUAppleEvent::eventWithEventClass(
            AE::kCoreEventClass, kAEQuitApplication, KLAddressForBundleIdentfier(m_appBundleIdentifier)));
        eventOperation->setSynthesizeCrashErrors(false);
        // Taken at the start of the attempt, so the time-out reports retryError (with Try Again
        // and Cancel) when a handler is set and timeoutError otherwise.
        const bool withRetryHandler = static_cast<bool>(retryHandler());
        // The error is recorded only if the process has not exited. Cancelling the event operation
        // ends a quit request that is still waiting, and the signal wakes wait().
        addTimeout(timeout(), [weak, condition, slot, exited, eventOperation, withRetryHandler] {
          auto op = weak.lock();
          if (!op)
            return;
          if (!exited->load())
            slot->set(withRetryHandler ? op->retryError() : op->timeoutError());
          eventOperation->cancel();
          op->signal(condition);
        });
        // Its destructor runs on every return path, early failures and cancellation included, so
        // neither the time-out nor the 20 ms poll outlives the attempt.
        struct Cleanup
        {
          KLQuitOperation *operation;
          std::shared_ptr<RLDispatchTimer> watch;
          ~Cleanup()
          {
            operation->cancelTimeout();
            watch->cancel();
          }
        } cleanup{this, watch};

        RLResult<> requested;
        // The event operation exists on the forced path too, but there it is only ever cancelled
        // by the time-out.
        if (force) {
          auto forced = m_controller->forceQuitProcess();
          if (!forced)
            requested = RLFailure(forced.error());
        } else {
          requested = quitRequest(eventOperation);
        }
        // When the time-out has already fired, its error wins over the request's own failure,
        // which the time-out's cancel may have caused.
        if (!requested)
          return RLFailure(slot->get() ? slot->get() : requested.error());
        if (RLResult<> going = checkForCancellation(); !going)
          return going;
        // Returns once the watch sees the exit or the time-out fires, whichever comes first.
        wait(condition);
        if (const RLError timedOut = slot->get())
          return RLFailure(timedOut);
        return {};
      });
}

RLResult<> KLQuitOperation::quitRequest(const std::shared_ptr<CUAppleEventOperation> &eventOperation)
{
  // A thrown error from the sub-operation becomes a failed result, so each case can be judged
  // below.
  const RLResult<> sent = KLCatchError([&] { performSubOperation(eventOperation, qint64(0)); });
  if (sent)
    return {};
  const RLError &error = sent.error();
  // No reply because the application went away while we waited: it quit.
  if (error.domain() == RLErrorDomain && error.code() == CUAppleEventError::NoReply)
    return {};
  // With a retry handler and no forcing, a cancelled request becomes the recoverable retryError,
  // so the handler is offered Try Again and Cancel.
  if (error.isUserCancelledError() && retryHandler() && !quitMethod().contains(KLQuitMethod::forceQuit))
    return RLFailure(retryError());
  return sent;
}

// ------------------------------------------------------------------------------------------------------------------
// Operation-protocol extensions

void quitPhotoAppAndWait(KLOperationProtocol &caller, KLPhotoAppType type, bool forceQuitIfNecessary,
                         const std::optional<KLQuitRetryHandler> &retryHandler)
{
  // An unknown type falls back to the Photos bundle identifier.
  const auto app = KLPhotoAppInfo::appInfoForType(type);
  const QString identifier = app ? app->bundleIdentifier() : KLPhotosBundleIdentifier;
  auto quit = std::make_shared<KLQuitOperation>(identifier,
                                                forceQuitIfNecessary ? KLQuitMethod::both : KLQuitMethod::appleEvent);
  if (retryHandler) {
    quit->setRetryHandler(*retryHandler);
  } else {
    // Presents through the caller (held weakly) and waits for the user's choice. When nobody can show the question
    // the refusal stands: trying again unasked would go on for as long as the application refuses.
    std::weak_ptr<RLOperation> weakCaller = caller.operation().sharedFromThis();
    // The caller is kept as a raw pointer; the handler only uses it after the weak lock shows the
    // caller's operation still alive.
    KLOperationProtocol *protocol = &caller;
    // Decided once: asynchronous callers present without blocking, and synchronous ones present
    // and wait.
    const bool async = dynamic_cast<RLAsyncOperation *>(&caller.operation()) != nullptr;
    quit->setRetryHandler(
        [weakCaller, protocol, async](const RLError &error, const std::function<void(const RLError &)> &completion) {
          auto alive = weakCaller.lock();
          if (!alive) {
            // A caller that is gone answers with an empty error, which the event phase treats as
            // try again.
            completion(RLError());
            return;
          }
          if (!KLCanPresentErrors(*protocol)) {
            // Answering with the error itself ends the quit with that error.
            completion(error);
            return;
          }
          // The presentation's result is passed on as the answer: none tries again, and an error
          // ends the quit.
          completion(async ? protocol->presentErrorOnMainThread(error).errorOrNone()
                           : protocol->presentErrorOnMainThreadAndWait(error));
        });
  }
  // Without app info, the status text shows the bundle identifier.
  const QString name = app ? app->localizedAppName() : identifier;
  caller.operation().updateLocalizedDescription(KLFoundationText(QStringLiteral("Quitting %@…"), name));
  caller.operation().logInfoString(KLFoundationText(QStringLiteral("Quitting ")) + name);
  KLPerformSubOperation(caller, quit, 0);
}

void quitPhotoAppAndWait(KLOperationProtocol &caller, KLPhotoAppType type)
{
  // No forcing and the default handler, which presents through the caller.
  quitPhotoAppAndWait(caller, type, false, std::nullopt);
}

void forceQuitPhotoAppAndWait(KLOperationProtocol &caller, KLPhotoAppType type,
                              const std::optional<KLQuitRetryHandler> &retryHandler)
{
  const auto app = KLPhotoAppInfo::appInfoForType(type);
  // With forceQuit only, the event phase never runs, so the handler is never called. It only
  // decides whether a time-out reports retryError or timeoutError.
  auto quit = std::make_shared<KLQuitOperation>(app ? app->bundleIdentifier() : KLPhotosBundleIdentifier,
                                                KLQuitMethod::forceQuit);
  if (retryHandler)
    quit->setRetryHandler(*retryHandler);
  const QString name = app ? app->localizedAppName() : KLPhotosBundleIdentifier;
  caller.operation().updateLocalizedDescription(KLFoundationText(QStringLiteral("Quitting %@…"), name));
  caller.operation().logInfoString(KLFoundationText(QStringLiteral("Quitting ")) + name);
  KLPerformSubOperation(caller, quit, 0);
}

void quitPhotoApp(KLOperationProtocol &caller, KLPhotoAppType type, const QString &ifHasOpenLibraryAtPath)
{
  const auto app = KLPhotoAppInfo::appInfoForType(type);
  // An unknown type quits nothing.
  if (!app)
    return;
  // A match quits with the defaults of the two-argument overload, so there is no forcing.
  if (KLCanonicalPath(app->activeLibraryPath()) == KLCanonicalPath(ifHasOpenLibraryAtPath))
    quitPhotoAppAndWait(caller, type);
}

} // namespace velmora
