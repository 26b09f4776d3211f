#pragma once

// The adjustment record of an edited photo (which editor made the edit, in which format, with the editor's own
// opaque bytes), read and written as a property list, and the asset resource that hands one out.

#include "librarystore/resources/KLAssetResource.h"

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace velmora {

class KLDecoder;

class KLAdjustmentData
{
public:
  KLAdjustmentData(QByteArray data, QString editorBundleID, QString formatIdentifier, QString formatVersion,
                   qint64 renderTypes, std::optional<QDateTime> adjustmentTimestamp, qint64 baseVersion);

  // From the adjustment values an older library keeps: "data" (bytes), "originator", "format" and
  // "formatVersion" (texts) are required, "renderTypes" is taken when it is an integer.
  static RLResult<KLAdjustmentData> fromRKAdjustmentDataValues(const QVariantMap &values);
  // The record that declares the file at `photoURL` an external edit; its data is the file's generation
  // identifier (see fileGenerationIdentifier), or a keyed archive of the null object when that cannot be read.
  static std::optional<KLAdjustmentData> externalEditDataForPhotoURL(const QUrl &photoURL);
  // Bytes that change whenever the file at the path is replaced and stay the same otherwise; none when the file
  // cannot be examined.
  static std::optional<QByteArray> fileGenerationIdentifier(const QString &path);

  // Any property-list format; the five required keys must be there.
  static RLResult<KLAdjustmentData> adjustmentDataFrom(const QByteArray &propertyList);
  static RLResult<KLAdjustmentData> adjustmentDataWithContentsOf(const QUrl &url);
  // As an XML property list, through a temporary file renamed over the destination, so a reader never sees half
  // a record.
  RLResult<> writeTo(const QUrl &url) const;
  RLResult<QByteArray> xmlPropertyList() const;

  static RLResult<KLAdjustmentData> decode(KLDecoder &decoder);
  // The keys in order; render types and timestamp only when present.
  QVariantMap encode() const;

  qint64 baseVersion() const { return m_baseVersion; }
  const QByteArray &data() const { return m_data; }
  const QString &editorBundleID() const { return m_editorBundleID; }
  const QString &formatIdentifier() const { return m_formatIdentifier; }
  const QString &formatVersion() const { return m_formatVersion; }
  std::optional<qint64> renderTypes() const { return m_renderTypes; }
  const std::optional<QDateTime> &adjustmentTimestamp() const { return m_adjustmentTimestamp; }

  // False only for the legacy editor's own format.
  bool supportedByPhotoKit() const;
  // For debugging only: the editor, format, version, render types and the data in hexadecimal.
  QString description() const;

  friend bool operator==(const KLAdjustmentData &, const KLAdjustmentData &) = default;

private:
  KLAdjustmentData() = default;

  qint64 m_baseVersion = 0;
  QByteArray m_data;
  QString m_editorBundleID;
  QString m_formatIdentifier;
  QString m_formatVersion;
  std::optional<qint64> m_renderTypes;
  std::optional<QDateTime> m_adjustmentTimestamp;
};

// One adjustment record as an asset resource named "AdjustmentData.plist", its bytes in memory. Keeps its store
// through a weak store proxy, so it never keeps a store alive.
class KLAdjustmentDataAssetResource final : public KLAssetResource
{
public:
  // Fails when the record cannot be encoded.
  static RLResult<std::shared_ptr<KLAdjustmentDataAssetResource>>
  make(const KLAdjustmentData &adjustmentData, QString assetUuid, const KLLibraryStorePtr &libraryStore);

  QString assetUuid() const override { return m_assetUuid; }
  PHAssetResourceType type() const override { return m_type; }
  void setType(PHAssetResourceType type) { m_type = type; }
  QString filename() const override { return m_filename; }
  void setFilename(QString filename) { m_filename = std::move(filename); }
  QString typeIdentifier() const override { return m_typeIdentifier; }
  void setTypeIdentifier(QString typeIdentifier) { m_typeIdentifier = std::move(typeIdentifier); }
  bool isLocallyAvailable() const override { return true; }
  qint64 dataSize() const override { return m_data.size(); }
  qint64 pixelWidth() const override { return m_pixelWidth; }
  void setPixelWidth(qint64 width) { m_pixelWidth = width; }
  qint64 pixelHeight() const override { return m_pixelHeight; }
  void setPixelHeight(qint64 height) { m_pixelHeight = height; }
  std::optional<QUrl> localFileURL() const override { return m_localFileURL; }
  void setLocalFileURL(std::optional<QUrl> url) { m_localFileURL = std::move(url); }
  QString description() const override;
  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }
  // The encoded record.
  const QByteArray &data() const { return m_data; }

  // The record's bytes in memory, or written to the destination (which is replaced only when allowed).
  KLAssetResourceDataProviderPtr resourceDataOperation(const std::optional<QUrl> &destinationURL,
                                                       const std::optional<QString> &typeIdentifier,
                                                       bool isNetworkAccessAllowed,
                                                       bool overwriteExistingFile) override;
  // A record has no picture: the operation fails, never yielding an image.
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize, qint64, bool, bool, double) override;

private:
  KLAdjustmentDataAssetResource(QString assetUuid, KLLibraryStorePtr libraryStore, QByteArray data);

  QString m_assetUuid;
  KLLibraryStorePtr m_libraryStore;
  QByteArray m_data;
  PHAssetResourceType m_type;
  QString m_filename;
  QString m_typeIdentifier;
  qint64 m_pixelWidth = 0;
  qint64 m_pixelHeight = 0;
  std::optional<QUrl> m_localFileURL;
};

} // namespace velmora
