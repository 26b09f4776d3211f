#pragma once

// The one SQLite layer of the tree: every database of ours is opened, prepared and stepped through it, so every
// connection has the same busy handling, the same time bound on statements and the same quiet reading. How a new
// database is added: docs/architecture/sqlite.md.

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>

#include <chrono>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

inline const QString RLSQLiteErrorDomain = QStringLiteral("VelmoraSQLiteErrorDomain");

enum RLSQLiteErrorCode : qint64 {
  RLSQLiteErrorSQLite = 1,        // the SQLite library reported a failure; its code is in RLSQLiteCodeKey
  RLSQLiteErrorTimedOut = 2,      // a statement ran longer than the connection allows
  RLSQLiteErrorBusy = 3,          // another connection held the database for longer than the busy bound
  RLSQLiteErrorNoTransaction = 4, // a commit without a transaction begun
};

// The SQLite result code (extended) of an RLSQLiteErrorSQLite or RLSQLiteErrorBusy error.
inline const QString RLSQLiteCodeKey = QStringLiteral("SQLiteCode");

RLError RLSQLiteError(qint64 code, const QString &description, const QString &path = {});

// Dates as the databases we read store them, seconds since 2001-01-01 00:00 UTC, convert through
// RLDateFromReferenceSeconds and RLReferenceSecondsFromDate (foundation/core/RLReferenceDate.h).

class RLSqliteDatabase;

// One prepared statement. Values are bound by position (1-based) and read by column index; text is UTF-8.
class RLSqliteStatement
{
public:
  RLSqliteStatement(sqlite3_stmt *statement, RLSqliteDatabase *database) : m_statement(statement), m_database(database)
  {}
  RLSqliteStatement(const RLSqliteStatement &) = delete;
  RLSqliteStatement &operator=(const RLSqliteStatement &) = delete;
  ~RLSqliteStatement();

  void reset();
  void bind(int index, qint64 value);
  void bind(int index, int value) { bind(index, qint64(value)); }
  void bind(int index, double value);
  void bind(int index, const QString &value);    // a null QString binds NULL
  void bind(int index, const QByteArray &value); // a null QByteArray binds NULL
  void bindNull(int index);
  void bindVariant(int index, const QVariant &value);
  // The position of a named parameter (":name", "@name", "$name", given with its prefix), 0 when there is none.
  int parameterIndex(const QString &name) const;
  int parameterCount() const;

  // Advances to the next row: true with a row, false at the end. A first step that finds the database busy is
  // retried within the connection's busy bound, then fails with RLSQLiteErrorBusy.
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
  // The UTF-8 bytes of a text cell without a copy, valid until the next step or reset (empty,
  // never null, for NULL and blobs).
  QByteArrayView utf8(int column) const;
  QByteArray blob(int column) const;
  QVariant value(int column) const;

private:
  sqlite3_stmt *m_statement;
  RLSqliteDatabase *m_database;
  bool m_running = false;
  bool m_hadRow = false;
};

// A connection to one SQLite file with a cache of prepared statements keyed by their SQL text. SQL texts are fixed
// in the code (identifiers come from the schema the connection itself reported); values are always bound. No
// statement runs longer than the connection's time limit: a damaged or hostile database (an endless view) fails
// with RLSQLiteErrorTimedOut instead of hanging its reader. A connection belongs to one thread at a time.
class RLSqliteDatabase
{
public:
  enum class Mode {
    // No locks, no -shm, no -wal: for a file nobody writes (a private copy, a backup source). Nothing of the
    // database's files is created or touched.
    ReadOnlyImmutable,
    // A reader of a database others may write or have left mid-write: read-only through its write-ahead log and the
    // log's index, as the database's own readers read it. The index is mapped read-only; when no writer keeps it
    // (one was killed) the log is read into memory instead. No file is created or written. A file without a log or
    // index beside it (no writer has it open) is read as immutable.
    ReadOnly,
    ReadWrite,
    Create,
  };

  static constexpr std::chrono::milliseconds DefaultStatementTimeLimit{60000};
  static constexpr std::chrono::milliseconds DefaultBusyTimeout{5000};

  static RLResult<std::unique_ptr<RLSqliteDatabase>> open(const QString &path, Mode mode);
  ~RLSqliteDatabase();
  RLSqliteDatabase(const RLSqliteDatabase &) = delete;
  RLSqliteDatabase &operator=(const RLSqliteDatabase &) = delete;

  const QString &path() const { return m_path; }
  Mode mode() const { return m_mode; }
  sqlite3 *handle() const { return m_db; }

  // A cached statement, reset and with bindings cleared. For SQL fixed in the code.
  RLResult<RLSqliteStatement *> prepare(const QString &sql);
  // A statement of its own for SQL made at run time (fetches built from predicates), so the cache does not grow
  // with every text; under the same time bound. It must not outlive the connection.
  RLResult<std::unique_ptr<RLSqliteStatement>> prepareUncached(const QString &sql);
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

  // The time limit connections opened from now on start with (DefaultStatementTimeLimit until set), for a process
  // that opens its connections through other layers.
  static void setDefaultStatementTimeLimit(std::chrono::milliseconds limit);
  static std::chrono::milliseconds defaultStatementTimeLimit();
  // How long one statement (all steps of one execution) may run.
  void setStatementTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
  std::chrono::milliseconds statementTimeLimit() const { return m_timeLimit; }
  // How long a statement waits for another connection's lock before it fails with RLSQLiteErrorBusy.
  void setBusyTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds busyTimeout() const { return m_busyTimeout; }

  RLError lastError(const QString &context) const;
  qint64 lastInsertRowId() const;
  int changes() const;

private:
  friend class RLSqliteStatement;
  friend class RLSqliteReadTransaction;
  RLSqliteDatabase() = default;
  // Runs a fixed statement without result rows through the statement cache: a read transaction begins and ends for
  // every reading, and execute would parse its text each time.
  RLResult<> executeCached(const QString &sql);
  // Statements (or the one running through execute, under null) that run now, with their deadlines.
  void startStatement(const void *statement);
  void finishStatement(const void *statement) { m_deadlines.remove(statement); }
  RLError statementError(const QString &context);
  RLError busyError(const QString &context) const;
  static int progress(void *database);

  sqlite3 *m_db = nullptr;
  QString m_path;
  Mode m_mode = Mode::ReadOnly;
  std::chrono::milliseconds m_timeLimit = DefaultStatementTimeLimit;
  std::chrono::milliseconds m_busyTimeout = DefaultBusyTimeout;
  QHash<const void *, std::chrono::steady_clock::time_point> m_deadlines;
  bool m_timedOut = false;
  QHash<QString, std::shared_ptr<RLSqliteStatement>> m_statements;
  QHash<QString, QStringList> m_columns;
};

// Runs statements inside one transaction; rolls back unless committed.
class RLSqliteTransaction
{
public:
  explicit RLSqliteTransaction(RLSqliteDatabase &database) : m_database(database) {}
  ~RLSqliteTransaction();
  RLResult<> begin();
  RLResult<> commit();
  void rollback();
  bool isActive() const { return m_active; }

private:
  RLSqliteDatabase &m_database;
  bool m_active = false;
};

// Several reads from one snapshot in one read transaction: each statement outside a transaction begins its own, and
// beginning a read takes the log's index anew every time. Inside a transaction already begun it does nothing.
class RLSqliteReadTransaction
{
public:
  explicit RLSqliteReadTransaction(RLSqliteDatabase &database);
  ~RLSqliteReadTransaction();
  RLSqliteReadTransaction(const RLSqliteReadTransaction &) = delete;
  RLSqliteReadTransaction &operator=(const RLSqliteReadTransaction &) = delete;

private:
  RLSqliteDatabase &m_database;
  bool m_active = false;
};

} // namespace velmora
