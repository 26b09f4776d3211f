/*
 * Checks a framework change report against its two lengths and converts it to change details. Any
 * failed check answers none, so a report is either taken whole or not at all.
 */
#include "librarystore/fetch/KLPhotoKitChangeDetails.h"

namespace velmora {

std::optional<KLFetchResultChangeDetails> KLFetchResultChangeDetailsFromPhotoKit(const KLPhotoKitChangeReport &report)
{
  if (!report.hasIncrementalChanges || report.oldCount < 0 || report.newCount < 0)
    return std::nullopt;
  // An absent or empty set fits; otherwise its first index must be at least zero and its last
  // index below the count.
  auto fits = [](const std::optional<RLIndexSet> &set, qint64 count) {
    return !set || set->isEmpty() || (*set->first() >= 0 && *set->last() < count);
  };
  if (!fits(report.removedIndexes, report.oldCount) || !fits(report.insertedIndexes, report.newCount) ||
      !fits(report.changedIndexes, report.newCount))
    return std::nullopt;
  // The removals and insertions must also account for the change in length.
  const qint64 removed = report.removedIndexes ? report.removedIndexes->count() : 0;
  const qint64 inserted = report.insertedIndexes ? report.insertedIndexes->count() : 0;
  // Example: an old length of 10, with 3 removed and 2 inserted, must give a new length of 9; a
  // report claiming 10 is rejected.
  if (report.oldCount - removed + inserted != report.newCount)
    return std::nullopt;
  // If the placements cannot be turned into sequential moves, the whole report is rejected too.
  auto moves = KLSequentialMovesFromPlacements(report.moves, report.newCount);
  if (!moves)
    return std::nullopt;
  return KLFetchResultChangeDetails(report.insertedIndexes, report.changedIndexes, report.removedIndexes,
                                    std::move(*moves));
}

} // namespace velmora
