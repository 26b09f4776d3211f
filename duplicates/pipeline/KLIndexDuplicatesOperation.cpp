/*
 * Runs the duplicate search for one media type. When the settings ask for metadata matching, it
 * first brings every library's metadata index up to date and writes metadata matches into
 * "metadata_groups". It then writes content matches into "hash_groups", either by image hash
 * through the hash indexer or by video size and checksum. Finally it builds
 * "duplicate_match_groups" from the tables it filled. The library index being updated is held in a
 * synchronized slot, so cancel, pause and resume called from other threads reach it. Failures from
 * the content step are added to m_failures.
 */
#include "duplicates/pipeline/KLIndexDuplicatesOperation.h"

#include "duplicates/database/KLCreateDuplicateMatchesOperation.h"
#include "foundation/operations/RLTimingInfo.h"
#include "foundation/runtime/RLMainThread.h"
#include "librarystore/index/KLLibraryIndexRegistry.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

namespace {
// Table names in the match database; each step receives the same names, so it reads what the step
// before it wrote.
const QString kMetadataGroups = QStringLiteral("metadata_groups");
const QString kHashGroups = QStringLiteral("hash_groups");
const QString kDuplicateMatchGroups = QStringLiteral("duplicate_match_groups");

// Turns a failed result into an exception, so one failing step ends the whole operation.
void throwIfFailed(const RLResult<> &result)
{
  if (!result)
    throw RLErrorException(result.error());
}
} // namespace

KLIndexDuplicatesOperation::KLIndexDuplicatesOperation(std::shared_ptr<KLAssetTracker> assetTracker,
                                                       qint64 analysisType, PHAssetMediaType assetMediaType,
                                                       KLDuplicateMetadataSettings metadataSettings,
                                                       std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase)
    : KLAsyncOperation("KLIndexDuplicatesOperation"), m_assetTracker(std::move(assetTracker)),
      m_analysisType(analysisType), m_metadataSettings(std::move(metadataSettings)), m_assetMediaType(assetMediaType),
      m_matchDatabase(std::move(matchDatabase))
{
  // The shared watcher is taken only on the main thread. Otherwise m_watcher stays empty until
  // setSystemLibraryWatcher supplies one.
  if (RLIsMainThread())
    m_watcher = KLSystemLibraryWatcher::shared();
  setShouldPreventSystemSleep(true);
  setLocalizedTitle(
      KLDuplicatesText(QStringLiteral("Finding Duplicates"), QStringLiteral("Index duplicates operation title")));
  setLocalizedLongActionDescription(KLDuplicatesText(QStringLiteral("finding duplicates"),
                                                     QStringLiteral("Index duplicates long action description")));
}

bool KLIndexDuplicatesOperation::isMetadataMatchingOn() const
{
  return m_metadataSettings.filenameMatch || m_metadataSettings.dateMatch || m_metadataSettings.formatMatch ||
         m_metadataSettings.dimensionsMatch;
}

bool KLIndexDuplicatesOperation::shouldCalculateHashes() const
{
  if (m_assetMediaType == PHAssetMediaTypeImage)
    return true;
  if (RLUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("hashVideos")))
    return true;
  // With no watcher, or with thumbnails-only storage off, videos are matched by size and checksum
  // instead of being hashed.
  if (!m_watcher || !m_watcher->iCloudKeepThumbnailsOnly())
    return false;
  // A single cloud library among all the stores is enough to switch videos to hashing.
  for (const KLLibraryStorePtr &store : m_assetTracker->libraryStoreGroup().allLibraryStores()) {
    if (store->isICloudLibrary(m_watcher.get()))
      return true;
  }
  return false;
}

void KLIndexDuplicatesOperation::calculateSegmentCosts()
{
  // The costs follow the branches perform takes: the metadata segments only when metadata matching
  // runs, and exactly one of calculateHashes or matchVideos, chosen by the same
  // shouldCalculateHashes test that findMatches uses.
  if (isMetadataMatchingOn()) {
    setCost("indexMetadata", 40);
    setCost("createMetadataMatches", 5);
  }
  if (shouldCalculateHashes())
    setCost("calculateHashes", 100);
  else
    setCost("matchVideos", 100);
}

void KLIndexDuplicatesOperation::perform()
{
  if (const auto log = logger())
    log->logMarker(KLDuplicatesText(QStringLiteral("Finding duplicates"), QStringLiteral("Index duplicates marker")));
  updateLocalizedDescription(KLDuplicatesText(QStringLiteral("Starting duplicate search\u2026"),
                                              QStringLiteral("Index duplicates operation progress message")));
  logDebugBlock([&] {
    return QStringLiteral("Starting duplicate indexing for %1 with settings %2")
        .arg(m_assetTracker->libraryStoreGroup().description(), m_metadataSettings.description());
  });
  // The match database takes this operation's logger before any step writes to it.
  m_matchDatabase->setLogger(logger());
  if (isMetadataMatchingOn()) {
    // The indexes are keyed by library identifier for the metadata matcher.
    const QHash<QString, std::shared_ptr<KLLibraryIndex>> indexes = updateLibraryIndexes();
    performSubOperation(std::make_shared<KLCreateDuplicateMatchesOperation>(m_assetTracker, indexes, m_metadataSettings,
                                                                            m_matchDatabase, kMetadataGroups,
                                                                            m_assetMediaType),
                        RLProgressSegmentName("createMetadataMatches"));
    // Passing true restricts content matching to assets already in "metadata_groups", so only
    // candidates that share metadata are compared by content.
    findMatches(true);
    throwIfFailed(
        m_matchDatabase->createMatchGroupTable(kMetadataGroups, kHashGroups, kDuplicateMatchGroups, m_assetMediaType));
  } else {
    findMatches(false);
    // Without metadata matching, the final table is built from the hash groups alone.
    throwIfFailed(m_matchDatabase->createMatchGroupTable(kHashGroups, kDuplicateMatchGroups, m_assetMediaType));
  }
  if (const auto log = logger())
    log->logDebugMarker(QStringLiteral("Duplicate index timing:\n") + timingInfo()->timingInfoString());
}

QHash<QString, std::shared_ptr<KLLibraryIndex>> KLIndexDuplicatesOperation::updateLibraryIndexes()
{
  QHash<QString, std::shared_ptr<KLLibraryIndex>> indexes;
  // Libraries are updated one after another, and each one drives its own part of the indexMetadata
  // segment through the index's external progress.
  for (const KLLibraryStorePtr &store : m_assetTracker->libraryStoreGroup().allLibraryStores()) {
    RLResult<std::shared_ptr<KLLibraryIndex>> index =
        KLLibraryIndexRegistry::shared().libraryIndex(store->libraryDescriptor());
    // A library whose index cannot be had fails the whole operation; no library is skipped.
    if (!index)
      throw RLErrorException(index.error());
    const std::shared_ptr<KLLibraryIndex> libraryIndex = *index;
    performSegment(RLProgressSegmentName("indexMetadata"), libraryIndex->createExternalProgress(), [&] {
      // The index is published before update starts, so cancel, pause and resume can act on it. It
      // is cleared before the result is checked, so a failed update leaves no stale index in the
      // slot.
      m_currentLibraryIndex.write([&](auto &current) { current = libraryIndex; });
      const RLResult<> updated = libraryIndex->update(nullptr, nullptr, false, false, false, nullptr);
      m_currentLibraryIndex.write([](auto &current) { current.reset(); });
      throwIfFailed(updated);
      return 0;
    });
    indexes.insert(store->libraryIdentifier(), libraryIndex);
  }
  return indexes;
}

void KLIndexDuplicatesOperation::findMatches(bool restrictToMetadataMatches)
{
  if (!shouldCalculateHashes()) {
    // When a factory is set, its group is handed to the video operation. With nullptr, the video
    // operation makes its own group.
    auto videos =
        std::make_shared<KLVideoMatchOperation>(m_assetTracker, m_matchDatabase, kHashGroups,
                                                m_hashDatabaseGroupFactory ? m_hashDatabaseGroupFactory() : nullptr);
    performSubOperation(videos, RLProgressSegmentName("matchVideos"));
    m_failures += videos->numFailures();
    return;
  }
  calculateHashes(restrictToMetadataMatches);
}

void KLIndexDuplicatesOperation::calculateHashes(bool restrictToMetadataMatches)
{
  // The hash type comes from the "findDuplicatesHashType" default. A missing, non-numeric or
  // string-typed value falls back to featurePrintObservation, and a string is rejected even when
  // its text is numeric.
  const QVariant stored = RLUserDefaults::standardUserDefaults().objectForKey(QStringLiteral("findDuplicatesHashType"));
  bool isNumber = false;
  qint64 rawValue = stored.toLongLong(&isNumber);
  if (!stored.isValid() || stored.typeId() == QMetaType::QString || !isNumber)
    rawValue = TWKHashTypes::featurePrintObservation.rawValue;
  // Each known raw value instantiates the indexer for its own hash type. Any other number throws
  // instead of falling back.
  if (rawValue == TWKHashTypes::pHash.rawValue)
    runIndexer(TWKHashTypes::pHash, restrictToMetadataMatches);
  else if (rawValue == TWKHashTypes::featurePrintData.rawValue)
    runIndexer(TWKHashTypes::featurePrintData, restrictToMetadataMatches);
  else if (rawValue == TWKHashTypes::featurePrintObservation.rawValue)
    runIndexer(TWKHashTypes::featurePrintObservation, restrictToMetadataMatches);
  else
    throw RLErrorException(RLError::errorWithDescription(QStringLiteral("Unknown hash type %1").arg(rawValue)));
}

template <TWKHashType HashType>
void KLIndexDuplicatesOperation::runIndexer(HashType hashType, bool restrictToMetadataMatches)
{
  // All content matches go to "hash_groups". The restricted table is set only when metadata
  // matching ran, so the indexer then draws its assets from "metadata_groups" instead of from the
  // tracker.
  auto indexer = std::make_shared<KLHashIndexer<HashType>>(
      m_assetTracker, m_matchDatabase, kHashGroups, hashType, m_assetMediaType,
      restrictToMetadataMatches ? std::optional<QString>(kMetadataGroups) : std::nullopt);
  if (m_hashDatabaseGroupFactory)
    indexer->setHashDatabaseGroupFactory(m_hashDatabaseGroupFactory);
  if (m_bitmapComparatorFactory)
    indexer->setBitmapComparatorFactory(m_bitmapComparatorFactory);
  // Also gives the match database the logger again.
  indexer->setLogger(logger());
  performSubOperation(indexer, RLProgressSegmentName("calculateHashes"));
  m_failures += indexer->numFailures();
}

void KLIndexDuplicatesOperation::cancel()
{
  // The index is copied out under the lock and cancelled outside it. Stopping a long index update
  // first lets the framework's cancel end the rest.
  if (const auto index = m_currentLibraryIndex.read([](const auto &current) { return current; }))
    index->cancel();
  KLAsyncOperation::cancel();
}

void KLIndexDuplicatesOperation::pauseAsync()
{
  // If pausing the index fails, the exception is thrown before the framework pause is requested.
  if (const auto index = m_currentLibraryIndex.read([](const auto &current) { return current; }))
    throwIfFailed(index->pause());
  // The framework's own gate as well, so a pause between index updates holds too; resume() opens both.
  KLAsyncOperation::pauseAsync();
}

void KLIndexDuplicatesOperation::resume()
{
  // The index is resumed before the framework's gate opens, so the update continues as soon as the
  // body does.
  if (const auto index = m_currentLibraryIndex.read([](const auto &current) { return current; }))
    index->resume();
  KLAsyncOperation::resume();
}

} // namespace velmora
