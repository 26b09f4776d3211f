/*
 * Maps an asset's uuid and resource type to a file URL inside a photo-library bundle.
 * forResourceType picks the subfolder and name suffix, and KLPhotoKitBaseName screens the uuid.
 * kl_media::photoKitURL joins the root, subfolder, the uuid's first character as a letter folder,
 * base name, suffix and extension, then refuses any path that cleaning would change or that leaves
 * the root. KLPhotoKitFileURL takes the extension from the uniform-type table, and
 * KLPhotoKitFileURLs applies it to many assets.
 */
#include "librarystore/media/KLPhotoKitPaths.h"

#include "librarystore/objects/KLAsset.h"
#include "librarystore/store/KLLibraryStore.h"

#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QDir>

namespace velmora {

// Types that share a subfolder differ only by suffix, and a nullopt suffix means the file is named
// by the uuid alone. Any type not listed here has no place in the bundle and yields nullopt.
std::optional<KLPhotoKitPathInfo> KLPhotoKitPathInfo::forResourceType(PHAssetResourceType resourceType)
{
  const QString originals = QStringLiteral("originals");
  const QString renders = QStringLiteral("resources/renders");
  switch (resourceType) {
  case PHAssetResourceTypePhoto:
  case PHAssetResourceTypeVideo:
  case PHAssetResourceTypeAudio:
    return KLPhotoKitPathInfo{originals, std::nullopt};
  case PHAssetResourceTypeAlternatePhoto:
    return KLPhotoKitPathInfo{originals, QStringLiteral("_4")};
  case PHAssetResourceTypeFullSizePhoto:
    return KLPhotoKitPathInfo{renders, QStringLiteral("_1_201_a")};
  case PHAssetResourceTypeFullSizeVideo:
    return KLPhotoKitPathInfo{renders, QStringLiteral("_2_0_a")};
  case PHAssetResourceTypeAdjustmentData:
    return KLPhotoKitPathInfo{renders, std::nullopt};
  case PHAssetResourceTypePairedVideo:
    return KLPhotoKitPathInfo{originals, QStringLiteral("_3")};
  case PHAssetResourceTypeFullSizePairedVideo:
    return KLPhotoKitPathInfo{renders, QStringLiteral("_2_100_a")};
  default:
    return std::nullopt;
  }
}

std::optional<QString> KLPhotoKitBaseName(const QString &assetUuid)
{
  // Uuids come from library databases on disk: one that starts with "/" or "." would make the letter folder
  // absolute or climb out of the bundle.
  if (assetUuid.isEmpty() || assetUuid.startsWith(QLatin1Char('/')) || assetUuid.startsWith(QLatin1Char('.')) ||
      assetUuid.contains(QChar(0)) || assetUuid.contains(QLatin1Char('\\')))
    return std::nullopt;
  // Splitting also catches a ".." after a "/", as in "ab/../x", which the prefix checks above
  // cannot see.
  const QStringList parts = assetUuid.split(QLatin1Char('/'));
  if (parts.contains(QStringLiteral("..")))
    return std::nullopt;
  return parts.front();
}

namespace kl_media {

std::optional<QUrl> photoKitURL(const QUrl &libraryURL, const QString &assetUuid, const QString &subfolder,
                                const QString &suffix, const QString &extension)
{
  const std::optional<QString> base = KLPhotoKitBaseName(assetUuid);
  if (!base)
    return std::nullopt;
  // Cleaning drops a trailing slash, so the prefix test below compares against the root plus
  // exactly one "/". A URL that is not a local file gives an empty root and nullopt.
  const QString root = QDir::cleanPath(libraryURL.toLocalFile());
  if (root.isEmpty())
    return std::nullopt;
  // Example: root /L, subfolder originals, uuid AB12, no suffix and extension heic give
  // /L/originals/A/AB12.heic. Calling front() is safe because the base-name check refused an empty
  // uuid.
  const QString path = root + QLatin1Char('/') + subfolder + QLatin1Char('/') + assetUuid.front() + QLatin1Char('/') +
                       *base + suffix + QLatin1Char('.') + extension;
  const QString cleaned = QDir::cleanPath(path);
  // A ".", ".." or doubled slash coming from the subfolder, suffix or extension makes the cleaned
  // path differ, so the path is refused.
  if (cleaned != path || !cleaned.startsWith(root + QLatin1Char('/')))
    return std::nullopt;
  return QUrl::fromLocalFile(path);
}

} // namespace kl_media

std::optional<QUrl> KLPhotoKitFileURL(const QUrl &libraryURL, const QString &assetUuid,
                                      PHAssetResourceType resourceType, const QString &typeIdentifier)
{
  const std::optional<KLPhotoKitPathInfo> info = KLPhotoKitPathInfo::forResourceType(resourceType);
  if (!info)
    return std::nullopt;
  QString extension = UniformTypeTable::shared().preferredExtension(typeIdentifier);
  // Falls back to jpeg when the table has no extension for the identifier.
  if (extension.isEmpty())
    extension = QStringLiteral("jpeg");
  return kl_media::photoKitURL(libraryURL, assetUuid, info->subfolderName, info->filenameSuffix.value_or(QString()),
                               extension);
}

std::optional<QUrl> KLPhotoKitThumbnailURL(const QUrl &libraryURL, const QString &assetUuid)
{
  return kl_media::photoKitURL(libraryURL, assetUuid, QStringLiteral("resources/derivatives/masters"),
                               QStringLiteral("_4_5005_c"), QStringLiteral("jpeg"));
}

std::vector<QUrl> KLPhotoKitFileURLs(const std::vector<KLAssetPtr> &assets, PHAssetResourceType resourceType)
{
  std::vector<QUrl> urls;
  for (const KLAssetPtr &asset : assets) {
    if (!asset)
      continue;
    // Only the asset's primary resource uses the asset's own type identifier. For other resource
    // types, the type's default identifier decides the extension.
    const PHAssetResourceType primaryType = KLAssetMediaTypeDefaultAssetResourceType(asset->mediaType());
    const QString typeIdentifier =
        primaryType == resourceType ? asset->typeIdentifier() : KLAssetResourceTypeDefaultTypeIdentifier(resourceType);
    const KLLibraryStorePtr store = asset->libraryStore();
    // Null assets, assets whose store is gone and resources without a path are skipped, so the
    // result can be shorter than the input.
    if (!store)
      continue;
    if (auto url = KLPhotoKitFileURL(store->libraryURL(), asset->uuid(), resourceType, typeIdentifier))
      urls.push_back(*url);
  }
  return urls;
}

} // namespace velmora
