#pragma once

#include "librarystore/resources/KLAssetResource.h"

#include <QSizeF>

#include <mutex>

namespace velmora {

class KLAssetResourceData;

// One plain file on disk as a resource of an asset: a file to import, a file paired with it, or a file inside a
// library bundle that a store presents as a resource. The pixel size is read from the file on first use and kept.
class KLSimpleAssetResource final : public KLAssetResource, public std::enable_shared_from_this<KLSimpleAssetResource>
{
public:
  // The type identifier comes from the URL's extension, and is the generic data type when the extension names no
  // known type: an unknown file must not pass for an image. Without a type the resource is a video when that type is
  // a movie, else a photo. The store is held weakly.
  KLSimpleAssetResource(QUrl url, QString assetUuid, QString filename, std::optional<PHAssetResourceType> type,
                        const KLLibraryStorePtr &libraryStore);
  // None for resource data held in memory; otherwise a resource of its file with its original file name and its
  // resource type. Data without an original file name keeps the file's own name.
  static std::shared_ptr<KLSimpleAssetResource> make(const KLAssetResourceData &data, const QString &assetUuid,
                                                     const KLLibraryStorePtr &libraryStore);

  const QUrl &url() const { return m_url; }
  QString assetUuid() const override { return m_assetUuid; }
  PHAssetResourceType type() const override { return m_type; }
  void setType(PHAssetResourceType type) { m_type = type; }
  QString filename() const override { return m_filename; }
  void setFilename(const QString &filename) { m_filename = filename; }
  QString typeIdentifier() const override { return m_typeIdentifier; }
  void setTypeIdentifier(const QString &typeIdentifier) { m_typeIdentifier = typeIdentifier; }
  bool isLocallyAvailable() const override { return isLocalFileURLAvailable(); }
  qint64 dataSize() const override;
  qint64 pixelWidth() const override { return qint64(imageSize().width()); }
  qint64 pixelHeight() const override { return qint64(imageSize().height()); }
  std::optional<QUrl> localFileURL() const override { return m_url; }
  QString description() const override { return jsonDescription(); }
  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }
  void setLibraryStore(const KLLibraryStorePtr &libraryStore);
  QVariantMap debugDictionary() const override;
  // Copies the file to the destination, or describes it in place without one; the type identifier, network and
  // overwrite arguments do not apply to a local file.
  KLAssetResourceDataProviderPtr resourceDataOperation(const std::optional<QUrl> &destinationURL,
                                                       const std::optional<QString> &typeIdentifier,
                                                       bool isNetworkAccessAllowed,
                                                       bool overwriteExistingFile) override;
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize preferredThumbnailSize, qint64 resizeMode,
                                                           bool isNetworkAccessAllowed, bool useIconFallback,
                                                           double timeout) override;

  // The pixel size as stored in the file (no orientation applied): a video's first video track, a photo's first
  // image; 0 × 0 for other resource types and for files that cannot be read.
  QSizeF imageSize() const;
  // Keeps a size already read from the file by whoever made the resource, unless one was read before.
  void setImageSize(QSizeF size) const;

private:
  const QUrl m_url;
  const QString m_assetUuid;
  KLLibraryStorePtr m_libraryStore;
  PHAssetResourceType m_type;
  QString m_filename;
  QString m_typeIdentifier;
  mutable std::once_flag m_imageSizeOnce;
  mutable QSizeF m_imageSize{0, 0};
};

// The type identifier of a file name's extension among the data types; the generic data type for an extension the
// type table does not know, and for a name without one.
QString KLSimpleTypeIdentifierForURL(const QUrl &url);

// What a file name's extension says of the file: its type identifier (as above), whether that is a movie, and the
// media type of an asset of it. Worked out once per extension.
struct KLSimpleFileKind
{
  QString typeIdentifier;
  bool isMovie = false;
  PHAssetMediaType mediaType = PHAssetMediaTypeUnknown;
};
KLSimpleFileKind KLSimpleFileKindForURL(const QUrl &url);

} // namespace velmora
