#pragma once

#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/observation/RLObservationManager.h"
#include "foundation/operations/RLOperation.h"
#include "foundation/runtime/RLMainThread.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace velmora {

// What a publisher of an operation publishes: its result, or an empty value for an operation without one.
template <class R>
using KLPublishedValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// Runs `block` on a thread of KLOperation::sharedQueue().
void KLRunOnSharedQueue(std::function<void()> block);

namespace kl_publisher_detail {

// The outcome of the one run of an operation, shared by all its subscriptions.
template <class R>
struct Run
{
  // A bare mutex: it is held while the operation runs, so that a second subscriber waits for the one run's outcome.
  std::mutex mutex;
  bool ran = false;
  std::optional<KLPublishedValue<R>> value;
  RLError error;
};

} // namespace kl_publisher_detail

// Where a subscriber that is still waiting for a blocking publisher to return its token can reach the work: the
// publisher hands over how to cancel it before it blocks (a cancellation already asked for runs the handler at once).
// The subscriber opens a Scope around the subscribe call on its thread; publishers find it with current().
class KLSubscriptionCancellation
{
public:
  void setHandler(std::function<void()> handler);
  void cancel();

  static KLSubscriptionCancellation *current();
  class Scope
  {
  public:
    explicit Scope(KLSubscriptionCancellation *cancellation);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

  private:
    KLSubscriptionCancellation *m_outer;
  };

private:
  struct State
  {
    bool cancelled = false;
    std::function<void()> handler;
  };
  RLSynchronized<State> m_state;
};

// A publisher that runs a synchronous operation (on the subscriber's thread) and publishes its result, then finishes
// (with the error when the operation failed). The operation runs once: later subscriptions receive the outcome of
// that run. An operation cancelled before it ran finishes its subscribers without a value. Given a parent progress,
// the operation's progress is attached to it at once, with `unitCount` pending units. Cancelling a subscription
// cancels the operation.
template <class Op>
RLPublisher<KLPublishedValue<typename Op::ResultType>>
KLOperationPublisher(const std::shared_ptr<Op> &operation, const std::shared_ptr<RLProgressNode> &progress = nullptr,
                     qint64 unitCount = 0)
{
  using R = typename Op::ResultType;
  using V = KLPublishedValue<R>;
  if (progress)
    progress->addChild(operation->progress(), unitCount);
  auto run = std::make_shared<kl_publisher_detail::Run<R>>();
  return [operation, run](std::function<void(const V &)> receiveValue,
                          std::function<void(const RLError &)> receiveCompletion) {
    // The run blocks this thread, so a subscriber waiting for the token reaches the operation through its slot.
    if (KLSubscriptionCancellation *cancellation = KLSubscriptionCancellation::current())
      cancellation->setHandler([weakOperation = std::weak_ptr<Op>(operation)] {
        if (auto running = weakOperation.lock())
          running->cancel();
      });
    std::optional<V> value;
    RLError error;
    {
      std::lock_guard lock(run->mutex);
      if (!run->ran && !operation->isCancelled()) {
        run->ran = true;
        // Publishers subscribed inside the body belong to it, not to this subscriber.
        KLSubscriptionCancellation::Scope inner(nullptr);
        operation->start();
        const auto result = operation->result();
        if (!result)
          run->error = result.error();
        else if constexpr (std::is_void_v<R>)
          run->value = std::monostate();
        else
          run->value = *result;
      }
      value = run->value;
      error = run->error;
    }
    if (value && receiveValue)
      receiveValue(*value);
    if (receiveCompletion)
      receiveCompletion(error);
    return RLObservationToken([weakOperation = std::weak_ptr<Op>(operation)] {
      if (auto running = weakOperation.lock())
        running->cancel();
    });
  };
}

// Subscribes to `upstream` on a thread of KLOperation::sharedQueue() and delivers its values and completion through
// `scheduler` (the main thread by default). Nothing is delivered after the returned token is cancelled.
template <class T>
RLPublisher<T> KLPerformOnSharedQueue(
    RLPublisher<T> upstream,
    RLScheduler scheduler = [](std::function<void()> block) { RLPostToMainThread(std::move(block)); })
{
  return [upstream = std::move(upstream), scheduler = std::move(scheduler)](
             std::function<void(const T &)> receiveValue, std::function<void(const RLError &)> receiveCompletion) {
    struct Subscription
    {
      RLSynchronized<bool> cancelled{false};
      RLSynchronized<RLObservationToken> upstreamToken;
      KLSubscriptionCancellation whileSubscribing;
    };
    auto subscription = std::make_shared<Subscription>();
    const auto deliver = [scheduler, subscription](std::function<void()> delivery) {
      const auto guarded = [subscription, delivery = std::move(delivery)] {
        if (!subscription->cancelled.get())
          delivery();
      };
      if (scheduler)
        scheduler(guarded);
      else
        guarded();
    };
    KLRunOnSharedQueue([upstream, subscription, deliver, receiveValue, receiveCompletion] {
      if (subscription->cancelled.get())
        return;
      KLSubscriptionCancellation::Scope scope(&subscription->whileSubscribing);
      RLObservationToken token = upstream(
          [deliver, receiveValue](const T &value) {
            if (receiveValue)
              deliver([receiveValue, value] { receiveValue(value); });
          },
          [deliver, receiveCompletion](const RLError &error) {
            if (receiveCompletion)
              deliver([receiveCompletion, error] { receiveCompletion(error); });
          });
      subscription->upstreamToken.set(token);
      if (subscription->cancelled.get())
        token.cancel();
    });
    return RLObservationToken([subscription] {
      subscription->cancelled.set(true);
      subscription->whileSubscribing.cancel();
      subscription->upstreamToken.get().cancel();
    });
  };
}

} // namespace velmora
