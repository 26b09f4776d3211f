#include "foundation/operations/RLAsyncSemaphore.h"

#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLTask.h"

#include <algorithm>
#include <condition_variable>

namespace velmora {

// A continuation resumed exactly once, with success or with an error; the waiting thread blocks on it.
struct RLAsyncSemaphore::Suspension
{
  enum class State { Pending, SuspendedUnlessCancelled, Suspended, Cancelled };

  State state = State::Pending;

  void resume(RLError error = {})
  {
    done.write([&](Done &d) {
      Q_ASSERT(!d.resumed);
      d.resumed = true;
      d.outcome = std::move(error);
      changed.notify_all();
    });
  }

  RLError await()
  {
    done.wait(changed, [](const Done &d) { return d.resumed; });
    return done.readLocked()->outcome; // no longer changes once resumed
  }

private:
  struct Done
  {
    bool resumed = false;
    RLError outcome;
  };
  RLSynchronized<Done> done;
  std::condition_variable changed;
};

RLAsyncSemaphore::RLAsyncSemaphore(qint64 value) : m_value(value)
{
  if (value < 0)
    qFatal("RLAsyncSemaphore requires a value of 0 or more");
}

RLAsyncSemaphore::~RLAsyncSemaphore()
{
  Q_ASSERT(m_suspensions.empty());
}

qint64 RLAsyncSemaphore::value() const
{
  std::lock_guard lock(m_lock);
  return m_value;
}

void RLAsyncSemaphore::wait()
{
  auto keepAlive = weak_from_this().lock();
  std::unique_lock lock(m_lock);
  if (--m_value >= 0)
    return;
  auto suspension = std::make_shared<Suspension>();
  suspension->state = Suspension::State::Suspended;
  m_suspensions.push_front(suspension);
  lock.unlock();
  suspension->await();
}

void RLAsyncSemaphore::waitUnlessCancelled()
{
  auto keepAlive = weak_from_this().lock();
  std::unique_lock lock(m_lock);
  if (--m_value >= 0) {
    if (RLTask::isCurrentCancelled()) {
      ++m_value; // a cancelled wait consumes nothing
      throw RLErrorException(RLCancellationError());
    }
    return;
  }
  auto suspension = std::make_shared<Suspension>();
  // The lock stays held across installing the handler: when the task is already cancelled the handler runs at
  // once on this thread and takes the (recursive) lock again.
  auto onCancel = [this, keepAlive, suspension] {
    std::unique_lock handlerLock(m_lock);
    const auto it = std::find(m_suspensions.begin(), m_suspensions.end(), suspension);
    if (it != m_suspensions.end()) {
      m_suspensions.erase(it);
      ++m_value;
      handlerLock.unlock();
      suspension->resume(RLCancellationError());
      return;
    }
    if (suspension->state == Suspension::State::Pending) {
      ++m_value;
      suspension->state = Suspension::State::Cancelled;
    }
    // Otherwise a signal already took the waiter out of the queue and resumed it: the wait completes normally.
  };
  const RLError outcome = RLTask::withCancellationHandler(onCancel, [&]() -> RLError {
    if (suspension->state == Suspension::State::Cancelled) {
      lock.unlock();
      return RLCancellationError();
    }
    suspension->state = Suspension::State::SuspendedUnlessCancelled;
    m_suspensions.push_front(suspension);
    lock.unlock();
    return suspension->await();
  });
  if (outcome)
    throw RLErrorException(outcome);
}

bool RLAsyncSemaphore::signal()
{
  std::unique_lock lock(m_lock);
  ++m_value;
  if (m_suspensions.empty())
    return false;
  std::shared_ptr<Suspension> oldest = m_suspensions.back();
  m_suspensions.pop_back();
  lock.unlock();
  oldest->resume();
  return true;
}

} // namespace velmora
