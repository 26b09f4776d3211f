/*
 * Provides the per-thread cancellation slot that blocking publishers use, and a helper that queues
 * a block on KLOperation's shared queue. A handler set before `cancel` runs when `cancel` is
 * called. One set afterwards runs at once, on the setting thread.
 */
#include "appfoundation/operations/KLOperationPublisher.h"

#include "appfoundation/operations/KLOperation.h"

namespace velmora {

namespace {

class BlockQueueOperation : public RLQueueOperation
{
public:
  explicit BlockQueueOperation(std::function<void()> block) : m_block(std::move(block)) {}
  void main() override { m_block(); }

private:
  std::function<void()> m_block;
};

thread_local KLSubscriptionCancellation *t_currentCancellation = nullptr;

} // namespace

void KLSubscriptionCancellation::setHandler(std::function<void()> handler)
{
  // The handler is kept only while not cancelled; the lambda reports whether it was kept.
  const bool kept = m_state.write([&](State &state) {
    if (!state.cancelled)
      state.handler = std::move(handler);
    return !state.cancelled;
  });
  // Runs outside the lock.
  if (!kept && handler)
    handler();
}

void KLSubscriptionCancellation::cancel()
{
  const std::function<void()> handler = m_state.write([](State &state) {
    state.cancelled = true;
    // Clearing the handler means a second cancel runs nothing.
    return std::exchange(state.handler, nullptr);
  });
  // Outside the lock: cancelling an operation may run its own handlers.
  if (handler)
    handler();
}

KLSubscriptionCancellation *KLSubscriptionCancellation::current()
{
  return t_currentCancellation;
}

// The outer slot is saved so nested scopes restore it in reverse order.
KLSubscriptionCancellation::Scope::Scope(KLSubscriptionCancellation *cancellation) : m_outer(t_currentCancellation)
{
  t_currentCancellation = cancellation;
}

KLSubscriptionCancellation::Scope::~Scope()
{
  t_currentCancellation = m_outer;
}

void KLRunOnSharedQueue(std::function<void()> block)
{
  KLOperation::sharedQueue().addOperation(std::make_shared<BlockQueueOperation>(std::move(block)));
}

} // namespace velmora
