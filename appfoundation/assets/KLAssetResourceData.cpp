/*
 * Describes one resource of a photo or video asset, whose content lives either in a file URL or in
 * bytes held in memory (the two cases of m_storage), with its names, resource type, type
 * identifier and flags. Only file-backed resources have a coded form: encoded wraps the URL as
 * {"relative": text}, and decode reads it back through CodedURL. decode takes a missing original
 * name from the decoder's userInfo, else from the file name, and always clears moveFileURL.
 * copyData copies or writes the content into a folder, and a resource holding bytes becomes
 * file-backed by it.
 */
#include "appfoundation/assets/KLAssetResourceData.h"

#include "appfoundation/helpers/KLNameHelpers.h"
#include "appfoundation/helpers/KLURLHelpers.h"
#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "foundation/core/RLAtomicFile.h"
#include "foundation/operations/RLFileOperations.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QFile>

#include <cerrno>

namespace velmora {

namespace {

// Keys shared by encoded, decode and the key table, so the three agree on the coded form.
const QString kURL = QStringLiteral("url");
const QString kFilename = QStringLiteral("filename");
const QString kOriginalFilename = QStringLiteral("originalFilename");
const QString kUniformTypeIdentifier = QStringLiteral("uniformTypeIdentifier");
const QString kResourceType = QStringLiteral("resourceType");
const QString kUseData = QStringLiteral("useData");
const QString kMoveFileURL = QStringLiteral("moveFileURL");
// The coded form of a URL: {"relative": "file:///…"}.
const QString kRelative = QStringLiteral("relative");

// A decoded URL.
struct CodedURL
{
  QUrl url;
  // Accepts only text that parses as a valid local file URL; any other scheme fails the decode of
  // the whole resource.
  static RLResult<CodedURL> decode(KLDecoder &decoder)
  {
    RLResult<KLKeyedDecodingContainer> container = decoder.container();
    if (!container)
      return RLFailure(container.error());
    RLResult<QString> text = container->decode<QString>(kRelative);
    if (!text)
      return RLFailure(text.error());
    const QUrl url(*text);
    if (!url.isValid() || !url.isLocalFile())
      return RLFailure(RLError::errorWithDescription(QStringLiteral("Not a file URL: ") + *text));
    return CodedURL{url};
  }
};

} // namespace

QString KLAssetResourceStorage::description() const
{
  // A file shows as its local path, bytes as their count, for example "data(2048 bytes)".
  if (const QUrl *url = std::get_if<QUrl>(&value))
    return QStringLiteral("url(%1)").arg(url->toLocalFile());
  return QStringLiteral("data(%1 bytes)").arg(std::get<QByteArray>(value).size());
}

// The file name defaults to the URL's last path component. With a document URL, storage points at
// that name inside the document when KLRelativeURLWithFilename answers one, else at `url`; the
// type identifier is still guessed from `url`.
KLAssetResourceData::KLAssetResourceData(const QUrl &url, PHAssetResourceType resourceType,
                                         const QString &originalFilename, const std::optional<QString> &filename,
                                         bool useData, const std::optional<QString> &uniformTypeIdentifier,
                                         const std::optional<QUrl> &documentURL)
    : m_filename(filename.value_or(url.fileName())), m_originalFilename(originalFilename), m_resourceType(resourceType),
      m_uniformTypeIdentifier(uniformTypeIdentifier), m_useData(useData)
{
  std::optional<QUrl> inFolder;
  if (documentURL)
    inFolder = KLRelativeURLWithFilename(*documentURL, m_filename);
  m_storage.value = inFolder.value_or(url);
  if (!m_uniformTypeIdentifier)
    m_uniformTypeIdentifier = UniformTypeTable::shared().identifierForFile(url.toLocalFile());
}

// The file name starts as the original name; write may change it later to keep names unique in a
// folder.
KLAssetResourceData::KLAssetResourceData(const QByteArray &data, PHAssetResourceType resourceType,
                                         const QString &originalFilename, bool useData,
                                         const std::optional<QString> &uniformTypeIdentifier)
    : m_filename(originalFilename), m_originalFilename(originalFilename), m_resourceType(resourceType),
      m_uniformTypeIdentifier(uniformTypeIdentifier), m_useData(useData)
{
  m_storage.value = data;
}

const RLKeyTable &KLAssetResourceData::staticKeyTable()
{
  // Built once and chained to the base table; "url" and "data" are computed from the current
  // storage, so only one of them holds content at a time.
  static const RLKeyTable table =
      RLKeyTable(&RLObject::staticKeyTable())
          .property(kFilename, &KLAssetResourceData::filename)
          .property(kOriginalFilename, &KLAssetResourceData::originalFilename)
          .property(kResourceType, &KLAssetResourceData::resourceType)
          .property(kUniformTypeIdentifier, &KLAssetResourceData::uniformTypeIdentifier)
          .property(kUseData, &KLAssetResourceData::useData)
          .property(kMoveFileURL, &KLAssetResourceData::moveFileURL)
          .computed<KLAssetResourceData>(kURL, [](const KLAssetResourceData &r) { return RLToVariant(r.url()); })
          .computed<KLAssetResourceData>(QStringLiteral("data"),
                                         [](const KLAssetResourceData &r) { return RLToVariant(r.data()); });
  return table;
}

std::optional<QUrl> KLAssetResourceData::url() const
{
  if (const QUrl *url = std::get_if<QUrl>(&m_storage.value))
    return *url;
  return std::nullopt;
}

std::optional<QByteArray> KLAssetResourceData::data() const
{
  if (const QByteArray *bytes = std::get_if<QByteArray>(&m_storage.value))
    return *bytes;
  return std::nullopt;
}

qint64 KLAssetResourceData::dataSize() const
{
  // A file reports its size on disk, read at each call.
  if (const std::optional<QUrl> file = url())
    return kl_fileSize(*file);
  // The storage holds bytes when it holds no URL, so data() has a value here.
  return data()->size();
}

std::optional<QUrl> KLAssetResourceData::url(const QUrl &folder) const
{
  return KLRelativeURLWithFilename(folder, m_filename);
}

RLResult<QByteArray> KLAssetResourceData::readData() const
{
  // Bytes are returned as held; a file is read whole into memory at each call.
  if (const std::optional<QByteArray> bytes = data())
    return *bytes;
  QFile file(url()->toLocalFile());
  if (!file.open(QIODevice::ReadOnly))
    return RLFailure(RLPOSIXErrorWithPath(file.exists() ? EACCES : ENOENT, file.fileName()));
  return file.readAll();
}

RLResult<> KLAssetResourceData::copyData(const QUrl &destination)
{
  if (const std::optional<QUrl> file = url()) {
    // A resource already at the destination is left alone, since copying a file onto itself would
    // fail.
    if (*file == destination)
      return {};
    auto copy = std::make_shared<KLCopyFileOperation>(file->toLocalFile(), destination.toLocalFile(), true);
    copy->start();
    // The operation's error is read right after start, and any error fails the copy.
    if (const RLError error = copy->operationError(); !error.isNull())
      return RLFailure(error);
    return {};
  }
  // Written atomically over any file at the destination; the storage changes only after a
  // successful write, so a failure leaves the bytes in place.
  if (RLResult<> written = RLWriteFileAtomically(destination.toLocalFile(), *data(), RLWriteMode::Replace); !written)
    return written;
  // From here the resource is file-backed, so encoded succeeds for it and its bytes are no longer
  // held.
  m_storage.value = destination;
  return {};
}

RLResult<QVariantMap> KLAssetResourceData::encoded() const
{
  const std::optional<QUrl> file = url();
  // A resource holding bytes has no coded form; write with embedding turns it into a file first.
  if (!file)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Encoding data based resources not supported")));
  // FullyEncoded text parses back to the same URL in CodedURL.decode.
  QVariantMap coded{{kURL, QVariantMap{{kRelative, file->toString(QUrl::FullyEncoded)}}},
                    {kFilename, m_filename},
                    {kOriginalFilename, m_originalFilename},
                    {kResourceType, qint64(m_resourceType)},
                    {kUseData, m_useData},
                    {kMoveFileURL, m_moveFileURL}};
  // Left out when unknown; decodeIfPresent then reads it back as absent.
  if (m_uniformTypeIdentifier)
    coded.insert(kUniformTypeIdentifier, *m_uniformTypeIdentifier);
  return coded;
}

RLResult<KLAssetResourceDataPtr> KLAssetResourceData::decode(KLDecoder &decoder)
{
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  RLResult<CodedURL> url = container->decode<CodedURL>(kURL);
  if (!url)
    return RLFailure(url.error());
  RLResult<QString> filename = container->decode<QString>(kFilename);
  if (!filename)
    return RLFailure(filename.error());
  RLResult<std::optional<QString>> originalFilename = container->decodeIfPresent<QString>(kOriginalFilename);
  if (!originalFilename)
    return RLFailure(originalFilename.error());
  RLResult<std::optional<QString>> typeIdentifier = container->decodeIfPresent<QString>(kUniformTypeIdentifier);
  if (!typeIdentifier)
    return RLFailure(typeIdentifier.error());
  RLResult<qint64> resourceType = container->decode<qint64>(kResourceType);
  if (!resourceType)
    return RLFailure(resourceType.error());
  RLResult<bool> useData = container->decode<bool>(kUseData);
  if (!useData)
    return RLFailure(useData.error());
  RLResult<std::optional<bool>> moveFileURL = container->decodeIfPresent<bool>(kMoveFileURL);
  if (!moveFileURL)
    return RLFailure(moveFileURL.error());

  // The private default constructor is used because the storage and fields are set one by one
  // below.
  auto resource = std::shared_ptr<KLAssetResourceData>(new KLAssetResourceData());
  resource->m_storage.value = url->url;
  resource->m_filename = *filename;
  if (*originalFilename) {
    resource->m_originalFilename = **originalFilename;
  } else {
    const QVariant fallback = decoder.userInfo().value(KLOriginalFilenameKey);
    // Example: no original name coded and metadata naming "Beach.HEIC" gives "Beach.HEIC"; with
    // neither, the file name is used.
    resource->m_originalFilename = fallback.typeId() == QMetaType::QString ? fallback.toString() : *filename;
  }
  resource->m_uniformTypeIdentifier = *typeIdentifier;
  // The coded integer is cast straight to the resource type.
  resource->m_resourceType = PHAssetResourceType(*resourceType);
  resource->m_useData = *useData;
  // So creationRequest never lets the framework move the file of a resource read from a folder.
  resource->m_moveFileURL = false; // never taken from a coded form
  return resource;
}

QString KLAssetResourceData::description() const
{
  // Every field is shown, with "null" for an unknown type identifier.
  return QStringLiteral("%1: storage: %2, originalFilename: %3, filename: %4, resourceType: %5, useData: %6, UTI: %7")
      .arg(shortDescription(), m_storage.description(), m_originalFilename, m_filename,
           KLAssetResourceTypeDescription(m_resourceType), m_useData ? QStringLiteral("true") : QStringLiteral("false"),
           m_uniformTypeIdentifier.value_or(QStringLiteral("null")));
}

} // namespace velmora
