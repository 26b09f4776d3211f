/*
 * Stores one checksum record per file of a library package in SQLite, keyed by the file's path
 * relative to the package. openDatabase must run first; the other members report "not open" or
 * give a neutral value until it has. Opening creates the database or checks its schema version in
 * version row 1, and rebuilds an outdated file. It then removes duplicate rows and advances the
 * generation counter in version row 2. Every write is stamped with the current generation, and
 * pruneObsoleteRecords deletes older generations of relative keys. KLChecksumRecordEnumerator
 * pages through records in key order and, when rooted, walks down into directory records
 * depth-first.
 */
#include "appfoundation/library/KLChecksumDatabase.h"

#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLPhotoAppType.h"
#include "foundation/core/RLReferenceDate.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

namespace velmora {

namespace {

// The column order here must match the indexes that recordFromRow reads, 0 to 7.
const QString kColumns =
    QStringLiteral("filePath, modDate, fileSize, checksum, fileType, databaseID, parentID, photoDate");
constexpr int kPageSize = 500;

RLError noRecordError()
{
  return RLError(KLLibraryErrorDomain, KLLibraryErrorNoChecksumRecord);
}

// The current row of a statement over kColumns.
KLChecksumRecord recordFromRow(const RLSqliteStatement &row, const std::optional<QString> &filePath)
{
  KLChecksumRecord record;
  // When the caller supplies a path, the record carries that path instead of the stored relative
  // key.
  record.filePath = filePath ? *filePath : row.text(0);
  if (!row.isNull(1))
    record.modDate = RLDateFromReferenceSeconds(row.real(1));
  if (!row.isNull(2))
    record.fileSize = quint64(row.int64(2));
  if (!row.isNull(3))
    record.checksum = row.blob(3);
  record.fileType = quint32(row.int64(4));
  record.databaseID = quint64(row.int64(5));
  record.parentID = quint64(row.int64(6));
  if (!row.isNull(7))
    record.photoDate = RLDateFromReferenceSeconds(row.real(7));
  return record;
}

void bindDate(RLSqliteStatement &statement, int index, const std::optional<QDateTime> &date)
{
  // An absent or invalid date is stored as NULL, so it reads back as none.
  if (date && date->isValid())
    statement.bind(index, RLReferenceSecondsFromDate(*date));
  else
    statement.bindNull(index);
}

// A key that would name something outside the package when joined to it.
bool leavesPackage(const QString &key)
{
  // For example, "/x" and "a/../b" leave the package; "a/b" does not.
  return key.startsWith(QLatin1Char('/')) || key.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

} // namespace

// ------------------------------------------------------------------------------------------------------------------
// KLChecksumRecord

quint32 KLChecksumRecord::fileTypeFromURLTypeString(const QString &type)
{
  static const QHash<QString, quint32> table{
      {QStringLiteral("NSURLFileResourceTypeUnknown"), KLFileTypeUndetermined},
      {QStringLiteral("NSURLFileResourceTypeRegular"), KLFileTypeRegular},
      {QStringLiteral("NSURLFileResourceTypeDirectory"), KLFileTypeDirectory},
      {QStringLiteral("NSURLFileResourceTypeBlockSpecial"), KLFileTypeBlockSpecial},
      {QStringLiteral("NSURLFileResourceTypeCharacterSpecial"), KLFileTypeCharacterSpecial},
      {QStringLiteral("NSURLFileResourceTypeSymbolicLink"), KLFileTypeSymbolicLink},
      {QStringLiteral("NSURLFileResourceTypeSocket"), KLFileTypeSocket},
      {QStringLiteral("NSURLFileResourceTypeNamedPipe"), KLFileTypeNamedPipe}};
  // A string that is not in the table maps to KLFileTypeUndetermined.
  return table.value(type, KLFileTypeUndetermined);
}

quint32 KLChecksumRecord::fileTypeFromFileManagerTypeString(const QString &type)
{
  static const QHash<QString, quint32> table{{QStringLiteral("NSFileTypeUnknown"), KLFileTypeUndetermined},
                                             {QStringLiteral("NSFileTypeRegular"), KLFileTypeRegular},
                                             {QStringLiteral("NSFileTypeDirectory"), KLFileTypeDirectory},
                                             {QStringLiteral("NSFileTypeBlockSpecial"), KLFileTypeBlockSpecial},
                                             {QStringLiteral("NSFileTypeCharacterSpecial"), KLFileTypeCharacterSpecial},
                                             {QStringLiteral("NSFileTypeSymbolicLink"), KLFileTypeSymbolicLink},
                                             {QStringLiteral("NSFileTypeSocket"), KLFileTypeSocket}};
  return table.value(type, KLFileTypeUndetermined);
}

quint32 KLChecksumRecord::fileTypeAtPath(const QString &path)
{
  struct stat st;
  // lstat does not follow links, so a link reports KLFileTypeSymbolicLink; a failed call gives
  // Undetermined.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
    return KLFileTypeUndetermined;
  if (S_ISREG(st.st_mode))
    return KLFileTypeRegular;
  if (S_ISDIR(st.st_mode))
    return KLFileTypeDirectory;
  if (S_ISBLK(st.st_mode))
    return KLFileTypeBlockSpecial;
  if (S_ISCHR(st.st_mode))
    return KLFileTypeCharacterSpecial;
  if (S_ISLNK(st.st_mode))
    return KLFileTypeSymbolicLink;
  if (S_ISSOCK(st.st_mode))
    return KLFileTypeSocket;
  if (S_ISFIFO(st.st_mode))
    return KLFileTypeNamedPipe;
  return KLFileTypeUndetermined;
}

bool KLChecksumRecord::isUpToDateForFileModDate(const std::optional<QDateTime> &date,
                                                const std::optional<quint64> &size) const
{
  // Both values must match exactly, including absence: a record with no modDate matches only a
  // date of none.
  return date == modDate && size == fileSize;
}

QVariantMap KLChecksumRecord::debugDictionary() const
{
  return {{QStringLiteral("__self__"), QStringLiteral("<KLChecksumRecord: 0x%1>").arg(quintptr(this), 0, 16)},
          {QStringLiteral("filePath"), filePath},
          {QStringLiteral("checksum"), checksum ? QVariant(*checksum) : QVariant()},
          {QStringLiteral("modDate"), modDate ? QVariant(*modDate) : QVariant()},
          {QStringLiteral("fileSize"), fileSize ? QVariant(*fileSize) : QVariant()}};
}

// ------------------------------------------------------------------------------------------------------------------
// KLChecksumDatabase

const QString KLChecksumDatabase::fileName = QStringLiteral("com.brindlecote.mrwd.checksums.db");

QUrl KLChecksumDatabase::checksumDatabaseURLForLibraryURL(const QUrl &libraryURL)
{
  return KLURLByAppendingPathComponent(libraryURL, fileName);
}

// The library path is cleaned once so that the key prefix tests in databaseKeyForFilePath compare
// like with like.
KLChecksumDatabase::KLChecksumDatabase(const QUrl &libraryURL)
    : m_libraryURL(libraryURL), m_libraryPath(QDir::cleanPath(KLPathOfURL(libraryURL))),
      m_databasePath(KLPathOfURL(checksumDatabaseURLForLibraryURL(libraryURL)))
{}

KLChecksumDatabase::~KLChecksumDatabase() = default;

RLResult<> KLChecksumDatabase::createSchema()
{
  for (const QString &sql :
       {QStringLiteral("CREATE TABLE checksum_records (databaseID INTEGER PRIMARY KEY, parentID INTEGER, filePath "
                       "VARCHAR, modDate DOUBLE, fileSize INTEGER, fileType INTEGER, checksum BLOB, generationNumber "
                       "INTEGER, photoDate DOUBLE)"),
        QStringLiteral("CREATE INDEX checksum_records_by_path ON checksum_records (filePath)"),
        QStringLiteral("CREATE INDEX checksum_records_by_parent ON checksum_records (parentID)"),
        QStringLiteral("CREATE TABLE version (primaryKey  INTEGER PRIMARY KEY, versionNumber INTEGER)")})
    if (auto done = m_database->execute(sql); !done)
      return done;
  // Version row 1 holds the schema version and row 2 the generation counter, which starts at 0.
  for (const auto &[key, value] : {std::pair<qint64, qint64>{1, schemaVersion}, std::pair<qint64, qint64>{2, 0}}) {
    RLResult<RLSqliteStatement *> insertPrepared =
        m_database->prepare(QStringLiteral("INSERT OR REPLACE INTO version (primaryKey, versionNumber) VALUES (?, ?)"));
    if (!insertPrepared)
      return RLFailure(insertPrepared.error());
    RLSqliteStatement *insert = *insertPrepared;
    insert->bind(1, key);
    insert->bind(2, value);
    if (auto done = insert->exec(); !done)
      return done;
  }
  return {};
}

RLResult<> KLChecksumDatabase::openDatabase()
{
  closeDatabase();
  bool created = false;
  // At most two attempts are made: the first may find an outdated file and delete it, and the
  // second then creates a fresh one.
  for (int attempt = 0; attempt < 2 && !m_database; ++attempt) {
    if (!QFileInfo::exists(m_databasePath)) {
      auto opened = RLSqliteDatabase::open(m_databasePath, RLSqliteDatabase::Mode::Create);
      if (!opened)
        return RLFailure(opened.error());
      m_database = std::move(*opened);
      if (auto schema = createSchema(); !schema) {
        closeDatabase();
        return schema;
      }
      // A new file runs at generation 0; one made again after an outdated file was removed reads its generation.
      created = attempt == 0;
      break;
    }
    auto opened = RLSqliteDatabase::open(m_databasePath, RLSqliteDatabase::Mode::ReadWrite);
    if (!opened)
      return RLFailure(opened.error());
    m_database = std::move(*opened);
    std::optional<qint64> version;
    if (m_database->tableExists(QStringLiteral("version"))) {
      RLResult<RLSqliteStatement *> select =
          m_database->prepare(QStringLiteral("SELECT versionNumber FROM version WHERE primaryKey=1"));
      // An unreadable version counts as outdated: the file is made again.
      if (select && (*select)->step().value_or(false))
        version = (*select)->int64(0);
      if (select)
        (*select)->reset();
    }
    if (version && *version == schemaVersion)
      break;
    // A newer program's database is not ours to throw away.
    if (version && *version > schemaVersion) {
      closeDatabase();
      return RLFailure(RLError::errorWithDescription(
          QStringLiteral("The checksum database %1 was written by a newer version (schema %2)")
              .arg(m_databasePath)
              .arg(*version)));
    }
    closeDatabase();
    // The write-ahead, shared-memory and journal side files are deleted with the main file, so a
    // fresh database does not pick up stale pages. A failed removal is reported as EACCES with
    // that file's name.
    for (const QString &suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
      QFile file(m_databasePath + suffix);
      if (file.exists() && !file.remove())
        return RLFailure(RLPOSIXErrorWithPath(EACCES, file.fileName()));
    }
  }
  // Reached when neither attempt left an open database.
  if (!m_database)
    return RLFailure(
        RLError::errorWithDescription(QStringLiteral("Could not open the checksum database %1").arg(m_databasePath)));
  // One row per key and generation. An older file may hold repeats: the newest of each stays.
  RLResult<> deduplicated =
      m_database->execute(QStringLiteral("DELETE FROM checksum_records WHERE databaseID NOT IN (SELECT max(databaseID) "
                                         "FROM checksum_records GROUP BY filePath, generationNumber)"));
  // The unique index makes INSERT OR REPLACE overwrite the row with the same key and generation
  // instead of adding a second one.
  if (deduplicated)
    deduplicated =
        m_database->execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS checksum_records_by_path_and_generation "
                                           "ON checksum_records (filePath, generationNumber)"));
  if (!deduplicated) {
    closeDatabase();
    return deduplicated;
  }
  if (created) {
    // A freshly created database stays at generation 0 without rewriting the counter.
    m_generationNumber = 0;
    return {};
  }
  if (auto generation = readGeneration(); !generation) {
    closeDatabase();
    return generation;
  }
  return {};
}

RLResult<> KLChecksumDatabase::readGeneration()
{
  RLResult<RLSqliteStatement *> selectPrepared =
      m_database->prepare(QStringLiteral("SELECT versionNumber FROM version WHERE primaryKey=2"));
  if (!selectPrepared)
    return RLFailure(selectPrepared.error());
  RLSqliteStatement *select = *selectPrepared;
  const RLResult<bool> row = select->step();
  if (!row)
    return RLFailure(row.error());
  if (*row)
    m_generationNumber = quint64(select->int64(0)) + 1;
  else
    m_generationNumber = 1;
  select->reset();
  RLResult<RLSqliteStatement *> updatePrepared =
      m_database->prepare(QStringLiteral("UPDATE version SET versionNumber=? WHERE primaryKey=2"));
  if (!updatePrepared)
    return RLFailure(updatePrepared.error());
  RLSqliteStatement *update = *updatePrepared;
  update->bind(1, qint64(m_generationNumber));
  if (auto done = update->exec(); !done)
    return done;
  return {};
}

void KLChecksumDatabase::closeDatabase()
{
  m_database.reset();
}

RLResult<> KLChecksumDatabase::performTransaction(const std::function<RLResult<>()> &body)
{
  if (!m_database)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The checksum database is not open")));
  RLSqliteTransaction transaction(*m_database);
  if (auto begun = transaction.begin(); !begun)
    return begun;
  // When the body fails, its error is returned before commit.
  if (auto result = body(); !result)
    return result;
  return transaction.commit();
}

QString KLChecksumDatabase::databaseKeyForFilePath(const QString &path) const
{
  const QString clean = QDir::cleanPath(path);
  // For example, with library "/L/Lib.pkg": the package itself gives "", "/L/Lib.pkg/a/b.jpg"
  // gives "a/b.jpg", and "/other/x" is kept as given, absolute.
  if (clean == m_libraryPath)
    return QString(QLatin1String(""));
  if (clean.startsWith(m_libraryPath + QLatin1Char('/')))
    return clean.mid(m_libraryPath.size() + 1);
  return path;
}

RLResult<KLChecksumRecord> KLChecksumDatabase::checksumRecordForFilePath(const QString &path)
{
  if (!m_database)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The checksum database is not open")));
  // Among rows for the key, the latest generation wins, then the newest row.
  RLResult<RLSqliteStatement *> selectPrepared =
      m_database->prepare(QStringLiteral("SELECT %1 FROM checksum_records WHERE filePath=? ORDER BY "
                                         "generationNumber DESC, databaseID DESC LIMIT 1")
                              .arg(kColumns));
  if (!selectPrepared)
    return RLFailure(selectPrepared.error());
  RLSqliteStatement *select = *selectPrepared;
  select->bind(1, databaseKeyForFilePath(path));
  const RLResult<bool> row = select->step();
  if (!row || !*row) {
    select->reset();
    // No row gives the library's no-record error; a failed step gives its own error.
    return RLFailure(row ? noRecordError() : row.error());
  }
  KLChecksumRecord record = recordFromRow(*select, path);
  select->reset();
  return record;
}

RLResult<> KLChecksumDatabase::updateWithChecksumRecord(KLChecksumRecord &record)
{
  if (!m_database)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The checksum database is not open")));
  // databaseID is not bound, so each write receives a new rowid even when it replaces a row of the
  // same key and generation.
  RLResult<RLSqliteStatement *> insertPrepared = m_database->prepare(
      QStringLiteral("INSERT OR REPLACE INTO checksum_records (filePath, modDate, fileSize, fileType, checksum, "
                     "generationNumber, parentID, photoDate) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
  if (!insertPrepared)
    return RLFailure(insertPrepared.error());
  RLSqliteStatement *insert = *insertPrepared;
  insert->bind(1, databaseKeyForFilePath(record.filePath));
  bindDate(*insert, 2, record.modDate);
  if (record.fileSize)
    insert->bind(3, qint64(*record.fileSize));
  else
    insert->bindNull(3);
  insert->bind(4, qint64(record.fileType));
  // An absent checksum is written as an empty byte array.
  insert->bind(5, record.checksum ? *record.checksum : QByteArray());
  insert->bind(6, qint64(m_generationNumber));
  insert->bind(7, qint64(record.parentID));
  bindDate(*insert, 8, record.photoDate);
  if (auto done = insert->exec(); !done)
    return done;
  // The new rowid is written back into the caller's record.
  record.databaseID = quint64(m_database->lastInsertRowId());
  return {};
}

RLResult<> KLChecksumDatabase::removeRecordForFilePath(const QString &path)
{
  if (!m_database)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The checksum database is not open")));
  RLResult<RLSqliteStatement *> removePrepared =
      m_database->prepare(QStringLiteral("DELETE FROM checksum_records WHERE filePath=?"));
  if (!removePrepared)
    return RLFailure(removePrepared.error());
  RLSqliteStatement *remove = *removePrepared;
  remove->bind(1, databaseKeyForFilePath(path));
  if (auto done = remove->exec(); !done)
    return done;
  return {};
}

RLResult<> KLChecksumDatabase::pruneObsoleteRecords()
{
  if (!m_database)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The checksum database is not open")));
  RLResult<RLSqliteStatement *> prunePrepared = m_database->prepare(
      QStringLiteral("DELETE FROM checksum_records WHERE generationNumber < ? AND NOT filePath LIKE '/%'"));
  if (!prunePrepared)
    return RLFailure(prunePrepared.error());
  RLSqliteStatement *prune = *prunePrepared;
  prune->bind(1, qint64(m_generationNumber));
  if (auto done = prune->exec(); !done)
    return done;
  return {};
}

RLResult<QSet<QString>> KLChecksumDatabase::allRecordedFilePaths()
{
  auto enumerator = recordEnumeratorRootedAtPath(std::nullopt);
  if (!enumerator)
    return RLFailure(enumerator.error());
  QSet<QString> paths;
  while (std::optional<KLChecksumRecord> record = (*enumerator)->nextObject())
    if (!record->filePath.isEmpty() && !leavesPackage(record->filePath))
      paths.insert(m_libraryPath + QLatin1Char('/') + record->filePath);
  return paths;
}

RLResult<std::unique_ptr<KLChecksumRecordEnumerator>>
KLChecksumDatabase::recordEnumeratorRootedAtPath(const std::optional<QString> &rootKey)
{
  if (!m_database)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The checksum database is not open")));
  // The enumerator holds a reference to this database, so it must not outlive it.
  auto enumerator = std::make_unique<KLChecksumRecordEnumerator>(*this, rootKey);
  return enumerator;
}

qint64 KLChecksumDatabase::checksumRecordCountForFileType(quint32 fileType)
{
  // A closed database or any SQL error also gives 0.
  if (!m_database)
    return 0;
  RLResult<RLSqliteStatement *> prepared = m_database->prepare(
      QStringLiteral("SELECT count(*) AS checksumRecordCount FROM checksum_records WHERE fileType=?"));
  if (!prepared)
    return 0;
  RLSqliteStatement *count = *prepared;
  count->bind(1, qint64(fileType));
  const qint64 result = count->step().value_or(false) ? count->int64(0) : 0;
  count->reset();
  return result;
}

RLResult<> KLChecksumDatabase::correctParentForFilePath(const QString &key, quint64 databaseID)
{
  if (!m_database)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The checksum database is not open")));
  qint64 parent = 0;
  const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
  // For example, "a/b/c.jpg" has the parent key "a/b". "c.jpg", and "/x" (slash at index 0), have
  // none, and their parent stays 0.
  const QString parentKey = slash > 0 ? key.left(slash) : QString();
  if (!parentKey.isEmpty()) {
    RLResult<RLSqliteStatement *> selectPrepared = m_database->prepare(QStringLiteral(
        "SELECT databaseID FROM checksum_records WHERE filePath=? ORDER BY generationNumber DESC LIMIT 1"));
    if (!selectPrepared)
      return RLFailure(selectPrepared.error());
    RLSqliteStatement *select = *selectPrepared;
    select->bind(1, parentKey);
    const RLResult<bool> row = select->step();
    // The parent's id comes from its latest generation; with no parent record the parent is 0.
    if (row && *row)
      parent = select->int64(0);
    // The statement is reset before any error return, so it can be reused.
    select->reset();
    if (!row)
      return RLFailure(row.error());
  }
  RLResult<RLSqliteStatement *> updatePrepared =
      m_database->prepare(QStringLiteral("UPDATE checksum_records SET parentID=? WHERE databaseID=?"));
  if (!updatePrepared)
    return RLFailure(updatePrepared.error());
  RLSqliteStatement *update = *updatePrepared;
  update->bind(1, parent);
  update->bind(2, qint64(databaseID));
  if (auto done = update->exec(); !done)
    return done;
  return {};
}

void KLChecksumDatabase::updateParentsIfNecessary()
{
  if (!m_database)
    return;
  RLResult<RLSqliteStatement *> prepared =
      m_database->prepare(QStringLiteral("SELECT count(*) FROM checksum_records WHERE parentID IS NULL"));
  if (!prepared)
    return;
  RLSqliteStatement *count = *prepared;
  const qint64 orphans = count->step().value_or(false) ? count->int64(0) : 0;
  count->reset();
  // The full pass runs only when some record has a NULL parentID.
  if (orphans < 1)
    return;
  QList<std::pair<QString, quint64>> rows;
  auto enumerator = recordEnumeratorRootedAtPath(std::nullopt);
  if (!enumerator)
    return;
  // All rows are read through the enumerator before any update runs inside the transaction.
  while (std::optional<KLChecksumRecord> record = (*enumerator)->nextObject())
    rows.append({record->filePath, record->databaseID});
  // Best effort: a parent left unset is corrected on a later open.
  const RLResult<> corrected = performTransaction([&]() -> RLResult<> {
    for (const auto &[key, id] : rows)
      if (const RLResult<> one = correctParentForFilePath(key, id); !one)
        RLLogManager::defaultManager().generalLogger()->logError(
            QStringLiteral("Could not correct the parent of %@: %@"), key, one.error().localizedDescription());
    return {};
  });
  if (!corrected)
    RLLogManager::defaultManager().generalLogger()->logError(
        QStringLiteral("Could not correct the checksum records' parents: %@"),
        corrected.error().localizedDescription());
}

// ------------------------------------------------------------------------------------------------------------------
// KLChecksumRecordEnumerator

KLChecksumRecordEnumerator::KLChecksumRecordEnumerator(KLChecksumDatabase &database, std::optional<QString> rootPath)
    : m_database(database), m_rootPath(std::move(rootPath))
{}

// Uses keyset paging: each page continues after the last (filePath, databaseID) seen, in that
// order. The named parameters are numbered by their first appearance. With a root they are :low=1,
// :high=2, :start=3, :last=4 and :lastID=5; without one, :last=1 and :lastID=2. The repeated :last
// shares its number, which is why the binding below counts up in this order.
RLResult<bool> KLChecksumRecordEnumerator::fillPage()
{
  // A closed database ends the enumeration as if no rows were left.
  if (!m_database.m_database)
    return false;
  QString where;
  if (!m_rootPath) {
    where = QStringLiteral("filePath IS NOT NULL");
  } else if (m_rootPath->isEmpty()) {
    // The package's own top level: keys of one component.
    where = QStringLiteral("filePath <> '' AND substr(filePath, 1, 1) <> '/' AND instr(filePath, '/') = 0");
  } else {
    // Direct children of the root key: a key range (using the key index) with no further "/".
    where = QStringLiteral("filePath > :low AND filePath < :high AND instr(substr(filePath, :start), '/') = 0");
  }
  const QString cursor =
      m_started ? QStringLiteral(" AND (filePath > :last OR (filePath = :last AND databaseID > :lastID))") : QString();
  const QString sql =
      QStringLiteral("SELECT %1 FROM checksum_records WHERE %2%3 ORDER BY filePath, databaseID LIMIT %4")
          .arg(kColumns, where, cursor)
          .arg(kPageSize);
  RLResult<RLSqliteStatement *> selectPrepared = m_database.m_database->prepare(sql);
  if (!selectPrepared)
    return RLFailure(selectPrepared.error());
  RLSqliteStatement *select = *selectPrepared;
  int index = 1;
  if (m_rootPath && !m_rootPath->isEmpty()) {
    // Example root "a": low "a/", high "a0" ('0' follows '/'), start 3. "a/x" passes because
    // substr from 3 is "x", while "a/x/y" does not.
    const QString prefix = *m_rootPath + QLatin1Char('/');
    select->bind(index++, prefix);
    select->bind(index++, *m_rootPath + QLatin1Char('0'));
    select->bind(index++, qint64(prefix.size() + 1));
  }
  if (m_started) {
    select->bind(index++, m_lastKey);
    select->bind(index++, qint64(m_lastID));
  }
  bool any = false;
  RLResult<> rows = select->forEachRow([&] {
    KLChecksumRecord record = recordFromRow(*select, std::nullopt);
    m_lastKey = record.filePath;
    m_lastID = record.databaseID;
    m_page.push_back(std::move(record));
    any = true;
  });
  if (!rows)
    return RLFailure(rows.error());
  // From now on, later pages add the cursor condition.
  m_started = true;
  return any;
}

std::optional<KLChecksumRecord> KLChecksumRecordEnumerator::nextObject()
{
  if (m_exhausted) {
    m_currentRecord.reset();
    return std::nullopt;
  }
  // With a root, the call after a directory record opens a sub-enumerator over that directory's
  // children. Those children are returned depth-first before the siblings continue; absolute keys
  // are never descended into.
  if (m_rootPath) {
    if (m_subEnumerator) {
      if (std::optional<KLChecksumRecord> record = m_subEnumerator->nextObject()) {
        m_currentRecord = record;
        return record;
      }
      m_subEnumerator.reset();
    } else if (m_currentRecord && m_currentRecord->isDirectory() &&
               !m_currentRecord->filePath.startsWith(QLatin1Char('/'))) {
      m_subEnumerator = std::make_unique<KLChecksumRecordEnumerator>(m_database, m_currentRecord->filePath);
      if (std::optional<KLChecksumRecord> record = m_subEnumerator->nextObject()) {
        m_currentRecord = record;
        return record;
      }
      m_subEnumerator.reset();
    }
  }
  if (m_page.empty()) {
    auto filled = fillPage();
    // A query error is logged and ends the enumeration for good, just like an empty page.
    if (!filled) {
      RLLogManager::defaultManager().generalLogger()->logError(
          QStringLiteral("Error occurred in KLChecksumRecordEnumerator: %@"), filled.error().localizedDescription());
      m_exhausted = true;
      m_currentRecord.reset();
      return std::nullopt;
    }
    if (!*filled) {
      m_exhausted = true;
      m_currentRecord.reset();
      return std::nullopt;
    }
  }
  // The returned record is kept so the next call can tell whether to descend into it.
  m_currentRecord = std::move(m_page.front());
  m_page.pop_front();
  return m_currentRecord;
}

} // namespace velmora
