#pragma once

#include "appfoundation/photoapp/KLUserDefaultsWatcher.h"
#include "appfoundation/values/KLLockedValue.h"
#include "librarystore/store/KLiCloudLibraryWatcher.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace velmora {

class KLPhotoAppInfo;
class KLSystemLibraryWatcher;
class RLObservationManager;

class KLSystemLibraryWatcherDelegate
{
public:
  virtual ~KLSystemLibraryWatcherDelegate() = default;
  // Called on the main thread after the URL or the cloud flags may have changed.
  virtual void systemLibraryWatcherDidChange(KLSystemLibraryWatcher &watcher) = 0;
};

// The process's one source of which library is the photo application's system library and how it syncs. It asks the
// photo application for the URL at the start, whenever the application's preferences entry for the system library
// changes and whenever a volume comes or goes; the cloud flags come from the cloud library watcher it owns. The
// values can be read from any thread; everything else happens on the main thread.
class KLSystemLibraryWatcher : public KLUserDefaultsWatcherDelegate,
                               public KLiCloudLibraryWatcherDelegate,
                               public std::enable_shared_from_this<KLSystemLibraryWatcher>
{
public:
  // Made on first use, which must be on the main thread, from the system photo application's information.
  static std::shared_ptr<KLSystemLibraryWatcher> shared();
  // A watcher of the given application's information (tests; the shared one uses the system photo application's).
  static std::shared_ptr<KLSystemLibraryWatcher> create(std::shared_ptr<KLPhotoAppInfo> photoAppInfo);
  ~KLSystemLibraryWatcher() override;

  std::optional<QUrl> currentSystemLibraryURL() const { return m_currentSystemLibraryURL.get(); }
  bool iCloudLibraryEnabled() const { return m_iCloudLibraryEnabled.get(); }
  bool iCloudKeepThumbnailsOnly() const { return m_iCloudKeepThumbnailsOnly.get(); }
  bool sharedLibraryEnabled() const { return m_sharedLibraryEnabled.get(); }

  std::shared_ptr<KLSystemLibraryWatcherDelegate> delegate() const { return m_delegate.get().lock(); }
  void setDelegate(const std::weak_ptr<KLSystemLibraryWatcherDelegate> &delegate) { m_delegate.set(delegate); }

  // Whether the URL names the current system library: the same item after resolving links, "." and "..", with the
  // case rule of its volume. False while no system library is known.
  bool isSystemLibrary(const QUrl &url) const;
  bool isICloudLibrary(const QUrl &url) const;
  bool isOptimizedICloudLibraryAtURL(const QUrl &url) const;

  // Asks the photo application for the URL again; a found URL is stored, handed to the cloud watcher and told to
  // the delegate. Main thread.
  void refreshSystemLibraryURL();

  const std::shared_ptr<KLiCloudLibraryWatcher> &iCloudLibraryWatcher() const { return m_iCloudLibraryWatcher; }
  // None when the application's information names no system-library entry for the installed version.
  const std::shared_ptr<KLUserDefaultsWatcher> &systemLibraryWatcher() const { return m_systemLibraryWatcher; }

  void userDefaultsWatcherDidSeePreferencesChange(KLUserDefaultsWatcher &watcher, const QVariantMap &changes) override;
  void iCloudLibraryWatcherDidChange(KLiCloudLibraryWatcher &watcher) override;

  explicit KLSystemLibraryWatcher(std::shared_ptr<KLPhotoAppInfo> photoAppInfo);

private:
  void start();
  void tellDelegate();

  KLLockedValue<std::optional<QUrl>> m_currentSystemLibraryURL;
  KLLockedValue<bool> m_iCloudLibraryEnabled;
  KLLockedValue<bool> m_iCloudKeepThumbnailsOnly;
  KLLockedValue<bool> m_sharedLibraryEnabled;
  KLLockedValue<std::weak_ptr<KLSystemLibraryWatcherDelegate>> m_delegate;
  const std::shared_ptr<KLPhotoAppInfo> m_photoAppInfo;
  std::shared_ptr<KLUserDefaultsWatcher> m_systemLibraryWatcher;
  std::shared_ptr<KLiCloudLibraryWatcher> m_iCloudLibraryWatcher;
  std::unique_ptr<RLObservationManager> m_observationManager;
  std::shared_ptr<KLUserDefaultsWatcherDelegate> m_defaultsDelegate; // registered with m_systemLibraryWatcher
};

} // namespace velmora
