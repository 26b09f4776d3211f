/*
 * Tests for a library's database files and for copying them. They check which files make up a set
 * and how the set's modification dates are compared and reported. They also check that the live
 * database is found, that a copy is a consistent snapshot carrying a marker used to tell whether
 * it is stale, and that copies taken while another thread commits and checkpoints are never torn.
 * The last tests cover a log whose index is gone, a copy that fails, and observers of file changes
 * that choose whether to go on being called.
 */
#include "stores/direct/KLDirectDatabase.h"

#include "tests/stores/direct/DirectStoreTestSupport.h"
#include "tests/support/TestLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

using namespace velmora;
using namespace velmora::test;
using Files = KLDirectDatabase::DatabaseFiles;

namespace {

void setModificationTime(const QString &path, qint64 seconds)
{
  // Sets both the access and the modification time; the path is printed if the call fails.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << qPrintable(path);
}

// A folder with the named files of a database set, each with a few bytes.
QString makeFileSet(const QTemporaryDir &dir, const QString &name, const QStringList &suffixes)
{
  // No folder is made first; writing the first file must make it.
  const QString folder = dir.filePath(name);
  for (const QString &suffix : suffixes)
    EXPECT_TRUE(writeFileBytes(folder + QStringLiteral("/Photos.sqlite") + suffix, "x"));
  return folder;
}

QString integrityOf(const QString &databasePath)
{
  // Opened read-write, as the other checks in these tests open copies.
  auto db = RLSqliteDatabase::open(databasePath, RLSqliteDatabase::Mode::ReadWrite);
  if (!db)
    return db.error().localizedDescription();
  auto statement = (*db)->prepareUncached(QStringLiteral("PRAGMA integrity_check"));
  if (!statement)
    return statement.error().localizedDescription();
  auto row = (*statement)->step();
  // integrity_check answers with one row reading "ok" for a sound database; any failure on the way
  // is returned as text, so a test compares just one string.
  return row && *row ? (*statement)->text(0) : QStringLiteral("no answer");
}

} // namespace

TEST(DirectDatabaseFiles, DatabaseAndLogAreRequiredTheIndexIsNot)
{
  QTemporaryDir dir;
  const QString folder = makeFileSet(dir, QStringLiteral("a"), {QString(), QStringLiteral("-wal")});
  auto files = EXPECT_VALUE(Files::make(QUrl::fromLocalFile(folder), QStringLiteral("Photos.sqlite")));
  ASSERT_TRUE(files);
  // The set counts the database and its log; with no "-shm" file there is no index file.
  EXPECT_EQ(files->allFiles().size(), 2);
  EXPECT_EQ(files->sharedMemoryFile(), nullptr);

  ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/Photos.sqlite-wal")));
  auto missing = Files::make(QUrl::fromLocalFile(folder), QStringLiteral("Photos.sqlite"));
  ASSERT_FALSE(missing);
  // Without its log the folder is not a set, and the error names the missing log's path.
  EXPECT_EQ(missing.error().localizedDescription(),
            QStringLiteral("No database file exists at ") + folder + QStringLiteral("/Photos.sqlite-wal"));
}

TEST(DirectDatabaseFiles, DatesCompareDatabaseAndLogButNotTheIndex)
{
  QTemporaryDir dir;
  const QStringList all = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
  const QString a = makeFileSet(dir, QStringLiteral("a"), all);
  const QString b = makeFileSet(dir, QStringLiteral("b"), all);
  for (const QString &folder : {a, b}) {
    setModificationTime(folder + QStringLiteral("/Photos.sqlite"), 1'700'000'000);
    setModificationTime(folder + QStringLiteral("/Photos.sqlite-wal"), 1'700'000'100);
  }
  // The index dates differ (+200 against +300) while the database and log dates match, so only the
  // index tells the two sets apart.
  setModificationTime(a + QStringLiteral("/Photos.sqlite-shm"), 1'700'000'200);
  setModificationTime(b + QStringLiteral("/Photos.sqlite-shm"), 1'700'000'300);
  auto filesA = EXPECT_VALUE(Files::make(QUrl::fromLocalFile(a), QStringLiteral("Photos.sqlite")));
  auto filesB = EXPECT_VALUE(Files::make(QUrl::fromLocalFile(b), QStringLiteral("Photos.sqlite")));
  ASSERT_TRUE(filesA && filesB);
  // The index dates are left out of the comparison.
  EXPECT_TRUE(filesA->modDatesEqual(*filesB));
  // Equal dates in other folders are not the same files.
  EXPECT_FALSE(*filesA == *filesB);

  // One second on b's log is enough to make the dates differ.
  setModificationTime(b + QStringLiteral("/Photos.sqlite-wal"), 1'700'000'101);
  auto changed = EXPECT_VALUE(Files::make(QUrl::fromLocalFile(b), QStringLiteral("Photos.sqlite")));
  ASSERT_TRUE(changed);
  EXPECT_FALSE(filesA->modDatesEqual(*changed));

  const auto database = KLDirectDatabase::make(QUrl::fromLocalFile(a), filesA, nullptr, false);
  // The database's date is the newest of all three files, index included: the newest of +0, +100
  // and +200 is +200.
  EXPECT_EQ(database->modDate(), QDateTime::fromSecsSinceEpoch(1'700'000'200, Qt::UTC));
}

TEST(DirectDatabaseFiles, VanishedFilesHaveNoDate)
{
  QTemporaryDir dir;
  const QString folder = makeFileSet(dir, QStringLiteral("a"), {QString(), QStringLiteral("-wal")});
  setModificationTime(folder + QStringLiteral("/Photos.sqlite"), 1'700'000'000);
  auto files = EXPECT_VALUE(Files::make(QUrl::fromLocalFile(folder), QStringLiteral("Photos.sqlite")));
  ASSERT_TRUE(files);
  const auto database = KLDirectDatabase::make(QUrl::fromLocalFile(folder), files, nullptr, false);
  const QString prefix =
      QStringLiteral("KLDirectDatabase: {database path: ") + folder + QStringLiteral("/Photos.sqlite, modDate ");
  // The log was just written, so the date in the description is current and its text begins with
  // "20".
  EXPECT_TRUE(database->description().startsWith(prefix + QStringLiteral("20"))) << qPrintable(database->description());
  // The lock proxy sits beside the database file, with ".lock" added to its name.
  EXPECT_EQ(database->lockProxyURL().toLocalFile(), folder + QStringLiteral("/Photos.sqlite.lock"));

  ASSERT_TRUE(QDir(folder).removeRecursively());
  for (const auto &file : files->allFiles())
    file->fileWatcherDidDetectChange(*RLFileWatcher::create(file->url().toLocalFile()));
  // With its files gone the database has no date, and its description prints null instead.
  EXPECT_EQ(database->modDate(), std::nullopt);
  EXPECT_EQ(database->description(), prefix + QStringLiteral("null}"));
}

TEST(DirectDatabase, LiveDatabaseIsFoundInEitherFolderCase)
{
  QTemporaryDir dir;
  const QString library = dir.filePath(QStringLiteral("Upper.photoslibrary"));
  ASSERT_OK(photolibrary::LibraryBuilder::createEmpty(library, QStringLiteral("15.4.1")));
  // The database folder is renamed to start with a capital letter.
  ASSERT_TRUE(QDir(library).rename(QStringLiteral("database"), QStringLiteral("Database")));
  // The log is there while the photo application has the library open.
  ASSERT_TRUE(writeFileBytes(library + QStringLiteral("/Database/Photos.sqlite-wal"), {}));
  auto live = EXPECT_VALUE(KLDirectDatabase::live(QUrl::fromLocalFile(library)));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->databaseURL().toLocalFile(), library + QStringLiteral("/Database/Photos.sqlite"));
  // The live database belongs to the library: it is never deleted on release and has no cache.
  EXPECT_FALSE(live->deleteOnDealloc());
  EXPECT_EQ(live->databaseCache(), nullptr);

  QTemporaryDir empty;
  // A folder without a library database gives an error rather than a database.
  EXPECT_FALSE(KLDirectDatabase::live(QUrl::fromLocalFile(empty.path())));
}

TEST(DirectDatabase, CopyIsASnapshotThatKnowsWhenItIsStale)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto database = EXPECT_VALUE(KLDirectDatabase::live(live->url()));
  ASSERT_TRUE(database);
  // The index is present, as when a writer has the library open.
  ASSERT_TRUE(QFileInfo::exists(live->databasePath() + QStringLiteral("-shm")));

  QTemporaryDir copies;
  auto copy = [&](const QString &name) {
    const QString folder = copies.filePath(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    // Each copy goes into its own new subfolder of a temporary folder.
    return EXPECT_VALUE(database->copy(QUrl::fromLocalFile(folder), true));
  };
  auto first = copy(QStringLiteral("one"));
  ASSERT_TRUE(first);
  // The copy has just the database and its log, with no index.
  EXPECT_EQ(first->databaseFiles()->allFiles().size(), 2);
  EXPECT_TRUE(first->deleteOnDealloc());
  EXPECT_TRUE(EXPECT_VALUE(first->isUpToDateCopy(*database)));
  // The copy's marker equals the marker taken from the live database, and it names a store.
  EXPECT_EQ(first->snapshotMarker(), EXPECT_VALUE(database->currentSnapshotMarker()));
  EXPECT_FALSE(first->snapshotMarker()->storeUUID.isEmpty());

  ASSERT_OK(live->addAlbum(QStringLiteral("Second")));
  // One write is enough to make the copy stale.
  EXPECT_FALSE(EXPECT_VALUE(first->isUpToDateCopy(*database)));
  // The live database itself is never a copy of anything.
  EXPECT_FALSE(EXPECT_VALUE(database->isUpToDateCopy(*database)));

  // From here on nothing writes: copies and checks must leave every byte of the live files as it is.
  const QByteArray databaseDigest = digestOf(live->databasePath());
  // The log's digest counts as much as the database's, since commits can sit in the log before a
  // checkpoint.
  const QByteArray logDigest = digestOf(live->databasePath() + QStringLiteral("-wal"));
  auto second = copy(QStringLiteral("two"));
  ASSERT_TRUE(second);
  EXPECT_TRUE(EXPECT_VALUE(second->isUpToDateCopy(*database)));
  // A copy taken after the write is sound and current.
  EXPECT_EQ(integrityOf(second->databaseURL().toLocalFile()), QStringLiteral("ok"));
  const QString albums = QStringLiteral("SELECT COUNT(*) FROM ZGENERICALBUM WHERE ZTITLE IN ('First', 'Second')");
  // "First" comes with the library from makeLiveLibrary; "Second" was written above.
  EXPECT_EQ(countIn(second->databaseURL().toLocalFile(), albums), 2);
  EXPECT_EQ(digestOf(live->databasePath()), databaseDigest);
  EXPECT_EQ(digestOf(live->databasePath() + QStringLiteral("-wal")), logDigest);
}

// The photo application commits while copies are taken: each copy must be one moment of the database, holding each
// transaction wholly or not at all, and must open as a sound database.
TEST(DirectDatabase, WriterCommittingDuringCopiesNeverTearsACopy)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  // The newest transaction before the writer starts; copies are measured against it.
  const qint64 baseline = countIn(live->databasePath(), QStringLiteral("SELECT MAX(Z_PK) FROM ATRANSACTION"));
  ASSERT_GT(baseline, 0);
  // The fixture's writer and library are dropped, so the thread below opens its own.
  live->writer.reset();
  live->library.reset();

  std::atomic<bool> stop{false};
  std::atomic<int> committed{0};
  std::atomic<bool> writerFailed{false};
  // Each failure sets writerFailed so the main thread stops waiting and copying.
  std::thread writer([&] {
    auto library = photolibrary::PhotoLibrary::open(live->path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    if (!library) {
      writerFailed = true;
      return;
    }
    photolibrary::LibraryWriter writer(**library);
    // The photo application also checkpoints: pages move into the database file and the log starts over, which is
    // when a copy of the files as they lie mixes two moments.
    auto checkpointer = RLSqliteDatabase::open(live->databasePath(), RLSqliteDatabase::Mode::ReadWrite);
    if (!checkpointer) {
      writerFailed = true;
      return;
    }
    while (!stop) {
      // Two rows per transaction: an album and its history.
      if (!writer.createAlbum(QStringLiteral("W%1").arg(committed.load()), {})) {
        writerFailed = true;
        return;
      }
      // Every third commit (3, 6, 9 …) is followed by a truncating checkpoint, so copies also meet
      // a log that has just been emptied.
      if (++committed % 3 == 0)
        (void)(*checkpointer)->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
  });
  // Copying starts only after a commit, or as soon as the writer has failed.
  ASSERT_TRUE(waitUntil([&] { return committed > 0 || writerFailed; }));

  auto database = EXPECT_VALUE(KLDirectDatabase::live(live->url()));
  QTemporaryDir copies;
  QSet<qint64> seen;
  // Twelve copies at most, and fewer if the writer fails.
  for (int i = 0; i < 12 && database && !writerFailed; ++i) {
    const QString folder = copies.filePath(QString::number(i));
    ASSERT_TRUE(QDir().mkpath(folder));
    auto copy = EXPECT_VALUE(database->copy(QUrl::fromLocalFile(folder), false));
    ASSERT_TRUE(copy);
    const QString path = copy->databaseURL().toLocalFile();
    EXPECT_EQ(integrityOf(path), QStringLiteral("ok")) << i;
    const qint64 last = countIn(path, QStringLiteral("SELECT MAX(Z_PK) FROM ATRANSACTION"));
    const qint64 albums = countIn(path, QStringLiteral("SELECT COUNT(*) FROM ZGENERICALBUM WHERE ZTITLE GLOB 'W*'"));
    // Each transaction adds one history row and one "W" album, so a whole copy has exactly as many
    // such albums as transactions after the baseline. With a baseline of 5 and a last transaction
    // of 12, that is 7 albums; a copy torn between two moments breaks the count.
    EXPECT_EQ(albums, last - baseline) << i;
    // The marker records the newest transaction the copy holds.
    EXPECT_EQ(copy->snapshotMarker()->lastTransaction, last) << i;
    seen.insert(last);
  }
  // The writer is stopped and joined before its result is checked, so the thread never outlives
  // the captured state.
  stop = true;
  writer.join();
  EXPECT_FALSE(writerFailed);
  // Only copies taken at two or more moments show that copying ran while commits happened.
  EXPECT_GT(seen.size(), 1) << "the writer never committed between two copies";
}

// A log without its index has no writer now; it cannot be read in place, so its files are copied as they lie.
TEST(DirectDatabase, LogWithoutItsIndexIsCopiedWithItsCommits)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  // The new album is only in the log, which the size check below confirms.
  ASSERT_OK(live->addAlbum(QStringLiteral("Only in the log")));
  ASSERT_GT(QFileInfo(live->databasePath() + QStringLiteral("-wal")).size(), 0);
  QTemporaryDir dir;
  const QString orphan = dir.filePath(QStringLiteral("Orphan.photoslibrary"));
  ASSERT_TRUE(QDir().mkpath(orphan + QStringLiteral("/database")));
  // Only the database and its log are copied into the new library; the index stays behind.
  for (const QString &suffix : {QString(), QStringLiteral("-wal")})
    ASSERT_TRUE(
        QFile::copy(live->databasePath() + suffix, orphan + QStringLiteral("/database/Photos.sqlite") + suffix));

  auto database = EXPECT_VALUE(KLDirectDatabase::live(QUrl::fromLocalFile(orphan)));
  ASSERT_TRUE(database);
  EXPECT_EQ(database->databaseFiles()->allFiles().size(), 2);
  const QString folder = dir.filePath(QStringLiteral("copy"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // The orphaned log is copied with the database, so the copy still holds the album written only
  // to the log.
  auto copy = EXPECT_VALUE(database->copy(QUrl::fromLocalFile(folder), false));
  ASSERT_TRUE(copy);
  EXPECT_EQ(countIn(copy->databaseURL().toLocalFile(),
                    QStringLiteral("SELECT COUNT(*) FROM ZGENERICALBUM WHERE ZTITLE = 'Only in the log'"),
                    RLSqliteDatabase::Mode::ReadWrite),
            1);
  EXPECT_TRUE(copy->snapshotMarker().has_value());
  // Copying leaves the orphan as it was and makes no index beside it.
  EXPECT_FALSE(QFileInfo::exists(orphan + QStringLiteral("/database/Photos.sqlite-shm")));
}

TEST(DirectDatabase, FailedCopyReportsFailureAndLeavesNothing)
{
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("source"));
  // 8192 bytes of 'z' are not a SQLite database, so the copy must fail.
  ASSERT_TRUE(writeFileBytes(source + QStringLiteral("/Photos.sqlite"), QByteArray(8192, 'z')));
  ASSERT_TRUE(writeFileBytes(source + QStringLiteral("/Photos.sqlite-wal"), {}));
  ASSERT_TRUE(writeFileBytes(source + QStringLiteral("/Photos.sqlite-shm"), {}));
  auto files = EXPECT_VALUE(Files::make(QUrl::fromLocalFile(source), QStringLiteral("Photos.sqlite")));
  ASSERT_TRUE(files);
  const QString target = dir.filePath(QStringLiteral("target"));
  ASSERT_TRUE(QDir().mkpath(target));
  auto writer = std::make_shared<CollectingWriter>();
  // The failure is reported both through the result and through the log messages checked next.
  EXPECT_FALSE(files->copy(QUrl::fromLocalFile(target), collectingLogger(writer)));
  EXPECT_TRUE(writer->snapshot().filter(QStringLiteral("succeeded")).isEmpty())
      << qPrintable(writer->snapshot().join('\n'));
  // The copy had started, since its opening message was logged.
  EXPECT_FALSE(writer->snapshot().filter(QStringLiteral("Copying database from")).isEmpty());
  // The failed copy leaves nothing in the target folder.
  EXPECT_EQ(QDir(target).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST(DirectDatabase, FileChangesReachTheHandlerWhileItAsksForMore)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto database = EXPECT_VALUE(KLDirectDatabase::live(live->url()));
  ASSERT_TRUE(database);
  int once = 0, always = 0;
  // This handler returns false after its first call, asking for no more changes.
  database->observeFileChanges([&] {
    ++once;
    return false;
  });
  // This handler returns true each time, so it keeps being called.
  database->observeFileChanges([&] {
    ++always;
    return true;
  });
  // The main loop runs for a moment before the first write, so the watching is in place when the
  // files change.
  pumpMainLoop(std::chrono::milliseconds(100));
  ASSERT_OK(live->addAlbum(QStringLiteral("One")));
  ASSERT_TRUE(waitUntil([&] { return once >= 1 && always >= 1; }));
  // The count after the first change, so the next check needs a further call.
  const int afterFirst = always;
  pumpMainLoop(std::chrono::milliseconds(200));
  ASSERT_OK(live->addAlbum(QStringLiteral("Two")));
  EXPECT_TRUE(waitUntil([&] { return always > afterFirst; }));
  pumpMainLoop(std::chrono::milliseconds(200));
  // The handler that returned false was never called again.
  EXPECT_EQ(once, 1);
}
