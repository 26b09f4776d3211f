#pragma once

#include <mutex>
#include <utility>

namespace velmora {

// State shared between threads, reachable only under its lock: the one way to guard a value. `read` and `write`
// run a function on the value under the lock and answer its result; `get` copies the value out. Never call back
// into code that may take the same lock from inside the function.
template <typename T>
class RLSynchronized
{
public:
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
