#include "foundation/dispatch/RLThreadPool.h"

#include <thread>

namespace velmora {

RLThreadPool::RLThreadPool(QString name, std::chrono::milliseconds idleTimeout)
    : m_name(std::move(name)), m_idleTimeout(idleTimeout)
{}

RLThreadPool::~RLThreadPool()
{
  std::unique_lock lock(m_mutex);
  m_stopping = true;
  m_workAvailable.notify_all();
  m_threadsEnded.wait(lock, [this] { return m_threads == 0; });
}

void RLThreadPool::submit(std::function<void()> work)
{
  std::lock_guard lock(m_mutex);
  m_queue.push_back(std::move(work));
  // Every queued item needs a worker of its own that is idle now; otherwise start one.
  if (m_idle >= static_cast<int>(m_queue.size())) {
    m_workAvailable.notify_one();
    return;
  }
  ++m_threads;
  std::thread(&RLThreadPool::workerLoop, this).detach();
}

void RLThreadPool::workerLoop()
{
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_queue.empty()) {
      if (m_stopping)
        break;
      ++m_idle;
      const bool woken =
          m_workAvailable.wait_for(lock, m_idleTimeout, [this] { return !m_queue.empty() || m_stopping; });
      --m_idle;
      if (!woken)
        break;
      continue;
    }
    std::function<void()> work = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    work();
    work = nullptr; // release captured state before the pool can be destroyed
    lock.lock();
  }
  --m_threads;
  if (m_threads == 0)
    m_threadsEnded.notify_all();
}

int RLThreadPool::threadCount() const
{
  std::lock_guard lock(m_mutex);
  return m_threads;
}

int RLThreadPool::idleThreadCount() const
{
  std::lock_guard lock(m_mutex);
  return m_idle;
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
