/*
 * Keeps one library's search index: a database handle that can be swapped out, the stored admin
 * record saying how far indexing got, and the path that brings the index up to date before running
 * a search. Updates, searches and resets each take the one-unit update semaphore, so only one of
 * them runs at a time; the read methods take no semaphore and go straight to the current database
 * object. updateAndQueryLocked first picks the changes to apply: a passed-in iterator, a forced
 * full pass for asset statuses, or the changes since the stored token, falling back to a rebuild
 * when those can't be had. It then runs one KLUpdateLibraryIndexOperation over them, writes the
 * new admin record, and only then runs the search SQL. pause, resume and cancel act on whichever
 * update operation is current at the time.
 */
#include "librarystore/index/KLLibraryIndex.h"

#include "appfoundation/library/KLCacheDirectory.h"
#include "foundation/core/RLReferenceDate.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/operations/RLAsyncSemaphore.h"
#include "foundation/operations/RLProgressMirror.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/index/KLLibraryIndexDatabase.h"
#include "librarystore/index/KLUpdateLibraryIndexOperation.h"
#include "librarystore/media/KLAssetResourceSanitizer.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "librarystore/store/KLLibraryStore.h"

#include <QDir>
#include <QFileInfo>

#include <thread>

namespace velmora {

namespace {

QString tokenDescription(const KLChangeTokenPtr &token)
{
  // Used only in log and description texts.
  return token ? token->description() : QStringLiteral("null");
}

bool tokensEqual(const KLChangeTokenPtr &a, const KLChangeTokenPtr &b)
{
  // Two null tokens are equal, and a null one equals no non-null one; otherwise the tokens' values
  // decide.
  if (!a || !b)
    return !a && !b;
  return a->token() == b->token();
}

void logDebug(const std::shared_ptr<RLLogger> &logger, const std::function<QString()> &text)
{
  // The text closure is handed over only when there is a logger.
  if (logger)
    logger->logDebug(text);
}

// Holds the update semaphore for one scope; signalled exactly once however the scope ends.
class SemaphoreHold
{
public:
  // Does not wait itself: callers wait first and then construct it, so the destructor's signal
  // matches that one wait.
  explicit SemaphoreHold(RLAsyncSemaphore &semaphore) : m_semaphore(semaphore) {}
  ~SemaphoreHold() { m_semaphore.signal(); }
  SemaphoreHold(const SemaphoreHold &) = delete;
  SemaphoreHold &operator=(const SemaphoreHold &) = delete;

private:
  RLAsyncSemaphore &m_semaphore;
};

// Waits for the semaphore unless the waiting task is cancelled.
RLResult<> waitUnlessCancelled(RLAsyncSemaphore &semaphore)
{
  try {
    // The wait reports cancellation by throwing; the catch turns that into a failure result the
    // callers can return.
    semaphore.waitUnlessCancelled();
  } catch (const RLErrorException &exception) {
    return RLFailure(exception.error());
  }
  return {};
}

} // namespace

// MARK: - AdminData

KLLibraryIndex::AdminData::AdminData(KLChangeTokenPtr token, std::optional<QDateTime> date, bool updateAssetStatuses,
                                     bool hasCompletedFullUpdate)
    : lastChangeToken(std::move(token)), lastChangeDate(std::move(date)), updateAssetStatuses(updateAssetStatuses),
      hasCompletedFullUpdate(hasCompletedFullUpdate)
{}

QString KLLibraryIndex::AdminData::description() const
{
  auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
  // Example: "KLLibraryIndex.AdminData: {version …, lastChangeDate null, lastChangeToken null,
  // updateAssetStatuses: false, hasCompletedFullUpdate false}" for a record without date or token.
  return QStringLiteral("KLLibraryIndex.AdminData: {version ") + QString::number(version) +
         QStringLiteral(", lastChangeDate ") +
         (lastChangeDate ? lastChangeDate->toString(Qt::ISODateWithMs) : QStringLiteral("null")) +
         QStringLiteral(", lastChangeToken ") + tokenDescription(lastChangeToken) +
         QStringLiteral(", updateAssetStatuses: ") + flag(updateAssetStatuses) +
         QStringLiteral(", hasCompletedFullUpdate ") + flag(hasCompletedFullUpdate) + QLatin1Char('}');
}

bool operator==(const KLLibraryIndex::AdminData &a, const KLLibraryIndex::AdminData &b)
{
  // Tokens compare by value through tokensEqual, not by pointer, so two decoded copies of one
  // token match.
  return a.id == b.id && a.version == b.version && tokensEqual(a.lastChangeToken, b.lastChangeToken) &&
         a.lastChangeDate == b.lastChangeDate && a.updateAssetStatuses == b.updateAssetStatuses &&
         a.hasCompletedFullUpdate == b.hasCompletedFullUpdate;
}

// MARK: - Opening

namespace {

// An asset's status as the resource sanitizer judges it: every resource of the original and its edits counts, live
// photos with their video.
std::optional<KLAssetStatus> sanitizerStatus(const KLAsset &asset, qint64 missingAndIncompleteLogLevel,
                                             const std::shared_ptr<RLLogger> &logger)
{
  // A new sanitizer per call, covering originals and edits; the log level number is converted to
  // an RLLoggerLevel as given.
  const KLAssetResourceSanitizer sanitizer(KLImportModeOriginalsAndEdits, true,
                                           RLLoggerLevel(missingAndIncompleteLogLevel));
  return sanitizer.status(asset, logger.get());
}

} // namespace

// Starts with a fresh progress node, a semaphore of one unit for updates and resets, and the
// sanitizer-based status function until setAssetStatusFunction replaces it.
KLLibraryIndex::KLLibraryIndex(KLLibraryDescriptor libraryDescriptor, std::shared_ptr<KLLibraryIndexDatabase> database)
    : m_libraryDescriptor(std::move(libraryDescriptor)), m_database(std::move(database)),
      m_updateProgress(RLProgressNode::create()), m_updateSemaphore(std::make_shared<RLAsyncSemaphore>(1)),
      m_assetStatusFunction(KLAssetStatusFunction(sanitizerStatus))
{}

KLLibraryIndex::~KLLibraryIndex() = default;

QUrl KLLibraryIndex::libraryIndexURL(const QString &libraryIdentifier)
{
  const auto cache = KLLibraryDataCacheRegistry::shared().libraryCacheForLibraryIdentifier(libraryIdentifier);
  // An empty URL when no cache is registered for the library; create then reports the missing
  // folder.
  return cache ? cache->libraryIndexURL() : QUrl();
}

RLResult<std::shared_ptr<KLLibraryIndex>> KLLibraryIndex::create(const KLLibraryDescriptor &libraryDescriptor,
                                                                 bool deleteExistingDatabase)
{
  const QUrl url = libraryIndexURL(libraryDescriptor.identifier());
  // Also rejects a URL that is not a local file.
  if (!url.isLocalFile())
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("No data-cache folder for the library “%1”.").arg(libraryDescriptor.identifier())));
  return createAtPath(libraryDescriptor, url.toLocalFile(), deleteExistingDatabase);
}

RLResult<std::shared_ptr<KLLibraryIndex>> KLLibraryIndex::createAtPath(const KLLibraryDescriptor &libraryDescriptor,
                                                                       const QString &databasePath,
                                                                       bool deleteExistingDatabase)
{
  // Removal happens before the folder is made and the database is opened, so a failed removal
  // leaves nothing newly opened.
  if (deleteExistingDatabase)
    if (auto removed = KLLibraryIndexDatabase::remove(databasePath); !removed)
      return RLFailure(removed.error());
  const QString folder = QFileInfo(databasePath).absolutePath();
  // mkpath may leave errno at zero; EACCES is used then, so the error always carries a code.
  if (!QDir().mkpath(folder))
    return RLFailure(RLPOSIXErrorWithPath(errno ? errno : EACCES, folder));
  auto database = KLLibraryIndexDatabase::open(databasePath);
  if (!database)
    return RLFailure(database.error());
  // Owned by a shared_ptr from the start: makeAsyncIterator and makeUpdateOperation call
  // shared_from_this, which needs one.
  return std::shared_ptr<KLLibraryIndex>(new KLLibraryIndex(libraryDescriptor, std::move(*database)));
}

KLLibraryDescriptor KLLibraryIndex::libraryDescriptor() const
{
  return m_libraryDescriptor.get();
}

void KLLibraryIndex::setLibraryDescriptor(const KLLibraryDescriptor &libraryDescriptor)
{
  m_libraryDescriptor.set(libraryDescriptor);
}

std::shared_ptr<KLLibraryIndexDatabase> KLLibraryIndex::database() const
{
  return m_database.get();
}

RLResult<> KLLibraryIndex::recreateDatabase()
{
  // Every caller here holds the update semaphore, so no update runs while the file is replaced.
  const std::shared_ptr<KLLibraryIndexDatabase> old = database();
  const QString path = old->path();
  // Readers that still hold the old object fail with "closed" from here on; none uses a freed connection.
  old->close();
  // If removal or reopening fails, the closed old object stays current, and reads through it fail
  // until a later rebuild succeeds.
  if (auto removed = KLLibraryIndexDatabase::remove(path); !removed)
    return RLFailure(removed.error());
  auto reopened = KLLibraryIndexDatabase::open(path);
  if (!reopened)
    return RLFailure(reopened.error());
  // From here database() hands out the new object; the old one lives on only while someone still
  // holds it.
  m_database.set(std::move(*reopened));
  return {};
}

// MARK: - Reads

RLResult<std::vector<KLIndexedAsset>> KLLibraryIndex::allAssets() const
{
  // A local copy of the shared pointer keeps this database object alive for the whole read, even
  // if recreateDatabase swaps it meanwhile.
  const auto db = database();
  auto access = db->access();
  if (!access)
    return RLFailure(access.error());
  auto statement = access->connection().prepare(KLLibraryIndexDatabase::selectAssetsSQL());
  if (!statement)
    return RLFailure(statement.error());
  std::vector<KLIndexedAsset> rows;
  // One row per asset, in the order selectAssetsSQL gives; an error during stepping discards the
  // rows read so far.
  if (auto done = (*statement)->forEachRow([&] { rows.push_back(KLLibraryIndexDatabase::readAsset(**statement)); });
      !done)
    return RLFailure(done.error());
  return rows;
}

RLResult<qint64> KLLibraryIndex::countAssets() const
{
  const auto db = database();
  auto access = db->access();
  if (!access)
    return RLFailure(access.error());
  auto statement = access->connection().prepare(QStringLiteral("SELECT COUNT(*) FROM KLIndexedAsset"));
  if (!statement)
    return RLFailure(statement.error());
  qint64 count = 0;
  // COUNT(*) yields one row; 0 stays only if no row comes back.
  if (auto done = (*statement)->forEachRow([&] { count = (*statement)->int64(0); }); !done)
    return RLFailure(done.error());
  return count;
}

RLResult<std::optional<KLIndexedAsset>> KLLibraryIndex::assetWithUuid(const QString &uuid) const
{
  const auto db = database();
  auto access = db->access();
  if (!access)
    return RLFailure(access.error());
  auto statement = access->connection().prepare(KLLibraryIndexDatabase::selectAssetsSQL() +
                                                QStringLiteral(" WHERE uuid = ? LIMIT 1"));
  if (!statement)
    return RLFailure(statement.error());
  (*statement)->bind(1, uuid);
  std::optional<KLIndexedAsset> row;
  if (auto done = (*statement)->forEachRow([&] { row = KLLibraryIndexDatabase::readAsset(**statement); }); !done)
    return RLFailure(done.error());
  return row;
}

RLResult<std::optional<KLLibraryIndex::AdminData>> KLLibraryIndex::adminData() const
{
  const auto db = database();
  auto access = db->access();
  if (!access)
    return RLFailure(access.error());
  auto statement =
      access->connection().prepare(QStringLiteral("SELECT lastChangeToken, lastChangeDate, updateAssetStatuses, "
                                                  "hasCompletedFullUpdate FROM AdminData WHERE id = 1"));
  if (!statement)
    return RLFailure(statement.error());
  std::optional<AdminData> record;
  std::optional<RLError> decodeError;
  RLSqliteStatement &row = **statement;
  // The row callback cannot return an error, so a token that fails to decode is kept here and
  // returned after the loop.
  if (auto done = row.forEachRow([&] {
        auto token = KLPersistentChangeToken::fromColumnValue(row.value(0));
        if (!token) {
          decodeError = token.error();
          return;
        }
        // A null date column stays unset; otherwise the real is seconds from the reference date.
        // Non-zero integers read as true.
        record.emplace(*token, row.isNull(1) ? std::nullopt : RLDateFromReferenceSeconds(row.real(1)),
                       row.int64(2) != 0, row.int64(3) != 0);
      });
      !done)
    return RLFailure(done.error());
  if (decodeError)
    return RLFailure(*decodeError);
  return record;
}

RLResult<KLChangeTokenPtr> KLLibraryIndex::lastChangeToken() const
{
  auto record = adminData();
  if (!record)
    return RLFailure(record.error());
  // No record and a record without a token both give a null token.
  return *record ? (*record)->lastChangeToken : KLChangeTokenPtr();
}

RLResult<std::vector<KLIndexedAlbumAssetJoin>> KLLibraryIndex::allAlbumJoins() const
{
  const auto db = database();
  auto access = db->access();
  if (!access)
    return RLFailure(access.error());
  auto statement = access->connection().prepare(
      QStringLiteral("SELECT assetUuid, albumUuid FROM KLIndexedAlbumAssetJoin ORDER BY assetUuid, albumUuid"));
  if (!statement)
    return RLFailure(statement.error());
  std::vector<KLIndexedAlbumAssetJoin> rows;
  if (auto done = (*statement)->forEachRow([&] {
        rows.push_back({(*statement)->text(0), (*statement)->text(1)});
      });
      !done)
    return RLFailure(done.error());
  return rows;
}

KLLibraryIndexIterator KLLibraryIndex::makeAsyncIterator()
{
  // The iterator shares ownership of this index, so the index lives as long as the iterator.
  return KLLibraryIndexIterator(shared_from_this());
}

RLResult<std::optional<KLIndexedAsset>> KLLibraryIndexIterator::next()
{
  // All rows are read at the first call and kept, failure included, so later calls return that
  // same error without reading again.
  if (!m_rows)
    m_rows = m_libraryIndex->allAssets();
  if (!*m_rows)
    return RLFailure(m_rows->error());
  // Past the end the iterator keeps answering with an empty optional.
  if (m_position >= (*m_rows)->size())
    return std::optional<KLIndexedAsset>();
  return std::optional<KLIndexedAsset>((**m_rows)[m_position++]);
}

// MARK: - Controls

RLResult<> KLLibraryIndex::reset()
{
  // A cancelled wait returns its failure without touching the database.
  if (auto waited = waitUnlessCancelled(*m_updateSemaphore); !waited)
    return waited;
  SemaphoreHold hold(*m_updateSemaphore);
  return recreateDatabase();
}

std::shared_ptr<RLProgressNode> KLLibraryIndex::updateProgress() const
{
  return m_updateProgress.get();
}

std::shared_ptr<RLProgressNode> KLLibraryIndex::createExternalProgress()
{
  auto external = RLProgressNode::create();
  // The mirror ties the current update node to the new external node until a successful update
  // invalidates and drops it.
  auto mirror = RLProgressMirror::create(updateProgress(), external);
  m_externalProgressMirrors.write([&](auto &mirrors) { mirrors.push_back(std::move(mirror)); });
  return external;
}

std::shared_ptr<KLUpdateLibraryIndexOperation> KLLibraryIndex::currentUpdateOperation() const
{
  return m_currentUpdateOperation.get();
}

RLResult<> KLLibraryIndex::pause()
{
  const auto operation = currentUpdateOperation();
  if (!operation)
    return {};
  // Pausing only asks the operation to stop; the loop below polls every millisecond.
  operation->pause();
  // Returns once the update holds the pause unit's absence at its next check, or has ended.
  while (!operation->isFinished() && !operation->isCancelled() && operation->pauseSemaphore()->value() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Always succeeds, and returns at once when no update is running.
  return {};
}

void KLLibraryIndex::resume()
{
  if (const auto operation = currentUpdateOperation())
    operation->resume();
}

void KLLibraryIndex::cancel()
{
  if (const auto operation = currentUpdateOperation())
    operation->cancel();
}

void KLLibraryIndex::setAssetStatusFunction(KLAssetStatusFunction function)
{
  // Affects only operations made after this call: makeUpdateOperation reads the function when it
  // builds each operation.
  m_assetStatusFunction.set(std::move(function));
}

// MARK: - Update and query

struct KLLibraryIndex::Run
{
  // Set only for searches; without a query the run updates the index and returns no uuids.
  std::optional<KLSearchQuery> query;
  // Changes passed in by the caller; when set, no store is needed or created.
  KLAssetChangeIteratorPtr iterator;
  // Null asks updateAndQueryLocked to create the default store, unless an iterator was passed.
  KLLibraryStorePtr store;
  bool resetDatabase = false;
  // Asks for asset statuses to be computed; the first time, this forces a pass over every asset.
  bool updateAssetStatus = false;
  bool isBackground = false;
  std::shared_ptr<RLLogger> logger;
  // The library's URL path, used only in log and error texts.
  QString libraryPath;
};

RLResult<> KLLibraryIndex::update(const KLAssetChangeIteratorPtr &iterator, const KLLibraryStorePtr &libraryStore,
                                  bool resetDatabase, bool updateAssetStatus, bool isBackground,
                                  const std::shared_ptr<RLLogger> &logger)
{
  // Any uuids a search would have returned are discarded; only success or failure is reported.
  auto result =
      updateAndQuery(std::nullopt, iterator, libraryStore, resetDatabase, updateAssetStatus, isBackground, logger);
  if (!result)
    return RLFailure(result.error());
  return {};
}

RLResult<QStringList> KLLibraryIndex::executeQuery(const KLSearchQuery &query, bool resetDatabase,
                                                   const std::shared_ptr<RLLogger> &logger,
                                                   const KLLibraryStorePtr &libraryStore)
{
  // A search first applies pending library changes, with status updates off and not in the
  // background.
  return updateAndQuery(query, nullptr, libraryStore, resetDatabase, false, false, logger);
}

RLResult<QStringList> KLLibraryIndex::updateAndQuery(const std::optional<KLSearchQuery> &query,
                                                     const KLAssetChangeIteratorPtr &iterator,
                                                     const KLLibraryStorePtr &libraryStore, bool resetDatabase,
                                                     bool updateAssetStatus, bool isBackground,
                                                     const std::shared_ptr<RLLogger> &logger)
{
  // Waits for any running update or reset to finish; a cancelled wait returns its failure before
  // anything runs.
  if (auto waited = waitUnlessCancelled(*m_updateSemaphore); !waited)
    return RLFailure(waited.error());
  SemaphoreHold hold(*m_updateSemaphore);
  Run run{query,
          iterator,
          libraryStore,
          resetDatabase,
          updateAssetStatus,
          isBackground,
          logger,
          libraryDescriptor().url().path()};
  auto result = updateAndQueryLocked(run);
  // Only after success does progress start over with a fresh node, with every external mirror
  // invalidated and dropped; after a failure the old node and mirrors stay.
  if (result) {
    m_updateProgress.set(RLProgressNode::create());
    m_externalProgressMirrors.write([](auto &mirrors) {
      for (const auto &mirror : mirrors)
        mirror->invalidate();
      mirrors.clear();
    });
  }
  return result;
}

RLResult<QStringList> KLLibraryIndex::updateAndQueryLocked(Run &run)
{
  // Passed-in changes need no store.
  if (!run.store && !run.iterator) {
    // The default store is created only when neither a store nor an iterator was passed.
    run.store = KLLibraryStoreCreateDefault(libraryDescriptor(), true);
    // Reported, not hidden behind an empty result: a search on no store would silently find nothing.
    if (!run.store)
      return RLFailure(RLError::errorWithDescription(
          QStringLiteral("Could not create a library store to update the search index of “%1”.").arg(run.libraryPath)));
  }

  if (run.resetDatabase) {
    logDebug(run.logger, [&] { return QStringLiteral("Resetting database for ") + run.libraryPath; });
    // An explicit reset rebuilds the database and skips the schema check.
    if (auto done = recreateDatabase(); !done)
      return RLFailure(done.error());
  } else if (!m_schemaHasBeenChecked) {
    // The schema is checked once per index object, and a mismatch rebuilds the database.
    auto matches = database()->assetTableMatchesSchema();
    if (!matches)
      return RLFailure(matches.error());
    m_schemaHasBeenChecked = true;
    if (!*matches) {
      logDebug(run.logger, [&] { return QStringLiteral("Resetting database for ") + run.libraryPath; });
      if (auto done = recreateDatabase(); !done)
        return RLFailure(done.error());
    }
  }

  // An unreadable record rebuilds the database and comes back as no record, so the run continues
  // from scratch.
  auto oldRecord = readAdminData(run.logger);
  if (!oldRecord)
    return RLFailure(oldRecord.error());
  logDebug(run.logger, [&] {
    return QStringLiteral("Read old admin data for ") + run.libraryPath + QStringLiteral(": ") +
           (*oldRecord ? (*oldRecord)->description() : QStringLiteral("null"));
  });
  // Whether earlier runs already computed statuses; false when there is no record.
  const bool oldStatuses = *oldRecord && (*oldRecord)->updateAssetStatuses;
  // Without a record: no token, now as the date, statuses off and not complete.
  AdminData record = *oldRecord ? **oldRecord : AdminData(nullptr, QDateTime::currentDateTimeUtc(), false, false);

  KLAssetChangeIteratorPtr changes;
  bool fullPass = false;
  bool completedPartialIndexing = false;
  // Exactly one source of changes is chosen: a passed-in iterator first, then a forced status
  // pass, then the changes since the stored token.
  if (run.iterator) {
    changes = run.iterator;
    logDebug(run.logger, [&] { return QStringLiteral("Using passed-in iterator ") + changes->description(); });
  } else if (run.updateAssetStatus && !oldStatuses) {
    // Statuses requested for the first time: every asset is revisited, since rows written without
    // statuses need them.
    auto all = run.store->assetChangeIterator(nullptr);
    if (!all)
      return RLFailure(all.error());
    changes = *all;
    // A pass over everything: rows of assets deleted before it are removed too.
    fullPass = true;
    record.updateAssetStatuses = true;
    logDebug(run.logger,
             [&] { return QStringLiteral("Forcing recalculation of asset statuses ") + changes->description(); });
  } else {
    // A record that exists but is not complete means an earlier full pass stopped; that pass is
    // finished first, skipping the uuids already indexed.
    if (*oldRecord && !(*oldRecord)->hasCompletedFullUpdate) {
      if (auto done = completePartialIndexing(run); !done)
        return RLFailure(done.error());
      completedPartialIndexing = true;
    }
    // A null token asks the store for all changes.
    const KLChangeTokenPtr since = *oldRecord ? (*oldRecord)->lastChangeToken : nullptr;
    auto incremental = run.store->assetChangeIterator(since);
    if (incremental) {
      changes = *incremental;
      logDebug(run.logger,
               [&] { return QStringLiteral("Updating since last change token ") + changes->description(); });
    } else {
      if (run.logger) {
        run.logger->logInfoString(QStringLiteral("Could not determine incremental changes since library ") +
                                  run.libraryPath + QStringLiteral(" was last indexed, creating new index (") +
                                  incremental.error().localizedDescription() + QLatin1Char(')'));
        logDebug(run.logger, [&] {
          return QStringLiteral("Could not create change iterator since last change ") + tokenDescription(since) +
                 QStringLiteral(", resetting database: (") + incremental.error().localizedDescription() +
                 QLatin1Char(')');
        });
      }
      // When incremental changes can't be determined, the index is rebuilt from an empty database
      // and a list of every asset.
      if (auto done = recreateDatabase(); !done)
        return RLFailure(done.error());
      auto all = run.store->assetChangeIterator(nullptr);
      if (!all)
        return RLFailure(all.error());
      changes = *all;
      // The statuses flag survives; the token is cleared and completion reset, since the index now
      // starts empty.
      record = AdminData(nullptr, QDateTime::currentDateTimeUtc(), record.updateAssetStatuses, false);
    }
  }

  // The token of the changes about to be applied; this is what a cancelled run stores, while a
  // successful one rereads it from the iterator afterwards.
  record.lastChangeToken = changes->lastChangeToken();
  // Statuses are computed if they were already on or are requested now, so once on they stay on.
  auto operation = makeUpdateOperation(run, changes, oldStatuses || run.updateAssetStatus, {}, fullPass);
  // A cancelled pass over an index that was complete keeps the old record: its token still names the changes not
  // yet applied (applying them again is harmless), and a forced status pass starts over.
  // The same after a partial completion, whose own complete record is stored by then.
  const bool keepRecordOnCancel = (*oldRecord && (*oldRecord)->hasCompletedFullUpdate) || completedPartialIndexing;
  if (auto done = runUpdateOperation(run, operation, record, keepRecordOnCancel); !done)
    return RLFailure(done.error());

  QStringList uuids;
  if (run.query) {
    // Runs after the update, so a search sees every change just applied.
    RLProgressUpdateLocalizedDescription(updateProgress(), QStringLiteral("Searching…"));
    logDebug(run.logger,
             [&] { return QStringLiteral("Performing search query ") + KLSearchQueryDescription(*run.query); });
    const auto db = database();
    auto access = db->access();
    if (!access)
      return RLFailure(access.error());
    // The SQL comes from the query itself and is prepared without the statement cache.
    auto statement = access->connection().prepareUncached(run.query->query);
    if (!statement)
      return RLFailure(statement.error());
    RLSqliteStatement &select = **statement;
    for (auto it = run.query->arguments.cbegin(); it != run.query->arguments.cend(); ++it) {
      // Arguments bind by name; position 0 means the SQL has no such parameter, which is reported
      // instead of ignored.
      const int position = select.parameterIndex(it.key());
      if (position == 0)
        return RLFailure(
            RLError::errorWithDescription(QStringLiteral("The search statement has no parameter %1.").arg(it.key())));
      std::visit(
          [&](const auto &value) {
            using T = std::decay_t<decltype(value)>;
            // Dates bind through KLIndexedDateValue; an empty optional date binds NULL, and every
            // other value binds as it is.
            if constexpr (std::is_same_v<T, QDateTime>)
              select.bind(position, KLIndexedDateValue(value));
            else if constexpr (std::is_same_v<T, std::optional<QDateTime>>) {
              if (value)
                select.bind(position, KLIndexedDateValue(*value));
              else
                select.bindNull(position);
            } else
              select.bind(position, value);
          },
          it.value());
    }
    if (auto done = select.forEachRow([&] {
          // Rows whose first column is not text (type 3 in SQLite), such as NULL, are skipped.
          if (select.columnType(0) == 3 /* SQLITE_TEXT */)
            uuids.append(select.text(0));
        });
        !done)
      return RLFailure(done.error());
  }
  // Empty for a plain update, and for a search that matched nothing.
  return uuids;
}

RLResult<std::optional<KLLibraryIndex::AdminData>>
KLLibraryIndex::readAdminData(const std::shared_ptr<RLLogger> &logger)
{
  // A record that reads fine is returned as it is, including "no record".
  auto record = adminData();
  if (record)
    return record;
  if (logger)
    logger->logInfoString(QStringLiteral("Could not read last search index checkpoint for library, rebuilding index ") +
                          record.error().localizedDescription());
  if (auto done = recreateDatabase(); !done)
    return RLFailure(done.error());
  // After the rebuild there is no record, the same as a new index.
  return std::optional<AdminData>();
}

RLResult<> KLLibraryIndex::writeAdminData(const AdminData &adminData)
{
  const auto db = database();
  auto access = db->access();
  if (!access)
    return RLFailure(access.error());
  // Row id 1 is the only row adminData reads; INSERT OR REPLACE overwrites it instead of adding
  // another.
  auto statement = access->connection().prepare(
      QStringLiteral("INSERT OR REPLACE INTO AdminData (id, version, lastChangeToken, lastChangeDate, "
                     "updateAssetStatuses, hasCompletedFullUpdate) VALUES (?, ?, ?, ?, ?, ?)"));
  if (!statement)
    return RLFailure(statement.error());
  RLSqliteStatement &insert = **statement;
  insert.bind(1, adminData.id);
  insert.bind(2, adminData.version);
  // A null token is stored as NULL, which adminData reads back as no token.
  if (adminData.lastChangeToken)
    insert.bind(3, adminData.lastChangeToken->unifiedRepresentation());
  else
    insert.bindNull(3);
  if (adminData.lastChangeDate)
    insert.bind(4, RLReferenceSecondsFromDate(*adminData.lastChangeDate));
  else
    insert.bindNull(4);
  // Flags are stored as 0 or 1.
  insert.bind(5, qint64(adminData.updateAssetStatuses));
  insert.bind(6, qint64(adminData.hasCompletedFullUpdate));
  return insert.exec();
}

std::shared_ptr<KLUpdateLibraryIndexOperation>
KLLibraryIndex::makeUpdateOperation(Run &run, const KLAssetChangeIteratorPtr &iterator, bool updateAssetStatus,
                                    QSet<QString> skipUuids, bool removeUnseenRows)
{
  // The operation holds a shared pointer to this index and the status function as read here.
  auto operation = std::make_shared<KLUpdateLibraryIndexOperation>(
      KLUpdateLibraryIndexOperation::Input{shared_from_this(), iterator, updateAssetStatus, run.isBackground,
                                           std::move(skipUuids), removeUnseenRows, m_assetStatusFunction.get()});
  operation->setLogger(run.logger);
  operation->setProgress(updateProgress());
  return operation;
}

RLResult<> KLLibraryIndex::completePartialIndexing(Run &run)
{
  logDebug(run.logger, [&] { return QStringLiteral("Completing partial indexing for ") + run.libraryPath; });
  // Uuids already in the index, which the completing pass skips.
  QSet<QString> indexed;
  {
    const auto db = database();
    auto access = db->access();
    if (!access)
      return RLFailure(access.error());
    auto statement = access->connection().prepare(QStringLiteral("SELECT uuid FROM KLIndexedAsset"));
    if (!statement)
      return RLFailure(statement.error());
    // Only text uuids are collected.
    if (auto done = (*statement)->forEachRow([&] {
          if ((*statement)->columnType(0) == 3 /* SQLITE_TEXT */)
            indexed.insert((*statement)->text(0));
        });
        !done)
      return RLFailure(done.error());
  }
  auto all = run.store->assetChangeIterator(nullptr);
  if (!all)
    return RLFailure(all.error());
  // The pass lists every asset, so rows of assets deleted meanwhile go too.
  auto operation = makeUpdateOperation(run, *all, false, std::move(indexed), true);
  // The record stored if this pass is cancelled: the full list's token, statuses off and not
  // complete, so the next run resumes completing.
  const AdminData record((*all)->lastChangeToken(), QDateTime::currentDateTimeUtc(), false, false);
  // keepRecordOnCancel is false: a cancelled completing pass still writes its incomplete record.
  return runUpdateOperation(run, operation, record, false);
}

RLResult<> KLLibraryIndex::runUpdateOperation(Run &run, const std::shared_ptr<KLUpdateLibraryIndexOperation> &operation,
                                              const AdminData &adminData, bool keepRecordOnCancel)
{
  // Made current so that pause, resume and cancel reach it while it runs.
  m_currentUpdateOperation.set(operation);
  RLResult<> ran;
  try {
    // Runs to the end on this thread; a failure or cancellation arrives as a thrown
    // RLErrorException.
    operation->runOperation();
  } catch (const RLErrorException &exception) {
    ran = RLFailure(exception.error());
  }
  RLResult<> written;
  if (ran) {
    AdminData done = adminData;
    // Only a successful run marks the record complete and takes the iterator's token as it stands
    // after the run.
    done.hasCompletedFullUpdate = true;
    done.lastChangeToken = operation->input().assetChangeIterator->lastChangeToken();
    logDebug(run.logger, [&] {
      return QStringLiteral("Library index done updating, writing new admin data ") + done.description();
    });
    written = writeAdminData(done);
  }
  // Cleared after the success write and before any cancel write, so pause and cancel no longer
  // reach the finished operation.
  m_currentUpdateOperation.set(nullptr);
  if (ran && written)
    return {};
  // A failed write after a good run is handled the same way as a failed run.
  const RLError error = ran ? written.error() : ran.error();
  // Cancellation stores the incomplete record unless the caller asked to keep the old one; the
  // caller still receives the cancellation error.
  if (error.isUserCancelledError()) {
    if (!keepRecordOnCancel) {
      logDebug(run.logger, [&] {
        return QStringLiteral("Update operation was cancelled, writing admin data ") + adminData.description();
      });
      // Example: a first full pass cancelled midway stores no token and not complete, so the next
      // run starts completing from the uuids already indexed.
      if (auto saved = writeAdminData(adminData); !saved)
        return RLFailure(saved.error());
    } else {
      logDebug(run.logger, [] { return QStringLiteral("Update operation was cancelled, keeping the old admin data"); });
    }
    return RLFailure(error);
  }
  // The record stays as it was, and the failure reaches the caller instead of a search on a half-updated index.
  if (run.logger)
    run.logger->logErrorString(QStringLiteral("Could not update the search index of ") + run.libraryPath +
                               QStringLiteral(": ") + error.localizedDescription());
  // Other failures leave the stored record as it was.
  return RLFailure(error);
}

} // namespace velmora
