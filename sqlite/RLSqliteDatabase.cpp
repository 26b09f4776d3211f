#include "sqlite/RLSqliteDatabase.h"

#include "foundation/core/RLVariantTypes.h"

#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmora {

RLError RLSQLiteError(qint64 code, const QString &description, const QString &path)
{
  QVariantMap info{{NSLocalizedDescriptionKey, description}};
  if (!path.isEmpty())
    info.insert(NSFilePathErrorKey, path);
  return RLError(RLSQLiteErrorDomain, code, info);
}

namespace {

// Codes that say another connection holds the database (or its log index) for the moment: worth a retry.
bool isBusyCode(int code)
{
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || code == SQLITE_READONLY_RECOVERY ||
         code == SQLITE_PROTOCOL;
}

} // namespace

RLSqliteStatement::~RLSqliteStatement()
{
  if (m_running)
    m_database->finishStatement(this);
  sqlite3_finalize(m_statement);
}

void RLSqliteStatement::reset()
{
  if (m_running) {
    m_database->finishStatement(this);
    m_running = false;
  }
  sqlite3_reset(m_statement);
  sqlite3_clear_bindings(m_statement);
}

void RLSqliteStatement::bind(int index, qint64 value)
{
  sqlite3_bind_int64(m_statement, index, value);
}

void RLSqliteStatement::bind(int index, double value)
{
  sqlite3_bind_double(m_statement, index, value);
}

void RLSqliteStatement::bind(int index, const QString &value)
{
  if (value.isNull()) {
    sqlite3_bind_null(m_statement, index);
    return;
  }
  const QByteArray utf8 = value.toUtf8();
  sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void RLSqliteStatement::bind(int index, const QByteArray &value)
{
  if (value.isNull()) {
    sqlite3_bind_null(m_statement, index);
    return;
  }
  sqlite3_bind_blob(m_statement, index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
}

void RLSqliteStatement::bindNull(int index)
{
  sqlite3_bind_null(m_statement, index);
}

void RLSqliteStatement::bindVariant(int index, const QVariant &value)
{
  if (!value.isValid() || value.isNull()) {
    bindNull(index);
    return;
  }
  const int typeId = value.typeId();
  if (typeId == QMetaType::Bool || RLIsIntegerTypeId(typeId))
    bind(index, value.toLongLong());
  else if (RLIsFloatingTypeId(typeId))
    bind(index, value.toDouble());
  else if (typeId == QMetaType::QByteArray)
    bind(index, value.toByteArray());
  else
    bind(index, value.toString());
}

int RLSqliteStatement::parameterIndex(const QString &name) const
{
  return sqlite3_bind_parameter_index(m_statement, name.toUtf8().constData());
}

int RLSqliteStatement::parameterCount() const
{
  return sqlite3_bind_parameter_count(m_statement);
}

RLResult<bool> RLSqliteStatement::step()
{
  if (!m_running) {
    m_database->startStatement(this);
    m_running = true;
    m_hadRow = false;
  }
  // A reader may meet a writer that holds the log index for a moment (recovery, a checkpoint's restart) beyond what
  // the busy handler waits for. Before the first row nothing was handed out, so the statement can start again. Only
  // then is the clock read: steps after it never retry, and a clock read at each of them cost a reading of many rows
  // a few per cent.
  std::chrono::steady_clock::time_point busyDeadline;
  if (!m_hadRow)
    busyDeadline = std::chrono::steady_clock::now() + m_database->m_busyTimeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) {
      m_hadRow = true;
      return true;
    }
    if (rc == SQLITE_DONE) {
      m_database->finishStatement(this);
      return false;
    }
    if (!m_hadRow && isBusyCode(rc) && std::chrono::steady_clock::now() + pause < busyDeadline) {
      sqlite3_reset(m_statement);
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
      continue;
    }
    m_database->finishStatement(this);
    return RLFailure(m_database->statementError(QString::fromUtf8(sqlite3_sql(m_statement))));
  }
}

RLResult<> RLSqliteStatement::exec()
{
  for (;;) {
    auto row = step();
    if (!row)
      return RLFailure(row.error());
    if (!*row)
      return {};
  }
}

int RLSqliteStatement::columnCount() const
{
  return sqlite3_column_count(m_statement);
}

bool RLSqliteStatement::isNull(int column) const
{
  return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

int RLSqliteStatement::columnType(int column) const
{
  return sqlite3_column_type(m_statement, column);
}

qint64 RLSqliteStatement::int64(int column) const
{
  const int type = sqlite3_column_type(m_statement, column);
  if (type == SQLITE_INTEGER)
    return sqlite3_column_int64(m_statement, column);
  if (type == SQLITE_FLOAT) {
    const double value = sqlite3_column_double(m_statement, column);
    // Out-of-range or non-finite numbers are not integers the library could have meant.
    if (!(value > -9.2e18 && value < 9.2e18))
      return 0;
    return qint64(value);
  }
  return 0;
}

double RLSqliteStatement::real(int column) const
{
  const int type = sqlite3_column_type(m_statement, column);
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
    return sqlite3_column_double(m_statement, column);
  return 0.0;
}

QString RLSqliteStatement::text(int column) const
{
  const int type = sqlite3_column_type(m_statement, column);
  if (type == SQLITE_NULL || type == SQLITE_BLOB)
    return {};
  const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
  const int size = sqlite3_column_bytes(m_statement, column);
  return data ? QString::fromUtf8(data, size) : QString();
}

QByteArrayView RLSqliteStatement::utf8(int column) const
{
  // Never a null view: callers copy from it.
  const int type = sqlite3_column_type(m_statement, column);
  if (type == SQLITE_NULL || type == SQLITE_BLOB)
    return QByteArrayView("", 0);
  const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
  const int size = sqlite3_column_bytes(m_statement, column);
  return data ? QByteArrayView(data, size) : QByteArrayView("", 0);
}

QByteArray RLSqliteStatement::blob(int column) const
{
  if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
    return {};
  const void *data = sqlite3_column_blob(m_statement, column);
  const int size = sqlite3_column_bytes(m_statement, column);
  return data ? QByteArray(static_cast<const char *>(data), size) : QByteArray("");
}

QVariant RLSqliteStatement::value(int column) const
{
  switch (sqlite3_column_type(m_statement, column)) {
  case SQLITE_INTEGER:
    return sqlite3_column_int64(m_statement, column);
  case SQLITE_FLOAT:
    return sqlite3_column_double(m_statement, column);
  case SQLITE_TEXT:
    return text(column);
  case SQLITE_BLOB:
    return blob(column);
  default:
    return {};
  }
}

namespace {

// Reading never moves a file's access time where the system lets this process say so: read-only opens of SQLite's
// files go through this open(2), which asks for O_NOATIME and falls back when not permitted (a file of another
// owner). Writable opens are left as they are.
int openWithoutAccessTime(const char *path, int flags, mode_t mode)
{
  if ((flags & O_ACCMODE) == O_RDONLY) {
    const int fd = ::open(path, flags | O_NOATIME, mode);
    if (fd >= 0 || errno != EPERM)
      return fd;
  }
  return ::open(path, flags, mode);
}

// Run as root, SQLite gives the log and its index the database's owner each time it opens them; a change of owner
// to the owner a file already has still moves its change time. Only a real change is made.
int changeOwnerIfDifferent(int fd, uid_t owner, gid_t group)
{
  struct stat st = {};
  if (::fstat(fd, &st) == 0 && st.st_uid == owner && st.st_gid == group)
    return 0;
  return ::fchown(fd, owner, group);
}

void installQuietOpen()
{
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr); vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall) {
      vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openWithoutAccessTime));
      vfs->xSetSystemCall(vfs, "fchown", reinterpret_cast<sqlite3_syscall_ptr>(&changeOwnerIfDifferent));
    }
  });
}

} // namespace

namespace {
std::atomic<qint64> gDefaultTimeLimitMs{RLSqliteDatabase::DefaultStatementTimeLimit.count()};
} // namespace

void RLSqliteDatabase::setDefaultStatementTimeLimit(std::chrono::milliseconds limit)
{
  gDefaultTimeLimitMs = limit.count();
}

std::chrono::milliseconds RLSqliteDatabase::defaultStatementTimeLimit()
{
  return std::chrono::milliseconds(gDefaultTimeLimitMs.load());
}

RLResult<std::unique_ptr<RLSqliteDatabase>> RLSqliteDatabase::open(const QString &path, Mode mode)
{
  installQuietOpen();
  std::unique_ptr<RLSqliteDatabase> db(new RLSqliteDatabase());
  db->m_path = path;
  db->m_mode = mode;
  db->m_timeLimit = defaultStatementTimeLimit();
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  QUrl url = QUrl::fromLocalFile(path);
  url.setScheme(QStringLiteral("file"));
  QString query;
  switch (mode) {
  case Mode::ReadOnlyImmutable:
    // Immutable: no locks, no -shm, no -wal; nothing of the database's files is created or touched.
    flags |= SQLITE_OPEN_READONLY;
    query = QStringLiteral("mode=ro&immutable=1");
    break;
  case Mode::ReadOnly: {
    // The log's index is opened read-only and never created: a live writer's index is read through its read marks,
    // and an index no process keeps (a writer was killed) makes SQLite read the log into memory instead. A log
    // without an index beside it cannot be read in place (SQLITE_CANTOPEN). Without a log there is nothing but the
    // file, which a read-only connection could not open in the log's mode without making the log: it is read as
    // immutable.
    flags |= SQLITE_OPEN_READONLY;
    const bool hasLog = QFileInfo::exists(path + QStringLiteral("-wal"));
    const bool hasIndex = QFileInfo::exists(path + QStringLiteral("-shm"));
    query = hasLog || hasIndex ? QStringLiteral("mode=ro&readonly_shm=1") : QStringLiteral("mode=ro&immutable=1");
    break;
  }
  case Mode::ReadWrite:
    flags |= SQLITE_OPEN_READWRITE;
    break;
  case Mode::Create:
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    break;
  }
  url.setQuery(query);
  const QByteArray uri = url.toEncoded();
  if (sqlite3_open_v2(uri.constData(), &db->m_db, flags, nullptr) != SQLITE_OK)
    return RLFailure(db->lastError(QStringLiteral("open")));
  sqlite3_extended_result_codes(db->m_db, 1);
  sqlite3_busy_timeout(db->m_db, int(db->m_busyTimeout.count()));
  sqlite3_progress_handler(db->m_db, 1000, &RLSqliteDatabase::progress, db.get());
  // A file that is not a database fails here rather than at the first real query.
  auto check = db->prepare(QStringLiteral("SELECT count(*) FROM sqlite_master"));
  if (!check)
    return RLFailure(check.error());
  auto row = (*check)->step();
  (*check)->reset();
  if (!row)
    return RLFailure(row.error());
  return db;
}

RLSqliteDatabase::~RLSqliteDatabase()
{
  m_statements.clear();
  if (m_db)
    sqlite3_close_v2(m_db);
}

void RLSqliteDatabase::startStatement(const void *statement)
{
  m_deadlines.insert(statement, std::chrono::steady_clock::now() + m_timeLimit);
}

int RLSqliteDatabase::progress(void *database)
{
  auto *self = static_cast<RLSqliteDatabase *>(database);
  if (self->m_deadlines.isEmpty())
    return 0;
  const auto now = std::chrono::steady_clock::now();
  for (const auto &deadline : std::as_const(self->m_deadlines))
    if (now > deadline) {
      self->m_timedOut = true;
      return 1; // interrupts the statement
    }
  return 0;
}

void RLSqliteDatabase::setBusyTimeout(std::chrono::milliseconds timeout)
{
  m_busyTimeout = timeout;
  sqlite3_busy_timeout(m_db, int(timeout.count()));
}

RLError RLSqliteDatabase::busyError(const QString &context) const
{
  const qint64 seconds = std::max<qint64>(1, std::chrono::duration_cast<std::chrono::seconds>(m_busyTimeout).count());
  return RLSQLiteError(RLSQLiteErrorBusy,
                       QStringLiteral("The database is busy: another program kept it for more than %1 seconds (%2)")
                           .arg(seconds)
                           .arg(context),
                       m_path)
      .withUserInfoValue(RLSQLiteCodeKey, qint64(sqlite3_extended_errcode(m_db)));
}

RLError RLSqliteDatabase::statementError(const QString &context)
{
  if (m_timedOut && (sqlite3_errcode(m_db) == SQLITE_INTERRUPT)) {
    m_timedOut = false;
    const auto seconds = double(m_timeLimit.count()) / 1000.0;
    return RLSQLiteError(RLSQLiteErrorTimedOut,
                         QStringLiteral("The database did not answer within %1 seconds; it may be damaged (%2)")
                             .arg(seconds)
                             .arg(context),
                         m_path);
  }
  m_timedOut = false;
  if (isBusyCode(sqlite3_extended_errcode(m_db)))
    return busyError(context);
  return lastError(context);
}

RLResult<RLSqliteStatement *> RLSqliteDatabase::prepare(const QString &sql)
{
  auto it = m_statements.find(sql);
  if (it != m_statements.end()) {
    it.value()->reset();
    return it.value().get();
  }
  const QByteArray utf8 = sql.toUtf8();
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    RLError error = statementError(sql);
    sqlite3_finalize(statement);
    return RLFailure(error);
  }
  auto wrapper = std::make_shared<RLSqliteStatement>(statement, this);
  m_statements.insert(sql, wrapper);
  return wrapper.get();
}

RLResult<std::unique_ptr<RLSqliteStatement>> RLSqliteDatabase::prepareUncached(const QString &sql)
{
  const QByteArray utf8 = sql.toUtf8();
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), 0, &statement, nullptr) != SQLITE_OK) {
    RLError error = statementError(sql);
    sqlite3_finalize(statement);
    return RLFailure(error);
  }
  return std::make_unique<RLSqliteStatement>(statement, this);
}

RLResult<> RLSqliteDatabase::execute(const QString &sql)
{
  char *message = nullptr;
  startStatement(nullptr);
  const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
  finishStatement(nullptr);
  sqlite3_free(message);
  if (rc != SQLITE_OK)
    return RLFailure(statementError(sql));
  return {};
}

RLResult<> RLSqliteDatabase::executeCached(const QString &sql)
{
  auto statement = prepare(sql);
  if (!statement)
    return RLFailure(statement.error());
  auto done = (*statement)->exec();
  (*statement)->reset();
  return done;
}

bool RLSqliteDatabase::tableExists(const QString &table)
{
  return !columns(table).isEmpty();
}

QStringList RLSqliteDatabase::columns(const QString &table)
{
  auto cached = m_columns.constFind(table);
  if (cached != m_columns.constEnd())
    return cached.value();
  QStringList names;
  // pragma_table_info takes the table name as a bound value, so no outside text reaches the SQL.
  if (auto statement = prepare(QStringLiteral("SELECT name FROM pragma_table_info(?1)"))) {
    (*statement)->bind(1, table);
    while ((*statement)->step().value_or(false))
      names.append((*statement)->text(0));
    (*statement)->reset();
  }
  m_columns.insert(table, names);
  return names;
}

RLError RLSqliteDatabase::lastError(const QString &context) const
{
  const int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_CANTOPEN;
  const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("cannot open");
  RLError error =
      RLSQLiteError(RLSQLiteErrorSQLite, QStringLiteral("Database error: %1 (%2)").arg(message, context), m_path);
  return error.withUserInfoValue(RLSQLiteCodeKey, qint64(code));
}

RLResult<> RLSqliteDatabase::registerNoOpFunction(const QString &name)
{
  const auto noOp = [](sqlite3_context *context, int, sqlite3_value **) { sqlite3_result_null(context); };
  if (sqlite3_create_function_v2(m_db, name.toUtf8().constData(), -1, SQLITE_UTF8, nullptr, noOp, nullptr, nullptr,
                                 nullptr) != SQLITE_OK)
    return RLFailure(lastError(QStringLiteral("function %1").arg(name)));
  return {};
}

qint64 RLSqliteDatabase::lastInsertRowId() const
{
  return sqlite3_last_insert_rowid(m_db);
}

int RLSqliteDatabase::changes() const
{
  return sqlite3_changes(m_db);
}

RLSqliteTransaction::~RLSqliteTransaction()
{
  rollback();
}

RLResult<> RLSqliteTransaction::begin()
{
  auto begun = m_database.execute(QStringLiteral("BEGIN IMMEDIATE"));
  if (!begun)
    return begun;
  m_active = true;
  return {};
}

RLResult<> RLSqliteTransaction::commit()
{
  if (!m_active)
    return RLFailure(
        RLSQLiteError(RLSQLiteErrorNoTransaction, QStringLiteral("No transaction to commit"), m_database.path()));
  auto committed = m_database.execute(QStringLiteral("COMMIT"));
  if (!committed) {
    rollback();
    return committed;
  }
  m_active = false;
  return {};
}

void RLSqliteTransaction::rollback()
{
  if (m_active) {
    (void)m_database.execute(QStringLiteral("ROLLBACK"));
    m_active = false;
  }
}

RLSqliteReadTransaction::RLSqliteReadTransaction(RLSqliteDatabase &database) : m_database(database)
{
  // Without the transaction every statement still reads, only each from its own snapshot.
  m_active = sqlite3_get_autocommit(database.handle()) != 0 && database.executeCached(QStringLiteral("BEGIN"));
}

RLSqliteReadTransaction::~RLSqliteReadTransaction()
{
  if (m_active)
    (void)m_database.executeCached(QStringLiteral("COMMIT"));
}

} // namespace velmora
