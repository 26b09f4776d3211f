#pragma once

// What an album or folder lets the user do by dragging: whether it moves, what it accepts and which operation a
// drop onto it gets. The same for every store: album type, the store's canImportAssets and the pasteboard decide.

#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/drops/KLDragValidation.h"

#include <QList>
#include <QUrl>

#include <optional>
#include <vector>

namespace velmora {

class KLAssetPasteboardItem;
class KLPasteboard;

// Albums, folders and smart albums.
bool KLCollectionCanBeMoved(const KLCollection &collection);
// Folders and the top-level albums list.
bool KLCollectionCanMoveChildren(const KLCollection &collection);
// Albums and the all-photos album of a store that imports.
bool KLCollectionAcceptsPhotoDrags(const KLCollection &collection);
// Folders and the top-level albums list of a store that imports.
bool KLCollectionAcceptsAlbumDrags(const KLCollection &collection);

bool KLIsValidAlbumDrag(const KLCollection &collection, const KLPasteboard &pasteboard);
// Photos dragged onto the all-photos album of the library they come from are refused.
bool KLIsValidPhotoDrag(const KLCollection &collection, const KLPasteboard &pasteboard);
bool KLIsValidURLDrag(const KLCollection &collection, const KLPasteboard &pasteboard);
// The photo items of every pasteboard item that carries one, in order (none when photo drags are not valid).
std::vector<KLAssetPasteboardItem> KLAcceptedPhotosFromDrag(const KLCollection &collection,
                                                            const KLPasteboard &pasteboard);
// The files to import; none when photo drags are not accepted or libraries are among the files.
std::optional<QList<QUrl>> KLAcceptedURLsFromDrag(const KLCollection &collection, const KLPasteboard &pasteboard);
// Generic (and copy when the source allows it) for albums or photos, copy for files, else none.
quint32 KLValidateCollectionDrop(const KLCollection &collection, const KLPasteboard &pasteboard,
                                 quint32 sourceOperationMask);

} // namespace velmora
