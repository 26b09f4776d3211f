#pragma once

#include "librarystore/media/KLResourceDataOperations.h"
#include "librarystore/resources/KLAssetResource.h"

#include <memory>
#include <optional>

namespace velmora {

// One sanitized resource of a backing photo under the type and file name it will have in the destination.
class KLPreviewAssetResource final : public KLAssetResource, public std::enable_shared_from_this<KLPreviewAssetResource>
{
public:
  // Without a file name the backing resource's.
  KLPreviewAssetResource(std::shared_ptr<KLAssetResource> backingAssetResource, PHAssetResourceType type,
                         const std::optional<QString> &filename, KLLibraryStorePtr libraryStore);

  const std::shared_ptr<KLAssetResource> &backingAssetResource() const { return m_backing; }
  QString assetUuid() const override { return m_backing->assetUuid(); }
  PHAssetResourceType type() const override { return m_type; }
  QString filename() const override { return m_filename; }
  QString typeIdentifier() const override { return m_backing->typeIdentifier(); }
  bool isLocallyAvailable() const override { return m_backing->isLocallyAvailable(); }
  qint64 dataSize() const override { return m_backing->dataSize(); }
  qint64 pixelWidth() const override { return m_backing->pixelWidth(); }
  qint64 pixelHeight() const override { return m_backing->pixelHeight(); }
  std::optional<QUrl> localFileURL() const override { return m_backing->localFileURL(); }
  QString description() const override { return jsonDescription(); }
  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }
  // The backing resource's data relabelled with this type and file name; the type identifier is not used.
  KLAssetResourceDataProviderPtr resourceDataOperation(const std::optional<QUrl> &destinationURL,
                                                       const std::optional<QString> &typeIdentifier,
                                                       bool isNetworkAccessAllowed,
                                                       bool overwriteExistingFile) override;
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize preferredThumbnailSize, qint64 resizeMode,
                                                           bool isNetworkAccessAllowed, bool useIconFallback,
                                                           double timeout) override
  {
    return m_backing->thumbnailOperation(preferredThumbnailSize, resizeMode, isNetworkAccessAllowed, useIconFallback,
                                         timeout);
  }
  QVariantMap debugDictionary() const override;

private:
  const std::shared_ptr<KLAssetResource> m_backing;
  const PHAssetResourceType m_type;
  const QString m_filename;
  const KLLibraryStorePtr m_libraryStore;
};

// Gets the backing resource's data and labels it with the preview resource's type and file name, so the imported
// file carries the name the preview showed.
class KLPreviewAssetResourceDataOperation final : public KLAssetResourceDataOperation
{
public:
  KLPreviewAssetResourceDataOperation(std::shared_ptr<KLPreviewAssetResource> previewAssetResource,
                                      std::optional<QUrl> destinationURL, bool isNetworkAccessAllowed,
                                      bool overwriteExistingFile);
  const std::shared_ptr<KLPreviewAssetResource> &previewAssetResource() const { return m_previewAssetResource; }
  std::shared_ptr<KLAssetResourceData> perform() override;

private:
  const std::shared_ptr<KLPreviewAssetResource> m_previewAssetResource;
  const std::optional<QUrl> m_destinationURL;
  const bool m_isNetworkAccessAllowed;
  const bool m_overwriteExistingFile;
};

} // namespace velmora
