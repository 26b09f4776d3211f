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
  static const RLKeyTable table = RLKeyTable(&RLObservable::staticKeyTable())
                                      .property(kIsExecuting, &RLQueueOperation::isExecuting)
                                      .property(kIsFinished, &RLQueueOperation::isFinished)
                                      .property(QStringLiteral("isCancelled"), &RLQueueOperation::isCancelled)
                                      .property(QStringLiteral("name"), &RLQueueOperation::name);
  return table;
}

bool RLQueueOperation::claimStart()
{
  return !m_started.exchange(true, std::memory_order_acq_rel);
}

void RLQueueOperation::start()
{
  if (!claimStart())
    return;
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
  if (m_executing.load() == executing)
    return;
  willChangeValueForKey(kIsExecuting);
  m_executing.store(executing, std::memory_order_release);
  didChangeValueForKey(kIsExecuting);
}

void RLQueueOperation::markFinished()
{
  if (m_finished.load())
    return;
  willChangeValueForKey(kIsFinished);
  m_finished.store(true, std::memory_order_release);
  didChangeValueForKey(kIsFinished);
  markExecuting(false);
  std::function<void()> block;
  {
    std::lock_guard lock(m_mutex);
    block.swap(m_completionBlock);
  }
  // The block often holds the operation itself; it is released here, after it ran, which breaks that cycle.
  if (block)
    block();
  block = nullptr;
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(m_mutex);
    m_completed = true;
    handlers.swap(m_finishHandlers);
    m_done.notify_all();
  }
  for (const auto &handler : handlers)
    handler();
}

void RLQueueOperation::addFinishHandler(std::function<void()> handler)
{
  {
    std::lock_guard lock(m_mutex);
    if (!m_completed) {
      m_finishHandlers.push_back(std::move(handler));
      return;
    }
  }
  handler();
}

void RLQueueOperation::setCompletionBlock(std::function<void()> block)
{
  {
    std::lock_guard lock(m_mutex);
    if (!m_completed) {
      m_completionBlock = std::move(block);
      return;
    }
  }
  if (block)
    block();
}

bool RLQueueOperation::hasCompletionBlock() const
{
  std::lock_guard lock(m_mutex);
  return static_cast<bool>(m_completionBlock);
}

QString RLQueueOperation::name() const
{
  {
    std::lock_guard lock(m_mutex);
    if (m_nameSet)
      return m_name;
  }
  return defaultName();
}

void RLQueueOperation::setName(const QString &name)
{
  std::lock_guard lock(m_mutex);
  m_name = name;
  m_nameSet = true;
}

void RLQueueOperation::waitUntilFinished() const
{
  std::unique_lock lock(m_mutex);
  m_done.wait(lock, [this] { return m_completed; });
}

RLOperationQueue::RLOperationQueue(QString name) : m_name(std::move(name)), m_state(std::make_shared<State>())
{}

void RLOperationQueue::addOperation(std::shared_ptr<RLQueueOperation> operation)
{
  if (!operation)
    return;
  {
    std::lock_guard lock(m_state->mutex);
    ++m_state->running;
  }
  RLThreadPool::operationPool().submit([state = m_state, operation = std::move(operation)] {
    auto finished = [state] {
      std::lock_guard lock(state->mutex);
      if (--state->running == 0)
        state->idle.notify_all();
    };
    // An asynchronous operation finishes later, on a thread of its own choosing.
    operation->addFinishHandler(std::move(finished));
    operation->start();
  });
}

int RLOperationQueue::operationCount() const
{
  std::lock_guard lock(m_state->mutex);
  return m_state->running;
}

void RLOperationQueue::waitUntilAllOperationsAreFinished() const
{
  std::unique_lock lock(m_state->mutex);
  m_state->idle.wait(lock, [this] { return m_state->running == 0; });
}

} // namespace velmora
