/*
 * Manages folders of named stores and the per-library data caches built on them. KLCacheDirectory
 * keeps its used names in a locked map from the lower-cased name to the name as written on disk.
 * It hands out unique store URLs and deletes every folder entry that is not in the map.
 * KLLibraryDataCacheRegistry is a process-wide singleton over "Library Data Cache". The file-level
 * Registration lets the registry and registerLibraryIdentifiers meet in either order: whichever of
 * the two comes second narrows the used names and triggers cleaning. Until the first registration,
 * every folder present is kept.
 */
#include "appfoundation/library/KLCacheDirectory.h"

#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "foundation/files/RLSystemFunctions.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"

#include <QDir>
#include <QFileInfo>

namespace velmora {
namespace {

QSet<QString> lowered(const QSet<QString> &names)
{
  QSet<QString> result;
  for (const QString &name : names)
    result.insert(name.toLower());
  return result;
}

QStringList entriesOf(const QString &folder)
{
  // Hidden and system entries are listed so cleaning sees every entry; "." and ".." are left out.
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A symbolic link to a folder fails the isDir-and-not-link test, so only the link is removed and
// never the contents of its target.
bool removeItem(const QString &path)
{
  const QFileInfo info(path);
  if (info.isDir() && !info.isSymLink())
    return QDir(path).removeRecursively();
  return QFile::remove(path);
}

// What the registry cleans with: registered identifiers, none until the library manager registers them.
struct Registration
{
  std::optional<QSet<QString>> identifiers;
  bool registryMade = false;
};
// Shared by the registry constructor and registerLibraryIdentifiers, and read and written only
// under its lock.
KLLockedValue<Registration> gRegistration;

} // namespace

KLCacheDirectory::KLCacheDirectory(QUrl url, const QStringList &usedStoreNames)
    : m_url(std::move(url)), m_logger(RLLogManager::defaultManager().generalLogger())
{
  // Keys are lower-cased. When two given names differ only in case, the later one's spelling
  // replaces the earlier.
  m_stores.write([&](Stores &stores) {
    for (const QString &name : usedStoreNames)
      stores.usedStoreNames.insert(name.toLower(), name);
  });
}

bool KLCacheDirectory::isAcceptableStoreName(const QString &name)
{
  // A slash would reach past one folder entry and a NUL character is refused; "" and "." name the
  // folder itself, ".." its parent.
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

std::shared_ptr<KLCacheDirectory>
KLCacheDirectory::atURL(const QUrl &url, const std::optional<QSet<QString>> &usedStoreNames, bool cleanUnusedStoresSync)
{
  // A name in use is written as its entry on disk is, when there is one.
  const QStringList entries = entriesOf(KLPathOfURL(url));
  QStringList used;
  if (usedStoreNames) {
    // Each used name takes the spelling of a matching disk entry. For example, used "Lib" with
    // entry "lib" records "lib". With several case variants on disk, the last one listed wins.
    for (const QString &name : *usedStoreNames) {
      QString written = name;
      for (const QString &entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
          written = entry;
      used.append(written);
    }
  } else {
    // With no used names given, every present entry counts as used, so the cleaning below removes
    // nothing.
    used = entries;
  }
  std::shared_ptr<KLCacheDirectory> directory(new KLCacheDirectory(url, used));
  // The asynchronous clean captures the shared pointer, which keeps the directory alive until the
  // clean finishes.
  if (cleanUnusedStoresSync)
    directory->cleanUnusedStores();
  else
    RLDispatchQueue::globalQueue()->async([directory] { directory->cleanUnusedStores(); });
  return directory;
}

std::shared_ptr<KLCacheDirectory>
KLCacheDirectory::inCachesDirectory(const QString &name, const std::optional<QSet<QString>> &usedStoreNames,
                                    bool cleanUnusedStoresSync)
{
  return atURL(QUrl::fromLocalFile(RLCacheDirectory() + QLatin1Char('/') + name), usedStoreNames,
               cleanUnusedStoresSync);
}

std::shared_ptr<KLCacheDirectory> KLCacheDirectory::privateDirectoryForLibraryAtURL(const QUrl &libraryURL)
{
  const QUrl folder = KLURLByAppendingPathComponent(
      KLURLByAppendingPathComponent(KLURLByAppendingPathComponent(libraryURL, QStringLiteral("private")),
                                    QStringLiteral("com.brindlecote.Velmora")),
      QStringLiteral("assetresourcecache"));
  // An empty used set means every entry already in the folder is removed, in the background.
  return atURL(folder, QSet<QString>(), false);
}

QUrl KLCacheDirectory::URL() const
{
  return m_url;
}

QSet<QString> KLCacheDirectory::usedStoreNames() const
{
  const QList<QString> keys = m_stores.readLocked()->usedStoreNames.keys();
  return QSet<QString>(keys.cbegin(), keys.cend());
}

QUrl KLCacheDirectory::storeURLForName(const QString &name) const
{
  return KLURLByAppendingPathComponent(m_url, name);
}

QSet<QUrl> KLCacheDirectory::allStoreURLs() const
{
  const auto stores = m_stores.readLocked();
  QSet<QUrl> urls;
  for (const QString &name : stores->usedStoreNames)
    urls.insert(storeURLForName(name));
  return urls;
}

std::optional<QUrl> KLCacheDirectory::newStoreURLWithName(const std::optional<QString> &name)
{
  // An absent or empty name becomes a UUID, and slashes become colons, so "a/b" becomes "a:b".
  QString base = name && !name->isEmpty() ? *name : UUIDString();
  base.replace(QLatin1Char('/'), QLatin1Char(':'));
  if (!isAcceptableStoreName(base))
    return std::nullopt;
  // The write lock is held through the folder scan and the insertion, so two callers cannot
  // receive the same unique name.
  const auto stores = m_stores.writeLocked();
  const QString folder = KLPathOfURL(m_url);
  // A failed mkpath is only logged; the URL is still returned.
  if (!QDir().mkpath(folder))
    m_logger->logError(QStringLiteral("Error creating cache directory %@"), folder);
  // Both the recorded spellings and the entries currently on disk are taken.
  QSet<QString> taken;
  for (const QString &used : stores->usedStoreNames)
    taken.insert(used);
  for (const QString &entry : entriesOf(folder))
    taken.insert(entry);
  const QString unique = uniqueStringWithBaseString(
      base, taken,
      [](const QString &candidate, qint64 n) {
        const QString suffix = QFileInfo(candidate).suffix();
        if (suffix.isEmpty() || suffix == candidate)
          return QStringLiteral("%1 %2").arg(candidate).arg(n);
        return QStringLiteral("%1 %2.%3").arg(candidate.left(candidate.size() - suffix.size() - 1)).arg(n).arg(suffix);
      },
      false);
  const QUrl url = storeURLForName(unique);
  m_logger->logDebug(QStringLiteral("Cache directory creating new store with name %@, returning %@"),
                     name.value_or(QStringLiteral("(null)")), KLPathOfURL(url));
  stores->usedStoreNames.insert(unique.toLower(), unique);
  // Marking the name as handed out makes retainOnlyStores keep it even when the registered names
  // leave it out.
  stores->handedOut.insert(unique.toLower());
  m_logger->logDebug(QStringLiteral("Creating store at %@"), KLPathOfURL(url));
  return url;
}

std::optional<QUrl> KLCacheDirectory::existingStoreURLWithName(const QString &name) const
{
  // The lookup is case-insensitive, and the URL is built from the spelling that is recorded on
  // disk.
  const QString lower = name.toLower();
  if (!isAcceptableStoreName(lower))
    return std::nullopt;
  const auto stores = m_stores.readLocked();
  if (!stores->usedStoreNames.contains(lower))
    return std::nullopt;
  return storeURLForName(stores->usedStoreNames.value(lower));
}

void KLCacheDirectory::removeStoreAtURL(const QUrl &url)
{
  removeStore(*m_stores.writeLocked(), url);
}

void KLCacheDirectory::removeStore(Stores &stores, const QUrl &url)
{
  const QString folder = QDir::cleanPath(KLPathOfURL(m_url));
  const QString path = QDir::cleanPath(KLPathOfURL(url));
  // Only an entry strictly inside the folder: never the folder itself or anything above it.
  if (!path.startsWith(folder + QLatin1Char('/')))
    return;
  // The store name is the first component below the folder. For example, removing
  // "<folder>/Store/sub" deletes only that inner path but forgets "store".
  const QString name = path.mid(folder.size() + 1).section(QLatin1Char('/'), 0, 0);
  m_logger->logDebug(QStringLiteral("Removing store at %@"), path);
  removeItem(path);
  stores.usedStoreNames.remove(name.toLower());
  stores.handedOut.remove(name.toLower());
}

void KLCacheDirectory::removeAllStores()
{
  const auto stores = m_stores.writeLocked();
  // The values are copied first because removeStore erases from the same hash during the loop.
  for (const QString &name : QList<QString>(stores->usedStoreNames.values()))
    removeStore(*stores, storeURLForName(name));
}

void KLCacheDirectory::cleanUnusedStores()
{
  // Cleaning runs under the read lock, so newStoreURLWithName cannot add a name while entries are
  // being deleted.
  cleanUnusedStores(*m_stores.readLocked());
}

void KLCacheDirectory::cleanUnusedStores(const Stores &stores)
{
  const QString folder = KLPathOfURL(m_url);
  for (const QString &entry : entriesOf(folder)) {
    // Matching on the lower-cased entry keeps "LIB" on disk when "lib" is in use.
    if (stores.usedStoreNames.contains(entry.toLower()))
      continue;
    m_logger->logDebug(QStringLiteral("Cleaning store at %@"), folder + QLatin1Char('/') + entry);
    removeItem(folder + QLatin1Char('/') + entry);
  }
}

void KLCacheDirectory::retainOnlyStores(const QSet<QString> &names)
{
  const auto stores = m_stores.writeLocked();
  const QSet<QString> keep = lowered(names);
  for (auto it = stores->usedStoreNames.begin(); it != stores->usedStoreNames.end();) {
    // Names that are neither kept nor handed out are dropped from the used set.
    if (keep.contains(it.key()) || stores->handedOut.contains(it.key()))
      ++it;
    else
      it = stores->usedStoreNames.erase(it);
  }
  const QString folder = KLPathOfURL(m_url);
  // Entries on disk that are named in the kept set but not yet recorded are added with their
  // on-disk spelling.
  for (const QString &entry : entriesOf(folder))
    if (keep.contains(entry.toLower()) && !stores->usedStoreNames.contains(entry.toLower()))
      stores->usedStoreNames.insert(entry.toLower(), entry);
  // Cleaning runs under the same write lock, so a store handed out in between cannot be removed.
  cleanUnusedStores(*stores);
}

QVariantMap KLCacheDirectory::debugDictionary() const
{
  return {{QStringLiteral("__self__"), QStringLiteral("<KLCacheDirectory: 0x%1>").arg(quintptr(this), 0, 16)},
          {QStringLiteral("URL"), QString::fromUtf8(m_url.toEncoded())}};
}

QUrl KLLibraryDataCache::duplicateMetadataCacheURL() const
{
  return KLURLByAppendingPathComponent(m_url, QStringLiteral("Duplicate Metadata Cache.db"));
}

QUrl KLLibraryDataCache::hashDatabaseURL() const
{
  return KLURLByAppendingPathComponent(m_url, QStringLiteral("Duplicate Hash Cache.db"));
}

QUrl KLLibraryDataCache::libraryIndexURL() const
{
  return KLURLByAppendingPathComponent(m_url, QStringLiteral("Index.db"));
}

KLLibraryDataCacheRegistry::KLLibraryDataCacheRegistry()
{
  // The registry is marked as made, and the identifiers are read, in one locked step. A concurrent
  // registration therefore either appears here or later sees registryMade and triggers its own
  // clean.
  const std::optional<QSet<QString>> registered = gRegistration.withValue([](Registration &registration) {
    registration.registryMade = true;
    return registration.identifiers;
  });
  // Without a registration yet, everything present counts as in use (none is cleaned until it comes).
  m_userCacheDirectory = KLCacheDirectory::inCachesDirectory(QStringLiteral("Library Data Cache"), registered);
}

KLLibraryDataCacheRegistry &KLLibraryDataCacheRegistry::shared()
{
  // The registry is created once on first use and is never destroyed.
  static KLLibraryDataCacheRegistry *registry = new KLLibraryDataCacheRegistry;
  return *registry;
}

void KLLibraryDataCacheRegistry::registerLibraryIdentifiers(const QSet<QString> &identifiers)
{
  const bool cleanNow = gRegistration.withValue([&](Registration &registration) {
    const bool first = !registration.identifiers.has_value();
    registration.identifiers = identifiers;
    // Only the first registration made after the registry exists cleans. If the registration came
    // first, the constructor already used its identifiers. Later registrations only replace the
    // stored set.
    return first && registration.registryMade;
  });
  // The registry was made before the first registration: clean now, keeping what was handed out meanwhile.
  if (cleanNow)
    shared().registered(identifiers);
}

void KLLibraryDataCacheRegistry::registered(const QSet<QString> &identifiers)
{
  // Before registration every folder present counted as in use; from now on only the known libraries do, and the
  // data caches handed out meanwhile.
  QSet<QString> keep = identifiers;
  m_cachesByLibraryIdentifier.withValue([&](QHash<QString, std::shared_ptr<KLLibraryDataCache>> &caches) {
    // The folder name (the last path component) of each cache already handed out is kept as well.
    for (auto it = caches.cbegin(); it != caches.cend(); ++it)
      keep.insert(QFileInfo(KLPathOfURL(it.value()->url())).fileName());
  });
  auto directory = m_userCacheDirectory;
  // retainOnlyStores runs on the global queue, away from the caller.
  RLDispatchQueue::globalQueue()->async([directory, keep] { directory->retainOnlyStores(keep); });
}

std::shared_ptr<KLLibraryDataCache>
KLLibraryDataCacheRegistry::libraryCacheForLibraryIdentifier(const QString &identifier)
{
  return m_cachesByLibraryIdentifier.withValue([&](QHash<QString, std::shared_ptr<KLLibraryDataCache>> &caches) {
    // Repeated calls return the same cache object, created under the lock.
    if (auto existing = caches.value(identifier))
      return existing;
    // An existing store is reused first, otherwise a new one is reserved. A refused identifier
    // such as ".." gives a null cache, which is not stored.
    std::optional<QUrl> url = m_userCacheDirectory->existingStoreURLWithName(identifier);
    if (!url)
      url = m_userCacheDirectory->newStoreURLWithName(identifier);
    if (!url)
      return std::shared_ptr<KLLibraryDataCache>();
    auto cache = std::make_shared<KLLibraryDataCache>(identifier, *url);
    caches.insert(identifier, cache);
    return cache;
  });
}

} // namespace velmora
