/*
 * Describes an asset for metadata-based duplicate detection, built either from an indexed asset or
 * from a library asset, and stored to and read back from JSON. The filename is kept without its
 * last extension. KLDuplicateMetadataMatchKey pairs a metadata record with settings, and its
 * equality and hash use only the fields the settings switch on. KLDuplicateMetadataIndex then
 * buckets asset identifiers under such keys, so each bucket holds assets whose chosen fields
 * agree.
 */
#include "duplicates/database/KLDuplicateMetadata.h"

#include "foundation/core/RLReferenceDate.h"
#include "librarystore/index/KLIndexedAsset.h"
#include "librarystore/objects/KLAsset.h"

#include <QJsonValue>
#include <QTextBoundaryFinder>

namespace velmora {

namespace {

// The first `count` user-perceived characters, so an accent or an emoji is never cut in half.
QString firstCharacters(const QString &text, qint64 count)
{
  // The finder starts at position 0, and each toNextBoundary step moves past one grapheme.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qint64 taken = 0;
  while (taken < count) {
    // A name shorter than `count` graphemes is returned whole; a count of 0 never enters the loop
    // and gives an empty string.
    if (finder.toNextBoundary() < 0)
      return text;
    ++taken;
  }
  return text.left(finder.position());
}

QString nameToMatch(const KLDuplicateMetadata &metadata, const KLDuplicateMetadataSettings &settings)
{
  // A negative count cannot name a prefix; the whole name is compared then.
  const bool prefix = settings.filenameOnlyMatchPrefix && settings.filenameCharacterCount >= 0;
  // Lower-casing after taking the prefix makes the comparison ignore case: "IMG_0012" with a count
  // of 4 becomes "img_".
  return (prefix ? firstCharacters(metadata.filename(), settings.filenameCharacterCount) : metadata.filename())
      .toLower();
}

} // namespace

QString KLDuplicateFilenameByDeletingPathExtension(const QString &filename)
{
  // Only the last dot counts: "photo.edit.jpg" gives "photo.edit", "notes" stays unchanged, and
  // ".hidden" gives an empty string.
  const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? filename : filename.left(dot);
}

KLDuplicateMetadata::KLDuplicateMetadata(QString assetUuid, QString libraryIdentifier, QString filename,
                                         qint64 fileSize, std::optional<QDateTime> date, QString typeIdentifier,
                                         qint64 pixelHeight, qint64 pixelWidth, bool isVideo, double duration)
    : m_assetUuid(std::move(assetUuid)), m_libraryIdentifier(std::move(libraryIdentifier)),
      m_filename(std::move(filename)), m_date(std::move(date)), m_fileSize(fileSize),
      m_typeIdentifier(std::move(typeIdentifier)), m_pixelHeight(pixelHeight), m_pixelWidth(pixelWidth),
      m_isVideo(isVideo), m_duration(duration)
{}

KLDuplicateMetadata KLDuplicateMetadata::fromIndexedAsset(const KLIndexedAsset &indexedAsset,
                                                          const QString &libraryIdentifier)
{
  // The video flag comes from the media type, and a missing duration becomes 0.
  return KLDuplicateMetadata(
      indexedAsset.uuid, libraryIdentifier, KLDuplicateFilenameByDeletingPathExtension(indexedAsset.filename),
      indexedAsset.fileSize, indexedAsset.date, indexedAsset.typeIdentifier, indexedAsset.pixelHeight,
      indexedAsset.pixelWidth, indexedAsset.assetMediaType == PHAssetMediaTypeVideo, indexedAsset.duration.value_or(0));
}

KLDuplicateMetadata KLDuplicateMetadata::fromAsset(const KLAsset &asset)
{
  // Here the video flag comes from conformance to "public.movie" rather than a media type, and a
  // missing file size becomes 0.
  return KLDuplicateMetadata(asset.uuid(), asset.libraryIdentifier(),
                             KLDuplicateFilenameByDeletingPathExtension(asset.filename()), asset.fileSize().value_or(0),
                             asset.date(), asset.typeIdentifier(), asset.pixelHeight(), asset.pixelWidth(),
                             asset.conformsToUTI(QStringLiteral("public.movie")), asset.movieDuration());
}

QJsonObject KLDuplicateMetadata::toJson() const
{
  QJsonObject object;
  object.insert(QStringLiteral("assetUuid"), m_assetUuid);
  object.insert(QStringLiteral("libraryIdentifier"), m_libraryIdentifier);
  object.insert(QStringLiteral("filename"), m_filename);
  // Without a date the key is left out, which fromJson reads back as no date.
  if (m_date)
    object.insert(QStringLiteral("date"), RLReferenceSecondsFromDate(*m_date));
  object.insert(QStringLiteral("fileSize"), m_fileSize);
  object.insert(QStringLiteral("typeIdentifier"), m_typeIdentifier);
  object.insert(QStringLiteral("pixelHeight"), m_pixelHeight);
  object.insert(QStringLiteral("pixelWidth"), m_pixelWidth);
  object.insert(QStringLiteral("isVideo"), m_isVideo);
  object.insert(QStringLiteral("duration"), m_duration);
  return object;
}

RLResult<KLDuplicateMetadata> KLDuplicateMetadata::fromJson(const QJsonObject &object)
{
  // Keys are checked in list order, so the error names the first key that is missing or of the
  // wrong kind.
  const auto invalid = [](const char *key) {
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("Duplicate metadata key \"%1\" is missing or of another kind").arg(QLatin1String(key))));
  };
  for (const char *key : {"assetUuid", "libraryIdentifier", "filename", "typeIdentifier"})
    if (!object.value(QLatin1String(key)).isString())
      return invalid(key);
  for (const char *key : {"fileSize", "pixelHeight", "pixelWidth", "duration"})
    if (!object.value(QLatin1String(key)).isDouble())
      return invalid(key);
  if (!object.value(QStringLiteral("isVideo")).isBool())
    return invalid("isVideo");
  std::optional<QDateTime> date;
  const QJsonValue dateValue = object.value(QStringLiteral("date"));
  // An absent or null date means no date; anything else must be a number that
  // RLDateFromReferenceSeconds accepts, or the whole record fails.
  if (!dateValue.isUndefined() && !dateValue.isNull()) {
    if (!dateValue.isDouble() || !(date = RLDateFromReferenceSeconds(dateValue.toDouble())))
      return invalid("date");
  }
  return KLDuplicateMetadata(
      object.value(QStringLiteral("assetUuid")).toString(),
      object.value(QStringLiteral("libraryIdentifier")).toString(), object.value(QStringLiteral("filename")).toString(),
      object.value(QStringLiteral("fileSize")).toInteger(), date,
      object.value(QStringLiteral("typeIdentifier")).toString(),
      object.value(QStringLiteral("pixelHeight")).toInteger(), object.value(QStringLiteral("pixelWidth")).toInteger(),
      object.value(QStringLiteral("isVideo")).toBool(), object.value(QStringLiteral("duration")).toDouble());
}

KLDuplicateMetadataMatchKey::KLDuplicateMetadataMatchKey(KLDuplicateMetadata metadata,
                                                         KLDuplicateMetadataSettings settings)
    : m_metadata(std::move(metadata)), m_settings(settings), m_matchingName(nameToMatch(m_metadata, m_settings))
{}

bool operator==(const KLDuplicateMetadataMatchKey &a, const KLDuplicateMetadataMatchKey &b)
{
  const KLDuplicateMetadata &x = a.m_metadata;
  const KLDuplicateMetadata &y = b.m_metadata;
  // Only the left key's settings are read, so a comparison is only meaningful between keys made
  // with the same settings, as in one index.
  const KLDuplicateMetadataSettings &settings = a.m_settings;
  // Photos and videos never match, whatever the settings.
  if (x.isVideo() != y.isVideo())
    return false;
  if (settings.filenameMatch && a.m_matchingName != b.m_matchingName)
    return false;
  if (settings.dateMatch && x.date() != y.date())
    return false;
  // File size counts only inside the format check: with fileSizeMatch on and formatMatch off, two
  // different sizes still match.
  if (settings.formatMatch) {
    if (x.typeIdentifier() != y.typeIdentifier())
      return false;
    if (settings.fileSizeMatch && x.fileSize() != y.fileSize())
      return false;
  }
  if (settings.dimensionsMatch && (x.pixelWidth() != y.pixelWidth() || x.pixelHeight() != y.pixelHeight()))
    return false;
  return true;
}

size_t KLDuplicateMetadataMatchKey::hashValue(size_t seed) const
{
  // Hashing mixes in exactly the fields that equality compares, with the same nesting, so keys
  // that compare equal always get equal hashes.
  QtPrivate::QHashCombine combine;
  seed = combine(seed, m_metadata.isVideo());
  if (m_settings.filenameMatch)
    seed = combine(seed, m_matchingName);
  if (m_settings.dateMatch) {
    // The presence flag is mixed in first, so a key without a date and a key with a date hash from
    // different inputs.
    seed = combine(seed, m_metadata.date().has_value());
    if (m_metadata.date())
      seed = combine(seed, m_metadata.date()->toMSecsSinceEpoch());
  }
  if (m_settings.formatMatch) {
    seed = combine(seed, m_metadata.typeIdentifier());
    if (m_settings.fileSizeMatch)
      seed = combine(seed, m_metadata.fileSize());
  }
  if (m_settings.dimensionsMatch) {
    seed = combine(seed, m_metadata.pixelWidth());
    seed = combine(seed, m_metadata.pixelHeight());
  }
  return seed;
}

void KLDuplicateMetadataIndex::add(const KLDuplicateMetadata &metadata)
{
  // operator[] creates an empty set for a new key, and adding the same asset twice leaves its
  // bucket unchanged.
  m_metadataIndex[KLDuplicateMetadataMatchKey(metadata, m_settings)].insert(
      KLObjectIdentifier(metadata.assetUuid(), metadata.libraryIdentifier()));
}

} // namespace velmora
