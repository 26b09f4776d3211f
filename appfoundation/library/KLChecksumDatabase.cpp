#include "appfoundation/library/KLChecksumDatabase.h"

#include "appfoundation/library/KLLibraryHelpers.h"
#include "appfoundation/library/KLPhotoAppType.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/SqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

namespace velmora {

using photolibrary::SqliteDatabase;
using photolibrary::SqliteStatement;
using photolibrary::SqliteTransaction;

namespace {

const QString kColumns =
    QStringLiteral("filePath, modDate, fileSize, checksum, fileType, databaseID, parentID, photoDate");
constexpr int kPageSize = 500;

RLError noRecordError()
{
  return RLError(KLLibraryErrorDomain, KLLibraryErrorNoChecksumRecord);
}

template <class T>
RLResult<T> failed(const RLError &error)
{
  return RLFailure(error.isNull() ? RLError::errorWithDescription(QStringLiteral("Checksum database error")) : error);
}

// The current row of a statement over kColumns.
KLChecksumRecord recordFromRow(const SqliteStatement &row, const std::optional<QString> &filePath)
{
  KLChecksumRecord record;
  record.filePath = filePath ? *filePath : row.text(0);
  if (!row.isNull(1))
    record.modDate = photolibrary::dateFromReferenceSeconds(row.real(1));
  if (!row.isNull(2))
    record.fileSize = quint64(row.int64(2));
  if (!row.isNull(3))
    record.checksum = row.blob(3);
  record.fileType = quint32(row.int64(4));
  record.databaseID = quint64(row.int64(5));
  record.parentID = quint64(row.int64(6));
  if (!row.isNull(7))
    record.photoDate = photolibrary::dateFromReferenceSeconds(row.real(7));
  return record;
}

void bindDate(SqliteStatement &statement, int index, const std::optional<QDateTime> &date)
{
  if (date && date->isValid())
    statement.bind(index, photolibrary::referenceSecondsFromDate(*date));
  else
    statement.bindNull(index);
}

// A key that would name something outside the package when joined to it.
bool leavesPackage(const QString &key)
{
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

KLChecksumDatabase::KLChecksumDatabase(const QUrl &libraryURL)
    : m_libraryURL(libraryURL), m_libraryPath(QDir::cleanPath(KLPathOfURL(libraryURL))),
      m_databasePath(KLPathOfURL(checksumDatabaseURLForLibraryURL(libraryURL)))
{}

KLChecksumDatabase::~KLChecksumDatabase() = default;

RLResult<> KLChecksumDatabase::createSchema()
{
  RLError error;
  for (const QString &sql :
       {QStringLiteral("CREATE TABLE checksum_records (databaseID INTEGER PRIMARY KEY, parentID INTEGER, filePath "
                       "VARCHAR, modDate DOUBLE, fileSize INTEGER, fileType INTEGER, checksum BLOB, generationNumber "
                       "INTEGER, photoDate DOUBLE)"),
        QStringLiteral("CREATE INDEX checksum_records_by_path ON checksum_records (filePath)"),
        QStringLiteral("CREATE INDEX checksum_records_by_parent ON checksum_records (parentID)"),
        QStringLiteral("CREATE TABLE version (primaryKey  INTEGER PRIMARY KEY, versionNumber INTEGER)")})
    if (!m_database->execute(sql, &error))
      return RLFailure(error);
  for (const auto &[key, value] : {std::pair<qint64, qint64>{1, schemaVersion}, std::pair<qint64, qint64>{2, 0}}) {
    SqliteStatement *insert = m_database->prepare(
        QStringLiteral("INSERT OR REPLACE INTO version (primaryKey, versionNumber) VALUES (?, ?)"), &error);
    if (!insert)
      return RLFailure(error);
    insert->bind(1, key);
    insert->bind(2, value);
    if (!insert->exec())
      return failed<void>(insert->error());
  }
  return {};
}

RLResult<> KLChecksumDatabase::openDatabase()
{
  closeDatabase();
  RLError error;
  bool created = false;
  for (int attempt = 0; attempt < 2 && !m_database; ++attempt) {
    if (!QFileInfo::exists(m_databasePath)) {
      m_database = SqliteDatabase::open(m_databasePath, SqliteDatabase::Mode::Create, &error);
      if (!m_database)
        return RLFailure(error);
      if (auto schema = createSchema(); !schema) {
        closeDatabase();
        return schema;
      }
      // A new file runs at generation 0; one made again after an outdated file was removed reads its generation.
      created = attempt == 0;
      break;
    }
    m_database = SqliteDatabase::open(m_databasePath, SqliteDatabase::Mode::ReadWrite, &error);
    if (!m_database)
      return RLFailure(error);
    std::optional<qint64> version;
    if (m_database->tableExists(QStringLiteral("version"))) {
      SqliteStatement *select =
          m_database->prepare(QStringLiteral("SELECT versionNumber FROM version WHERE primaryKey=1"), &error);
      if (select && select->step())
        version = select->int64(0);
      if (select)
        select->reset();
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
    for (const QString &suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
      QFile file(m_databasePath + suffix);
      if (file.exists() && !file.remove())
        return RLFailure(RLPOSIXErrorWithPath(EACCES, file.fileName()));
    }
  }
  if (!m_database)
    return RLFailure(
        RLError::errorWithDescription(QStringLiteral("Could not open the checksum database %1").arg(m_databasePath)));
  // One row per key and generation. An older file may hold repeats: the newest of each stays.
  if (!m_database->execute(
          QStringLiteral("DELETE FROM checksum_records WHERE databaseID NOT IN (SELECT max(databaseID) "
                         "FROM checksum_records GROUP BY filePath, generationNumber)"),
          &error) ||
      !m_database->execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS checksum_records_by_path_and_generation "
                                          "ON checksum_records (filePath, generationNumber)"),
                           &error)) {
    closeDatabase();
    return RLFailure(error);
  }
  if (created) {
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
  RLError error;
  SqliteStatement *select =
      m_database->prepare(QStringLiteral("SELECT versionNumber FROM version WHERE primaryKey=2"), &error);
  if (!select)
    return RLFailure(error);
  if (select->step())
    m_generationNumber = quint64(select->int64(0)) + 1;
  else if (!select->error().isNull())
    return RLFailure(select->error());
  else
    m_generationNumber = 1;
  select->reset();
  SqliteStatement *update =
      m_database->prepare(QStringLiteral("UPDATE version SET versionNumber=? WHERE primaryKey=2"), &error);
  if (!update)
    return RLFailure(error);
  update->bind(1, qint64(m_generationNumber));
  if (!update->exec())
    return failed<void>(update->error());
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
  SqliteTransaction transaction(*m_database);
  RLError error;
  if (!transaction.begin(&error))
    return RLFailure(error);
  if (auto result = body(); !result)
    return result;
  if (!transaction.commit(&error))
    return RLFailure(error);
  return {};
}

QString KLChecksumDatabase::databaseKeyForFilePath(const QString &path) const
{
  const QString clean = QDir::cleanPath(path);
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
  RLError error;
  SqliteStatement *select =
      m_database->prepare(QStringLiteral("SELECT %1 FROM checksum_records WHERE filePath=? ORDER BY "
                                         "generationNumber DESC, databaseID DESC LIMIT 1")
                              .arg(kColumns),
                          &error);
  if (!select)
    return RLFailure(error);
  select->bind(1, databaseKeyForFilePath(path));
  if (!select->step()) {
    const RLError stepError = select->error();
    select->reset();
    return RLFailure(stepError.isNull() ? noRecordError() : stepError);
  }
  KLChecksumRecord record = recordFromRow(*select, path);
  select->reset();
  return record;
}

RLResult<> KLChecksumDatabase::updateWithChecksumRecord(KLChecksumRecord &record)
{
  if (!m_database)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The checksum database is not open")));
  RLError error;
  SqliteStatement *insert = m_database->prepare(
      QStringLiteral("INSERT OR REPLACE INTO checksum_records (filePath, modDate, fileSize, fileType, checksum, "
                     "generationNumber, parentID, photoDate) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
      &error);
  if (!insert)
    return RLFailure(error);
  insert->bind(1, databaseKeyForFilePath(record.filePath));
  bindDate(*insert, 2, record.modDate);
  if (record.fileSize)
    insert->bind(3, qint64(*record.fileSize));
  else
    insert->bindNull(3);
  insert->bind(4, qint64(record.fileType));
  insert->bind(5, record.checksum ? *record.checksum : QByteArray());
  insert->bind(6, qint64(m_generationNumber));
  insert->bind(7, qint64(record.parentID));
  bindDate(*insert, 8, record.photoDate);
  if (!insert->exec())
    return failed<void>(insert->error());
  record.databaseID = quint64(m_database->lastInsertRowId());
  return {};
}

RLResult<> KLChecksumDatabase::removeRecordForFilePath(const QString &path)
{
  if (!m_database)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The checksum database is not open")));
  RLError error;
  SqliteStatement *remove =
      m_database->prepare(QStringLiteral("DELETE FROM checksum_records WHERE filePath=?"), &error);
  if (!remove)
    return RLFailure(error);
  remove->bind(1, databaseKeyForFilePath(path));
  if (!remove->exec())
    return failed<void>(remove->error());
  return {};
}

RLResult<> KLChecksumDatabase::pruneObsoleteRecords()
{
  if (!m_database)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The checksum database is not open")));
  RLError error;
  SqliteStatement *prune = m_database->prepare(
      QStringLiteral("DELETE FROM checksum_records WHERE generationNumber < ? AND NOT filePath LIKE '/%'"), &error);
  if (!prune)
    return RLFailure(error);
  prune->bind(1, qint64(m_generationNumber));
  if (!prune->exec())
    return failed<void>(prune->error());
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
  auto enumerator = std::make_unique<KLChecksumRecordEnumerator>(*this, rootKey);
  return enumerator;
}

qint64 KLChecksumDatabase::checksumRecordCountForFileType(quint32 fileType)
{
  if (!m_database)
    return 0;
  RLError error;
  SqliteStatement *count = m_database->prepare(
      QStringLiteral("SELECT count(*) AS checksumRecordCount FROM checksum_records WHERE fileType=?"), &error);
  if (!count)
    return 0;
  count->bind(1, qint64(fileType));
  const qint64 result = count->step() ? count->int64(0) : 0;
  count->reset();
  return result;
}

RLResult<> KLChecksumDatabase::correctParentForFilePath(const QString &key, quint64 databaseID)
{
  if (!m_database)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The checksum database is not open")));
  RLError error;
  qint64 parent = 0;
  const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
  const QString parentKey = slash > 0 ? key.left(slash) : QString();
  if (!parentKey.isEmpty()) {
    SqliteStatement *select = m_database->prepare(
        QStringLiteral(
            "SELECT databaseID FROM checksum_records WHERE filePath=? ORDER BY generationNumber DESC LIMIT 1"),
        &error);
    if (!select)
      return RLFailure(error);
    select->bind(1, parentKey);
    if (select->step())
      parent = select->int64(0);
    const RLError stepError = select->error();
    select->reset();
    if (!stepError.isNull())
      return RLFailure(stepError);
  }
  SqliteStatement *update =
      m_database->prepare(QStringLiteral("UPDATE checksum_records SET parentID=? WHERE databaseID=?"), &error);
  if (!update)
    return RLFailure(error);
  update->bind(1, parent);
  update->bind(2, qint64(databaseID));
  if (!update->exec())
    return failed<void>(update->error());
  return {};
}

void KLChecksumDatabase::updateParentsIfNecessary()
{
  if (!m_database)
    return;
  RLError error;
  SqliteStatement *count =
      m_database->prepare(QStringLiteral("SELECT count(*) FROM checksum_records WHERE parentID IS NULL"), &error);
  if (!count)
    return;
  const qint64 orphans = count->step() ? count->int64(0) : 0;
  count->reset();
  if (orphans < 1)
    return;
  QList<std::pair<QString, quint64>> rows;
  auto enumerator = recordEnumeratorRootedAtPath(std::nullopt);
  if (!enumerator)
    return;
  while (std::optional<KLChecksumRecord> record = (*enumerator)->nextObject())
    rows.append({record->filePath, record->databaseID});
  (void)performTransaction([&]() -> RLResult<> {
    for (const auto &[key, id] : rows)
      (void)correctParentForFilePath(key, id);
    return {};
  });
}

// ------------------------------------------------------------------------------------------------------------------
// KLChecksumRecordEnumerator

KLChecksumRecordEnumerator::KLChecksumRecordEnumerator(KLChecksumDatabase &database, std::optional<QString> rootPath)
    : m_database(database), m_rootPath(std::move(rootPath))
{}

RLResult<bool> KLChecksumRecordEnumerator::fillPage()
{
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
  RLError error;
  SqliteStatement *select = m_database.m_database->prepare(sql, &error);
  if (!select)
    return RLFailure(error);
  int index = 1;
  if (m_rootPath && !m_rootPath->isEmpty()) {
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
  while (select->step()) {
    KLChecksumRecord record = recordFromRow(*select, std::nullopt);
    m_lastKey = record.filePath;
    m_lastID = record.databaseID;
    m_page.push_back(std::move(record));
    any = true;
  }
  const RLError stepError = select->error();
  select->reset();
  if (!stepError.isNull())
    return RLFailure(stepError);
  m_started = true;
  return any;
}

std::optional<KLChecksumRecord> KLChecksumRecordEnumerator::nextObject()
{
  if (m_exhausted) {
    m_currentRecord.reset();
    return std::nullopt;
  }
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
  m_currentRecord = std::move(m_page.front());
  m_page.pop_front();
  return m_currentRecord;
}

} // namespace velmora
