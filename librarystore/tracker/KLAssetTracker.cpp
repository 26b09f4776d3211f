/*
 * Keeps a SQLite book of the assets that a transfer between photo libraries handles: one row per
 * asset with its status and result, one row of report metadata and a row for each library
 * involved. All SQL runs through a shared Connection whose recursive mutex serialises its use,
 * while m_mutex guards the tracker's own properties and the pointer to that Connection. A reset
 * closes the old Connection and swaps in a new one, so callers holding the old one find a closed
 * database rather than a freed one. Writes go through single statements, performInTransaction or a
 * WriteBatch that commits every N rows. Reads go through decoded enumerations, counts made by
 * KLAssetTrackerEnumerator, or a stepwise Iterator whose statement the Connection owns so that a
 * reset can finalise it.
 */
#include "librarystore/tracker/KLAssetTracker.h"

#include "foundation/core/RLReferenceDate.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/files/RLFileManager.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/store/KLLibraryStore.h"
#include "librarystore/tracker/KLAssetTrackerEnumerator.h"
#include "librarystore/tracker/KLReportMetadata.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <unordered_map>

namespace velmora {

// These names are also written inline in schemaStatements and in several statements below;
// renaming one means changing all of them.
const QString KLAssetTracker::assetTableName = QStringLiteral("assets");
const QString KLAssetTracker::reportMetadataTableName = QStringLiteral("reportMedatata");
const QString KLAssetTracker::libraryInfoTableName = QStringLiteral("libraryInfo");

// The connection and the lock that serialises its use: the SQLite layer's connections belong to one thread at a
// time, while a tracker is written by a task and read by the interface. The lock is recursive so that a handler of
// an enumeration may write through the same tracker.
struct KLAssetTracker::Connection
{
  std::recursive_mutex mutex;
  // Set to null when a reset closes it. openConnection and Iterator::next then report a closed or
  // reset database.
  std::unique_ptr<RLSqliteDatabase> database;
  // The open statements of living iterators, by iterator: finalised before the database closes on a reset.
  std::unordered_map<const void *, std::unique_ptr<RLSqliteStatement>> iteratorStatements;
};

namespace {

using Lock = std::unique_lock<std::recursive_mutex>;

// Declared in the order the records code their keys; declaring an existing table leaves it and its rows alone.
const QStringList &schemaStatements()
{
  // openDatabase runs these in this order on every open. The index refers to the assets table, so
  // it must follow that table's creation.
  static const QStringList statements = {
      QStringLiteral("CREATE TABLE IF NOT EXISTS reportMedatata (operationType INTEGER NOT NULL, operationSubtype "
                     "INTEGER, settings TEXT NOT NULL, lastCompletedStage INTEGER NOT NULL, wasCancelled INTEGER NOT "
                     "NULL, startDate REAL NOT NULL, endDate REAL, error TEXT, version INTEGER NOT NULL)"),
      QStringLiteral("CREATE TABLE IF NOT EXISTS assets (libraryIdentifier TEXT NOT NULL, uuid TEXT NOT NULL, "
                     "assetMediaType INTEGER NOT NULL, name TEXT, filename TEXT NOT NULL, date REAL, localFilePath "
                     "TEXT, status INTEGER NOT NULL, result INTEGER NOT NULL, resultDescription TEXT, PRIMARY KEY "
                     "(libraryIdentifier, uuid)) WITHOUT ROWID"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS assets_libraryIdentifier_status ON assets (libraryIdentifier, "
                     "status)"),
      QStringLiteral("CREATE TABLE IF NOT EXISTS libraryInfo (libraryIdentifier TEXT NOT NULL, libraryName TEXT NOT "
                     "NULL, libraryPath TEXT NOT NULL, storeType TEXT NOT NULL, photoCount INTEGER NOT NULL, "
                     "videoCount INTEGER NOT NULL)"),
  };
  return statements;
}

// SQLite's companions of a database file: rollback journal, write-ahead log and its index.
const QStringList &companionSuffixes()
{
  static const QStringList suffixes = {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")};
  return suffixes;
}

RLError decodingError(const QString &description)
{
  return RLError::cocoaError(4864, description);
}

// This order is the column order of every SELECT built from it and of positions 1 to 10 bound in
// addOrUpdate. rowByName pairs names with columns by position.
const QStringList &assetColumnNames()
{
  static const QStringList names = {
      "libraryIdentifier", "uuid", "assetMediaType", "name", "filename", "date", "localFilePath", "status", "result",
      "resultDescription"};
  return names;
}

const QStringList &reportMetadataColumnNames()
{
  // rowByName keys report-metadata rows by these names before KLReportMetadata::decode reads them.
  static const QStringList names = {"operationType", "operationSubtype", "settings", "lastCompletedStage",
                                    "wasCancelled",  "startDate",        "endDate",  "error",
                                    "version"};
  return names;
}

const QStringList &libraryInfoColumnNames()
{
  // Keys each libraryInfo row for KLReportLibraryInfoDecode. loadStoredLibraryInfos selects the
  // columns in this order.
  static const QStringList names = {"libraryIdentifier", "libraryName", "libraryPath",
                                    "storeType",         "photoCount",  "videoCount"};
  return names;
}

QString selectAll(const QStringList &columns, const QString &table)
{
  // For example, columns a and b with table t give "SELECT a, b FROM t".
  return QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") + table;
}

// A row whose columns are `names`, in that order, keyed by name (NULL as a null QVariant).
QVariantMap rowByName(const RLSqliteStatement &statement, const QStringList &names)
{
  QVariantMap row;
  // Takes the smaller of the two counts. With three columns and six names, for example, the map
  // gets three keys and nothing is read past the last column.
  const int count = std::min(statement.columnCount(), int(names.size()));
  for (int column = 0; column < count; ++column)
    row.insert(names.at(column), statement.value(column));
  return row;
}

RLResult<KLAssetTrackingInfo> decodeTrackingInfo(const RLSqliteStatement &statement)
{
  // The count is checked first because rowByName would otherwise drop columns silently.
  if (statement.columnCount() != assetColumnNames().size())
    return RLFailure(decodingError(QStringLiteral("A row of the asset tracker has %1 columns, not %2")
                                       .arg(statement.columnCount())
                                       .arg(assetColumnNames().size())));
  const QVariantMap row = rowByName(statement, assetColumnNames());
  const auto required = [&](const QString &key) -> RLResult<QVariant> {
    const QVariant value = row.value(key);
    if (!value.isValid() || value.isNull())
      return RLFailure(RLError::cocoaError(4865, QStringLiteral("No value associated with key \"%1\"").arg(key)));
    return value;
  };
  const auto optionalText = [&](const QString &key) -> std::optional<QString> {
    const QVariant value = row.value(key);
    if (!value.isValid() || value.isNull())
      return std::nullopt;
    return value.toString();
  };
  KLAssetTrackingInfo info;
  // Every NOT NULL key is checked before any value is converted, so the error names the first
  // missing key in this order.
  for (const QString &key :
       {QStringLiteral("libraryIdentifier"), QStringLiteral("uuid"), QStringLiteral("assetMediaType"),
        QStringLiteral("filename"), QStringLiteral("status"), QStringLiteral("result")}) {
    if (auto value = required(key); !value)
      return RLFailure(value.error());
  }
  info.libraryIdentifier = row.value(QStringLiteral("libraryIdentifier")).toString();
  info.uuid = row.value(QStringLiteral("uuid")).toString();
  info.assetMediaType = PHAssetMediaType(row.value(QStringLiteral("assetMediaType")).toLongLong());
  info.name = optionalText(QStringLiteral("name"));
  info.filename = row.value(QStringLiteral("filename")).toString();
  const QVariant date = row.value(QStringLiteral("date"));
  if (date.isValid() && !date.isNull()) {
    // Dates are stored as seconds from the reference date. A stored value that cannot become a
    // date fails the whole row rather than leaving the date empty.
    info.date = RLDateFromReferenceSeconds(date.toDouble());
    if (!info.date)
      return RLFailure(decodingError(QStringLiteral("Invalid date %1 for key \"date\"").arg(date.toDouble())));
  }
  info.localFilePath = optionalText(QStringLiteral("localFilePath"));
  const qint64 status = row.value(QStringLiteral("status")).toLongLong();
  const auto assetStatus = KLAssetStatusFromRawValue(status);
  // A stored number with no matching status fails the decode, and with it any enumeration that
  // reads this row; the same holds for the result below.
  if (!assetStatus)
    return RLFailure(
        decodingError(QStringLiteral("Cannot initialize KLAssetStatus from invalid Int64 value %1").arg(status)));
  info.status = *assetStatus;
  const qint64 result = row.value(QStringLiteral("result")).toLongLong();
  const auto assetResult = KLAssetResultFromRawValue(result);
  if (!assetResult)
    return RLFailure(
        decodingError(QStringLiteral("Cannot initialize KLAssetResult from invalid Int64 value %1").arg(result)));
  info.result = *assetResult;
  info.resultDescription = optionalText(QStringLiteral("resultDescription"));
  return info;
}

RLError closedError()
{
  return RLError::errorWithDescription(QStringLiteral("The asset tracker database is closed"));
}

// A statement of its own with the query's values bound.
RLResult<std::unique_ptr<RLSqliteStatement>> prepareQuery(RLSqliteDatabase &database, const KLAssetQuery &query)
{
  auto statement = database.prepareUncached(query.statement);
  if (!statement)
    return RLFailure(statement.error());
  // Positions are one-based: argument i goes to placeholder i + 1, in the order makeAssetQuery
  // appended the arguments.
  for (int i = 0; i < query.arguments.size(); ++i)
    (*statement)->bindVariant(i + 1, query.arguments.at(i));
  return statement;
}

QVariant optionalValue(const std::optional<QString> &text)
{
  // An absent text becomes an empty QVariant rather than an empty string.
  return text ? QVariant(*text) : QVariant();
}

} // namespace

QString KLAssetTracker::assetColumns()
{
  // There is no FROM clause, so callers add their own FROM and WHERE, as assetInfo does.
  return QStringLiteral("SELECT ") + assetColumnNames().join(QStringLiteral(", "));
}

QString KLAssetQuery::description() const
{
  QStringList values;
  for (const QVariant &argument : arguments)
    values << argument.toString();
  // Meant for log messages: values are joined unquoted, as in "... WHERE uuid=? [u1]", so the text
  // cannot be run as SQL.
  return statement + QStringLiteral(" [") + values.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// ----- Opening -----

KLAssetTracker::KLAssetTracker(QUrl url, KLLibraryStoreGroup group, std::shared_ptr<RLLogger> logger)
    : m_url(std::move(url)), m_libraryStoreGroup(std::move(group)), m_logger(std::move(logger))
{}

KLAssetTracker::~KLAssetTracker() = default;

RLResult<std::shared_ptr<KLAssetTracker>> KLAssetTracker::create(const QUrl &url,
                                                                 const std::optional<KLLibraryStoreGroup> &group,
                                                                 std::shared_ptr<RLLogger> logger)
{
  // Owned by a shared pointer from the start, because the enumerators and iterators take
  // shared_from_this.
  std::shared_ptr<KLAssetTracker> tracker(
      new KLAssetTracker(url, group.value_or(KLLibraryStoreGroup()), std::move(logger)));
  if (auto opened = tracker->openDatabase(); !opened)
    return RLFailure(opened.error());
  // Without a group, the library infos stored by an earlier run are loaded, so a tracker reopened
  // from disk describes the libraries it was filled for.
  if (!group) {
    if (auto loaded = tracker->loadStoredLibraryInfos(); !loaded)
      return RLFailure(loaded.error());
  }
  return tracker;
}

RLResult<> KLAssetTracker::openDatabase()
{
  const QString path = m_url.toLocalFile();
  const QString folder = QFileInfo(path).absolutePath();
  // The folder is created only when the database file is missing.
  if (!QFileInfo::exists(path)) {
    if (auto made = RLFileManager::rl_currentThreadFileManager().rl_createDirectoryAtPath(folder); !made)
      return RLFailure(made.error());
  }
  auto database = RLSqliteDatabase::open(path, RLSqliteDatabase::Mode::Create);
  if (!database)
    return RLFailure(database.error());
  // The write-ahead log makes each row's commit cheap; its companions are removed with the file on reset. With the
  // log, synchronous=NORMAL flushes at checkpoints only: a crash of the program loses nothing committed, a power
  // loss at most the last commits, never the file's consistency. A power loss interrupts the transfer these books
  // follow anyway, so losing its last rows is accepted rather than a flush for every commit.
  for (const QString &pragma : {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL")})
    if (auto set = (*database)->execute(pragma); !set)
      return RLFailure(set.error());
  // Runs on every open; IF NOT EXISTS keeps existing tables and their rows.
  for (const QString &statement : schemaStatements())
    if (auto made = (*database)->execute(statement); !made)
      return RLFailure(made.error());
  // The Connection is fully set up before it is published under m_mutex, so no thread sees a
  // half-opened database.
  auto connection = std::make_shared<Connection>();
  connection->database = std::move(*database);
  std::lock_guard lock(m_mutex);
  m_connection = std::move(connection);
  return {};
}

std::shared_ptr<KLAssetTracker::Connection> KLAssetTracker::connection() const
{
  std::lock_guard lock(m_mutex);
  // A copy of the pointer is returned, so the Connection outlives a concurrent reset while the
  // caller still uses it.
  return m_connection;
}

RLResult<std::shared_ptr<KLAssetTracker::Connection>> KLAssetTracker::openConnection() const
{
  auto connection = this->connection();
  // Fails as closed before the first open, and when a reset could not reopen the file.
  if (!connection || !connection->database)
    return RLFailure(closedError());
  return connection;
}

RLResult<> KLAssetTracker::loadStoredLibraryInfos()
{
  std::vector<KLReportLibraryInfo> infos;
  const auto connection = this->connection();
  {
    Lock lock(connection->mutex);
    auto statement = connection->database->prepare(selectAll(libraryInfoColumnNames(), libraryInfoTableName));
    if (!statement)
      return RLFailure(statement.error());
    RLError failure;
    // forEachRow cannot stop early here, so after the first decode failure later rows are skipped
    // and that first error is returned.
    auto walked = (*statement)->forEachRow([&] {
      if (!failure.isNull())
        return;
      auto info = KLReportLibraryInfoDecode(rowByName(**statement, libraryInfoColumnNames()));
      if (!info)
        failure = info.error();
      else
        infos.push_back(*info);
    });
    if (!walked)
      return RLFailure(walked.error());
    if (!failure.isNull())
      return RLFailure(failure);
  }
  KLLibraryDescriptorGroup group;
  // Sources keep their stored order. The first non-source row becomes the destination, and any
  // later ones are ignored.
  for (const KLReportLibraryInfo &info : infos) {
    if (info.storeType == KLLibraryStoreType::source)
      group.sourceDescriptors.append(info.libraryDescriptor);
    else if (!group.destinationDescriptor)
      group.destinationDescriptor = info.libraryDescriptor;
  }
  // Both fields are set together. While set, they take precedence over the in-memory group in
  // libraryDescriptorGroup and reportLibraryInfos.
  std::lock_guard lock(m_mutex);
  m_storedLibraryInfos = std::move(infos);
  m_storedLibraryDescriptorGroup = std::move(group);
  return {};
}

RLResult<> KLAssetTracker::resetDatabase()
{
  const QString path = m_url.toLocalFile();
  {
    // Wait for statements running on the old connection, then close it.
    const auto old = connection();
    if (old) {
      // Taking the old connection's lock waits for any statement, enumeration or write batch that
      // holds it. Iterator statements are finalised before the database closes, and their later
      // next() calls end with an error.
      Lock lock(old->mutex);
      old->iteratorStatements.clear();
      old->database.reset();
    }
    std::lock_guard lock(m_mutex);
    m_connection.reset();
  }
  auto &fileManager = RLFileManager::rl_currentThreadFileManager();
  if (QFileInfo::exists(path)) {
    if (auto removed = fileManager.removeItemAtPath(path); !removed)
      return RLFailure(removed.error());
  }
  // A journal or log left beside the new file would be replayed into it.
  for (const QString &suffix : companionSuffixes()) {
    const QString companion = path + suffix;
    // isSymLink also catches a dangling link, for which exists() is false.
    if (QFileInfo::exists(companion) || QFileInfo(companion).isSymLink())
      if (auto removed = fileManager.removeItemAtPath(companion); !removed)
        return RLFailure(removed.error());
  }
  // If reopening fails, m_connection stays null and every later call fails as closed.
  return openDatabase();
}

// ----- Properties -----

KLLibraryStoreGroup KLAssetTracker::libraryStoreGroup() const
{
  std::lock_guard lock(m_mutex);
  return m_libraryStoreGroup;
}

std::shared_ptr<RLLogger> KLAssetTracker::logger() const
{
  std::lock_guard lock(m_mutex);
  return m_logger;
}

void KLAssetTracker::setLogger(std::shared_ptr<RLLogger> logger)
{
  std::lock_guard lock(m_mutex);
  m_logger = std::move(logger);
}

bool KLAssetTracker::isLightweight() const
{
  // Only stored and returned here. Like the other properties, it is guarded by m_mutex, so it may
  // be read from any thread.
  std::lock_guard lock(m_mutex);
  return m_isLightweight;
}

void KLAssetTracker::setIsLightweight(bool isLightweight)
{
  std::lock_guard lock(m_mutex);
  m_isLightweight = isLightweight;
}

KLLibraryDescriptorGroup KLAssetTracker::libraryDescriptorGroup() const
{
  std::lock_guard lock(m_mutex);
  if (m_storedLibraryDescriptorGroup)
    return *m_storedLibraryDescriptorGroup;
  return m_libraryStoreGroup.libraryDescriptorGroup();
}

std::vector<KLReportLibraryInfo> KLAssetTracker::reportLibraryInfos() const
{
  std::lock_guard lock(m_mutex);
  if (m_storedLibraryInfos)
    return *m_storedLibraryInfos;
  return m_libraryStoreGroup.reportLibraryInfos();
}

QVariantMap KLAssetTracker::debugDictionary() const
{
  QVariantMap dictionary{
      {QStringLiteral("__self__"), QStringLiteral("<KLAssetTracker: 0x%1>").arg(quintptr(this), 0, 16)},
      {QStringLiteral("path"), m_url.toLocalFile()},
  };
  // The accessor is called rather than the field read, so the copy is taken under m_mutex.
  dictionary.insert(QStringLiteral("libraryStoreGroup"), libraryStoreGroup().debugDictionary());
  return dictionary;
}

QString KLAssetTracker::description() const
{
  return QString::fromUtf8(
      QJsonDocument(QJsonObject::fromVariantMap(debugDictionary())).toJson(QJsonDocument::Indented));
}

// ----- Writing -----

RLResult<> KLAssetTracker::performInTransaction(const std::function<RLResult<>()> &block)
{
  auto opened = openConnection();
  if (!opened)
    return RLFailure(opened.error());
  const auto connection = *opened;
  // The lock is held across begin, block and commit. The block's own writes lock the same
  // recursive mutex again on this thread and so join this transaction, while other threads wait.
  Lock lock(connection->mutex);
  RLSqliteTransaction transaction(*connection->database);
  if (auto begun = transaction.begin(); !begun)
    return begun;
  if (RLResult<> result = block(); !result)
    return result; // rolled back when the transaction goes
  return transaction.commit();
}

KLAssetTracker::WriteBatch::WriteBatch(std::shared_ptr<KLAssetTracker> tracker, int rowsPerTransaction)
    : m_tracker(std::move(tracker)), m_rowsPerTransaction(std::max(1, rowsPerTransaction))
{}

KLAssetTracker::WriteBatch::~WriteBatch()
{
  // Commits any open transaction. A failure can only be logged here.
  if (auto finished = finish(); !finished)
    if (const auto logger = m_tracker->logger())
      logger->logError(QStringLiteral("Could not commit rows of the asset tracker: %@"),
                       finished.error().localizedDescription());
}

RLResult<> KLAssetTracker::WriteBatch::write(const std::function<RLResult<>()> &block)
{
  // The first write of a batch, or the first after a commit, locks the connection and opens a
  // transaction. The lock stays held between writes, so other threads wait until the batch
  // commits.
  if (!m_lock.owns_lock()) {
    m_connection = m_tracker->connection();
    if (!m_connection || !m_connection->database)
      return RLFailure(closedError());
    m_lock = std::unique_lock<std::recursive_mutex>(m_connection->mutex);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so a conflict fails here and not at a
    // later statement.
    if (auto begun = m_connection->database->execute(QStringLiteral("BEGIN IMMEDIATE")); !begun) {
      m_lock.unlock();
      return begun;
    }
    m_rows = 0;
  }
  RLResult<> written = block();
  // The row counts even when the block failed. With 100 rows per transaction, for example, the
  // 100th write commits and unlocks, and the 101st begins a new transaction.
  if (++m_rows >= m_rowsPerTransaction)
    if (auto committed = finish(); !committed && written)
      return committed;
  return written;
}

RLResult<> KLAssetTracker::WriteBatch::finish()
{
  if (!m_lock.owns_lock())
    return {};
  RLResult<> committed = m_connection->database->execute(QStringLiteral("COMMIT"));
  // After a failed COMMIT, the transaction is rolled back so the connection is not left inside it.
  // The rollback's own result is ignored.
  if (!committed)
    (void)m_connection->database->execute(QStringLiteral("ROLLBACK"));
  // Once unlocked, the next write begins a new transaction.
  m_lock.unlock();
  return committed;
}

RLResult<> KLAssetTracker::writeRow(const QString &verb, const QString &table,
                                    const std::vector<std::pair<QString, QVariant>> &row)
{
  // The statement follows the row's column order. For example, verb INSERT, table libraryInfo and
  // columns a and b give "INSERT INTO libraryInfo (a, b) VALUES (?, ?)".
  QStringList columns;
  QStringList placeholders;
  for (const auto &column : row) {
    columns << column.first;
    placeholders << QStringLiteral("?");
  }
  // Column names come from the records' fixed coding keys, never from outside.
  const QString sql = verb + QStringLiteral(" INTO ") + table + QStringLiteral(" (") +
                      columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                      placeholders.join(QStringLiteral(", ")) + QLatin1Char(')');
  auto opened = openConnection();
  if (!opened)
    return RLFailure(opened.error());
  const auto connection = *opened;
  Lock lock(connection->mutex);
  auto statement = connection->database->prepare(sql);
  if (!statement)
    return RLFailure(statement.error());
  for (int i = 0; i < int(row.size()); ++i)
    (*statement)->bindVariant(i + 1, row[size_t(i)].second);
  return (*statement)->exec();
}

RLResult<> KLAssetTracker::updateReportMetadata(const KLReportMetadata &metadata)
{
  // Encoded before the transaction, so an encoding failure leaves the table untouched.
  auto row = metadata.encoded();
  if (!row)
    return RLFailure(row.error());
  return performInTransaction([&]() -> RLResult<> {
    const auto connection = this->connection();
    // The table keeps at most one row: it is emptied and the new row inserted in the same
    // transaction.
    if (auto cleared = connection->database->execute(QStringLiteral("DELETE FROM reportMedatata")); !cleared)
      return cleared;
    return writeRow(QStringLiteral("INSERT"), reportMetadataTableName, *row);
  });
}

RLResult<std::optional<KLReportMetadata>> KLAssetTracker::retrieveReportMetadata()
{
  auto opened = openConnection();
  if (!opened)
    return RLFailure(opened.error());
  const auto connection = *opened;
  Lock lock(connection->mutex);
  auto statement = connection->database->prepare(selectAll(reportMetadataColumnNames(), reportMetadataTableName));
  if (!statement)
    return RLFailure(statement.error());
  std::optional<KLReportMetadata> first;
  RLError failure;
  auto walked = (*statement)->forEachRow([&] {
    if (!failure.isNull())
      return;
    auto decoded = KLReportMetadata::decode(rowByName(**statement, reportMetadataColumnNames()));
    if (!decoded)
      failure = decoded.error();
    else if (!first)
      first = std::move(*decoded);
  });
  if (!walked)
    return RLFailure(walked.error());
  if (!failure.isNull())
    return RLFailure(failure);
  return first;
}

RLResult<> KLAssetTracker::replaceLibraryStoreGroup(const KLLibraryStoreGroup &group)
{
  const std::vector<KLReportLibraryInfo> infos = group.reportLibraryInfos();
  // All rows are rewritten in one transaction. The in-memory group changes only after the commit
  // succeeds, so a failure leaves both as they were.
  auto written = performInTransaction([&]() -> RLResult<> {
    if (auto cleared = connection()->database->execute(QStringLiteral("DELETE FROM libraryInfo")); !cleared)
      return cleared;
    for (const KLReportLibraryInfo &info : infos)
      if (auto inserted =
              writeRow(QStringLiteral("INSERT OR REPLACE"), libraryInfoTableName, KLReportLibraryInfoEncoded(info));
          !inserted)
        return inserted;
    return {};
  });
  if (!written)
    return written;
  std::lock_guard lock(m_mutex);
  m_libraryStoreGroup = group;
  return {};
}

RLResult<> KLAssetTracker::addOrUpdate(const KLObjectIdentifier &assetIdentifier, PHAssetMediaType mediaType,
                                       const std::optional<QString> &name, const QString &filename,
                                       const std::optional<QDateTime> &date, const std::optional<QUrl> &localFileURL,
                                       KLAssetStatus status, KLAssetResult result,
                                       const std::optional<QString> &resultDescription)
{
  // Called once per asset when a tracker is populated: one cached statement and values bound straight from the
  // arguments, no column list or statement text built for each row.
  static const QString sql = QStringLiteral("INSERT OR REPLACE INTO assets (") +
                             assetColumnNames().join(QStringLiteral(", ")) +
                             QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  auto opened = openConnection();
  if (!opened)
    return RLFailure(opened.error());
  const auto connection = *opened;
  Lock lock(connection->mutex);
  auto prepared = connection->database->prepare(sql);
  if (!prepared)
    return RLFailure(prepared.error());
  RLSqliteStatement &statement = **prepared;
  // The bind order follows assetColumnNames: 1 library identifier, 2 uuid, 3 media type, and so on
  // up to 10 result description.
  statement.bind(1, assetIdentifier.libraryIdentifier());
  statement.bind(2, assetIdentifier.uuid());
  statement.bind(3, qint64(mediaType));
  statement.bind(4, name.value_or(QString()));
  statement.bind(5, filename);
  if (date)
    statement.bind(6, RLReferenceSecondsFromDate(*date));
  statement.bind(7, localFileURL ? localFileURL->toLocalFile() : QString());
  statement.bind(8, qint64(status));
  statement.bind(9, qint64(result));
  statement.bind(10, resultDescription.value_or(QString()));
  return statement.exec();
}

RLResult<> KLAssetTracker::addOrUpdate(const KLAsset &asset, KLAssetStatus status, KLAssetResult result,
                                       const std::optional<QString> &resultDescription)
{
  // INSERT OR REPLACE rewrites the whole row, so an existing row's name, date and local path are
  // replaced by the empty values passed here.
  return addOrUpdate(KLAssetIdentifier(asset), asset.mediaType(), std::nullopt, asset.filename(), std::nullopt,
                     std::nullopt, status, result, resultDescription);
}

RLResult<> KLAssetTracker::update(const KLObjectIdentifier &assetIdentifier, KLAssetResult newResult,
                                  const std::optional<QString> &newResultDescription)
{
  auto opened = openConnection();
  if (!opened)
    return RLFailure(opened.error());
  const auto connection = *opened;
  Lock lock(connection->mutex);
  // Changes only the result and its description; the status and other columns stay. A missing row
  // is not an error: the UPDATE simply matches nothing.
  auto statement = connection->database->prepare(
      QStringLiteral("UPDATE assets SET result=?, resultDescription=? WHERE libraryIdentifier=? AND uuid=?"));
  if (!statement)
    return RLFailure(statement.error());
  (*statement)->bind(1, qint64(newResult));
  (*statement)->bindVariant(2, optionalValue(newResultDescription));
  (*statement)->bind(3, assetIdentifier.libraryIdentifier());
  (*statement)->bind(4, assetIdentifier.uuid());
  return (*statement)->exec();
}

// ----- Reading -----

RLResult<std::optional<KLAssetStatus>> KLAssetTracker::status(const KLObjectIdentifier &assetIdentifier)
{
  auto info = assetInfo(assetIdentifier);
  if (!info)
    return RLFailure(info.error());
  // No row gives an empty optional, which is distinct from a read error.
  if (!*info)
    return std::optional<KLAssetStatus>();
  return std::optional<KLAssetStatus>((*info)->status);
}

RLResult<std::optional<KLAssetTrackingInfo>> KLAssetTracker::assetInfo(const KLObjectIdentifier &assetIdentifier)
{
  std::optional<KLAssetTrackingInfo> found;
  auto walked =
      enumerateAssets(KLAssetQuery{assetColumns() + QStringLiteral(" FROM assets WHERE libraryIdentifier=? AND uuid=?"),
                                   {assetIdentifier.libraryIdentifier(), assetIdentifier.uuid()}},
                      [&](const KLAssetTrackingInfo &info) -> RLResult<> {
                        // The primary key allows at most one match, and only the first is kept
                        // anyway.
                        if (!found)
                          found = info;
                        return {};
                      });
  if (!walked)
    return RLFailure(walked.error());
  return found;
}

RLResult<> KLAssetTracker::enumerateAssets(const std::optional<KLAssetQuery> &query,
                                           const std::function<RLResult<>(const KLAssetTrackingInfo &)> &handler)
{
  // Without a query, every row of the table is read. A row that fails to decode stops the walk
  // with its error, as does an error from the handler.
  return enumerateAssetQuery(query.value_or(KLAssetQuery{selectAll(assetColumnNames(), assetTableName), {}}),
                             [&](const RLSqliteStatement &statement) -> RLResult<> {
                               auto info = decodeTrackingInfo(statement);
                               if (!info)
                                 return RLFailure(info.error());
                               return handler(*info);
                             });
}

RLResult<> KLAssetTracker::enumerateAssetQuery(const KLAssetQuery &query,
                                               const std::function<RLResult<>(const RLSqliteStatement &)> &handler)
{
  auto opened = openConnection();
  if (!opened)
    return RLFailure(opened.error());
  const auto connection = *opened;
  // The lock is held for the whole walk, so writers on other threads wait until it ends.
  Lock lock(connection->mutex);
  // A statement of its own: the handler may run the tracker's cached statements meanwhile.
  auto statement = prepareQuery(*connection->database, query);
  if (!statement)
    return RLFailure(statement.error());
  for (;;) {
    auto more = (*statement)->step();
    if (!more)
      return RLFailure(more.error());
    // step gives true for each row and false at the end; an error stops the walk.
    if (!*more)
      return {};
    if (auto handled = handler(**statement); !handled)
      return handled;
  }
}

// ----- Selections -----

KLAssetQuery KLAssetTracker::makeAssetQuery(const QString &columns, const std::optional<QString> &trailingClause,
                                            const QSet<QString> &libraryIdentifiers,
                                            std::optional<PHAssetMediaType> assetMediaType,
                                            const std::optional<KLAssetStatusSet> &assetStatuses,
                                            const std::optional<KLAssetResultSet> &assetResults)
{
  KLAssetQuery query;
  QStringList identifiers(libraryIdentifiers.begin(), libraryIdentifiers.end());
  // Sorted so that the same set always gives the same statement text and argument order.
  std::sort(identifiers.begin(), identifiers.end());
  QStringList placeholders;
  for (const QString &identifier : identifiers) {
    placeholders << QStringLiteral("?");
    query.arguments << identifier;
  }
  // For example, identifiers {B, A}, a media type m and statuses {s1, s2} give "libraryIdentifier
  // IN (?, ?) AND assetMediaType=? AND (status=? OR status=?)" with the arguments A, B, m, s1, s2.
  QStringList conditions{QStringLiteral(" libraryIdentifier IN (") + placeholders.join(QStringLiteral(", ")) +
                         QLatin1Char(')')};
  if (assetMediaType) {
    conditions << QStringLiteral("assetMediaType=?");
    query.arguments << qint64(*assetMediaType);
  }
  // An empty status or result set adds no condition, the same as none.
  if (assetStatuses && !assetStatuses->empty()) {
    QStringList terms;
    for (const KLAssetStatus status : *assetStatuses) {
      terms << QStringLiteral("status=?");
      query.arguments << qint64(status);
    }
    conditions << QLatin1Char('(') + terms.join(QStringLiteral(" OR ")) + QLatin1Char(')');
  }
  if (assetResults && !assetResults->empty()) {
    QStringList terms;
    for (const KLAssetResult result : *assetResults) {
      terms << QStringLiteral("result=?");
      query.arguments << qint64(result);
    }
    conditions << QLatin1Char('(') + terms.join(QStringLiteral(" OR ")) + QLatin1Char(')');
  }
  // Any trailing clause, such as an ORDER BY, follows the conditions after one space.
  query.statement = columns + QStringLiteral(" FROM assets WHERE ") + conditions.join(QStringLiteral(" AND ")) +
                    QLatin1Char(' ') + trailingClause.value_or(QString());
  return query;
}

std::shared_ptr<KLAssetEnumerator> KLAssetTracker::allAssetsEnumerator()
{
  // Leaving the identifiers out makes assetEnumerator use every library in
  // libraryDescriptorGroup().
  return assetEnumerator(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

std::shared_ptr<KLAssetEnumerator>
KLAssetTracker::sourceAssetEnumerator(std::optional<PHAssetMediaType> mediaType,
                                      const std::optional<KLAssetStatusSet> &statuses)
{
  QSet<QString> identifiers;
  // Source identifiers come from the in-memory store group here. countInSourceLibraries instead
  // uses libraryDescriptorGroup(), which prefers descriptors loaded from disk.
  const KLLibraryStoreGroup group = libraryStoreGroup();
  for (const KLLibraryStorePtr &store : group.sourceLibraryStores())
    identifiers.insert(store->libraryIdentifier());
  return std::make_shared<KLAssetTrackerEnumerator>(shared_from_this(),
                                                    KLAssetTrackerFilter{identifiers, mediaType, statuses, {}});
}

std::shared_ptr<KLAssetEnumerator> KLAssetTracker::assetEnumerator(const std::optional<QSet<QString>> &identifiers,
                                                                   std::optional<PHAssetMediaType> mediaType,
                                                                   const std::optional<KLAssetStatusSet> &statuses,
                                                                   const std::optional<KLAssetResultSet> &results)
{
  return std::make_shared<KLAssetTrackerEnumerator>(
      shared_from_this(), KLAssetTrackerFilter{identifiers.value_or(libraryDescriptorGroup().allLibraryIdentifiers()),
                                               mediaType, statuses, results});
}

RLResult<std::unique_ptr<KLAssetTracker::Iterator>> KLAssetTracker::assetIdentifierIterator(
    const QSet<QString> &libraryIdentifiers, std::optional<PHAssetMediaType> assetMediaType,
    const std::optional<KLAssetStatusSet> &assetStatuses, const std::optional<KLAssetResultSet> &assetResults)
{
  const KLAssetQuery query = makeAssetQuery(QStringLiteral("SELECT libraryIdentifier, uuid"), std::nullopt,
                                            libraryIdentifiers, assetMediaType, assetStatuses, assetResults);
  auto opened = openConnection();
  if (!opened)
    return RLFailure(opened.error());
  const auto connection = *opened;
  // The statement is prepared under the lock and handed to the Iterator, which registers it with
  // the Connection. The lock is released on return, and each next() takes it again.
  Lock lock(connection->mutex);
  auto statement = prepareQuery(*connection->database, query);
  if (!statement)
    return RLFailure(statement.error());
  return std::unique_ptr<Iterator>(new Iterator(shared_from_this(), connection, std::move(*statement), query));
}

std::shared_ptr<KLAssetIdentifierCollection> KLAssetTracker::assetIdentifierCollection(
    const QSet<QString> &libraryIdentifiers, std::optional<PHAssetMediaType> assetMediaType,
    const std::optional<KLAssetStatusSet> &assetStatuses, const std::optional<KLAssetResultSet> &assetResults)
{
  return std::make_shared<KLAssetTrackerIdentifierCollection>(
      shared_from_this(), KLAssetTrackerFilter{libraryIdentifiers, assetMediaType, assetStatuses, assetResults});
}

KLAssetTracker::Iterator::Iterator(std::shared_ptr<KLAssetTracker> tracker, std::shared_ptr<Connection> connection,
                                   std::unique_ptr<RLSqliteStatement> statement, KLAssetQuery query)
    : m_tracker(std::move(tracker)), m_connection(std::move(connection)), m_query(std::move(query))
{
  // A failed iterator has no connection and registers nothing. The statement is keyed by this
  // iterator's address, so a reset can finalise it.
  if (m_connection) {
    Lock lock(m_connection->mutex);
    m_connection->iteratorStatements[this] = std::move(statement);
  }
}

std::unique_ptr<KLAssetTracker::Iterator> KLAssetTracker::Iterator::failed(RLError error)
{
  // Yields nothing and keeps the error for the caller.
  std::unique_ptr<Iterator> iterator(new Iterator(nullptr, nullptr, nullptr, {}));
  iterator->m_lastError = std::move(error);
  iterator->m_done = true;
  return iterator;
}

KLAssetTracker::Iterator::~Iterator()
{
  if (m_connection) {
    // The statement is finalised under the connection's lock, unless a reset already did.
    Lock lock(m_connection->mutex);
    m_connection->iteratorStatements.erase(this);
  }
}

std::optional<KLObjectIdentifier> KLAssetTracker::Iterator::next()
{
  if (m_done)
    return std::nullopt;
  // Failed iterators never get here, because m_done is already true for them, so their null
  // connection is never used.
  Lock lock(m_connection->mutex);
  const auto found = m_connection->iteratorStatements.find(this);
  RLSqliteStatement *statement = found == m_connection->iteratorStatements.end() ? nullptr : found->second.get();
  if (!m_connection->database || !statement) {
    m_lastError = RLError::errorWithDescription(QStringLiteral("The asset tracker database was reset"));
  } else if (auto more = statement->step(); !more) {
    m_lastError = more.error();
  } else if (*more && statement->columnType(0) == 3 && statement->columnType(1) == 3) { // SQLITE_TEXT
    // The identifier takes the uuid, column 1, before the library identifier, column 0.
    return KLObjectIdentifier(statement->text(1), statement->text(0));
  } else if (*more) {
    m_lastError = RLError::errorWithDescription(QStringLiteral("No uuid column returned for status database query ") +
                                                m_query.description());
  }
  // Any end, normal or not, makes every later call return empty at once; only an error is logged.
  m_done = true;
  if (!m_lastError.isNull())
    if (const auto logger = m_tracker->logger())
      logger->logError(QStringLiteral("Identifiers of the asset tracker ended early: %@"),
                       m_lastError.localizedDescription());
  return std::nullopt;
}

// ----- Counts and messages -----

RLResult<KLAssetCount> KLAssetTracker::countInSourceLibraries(std::optional<KLAssetStatus> status,
                                                              std::optional<KLAssetResult> result)
{
  // A single status or result becomes a one-element set, and none means no filter on it.
  return countInSourceLibraries(status ? std::optional<KLAssetStatusSet>({*status}) : std::nullopt,
                                result ? std::optional<KLAssetResultSet>({*result}) : std::nullopt);
}

RLResult<KLAssetCount> KLAssetTracker::countInSourceLibraries(const std::optional<KLAssetStatusSet> &assetStatuses,
                                                              const std::optional<KLAssetResultSet> &assetResults)
{
  return count(libraryDescriptorGroup().sourceLibraryIdentifiers(), assetStatuses, assetResults);
}

RLResult<KLAssetCount> KLAssetTracker::count(const QSet<QString> &libraryIdentifiers,
                                             const std::optional<KLAssetStatusSet> &assetStatuses,
                                             const std::optional<KLAssetResultSet> &assetResults)
{
  // Counts through a temporary enumerator with the same filter, so counts and enumerations select
  // the same rows. Media type is not filtered.
  return KLAssetTrackerEnumerator(shared_from_this(),
                                  KLAssetTrackerFilter{libraryIdentifiers, std::nullopt, assetStatuses, assetResults})
      .totalAssetCount();
}

RLResult<QString> KLAssetTracker::localizedCompletionMessage(const QList<KLAssetStatsType> &statsTypes)
{
  struct Rule
  {
    std::optional<KLAssetStatus> status;
    KLAssetResult result;
    enum { photos, videos, both } counted;
    // A count of zero still gives a line only for photos imported and duplicates trashed.
    bool lineWhenZero;
  };
  const auto ruleFor = [](KLAssetStatsType type) -> Rule {
    switch (type) {
    case KLAssetStatsType::photosImported:
      return {std::nullopt, KLAssetResult::importSuccess, Rule::photos, true};
    case KLAssetStatsType::videosImported:
      return {std::nullopt, KLAssetResult::importSuccess, Rule::videos, false};
    case KLAssetStatsType::importsFailed:
      return {std::nullopt, KLAssetResult::importFailure, Rule::both, false};
    case KLAssetStatsType::duplicatesSkipped:
      return {std::nullopt, KLAssetResult::duplicateNonkeeper, Rule::both, false};
    case KLAssetStatsType::missingSkipped:
      return {KLAssetStatus::missing, KLAssetResult::skipped, Rule::both, false};
    case KLAssetStatsType::incompleteSkipped:
      return {KLAssetStatus::incomplete, KLAssetResult::skipped, Rule::both, false};
    case KLAssetStatsType::duplicatesTrashed:
      return {std::nullopt, KLAssetResult::duplicateDeleted, Rule::both, true};
    }
    return {std::nullopt, KLAssetResult::undecided, Rule::both, false};
  };
  const auto bundle = RLBundle::bundleForLibrary(QStringLiteral("VelmoraLibraryStore"));
  QStringList lines;
  for (const KLAssetStatsType type : statsTypes) {
    const Rule rule = ruleFor(type);
    // Each stats type runs its own count query; a failing count fails the whole message.
    auto counted = countInSourceLibraries(rule.status, std::optional<KLAssetResult>(rule.result));
    if (!counted)
      return RLFailure(counted.error());
    // For example, 3 failed photos and 2 failed videos give 5 for importsFailed, while
    // videosImported with 0 videos gives no line.
    const qint64 number = rule.counted == Rule::photos   ? counted->photoCount
                          : rule.counted == Rule::videos ? counted->videoCount
                                                         : counted->photoCount + counted->videoCount;
    if (number == 0 && !rule.lineWhenZero)
      continue;
    // The table's text is checked against its one integer argument; a text that does not fit is not used.
    const QString key = KLAssetStatsTypeRawValue(type);
    lines << rl_localized_detail::lookupAndFormat(key, bundle, QStringLiteral("KLAssetTracker"), key,
                                                  RLFormatArguments(number), RLFormatLocale::Current);
  }
  // Lines keep the order of statsTypes; when no line is made, the message is empty.
  return lines.join(QLatin1Char('\n'));
}

} // namespace velmora
