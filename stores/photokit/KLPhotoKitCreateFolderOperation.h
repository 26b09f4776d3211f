#pragma once

// Creating an empty folder, titled "Untitled Folder" in the user's language, in a library opened through the photo
// framework, at a place in the folder tree. Its undo deletes the folder again.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/operations/RLUndoableOperation.h"
#include "librarystore/changes/KLAlbumOperations.h"
#include "librarystore/tracker/KLTransferStats.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class KLPhotoKitCreateFolderOperation : public KLAsyncOperation,
                                        public RLAsyncOperationProtocol<QString>,
                                        public KLCreateAlbumOperationProtocol,
                                        public RLUndoableOperation,
                                        public KLTransferStatTracker
{
public:
  KLPhotoKitCreateFolderOperation(KLLibraryDescriptor libraryDescriptor, std::optional<KLCreateAlbumLocation> location);

  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const std::optional<KLCreateAlbumLocation> &location() const { return m_location; }
  const PHPhotoLibraryPtr &photoLibrary() const { return m_photoLibrary; }

  // Carried for the surrounding transfer; creating a folder counts nothing.
  std::shared_ptr<KLTransferStats> transferStats() const override { return m_transferStats.get(); }
  void setTransferStats(std::shared_ptr<KLTransferStats> stats) override { m_transferStats.set(std::move(stats)); }
  // Deletes the new folder.
  std::shared_ptr<RLOperation> undoOperation() const override { return m_undoOperation.get(); }
  // As KLPhotoKitCreateAlbumOperation::setAlbumTypeInfo.
  void setAlbumTypeInfo(KLAlbumTypeFactsLookup lookup) { m_albumTypeInfo = std::move(lookup); }

  // The new folder's local identifier.
  QString perform() override;

private:
  const PHFetchOptions &fetchOptions();

  const KLLibraryDescriptor m_libraryDescriptor;
  const std::optional<KLCreateAlbumLocation> m_location;
  const PHPhotoLibraryPtr m_photoLibrary;
  RLSynchronized<std::shared_ptr<KLTransferStats>> m_transferStats;
  RLSynchronized<std::shared_ptr<RLOperation>> m_undoOperation;
  std::optional<PHFetchOptions> m_fetchOptions;
  KLAlbumTypeFactsLookup m_albumTypeInfo;
};

} // namespace velmora
