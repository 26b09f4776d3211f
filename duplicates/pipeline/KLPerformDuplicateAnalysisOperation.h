#pragma once

// One whole duplicate analysis: a new match database, the videos then the photos indexed into
// "duplicate_match_groups", the analysis built over it and its keepers chosen by the active rule.

#include "duplicates/pipeline/KLIndexDuplicatesOperation.h"
#include "duplicates/results/KLDuplicateAnalysis.h"
#include "duplicates/rules/KLDuplicateRuleList.h"

namespace velmora {

class KLPerformDuplicateAnalysisOperation : public KLAsyncOperation,
                                            public RLAsyncOperationProtocol<KLDuplicateAnalysisPtr>
{
public:
  KLPerformDuplicateAnalysisOperation(std::shared_ptr<KLAssetTracker> assetTracker,
                                      KLDuplicateAnalysis::AnalysisType analysisType,
                                      KLDuplicateMetadataSettings duplicateMetadataSettings,
                                      KLDuplicateRuleListPtr duplicateRuleList);

  const std::shared_ptr<KLAssetTracker> &assetTracker() const { return m_assetTracker; }
  KLDuplicateAnalysis::AnalysisType analysisType() const { return m_analysisType; }
  const KLDuplicateMetadataSettings &duplicateMetadataSettings() const { return m_duplicateMetadataSettings; }
  const KLDuplicateRuleListPtr &duplicateRuleList() const { return m_duplicateRuleList; }
  // Assets and comparisons the indexing could not handle: not 0 means the analysis may miss duplicates.
  qint64 numFailures() const { return m_failures.load(); }

  void calculateSegmentCosts() override;
  KLDuplicateAnalysisPtr perform() override;

  // Where the match database and the hash caches lie, and how bitmaps are compared (tests, tools).
  void setMatchDatabaseFolder(QString folder) { m_matchDatabaseFolder = std::move(folder); }
  void setHashDatabaseGroupFactory(std::function<std::shared_ptr<KLHashDatabaseGroup>()> factory)
  {
    m_hashDatabaseGroupFactory = std::move(factory);
  }
  void setBitmapComparatorFactory(KLBitmapComparatorFactory factory) { m_bitmapComparatorFactory = std::move(factory); }

private:
  const std::shared_ptr<KLAssetTracker> m_assetTracker;
  const KLDuplicateAnalysis::AnalysisType m_analysisType;
  const KLDuplicateMetadataSettings m_duplicateMetadataSettings;
  const KLDuplicateRuleListPtr m_duplicateRuleList;
  QString m_matchDatabaseFolder;
  std::function<std::shared_ptr<KLHashDatabaseGroup>()> m_hashDatabaseGroupFactory;
  KLBitmapComparatorFactory m_bitmapComparatorFactory;
  std::shared_ptr<KLSystemLibraryWatcher> m_watcher;
  std::atomic<qint64> m_failures{0};
};

} // namespace velmora
