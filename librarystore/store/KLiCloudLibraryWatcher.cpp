/*
 * Tracks three cloud-syncing flags of the system photo library and tells a delegate each time one
 * is set. The shared defaults are polled by one defaults watcher, and the marker file inside the
 * library is followed by a file watcher. From system major version 15 on, a second defaults
 * watcher polls the library's private property list. Both defaults watchers report through one
 * forwarder that reposts each change set to the main thread, where applyChanges compares it with
 * the stored flags. Create it through create(), not the constructor, because start() needs the
 * object to be owned by a shared pointer already.
 */
#include "librarystore/store/KLiCloudLibraryWatcher.h"

#include "appfoundation/appcontrol/RLUserPreferences.h"
#include "foundation/core/RLVersionNumber.h"
#include "foundation/runtime/RLMainThread.h"
#include "platform/systemfacts/SystemFacts.h"

#include <QFileInfo>

namespace velmora {

namespace {

// Parses the system version string and compares its major number. A string that cannot be parsed
// counts as older, so the defaults key path is used. For example, "15.1" gives true and "14.6"
// gives false.
bool platformKeepsPrefetchModeInLibrary()
{
  const std::optional<RLVersionNumber> system = RLVersionNumber::versionWithString(systemfacts::systemVersionString());
  return system && system->majorVersionNumber() >= 15;
}

// Joins the library's local path and a relative path with one slash. For example,
// "/Libraries/A.photoslibrary" and "resources/x" give "/Libraries/A.photoslibrary/resources/x". A
// URL that is not a local file gives an empty local path, so the result starts with the slash.
QString pathInLibrary(const QUrl &library, const char *relative)
{
  return library.toLocalFile() + QLatin1Char('/') + QLatin1String(relative);
}

class MainThreadDefaultsDelegate final : public KLUserDefaultsWatcherDelegate
{
public:
  explicit MainThreadDefaultsDelegate(std::function<void(const QVariantMap &)> apply) : m_apply(std::move(apply)) {}
  void userDefaultsWatcherDidSeePreferencesChange(KLUserDefaultsWatcher &, const QVariantMap &changes) override
  {
    // The callback and the change set are copied into the posted task, so the task does not depend
    // on this delegate still existing when it runs.
    RLPostToMainThread([apply = m_apply, changes] { apply(changes); }, RLWithoutApplication::Drop);
  }

private:
  const std::function<void(const QVariantMap &)> m_apply;
};

} // namespace

std::shared_ptr<KLUserDefaultsWatcherDelegate>
KLMainThreadDefaultsDelegate(std::function<void(const QVariantMap &changes)> apply)
{
  return std::make_shared<MainThreadDefaultsDelegate>(std::move(apply));
}

// Only builds the key paths and the shared-defaults watcher. No poll is started and no value is
// read until start().
KLiCloudLibraryWatcher::KLiCloudLibraryWatcher(const std::optional<QUrl> &systemLibraryURL)
    : m_systemLibraryURL(systemLibraryURL), m_sharedCloudLibraryEnabledKeyPath(RLKeyPath::fromKeyPathString(
                                                QStringLiteral("PhotosSharedLibrarySyncingIsActive")))
{
  // Exactly one of the prefetch-mode and keep-originals key paths is set. start(),
  // makeAppPrivateDataWatcher and applyChanges test which one is present to decide what to watch
  // and how to read it.
  if (platformKeepsPrefetchModeInLibrary())
    m_cplPrefetchModePath = RLKeyPath::fromKeyPathString(QStringLiteral("Library.CPL.PrefetchMode"));
  else
    m_downloadAndKeepOriginalsKeyPath = RLKeyPath::fromKeyPathString(QStringLiteral("downloadAndKeepOriginals"));
  // The preferences object reads the shared domain. The key paths and poll interval of this
  // watcher are set in start().
  m_userDefaultsWatcher = std::make_shared<KLUserDefaultsWatcher>(std::make_shared<RLUserPreferences>(
      QString::fromLatin1(SharedDefaultsDomain), QString(), QString(), false, std::nullopt));
}

std::shared_ptr<KLiCloudLibraryWatcher> KLiCloudLibraryWatcher::create(const std::optional<QUrl> &systemLibraryURL)
{
  auto watcher = std::make_shared<KLiCloudLibraryWatcher>(systemLibraryURL);
  // start() runs only after make_shared has returned, because weak_from_this and shared_from_this
  // inside it need an owning pointer. Before that, one would be empty and the other would throw.
  watcher->start();
  return watcher;
}

KLiCloudLibraryWatcher::~KLiCloudLibraryWatcher()
{
  // A polling defaults watcher keeps itself alive until its interval is 0.
  m_userDefaultsWatcher->setWatchTimerInterval(0);
  // This watcher exists only from platform 15 on with a library URL, so it may be null here.
  if (m_appPrivateDataWatcher)
    m_appPrivateDataWatcher->setWatchTimerInterval(0);
}

void KLiCloudLibraryWatcher::start()
{
  // The watcher is captured weakly: a change set that reaches the main thread after the watcher is
  // gone is dropped.
  m_defaultsDelegate = KLMainThreadDefaultsDelegate([weak = weak_from_this()](const QVariantMap &changes) {
    if (auto watcher = weak.lock())
      watcher->applyChanges(changes);
  });
  // The forwarder must exist before this call, which registers it with the private-list watcher.
  makeAppPrivateDataWatcher();
  makeMarkerWatcher();
  m_userDefaultsWatcher->setDelegate(m_defaultsDelegate);
  // The shared-library key is always watched. The keep-originals key is watched only below
  // platform 15, where the constructor set it.
  QSet<RLKeyPath> watched{m_sharedCloudLibraryEnabledKeyPath};
  if (m_downloadAndKeepOriginalsKeyPath)
    watched.insert(*m_downloadAndKeepOriginalsKeyPath);
  m_userDefaultsWatcher->setKeyPathsToWatch(watched);
  m_userDefaultsWatcher->setWatchTimerInterval(WatchInterval);

  // A missing or non-Boolean preference counts as not keeping originals.
  const QVariant keepOriginals = m_downloadAndKeepOriginalsKeyPath
                                     ? m_userDefaultsWatcher->readValueForKeyPath(*m_downloadAndKeepOriginalsKeyPath)
                                     : QVariant();
  // For example, keep-originals true gives thumbnails-only false, and false gives true. From
  // platform 15 on there is no key path, so the flag starts as true until the private list reports
  // a prefetch mode.
  m_iCloudKeepThumbnailsOnly = keepOriginals.typeId() == QMetaType::Bool ? !keepOriginals.toBool() : true;
  const QVariant shared = m_userDefaultsWatcher->readValueForKeyPath(m_sharedCloudLibraryEnabledKeyPath);
  // Only a Boolean true turns shared-library syncing on; any other value leaves it off.
  m_sharedCloudLibraryEnabled = shared.typeId() == QMetaType::Bool && shared.toBool();
}

void KLiCloudLibraryWatcher::makeMarkerWatcher()
{
  // The old marker watcher is always dropped first, so a nil URL leaves no marker watcher.
  // reReadMarker then keeps the flag at its last value.
  m_cpEnabledMarkerWatcher.reset();
  if (!m_systemLibraryURL)
    return;
  m_cpEnabledMarkerWatcher = RLFileWatcher::create(pathInLibrary(*m_systemLibraryURL, MarkerFilePath));
  // The delegate is this watcher itself, so the file watcher can call fileWatcherDidDetectChange,
  // which moves the read to the main thread.
  m_cpEnabledMarkerWatcher->setDelegate(shared_from_this());
}

// The private property list belongs to one library: a watcher of the previous library's list would report that
// library's setting for the new one, so a different URL gets a watcher of its own.
void KLiCloudLibraryWatcher::makeAppPrivateDataWatcher()
{
  // Returns early below platform 15 and when the URL is the one already watched, so repeated calls
  // keep the existing watcher. On the first call from start(), the recorded URL is empty; if the
  // system URL is nil too, both compare equal and nothing is made.
  if (!m_cplPrefetchModePath || m_appPrivateDataURL == m_systemLibraryURL)
    return;
  // The old watcher's polling is stopped before it is released, for the same reason as in the
  // destructor.
  if (m_appPrivateDataWatcher)
    m_appPrivateDataWatcher->setWatchTimerInterval(0);
  m_appPrivateDataWatcher.reset();
  // Recorded even when nil, so a later call with nil again returns early.
  m_appPrivateDataURL = m_systemLibraryURL;
  if (!m_systemLibraryURL)
    return;
  m_appPrivateDataWatcher = std::make_shared<KLUserDefaultsWatcher>(
      RLUserPreferences::withPlistFilePath(pathInLibrary(*m_systemLibraryURL, AppPrivateDataPath)));
  // Shares the one forwarder with the shared-defaults watcher, so change sets from both reach
  // applyChanges.
  m_appPrivateDataWatcher->setDelegate(m_defaultsDelegate);
  m_appPrivateDataWatcher->setKeyPathsToWatch(QSet<RLKeyPath>{*m_cplPrefetchModePath});
  m_appPrivateDataWatcher->setWatchTimerInterval(WatchInterval);
}

void KLiCloudLibraryWatcher::setSystemLibraryURL(const std::optional<QUrl> &url)
{
  m_systemLibraryURL = url;
  // Below platform 15 the recorded URL stays empty, so this test passes for every non-nil URL, but
  // makeAppPrivateDataWatcher then makes nothing. A new watcher is refreshed at once instead of
  // waiting for its first poll.
  if (m_appPrivateDataURL != url) {
    makeAppPrivateDataWatcher();
    if (m_appPrivateDataWatcher)
      m_appPrivateDataWatcher->refreshNow();
  }
  makeMarkerWatcher();
  // The marker is read synchronously, so the delegate hears the new library's syncing state before
  // this returns.
  reReadMarker();
}

void KLiCloudLibraryWatcher::setICloudLibraryEnabled(bool enabled)
{
  m_iCloudLibraryEnabled = enabled;
  // The delegate is held weakly; if it is gone, nothing is told.
  if (auto toldDelegate = delegate())
    toldDelegate->iCloudLibraryWatcherDidChange(*this);
}

void KLiCloudLibraryWatcher::setICloudKeepThumbnailsOnly(bool thumbnailsOnly)
{
  m_iCloudKeepThumbnailsOnly = thumbnailsOnly;
  if (auto toldDelegate = delegate())
    toldDelegate->iCloudLibraryWatcherDidChange(*this);
}

void KLiCloudLibraryWatcher::setSharedCloudLibraryEnabled(bool enabled)
{
  m_sharedCloudLibraryEnabled = enabled;
  if (auto toldDelegate = delegate())
    toldDelegate->iCloudLibraryWatcherDidChange(*this);
}

void KLiCloudLibraryWatcher::refreshNow()
{
  // Changes found here reach the flags later, through the main-thread forwarder. The marker read
  // below sets its flag and tells the delegate before this returns.
  m_userDefaultsWatcher->refreshNow();
  reReadMarker();
  if (m_appPrivateDataWatcher)
    m_appPrivateDataWatcher->refreshNow();
}

void KLiCloudLibraryWatcher::reReadMarker()
{
  if (!m_cpEnabledMarkerWatcher)
    return;
  // Syncing counts as on exactly when the marker file exists. The delegate is told even when the
  // value is unchanged.
  setICloudLibraryEnabled(QFileInfo::exists(m_cpEnabledMarkerWatcher->filePath()));
}

void KLiCloudLibraryWatcher::fileWatcherDidDetectChange(RLFileWatcher &)
{
  // The read and the delegate call are moved to the main thread, where the class is used. The read
  // is skipped if the watcher is gone by then.
  RLPostToMainThread(
      [weak = weak_from_this()] {
        if (auto watcher = weak.lock())
          watcher->reReadMarker();
      },
      RLWithoutApplication::Drop);
}

void KLiCloudLibraryWatcher::userDefaultsWatcherDidSeePreferencesChange(KLUserDefaultsWatcher &watcher,
                                                                        const QVariantMap &changes)
{
  // Called with the defaults watcher's refresh lock held: apply later, on the main thread.
  if (m_defaultsDelegate) // made by start()
    m_defaultsDelegate->userDefaultsWatcherDidSeePreferencesChange(watcher, changes);
}

// A key path missing from the change set did not change (the defaults watcher leaves out removed keys too), so it
// changes nothing here.
void KLiCloudLibraryWatcher::applyChanges(const QVariantMap &changes)
{
  // Here each flag is set only when its new value differs from the stored one, so unlike direct
  // setter calls, these change sets tell the delegate only of real changes.
  const QVariant shared = rl_valueForKeyPath(changes, m_sharedCloudLibraryEnabledKeyPath);
  if (shared.typeId() == QMetaType::Bool && shared.toBool() != m_sharedCloudLibraryEnabled)
    setSharedCloudLibraryEnabled(shared.toBool());
  if (m_cplPrefetchModePath) {
    const QVariant mode = rl_valueForKeyPath(changes, *m_cplPrefetchModePath);
    const bool integer = mode.typeId() == QMetaType::Int || mode.typeId() == QMetaType::LongLong ||
                         mode.typeId() == QMetaType::UInt || mode.typeId() == QMetaType::ULongLong;
    // A prefetch mode of 0 sets thumbnails-only, and any other integer clears it. For example,
    // mode 0 with the flag false sets it true, while mode 2 with the flag false makes no call. A
    // value that is not an integer is ignored.
    if (integer && (mode.toLongLong() == 0) != m_iCloudKeepThumbnailsOnly)
      setICloudKeepThumbnailsOnly(mode.toLongLong() == 0);
  }
  // The constructor sets only one of the two key paths, so at most one of these blocks runs.
  if (m_downloadAndKeepOriginalsKeyPath) {
    const QVariant keep = rl_valueForKeyPath(changes, *m_downloadAndKeepOriginalsKeyPath);
    if (keep.typeId() == QMetaType::Bool && !keep.toBool() != m_iCloudKeepThumbnailsOnly)
      setICloudKeepThumbnailsOnly(!keep.toBool());
  }
}

} // namespace velmora
