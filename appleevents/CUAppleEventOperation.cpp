#include "appleevents/CUAppleEventOperation.h"

#include "appleevents/AUTexts_p.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/dispatch/RLDispatchQueue.h"

#include <condition_variable>
#include <thread>

#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora {

namespace {

// Watches a process for its end and calls the handler once, from a repeating timer on the global queue. The pidfd
// is asked without blocking; without pidfd_open the process table is.
class ProcessExitWatch
{
public:
  ProcessExitWatch(qint32 pid, std::function<void()> handler)
      : m_state(
            std::make_shared<State>(pid, RLFileDescriptor(int(::syscall(SYS_pidfd_open, pid, 0))), std::move(handler)))
  {
    m_timer = RLDispatchTimer::repeating(RLDispatchQueue::globalQueue(), std::chrono::milliseconds(0), kInterval,
                                         [state = m_state] { state->look(); });
  }

  ~ProcessExitWatch() { stop(); }

  // After stop() returns the handler has either run to its end or never will.
  void stop()
  {
    m_state->watching.set(false);
    m_timer->cancel();
  }

private:
  static constexpr std::chrono::milliseconds kInterval{50};

  struct State
  {
    State(qint32 p, RLFileDescriptor fd, std::function<void()> h) : pid(p), pidfd(std::move(fd)), handler(std::move(h))
    {}

    void look()
    {
      // The lock is held while the handler runs, so stop() waits for a handler that has begun.
      watching.write([this](bool &on) {
        if (!on || !hasExited())
          return;
        on = false;
        handler();
      });
    }

    bool hasExited() const
    {
      if (pidfd) {
        pollfd p{pidfd.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
      }
      return ::kill(pid, 0) != 0 && errno == ESRCH;
    }

    const qint32 pid;
    const RLFileDescriptor pidfd;
    const std::function<void()> handler;
    RLSynchronized<bool> watching{true};
  };

  std::shared_ptr<State> m_state;
  std::shared_ptr<RLDispatchTimer> m_timer;
};

// What the wait ended with: nothing yet, the reply or an error; and, aside, the broken connection of a watched
// target until the watch has had its say.
struct Outcome
{
  std::optional<RLResult<std::shared_ptr<AUAppleEvent>>> result;
  std::optional<RLError> lostConnection;
};

using OutcomeCell = RLSynchronized<Outcome>;

void fail(OutcomeCell &cell, const RLError &error)
{
  cell.write([&](Outcome &outcome) {
    if (!outcome.result)
      outcome.result = RLFailure(error);
  });
}

bool isFilled(const OutcomeCell &cell)
{
  return cell.read([](const Outcome &outcome) { return outcome.result.has_value(); });
}

} // namespace

class CUAppleEventOperation::Semaphore
{
public:
  void signal()
  {
    m_count.write([](int &count) { ++count; });
    m_changed.notify_one();
  }

  // False when the time-out passed first.
  bool wait(std::optional<std::chrono::milliseconds> timeout)
  {
    const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    const auto signalled = [](int count) { return count > 0; };
    for (;;) {
      if (!deadline)
        m_count.wait(m_changed, signalled);
      else if (!m_count.waitUntil(m_changed, *deadline, signalled))
        return false;
      // Another waiter may have taken the signal since the wait ended: then this one waits on.
      const bool taken = m_count.write([](int &count) {
        if (count == 0)
          return false;
        --count;
        return true;
      });
      if (taken)
        return true;
    }
  }

private:
  RLSynchronized<int> m_count{0};
  std::condition_variable m_changed;
};

bool rl_isSynthesizedCrashError(const RLError &error)
{
  return error.domain() == RLErrorDomain && error.code() == CUAppleEventError::SynthesizedCrash;
}

CUAppleEventOperation::CUAppleEventOperation(std::shared_ptr<AUAppleEvent> appleEvent)
    : RLOperation("CUAppleEventOperation"), m_appleEvent(std::move(appleEvent))
{
  if (m_appleEvent && m_appleEvent->attributeForKeyword(AE::keyReturnIDAttr))
    m_returnID = m_appleEvent->returnID();
}

CUAppleEventOperation::~CUAppleEventOperation() = default;

std::shared_ptr<AUAppleEvent> CUAppleEventOperation::replyEvent() const
{
  const RLOperationResult stored = resultStorage();
  if (!stored.isSuccess())
    return nullptr;
  if (const auto *reply = std::any_cast<std::shared_ptr<AUAppleEvent>>(&stored.value()))
    return *reply;
  return nullptr;
}

std::shared_ptr<AUAppleEvent> CUAppleEventOperation::perform()
{
  auto outcome = std::make_shared<OutcomeCell>();
  auto exited = std::make_shared<std::atomic<bool>>(false);
  auto semaphore = std::make_shared<Semaphore>();
  m_eventSemaphore.set(semaphore);
  const std::weak_ptr<RLOperation> weakSelf = sharedFromThis();
  const ExitLooks looks = exitLooks();

  std::unique_ptr<ProcessExitWatch> watch;
  auto target = AUCast<AUAddress>(m_appleEvent->address());
  if (target && target->addressType() == AUAddress::ProcessID) {
    watch = std::make_unique<ProcessExitWatch>(target->pid(), [weakSelf, exited] {
      if (auto operation = std::static_pointer_cast<CUAppleEventOperation>(weakSelf.lock()))
        operation->cancelForExitOfTarget();
      *exited = true;
    });
  }

  if (performDebugLogging())
    logDebugBlock([this] { return QStringLiteral("Send: ") + m_appleEvent->defaultDescription(); });

  RLError sendError;
  if (!isCancelled()) {
    const bool watched = watch != nullptr;
    const RLResult<AEReturnID> sent = m_appleEvent->sendAsyncWithCompletionHandler(
        [weakSelf, outcome, watched](std::shared_ptr<AUAppleEvent> reply, const RLError &error) {
          auto strong = std::static_pointer_cast<CUAppleEventOperation>(weakSelf.lock());
          if (!strong)
            return;
          // A process-addressed target is watched: its end is reported by the watch (no reply, or the
          // synthesised crash), not by the connection that broke with it. perform() decides once it has looked.
          if (watched && error.domain() == NSOSStatusErrorDomain && error.code() == AE::connectionInvalid)
            outcome->write([&](Outcome &o) { o.lostConnection = error; });
          else if (error)
            fail(*outcome, error);
          else if (const std::optional<RLError> replyError = reply ? reply->replyError() : std::nullopt)
            fail(*outcome, *replyError);
          else
            outcome->write([&](Outcome &o) {
              if (!o.result)
                o.result = reply;
            });
          if (strong->performDebugLogging())
            strong->logDebugBlock(
                [reply] { return QStringLiteral("Receive: ") + (reply ? reply->defaultDescription() : QString()); });
          if (auto waiting = strong->m_eventSemaphore.get())
            waiting->signal();
        });
    sendError = sent.errorOrNone();
    // A cancel that ran while the event was being entered and sent found no pending reply to forget.
    if (isCancelled() && m_returnID)
      AUAppleEvent::cancelEventWithReturnID(*m_returnID);
  }

  bool timedOut = false;
  if (sendError && !isFilled(*outcome))
    fail(*outcome, sendError);
  else if (!isCancelled())
    timedOut = !semaphore->wait(timeout());
  if (timedOut && m_returnID)
    AUAppleEvent::cancelEventWithReturnID(*m_returnID);

  // The connection of a watched target broke. A process that is ending is seen by its watch within moments; one
  // that lives on will not answer on that connection, so the broken connection is the event's failure.
  if (watch && !isFilled(*outcome)) {
    if (const auto lost = outcome->read([](const Outcome &o) { return o.lostConnection; })) {
      for (int look = 0; look < looks.lostConnectionLooks && !exited->load(); ++look)
        std::this_thread::sleep_for(looks.lostConnectionInterval);
      if (!exited->load())
        fail(*outcome, *lost);
    }
  }

  // The watch cancels before it raises the exited flag, so the flag may trail the end of the wait a little.
  const bool endedByWatch = m_cancelledByExitWatch.load();
  if (!isFilled(*outcome) && synthesizeCrashErrors() && endedByWatch) {
    for (int look = 0; look < looks.crashLooks; ++look) {
      std::this_thread::sleep_for(looks.crashLookInterval);
      if (exited->load()) {
        fail(*outcome,
             RLError::errorWithDomain(RLErrorDomain, CUAppleEventError::SynthesizedCrash, QString(QLatin1String(""))));
        break;
      }
    }
  }

  m_eventSemaphore.set(nullptr);
  if (watch)
    watch->stop();

  std::optional<RLResult<std::shared_ptr<AUAppleEvent>>> result =
      outcome->read([](const Outcome &o) { return o.result; });
  if (result)
    return std::move(*result).valueOrThrow();
  if (timedOut)
    throw RLErrorException(
        RLError(NSOSStatusErrorDomain, AE::errAETimeout,
                {{NSLocalizedDescriptionKey,
                  AULocalizedStringWithID(200, QStringLiteral("Apple event error %d"), {AE::errAETimeout})}}));
  // A cancel by the caller (or its parent) is a user cancellation; the watch's cancel is "no reply".
  if (!endedByWatch)
    checkForCancellationAndReturnError();
  throw RLErrorException(
      RLError::errorWithDomain(RLErrorDomain, CUAppleEventError::NoReply, QString(QLatin1String(""))));
}

void CUAppleEventOperation::cancelForExitOfTarget()
{
  m_cancelledByExitWatch = true;
  cancel();
}

void CUAppleEventOperation::cancel()
{
  RLOperation::cancel();
  if (m_returnID)
    AUAppleEvent::cancelEventWithReturnID(*m_returnID);
  if (auto semaphore = m_eventSemaphore.get())
    semaphore->signal();
}

QVariantMap CUAppleEventOperation::debugDictionary() const
{
  QVariantMap dictionary = RLOperation::debugDictionary();
  dictionary.insert(
      QStringLiteral("appleEvent"),
      QVariantMap{{QStringLiteral("description"), m_appleEvent ? m_appleEvent->description() : QString()}});
  return dictionary;
}

} // namespace velmora
