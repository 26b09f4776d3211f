/*
 * Describes the photo framework's asset resource types and media types, and reads the identifiers
 * that pair the photo and the video of a live photo. A single table gives each resource type its
 * display text, one-letter code and default type identifier, and the lookups fall back to fixed
 * values for numbers the table lacks. Type identifiers are mapped to media types through the
 * shared uniform type table. KLAppleMakerNoteValue takes the maker-note bytes from the media
 * metadata reader and walks its entries with MakerNoteReader, which checks the bounds of every
 * read; the video side reads the content identifier from the video's metadata.
 */
#include "appfoundation/photokit/KLPhotoKitTypes.h"

#include "appfoundation/helpers/KLFoundationBundle.h"
#include "mediametadata/RLMediaMetadata.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QFile>

namespace velmora {

namespace {

// One row of kResourceTypes: the resource type, its display text, its one-letter code and the type
// identifier to assume when nothing better is known.
struct ResourceTypeEntry
{
  PHAssetResourceType type;
  const char *description;
  const char *shortChar;
  const char *typeIdentifier;
};

// Searched from the top by entryFor. The photo proxy has a row even though
// KLAssetResourceTypeAllCases leaves it out, and its letter "x" is the same as the fallback for
// unknown numbers.
constexpr ResourceTypeEntry kResourceTypes[] = {
    {PHAssetResourceTypePhoto, "Photo", "p", "public.jpeg"},
    {PHAssetResourceTypeVideo, "Video", "v", "com.apple.quicktime-movie"},
    {PHAssetResourceTypeAudio, "Audio", "a", "com.microsoft.waveform-audio"},
    {PHAssetResourceTypeAlternatePhoto, "Alternate Photo", "t", "public.camera-raw-image"},
    {PHAssetResourceTypeFullSizePhoto, "Full Size Photo", "P", "public.jpeg"},
    {PHAssetResourceTypeFullSizeVideo, "Full Size Video", "V", "com.apple.quicktime-movie"},
    {PHAssetResourceTypeAdjustmentData, "Adjustment Data", "j", "com.apple.xml-property-list"},
    {PHAssetResourceTypeAdjustmentBasePhoto, "Adjustment Base Photo", "b", "public.jpeg"},
    {PHAssetResourceTypePairedVideo, "Paired Video", "l", "com.apple.quicktime-movie"},
    {PHAssetResourceTypeFullSizePairedVideo, "Full Size Paired Video", "L", "com.apple.quicktime-movie"},
    {PHAssetResourceTypeAdjustmentBasePairedVideo, "Adjustment Base Paired Video", "B", "com.apple.quicktime-movie"},
    {PHAssetResourceTypeAdjustmentBaseVideo, "Adjustment Base Video", "S", "com.apple.quicktime-movie"},
    {PHAssetResourceTypePhotoProxy, "Photo Proxy", "x", "public.jpeg"},
};

// Returns null for a number with no row, so each caller can choose its own fallback text.
const ResourceTypeEntry *entryFor(PHAssetResourceType type)
{
  for (const ResourceTypeEntry &entry : kResourceTypes) {
    if (entry.type == type)
      return &entry;
  }
  return nullptr;
}

// A bounded reader of the maker note's bytes in its byte order.
class MakerNoteReader
{
public:
  MakerNoteReader(const QByteArray &bytes, bool bigEndian) : m_bytes(bytes), m_bigEndian(bigEndian) {}
  // Returns none unless all `width` bytes lie inside the note, so a short or corrupt note is never
  // read past its end. The bounds test subtracts from the size rather than adding to the offset,
  // so a huge offset cannot overflow. Bytes are shifted in from the most significant end: the
  // bytes 01 02 give 0x0102 in big-endian order, and 0x0201 in little-endian order, because the
  // index then starts at the last byte.
  std::optional<quint32> read(qsizetype offset, int width) const
  {
    if (offset < 0 || width > 4 || offset > m_bytes.size() - width)
      return std::nullopt;
    quint32 value = 0;
    for (int i = 0; i < width; ++i) {
      const quint32 byte = quint8(m_bytes.at(offset + (m_bigEndian ? i : width - 1 - i)));
      value = (value << 8) | byte;
    }
    return value;
  }
  const QByteArray &bytes() const { return m_bytes; }

private:
  QByteArray m_bytes;
  bool m_bigEndian;
};

// The raw bytes of the photo's maker note, when exiv2 finds one it leaves undecoded.
std::optional<QByteArray> makerNoteBytes(const QString &path)
{
  // An empty maker note is treated the same as no maker note.
  const auto read = RLReadMediaMetadata(path, RLMediaKind::Image);
  if (!read || read->makerNote.isEmpty())
    return std::nullopt;
  return read->makerNote;
}

} // namespace

const QList<PHAssetResourceType> &KLAssetResourceTypeAllCases()
{
  // A new resource type added to kResourceTypes is missing from this list until it is added here
  // as well.
  static const QList<PHAssetResourceType> all = {PHAssetResourceTypePhoto,
                                                 PHAssetResourceTypeFullSizePhoto,
                                                 PHAssetResourceTypeAdjustmentData,
                                                 PHAssetResourceTypeAdjustmentBasePhoto,
                                                 PHAssetResourceTypeAlternatePhoto,
                                                 PHAssetResourceTypePairedVideo,
                                                 PHAssetResourceTypeFullSizePairedVideo,
                                                 PHAssetResourceTypeAdjustmentBasePairedVideo,
                                                 PHAssetResourceTypeVideo,
                                                 PHAssetResourceTypeFullSizeVideo,
                                                 PHAssetResourceTypeAdjustmentBaseVideo,
                                                 PHAssetResourceTypeAudio};
  return all;
}

QString KLAssetResourceTypeDescription(PHAssetResourceType resourceType)
{
  if (const ResourceTypeEntry *entry = entryFor(resourceType))
    return QString::fromLatin1(entry->description);
  // An unknown number stays visible in the text, e.g. "Asset resource type 42".
  return QStringLiteral("Asset resource type %1").arg(qint64(resourceType));
}

QString KLAssetResourceTypeShortChar(PHAssetResourceType resourceType)
{
  const ResourceTypeEntry *entry = entryFor(resourceType);
  return QString::fromLatin1(entry ? entry->shortChar : "x");
}

QString KLAssetResourceTypeDefaultTypeIdentifier(PHAssetResourceType resourceType)
{
  const ResourceTypeEntry *entry = entryFor(resourceType);
  return QString::fromLatin1(entry ? entry->typeIdentifier : "public.jpeg");
}

PHAssetMediaType KLAssetMediaTypeForTypeIdentifier(const QString &typeIdentifier)
{
  const UniformTypeTable &types = UniformTypeTable::shared();
  // The first test that matches wins. A PDF counts as an image, and a type that conforms to none
  // of the three parents gives unknown.
  if (types.conforms(typeIdentifier, QStringLiteral("public.image")) ||
      types.conforms(typeIdentifier, QStringLiteral("com.adobe.pdf")))
    return PHAssetMediaTypeImage;
  if (types.conforms(typeIdentifier, QStringLiteral("public.movie")))
    return PHAssetMediaTypeVideo;
  if (types.conforms(typeIdentifier, QStringLiteral("public.audio")))
    return PHAssetMediaTypeAudio;
  return PHAssetMediaTypeUnknown;
}

PHAssetResourceType KLAssetMediaTypeDefaultAssetResourceType(PHAssetMediaType assetMediaType)
{
  if (assetMediaType == PHAssetMediaTypeAudio)
    return PHAssetResourceTypeAudio;
  if (assetMediaType == PHAssetMediaTypeVideo)
    return PHAssetResourceTypeVideo;
  // Any media type other than audio or video, unknown included, falls back to the photo resource.
  return PHAssetResourceTypePhoto;
}

PHAssetResourceType KLAssetMediaTypeDefaultFullSizeAssetResourceType(PHAssetMediaType assetMediaType)
{
  return assetMediaType == PHAssetMediaTypeVideo ? PHAssetResourceTypeFullSizeVideo : PHAssetResourceTypeFullSizePhoto;
}

QString KLAssetMediaTypeLocalizedName(PHAssetMediaType assetMediaType)
{
  static const char *const keys[] = {"unknown", "photo", "video", "audio"};
  // The keys are indexed by the media type's number, so any value outside 0 to 3 uses "unknown"
  // instead of reading past the array.
  const char *key = assetMediaType >= 0 && assetMediaType <= 3 ? keys[assetMediaType] : keys[0];
  return KLFoundationLocalizedString(QString::fromLatin1(key), QStringLiteral("Asset media type name"));
}

std::optional<QVariant> KLAppleMakerNoteValue(const QString &path, quint16 tag)
{
  const std::optional<QByteArray> bytes = makerNoteBytes(path);
  // "Apple iOS", a NUL, a version word, the byte order, then the entries; offsets count from the note's start.
  if (!bytes || bytes->size() < 16 || !bytes->startsWith("Apple iOS"))
    return std::nullopt;
  // Bytes 12 and 13 give the byte order in the TIFF convention: "MM" is big-endian and "II" is
  // little-endian. Anything else means the note cannot be read.
  const QByteArray order = bytes->mid(12, 2);
  if (order != "MM" && order != "II")
    return std::nullopt;
  const MakerNoteReader reader(*bytes, order == "MM");
  // The entry count is a 2-byte word at offset 14. It is checked only through the bounds of each
  // entry read that follows.
  const std::optional<quint32> count = reader.read(14, 2);
  if (!count)
    return std::nullopt;
  for (quint32 index = 0; index < *count; ++index) {
    // Each entry is 12 bytes from offset 16: a 2-byte tag, a 2-byte type, a 4-byte value count,
    // then 4 bytes that hold either the value or a pointer to it. For example, entry 2 starts at
    // 16 + 2 × 12 = 40.
    const qsizetype entry = 16 + qsizetype(index) * 12;
    const auto entryTag = reader.read(entry, 2);
    const auto type = reader.read(entry + 2, 2);
    const auto valueCount = reader.read(entry + 4, 4);
    // If an entry is cut off by the end of the note, the search stops with none instead of
    // skipping that entry.
    if (!entryTag || !type || !valueCount)
      return std::nullopt;
    if (*entryTag != tag)
      continue;
    if (*type == 2) { // ASCII
      const qsizetype length = qsizetype(*valueCount);
      qsizetype offset = entry + 8;
      // A text longer than the 4-byte field is stored elsewhere, and the field then holds its
      // offset, counted from the start of the note.
      if (length > 4) {
        const auto pointer = reader.read(entry + 8, 4);
        if (!pointer)
          return std::nullopt;
        offset = qsizetype(*pointer);
      }
      // The same overflow-free range check as in the reader, applied to the whole text.
      if (offset < 0 || length < 0 || offset > bytes->size() - length)
        return std::nullopt;
      QByteArray text = bytes->mid(offset, length);
      // The text ends at its first NUL, so the terminator and any padding are dropped.
      const qsizetype end = text.indexOf('\0');
      if (end >= 0)
        text.truncate(end);
      return QVariant(QString::fromUtf8(text));
    }
    if ((*type == 3 || *type == 8) && *valueCount == 1) { // a short
      const auto value = reader.read(entry + 8, 2);
      // TIFF type 8 is a signed short, so 0xFFFF becomes -1. Type 3 stays unsigned, so 0xFFFF
      // becomes 65535.
      return value ? std::optional<QVariant>(QVariant::fromValue(qint64(*type == 8 ? qint16(*value) : *value)))
                   : std::nullopt;
    }
    if ((*type == 4 || *type == 9) && *valueCount == 1) { // a long
      const auto value = reader.read(entry + 8, 4);
      // Type 9 is a signed long: 0xFFFFFFFF becomes -1. With type 4 it becomes 4294967295.
      return value ? std::optional<QVariant>(QVariant::fromValue(qint64(*type == 9 ? qint32(*value) : *value)))
                   : std::nullopt;
    }
    // The first entry with the requested tag decides the result, so a later entry with the same
    // tag is never looked at.
    return std::nullopt; // an entry of another kind has no value here
  }
  return std::nullopt;
}

std::optional<QString> KLMediaGroupIDForPhoto(const QString &path)
{
  const std::optional<QVariant> value = KLAppleMakerNoteValue(path, 17);
  // A numeric value under entry 17 gives none, as does a missing entry.
  if (!value || value->typeId() != QMetaType::QString)
    return std::nullopt;
  return value->toString();
}

std::optional<QString> KLMediaGroupIDForVideo(const QString &path)
{
  // An empty content identifier is treated as missing, the same as a failed read.
  const auto read = RLReadMediaMetadata(path, RLMediaKind::Video);
  if (!read || read->contentIdentifier.isEmpty())
    return std::nullopt;
  return read->contentIdentifier;
}

} // namespace velmora
