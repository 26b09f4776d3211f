/*
 * Wraps one framework asset resource for the rest of the program and holds the store only through
 * a weak proxy. Size, pixel sizes, local availability and the calculated file URL are each worked
 * out on first call and then kept in a synchronized optional. Reading data takes one of two paths,
 * chosen per call by a user default: a plain file copy when the resource's file exists on disk,
 * otherwise a framework request. Thumbnails always come from the whole asset through an image
 * request.
 */
#include "stores/photokit/KLPhotoKitAssetResource.h"

#include "stores/photokit/KLAssetResourceRequestOperation.h"

#include "foundation/core/RLKeptValue.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/media/KLPhotoKitMediaRequests.h"
#include "librarystore/media/KLResourceDataOperations.h"
#include "librarystore/store/KLWeakLibraryStore.h"

#include <QFileInfo>

#include <algorithm>

namespace velmora {

// A null store stays null and a store that is already a weak proxy is kept as it is, so proxies
// are never wrapped in further proxies.
KLPhotoKitAssetResource::KLPhotoKitAssetResource(PHAssetResource assetResource, std::shared_ptr<const PHAsset> asset,
                                                 const KLLibraryStorePtr &libraryStore, bool isICloudLibrary)
    : m_assetResource(std::move(assetResource)), m_asset(std::move(asset)),
      m_libraryStore(!libraryStore || std::dynamic_pointer_cast<KLWeakLibraryStore>(libraryStore)
                         ? libraryStore
                         : KLWeakLibraryStore::make(libraryStore)),
      m_isICloudLibrary(isICloudLibrary)
{}

QString KLPhotoKitAssetResource::assetUuid() const
{
  // Prefers the snapshot asset's identifier and falls back to the one the resource carries when no
  // asset was given.
  return m_asset ? m_asset->localIdentifier() : m_assetResource.assetLocalIdentifier();
}

bool KLPhotoKitAssetResource::isLocallyAvailable() const
{
  // The first answer is kept, whether true or false.
  return RLKeptOrMade(m_isLocallyAvailable, [this] { return isLocalFileURLAvailable(); });
}

qint64 KLPhotoKitAssetResource::dataSize() const
{
  // A negative size from the framework is reported as 0: -1 gives 0.
  return RLKeptOrMade(m_dataSize, [this] { return std::max<qint64>(m_assetResource.fileSize(), 0); });
}

qint64 KLPhotoKitAssetResource::pixelWidth() const
{
  return RLKeptOrMade(m_pixelWidth, [this] { return m_assetResource.pixelWidth(); });
}

qint64 KLPhotoKitAssetResource::pixelHeight() const
{
  return RLKeptOrMade(m_pixelHeight, [this] { return m_assetResource.pixelHeight(); });
}

std::optional<QUrl> KLPhotoKitAssetResource::localFileURL() const
{
  // The framework's private path is read on every call and not kept; only the calculated fallback
  // is kept.
  if (const QString &path = m_assetResource.privateFileURL(); !path.isEmpty())
    return QUrl::fromLocalFile(path);
  return calculatedFileURL();
}

std::optional<QUrl> KLPhotoKitAssetResource::calculatedFileURL() const
{
  // The kept value is an optional of an optional, so a URL that could not be worked out (nullopt)
  // is kept as well and not recomputed.
  return RLKeptOrMade(m_calculatedFileURL, [this] { return photoKitFileURL(); });
}

QVariantMap KLPhotoKitAssetResource::debugDictionary() const
{
  QVariantMap dictionary = defaultDebugDictionary();
  dictionary.insert(QStringLiteral("assetResource"), m_assetResource.description());
  return dictionary;
}

KLAssetResourceDataProviderPtr KLPhotoKitAssetResource::resourceDataOperation(const std::optional<QUrl> &destinationURL,
                                                                              const std::optional<QString> &,
                                                                              bool isNetworkAccessAllowed,
                                                                              bool overwriteExistingFile)
{
  // Checked on each call, so turning the default on or off affects the next operation.
  if (RLUserDefaults::standardUserDefaults().boolForKey(KLUseLocalAssetResourcesDefaultsKey)) {
    // The file must exist at call time; a calculated URL that names no file falls through to the
    // framework request.
    if (const std::optional<QUrl> url = localFileURL(); url && QFileInfo::exists(url->toLocalFile()))
      return std::make_shared<KLLocalFileResourceDataOperation>(*url, filename(), type(), destinationURL,
                                                                overwriteExistingFile);
  }
  return std::make_shared<KLAssetResourceRequestOperation>(m_assetResource, destinationURL, isNetworkAccessAllowed,
                                                           overwriteExistingFile, m_isICloudLibrary);
}

std::shared_ptr<KLLoadMediaOperation>
KLPhotoKitAssetResource::thumbnailOperation(KLThumbnailSize preferredThumbnailSize, qint64 resizeMode,
                                            bool isNetworkAccessAllowed, bool, double timeout)
{
  const PHAssetResourceType resourceType = type();
  // Photo, video and audio resources get the original version of the asset; every other resource
  // type gets the current version.
  const bool original = resourceType == PHAssetResourceTypePhoto || resourceType == PHAssetResourceTypeVideo ||
                        resourceType == PHAssetResourceTypeAudio;
  return std::make_shared<KLPhotoKitImageRequestOperation>(
      m_asset, preferredThumbnailSize,
      original ? PHImageRequestOptionsVersion::Original : PHImageRequestOptionsVersion::Current,
      PHImageRequestOptionsResizeMode(resizeMode), isNetworkAccessAllowed, timeout);
}

} // namespace velmora
