/*
 * Locates the application's resource folder and library subfolders, reads their Info.plist values,
 * and looks up resources and localised strings. All bundles share one process-wide record under a
 * lock. mainBundle creates the main bundle lazily, bundleForLibrary caches one bundle per name,
 * and setMainBundle replaces the main bundle and empties the library cache. Each bundle keeps its
 * localisation list and its parsed .strings and .loctable files in m_caches, under that object's
 * lock. Lookups choose localisations through preferredLocalizationsFromArray, then search the best
 * one, the development one and the unlocalised tables, in that order.
 */
#include "foundation/defaults/RLBundle.h"

#include "foundation/core/RLMainBundleAccess.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/core/RLVersionNumber.h"
#include "foundation/defaults/RLStringsTable.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace velmora {

namespace {

struct Bundles
{
  // Set on the first mainBundle call or by setMainBundle.
  std::shared_ptr<RLBundle> main;
  // Keyed by library name. An entry may be the main bundle itself when the library has no folder
  // of its own.
  QMap<QString, std::shared_ptr<RLBundle>> libraries;
};
RLSynchronized<Bundles> gBundles;

QString programPath()
{
  // Works before the application object exists.
  const QFileInfo self(QStringLiteral("/proc/self/exe"));
  const QString target = self.symLinkTarget();
  // An empty target means the link could not be read, so Qt's own answer is used instead.
  return target.isEmpty() ? QCoreApplication::applicationFilePath() : target;
}

bool isPlainName(const QString &name)
{
  // A single path component that is neither the folder itself nor its parent, so joining it to a
  // folder path stays inside that folder.
  return !name.isEmpty() && !name.contains(u'/') && name != QLatin1String("..") && name != QLatin1String(".");
}

// The layers below the bundles reach the main bundle through this access, installed when the library loads.
[[maybe_unused]] const bool kMainBundleAccessInstalled = [] {
  // Installing creates no bundle. Each callback calls mainBundle or bundleForLibrary only when it
  // runs. Foundation strings come from the "RLFoundation" library folder, which resolves to the
  // main bundle when that folder is absent.
  RLInstallMainBundleAccess({[](const QString &key) { return RLBundle::mainBundle()->objectForInfoDictionaryKey(key); },
                             [](RLStringsBundle which, const QString &key, const QString &table) {
                               const std::shared_ptr<RLBundle> bundle =
                                   which == RLStringsBundle::Foundation
                                       ? RLBundle::bundleForLibrary(QStringLiteral("RLFoundation"))
                                       : RLBundle::mainBundle();
                               return bundle ? bundle->localizedStringForKey(key, QString(), table) : key;
                             }});
  return true;
}();

QString languageOf(const QString &identifier)
{
  QString id = identifier;
  // "en-GB", "en_GB" and "EN" all give "en"; "zh-Hans-CN" gives "zh".
  id.replace(u'-', u'_');
  return id.section(u'_', 0, 0).toLower();
}

} // namespace

// A given dictionary, even an empty one, replaces reading Info.plist. A missing or unreadable
// Info.plist, or a root that is not a map, leaves m_info empty.
RLBundle::RLBundle(QString path, std::optional<QVariantMap> infoDictionary) : m_path(QDir::cleanPath(std::move(path)))
{
  if (infoDictionary) {
    m_info = *infoDictionary;
  } else {
    m_info = RLPropertyList::readFile(m_path + QStringLiteral("/Info.plist")).value_or(QVariant()).toMap();
  }
}

QString RLBundle::defaultResourcesPath()
{
  const QString fromEnvironment = qEnvironmentVariable("VELMORA_RESOURCES_DIR");
  if (!fromEnvironment.isEmpty())
    return QDir::cleanPath(fromEnvironment);
  // Example: a program at /usr/bin/velmora gives /usr/share/velmora.
  return QDir::cleanPath(QFileInfo(programPath()).absolutePath() + QStringLiteral("/../share/velmora"));
}

std::shared_ptr<RLBundle> RLBundle::mainBundle()
{
  return gBundles.write([](Bundles &bundles) {
    if (!bundles.main) {
      const QString path = defaultResourcesPath();
      // For a program named "velmora" this is "<resources>/velmora-Info.plist". When that file is
      // absent, info stays nullopt and the constructor reads "<resources>/Info.plist".
      const QString own = path + u'/' + QFileInfo(programPath()).fileName() + QStringLiteral("-Info.plist");
      std::optional<QVariantMap> info;
      if (QFileInfo::exists(own))
        info = RLPropertyList::readFile(own).value_or(QVariant()).toMap();
      // Creation happens under the lock, so concurrent first callers all get the same bundle.
      bundles.main = std::make_shared<RLBundle>(path, info);
    }
    return bundles.main;
  });
}

void RLBundle::setMainBundle(std::shared_ptr<RLBundle> bundle)
{
  gBundles.write([&](Bundles &bundles) {
    bundles.main = std::move(bundle);
    // Library bundles were resolved under the old main bundle's folder, so they are dropped.
    bundles.libraries.clear();
  });
}

std::shared_ptr<RLBundle> RLBundle::bundleForLibrary(const QString &libraryName)
{
  // The main bundle is fetched before taking the lock below. mainBundle takes the same lock, and
  // std::mutex cannot be locked twice by one thread.
  const std::shared_ptr<RLBundle> main = mainBundle();
  // A name that is not plain answers the main bundle and is not cached.
  if (!isPlainName(libraryName))
    return main;
  return gBundles.write([&](Bundles &bundles) {
    auto it = bundles.libraries.find(libraryName);
    if (it != bundles.libraries.end())
      return it.value();
    const QString path = main->bundlePath() + u'/' + libraryName;
    // A missing folder caches the main bundle under the name. A folder that appears later is not
    // seen until setMainBundle clears the cache.
    std::shared_ptr<RLBundle> bundle = QFileInfo(path).isDir() ? std::make_shared<RLBundle>(path) : main;
    bundles.libraries.insert(libraryName, bundle);
    return bundle;
  });
}

QString RLBundle::bundleIdentifier() const
{
  return m_info.value(QStringLiteral("CFBundleIdentifier")).toString();
}

QString RLBundle::bundleName() const
{
  const QString name = m_info.value(QStringLiteral("CFBundleName")).toString();
  return name.isEmpty() ? QFileInfo(m_path).fileName() : name;
}

QString RLBundle::developmentLocalization() const
{
  const QString region = m_info.value(QStringLiteral("CFBundleDevelopmentRegion")).toString();
  return region.isEmpty() ? QStringLiteral("en") : region;
}

QStringList RLBundle::localizations() const
{
  return m_caches.write([this](Caches &caches) {
    if (!caches.localizations) {
      QStringList found;
      // The folders come sorted by name, and chopping 6 characters drops ".lproj": "en.lproj"
      // gives "en". The result is cached until clearCaches.
      const QStringList folders =
          QDir(m_path).entryList({QStringLiteral("*.lproj")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
      for (const QString &folder : folders)
        found.append(folder.chopped(6));
      caches.localizations = found;
    }
    return *caches.localizations;
  });
}

QStringList RLBundle::preferredLocalizationsFromArray(const QStringList &localizations,
                                                      const std::optional<QStringList> &preferences)
{
  // Without preferences the system UI languages are used. An empty list that is passed in chooses
  // nothing.
  const QStringList wanted = preferences ? *preferences : QLocale().uiLanguages();
  QStringList chosen;
  auto normal = [](QString s) { return s.replace(u'-', u'_').toLower(); };
  // Each wanted language tries three passes. First comes an exact match ignoring case and "-"
  // versus "_", where the last match wins. Then comes a bare-language localisation, then any of
  // the same language. Example: "en-GB" against ["en", "en_US"] picks "en", and "en" against
  // ["en_US", "fr"] picks "en_US".
  for (const QString &language : wanted) {
    QString match;
    for (const QString &localization : localizations)
      if (normal(localization) == normal(language))
        match = localization;
    if (match.isEmpty()) {
      for (const QString &localization : localizations)
        if (languageOf(localization) == languageOf(language) && normal(localization) == languageOf(localization)) {
          match = localization;
          break;
        }
    }
    if (match.isEmpty()) {
      for (const QString &localization : localizations)
        if (languageOf(localization) == languageOf(language)) {
          match = localization;
          break;
        }
    }
    if (!match.isEmpty() && !chosen.contains(match))
      chosen.append(match);
  }
  return chosen;
}

QStringList RLBundle::preferredLocalizations() const
{
  // The development localisation is appended when missing, even without a folder for it, so this
  // list is never empty.
  QStringList chosen = preferredLocalizationsFromArray(localizations(), std::nullopt);
  const QString development = developmentLocalization();
  if (!chosen.contains(development))
    chosen.append(development);
  return chosen;
}

QString RLBundle::pathForResource(const QString &name, const QString &type, const QString &subdirectory,
                                  const QString &localization) const
{
  // "icon" with type "png" gives "icon.png". A name containing "/" is refused with an empty
  // string.
  const QString fileName = type.isEmpty() ? name : name + u'.' + type;
  if (!isPlainName(fileName))
    return {};
  QString base = m_path;
  if (!subdirectory.isEmpty()) {
    // Empty parts are dropped, so "a//b/" becomes "a/b". Any "." or ".." part refuses the lookup.
    const QStringList parts = subdirectory.split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts)
      if (!isPlainName(part))
        return {};
    base += u'/' + parts.join(u'/');
  }
  QStringList candidates;
  // Without a localisation the unlocalised file wins over every localised copy. A localisation
  // name that is not plain finds nothing.
  if (localization.isEmpty()) {
    candidates.append(base + u'/' + fileName);
    for (const QString &loc : preferredLocalizations())
      candidates.append(base + u'/' + loc + QStringLiteral(".lproj/") + fileName);
  } else if (isPlainName(localization)) {
    candidates.append(base + u'/' + localization + QStringLiteral(".lproj/") + fileName);
  }
  for (const QString &candidate : candidates)
    if (QFileInfo::exists(candidate))
      return candidate;
  return {};
}

// The cache key is the localisation and table pair. A missing or unparseable file is cached as
// nullopt, so it is not read again. The answer points into the cache, and callers use it only
// while they still hold the caches lock.
const QMap<QString, QString> *RLBundle::table(Caches &caches, const QString &localization,
                                              const QString &tableName) const
{
  const auto key = std::make_pair(localization, tableName);
  auto it = caches.tables.find(key);
  if (it == caches.tables.end()) {
    const QString path = localization.isEmpty() ? m_path + u'/' + tableName + QStringLiteral(".strings")
                                                : m_path + u'/' + localization + QStringLiteral(".lproj/") + tableName +
                                                      QStringLiteral(".strings");
    std::optional<QMap<QString, QString>> parsed;
    if (QFileInfo::exists(path)) {
      if (RLResult<QMap<QString, QString>> read = RLStringsTable::parseFile(path))
        parsed = std::move(*read);
    }
    it = caches.tables.insert(key, std::move(parsed));
  }
  return it.value() ? &*it.value() : nullptr;
}

std::optional<QString> RLBundle::lookupIn(Caches &caches, const QString &localization, const QString &key,
                                          const QString &tableName) const
{
  if (const QMap<QString, QString> *strings = table(caches, localization, tableName)) {
    auto found = strings->find(key);
    if (found != strings->end())
      return found.value();
  }
  // The unlocalised pass has no loctable entry to consult.
  if (localization.isEmpty())
    return std::nullopt;
  // A loctable is one property list per table at the bundle root, mapping localisation to key to
  // string. It is cached by table name, and a missing file or a non-map root is cached as nullopt.
  auto it = caches.loctables.find(tableName);
  if (it == caches.loctables.end()) {
    const QString path = m_path + u'/' + tableName + QStringLiteral(".loctable");
    std::optional<QVariantMap> loaded;
    if (QFileInfo::exists(path)) {
      const QVariant root = RLPropertyList::readFile(path).value_or(QVariant());
      if (root.typeId() == QMetaType::QVariantMap)
        loaded = root.toMap();
    }
    it = caches.loctables.insert(tableName, loaded);
  }
  if (!it.value())
    return std::nullopt;
  const QVariant entry = it.value()->value(localization).toMap().value(key);
  if (entry.typeId() == QMetaType::QString)
    return entry.toString();
  return std::nullopt;
}

std::optional<QString> RLBundle::lookupLocalizedString(const QString &key, const QString &tableName) const
{
  // An empty table name means "Localizable".
  const QString name = tableName.isEmpty() ? QStringLiteral("Localizable") : tableName;
  if (!isPlainName(name))
    return std::nullopt;
  const QStringList order = preferredLocalizations();
  // The order is computed before locking. localizations() takes the same caches lock through
  // write, and the mutex is not recursive.
  const auto caches = m_caches.writeLocked();
  // The best localisation, then the development one (already last in the order), then unlocalised tables.
  QStringList tried;
  // Only the first preferred localisation is tried. With the order [fr, de, en] the passes are fr,
  // en and unlocalised, so de is never searched.
  if (!order.isEmpty())
    tried.append(order.first());
  if (!tried.contains(developmentLocalization()))
    tried.append(developmentLocalization());
  tried.append(QString());
  for (const QString &localization : tried)
    if (auto found = lookupIn(*caches, localization, key, name))
      return found;
  return std::nullopt;
}

QString RLBundle::localizedStringForKey(const QString &key, const QString &value, const QString &tableName) const
{
  if (auto found = lookupLocalizedString(key, tableName))
    return *found;
  // An empty default answers the key itself.
  return value.isEmpty() ? key : value;
}

std::optional<QString> RLBundle::rl_localizedStringForKey(const QString &key, const QString &tableName,
                                                          const std::optional<QStringList> &preferred) const
{
  // Unlike lookupLocalizedString, an empty table name is refused here rather than read as
  // "Localizable".
  if (!isPlainName(tableName))
    return std::nullopt;
  const QStringList chosen = preferredLocalizationsFromArray(localizations(), preferred);
  const QString localization = chosen.isEmpty() ? QString() : chosen.first();
  // As in lookupLocalizedString, the lock is taken only after localizations() has returned.
  const auto caches = m_caches.writeLocked();
  if (!localization.isEmpty()) {
    // A readable .strings file for the chosen localisation settles the answer. A key absent from
    // it answers nullopt without trying the loctable.
    if (const QMap<QString, QString> *strings = table(*caches, localization, tableName)) {
      auto found = strings->find(key);
      return found == strings->end() ? std::nullopt : std::optional<QString>(found.value());
    }
    const QString stringsPath =
        m_path + u'/' + localization + QStringLiteral(".lproj/") + tableName + QStringLiteral(".strings");
    if (QFileInfo::exists(stringsPath))
      return std::nullopt; // present but unreadable
  }
  // This loctable is read from disk on every call, not through the caches.
  const QString path = m_path + u'/' + tableName + QStringLiteral(".loctable");
  if (!QFileInfo::exists(path))
    return std::nullopt;
  const QVariant root = RLPropertyList::readFile(path).value_or(QVariant());
  // Without a chosen localisation the language list of the loctable itself is matched.
  QString language = localization;
  if (language.isEmpty()) {
    // The loctable's own localisation keys are matched against the preferences, or against the
    // system languages when none are given.
    const QStringList fromTable = preferredLocalizationsFromArray(root.toMap().keys(), preferred);
    if (fromTable.isEmpty())
      return std::nullopt;
    language = fromTable.first();
  }
  const QVariant entry = root.toMap().value(language).toMap().value(key);
  if (entry.typeId() == QMetaType::QString)
    return entry.toString();
  return std::nullopt;
}

void RLBundle::clearCaches()
{
  // The localisation list and all tables are read again on next use. Info.plist values and the
  // process-wide bundle record are kept.
  m_caches.set(Caches());
}

static std::optional<RLVersionNumber> versionForKey(const RLBundle &bundle, const QString &key)
{
  const QVariant value = bundle.objectForInfoDictionaryKey(key);
  // Both keys go through the marketing-version parser. An absent key, or a value that yields no
  // element, gives nullopt.
  return value.isValid() ? RLVersionNumber::versionWithString(value.toString()) : std::nullopt;
}

std::optional<RLVersionNumber> versionNumber(const RLBundle &bundle)
{
  return versionForKey(bundle, QStringLiteral("CFBundleVersion"));
}

std::optional<RLVersionNumber> rl_displayVersionNumber(const RLBundle &bundle)
{
  return versionForKey(bundle, QStringLiteral("CFBundleShortVersionString"));
}

} // namespace velmora
