/*
 * Tests for the cache that keeps private copies of a library's live database in a folder inside
 * the library. A cache is looked up per library and hands out a copy that matches the live files.
 * It makes a new copy after the live database is written, and it deletes a copy's folder once that
 * copy is no longer the cache's and its last holder lets go. When a cache is made, it sorts
 * through copies an earlier run left, by their file dates, markers and logs. The static switch for
 * using existing copies is shared by every test, so it is set only through a guard that restores
 * it.
 */
#include "stores/direct/KLDirectDatabaseCache.h"

#include "appfoundation/library/KLCacheDirectory.h"
#include "tests/stores/direct/DirectStoreTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace velmora;
using namespace velmora::test;

namespace {

QString cacheFolder(const LiveLibrary &live)
{
  // The folder inside the library where the cache puts its copies; each copy is one subfolder
  // named "database", "database 2" and so on.
  return live.path + QStringLiteral("/private/com.brindlecote.Velmora/dbcache");
}

QStringList storesIn(const QString &folder)
{
  // Sorted so lists of names compare equal whatever order the directory returns.
  QStringList names = QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
  names.sort();
  return names;
}

// Gives every file of a folder the same modification time.
void dateFolder(const QString &folder, qint64 seconds)
{
  // The first entry is the access time and the second the modification time; both are set to the
  // same whole second.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  QDirIterator it(folder, QDir::Files);
  while (it.hasNext())
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(it.next()).constData(), times, 0), 0);
}

// A copy left in the cache folder by an earlier run.
void leaveCopy(const KLDirectDatabase &live, const QString &folder, qint64 seconds)
{
  ASSERT_TRUE(QDir().mkpath(folder));
  // Copies the live database's files with no logger, as a real earlier run would have left them.
  ASSERT_OK(live.databaseFiles()->copy(QUrl::fromLocalFile(folder), nullptr));
  // Dated after the copy, so the cache's choice of the newest copy follows the given seconds and
  // not the order the copies were made in.
  dateFolder(folder, seconds);
}

class UseExistingDatabases
{
public:
  // The switch is static and shared by the whole process, so the destructor sets it back to true
  // even when an assertion ends the test early.
  explicit UseExistingDatabases(bool use) { KLDirectDatabaseCache::setUseExistingDatabases(use); }
  ~UseExistingDatabases() { KLDirectDatabaseCache::setUseExistingDatabases(true); }
};

} // namespace

TEST(DirectDatabaseCache, CopyIsMadeReusedAndRemadeAfterAWrite)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto database = EXPECT_VALUE(KLDirectDatabase::live(live->url()));
  auto cache = EXPECT_VALUE(KLDirectDatabaseCache::databaseCache(live->url()));
  ASSERT_TRUE(database && cache);
  // A cache that has made no copy and found none on disk has no most recent database.
  EXPECT_EQ(cache->mostRecentlyCreatedDatabase(), nullptr);

  // The first request copies the live files into the subfolder "database".
  auto first = EXPECT_VALUE(cache->upToDateDatabase(*database));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->databaseDirectoryURL().toLocalFile(), cacheFolder(*live) + QStringLiteral("/database"));
  // The copy points back to the cache that made it, and the cache records it as its newest.
  EXPECT_EQ(first->databaseCache(), cache);
  EXPECT_EQ(cache->mostRecentlyCreatedDatabase(), first);

  // Nothing changed: the same copy, and no second folder.
  EXPECT_EQ(EXPECT_VALUE(cache->upToDateDatabase(*database)), first);
  EXPECT_EQ(storesIn(cacheFolder(*live)), QStringList{QStringLiteral("database")});

  // A write to the live library makes the first copy stale.
  ASSERT_OK(live->addAlbum(QStringLiteral("After the copy")));
  // The digests are taken after the write, so the checks below show that making and checking a
  // copy leaves the live files untouched.
  const QByteArray databaseDigest = digestOf(live->databasePath());
  const QByteArray logDigest = digestOf(live->databasePath() + QStringLiteral("-wal"));
  // The request sees the write and makes a new copy in a new subfolder.
  auto second = EXPECT_VALUE(cache->upToDateDatabase(*database));
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(countIn(second->databaseURL().toLocalFile(),
                    QStringLiteral("SELECT COUNT(*) FROM ZGENERICALBUM WHERE ZTITLE = 'After the copy'"),
                    RLSqliteDatabase::Mode::ReadWrite),
            1);
  // Nothing was written since the second copy, so the second copy is handed out again.
  EXPECT_EQ(EXPECT_VALUE(cache->upToDateDatabase(*database)), second);
  EXPECT_EQ(digestOf(live->databasePath()), databaseDigest);
  EXPECT_EQ(digestOf(live->databasePath() + QStringLiteral("-wal")), logDigest);

  // The first copy is no longer the cache's; its folder goes with its last holder.
  const QString firstFolder = first->databaseDirectoryURL().toLocalFile();
  EXPECT_TRUE(QFileInfo::exists(firstFolder));
  // Dropping the test's reference is what deletes the folder: the cache no longer holds the first
  // copy.
  first.reset();
  EXPECT_FALSE(QFileInfo::exists(firstFolder));
  // Only the second copy's folder is left.
  EXPECT_EQ(storesIn(cacheFolder(*live)).size(), 1);
}

TEST(DirectDatabaseCache, OneCachePerLibraryPath)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto a = EXPECT_VALUE(KLDirectDatabaseCache::databaseCache(live->url()));
  // A trailing slash in the URL still finds the same cache.
  auto b = EXPECT_VALUE(KLDirectDatabaseCache::databaseCache(QUrl::fromLocalFile(live->path + QStringLiteral("/"))));
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  // The cache keeps the library URL in the form of live->url(), whatever form the lookup used.
  EXPECT_EQ(a->libraryURL(), live->url());
}

// An earlier run left copies: the newest whole one is kept, the others go. A copy whose marker is missing was
// interrupted and may be torn, and one without its log is not a database set: neither is kept, however new.
TEST(DirectDatabaseCache, NewCacheKeepsOnlyTheNewestWholeCopy)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto database = EXPECT_VALUE(KLDirectDatabase::live(live->url()));
  ASSERT_TRUE(database);
  const QString folder = cacheFolder(*live);
  // The dates are base+0, +300, +100, +900 and +900. Without its marker "database 4" is passed
  // over, and without its log "database 5" is passed over, so "database 2" (+300) wins over
  // "database 3" (+100) and "database" (+0).
  leaveCopy(*database, folder + QStringLiteral("/database"), 1'700'000'000);
  leaveCopy(*database, folder + QStringLiteral("/database 2"), 1'700'000'300);
  leaveCopy(*database, folder + QStringLiteral("/database 3"), 1'700'000'100);
  leaveCopy(*database, folder + QStringLiteral("/database 4"), 1'700'000'900);
  ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/database 4/") + KLDirectSnapshotMarkerFileName));
  leaveCopy(*database, folder + QStringLiteral("/database 5"), 1'700'000'900);
  ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/database 5/Photos.sqlite-wal")));

  auto cache = EXPECT_VALUE(KLDirectDatabaseCache::databaseCache(live->url()));
  ASSERT_TRUE(cache);
  auto kept = cache->mostRecentlyCreatedDatabase();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->databaseDirectoryURL().toLocalFile(), folder + QStringLiteral("/database 2"));
  // A kept copy belongs to the cache like a new one, so its folder also goes with its last holder.
  EXPECT_TRUE(kept->deleteOnDealloc());
  // Every other leftover folder, whole or not, was removed when the cache was made.
  EXPECT_EQ(storesIn(folder), QStringList{QStringLiteral("database 2")});
  // Nothing was written since those copies: the kept one is current.
  EXPECT_TRUE(EXPECT_VALUE(kept->isUpToDateCopy(*database)));
  EXPECT_EQ(EXPECT_VALUE(cache->upToDateDatabase(*database)), kept);

  // A new copy takes a name of its own.
  auto fresh = EXPECT_VALUE(cache->newDatabase(*database, true));
  ASSERT_TRUE(fresh);
  // "database 2" is taken, so the new copy needs a different folder name.
  EXPECT_NE(fresh->databaseDirectoryURL(), kept->databaseDirectoryURL());
}

TEST(DirectDatabaseCache, SafeModeDeletesEveryEarlierCopy)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto database = EXPECT_VALUE(KLDirectDatabase::live(live->url()));
  ASSERT_TRUE(database);
  const QString folder = cacheFolder(*live);
  for (const QString &name : {QStringLiteral("database"), QStringLiteral("database 2"), QStringLiteral("database 3")})
    leaveCopy(*database, folder + QLatin1Char('/') + name, 1'700'000'000);
  // With existing copies switched off, the new cache uses none of the copies on disk and removes
  // them all.
  UseExistingDatabases off(false);
  auto cache = EXPECT_VALUE(KLDirectDatabaseCache::databaseCache(live->url()));
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->mostRecentlyCreatedDatabase(), nullptr);
  EXPECT_EQ(storesIn(folder), QStringList());
}

TEST(DirectDatabaseCache, DeleteCacheRemovesTheMostRecentCopy)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  // Without copies: an empty cache is made and registered, nothing is removed.
  ASSERT_OK(KLDirectDatabaseCache::deleteCache(live->url()));
  auto cache = EXPECT_VALUE(KLDirectDatabaseCache::databaseCache(live->url()));
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->mostRecentlyCreatedDatabase(), nullptr);

  auto database = EXPECT_VALUE(KLDirectDatabase::live(live->url()));
  ASSERT_TRUE(database);
  auto copy = EXPECT_VALUE(cache->newDatabase(*database, true));
  ASSERT_TRUE(copy);
  const QString copyFolder = copy->databaseDirectoryURL().toLocalFile();
  // The copy's folder is deleted even though the test still holds the copy.
  ASSERT_OK(KLDirectDatabaseCache::deleteCache(live->url()));
  EXPECT_FALSE(QFileInfo::exists(copyFolder));
  EXPECT_EQ(cache->mostRecentlyCreatedDatabase(), nullptr);
  // The cache emptied by deleteCache stays the library's registered cache.
  EXPECT_EQ(EXPECT_VALUE(KLDirectDatabaseCache::databaseCache(live->url())), cache);
}

TEST(DirectDatabaseCache, FailedCopyKeepsThePreviousCopyAndNoFolder)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto database = EXPECT_VALUE(KLDirectDatabase::live(live->url()));
  auto cache = EXPECT_VALUE(KLDirectDatabaseCache::databaseCache(live->url()));
  ASSERT_TRUE(database && cache);
  auto previous = EXPECT_VALUE(cache->newDatabase(*database, true));
  ASSERT_TRUE(previous);

  QTemporaryDir dir;
  // 8192 bytes of 'z' carry no SQLite header, so copying this set must fail.
  ASSERT_TRUE(writeFileBytes(dir.filePath(QStringLiteral("Photos.sqlite")), QByteArray(8192, 'z')));
  // An empty log and index are enough for DatabaseFiles::make to accept the set.
  ASSERT_TRUE(writeFileBytes(dir.filePath(QStringLiteral("Photos.sqlite-wal")), {}));
  ASSERT_TRUE(writeFileBytes(dir.filePath(QStringLiteral("Photos.sqlite-shm")), {}));
  auto files = EXPECT_VALUE(
      KLDirectDatabase::DatabaseFiles::make(QUrl::fromLocalFile(dir.path()), QStringLiteral("Photos.sqlite")));
  ASSERT_TRUE(files);
  const auto damaged = KLDirectDatabase::make(QUrl::fromLocalFile(dir.path()), files, nullptr, false);
  // A failed copy is an error, and the cache keeps its earlier copy as the most recent one.
  EXPECT_FALSE(cache->newDatabase(*damaged, true));
  EXPECT_EQ(cache->mostRecentlyCreatedDatabase(), previous);
  // The failed attempt leaves no folder behind; only the earlier copy's folder is there.
  EXPECT_EQ(storesIn(cacheFolder(*live)), QStringList{previous->databaseDirectoryURL().fileName()});
}
