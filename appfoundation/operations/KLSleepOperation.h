#pragma once

#include "appfoundation/operations/KLOperation.h"

#include <condition_variable>
#include <mutex>

namespace velmora {

// A cancellable pause: `perform` waits until the duration has passed or the operation is cancelled, and never
// fails. Any number of cancels, from any thread, end the wait at once.
class KLSleepOperation : public KLOperation, public RLSyncOperationProtocol<void>
{
public:
  explicit KLSleepOperation(double duration);

  double duration() const { return m_duration; }
  void perform() override;
  void cancel() override;

  // The duration actually waited: negative and not-a-number give 0, anything beyond about 31 years is cut there.
  static double clampedDuration(double seconds);

private:
  const double m_duration;
  RLSynchronized<bool> m_cancelled{false};
  std::condition_variable m_woken;
};

} // namespace velmora
