/*
 * Plans, checks and applies rearrangements of folder children and builds their undo. Each change
 * is either a move within one folder or an insert that takes children from a source folder into a
 * destination folder. KLAlbumChangesInApplicationOrder fixes the order a list runs in, and
 * KLApplyAlbumChange replays one change on plain identifier lists with the same range checks.
 * inverseChanges and KLUndoAlbumChanges build the reverse list. perform fetches every folder
 * first; then, for each change, it re-fetches the children, pins the change to the identifiers it
 * takes, dry-runs it and writes it in its own change block, building the undo from the changes as
 * applied.
 */
#include "librarystore/changes/KLAlbumChanges.h"

#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "librarystore/changes/KLChangeSupport_p.h"
#include "platform/photos/PHChangeRequest.h"

#include <algorithm>

namespace velmora {

namespace {

RLError failure(const QString &text)
{
  return RLError::errorWithDescription(text);
}

// An empty index set counts as index 0. A move of {3} to 1 is backward (3 ≥ 1); a move of {1} to 3
// is forward.
bool isBackward(const KLAlbumChange::Move &move)
{
  return move.indexes.first().value_or(0) >= move.target;
}

// Copies the set in its own order; callers walk the copy in reverse so removals start from the
// last index.
QList<qint64> indexList(const RLIndexSet &set)
{
  QList<qint64> out;
  for (qint64 index : set)
    out.append(index);
  return out;
}

// The indexes of `uuids` among `children`, or the error naming the first one missing.
RLResult<RLIndexSet> indexesOf(const QStringList &uuids, const QStringList &children, const QString &folder)
{
  RLIndexSet set;
  for (const QString &uuid : uuids) {
    const qsizetype index = children.indexOf(uuid);
    // The search stops at the first absent uuid; since the result is a set, a uuid listed twice
    // yields one index.
    if (index < 0)
      return RLFailure(failure(QStringLiteral("Couldn't find album %1 in folder %2").arg(uuid, folder)));
    set.insert(index);
  }
  return set;
}

bool inRange(const RLIndexSet &set, qint64 count)
{
  // An empty set always fits; otherwise only its first and last entries are checked, taken as its
  // smallest and largest.
  return set.isEmpty() || (*set.first() >= 0 && *set.last() < count);
}

} // namespace

QList<KLAlbumChange> KLAlbumChange::inverseChanges() const
{
  // An insert is undone by the insert the other way: the folders are swapped, the two index sets
  // trade places, and the identifiers are kept.
  if (const Insert *i = insert())
    return {KLAlbumChange{destinationCollectionUuid, sourceCollectionUuid,
                          Insert{i->destinationIndexes, i->sourceIndexes}, collectionUuids}};
  const Move &m = *move();
  QList<KLAlbumChange> out;
  // After the forward move, the taken children sit together from target, one run after another, so
  // each run's inverse takes the next `length` positions from there back to the run's start.
  // Example: indexes {1,2,5} with target 0 give fromRange(0, 2) back to 1, then fromRange(2, 3)
  // back to 5.
  qint64 position = m.target;
  qsizetype taken = 0;
  for (const RLIndexSet::Range &run : m.indexes.ranges()) {
    const qint64 length = run.length();
    KLAlbumChange change{sourceCollectionUuid,
                         destinationCollectionUuid,
                         Move{RLIndexSet::fromRange(position, position + length), run.start},
                         {}};
    // Identifiers are split per run only when there is exactly one per index; otherwise each
    // inverse move carries none and goes by its indexes.
    if (collectionUuids.size() == m.indexes.count())
      change.collectionUuids = collectionUuids.mid(taken, length);
    out.append(change);
    position += length;
    taken += length;
  }
  return out;
}

QString KLAlbumChange::description() const
{
  QString type;
  if (const Move *m = move())
    type = QStringLiteral("move: %1 -> %2").arg(m->indexes.fullDescription()).arg(m->target);
  else
    type = QStringLiteral("insert: %1 -> %2")
               .arg(insert()->sourceIndexes.fullDescription(), insert()->destinationIndexes.fullDescription());
  return QStringLiteral("KLAlbumChange: {%1 -> %2, change %3}")
      .arg(sourceCollectionUuid, destinationCollectionUuid, type);
}

QList<KLAlbumChange> KLAlbumChangesInApplicationOrder(QList<KLAlbumChange> changes)
{
  // Backward moves sort before forward ones, backward moves by ascending target and forward moves
  // by descending target. Example: moves to 5 (forward), 1 (backward) and 3 (backward) run in the
  // order 1, 3, 5.
  const auto before = [](const KLAlbumChange &a, const KLAlbumChange &b) {
    const bool backA = isBackward(*a.move());
    const bool backB = isBackward(*b.move());
    if (backA != backB)
      return backA;
    return backA ? a.move()->target < b.move()->target : a.move()->target > b.move()->target;
  };
  auto start = changes.begin();
  // Only stretches of consecutive moves are sorted: an insert stays where it is and ends a
  // stretch, and stable_sort keeps equal moves in their stored order. The comparator may
  // dereference move() because no insert lies inside [start, end).
  while (start != changes.end()) {
    if (!start->move()) {
      ++start;
      continue;
    }
    auto end = std::find_if(start, changes.end(), [](const KLAlbumChange &c) { return !c.move(); });
    std::stable_sort(start, end, before);
    start = end;
  }
  return changes;
}

QList<KLAlbumChange> KLUndoAlbumChanges(const QList<KLAlbumChange> &changes)
{
  QList<KLAlbumChange> undo;
  // Inverses follow the order the changes ran in, reversed, so the last applied change is undone
  // first; all of one move's inverses are appended together.
  const QList<KLAlbumChange> applied = KLAlbumChangesInApplicationOrder(changes);
  for (auto it = applied.crbegin(); it != applied.crend(); ++it)
    undo += it->inverseChanges();
  return undo;
}

RLResult<> KLApplyAlbumChange(KLAlbumChildrenModel &model, const KLAlbumChange &change)
{
  // operator[] adds an empty list for an unknown folder, so a change naming one is checked against
  // an empty list.
  QStringList &destination = model[change.destinationCollectionUuid];
  if (const KLAlbumChange::Move *m = change.move()) {
    const qint64 count = destination.size();
    // The target counts positions among the children left after the taken ones come out, so it may
    // be at most count minus the number taken. Example: with 5 children and indexes {1,3}, targets
    // 0 to 3 pass and 4 fails.
    if (m->indexes.isEmpty() || !inRange(m->indexes, count) || m->target < 0 || m->target > count - m->indexes.count())
      return RLFailure(failure(QStringLiteral("Album move out of range: ") + change.description()));
    QStringList moved;
    for (qint64 index : m->indexes)
      moved.append(destination[index]);
    const QList<qint64> indexes = indexList(m->indexes);
    // Removing from the highest index down keeps the lower indexes valid; inserting at target + k
    // keeps the moved children in their old order.
    for (auto it = indexes.crbegin(); it != indexes.crend(); ++it)
      destination.removeAt(*it);
    for (qsizetype k = 0; k < moved.size(); ++k)
      destination.insert(m->target + k, moved[k]);
    return {};
  }
  const KLAlbumChange::Insert &i = *change.insert();
  QStringList &source = model[change.sourceCollectionUuid];
  // Requires one destination index per taken child, source indexes inside the source, and
  // destination indexes inside the destination as it will be after the insert.
  if (i.sourceIndexes.count() != i.destinationIndexes.count() || !inRange(i.sourceIndexes, source.size()) ||
      !inRange(i.destinationIndexes, destination.size() + i.destinationIndexes.count()))
    return RLFailure(failure(QStringLiteral("Album insertion out of range: ") + change.description()));
  QStringList taken;
  const QList<qint64> sourceIndexes = indexList(i.sourceIndexes);
  for (qint64 index : sourceIndexes)
    taken.append(source[index]);
  // Children are copied out in ascending order before any removal, then removed from the highest
  // index down.
  for (auto it = sourceIndexes.crbegin(); it != sourceIndexes.crend(); ++it)
    source.removeAt(*it);
  // Looked up again because adding the source key above can grow the hash and leave the earlier
  // reference dangling.
  QStringList &target = model[change.destinationCollectionUuid];
  qsizetype k = 0;
  // Each destination index is a position in the finished list, so inserting in ascending order
  // puts taken[k] exactly at its index.
  for (qint64 index : i.destinationIndexes)
    target.insert(index, taken[k++]);
  return {};
}

// --- Applying to a library --------------------------------------------------------------------------------------

KLPerformAlbumChangesOperation::KLPerformAlbumChangesOperation(KLLibraryDescriptor libraryDescriptor,
                                                               QList<KLAlbumChange> changes)
    : KLAsyncOperation("KLPerformAlbumChangesOperation"), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_changes(std::move(changes))
{}

std::shared_ptr<RLOperation> KLPerformAlbumChangesOperation::undoOperation() const
{
  // Empty until perform has run through every change; a perform that throws leaves it empty.
  return m_undoOperation.get();
}

void KLPerformAlbumChangesOperation::perform()
{
  const PHPhotoLibraryPtr library = kl_changes::openLibrary(m_libraryDescriptor);
  const PHFetchOptions options = KLDefaultFetchOptions(library);
  QHash<QString, PHCollectionListPtr> folders;
  // Each folder is fetched once and cached. The folders of every change are resolved before the
  // first write, so a missing folder fails with nothing changed.
  const auto resolve = [&](const QString &uuid, const QString &what) {
    if (!folders.contains(uuid)) {
      PHCollectionListPtr folder = KLFetchCollectionList(library, uuid);
      if (!folder)
        throw RLErrorException(failure(what + uuid));
      folders.insert(uuid, folder);
    }
  };
  for (const KLAlbumChange &change : m_changes) {
    resolve(change.destinationCollectionUuid, QStringLiteral("Couldn't fetch destination collection list "));
    resolve(change.sourceCollectionUuid, QStringLiteral("Couldn't fetch source collection list "));
  }

  QList<KLAlbumChange> applied;
  // The loop works on a copy of each change so its indexes and identifiers can be rewritten to
  // what is actually done.
  for (KLAlbumChange change : KLAlbumChangesInApplicationOrder(m_changes)) {
    const PHCollectionListPtr destination = folders.value(change.destinationCollectionUuid);
    const PHFetchResult<PHCollection> destinationChildren =
        PHCollection::fetchCollectionsInCollectionList(*destination, options);
    const PHCollectionListPtr source = folders.value(change.sourceCollectionUuid);
    const PHFetchResult<PHCollection> sourceChildren =
        change.move() ? destinationChildren : PHCollection::fetchCollectionsInCollectionList(*source, options);
    const QStringList sourceIds = sourceChildren.allLocalIdentifiers();

    // The children are found by identifier when the change names them; the positions are checked against the
    // folders as they are now, so a stale change fails here rather than moving other albums.
    RLIndexSet &taken = change.move() ? std::get<KLAlbumChange::Move>(change.changeType).indexes
                                      : std::get<KLAlbumChange::Insert>(change.changeType).sourceIndexes;
    // `taken` refers into the copy's own index set. When the change names identifiers, the set is
    // replaced by their current positions; without them, the stored positions must fit the current
    // children.
    if (!change.collectionUuids.isEmpty()) {
      auto found = indexesOf(change.collectionUuids, sourceIds, change.sourceCollectionUuid);
      if (!found)
        throw RLErrorException(found.error());
      taken = *found;
    } else if (!inRange(taken, sourceIds.size())) {
      throw RLErrorException(failure(QStringLiteral("Album change out of range: ") + change.description()));
    }
    // The change now names the children it took, so the undo built from `applied` finds them by
    // identifier.
    change.collectionUuids.clear();
    for (qint64 index : taken)
      change.collectionUuids.append(sourceIds[index]);
    // A dry run on plain lists, so a change that does not fit throws before anything is written.
    KLAlbumChildrenModel check{{change.sourceCollectionUuid, sourceIds},
                               {change.destinationCollectionUuid, destinationChildren.allLocalIdentifiers()}};
    if (const RLResult<> fits = KLApplyAlbumChange(check, change); !fits)
      throw RLErrorException(fits.error());

    const auto done = performChanges(*library, [&] {
      const auto request =
          PHCollectionListChangeRequest::changeRequestForCollectionList(*destination, destinationChildren);
      // When there is no request for the folder list, the block writes nothing, yet the change is
      // still recorded as applied.
      if (!request)
        return true;
      if (const KLAlbumChange::Move *m = change.move()) {
        request->moveChildCollectionsAtIndexes(m->indexes, m->target);
      } else {
        PHObjectList objects;
        for (qint64 index : change.insert()->sourceIndexes)
          objects.append(sourceChildren.objectAtIndex(index));
        request->insertChildCollections(objects, change.insert()->destinationIndexes);
      }
      return true;
    });
    if (!done)
      throw RLErrorException(done.error());
    applied.append(change);
  }

  // Set only when the loop finishes without throwing.
  m_undoOperation.set(
      std::make_shared<KLPerformAlbumChangesOperation>(m_libraryDescriptor, KLUndoAlbumChanges(applied)));
}

} // namespace velmora
