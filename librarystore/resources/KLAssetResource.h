#pragma once

// The protocol through which every part of the program sees one file of an asset, whatever store it comes from,
// and the placeholder of a file an asset should have and does not.

#include "librarystore/KLLibraryStoreTypes.h"
#include "platform/photos/PHAssetTypes.h"

#include "appfoundation/values/KLThumbnailSize.h"
#include "foundation/observation/RLObject.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace velmora {

class KLAssetResourceData;
class KLDimensions;
class RLOperation;

enum class KLAssetResourceAvailability { available, missing, noResource };

// What an operation that delivers a resource's bytes exposes once it ran (absent until it succeeded).
class KLAssetResourceDataProvider
{
public:
  virtual ~KLAssetResourceDataProvider() = default;
  // The operation itself, to start, run or await.
  virtual RLOperation &operation() = 0;
  virtual std::shared_ptr<KLAssetResourceData> assetResourceData() const = 0;
};
using KLAssetResourceDataProviderPtr = std::shared_ptr<KLAssetResourceDataProvider>;

// One file resource of an asset, of one of the photo framework's resource types.
class KLAssetResource : public RLDebugDictionary
{
public:
  ~KLAssetResource() override = default;

  // The uuid of the asset that owns the resource (may be a local identifier with "/" parts).
  virtual QString assetUuid() const = 0;
  virtual PHAssetResourceType type() const = 0;
  // With extension.
  virtual QString filename() const = 0;
  virtual QString typeIdentifier() const = 0;
  virtual bool isLocallyAvailable() const = 0;
  virtual qint64 dataSize() const = 0;
  // 0 when the store does not know them.
  virtual qint64 pixelWidth() const = 0;
  virtual qint64 pixelHeight() const = 0;
  virtual std::optional<QUrl> localFileURL() const = 0;
  // One line for logs.
  virtual QString description() const = 0;
  virtual KLLibraryStorePtr libraryStore() const = 0;
  // A not yet started operation that places the bytes at `destinationURL` (refusing an existing file unless
  // `overwriteExistingFile`), or without one delivers them in memory or points at the existing file.
  virtual KLAssetResourceDataProviderPtr resourceDataOperation(const std::optional<QUrl> &destinationURL,
                                                               const std::optional<QString> &typeIdentifier,
                                                               bool isNetworkAccessAllowed,
                                                               bool overwriteExistingFile) = 0;
  // A not yet started operation whose result is an image of the resource at about the preferred size; with
  // `useIconFallback` the file's icon when no image can be made.
  virtual std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                                   qint64 resizeMode, bool isNetworkAccessAllowed,
                                                                   bool useIconFallback, double timeout) = 0;

  // available when locally available, else missing (never noResource).
  KLAssetResourceAvailability availability() const
  {
    return isLocallyAvailable() ? KLAssetResourceAvailability::available : KLAssetResourceAvailability::missing;
  }
  // {"type", "filename", "isLocallyAvailable", "dataSize", and "localFileURL" when there is one}.
  QVariantMap defaultDebugDictionary() const;
  QVariantMap debugDictionary() const override { return defaultDebugDictionary(); }
  // resourceDataOperation with the resource's own type identifier.
  KLAssetResourceDataProviderPtr retrieveDataOperation(const std::optional<QUrl> &destinationURL,
                                                       bool isNetworkAccessAllowed, bool overwriteExistingFile);
  // The file name's extension, else the type's preferred one, else "jpg".
  QString preferredPathExtension() const;
  // "<width> × <height>"
  QString dimensionsString() const;
  KLDimensions dimensions() const;
  qint64 pixelCount() const { return pixelWidth() * pixelHeight(); }
  // True only when there is a local file URL and the store's file manager finds a file there.
  bool isLocalFileURLAvailable() const;
  // Where the file lies inside the library bundle of the resource's store (no "_4" for an alternate photo).
  std::optional<QUrl> photoKitFileURL() const;
};

// The placeholder of a resource whose file is missing. It keeps its store through a weak store proxy, so it never
// keeps a store alive.
class KLMissingAssetResource final : public KLAssetResource, public std::enable_shared_from_this<KLMissingAssetResource>
{
public:
  KLMissingAssetResource(PHAssetResourceType type, QString assetUuid, QString filename, QString typeIdentifier,
                         const KLLibraryStorePtr &libraryStore);
  // Audio for an audio asset, video for a video, photo for anything else.
  explicit KLMissingAssetResource(const KLAsset &asset);

  PHAssetResourceType type() const override { return m_type; }
  QString assetUuid() const override { return m_assetUuid; }
  QString filename() const override { return m_filename; }
  QString typeIdentifier() const override { return m_typeIdentifier; }
  bool isLocallyAvailable() const override { return false; }
  qint64 dataSize() const override { return 0; }
  qint64 pixelWidth() const override { return m_pixelWidth; }
  qint64 pixelHeight() const override { return m_pixelHeight; }
  void setPixelWidth(qint64 width) { m_pixelWidth = width; }
  void setPixelHeight(qint64 height) { m_pixelHeight = height; }
  std::optional<QUrl> localFileURL() const override { return std::nullopt; }
  QString description() const override;
  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }
  // Both ignore their arguments and hand out an operation that fails, naming the file.
  KLAssetResourceDataProviderPtr resourceDataOperation(const std::optional<QUrl> &, const std::optional<QString> &,
                                                       bool, bool) override;
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize, qint64, bool, bool, double) override;

private:
  PHAssetResourceType m_type;
  QString m_assetUuid;
  QString m_filename;
  QString m_typeIdentifier;
  KLLibraryStorePtr m_libraryStore;
  qint64 m_pixelWidth = 0;
  qint64 m_pixelHeight = 0;
};

} // namespace velmora
