#pragma once

#include "foundation/core/RLSynchronized.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace velmora {

class RLThreadPool;

// Serial and concurrent queues of blocks on the elastic dispatch pool, and the main queue (the Qt main thread).
// A serial queue runs one block at a time in submission order; a concurrent queue runs each block as soon as a
// worker takes it.
class RLDispatchQueue : public std::enable_shared_from_this<RLDispatchQueue>
{
public:
  enum class Kind { Serial, Concurrent, Main };

  static std::shared_ptr<RLDispatchQueue> create(QString label, Kind kind = Kind::Serial);
  // The process-wide concurrent queue of default priority.
  static std::shared_ptr<RLDispatchQueue> globalQueue();
  static std::shared_ptr<RLDispatchQueue> mainQueue();

  void async(std::function<void()> block);
  // Runs the block on the queue and returns after it ran; on the main queue from the main thread it runs inline.
  void sync(const std::function<void()> &block);
  void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> block);

  Kind kind() const { return m_kind; }
  const QString &label() const { return m_label; }

  RLDispatchQueue(QString label, Kind kind, RLThreadPool &pool);

private:
  void drain();

  const QString m_label;
  const Kind m_kind;
  RLThreadPool &m_pool;
  struct Pending
  {
    std::deque<std::function<void()>> blocks;
    bool draining = false;
  };
  RLSynchronized<Pending> m_pending;
};

// A one-shot or repeating timer whose handler runs on a queue. Cancelling before the deadline means the handler
// never runs; a repeating timer never runs its handler twice at once (a tick that comes while the previous one
// still runs is dropped). Dropping the last reference cancels the timer.
class RLDispatchTimer : public std::enable_shared_from_this<RLDispatchTimer>
{
public:
  static std::shared_ptr<RLDispatchTimer> oneShot(std::shared_ptr<RLDispatchQueue> queue,
                                                  std::chrono::nanoseconds delay, std::function<void()> handler);
  static std::shared_ptr<RLDispatchTimer> repeating(std::shared_ptr<RLDispatchQueue> queue,
                                                    std::chrono::nanoseconds firstDelay,
                                                    std::chrono::nanoseconds interval, std::function<void()> handler);
  ~RLDispatchTimer();

  void cancel();
  bool isCancelled() const { return m_cancelled.load(); }
  // Number of times the handler has run.
  qint64 fireCount() const { return m_fireCount.load(); }

  RLDispatchTimer(std::shared_ptr<RLDispatchQueue> queue, std::chrono::nanoseconds interval,
                  std::function<void()> handler);

private:
  friend class RLTimerScheduler;
  void fire();

  std::shared_ptr<RLDispatchQueue> m_queue;
  const std::chrono::nanoseconds m_interval; // zero for a one-shot timer
  RLSynchronized<std::function<void()>> m_handler;
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_running{false};
  std::atomic<qint64> m_fireCount{0};
};

} // namespace velmora
