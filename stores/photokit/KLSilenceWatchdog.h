#pragma once

// The watchdog of the requests that wait for the photo framework: armed before a request and again at every sign of
// life, it measures the framework's longest silence, and when it fires it cancels the operation, which ends the
// operation's waits.

#include <atomic>

namespace velmora {

class RLOperation;

class KLSilenceWatchdog
{
public:
  // Seconds of silence allowed; 0 or less: no watchdog.
  explicit KLSilenceWatchdog(double seconds) : m_seconds(seconds) {}
  // The user default "assetResourceTimeout" when it is a number, else 30 seconds.
  static double defaultTimeout();

  double timeout() const { return m_seconds.load(); }
  void setTimeout(double seconds) { m_seconds.store(seconds); }
  bool didFire() const { return m_fired.load(); }

  // (Re)starts the count; nothing without a time-out or once ended. The watchdog belongs to `operation`.
  void arm(RLOperation &operation);
  // Stops it for good: late signs of life must not start it again.
  void end(RLOperation &operation);

private:
  std::atomic<double> m_seconds;
  std::atomic<bool> m_fired{false};
  std::atomic<bool> m_ended{false};
};

} // namespace velmora
