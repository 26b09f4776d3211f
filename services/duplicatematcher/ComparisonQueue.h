#pragma once

// The queue the service's comparisons run on: at most `width` blocks at once, started in the order they were added,
// on the process's concurrent dispatch queue. One is shared by the whole process, so every connection's comparisons
// together stay within its width (each decodes two pictures, so the width bounds the memory and the cores the
// service takes).

#include "foundation/core/RLSynchronized.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>

namespace velmora {

class ComparisonQueue
{
public:
  static constexpr int SharedWidth = 8;

  explicit ComparisonQueue(int width);
  // Stops (see stop).
  ~ComparisonQueue();
  ComparisonQueue(const ComparisonQueue &) = delete;
  ComparisonQueue &operator=(const ComparisonQueue &) = delete;

  // The process's queue, made at first use; it lives as long as the process.
  static ComparisonQueue &shared();

  // Runs `block` as soon as fewer than `width` blocks run.
  void addBlock(std::function<void()> block);
  // Drops the blocks that have not started and waits for the running ones; later blocks are dropped.
  void stop();
  // As stop, waiting at most `patience`; answers whether none runs any more.
  bool stop(std::chrono::milliseconds patience);

  int width() const { return m_width; }
  int runningCount() const;
  int waitingCount() const;

private:
  void start(std::function<void()> block);
  void dropWaiting();

  const int m_width;
  struct State
  {
    std::deque<std::function<void()>> waiting;
    int running = 0;
    bool stopping = false;
  };
  RLSynchronized<State> m_state;
  std::condition_variable m_idle;
};

} // namespace velmora
