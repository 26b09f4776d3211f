/*
 * Wraps the SQLite C API for one database file. SqliteDatabase::open picks URI query parameters
 * and flags from the mode, then reads sqlite_master so that a file which is not a database fails
 * at open. prepare caches each compiled statement under its SQL text, so asking again for the same
 * text hands back the same SqliteStatement after resetting it; one use of a text must be finished
 * before the next begins. A SqliteStatement binds values by 1-based index, steps through rows and
 * keeps the connection's error in m_error whenever a step ends with anything but SQLITE_DONE.
 * SqliteTransaction issues BEGIN IMMEDIATE, COMMIT and ROLLBACK through execute, and rolls back on
 * destruction unless it was committed.
 */
#include "platform/photolibrary/SqliteDatabase.h"

#include <QUrl>

#include <sqlite3.h>

namespace velmora::photolibrary {

// The file path key is added only for a non-empty path, so errors not tied to a file carry just
// the description under the photo library domain.
RLError makePhotoLibraryError(qint64 code, const QString &description, const QString &path)
{
  QVariantMap info{{NSLocalizedDescriptionKey, description}};
  if (!path.isEmpty())
    info.insert(NSFilePathErrorKey, path);
  return RLError(PhotoLibraryErrorDomain, code, info);
}

SqliteStatement::~SqliteStatement()
{
  // The database clears m_statements before it closes its handle, so each statement is finalized
  // while its connection is still open.
  sqlite3_finalize(m_statement);
}

void SqliteStatement::reset()
{
  // clear_bindings sets every parameter back to NULL, so a statement handed out again by prepare
  // carries no values from its last use. Clearing m_error keeps an earlier failure from deciding
  // what exec returns next.
  sqlite3_reset(m_statement);
  sqlite3_clear_bindings(m_statement);
  m_error = RLError();
}

void SqliteStatement::bind(int index, qint64 value)
{
  sqlite3_bind_int64(m_statement, index, value);
}

void SqliteStatement::bind(int index, double value)
{
  sqlite3_bind_double(m_statement, index, value);
}

void SqliteStatement::bind(int index, const QString &value)
{
  // Only a null QString becomes SQL NULL; an empty but non-null string binds empty text.
  if (value.isNull()) {
    sqlite3_bind_null(m_statement, index);
    return;
  }
  const QByteArray utf8 = value.toUtf8();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed when
  // bind returns. Passing the length keeps any embedded NUL characters.
  sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bind(int index, const QByteArray &value)
{
  // As with text, only a null QByteArray binds NULL; an empty non-null one binds a zero-length
  // blob.
  if (value.isNull()) {
    sqlite3_bind_null(m_statement, index);
    return;
  }
  sqlite3_bind_blob(m_statement, index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bindNull(int index)
{
  sqlite3_bind_null(m_statement, index);
}

void SqliteStatement::bindVariant(int index, const QVariant &value)
{
  // Invalid and null variants both become SQL NULL before the type switch is reached.
  if (!value.isValid() || value.isNull()) {
    bindNull(index);
    return;
  }
  // Integer-like types, including Bool, are stored as 64-bit integers, so true is stored as 1.
  // Float and Double are stored as REAL and byte arrays as blobs. Every other type is bound as the
  // text that toString gives for it.
  switch (value.typeId()) {
  case QMetaType::Bool:
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
  case QMetaType::Short:
  case QMetaType::UShort:
    bind(index, value.toLongLong());
    break;
  case QMetaType::Double:
  case QMetaType::Float:
    bind(index, value.toDouble());
    break;
  case QMetaType::QByteArray:
    bind(index, value.toByteArray());
    break;
  default:
    bind(index, value.toString());
  }
}

bool SqliteStatement::step()
{
  // Both SQLITE_DONE and an error return false; a caller tells them apart by whether m_error was
  // set.
  const int rc = sqlite3_step(m_statement);
  if (rc == SQLITE_ROW)
    return true;
  if (rc != SQLITE_DONE)
    m_error = m_database->lastError(QString::fromUtf8(sqlite3_sql(m_statement)));
  return false;
}

bool SqliteStatement::exec()
{
  // Rows are discarded. This reports success correctly only because reset, which prepare performs,
  // cleared any earlier error.
  while (step()) {
  }
  return m_error.isNull();
}

int SqliteStatement::columnCount() const
{
  return sqlite3_column_count(m_statement);
}

bool SqliteStatement::isNull(int column) const
{
  return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

int SqliteStatement::columnType(int column) const
{
  return sqlite3_column_type(m_statement, column);
}

qint64 SqliteStatement::int64(int column) const
{
  const int type = sqlite3_column_type(m_statement, column);
  // SQLite integers are returned as they are. Text, blob and NULL columns read as 0 without any
  // conversion.
  if (type == SQLITE_INTEGER)
    return sqlite3_column_int64(m_statement, column);
  if (type == SQLITE_FLOAT) {
    const double value = sqlite3_column_double(m_statement, column);
    // Out-of-range or non-finite numbers are not integers the library could have meant.
    if (!(value > -9.2e18 && value < 9.2e18))
      return 0;
    // The cast truncates toward zero, so 2.9 reads as 2 and -2.9 as -2. NaN fails both comparisons
    // above and reads as 0. The bounds lie just inside the qint64 range of about ±9.22e18, so the
    // cast cannot overflow.
    return qint64(value);
  }
  return 0;
}

double SqliteStatement::real(int column) const
{
  const int type = sqlite3_column_type(m_statement, column);
  // Integer values are widened to double by SQLite; every other storage class reads as 0.0.
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
    return sqlite3_column_double(m_statement, column);
  return 0.0;
}

QString SqliteStatement::text(int column) const
{
  const int type = sqlite3_column_type(m_statement, column);
  // NULL and blob columns give a null QString, so blob bytes are never reinterpreted as UTF-8.
  if (type == SQLITE_NULL || type == SQLITE_BLOB)
    return {};
  const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
  // The byte count is read after sqlite3_column_text, so it is the length of the UTF-8 form that
  // was just fetched.
  const int size = sqlite3_column_bytes(m_statement, column);
  return data ? QString::fromUtf8(data, size) : QString();
}

QByteArray SqliteStatement::blob(int column) const
{
  if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
    return {};
  const void *data = sqlite3_column_blob(m_statement, column);
  const int size = sqlite3_column_bytes(m_statement, column);
  // sqlite3_column_blob returns null for a zero-length value. The non-null empty QByteArray
  // returned in that case keeps an empty blob distinct from SQL NULL, which returns the null
  // QByteArray above.
  return data ? QByteArray(static_cast<const char *>(data), size) : QByteArray("");
}

QVariant SqliteStatement::value(int column) const
{
  // Maps the storage class to a QVariant holding qint64, double, QString or QByteArray; NULL gives
  // an invalid QVariant.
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

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const QString &path, Mode mode, RLError *error)
{
  std::unique_ptr<SqliteDatabase> db(new SqliteDatabase());
  db->m_path = path;
  db->m_mode = mode;
  // SQLITE_OPEN_URI makes SQLite honour the mode and immutable query parameters. With NOMUTEX,
  // SQLite does not serialize calls on this connection, so only one thread may use it at a time.
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  // fromLocalFile percent-encodes characters such as '?' and '#' in the path, so they cannot be
  // read as the start of a query or fragment.
  QUrl url = QUrl::fromLocalFile(path);
  url.setScheme(QStringLiteral("file"));
  QString query;
  switch (mode) {
  case Mode::ReadOnlyImmutable:
    // Immutable: no locks, no -shm, no -wal; nothing of the library's files is created or touched.
    flags |= SQLITE_OPEN_READONLY;
    query = QStringLiteral("mode=ro&immutable=1");
    break;
  case Mode::ReadOnly:
    flags |= SQLITE_OPEN_READONLY;
    query = QStringLiteral("mode=ro");
    break;
  case Mode::ReadWrite:
    flags |= SQLITE_OPEN_READWRITE;
    break;
  case Mode::Create:
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    break;
  }
  // ReadWrite and Create leave the query empty, so their URI carries no parameters.
  url.setQuery(query);
  const QByteArray uri = url.toEncoded();
  const int rc = sqlite3_open_v2(uri.constData(), &db->m_db, flags, nullptr);
  // sqlite3_open_v2 can leave a handle in m_db even when it fails; destroying db on this return
  // closes it.
  if (rc != SQLITE_OK) {
    if (error)
      *error = db->lastError(QStringLiteral("open"));
    return nullptr;
  }
  // Extended result codes let the SQLiteCode value in lastError distinguish the subtypes of a
  // failure.
  sqlite3_extended_result_codes(db->m_db, 1);
  // A locked database is retried for up to 5000 ms before a statement fails with SQLITE_BUSY.
  sqlite3_busy_timeout(db->m_db, 5000);
  // A file that is not a database fails here rather than at the first real query.
  RLError probe;
  SqliteStatement *check = db->prepare(QStringLiteral("SELECT count(*) FROM sqlite_master"), &probe);
  // count(*) always yields a row, so a false step here can only mean an error.
  if (!check || !check->step()) {
    if (error)
      *error = check ? check->error() : probe;
    // If neither the statement nor prepare recorded an error, the error falls back to the
    // connection's last one.
    if (error && error->isNull())
      *error = db->lastError(QStringLiteral("open"));
    return nullptr;
  }
  // The probe stays in the cache. Resetting it ends the read it started, since a stepped statement
  // that has not been reset keeps its read transaction open.
  check->reset();
  return db;
}

SqliteDatabase::~SqliteDatabase()
{
  // Finalizing every cached statement first lets sqlite3_close_v2 close the connection at once
  // instead of deferring the close.
  m_statements.clear();
  if (m_db)
    sqlite3_close_v2(m_db);
}

SqliteStatement *SqliteDatabase::prepare(const QString &sql, RLError *error)
{
  auto it = m_statements.find(sql);
  if (it != m_statements.end()) {
    // A cache hit returns the same object, reset and with cleared bindings. Any earlier holder of
    // this pointer therefore loses its bindings and its position in the rows.
    it.value()->reset();
    return it.value().get();
  }
  const QByteArray utf8 = sql.toUtf8();
  sqlite3_stmt *statement = nullptr;
  // The PERSISTENT flag tells SQLite that the statement will be kept and reused.
  if (sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    if (error)
      *error = lastError(sql);
    // The statement may still be null here; finalizing a null statement does nothing. Failed texts
    // are not cached, so the next call tries to prepare them again.
    sqlite3_finalize(statement);
    return nullptr;
  }
  // The map owns the wrapper. The raw pointer returned stays valid for as long as this database
  // keeps it in m_statements.
  auto wrapper = std::make_shared<SqliteStatement>(statement, this);
  m_statements.insert(sql, wrapper);
  return wrapper.get();
}

bool SqliteDatabase::execute(const QString &sql, RLError *error)
{
  char *message = nullptr;
  // sqlite3_exec runs every statement in the text, separated by semicolons. The error is built
  // from the connection, and SQLite's own message is only freed.
  if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
    if (error)
      *error = lastError(sql);
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool SqliteDatabase::tableExists(const QString &table)
{
  // A table that exists has at least one column, so an empty list means the table does not exist.
  return !columns(table).isEmpty();
}

QStringList SqliteDatabase::columns(const QString &table)
{
  auto cached = m_columns.constFind(table);
  if (cached != m_columns.constEnd())
    return cached.value();
  QStringList names;
  // pragma_table_info takes the table name as a bound value, so no outside text reaches the SQL.
  if (SqliteStatement *statement = prepare(QStringLiteral("SELECT name FROM pragma_table_info(?1)"), nullptr)) {
    statement->bind(1, table);
    while (statement->step())
      names.append(statement->text(0));
    statement->reset();
  }
  // Empty lists are cached too, including the one left when prepare failed, until clearColumnCache
  // is called.
  m_columns.insert(table, names);
  return names;
}

RLError SqliteDatabase::lastError(const QString &context) const
{
  // Without a handle the connection never opened, so the error reports SQLITE_CANTOPEN and a fixed
  // message.
  const int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_CANTOPEN;
  const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("cannot open");
  // For example: "Database error: no such table: x (SELECT ...)", with the database path attached.
  RLError error = makePhotoLibraryError(PhotoLibraryErrorSqlite,
                                        QStringLiteral("Database error: %1 (%2)").arg(message, context), m_path);
  return error.withUserInfoValue(QStringLiteral("SQLiteCode"), qint64(code));
}

bool SqliteDatabase::registerNoOpFunction(const QString &name)
{
  // A lambda without captures converts to the plain function pointer SQLite needs. An arity of -1
  // accepts any number of arguments.
  const auto noOp = [](sqlite3_context *context, int, sqlite3_value **) { sqlite3_result_null(context); };
  return sqlite3_create_function_v2(m_db, name.toUtf8().constData(), -1, SQLITE_UTF8, nullptr, noOp, nullptr, nullptr,
                                    nullptr) == SQLITE_OK;
}

qint64 SqliteDatabase::lastInsertRowId() const
{
  return sqlite3_last_insert_rowid(m_db);
}

int SqliteDatabase::changes() const
{
  // Counts the rows changed by the most recent INSERT, UPDATE or DELETE that ran on this
  // connection.
  return sqlite3_changes(m_db);
}

SqliteTransaction::~SqliteTransaction()
{
  // Does nothing unless begin succeeded and commit has not yet succeeded.
  rollback();
}

bool SqliteTransaction::begin(RLError *error)
{
  // IMMEDIATE takes the write lock at once, so a busy database fails here, after the busy timeout,
  // rather than at the first write.
  if (!m_database.execute(QStringLiteral("BEGIN IMMEDIATE"), error))
    return false;
  m_active = true;
  return true;
}

bool SqliteTransaction::commit(RLError *error)
{
  // Committing without an active transaction returns false and leaves error untouched.
  if (!m_active)
    return false;
  if (!m_database.execute(QStringLiteral("COMMIT"), error)) {
    // A failed COMMIT can leave the transaction open; the rollback ends it.
    rollback();
    return false;
  }
  m_active = false;
  return true;
}

void SqliteTransaction::rollback()
{
  if (m_active) {
    // Errors from ROLLBACK are ignored, and the transaction counts as inactive either way.
    m_database.execute(QStringLiteral("ROLLBACK"), nullptr);
    m_active = false;
  }
}

} // namespace velmora::photolibrary
