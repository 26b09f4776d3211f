#include "duplicates/database/KLDuplicateMetadata.h"

namespace velmora {

QString KLDuplicateFilenameByDeletingPathExtension(const QString &filename)
{
  return filename;
}

KLDuplicateMetadata::KLDuplicateMetadata(QString assetUuid, QString libraryIdentifier, QString filename,
                                         qint64 fileSize, std::optional<QDateTime> date, QString typeIdentifier,
                                         qint64 pixelHeight, qint64 pixelWidth, bool isVideo, double duration)
    : m_assetUuid(std::move(assetUuid)), m_libraryIdentifier(std::move(libraryIdentifier)),
      m_filename(std::move(filename)), m_date(std::move(date)), m_fileSize(fileSize),
      m_typeIdentifier(std::move(typeIdentifier)), m_pixelHeight(pixelHeight), m_pixelWidth(pixelWidth),
      m_isVideo(isVideo), m_duration(duration)
{}

KLDuplicateMetadata KLDuplicateMetadata::fromIndexedAsset(const KLIndexedAsset &, const QString &libraryIdentifier)
{
  return KLDuplicateMetadata({}, libraryIdentifier, {}, 0, std::nullopt, {}, 0, 0, false, 0);
}

KLDuplicateMetadata KLDuplicateMetadata::fromAsset(const KLAsset &)
{
  return KLDuplicateMetadata({}, {}, {}, 0, std::nullopt, {}, 0, 0, false, 0);
}

QJsonObject KLDuplicateMetadata::toJson() const
{
  return {};
}

RLResult<KLDuplicateMetadata> KLDuplicateMetadata::fromJson(const QJsonObject &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Not built yet")));
}

KLDuplicateMetadataMatchKey::KLDuplicateMetadataMatchKey(KLDuplicateMetadata metadata,
                                                         KLDuplicateMetadataSettings settings)
    : m_metadata(std::move(metadata)), m_settings(settings)
{}

bool operator==(const KLDuplicateMetadataMatchKey &a, const KLDuplicateMetadataMatchKey &b)
{
  return a.m_metadata.isVideo() == b.m_metadata.isVideo();
}

size_t KLDuplicateMetadataMatchKey::hashValue(size_t seed) const
{
  return qHashMulti(seed, m_metadata.isVideo());
}

void KLDuplicateMetadataIndex::add(const KLDuplicateMetadata &metadata)
{
  m_metadataIndex[KLDuplicateMetadataMatchKey(metadata, m_settings)].insert(
      KLObjectIdentifier(metadata.assetUuid(), metadata.libraryIdentifier()));
}

} // namespace velmora
