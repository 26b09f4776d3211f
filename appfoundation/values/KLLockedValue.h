#pragma once

#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora {

// A value shared between threads; `withValue` is the only way to change it atomically. The lock is not recursive:
// the closure must not reach back into the same object.
template <typename T>
class KLLockedValue
{
public:
  explicit KLLockedValue(T value = T()) : m_value(std::move(value)) {}

  // Runs `body` on the stored value under the lock and answers its result. A body that throws leaves the lock
  // released and its changes made so far in place.
  template <typename F>
  decltype(auto) withValue(F &&body)
  {
    return m_value.write(std::forward<F>(body));
  }
  T get() const { return m_value.get(); }
  void set(T value) { m_value.set(std::move(value)); }

private:
  RLSynchronized<T> m_value;
};

// One stored property guarded by a lock. Copies share the lock but own their values. Unlike the description it
// was made from, a change in place holds the lock for the whole change, so concurrent changes are never lost.
template <typename T>
class KLLocked
{
public:
  KLLocked(T wrappedValue = T()) : m_lock(std::make_shared<std::mutex>()), m_value(std::move(wrappedValue)) {}
  KLLocked(const KLLocked &other) : m_lock(other.m_lock), m_value(other.wrappedValue()) {}
  KLLocked &operator=(const KLLocked &other)
  {
    if (this != &other)
      setWrappedValue(other.wrappedValue());
    return *this;
  }

  T wrappedValue() const
  {
    std::lock_guard lock(*m_lock);
    return m_value;
  }
  void setWrappedValue(T value)
  {
    std::lock_guard lock(*m_lock);
    m_value = std::move(value);
  }
  // Changes the value in place under the lock and answers what `change` answers.
  template <typename F>
  decltype(auto) modify(F &&change)
  {
    std::lock_guard lock(*m_lock);
    return std::forward<F>(change)(m_value);
  }
  // The lock object, shared by copies (tests check that copies serialise through it).
  const std::shared_ptr<std::mutex> &lock() const { return m_lock; }

private:
  std::shared_ptr<std::mutex> m_lock;
  T m_value;
};

// A value computed by its provider on first use and kept. Guarded, so two first reads on different threads call
// the provider once; the provider runs under the lock and must not read the same cached value.
template <typename T>
class KLCachedValue
{
public:
  explicit KLCachedValue(std::function<T()> valueProvider) : m_valueProvider(std::move(valueProvider)) {}

  const std::function<T()> &valueProvider() const { return m_valueProvider; }

  T value()
  {
    return m_cachedValue.write([this](std::optional<T> &cached) {
      if (!cached)
        cached = m_valueProvider();
      return *cached;
    });
  }
  void setValue(T value) { m_cachedValue.set(std::move(value)); }
  // Reads the value (computing it when needed), changes it and stores it back, all under the lock.
  template <typename F>
  void modifyValue(F &&change)
  {
    m_cachedValue.write([&](std::optional<T> &cached) {
      if (!cached)
        cached = m_valueProvider();
      std::forward<F>(change)(*cached);
    });
  }

private:
  const std::function<T()> m_valueProvider;
  RLSynchronized<std::optional<T>> m_cachedValue;
};

// The outcome of work that another thread completes: empty until a result is set.
template <typename T>
class KLLockedResult
{
public:
  std::optional<RLResult<T>> getResult() const { return m_result.get(); }
  void setResult(RLResult<T> result) { m_result.set(std::move(result)); }

private:
  RLSynchronized<std::optional<RLResult<T>>> m_result;
};

} // namespace velmora
