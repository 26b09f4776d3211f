#pragma once

// Metadata matching: two photos or videos are duplicates when the chosen pieces of their metadata agree (file name
// or its first characters, date, format and size, pixel dimensions).

#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "foundation/core/RLResult.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

class KLAsset;
struct KLIndexedAsset;

// The name without its extension: the last dot and everything after it go; a name without a dot is unchanged.
QString KLDuplicateFilenameByDeletingPathExtension(const QString &filename);

// One item as metadata matching sees it.
class KLDuplicateMetadata
{
public:
  KLDuplicateMetadata(QString assetUuid, QString libraryIdentifier, QString filename, qint64 fileSize,
                      std::optional<QDateTime> date, QString typeIdentifier, qint64 pixelHeight, qint64 pixelWidth,
                      bool isVideo, double duration);
  // From a row of a library's search index and that library's identifier.
  static KLDuplicateMetadata fromIndexedAsset(const KLIndexedAsset &indexedAsset, const QString &libraryIdentifier);
  // From a store asset.
  static KLDuplicateMetadata fromAsset(const KLAsset &asset);

  const QString &assetUuid() const { return m_assetUuid; }
  const QString &libraryIdentifier() const { return m_libraryIdentifier; }
  const QString &filename() const { return m_filename; }
  const std::optional<QDateTime> &date() const { return m_date; }
  qint64 fileSize() const { return m_fileSize; }
  const QString &typeIdentifier() const { return m_typeIdentifier; }
  qint64 pixelHeight() const { return m_pixelHeight; }
  qint64 pixelWidth() const { return m_pixelWidth; }
  bool isVideo() const { return m_isVideo; }
  double duration() const { return m_duration; }

  // The ten keys in field order; "date" only when present (seconds since 2001-01-01 00:00 UTC).
  QJsonObject toJson() const;
  static RLResult<KLDuplicateMetadata> fromJson(const QJsonObject &object);

  friend bool operator==(const KLDuplicateMetadata &, const KLDuplicateMetadata &) = default;

private:
  QString m_assetUuid;
  QString m_libraryIdentifier;
  QString m_filename;
  std::optional<QDateTime> m_date;
  qint64 m_fileSize = 0;
  QString m_typeIdentifier;
  qint64 m_pixelHeight = 0;
  qint64 m_pixelWidth = 0;
  bool m_isVideo = false;
  double m_duration = 0;
};

// A key whose equality follows the settings: the criteria of the left key's settings apply; the uuid, the library
// and the duration never take part, and a photo never equals a video.
class KLDuplicateMetadataMatchKey
{
public:
  KLDuplicateMetadataMatchKey(KLDuplicateMetadata metadata, KLDuplicateMetadataSettings settings);
  const KLDuplicateMetadata &metadata() const { return m_metadata; }
  const KLDuplicateMetadataSettings &settings() const { return m_settings; }
  // The file name, cut to its first characters when only a prefix counts, lower-cased.
  const QString &matchingName() const { return m_matchingName; }

  friend bool operator==(const KLDuplicateMetadataMatchKey &a, const KLDuplicateMetadataMatchKey &b);
  // Fed in the order of the equality tests, so equal keys with the same settings hash equally.
  size_t hashValue(size_t seed) const;
  friend size_t qHash(const KLDuplicateMetadataMatchKey &key, size_t seed = 0) { return key.hashValue(seed); }

private:
  KLDuplicateMetadata m_metadata;
  KLDuplicateMetadataSettings m_settings;
  QString m_matchingName;
};

// The identifiers of all items, filed under their keys.
class KLDuplicateMetadataIndex
{
public:
  explicit KLDuplicateMetadataIndex(KLDuplicateMetadataSettings settings) : m_settings(settings) {}
  const KLDuplicateMetadataSettings &settings() const { return m_settings; }
  const QHash<KLDuplicateMetadataMatchKey, QSet<KLObjectIdentifier>> &metadataIndex() const { return m_metadataIndex; }

  void add(const KLDuplicateMetadata &metadata);

private:
  QHash<KLDuplicateMetadataMatchKey, QSet<KLObjectIdentifier>> m_metadataIndex;
  KLDuplicateMetadataSettings m_settings;
};

} // namespace velmora
