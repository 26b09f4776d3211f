/*
 * Every copy of a token shares one State, and its block runs at most once, under a once flag: from
 * cancel() or from the State's destructor when the last copy goes.
 */
#include "foundation/observation/RLObservationToken.h"

#include <atomic>
#include <mutex>

namespace velmora {

struct RLObservationToken::State
{
  std::function<void()> cancel;
  std::once_flag once;
  std::atomic<bool> cancelled{false};

  void run()
  {
    std::call_once(once, [this] {
      cancelled = true;
      if (cancel) {
        // Moving the block out leaves the state empty while it runs.
        auto block = std::move(cancel);
        cancel = nullptr;
        block();
      }
    });
  }
  ~State() { run(); }
};

RLObservationToken::RLObservationToken(std::function<void()> cancel) : m_state(std::make_shared<State>())
{
  m_state->cancel = std::move(cancel);
}

void RLObservationToken::cancel() const
{
  if (m_state)
    m_state->run();
}

bool RLObservationToken::isValid() const
{
  return m_state && !m_state->cancelled;
}

} // namespace velmora
