/*
 * Fills an asset tracker with one row per asset, running each library as progress segments. In the
 * indexed path, each store's search index is first updated, with that index published for pause
 * and resume. The store's identifiers are then sorted by uuid and processed in runs of
 * kRowsPerTransaction. Each run is read from the index in one statement and written through a
 * WriteBatch. A result is chosen per row: destination, skipped for an unknown or listed status,
 * else undecided. The lightweight path asks the sanitizer for each source asset's status instead.
 * Failures throw through valueOrThrow and end the operation.
 */
#include "librarystore/tracker/KLPopulateAssetTrackerOperation.h"

#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/index/KLIndexedAsset.h"
#include "librarystore/index/KLLibraryIndex.h"
#include "librarystore/index/KLLibraryIndexDatabase.h"
#include "librarystore/index/KLLibraryIndexRegistry.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/store/KLLibraryStore.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "librarystore/tracker/KLAssetTracker.h"

#include <algorithm>

namespace velmora {

namespace {

const RLProgressSegmentName kUpdateLibraryIndex("updateLibraryIndex");
const RLProgressSegmentName kPopulateAssetTracker("populateAssetTracker");

// Each asset written advances its segment by one unit, matching the unit count that performSegment
// was given from assetCount.
void advance(const std::shared_ptr<RLProgressNode> &progress)
{
  progress->setCompletedUnitCount(progress->completedUnitCount() + 1);
}

// The index rows whose uuids lie between `first` and `last`, by uuid, in `rows`: one statement for a run of sorted
// identifiers in place of a lookup (and a read lock of the file) for each. The lock is held for this read only.
RLResult<> readIndexedRows(const KLLibraryIndex &index, const QString &first, const QString &last,
                           QHash<QString, KLIndexedAsset> &rows)
{
  // Clearing first keeps a previous run's rows from answering for uuids this run does not cover.
  rows.clear();
  // Built once; the two placeholders are bound per run to that run's first and last uuid.
  static const QString sql = KLLibraryIndexDatabase::selectAssetsSQL() + QStringLiteral(" WHERE uuid BETWEEN ? AND ?");
  const auto database = index.database();
  auto access = database->access();
  if (!access)
    return RLFailure(access.error());
  auto prepared = access->connection().prepare(sql);
  if (!prepared)
    return RLFailure(prepared.error());
  RLSqliteStatement &statement = **prepared;
  // Bind indices are 1-based, so 1 is the lower bound and 2 the upper bound of the BETWEEN.
  statement.bind(1, first);
  statement.bind(2, last);
  // Keyed by uuid, so a later row with the same uuid replaces the earlier one.
  return statement.forEachRow([&] {
    KLIndexedAsset row = KLLibraryIndexDatabase::readAsset(statement);
    const QString uuid = row.uuid;
    rows.insert(uuid, std::move(row));
  });
}

} // namespace

const QString KLPopulateAssetTrackerOperation::kUnindexedAssetDescription =
    QStringLiteral("The asset is not in its library's search index");

// The skip set comes from the settings' incomplete-copy mode, so with skip mode incomplete assets
// are also marked skipped.
KLPopulateAssetTrackerOperation::KLPopulateAssetTrackerOperation(std::shared_ptr<KLAssetTracker> assetTracker,
                                                                 const KLPhotoTransferSettings &settings)
    : KLAsyncOperation("KLPopulateAssetStatusDatabaseOperation"), m_assetTracker(std::move(assetTracker)),
      m_sanitizer(settings.importMode(), settings.copyLivePhotoVideos(), RLLoggerLevelInfo),
      m_statusesToSkip(KLIncompleteAssetCopyModeStatusesToSkip(settings.incompleteAssetCopyMode()))
{}

KLPopulateAssetTrackerOperation::KLPopulateAssetTrackerOperation(std::shared_ptr<KLAssetTracker> assetTracker,
                                                                 KLAssetStatusSet statusesToSkip)
    : KLAsyncOperation("KLPopulateAssetStatusDatabaseOperation"), m_assetTracker(std::move(assetTracker)),
      m_sanitizer(KLImportModeOriginalsAndEdits, true, RLLoggerLevelInfo), m_statusesToSkip(std::move(statusesToSkip))
{}

KLPopulateAssetTrackerOperation::~KLPopulateAssetTrackerOperation() = default;

// A lightweight tracker runs no index update, so the whole cost goes to filling the tracker;
// otherwise the two phases are weighted equally.
void KLPopulateAssetTrackerOperation::calculateSegmentCosts()
{
  if (m_assetTracker->isLightweight()) {
    setCost(kPopulateAssetTracker, 100);
    return;
  }
  setCost(kUpdateLibraryIndex, 50);
  setCost(kPopulateAssetTracker, 50);
}

void KLPopulateAssetTrackerOperation::perform()
{
  if (m_assetTracker->isLightweight())
    populateLightweight();
  else
    populateFromIndexes();
}

void KLPopulateAssetTrackerOperation::populateFromIndexes()
{
  const auto logger = this->logger();
  if (logger)
    logger->logMarker(QStringLiteral("Performing preflight"));
  const KLLibraryStoreGroup group = m_assetTracker->libraryStoreGroup();
  const QString destinationIdentifier =
      group.destinationLibraryStore() ? group.destinationLibraryStore()->libraryIdentifier() : QString();

  // The loop covers every store of the group, destination included; its rows get the
  // destinationLibrary result instead of being skipped.
  for (const KLLibraryStorePtr &store : group.libraryStores()) {
    updateLocalizedDescription(RLLocalizedString(QStringLiteral("Indexing library “%@”"),
                                                 QStringLiteral("Populate asset tracker progress message"),
                                                 store->libraryDescriptor().name()));
    const std::shared_ptr<KLLibraryIndex> index =
        KLLibraryIndexRegistry::shared().libraryIndex(store->libraryDescriptor()).valueOrThrow();

    performSegment(kUpdateLibraryIndex, index->createExternalProgress(), [&] {
      // The index is published only for the length of its update. It is cleared before the result
      // is thrown, so a failed update does not leave pauseAsync and resume pointing at it.
      m_currentLibraryIndex.set(index);
      RLResult<> updated = index->update(nullptr, store, false, true, false, logger);
      m_currentLibraryIndex.set(nullptr);
      std::move(updated).valueOrThrow();
    });

    logInfoString(RLLocalizedString(QStringLiteral("Performing preflight…"),
                                    QStringLiteral("Populate asset tracker log message")));
    KLLibraryStoreAssetEnumerator enumerator(store, std::nullopt);
    // The null check means that, without a destination store, no store is taken for the
    // destination, even one whose identifier is also null.
    const bool isDestination = !destinationIdentifier.isNull() && destinationIdentifier == store->libraryIdentifier();
    const QString libraryIdentifier = index->libraryDescriptor().identifier();

    performSegment(
        kPopulateAssetTracker, enumerator.assetCount(), [&](const std::shared_ptr<RLProgressNode> &progress) {
          // The store hands out its identifiers in no particular order; taken in uuid order, the index
          // reads and the tracker's inserts walk their b-trees from one end to the other instead of
          // touching pages all over them (several times faster at 100,000 assets). The index rows of
          // each run of identifiers are read with one statement.
          std::vector<KLObjectIdentifier> identifiers;
          enumerator
              .enumerateAssetIdentifiersAsync([&](const KLObjectIdentifier &identifier) -> RLResult<> {
                identifiers.push_back(identifier);
                return {};
              })
              .valueOrThrow();
          std::sort(identifiers.begin(), identifiers.end(),
                    [](const KLObjectIdentifier &a, const KLObjectIdentifier &b) { return a.uuid() < b.uuid(); });
          QHash<QString, KLIndexedAsset> indexedRows;
          KLAssetTracker::WriteBatch batch(m_assetTracker, kRowsPerTransaction);
          const auto populateOne = [&](const KLObjectIdentifier &identifier) -> RLResult<> {
            // The run's read decides for the uuids it covers; one it did not cover (the two sides ordering
            // texts apart) is looked up alone.
            RLResult<std::optional<KLIndexedAsset>> row = std::optional<KLIndexedAsset>();
            if (const auto found = indexedRows.find(identifier.uuid()); found != indexedRows.end())
              row = std::optional<KLIndexedAsset>(std::move(*found));
            else
              row = index->assetWithUuid(identifier.uuid());
            if (!row)
              return RLFailure(row.error());
            // A row found in the index may still carry no status, which is treated like a missing
            // row when the status is decided below.
            std::optional<KLAssetStatus> status = *row ? (*row)->status : std::nullopt;
            // The index did not know the asset, or kept no status for it: judge it from the store's own
            // asset.
            KLAssetPtr asset;
            // The store fetch happens only when needed. If the store has no such asset either, the
            // status stays absent: the row is then written as missing, and, if it was indexed,
            // skipped.
            if (!*row || !status) {
              asset = store->fetchAsset(identifier.uuid(), false);
              if (asset)
                status = m_sanitizer.status(*asset, logger.get());
            }
            RLResult<> written;
            // Indexed rows take name, filename, date and media type from the index. The
            // description is set only when no status could be found.
            if (*row) {
              const KLIndexedAsset &indexed = **row;
              // For example, a source asset whose status is in m_statusesToSkip becomes skipped,
              // one with no status becomes skipped, and any other becomes undecided. Every asset
              // of the destination becomes destinationLibrary regardless of status.
              KLAssetResult result = KLAssetResult::undecided;
              if (isDestination)
                result = KLAssetResult::destinationLibrary;
              else if (!status || m_statusesToSkip.contains(*status))
                result = KLAssetResult::skipped;
              written = batch.write([&] {
                return m_assetTracker->addOrUpdate(
                    KLObjectIdentifier(indexed.uuid, libraryIdentifier), PHAssetMediaType(indexed.assetMediaType),
                    indexed.name, indexed.filename, indexed.date, std::nullopt, status.value_or(KLAssetStatus::missing),
                    result, status ? std::nullopt : std::optional<QString>(kUnindexedAssetDescription));
              });
            } else {
              // Not transferred, but reported: a row that says why, and a line in the log.
              ++m_unindexedAssetCount;
              if (logger)
                logger->logError(QStringLiteral("Asset %@ of library “%@” is not in its search index; it is skipped"),
                                 identifier.uuid(), store->libraryDescriptor().name());
              // Without an index row, only the store's asset, if any, supplies media type and
              // filename. Name and date stay empty.
              written = batch.write([&] {
                return m_assetTracker->addOrUpdate(KLObjectIdentifier(identifier.uuid(), libraryIdentifier),
                                                   asset ? asset->mediaType() : PHAssetMediaTypeUnknown, std::nullopt,
                                                   asset ? asset->filename() : QString(), std::nullopt, std::nullopt,
                                                   status.value_or(KLAssetStatus::missing),
                                                   isDestination ? KLAssetResult::destinationLibrary
                                                                 : KLAssetResult::skipped,
                                                   kUnindexedAssetDescription);
              });
            }
            if (!written)
              return written;
            advance(progress);
            // Cancellation is checked after each asset has been written, so a cancelled run keeps
            // the rows written so far.
            checkForCancellationAsync();
            return {};
          };
          // For example, 2,500 identifiers give runs [0,1000), [1000,2000) and [2000,2500). Each
          // run reads the index between identifiers[start] and identifiers[end - 1], the last
          // being identifiers[2499] for the final run.
          for (size_t start = 0; start < identifiers.size(); start += kRowsPerTransaction) {
            const size_t end = std::min(identifiers.size(), start + size_t(kRowsPerTransaction));
            readIndexedRows(*index, identifiers[start].uuid(), identifiers[end - 1].uuid(), indexedRows).valueOrThrow();
            for (size_t i = start; i < end; ++i)
              populateOne(identifiers[i]).valueOrThrow();
          }
          // Commits the last, possibly partial, batch; without it the final run's rows would be
          // left unwritten.
          batch.finish().valueOrThrow();
        });
  }
}

void KLPopulateAssetTrackerOperation::populateLightweight()
{
  const auto logger = this->logger();
  if (logger)
    logger->logMarker(QStringLiteral("Performing preflight (lightweight)"));
  const KLLibraryStoreGroup group = m_assetTracker->libraryStoreGroup();
  // Only source stores are visited here, so the lightweight path writes no destination rows.
  for (const KLLibraryStorePtr &store : group.sourceLibraryStores()) {
    KLLibraryStoreAssetEnumerator enumerator(store, std::nullopt);
    performSegment(
        kPopulateAssetTracker, enumerator.assetCount(), [&](const std::shared_ptr<RLProgressNode> &progress) {
          KLAssetTracker::WriteBatch batch(m_assetTracker, kRowsPerTransaction);
          enumerator
              .enumerateAssets([&](const KLAssetPtr &asset) -> RLResult<> {
                const KLAssetStatus status = m_sanitizer.status(*asset, logger.get());
                const KLAssetResult result =
                    m_statusesToSkip.contains(status) ? KLAssetResult::skipped : KLAssetResult::undecided;
                if (auto written =
                        batch.write([&] { return m_assetTracker->addOrUpdate(*asset, status, result, std::nullopt); });
                    !written)
                  return written;
                advance(progress);
                return checkForCancellation();
              })
              .valueOrThrow();
          batch.finish().valueOrThrow();
        });
  }
}

void KLPopulateAssetTrackerOperation::pauseAsync()
{
  // The index is paused only while one of its updates is actually running. A pause failure throws
  // before this operation pauses itself.
  if (const auto index = m_currentLibraryIndex.get(); index && index->currentUpdateOperation())
    index->pause().valueOrThrow();
  KLAsyncOperation::pauseAsync();
}

void KLPopulateAssetTrackerOperation::resume()
{
  // Resumes in the same order as pausing: the index update first, then the operation.
  if (const auto index = m_currentLibraryIndex.get(); index && index->currentUpdateOperation())
    index->resume();
  KLAsyncOperation::resume();
}

} // namespace velmora
