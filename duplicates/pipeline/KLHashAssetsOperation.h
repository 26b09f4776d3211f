#pragma once

// Makes sure every asset the duplicate search looks at has a current hash of one hash type in its library's hash
// cache: a cached hash is reused while the asset is unchanged, otherwise its thumbnail is hashed and the record
// written back. Assets are hashed concurrently, one task each, at most "maxHashOperations" at once; a failure of
// one asset is logged and counted and does not stop the others.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/values/KLAssetCount.h"
#include "appfoundation/values/KLThumbnailSize.h"
#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/database/KLHashDatabaseGroup.h"
#include "duplicates/pipeline/KLPipelineSupport.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/dispatch/RLTask.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/operations/RLAsyncSemaphore.h"
#include "hashing/operations/TWKHashType.h"
#include "librarystore/media/KLLoadMediaOperation.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/store/KLLibraryStoreGroup.h"
#include "librarystore/tracker/KLAssetTracker.h"

#include <atomic>
#include <span>

namespace velmora {

// The tracked assets of one media type that take part in a duplicate search: complete or incomplete, whatever
// their result. Restricted to the assets of a match table when one is named (none when it does not exist).
std::shared_ptr<KLAssetEnumerator> KLHashAssetsEnumerator(KLAssetTracker &tracker,
                                                          KLDuplicateMatchDatabase &matchDatabase,
                                                          PHAssetMediaType assetMediaType,
                                                          const std::optional<QString> &restrictedMatchTableName);

// The thumbnail size to hash: "hashThumbnailSize", mini for a value that names no size.
KLThumbnailSize KLHashThumbnailSize();

// The error logged for an asset that could not be hashed: the cause's domain and code, so a cancellation stays one.
RLError KLHashAssetError(const RLError &cause, const KLAsset &asset);

template <TWKHashType HashType>
class KLHashAssetsOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  using HashValue = typename HashType::HashValue;
  using Record = KLLibraryHashRecord<HashValue>;

  KLHashAssetsOperation(std::shared_ptr<KLAssetTracker> assetTracker,
                        std::shared_ptr<KLHashDatabaseGroup> hashDatabaseGroup,
                        std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase, QString matchTableName,
                        HashType primaryHashType, PHAssetMediaType assetMediaType,
                        std::optional<QString> restrictedMatchTableName)
      : KLAsyncOperation("KLHashAssetsAsyncOperation"), m_assetTracker(std::move(assetTracker)),
        m_hashDatabaseGroup(std::move(hashDatabaseGroup)), m_hashDatabaseActor(m_hashDatabaseGroup),
        m_matchDatabase(std::move(matchDatabase)), m_matchTableName(std::move(matchTableName)),
        m_restrictedMatchTableName(std::move(restrictedMatchTableName)), m_primaryHashType(std::move(primaryHashType)),
        m_assetMediaType(assetMediaType), m_hashThumbnailSize(KLHashThumbnailSize()),
        m_width(KLPipelineWidth(QStringLiteral("maxHashOperations")))
  {}

  KLThumbnailSize hashThumbnailSize() const { return m_hashThumbnailSize; }
  // Assets that could not be hashed or stored. A run where this is not 0 has not looked at every asset.
  qint64 numFailures() const { return m_failures.load(); }
  // Assets hashed anew (not taken from the cache).
  qint64 numHashed() const { return m_hashed.load(); }

  void perform() override
  {
    const std::shared_ptr<KLAssetEnumerator> enumerator =
        KLHashAssetsEnumerator(*m_assetTracker, *m_matchDatabase, m_assetMediaType, m_restrictedMatchTableName);
    if (const auto log = logger())
      log->logMarker(KLDuplicatesText(QStringLiteral("Duplicate analysis"), QStringLiteral("Hash assets marker")));
    updateLocalizedDescription(KLDuplicatesText(m_assetMediaType == PHAssetMediaTypeImage
                                                    ? QStringLiteral("Analyzing photos for duplicates\u2026")
                                                    : QStringLiteral("Analyzing videos for duplicates\u2026"),
                                                QStringLiteral("Hash indexer progress message")));
    m_total = enumerator->assetCount();
    progress()->setTotalUnitCount(m_total);
    KLAssetCount count = KLAssetCount::withMediaType(m_assetMediaType, m_total);
    if (m_assetMediaType != PHAssetMediaTypeImage && m_assetMediaType != PHAssetMediaTypeVideo)
      count = KLAssetCount::withMediaType(PHAssetMediaTypeImage, 0);
    m_totalText = count.localizedString(QStringLiteral("\n"), false);

    std::vector<KLObjectIdentifier> identifiers;
    if (const RLResult<> walked = enumerator->enumerateAssetIdentifiersAsync([&](const KLObjectIdentifier &identifier) {
          identifiers.push_back(identifier);
          return RLResult<>();
        });
        !walked)
      throw RLErrorException(walked.error());

    // Cached records are read a batch at a time and reused in place; only the assets to hash become tasks.
    const KLLibraryStoreGroup stores = m_assetTracker->libraryStoreGroup();
    KLPipelineTasks tasks(m_width);
    constexpr size_t batchSize = 500;
    for (size_t start = 0; start < identifiers.size(); start += batchSize) {
      const std::span<const KLObjectIdentifier> batch(identifiers.data() + start,
                                                      std::min(batchSize, identifiers.size() - start));
      std::vector<std::optional<std::optional<KLHashRecord>>> cached =
          m_hashDatabaseGroup->fetchHashRecords(batch, KLHashResourceType::master, m_primaryHashType.rawValue);
      for (size_t i = 0; i < batch.size(); ++i) {
        checkForCancellationAsync();
        const KLAssetPtr asset = stores.asset(batch[i]);
        if (!asset)
          continue;
        if (cached[i]) {
          logDebugBlock([&] { return QStringLiteral("Indexing asset ") + batch[i].description(); });
          if (std::optional<Record> record = reusableRecord(*asset, batch[i], std::move(*cached[i]))) {
            finishAsset(std::move(*record), false);
            continue;
          }
        }
        const bool lookedUp = cached[i].has_value();
        tasks.add([this, asset, lookedUp] {
          if (const auto log = logger())
            log->logDebug([&] { return QStringLiteral("Adding task for ") + KLAssetIdentifier(*asset).description(); });
          processAsset(*asset, lookedUp);
          if (const auto log = logger())
            log->logDebug(
                [&] { return QStringLiteral("Completed task for ") + KLAssetIdentifier(*asset).description(); });
        });
      }
    }
    tasks.drain();
    if (const qint64 completed = m_completed.load(); completed > 0)
      updateProgressText(completed, true);
  }

  // The asset's current record and whether it must be written: the cached one while the asset is unchanged, else
  // a new hash. A cached hash that no longer decodes (another extractor revision, a damaged row) is hashed anew and
  // replaced, so it cannot fail every later search.
  std::pair<Record, bool> indexAsset(KLAsset &asset)
  {
    const KLObjectIdentifier identifier = KLAssetIdentifier(asset);
    logDebugBlock([&] { return QStringLiteral("Indexing asset ") + identifier.description(); });
    if (std::optional<Record> record = reusableRecord(asset, identifier, existingHashRecord(identifier)))
      return {std::move(*record), false};
    return {hashedRecord(asset, identifier), true};
  }

private:
  // The cached record that stands for the asset: there is one, the asset has not changed since it was hashed, and
  // its bytes decode. Why not goes to the debug log.
  std::optional<Record> reusableRecord(KLAsset &asset, const KLObjectIdentifier &identifier,
                                       std::optional<KLHashRecord> cached)
  {
    if (!cached)
      return std::nullopt;
    const bool shouldHash = KLIsDateNewer(asset.modificationDate(), cached->photoModDate);
    logDebugBlock([&] {
      return QStringLiteral("Found existing hash record for %1 dated %2, shouldHash %3")
          .arg(asset.uuid(), KLDateText(cached->photoModDate),
               shouldHash ? QStringLiteral("true") : QStringLiteral("false"));
    });
    if (shouldHash)
      return std::nullopt;
    RLResult<Record> record = Record::make(identifier.libraryIdentifier(), std::move(*cached));
    if (!record) {
      logDebugBlock([&] {
        return QStringLiteral("Rehashing %1: %2").arg(identifier.description(), record.error().localizedDescription());
      });
      return std::nullopt;
    }
    return std::move(*record);
  }

  Record hashedRecord(KLAsset &asset, const KLObjectIdentifier &identifier)
  {
    const auto [value, cacheDuration, hashDuration] = hashAsset(asset);
    KLHashRecord hashRecord;
    hashRecord.uuid = asset.uuid();
    hashRecord.hashResourceType = KLHashResourceType::master;
    hashRecord.assetMediaType = asset.mediaType();
    hashRecord.hashData = TWKHashValueTraits<HashValue>::dataValue(value);
    hashRecord.hashType = m_primaryHashType.rawValue;
    hashRecord.hashDate = QDateTime::currentDateTimeUtc();
    hashRecord.photoDate = asset.date();
    hashRecord.filename = asset.filename();
    hashRecord.photoModDate = asset.modificationDate();
    hashRecord.cacheDuration = cacheDuration;
    hashRecord.hashDuration = hashDuration;
    ++m_hashed;
    RLResult<Record> record = Record::make(identifier.libraryIdentifier(), std::move(hashRecord));
    if (!record)
      throw RLErrorException(record.error());
    return std::move(*record);
  }

  // `cachedLookedUp`: the batch read found the cached record unusable, so the asset is hashed without a second look.
  void processAsset(KLAsset &asset, bool cachedLookedUp)
  {
    try {
      auto [record, needsSaving] = cachedLookedUp
                                       ? std::pair<Record, bool>{hashedRecord(asset, KLAssetIdentifier(asset)), true}
                                       : indexAsset(asset);
      finishAsset(std::move(record), needsSaving);
    } catch (const RLErrorException &exception) {
      if (!exception.error().isUserCancelledError())
        ++m_failures;
      logError(KLHashAssetError(exception.error(), asset));
    }
  }

  // Counts the asset done and writes a new record; throws a failed write.
  void finishAsset(Record record, bool needsSaving)
  {
    if (isCancelled())
      return;
    const qint64 completed = ++m_completed;
    progress()->setCompletedUnitCount(std::max(progress()->completedUnitCount(), completed));
    if (needsSaving) {
      logDebugBlock([&] { return QStringLiteral("Adding hash record ") + record.recordDescription(); });
      if (RLResult<> added = m_hashDatabaseActor.addHashRecord(record.hashRecord(), record.libraryIdentifier()); !added)
        throw RLErrorException(added.error());
    }
    updateProgressText(completed, false);
  }

  void updateProgressText(qint64 completed, bool final)
  {
    if (final || m_progressText.isDue())
      updateLocalizedAdditionalDescription(KLDuplicatesText(QStringLiteral("%lld of %@ analyzed"),
                                                            QStringLiteral("Hash indexing progress description"),
                                                            completed, m_totalText));
    if (!final && completed % 500 == 0) {
      logInfoString(KLDuplicatesText(QStringLiteral("%lld of %lld photos analyzed"),
                                     QStringLiteral("Hash indexing progress description"), completed, m_total));
    }
  }

  // The database's own lookup takes its lock; holding it here as well would wait for ever.
  std::optional<KLHashRecord> existingHashRecord(const KLObjectIdentifier &identifier)
  {
    auto database = m_hashDatabaseGroup->databaseForLibraryIdentifier(identifier.libraryIdentifier());
    if (!database)
      throw RLErrorException(database.error());
    auto found =
        (*database)->fetchHashRecord(identifier.uuid(), KLHashResourceType::master, m_primaryHashType.rawValue);
    if (!found)
      throw RLErrorException(found.error());
    return std::move(*found);
  }

  struct Hashed
  {
    HashValue value;
    double cacheDuration = 0;
    double hashDuration = 0;
  };

  Hashed hashAsset(KLAsset &asset)
  {
    const KLObjectIdentifier identifier = KLAssetIdentifier(asset);
    const auto load = asset.thumbnailOperation(
        m_hashThumbnailSize, KLThumbnailRequestOptions{2, true, false,
                                                       RLUserDefaults::standardUserDefaults().doubleForKey(
                                                           QStringLiteral("hashThumbnailTimeout"))});
    if (!load)
      throw RLErrorException(
          RLError::errorWithDescription(QStringLiteral("No thumbnail for ") + identifier.description()));
    logDebugBlock([&] { return QStringLiteral("Caching thumbnail for asset ") + identifier.description(); });
    load->runOperation();
    if (RLError failed = load->operationError())
      throw RLErrorException(failed);
    RLResult<KLLoadableMediaContent::Image> image = load->imageResultOrError();
    if (!image)
      throw RLErrorException(image.error());
    const auto hash = m_primaryHashType.createHashOperation(TWKImageStorage::image(**image));
    logDebugBlock([&] { return QStringLiteral("Hashing asset ") + identifier.description(); });
    hash->runOperation();
    std::optional<HashValue> value = hash->hashResult();
    if (!value)
      throw RLErrorException(
          RLError::errorWithDescription(QStringLiteral("No hash calculated for ") + identifier.description()));
    logDebugBlock([&] { return QStringLiteral("Hashing finished ") + identifier.description(); });
    return Hashed{std::move(*value), load->completionDuration(), hash->completionDuration()};
  }

  const std::shared_ptr<KLAssetTracker> m_assetTracker;
  const std::shared_ptr<KLHashDatabaseGroup> m_hashDatabaseGroup;
  KLHashDatabaseActor m_hashDatabaseActor;
  const std::shared_ptr<KLDuplicateMatchDatabase> m_matchDatabase;
  const QString m_matchTableName;
  const std::optional<QString> m_restrictedMatchTableName;
  const HashType m_primaryHashType;
  const PHAssetMediaType m_assetMediaType;
  const KLThumbnailSize m_hashThumbnailSize;
  const qint64 m_width;
  qint64 m_total = 0;
  QString m_totalText; // the total's "N photos" text
  KLProgressTextThrottle m_progressText;
  std::atomic<qint64> m_completed{0};
  std::atomic<qint64> m_failures{0};
  std::atomic<qint64> m_hashed{0};
};

} // namespace velmora
