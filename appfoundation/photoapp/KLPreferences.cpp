/*
 * Implements the preferences objects. The user-defaults objects, one per photo-application type
 * plus a separate shared one, read the application's live domain and follow its library location
 * through a polling watcher. Per-library objects, cached by preferences path, read and write a
 * plist file and follow it with a file watcher set up on the main thread. Locked registries hand
 * out one object per path or type even when two threads race to create it, and the static helpers
 * copy the live preferences into a library's file when libraries are switched.
 */
#include "appfoundation/photoapp/KLPreferences.h"

#include "appfoundation/appcontrol/RLUserPreferences.h"
#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "filewatching/RLFileWatcher.h"
#include "foundation/core/RLAtomicFile.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/runtime/RLMainThread.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>

namespace velmora {
namespace {

// Both maps hold strong references, so every object handed out lives for the rest of the process.
struct Registries
{
  QHash<QString, std::shared_ptr<KLPreferences>> byPath;
  QMap<int, std::shared_ptr<KLPreferences>> byType;
};
RLSynchronized<Registries> gRegistries;

constexpr double kPollInterval = 2.0;
// The key in the read domain that becomes photoAppHasBeenLaunched; an absent value reads as false.
const QString kHasBeenLaunchedKey = QStringLiteral("IPXDefaultHasBeenLaunched");

} // namespace

const QString KLPreferences::kLibraryURL = QStringLiteral("libraryURL");
const QString KLPreferences::kPhotoAppHasBeenLaunched = QStringLiteral("photoAppHasBeenLaunched");

const RLKeyTable &KLPreferences::staticKeyTable()
{
  // Built once on first use; it extends the RLObject table so libraryURL and
  // photoAppHasBeenLaunched can be read and set by key, which changeValuesForKeysWithDictionary
  // relies on.
  static const RLKeyTable table = [] {
    RLKeyTable keys(&RLObject::staticKeyTable());
    keys.computed<KLPreferences>(
        kLibraryURL,
        [](const KLPreferences &p) {
          const std::optional<QUrl> url = p.libraryURL();
          return url ? QVariant(*url) : QVariant();
        },
        [](KLPreferences &p, const QVariant &value) {
          // Refuses anything but a URL, such as a string path; an invalid QVariant is accepted and
          // clears the location.
          if (value.isValid() && value.typeId() != QMetaType::QUrl)
            return false;
          p.setLibraryURL(value.isValid() ? std::optional<QUrl>(value.toUrl()) : std::nullopt);
          return true;
        });
    keys.computed<KLPreferences>(
        kPhotoAppHasBeenLaunched, [](const KLPreferences &p) { return QVariant(p.photoAppHasBeenLaunched()); },
        [](KLPreferences &p, const QVariant &value) {
          p.m_state.writeLocked()->photoAppHasBeenLaunched = value.toBool();
          return true;
        });
    return keys;
  }();
  return table;
}

// Autosave is on only for per-library objects, so setting the location of a user-defaults object
// never writes the live domain back.
KLPreferences::KLPreferences(KLPhotoAppType type, std::optional<QString> prefsPath,
                             std::shared_ptr<RLUserPreferences> preferences, bool readFromUserDefaults)
    : m_photoAppType(type), m_prefsPath(std::move(prefsPath)), m_userPreferences(std::move(preferences)),
      m_readFromUserDefaults(readFromUserDefaults), m_state(State{.autosaveChanges = !readFromUserDefaults})
{}

KLPreferences::~KLPreferences()
{
  if (m_userDefaultsWatcher)
    m_userDefaultsWatcher->setWatchTimerInterval(0);
}

std::shared_ptr<KLPreferences> KLPreferences::makeForUserDefaults(KLPhotoAppType type)
{
  const auto app = KLPhotoAppInfo::appInfoForType(type);
  // Without app info, falls back to the Photos bundle identifier and treats the application as
  // sandboxed.
  auto preferences = std::make_shared<RLUserPreferences>(app ? app->bundleIdentifier() : KLPhotosBundleIdentifier,
                                                         RLPreferencesAnyHost, RLPreferencesCurrentUser,
                                                         app ? app->isSandboxed() : true, std::nullopt);
  auto prefs = std::make_shared<KLPreferences>(type, std::nullopt, preferences, true);
  // A failed first read is only logged: the object is still handed out, with no location, and
  // watching starts anyway.
  if (auto refreshed = prefs->refreshPrefData(); !refreshed)
    RLLogManager::defaultManager().generalLogger()->logInfo(
        QStringLiteral("Error reading library location from Photos prefs %@"),
        refreshed.error().localizedDescription());
  prefs->m_userDefaultsWatcher = std::make_shared<KLUserDefaultsWatcher>(preferences);
  // Only the defaults key holding the active library location is polled; without a spec the key
  // set is empty, though the timer is still started below.
  if (const std::optional<KLLocationDefaultsSpec> spec = prefs->activeLibraryDefaultsSpec())
    prefs->m_userDefaultsWatcher->setKeyPathsToWatch(QSet<RLKeyPath>{spec->defaultsKeyPath()});
  else
    prefs->m_userDefaultsWatcher->setKeyPathsToWatch(QSet<RLKeyPath>());
  // shared_from_this needs an existing shared_ptr owner, which make_shared above provides; it
  // would fail inside the constructor.
  prefs->m_userDefaultsWatcher->setDelegate(std::dynamic_pointer_cast<KLPreferences>(prefs->shared_from_this()));
  prefs->setWatchPrefsFile(true);
  return prefs;
}

std::shared_ptr<KLPreferences> KLPreferences::prefsForUserDefaults()
{
  // Created on first call, with initialization made thread-safe by the language, and never put in
  // the byType registry, so it is a different object from prefsForPhotoAppType(Photos).
  static const std::shared_ptr<KLPreferences> shared = makeForUserDefaults(KLPhotoAppType::Photos);
  return shared;
}

std::shared_ptr<KLPreferences> KLPreferences::prefsForPhotoAppType(KLPhotoAppType type)
{
  // Looked up under the read lock first; creation happens outside any lock because it reads
  // preferences and starts a watcher.
  if (auto existing = gRegistries.read([&](const Registries &r) { return r.byType.value(int(type)); }))
    return existing;
  auto made = makeForUserDefaults(type);
  return gRegistries.write([&](Registries &r) {
    // If another thread registered an object meanwhile, that one is returned and the spare stops
    // its polling.
    auto &slot = r.byType[int(type)];
    if (!slot)
      slot = made;
    else
      made->setWatchPrefsFile(false);
    return slot;
  });
}

std::shared_ptr<KLPreferences> KLPreferences::prefsForPath(const QString &prefsPath)
{
  if (auto existing = gRegistries.read([&](const Registries &r) { return r.byPath.value(prefsPath); }))
    return existing;
  // A per-library object starts with autosave on and no file watching; its read result is ignored,
  // so a missing file gives an object with no location.
  auto made = std::make_shared<KLPreferences>(KLPhotoAppType::Photos, prefsPath,
                                              RLUserPreferences::withPlistFilePath(prefsPath), false);
  (void)made->refreshPrefData();
  return gRegistries.write([&](Registries &r) {
    auto &slot = r.byPath[prefsPath];
    if (!slot)
      slot = made;
    return slot;
  });
}

std::shared_ptr<KLPreferences> KLPreferences::prefsForLibraryURL(const QUrl &libraryURL)
{
  return prefsForPath(KLPrefsPathForLibraryURL(libraryURL));
}

RLResult<QVariantMap> KLPreferences::defaultPrefsDictionaryForNewLibrary()
{
  return prefsForUserDefaults()->prefsDictionary();
}

RLResult<> KLPreferences::createDefaultPrefsForLibraryAtURL(const QUrl &libraryURL)
{
  // A missing library or an already existing preferences file counts as success with nothing
  // written.
  if (!kl_fileExists(libraryURL))
    return {};
  const QString path = KLPrefsPathForLibraryURL(libraryURL);
  if (QFileInfo::exists(path))
    return {};
  auto defaults = defaultPrefsDictionaryForNewLibrary();
  if (!defaults)
    return RLFailure(defaults.error());
  const RLResult<QByteArray> data = RLPropertyList::dataFromValue(*defaults, RLPropertyListFormat::XML);
  if (!data)
    return RLFailure(data.error());
  // RefuseExisting closes the gap between the exists check above and the write.
  if (auto written = RLWriteFileAtomically(path, *data, RLWriteMode::RefuseExisting, 0644); !written) {
    // Someone else gave it one meanwhile: theirs stays.
    if (written.error().domain() == NSPOSIXErrorDomain && written.error().code() == EEXIST)
      return {};
    return written;
  }
  // The file now holds the live location; setting this library's URL saves once more through
  // autosave so the file names this library.
  auto prefs = prefsForPath(path);
  (void)prefs->refreshPrefData();
  prefs->setLibraryURL(libraryURL);
  return {};
}

RLResult<> KLPreferences::saveActiveLibraryPrefs()
{
  // No known active library means nothing to save, reported as success.
  const std::optional<QUrl> active = prefsForUserDefaults()->libraryURL();
  if (!active)
    return {};
  return prefsForLibraryURL(*active)->saveFromUserDefaults();
}

bool KLPreferences::autosaveChanges() const
{
  return m_state.readLocked()->autosaveChanges;
}

bool KLPreferences::refreshingPrefs() const
{
  return m_state.readLocked()->refreshingPrefs;
}

bool KLPreferences::watchPrefsFile() const
{
  return m_state.readLocked()->watchPrefsFile;
}

std::optional<QUrl> KLPreferences::libraryURL() const
{
  return m_state.readLocked()->libraryURL;
}

bool KLPreferences::photoAppHasBeenLaunched() const
{
  return m_state.readLocked()->photoAppHasBeenLaunched;
}

std::optional<KLLocationDefaultsSpec> KLPreferences::activeLibraryDefaultsSpec() const
{
  const auto app = KLPhotoAppInfo::appInfoForType(m_photoAppType);
  return app ? app->activeLibraryDefaultsSpec() : std::nullopt;
}

void KLPreferences::applyLibraryURL(const std::optional<QUrl> &url, bool save)
{
  const bool changed = m_state.read([&](const State &state) {
    // Locations are compared by path, so two URLs for one folder count as no change; when either
    // side has no location it always counts as a change, even none to none.
    return !(state.libraryURL && url && KLPathOfURL(*state.libraryURL) == KLPathOfURL(*url));
  });
  if (changed) {
    // No lock is held during the announcements, so observers can call libraryURL from inside them.
    willChangeValueForKey(kLibraryURL);
    m_state.writeLocked()->libraryURL = url;
    didChangeValueForKey(kLibraryURL);
  }
  // Saving does not depend on changed, so a per-library setLibraryURL always rewrites its file.
  if (save && autosaveChanges())
    (void)savePrefData();
}

void KLPreferences::setLibraryURL(const std::optional<QUrl> &url)
{
  applyLibraryURL(url, true);
}

RLResult<> KLPreferences::refreshPrefData()
{
  // While this is set, savePrefData returns success without writing, so a save from another thread
  // during the read does not go out.
  m_state.writeLocked()->refreshingPrefs = true;
  auto finish = [this](RLResult<> result) {
    m_state.writeLocked()->refreshingPrefs = false;
    return result;
  };
  auto values = m_userPreferences->readPropertyList();
  if (!values)
    return finish(RLFailure(values.error()));
  std::optional<QUrl> location;
  // Without a location spec for this application type, location stays empty and libraryURL is left
  // as it is.
  if (const std::optional<KLLocationDefaultsSpec> spec = activeLibraryDefaultsSpec()) {
    auto fetched = spec->fetchLocationURLFromDictionary(*values);
    if (!fetched)
      return finish(RLFailure(fetched.error()));
    location = *fetched;
  }
  // Set straight in the state with no announcement, unlike libraryURL.
  m_state.writeLocked()->photoAppHasBeenLaunched = values->value(kHasBeenLaunchedKey).toBool();
  // An empty location never clears a known libraryURL; only a different one replaces it.
  if (location && location != libraryURL()) {
    // The observers of the shared object hear of it on the main thread; nobody waits for the main thread here.
    std::weak_ptr<KLPreferences> weak = std::dynamic_pointer_cast<KLPreferences>(shared_from_this());
    const auto apply = [weak, location] {
      if (auto self = weak.lock())
        self->applyLibraryURL(location, false);
    };
    if (RLIsMainThread())
      apply();
    else
      RLPostToMainThread(apply);
  }
  return finish({});
}

RLResult<QVariantMap> KLPreferences::prefsDictionary() const
{
  auto values = m_userPreferences->readPropertyList();
  if (!values)
    return RLFailure(values.error());
  QVariantMap dictionary = *values;
  if (const std::optional<KLLocationDefaultsSpec> spec = activeLibraryDefaultsSpec()) {
    // The location values replace same-named top-level keys from the read; nested dictionaries are
    // not merged.
    const QVariantMap location = spec->defaultsValuesForURL(libraryURL().value_or(QUrl()));
    for (auto it = location.cbegin(); it != location.cend(); ++it)
      dictionary.insert(it.key(), it.value());
  }
  return dictionary;
}

RLResult<> KLPreferences::savePrefData()
{
  if (refreshingPrefs())
    return {};
  auto dictionary = prefsDictionary();
  if (!dictionary)
    return RLFailure(dictionary.error());
  return m_userPreferences->writePropertyList(*dictionary);
}

RLResult<> KLPreferences::saveFromUserDefaults()
{
  // User-defaults objects have no file path, so for them this does nothing and succeeds.
  if (!m_prefsPath)
    return {};
  auto dictionary = prefsForUserDefaults()->prefsDictionary();
  if (!dictionary)
    return RLFailure(dictionary.error());
  const RLResult<QByteArray> data = RLPropertyList::dataFromValue(*dictionary, RLPropertyListFormat::XML);
  if (!data)
    return RLFailure(data.error());
  return RLWriteFileAtomically(*m_prefsPath, *data, RLWriteMode::Replace, 0644);
}

RLResult<> KLPreferences::changeValuesForKeysWithDictionary(const QVariantMap &values)
{
  // Autosave is off while keys are set, so a libraryURL among them does not write by itself; one
  // save follows, then the earlier setting is restored.
  const bool autosave = m_state.write([](State &state) { return std::exchange(state.autosaveChanges, false); });
  // Every value is tried and what was set is saved; the first key that could not be set is reported.
  RLResult<> changed;
  for (auto it = values.cbegin(); it != values.cend(); ++it)
    if (auto set = setValueForKey(it.key(), it.value()); !set && changed)
      changed = set;
  auto saved = savePrefData();
  m_state.writeLocked()->autosaveChanges = autosave;
  // A set failure is returned over the save result, for example when the libraryURL setter refuses
  // a string, even if the save of the other keys worked.
  return changed ? saved : changed;
}

void KLPreferences::setWatchPrefsFile(bool watch)
{
  // Returns at once when the setting is unchanged, so repeated calls never create a second watcher
  // or observation.
  if (m_state.write([&](State &state) { return std::exchange(state.watchPrefsFile, watch) == watch; }))
    return;
  if (m_readFromUserDefaults) {
    if (m_userDefaultsWatcher)
      m_userDefaultsWatcher->setWatchTimerInterval(watch ? kPollInterval : 0);
    return;
  }
  // File watchers live on the main thread.
  std::weak_ptr<KLPreferences> weak = std::dynamic_pointer_cast<KLPreferences>(shared_from_this());
  const auto change = [weak, watch] {
    auto self = weak.lock();
    if (!self || !self->m_prefsPath)
      return;
    if (watch) {
      self->m_fileWatcher = RLFileWatcher::create(*self->m_prefsPath);
      // The observer holds only a weak pointer, so a file change after the object is gone does
      // nothing.
      self->m_fileWatcherToken = RLNotificationCenter::defaultCenter()->addObserverForName(
          RLFileDidChangeNotification, self->m_fileWatcher.get(), [weak](const RLNotification &) {
            if (auto prefs = weak.lock())
              prefs->prefsFileDidChange();
          });
    } else {
      self->m_fileWatcherToken.cancel();
      self->m_fileWatcherToken = RLObservationToken();
      self->m_fileWatcher.reset();
    }
  };
  if (RLIsMainThread())
    change();
  else
    RLPostToMainThread(change);
}

// The result is dropped: a failed read leaves the previous state as it was.
void KLPreferences::prefsFileDidChange()
{
  (void)refreshPrefData();
}

void KLPreferences::userDefaultsWatcherDidSeePreferencesChange(KLUserDefaultsWatcher &, const QVariantMap &changes)
{
  const std::optional<KLLocationDefaultsSpec> spec = activeLibraryDefaultsSpec();
  if (!spec)
    return;
  // A change from which no location can be fetched is ignored.
  auto location = spec->fetchLocationURLFromDictionary(changes);
  if (!location)
    return;
  // Called with the poller's lock held: hand over to the main thread and go on.
  std::weak_ptr<KLPreferences> weak = std::dynamic_pointer_cast<KLPreferences>(shared_from_this());
  const QUrl url = *location;
  // Only user-defaults objects get watcher calls, and they do not autosave, so this updates and
  // announces the location without writing.
  RLPostToMainThread([weak, url] {
    if (auto self = weak.lock())
      self->setLibraryURL(url);
  });
}

QVariantMap KLPreferences::debugDictionary() const
{
  QVariantMap dictionary = RLObject::debugDictionary();
  dictionary.insert(QStringLiteral("prefsPath"), m_prefsPath ? QVariant(*m_prefsPath) : QVariant());
  const std::optional<QUrl> url = libraryURL();
  dictionary.insert(QStringLiteral("libraryURL"), url ? QVariant(url->toString()) : QVariant());
  dictionary.insert(QStringLiteral("autosaveChanges"), autosaveChanges());
  return dictionary;
}

} // namespace velmora
