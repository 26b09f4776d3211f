#pragma once

// What the album and folder operations of the photo-framework store share: the library of a descriptor, placing a
// new collection in its folder, adding photos to an album inside a change block, and the photos a fetch missed.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QList>
#include <QStringList>

namespace velmora::kl_photokit_ops {

PHPhotoLibraryPtr openLibrary(const KLLibraryDescriptor &descriptor);

// Where a new album or folder goes (KLFindInsertionLocation). Without an album-type lookup a top-level child index
// counts every child of the top level.
KLInsertionLocation insertionLocation(const PHPhotoLibraryPtr &library,
                                      const std::optional<KLCreateAlbumLocation> &location,
                                      const KLAlbumTypeFactsLookup &albumTypeInfo);

// Inside a change block, after the collection's creation request: moves the new album or folder to the target
// index of the target folder. Without a folder it stays where the framework puts new collections (the end of the
// top level). An index past the folder's end puts it last rather than failing the whole change.
void placeInFolder(const PHPhotoLibraryPtr &library, const std::shared_ptr<const PHObjectPlaceholder> &placeholder,
                   const KLInsertionLocation &target);

// "Could not add photos to album “…” in library …": the album takes no photos (a smart album).
RLError albumTakesNoPhotosError(const QString &albumName, const QString &libraryPath);
// Inside a change block: adds the photos to the album, or throws albumTakesNoPhotosError when the framework gives no
// request for it, so that the change fails instead of reporting photos it never added.
void addToAlbum(const PHAssetCollection &album, const PHObjectList &photos, const QString &albumName,
                const QString &libraryPath);

// The requested identifiers (each once, in request order) that name none of the photos found; a request may name a
// photo by its local identifier or its bare uuid.
QStringList identifiersNotFound(const QStringList &requested, const PHFetchResult<PHAsset> &found);

// "[UUID/L0/001 (“IMG_1.JPG”), …]" for a debug line.
QString batchDescription(const QList<PHAssetPtr> &photos);

} // namespace velmora::kl_photokit_ops
