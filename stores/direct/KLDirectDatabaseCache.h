#pragma once

#include "foundation/core/RLResult.h"
#include "foundation/logging/RLLogger.h"
#include "stores/direct/KLDirectDatabase.h"

#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

namespace velmora {

class KLCacheDirectory;

// The copies of one library's database, in "private/com.brindlecote.Velmora/dbcache" inside the library: one store
// folder per copy. A new cache keeps the newest whole copy left by earlier runs and deletes the others; it makes new
// copies on request and remembers the most recent one. One cache per library path in the process.
class KLDirectDatabaseCache : public std::enable_shared_from_this<KLDirectDatabaseCache>
{
public:
  // The cache of the library at `libraryURL`, made (and its folder scanned) on the first call for that path.
  static RLResult<std::shared_ptr<KLDirectDatabaseCache>> databaseCache(const QUrl &libraryURL);
  // Removes the most recent copy's folder and forgets it; the cache stays registered.
  static RLResult<> deleteCache(const QUrl &libraryURL);

  // Whether a new cache reuses a copy left by an earlier run (true) or deletes every copy it finds. Safe mode turns it
  // off; it may be switched from any thread.
  static bool useExistingDatabases() { return s_useExistingDatabases.load(); }
  static void setUseExistingDatabases(bool use) { s_useExistingDatabases.store(use); }

  const QUrl &libraryURL() const { return m_libraryURL; }
  std::shared_ptr<KLDirectDatabase> mostRecentlyCreatedDatabase() const;
  const std::shared_ptr<KLCacheDirectory> &cacheDirectory() const { return m_cacheDirectory; }

  // A new copy of `source` in a new store folder; it becomes the most recent copy. On failure the store folder is
  // removed and the most recent copy stays as it was.
  RLResult<std::shared_ptr<KLDirectDatabase>> newDatabase(const KLDirectDatabase &source, bool deleteOnDealloc,
                                                          const RLLoggerPtr &logger = nullptr);
  // The most recent copy when it still holds what `source` holds now, else a new copy (with the delete flag set):
  // the choice the store makes when it opens a library. Checking and copying run under the cache's lock, so two
  // openings at once make one copy.
  RLResult<std::shared_ptr<KLDirectDatabase>> upToDateDatabase(const KLDirectDatabase &source,
                                                               const RLLoggerPtr &logger = nullptr);

  // Called by a released copy with the delete flag: forgets it when it is still the most recent one.
  void forgetDatabase(const KLDirectDatabase::DatabaseFiles &files);

  // Use databaseCache(); public for std::make_shared.
  explicit KLDirectDatabaseCache(const QUrl &libraryURL);

private:
  // Keeps the newest whole copy of the folder, deletes the rest.
  void scanExistingDatabases();
  RLResult<std::shared_ptr<KLDirectDatabase>> makeCopy(const KLDirectDatabase &source, bool deleteOnDealloc,
                                                       const RLLoggerPtr &logger);
  // Sets the most recent copy; answers the one it replaces, to be released by the caller outside every lock.
  std::shared_ptr<KLDirectDatabase> replaceMostRecent(std::shared_ptr<KLDirectDatabase> database);

  static inline std::atomic<bool> s_useExistingDatabases{true};

  std::mutex m_cacheLock; // held while a copy is made
  const QUrl m_libraryURL;
  std::shared_ptr<KLCacheDirectory> m_cacheDirectory;
  mutable std::mutex m_stateMutex; // guards m_mostRecentlyCreatedDatabase only; never held while a copy is released
  std::shared_ptr<KLDirectDatabase> m_mostRecentlyCreatedDatabase;
};

} // namespace velmora
