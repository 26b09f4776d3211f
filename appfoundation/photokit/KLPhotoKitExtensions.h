#pragma once

#include "appfoundation/values/KLAssetCount.h"
#include "appfoundation/values/KLTransferValues.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QSizeF>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace velmora {

class PHAssetResource;

// What the application adds to the photo framework's objects, as free functions taking the object first.

// --- Assets and resources -----------------------------------------------------------------------------------

// Same local identifier.
bool KLAssetsEqual(const PHAsset &a, const PHAsset &b);
// The local identifier, a blank and the imported file name in curly quotes: "UUID/L0/001 (“IMG_1.JPG”)".
QString KLAssetLoggingDescription(const PHAsset &asset);
// The full-size rendered image of an edited asset, its extension made "heic" for a HEIC asset; none without one.
std::optional<QUrl> KLAssetFixedFullSizeImageURL(const PHAsset &asset);
// The first of the asset's resources of that type.
std::optional<PHAssetResource> KLAssetResourceForType(const PHAsset &asset, PHAssetResourceType resourceType);
// The local file of a resource type: photo, video and audio the main file, full-size photo the rendered image,
// paired video the video complement; none for every other type (and when the asset has no such file).
std::optional<QUrl> KLAssetLocalURLForAssetResourceType(const PHAsset &asset, PHAssetResourceType resourceType);
// The asset's place names as the photo application shows them; empty when there are none.
QStringList KLAssetPlaceNames(const PHAsset &asset);
bool kl_hasAdjustments(const PHAsset &asset);
// A dictionary for diagnostics: the values of the 35 key paths that have one, as property-list values or texts.
QVariantMap KLAssetDebugMetadata(const PHAsset &asset);

// "4032 × 3024" (a multiplication sign between blanks).
QString KLAssetResourceDimensionsString(const PHAssetResource &resource);
QSizeF KLAssetResourceDimensions(const PHAssetResource &resource);

// --- Fetch results --------------------------------------------------------------------------------------------

// Its photos (images) and videos.
KLAssetCount KLAssetCountOfFetchResult(const PHFetchResult<PHAsset> &fetchResult);

// --- Libraries, collections and insertion locations -----------------------------------------------------------

// Fetch options bound to a library; the library's default options also return the user's smart albums.
PHFetchOptions KLFetchOptionsWithPhotoLibrary(const PHPhotoLibraryPtr &library);
PHFetchOptions KLDefaultFetchOptions(const PHPhotoLibraryPtr &library);
// The album with that local identifier, fetched with `options` (default options when none) bound to the library.
PHAssetCollectionPtr KLFetchAssetCollectionWithUuid(const PHPhotoLibraryPtr &library, const QString &identifier,
                                                    std::optional<PHFetchOptions> options = std::nullopt);
// The folder with that identifier: none for "AlbumsGroup", "LibraryFolder", "allPhotosAlbum" and
// "MediaTypesSmartAlbums"; the library's root album folder for "TopLevelAlbums".
PHCollectionListPtr KLFetchCollectionList(const PHPhotoLibraryPtr &library, const QString &identifier);

// What the version information of the photo application says of a collection's album type (its album-type
// information, when it has one).
struct KLCollectionAlbumTypeFacts
{
  bool special = false;
  bool ignored = false;
  std::optional<QString> customParentFolderUuid;
};
using KLAlbumTypeFactsLookup = std::function<std::optional<KLCollectionAlbumTypeFacts>(const PHCollection &)>;

// Whether the photo application hides the collection: only albums can be hidden; an album without album-type
// information is hidden, and a special album when it holds no assets (counted when the estimate is unknown).
bool KLCollectionShouldBeHidden(const PHCollection &collection, const KLAlbumTypeFactsLookup &albumTypeInfo);
// Whether the photo application shows the collection among the top-level albums: it has album-type information,
// is not ignored, and has no custom parent folder other than the top level.
bool KLCollectionIncludeInTopLevelAlbums(const PHCollection &collection, const KLAlbumTypeFactsLookup &albumTypeInfo);

// Index translation over a folder's children in framework order: the application counts only children it shows
// among the top-level albums.
qint64 KLPhotoKitIndexForVelmoraIndex(const PHFetchResult<PHCollection> &children, qint64 childIndex,
                                      const KLAlbumTypeFactsLookup &albumTypeInfo);
qint64 KLVelmoraIndexForPhotoKitIndex(const PHFetchResult<PHCollection> &children, qint64 childIndex,
                                      const KLAlbumTypeFactsLookup &albumTypeInfo);

// Where a new album or folder goes: a named parent folder that exists with the location's child index (not
// translated), else the root album folder with the translated child index (0 without one); (none, 0) when the
// library has no root folder.
struct KLInsertionLocation
{
  PHCollectionListPtr parent;
  qint64 index = 0;
};
KLInsertionLocation KLFindInsertionLocation(const PHPhotoLibraryPtr &library,
                                            const std::optional<KLCreateAlbumLocation> &location,
                                            const KLAlbumTypeFactsLookup &albumTypeInfo);

// The data of a breadcrumb about a change of a fetch result of collections (KLBreadcrumbDataForChangeDetails).
QVariantMap KLBreadcrumbData(const PHFetchResultChangeDetails<PHCollection> &details);

} // namespace velmora
