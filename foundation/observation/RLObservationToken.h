#pragma once

#include <QHashFunctions>

#include <functional>
#include <memory>

namespace velmora {

// The one subscription token of the system: key-value observations, notification observers, defaults observers,
// publisher subscriptions and task cancellation handlers all answer one. The subscription ends when the last copy
// of its token is destroyed or when cancel() is called, whichever comes first; the end runs once. Copies share one
// subscription, so a token stored twice in a set is held once. Discarding a token that a member answers is a
// compile-time warning: it would end the subscription at once.
class [[nodiscard]] RLObservationToken
{
public:
  RLObservationToken() = default;
  // A token that runs `cancel` once: on cancel() or when the last copy goes.
  explicit RLObservationToken(std::function<void()> cancel);

  void cancel() const;
  // True until the subscription has ended.
  bool isValid() const;

  friend bool operator==(const RLObservationToken &a, const RLObservationToken &b) { return a.m_state == b.m_state; }
  friend size_t qHash(const RLObservationToken &token, size_t seed = 0)
  {
    // Qualified: a velmora::qHash declared earlier would otherwise hide the global one for pointers.
    return ::qHash(static_cast<const void *>(token.m_state.get()), seed);
  }

private:
  struct State;
  std::shared_ptr<State> m_state;
};

} // namespace velmora
