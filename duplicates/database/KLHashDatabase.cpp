/*
 * Stores cached image hashes in a per-library SQLite file, one row per uuid, resource type and
 * hash type. `open` picks opening or creating by whether the file exists. Opening checks the
 * stored version: a file of another version is deleted and made again, and a damaged file is moved
 * aside and made again. Every record operation runs on the single connection through a lease from
 * `lock()`, and the `...Locked` variants reuse a lease the caller already holds. Rows and JSON
 * objects are turned into `KLHashRecord` and back, with dates stored as reference seconds.
 */
#include "duplicates/database/KLHashDatabase.h"

#include "foundation/core/RLReferenceDate.h"
#include "foundation/files/RLFileManager.h"
#include "foundation/logging/RLLogger.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUuid>

#include <sqlite3.h>

namespace velmora {

namespace {

// The column order here is the order of `recordColumns`, and `recordFromRow` reads columns by that
// position. The two photo dates are the only nullable columns, and the composite primary key
// allows at most one row per uuid, resource type and hash type.
const QString createRecordsSQL = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS hash_records (uuid TEXT NOT NULL, hashResourceType INTEGER NOT NULL, "
    "assetMediaType INTEGER NOT NULL, hashData BLOB NOT NULL, hashType INTEGER NOT NULL, hashDate REAL NOT NULL, "
    "photoDate REAL, filename TEXT NOT NULL, photoModDate REAL, cacheDuration REAL NOT NULL, "
    "hashDuration REAL NOT NULL, PRIMARY KEY (uuid, hashResourceType, hashType)) WITHOUT ROWID");
// `insertVersionSQL` always writes primary key 1 with INSERT OR REPLACE, so this table holds at
// most that one row.
const QString createVersionSQL =
    QStringLiteral("CREATE TABLE IF NOT EXISTS version (primaryKey INTEGER PRIMARY KEY, versionNumber INTEGER)");
const QString insertVersionSQL =
    QStringLiteral("INSERT OR REPLACE INTO version (primaryKey, versionNumber) VALUES (?, ?)");
// `checkVersion` keeps the last row `forEachRow` delivers; LIMIT 1 makes that the only row.
const QString readVersionSQL = QStringLiteral("SELECT primaryKey, versionNumber FROM version LIMIT 1");
// A record written again for its key (a photo changed since it was hashed) replaces the stale row.
const QString upsertSQL = QStringLiteral(
    "INSERT OR REPLACE INTO hash_records (uuid, hashResourceType, assetMediaType, hashData, hashType, hashDate, "
    "photoDate, filename, photoModDate, cacheDuration, hashDuration) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
// Index 0 is uuid and index 10 is hashDuration; reordering this list means reordering the reads in
// `recordFromRow` too.
const QString recordColumns = QStringLiteral("uuid, hashResourceType, assetMediaType, hashData, hashType, hashDate, "
                                             "photoDate, filename, photoModDate, cacheDuration, hashDuration");
const QString fetchSQL =
    QStringLiteral("SELECT %1 FROM hash_records WHERE uuid=? AND hashResourceType=? AND hashType=?").arg(recordColumns);
// The parameters run hash type first, then resource type, which is the reverse of `fetchSQL`; the
// binds in `enumerateHashRecordsLocked` follow this order.
const QString enumerateSQL =
    QStringLiteral("SELECT %1 FROM hash_records WHERE hashType=? AND hashResourceType=?").arg(recordColumns);
const QString countSQL = QStringLiteral("SELECT count(*) FROM hash_records");

// A date that is absent or invalid is stored as NULL; any other date is stored as seconds from the
// reference date.
void bindDate(RLSqliteStatement &statement, int index, const std::optional<QDateTime> &date)
{
  if (date && date->isValid())
    statement.bind(index, RLReferenceSecondsFromDate(*date));
  else
    statement.bindNull(index);
}

// NULL gives no date; otherwise the result of `RLDateFromReferenceSeconds` is returned as it is,
// so seconds it cannot convert also give none.
std::optional<QDateTime> columnDate(const RLSqliteStatement &statement, int column)
{
  if (statement.isNull(column))
    return std::nullopt;
  return RLDateFromReferenceSeconds(statement.real(column));
}

// Only the resource type is validated here; a raw value outside -1 to 2 fails the whole row and
// names the uuid and the value.
RLResult<KLHashRecord> recordFromRow(const RLSqliteStatement &row)
{
  KLHashRecord record;
  record.uuid = row.text(0);
  const auto resourceType = KLHashResourceTypeFromRawValue(row.int64(1));
  if (!resourceType)
    return RLFailure(
        RLError::errorWithDescription(QStringLiteral("Hash record for uuid %1 has an unknown hashResourceType %2")
                                          .arg(record.uuid)
                                          .arg(row.int64(1))));
  record.hashResourceType = *resourceType;
  // Any stored integer is taken as the media type without a range check.
  record.assetMediaType = PHAssetMediaType(row.int64(2));
  record.hashData = row.blob(3);
  record.hashType = row.int64(4);
  // A NULL hash date becomes a default, invalid QDateTime rather than a failure.
  record.hashDate = columnDate(row, 5).value_or(QDateTime());
  record.photoDate = columnDate(row, 6);
  record.filename = row.text(7);
  record.photoModDate = columnDate(row, 8);
  record.cacheDuration = row.real(9);
  record.hashDuration = row.real(10);
  return record;
}

// Damage the file cannot recover from by itself: not a database, a damaged page, a schema without the version
// table. Busy files, time-outs and file-system refusals are not damage and are reported as they are.
bool isDamage(const RLError &error)
{
  // Only errors the SQLite wrapper reports with a SQLite result code can count as damage.
  if (error.domain() != RLSQLiteErrorDomain || error.code() != RLSQLiteErrorSQLite)
    return false;
  // SQLite extended result codes carry the primary code in the low eight bits. For example,
  // SQLITE_IOERR_READ (266) masks to SQLITE_IOERR (10), which is not damage.
  const int primary = error.userInfo().value(RLSQLiteCodeKey).toInt() & 0xff;
  // SQLITE_ERROR is SQLite's generic code, which includes a statement on a table that does not
  // exist, such as the version read in a file that lacks the table.
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_ERROR;
}

// The log keeps an insert to a page write without a flush of its own, which a cache can afford; pages are read
// through a mapping instead of a read call each. Checkpoints (two flushes each) come every 4,096 log pages instead of
// 1,000: at about three pages an insert, the default flushed every few hundred inserts.
RLResult<> configureConnection(RLSqliteDatabase &database)
{
  for (const char *sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA mmap_size=268435456",
                          "PRAGMA wal_autocheckpoint=4096"})
    if (auto done = database.execute(QLatin1String(sql)); !done)
      return done;
  return {};
}

// Removes SQLite's side files next to the database; a failed or needless removal is ignored.
void removeCompanions(const QString &path)
{
  for (const char *suffix : {"-wal", "-shm", "-journal"})
    QFile::remove(path + QLatin1String(suffix));
}

QJsonValue dateJson(const QDateTime &date)
{
  return RLReferenceSecondsFromDate(date);
}

// Both a value that is not a number and a number that gives no date fail with the same message,
// which names the key.
RLResult<QDateTime> dateFromJson(const QJsonValue &value, const QString &key)
{
  if (!value.isDouble())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Hash record key \"%1\" is not a date").arg(key)));
  const auto date = RLDateFromReferenceSeconds(value.toDouble());
  if (!date)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Hash record key \"%1\" is not a date").arg(key)));
  return *date;
}

} // namespace

const QString KLHashDatabase::fileName = QStringLiteral("Duplicate Hash Cache.db");

// Accepts exactly the four raw values -1 to 2. For example, 3 gives none and -1 gives `unknown`.
std::optional<KLHashResourceType> KLHashResourceTypeFromRawValue(qint64 rawValue)
{
  if (rawValue < -1 || rawValue > 2)
    return std::nullopt;
  return KLHashResourceType(rawValue);
}

QString KLHashResourceTypeName(KLHashResourceType type)
{
  // The switch covers every named case. The return after it handles a value cast into the enum
  // from outside that range and prints its number.
  switch (type) {
  case KLHashResourceType::unknown:
    return QStringLiteral("unknown");
  case KLHashResourceType::master:
    return QStringLiteral("master");
  case KLHashResourceType::preview:
    return QStringLiteral("preview");
  case KLHashResourceType::thumbnail:
    return QStringLiteral("thumbnail");
  }
  return QString::number(qint64(type));
}

// `hashDate` is always written, even when invalid; the photo dates are written only when present.
QJsonObject KLHashRecord::toJson() const
{
  QJsonObject object;
  object.insert(QStringLiteral("uuid"), uuid);
  object.insert(QStringLiteral("hashResourceType"), qint64(hashResourceType));
  object.insert(QStringLiteral("assetMediaType"), qint64(assetMediaType));
  QJsonArray bytes;
  // Going through quint8 keeps byte values 0 to 255 where char is signed: byte 0xFF, read as -1,
  // is stored as 255.
  for (const char byte : hashData)
    bytes.append(int(quint8(byte)));
  object.insert(QStringLiteral("hashData"), bytes);
  object.insert(QStringLiteral("hashType"), hashType);
  object.insert(QStringLiteral("hashDate"), dateJson(hashDate));
  if (photoDate)
    object.insert(QStringLiteral("photoDate"), dateJson(*photoDate));
  object.insert(QStringLiteral("filename"), filename);
  if (photoModDate)
    object.insert(QStringLiteral("photoModDate"), dateJson(*photoModDate));
  object.insert(QStringLiteral("cacheDuration"), cacheDuration);
  object.insert(QStringLiteral("hashDuration"), hashDuration);
  return object;
}

// Presence is checked before any conversion, so a missing key is reported by name. After that,
// only the resource type, the hash bytes and the dates are type-checked. Qt turns any other
// non-number into 0 and a non-string into an empty string.
RLResult<KLHashRecord> KLHashRecord::fromJson(const QJsonObject &object)
{
  const auto missing = [](const QString &key) {
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Hash record key \"%1\" is missing").arg(key)));
  };
  for (const char *key : {"uuid", "hashResourceType", "assetMediaType", "hashData", "hashType", "hashDate", "filename",
                          "cacheDuration", "hashDuration"})
    if (!object.contains(QLatin1String(key)))
      return missing(QLatin1String(key));

  KLHashRecord record;
  record.uuid = object.value(QStringLiteral("uuid")).toString();
  const auto resourceType =
      KLHashResourceTypeFromRawValue(object.value(QStringLiteral("hashResourceType")).toInteger());
  if (!resourceType)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Hash record has an unknown hashResourceType")));
  record.hashResourceType = *resourceType;
  record.assetMediaType = PHAssetMediaType(object.value(QStringLiteral("assetMediaType")).toInteger());
  // A non-array `hashData` reads as an empty array and so as empty data. Each element that
  // `toInteger` cannot read gives the default -1 and fails, as does any value above 255.
  for (const QJsonValue &byte : object.value(QStringLiteral("hashData")).toArray()) {
    const qint64 value = byte.toInteger(-1);
    if (value < 0 || value > 255)
      return RLFailure(RLError::errorWithDescription(QStringLiteral("Hash record key \"hashData\" is not data")));
    record.hashData.append(char(value));
  }
  record.hashType = object.value(QStringLiteral("hashType")).toInteger();
  auto hashDate = dateFromJson(object.value(QStringLiteral("hashDate")), QStringLiteral("hashDate"));
  if (!hashDate)
    return RLFailure(hashDate.error());
  record.hashDate = *hashDate;
  // Both optional dates are handled by one loop through member pointers. An absent or null value
  // leaves the field empty; any other value must be a valid date.
  for (const auto &[key, field] : {std::pair{QStringLiteral("photoDate"), &KLHashRecord::photoDate},
                                   std::pair{QStringLiteral("photoModDate"), &KLHashRecord::photoModDate}}) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
      continue;
    auto date = dateFromJson(value, key);
    if (!date)
      return RLFailure(date.error());
    record.*field = *date;
  }
  record.filename = object.value(QStringLiteral("filename")).toString();
  record.cacheDuration = object.value(QStringLiteral("cacheDuration")).toDouble();
  record.hashDuration = object.value(QStringLiteral("hashDuration")).toDouble();
  return record;
}

// Private: records are only reached through `open`, which also opens or creates the file.
KLHashDatabase::KLHashDatabase(QUrl url, std::shared_ptr<RLLogger> logger)
    : m_url(std::move(url)), m_logger(std::move(logger))
{}

KLHashDatabase::~KLHashDatabase() = default;

// Whether the file exists decides between opening and creating. A damage error from either path
// leads to a set-aside and a fresh file; any other error, such as a busy file, is returned as it
// is.
RLResult<std::shared_ptr<KLHashDatabase>> KLHashDatabase::open(const QUrl &url, std::shared_ptr<RLLogger> logger)
{
  std::shared_ptr<KLHashDatabase> database(new KLHashDatabase(url, std::move(logger)));
  auto opened = QFileInfo::exists(url.toLocalFile()) ? database->openDatabase() : database->createDatabase();
  if (!opened && isDamage(opened.error()))
    opened = database->setAsideAndRecreate(opened.error());
  if (!opened)
    return RLFailure(opened.error());
  return database;
}

// The logger lives behind its own lock, so reading it does not wait for the database lock, and
// `setLogger` can swap it while records are in use.
std::shared_ptr<RLLogger> KLHashDatabase::logger() const
{
  return m_logger.get();
}

void KLHashDatabase::setLogger(std::shared_ptr<RLLogger> logger)
{
  m_logger.set(std::move(logger));
}

void KLHashDatabase::logDebug(const QString &text) const
{
  if (const auto logger = m_logger.get())
    logger->logDebugString(text);
}

// Makes the parent folder first, because the open in Create mode does not create it. The new
// connection replaces any held one before `initializeDatabase` takes the lock.
RLResult<> KLHashDatabase::createDatabase()
{
  const QString path = m_url.toLocalFile();
  logDebug(QStringLiteral("Creating new hash database at ") + path);
  if (auto made = RLFileManager::rl_currentThreadFileManager().rl_createDirectoryAtPath(QFileInfo(path).absolutePath());
      !made)
    return made;
  auto database = RLSqliteDatabase::open(path, RLSqliteDatabase::Mode::Create);
  if (!database)
    return RLFailure(database.error());
  m_database.set(std::move(*database));
  return initializeDatabase();
}

// Writing the version row is the last step. A failure before it leaves a file with no version row,
// which `checkVersion` accepts as current.
RLResult<> KLHashDatabase::initializeDatabase()
{
  logDebug(QStringLiteral("Initializing hash database at ") + m_url.toLocalFile());
  auto lease = lock();
  RLSqliteDatabase &database = **lease;
  if (auto configured = configureConnection(database); !configured)
    return configured;
  // Both statements use IF NOT EXISTS, so running them on a file that already has the tables
  // leaves its rows alone.
  for (const QString &sql : {createRecordsSQL, createVersionSQL})
    if (auto done = database.execute(sql); !done)
      return RLFailure(done.error());
  auto insert = database.prepare(insertVersionSQL);
  if (!insert)
    return RLFailure(insert.error());
  (*insert)->bind(1, qint64(1));
  (*insert)->bind(2, currentVersion);
  return (*insert)->exec();
}

// Opens in ReadWrite mode, so a file that has vanished since `open` checked for it fails instead
// of being created here.
RLResult<> KLHashDatabase::openDatabase()
{
  const QString path = m_url.toLocalFile();
  logDebug(QStringLiteral("Opening hash database at ") + path);
  auto database = RLSqliteDatabase::open(path, RLSqliteDatabase::Mode::ReadWrite);
  if (!database)
    return RLFailure(database.error());
  m_database.set(std::move(*database));
  {
    // The lease is scoped to this block because `checkVersion` takes the lock again, and the lock
    // is not reentrant.
    auto lease = lock();
    if (auto configured = configureConnection(**lease); !configured)
      return configured;
  }
  return checkVersion();
}

// A readable version row that differs from `currentVersion` (for example, 2 against 3) gets the
// file deleted and created anew. A missing version table makes the prepare fail, and `open` may
// then treat that failure as damage.
RLResult<> KLHashDatabase::checkVersion()
{
  std::optional<VersionInfo> info;
  {
    // Scoped so the lease is gone before the connection is dropped and before `createDatabase`
    // locks again.
    auto lease = lock();
    auto read = (*lease)->prepare(readVersionSQL);
    if (!read)
      return RLFailure(read.error());
    // The version table has at most one row, so `info` stays empty only when the table is empty.
    auto done = (*read)->forEachRow([&] { info = VersionInfo{(*read)->int64(0), (*read)->int64(1)}; });
    if (!done)
      return RLFailure(done.error());
    if (!info || info->versionNumber == currentVersion) {
      // A file whose records table went missing would fail every lookup; it is made again, empty.
      return (*lease)->execute(createRecordsSQL);
    }
  }
  logDebug(QStringLiteral("Hash database version doesn't match (database %1, current %2")
               .arg(info->versionNumber)
               .arg(currentVersion));
  // The connection is released before the file it uses is removed.
  m_database.set(nullptr);
  const QString path = m_url.toLocalFile();
  // A file that is already gone is skipped; a removal that fails stops the rebuild and is
  // returned.
  if (QFileInfo::exists(path))
    if (auto removed = RLFileManager::rl_currentThreadFileManager().removeItemAtPath(path); !removed)
      return removed;
  // A log left beside the old file would be replayed into the new one.
  removeCompanions(path);
  return createDatabase();
}

// Only one set-aside copy is kept: an earlier ".broken" file is deleted first. The side files are
// deleted rather than moved, so the kept copy holds only what the main file had. If the rename
// fails, the original damage error is returned instead of the rename's.
RLResult<> KLHashDatabase::setAsideAndRecreate(const RLError &reason)
{
  m_database.set(nullptr);
  const QString path = m_url.toLocalFile();
  const QString aside = path + QStringLiteral(".broken");
  if (const auto logger = m_logger.get())
    logger->logErrorString(QStringLiteral("The hash cache at %1 cannot be read (%2); it is kept as %3 and made again")
                               .arg(path, reason.localizedDescription(), aside));
  QFile::remove(aside);
  if (!QFile::rename(path, aside))
    return RLFailure(reason);
  removeCompanions(path);
  return createDatabase();
}

// The lock is exclusive, even for callers that only read.
KLHashDatabase::Lease KLHashDatabase::lock()
{
  return m_database.writeLocked();
}

RLResult<> KLHashDatabase::addHashRecord(const KLHashRecord &record)
{
  auto lease = lock();
  return addHashRecordLocked(lease, record);
}

// The eleven parameters follow the column order of `upsertSQL`.
RLResult<> KLHashDatabase::addHashRecordLocked(Lease &lease, const KLHashRecord &record)
{
  auto statement = (*lease)->prepare(upsertSQL);
  if (!statement)
    return RLFailure(statement.error());
  RLSqliteStatement &insert = **statement;
  insert.bind(1, record.uuid);
  insert.bind(2, qint64(record.hashResourceType));
  insert.bind(3, qint64(record.assetMediaType));
  // An empty hash still is data, not NULL.
  insert.bind(4, record.hashData.isNull() ? QByteArray("") : record.hashData);
  insert.bind(5, record.hashType);
  bindDate(insert, 6, record.hashDate);
  bindDate(insert, 7, record.photoDate);
  // The filename column takes no NULL, so a null name is written as an empty string.
  insert.bind(8, record.filename.isNull() ? QStringLiteral("") : record.filename);
  bindDate(insert, 9, record.photoModDate);
  insert.bind(10, record.cacheDuration);
  insert.bind(11, record.hashDuration);
  return insert.exec();
}

RLResult<std::optional<KLHashRecord>>
KLHashDatabase::fetchHashRecord(const QString &uuid, KLHashResourceType hashResourceType, qint64 hashType)
{
  auto lease = lock();
  return fetchHashRecordLocked(lease, uuid, hashResourceType, hashType);
}

// Every path out resets the statement, so the prepared statement is ready for the next lookup,
// including the repeated lookups in `fetchHashRecords`.
RLResult<std::optional<KLHashRecord>> KLHashDatabase::fetchHashRecordLocked(Lease &lease, const QString &uuid,
                                                                            KLHashResourceType hashResourceType,
                                                                            qint64 hashType)
{
  auto statement = (*lease)->prepare(fetchSQL);
  if (!statement)
    return RLFailure(statement.error());
  RLSqliteStatement &fetch = **statement;
  fetch.bind(1, uuid);
  fetch.bind(2, qint64(hashResourceType));
  fetch.bind(3, hashType);
  std::optional<KLHashRecord> result;
  for (;;) {
    auto more = fetch.step();
    if (!more) {
      fetch.reset();
      return RLFailure(more.error());
    }
    if (!*more)
      break;
    // A second row for the same key fails the lookup instead of silently picking one of the rows.
    if (result) {
      fetch.reset();
      return RLFailure(RLError::errorWithDescription(
          QStringLiteral("Found multiple existing hash records for uuid %1, hashResourceType %2, hashType %3")
              .arg(uuid, KLHashResourceTypeName(hashResourceType))
              .arg(hashType)));
    }
    auto record = recordFromRow(fetch);
    if (!record) {
      fetch.reset();
      return RLFailure(record.error());
    }
    result = std::move(*record);
  }
  fetch.reset();
  return result;
}

// The first lookup that fails fails the whole batch. An empty list gives an empty vector, and a
// uuid listed twice is looked up twice.
RLResult<std::vector<std::optional<KLHashRecord>>>
KLHashDatabase::fetchHashRecords(const QStringList &uuids, KLHashResourceType hashResourceType, qint64 hashType)
{
  auto lease = lock();
  // Declared after the lease, so it is destroyed first: the read transaction ends while the lock
  // is still held.
  const RLSqliteReadTransaction snapshot(**lease);
  std::vector<std::optional<KLHashRecord>> records;
  records.reserve(size_t(uuids.size()));
  for (const QString &uuid : uuids) {
    auto found = fetchHashRecordLocked(lease, uuid, hashResourceType, hashType);
    if (!found)
      return RLFailure(found.error());
    records.push_back(std::move(*found));
  }
  return records;
}

RLResult<> KLHashDatabase::enumerateHashRecords(qint64 hashType, KLHashResourceType hashResourceType,
                                                const RecordHandler &handler)
{
  auto lease = lock();
  return enumerateHashRecordsLocked(lease, hashType, hashResourceType, handler);
}

RLResult<> KLHashDatabase::enumerateHashRecordsLocked(Lease &lease, qint64 hashType,
                                                      KLHashResourceType hashResourceType, const RecordHandler &handler)
{
  // Prepared outside the statement cache; unlike the fetch, no path here resets the statement.
  auto statement = (*lease)->prepareUncached(enumerateSQL);
  if (!statement)
    return RLFailure(statement.error());
  RLSqliteStatement &walk = **statement;
  walk.bind(1, hashType);
  walk.bind(2, qint64(hashResourceType));
  for (;;) {
    auto more = walk.step();
    if (!more)
      return RLFailure(more.error());
    // When no row is left, the walk ends with success; on an empty result the handler never runs.
    if (!*more)
      return {};
    auto record = recordFromRow(walk);
    if (!record)
      return RLFailure(record.error());
    if (auto handled = handler(*record); !handled)
      return RLFailure(handled.error());
  }
}

// The hash type and resource type are unnamed and never read. `count` takes the single value that
// count(*) returns.
RLResult<qint64> KLHashDatabase::countHashRecords(qint64, KLHashResourceType)
{
  auto lease = lock();
  auto statement = (*lease)->prepare(countSQL);
  if (!statement)
    return RLFailure(statement.error());
  qint64 count = 0;
  auto done = (*statement)->forEachRow([&] { count = (*statement)->int64(0); });
  if (!done)
    return RLFailure(done.error());
  return count;
}

} // namespace velmora
