/*
 * Keeps the current system-library URL and the cloud flags in locked values, and tells its
 * delegate when they may have changed. create() builds the object and then runs start(), which
 * needs the object already owned by a shared_ptr because its callbacks capture weak_from_this().
 * start() reads the URL once, makes a preferences watcher for the installed application's
 * system-library entry when one is known, creates the owned cloud watcher and registers for volume
 * mount and unmount notices. Each of these sources triggers refreshSystemLibraryURL(), while the
 * cloud watcher reports back through iCloudLibraryWatcherDidChange().
 */
#include "librarystore/store/KLSystemLibraryWatcher.h"

#include "appfoundation/appcontrol/KLLocationDefaultsSpec.h"
#include "appfoundation/appcontrol/RLUserPreferences.h"
#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/observation/RLObservationManager.h"
#include "foundation/runtime/RLMainThread.h"
#include "librarystore/store/KLLibraryStoreQueries.h"
#include "platform/workspace/RLWorkspace.h"

#include <cassert>

namespace velmora {

KLSystemLibraryWatcher::KLSystemLibraryWatcher(std::shared_ptr<KLPhotoAppInfo> photoAppInfo)
    : m_photoAppInfo(std::move(photoAppInfo)), m_observationManager(std::make_unique<RLObservationManager>())
{}

KLSystemLibraryWatcher::~KLSystemLibraryWatcher()
{
  // Observers are removed first, so no volume notice is handled while members are being torn down.
  m_observationManager->removeAllObservers();
  if (m_systemLibraryWatcher)
    m_systemLibraryWatcher->setWatchTimerInterval(0);
}

std::shared_ptr<KLSystemLibraryWatcher> KLSystemLibraryWatcher::shared()
{
  // The function-local static is built on the first call only. That call goes through create(),
  // which asserts the main thread.
  static const std::shared_ptr<KLSystemLibraryWatcher> watcher = create(KLPhotoAppInfo::photosAppInfo());
  return watcher;
}

std::shared_ptr<KLSystemLibraryWatcher> KLSystemLibraryWatcher::create(std::shared_ptr<KLPhotoAppInfo> photoAppInfo)
{
  assert(RLIsMainThread());
  // start() runs here and not in the constructor, because weak_from_this() is empty until a
  // shared_ptr owns the object.
  auto watcher = std::make_shared<KLSystemLibraryWatcher>(std::move(photoAppInfo));
  watcher->start();
  return watcher;
}

void KLSystemLibraryWatcher::start()
{
  const std::shared_ptr<KLVersionInfo> installed = m_photoAppInfo ? m_photoAppInfo->infoForInstalledVersion() : nullptr;
  const std::optional<KLLocationDefaultsSpec> spec = installed ? installed->systemLibraryDefaultsSpec() : std::nullopt;
  // Stored before the cloud watcher is created, because that watcher is given this value. Unlike a
  // refresh, the first read stores even an empty result.
  m_currentSystemLibraryURL.set(KLSystemLibraryURL());
  // Only a trigger: the photo application answers for the URL itself.
  m_defaultsDelegate = KLMainThreadDefaultsDelegate([weak = weak_from_this()](const QVariantMap &) {
    if (auto watcher = weak.lock())
      watcher->refreshSystemLibraryURL();
  });

  // An installed version the catalogue does not know (or knows without the entry) is outside data, not a broken
  // invariant: the URL is then asked for on volume changes only.
  if (spec) {
    m_systemLibraryWatcher = std::make_shared<KLUserDefaultsWatcher>(
        std::make_shared<RLUserPreferences>(spec->defaultsDomain(), QString(), QString(), true, std::nullopt));
  } else {
    RLLogManager::defaultManager().generalLogger()->logError(
        QStringLiteral("No system library defaults spec found for version info %@"),
        installed && installed->versionNumber() ? installed->versionNumber()->description() : QStringLiteral("(none)"));
  }
  m_iCloudLibraryWatcher = KLiCloudLibraryWatcher::create(m_currentSystemLibraryURL.get());

  // Only set when a defaults spec was found, so spec is known to hold a value inside this block.
  if (m_systemLibraryWatcher) {
    m_systemLibraryWatcher->setDelegate(m_defaultsDelegate);
    m_systemLibraryWatcher->setKeyPathsToWatch(QSet<RLKeyPath>{spec->defaultsKeyPath()});
    // One immediate read before the periodic watch starts, which uses the cloud watcher's
    // interval.
    m_systemLibraryWatcher->refreshNow();
    m_systemLibraryWatcher->setWatchTimerInterval(KLiCloudLibraryWatcher::WatchInterval);
  }
  // The delegate is set before the refresh at the end of start(), so that first refresh has this
  // watcher to report to.
  m_iCloudLibraryWatcher->setDelegate(weak_from_this());

  const std::shared_ptr<RLNotificationCenter> workspace = RLWorkspace::notificationCenter();
  // Adding or removing a volume can make the photo application's library appear or disappear, so
  // both notices re-ask for the URL.
  for (const QString &name : {RLWorkspaceDidMountNotification, RLWorkspaceDidUnmountNotification})
    m_observationManager->addObserverForNotificationCenter(workspace, name, nullptr,
                                                           [weak = weak_from_this()](const RLNotification &) {
                                                             assert(RLIsMainThread());
                                                             if (auto watcher = weak.lock())
                                                               watcher->refreshSystemLibraryURL();
                                                           });
  m_iCloudLibraryWatcher->refreshNow();
}

bool KLSystemLibraryWatcher::isSystemLibrary(const QUrl &url) const
{
  // Always false while no system library URL is known, since an empty second location never
  // matches.
  return KLIsSameLibraryLocation(url, m_currentSystemLibraryURL.get());
}

bool KLSystemLibraryWatcher::isICloudLibrary(const QUrl &url) const
{
  return isSystemLibrary(url) && iCloudLibraryEnabled();
}

bool KLSystemLibraryWatcher::isOptimizedICloudLibraryAtURL(const QUrl &url) const
{
  // Requires the URL to be the system library, iCloud to be enabled and only thumbnails to be
  // kept, all three together.
  return isICloudLibrary(url) && iCloudKeepThumbnailsOnly();
}

void KLSystemLibraryWatcher::refreshSystemLibraryURL()
{
  assert(RLIsMainThread());
  const std::optional<QUrl> url = KLSystemLibraryURL();
  // A lookup that finds nothing keeps the last known URL, and neither the cloud watcher nor the
  // delegate is told.
  if (!url)
    return;
  m_currentSystemLibraryURL.set(url);
  m_iCloudLibraryWatcher->setSystemLibraryURL(url);
  tellDelegate();
}

void KLSystemLibraryWatcher::userDefaultsWatcherDidSeePreferencesChange(KLUserDefaultsWatcher &watcher,
                                                                        const QVariantMap &changes)
{
  if (m_defaultsDelegate) // made by start()
    m_defaultsDelegate->userDefaultsWatcherDidSeePreferencesChange(watcher, changes);
}

void KLSystemLibraryWatcher::iCloudLibraryWatcherDidChange(KLiCloudLibraryWatcher &watcher)
{
  // The three flags are copied from the cloud watcher, then a single delegate call announces all
  // of them.
  m_iCloudLibraryEnabled.set(watcher.iCloudLibraryEnabled());
  m_iCloudKeepThumbnailsOnly.set(watcher.iCloudKeepThumbnailsOnly());
  m_sharedLibraryEnabled.set(watcher.sharedCloudLibraryEnabled());
  tellDelegate();
}

void KLSystemLibraryWatcher::tellDelegate()
{
  // The delegate is held weakly; once it is gone the change is dropped silently.
  if (auto toldDelegate = delegate())
    toldDelegate->systemLibraryWatcherDidChange(*this);
}

} // namespace velmora
