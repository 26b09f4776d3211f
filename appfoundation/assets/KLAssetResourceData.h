#pragma once

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "appfoundation/values/KLAssetCount.h"
#include "foundation/core/RLResult.h"
#include "foundation/observation/RLObject.h"
#include "platform/photos/PHTypes.h"

#include <QByteArray>
#include <QUrl>

#include <optional>
#include <variant>

namespace velmora {

// Where a resource's bytes are: in memory or in a file.
struct KLAssetResourceStorage
{
  std::variant<QByteArray, QUrl> value;
  bool isFile() const { return std::holds_alternative<QUrl>(value); }
  // "url(<path>)" or "data(<n> bytes)".
  QString description() const;
};

// Coding-user-info keys of the coded form: the folder the coded form belongs to, and a fallback original file name.
inline const QString KLAssetDocumentURLKey = QStringLiteral("assetDocumentURLKey");
inline const QString KLOriginalFilenameKey = QStringLiteral("originalFilenameKey");

// One resource of a photo to be recreated in a library: where its bytes are, its photo-framework resource type
// (stored by its number), its file names, type identifier and how it is handed over.
class KLAssetResourceData : public RLObject
{
public:
  // A file-backed resource. `filename` defaults to the URL's last component; with a `documentURL` the storage is
  // that name inside that folder (when the name stays inside it). The type identifier defaults to the type of the
  // file on disk (absent when it cannot be told).
  KLAssetResourceData(const QUrl &url, PHAssetResourceType resourceType, const QString &originalFilename,
                      const std::optional<QString> &filename, bool useData,
                      const std::optional<QString> &uniformTypeIdentifier, const std::optional<QUrl> &documentURL);
  // A memory-backed resource: file name and original file name are both `originalFilename`.
  KLAssetResourceData(const QByteArray &data, PHAssetResourceType resourceType, const QString &originalFilename,
                      bool useData, const std::optional<QString> &uniformTypeIdentifier);
  RL_DECLARE_KEY_TABLE()

  const KLAssetResourceStorage &storage() const { return m_storage; }
  // Makes the resource file-backed at `url` (nothing is copied).
  void setStorageURL(const QUrl &url) { m_storage.value = url; }
  QString filename() const { return m_filename; }
  void setFilename(const QString &filename) { m_filename = filename; }
  QString originalFilename() const { return m_originalFilename; }
  void setOriginalFilename(const QString &name) { m_originalFilename = name; }
  PHAssetResourceType resourceType() const { return m_resourceType; }
  void setResourceType(PHAssetResourceType type) { m_resourceType = type; }
  KLBurstPickType burstPickType() const { return m_burstPickType; }
  void setBurstPickType(KLBurstPickType type) { m_burstPickType = type; }
  std::optional<QString> uniformTypeIdentifier() const { return m_uniformTypeIdentifier; }
  void setUniformTypeIdentifier(const std::optional<QString> &identifier) { m_uniformTypeIdentifier = identifier; }
  bool useData() const { return m_useData; }
  void setUseData(bool flag) { m_useData = flag; }
  bool moveFileURL() const { return m_moveFileURL; }
  void setMoveFileURL(bool flag) { m_moveFileURL = flag; }

  std::optional<QUrl> url() const;
  std::optional<QByteArray> data() const;
  // The file's size (0 when it cannot be read), or the number of bytes in memory.
  qint64 dataSize() const;
  // The URL of the file name inside `folder`; none when the name would lead outside it.
  std::optional<QUrl> url(const QUrl &folder) const;
  RLResult<QByteArray> readData() const;
  // Copies the file there (nothing when it is already there), or writes the bytes there and becomes file-backed.
  RLResult<> copyData(const QUrl &destination);

  // The coded form, a dictionary {"url", "filename", "originalFilename", "uniformTypeIdentifier" (left out when
  // absent), "resourceType", "useData", "moveFileURL"}; a memory-backed resource has none.
  RLResult<QVariantMap> encoded() const;
  // From the coded form. The move flag of a coded form is never taken: a file written by someone else must not make
  // the library move a user's file away. The type identifier may be absent.
  static RLResult<std::shared_ptr<KLAssetResourceData>> decode(KLDecoder &decoder);

  QString description() const override;

private:
  KLAssetResourceData() = default;
  KLAssetResourceStorage m_storage;
  QString m_filename;
  QString m_originalFilename;
  PHAssetResourceType m_resourceType = PHAssetResourceType(0);
  KLBurstPickType m_burstPickType;
  std::optional<QString> m_uniformTypeIdentifier;
  bool m_useData = false;
  bool m_moveFileURL = false;
};

using KLAssetResourceDataPtr = std::shared_ptr<KLAssetResourceData>;

template <>
struct KLDecodable<KLAssetResourceDataPtr>
{
  static RLResult<KLAssetResourceDataPtr> decode(KLDecoder &decoder) { return KLAssetResourceData::decode(decoder); }
};

} // namespace velmora
