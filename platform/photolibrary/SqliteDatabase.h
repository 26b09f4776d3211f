#pragma once

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <chrono>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::photolibrary {

inline const QString PhotoLibraryErrorDomain = QStringLiteral("VelmoraPhotoLibraryErrorDomain");

enum PhotoLibraryErrorCode : qint64 {
  PhotoLibraryErrorSqlite = 1,      // the SQLite library reported a failure; its code is in "SQLiteCode"
  PhotoLibraryErrorNotALibrary = 2, // the bundle or its database is missing
  PhotoLibraryErrorSchema = 3,      // a table, column or model the operation needs is missing or damaged
  PhotoLibraryErrorNotFound = 4,    // no object with the given uuid or key
  PhotoLibraryErrorInvalidName = 5, // a name or link would point outside the bundle
  PhotoLibraryErrorReadOnly = 6,    // a write on a library opened read-only
  PhotoLibraryErrorFile = 7,        // copying or reading a media file failed
  PhotoLibraryErrorInvalidArgument = 8,
  PhotoLibraryErrorTimedOut = 9, // a query ran longer than the connection allows
  PhotoLibraryErrorLimit = 10,   // a counter, key or position would pass its largest value, or a copy its bound
};

RLError makePhotoLibraryError(qint64 code, const QString &description, const QString &path = {});

class SqliteDatabase;

// One prepared statement. Values are bound by position (1-based) and read by column index; text is UTF-8.
class SqliteStatement
{
public:
  SqliteStatement(sqlite3_stmt *statement, SqliteDatabase *database) : m_statement(statement), m_database(database) {}
  SqliteStatement(const SqliteStatement &) = delete;
  SqliteStatement &operator=(const SqliteStatement &) = delete;
  ~SqliteStatement();

  void reset();
  void bind(int index, qint64 value);
  void bind(int index, int value) { bind(index, qint64(value)); }
  void bind(int index, double value);
  void bind(int index, const QString &value);    // a null QString binds NULL
  void bind(int index, const QByteArray &value); // a null QByteArray binds NULL
  void bindNull(int index);
  void bindVariant(int index, const QVariant &value);

  // Advances to the next row: true with a row, false at the end.
  RLResult<bool> step();
  // Runs the statement to completion.
  RLResult<> exec();
  // Runs `row` for each result row and resets the statement; stops at the first failure.
  template <typename F>
  RLResult<> forEachRow(F &&row)
  {
    for (;;) {
      auto more = step();
      if (!more || !*more) {
        reset();
        return more ? RLResult<>() : RLResult<>(RLFailure(more.error()));
      }
      row();
    }
  }

  int columnCount() const;
  bool isNull(int column) const;
  int columnType(int column) const; // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  qint64 int64(int column) const;   // text and blobs that are not numbers read as 0
  double real(int column) const;
  QString text(int column) const;
  QByteArray blob(int column) const;
  QVariant value(int column) const;

private:
  sqlite3_stmt *m_statement;
  SqliteDatabase *m_database;
  bool m_running = false;
};

// A connection to one SQLite file with a cache of prepared statements keyed by their SQL text. SQL texts are fixed
// in the code (identifiers come from the schema the connection itself reported); values are always bound. No
// statement runs longer than the connection's time limit: a damaged or hostile database (an endless view) fails
// with PhotoLibraryErrorTimedOut instead of hanging its reader.
class SqliteDatabase
{
public:
  enum class Mode { ReadOnlyImmutable, ReadOnly, ReadWrite, Create };

  static constexpr std::chrono::milliseconds DefaultStatementTimeLimit{60000};

  static RLResult<std::unique_ptr<SqliteDatabase>> open(const QString &path, Mode mode);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase &) = delete;
  SqliteDatabase &operator=(const SqliteDatabase &) = delete;

  const QString &path() const { return m_path; }
  Mode mode() const { return m_mode; }
  sqlite3 *handle() const { return m_db; }

  // A cached statement, reset and with bindings cleared.
  RLResult<SqliteStatement *> prepare(const QString &sql);
  // Runs SQL without result rows (no bound values: only for fixed schema and transaction statements).
  RLResult<> execute(const QString &sql);

  bool tableExists(const QString &table);
  // Column names of a table in their declared order (empty when the table does not exist).
  QStringList columns(const QString &table);
  // Forgets the column lists read so far (after the schema may have changed).
  void clearColumnCache() { m_columns.clear(); }

  // Registers a function that accepts any arguments, does nothing and answers NULL. Triggers of a database may
  // call functions that its usual writer provides; without them no statement that fires such a trigger prepares.
  RLResult<> registerNoOpFunction(const QString &name);

  // How long one statement (all steps of one execution) may run.
  void setStatementTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
  std::chrono::milliseconds statementTimeLimit() const { return m_timeLimit; }

  RLError lastError(const QString &context) const;
  qint64 lastInsertRowId() const;
  int changes() const;

private:
  friend class SqliteStatement;
  SqliteDatabase() = default;
  // Statements (or the one running through execute, under null) that run now, with their deadlines.
  void startStatement(const void *statement);
  void finishStatement(const void *statement) { m_deadlines.remove(statement); }
  RLError statementError(const QString &context);
  static int progress(void *database);

  sqlite3 *m_db = nullptr;
  QString m_path;
  Mode m_mode = Mode::ReadOnly;
  std::chrono::milliseconds m_timeLimit = DefaultStatementTimeLimit;
  QHash<const void *, std::chrono::steady_clock::time_point> m_deadlines;
  bool m_timedOut = false;
  QHash<QString, std::shared_ptr<SqliteStatement>> m_statements;
  QHash<QString, QStringList> m_columns;
};

// Runs statements inside one transaction; rolls back unless committed.
class SqliteTransaction
{
public:
  explicit SqliteTransaction(SqliteDatabase &database) : m_database(database) {}
  ~SqliteTransaction();
  RLResult<> begin();
  RLResult<> commit();
  void rollback();
  bool isActive() const { return m_active; }

private:
  SqliteDatabase &m_database;
  bool m_active = false;
};

} // namespace velmora::photolibrary
