#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <thread>

namespace velmora {

// A thread of its own, for a loop that lives long beside the pools (a kernel watcher, a pipe reader, a poller): the
// one way to start a thread outside the dispatch layer. The thread carries a name for debuggers and `ps` (the
// system keeps 15 bytes of it). An owner joins it when destroyed; a loop that lives as long as the process is
// started detached and ends by itself.
class RLThread
{
public:
  RLThread() = default;
  // Starts `body` at once.
  static RLThread start(const QString &name, std::function<void()> body);
  // Starts `body` on a thread nobody joins: it must end by itself (or live as long as the process).
  static void startDetached(const QString &name, std::function<void()> body);

  RLThread(RLThread &&other) noexcept = default;
  // Moving onto a running thread joins that thread first.
  RLThread &operator=(RLThread &&other) noexcept;
  RLThread(const RLThread &) = delete;
  RLThread &operator=(const RLThread &) = delete;
  // Joins.
  ~RLThread();

  // True from start until joined.
  bool isJoinable() const { return m_thread.joinable(); }
  // Waits for the body to end; does nothing when there is no thread or when called from the thread itself (which
  // cannot wait for its own end).
  void join();

private:
  explicit RLThread(std::thread thread) : m_thread(std::move(thread)) {}
  std::thread m_thread;
};

// Sleeps until `until` in slices of `checkIntervalNanoseconds`, returning early when `isCancelled` answers true at a
// check. A date in the past returns at once.
void RLSleepCancellable(const QDateTime &until, quint64 checkIntervalNanoseconds,
                        const std::function<bool()> &isCancelled = {});

} // namespace velmora
