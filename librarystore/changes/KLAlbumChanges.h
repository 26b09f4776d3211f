#pragma once

// Rearrangements of the children of folders (moves within a folder, insertions from one folder into another), applied
// to a library one change block each and undone by identifiers: a change names the albums it takes, so an undo run
// after the folders changed finds them where they are now, and refuses cleanly when they have gone or a position no
// longer fits, instead of moving whatever sits at an old index.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLAsyncOperation.h"
#include "foundation/core/RLIndexSet.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/operations/RLUndoableOperation.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <variant>

namespace velmora {

struct KLAlbumChange
{
  // The children at the indexes move so that the first lands at `target`, counted among the children without them;
  // they keep their order.
  struct Move
  {
    RLIndexSet indexes;
    qint64 target = 0;
    friend bool operator==(const Move &, const Move &) = default;
  };
  // The source's children at `sourceIndexes` (ascending) go into the destination at `destinationIndexes`.
  struct Insert
  {
    RLIndexSet sourceIndexes;
    RLIndexSet destinationIndexes;
    friend bool operator==(const Insert &, const Insert &) = default;
  };
  using ChangeType = std::variant<Move, Insert>;

  QString sourceCollectionUuid;
  QString destinationCollectionUuid;
  ChangeType changeType;
  // Local identifiers of the children the change takes, in ascending source-index order. Empty: the children at the
  // indexes when the change is applied.
  QStringList collectionUuids;

  // Equal source, destination and change type.
  friend bool operator==(const KLAlbumChange &a, const KLAlbumChange &b)
  {
    return a.sourceCollectionUuid == b.sourceCollectionUuid &&
           a.destinationCollectionUuid == b.destinationCollectionUuid && a.changeType == b.changeType;
  }

  const Move *move() const { return std::get_if<Move>(&changeType); }
  const Insert *insert() const { return std::get_if<Insert>(&changeType); }

  // The changes that put the children back: an insert the other way, or one move per run of consecutive indexes.
  QList<KLAlbumChange> inverseChanges() const;
  // "KLAlbumChange: {S -> D, change move: … -> 4}"
  QString description() const;
};

// The order in which a list is applied: inside each stretch of consecutive moves, moves backwards (first index at
// or after the target) by ascending target, then moves forwards by descending target; otherwise the stored order.
QList<KLAlbumChange> KLAlbumChangesInApplicationOrder(QList<KLAlbumChange> changes);
// The changes that undo `changes` applied in application order: their inverses, last change first.
QList<KLAlbumChange> KLUndoAlbumChanges(const QList<KLAlbumChange> &changes);

// Children of folders by folder identifier, as plain lists: what a change does to them, with the range checks the
// photo framework makes. For planning and checking changes without a library.
using KLAlbumChildrenModel = QHash<QString, QStringList>;
RLResult<> KLApplyAlbumChange(KLAlbumChildrenModel &model, const KLAlbumChange &change);

class KLPerformAlbumChangesOperation : public KLAsyncOperation,
                                       public RLAsyncOperationProtocol<void>,
                                       public RLUndoableOperation
{
public:
  KLPerformAlbumChangesOperation(KLLibraryDescriptor libraryDescriptor, QList<KLAlbumChange> changes);

  const QList<KLAlbumChange> &changes() const { return m_changes; }
  std::shared_ptr<RLOperation> undoOperation() const override;
  void perform() override;

private:
  const KLLibraryDescriptor m_libraryDescriptor;
  const QList<KLAlbumChange> m_changes;
  RLSynchronized<std::shared_ptr<RLOperation>> m_undoOperation;
};

} // namespace velmora
