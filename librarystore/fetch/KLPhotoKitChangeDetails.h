#pragma once

// The photo framework's change details of a fetch result, taken over as this library's change details.

#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "platform/photos/PHChange.h"

#include <optional>
#include <vector>

namespace velmora {

// What the framework reports of one fetch result's change, with the lengths of the result before and after it.
// Removed positions refer to the result before the change; inserted and changed positions to the result after it;
// the moves are placements over the list after the insertions (the element at `from` ends at `to`).
struct KLPhotoKitChangeReport
{
  bool hasIncrementalChanges = true;
  std::optional<RLIndexSet> insertedIndexes;
  std::optional<RLIndexSet> changedIndexes;
  std::optional<RLIndexSet> removedIndexes;
  std::vector<KLMove> moves;
  qint64 oldCount = 0;
  qint64 newCount = 0;
};

// The framework's moves in the order its move enumeration reports them.
template <class T>
std::vector<KLMove> KLPhotoKitMoves(const PHFetchResultChangeDetails<T> &details)
{
  std::vector<KLMove> moves;
  details.enumerateMovesWithBlock([&](qsizetype from, qsizetype to) { moves.push_back({qint64(from), qint64(to)}); });
  return moves;
}

// The report as change details: index sets as they are (an absent set stays absent), the placements as moves to
// apply one after the other. None, so that receivers reload, when the change was not described step by step or
// does not fit the two lengths: removals below the old length, insertions, changes and both ends of moves below the
// new one, removals and insertions that account for the change in length, and the moves a permutation of the
// positions they name. The framework's details come from outside events (another process writes the library), so a
// report that does not fit is never applied.
std::optional<KLFetchResultChangeDetails> KLFetchResultChangeDetailsFromPhotoKit(const KLPhotoKitChangeReport &report);

template <class T>
std::optional<KLFetchResultChangeDetails>
KLFetchResultChangeDetailsFromPhotoKit(const PHFetchResultChangeDetails<T> &details)
{
  return KLFetchResultChangeDetailsFromPhotoKit(KLPhotoKitChangeReport{
      details.hasIncrementalChanges(), details.insertedIndexes(), details.changedIndexes(), details.removedIndexes(),
      KLPhotoKitMoves(details), qint64(details.fetchResultBeforeChanges().count()),
      qint64(details.fetchResultAfterChanges().count())});
}

} // namespace velmora
