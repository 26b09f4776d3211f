#pragma once

// The small operations asset resources and the media loader hand out: a resource's bytes delivered in memory or as
// a file, an image handed back or decoded from a resource's bytes, and the empty statistics of unsized assets.

#include "librarystore/media/KLLoadMediaOperation.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/resources/KLAssetResource.h"

#include "appfoundation/operations/KLOperation.h"

#include <QByteArray>
#include <QUrl>

namespace velmora {

// The base of the operations that deliver a resource's bytes: the delivered data is kept for the caller once the
// operation succeeded.
class KLAssetResourceDataOperation : public KLOperation,
                                     public RLSyncOperationProtocol<std::shared_ptr<KLAssetResourceData>>,
                                     public KLAssetResourceDataProvider
{
public:
  using KLOperation::KLOperation;
  RLOperation &operation() override { return *this; }
  std::shared_ptr<KLAssetResourceData> assetResourceData() const override { return m_assetResourceData.get(); }

protected:
  void setAssetResourceData(std::shared_ptr<KLAssetResourceData> data) { m_assetResourceData.set(std::move(data)); }

private:
  RLSynchronized<std::shared_ptr<KLAssetResourceData>> m_assetResourceData;
};

// Bytes held in memory; with a destination they are written there, atomically, refusing an existing file unless
// overwriting is allowed.
class KLMemoryResourceDataOperaton final : public KLAssetResourceDataOperation
{
public:
  KLMemoryResourceDataOperaton(QByteArray data, QString filename, PHAssetResourceType type,
                               std::optional<QUrl> destinationURL, std::optional<QString> typeIdentifier,
                               bool overwriteExistingFile);
  std::shared_ptr<KLAssetResourceData> perform() override;

private:
  const QByteArray m_data;
  const QString m_filename;
  const PHAssetResourceType m_type;
  const std::optional<QUrl> m_destinationURL;
  const std::optional<QString> m_typeIdentifier;
  const bool m_overwriteExistingFile;
};

// A file already on disk; with a destination it is cloned (same volume) or copied there through a temporary file,
// refusing an existing file unless overwriting is allowed.
class KLLocalFileResourceDataOperation final : public KLAssetResourceDataOperation
{
public:
  KLLocalFileResourceDataOperation(QUrl url, QString filename, PHAssetResourceType resourceType,
                                   std::optional<QUrl> destinationURL, bool overwriteExistingFile = false);
  std::shared_ptr<KLAssetResourceData> perform() override;
  // Whether the last run asked for a clone (source and destination folder on one volume).
  bool triedClone() const { return m_triedClone.load(); }

private:
  const QUrl m_url;
  const QString m_filename;
  const PHAssetResourceType m_assetResourceType;
  const std::optional<QUrl> m_destinationURL;
  const bool m_overwriteExistingFile;
  std::atomic<bool> m_triedClone{false};
};

// Hands back the image it was given.
class KLImageThumbnailOperation final : public KLLoadMediaOperation
{
public:
  explicit KLImageThumbnailOperation(KLLoadableMediaContent::Image image);
  KLLoadableMediaContent perform() override;

private:
  const KLLoadableMediaContent::Image m_image;
};

// Decodes an image from a resource's bytes (animated images are loaded whole this way).
class KLAssetResourceLoadMediaOperation final : public KLLoadMediaOperation
{
public:
  explicit KLAssetResourceLoadMediaOperation(std::shared_ptr<KLAssetResource> assetResource);
  KLLoadableMediaContent perform() override;

private:
  const std::shared_ptr<KLAssetResource> m_assetResource;
};

// The statistics of assets whose size is not computed: always empty.
class KLNoSizeOperation final : public KLAsyncOperation, public RLAsyncOperationProtocol<KLAssetStats>
{
public:
  KLNoSizeOperation();
  KLAssetStats perform() override { return KLAssetStats::zero(); }
};

} // namespace velmora
