#pragma once

#include "appfoundation/operations/KLOperation.h"
#include "duplicates/results/KLDuplicateAnalysis.h"
#include "duplicates/rules/KLDuplicateRule.h"
#include "foundation/core/RLResult.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"

#include <functional>

#include <memory>
#include <optional>

namespace velmora {

class KLAssetTracker;
class KLDuplicateRuleList;
class RLLogger;

// Chooses the keepers of every group of an analysis with the rule list's active rule (copied, with the
// single-keeper option, when the operation is made), and counts the statistics again. Its result is the analysis.
//
// Each photo's flag is set once, to its final value, and written to the asset tracker in transactions of many
// groups; a tracker failure ends the run with that error. A run that ends early leaves the groups it handled with
// their new flags and the others as they were, and counts the statistics again from the flags of every group.
class KLEvaluateDuplicateRulesOperation : public KLOperation, public RLSyncOperationProtocol<KLDuplicateAnalysisPtr>
{
public:
  KLEvaluateDuplicateRulesOperation(KLDuplicateAnalysisPtr duplicateAnalysis,
                                    const KLDuplicateRuleList &duplicateRuleList);

  const KLDuplicateAnalysisPtr &duplicateAnalysis() const { return m_duplicateAnalysis; }
  const std::optional<KLDuplicateRule> &duplicateRule() const { return m_duplicateRule; }
  bool singleKeeperOnly() const { return m_singleKeeperOnly; }

  // One unit per group.
  void calculateSegmentCosts() override;
  KLDuplicateAnalysisPtr perform() override;

  // Chooses and marks the keepers of one group.
  RLResult<> apply(const KLDuplicateGroup &group, KLAssetTracker *assetTracker,
                   const std::shared_ptr<RLLogger> &logger) const;
  // The photos that may be keepers: those whose files are not incomplete or missing, or all of them when none is.
  RLResult<KLDuplicatePhotoList> completePhotos(const KLDuplicatePhotoList &photos, KLAssetTracker *assetTracker,
                                                const std::shared_ptr<RLLogger> &logger) const;

  // Groups whose tracker writes share one transaction.
  static constexpr int groupsPerTransaction = 1000;

  // The tracker status of a photo's asset, none when it is not tracked.
  using StatusLookup = std::function<RLResult<std::optional<KLAssetStatus>>(const KLObjectIdentifier &)>;

private:
  RLResult<> apply(const KLDuplicateGroup &group, const StatusLookup &status,
                   const std::shared_ptr<RLLogger> &logger) const;
  RLResult<KLDuplicatePhotoList> completePhotos(const KLDuplicatePhotoList &photos, const StatusLookup &status,
                                                const std::shared_ptr<RLLogger> &logger) const;

  const KLDuplicateAnalysisPtr m_duplicateAnalysis;
  const std::optional<KLDuplicateRule> m_duplicateRule;
  const bool m_singleKeeperOnly;
};

} // namespace velmora
