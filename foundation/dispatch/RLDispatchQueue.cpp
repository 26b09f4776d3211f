#include "foundation/dispatch/RLDispatchQueue.h"

#include "foundation/core/RLCompletionLatch.h"
#include "foundation/dispatch/RLThreadPool.h"
#include "foundation/runtime/RLMainThread.h"

#include <condition_variable>
#include <map>
#include <thread>

namespace velmora {

std::shared_ptr<RLDispatchQueue> RLDispatchQueue::create(QString label, Kind kind)
{
  return std::make_shared<RLDispatchQueue>(std::move(label), kind, RLThreadPool::dispatchPool());
}

std::shared_ptr<RLDispatchQueue> RLDispatchQueue::globalQueue()
{
  static const auto *queue =
      new std::shared_ptr<RLDispatchQueue>(create(QStringLiteral("global.default"), Kind::Concurrent));
  return *queue;
}

std::shared_ptr<RLDispatchQueue> RLDispatchQueue::mainQueue()
{
  static const auto *queue = new std::shared_ptr<RLDispatchQueue>(create(QStringLiteral("main"), Kind::Main));
  return *queue;
}

RLDispatchQueue::RLDispatchQueue(QString label, Kind kind, RLThreadPool &pool)
    : m_label(std::move(label)), m_kind(kind), m_pool(pool)
{}

void RLDispatchQueue::async(std::function<void()> block)
{
  if (!block)
    return;
  switch (m_kind) {
  case Kind::Main:
    RLPostToMainThread(std::move(block));
    return;
  case Kind::Concurrent:
    m_pool.submit(std::move(block));
    return;
  case Kind::Serial:
    break;
  }
  std::lock_guard lock(m_mutex);
  m_pending.push_back(std::move(block));
  if (m_draining)
    return;
  m_draining = true;
  m_pool.submit([self = shared_from_this()] { self->drain(); });
}

void RLDispatchQueue::drain()
{
  std::unique_lock lock(m_mutex);
  while (!m_pending.empty()) {
    std::function<void()> block = std::move(m_pending.front());
    m_pending.pop_front();
    lock.unlock();
    block();
    block = nullptr;
    lock.lock();
  }
  m_draining = false;
}

void RLDispatchQueue::sync(const std::function<void()> &block)
{
  if (m_kind == Kind::Main) {
    RLRunOnMainThreadAndWait(block);
    return;
  }
  RLCompletionLatch done;
  async([&] {
    block();
    done.open();
  });
  done.wait();
}

void RLDispatchQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> block)
{
  // The timer keeps itself alive through the scheduler only weakly, so hold it until it has fired.
  auto holder = std::make_shared<std::shared_ptr<RLDispatchTimer>>();
  *holder = RLDispatchTimer::oneShot(shared_from_this(), delay, [holder, block = std::move(block)]() mutable {
    block();
    holder->reset();
  });
}

// One thread that waits for the next deadline of all timers of the process and hands due timers to their queues.
class RLTimerScheduler
{
public:
  using Clock = std::chrono::steady_clock;

  static RLTimerScheduler &shared()
  {
    static RLTimerScheduler *scheduler = new RLTimerScheduler;
    return *scheduler;
  }

  void schedule(Clock::time_point deadline, const std::shared_ptr<RLDispatchTimer> &timer)
  {
    std::lock_guard lock(m_mutex);
    const bool earliest = m_timers.empty() || deadline < m_timers.begin()->first;
    m_timers.emplace(deadline, timer);
    if (!m_started) {
      m_started = true;
      std::thread([this] { run(); }).detach();
    }
    if (earliest)
      m_changed.notify_one();
  }

private:
  void run()
  {
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (m_timers.empty()) {
        m_changed.wait(lock);
        continue;
      }
      const auto first = m_timers.begin();
      if (Clock::now() < first->first) {
        m_changed.wait_until(lock, first->first);
        continue;
      }
      const Clock::time_point deadline = first->first;
      std::shared_ptr<RLDispatchTimer> timer = first->second.lock();
      m_timers.erase(first);
      if (!timer || timer->isCancelled())
        continue;
      if (timer->m_interval.count() > 0) {
        Clock::time_point next = deadline + timer->m_interval;
        const Clock::time_point now = Clock::now();
        if (next < now)
          next = now + timer->m_interval;
        m_timers.emplace(next, timer);
      }
      lock.unlock();
      timer->fire();
      timer.reset();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::multimap<Clock::time_point, std::weak_ptr<RLDispatchTimer>> m_timers;
  bool m_started = false;
};

RLDispatchTimer::RLDispatchTimer(std::shared_ptr<RLDispatchQueue> queue, std::chrono::nanoseconds interval,
                                 std::function<void()> handler)
    : m_queue(std::move(queue)), m_interval(interval), m_handler(std::move(handler))
{}

RLDispatchTimer::~RLDispatchTimer() = default;

std::shared_ptr<RLDispatchTimer> RLDispatchTimer::oneShot(std::shared_ptr<RLDispatchQueue> queue,
                                                          std::chrono::nanoseconds delay, std::function<void()> handler)
{
  auto timer = std::make_shared<RLDispatchTimer>(queue ? std::move(queue) : RLDispatchQueue::globalQueue(),
                                                 std::chrono::nanoseconds(0), std::move(handler));
  RLTimerScheduler::shared().schedule(RLTimerScheduler::Clock::now() + std::max(delay, std::chrono::nanoseconds(0)),
                                      timer);
  return timer;
}

std::shared_ptr<RLDispatchTimer> RLDispatchTimer::repeating(std::shared_ptr<RLDispatchQueue> queue,
                                                            std::chrono::nanoseconds firstDelay,
                                                            std::chrono::nanoseconds interval,
                                                            std::function<void()> handler)
{
  auto timer = std::make_shared<RLDispatchTimer>(queue ? std::move(queue) : RLDispatchQueue::globalQueue(),
                                                 std::max(interval, std::chrono::nanoseconds(1)), std::move(handler));
  RLTimerScheduler::shared().schedule(
      RLTimerScheduler::Clock::now() + std::max(firstDelay, std::chrono::nanoseconds(0)), timer);
  return timer;
}

void RLDispatchTimer::cancel()
{
  m_cancelled = true;
  std::function<void()> released;
  std::lock_guard lock(m_handlerMutex);
  released.swap(m_handler);
}

void RLDispatchTimer::fire()
{
  if (m_cancelled)
    return;
  if (m_running.exchange(true))
    return; // the previous tick still runs
  m_queue->async([self = shared_from_this()] {
    std::function<void()> handler;
    {
      std::lock_guard lock(self->m_handlerMutex);
      if (!self->m_cancelled)
        handler = self->m_handler;
    }
    if (handler) {
      handler();
      ++self->m_fireCount;
    }
    self->m_running = false;
  });
}

} // namespace velmora
