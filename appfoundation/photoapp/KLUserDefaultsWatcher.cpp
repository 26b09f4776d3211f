/*
 * Polls another application's preferences on a repeating global-queue timer and reports watched
 * key paths whose values changed to a weakly held delegate. Settings, timer and last read live in
 * one synchronized state record, while the refresh mutex only keeps polls from overlapping.
 * Setting a different interval rebuilds the timer. Each tick runs readUserPreferences, which
 * compares the read with the last one and then stores it.
 */
#include "appfoundation/photoapp/KLUserDefaultsWatcher.h"

#include "appfoundation/appcontrol/RLUserPreferences.h"
#include "foundation/dispatch/RLDispatchQueue.h"

#include <chrono>
#include <cmath>

namespace velmora {

KLUserDefaultsWatcher::KLUserDefaultsWatcher(std::shared_ptr<RLUserPreferences> userPreferences)
    : m_userPreferences(std::move(userPreferences))
{}

KLUserDefaultsWatcher::~KLUserDefaultsWatcher()
{
  if (const auto timer = m_state.readLocked()->watchTimer)
    timer->cancel();
}

double KLUserDefaultsWatcher::watchTimerInterval() const
{
  return m_state.readLocked()->watchTimerInterval;
}

void KLUserDefaultsWatcher::setWatchTimerInterval(double seconds)
{
  const bool same = m_state.write([&](State &state) {
    // NaN never passes this test, so setting NaN always rebuilds the timer. The rebuilt timer then
    // stays off, because NaN is not greater than 0.
    if (!std::isnan(seconds) && !std::isnan(state.watchTimerInterval) && seconds == state.watchTimerInterval)
      return true;
    state.watchTimerInterval = seconds;
    return false;
  });
  if (same)
    return;
  refreshWatchTimer();
}

std::optional<QSet<RLKeyPath>> KLUserDefaultsWatcher::keyPathsToWatch() const
{
  return m_state.readLocked()->keyPathsToWatch;
}

void KLUserDefaultsWatcher::setKeyPathsToWatch(const std::optional<QSet<RLKeyPath>> &keyPaths)
{
  m_state.writeLocked()->keyPathsToWatch = keyPaths;
}

std::shared_ptr<KLUserDefaultsWatcherDelegate> KLUserDefaultsWatcher::delegate() const
{
  return m_state.readLocked()->delegate.lock();
}

void KLUserDefaultsWatcher::setDelegate(const std::weak_ptr<KLUserDefaultsWatcherDelegate> &delegate)
{
  m_state.writeLocked()->delegate = delegate;
}

std::optional<QVariantMap> KLUserDefaultsWatcher::lastReadValues() const
{
  return m_state.readLocked()->lastReadValues;
}

void KLUserDefaultsWatcher::refreshWatchTimer()
{
  std::shared_ptr<RLDispatchTimer> old;
  double interval = 0;
  {
    const auto state = m_state.writeLocked();
    // The old timer is taken out under the lock but cancelled after the lock is released.
    old = std::exchange(state->watchTimer, nullptr);
    interval = state->watchTimerInterval;
  }
  if (old)
    old->cancel();
  // This covers 0, negative values and NaN, and leaves the watcher with no timer.
  if (!(interval > 0))
    return;
  // The handler holds the watcher: polling keeps it alive until the interval goes back to 0.
  auto self = shared_from_this();
  auto timer = RLDispatchTimer::repeating(RLDispatchQueue::globalQueue(), std::chrono::nanoseconds(0),
                                          std::chrono::nanoseconds(qint64(interval * 1e9)),
                                          [self] { self->readUserPreferences(); });
  m_state.writeLocked()->watchTimer = timer;
}

void KLUserDefaultsWatcher::readUserPreferences()
{
  // A poll that finds another one running returns at once instead of waiting.
  std::unique_lock refresh(m_refreshLock, std::try_to_lock);
  if (!refresh.owns_lock())
    return;
  auto values = m_userPreferences->readPropertyList();
  if (!values)
    return;
  const std::optional<QSet<RLKeyPath>> keyPaths = keyPathsToWatch();
  if (keyPaths) {
    const QVariantMap changes = diffDict(lastReadValues(), *values, *keyPaths);
    if (!changes.isEmpty())
      notifyDelegateWithDiffDict(changes);
  } else {
    // Without key paths, every read is reported whole, even when nothing changed.
    notifyDelegateWithDiffDict(*values);
  }
  // Stored even when nothing changed, so the next comparison is against this read.
  m_state.writeLocked()->lastReadValues = *values;
}

QVariant KLUserDefaultsWatcher::readValueForKeyPath(const RLKeyPath &keyPath) const
{
  if (keyPath.isEmpty())
    return QVariant();
  auto values = m_userPreferences->readPropertyList();
  if (!values)
    return QVariant();
  return rl_valueForKeyPath(*values, keyPath);
}

QVariantMap KLUserDefaultsWatcher::diffDict(const std::optional<QVariantMap> &oldValues, const QVariantMap &newValues,
                                            const QSet<RLKeyPath> &keyPaths)
{
  QVariantMap changes;
  for (const RLKeyPath &keyPath : keyPaths) {
    const QVariant old = oldValues ? rl_valueForKeyPath(*oldValues, keyPath) : QVariant();
    const QVariant now = rl_valueForKeyPath(newValues, keyPath);
    // A key path missing from the new read is never reported, so removals go unseen. For example,
    // old {a:1}, new {a:1,b:2} and paths {a,b} give {b:2}.
    if (!now.isValid())
      continue;
    if (!old.isValid() || old != now)
      rl_addValueForKeyPath(changes, now, keyPath);
  }
  return changes;
}

void KLUserDefaultsWatcher::notifyDelegateWithDiffDict(const QVariantMap &changes)
{
  if (auto watcherDelegate = delegate())
    watcherDelegate->userDefaultsWatcherDidSeePreferencesChange(*this, changes);
}

QVariantMap KLUserDefaultsWatcher::debugDictionary() const
{
  QVariantList keyPaths;
  if (const auto watched = keyPathsToWatch())
    for (const RLKeyPath &keyPath : *watched)
      keyPaths.append(keyPath.keyPathString());
  // The address is in hex; keyPathsToWatch is an empty list when none are set.
  return {{QStringLiteral("__self__"), QStringLiteral("<KLUserDefaultsWatcher: 0x%1>").arg(quintptr(this), 0, 16)},
          {QStringLiteral("keyPathsToWatch"), keyPaths}};
}

} // namespace velmora
