#include "platform/objectgraph/NSPersistentStore.h"

#include "platform/objectgraph/NSManagedObjectModel.h"
#include "sqlite/RLSqliteDatabase.h"

#include <sqlite3.h>

namespace velmora::objectgraph {

RLResult<std::unique_ptr<RLSqliteDatabase>> NSPersistentStore::openConnection() const
{
  // A copy needs its own log index and may create it; the live database is the photo application's.
  auto db = RLSqliteDatabase::open(m_path, m_access == Access::LiveReadOnly ? RLSqliteDatabase::Mode::ReadOnly
                                                                            : RLSqliteDatabase::Mode::ReadWrite);
  if (!db)
    return RLFailure(db.error());
  // SQLite removes a log when its last connection closes, and a copy without its log is taken for a broken one
  // when the cache is next scanned: a copy keeps its log.
  if (m_access == Access::CachedCopy) {
    int persist = 1;
    if (sqlite3_file_control((*db)->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist) != SQLITE_OK)
      return RLFailure(RLError::errorWithDescription(QStringLiteral("Could not keep the log of %1").arg(m_path)));
  }
  // Nothing is ever saved through this layer: a write would fail here rather than reach the file.
  if (auto guarded = (*db)->execute(QStringLiteral("PRAGMA query_only = 1")); !guarded)
    return RLFailure(guarded.error());
  return db;
}

RLResult<std::shared_ptr<NSPersistentStore>> NSPersistentStore::open(const QString &databasePath, Access access)
{
  auto store = std::shared_ptr<NSPersistentStore>(new NSPersistentStore());
  store->m_path = databasePath;
  store->m_access = access;
  auto db = store->openConnection();
  if (!db)
    return RLFailure(db.error());
  auto model = NSManagedObjectModel::read(**db);
  if (!model)
    return RLFailure(model.error());
  store->m_model = *model;
  if ((*db)->columns(QStringLiteral("Z_METADATA")).contains(QStringLiteral("Z_UUID"))) {
    auto st = (*db)->prepare(QStringLiteral("SELECT Z_UUID FROM Z_METADATA LIMIT 1"));
    if (!st)
      return RLFailure(st.error());
    auto read = (*st)->forEachRow([&] { store->m_identifier = (*st)->text(0); });
    if (!read)
      return RLFailure(read.error());
  }
  return store;
}

} // namespace velmora::objectgraph
