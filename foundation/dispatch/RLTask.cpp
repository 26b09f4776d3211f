/*
 * Runs closures as shared tasks on the task pool and keeps a thread-local current task, so code
 * inside a body can check for cancellation and react to it. One lock guards the handlers, the
 * finished flag and the error. One condition variable signals both the end of a body and
 * cancellation, and `wait` and `sleepUntil` both block on it. `cancel` sets the atomic flag only
 * once, under that lock, then runs the handlers it took out after releasing the lock.
 * `addCancellationHandler` checks the flag under the same lock, so a handler is either stored in
 * time for `cancel` to take it or run at once.
 */
#include "foundation/dispatch/RLTask.h"

#include "foundation/dispatch/RLThreadPool.h"

#include <thread>

namespace velmora {

namespace {
// The previous value is restored after each body, so a reused pool thread never reports a finished
// task as current.
thread_local RLTask *tCurrentTask = nullptr;
}

RLError RLCancellationError(const QString &description)
{
  // Only a null description gets the default text; an empty but non-null string is kept as it is.
  return RLError(
      RLErrorDomain, RLErrorOperationCancelled,
      {{NSLocalizedDescriptionKey, description.isNull() ? QStringLiteral("CancellationError()") : description}});
}

std::shared_ptr<RLTask> RLTask::run(std::function<void()> body)
{
  auto task = std::make_shared<RLTask>();
  // The lambda holds its own reference, so the task outlives a caller that drops the returned
  // pointer before the body runs.
  RLThreadPool::taskPool().submit([task, body = std::move(body)] { task->runBody(body); });
  return task;
}

void RLTask::runBody(const std::function<void()> &body)
{
  RLTask *previous = tCurrentTask;
  tCurrentTask = this;
  RLError error;
  try {
    body();
  } catch (...) {
    error = RLErrorFromCurrentException();
  }
  tCurrentTask = previous;
  // Notified under the lock: a waiter may drop the last reference to the task as soon as it sees it finished.
  m_state.write([&](State &state) {
    state.error = error;
    state.finished = true;
    m_changed.notify_all();
  });
}

void RLTask::cancel()
{
  std::vector<Handler> handlers;
  // The exchange under the lock makes only the first call take the handlers; later calls return
  // without running anything.
  const bool first = m_state.write([&](State &state) {
    if (m_cancelled.exchange(true, std::memory_order_acq_rel))
      return false;
    handlers.swap(state.handlers);
    // This wakes sleepers in `sleepUntil`, whose predicate checks the flag. Waiters in `wait` go
    // back to sleep until the body finishes.
    m_changed.notify_all();
    return true;
  });
  if (!first)
    return;
  for (const Handler &handler : handlers)
    handler.block();
}

bool RLTask::isFinished() const
{
  return m_state.readLocked()->finished;
}

void RLTask::wait() const
{
  m_state.wait(m_changed, [](const State &state) { return state.finished; });
}

RLError RLTask::error() const
{
  return m_state.readLocked()->error;
}

RLTask *RLTask::current()
{
  return tCurrentTask;
}

bool RLTask::isCurrentCancelled()
{
  return tCurrentTask != nullptr && tCurrentTask->isCancelled();
}

void RLTask::checkCancellation()
{
  if (isCurrentCancelled())
    throw RLErrorException(RLCancellationError());
}

void RLTask::sleepFor(std::chrono::nanoseconds duration)
{
  sleepUntil(std::chrono::steady_clock::now() + duration);
}

void RLTask::sleepUntil(std::chrono::steady_clock::time_point deadline)
{
  RLTask *task = current();
  if (task == nullptr) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  if (task->m_state.waitUntil(task->m_changed, deadline, [task](const State &) { return task->isCancelled(); }))
    throw RLErrorException(RLCancellationError());
}

RLObservationToken RLTask::addCancellationHandler(std::function<void()> handler)
{
  const quint64 id = m_state.write([&](State &state) -> quint64 {
    // The flag is read under the same lock `cancel` sets it under, so a false here guarantees
    // `cancel` will still find this handler.
    if (isCancelled())
      return 0;
    // Ids start at 1, so 0 can mean "already cancelled".
    const quint64 next = state.nextHandlerId++;
    state.handlers.push_back({next, std::move(handler)});
    return next;
  });
  if (id == 0) {
    handler();
    return RLObservationToken();
  }
  // The weak pointer keeps the token from holding the task alive; removing a handler after the
  // task is gone does nothing.
  return RLObservationToken([weakTask = weak_from_this(), id] {
    auto task = weakTask.lock();
    if (!task)
      return;
    task->m_state.write(
        [id](State &state) { std::erase_if(state.handlers, [id](const Handler &entry) { return entry.id == id; }); });
  });
}

} // namespace velmora
