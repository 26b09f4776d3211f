#pragma once

#include "foundation/core/RLSynchronized.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>

namespace velmora {

// An elastic pool of worker threads. Work items may block for a long time (operations wait on conditions, pause
// gates and children), so a fixed-size pool would deadlock: a new thread is started whenever no idle worker is free
// for a submitted item, and idle workers end after a while without work.
class RLThreadPool
{
public:
  explicit RLThreadPool(QString name, std::chrono::milliseconds idleTimeout = std::chrono::seconds(10));
  // Waits for the workers to finish the queued items and end.
  ~RLThreadPool();

  RLThreadPool(const RLThreadPool &) = delete;
  RLThreadPool &operator=(const RLThreadPool &) = delete;

  void submit(std::function<void()> work);

  int threadCount() const;
  int idleThreadCount() const;
  const QString &name() const { return m_name; }

  // Operation bodies and task bodies run on separate pools, so that work waiting on one kind never starves the other.
  static RLThreadPool &operationPool();
  static RLThreadPool &taskPool();
  // Blocks of the global dispatch queues and timer handlers.
  static RLThreadPool &dispatchPool();

private:
  void workerLoop();

  const QString m_name;
  const std::chrono::milliseconds m_idleTimeout;
  struct State
  {
    std::deque<std::function<void()>> queue;
    int threads = 0;
    int idle = 0;
    bool stopping = false;
  };
  RLSynchronized<State> m_state;
  std::condition_variable m_workAvailable;
  std::condition_variable m_threadsEnded;
};

} // namespace velmora
