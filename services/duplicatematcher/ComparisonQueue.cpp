#include "services/duplicatematcher/ComparisonQueue.h"

#include "foundation/dispatch/RLDispatchQueue.h"

#include <algorithm>

namespace velmora {

ComparisonQueue::ComparisonQueue(int width) : m_width(std::max(1, width))
{}

ComparisonQueue::~ComparisonQueue()
{
  stop();
}

ComparisonQueue &ComparisonQueue::shared()
{
  // Never destroyed: the program's end must not wait for a comparison nobody will read.
  static ComparisonQueue *queue = new ComparisonQueue(SharedWidth);
  return *queue;
}

void ComparisonQueue::addBlock(std::function<void()> block)
{
  const bool now = m_state.write([&](State &s) {
    if (s.stopping)
      return false;
    if (s.running < m_width) {
      ++s.running;
      return true;
    }
    s.waiting.push_back(std::move(block));
    return false;
  });
  if (now)
    start(std::move(block));
}

void ComparisonQueue::start(std::function<void()> block)
{
  // The dispatch pool grows with the blocks that wait in it, so a long comparison holds only its own slot.
  RLDispatchQueue::globalQueue()->async([this, block = std::move(block)]() mutable {
    block();
    block = nullptr; // what it holds goes before its slot is given on
    // The slot passes straight to the next block that waits, so the order holds and the count never overshoots.
    std::function<void()> next;
    m_state.write([&](State &s) {
      if (!s.waiting.empty()) {
        next = std::move(s.waiting.front());
        s.waiting.pop_front();
      } else if (--s.running == 0) {
        m_idle.notify_all(); // under the lock: stop() may free the queue as soon as it sees none running
      }
    });
    if (next)
      start(std::move(next));
  });
}

void ComparisonQueue::dropWaiting()
{
  std::deque<std::function<void()>> dropped;
  m_state.write([&](State &s) {
    s.stopping = true;
    dropped = std::exchange(s.waiting, {});
  });
}

void ComparisonQueue::stop()
{
  dropWaiting();
  m_state.wait(m_idle, [](const State &s) { return s.running == 0; });
}

bool ComparisonQueue::stop(std::chrono::milliseconds patience)
{
  dropWaiting();
  return m_state.waitUntil(m_idle, std::chrono::steady_clock::now() + patience,
                           [](const State &s) { return s.running == 0; });
}

int ComparisonQueue::runningCount() const
{
  return m_state.read([](const State &s) { return s.running; });
}

int ComparisonQueue::waitingCount() const
{
  return m_state.read([](const State &s) { return int(s.waiting.size()); });
}

} // namespace velmora
