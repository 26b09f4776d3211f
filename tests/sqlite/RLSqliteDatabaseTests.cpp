#include "foundation/core/RLReferenceDate.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

constexpr auto kEndless = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n";

std::unique_ptr<RLSqliteDatabase> openOrFail(const QString &path, RLSqliteDatabase::Mode mode)
{
  auto db = RLSqliteDatabase::open(path, mode);
  EXPECT_TRUE(db) << qPrintable(db.errorOrNone().localizedDescription());
  return db ? std::move(*db) : nullptr;
}

qint64 countRows(RLSqliteDatabase &db, const QString &table)
{
  auto st = db.prepare(QStringLiteral("SELECT count(*) FROM %1").arg(table));
  if (!st)
    return -1;
  const auto row = (*st)->step();
  const qint64 count = row && *row ? (*st)->int64(0) : -1;
  (*st)->reset();
  return count;
}

// A database in WAL mode with `rows` rows in t, written by a connection that stays open (returned), so that its log
// and the log's index stay beside the file.
std::unique_ptr<RLSqliteDatabase> walWriter(const QString &path, int rows)
{
  auto db = openOrFail(path, RLSqliteDatabase::Mode::Create);
  if (!db)
    return nullptr;
  EXPECT_TRUE(db->execute(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                                         "CREATE TABLE t(x INTEGER PRIMARY KEY, payload BLOB)")));
  RLSqliteTransaction transaction(*db);
  EXPECT_TRUE(transaction.begin());
  auto insert = db->prepare(QStringLiteral("INSERT INTO t(payload) VALUES (zeroblob(3000))"));
  for (int i = 0; insert && i < rows; ++i)
    EXPECT_TRUE((*insert)->exec());
  EXPECT_TRUE(transaction.commit());
  return db;
}

} // namespace

TEST(RLSqliteDatabase, StatementsAreCachedPerConnectionAndMadeOnceOnRequest)
{
  QTemporaryDir dir;
  auto db = openOrFail(dir.filePath(QStringLiteral("a.db")), RLSqliteDatabase::Mode::Create);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute(QStringLiteral("CREATE TABLE t(x)")));
  auto first = db->prepare(QStringLiteral("INSERT INTO t VALUES (?1)"));
  ASSERT_TRUE(first);
  (*first)->bind(1, 7);
  ASSERT_TRUE((*first)->exec());
  auto again = db->prepare(QStringLiteral("INSERT INTO t VALUES (?1)"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first); // the same statement, reset with its bindings cleared
  ASSERT_TRUE((*again)->exec());
  auto once = db->prepareUncached(QStringLiteral("SELECT x FROM t ORDER BY rowid"));
  ASSERT_TRUE(once);
  QList<QVariant> values;
  ASSERT_TRUE((*once)->forEachRow([&] { values.append((*once)->value(0)); }));
  EXPECT_EQ(values, (QList<QVariant>{qint64(7), QVariant()}));
  auto bad = db->prepareUncached(QStringLiteral("SELECT nothing FROM nowhere"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().domain(), RLSQLiteErrorDomain);
  EXPECT_EQ(bad.error().code(), RLSQLiteErrorSQLite);
}

// Every way a statement runs (cached, made once, executed) stops at the connection's time bound with its own error,
// and the connection stays usable.
TEST(RLSqliteDatabase, EveryStatementStopsAtTheTimeBound)
{
  QTemporaryDir dir;
  auto db = openOrFail(dir.filePath(QStringLiteral("a.db")), RLSqliteDatabase::Mode::Create);
  ASSERT_TRUE(db);
  db->setStatementTimeLimit(200ms);
  const QString endless = QString::fromLatin1(kEndless);
  const std::function<RLResult<>()> runs[] = {
      [&]() -> RLResult<> {
        auto st = db->prepare(endless);
        return st ? (*st)->exec() : RLFailure(st.error());
      },
      [&]() -> RLResult<> {
        auto st = db->prepareUncached(endless);
        return st ? (*st)->exec() : RLFailure(st.error());
      },
      [&] { return db->execute(endless); },
  };
  for (const auto &run : runs) {
    const auto started = std::chrono::steady_clock::now();
    const RLResult<> result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain(), RLSQLiteErrorDomain);
    EXPECT_EQ(result.error().code(), RLSQLiteErrorTimedOut);
    EXPECT_TRUE(result.error().localizedDescription().contains(QStringLiteral("did not answer")));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(countRows(*db, QStringLiteral("sqlite_master")), 0);
  }
}

// A read transaction reads all its statements from one snapshot and lets it go when it ends, so the next one sees
// what was committed meanwhile; the same connection begins one again and again. Inside a transaction already begun it
// leaves that one be.
TEST(RLSqliteDatabase, AReadTransactionKeepsOneSnapshotUntilItEnds)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.db"));
  auto writer = walWriter(path, 3);
  ASSERT_TRUE(writer);
  auto reader = openOrFail(path, RLSqliteDatabase::Mode::ReadOnly);
  ASSERT_TRUE(reader);
  const QString insert = QStringLiteral("INSERT INTO t(payload) VALUES (zeroblob(10))");
  for (qint64 expected = 3; expected < 6; ++expected) {
    {
      const RLSqliteReadTransaction snapshot(*reader);
      EXPECT_EQ(countRows(*reader, QStringLiteral("t")), expected);
      ASSERT_TRUE(writer->execute(insert));
      EXPECT_EQ(countRows(*reader, QStringLiteral("t")), expected);
    }
    EXPECT_EQ(countRows(*reader, QStringLiteral("t")), expected + 1);
  }
  ASSERT_TRUE(reader->execute(QStringLiteral("BEGIN")));
  EXPECT_EQ(countRows(*reader, QStringLiteral("t")), 6);
  {
    const RLSqliteReadTransaction inner(*reader);
  }
  ASSERT_TRUE(writer->execute(insert));
  EXPECT_EQ(countRows(*reader, QStringLiteral("t")), 6);
  ASSERT_TRUE(reader->execute(QStringLiteral("COMMIT")));
  EXPECT_EQ(countRows(*reader, QStringLiteral("t")), 7);
}

// A connection that cannot get the lock within its busy bound says "busy", not a bare SQLite failure.
TEST(RLSqliteDatabase, ALockHeldBeyondTheBusyBoundIsBusy)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.db"));
  auto holder = openOrFail(path, RLSqliteDatabase::Mode::Create);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute(QStringLiteral("CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)")));
  auto other = RLSqliteDatabase::open(path, RLSqliteDatabase::Mode::ReadWrite);
  // Opening reads the schema, which the exclusive lock already refuses.
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code(), RLSQLiteErrorBusy) << qPrintable(other.error().localizedDescription());
  EXPECT_TRUE(other.error().localizedDescription().contains(QStringLiteral("busy")));
  ASSERT_TRUE(holder->execute(QStringLiteral("COMMIT")));
  auto later = openOrFail(path, RLSqliteDatabase::Mode::ReadWrite);
  ASSERT_TRUE(later);
  later->setBusyTimeout(100ms);
  ASSERT_TRUE(holder->execute(QStringLiteral("BEGIN EXCLUSIVE")));
  const auto started = std::chrono::steady_clock::now();
  auto st = later->prepare(QStringLiteral("SELECT count(*) FROM t"));
  ASSERT_TRUE(st);
  const auto row = (*st)->step();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().code(), RLSQLiteErrorBusy);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_TRUE(holder->execute(QStringLiteral("COMMIT")));
  EXPECT_EQ(countRows(*later, QStringLiteral("t")), 1);
}

// Read-only connections read beside a writer that keeps writing: every read succeeds or says busy, none finds the
// database damaged, and each sees a whole transaction.
TEST(RLSqliteDatabase, ReadOnlyReadersReadBesideAWorkingWriter)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.db"));
  auto writer = walWriter(path, 50);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->execute(QStringLiteral("PRAGMA wal_autocheckpoint=20")));
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writing([&] {
    auto insert = writer->prepare(QStringLiteral("INSERT INTO t(payload) VALUES (zeroblob(3000))"));
    auto remove = writer->prepare(QStringLiteral("DELETE FROM t WHERE x = (SELECT min(x) FROM t)"));
    while (!stop && insert && remove) {
      RLSqliteTransaction transaction(*writer);
      // Each transaction keeps the row count at 50 and moves pages around the file.
      if (transaction.begin() && (*insert)->exec() && (*remove)->exec() && transaction.commit())
        ++written;
      if (written % 25 == 0)
        (void)writer->execute(QStringLiteral("PRAGMA wal_checkpoint(RESTART)"));
    }
  });
  int reads = 0, busy = 0;
  QStringList failures;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until || reads < 30) {
    auto reader = RLSqliteDatabase::open(path, RLSqliteDatabase::Mode::ReadOnly);
    RLResult<qint64> count =
        reader ? RLResult<qint64>(countRows(**reader, QStringLiteral("t"))) : RLFailure(reader.error());
    if (reader) {
      auto check = (*reader)->prepare(QStringLiteral("SELECT count(*), sum(length(payload)) FROM t"));
      auto row = check ? (*check)->step() : RLFailure(check.error());
      if (!row)
        count = RLFailure(row.error());
      else if (*row && (*check)->int64(0) * 3000 != (*check)->int64(1))
        failures.append(QStringLiteral("torn read"));
    }
    ++reads;
    if (!count && count.error().code() == RLSQLiteErrorBusy)
      ++busy;
    else if (!count)
      failures.append(count.error().localizedDescription());
    else if (*count != 50)
      failures.append(QStringLiteral("%1 rows").arg(*count));
  }
  stop = true;
  writing.join();
  EXPECT_GT(written.load(), 0);
  EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join(QLatin1Char('\n')));
  EXPECT_LT(busy, reads);
}

// A writer killed with its log and the log's index left behind: a read-only reader reads every committed
// transaction without making or changing a file.
TEST(RLSqliteDatabase, ReadOnlyReadersReadWhatAKilledWriterLeft)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("live.db"));
  auto writer = walWriter(path, 40);
  ASSERT_TRUE(writer);
  ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
  // The files as a killed writer leaves them: copied while the writer holds them, so no process keeps the copies.
  const QString left = dir.filePath(QStringLiteral("left.db"));
  for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
    ASSERT_TRUE(QFile::copy(path + suffix, left + suffix));
  writer.reset();
  const auto stamp = [&] {
    QStringList facts;
    for (const QFileInfo &info : QDir(dir.path()).entryInfoList({QStringLiteral("left.db*")}, QDir::Files))
      facts.append(QStringLiteral("%1 %2 %3")
                       .arg(info.fileName())
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch()));
    return facts;
  };
  const QStringList before = stamp();
  {
    auto reader = openOrFail(left, RLSqliteDatabase::Mode::ReadOnly);
    ASSERT_TRUE(reader);
    EXPECT_EQ(countRows(*reader, QStringLiteral("t")), 40);
  }
  EXPECT_EQ(stamp(), before);
  // The database file alone holds none of it: without the log the table is not even there.
  QFile::remove(left + QStringLiteral("-wal"));
  QFile::remove(left + QStringLiteral("-shm"));
  auto alone = openOrFail(left, RLSqliteDatabase::Mode::ReadOnlyImmutable);
  ASSERT_TRUE(alone);
  EXPECT_FALSE(alone->tableExists(QStringLiteral("t")));
}

TEST(RLSqliteDatabase, DatesCountSecondsFrom2001)
{
  const auto date = RLDateFromReferenceSeconds(86400.5);
  ASSERT_TRUE(date);
  EXPECT_EQ(*date, QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC));
  EXPECT_EQ(RLReferenceSecondsFromDate(*date), 86400.5);
  EXPECT_FALSE(RLDateFromReferenceSeconds(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(RLDateFromReferenceSeconds(1e300));
}
