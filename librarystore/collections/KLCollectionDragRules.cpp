/*
 * Each drag rule builds on the one before: album type first, then whether the store imports, then
 * what the pasteboard can be read as. KLValidateCollectionDrop combines these checks into one drag
 * operation.
 */
#include "librarystore/collections/KLCollectionDragRules.h"

#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/pasteboard/KLPasteboard.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

namespace {

bool storeImports(const KLCollection &collection)
{
  // A collection without a store imports nothing, so it accepts neither photo drags nor album
  // drags.
  const KLLibraryStorePtr store = collection.libraryStore();
  return store && store->canImportAssets();
}

QUrl libraryURLOf(const KLCollection &collection)
{
  const KLLibraryStorePtr store = collection.libraryStore();
  // An empty URL is passed on when the collection has no store.
  return store ? store->libraryURL() : QUrl();
}

} // namespace

bool KLCollectionCanBeMoved(const KLCollection &collection)
{
  const KLAlbumType type = collection.albumType();
  return type == KLAlbumTypes::album || type == KLAlbumTypes::folder || type == KLAlbumTypes::smartAlbum;
}

bool KLCollectionCanMoveChildren(const KLCollection &collection)
{
  const KLAlbumType type = collection.albumType();
  return type == KLAlbumTypes::folder || type == KLAlbumTypes::topLevelAlbums;
}

bool KLCollectionAcceptsPhotoDrags(const KLCollection &collection)
{
  const KLAlbumType type = collection.albumType();
  return (type == KLAlbumTypes::album || type == KLAlbumTypes::allPhotos) && storeImports(collection);
}

bool KLCollectionAcceptsAlbumDrags(const KLCollection &collection)
{
  return KLCollectionCanMoveChildren(collection) && storeImports(collection);
}

bool KLIsValidAlbumDrag(const KLCollection &collection, const KLPasteboard &pasteboard)
{
  return KLCollectionAcceptsAlbumDrags(collection) && pasteboard.canRead(NSPasteboardTypeAlbum);
}

bool KLIsValidPhotoDrag(const KLCollection &collection, const KLPasteboard &pasteboard)
{
  if (!KLCollectionAcceptsPhotoDrags(collection) || !pasteboard.canRead(NSPasteboardTypePhoto))
    return false;
  // Only the first pasteboard item's library is checked. A pasteboard whose first item cannot be
  // read as a photo item is still valid.
  if (collection.albumType() != KLAlbumTypes::allPhotos)
    return true;
  const std::optional<KLAssetPasteboardItem> first = KLReadFirstItem<KLAssetPasteboardItem>(pasteboard);
  return !first || first->libraryIdentifier() != KLCollectionLibraryIdentifier(collection);
}

bool KLIsValidURLDrag(const KLCollection &collection, const KLPasteboard &pasteboard)
{
  return KLCollectionAcceptsPhotoDrags(collection) &&
         KLValidateURLDrop(pasteboard, libraryURLOf(collection), false) != KLDragOperationNone;
}

std::vector<KLAssetPasteboardItem> KLAcceptedPhotosFromDrag(const KLCollection &collection,
                                                            const KLPasteboard &pasteboard)
{
  if (!KLIsValidPhotoDrag(collection, pasteboard))
    return {};
  // A pasteboard whose items cannot all be read gives an empty list.
  return KLReadAllItems<KLAssetPasteboardItem>(pasteboard).value_or(std::vector<KLAssetPasteboardItem>{});
}

std::optional<QList<QUrl>> KLAcceptedURLsFromDrag(const KLCollection &collection, const KLPasteboard &pasteboard)
{
  if (!KLCollectionAcceptsPhotoDrags(collection))
    return std::nullopt;
  const auto [urls, libraries] = KLAcceptURLDrop(pasteboard, libraryURLOf(collection));
  // A single library among the dropped files refuses the whole drop, including any ordinary files.
  if (libraries)
    return std::nullopt;
  return urls;
}

quint32 KLValidateCollectionDrop(const KLCollection &collection, const KLPasteboard &pasteboard,
                                 quint32 sourceOperationMask)
{
  // Album drags are checked before photo drags. With a source mask that includes copy the answer
  // is Generic|Copy, and otherwise Generic alone. A file drop gets copy whatever the mask.
  if (KLIsValidAlbumDrag(collection, pasteboard) || KLIsValidPhotoDrag(collection, pasteboard))
    return KLDragOperationGeneric | (sourceOperationMask & KLDragOperationCopy);
  if (KLIsValidURLDrag(collection, pasteboard))
    return KLDragOperationCopy;
  return KLDragOperationNone;
}

} // namespace velmora
