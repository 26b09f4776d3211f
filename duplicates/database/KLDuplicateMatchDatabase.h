#pragma once

// The store of one duplicate analysis: match tables (one per stage and media type) and group tables, in a
// throw-away SQLite file of "Duplicate Match Database" in the caches folder. Layout and decisions:
// docs/architecture/duplicates-databases.md.

#include "duplicates/database/KLDuplicateMatch.h"
#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/store/KLLibraryStoreGroup.h"
#include "platform/photos/PHAssetTypes.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class RLLogger;
class RLSqliteDatabase;
class KLDuplicateMatchDatabase;

// A match table: the logical name a stage chose and one media type.
struct KLAssetTableName
{
  QString tableName;
  PHAssetMediaType assetMediaType = PHAssetMediaTypeImage;

  // The table's name in the file: the logical name, "_" and a fixed suffix of the media type ("image", "video",
  // else "type<raw value>"), so no translation ever reaches SQL.
  QString physicalName() const;

  friend bool operator==(const KLAssetTableName &, const KLAssetTableName &) = default;
  friend size_t qHash(const KLAssetTableName &name, size_t seed = 0)
  {
    return qHashMulti(seed, name.tableName, qint64(name.assetMediaType));
  }
};

// Whether a logical table name may be used: ASCII letters, digits and "_", starting with a letter or "_".
bool KLIsValidDuplicateTableName(const QString &name);

// The members of one group as read back from a group table.
struct KLDuplicateMatchGroup
{
  QList<KLObjectIdentifier> assetIdentifiers;
  QString duplicateGroupIdentifier;

  friend bool operator==(const KLDuplicateMatchGroup &, const KLDuplicateMatchGroup &) = default;
};

// One row to write, with the media type whose table takes it.
struct KLDuplicateMatchEntry
{
  KLDuplicateMatch match;
  PHAssetMediaType assetMediaType = PHAssetMediaTypeImage;
};

class KLDuplicateMatchDatabase : public std::enable_shared_from_this<KLDuplicateMatchDatabase>
{
public:
  static const QString folderName; // "Duplicate Match Database"

  // A new store file in the process's folder of "Duplicate Match Database" in the caches. The first store of the
  // process removes the files earlier runs left behind, except those another running process still holds.
  static RLResult<std::shared_ptr<KLDuplicateMatchDatabase>> create();
  // A new store file in `folder` (tests, tools); the same clean-up of files nobody holds.
  static RLResult<std::shared_ptr<KLDuplicateMatchDatabase>> createInFolder(const QString &folder);
  ~KLDuplicateMatchDatabase();
  KLDuplicateMatchDatabase(const KLDuplicateMatchDatabase &) = delete;
  KLDuplicateMatchDatabase &operator=(const KLDuplicateMatchDatabase &) = delete;

  // The store file (a support request attaches it).
  QString path() const;
  std::shared_ptr<RLLogger> logger() const;
  void setLogger(std::shared_ptr<RLLogger> logger);

  // The media types every match table is made for: image and video.
  static QList<PHAssetMediaType> assetMediaTypes();
  QSet<KLAssetTableName> matchTableNames() const;
  QSet<QString> groupTableNames() const;
  bool hasMatchTable(const QString &tableName, PHAssetMediaType assetMediaType) const;

  // The match tables of a logical name, one per media type; an existing one is kept.
  RLResult<> createMatchTable(const QString &tableName);
  // One row into the match table of this logical name and media type; the table must exist.
  RLResult<> add(const KLDuplicateMatch &match, const QString &tableName, PHAssetMediaType assetMediaType);
  // The rows of one group, each into the table of its media type, in one transaction: on failure none is written.
  RLResult<> addGroup(const std::vector<KLDuplicateMatchEntry> &entries, const QString &tableName);

  // Every row of a match table (logical name and media type), in the file's order; the handler's failure ends the
  // walk and is returned.
  using MatchHandler = std::function<RLResult<>(const KLDuplicateMatch &)>;
  RLResult<> enumerateMatches(const KLAssetTableName &tableName, const MatchHandler &handler);

  // A match table lent out: empty (count 0) when it does not exist.
  std::shared_ptr<KLAssetEnumerator> assetEnumerator(const QString &tableName, const KLLibraryStoreGroup &group,
                                                     PHAssetMediaType assetMediaType);
  std::shared_ptr<KLAssetIdentifierCollection> assetIdentifierCollection(const QString &tableName,
                                                                         const KLLibraryStoreGroup &group,
                                                                         PHAssetMediaType assetMediaType);

  // A group table (all media types together); an existing one is kept.
  RLResult<> createGroupTable(const QString &groupTableName);
  // The group table, then the objects that share a group in both match tables as merged groups; nothing merged
  // when either match table does not exist.
  RLResult<> createMatchGroupTable(const QString &leftTableName, const QString &rightTableName,
                                   const QString &groupTableName, PHAssetMediaType assetMediaType);
  RLResult<> mergeMatchTables(const QString &leftTableName, const QString &rightTableName,
                              const QString &groupTableName, PHAssetMediaType assetMediaType);
  // The group table, then every row of the match table when it exists.
  RLResult<> createMatchGroupTable(const QString &matchTableName, const QString &groupTableName,
                                   PHAssetMediaType assetMediaType);
  RLResult<> copyMatchTable(const QString &matchTableName, const QString &groupTableName,
                            PHAssetMediaType assetMediaType);

  // The identifiers of the groups of two or more rows; the handler's failure ends the walk and is returned.
  using GroupIdentifierHandler = std::function<RLResult<>(const QString &)>;
  RLResult<> enumerateDuplicateGroupIdentifiers(const QString &groupTableName, const GroupIdentifierHandler &handler);
  // The members of a group, none for a group of fewer than two rows.
  RLResult<std::optional<KLDuplicateMatchGroup>> findMatchGroup(const QString &groupTableName,
                                                                const QString &duplicateGroupIdentifier);
  // The group of an object, none when it is in no group.
  RLResult<std::optional<QString>> findDuplicateGroupIdentifier(const KLObjectIdentifier &identifier,
                                                                const QString &groupTableName);

  // The number of rows of a match table (logical name and media type).
  RLResult<qint64> countMatches(const KLAssetTableName &tableName);

  // Removes the store files of `folder` that no open match database holds, in this process or another.
  static void removeUnusedStores(const QString &folder);

  struct State;

private:
  friend class KLMatchTableAssetIdentifierCollection;
  KLDuplicateMatchDatabase(QString path, RLFileDescriptor hold);
  RLResult<> open();
  // Rows of a match table after the given row, in row order, at most `limit` of them: walks read page by page so
  // that no statement stays open while a handler runs and the lock is free between pages.
  RLResult<std::vector<std::pair<qint64, KLDuplicateMatch>>> matchPage(const KLAssetTableName &tableName,
                                                                       qint64 afterRow, qint64 limit);

  const QString m_path;
  const std::unique_ptr<RLSynchronized<State>> m_state;
  // A shared flock on the store while this object lives: the clean-up of any process removes only files it can
  // lock exclusively.
  RLFileDescriptor m_hold;
};

} // namespace velmora
