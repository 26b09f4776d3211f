/*
 * Plans and runs moving albums within one folder and from other folders into it.
 * KLMoveAlbumsChanges walks the dragged locations in order and, through ChangePlanner, groups
 * consecutive items into KLAlbumChange values. A run within the destination becomes one Move, and
 * a run from the same other folder becomes one Insert. Each finished change is applied to an
 * in-memory model of folder children before the next is planned, so later indexes refer to the
 * folders as earlier changes leave them. KLMoveAlbumsOperation fetches the folders from the
 * library, plans, and hands the changes to KLPerformAlbumChangesOperation, whose undo it keeps.
 */
#include "librarystore/changes/KLMoveAlbumsOperation.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "librarystore/changes/KLChangeSupport_p.h"

namespace velmora {

namespace {

RLError failure(const QString &text)
{
  return RLError::errorWithDescription(text);
}

// The change being extended and the folders as the finished changes leave them.
class ChangePlanner
{
public:
  // The destination's children are stored under the uuid the caller passed. The folder's own local
  // identifier is kept apart, to compare source folders against.
  ChangePlanner(QString destinationUuid, const KLFolderChildren &destination)
      : m_destinationUuid(std::move(destinationUuid)), m_destinationFolder(destination.folderUuid)
  {
    m_model.insert(m_destinationUuid, destination.children);
  }

  // A folder's children are copied into the model the first time it is asked for. Later calls
  // return the model's list, which reflects the changes already flushed.
  QStringList &children(const QString &changeUuid, const KLFolderChildren &folder)
  {
    if (!m_model.contains(changeUuid))
      m_model.insert(changeUuid, folder.children);
    return m_model[changeUuid];
  }

  // An album of the destination at `sourceIndex` (in the folder as it stands) joins the run of moves that started
  // at the drop position `runStart`; the run's albums land together where the drop was.
  qint64 addMove(qint64 sourceIndex, qint64 dropIndex)
  {
    if (!m_current) {
      m_runStart = dropIndex;
      m_current = KLAlbumChange{m_destinationUuid, m_destinationUuid, KLAlbumChange::Move{}, {}};
    }
    auto &move = std::get<KLAlbumChange::Move>(m_current->changeType);
    if (!move.indexes.contains(sourceIndex))
      move.indexes.insert(sourceIndex);
    // Indexes refer to the destination before this run, so each moved album above the drop moves
    // the landing spot down one. For [a,b,c,d,e] with a drop at 4, moving b gives target 3 and
    // returns 4. Then moving c gives indexes {1,2}, target 2 and again returns 4, yielding
    // [a,d,b,c,e]. The return is where the next dragged album lands.
    qint64 below = 0;
    for (qint64 index : move.indexes)
      below += index < m_runStart ? 1 : 0;
    move.target = m_runStart - below;
    return move.target + move.indexes.count();
  }

  qint64 addInsert(const QString &sourceUuid, qint64 sourceIndex, qint64 dropIndex)
  {
    if (!m_current) {
      m_current = KLAlbumChange{sourceUuid, m_destinationUuid, KLAlbumChange::Insert{}, {}};
    }
    auto &insert = std::get<KLAlbumChange::Insert>(m_current->changeType);
    // An album already in this insert is not added again, and the drop position does not advance.
    if (insert.sourceIndexes.contains(sourceIndex))
      return dropIndex;
    insert.sourceIndexes.insert(sourceIndex);
    // Each inserted album takes the next destination slot: a drop at 2 with two albums gives
    // destination indexes {2,3} and returns 4.
    insert.destinationIndexes.insert(dropIndex);
    return dropIndex + 1;
  }

  RLResult<> flush()
  {
    if (!m_current)
      return {};
    // The pending change is cleared before it is applied, so a failed apply leaves nothing pending
    // and nothing added to the list.
    KLAlbumChange change = *m_current;
    m_current.reset();
    const RLIndexSet &taken = change.move() ? change.move()->indexes : change.insert()->sourceIndexes;
    const QStringList &from = m_model[change.sourceCollectionUuid];
    for (qint64 index : taken)
      change.collectionUuids.append(from.value(index));
    // Applying the change to the model is what lets later lookups and indexes see it. The uuids
    // above were read from the source as it stood before this change, matching the planned
    // indexes.
    if (const RLResult<> applied = KLApplyAlbumChange(m_model, change); !applied)
      return applied;
    m_changes.append(change);
    return {};
  }

  const QStringList &destination() { return m_model[m_destinationUuid]; }
  bool pendingMove() const { return m_current && m_current->move(); }
  bool pendingInsertFrom(const QString &sourceUuid) const
  {
    return m_current && m_current->insert() && m_current->sourceCollectionUuid == sourceUuid;
  }
  const QString &destinationFolder() const { return m_destinationFolder; }
  QList<KLAlbumChange> changes() const { return m_changes; }

private:
  QString m_destinationUuid;
  QString m_destinationFolder;
  KLAlbumChildrenModel m_model;
  std::optional<KLAlbumChange> m_current;
  qint64 m_runStart = 0;
  QList<KLAlbumChange> m_changes;
};

} // namespace

QString KLCollectionLocation::description() const
{
  const QString parent = parentCollectionListUuid ? QStringLiteral("Optional(\"%1\")").arg(*parentCollectionListUuid)
                                                  : QStringLiteral("nil");
  return QStringLiteral("KLCollectionLocation(parentCollectionListUuid: %1, collectionUuid: \"%2\")")
      .arg(parent, collectionUuid);
}

RLResult<QList<KLAlbumChange>>
KLMoveAlbumsChanges(const QString &destinationCollectionUuid, const KLFolderChildren &destination,
                    const QList<KLCollectionLocation> &sources, qint64 insertionIndex,
                    const std::function<std::optional<KLFolderChildren>(const KLCollectionLocation &)> &sourceFolder)
{
  // The drop position may equal the child count, which means after the last child.
  if (insertionIndex < 0 || insertionIndex > destination.children.size())
    return RLFailure(failure(
        QStringLiteral("Drop position %1 outside the folder %2").arg(insertionIndex).arg(destinationCollectionUuid)));
  ChangePlanner planner(destinationCollectionUuid, destination);
  qint64 dropIndex = insertionIndex;
  for (const KLCollectionLocation &location : sources) {
    const std::optional<KLFolderChildren> folder = sourceFolder(location);
    if (!folder)
      return RLFailure(
          failure(QStringLiteral("Couldn't fetch source collection list parent ") + location.description()));
    const QString notFound =
        QStringLiteral("Couldn't find index of source collection in parent ") + location.description();
    // Source folders are compared by the fetched folder's local identifier, not by the location's
    // parent uuid.
    if (folder->folderUuid != planner.destinationFolder()) {
      // Planned against the folder as the earlier changes of this drag leave it.
      const QString &sourceUuid = folder->folderUuid;
      // A run of inserts continues only while items come from the same folder; any other pending
      // change is flushed first.
      if (!planner.pendingInsertFrom(sourceUuid))
        if (const RLResult<> flushed = planner.flush(); !flushed)
          return RLFailure(flushed.error());
      const qsizetype sourceIndex = planner.children(sourceUuid, *folder).indexOf(location.collectionUuid);
      if (sourceIndex < 0) {
        // An album missing from its folder but already in the destination was moved there by an
        // earlier change of this drag, so it is skipped rather than reported.
        if (planner.destination().contains(location.collectionUuid))
          continue; // dragged twice
        return RLFailure(failure(notFound));
      }
      dropIndex = planner.addInsert(sourceUuid, sourceIndex, dropIndex);
    } else {
      // A pending insert is flushed first, so this move's index is looked up in the destination
      // after that insert.
      if (!planner.pendingMove())
        if (const RLResult<> flushed = planner.flush(); !flushed)
          return RLFailure(flushed.error());
      const qsizetype sourceIndex = planner.destination().indexOf(location.collectionUuid);
      if (sourceIndex < 0)
        return RLFailure(failure(notFound));
      dropIndex = planner.addMove(sourceIndex, dropIndex);
    }
  }
  // Flushes the last run. A drag whose items were all skipped yields an empty list.
  if (const RLResult<> flushed = planner.flush(); !flushed)
    return RLFailure(flushed.error());
  return planner.changes();
}

KLMoveAlbumsOperation::KLMoveAlbumsOperation(KLLibraryDescriptor libraryDescriptor,
                                             QList<KLCollectionLocation> sourceCollectionLocations,
                                             QString destinationCollectionUuid, std::optional<qint64> destinationIndex)
    : KLAsyncOperation("KLMoveCollectionsOperation"), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_sourceCollectionLocations(std::move(sourceCollectionLocations)),
      m_destinationCollectionUuid(std::move(destinationCollectionUuid)), m_destinationIndex(destinationIndex)
{}

std::shared_ptr<RLOperation> KLMoveAlbumsOperation::undoOperation() const
{
  return m_undoOperation.get();
}

void KLMoveAlbumsOperation::perform()
{
  const PHPhotoLibraryPtr library = kl_changes::openLibrary(m_libraryDescriptor);
  PHFetchOptions options = KLFetchOptionsWithPhotoLibrary(library);
  // User smart albums are included, so they appear among the children fetched with these options
  // and count toward their indexes.
  options.includeUserSmartAlbums = true;
  const PHCollectionListPtr destination = KLFetchCollectionList(library, m_destinationCollectionUuid);
  if (!destination)
    throw RLErrorException(
        failure(QStringLiteral("Couldn't fetch destination collection list ") + m_destinationCollectionUuid));
  const PHFetchResult<PHCollection> children = PHCollection::fetchCollectionsInCollectionList(*destination, options);
  qint64 insertionIndex = children.count();
  if (m_destinationIndex) {
    insertionIndex = *m_destinationIndex;
    // Only for the top-level albums, and only with album type info set, is the given index
    // converted through KLPhotoKitIndexForVelmoraIndex against the fetched children.
    if (m_destinationCollectionUuid == KLUUIDTopLevelAlbums && m_albumTypeInfo)
      insertionIndex = KLPhotoKitIndexForVelmoraIndex(children, insertionIndex, m_albumTypeInfo);
  }

  const auto sourceFolder = [&](const KLCollectionLocation &location) -> std::optional<KLFolderChildren> {
    // A location without a parent, or with KLUUIDTopLevelAlbums as its parent, is read from the
    // root album collection list.
    const bool topLevel =
        !location.parentCollectionListUuid || *location.parentCollectionListUuid == KLUUIDTopLevelAlbums;
    const PHCollectionListPtr folder =
        topLevel
            ? PHCollectionList::fetchRootAlbumCollectionListWithOptions(options).firstObject()
            : PHCollectionList::fetchCollectionListsWithLocalIdentifiers({*location.parentCollectionListUuid}, options)
                  .firstObject();
    // A parent that cannot be fetched yields nullopt, which KLMoveAlbumsChanges reports as a
    // failure.
    if (!folder)
      return std::nullopt;
    return KLFolderChildren{folder->localIdentifier(),
                            PHCollection::fetchCollectionsInCollectionList(*folder, options).allLocalIdentifiers()};
  };
  const auto changes = KLMoveAlbumsChanges(
      m_destinationCollectionUuid, KLFolderChildren{destination->localIdentifier(), children.allLocalIdentifiers()},
      m_sourceCollectionLocations, insertionIndex, sourceFolder);
  if (!changes)
    throw RLErrorException(changes.error());
  // With nothing to change, no sub-operation runs and no undo is stored.
  if (changes->isEmpty())
    return;
  auto perform = std::make_shared<KLPerformAlbumChangesOperation>(m_libraryDescriptor, *changes);
  performSubOperation(perform, qint64(0));
  m_undoOperation.set(perform->undoOperation());
}

} // namespace velmora
