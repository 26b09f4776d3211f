/*
 * Builds an operation that adds a selection of assets to an album through the photo application.
 * The constructor copies the selection and takes the album and the library descriptor from the
 * collection. perform opens that library, turns each asset into a media item addressed by its
 * uuid, and sends a single add as a sub-operation.
 */
#include "stores/direct/KLDirectAddPhotosToAlbumOperation.h"

#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"
#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "appleevents/CUAppleEventOperation.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStore.h"
#include "scripting/KLXScriptObject.h"
#include "stores/direct/KLDirectAlbumOperationSupport.h"

namespace velmora {

namespace {

KLLibraryDescriptor descriptorOfStore(const KLCollection &collection)
{
  if (const KLLibraryStorePtr store = collection.libraryStore())
    return store->libraryDescriptor();
  return KLLibraryDescriptor(QString(), QUrl(), QString());
}

} // namespace

KLDirectAddPhotosToAlbumOperation::KLDirectAddPhotosToAlbumOperation(const KLAssetSelection &assetSelection,
                                                                     const KLCollection &collection)
    : KLOperation("KLDirectAddPhotosToAlbumOperation"), m_libraryDescriptor(descriptorOfStore(collection)),
      m_assetSelection(assetSelection.createCopy()), m_album(KLXScriptAlbum::withCollection(collection))
{}

void KLDirectAddPhotosToAlbumOperation::perform()
{
  // Waits for the photo application to finish loading, so the add event below finds the library
  // open.
  openLibraryURL(*this, m_libraryDescriptor.url(), {.waitForPhotoAppToLoad = true});
  QList<std::shared_ptr<KLXScriptMediaItem>> items;
  for (const KLAssetPtr &asset : m_assetSelection.allAssets())
    if (asset)
      items.append(kl_direct_ops::mediaItemForAssetUuid(asset->uuid()));
  // No event is sent when no asset remains, for example when every entry of the selection was
  // null.
  if (items.isEmpty())
    return;
  KLPerformSubOperation(*this, m_album->operationToAdd(items), 0);
}

} // namespace velmora
