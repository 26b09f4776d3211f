#pragma once

#include "foundation/core/RLResult.h"

#include <QString>

#include <memory>

namespace velmora {
class RLSqliteDatabase;
}

namespace velmora::objectgraph {

class NSManagedObjectModel;

// One library database file with the model it carries. The live database of a library is only ever read: its
// connections are opened read-only and with query_only, and no pragma that writes is run. A cached copy may be
// opened read-write (it needs its own log index) but is never saved either: every connection is query_only.
class NSPersistentStore
{
public:
  enum class Access { LiveReadOnly, CachedCopy };

  // Reads the model from the file; fails when the file is no library database or keeps no model.
  static RLResult<std::shared_ptr<NSPersistentStore>> open(const QString &databasePath, Access access);

  const QString &path() const { return m_path; }
  Access access() const { return m_access; }
  const std::shared_ptr<NSManagedObjectModel> &model() const { return m_model; }
  // Z_METADATA.Z_UUID: the identifier that history tokens carry. Copies of a database keep it.
  const QString &identifier() const { return m_identifier; }

  // A new connection for one context, under the store's access rules.
  RLResult<std::unique_ptr<RLSqliteDatabase>> openConnection() const;

private:
  QString m_path;
  Access m_access = Access::LiveReadOnly;
  std::shared_ptr<NSManagedObjectModel> m_model;
  QString m_identifier;
};

} // namespace velmora::objectgraph
