#pragma once

#include "foundation/core/RLSynchronized.h"

#include <condition_variable>

namespace velmora {

// Lets one thread wait until work handed to another has finished. `open` may come before or after `wait`.
class RLCompletionLatch
{
public:
  // Notifies under the lock, so a waiter that owns the latch on its stack cannot return and destroy it before the
  // notification has been made.
  void open()
  {
    m_open.write([this](bool &open) {
      open = true;
      m_opened.notify_all();
    });
  }

  void wait() const
  {
    m_open.wait(m_opened, [](bool open) { return open; });
  }

private:
  RLSynchronized<bool> m_open{false};
  mutable std::condition_variable m_opened;
};

} // namespace velmora
