#pragma once

#include "foundation/core/RLError.h"

#include <QtGlobal>

#include <deque>
#include <memory>
#include <mutex>

namespace velmora {

// A counting semaphore for tasks, serving waiters strictly in the order in which they started to wait.
// `wait()` ignores cancellation; `waitUnlessCancelled()` ends with the cancellation error as soon as the waiting
// task is cancelled and then gives its unit back. Waits block the task's thread (tasks are thread-backed).
class RLAsyncSemaphore : public std::enable_shared_from_this<RLAsyncSemaphore>
{
public:
  // `value` must be 0 or more.
  explicit RLAsyncSemaphore(qint64 value);
  ~RLAsyncSemaphore();

  RLAsyncSemaphore(const RLAsyncSemaphore &) = delete;
  RLAsyncSemaphore &operator=(const RLAsyncSemaphore &) = delete;

  void wait();
  // Throws RLErrorException carrying the cancellation error.
  void waitUnlessCancelled();
  // Gives a unit back and resumes the oldest waiter; true when a waiter was resumed.
  bool signal();

  qint64 value() const;

private:
  struct Suspension;

  // Recursive: held while a cancellation handler is installed, which runs at once and takes it again when the
  // waiting task is already cancelled.
  mutable std::recursive_mutex m_lock;
  qint64 m_value;
  // New waiters go to the front, signals take from the back (the oldest).
  std::deque<std::shared_ptr<Suspension>> m_suspensions;
};

} // namespace velmora
