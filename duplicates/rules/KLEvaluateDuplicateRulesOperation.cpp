/*
 * Sets the keeper flag of every photo in each group of one duplicate analysis, using a rule copied
 * from the rule list when the operation is built. perform reads every tracked asset's status once
 * and then calls apply for each group. apply first lets completePhotos drop incomplete or missing
 * photos from the candidates, then asks the rule for keepers, trims them to one when the
 * single-keeper option is on, and writes each flag, inside a tracker write batch when there is a
 * tracker. Automatic statistics updates stay off for the run while the loop rebuilds the counts
 * group by group, and a guard turns them back on however the run ends.
 */
#include "duplicates/rules/KLEvaluateDuplicateRulesOperation.h"

#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "duplicates/results/KLDuplicatesStrings.h"
#include "duplicates/rules/KLDuplicateRuleList.h"
#include "foundation/core/RLError.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/formats/KLLocaleFormatting.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QSet>

namespace velmora {

namespace {

const QString kRulesMessage = QStringLiteral("Evaluate duplicate rules log message");
const QString kRulesProgress = QStringLiteral("Evaluate duplicate rules progress message");
const QString kRuleMessage = QStringLiteral("Duplicate rule log message");

// Copies the active rule out of the mutable list, so later edits to the list do not change an
// operation already built. No active rule yields none, which apply and perform treat as marking
// every photo a keeper.
std::optional<KLDuplicateRule> activeRuleOf(const KLDuplicateRuleList &list)
{
  if (const KLMutableDuplicateRulePtr &rule = list.activeDuplicateRule())
    return rule->duplicateRule();
  return std::nullopt;
}

} // namespace

KLEvaluateDuplicateRulesOperation::KLEvaluateDuplicateRulesOperation(KLDuplicateAnalysisPtr duplicateAnalysis,
                                                                     const KLDuplicateRuleList &duplicateRuleList)
    : KLOperation("KLEvaluateDUplicateRulesOperation"), m_duplicateAnalysis(std::move(duplicateAnalysis)),
      m_duplicateRule(activeRuleOf(duplicateRuleList)), m_singleKeeperOnly(duplicateRuleList.singleKeeperOnly())
{
  setShouldPreventSystemSleep(true);
}

void KLEvaluateDuplicateRulesOperation::calculateSegmentCosts()
{
  // One unit per group; perform adds one after each group, so completed reaches total exactly when
  // the loop ends.
  progress()->setTotalUnitCount(qint64(m_duplicateAnalysis->duplicateGroups().size()));
}

namespace {

// Adapts one tracker to per-photo queries. With a null tracker every asset reads as untracked (an
// empty optional), so completePhotos keeps every photo as a candidate.
KLEvaluateDuplicateRulesOperation::StatusLookup trackerLookup(KLAssetTracker *assetTracker)
{
  return [assetTracker](const KLObjectIdentifier &identifier) -> RLResult<std::optional<KLAssetStatus>> {
    if (!assetTracker)
      return std::optional<KLAssetStatus>();
    return assetTracker->status(identifier);
  };
}

// The statuses of every tracked asset in one query, for a run that asks for each photo of every group.
RLResult<QHash<KLObjectIdentifier, KLAssetStatus>> trackedStatuses(KLAssetTracker &tracker)
{
  QHash<KLObjectIdentifier, KLAssetStatus> statuses;
  RLResult<> read = tracker.enumerateAssetQuery(
      KLAssetQuery{QStringLiteral("SELECT libraryIdentifier, uuid, status FROM ") + KLAssetTracker::assetTableName, {}},
      [&](const RLSqliteStatement &row) -> RLResult<> {
        // Rows whose stored number maps to no known status are skipped, so those assets read as
        // untracked. The identifier takes column 1 (uuid) first and column 0 (library identifier)
        // second, the reverse of the SELECT order.
        if (const std::optional<KLAssetStatus> status = KLAssetStatusFromRawValue(row.int64(2)))
          statuses.insert(KLObjectIdentifier(row.text(1), row.text(0)), *status);
        return {};
      });
  // A failed read returns only its error and no partial hash, so perform never looks statuses up
  // in a half-read table.
  if (!read)
    return RLFailure(read.error());
  return statuses;
}

} // namespace

RLResult<KLDuplicatePhotoList>
KLEvaluateDuplicateRulesOperation::completePhotos(const KLDuplicatePhotoList &photos, KLAssetTracker *assetTracker,
                                                  const std::shared_ptr<RLLogger> &logger) const
{
  // Public form taking a tracker, turned into the lookup form that perform calls with its
  // prefetched hash.
  return completePhotos(photos, trackerLookup(assetTracker), logger);
}

RLResult<KLDuplicatePhotoList>
KLEvaluateDuplicateRulesOperation::completePhotos(const KLDuplicatePhotoList &photos, const StatusLookup &statusOf,
                                                  const std::shared_ptr<RLLogger> &logger) const
{
  KLDuplicatePhotoList candidates;
  QStringList notes;
  for (const KLDuplicatePhotoPtr &photo : photos) {
    // A failed lookup ends the whole call with that error rather than treating the photo as
    // complete.
    RLResult<std::optional<KLAssetStatus>> status = statusOf(photo->assetIdentifier());
    if (!status)
      return RLFailure(status.error());
    // An untracked photo gives an empty optional, which equals neither status, so it stays a
    // candidate.
    const bool incomplete = *status == KLAssetStatus::incomplete;
    if (incomplete || *status == KLAssetStatus::missing) {
      // Notes are only collected here, because they are dropped when no candidate remains.
      if (logger)
        notes << KLAssetMediaTypeLocalizedName(photo->photo()->mediaType()) +
                     KLDuplicatesLocalizedString(incomplete ? QStringLiteral(" is incomplete, not choosing as keeper: ")
                                                            : QStringLiteral(" is missing, not choosing as keeper: "),
                                                 kRuleMessage) +
                     KLAssetLoggingDescription(*photo->photo(), true);
      continue;
    }
    candidates.push_back(photo);
  }
  // When every photo is incomplete or missing, all of them go to the rule anyway and no note is
  // logged. For example, a group of two missing photos returns both, so the rule never receives an
  // empty list.
  if (candidates.empty())
    return photos;
  // notes is only filled when logger is set, so this loop never runs with a null logger.
  for (const QString &note : notes)
    logger->logInfoString(note);
  return candidates;
}

RLResult<> KLEvaluateDuplicateRulesOperation::apply(const KLDuplicateGroup &group, KLAssetTracker *assetTracker,
                                                    const std::shared_ptr<RLLogger> &logger) const
{
  return apply(group, trackerLookup(assetTracker), logger);
}

RLResult<> KLEvaluateDuplicateRulesOperation::apply(const KLDuplicateGroup &group, const StatusLookup &statusOf,
                                                    const std::shared_ptr<RLLogger> &logger) const
{
  const KLDuplicatePhotoList photos = group.duplicatePhotos();
  // A group whose members could not be read would otherwise count as one with nothing to trash.
  if (const RLError fetchError = group.photosFetchError())
    return RLFailure(fetchError);
  // Candidates limit who the rule may choose from, but flags are still set below for every photo
  // in the group.
  RLResult<KLDuplicatePhotoList> candidates = completePhotos(photos, statusOf, logger);
  if (!candidates)
    return RLFailure(candidates.error());

  // The final flag of every photo first, so each is set (and written to the tracker) once.
  std::vector<bool> keeper(photos.size(), true);
  // Without a rule every flag stays true, so each photo becomes a keeper.
  if (m_duplicateRule) {
    const QSet<KLDuplicatePhoto *> chosen = m_duplicateRule->keeperPhotosFromPhotos(*candidates, logger);
    // Logged only when the single-keeper trim below will drop a chosen photo.
    if (chosen.size() > 1 && m_singleKeeperOnly && logger)
      logger->logInfoString(KLDuplicatesLocalizedString(
          QStringLiteral("Duplicate rule resulted in multiple photos with “Always choose only a single keeper” option "
                         "enabled, choosing first photo in group as keeper"),
          kRuleMessage));
    // Walks the photos in group order, not the set's order, so with the single-keeper option only
    // the first chosen photo keeps its flag. For photos A, B and C with B and C chosen, the flags
    // become false, true, false; without the option they become false, true, true. A rule that
    // chooses none leaves the group without a keeper.
    bool keptOne = false;
    for (size_t i = 0; i < photos.size(); ++i) {
      keeper[i] = !(m_singleKeeperOnly && keptOne) && chosen.contains(photos[i].get());
      keptOne = keptOne || keeper[i];
    }
  }
  for (size_t i = 0; i < photos.size(); ++i) {
    // Keepers are listed only when a rule chose them; without a rule every photo is a keeper and
    // none is listed.
    if (keeper[i] && m_duplicateRule && logger)
      logger->logInfoString(KLDuplicatesLocalizedString(QStringLiteral("Marked keeper photo "), QString()) +
                            photos[i]->assetIdentifier().description());
    // The first failed write ends the group with its error; photos after it keep their old flags.
    RLResult<> updated = photos[i]->updateIsKeeper(keeper[i], KLKeeperRecording::always);
    if (!updated)
      return updated;
  }
  return {};
}

KLDuplicateAnalysisPtr KLEvaluateDuplicateRulesOperation::perform()
{
  const std::shared_ptr<RLLogger> operationLogger = logger();
  KLDuplicateAnalysis &analysis = *m_duplicateAnalysis;
  if (operationLogger)
    operationLogger->logMarker(KLDuplicatesLocalizedString(QStringLiteral("Evaluate duplicate rules"),
                                                           QStringLiteral("Evaluate duplicate rules marker")));
  analysis.suspendAutoUpdateStats();
  analysis.setHasManualChanges(false);
  bool finished = false;
  // Guard whose destructor runs on the normal return and on every throw below. It reads finished
  // through a reference, so setting it at the end is what tells the guard the loop completed.
  struct Resume
  {
    KLDuplicateAnalysis &analysis;
    const bool &finished;
    ~Resume()
    {
      analysis.resumeAutoUpdateStats();
      // Counts of only the groups handled would drift with every later change in the others.
      if (!finished)
        analysis.recalculateStats();
    }
  } resume{analysis, finished};

  const QString mode = m_singleKeeperOnly
                           ? KLDuplicatesLocalizedString(QStringLiteral("always choose single keeper"), kRulesMessage)
                           : KLDuplicatesLocalizedString(QStringLiteral("allow multiple keepers"), kRulesMessage);
  if (!m_duplicateRule)
    logInfoString(KLDuplicatesLocalizedString(QStringLiteral("Auto choosing disabled, marking all photos as keepers"),
                                              kRulesMessage));
  else
    logInfoString(KLDuplicatesLocalizedString(QStringLiteral("Evaluating duplicate rule “"), kRulesMessage) +
                  m_duplicateRule->description() + QStringLiteral("”, ") + mode);
  updateLocalizedDescription(KLDuplicatesLocalizedString(QStringLiteral("Choosing keepers…"), kRulesProgress));

  // Counts start from zero and grow one group at a time, so the statistics shown during the run
  // cover only the groups done so far.
  const std::shared_ptr<KLDuplicateStats> stats = analysis.duplicateStats();
  KLDuplicateStats::Counts counts;
  stats->setCounts(counts);
  // The wording follows the analysis type: a duplicate search trashes its duplicates, while any
  // other type skips them.
  const QString trashText = analysis.type() == KLDuplicateAnalysis::AnalysisType::duplicateSearch
                                ? QStringLiteral(" duplicates to be trashed for space savings of ")
                                : QStringLiteral(" duplicates to be skipped for space savings of ");

  const std::shared_ptr<KLAssetTracker> &tracker = analysis.assetTracker();
  std::optional<KLAssetTracker::WriteBatch> batch;
  // The default lookup treats every asset as untracked, which is the case used when the analysis
  // has no tracker.
  StatusLookup statusOf = trackerLookup(nullptr);
  QHash<KLObjectIdentifier, KLAssetStatus> statuses;
  // With a tracker, every status is read in one query up front and the lookup becomes a hash
  // search. A failed read throws before any flag changes.
  if (tracker) {
    RLResult<QHash<KLObjectIdentifier, KLAssetStatus>> read = trackedStatuses(*tracker);
    if (!read)
      throw RLErrorException(read.error());
    statuses = std::move(*read);
    // Captures statuses by reference; the hash lives in this function's scope, past the loop that
    // uses the lookup.
    statusOf = [&statuses](const KLObjectIdentifier &identifier) -> RLResult<std::optional<KLAssetStatus>> {
      const auto found = statuses.constFind(identifier);
      return found == statuses.cend() ? std::nullopt : std::optional<KLAssetStatus>(*found);
    };
    // The batch puts the tracker writes of groupsPerTransaction groups into each transaction.
    // Without a tracker, apply runs directly.
    batch.emplace(tracker, groupsPerTransaction);
  }
  const QString groupLine = KLDuplicatesLocalizedString(QStringLiteral("Choosing keepers in "),
                                                        QStringLiteral("Evaluate duplicate rule log message"));
  const QString trashLine = KLDuplicatesLocalizedString(trashText, kRulesProgress);
  // The localized integer format falls back to the plain pattern, and a formatting failure below
  // falls back to the bare number.
  const QString countFormat =
      KLDuplicatesBundle()->lookupLocalizedString(QStringLiteral("%lld")).value_or(QStringLiteral("%lld"));
  for (const KLDuplicateGroupPtr &group : analysis.duplicateGroups()) {
    // A group's description reads every member's date and file: only worth it when debugging.
    logDebugBlock([&] { return groupLine + group->description(); });
    RLResult<> applied = batch ? batch->write([&] { return apply(*group, statusOf, operationLogger); })
                               : apply(*group, statusOf, operationLogger);
    // A failed group throws. Groups already done keep their new flags, and the guard recounts the
    // statistics from every group.
    if (!applied)
      throw RLErrorException(applied.error());
    // Counted after apply, so the group's new flags are what is added.
    counts.addGroup(group->duplicatePhotos());
    stats->setCounts(counts);
    progress()->setCompletedUnitCount(progress()->completedUnitCount() + 1);
    updateLocalizedAdditionalDescription(
        RLFormatChecked(countFormat, {counts.numTrash}).value_or(QString::number(counts.numTrash)) + trashLine +
        KLByteCountString(counts.totalSavedSize, KLByteCountStyle::file));
    // Cancellation is checked only between groups, so it never stops a group part way through its
    // writes.
    if (RLResult<> cancelled = checkForCancellation(); !cancelled)
      throw RLErrorException(cancelled.error());
  }
  // Commits whatever the last, partly filled transaction holds. A failure here throws and leaves
  // finished false.
  if (batch)
    if (RLResult<> committed = batch->finish(); !committed)
      throw RLErrorException(committed.error());
  if (operationLogger)
    operationLogger->logMarker(
        KLDuplicatesLocalizedString(QStringLiteral("Duplicate rule evaluation complete"), QString()));
  // Set last, so any throw above makes the guard recalculate statistics from every group.
  finished = true;
  return m_duplicateAnalysis;
}

} // namespace velmora
