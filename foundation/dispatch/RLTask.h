#pragma once

#include "foundation/core/RLError.h"
#include "foundation/observation/RLObservationToken.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace velmora {

// Thread-backed tasks. An "awaitable" member is a blocking call made on a task thread; a task has a cancellation
// flag that cancellable waits (sleep, semaphores) watch, and cancellation handlers that run when it is cancelled.

// The one cancellation error, of cancelled tasks and cancelled operations alike: RLErrorDomain, code 1002
// (RLErrorOperationCancelled), which RLError::isUserCancelledError() recognises. An operation describes itself
// ("The %@ operation was cancelled"); a task has no name and says "CancellationError()".
RLError RLCancellationError(const QString &description = QString());

class RLTask : public std::enable_shared_from_this<RLTask>
{
public:
  // Starts `body` at once on a thread of the task pool. Exceptions escaping the body are caught and kept.
  static std::shared_ptr<RLTask> run(std::function<void()> body);

  void cancel();
  bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
  bool isFinished() const;
  // Blocks until the body has ended.
  void wait() const;
  // The error that escaped the body, or none.
  RLError error() const;

  // The task whose body runs on the calling thread, or null outside tasks.
  static RLTask *current();
  static bool isCurrentCancelled();
  // Throws the cancellation error when the current task is cancelled.
  static void checkCancellation();

  // Sleeps; inside a task the sleep ends early with the cancellation error when the task is cancelled.
  static void sleepFor(std::chrono::nanoseconds duration);
  static void sleepUntil(std::chrono::steady_clock::time_point deadline);

  // Runs `body` with `onCancel` installed for the current task. When the task is already cancelled, `onCancel`
  // runs at once on this thread before the body; otherwise it runs on the cancelling thread if the task is
  // cancelled while the body runs. Outside tasks the handler is never called.
  template <class F>
  static auto withCancellationHandler(std::function<void()> onCancel, F &&body) -> decltype(body())
  {
    RLTask *task = current();
    if (task == nullptr)
      return body();
    const RLObservationToken installed = task->addCancellationHandler(std::move(onCancel));
    return body();
  }

  // Installs a handler that runs once when the task is cancelled (at once, on this thread, when it already is); it
  // stays installed as long as the token.
  RLObservationToken addCancellationHandler(std::function<void()> handler);

  RLTask() = default;

private:
  void runBody(const std::function<void()> &body);

  struct Handler
  {
    quint64 id;
    std::function<void()> block;
  };

  std::atomic<bool> m_cancelled{false};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Handler> m_handlers;
  quint64 m_nextHandlerId = 1;
  bool m_finished = false;
  RLError m_error;
};

// A task with a typed value: value() waits for the body and returns its value or throws its error.
template <class T>
class RLTaskHandle
{
public:
  RLTaskHandle() = default;

  template <class F>
  static RLTaskHandle start(F &&work)
  {
    RLTaskHandle handle;
    handle.m_slot = std::make_shared<std::optional<T>>();
    handle.m_task =
        RLTask::run([slot = handle.m_slot, work = std::forward<F>(work)]() mutable { slot->emplace(work()); });
    return handle;
  }

  T value() const
  {
    m_task->wait();
    if (const RLError error = m_task->error())
      throw RLErrorException(error);
    return **m_slot;
  }
  void cancel() const { m_task->cancel(); }
  bool isCancelled() const { return m_task->isCancelled(); }
  const std::shared_ptr<RLTask> &task() const { return m_task; }

private:
  std::shared_ptr<RLTask> m_task;
  std::shared_ptr<std::optional<T>> m_slot;
};

// A group of child tasks whose values are taken in the order in which the children finish. Cancelling the task
// that owns the group (the creating task) cancels every child; the destructor cancels and waits for all children.
template <class T>
class RLTaskGroup
{
public:
  RLTaskGroup() : m_state(std::make_shared<State>())
  {
    if (RLTask *owner = RLTask::current())
      m_ownerHandler = owner->addCancellationHandler([state = m_state] { cancelChildren(*state); });
  }
  ~RLTaskGroup()
  {
    m_ownerHandler.cancel();
    cancelAll();
    waitForAll();
  }
  RLTaskGroup(const RLTaskGroup &) = delete;
  RLTaskGroup &operator=(const RLTaskGroup &) = delete;

  template <class F>
  void addTask(F &&work)
  {
    auto state = m_state;
    std::shared_ptr<RLTask> child = RLTask::run([state, work = std::forward<F>(work)]() mutable {
      std::optional<T> value;
      RLError error;
      try {
        value.emplace(work());
      } catch (...) {
        error = RLErrorFromCurrentException();
      }
      std::lock_guard lock(state->mutex);
      state->finished.push_back(Outcome{std::move(value), error});
      state->changed.notify_all();
    });
    std::lock_guard lock(m_state->mutex);
    m_state->children.push_back(child);
    if (m_state->cancelled)
      child->cancel();
  }

  // The next finished child's value (or its error thrown); none when every child has been taken.
  std::optional<T> next()
  {
    std::unique_lock lock(m_state->mutex);
    for (;;) {
      if (!m_state->finished.empty()) {
        Outcome outcome = std::move(m_state->finished.front());
        m_state->finished.erase(m_state->finished.begin());
        ++m_state->taken;
        if (outcome.error)
          throw RLErrorException(outcome.error);
        return std::move(outcome.value);
      }
      if (m_state->taken == m_state->children.size())
        return std::nullopt;
      m_state->changed.wait(lock);
    }
  }

  void cancelAll() { cancelChildren(*m_state); }

  void waitForAll()
  {
    std::vector<std::shared_ptr<RLTask>> children;
    {
      std::lock_guard lock(m_state->mutex);
      children = m_state->children;
    }
    for (const auto &child : children)
      child->wait();
  }

private:
  struct Outcome
  {
    std::optional<T> value;
    RLError error;
  };
  struct State
  {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<RLTask>> children;
    std::vector<Outcome> finished;
    size_t taken = 0;
    bool cancelled = false;
  };
  static void cancelChildren(State &state)
  {
    std::vector<std::shared_ptr<RLTask>> children;
    {
      std::lock_guard lock(state.mutex);
      state.cancelled = true;
      children = state.children;
    }
    for (const auto &child : children)
      child->cancel();
  }

  std::shared_ptr<State> m_state;
  RLObservationToken m_ownerHandler;
};

} // namespace velmora
