#pragma once

// Value types, numbering and error codes of the photo framework stand-in. The numbers are the framework's own:
// they are persisted by callers (media and resource types) and compared against by the application.

#include "platform/photos/PHAssetTypes.h"

#include <QString>
#include <QtGlobal>

#include <limits>
#include <optional>

namespace velmora {

inline const QString PHPhotosErrorDomain = QStringLiteral("PHPhotosErrorDomain");

// Error codes of PHPhotosErrorDomain. Failures that have no code of their own (a broken database, an argument
// outside the range a request allows) use PHPhotosErrorInternalError with a description that says what happened.
enum PHPhotosError : qint64 {
  PHPhotosErrorInternalError = -1,
  PHPhotosErrorUserCancelled = 3072,
  PHPhotosErrorPersistentChangeTokenExpired = 3105,
  PHPhotosErrorLibraryVolumeOffline = 3114,
  PHPhotosErrorIdentifierNotFound = 3201,
  PHPhotosErrorMultipleIdentifiersFound = 3202,
  PHPhotosErrorPersistentChangeDetailsUnavailable = 3210,
  PHPhotosErrorChangeNotSupported = 3300,
  PHPhotosErrorOperationInterrupted = 3301,
  PHPhotosErrorInvalidResource = 3302,
  PHPhotosErrorMissingResource = 3303,
  PHPhotosErrorNotEnoughSpace = 3305,
  PHPhotosErrorRequestNotSupportedForAsset = 3306,
  PHPhotosErrorAccessRestricted = 3310,
  PHPhotosErrorAccessUserDenied = 3311,
};

// NSNotFound: the estimated count of a collection whose content is a query.
inline constexpr qint64 PHNotFound = std::numeric_limits<qint64>::max();

enum class PHAuthorizationStatus : qint64 {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3,
  Limited = 4
};
enum class PHAccessLevel : qint64 { AddOnly = 1, ReadWrite = 2 };

// Bits of PHAsset::burstSelectionTypes().
enum PHAssetBurstSelectionType : qint64 {
  PHAssetBurstSelectionTypeNone = 0,
  PHAssetBurstSelectionTypeAutoPick = 1,
  PHAssetBurstSelectionTypeUserPick = 2,
};

enum PHAssetSourceType : qint64 {
  PHAssetSourceTypeNone = 0,
  PHAssetSourceTypeUserLibrary = 1,
};

enum class PHAssetEditOperation : qint64 { Delete = 1, Content = 2, Properties = 3 };
enum class PHCollectionEditOperation : qint64 {
  DeleteContent = 1,
  RemoveContent = 2,
  AddContent = 3,
  CreateContent = 4,
  RearrangeContent = 5,
  Delete = 6,
  Rename = 7,
};

enum PHAssetCollectionType : qint64 {
  PHAssetCollectionTypeAlbum = 1,
  PHAssetCollectionTypeSmartAlbum = 2,
};

enum PHAssetCollectionSubtype : qint64 {
  PHAssetCollectionSubtypeAlbumRegular = 2,
  PHAssetCollectionSubtypeAlbumCloudShared = 101,
  PHAssetCollectionSubtypeSmartAlbumGeneric = 200,
  PHAssetCollectionSubtypeSmartAlbumPanoramas = 201,
  PHAssetCollectionSubtypeSmartAlbumVideos = 202,
  PHAssetCollectionSubtypeSmartAlbumFavorites = 203,
  PHAssetCollectionSubtypeSmartAlbumTimelapses = 204,
  PHAssetCollectionSubtypeSmartAlbumAllHidden = 205,
  PHAssetCollectionSubtypeSmartAlbumRecentlyAdded = 206,
  PHAssetCollectionSubtypeSmartAlbumBursts = 207,
  PHAssetCollectionSubtypeSmartAlbumSlomoVideos = 208,
  PHAssetCollectionSubtypeSmartAlbumUserLibrary = 209,
  PHAssetCollectionSubtypeSmartAlbumSelfPortraits = 210,
  PHAssetCollectionSubtypeSmartAlbumScreenshots = 211,
  PHAssetCollectionSubtypeSmartAlbumDepthEffect = 212,
  PHAssetCollectionSubtypeSmartAlbumLivePhotos = 213,
  PHAssetCollectionSubtypeSmartAlbumAnimated = 214,
  PHAssetCollectionSubtypeSmartAlbumLongExposures = 215,
  PHAssetCollectionSubtypeSmartAlbumUnableToUpload = 216,
  PHAssetCollectionSubtypeSmartAlbumRAW = 217,
  PHAssetCollectionSubtypeSmartAlbumCinematic = 218,
  PHAssetCollectionSubtypeSmartAlbumSpatial = 219,
  PHAssetCollectionSubtypeAny = std::numeric_limits<qint64>::max(),
};

enum PHCollectionListType : qint64 {
  PHCollectionListTypeFolder = 2,
  PHCollectionListTypeSmartFolder = 3,
};

enum PHCollectionListSubtype : qint64 {
  PHCollectionListSubtypeRegularFolder = 100,
  // The library's top-level album folder (the root of albums and folders).
  PHCollectionListSubtypeTopLevelAlbums = 1000000101,
  PHCollectionListSubtypeAny = std::numeric_limits<qint64>::max(),
};

// The kinds of object that persistent changes report.
enum class PHObjectType : qint64 { Asset = 1, AssetCollection = 2, CollectionList = 3 };

// A place on the globe (the fields of a location record that the system reads).
struct CLLocation
{
  double latitude = 0.0;
  double longitude = 0.0;
  double altitude = 0.0;
  bool operator==(const CLLocation &) const = default;
};

// Image manager request identifiers; 0 is never a valid request.
using PHImageRequestID = qint32;
inline constexpr PHImageRequestID PHInvalidImageRequestID = 0;
using PHAssetResourceDataRequestID = qint32;

} // namespace velmora
