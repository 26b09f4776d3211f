#pragma once

// How an ordered list of assets or albums changed, and applying that to arrays, tables and outlines.

#include "foundation/collections/RLChangeSteps.h"
#include "foundation/core/RLIndexSet.h"
#include "foundation/core/RLResult.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include <QHash>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

enum class KLNavigationDirection : qint64;

// One element moving inside a list.
struct KLMove
{
  qint64 from = 0;
  qint64 to = 0;

  // "from -> to"
  QString description() const;
  // {"from": …, "to": …}
  QVariantMap encode() const;
  // Exactly the integer keys "from" and "to".
  static RLResult<KLMove> decode(const QVariantMap &record);

  friend bool operator==(const KLMove &, const KLMove &) = default;
  friend size_t qHash(const KLMove &move, size_t seed = 0) { return qHashMulti(seed, move.from, move.to); }
};

namespace kl_change_detail {
// One removal (offset in the old list) or insertion (offset in the new list); `partner` is the offset on the other
// side when the pair is a move.
struct Edit
{
  qint64 offset = 0;
  std::optional<qint64> partner;
};
} // namespace kl_change_detail

// Removed positions refer to the list before the change; inserted positions and moves are applied one after the
// other after the removals (each move takes the element at `from` of the list as it stands and puts it at `to`).
// An absent index set was not reported; an empty one was reported empty.
class KLFetchResultChangeDetails
{
public:
  KLFetchResultChangeDetails() = default;
  KLFetchResultChangeDetails(std::optional<RLIndexSet> insertedIndexes, std::optional<RLIndexSet> changedIndexes,
                             std::optional<RLIndexSet> removedIndexes, std::vector<KLMove> moves = {})
      : m_inserted(std::move(insertedIndexes)), m_changed(std::move(changedIndexes)),
        m_removed(std::move(removedIndexes)), m_moves(std::move(moves))
  {}
  static KLFetchResultChangeDetails withMovePairs(std::optional<RLIndexSet> insertedIndexes,
                                                  std::optional<RLIndexSet> changedIndexes,
                                                  std::optional<RLIndexSet> removedIndexes,
                                                  const std::vector<std::pair<qint64, qint64>> &movePairs);
  // From a shortest edit script between the two lists, moves inferred for identifiers removed once and inserted
  // once. Inserted and removed sets are always present, changed never.
  static KLFetchResultChangeDetails fromIdentifiers(const std::vector<KLObjectIdentifier> &oldIdentifiers,
                                                    const std::vector<KLObjectIdentifier> &newIdentifiers);
  template <class T>
  static KLFetchResultChangeDetails fromDifference(const RLCollectionDifference<T> &difference);
  // Nothing reported.
  static const KLFetchResultChangeDetails &empty();

  const std::optional<RLIndexSet> &insertedIndexes() const { return m_inserted; }
  const std::optional<RLIndexSet> &changedIndexes() const { return m_changed; }
  const std::optional<RLIndexSet> &removedIndexes() const { return m_removed; }
  const std::vector<KLMove> &moves() const { return m_moves; }
  bool hasIncrementalChanges() const;

  // "inserted: [0..<2]; removed: []; moves: 2 -> 0"; absent sets are left out.
  QString description() const;
  // {"fetchResultChangeDetails": {"insertedIndexes", "removedIndexes", "changedIndexes", "moves"}} for crash reports.
  QVariantMap breadcrumbData() const;

  // Whether the details fit a list that had `oldCount` elements and has `newCount` now: removed and changed
  // positions and the sources of moves below the old count, inserted positions and move targets below the new one.
  // (Changed positions are reported against the new list by some stores; both counts are checked for them.)
  bool checkIndexBounds(qint64 oldCount, qint64 newCount) const;

  // The selection after the change: selected elements that survive follow the removals, the insertions and each
  // move in turn, as receivers apply them. When the selection would become empty and that is not allowed, the
  // nearest surviving neighbour of the old selection in the navigation direction is selected instead.
  RLIndexSet updatedSelection(const RLIndexSet &selection, qint64 oldPhotoCount, bool allowEmptySelection,
                              std::optional<KLNavigationDirection> navigationDirection) const;

  // The array after the change; the provider makes each new element for the position it ends at. Fails, making
  // nothing, when a position does not fit the array.
  template <class T>
  RLResult<std::vector<T>> apply(std::vector<T> array, const std::function<T(qint64)> &newElementProvider) const;

  friend bool operator==(const KLFetchResultChangeDetails &, const KLFetchResultChangeDetails &) = default;

  // Builds details from removals and insertions in ascending offset order.
  static KLFetchResultChangeDetails fromEdits(const std::vector<kl_change_detail::Edit> &removals,
                                              const std::vector<kl_change_detail::Edit> &insertions);

private:
  // Removals, insertions (as -1) and moves applied to the tokens.
  RLResult<> applyToTokens(std::vector<qint64> &tokens) const;

  std::optional<RLIndexSet> m_inserted;
  std::optional<RLIndexSet> m_changed;
  std::optional<RLIndexSet> m_removed;
  std::vector<KLMove> m_moves;
};

template <class T>
KLFetchResultChangeDetails KLFetchResultChangeDetails::fromDifference(const RLCollectionDifference<T> &difference)
{
  using kl_change_detail::Edit;
  // A removal and an insertion of one value pair up when the value occurs once on each side.
  QHash<T, std::pair<std::vector<qint64>, std::vector<qint64>>> occurrences;
  for (const auto &removal : difference.removals())
    occurrences[removal.element].first.push_back(removal.offset);
  for (const auto &insertion : difference.insertions())
    occurrences[insertion.element].second.push_back(insertion.offset);
  auto partnerOf = [&](const T &element, bool removal) -> std::optional<qint64> {
    const auto &[removed, inserted] = occurrences[element];
    if (removed.size() != 1 || inserted.size() != 1)
      return std::nullopt;
    return removal ? inserted.front() : removed.front();
  };
  std::vector<Edit> removals, insertions;
  for (const auto &removal : difference.removals())
    removals.push_back({removal.offset, partnerOf(removal.element, true)});
  for (const auto &insertion : difference.insertions())
    insertions.push_back({insertion.offset, partnerOf(insertion.element, false)});
  return fromEdits(removals, insertions);
}

template <class T>
RLResult<std::vector<T>> KLFetchResultChangeDetails::apply(std::vector<T> array,
                                                           const std::function<T(qint64)> &newElementProvider) const
{
  // Positions are worked out on tokens (an old element's index, or -1 for a new one), so a new element is made for
  // the position it ends at once the moves are applied, and nothing is made or moved when the details do not fit.
  std::vector<qint64> tokens(array.size());
  for (size_t i = 0; i < tokens.size(); ++i)
    tokens[i] = qint64(i);
  if (auto applied = applyToTokens(tokens); !applied)
    return RLFailure(applied.error());
  std::vector<T> result;
  result.reserve(tokens.size());
  for (size_t position = 0; position < tokens.size(); ++position)
    result.push_back(tokens[position] >= 0 ? std::move(array[size_t(tokens[position])])
                                           : newElementProvider(qint64(position)));
  return result;
}

// Animations of row changes, as the table and outline views number them.
enum class KLRowAnimation : qint64 { effectGap = 2, slideLeft = 48, slideRight = 64 };

// The row operations of a table view that change details drive; the interface's table view adapts to it. Each call
// applies at once to the rows as they stand.
class KLTableViewUpdating
{
public:
  virtual ~KLTableViewUpdating() = default;
  virtual void reloadData() = 0;
  virtual void beginUpdates() = 0;
  virtual void endUpdates() = 0;
  virtual qint64 numberOfColumns() const = 0;
  virtual void removeRows(const RLIndexSet &rows, KLRowAnimation animation) = 0;
  virtual void insertRows(const RLIndexSet &rows, KLRowAnimation animation) = 0;
  virtual void reloadRows(const RLIndexSet &rows, const RLIndexSet &columns) = 0;
  virtual void moveRow(qint64 from, qint64 to) = 0;
};

// The same for the children of one item of an outline view; items are passed as the outline's own values.
class KLOutlineViewUpdating
{
public:
  virtual ~KLOutlineViewUpdating() = default;
  // -1 when the item is not shown.
  virtual qint64 rowForItem(const QVariant &item) const = 0;
  virtual void beginUpdates() = 0;
  virtual void endUpdates() = 0;
  virtual void removeChildren(const RLIndexSet &indexes, const QVariant &parent, KLRowAnimation animation) = 0;
  virtual void insertChildren(const RLIndexSet &indexes, const QVariant &parent, KLRowAnimation animation) = 0;
  virtual void moveChild(qint64 from, const QVariant &fromParent, qint64 to, const QVariant &toParent) = 0;
};

// Absent details reload the whole table.
void KLPerformTableUpdates(KLTableViewUpdating &tableView, const std::optional<KLFetchResultChangeDetails> &details);
void KLPerformTableUpdates(KLTableViewUpdating &tableView, const std::optional<RLIndexSet> &removedIndexes,
                           const std::optional<RLIndexSet> &insertedIndexes,
                           const std::optional<RLIndexSet> &changedIndexes, const std::vector<KLMove> &moves);
// Changes of the children of `parent`; nothing happens when the parent is not shown. Changed positions are not
// applied to outlines. Moves are applied one after the other, as tables do: change details carry no other kind (the
// photo framework's placement moves are converted when its details are taken over).
void KLPerformOutlineUpdates(KLOutlineViewUpdating &outlineView,
                             const std::optional<KLFetchResultChangeDetails> &details, const QVariant &parent);
// Placement moves (the element at `from` before any move ends at `to`) as moves to apply one after the other. Moves
// that do not form a permutation of the positions they span are dropped, and so are all moves when they name a
// negative position or span more than KLMaximumSanitizedMoveSpan positions.
std::vector<KLMove> KLSanitizeMoves(const std::vector<KLMove> &moves);
inline constexpr qint64 KLMaximumSanitizedMoveSpan = 1 << 20;
// The same, all or nothing: none unless the placements name each position at most once as a source and once as a
// target, name the same positions on both sides, and name none below 0 or at `count` and beyond.
std::optional<std::vector<KLMove>> KLSequentialMovesFromPlacements(const std::vector<KLMove> &placements, qint64 count);

} // namespace velmora
