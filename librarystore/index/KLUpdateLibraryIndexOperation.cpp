/*
 * Writes the changes listed by an asset change iterator into a library's index database in batched
 * transactions. A local writer takes the database's lock and opens a transaction only when the
 * first statement needs one. It commits when a batch is full, when a pause or cancellation is
 * pending, when anything throws, at the end of the pass and on destruction. Inserted assets,
 * updated assets and deleted identifiers are handled in that order, and a full pass then removes
 * rows of uuids it never listed.
 */
#include "librarystore/index/KLUpdateLibraryIndexOperation.h"

#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/index/KLLibraryIndexDatabase.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLObjectIdentifier.h"

namespace velmora {

namespace {

// The open write transaction of a run, holding the database's lock while it lasts.
class BatchWriter
{
public:
  explicit BatchWriter(std::shared_ptr<KLLibraryIndexDatabase> database) : m_database(std::move(database)) {}
  ~BatchWriter() { (void)commit(); }

  bool isActive() const { return m_transaction.has_value(); }
  int pending() const { return m_pending; }

  RLSqliteDatabase &connection()
  {
    // The lock and the transaction are taken lazily, so a run that writes nothing never locks the
    // database. A closed database makes this throw.
    if (!m_transaction) {
      m_access.emplace(m_database->access().valueOrThrow());
      m_transaction.emplace(m_access->connection());
      m_transaction->begin().valueOrThrow();
    }
    return m_access->connection();
  }
  RLSqliteStatement &statement(const QString &sql) { return *connection().prepare(sql).valueOrThrow(); }
  void assetDone() { ++m_pending; }

  // Keeps what was written so far; the lock is released.
  RLResult<> commit()
  {
    RLResult<> done;
    if (m_transaction)
      done = m_transaction->commit();
    // The transaction is dropped before the access that holds the lock and the connection the
    // transaction works on.
    m_transaction.reset();
    m_access.reset();
    m_pending = 0;
    return done;
  }

private:
  std::shared_ptr<KLLibraryIndexDatabase> m_database;
  std::optional<KLLibraryIndexDatabase::Access> m_access;
  std::optional<RLSqliteTransaction> m_transaction;
  int m_pending = 0;
};

} // namespace

KLUpdateLibraryIndexOperation::KLUpdateLibraryIndexOperation(Input input)
    : KLAsyncOperation("KLUpdateLibraryIndexOperation"), m_input(std::move(input))
{}

void KLUpdateLibraryIndexOperation::perform()
{
  KLAssetChangeIterator &iterator = *m_input.assetChangeIterator;
  const std::vector<KLAssetPtr> inserted = iterator.insertedAssets();
  const std::vector<KLAssetPtr> updated = iterator.updatedAssets();
  // Each list is read once here. With all three empty and no full pass, the run ends before
  // logging, touching progress or opening the database.
  const std::vector<KLObjectIdentifier> deleted = iterator.deletedAssetIdentifiers();
  // A full pass over an empty library still has rows to remove.
  if (inserted.empty() && updated.empty() && deleted.empty() && !m_input.removeUnseenRows)
    return;

  const KLLibraryDescriptor descriptor = m_input.libraryIndex->libraryDescriptor();
  const std::shared_ptr<RLLogger> log = logger();
  if (log) {
    log->logInfoString(QStringLiteral("Updating search index for library ") + descriptor.url().path());
    log->logDebug([&] {
      return QStringLiteral("Updating library index for %1 with iterator %2")
          .arg(descriptor.description(), iterator.description());
    });
  }
  const std::shared_ptr<RLProgressNode> progressNode = progress();
  if (progressNode) {
    progressNode->setTotalUnitCount(qint64(inserted.size() + updated.size() + deleted.size()));
    // Skipped inserted assets never reach assetFinished, so they are counted as done up front: 10
    // inserted with 3 skipped starts at 3 and reaches 10 after the other 7.
    progressNode->setCompletedUnitCount(m_input.skipUuids.size());
  }
  updateLocalizedDescription(QStringLiteral("Indexing library…"));

  BatchWriter writer(m_input.libraryIndex->database());
  // Between two assets: the batch is committed when full, and before a pause or a cancellation takes effect, so a
  // paused update holds no lock and a cancelled one leaves exactly the assets done so far.
  auto assetFinished = [&] {
    writer.assetDone();
    if (progressNode)
      progressNode->setCompletedUnitCount(progressNode->completedUnitCount() + 1);
    // A pause shows as a semaphore value of zero or less.
    const bool mustStop = isCancelled() || pauseSemaphore()->value() <= 0;
    if (writer.pending() >= kBatchSize || mustStop)
      writer.commit().valueOrThrow();
    // Cancellation is checked only when no transaction is open. With kBatchSize 500 and nothing
    // pending, that is after every 500th asset.
    if (!writer.isActive())
      checkForCancellationAsync();
  };
  auto run = [&](auto &&body) {
    try {
      body();
    } catch (...) {
      // What succeeded stays written.
      (void)writer.commit();
      throw;
    }
  };

  auto writeAsset = [&](const KLAsset &asset, const QString &verb) {
    KLIndexedAsset row = KLIndexedAsset::fromAsset(asset);
    // The status is computed only when asked for, when the row has none and when a function is
    // set. Its level argument is 1 in the background and 2 otherwise.
    if (m_input.updateAssetStatus && !row.status && m_input.assetStatus)
      row.status = m_input.assetStatus(asset, m_input.isBackground ? 1 : 2, log);
    if (log)
      log->logDebug([&] { return verb + QStringLiteral(" indexed asset ") + row.description(); });
    RLSqliteStatement &upsert = writer.statement(KLLibraryIndexDatabase::upsertAssetSQL());
    KLLibraryIndexDatabase::bindAsset(upsert, row);
    upsert.exec().valueOrThrow();

    // Memberships: unchanged ones cause no write; only new ones are added and lost ones removed.
    RLSqliteStatement &select =
        writer.statement(QStringLiteral("SELECT albumUuid FROM KLIndexedAlbumAssetJoin WHERE assetUuid = ?"));
    select.bind(1, row.uuid);
    // Starts as every album stored for the asset. Each current album is taken out of it, and what
    // is left no longer holds the asset. Stored {A, B} with current {B, C}: B is skipped, C is
    // inserted and A is deleted.
    QSet<QString> unconfirmed;
    select.forEachRow([&] { unconfirmed.insert(select.text(0)); }).valueOrThrow();
    for (const KLCollectionPtr &album : asset.assetCollections()) {
      if (!album || unconfirmed.remove(album->uuid()))
        continue;
      RLSqliteStatement &insert = writer.statement(
          QStringLiteral("INSERT OR IGNORE INTO KLIndexedAlbumAssetJoin (assetUuid, albumUuid) VALUES (?, ?)"));
      insert.bind(1, row.uuid);
      insert.bind(2, album->uuid());
      insert.exec().valueOrThrow();
    }
    for (const QString &albumUuid : std::as_const(unconfirmed)) {
      RLSqliteStatement &remove =
          writer.statement(QStringLiteral("DELETE FROM KLIndexedAlbumAssetJoin WHERE assetUuid = ? AND albumUuid = ?"));
      remove.bind(1, row.uuid);
      remove.bind(2, albumUuid);
      remove.exec().valueOrThrow();
    }
  };
  // An asset's row and all its album memberships are removed together.
  auto deleteAsset = [&](const QString &uuid) {
    for (const QString &sql : {QStringLiteral("DELETE FROM KLIndexedAsset WHERE uuid = ?"),
                               QStringLiteral("DELETE FROM KLIndexedAlbumAssetJoin WHERE assetUuid = ?")}) {
      RLSqliteStatement &statement = writer.statement(sql);
      statement.bind(1, uuid);
      statement.exec().valueOrThrow();
    }
  };

  run([&] {
    QSet<QString> seen;
    for (const KLAssetPtr &asset : inserted) {
      // Skipped assets are still recorded as seen, so a full pass does not remove their rows.
      if (m_input.removeUnseenRows)
        seen.insert(asset->uuid());
      if (!m_input.skipUuids.isEmpty() && m_input.skipUuids.contains(asset->uuid()))
        continue;
      writeAsset(*asset, QStringLiteral("Inserting"));
      assetFinished();
    }
    for (const KLAssetPtr &asset : updated) {
      if (m_input.removeUnseenRows)
        seen.insert(asset->uuid());
      writeAsset(*asset, QStringLiteral("Updating"));
      assetFinished();
    }
    for (const KLObjectIdentifier &identifier : deleted) {
      if (log)
        log->logDebug([&] { return QStringLiteral("Deleting indexed asset ") + identifier.description(); });
      deleteAsset(identifier.uuid());
      assetFinished();
    }
    if (m_input.removeUnseenRows) {
      // Rows of assets deleted while no change history reached the index.
      QStringList unseen;
      // The unseen uuids are gathered in full before any delete runs on the same table.
      RLSqliteStatement &all = writer.statement(QStringLiteral("SELECT uuid FROM KLIndexedAsset"));
      all.forEachRow([&] {
           if (!seen.contains(all.text(0)))
             unseen.append(all.text(0));
         })
          .valueOrThrow();
      for (const QString &uuid : std::as_const(unseen)) {
        if (log)
          log->logDebug([&] { return QStringLiteral("Deleting indexed asset no longer in the library ") + uuid; });
        deleteAsset(uuid);
      }
    }
    // The last partial batch is committed here so that a failed commit is thrown, not dropped by
    // the writer's destructor, which ignores the result.
    writer.commit().valueOrThrow();
  });

  if (log) {
    log->logInfoString(QStringLiteral("Search index update complete for library ") + descriptor.url().path());
    log->logDebug([&] { return QStringLiteral("Update complete for library index ") + descriptor.description(); });
  }
}

} // namespace velmora
