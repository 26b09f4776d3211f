/*
 * Keeps one cache object per cleaned library path in a process-wide registry, and makes and scans
 * it on the first request for that path; the scan keeps the newest copy that has a snapshot marker
 * and drops the rest. Both newDatabase and upToDateDatabase serialize on m_cacheLock and end in
 * makeCopy. makeCopy names a store folder, creates it, copies the source's files into it and
 * installs the result as the most recent copy. That copy is guarded by a separate m_stateMutex,
 * and a replaced or forgotten copy is released only after that mutex is let go.
 */
#include "stores/direct/KLDirectDatabaseCache.h"

#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLCacheDirectory.h"
#include "appfoundation/library/KLLibraryInfo.h"
#include "foundation/logging/RLLogManager.h"

#include <QDir>
#include <QHash>

#include <cerrno>

namespace velmora {

namespace {

// The file name DatabaseFiles::make looks for inside each store folder found by the scan.
const QString kDatabaseName = QStringLiteral("Photos.sqlite");
// Base name handed to newStoreURLWithName for each new copy's folder.
const QString kStoreBaseName = QStringLiteral("database");

// The mutex is held across lookup, creation and scan, so two first calls for one path end with a
// single cache.
struct Registry
{
  std::mutex lock;
  QHash<QString, std::shared_ptr<KLDirectDatabaseCache>> caches;
};

Registry &registry()
{
  static Registry shared;
  return shared;
}

// The key is lexical: cleanPath makes "/Lib/" and "/Lib/./" both "/Lib", but does not resolve
// symbolic links.
QString registryKey(const QUrl &libraryURL)
{
  return QDir::cleanPath(KLPathOfURL(libraryURL));
}

} // namespace

KLDirectDatabaseCache::KLDirectDatabaseCache(const QUrl &libraryURL) : m_libraryURL(libraryURL)
{
  const QUrl folder =
      KLURLByAppendingPathComponent(KLLibraryInfo(libraryURL).velmoraPrivateDirectoryURL(), QStringLiteral("dbcache"));
  m_cacheDirectory = KLCacheDirectory::atURL(folder, std::nullopt);
}

RLResult<std::shared_ptr<KLDirectDatabaseCache>> KLDirectDatabaseCache::databaseCache(const QUrl &libraryURL)
{
  Registry &shared = registry();
  std::lock_guard lock(shared.lock);
  const QString key = registryKey(libraryURL);
  if (auto found = shared.caches.value(key))
    return found;
  auto cache = std::make_shared<KLDirectDatabaseCache>(libraryURL);
  // The scan calls shared_from_this(), so it can only run once make_shared owns the object, not in
  // the constructor.
  cache->scanExistingDatabases();
  shared.caches.insert(key, cache);
  return cache;
}

RLResult<> KLDirectDatabaseCache::deleteCache(const QUrl &libraryURL)
{
  auto cache = databaseCache(libraryURL);
  if (!cache)
    return RLFailure(cache.error());
  const auto database = (*cache)->mostRecentlyCreatedDatabase();
  // No most recent copy means nothing to remove, and that counts as success.
  if (!database)
    return {};
  (*cache)->m_cacheDirectory->removeStoreAtURL(database->databaseDirectoryURL());
  (*cache)->forgetDatabase(*database->databaseFiles());
  return {};
}

void KLDirectDatabaseCache::scanExistingDatabases()
{
  const RLLoggerPtr logger = RLLogManager::defaultManager().generalLogger();
  logger->logDebug(QStringLiteral("Creating database cache for library at %@"), KLPathOfURL(m_libraryURL));
  std::shared_ptr<KLDirectDatabase> candidate;
  // Read once, so a switch from another thread cannot change the decision halfway through one
  // pass.
  const bool reuse = useExistingDatabases();
  for (const QUrl &store : m_cacheDirectory->allStoreURLs()) {
    const QString storePath = KLPathOfURL(store);
    if (!reuse) {
      logger->logDebug(QStringLiteral("Reusing existing databases disabled, deleting %@"), storePath);
      m_cacheDirectory->removeStoreAtURL(store);
      continue;
    }
    logger->logDebug(QStringLiteral("Found existing database at %@, trying to initialize"), storePath);
    auto files = KLDirectDatabase::DatabaseFiles::make(store, kDatabaseName);
    if (!files) {
      logger->logDebug(QStringLiteral("Could not initialize database from %@, deleting (error %@)"), storePath,
                       files.error());
      m_cacheDirectory->removeStoreAtURL(store);
      continue;
    }
    // Made with the delete flag set, so any copy that ends up not kept removes its folder when it
    // is released.
    auto database = KLDirectDatabase::make(store, std::move(*files), shared_from_this(), true);
    // A copy whose marker is missing was interrupted (the marker is written last): it may be torn, so it is never
    // kept, however new its files are.
    if (!database->snapshotMarker()) {
      logger->logDebug(QStringLiteral("Could not initialize database from %@, deleting (error %@)"), storePath,
                       QStringLiteral("no snapshot marker"));
      continue; // released here, which removes its folder
    }
    const auto date = database->modDate();
    const auto candidateDate = candidate ? candidate->modDate() : std::nullopt;
    // A dated copy beats an undated candidate, an undated copy never wins, and a tie keeps the
    // earlier one. For example, with the candidate at 10:00 and this copy at 10:05, they swap, and
    // `database` then holds the 10:00 copy.
    if (!candidate || (date && (!candidateDate || *candidateDate < *date)))
      candidate.swap(database); // the loser is released at the end of this pass and removes its folder
  }
  if (candidate)
    logger->logDebug(QStringLiteral("Keeping most recently created database at %@"),
                     KLPathOfURL(candidate->databaseDirectoryURL()));
  else
    logger->logDebug(QStringLiteral("No existing database kept for %@"), KLPathOfURL(m_libraryURL));
  // Only the final choice is published under the state mutex; the scan itself runs under the
  // registry lock alone.
  std::lock_guard lock(m_stateMutex);
  m_mostRecentlyCreatedDatabase = std::move(candidate);
}

std::shared_ptr<KLDirectDatabase> KLDirectDatabaseCache::mostRecentlyCreatedDatabase() const
{
  std::lock_guard lock(m_stateMutex);
  return m_mostRecentlyCreatedDatabase;
}

// Swaps under the state mutex without releasing anything, so the caller controls where the old
// copy's release happens.
std::shared_ptr<KLDirectDatabase> KLDirectDatabaseCache::replaceMostRecent(std::shared_ptr<KLDirectDatabase> database)
{
  std::lock_guard lock(m_stateMutex);
  std::swap(m_mostRecentlyCreatedDatabase, database);
  return database;
}

void KLDirectDatabaseCache::forgetDatabase(const KLDirectDatabase::DatabaseFiles &files)
{
  std::shared_ptr<KLDirectDatabase> forgotten;
  {
    std::lock_guard lock(m_stateMutex);
    // Matched by file set, so a copy that is no longer the most recent one leaves the current one
    // untouched.
    if (m_mostRecentlyCreatedDatabase && *m_mostRecentlyCreatedDatabase->databaseFiles() == files)
      forgotten = std::move(m_mostRecentlyCreatedDatabase);
  }
  // Released here, outside the lock: its own release may call back into this cache.
}

// Callers hold m_cacheLock, so only one copy per cache is made at a time.
RLResult<std::shared_ptr<KLDirectDatabase>>
KLDirectDatabaseCache::makeCopy(const KLDirectDatabase &source, bool deleteOnDealloc, const RLLoggerPtr &logger)
{
  const auto store = m_cacheDirectory->newStoreURLWithName(kStoreBaseName);
  if (!store)
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("Could not name a new database copy in %1").arg(KLPathOfURL(m_cacheDirectory->URL()))));
  const QString storePath = KLPathOfURL(*store);
  if (logger)
    logger->logDebug(QStringLiteral("Creating new database at %@ by copying from %@"), storePath,
                     KLPathOfURL(source.databaseDirectoryURL()));
  if (!QDir().mkpath(storePath)) {
    m_cacheDirectory->removeStoreAtURL(*store);
    // errno may be zero after mkpath fails; EIO then stands in so the failure still carries an
    // error code.
    return RLFailure(RLPOSIXErrorWithPath(errno ? errno : EIO, storePath));
  }
  auto files = source.databaseFiles()->copy(*store, logger);
  if (!files) {
    // A failed copy leaves no folder that a later run could take for a copy.
    m_cacheDirectory->removeStoreAtURL(*store);
    return RLFailure(files.error());
  }
  auto database = KLDirectDatabase::make(*store, std::move(*files), shared_from_this(), deleteOnDealloc);
  auto previous = replaceMostRecent(database);
  // Releasing the replaced copy here, with m_stateMutex no longer held, matters: with its delete
  // flag set, its release may enter forgetDatabase, which takes that mutex.
  previous.reset();
  return database;
}

RLResult<std::shared_ptr<KLDirectDatabase>>
KLDirectDatabaseCache::newDatabase(const KLDirectDatabase &source, bool deleteOnDealloc, const RLLoggerPtr &logger)
{
  // Always copies, however fresh the most recent copy is.
  std::lock_guard lock(m_cacheLock);
  return makeCopy(source, deleteOnDealloc, logger);
}

RLResult<std::shared_ptr<KLDirectDatabase>> KLDirectDatabaseCache::upToDateDatabase(const KLDirectDatabase &source,
                                                                                    const RLLoggerPtr &logger)
{
  std::lock_guard lock(m_cacheLock);
  if (auto recent = mostRecentlyCreatedDatabase()) {
    auto current = recent->isUpToDateCopy(source);
    // A marker that cannot be read fails the call instead of falling back to a new copy.
    if (!current)
      return RLFailure(current.error());
    if (*current) {
      if (logger)
        logger->logDebug(QStringLiteral("Using database at %@, up to date with %@"),
                         KLPathOfURL(recent->databaseDirectoryURL()), KLPathOfURL(source.databaseDirectoryURL()));
      return recent;
    }
  }
  // Reached with no recent copy or a stale one; the previous copy is then replaced and released
  // inside makeCopy.
  return makeCopy(source, true, logger);
}

} // namespace velmora
