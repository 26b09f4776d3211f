/*
 * Holds an asset's adjustment record, meaning editing data plus the editor, format and version
 * that wrote it. Records are read from property lists, through a keyed decoder, or built for
 * external edits. Decoding requires the base version, the data and the three texts, and takes
 * render types and timestamp only when present. Encoding writes the optional keys only when set,
 * so the two mirror each other. The resource class serves the record's XML bytes as an in-memory
 * resource and refuses thumbnails.
 */
#include "librarystore/media/KLAdjustmentData.h"

#include "librarystore/media/KLLoadMediaOperation.h"
#include "librarystore/media/KLResourceDataOperations.h"
#include "librarystore/store/KLWeakLibraryStore.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "foundation/core/RLVariantTypes.h"
#include "foundation/defaults/RLFormatter.h"
#include "foundation/files/RLFileManager.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QFile>
#include <QtEndian>

#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

namespace velmora {

namespace {

// Keys of the record in its property list form, shared by decode, encode and description.
const QString kBaseVersion = QStringLiteral("adjustmentBaseVersion");
const QString kData = QStringLiteral("adjustmentData");
const QString kEditorBundleID = QStringLiteral("adjustmentEditorBundleID");
const QString kFormatIdentifier = QStringLiteral("adjustmentFormatIdentifier");
const QString kFormatVersion = QStringLiteral("adjustmentFormatVersion");
const QString kRenderTypes = QStringLiteral("adjustmentRenderTypes");
const QString kTimestamp = QStringLiteral("adjustmentTimestamp");

// An integer of the signed 64-bit range (not a Boolean, not a real number).
bool holdsInteger(const QVariant &value)
{
  const int type = value.metaType().id();
  if (!RLIsIntegerTypeId(type))
    return false;
  // Unsigned values are accepted only up to the signed maximum: 2^63 - 1 passes, 2^63 does not.
  return !RLIsUnsignedIntegerTypeId(type) || value.toULongLong() <= quint64(std::numeric_limits<qint64>::max());
}

// The text of a value found under a key in an error message; "null" when there is none.
QString foundText(const QVariant &value)
{
  return value.isValid() ? RLFormatDescription(value) : QStringLiteral("null");
}

// A keyed archive of the null object, as the secure archiver writes it (references in their XML form).
std::optional<QByteArray> nullObjectArchive()
{
  // A reference to the archive's object at the given index in the $objects list.
  const auto uid = [](qint64 index) { return QVariantMap{{QStringLiteral("CF$UID"), index}}; };
  // Three objects: the null marker, the root instance whose class is the third entry, and that
  // class's name and class chain.
  const QVariantMap archive{
      {QStringLiteral("$version"), qint64(100000)},
      {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
      {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(1)}}},
      {QStringLiteral("$objects"),
       QVariantList{QStringLiteral("$null"), QVariantMap{{QStringLiteral("$class"), uid(2)}},
                    QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSNull")},
                                {QStringLiteral("$classes"),
                                 QVariantList{QStringLiteral("NSNull"), QStringLiteral("NSObject")}}}}}};
  RLResult<QByteArray> data = RLPropertyList::dataFromValue(archive, RLPropertyListFormat::XML);
  // A failure to serialize gives no archive.
  return data ? std::optional<QByteArray>(*data) : std::nullopt;
}

class KLAdjustmentDataThumbnailOperation final : public KLLoadMediaOperation
{
public:
  KLAdjustmentDataThumbnailOperation() : KLLoadMediaOperation("KLAdjustmentDataThumbnailOperation") {}
  KLLoadableMediaContent perform() override
  {
    // Adjustment data has no image, so any thumbnail request fails when performed.
    throw RLErrorException(
        RLError::errorWithDescription(QStringLiteral("Tried to retrieve thumbnail for adjustment data")));
  }
};

} // namespace

KLAdjustmentData::KLAdjustmentData(QByteArray data, QString editorBundleID, QString formatIdentifier,
                                   QString formatVersion, qint64 renderTypes,
                                   std::optional<QDateTime> adjustmentTimestamp, qint64 baseVersion)
    : m_baseVersion(baseVersion), m_data(std::move(data)), m_editorBundleID(std::move(editorBundleID)),
      m_formatIdentifier(std::move(formatIdentifier)), m_formatVersion(std::move(formatVersion)),
      m_renderTypes(renderTypes), m_adjustmentTimestamp(std::move(adjustmentTimestamp))
{}

RLResult<KLAdjustmentData> KLAdjustmentData::fromRKAdjustmentDataValues(const QVariantMap &values)
{
  // Each check reports the first key whose value has the wrong type, quoting what was found there.
  const auto invalid = [&](const QString &what, const QString &key) {
    return RLFailure(RLError::errorWithDescription(what + foundText(values.value(key))));
  };
  const auto isText = [&](const QString &key) { return values.value(key).metaType().id() == QMetaType::QString; };
  KLAdjustmentData record;
  // Types are checked exactly: a string in place of bytes, or bytes in place of a string, is
  // rejected.
  if (values.value(QStringLiteral("data")).metaType().id() != QMetaType::QByteArray)
    return invalid(QStringLiteral("Invalid adjustment data "), QStringLiteral("data"));
  record.m_data = values.value(QStringLiteral("data")).toByteArray();
  if (!isText(QStringLiteral("originator")))
    return invalid(QStringLiteral("Invalid editor bundle ID "), QStringLiteral("originator"));
  record.m_editorBundleID = values.value(QStringLiteral("originator")).toString();
  if (!isText(QStringLiteral("format")))
    return invalid(QStringLiteral("Invalid format identifier "), QStringLiteral("format"));
  record.m_formatIdentifier = values.value(QStringLiteral("format")).toString();
  if (!isText(QStringLiteral("formatVersion")))
    return invalid(QStringLiteral("Invalid format version "), QStringLiteral("formatVersion"));
  record.m_formatVersion = values.value(QStringLiteral("formatVersion")).toString();
  // Render types are optional, and an absent or non-integer value is ignored rather than failing.
  // The base version and timestamp are not read from these values at all.
  if (const QVariant renderTypes = values.value(QStringLiteral("renderTypes")); holdsInteger(renderTypes))
    record.m_renderTypes = renderTypes.toLongLong();
  return record;
}

std::optional<QByteArray> KLAdjustmentData::fileGenerationIdentifier(const QString &path)
{
  struct statx info = {};
  // A file that cannot be examined gives no identifier.
  if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT,
              STATX_INO | STATX_BTIME | STATX_CTIME, &info) != 0)
    return std::nullopt;
  // Device and inode name the file object; the mark tells a new object that got a reused inode number apart: the
  // file system's generation where it keeps one, else the birth time, else the change time.
  char kind = 'c';
  // Nanoseconds since the epoch: a change time of 5 s and 7 ns gives 5000000007.
  quint64 mark = quint64(info.stx_ctime.tv_sec) * 1000000000u + info.stx_ctime.tv_nsec;
  // A generation of zero counts as none.
  if (const quint32 generation = RLFileManager::defaultManager().rl_objectIDAtPath(path, true).generation) {
    // The kind byte records which source the mark came from.
    kind = 'g';
    mark = generation;
  } else if (info.stx_mask & STATX_BTIME) {
    kind = 'b';
    mark = quint64(info.stx_btime.tv_sec) * 1000000000u + info.stx_btime.tv_nsec;
  }
  // 25 bytes, each number 8 bytes little-endian: the device (major in the high half, minor in the
  // low), the inode, the kind letter, then the mark.
  QByteArray bytes;
  const auto append = [&bytes](quint64 value) {
    // Little-endian bytes make the identifier the same on any host.
    const quint64 little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&little), sizeof little);
  };
  append((quint64(info.stx_dev_major) << 32) | info.stx_dev_minor);
  append(info.stx_ino);
  bytes.append(kind);
  append(mark);
  return bytes;
}

std::optional<KLAdjustmentData> KLAdjustmentData::externalEditDataForPhotoURL(const QUrl &photoURL)
{
  std::optional<QByteArray> data = fileGenerationIdentifier(photoURL.toLocalFile());
  // A file without an identifier falls back to the archive of the null object; only when that also
  // fails is there no record.
  if (!data)
    data = nullObjectArchive();
  if (!data)
    return std::nullopt;
  // Marked as an external edit with format version 1, render types 0, base version 0 and the
  // current time.
  return KLAdjustmentData(*data, QStringLiteral("com.apple.Photos"), QStringLiteral("com.apple.Photos.externalEdit"),
                          QStringLiteral("1"), 0, QDateTime::currentDateTimeUtc(), 0);
}

RLResult<KLAdjustmentData> KLAdjustmentData::decode(KLDecoder &decoder)
{
  auto container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  KLAdjustmentData record;
  // Each required field stops decoding at its first failure and returns that failure.
  auto baseVersion = container->decode<qint64>(kBaseVersion);
  if (!baseVersion)
    return RLFailure(baseVersion.error());
  record.m_baseVersion = *baseVersion;
  // Read as a plain value so that a wrong type can be reported with what was actually found.
  auto data = container->decode<QVariant>(kData);
  if (!data)
    return RLFailure(data.error());
  if (data->metaType().id() != QMetaType::QByteArray)
    return RLFailure(kl_coding_detail::decodingError(
        QStringLiteral("Expected to decode Data but found %1 instead.").arg(foundText(*data))));
  record.m_data = data->toByteArray();
  // The three required texts, each written through a pointer to its member.
  for (auto [key, field] :
       {std::pair{kEditorBundleID, &record.m_editorBundleID}, std::pair{kFormatIdentifier, &record.m_formatIdentifier},
        std::pair{kFormatVersion, &record.m_formatVersion}}) {
    auto text = container->decode<QString>(key);
    if (!text)
      return RLFailure(text.error());
    *field = *text;
  }
  // A missing key gives an empty value; only a value that is present but cannot be decoded fails.
  auto renderTypes = container->decodeIfPresent<qint64>(kRenderTypes);
  if (!renderTypes)
    return RLFailure(renderTypes.error());
  record.m_renderTypes = *renderTypes;
  auto timestamp = container->decodeIfPresent<QDateTime>(kTimestamp);
  if (!timestamp)
    return RLFailure(timestamp.error());
  record.m_adjustmentTimestamp = *timestamp;
  return record;
}

QVariantMap KLAdjustmentData::encode() const
{
  // The base version, the data and the three texts are always written.
  QVariantMap values{{kBaseVersion, m_baseVersion},
                     {kData, m_data},
                     {kEditorBundleID, m_editorBundleID},
                     {kFormatIdentifier, m_formatIdentifier},
                     {kFormatVersion, m_formatVersion}};
  // Optional members are written only when set, so decoding the result gives back the same absent
  // values.
  if (m_renderTypes)
    values.insert(kRenderTypes, *m_renderTypes);
  if (m_adjustmentTimestamp)
    values.insert(kTimestamp, *m_adjustmentTimestamp);
  return values;
}

RLResult<KLAdjustmentData> KLAdjustmentData::adjustmentDataFrom(const QByteArray &propertyList)
{
  RLResult<QVariant> value = RLPropertyList::valueFromData(propertyList);
  if (!value)
    return RLFailure(value.error());
  // The top level must be a dictionary before it is decoded as a record.
  if (value->metaType().id() != QMetaType::QVariantMap)
    return RLFailure(kl_coding_detail::decodingError(
        QStringLiteral("Expected to decode Dictionary but found %1 instead.").arg(foundText(*value))));
  return KLDictionaryDecoder().decode<KLAdjustmentData>(value->toMap());
}

RLResult<KLAdjustmentData> KLAdjustmentData::adjustmentDataWithContentsOf(const QUrl &url)
{
  // The file is read whole, then parsed as for in-memory data.
  RLResult<QByteArray> bytes = RLPropertyList::readFileData(url.toLocalFile());
  if (!bytes)
    return RLFailure(bytes.error());
  return adjustmentDataFrom(*bytes);
}

RLResult<QByteArray> KLAdjustmentData::xmlPropertyList() const
{
  // The same encoding as writeTo, kept in memory.
  return RLPropertyList::dataFromValue(encode(), RLPropertyListFormat::XML);
}

RLResult<> KLAdjustmentData::writeTo(const QUrl &url) const
{
  // Written as XML with mode 0644: readable by all, writable by the owner.
  return RLPropertyList::writeFile(encode(), url.toLocalFile(), RLPropertyListFormat::XML, 0644);
}

bool KLAdjustmentData::supportedByPhotoKit() const
{
  // False only for one editor and format pair; every other record counts as supported.
  return !(m_editorBundleID == QLatin1String("com.apple.OSX.legacy") &&
           m_formatIdentifier == QLatin1String("com.apple.photo"));
}

QString KLAdjustmentData::description() const
{
  const auto member = [](const QString &key, const QString &value) {
    return QLatin1Char('"') + key + QStringLiteral("\": \"") + value + QLatin1Char('"');
  };
  // Shows the address, the three texts, the render types (nil when absent) and the data in hex;
  // the base version and timestamp are left out.
  return QStringLiteral("<KLAdjustmentData: 0x%1>: {").arg(quintptr(this), 0, 16) +
         QStringList{member(kEditorBundleID, m_editorBundleID), member(kFormatIdentifier, m_formatIdentifier),
                     member(kFormatVersion, m_formatVersion),
                     member(kRenderTypes, m_renderTypes ? QString::number(*m_renderTypes) : QStringLiteral("nil")),
                     member(kData, QString::fromLatin1(m_data.toHex()))}
             .join(QStringLiteral(", ")) +
         QLatin1Char('}');
}

RLResult<std::shared_ptr<KLAdjustmentDataAssetResource>>
KLAdjustmentDataAssetResource::make(const KLAdjustmentData &adjustmentData, QString assetUuid,
                                    const KLLibraryStorePtr &libraryStore)
{
  // Serialized once, up front: a record that cannot be written as a property list gives no
  // resource.
  RLResult<QByteArray> data = adjustmentData.xmlPropertyList();
  if (!data)
    return RLFailure(data.error());
  return std::shared_ptr<KLAdjustmentDataAssetResource>(
      new KLAdjustmentDataAssetResource(std::move(assetUuid), libraryStore, std::move(*data)));
}

KLAdjustmentDataAssetResource::KLAdjustmentDataAssetResource(QString assetUuid, KLLibraryStorePtr libraryStore,
                                                             QByteArray data)
    : m_assetUuid(std::move(assetUuid)), m_data(std::move(data)), m_type(PHAssetResourceTypeAdjustmentData),
      m_filename(QStringLiteral("AdjustmentData.plist")), m_typeIdentifier(QStringLiteral("com.apple.property-list"))
{
  // The store is held through a weak wrapper, reused when it already is one; a null store leaves
  // none.
  if (std::dynamic_pointer_cast<KLWeakLibraryStore>(libraryStore))
    m_libraryStore = std::move(libraryStore);
  else if (libraryStore)
    m_libraryStore = KLWeakLibraryStore::make(libraryStore);
}

QString KLAdjustmentDataAssetResource::description() const
{
  return QStringLiteral("<KLAdjustmentDataAssetResource: 0x%1>").arg(quintptr(this), 0, 16);
}

KLAssetResourceDataProviderPtr
KLAdjustmentDataAssetResource::resourceDataOperation(const std::optional<QUrl> &destinationURL,
                                                     const std::optional<QString> &, bool, bool overwriteExistingFile)
{
  // The overwrite flag is passed on: an existing destination is replaced only when the caller allowed it.
  return std::make_shared<KLMemoryResourceDataOperaton>(m_data, m_filename, PHAssetResourceTypeAdjustmentData,
                                                        destinationURL, std::nullopt, overwriteExistingFile);
}

std::shared_ptr<KLLoadMediaOperation> KLAdjustmentDataAssetResource::thumbnailOperation(KLThumbnailSize, qint64, bool,
                                                                                        bool, double)
{
  // Returned without a check; the failure comes only when the operation runs.
  return std::make_shared<KLAdjustmentDataThumbnailOperation>();
}

} // namespace velmora
