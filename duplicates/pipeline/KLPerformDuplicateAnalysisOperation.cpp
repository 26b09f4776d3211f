/*
 * Runs one complete duplicate analysis. It creates a single match database, in a chosen folder or
 * the default place, and runs one index operation per media type into it. It then builds the
 * analysis over "duplicate_match_groups" and evaluates the rule list on it. Both index operations
 * get this operation's watcher, logger, name and test factories. Their failures are summed, and a
 * non-zero total is logged as an error at the end.
 */
#include "duplicates/pipeline/KLPerformDuplicateAnalysisOperation.h"

#include "duplicates/rules/KLEvaluateDuplicateRulesOperation.h"
#include "foundation/runtime/RLMainThread.h"

namespace velmora {

KLPerformDuplicateAnalysisOperation::KLPerformDuplicateAnalysisOperation(
    std::shared_ptr<KLAssetTracker> assetTracker, KLDuplicateAnalysis::AnalysisType analysisType,
    KLDuplicateMetadataSettings duplicateMetadataSettings, KLDuplicateRuleListPtr duplicateRuleList)
    : KLAsyncOperation("KLPerformDuplicateAnalysisOperation"), m_assetTracker(std::move(assetTracker)),
      m_analysisType(analysisType), m_duplicateMetadataSettings(std::move(duplicateMetadataSettings)),
      m_duplicateRuleList(std::move(duplicateRuleList))
{
  // Made on the main thread; the index operations are made on this operation's own.
  if (RLIsMainThread())
    m_watcher = KLSystemLibraryWatcher::shared();
}

void KLPerformDuplicateAnalysisOperation::calculateSegmentCosts()
{
  // Photos and videos weigh the same in progress, and rule evaluation weighs a fifth of either.
  setCost("indexPhotos", 100);
  setCost("indexVideos", 100);
  setCost("evaluateDuplicateRules", 20);
}

KLDuplicateAnalysisPtr KLPerformDuplicateAnalysisOperation::perform()
{
  // An empty folder selects the database's default location.
  RLResult<std::shared_ptr<KLDuplicateMatchDatabase>> created =
      m_matchDatabaseFolder.isEmpty() ? KLDuplicateMatchDatabase::create()
                                      : KLDuplicateMatchDatabase::createInFolder(m_matchDatabaseFolder);
  if (!created)
    throw RLErrorException(created.error());
  const std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase = *created;

  // Videos run first, then photos. Both share one match database, and each reports to its own
  // progress segment.
  for (const PHAssetMediaType mediaType : {PHAssetMediaTypeVideo, PHAssetMediaTypeImage}) {
    auto index = std::make_shared<KLIndexDuplicatesOperation>(m_assetTracker, qint64(m_analysisType), mediaType,
                                                              m_duplicateMetadataSettings, matchDatabase);
    // The watcher captured on the main thread is passed down, because the index operations are
    // made on this operation's thread, where their constructors would leave it empty.
    index->setSystemLibraryWatcher(m_watcher);
    index->setLogger(logger());
    index->setName(name());
    index->setLocalizedTitle(KLDuplicatesText(QStringLiteral("Searching"), QStringLiteral("Index operation title")));
    if (m_hashDatabaseGroupFactory)
      index->setHashDatabaseGroupFactory(m_hashDatabaseGroupFactory);
    if (m_bitmapComparatorFactory)
      index->setBitmapComparatorFactory(m_bitmapComparatorFactory);
    performSubOperation(index,
                        RLProgressSegmentName(mediaType == PHAssetMediaTypeVideo ? "indexVideos" : "indexPhotos"));
    m_failures += index->numFailures();
  }

  // This table name must equal the one the index operations write as their final group table.
  const KLDuplicateAnalysisPtr analysis = KLDuplicateAnalysis::create(m_assetTracker, m_analysisType, matchDatabase,
                                                                      QStringLiteral("duplicate_match_groups"));
  // The rule list is dereferenced here, so it must not be null.
  performSubOperation(std::make_shared<KLEvaluateDuplicateRulesOperation>(analysis, *m_duplicateRuleList),
                      RLProgressSegmentName("evaluateDuplicateRules"));
  analysis->logAnalysisInfoToLogger(logger());
  // An analysis that could not look at everything must not read as a clean "no duplicates".
  if (const qint64 failures = m_failures.load(); failures > 0)
    logErrorString(QStringLiteral("%1 photos or videos could not be compared; duplicates among them may be missing")
                       .arg(failures));
  return analysis;
}

} // namespace velmora
