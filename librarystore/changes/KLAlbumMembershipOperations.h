#pragma once

// Adding photos to an album and removing them from it, each the other's undo. Each undo covers exactly what its
// operation changed: adding leaves photos already in the album alone and its undo removes only the photos it added;
// removing takes out only photos the album held and its undo puts them back at the places they had.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/operations/KLOperation.h"
#include "appfoundation/values/KLAssetCount.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/operations/RLUndoableOperation.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QList>
#include <QStringList>

namespace velmora {

class PHAssetCollection;
class PHAsset;
template <class T>
class PHFetchResult;

class KLAddPhotosToAlbumOperation : public KLOperation, public RLSyncOperationProtocol<void>, public RLUndoableOperation
{
public:
  KLAddPhotosToAlbumOperation(KLLibraryDescriptor libraryDescriptor, QStringList photoUuids, QString albumUuid,
                              QString albumName);
  // The undo of a removal: the photos go back to the given positions of the album (ascending, one per photo) when
  // those still fit the album, else to its end.
  KLAddPhotosToAlbumOperation(KLLibraryDescriptor libraryDescriptor, QStringList photoUuids, QString albumUuid,
                              QString albumName, QList<qint64> positions);

  const QStringList &photoUuids() const { return m_photoUuids; }
  const QString &albumUuid() const { return m_albumUuid; }
  std::shared_ptr<RLOperation> undoOperation() const override;

  // Throws "Asset collection not found for uuid …".
  std::shared_ptr<const PHAssetCollection> fetchAlbum() const;
  // Throws "Could not fetch asset uuids […]" naming the photos the library does not have.
  PHFetchResult<PHAsset> fetchPhotos() const;
  void perform() override;

private:
  const KLLibraryDescriptor m_libraryDescriptor;
  const QStringList m_photoUuids;
  const QString m_albumUuid;
  const QString m_albumName;
  const QList<qint64> m_positions;
  const PHPhotoLibraryPtr m_photoLibrary;
  RLSynchronized<std::shared_ptr<RLOperation>> m_undoOperation;
};

class KLRemovePhotosFromAlbumOperation : public KLAsyncOperation,
                                         public RLAsyncOperationProtocol<KLAssetCount>,
                                         public RLUndoableOperation
{
public:
  KLRemovePhotosFromAlbumOperation(KLLibraryDescriptor libraryDescriptor, QString collectionUuid,
                                   QStringList assetUuids, QString collectionName);

  const QStringList &assetUuids() const { return m_assetUuids; }
  std::shared_ptr<RLOperation> undoOperation() const override;

  // The photos and videos taken out of the album. Throws "Could not find album to remove photos …".
  KLAssetCount perform() override;

private:
  const KLLibraryDescriptor m_libraryDescriptor;
  const QString m_collectionUuid;
  const QStringList m_assetUuids;
  const QString m_collectionName;
  RLSynchronized<std::shared_ptr<RLOperation>> m_undoOperation;
};

} // namespace velmora
