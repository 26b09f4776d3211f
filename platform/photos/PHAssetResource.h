#pragma once

// The files of an asset (its original, the full-size render of an edit, adjustment data, the paired video of a
// live photo, the RAW of a RAW + JPEG pair) and the requests that read them.

#include "foundation/core/RLError.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace velmora {

class PHAssetResource
{
public:
  // In the order the library lists them: the original first.
  static QList<PHAssetResource> assetResourcesForAsset(const PHAsset &asset);

  PHAssetResourceType type() const { return m_type; }
  const QString &assetLocalIdentifier() const { return m_assetLocalIdentifier; }
  const QString &uniformTypeIdentifier() const { return m_uniformTypeIdentifier; }
  const QString &originalFilename() const { return m_originalFilename; }
  qint64 pixelWidth() const { return m_pixelWidth; }
  qint64 pixelHeight() const { return m_pixelHeight; }
  // Bytes as the library records them, or the file's size; 0 when neither is known.
  qint64 fileSize() const { return m_fileSize; }
  // The file is in the library (large or cloud-only originals may be missing).
  bool isLocallyAvailable() const;
  // Where the library keeps the file; empty when it has no place in the bundle (an original kept outside).
  const QString &privateFileURL() const { return m_fileURL; }
  // The fingerprint the library keeps for the file's content (empty when none).
  const QString &fingerprint() const { return m_fingerprint; }
  QString description() const;

private:
  friend struct photos_detail::Access;
  PHAssetResourceType m_type = PHAssetResourceTypePhoto;
  QString m_assetLocalIdentifier;
  QString m_uniformTypeIdentifier;
  QString m_originalFilename;
  QString m_fileURL;
  QString m_fingerprint;
  QString m_libraryPath;
  qint64 m_pixelWidth = 0;
  qint64 m_pixelHeight = 0;
  qint64 m_fileSize = 0;
};

struct PHAssetResourceRequestOptions
{
  bool networkAccessAllowed = false;
  // Called on a framework thread with the fraction read so far.
  std::function<void(double progress)> progressHandler;
};

// Reads resource files on framework threads. A missing file fails with PHPhotosErrorMissingResource; a file
// that is not a regular file, or lies outside the library, with PHPhotosErrorInvalidResource.
class PHAssetResourceManager
{
public:
  static PHAssetResourceManager &defaultManager();

  // The data in chunks of at most 1 MiB, then the completion (none on success; the cancellation error
  // PHPhotosErrorUserCancelled after cancelDataRequest). Nothing is called after the completion.
  PHAssetResourceDataRequestID
  requestDataForAssetResource(const PHAssetResource &resource, const PHAssetResourceRequestOptions &options,
                              std::function<void(const QByteArray &data)> dataReceivedHandler,
                              std::function<void(const RLError &error)> completionHandler);
  // Writes the file to `fileURL`, which must not exist (NSCocoaErrorDomain 516 otherwise). The file appears
  // complete or not at all: it is written under a temporary name and renamed.
  PHAssetResourceDataRequestID writeDataForAssetResource(const PHAssetResource &resource, const QString &fileURL,
                                                         const PHAssetResourceRequestOptions &options,
                                                         std::function<void(const RLError &error)> completionHandler);
  void cancelDataRequest(PHAssetResourceDataRequestID requestID);

private:
  PHAssetResourceManager() = default;
};

} // namespace velmora
