#pragma once

#include "foundation/core/RLSynchronized.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

// A folder of resources with an identity: the application's resources live in share/velmora next to bin/ (in the
// build tree and the install tree alike). Layout of a bundle folder:
//
//   Info.plist                      identity: CFBundleIdentifier, CFBundleName, CFBundleDevelopmentRegion, versions
//   <name>.<type>                   resources that are not localised ("Defaults.plist")
//   <language>.lproj/<table>.strings  strings tables of one localisation
//   <table>.loctable                one property list: language -> key -> text
//   <Library>/                      the bundle of one library of ours, laid out the same way
class RLBundle
{
public:
  // A bundle over `path`; its info dictionary is read from Info.plist there unless one is given.
  explicit RLBundle(QString path, std::optional<QVariantMap> infoDictionary = std::nullopt);

  // The running program's bundle: the folder in $VELMORA_RESOURCES_DIR, else <program folder>/../share/velmora.
  // Its info dictionary is "<program name>-Info.plist" there when present (each program has its own identity),
  // else Info.plist.
  static std::shared_ptr<RLBundle> mainBundle();
  // Replaces the main bundle (a program with another identity, tests). Not for use while other threads look up.
  static void setMainBundle(std::shared_ptr<RLBundle> bundle);
  // The bundle of one of our libraries: the subfolder of the main bundle named after it, or the main bundle when
  // there is none.
  static std::shared_ptr<RLBundle> bundleForLibrary(const QString &libraryName);
  static QString defaultResourcesPath();

  const QString &bundlePath() const { return m_path; }
  QString resourcePath() const { return m_path; }
  QVariantMap infoDictionary() const { return m_info; }
  QVariant objectForInfoDictionaryKey(const QString &key) const { return m_info.value(key); }
  QString bundleIdentifier() const;
  // CFBundleName, else the folder's name.
  QString bundleName() const;
  QString developmentLocalization() const;

  // The localisations the bundle holds (its *.lproj folders), sorted.
  QStringList localizations() const;
  // The bundle's localisations in the order the user's languages (or `preferences`) ask for them, ending with the
  // development localisation; a language matches a localisation of the same language when no exact match exists.
  QStringList preferredLocalizations() const;
  static QStringList preferredLocalizationsFromArray(const QStringList &localizations,
                                                     const std::optional<QStringList> &preferences);

  // Path of a resource, or an empty string: the top level first, then the preferred localisations (or only the
  // given one). `type` may be empty when `name` carries the extension. Names with "/" or ".." are refused.
  QString pathForResource(const QString &name, const QString &type, const QString &subdirectory = {},
                          const QString &localization = {}) const;

  // The translation of `key` in `table` (empty: "Localizable"): the preferred localisation's <table>.strings, its
  // entry in <table>.loctable, then the development localisation the same way, then a top-level <table>.strings.
  // Without one: `value` when it is not empty, else the key.
  QString localizedStringForKey(const QString &key, const QString &value, const QString &table = {}) const;
  // As above but answers nullopt instead of falling back (used to tell "missing" from "translated to itself").
  std::optional<QString> lookupLocalizedString(const QString &key, const QString &table = {}) const;

  // The translation for an explicit list of preferred languages (absent: the user's), without any fallback.
  std::optional<QString> rl_localizedStringForKey(const QString &key, const QString &table,
                                                  const std::optional<QStringList> &preferredLocalizations) const;

  // Forgets cached tables (after resources changed on disk).
  void clearCaches();

private:
  struct Caches
  {
    // (localization, table) -> parsed table; an empty optional remembers a missing or damaged file.
    QMap<std::pair<QString, QString>, std::optional<QMap<QString, QString>>> tables;
    QMap<QString, std::optional<QVariantMap>> loctables;
    std::optional<QStringList> localizations;
  };

  const QMap<QString, QString> *table(Caches &caches, const QString &localization, const QString &tableName) const;
  std::optional<QString> lookupIn(Caches &caches, const QString &localization, const QString &key,
                                  const QString &table) const;

  QString m_path;
  QVariantMap m_info;
  mutable RLSynchronized<Caches> m_caches;
};

class RLVersionNumber;

// The bundle's "CFBundleVersion" and "CFBundleShortVersionString" as versions; nullopt when the key is missing.
std::optional<RLVersionNumber> versionNumber(const RLBundle &bundle);
std::optional<RLVersionNumber> rl_displayVersionNumber(const RLBundle &bundle);

} // namespace velmora
