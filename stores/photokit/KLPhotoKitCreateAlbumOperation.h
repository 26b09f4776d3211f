#pragma once

// Creating a regular album in a library opened through the photo framework, placing it in the folder tree and
// filling it with a selection of photos, in batches of "trashDuplicatesBatchSize" when that is set. Its undo deletes
// the album again.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLOperation.h"
#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/operations/RLUndoableOperation.h"
#include "librarystore/changes/KLAlbumOperations.h"
#include "librarystore/selection/KLAssetSelection.h"
#include "librarystore/tracker/KLTransferStats.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velmora {

class KLAssetTracker;

class KLPhotoKitCreateAlbumOperation : public KLOperation,
                                       public RLSyncOperationProtocol<QString>,
                                       public KLCreateAlbumOperationProtocol,
                                       public RLUndoableOperation,
                                       public KLTransferStatTracker
{
public:
  // The selection is taken over a copy of its data source, so later changes of the view do not change what is
  // added.
  KLPhotoKitCreateAlbumOperation(KLLibraryDescriptor libraryDescriptor, std::optional<KLCreateAlbumLocation> location,
                                 const KLAssetSelection &assetSelection, QString albumName, bool deleteExistingAlbum,
                                 std::shared_ptr<KLAssetTracker> assetTracker);

  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const std::optional<KLCreateAlbumLocation> &location() const { return m_location; }
  const KLAssetSelection &assetSelection() const { return m_assetSelection; }
  const QString &albumName() const { return m_albumName; }
  bool deleteExistingAlbum() const { return m_deleteExistingAlbum; }
  const PHPhotoLibraryPtr &photoLibrary() const { return m_photoLibrary; }

  // Counts the photos added under KLTransferStatKeyPhotosAddedToNonkeeperAlbum and the photos not found under
  // KLTransferStatKeyErrorsLogged; set before the run.
  std::shared_ptr<KLTransferStats> transferStats() const override { return m_transferStats.get(); }
  void setTransferStats(std::shared_ptr<KLTransferStats> stats) override { m_transferStats.set(std::move(stats)); }
  // Deletes the new album; set once the album exists, so it is there also when filling the album failed.
  std::shared_ptr<RLOperation> undoOperation() const override { return m_undoOperation.get(); }
  // How the album list decides which top-level children it shows; a child index at the top level counts only
  // those. Without it, the index counts every child.
  void setAlbumTypeInfo(KLAlbumTypeFactsLookup lookup) { m_albumTypeInfo = std::move(lookup); }

  // The new album's local identifier.
  QString perform() override;

private:
  // Where the album goes: the location's folder, or the top level.
  KLInsertionLocation insertionLocation() const;
  // The regular albums titled exactly like the new one among the target folder's children.
  void deleteExistingAlbums(const KLInsertionLocation &target);
  PHAssetCollectionPtr createAssetCollection();
  // The photos of `uuids` the library has, in its order; each one it lacks is logged and counted as an error.
  PHFetchResult<PHAsset> fetchAssets(const QStringList &uuids);
  void addAssets(const PHAssetCollection &album);
  const PHFetchOptions &fetchOptions();
  QString libraryPath() const;

  const KLLibraryDescriptor m_libraryDescriptor;
  const std::optional<KLCreateAlbumLocation> m_location;
  const KLAssetSelection m_assetSelection;
  const QString m_albumName;
  const bool m_deleteExistingAlbum;
  const std::shared_ptr<KLAssetTracker> m_assetTracker;
  const PHPhotoLibraryPtr m_photoLibrary;
  RLSynchronized<std::shared_ptr<KLTransferStats>> m_transferStats;
  RLSynchronized<std::shared_ptr<RLOperation>> m_undoOperation;
  std::optional<PHFetchOptions> m_fetchOptions;
  KLAlbumTypeFactsLookup m_albumTypeInfo;
};

} // namespace velmora
