#pragma once

// Deleting albums and folders of a library (they go to its trash) and bringing them back, each the other's undo.
// Folders are deleted before albums and restored after them, one change transaction each. When the second
// transaction fails, the operation still holds the undo of the first before it reports the failure, so nothing it
// did is left without a way back.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLAsyncOperation.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/changes/KLAlbumOperations.h"

#include <QList>
#include <QStringList>

#include <vector>

namespace velmora {

class PHAssetCollection;
class PHCollectionList;

class KLDeleteAlbumsOperation : public KLAsyncOperation,
                                public RLAsyncOperationProtocol<void>,
                                public KLDeleteAlbumsOperationProtocol
{
public:
  // From the collections of one store, in order: a folder takes the albums and folders below it along, so those
  // that follow it are passed over. Fails on an empty list.
  static RLResult<std::shared_ptr<KLDeleteAlbumsOperation>>
  withCollections(const std::vector<KLCollectionPtr> &collections);
  KLDeleteAlbumsOperation(KLLibraryDescriptor libraryDescriptor, QStringList collectionListUuids,
                          QStringList assetCollectionUuids);

  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const QStringList &collectionListUuids() const { return m_collectionListUuids; }
  const QStringList &assetCollectionUuids() const { return m_assetCollectionUuids; }
  std::shared_ptr<RLOperation> undoOperation() const override { return m_undoOperation.get(); }
  KLOperationProtocol &applicationOperation() override { return *this; }

  // Identifiers the library no longer has are passed over; finding nothing leaves no undo.
  void perform() override;

private:
  const KLLibraryDescriptor m_libraryDescriptor;
  const QStringList m_collectionListUuids;
  const QStringList m_assetCollectionUuids;
  RLSynchronized<std::shared_ptr<RLOperation>> m_undoOperation;
};

class KLUndeleteAlbumsOperation : public KLAsyncOperation,
                                  public RLAsyncOperationProtocol<void>,
                                  public RLUndoableOperation
{
public:
  KLUndeleteAlbumsOperation(KLLibraryDescriptor libraryDescriptor,
                            QList<std::shared_ptr<const PHAssetCollection>> assetCollections,
                            QList<std::shared_ptr<const PHCollectionList>> collectionLists);

  std::shared_ptr<RLOperation> undoOperation() const override { return m_undoOperation.get(); }
  void perform() override;

private:
  const KLLibraryDescriptor m_libraryDescriptor;
  const QList<std::shared_ptr<const PHAssetCollection>> m_assetCollections;
  const QList<std::shared_ptr<const PHCollectionList>> m_collectionLists;
  RLSynchronized<std::shared_ptr<RLOperation>> m_undoOperation;
};

} // namespace velmora
