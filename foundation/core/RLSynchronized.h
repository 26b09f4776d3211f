#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace velmora {

// State shared between threads, reachable only under its lock: the one way to guard a value. `read` and `write`
// run a function on the value under the lock and answer its result; `get` copies the value out; `readLocked` and
// `writeLocked` answer a handle that holds the lock while it lives (one expression, or a block). Never call back
// into code that may take the same lock from inside the function or while a handle lives.
template <typename T>
class RLSynchronized
{
public:
  // The value, reachable while this lives; the lock is released when it goes.
  template <typename V>
  class Locked
  {
  public:
    Locked(V &value, std::mutex &mutex) : m_lock(mutex), m_value(&value) {}
    V *operator->() const { return m_value; }
    V &operator*() const { return *m_value; }

  private:
    std::unique_lock<std::mutex> m_lock;
    V *m_value;
  };

  template <typename... Args>
  explicit RLSynchronized(Args &&...args) : m_value(std::forward<Args>(args)...)
  {}
  RLSynchronized(const RLSynchronized &) = delete;
  RLSynchronized &operator=(const RLSynchronized &) = delete;

  template <typename F>
  decltype(auto) read(F &&f) const
  {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(f)(std::as_const(m_value));
  }

  template <typename F>
  decltype(auto) write(F &&f)
  {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(f)(m_value);
  }

  [[nodiscard]] Locked<const T> readLocked() const { return Locked<const T>(m_value, m_mutex); }
  [[nodiscard]] Locked<T> writeLocked() { return Locked<T>(m_value, m_mutex); }

  // Blocks until `ready(value)` holds, checked under the lock each time `changed` is notified. Whoever changes what
  // `ready` reads does it through `write` and notifies `changed` afterwards.
  template <typename F>
  void wait(std::condition_variable &changed, F &&ready) const
  {
    std::unique_lock lock(m_mutex);
    changed.wait(lock, [&] { return ready(std::as_const(m_value)); });
  }

  // As `wait`, giving up at `deadline`; answers whether `ready` held.
  template <typename Clock, typename Duration, typename F>
  bool waitUntil(std::condition_variable &changed, const std::chrono::time_point<Clock, Duration> &deadline,
                 F &&ready) const
  {
    std::unique_lock lock(m_mutex);
    return changed.wait_until(lock, deadline, [&] { return ready(std::as_const(m_value)); });
  }

  T get() const
  {
    std::lock_guard lock(m_mutex);
    return m_value;
  }

  void set(T value)
  {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
  }

  // Swaps in `value` and answers the old one.
  T exchange(T value)
  {
    std::lock_guard lock(m_mutex);
    std::swap(m_value, value);
    return value;
  }

private:
  mutable std::mutex m_mutex;
  T m_value;
};

} // namespace velmora
