#pragma once

#include "foundation/collections/RLKeyPath.h"
#include "foundation/core/RLSynchronized.h"

#include <QSet>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class RLDispatchTimer;

class KLUserDefaultsWatcher;
class RLUserPreferences;

class KLUserDefaultsWatcherDelegate
{
public:
  virtual ~KLUserDefaultsWatcherDelegate() = default;
  // The new values of the watched key paths that changed, nested as the key paths are. Called on the thread of the
  // poll (a background queue, or the caller of refreshNow) while the watcher's refresh lock is held: move any work
  // that takes time, or needs the main thread, elsewhere without waiting for it.
  virtual void userDefaultsWatcherDidSeePreferencesChange(KLUserDefaultsWatcher &watcher,
                                                          const QVariantMap &changes) = 0;
};

// Watches another application's preferences by reading them again and again on a timer (every
// `watchTimerInterval` seconds; 0, the start, means no polling) and tells its delegate which watched key paths
// changed. Overlapping polls skip instead of queueing. A polling watcher stays alive until its interval is set to 0.
class KLUserDefaultsWatcher : public std::enable_shared_from_this<KLUserDefaultsWatcher>
{
public:
  explicit KLUserDefaultsWatcher(std::shared_ptr<RLUserPreferences> userPreferences);
  ~KLUserDefaultsWatcher();

  const std::shared_ptr<RLUserPreferences> &userPreferences() const { return m_userPreferences; }
  double watchTimerInterval() const;
  // A different value (NaN counts as different) rebuilds the timer.
  void setWatchTimerInterval(double seconds);
  std::optional<QSet<RLKeyPath>> keyPathsToWatch() const;
  void setKeyPathsToWatch(const std::optional<QSet<RLKeyPath>> &keyPaths);
  std::shared_ptr<KLUserDefaultsWatcherDelegate> delegate() const;
  void setDelegate(const std::weak_ptr<KLUserDefaultsWatcherDelegate> &delegate);
  std::optional<QVariantMap> lastReadValues() const;

  void refreshWatchTimer();
  void refreshNow() { readUserPreferences(); }
  // One poll: read, compare the watched key paths with the last read (or report everything without key paths),
  // tell the delegate, remember the read. A failed read reports nothing and remembers nothing.
  void readUserPreferences();
  // The value at a key path read now; none on a read error. Neither the last read nor the delegate is touched.
  QVariant readValueForKeyPath(const RLKeyPath &keyPath) const;

  static QVariantMap diffDict(const std::optional<QVariantMap> &oldValues, const QVariantMap &newValues,
                              const QSet<RLKeyPath> &keyPaths);
  void notifyDelegateWithDiffDict(const QVariantMap &changes);
  QVariantMap debugDictionary() const;

private:
  const std::shared_ptr<RLUserPreferences> m_userPreferences;
  struct State
  {
    double watchTimerInterval = 0;
    std::optional<QSet<RLKeyPath>> keyPathsToWatch;
    std::weak_ptr<KLUserDefaultsWatcherDelegate> delegate;
    std::shared_ptr<RLDispatchTimer> watchTimer;
    std::optional<QVariantMap> lastReadValues;
  };
  RLSynchronized<State> m_state;
  // Guards no state: taken with try_lock, so that a poll that finds another running skips instead of queueing.
  std::mutex m_refreshLock;
};

} // namespace velmora
