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
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(clampedDuration(m_duration)));
  std::unique_lock lock(m_mutex);
  m_woken.wait_until(lock, deadline, [this] { return m_cancelled; });
}

void KLSleepOperation::cancel()
{
  KLOperation::cancel();
  {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
  }
  m_woken.notify_all();
}

} // namespace velmora
