#pragma once

// The search index of one photo library: "Index.db" in the library's data-cache folder, one row per asset, one row
// per album membership and a bookkeeping row recording up to which store change token the rows reflect the library.
// Schema and update rules: docs/architecture/search-index.md.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/index/KLIndexedAsset.h"
#include <QtGlobal>

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLLibraryIndexDatabase;
class KLLibraryIndexIterator;
class KLUpdateLibraryIndexOperation;
class RLAsyncSemaphore;
class RLProgressMirror;
class RLProgressNode;

// How the update decides an asset's status when statuses are kept: the asset, the level for messages about missing
// and incomplete resources, the update's logger. None leaves the status empty.
// The level is an RLLoggerLevel.
using KLAssetStatusFunction = std::function<std::optional<KLAssetStatus>(
    const KLAsset &asset, qint64 missingAndIncompleteLogLevel, const std::shared_ptr<RLLogger> &logger)>;

class KLLibraryIndex : public std::enable_shared_from_this<KLLibraryIndex>
{
public:
  // The bookkeeping row of table "AdminData"; there is at most one, with id 1.
  struct AdminData
  {
    qint64 id = 1;
    qint64 version = 3;
    KLChangeTokenPtr lastChangeToken;
    std::optional<QDateTime> lastChangeDate;
    bool updateAssetStatuses = false;
    bool hasCompletedFullUpdate = false;

    AdminData(KLChangeTokenPtr token, std::optional<QDateTime> date, bool updateAssetStatuses,
              bool hasCompletedFullUpdate);
    // "KLLibraryIndex.AdminData: {version 3, lastChangeDate <date or null>, lastChangeToken <token or null>,
    // updateAssetStatuses: true, hasCompletedFullUpdate false}"
    QString description() const;
    friend bool operator==(const AdminData &a, const AdminData &b);
  };

  // Opens the library's index in its data-cache folder, first deleting an existing database when asked.
  static RLResult<std::shared_ptr<KLLibraryIndex>> create(const KLLibraryDescriptor &libraryDescriptor,
                                                          bool deleteExistingDatabase);
  // The same at a given file, for tools that index into a folder of their own.
  static RLResult<std::shared_ptr<KLLibraryIndex>>
  createAtPath(const KLLibraryDescriptor &libraryDescriptor, const QString &databasePath, bool deleteExistingDatabase);
  // "Index.db" in the data-cache folder of the library; empty when the identifier cannot name a folder.
  static QUrl libraryIndexURL(const QString &libraryIdentifier);

  ~KLLibraryIndex();

  KLLibraryDescriptor libraryDescriptor() const;
  // Follows a library that moved: later updates create their store from the new descriptor.
  void setLibraryDescriptor(const KLLibraryDescriptor &libraryDescriptor);
  // The database current now. Holding it keeps it valid; after a recreation its uses fail with "closed".
  std::shared_ptr<KLLibraryIndexDatabase> database() const;

  // Reads: none waits for a running update; each uses the database current at the call.
  RLResult<std::vector<KLIndexedAsset>> allAssets() const;
  RLResult<qint64> countAssets() const;
  RLResult<std::optional<KLIndexedAsset>> assetWithUuid(const QString &uuid) const;
  RLResult<KLChangeTokenPtr> lastChangeToken() const;
  RLResult<std::optional<AdminData>> adminData() const;
  // Every membership row, ordered by asset then album.
  RLResult<std::vector<KLIndexedAlbumAssetJoin>> allAlbumJoins() const;
  KLLibraryIndexIterator makeAsyncIterator();

  // Empties the index by recreating its database, after a running update or search has finished.
  RLResult<> reset();

  // A progress that follows the running update until an update succeeds.
  std::shared_ptr<RLProgressNode> createExternalProgress();
  std::shared_ptr<RLProgressNode> updateProgress() const;
  // Act on the update running now; nothing when none runs. `pause` returns once the update holds between assets
  // or has ended.
  RLResult<> pause();
  void resume();
  void cancel();

  // The status computation the update uses when statuses are kept: the resource sanitizer's by default (none: statuses
  // stay empty).
  void setAssetStatusFunction(KLAssetStatusFunction function);

  // Brings the index up to date: from the passed changes, else from the store's changes since the stored token,
  // else (no usable token, no complete first pass, statuses newly asked for) by a full pass. Without a store one is
  // created from the library's descriptor. Fails when no store can be made, when the changes cannot be read, and
  // when writing them fails; a cancelled update fails with the cancellation error.
  RLResult<> update(const KLAssetChangeIteratorPtr &iterator, const KLLibraryStorePtr &libraryStore, bool resetDatabase,
                    bool updateAssetStatus, bool isBackground, const std::shared_ptr<RLLogger> &logger);
  // Updates, then runs the statement: the `uuid` column of its rows in order.
  RLResult<QStringList> executeQuery(const KLSearchQuery &query, bool resetDatabase,
                                     const std::shared_ptr<RLLogger> &logger,
                                     const KLLibraryStorePtr &libraryStore = nullptr);
  RLResult<QStringList> updateAndQuery(const std::optional<KLSearchQuery> &query,
                                       const KLAssetChangeIteratorPtr &iterator, const KLLibraryStorePtr &libraryStore,
                                       bool resetDatabase, bool updateAssetStatus, bool isBackground,
                                       const std::shared_ptr<RLLogger> &logger);

  // The update operation running now, if any.
  std::shared_ptr<KLUpdateLibraryIndexOperation> currentUpdateOperation() const;

private:
  KLLibraryIndex(KLLibraryDescriptor libraryDescriptor, std::shared_ptr<KLLibraryIndexDatabase> database);
  struct Run;
  RLResult<> recreateDatabase();
  RLResult<QStringList> updateAndQueryLocked(Run &run);
  RLResult<std::optional<AdminData>> readAdminData(const std::shared_ptr<RLLogger> &logger);
  RLResult<> writeAdminData(const AdminData &adminData);
  RLResult<> completePartialIndexing(Run &run);
  RLResult<> runUpdateOperation(Run &run, const std::shared_ptr<KLUpdateLibraryIndexOperation> &operation,
                                const AdminData &adminData, bool keepRecordOnCancel);
  std::shared_ptr<KLUpdateLibraryIndexOperation> makeUpdateOperation(Run &run, const KLAssetChangeIteratorPtr &iterator,
                                                                     bool updateAssetStatus, QSet<QString> skipUuids,
                                                                     bool removeUnseenRows);

  RLSynchronized<KLLibraryDescriptor> m_libraryDescriptor;
  RLSynchronized<std::shared_ptr<KLLibraryIndexDatabase>> m_database;
  RLSynchronized<std::shared_ptr<RLProgressNode>> m_updateProgress;
  RLSynchronized<std::vector<std::shared_ptr<RLProgressMirror>>> m_externalProgressMirrors;
  const std::shared_ptr<RLAsyncSemaphore> m_updateSemaphore;
  bool m_schemaHasBeenChecked = false; // under m_updateSemaphore
  RLSynchronized<std::shared_ptr<KLUpdateLibraryIndexOperation>> m_currentUpdateOperation;
  RLSynchronized<KLAssetStatusFunction> m_assetStatusFunction;
};

// Hands out the rows of an index one at a time. The first call reads the whole table; a read error is raised on
// that call and every later one.
class KLLibraryIndexIterator
{
public:
  explicit KLLibraryIndexIterator(std::shared_ptr<KLLibraryIndex> libraryIndex)
      : m_libraryIndex(std::move(libraryIndex))
  {}
  // The next row, or none at the end.
  RLResult<std::optional<KLIndexedAsset>> next();

private:
  std::shared_ptr<KLLibraryIndex> m_libraryIndex;
  std::optional<RLResult<std::vector<KLIndexedAsset>>> m_rows;
  size_t m_position = 0;
};

} // namespace velmora
