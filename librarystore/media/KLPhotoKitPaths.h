#pragma once

// Where an asset's files lie inside a photo-library bundle of the current photo application.

#include "librarystore/KLLibraryStoreTypes.h"
#include "platform/photos/PHAssetTypes.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace velmora {

// The folder (relative to the bundle) that holds files of one resource type, and what follows the uuid in their
// names.
struct KLPhotoKitPathInfo
{
  QString subfolderName;
  std::optional<QString> filenameSuffix;

  // None for types without a place in the bundle.
  static std::optional<KLPhotoKitPathInfo> forResourceType(PHAssetResourceType resourceType);
};

// The base name a uuid gives its files: the part before the first "/". None when the uuid cannot name a file
// inside the bundle: empty, starting with "/" or ".", holding a ".." component, a NUL or a backslash.
std::optional<QString> KLPhotoKitBaseName(const QString &assetUuid);

// The file of a resource of that type inside the bundle; none for a type without a place or an unusable uuid.
std::optional<QUrl> KLPhotoKitFileURL(const QUrl &libraryURL, const QString &assetUuid,
                                      PHAssetResourceType resourceType, const QString &typeIdentifier);
// The library's own cached thumbnail of an asset.
std::optional<QUrl> KLPhotoKitThumbnailURL(const QUrl &libraryURL, const QString &assetUuid);
// The files of that type of the assets, in their order, leaving out assets without one.
std::vector<QUrl> KLPhotoKitFileURLs(const std::vector<KLAssetPtr> &assets, PHAssetResourceType resourceType);

namespace kl_media {
// The bundle path from its parts; none when the uuid is unusable or the result would leave the bundle.
std::optional<QUrl> photoKitURL(const QUrl &libraryURL, const QString &assetUuid, const QString &subfolder,
                                const QString &suffix, const QString &extension);
} // namespace kl_media

} // namespace velmora
