#include "foundation/dispatch/RLTask.h"

#include "foundation/dispatch/RLThreadPool.h"

#include <thread>

namespace velmora {

namespace {
thread_local RLTask *tCurrentTask = nullptr;
}

RLError RLCancellationError(const QString &description)
{
  return RLError(
      RLErrorDomain, RLErrorOperationCancelled,
      {{NSLocalizedDescriptionKey, description.isNull() ? QStringLiteral("CancellationError()") : description}});
}

std::shared_ptr<RLTask> RLTask::run(std::function<void()> body)
{
  auto task = std::make_shared<RLTask>();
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
  std::lock_guard lock(m_mutex);
  m_error = error;
  m_finished = true;
  m_changed.notify_all();
}

void RLTask::cancel()
{
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(m_mutex);
    if (m_cancelled.exchange(true, std::memory_order_acq_rel))
      return;
    handlers.swap(m_handlers);
    m_changed.notify_all();
  }
  for (const Handler &handler : handlers)
    handler.block();
}

bool RLTask::isFinished() const
{
  std::lock_guard lock(m_mutex);
  return m_finished;
}

void RLTask::wait() const
{
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_finished; });
}

RLError RLTask::error() const
{
  std::lock_guard lock(m_mutex);
  return m_error;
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
  std::unique_lock lock(task->m_mutex);
  if (task->m_changed.wait_until(lock, deadline, [task] { return task->isCancelled(); }))
    throw RLErrorException(RLCancellationError());
}

RLObservationToken RLTask::addCancellationHandler(std::function<void()> handler)
{
  quint64 id = 0;
  {
    std::lock_guard lock(m_mutex);
    if (!isCancelled()) {
      id = m_nextHandlerId++;
      m_handlers.push_back({id, std::move(handler)});
    }
  }
  if (id == 0) {
    handler();
    return RLObservationToken();
  }
  return RLObservationToken([weakTask = weak_from_this(), id] {
    auto task = weakTask.lock();
    if (!task)
      return;
    std::lock_guard lock(task->m_mutex);
    std::erase_if(task->m_handlers, [id](const Handler &entry) { return entry.id == id; });
  });
}

} // namespace velmora
