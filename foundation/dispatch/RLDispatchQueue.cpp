/*
 * Blocks reach the main thread, go straight to the dispatch pool, or, on a serial queue, wait in a
 * pending list that a single pool task at a time drains in order. `sync` builds on `async` plus a
 * latch, and `asyncAfter` builds on a one-shot timer. Timers register with one process-wide
 * scheduler thread that holds them weakly in deadline order. The scheduler takes each due timer
 * off its list, re-inserts repeating ones and calls `fire`. `fire` posts the handler onto the
 * timer's queue and drops ticks while a previous one is still queued or running.
 */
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
  // The heap shared_ptr is never deleted, so this queue is never destroyed, not even during static
  // destruction at exit.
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
  // The push and the test-and-set of `draining` share one lock, so only the caller that flips it
  // from false to true submits a drain. If two callers race, the first submits and the second only
  // enqueues, so each serial queue has at most one drain task.
  const bool startDraining = m_pending.write([&](Pending &pending) {
    pending.blocks.push_back(std::move(block));
    return !std::exchange(pending.draining, true);
  });
  // The task holds a strong reference, which keeps the queue alive until its drain loop ends.
  if (startDraining)
    m_pool.submit([self = shared_from_this()] { self->drain(); });
}

void RLDispatchQueue::drain()
{
  for (;;) {
    // Taking the last block and ending the drain are one step, so that a block added meanwhile starts a new drain.
    const std::function<void()> block = m_pending.write([](Pending &pending) -> std::function<void()> {
      if (pending.blocks.empty()) {
        pending.draining = false;
        return nullptr;
      }
      std::function<void()> next = std::move(pending.blocks.front());
      pending.blocks.pop_front();
      return next;
    });
    if (!block)
      return;
    // The block runs outside the lock, so it may call `async` on this same queue; that block is
    // appended and this loop runs it next.
    block();
  }
}

void RLDispatchQueue::sync(const std::function<void()> &block)
{
  // Other kinds wrap the block in `async` and block on a latch. On a serial queue the caller must
  // not itself be a block of that queue, since the busy drain would never reach the wrapper.
  if (m_kind == Kind::Main) {
    RLRunOnMainThreadAndWait(block);
    return;
  }
  RLCompletionLatch done;
  // Capturing by reference holds because `wait` returns only after the wrapper has run.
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
    // This breaks the cycle timer → handler → holder → timer. The running handler is a local copy
    // made in `fire`'s task, so it survives its own release.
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
    // Never destroyed, like the detached thread it starts, which loops forever.
    static RLTimerScheduler *scheduler = new RLTimerScheduler;
    return *scheduler;
  }

  void schedule(Clock::time_point deadline, const std::shared_ptr<RLDispatchTimer> &timer)
  {
    m_state.write([&](State &state) {
      // The waiting thread needs a wakeup only when the new deadline comes before the current
      // first one; a later deadline is found on its next pass.
      const bool earliest = state.timers.empty() || deadline < state.timers.begin()->first;
      state.timers.emplace(deadline, timer);
      // The thread starts lazily under the lock, so the first `schedule` starts exactly one.
      if (!state.started) {
        state.started = true;
        std::thread([this] { run(); }).detach();
      }
      if (earliest)
        m_changed.notify_one();
    });
  }

private:
  using Timers = std::multimap<Clock::time_point, std::weak_ptr<RLDispatchTimer>>;

  struct State
  {
    Timers timers;
    bool started = false;
  };

  // The due timer taken off the list (rescheduled when it repeats), or the deadline to wait for when none is due
  // (the time point's maximum when there are no timers).
  struct Next
  {
    std::shared_ptr<RLDispatchTimer> due;
    Clock::time_point wait = Clock::time_point::max();
  };

  static Next takeDue(Timers &timers)
  {
    // Expired entries whose timer is gone or cancelled are dropped and the loop moves on to the
    // next one.
    for (;;) {
      if (timers.empty())
        return {};
      const auto first = timers.begin();
      if (Clock::now() < first->first)
        return {nullptr, first->first};
      const Clock::time_point deadline = first->first;
      std::shared_ptr<RLDispatchTimer> timer = first->second.lock();
      timers.erase(first);
      if (!timer || timer->isCancelled())
        continue;
      if (timer->m_interval.count() > 0) {
        // The next deadline counts from the previous deadline, so ticks do not drift. If the
        // thread fell behind by more than one interval, it counts from now instead of firing a
        // burst. Example: interval 10 ms, deadline 100, now 135: 110 is past, so 145.
        Clock::time_point next = deadline + timer->m_interval;
        const Clock::time_point now = Clock::now();
        if (next < now)
          next = now + timer->m_interval;
        timers.emplace(next, timer);
      }
      return {std::move(timer)};
    }
  }

  void run()
  {
    for (;;) {
      Next next = m_state.write([](State &state) { return takeDue(state.timers); });
      if (next.due) {
        // `fire` runs after `write` returned, outside the scheduler lock.
        next.due->fire();
        continue;
      }
      // Wakes at the deadline, or earlier when a timer with an earlier deadline is scheduled.
      const auto earlier = [wait = next.wait](const State &state) {
        return !state.timers.empty() && state.timers.begin()->first < wait;
      };
      // With no timers the wait has no deadline, and since any timer's deadline is below the
      // maximum, the predicate wakes it for the first one scheduled.
      if (next.wait == Clock::time_point::max())
        m_state.wait(m_changed, earlier);
      else
        m_state.waitUntil(m_changed, next.wait, earlier);
    }
  }

  RLSynchronized<State> m_state;
  std::condition_variable m_changed;
};

RLDispatchTimer::RLDispatchTimer(std::shared_ptr<RLDispatchQueue> queue, std::chrono::nanoseconds interval,
                                 std::function<void()> handler)
    : m_queue(std::move(queue)), m_interval(interval), m_handler(std::move(handler))
{}

RLDispatchTimer::~RLDispatchTimer() = default;

std::shared_ptr<RLDispatchTimer> RLDispatchTimer::oneShot(std::shared_ptr<RLDispatchQueue> queue,
                                                          std::chrono::nanoseconds delay, std::function<void()> handler)
{
  // A null queue means the global queue; an interval of zero marks the timer as one-shot.
  auto timer = std::make_shared<RLDispatchTimer>(queue ? std::move(queue) : RLDispatchQueue::globalQueue(),
                                                 std::chrono::nanoseconds(0), std::move(handler));
  // A negative delay is clamped to zero, so the timer is due on the scheduler's next pass.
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
  // The scheduler drops the entry at its next due pass, and both `fire` and its queued task check
  // the flag.
  m_cancelled = true;
  // The handler is released outside the lock: what it captured may be destroyed with it.
  const std::function<void()> released = m_handler.exchange(nullptr);
}

void RLDispatchTimer::fire()
{
  if (m_cancelled)
    return;
  // `m_running` stays true from here until the queued task ends, so each tick in between returns
  // here.
  if (m_running.exchange(true))
    return; // the previous tick still runs
  m_queue->async([self = shared_from_this()] {
    // The handler is copied under the lock and the flag rechecked, so a cancel between `fire` and
    // the task's run still stops it.
    const std::function<void()> handler = self->m_handler.read(
        [&](const std::function<void()> &current) { return self->m_cancelled ? nullptr : current; });
    if (handler) {
      handler();
      // The count rises only when a handler actually ran.
      ++self->m_fireCount;
    }
    self->m_running = false;
  });
}

} // namespace velmora
