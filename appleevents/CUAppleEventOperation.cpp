#include "appleevents/CUAppleEventOperation.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <condition_variable>
#include <thread>

#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora {

namespace {

RLError appleEventOperationError(qint32 code)
{
  return RLError(RLErrorDomain, code, {{NSLocalizedDescriptionKey, QString(QLatin1String(""))}});
}

// Watches a process for its end and calls the handler once, on the watch's own thread.
class ProcessExitWatch
{
public:
  ProcessExitWatch(qint32 pid, std::function<void()> handler)
  {
    m_thread = std::thread([this, pid, handler = std::move(handler)] {
      const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
      for (;;) {
        if (m_stop.load())
          break;
        bool exited;
        if (pidfd >= 0) {
          pollfd p{pidfd, POLLIN, 0};
          exited = ::poll(&p, 1, 50) > 0;
        } else {
          exited = ::kill(pid, 0) != 0 && errno == ESRCH;
          if (!exited)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (exited) {
          handler();
          break;
        }
      }
      if (pidfd >= 0)
        ::close(pidfd);
    });
  }

  ~ProcessExitWatch() { stop(); }

  void stop()
  {
    m_stop = true;
    if (m_thread.joinable())
      m_thread.join();
  }

private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

struct ResultCell
{
  std::mutex lock;
  bool filled = false;
  std::shared_ptr<AUAppleEvent> reply;
  RLError error;

  void fail(const RLError &e)
  {
    std::lock_guard guard(lock);
    if (filled)
      return;
    filled = true;
    error = e;
  }
  void succeed(std::shared_ptr<AUAppleEvent> r)
  {
    std::lock_guard guard(lock);
    if (filled)
      return;
    filled = true;
    reply = std::move(r);
  }
  bool isFilled()
  {
    std::lock_guard guard(lock);
    return filled;
  }
  // The broken connection of a watched target, kept aside until the watch has had its say.
  void loseConnection(const RLError &e)
  {
    std::lock_guard guard(lock);
    lostConnection = e;
  }
  RLError lostConnectionError()
  {
    std::lock_guard guard(lock);
    return lostConnection;
  }
  RLError lostConnection;
};

} // namespace

class CUAppleEventOperation::Semaphore
{
public:
  void signal()
  {
    {
      std::lock_guard guard(m_lock);
      ++m_count;
    }
    m_changed.notify_one();
  }
  void wait()
  {
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [this] { return m_count > 0; });
    --m_count;
  }

private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_count = 0;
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

std::shared_ptr<CUAppleEventOperation::Semaphore> CUAppleEventOperation::eventSemaphore() const
{
  std::lock_guard guard(m_semaphoreLock);
  return m_eventSemaphore;
}

std::shared_ptr<AUAppleEvent> CUAppleEventOperation::perform()
{
  auto result = std::make_shared<ResultCell>();
  auto exited = std::make_shared<std::atomic<bool>>(false);
  auto semaphore = std::make_shared<Semaphore>();
  {
    std::lock_guard guard(m_semaphoreLock);
    m_eventSemaphore = semaphore;
  }
  const std::weak_ptr<RLOperation> weakSelf = sharedFromThis();

  std::unique_ptr<ProcessExitWatch> watch;
  auto target = AUCast<AUAddress>(m_appleEvent->address());
  if (target && target->addressType() == AUAddress::ProcessID) {
    watch = std::make_unique<ProcessExitWatch>(target->pid(), [weakSelf, exited] {
      if (auto operation = weakSelf.lock())
        operation->cancel();
      *exited = true;
    });
  }

  if (performDebugLogging())
    logDebugBlock([this] { return QStringLiteral("Send: ") + m_appleEvent->defaultDescription(); });

  RLError sendError;
  if (!isCancelled()) {
    const bool watched = watch != nullptr;
    const RLResult<AEReturnID> sent = m_appleEvent->sendAsyncWithCompletionHandler(
        [weakSelf, result, watched](std::shared_ptr<AUAppleEvent> reply, const RLError &error) {
          auto strong = std::static_pointer_cast<CUAppleEventOperation>(weakSelf.lock());
          if (!strong)
            return;
          // A process-addressed target is watched: its end is reported by the watch (no reply, or the
          // synthesised crash), not by the connection that broke with it. perform() decides once it has looked.
          if (watched && error.domain() == NSOSStatusErrorDomain && error.code() == AE::connectionInvalid)
            result->loseConnection(error);
          else if (error)
            result->fail(error);
          else if (const std::optional<RLError> replyError = reply ? reply->replyError() : std::nullopt)
            result->fail(*replyError);
          else
            result->succeed(reply);
          if (strong->performDebugLogging())
            strong->logDebugBlock(
                [reply] { return QStringLiteral("Receive: ") + (reply ? reply->defaultDescription() : QString()); });
          if (auto waiting = strong->eventSemaphore())
            waiting->signal();
        });
    sendError = sent.errorOrNone();
    // A cancel that ran while the event was being entered and sent found no pending reply to forget.
    if (isCancelled() && m_returnID)
      AUAppleEvent::cancelEventWithReturnID(*m_returnID);
  }

  if (sendError && !result->isFilled())
    result->fail(sendError);
  else if (!isCancelled())
    semaphore->wait();

  // The connection of a watched target broke. A process that is ending is seen by its watch within moments; one
  // that lives on will not answer on that connection, so the broken connection is the event's failure.
  if (watch && !result->isFilled()) {
    if (const RLError lost = result->lostConnectionError()) {
      for (int look = 0; look < 300 && !exited->load(); ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!exited->load())
        result->fail(lost);
    }
  }

  if (!result->isFilled() && synthesizeCrashErrors()) {
    for (int look = 0; look < 3; ++look) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (exited->load()) {
        result->fail(appleEventOperationError(CUAppleEventError::SynthesizedCrash));
        break;
      }
    }
  }

  {
    std::lock_guard guard(m_semaphoreLock);
    m_eventSemaphore.reset();
  }
  if (watch)
    watch->stop();
  std::lock_guard guard(result->lock);
  if (!result->filled)
    throw RLErrorException(appleEventOperationError(CUAppleEventError::NoReply));
  if (result->error)
    throw RLErrorException(result->error);
  return result->reply;
}

void CUAppleEventOperation::cancel()
{
  RLOperation::cancel();
  if (m_returnID)
    AUAppleEvent::cancelEventWithReturnID(*m_returnID);
  if (auto semaphore = eventSemaphore())
    semaphore->signal();
}

QVariantMap CUAppleEventOperation::debugDictionary() const
{
  return {{QStringLiteral("__self__"), QStringLiteral("<CUAppleEventOperation: 0x%1>").arg(quintptr(this), 0, 16)},
          {QStringLiteral("appleEvent"), QVariantMap{{QStringLiteral("description"), m_appleEvent->description()}}}};
}

QString CUAppleEventOperation::jsonDescription() const
{
  return QString::fromUtf8(
      QJsonDocument(QJsonObject::fromVariantMap(debugDictionary())).toJson(QJsonDocument::Indented));
}

} // namespace velmora
