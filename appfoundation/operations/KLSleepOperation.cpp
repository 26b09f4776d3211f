/*
 * Implements the cancellable pause: perform blocks on a condition variable until a deadline passes
 * or until cancel sets the flag and wakes the waiter.
 */
#include "appfoundation/operations/KLSleepOperation.h"

#include <chrono>
#include <cmath>

namespace velmora {

namespace {
constexpr double kLongestSleep = 1.0e9; // seconds: beyond any real wait and well inside the clock's range
}

KLSleepOperation::KLSleepOperation(double duration) : KLOperation("KLSleepOperation"), m_duration(duration)
{}

double KLSleepOperation::clampedDuration(double seconds)
{
  if (std::isnan(seconds) || seconds <= 0)
    return 0;
  return std::min(seconds, kLongestSleep);
}

void KLSleepOperation::perform()
{
  // Clamping first keeps the double-to-clock-duration cast in range; for example, NaN or -3 become
  // 0 and the wait ends at once.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(clampedDuration(m_duration)));
  m_cancelled.waitUntil(m_woken, deadline, [](bool cancelled) { return cancelled; });
}

void KLSleepOperation::cancel()
{
  KLOperation::cancel();
  // The flag is set before the notify so that a woken waiter finds it true.
  m_cancelled.set(true);
  m_woken.notify_all();
}

} // namespace velmora
