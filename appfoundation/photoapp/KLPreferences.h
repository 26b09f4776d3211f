#pragma once

#include "appfoundation/appcontrol/KLLocationDefaultsSpec.h"
#include "appfoundation/library/KLPhotoAppType.h"
#include "appfoundation/photoapp/KLUserDefaultsWatcher.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLNotificationCenter.h"
#include "foundation/observation/RLObject.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

class RLFileWatcher;

class RLUserPreferences;

// The photo application's preferences, on both of their sides: the shared user-defaults object reads the
// application's live preferences, knows the library it opens ("libraryURL", observable, changed on the main thread
// only) and keeps that up to date by polling every two seconds; one object per library file reads and writes the
// copy a library keeps ("com.apple.Photos.plist" in the package) and saves itself whenever its libraryURL is set.
//
// Reading never passes a failed read off as empty preferences: every dictionary handed out comes from a successful
// read, so what is written back is never a wiped domain.
class KLPreferences : public RLObject, public KLUserDefaultsWatcherDelegate
{
public:
  RL_DECLARE_KEY_TABLE()
  static const QString kLibraryURL;
  static const QString kPhotoAppHasBeenLaunched;

  static std::shared_ptr<KLPreferences> prefsForUserDefaults();
  static std::shared_ptr<KLPreferences> prefsForPhotoAppType(KLPhotoAppType type);
  static std::shared_ptr<KLPreferences> prefsForPath(const QString &prefsPath);
  static std::shared_ptr<KLPreferences> prefsForLibraryURL(const QUrl &libraryURL);
  // The live preferences with the active location: what a new library starts with.
  static RLResult<QVariantMap> defaultPrefsDictionaryForNewLibrary();
  // Gives an existing library without preferences file the default one (written XML, then once more by its
  // per-library object with the library's own location).
  static RLResult<> createDefaultPrefsForLibraryAtURL(const QUrl &libraryURL);
  // Copies the live preferences into the file of the library the photo application opens now.
  static RLResult<> saveActiveLibraryPrefs();

  KLPhotoAppType photoAppType() const { return m_photoAppType; }
  const std::optional<QString> &prefsPath() const { return m_prefsPath; }
  const std::shared_ptr<RLUserPreferences> &userPreferences() const { return m_userPreferences; }
  bool autosaveChanges() const;
  bool readFromUserDefaults() const { return m_readFromUserDefaults; }
  bool refreshingPrefs() const;
  bool watchPrefsFile() const;
  const std::shared_ptr<KLUserDefaultsWatcher> &userDefaultsWatcher() const { return m_userDefaultsWatcher; }

  std::optional<QUrl> libraryURL() const;
  // Announces "libraryURL" when the path changes; a per-library object saves in any case.
  void setLibraryURL(const std::optional<QUrl> &url);
  bool photoAppHasBeenLaunched() const;

  // Reads again: photoAppHasBeenLaunched, and libraryURL when the location changed (on the main thread: at once
  // there, posted from elsewhere, never waited for). A read or location error changes nothing and is returned.
  RLResult<> refreshPrefData();
  // A copy of what was read, with the active location's values over it at the top level.
  RLResult<QVariantMap> prefsDictionary() const;
  RLResult<> savePrefData();
  // Writes the live preferences (the user-defaults object's prefsDictionary) to this object's file, XML, atomically.
  RLResult<> saveFromUserDefaults();
  // Sets keys ("libraryURL", "photoAppHasBeenLaunched") and saves once.
  RLResult<> changeValuesForKeysWithDictionary(const QVariantMap &values);
  RLResult<> changeValue(const QVariant &value, const QString &key)
  {
    return changeValuesForKeysWithDictionary({{key, value}});
  }

  void setWatchPrefsFile(bool watch);
  void prefsFileDidChange();
  void userDefaultsWatcherDidSeePreferencesChange(KLUserDefaultsWatcher &watcher, const QVariantMap &changes) override;

  QVariantMap debugDictionary() const override;

  // Made through the class-level accessors only.
  KLPreferences(KLPhotoAppType type, std::optional<QString> prefsPath, std::shared_ptr<RLUserPreferences> preferences,
                bool readFromUserDefaults);
  ~KLPreferences() override;

private:
  static std::shared_ptr<KLPreferences> makeForUserDefaults(KLPhotoAppType type);
  std::optional<KLLocationDefaultsSpec> activeLibraryDefaultsSpec() const;
  // Stores the URL with its announcement; saves afterwards when asked and autosaving.
  void applyLibraryURL(const std::optional<QUrl> &url, bool save);

  const KLPhotoAppType m_photoAppType;
  const std::optional<QString> m_prefsPath;
  const std::shared_ptr<RLUserPreferences> m_userPreferences;
  const bool m_readFromUserDefaults;
  std::shared_ptr<KLUserDefaultsWatcher> m_userDefaultsWatcher;

  struct State
  {
    std::optional<QUrl> libraryURL;
    bool photoAppHasBeenLaunched = false;
    bool autosaveChanges = false;
    bool refreshingPrefs = false;
    bool watchPrefsFile = false;
  };
  RLSynchronized<State> m_state;
  std::shared_ptr<RLFileWatcher> m_fileWatcher; // main thread only
  RLObservationToken m_fileWatcherToken;
};

} // namespace velmora
