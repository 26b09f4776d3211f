/*
 * Builds the add-to-album step for a library opened through the photo framework, from either a
 * view's selection or a list of local identifiers. Both public constructors funnel into one
 * private constructor, which hands the base operation a flat uuid list and keeps the original
 * asset info for later reading. perform only checks that the fetched album accepts new content and
 * then leaves the actual adding to the base operation.
 */
#include "stores/photokit/KLPhotoKitAddPhotosToAlbumOperation.h"

#include "librarystore/objects/KLAsset.h"
#include "platform/photos/PHObject.h"
#include "stores/photokit/KLPhotoKitAlbumOperationSupport.h"

namespace velmora {

namespace {

// Null entries in the selection are skipped, so the list can be shorter than the selection.
QStringList uuidsOf(const KLAssetSelection &selection)
{
  QStringList uuids;
  for (const KLAssetPtr &asset : selection.allAssets())
    if (asset)
      uuids.append(asset->uuid());
  return uuids;
}

} // namespace

// The selection is copied here, and the uuid argument is left empty because the private
// constructor derives the uuids from that copy.
KLPhotoKitAddPhotosToAlbumOperation::KLPhotoKitAddPhotosToAlbumOperation(KLLibraryDescriptor libraryDescriptor,
                                                                         const KLAssetSelection &assets,
                                                                         QString albumUuid, QString albumName)
    : KLPhotoKitAddPhotosToAlbumOperation(std::move(libraryDescriptor), assets.createCopy(), QStringList(),
                                          std::move(albumUuid), std::move(albumName))
{}

// The same list is passed twice: once as the asset info that is kept, once as the uuids given to
// the base.
KLPhotoKitAddPhotosToAlbumOperation::KLPhotoKitAddPhotosToAlbumOperation(KLLibraryDescriptor libraryDescriptor,
                                                                         QStringList assetUuids, QString albumUuid,
                                                                         QString albumName)
    : KLPhotoKitAddPhotosToAlbumOperation(std::move(libraryDescriptor), assetUuids, assetUuids, std::move(albumUuid),
                                          std::move(albumName))
{}

// The base is initialised first, so libraryDescriptor and albumName are copied into it before the
// members move them; moving them earlier would leave the members empty.
KLPhotoKitAddPhotosToAlbumOperation::KLPhotoKitAddPhotosToAlbumOperation(KLLibraryDescriptor libraryDescriptor,
                                                                         AssetInfo assetInfo, QStringList uuids,
                                                                         QString albumUuid, QString albumName)
    : KLAddPhotosToAlbumOperation(libraryDescriptor,
                                  std::holds_alternative<KLAssetSelection>(assetInfo)
                                      ? uuidsOf(std::get<KLAssetSelection>(assetInfo))
                                      : std::move(uuids),
                                  std::move(albumUuid), albumName),
      m_libraryDescriptor(std::move(libraryDescriptor)), m_assetInfo(std::move(assetInfo)),
      m_albumName(std::move(albumName))
{}

void KLPhotoKitAddPhotosToAlbumOperation::perform()
{
  // The change block would find no request for such an album and add nothing while reporting success.
  const PHAssetCollectionPtr album = fetchAlbum();
  if (!album->canPerformEditOperation(PHCollectionEditOperation::AddContent))
    throw RLErrorException(
        kl_photokit_ops::albumTakesNoPhotosError(m_albumName, m_libraryDescriptor.url().toLocalFile()));
  // Reached only for albums that accept new content.
  KLAddPhotosToAlbumOperation::perform();
}

} // namespace velmora
