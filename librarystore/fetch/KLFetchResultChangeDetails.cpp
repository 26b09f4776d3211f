#include "librarystore/fetch/KLFetchResultChangeDetails.h"

#include "appfoundation/values/KLTransferValues.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace velmora {

using kl_change_detail::Edit;

namespace {

// Prefix sums over the weights of slots (elements present in each); positions in the list as it stands are prefix
// sums.
class PresenceTree
{
public:
  explicit PresenceTree(const std::vector<qint64> &present) : m_tree(present.size() + 1, 0)
  {
    for (size_t i = 0; i < present.size(); ++i) {
      m_tree[i + 1] += present[i];
      const size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
      if (parent < m_tree.size())
        m_tree[parent] += m_tree[i + 1];
    }
  }
  // Present slots before `slot`.
  qint64 before(qint64 slot) const
  {
    qint64 sum = 0;
    for (size_t i = size_t(slot); i > 0; i -= i & (~i + 1))
      sum += m_tree[i];
    return sum;
  }
  void add(qint64 slot, qint64 delta)
  {
    for (size_t i = size_t(slot) + 1; i < m_tree.size(); i += i & (~i + 1))
      m_tree[i] += delta;
  }

private:
  std::vector<qint64> m_tree;
};

// Positions of the values of one list, in an open-addressing table of (hash, position) that copies no value.
template <class T>
class PositionTable
{
public:
  PositionTable(const std::vector<T> &values, qint64 begin, qint64 end) : m_values(values)
  {
    size_t capacity = 16;
    while (capacity < size_t(2 * (end - begin) + 1))
      capacity *= 2;
    m_slots.assign(capacity, {0, -1});
  }
  // False when an equal value is there already.
  bool insert(qint64 position)
  {
    const size_t hash = qHash(m_values[size_t(position)]);
    for (size_t slot = hash & (m_slots.size() - 1);; slot = (slot + 1) & (m_slots.size() - 1)) {
      auto &[slotHash, slotPosition] = m_slots[slot];
      if (slotPosition < 0) {
        m_slots[slot] = {hash, position};
        return true;
      }
      if (slotHash == hash && m_values[size_t(slotPosition)] == m_values[size_t(position)])
        return false;
    }
  }
  // -1 when absent.
  qint64 find(const T &value) const
  {
    const size_t hash = qHash(value);
    for (size_t slot = hash & (m_slots.size() - 1);; slot = (slot + 1) & (m_slots.size() - 1)) {
      const auto &[slotHash, slotPosition] = m_slots[slot];
      if (slotPosition < 0)
        return -1;
      if (slotHash == hash && m_values[size_t(slotPosition)] == value)
        return slotPosition;
    }
  }

private:
  const std::vector<T> &m_values;
  std::vector<std::pair<size_t, qint64>> m_slots;
};

// A shortest edit script when the differing middles of both lists hold each value at most once: the longest common
// subsequence is then the longest increasing run of new positions, found in O(n log n). None when values repeat.
template <class T>
std::optional<std::pair<std::vector<Edit>, std::vector<Edit>>> uniqueDifference(const std::vector<T> &from,
                                                                                const std::vector<T> &to)
{
  const qint64 oldCount = qint64(from.size()), newCount = qint64(to.size());
  qint64 prefix = 0;
  while (prefix < oldCount && prefix < newCount && from[size_t(prefix)] == to[size_t(prefix)])
    ++prefix;
  qint64 suffix = 0;
  while (suffix < oldCount - prefix && suffix < newCount - prefix &&
         from[size_t(oldCount - 1 - suffix)] == to[size_t(newCount - 1 - suffix)])
    ++suffix;
  const qint64 oldEnd = oldCount - suffix, newEnd = newCount - suffix;

  // One hash, of the new middle; a value repeated there makes it no larger. An old value met twice claims its new
  // position twice. (Values only in the old list may repeat: they are plain removals either way.)
  PositionTable<T> newPosition(to, prefix, newEnd);
  for (qint64 j = prefix; j < newEnd; ++j)
    if (!newPosition.insert(j))
      return std::nullopt;
  std::vector<qint64> newOfOld(size_t(oldEnd - prefix), -1), oldOfNew(size_t(newEnd - prefix), -1);
  std::vector<std::pair<qint64, qint64>> common; // old positions whose value is also new, with that new position
  for (qint64 i = prefix; i < oldEnd; ++i) {
    const qint64 position = newPosition.find(from[size_t(i)]);
    if (position < 0)
      continue;
    qint64 &claimed = oldOfNew[size_t(position - prefix)];
    if (claimed >= 0)
      return std::nullopt;
    claimed = i;
    newOfOld[size_t(i - prefix)] = position;
    common.emplace_back(i, position);
  }
  std::vector<size_t> tails;                       // tails[k]: index in common of the end of a run of length k+1
  std::vector<qint64> previous(common.size(), -1); // the element before it in its run
  for (size_t k = 0; k < common.size(); ++k) {
    const qint64 value = common[k].second;
    auto at = std::lower_bound(tails.begin(), tails.end(), value,
                               [&](size_t tail, qint64 v) { return common[tail].second < v; });
    previous[k] = at == tails.begin() ? -1 : qint64(*(at - 1));
    if (at == tails.end())
      tails.push_back(k);
    else
      *at = k;
  }
  std::vector<char> oldKept(size_t(oldEnd - prefix), 0), newKept(size_t(newEnd - prefix), 0);
  for (qint64 k = tails.empty() ? -1 : qint64(tails.back()); k >= 0; k = previous[size_t(k)]) {
    oldKept[size_t(common[size_t(k)].first - prefix)] = 1;
    newKept[size_t(common[size_t(k)].second - prefix)] = 1;
  }

  auto partner = [](qint64 position) { return position >= 0 ? std::optional<qint64>(position) : std::nullopt; };
  std::pair<std::vector<Edit>, std::vector<Edit>> edits;
  for (qint64 i = prefix; i < oldEnd; ++i)
    if (!oldKept[size_t(i - prefix)])
      edits.first.push_back({i, partner(newOfOld[size_t(i - prefix)])});
  for (qint64 j = prefix; j < newEnd; ++j)
    if (!newKept[size_t(j - prefix)])
      edits.second.push_back({j, partner(oldOfNew[size_t(j - prefix)])});
  return edits;
}

template <class T>
KLFetchResultChangeDetails detailsBetween(const std::vector<T> &from, const std::vector<T> &to)
{
  if (auto edits = uniqueDifference(from, to))
    return KLFetchResultChangeDetails::fromEdits(edits->first, edits->second);
  return KLFetchResultChangeDetails::fromDifference(RLCollectionDifference<T>::difference(from, to));
}

// "[0..<3, 5..<6]"
QString rangeList(const RLIndexSet &set)
{
  QStringList ranges;
  for (const RLIndexSet::Range &range : set.ranges())
    ranges << QStringLiteral("%1..<%2").arg(range.start).arg(range.end);
  return QLatin1Char('[') + ranges.join(QStringLiteral(", ")) + QLatin1Char(']');
}

RLIndexSet indexSetOfSorted(std::vector<qint64> indexes)
{
  std::sort(indexes.begin(), indexes.end());
  RLIndexSet set;
  for (const qint64 index : indexes)
    set.insert(index);
  return set;
}

} // namespace

QString KLMove::description() const
{
  return QStringLiteral("%1 -> %2").arg(from).arg(to);
}

QVariantMap KLMove::encode() const
{
  return {{QStringLiteral("from"), from}, {QStringLiteral("to"), to}};
}

RLResult<KLMove> KLMove::decode(const QVariantMap &record)
{
  auto integer = [&](const QString &key) -> std::optional<qint64> {
    const QVariant value = record.value(key);
    const auto type = value.typeId();
    if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::UInt &&
        type != QMetaType::ULongLong)
      return std::nullopt;
    return value.toLongLong();
  };
  const auto from = integer(QStringLiteral("from")), to = integer(QStringLiteral("to"));
  if (record.size() != 2 || !from || !to)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("A move needs exactly the integers from and to")));
  return KLMove{*from, *to};
}

KLFetchResultChangeDetails KLFetchResultChangeDetails::withMovePairs(
    std::optional<RLIndexSet> insertedIndexes, std::optional<RLIndexSet> changedIndexes,
    std::optional<RLIndexSet> removedIndexes, const std::vector<std::pair<qint64, qint64>> &movePairs)
{
  std::vector<KLMove> moves;
  moves.reserve(movePairs.size());
  for (const auto &[from, to] : movePairs)
    moves.push_back({from, to});
  return {std::move(insertedIndexes), std::move(changedIndexes), std::move(removedIndexes), std::move(moves)};
}

KLFetchResultChangeDetails
KLFetchResultChangeDetails::fromIdentifiers(const std::vector<KLObjectIdentifier> &oldIdentifiers,
                                            const std::vector<KLObjectIdentifier> &newIdentifiers)
{
  return detailsBetween(oldIdentifiers, newIdentifiers);
}

const KLFetchResultChangeDetails &KLFetchResultChangeDetails::empty()
{
  static const KLFetchResultChangeDetails details;
  return details;
}

// Turns removals and insertions into steps applied one after the other: plain removals from the highest offset
// down, then plain insertions from the lowest final offset up, then moves in the order of their final offsets.
// (Interleaving insertions and moves by final offset would record insertion positions that are valid only between
// moves, while receivers insert all rows before they move any.) Every element gets a slot in one order
// that each intermediate list follows: per kept element, first the move sources still waiting before it, then the
// insertions and move targets that end before it, then the element itself. A position is then the number of
// present slots before an element's slot, so each step costs O(log n).
KLFetchResultChangeDetails KLFetchResultChangeDetails::fromEdits(const std::vector<Edit> &removals,
                                                                 const std::vector<Edit> &insertions)
{
  // Slots: a move source, an insertion (or move target), or a run of kept elements weighted by its length, so the
  // work grows with the number of edits, not with the length of the lists.
  const size_t removedCount = removals.size(), insertedCount = insertions.size();
  std::vector<qint64> pendingSlot(removedCount, -1), insertSlot(insertedCount, -1);
  std::vector<qint64> weights;
  constexpr qint64 none = std::numeric_limits<qint64>::max();
  for (size_t r = 0, i = 0, o = 0, n = 0;;) {
    for (; r < removedCount && removals[r].offset == qint64(o); ++r, ++o)
      if (removals[r].partner) {
        pendingSlot[r] = qint64(weights.size());
        weights.push_back(1);
      }
    for (; i < insertedCount && insertions[i].offset == qint64(n); ++i, ++n) {
      insertSlot[i] = qint64(weights.size());
      weights.push_back(0);
    }
    if (r >= removedCount && i >= insertedCount)
      break;
    const qint64 nextRemoval = r < removedCount ? removals[r].offset : none;
    const qint64 nextInsertion = i < insertedCount ? insertions[i].offset : none;
    const qint64 run = std::min(nextRemoval - qint64(o), nextInsertion - qint64(n));
    weights.push_back(run);
    o += size_t(run);
    n += size_t(run);
  }
  PresenceTree tree(weights);
  auto removalAt = [&](qint64 offset) {
    return size_t(std::lower_bound(removals.begin(), removals.end(), offset,
                                   [](const Edit &edit, qint64 value) { return edit.offset < value; }) -
                  removals.begin());
  };

  std::vector<qint64> removed, inserted;
  std::vector<KLMove> moves;
  for (const Edit &removal : removals)
    if (!removal.partner)
      removed.push_back(removal.offset);
  // Plain insertions first and moves after them, as lists, tables and outlines apply them.
  for (size_t i = 0; i < insertedCount; ++i) {
    if (insertions[i].partner)
      continue;
    inserted.push_back(tree.before(insertSlot[i]));
    tree.add(insertSlot[i], 1);
  }
  for (size_t i = 0; i < insertedCount; ++i) {
    if (!insertions[i].partner)
      continue;
    const qint64 source = pendingSlot[removalAt(*insertions[i].partner)];
    const qint64 from = tree.before(source);
    tree.add(source, -1);
    moves.push_back({from, tree.before(insertSlot[i])});
    tree.add(insertSlot[i], 1);
  }
  return {indexSetOfSorted(std::move(inserted)), std::nullopt, indexSetOfSorted(std::move(removed)), std::move(moves)};
}

bool KLFetchResultChangeDetails::hasIncrementalChanges() const
{
  return (m_inserted && !m_inserted->isEmpty()) || (m_changed && !m_changed->isEmpty()) ||
         (m_removed && !m_removed->isEmpty()) || !m_moves.empty();
}

QString KLFetchResultChangeDetails::description() const
{
  QStringList parts;
  const std::pair<QString, const std::optional<RLIndexSet> *> entries[] = {{QStringLiteral("inserted"), &m_inserted},
                                                                           {QStringLiteral("changed"), &m_changed},
                                                                           {QStringLiteral("removed"), &m_removed}};
  for (const auto &[key, set] : entries)
    if (*set)
      parts << key + QStringLiteral(": ") + rangeList(**set);
  if (!m_moves.empty()) {
    QStringList moves;
    for (const KLMove &move : m_moves)
      moves << move.description();
    parts << QStringLiteral("moves: ") + moves.join(QStringLiteral(", "));
  }
  return parts.join(QStringLiteral("; "));
}

QVariantMap KLFetchResultChangeDetails::breadcrumbData() const
{
  QVariantMap inner;
  if (m_inserted)
    inner.insert(QStringLiteral("insertedIndexes"), rangeList(*m_inserted));
  if (m_removed)
    inner.insert(QStringLiteral("removedIndexes"), rangeList(*m_removed));
  if (m_changed)
    inner.insert(QStringLiteral("changedIndexes"), rangeList(*m_changed));
  if (!m_moves.empty()) {
    QStringList moves;
    for (const KLMove &move : m_moves)
      moves << move.description();
    inner.insert(QStringLiteral("moves"), moves);
  }
  return {{QStringLiteral("fetchResultChangeDetails"), inner}};
}

bool KLFetchResultChangeDetails::checkIndexBounds(qint64 oldCount, qint64 newCount) const
{
  auto below = [](const std::optional<RLIndexSet> &set, qint64 count) {
    return !set || set->isEmpty() || (set->first().value() >= 0 && set->last().value() < count);
  };
  if (!below(m_removed, oldCount) || !below(m_inserted, newCount) || !below(m_changed, std::min(oldCount, newCount)))
    return false;
  // Moves apply to the list after removals and insertions.
  return std::all_of(m_moves.begin(), m_moves.end(), [&](const KLMove &move) {
    return move.from >= 0 && move.from < newCount && move.to >= 0 && move.to < newCount;
  });
}

RLIndexSet KLFetchResultChangeDetails::updatedSelection(const RLIndexSet &selection, qint64 oldPhotoCount,
                                                        bool allowEmptySelection,
                                                        std::optional<KLNavigationDirection> navigationDirection) const
{
  const RLIndexSet noRemovals;
  const RLIndexSet &removed = m_removed ? *m_removed : noRemovals;
  auto survives = [&](qint64 position) { return !removed.contains(position); };
  // The first surviving position from `start` in steps of `step`, inside the old list.
  auto search = [&](qint64 start, qint64 step) -> std::optional<qint64> {
    for (qint64 position = start; position >= 0 && position < oldPhotoCount; position += step)
      if (survives(position))
        return position;
    return std::nullopt;
  };
  std::optional<qint64> fallback;
  if (!selection.isEmpty()) {
    if (navigationDirection == KLNavigationDirection::previous) {
      const qint64 first = *selection.first();
      fallback = search(first - 1, -1);
      if (!fallback)
        fallback = search(first, 1);
    } else {
      const qint64 last = *selection.last();
      fallback = search(last + 1, 1);
      if (!fallback)
        fallback = search(last, -1);
    }
  }

  // Surviving positions follow the change as its receivers apply it: removals, then insertions, then each move in
  // turn. The fallback is the position of a surviving element too, so it follows the same way.
  const std::vector<qint64> removedPositions = removed.toVector();
  const std::vector<qint64> insertedPositions = m_inserted ? m_inserted->toVector() : std::vector<qint64>();
  // Insertions are counted with a cursor that only moves forward, since positions come in ascending order.
  struct Follower
  {
    const std::vector<qint64> &removed, &inserted;
    size_t nextInsertion = 0;
    qint64 shift = 0;
    qint64 operator()(qint64 position)
    {
      position -= qint64(std::lower_bound(removed.begin(), removed.end(), position) - removed.begin());
      for (; nextInsertion < inserted.size() && inserted[nextInsertion] <= position + shift; ++nextInsertion)
        ++shift;
      return position + shift;
    }
  };
  Follower followSelection{removedPositions, insertedPositions};
  std::vector<qint64> working;
  for (const qint64 position : selection)
    if (survives(position))
      working.push_back(followSelection(position));
  if (fallback)
    fallback = Follower{removedPositions, insertedPositions}(*fallback);
  auto moved = [](qint64 position, const KLMove &move) {
    if (position == move.from)
      return move.to;
    if (move.from < position && position <= move.to)
      return position - 1;
    if (move.to <= position && position < move.from)
      return position + 1;
    return position;
  };
  for (const KLMove &move : m_moves) {
    for (qint64 &position : working)
      position = moved(position, move);
    if (fallback)
      fallback = moved(*fallback, move);
  }
  const RLIndexSet result = RLIndexSet::fromIndexes(working);
  if (!allowEmptySelection && result.isEmpty() && fallback)
    return RLIndexSet(*fallback);
  return result;
}

RLResult<> KLFetchResultChangeDetails::applyToTokens(std::vector<qint64> &tokens) const
{
  auto positionError = [](qint64 position, qint64 count) {
    return RLError::errorWithDescription(
        QStringLiteral("Change position %1 does not fit a list of %2 elements").arg(position).arg(count));
  };
  if (m_removed) {
    for (auto range = m_removed->ranges().rbegin(); range != m_removed->ranges().rend(); ++range) {
      if (range->end > qint64(tokens.size()))
        return RLFailure(positionError(range->end - 1, qint64(tokens.size())));
      tokens.erase(tokens.begin() + range->start, tokens.begin() + range->end);
    }
  }
  if (m_inserted) {
    for (const qint64 position : *m_inserted) {
      if (position > qint64(tokens.size()))
        return RLFailure(positionError(position, qint64(tokens.size())));
      tokens.insert(tokens.begin() + position, -1);
    }
  }
  for (const KLMove &move : m_moves) {
    const qint64 count = qint64(tokens.size());
    if (move.from < 0 || move.from >= count || move.to < 0 || move.to >= count)
      return RLFailure(positionError(move.from < 0 || move.from >= count ? move.from : move.to, count));
    const qint64 token = tokens[size_t(move.from)];
    tokens.erase(tokens.begin() + move.from);
    tokens.insert(tokens.begin() + move.to, token);
  }
  return {};
}

void KLPerformTableUpdates(KLTableViewUpdating &tableView, const std::optional<KLFetchResultChangeDetails> &details)
{
  if (!details) {
    tableView.reloadData();
    return;
  }
  KLPerformTableUpdates(tableView, details->removedIndexes(), details->insertedIndexes(), details->changedIndexes(),
                        details->moves());
}

void KLPerformTableUpdates(KLTableViewUpdating &tableView, const std::optional<RLIndexSet> &removedIndexes,
                           const std::optional<RLIndexSet> &insertedIndexes,
                           const std::optional<RLIndexSet> &changedIndexes, const std::vector<KLMove> &moves)
{
  tableView.beginUpdates();
  if (removedIndexes && !removedIndexes->isEmpty())
    tableView.removeRows(*removedIndexes, KLRowAnimation::slideLeft);
  if (insertedIndexes && !insertedIndexes->isEmpty())
    tableView.insertRows(*insertedIndexes, KLRowAnimation::slideRight);
  if (changedIndexes && !changedIndexes->isEmpty())
    tableView.reloadRows(*changedIndexes, RLIndexSet::fromRange(0, tableView.numberOfColumns()));
  for (const KLMove &move : moves)
    tableView.moveRow(move.from, move.to);
  tableView.endUpdates();
}

void KLPerformOutlineUpdates(KLOutlineViewUpdating &outlineView,
                             const std::optional<KLFetchResultChangeDetails> &details, const QVariant &parent)
{
  if (outlineView.rowForItem(parent) == -1)
    return;
  outlineView.beginUpdates();
  if (details && details->removedIndexes() && !details->removedIndexes()->isEmpty())
    outlineView.removeChildren(*details->removedIndexes(), parent, KLRowAnimation::effectGap);
  if (details && details->insertedIndexes() && !details->insertedIndexes()->isEmpty())
    outlineView.insertChildren(*details->insertedIndexes(), parent, KLRowAnimation::effectGap);
  if (details)
    for (const KLMove &move : details->moves())
      outlineView.moveChild(move.from, parent, move.to, parent);
  outlineView.endUpdates();
}

namespace {

// The moves that turn the window lo ... hi into its placement; only the steps that are moves survive.
std::vector<KLMove> placementSteps(const std::vector<KLMove> &moves, qint64 lo, qint64 hi)
{
  std::vector<qint64> before(size_t(hi - lo + 1));
  for (qint64 i = 0; i < qint64(before.size()); ++i)
    before[size_t(i)] = lo + i;
  std::vector<qint64> after = before;
  for (const KLMove &move : moves)
    after[size_t(move.to - lo)] = before[size_t(move.from - lo)];
  std::vector<KLMove> result;
  const KLFetchResultChangeDetails details = detailsBetween(before, after);
  for (const KLMove &move : details.moves())
    result.push_back({move.from + lo, move.to + lo});
  return result;
}

} // namespace

std::vector<KLMove> KLSanitizeMoves(const std::vector<KLMove> &moves)
{
  if (moves.size() < 2)
    return moves;
  qint64 lo = moves.front().from, hi = 0;
  for (const KLMove &move : moves) {
    lo = std::min({lo, move.from, move.to});
    hi = std::max({hi, move.from, move.to});
  }
  // A bogus position would otherwise make the window as large as the position.
  if (lo < 0 || hi - lo >= KLMaximumSanitizedMoveSpan)
    return {};
  return placementSteps(moves, lo, hi);
}

std::optional<std::vector<KLMove>> KLSequentialMovesFromPlacements(const std::vector<KLMove> &placements, qint64 count)
{
  if (placements.empty())
    return std::vector<KLMove>();
  std::vector<qint64> sources, targets;
  sources.reserve(placements.size());
  targets.reserve(placements.size());
  for (const KLMove &move : placements) {
    if (move.from < 0 || move.from >= count || move.to < 0 || move.to >= count)
      return std::nullopt;
    sources.push_back(move.from);
    targets.push_back(move.to);
  }
  std::sort(sources.begin(), sources.end());
  std::sort(targets.begin(), targets.end());
  // Every source named once and every target once, over the same positions: a permutation of them.
  if (std::adjacent_find(sources.begin(), sources.end()) != sources.end() || sources != targets)
    return std::nullopt;
  // The window is bounded by `count`, a list that exists.
  return placementSteps(placements, sources.front(), sources.back());
}

} // namespace velmora
