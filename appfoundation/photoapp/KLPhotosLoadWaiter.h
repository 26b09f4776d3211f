#pragma once

#include "appfoundation/operations/KLOperation.h"

#include <atomic>

namespace velmora {

// Waits, at most `timeout` seconds, until the photo application shows that it has loaded its library: it answers
// a count of media items ('IPmi') above 0 (after "loadWaiterMediaItemTimeout" seconds, of containers, 'IPct'), or,
// with "loadWaiterUseWindowList", it has a window on screen. Running out of time is not an error: `appLoaded` stays
// false. One event at a time, each cancelled after "loadWaiterAppleEventTimeout" seconds, with a pause between.
class KLPhotosLoadWaiter : public KLOperation, public RLSyncOperationProtocol<void>
{
public:
  explicit KLPhotosLoadWaiter(double timeout);

  double timeout() const { return m_timeout; }
  bool appLoaded() const { return m_appLoaded.load(); }
  void setAppLoaded(bool loaded) { m_appLoaded = loaded; }
  void perform() override;

  // The pause between attempts (1 second).
  static double pauseDuration();
  static void setPauseDuration(double seconds);

private:
  void appleEventTest();
  void windowListTest();
  void pause();

  const double m_timeout;
  std::atomic<bool> m_appLoaded{false};
};

} // namespace velmora
