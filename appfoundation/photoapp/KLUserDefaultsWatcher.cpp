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
  if (m_watchTimer)
    m_watchTimer->cancel();
}

double KLUserDefaultsWatcher::watchTimerInterval() const
{
  std::lock_guard guard(m_lock);
  return m_watchTimerInterval;
}

void KLUserDefaultsWatcher::setWatchTimerInterval(double seconds)
{
  {
    std::lock_guard guard(m_lock);
    const bool same = !std::isnan(seconds) && !std::isnan(m_watchTimerInterval) && seconds == m_watchTimerInterval;
    if (same)
      return;
    m_watchTimerInterval = seconds;
  }
  refreshWatchTimer();
}

std::optional<QSet<RLKeyPath>> KLUserDefaultsWatcher::keyPathsToWatch() const
{
  std::lock_guard guard(m_lock);
  return m_keyPathsToWatch;
}

void KLUserDefaultsWatcher::setKeyPathsToWatch(const std::optional<QSet<RLKeyPath>> &keyPaths)
{
  std::lock_guard guard(m_lock);
  m_keyPathsToWatch = keyPaths;
}

std::shared_ptr<KLUserDefaultsWatcherDelegate> KLUserDefaultsWatcher::delegate() const
{
  std::lock_guard guard(m_lock);
  return m_delegate.lock();
}

void KLUserDefaultsWatcher::setDelegate(const std::weak_ptr<KLUserDefaultsWatcherDelegate> &delegate)
{
  std::lock_guard guard(m_lock);
  m_delegate = delegate;
}

std::optional<QVariantMap> KLUserDefaultsWatcher::lastReadValues() const
{
  std::lock_guard guard(m_lock);
  return m_lastReadValues;
}

void KLUserDefaultsWatcher::refreshWatchTimer()
{
  std::shared_ptr<RLDispatchTimer> old;
  double interval = 0;
  {
    std::lock_guard guard(m_lock);
    old = std::exchange(m_watchTimer, nullptr);
    interval = m_watchTimerInterval;
  }
  if (old)
    old->cancel();
  if (!(interval > 0))
    return;
  // The handler holds the watcher: polling keeps it alive until the interval goes back to 0.
  auto self = shared_from_this();
  auto timer = RLDispatchTimer::repeating(RLDispatchQueue::globalQueue(), std::chrono::nanoseconds(0),
                                          std::chrono::nanoseconds(qint64(interval * 1e9)),
                                          [self] { self->readUserPreferences(); });
  std::lock_guard guard(m_lock);
  m_watchTimer = timer;
}

void KLUserDefaultsWatcher::readUserPreferences()
{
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
    notifyDelegateWithDiffDict(*values);
  }
  std::lock_guard guard(m_lock);
  m_lastReadValues = *values;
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
  return {{QStringLiteral("__self__"), QStringLiteral("<KLUserDefaultsWatcher: 0x%1>").arg(quintptr(this), 0, 16)},
          {QStringLiteral("keyPathsToWatch"), keyPaths}};
}

} // namespace velmora
