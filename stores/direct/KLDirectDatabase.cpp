/*
 * Tracks a library's SQLite database files (the database, its write-ahead log and an optional
 * shared-memory index) by their modification dates, and makes copies of them together with a
 * snapshot marker that records the moment copied. FileInfo holds one file's date, refreshed by a
 * main-thread file watcher and announced through key-value change notifications; DatabaseFiles
 * groups the files, compares them and copies them into a folder. KLDirectDatabase wraps a
 * DatabaseFiles for either the live library or a cached copy, reports the newest date, decides
 * whether a copy still matches its source by comparing markers, and can remove its copy from the
 * cache when destroyed.
 */
#include "stores/direct/KLDirectDatabase.h"

#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLCacheDirectory.h"
#include "appfoundation/library/KLLibraryInfo.h"
#include "foundation/core/RLAtomicFile.h"
#include "foundation/defaults/RLFormatter.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/runtime/RLMainThread.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "sqlite/RLSqliteDatabase.h"
#include "stores/direct/KLDirectDatabaseCache.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <sys/stat.h>

namespace velmora {

namespace {

const QString kDatabaseName = QStringLiteral("Photos.sqlite");
const QString kModDateKey = QStringLiteral("modDate");

// The content modification date of a file; none when it cannot be read.
std::optional<QDateTime> contentModificationDate(const QString &path)
{
  struct stat st = {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0)
    return std::nullopt;
  // Whole seconds plus the nanosecond part truncated to milliseconds; for example 12 s and
  // 345678901 ns gives 12345 ms.
  return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

RLError copyError(const QString &text, const QString &path, const RLError &underlying = {})
{
  // The path is attached every time; the underlying error only when it is non-null.
  RLError error = RLError::errorWithDescription(text).withUserInfoValue(NSFilePathErrorKey, path);
  if (underlying)
    error = error.withUserInfoValue(NSUnderlyingErrorKey, QVariant::fromValue(underlying));
  return error;
}

// The whole database through SQLite's backup from a read-only connection, with the marker read in the same read
// transaction, so copy and marker are one moment of the database.
RLResult<KLDirectSnapshotMarker> backupSnapshot(const QString &source, const QString &target)
{
  // Read-only, so taking the backup never writes to the library's own database.
  auto from = RLSqliteDatabase::open(source, RLSqliteDatabase::Mode::ReadOnly);
  if (!from)
    return RLFailure(from.error());
  RLSqliteDatabase &db = **from;
  // The marker read and the backup run on this connection inside this one transaction, so both see
  // the database as it was at the marker's first read.
  if (auto begun = db.execute(QStringLiteral("BEGIN")); !begun)
    return RLFailure(begun.error());
  auto marker = KLDirectSnapshotMarker::read(db);
  if (!marker) {
    (void)db.execute(QStringLiteral("ROLLBACK"));
    return RLFailure(marker.error());
  }
  auto to = RLSqliteDatabase::open(target, RLSqliteDatabase::Mode::Create);
  if (!to) {
    (void)db.execute(QStringLiteral("ROLLBACK"));
    return RLFailure(to.error());
  }
  // Copies the source's main database into the target's main database.
  sqlite3_backup *backup = sqlite3_backup_init((*to)->handle(), "main", db.handle(), "main");
  int rc = SQLITE_ERROR;
  if (backup) {
    // A step of -1 copies all pages at once, and only SQLITE_DONE means the copy is complete; if
    // init fails, rc stays SQLITE_ERROR.
    rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
  }
  // The error is taken from the target connection, where the backup reports its failures.
  const RLError failure = rc == SQLITE_DONE ? RLError() : (*to)->lastError(QStringLiteral("backup"));
  (void)db.execute(QStringLiteral("COMMIT"));
  if (!failure.isNull())
    return RLFailure(failure);
  return marker;
}

// The files copied as they lie and checked against their dates (a log without its index cannot be read in place),
// then the copy opened on its own to read its marker.
RLResult<KLDirectSnapshotMarker> fileSnapshot(const QString &source, const QString &folder)
{
  // Yields the path of the copied database inside the folder.
  auto copied = photolibrary::snapshotDatabase(source, folder);
  if (!copied)
    return RLFailure(copied.error());
  // Opened read-write so that SQLite can build the missing index beside the copy and read its log.
  auto db = RLSqliteDatabase::open(*copied, RLSqliteDatabase::Mode::ReadWrite);
  if (!db)
    return RLFailure(db.error());
  return KLDirectSnapshotMarker::read(**db);
}

bool isCantOpen(const RLError &error)
{
  // Only the low byte of the stored code is compared, so extended codes count too; for example 526
  // & 0xff = 14, which is SQLITE_CANTOPEN.
  return error.domain() == RLSQLiteErrorDomain &&
         (error.userInfo().value(RLSQLiteCodeKey).toLongLong() & 0xff) == SQLITE_CANTOPEN;
}

} // namespace

// MARK: - Snapshot marker

RLResult<KLDirectSnapshotMarker> KLDirectSnapshotMarker::read(RLSqliteDatabase &db)
{
  KLDirectSnapshotMarker marker;
  // Runs one query and hands its first row to take; when there is no row the marker field is left
  // as it is, and the reset lets the statement finish.
  auto readOne = [&db](const QString &sql, auto &&take) -> RLResult<> {
    auto statement = db.prepare(sql);
    if (!statement)
      return RLFailure(statement.error());
    auto row = (*statement)->step();
    if (!row)
      return RLFailure(row.error());
    if (*row)
      take(**statement);
    (*statement)->reset();
    return {};
  };
  // The first read also starts the caller's read transaction, before the existence checks look at the schema.
  if (auto read = readOne(QStringLiteral("SELECT Z_MAX FROM Z_PRIMARYKEY LIMIT 0"), [](RLSqliteStatement &) {}); !read)
    return RLFailure(read.error());
  // TOTAL gives 0.0 rather than NULL for an empty table; the floating-point sum is truncated to
  // qint64.
  if (auto read = readOne(QStringLiteral("SELECT TOTAL(Z_MAX) FROM Z_PRIMARYKEY"),
                          [&](RLSqliteStatement &s) { marker.primaryKeyTotal = qint64(s.real(0)); });
      !read)
    return RLFailure(read.error());
  // Z_METADATA and ATRANSACTION are optional; when a table is missing, its field is left
  // untouched.
  if (db.tableExists(QStringLiteral("Z_METADATA"))) {
    if (auto read = readOne(QStringLiteral("SELECT Z_UUID FROM Z_METADATA LIMIT 1"),
                            [&](RLSqliteStatement &s) { marker.storeUUID = s.text(0); });
        !read)
      return RLFailure(read.error());
  }
  if (db.tableExists(QStringLiteral("ATRANSACTION"))) {
    if (auto read = readOne(QStringLiteral("SELECT MAX(Z_PK) FROM ATRANSACTION"),
                            [&](RLSqliteStatement &s) { marker.lastTransaction = s.int64(0); });
        !read)
      return RLFailure(read.error());
  }
  return marker;
}

QByteArray KLDirectSnapshotMarker::toJson() const
{
  QJsonObject object;
  object.insert(QStringLiteral("storeUUID"), storeUUID);
  // Both integers are stored as strings, and fromJson parses them back from strings, so 64-bit
  // values stay exact instead of passing through JSON doubles.
  object.insert(QStringLiteral("lastTransaction"), QString::number(lastTransaction));
  object.insert(QStringLiteral("primaryKeyTotal"), QString::number(primaryKeyTotal));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<KLDirectSnapshotMarker> KLDirectSnapshotMarker::fromJson(const QByteArray &json)
{
  const QJsonDocument document = QJsonDocument::fromJson(json);
  if (!document.isObject())
    return std::nullopt;
  const QJsonObject object = document.object();
  const QJsonValue uuid = object.value(QStringLiteral("storeUUID"));
  bool transactionOk = false, totalOk = false;
  KLDirectSnapshotMarker marker;
  // toString of a missing or non-string value gives an empty string, which fails toLongLong, so
  // both fields have to be present as numeric strings.
  marker.lastTransaction = object.value(QStringLiteral("lastTransaction")).toString().toLongLong(&transactionOk);
  marker.primaryKeyTotal = object.value(QStringLiteral("primaryKeyTotal")).toString().toLongLong(&totalOk);
  if (!uuid.isString() || !transactionOk || !totalOk)
    return std::nullopt;
  marker.storeUUID = uuid.toString();
  return marker;
}

// MARK: - FileInfo

const RLKeyTable &KLDirectDatabase::FileInfo::staticKeyTable()
{
  // Adds modDate to the observable base table so that observation can read the date by key; an
  // unset date comes back as an invalid QVariant.
  static const RLKeyTable table = [] {
    RLKeyTable t(&RLObservable::staticKeyTable());
    t.add(kModDateKey, [](const RLKeyValueCoding &object) {
      const auto date = static_cast<const FileInfo &>(object).modDate();
      return date ? QVariant(*date) : QVariant();
    });
    return t;
  }();
  return table;
}

KLDirectDatabase::FileInfo::FileInfo(QUrl url, std::optional<QDateTime> modDate)
    : m_url(std::move(url)), m_modDate(std::move(modDate))
{}

RLResult<std::shared_ptr<KLDirectDatabase::FileInfo>> KLDirectDatabase::FileInfo::make(const QUrl &url)
{
  const QString path = KLPathOfURL(url);
  // An empty path and a missing file both fail before any watcher is created.
  if (path.isEmpty() || !QFileInfo::exists(path))
    return RLFailure(RLError::errorWithDescription(QStringLiteral("No database file exists at %1").arg(path))
                         .withUserInfoValue(NSFilePathErrorKey, path));
  auto date = contentModificationDate(path);
  // errno still holds the failed stat call's code here.
  if (!date)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  auto info = std::make_shared<FileInfo>(url, date);
  // Watching starts only after make_shared, because startWatching needs shared_from_this and so an
  // owning pointer.
  info->startWatching();
  return info;
}

void KLDirectDatabase::FileInfo::startWatching()
{
  // Watchers live on the main thread; a record made elsewhere (a copy on a worker) is watched from there.
  std::weak_ptr<FileInfo> weak = std::static_pointer_cast<FileInfo>(shared_from_this());
  // The task holds the record weakly, so a posted start for a record that is already gone does
  // nothing; a record that already has a watcher keeps it and gets no second one.
  auto start = [weak] {
    auto self = weak.lock();
    if (!self || self->m_fileWatcher)
      return;
    self->m_fileWatcher = RLFileWatcher::createWithURL(self->m_url);
    // The aliasing constructor gives the delegate pointer the record's own ownership.
    self->m_fileWatcher->setDelegate(std::shared_ptr<RLFileWatcherDelegate>(self, self.get()));
  };
  if (RLIsMainThread())
    start();
  else
    RLPostToMainThread(std::move(start), RLWithoutApplication::Drop);
}

KLDirectDatabase::FileInfo::~FileInfo()
{
  // A watcher released off the main thread is moved into a posted task, so it is released on the
  // main thread where it was made.
  if (m_fileWatcher && !RLIsMainThread())
    RLPostToMainThread([watcher = std::move(m_fileWatcher)]() mutable { watcher.reset(); }, RLWithoutApplication::Drop);
}

std::optional<QDateTime> KLDirectDatabase::FileInfo::modDate() const
{
  // The watcher callback writes the date on the main thread while readers may be on other threads,
  // so every access takes the lock.
  std::lock_guard lock(m_mutex);
  return m_modDate;
}

void KLDirectDatabase::FileInfo::fileWatcherDidDetectChange(RLFileWatcher &)
{
  // A date that can no longer be read, for example because the file was removed, becomes none.
  const auto date = contentModificationDate(KLPathOfURL(m_url));
  // The will/did pair brackets the locked write, and the lock is released before didChange, so
  // observers that read modDate from there do not block on the non-recursive mutex.
  willChangeValueForKey(kModDateKey);
  {
    std::lock_guard lock(m_mutex);
    m_modDate = date;
  }
  didChangeValueForKey(kModDateKey);
}

bool operator==(const KLDirectDatabase::FileInfo &a, const KLDirectDatabase::FileInfo &b)
{
  // Compares the URL and each record's current date, read under its lock.
  return a.m_url == b.m_url && a.modDate() == b.modDate();
}

// MARK: - DatabaseFiles

RLResult<std::shared_ptr<KLDirectDatabase::DatabaseFiles>>
KLDirectDatabase::DatabaseFiles::make(const QUrl &directoryURL, const QString &databaseName)
{
  // The database and the log both have to exist or make fails; the shared-memory index is
  // optional, and any failure to make it is treated as an absent index.
  auto database = FileInfo::make(KLURLByAppendingPathComponent(directoryURL, databaseName));
  if (!database)
    return RLFailure(database.error());
  auto log = FileInfo::make(KLURLByAppendingPathComponent(directoryURL, databaseName + QStringLiteral("-wal")));
  if (!log)
    return RLFailure(log.error());
  auto shm = FileInfo::make(KLURLByAppendingPathComponent(directoryURL, databaseName + QStringLiteral("-shm")));
  return std::make_shared<DatabaseFiles>(*database, *log, shm ? *shm : nullptr);
}

QList<std::shared_ptr<KLDirectDatabase::FileInfo>> KLDirectDatabase::DatabaseFiles::allFiles() const
{
  QList<std::shared_ptr<FileInfo>> files{m_databaseFile, m_writeaheadLogFile};
  if (m_sharedMemoryFile)
    files.append(m_sharedMemoryFile);
  return files;
}

bool KLDirectDatabase::DatabaseFiles::modDatesEqual(const DatabaseFiles &other) const
{
  // Only the database and log dates are compared; the index is ignored here, unlike operator==,
  // which also requires the same index presence and date.
  return m_databaseFile->modDate() == other.m_databaseFile->modDate() &&
         m_writeaheadLogFile->modDate() == other.m_writeaheadLogFile->modDate();
}

bool operator==(const KLDirectDatabase::DatabaseFiles &a, const KLDirectDatabase::DatabaseFiles &b)
{
  const bool sameShm = (!a.m_sharedMemoryFile && !b.m_sharedMemoryFile) ||
                       (a.m_sharedMemoryFile && b.m_sharedMemoryFile && *a.m_sharedMemoryFile == *b.m_sharedMemoryFile);
  return *a.m_databaseFile == *b.m_databaseFile && *a.m_writeaheadLogFile == *b.m_writeaheadLogFile && sameShm;
}

RLResult<std::shared_ptr<KLDirectDatabase::DatabaseFiles>>
KLDirectDatabase::DatabaseFiles::copy(const QUrl &to, const RLLoggerPtr &logger) const
{
  const QString sourcePath = KLPathOfURL(m_databaseFile->url());
  const QString sourceFolder = QFileInfo(sourcePath).absolutePath();
  const QString folder = KLPathOfURL(to);
  const QString name = QFileInfo(sourcePath).fileName();
  const QString target = folder + QLatin1Char('/') + name;
  const QString markerPath = folder + QLatin1Char('/') + KLDirectSnapshotMarkerFileName;
  // Every file this copy may create in the target folder; they are removed before copying and
  // again on any failure, so a failed copy leaves none of them behind.
  const QStringList written = {target, target + QStringLiteral("-wal"), target + QStringLiteral("-shm"),
                               target + QStringLiteral("-journal"), markerPath};
  auto removeWritten = [&written] {
    for (const QString &path : written)
      QFile::remove(path);
  };
  if (logger)
    logger->logDebug(QStringLiteral("Copying database from %@ to %@, numRetries %@"), sourceFolder, folder, 0);
  removeWritten();

  if (logger)
    logger->logDebug(QStringLiteral("Copying database file from %@ to %@"), sourcePath, target);
  // A log with content but no index beside it has no writer now and cannot be read in place.
  const QString sourceShm = sourcePath + QStringLiteral("-shm");
  const bool logWithoutIndex =
      QFileInfo(sourcePath + QStringLiteral("-wal")).size() > 0 && !QFileInfo::exists(sourceShm);
  // For example, a source whose log holds 4 KB but has no -shm file takes the file route; every
  // other source uses the backup.
  RLResult<KLDirectSnapshotMarker> marker =
      logWithoutIndex ? fileSnapshot(sourcePath, folder) : backupSnapshot(sourcePath, target);
  // A backup that cannot open a file falls back once to the file copy, after clearing what the
  // backup wrote; any other backup error fails the copy.
  if (!marker && !logWithoutIndex && isCantOpen(marker.error())) {
    removeWritten();
    marker = fileSnapshot(sourcePath, folder);
  }
  auto fail = [&](const RLError &error) -> RLResult<std::shared_ptr<DatabaseFiles>> {
    removeWritten();
    if (logger)
      logger->logDebug(QStringLiteral("Database copy to %@ failed (error %@)"), folder, error);
    return RLFailure(copyError(
        QStringLiteral("Could not copy the library database %1: %2").arg(sourcePath, error.localizedDescription()),
        sourcePath, error));
  };
  if (!marker)
    return fail(marker.error());

  // The snapshot is whole in the database file; its log starts empty (and a copied log ends at its last commit).
  QFile::remove(target + QStringLiteral("-shm"));
  // A missing log is created empty, because DatabaseFiles::make below fails without one.
  if (!QFileInfo::exists(target + QStringLiteral("-wal"))) {
    if (logger)
      logger->logDebug(QStringLiteral("Copying database file from %@ to %@"), sourcePath + QStringLiteral("-wal"),
                       target + QStringLiteral("-wal"));
    if (auto made = RLWriteFileAtomically(target + QStringLiteral("-wal"), {}, RLWriteMode::Replace); !made)
      return fail(made.error());
  }
  // The marker comes last: a folder without one is an interrupted copy.
  if (auto recorded = RLWriteFileAtomically(markerPath, marker->toJson(), RLWriteMode::Replace); !recorded)
    return fail(recorded.error());
  auto files = DatabaseFiles::make(to, name);
  if (!files)
    return fail(files.error());
  if (logger)
    logger->logDebug(QStringLiteral("Database copy to %@ succeeded"), folder);
  return files;
}

// MARK: - KLDirectDatabase

KLDirectDatabase::KLDirectDatabase(QUrl databaseDirectoryURL, std::shared_ptr<DatabaseFiles> databaseFiles,
                                   std::weak_ptr<KLDirectDatabaseCache> databaseCache, bool deleteOnDealloc)
    : m_databaseDirectoryURL(std::move(databaseDirectoryURL)), m_databaseFiles(std::move(databaseFiles)),
      m_databaseCache(std::move(databaseCache)), m_deleteOnDealloc(deleteOnDealloc)
{}

KLDirectDatabase::~KLDirectDatabase()
{
  // Only a copy made with deleteOnDealloc removes itself, and only while its cache still exists:
  // its folder is removed from the cache directory and the cache forgets these files.
  if (!m_deleteOnDealloc)
    return;
  auto cache = m_databaseCache.lock();
  if (!cache)
    return;
  cache->cacheDirectory()->removeStoreAtURL(m_databaseDirectoryURL);
  cache->forgetDatabase(*m_databaseFiles);
}

RLResult<std::shared_ptr<KLDirectDatabase>> KLDirectDatabase::live(const QUrl &libraryURL)
{
  const QString libraryPath = KLPathOfURL(libraryURL);
  const RLLoggerPtr logger = RLLogManager::defaultManager().generalLogger();
  logger->logDebug(QStringLiteral("Creating live KLDirectDatabase for library ta %@"), libraryPath);
  const QUrl folder = KLLibraryInfo(libraryURL).databaseURL();
  auto files = DatabaseFiles::make(folder, kDatabaseName);
  if (!files) {
    logger->logDebug(QStringLiteral("Error creating live KLDirectDatabase for library at %@ (error %@)"), libraryPath,
                     files.error());
    return RLFailure(files.error());
  }
  // A live database has no cache and is never deleted when released.
  return std::make_shared<KLDirectDatabase>(folder, std::move(*files), std::weak_ptr<KLDirectDatabaseCache>(), false);
}

std::shared_ptr<KLDirectDatabase> KLDirectDatabase::make(const QUrl &databaseDirectoryURL,
                                                         std::shared_ptr<DatabaseFiles> databaseFiles,
                                                         const std::shared_ptr<KLDirectDatabaseCache> &databaseCache,
                                                         bool deleteOnDealloc)
{
  return std::make_shared<KLDirectDatabase>(databaseDirectoryURL, std::move(databaseFiles), databaseCache,
                                            deleteOnDealloc);
}

QString KLDirectDatabase::description() const
{
  const auto date = modDate();
  return QStringLiteral("KLDirectDatabase: {database path: ") + KLPathOfURL(databaseURL()) +
         QStringLiteral(", modDate ") + (date ? RLFormatDescription(*date) : QStringLiteral("null")) +
         QStringLiteral("}");
}

RLResult<std::shared_ptr<KLDirectDatabase>> KLDirectDatabase::copy(const QUrl &to, bool deleteOnDealloc,
                                                                   const RLLoggerPtr &logger) const
{
  auto files = m_databaseFiles->copy(to, logger);
  if (!files)
    return RLFailure(files.error());
  return std::make_shared<KLDirectDatabase>(to, std::move(*files), m_databaseCache, deleteOnDealloc);
}

QUrl KLDirectDatabase::databaseURL() const
{
  return m_databaseFiles->databaseFile()->url();
}

QUrl KLDirectDatabase::lockProxyURL() const
{
  // Built from the fixed database name in this database's own directory, for the live library and
  // for copies alike.
  return KLURLByAppendingPathComponent(m_databaseDirectoryURL, kDatabaseName + QStringLiteral(".lock"));
}

std::optional<QDateTime> KLDirectDatabase::modDate() const
{
  // The newest of the files' dates; a file without a date is skipped, and the result is none only
  // if no file has one. For example, database 10:00, log 10:05 and no index gives 10:05.
  std::optional<QDateTime> latest;
  for (const auto &file : m_databaseFiles->allFiles()) {
    const auto date = file->modDate();
    if (date && (!latest || *date > *latest))
      latest = date;
  }
  return latest;
}

bool KLDirectDatabase::modDatesEqual(const KLDirectDatabase &other) const
{
  return m_databaseFiles->modDatesEqual(*other.m_databaseFiles);
}

std::optional<KLDirectSnapshotMarker> KLDirectDatabase::snapshotMarker() const
{
  // A missing or unopenable marker file gives none, as does text that fromJson rejects; only the
  // first 4096 bytes are read.
  QFile file(KLPathOfURL(KLURLByAppendingPathComponent(m_databaseDirectoryURL, KLDirectSnapshotMarkerFileName)));
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  return KLDirectSnapshotMarker::fromJson(file.read(4096));
}

RLResult<KLDirectSnapshotMarker> KLDirectDatabase::currentSnapshotMarker() const
{
  // Read from the source's current files inside one read transaction, so all the marker's values
  // come from the same moment.
  auto db = RLSqliteDatabase::open(KLPathOfURL(databaseURL()), RLSqliteDatabase::Mode::ReadOnly);
  if (!db)
    return RLFailure(db.error());
  if (auto begun = (*db)->execute(QStringLiteral("BEGIN")); !begun)
    return RLFailure(begun.error());
  auto marker = KLDirectSnapshotMarker::read(**db);
  (void)(*db)->execute(QStringLiteral("COMMIT"));
  return marker;
}

RLResult<bool> KLDirectDatabase::isUpToDateCopy(const KLDirectDatabase &source) const
{
  // A copy without a marker, such as an interrupted copy, is never up to date, and the source is
  // not read at all; otherwise the two markers have to compare equal.
  const auto recorded = snapshotMarker();
  if (!recorded)
    return false;
  auto current = source.currentSnapshotMarker();
  if (!current)
    return RLFailure(current.error());
  return *recorded == *current;
}

void KLDirectDatabase::observeFileChanges(std::function<bool()> handler)
{
  observe(weak_from_this(), std::move(handler));
}

void KLDirectDatabase::observe(const std::weak_ptr<KLDirectDatabase> &database, std::function<bool()> handler)
{
  auto self = database.lock();
  if (!self)
    return;
  // The file list is captured by value, so the closures keep the file records alive but not the
  // database.
  const auto files = self->m_databaseFiles->allFiles();
  self.reset(); // the observation holds the database weakly
  // The first closure reads each file's date by key while tracking is on, which registers those
  // dates as observed; when one changes, the second closure runs the handler and registers again
  // only if the handler returns true and the database still exists.
  RLRunWithMainThreadObservationTracking(
      [files] {
        for (const auto &file : files)
          (void)file->valueForKey(kModDateKey);
      },
      [database, handler = std::move(handler)] {
        if (handler() && !database.expired())
          observe(database, handler);
      });
}

} // namespace velmora
