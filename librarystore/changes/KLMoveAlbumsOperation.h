#pragma once

// Moving albums and folders into a folder at a drop position (a drag in the album list). The drag becomes a list of
// album changes, each planned against the folders as the earlier ones leave them: albums of the destination folder
// dragged one after another make one move, albums of one other folder one insertion.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/operations/RLUndoableOperation.h"
#include "librarystore/changes/KLAlbumChanges.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

// An album or folder and the folder that holds it (none or "TopLevelAlbums": the top-level album list).
struct KLCollectionLocation
{
  std::optional<QString> parentCollectionListUuid;
  QString collectionUuid;
  // KLCollectionLocation(parentCollectionListUuid: Optional("F"), collectionUuid: "A")
  QString description() const;
};

// A folder as the planner sees it: its local identifier and its children's, in order.
struct KLFolderChildren
{
  QString folderUuid;
  QStringList children;
};

// Plans the changes of a drag. `destination` is the destination folder (its identifier as the changes name it is
// `destinationCollectionUuid`); `insertionIndex` counts among its children. `sourceFolder` answers the folder that
// holds a location, or none when it cannot be fetched. Fails, before anything changes, on a folder that cannot be
// fetched, an album no longer in its folder, or a drop position outside the folder.
RLResult<QList<KLAlbumChange>>
KLMoveAlbumsChanges(const QString &destinationCollectionUuid, const KLFolderChildren &destination,
                    const QList<KLCollectionLocation> &sources, qint64 insertionIndex,
                    const std::function<std::optional<KLFolderChildren>(const KLCollectionLocation &)> &sourceFolder);

class KLMoveAlbumsOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<void>, public RLUndoableOperation
{
public:
  KLMoveAlbumsOperation(KLLibraryDescriptor libraryDescriptor, QList<KLCollectionLocation> sourceCollectionLocations,
                        QString destinationCollectionUuid, std::optional<qint64> destinationIndex);

  std::shared_ptr<RLOperation> undoOperation() const override;
  // How the album list decides which top-level children it shows; a drop position in the top-level list is counted
  // among those. Without it, positions count every child.
  void setAlbumTypeInfo(std::function<std::optional<KLCollectionAlbumTypeFacts>(const PHCollection &)> lookup)
  {
    m_albumTypeInfo = std::move(lookup);
  }
  void perform() override;

private:
  const KLLibraryDescriptor m_libraryDescriptor;
  const QList<KLCollectionLocation> m_sourceCollectionLocations;
  const QString m_destinationCollectionUuid;
  const std::optional<qint64> m_destinationIndex;
  std::function<std::optional<KLCollectionAlbumTypeFacts>(const PHCollection &)> m_albumTypeInfo;
  RLSynchronized<std::shared_ptr<RLOperation>> m_undoOperation;
};

} // namespace velmora
