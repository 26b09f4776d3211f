/*
 * Cancels an RLOperation after a stretch of silence: arm schedules the operation's time-out with
 * the current seconds, its handler records the firing and cancels the operation while it still
 * exists, and end marks the watchdog finished before cancelling the pending time-out.
 */
#include "stores/photokit/KLSilenceWatchdog.h"

#include "foundation/operations/RLOperation.h"
#include "foundation/userdefaults/RLUserDefaults.h"

namespace velmora {

double KLSilenceWatchdog::defaultTimeout()
{
  const QVariant value = RLUserDefaults::standardUserDefaults().objectForKey(QStringLiteral("assetResourceTimeout"));
  // Only numeric types count: a missing key or a string such as "45" gives 30.
  switch (value.typeId()) {
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
  case QMetaType::Double:
    return value.toDouble();
  default:
    return 30.0;
  }
}

void KLSilenceWatchdog::arm(RLOperation &operation)
{
  const double seconds = m_seconds.load();
  if (seconds <= 0 || m_ended.load())
    return;
  // The operation owns the watchdog: while it can be locked, the watchdog is there too.
  const std::weak_ptr<RLOperation> weakOperation = operation.sharedFromThis();
  operation.addTimeout(seconds, [this, weakOperation] {
    if (const auto locked = weakOperation.lock()) {
      m_fired.store(true);
      locked->cancel();
    }
  });
}

void KLSilenceWatchdog::end(RLOperation &operation)
{
  m_ended.store(true);
  operation.cancelTimeout();
}

} // namespace velmora
