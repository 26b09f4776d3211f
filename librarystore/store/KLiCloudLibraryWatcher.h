#pragma once

#include "appfoundation/photoapp/KLUserDefaultsWatcher.h"
#include "filewatching/RLFileWatcher.h"
#include "foundation/collections/RLKeyPath.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class KLiCloudLibraryWatcher;

// A defaults-watcher delegate that hands each change set to the main thread and calls `apply` with it there. The
// polls run on a background queue: registering a watcher itself would let a poll lock it and, if the main thread
// let go meanwhile, hold its last reference and destroy it there. Capture the watcher weakly in `apply`.
std::shared_ptr<KLUserDefaultsWatcherDelegate>
KLMainThreadDefaultsDelegate(std::function<void(const QVariantMap &changes)> apply);

class KLiCloudLibraryWatcherDelegate
{
public:
  virtual ~KLiCloudLibraryWatcherDelegate() = default;
  // Called with the watcher whose flags may have changed, on the thread that changed them (the main thread for
  // everything the watcher reads itself).
  virtual void iCloudLibraryWatcherDidChange(KLiCloudLibraryWatcher &watcher) = 0;
};

// Follows how the system library syncs with the cloud: the marker file inside the library (syncing at all), the photo
// application's shared defaults (shared-library syncing; optimised copies before platform 15) and, from platform 15
// on, the library's private property list (optimised copies). Every change of a flag is told to the delegate.
// Created, used and destroyed on the main thread; held by a shared pointer (its watchers refer back to it weakly).
class KLiCloudLibraryWatcher : public KLUserDefaultsWatcherDelegate,
                               public RLFileWatcherDelegate,
                               public std::enable_shared_from_this<KLiCloudLibraryWatcher>
{
public:
  static constexpr const char *SharedDefaultsDomain = "com.apple.photos.shareddefaults";
  static constexpr const char *MarkerFilePath = "resources/cpl/cloudsync.noindex/cpl_enabled_marker";
  static constexpr const char *AppPrivateDataPath = "private/com.apple.photolibraryd/appPrivateData.plist";
  static constexpr double WatchInterval = 5;

  // Reads the shared defaults once; the marker file is read by refreshNow().
  static std::shared_ptr<KLiCloudLibraryWatcher> create(const std::optional<QUrl> &systemLibraryURL);
  ~KLiCloudLibraryWatcher() override;

  const std::optional<QUrl> &systemLibraryURL() const { return m_systemLibraryURL; }
  // Replaces the marker watcher (also for the same URL) and re-reads the marker; from platform 15 on, a new URL also
  // gets a watcher of its own private property list.
  void setSystemLibraryURL(const std::optional<QUrl> &url);

  std::shared_ptr<KLiCloudLibraryWatcherDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(const std::weak_ptr<KLiCloudLibraryWatcherDelegate> &delegate) { m_delegate = delegate; }

  bool iCloudLibraryEnabled() const { return m_iCloudLibraryEnabled; }
  bool iCloudKeepThumbnailsOnly() const { return m_iCloudKeepThumbnailsOnly; }
  bool sharedCloudLibraryEnabled() const { return m_sharedCloudLibraryEnabled; }
  // Each setter stores the value and tells the delegate, changed or not.
  void setICloudLibraryEnabled(bool enabled);
  void setICloudKeepThumbnailsOnly(bool thumbnailsOnly);
  void setSharedCloudLibraryEnabled(bool enabled);

  // Reads the shared defaults, the marker file and the private property list now.
  void refreshNow();

  const std::shared_ptr<KLUserDefaultsWatcher> &userDefaultsWatcher() const { return m_userDefaultsWatcher; }
  const std::shared_ptr<KLUserDefaultsWatcher> &appPrivateDataWatcher() const { return m_appPrivateDataWatcher; }
  const std::shared_ptr<RLFileWatcher> &cpEnabledMarkerWatcher() const { return m_cpEnabledMarkerWatcher; }

  // Applies a change set of either defaults watcher on the main thread. The defaults watchers themselves are given a
  // main-thread forwarder (KLMainThreadDefaultsDelegate) in the watcher's place.
  void userDefaultsWatcherDidSeePreferencesChange(KLUserDefaultsWatcher &watcher, const QVariantMap &changes) override;
  void fileWatcherDidDetectChange(RLFileWatcher &watcher) override;

  explicit KLiCloudLibraryWatcher(const std::optional<QUrl> &systemLibraryURL);

private:
  void start();
  void makeMarkerWatcher();
  void makeAppPrivateDataWatcher();
  void reReadMarker();
  void applyChanges(const QVariantMap &changes);

  std::optional<QUrl> m_systemLibraryURL;
  std::weak_ptr<KLiCloudLibraryWatcherDelegate> m_delegate;
  std::shared_ptr<KLUserDefaultsWatcherDelegate> m_defaultsDelegate; // registered with both defaults watchers
  std::shared_ptr<KLUserDefaultsWatcher> m_userDefaultsWatcher;
  std::shared_ptr<RLFileWatcher> m_cpEnabledMarkerWatcher;
  std::shared_ptr<KLUserDefaultsWatcher> m_appPrivateDataWatcher;
  std::optional<QUrl> m_appPrivateDataURL; // the library whose private property list is watched
  std::optional<RLKeyPath> m_cplPrefetchModePath;
  std::optional<RLKeyPath> m_downloadAndKeepOriginalsKeyPath;
  RLKeyPath m_sharedCloudLibraryEnabledKeyPath;
  bool m_iCloudLibraryEnabled = false;
  bool m_iCloudKeepThumbnailsOnly = false;
  bool m_sharedCloudLibraryEnabled = false;
};

} // namespace velmora
