/*
 * `start` runs an operation through its states: it claims the single start, skips `main` when the
 * operation is already cancelled, then finishes it. Finishing flips the observable flags, runs and
 * releases the completion block, marks the shared state completed and wakes waiters, then runs the
 * finish handlers. The queue counts each added operation and starts it on the operation pool. A
 * finish handler decrements that count and wakes `waitUntilAllOperationsAreFinished` at zero. The
 * count lives in a shared_ptr state that each pool task copies, so the task never depends on the
 * queue object itself.
 */
#include "foundation/dispatch/RLOperationQueue.h"

#include "foundation/dispatch/RLThreadPool.h"

namespace velmora {

namespace {
const QString kIsExecuting = QStringLiteral("isExecuting");
const QString kIsFinished = QStringLiteral("isFinished");
} // namespace

RLQueueOperation::RLQueueOperation() = default;
RLQueueOperation::~RLQueueOperation() = default;

const RLKeyTable &RLQueueOperation::staticKeyTable()
{
  // The table chains to the RLObservable table, so the base keys are looked up too.
  static const RLKeyTable table = RLKeyTable(&RLObservable::staticKeyTable())
                                      .property(kIsExecuting, &RLQueueOperation::isExecuting)
                                      .property(kIsFinished, &RLQueueOperation::isFinished)
                                      .property(QStringLiteral("isCancelled"), &RLQueueOperation::isCancelled)
                                      .property(QStringLiteral("name"), &RLQueueOperation::name);
  return table;
}

bool RLQueueOperation::claimStart()
{
  // `exchange` returns the previous value, so only the first caller sees false and gets true.
  return !m_started.exchange(true, std::memory_order_acq_rel);
}

void RLQueueOperation::start()
{
  if (!claimStart())
    return;
  // A cancelled operation still finishes, so its completion block and finish handlers run, but it
  // never reports executing.
  if (isCancelled()) {
    markFinished();
    return;
  }
  markExecuting(true);
  main();
  markFinished();
}

void RLQueueOperation::cancel()
{
  m_cancelled.store(true, std::memory_order_release);
}

void RLQueueOperation::markExecuting(bool executing)
{
  // Unchanged values are not announced; `markFinished` calls this with false even when the
  // operation never executed.
  if (m_executing.load() == executing)
    return;
  willChangeValueForKey(kIsExecuting);
  m_executing.store(executing, std::memory_order_release);
  didChangeValueForKey(kIsExecuting);
}

void RLQueueOperation::markFinished()
{
  // A call after the flag is set returns at once.
  if (m_finished.load())
    return;
  willChangeValueForKey(kIsFinished);
  m_finished.store(true, std::memory_order_release);
  didChangeValueForKey(kIsFinished);
  markExecuting(false);
  // The block is taken out under the lock and run outside it, and an empty function is left in its
  // place.
  std::function<void()> block = m_state.write([](State &state) { return std::exchange(state.completionBlock, {}); });
  // The block often holds the operation itself; it is released here, after it ran, which breaks that cycle.
  if (block)
    block();
  block = nullptr;
  // Notified under the lock: a waiter may release the operation as soon as it sees it completed.
  const std::vector<std::function<void()>> handlers = m_state.write([this](State &state) {
    state.completed = true;
    m_done.notify_all();
    // The handlers are swapped out under the lock and run after it is released, so they may call
    // back into this operation.
    return std::exchange(state.finishHandlers, {});
  });
  for (const auto &handler : handlers)
    handler();
}

void RLQueueOperation::addFinishHandler(std::function<void()> handler)
{
  const bool added = m_state.write([&](State &state) {
    // After completion the handler is not stored but run at once on the caller's thread; it is
    // moved only when stored, so it is still valid for that call.
    if (!state.completed)
      state.finishHandlers.push_back(std::move(handler));
    return !state.completed;
  });
  if (!added)
    handler();
}

void RLQueueOperation::setCompletionBlock(std::function<void()> block)
{
  const bool kept = m_state.write([&](State &state) {
    // The completion block follows the same rule as the finish handlers: it is kept before
    // completion and run at once afterwards.
    if (!state.completed)
      state.completionBlock = std::move(block);
    return !state.completed;
  });
  if (!kept && block)
    block();
}

bool RLQueueOperation::hasCompletionBlock() const
{
  return static_cast<bool>(m_state.readLocked()->completionBlock);
}

QString RLQueueOperation::name() const
{
  // Only an unset name falls back to `defaultName`; a name set to an empty string is returned as
  // is.
  if (std::optional<QString> name = m_state.readLocked()->name)
    return *name;
  return defaultName();
}

void RLQueueOperation::setName(const QString &name)
{
  m_state.writeLocked()->name = name;
}

void RLQueueOperation::waitUntilFinished() const
{
  // The wait is on `completed`, set after the completion block ran, not on `isFinished`, which
  // turns true before it.
  m_state.wait(m_done, [](const State &state) { return state.completed; });
}

RLOperationQueue::RLOperationQueue(QString name) : m_name(std::move(name)), m_state(std::make_shared<State>())
{}

void RLOperationQueue::addOperation(std::shared_ptr<RLQueueOperation> operation)
{
  if (!operation)
    return;
  // The count rises before the pool task exists, so `operationCount` and the waiters see the
  // operation at once.
  m_state->running.write([](int &running) { ++running; });
  RLThreadPool::operationPool().submit([state = m_state, operation = std::move(operation)] {
    auto finished = [state] {
      state->running.write([&](int &running) {
        // The last operation to finish wakes every thread in `waitUntilAllOperationsAreFinished`.
        if (--running == 0)
          state->idle.notify_all();
      });
    };
    // An asynchronous operation finishes later, on a thread of its own choosing.
    operation->addFinishHandler(std::move(finished));
    operation->start();
  });
}

int RLOperationQueue::operationCount() const
{
  return m_state->running.get();
}

void RLOperationQueue::waitUntilAllOperationsAreFinished() const
{
  m_state->running.wait(m_state->idle, [](int running) { return running == 0; });
}

} // namespace velmora
