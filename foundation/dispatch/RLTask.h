#pragma once

#include "foundation/core/RLError.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObservationToken.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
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

  struct State
  {
    std::vector<Handler> handlers;
    quint64 nextHandlerId = 1;
    bool finished = false;
    RLError error;
  };

  // Set under the state's lock, so that a handler is either installed before cancellation or run at once; read
  // without it.
  std::atomic<bool> m_cancelled{false};
  RLSynchronized<State> m_state;
  mutable std::condition_variable m_changed;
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
      state->group.write([&](Group &group) { group.finished.push_back(Outcome{std::move(value), error}); });
      state->changed.notify_all();
    });
    m_state->group.write([&](Group &group) {
      group.children.push_back(child);
      if (group.cancelled)
        child->cancel();
    });
  }

  // The next finished child's value (or its error thrown); none when every child has been taken.
  std::optional<T> next()
  {
    for (;;) {
      m_state->group.wait(m_state->changed,
                          [](const Group &group) { return !group.finished.empty() || allTaken(group); });
      std::optional<Outcome> outcome;
      const bool done = m_state->group.write([&](Group &group) {
        if (group.finished.empty())
          return allTaken(group);
        outcome = std::move(group.finished.front());
        group.finished.pop_front();
        ++group.taken;
        return false;
      });
      if (outcome) {
        if (outcome->error)
          throw RLErrorException(outcome->error);
        return std::move(outcome->value);
      }
      if (done)
        return std::nullopt;
    }
  }

  void cancelAll() { cancelChildren(*m_state); }

  void waitForAll()
  {
    const std::vector<std::shared_ptr<RLTask>> children = m_state->group.readLocked()->children;
    for (const auto &child : children)
      child->wait();
  }

private:
  struct Outcome
  {
    std::optional<T> value;
    RLError error;
  };
  struct Group
  {
    std::vector<std::shared_ptr<RLTask>> children;
    std::deque<Outcome> finished; // taken from the front as children end: thousands may wait at once
    size_t taken = 0;
    bool cancelled = false;
  };
  struct State
  {
    RLSynchronized<Group> group;
    std::condition_variable changed;
  };
  static bool allTaken(const Group &group) { return group.taken == group.children.size(); }
  static void cancelChildren(State &state)
  {
    const std::vector<std::shared_ptr<RLTask>> children = state.group.write([](Group &group) {
      group.cancelled = true;
      return group.children;
    });
    for (const auto &child : children)
      child->cancel();
  }

  std::shared_ptr<State> m_state;
  RLObservationToken m_ownerHandler;
};

} // namespace velmora
