#pragma once

// Adding a selection of photos to an existing album through the running photo application: one event carries every
// photo, each addressed by its local identifier; the photo application refuses the whole event when it lacks one of
// them, and that error ends the operation.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLOperation.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/selection/KLAssetSelection.h"

#include <memory>

namespace velmora {

class KLXScriptAlbum;

class KLDirectAddPhotosToAlbumOperation : public KLOperation, public RLSyncOperationProtocol<void>
{
public:
  // The album is addressed along its folder path in the photo application; the library is the collection's store's
  // (an empty descriptor once that store is gone, which the open step refuses).
  KLDirectAddPhotosToAlbumOperation(const KLAssetSelection &assetSelection, const KLCollection &collection);

  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const KLAssetSelection &assetSelection() const { return m_assetSelection; }
  const std::shared_ptr<KLXScriptAlbum> &album() const { return m_album; }

  void perform() override;

private:
  const KLLibraryDescriptor m_libraryDescriptor;
  const KLAssetSelection m_assetSelection;
  const std::shared_ptr<KLXScriptAlbum> m_album;
};

} // namespace velmora
