// The hash cache of one library (target: insert < 30 µs, lookup < 10 µs): a file of 100,000 records in its log
// mode, written and read one record at a time as the hashing step and the tree search do, through the cached
// statements and under the database's lock. Inserts add new keys; a replace writes an existing key again (a photo
// changed since it was hashed); lookups hit a random existing key or miss.

#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/database/KLDuplicateMatchTracker.h"
#include "duplicates/database/KLHashDatabase.h"
#include "duplicates/database/KLHashDatabaseGroup.h"
#include "sqlite/RLSqliteDatabase.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <random>

using namespace velmora;

namespace {

constexpr int kRecords = 100000;

KLHashRecord record(qint64 n)
{
  KLHashRecord r;
  r.uuid = QStringLiteral("%1-0000-4000-8000-000000000000").arg(n, 8, 16, QLatin1Char('0')).toUpper();
  r.hashResourceType = KLHashResourceType::master;
  r.assetMediaType = PHAssetMediaTypeImage;
  r.hashData = QByteArray(8, char(n));
  r.hashType = 1;
  r.hashDate = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
  r.photoDate = r.hashDate.addSecs(-n);
  r.filename = QStringLiteral("IMG_%1.JPG").arg(n);
  r.photoModDate = r.photoDate;
  r.cacheDuration = 0.01;
  r.hashDuration = 0.001;
  return r;
}

struct Cache
{
  QTemporaryDir folder;
  std::shared_ptr<KLHashDatabase> database;
  qint64 next = kRecords;

  Cache()
  {
    auto opened =
        KLHashDatabase::open(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Duplicate Hash Cache.db"))), nullptr);
    if (!opened)
      qFatal("could not open the bench cache");
    database = *opened;
    auto lease = database->lock();
    for (qint64 n = 0; n < kRecords; ++n)
      if (!database->addHashRecordLocked(lease, record(n)))
        qFatal("could not fill the bench cache");
  }
};

Cache &cache()
{
  static Cache made;
  return made;
}

void BM_HashCacheInsert(benchmark::State &state)
{
  Cache &c = cache();
  for (auto _ : state)
    if (!c.database->addHashRecord(record(c.next++)))
      state.SkipWithError("insert failed");
}
BENCHMARK(BM_HashCacheInsert)->Unit(benchmark::kMicrosecond);

void BM_HashCacheReplace(benchmark::State &state)
{
  Cache &c = cache();
  std::mt19937_64 random(1);
  for (auto _ : state) {
    KLHashRecord r = record(qint64(random() % kRecords));
    r.hashData = QByteArray(8, 'x');
    if (!c.database->addHashRecord(r))
      state.SkipWithError("replace failed");
  }
}
BENCHMARK(BM_HashCacheReplace)->Unit(benchmark::kMicrosecond);

void BM_HashCacheInsertThroughTheActor(benchmark::State &state)
{
  Cache &c = cache();
  auto group =
      std::make_shared<KLHashDatabaseGroup>([&](const QString &) -> std::optional<QUrl> { return c.database->url(); });
  KLHashDatabaseActor actor(group);
  for (auto _ : state)
    if (!actor.addHashRecord(record(c.next++), QStringLiteral("L")))
      state.SkipWithError("insert failed");
}
BENCHMARK(BM_HashCacheInsertThroughTheActor)->Unit(benchmark::kMicrosecond);

void BM_HashCacheLookup(benchmark::State &state)
{
  Cache &c = cache();
  std::mt19937_64 random(2);
  std::vector<QString> uuids;
  for (int i = 0; i < 4096; ++i)
    uuids.push_back(record(qint64(random() % kRecords)).uuid);
  size_t i = 0;
  for (auto _ : state) {
    auto found = c.database->fetchHashRecord(uuids[i++ & 4095], KLHashResourceType::master, 1);
    if (!found || !*found)
      state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_HashCacheLookup)->Unit(benchmark::kMicrosecond);

void BM_HashCacheLookupMissing(benchmark::State &state)
{
  Cache &c = cache();
  const QString uuid = QStringLiteral("FFFFFFFF-0000-4000-8000-000000000000");
  for (auto _ : state) {
    auto found = c.database->fetchHashRecord(uuid, KLHashResourceType::master, 1);
    if (!found || *found)
      state.SkipWithError("lookup failed");
  }
}
BENCHMARK(BM_HashCacheLookupMissing)->Unit(benchmark::kMicrosecond);

// The floor under every lookup: one statement that reads the file (the one-row version table) on a connection of the
// same mode, so the figure is the read transaction's locks and the statement's run alone.
void BM_HashCacheReadTransactionFloor(benchmark::State &state)
{
  Cache &c = cache();
  auto database = RLSqliteDatabase::open(c.database->url().toLocalFile(), RLSqliteDatabase::Mode::ReadWrite);
  if (!database)
    qFatal("could not open the bench cache again");
  for (const char *sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA mmap_size=268435456"})
    if (!(*database)->execute(QLatin1String(sql)))
      qFatal("could not configure the connection");
  for (auto _ : state) {
    auto statement = (*database)->prepare(QStringLiteral("SELECT versionNumber FROM version"));
    if (!statement || !(*statement)->exec())
      state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_HashCacheReadTransactionFloor)->Unit(benchmark::kMicrosecond);

// A group of three written by the tracker: the check, one transaction, three rows.
void BM_MatchTrackerRecordGroup(benchmark::State &state)
{
  QTemporaryDir folder;
  auto database = KLDuplicateMatchDatabase::createInFolder(folder.path());
  if (!database)
    qFatal("could not make the bench match database");
  KLDuplicateMatchTracker tracker(*database, QStringLiteral("hash_groups"), PHAssetMediaTypeImage, nullptr);
  if (!tracker.createMatchTable())
    qFatal("could not make the match table");
  qint64 n = 0;
  for (auto _ : state) {
    std::vector<std::pair<KLObjectIdentifier, PHAssetMediaType>> members;
    for (int k = 0; k < 3; ++k)
      members.emplace_back(KLObjectIdentifier(record(n++).uuid, QStringLiteral("L")), PHAssetMediaTypeImage);
    if (!tracker.recordMembers(members))
      state.SkipWithError("record failed");
  }
}
BENCHMARK(BM_MatchTrackerRecordGroup)->Unit(benchmark::kMicrosecond);

} // namespace
