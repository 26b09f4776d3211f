#include "foundation/dispatch/RLThreadPool.h"

#include <thread>

namespace velmora {

RLThreadPool::RLThreadPool(QString name, std::chrono::milliseconds idleTimeout)
    : m_name(std::move(name)), m_idleTimeout(idleTimeout)
{}

RLThreadPool::~RLThreadPool()
{
  m_state.write([this](State &state) {
    state.stopping = true;
    m_workAvailable.notify_all();
  });
  m_state.wait(m_threadsEnded, [](const State &state) { return state.threads == 0; });
}

void RLThreadPool::submit(std::function<void()> work)
{
  const bool startThread = m_state.write([&](State &state) {
    state.queue.push_back(std::move(work));
    // Every queued item needs a worker of its own that is idle now; otherwise start one.
    if (state.idle >= static_cast<int>(state.queue.size())) {
      m_workAvailable.notify_one();
      return false;
    }
    ++state.threads;
    return true;
  });
  if (startThread)
    std::thread(&RLThreadPool::workerLoop, this).detach();
}

void RLThreadPool::workerLoop()
{
  bool idle = false;
  bool timedOut = false;
  for (;;) {
    std::function<void()> work;
    // Leaving the idle count, taking an item and ending are one step under the lock, so that a submit never counts
    // on a worker that is about to end.
    const bool end = m_state.write([&](State &state) {
      if (std::exchange(idle, false))
        --state.idle;
      if (!state.queue.empty()) {
        work = std::move(state.queue.front());
        state.queue.pop_front();
        return false;
      }
      if (state.stopping || timedOut) {
        // Notified under the lock: the destructor may free the pool as soon as it sees no threads.
        if (--state.threads == 0)
          m_threadsEnded.notify_all();
        return true;
      }
      ++state.idle;
      idle = true;
      return false;
    });
    if (end)
      return;
    if (!work) {
      timedOut = !m_state.waitUntil(m_workAvailable, std::chrono::steady_clock::now() + m_idleTimeout,
                                    [](const State &state) { return !state.queue.empty() || state.stopping; });
      continue;
    }
    timedOut = false;
    work();
    work = nullptr; // release captured state before the pool can be destroyed
  }
}

int RLThreadPool::threadCount() const
{
  return m_state.readLocked()->threads;
}

int RLThreadPool::idleThreadCount() const
{
  return m_state.readLocked()->idle;
}

// The process-wide pools live for the whole process: worker threads may still run while static objects are destroyed.
RLThreadPool &RLThreadPool::operationPool()
{
  static RLThreadPool *pool = new RLThreadPool(QStringLiteral("operations"));
  return *pool;
}

RLThreadPool &RLThreadPool::taskPool()
{
  static RLThreadPool *pool = new RLThreadPool(QStringLiteral("tasks"));
  return *pool;
}

RLThreadPool &RLThreadPool::dispatchPool()
{
  static RLThreadPool *pool = new RLThreadPool(QStringLiteral("dispatch"));
  return *pool;
}

} // namespace velmora
