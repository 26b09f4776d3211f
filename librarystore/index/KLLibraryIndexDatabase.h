#pragma once

// The open "Index.db" of one library: one connection behind a lock, shared by everyone who uses it. Recreating the
// index closes this object and opens another; a reader that still holds the old one keeps a valid object whose
// uses fail with "closed", never a freed connection.

#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "sqlite/RLSqliteDatabase.h"

#include <memory>

namespace velmora {

struct KLIndexedAsset;

class KLLibraryIndexDatabase
{
public:
  // Opens (creating when missing) the file, sets the pragmas of a rebuildable cache and creates missing tables.
  static RLResult<std::shared_ptr<KLLibraryIndexDatabase>> open(const QString &path);
  // Removes the database file and its log and index files; a missing file is no error.
  static RLResult<> remove(const QString &path);

  const QString &path() const { return m_path; }

  // The connection under the lock, or the failure of a closed database. The lock stays held as long as the returned
  // guard lives; the connection belongs to one thread at a time.
  class Access
  {
  public:
    RLSqliteDatabase &connection() { return **m_connection; }
    RLSqliteDatabase *operator->() { return m_connection->get(); }

  private:
    friend class KLLibraryIndexDatabase;
    using Locked = RLSynchronized<std::unique_ptr<RLSqliteDatabase>>::Locked<std::unique_ptr<RLSqliteDatabase>>;
    explicit Access(Locked connection) : m_connection(std::move(connection)) {}
    Locked m_connection;
  };
  RLResult<Access> access();
  // Closes the connection (waiting for its current user); later accesses fail.
  void close();

  // Whether the asset table has the columns of KLIndexedAsset (true when it was just created).
  RLResult<bool> assetTableMatchesSchema();

  // Reads the row of the current statement, whose columns are KLIndexedAsset::columnNames() in order.
  static KLIndexedAsset readAsset(const RLSqliteStatement &statement);
  // Binds a row's 28 values to positions 1 to 28 in column order.
  static void bindAsset(RLSqliteStatement &statement, const KLIndexedAsset &row);
  // "INSERT OR REPLACE INTO KLIndexedAsset (<columns>) VALUES (?, ...)".
  static const QString &upsertAssetSQL();
  // "SELECT <columns> FROM KLIndexedAsset".
  static const QString &selectAssetsSQL();

private:
  explicit KLLibraryIndexDatabase(QString path, std::unique_ptr<RLSqliteDatabase> connection)
      : m_path(std::move(path)), m_connection(std::move(connection))
  {}

  const QString m_path;
  RLSynchronized<std::unique_ptr<RLSqliteDatabase>> m_connection;
};

} // namespace velmora
