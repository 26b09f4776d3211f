#pragma once

// One file of an asset of the photo framework store, as the rest of the program sees a resource: its facts from the
// framework's resource, its file inside the library bundle, and the operations that read it.

#include "librarystore/resources/KLAssetResource.h"

#include "foundation/core/RLSynchronized.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHObject.h"

#include <memory>
#include <optional>

namespace velmora {

// The user default that makes resources read their files straight from the library bundle, without the framework.
inline const QString KLUseLocalAssetResourcesDefaultsKey = QStringLiteral("useLocalAssetResources");

class KLPhotoKitAssetResource final : public KLAssetResource
{
public:
  // `isICloudLibrary`: the library is the system library and synchronises with the cloud (the creator decides). The
  // asset is kept (an immutable snapshot); the store is held through a weak proxy.
  KLPhotoKitAssetResource(PHAssetResource assetResource, std::shared_ptr<const PHAsset> asset,
                          const KLLibraryStorePtr &libraryStore, bool isICloudLibrary);

  const PHAssetResource &assetResource() const { return m_assetResource; }
  const std::shared_ptr<const PHAsset> &asset() const { return m_asset; }
  bool isICloudLibrary() const { return m_isICloudLibrary; }

  // The asset's whole local identifier.
  QString assetUuid() const override;
  PHAssetResourceType type() const override { return m_assetResource.type(); }
  QString filename() const override { return m_assetResource.originalFilename(); }
  QString typeIdentifier() const override { return m_assetResource.uniformTypeIdentifier(); }
  // The first answers are kept for the object's life: a download that ends later is not seen by this object.
  bool isLocallyAvailable() const override;
  qint64 dataSize() const override;
  qint64 pixelWidth() const override;
  qint64 pixelHeight() const override;
  // The framework's own file of the resource, else calculatedFileURL (which may name a file that is not there).
  std::optional<QUrl> localFileURL() const override;
  // Where the bundle keeps a file of this type for this asset; worked out once.
  std::optional<QUrl> calculatedFileURL() const;
  QString description() const override { return jsonDescription(); }
  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }
  // The default dictionary and "assetResource", the framework resource's description.
  QVariantMap debugDictionary() const override;

  // A request through the framework; with "useLocalAssetResources" on and the file reachable, a copy of the file
  // made without it. The type identifier is not used.
  KLAssetResourceDataProviderPtr resourceDataOperation(const std::optional<QUrl> &destinationURL,
                                                       const std::optional<QString> &typeIdentifier,
                                                       bool isNetworkAccessAllowed,
                                                       bool overwriteExistingFile) override;
  // A picture of the whole asset: the unedited original for a photo, video or audio resource, the current version
  // for any other. The icon fallback does not apply.
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize preferredThumbnailSize, qint64 resizeMode,
                                                           bool isNetworkAccessAllowed, bool useIconFallback,
                                                           double timeout) override;

private:
  const PHAssetResource m_assetResource;
  const std::shared_ptr<const PHAsset> m_asset;
  const KLLibraryStorePtr m_libraryStore;
  const bool m_isICloudLibrary;
  mutable RLSynchronized<std::optional<bool>> m_isLocallyAvailable;
  mutable RLSynchronized<std::optional<qint64>> m_dataSize;
  mutable RLSynchronized<std::optional<qint64>> m_pixelWidth;
  mutable RLSynchronized<std::optional<qint64>> m_pixelHeight;
  mutable RLSynchronized<std::optional<std::optional<QUrl>>> m_calculatedFileURL;
};

} // namespace velmora
