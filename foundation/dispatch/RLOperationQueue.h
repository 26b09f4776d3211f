#pragma once

#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObservable.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// The unit of work that an operation queue runs, with the rules long-running work relies on: `start` runs `main`
// at most once; an operation cancelled before it starts finishes without running `main`; the completion block runs
// exactly once, after the operation has finished. An asynchronous operation overrides `start`, returns at once and
// calls `markFinished()` when its work has ended. Observable keys: "isExecuting", "isFinished", "isCancelled",
// "name". Always made with std::make_shared.
class RLQueueOperation : public RLObservable
{
public:
  RLQueueOperation();
  ~RLQueueOperation() override;
  RL_DECLARE_KEY_TABLE()

  virtual void start();
  virtual void main() {}
  virtual void cancel();
  bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
  virtual bool isAsynchronous() const { return false; }
  virtual bool isExecuting() const { return m_executing.load(std::memory_order_acquire); }
  virtual bool isFinished() const { return m_finished.load(std::memory_order_acquire); }

  // Replaces the block run after finishing; a block set after the operation finished runs at once.
  void setCompletionBlock(std::function<void()> block);
  bool hasCompletionBlock() const;

  QString name() const;
  void setName(const QString &name);

  // Runs `handler` after the completion block (at once when that has run); for queues and waiting parents.
  void addFinishHandler(std::function<void()> handler);

  // Blocks the calling thread until the operation has finished and its completion block has run.
  void waitUntilFinished() const;

protected:
  // The name while none was set.
  virtual QString defaultName() const { return QString(); }
  // Claims the single start; false when the operation was started before.
  bool claimStart();
  void markExecuting(bool executing);
  void markFinished();

private:
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_executing{false};
  std::atomic<bool> m_finished{false};
  struct State
  {
    bool completed = false; // completion block has run
    std::function<void()> completionBlock;
    std::vector<std::function<void()>> finishHandlers;
    std::optional<QString> name;
  };
  RLSynchronized<State> m_state;
  mutable std::condition_variable m_done;
};

// A queue that runs each added operation on a thread of the elastic operation pool, with no limit on how many run
// at once.
class RLOperationQueue
{
public:
  explicit RLOperationQueue(QString name = QString());

  void addOperation(std::shared_ptr<RLQueueOperation> operation);
  // Operations added and not finished yet.
  int operationCount() const;
  void waitUntilAllOperationsAreFinished() const;
  const QString &name() const { return m_name; }

private:
  struct State
  {
    RLSynchronized<int> running{0};
    mutable std::condition_variable idle;
  };
  QString m_name;
  std::shared_ptr<State> m_state;
};

} // namespace velmora
