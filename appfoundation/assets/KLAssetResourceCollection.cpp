/*
 * Saves a photo or video's resources to a package folder, reads one back, and builds from it a
 * creation request for the photo framework. fromContentsOfURL reads the optional metadata first,
 * so that its original file name can serve as a fallback while the resources are decoded, then
 * decodes "resources.plist" and points each resource at its name inside the canonical folder,
 * refusing any file reached outside it. The canonical folder is kept in m_folder, and
 * creationRequest uses it to check every file again before a request is made. write optionally
 * copies or writes each resource into the folder under a unique name, then writes the list, the
 * metadata and the thumbnail, in that order.
 */
#include "appfoundation/assets/KLAssetResourceCollection.h"

#include "appfoundation/helpers/KLNameHelpers.h"
#include "appfoundation/helpers/KLPropertyListFiles.h"
#include "foundation/files/RLFileManager.h"
#include "foundation/files/RLPathUtilities.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/photos/PHChangeRequest.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cerrno>

namespace velmora {

namespace {

QUrl fileInFolder(const QUrl &folder, const QString &name)
{
  // QDir::filePath returns `name` unchanged when it is absolute; every caller here passes a fixed
  // relative name.
  return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(name));
}

// A name not yet used in the folder's list: "IMG_1 2.jpg", "IMG_1 3.jpg", …
QString uniqueName(const QString &name, const QSet<QString> &used)
{
  // Example: with "IMG_1.jpg" and "IMG_1 2.jpg" used, "IMG_1.jpg" becomes "IMG_1 3.jpg". The loop
  // ends because the set is finite.
  if (!used.contains(name))
    return name;
  for (qint64 number = 2;; ++number) {
    const QString candidate = KLAppendingStringBeforePathExtension(name, QStringLiteral(" %1").arg(number));
    if (!used.contains(candidate))
      return candidate;
  }
}

// The file a resource name stands for inside a folder read from disk (`folder` is canonical), with every link on
// the way resolved. A crafted folder must not hand over a file kept elsewhere: a name or a link leading out of the
// folder, or anything but a regular file, is refused. A missing file is accepted unless `mustExist`.
RLResult<QString> resourceFileInFolder(const QString &folder, const QString &filename, bool mustExist)
{
  const std::optional<QUrl> named = KLRelativeURLWithFilename(QUrl::fromLocalFile(folder), filename);
  // An empty answer from KLRelativeURLWithFilename is reported as a name that leads out of the
  // folder.
  if (!named)
    return RLFailure(
        RLError::errorWithDescription(QStringLiteral("Resource file name leads outside the folder: ") + filename));
  const QString path = named->toLocalFile();
  RLFileManager &files = RLFileManager::rl_currentThreadFileManager();
  // A missing file cannot be resolved, so it is answered unresolved when allowed; this lets a
  // folder whose files are gone still be read, while creationRequest insists on them.
  if (files.rl_objectTypeAtPath(path) == RLFileObjectTypeNone) {
    if (!mustExist)
      return path;
    return RLFailure(RLPOSIXErrorWithPath(ENOENT, path));
  }
  // canonicalFilePath follows every link and is empty when the final target does not exist, so a
  // dangling link fails here.
  const QString resolved = QFileInfo(path).canonicalFilePath();
  // Both sides are canonical, so a link inside the folder that leads to another file inside it is
  // accepted.
  if (resolved.isEmpty() || !rl_containsPath(folder, resolved))
    return RLFailure(
        RLError::errorWithDescription(QStringLiteral("Resource file links outside the folder: ") + filename));
  // Checked on the resolved target, so a link to a folder, a device or a pipe is refused.
  if (files.rl_objectTypeAtPath(resolved) != RLFileObjectTypeRegular)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Resource is not a regular file: ") + filename));
  return resolved;
}

} // namespace

QUrl KLAssetResourceCollection::resourcesURL(const QUrl &folder)
{
  return fileInFolder(folder, QStringLiteral("resources.plist"));
}

QUrl KLAssetResourceCollection::metadataURL(const QUrl &folder)
{
  return fileInFolder(folder, QStringLiteral("metadata.plist"));
}

KLAssetResourceCollection::KLAssetResourceCollection(QList<KLAssetResourceDataPtr> resources)
    : m_resources(std::move(resources))
{}

RLResult<std::shared_ptr<KLAssetResourceCollection>> KLAssetResourceCollection::fromContentsOfURL(const QUrl &folder)
{
  KLDictionaryDecoder decoder;
  decoder.userInfo.insert(KLAssetDocumentURLKey, folder.toString());
  std::optional<QVariantMap> metadata;
  // A metadata file that is missing, unreadable or not a dictionary only leaves metadata absent
  // and the read goes on.
  if (RLResult<QVariant> read = KLReadPropertyList(metadataURL(folder));
      read && read->typeId() == QMetaType::QVariantMap) {
    metadata = read->toMap();
    // "originalFilename" is tried before "filename"; the first one that is text becomes the
    // fallback original name for resources whose coded form has none.
    for (const QString &key : {QStringLiteral("originalFilename"), QStringLiteral("filename")}) {
      const QVariant name = metadata->value(key);
      if (name.typeId() == QMetaType::QString) {
        decoder.userInfo.insert(KLOriginalFilenameKey, name);
        break;
      }
    }
  }

  RLResult<QVariant> list = KLReadPropertyList(resourcesURL(folder));
  // Unlike metadata, a missing or unreadable resource list fails the whole read.
  if (!list)
    return RLFailure(list.error());
  // The list is decoded as the value under a key, so that a list is what the decoder expects.
  struct ResourceList
  {
    QList<KLAssetResourceDataPtr> resources;
    static RLResult<ResourceList> decode(KLDecoder &inner)
    {
      RLResult<KLKeyedDecodingContainer> container = inner.container();
      if (!container)
        return RLFailure(container.error());
      RLResult<QList<KLAssetResourceDataPtr>> resources =
          container->decode<QList<KLAssetResourceDataPtr>>(QStringLiteral("resources"));
      if (!resources)
        return RLFailure(resources.error());
      return ResourceList{*resources};
    }
  };
  RLResult<ResourceList> decoded = decoder.decode<ResourceList>(QVariantMap{{QStringLiteral("resources"), *list}});
  if (!decoded)
    return RLFailure(decoded.error());

  // Empty when the folder does not exist, since the resources could not be resolved inside it
  // then.
  const QString canonicalFolder = QFileInfo(folder.toLocalFile()).canonicalFilePath();
  if (canonicalFolder.isEmpty())
    return RLFailure(RLPOSIXErrorWithPath(ENOENT, folder.toLocalFile()));
  for (const KLAssetResourceDataPtr &resource : decoded->resources) {
    // The file is the name inside this folder, never the location the list claims: a name or a link that would
    // lead out of the folder makes the folder unreadable.
    RLResult<QString> inside = resourceFileInFolder(canonicalFolder, resource->filename(), false);
    // The first refused resource fails the read, and no collection is made.
    if (!inside)
      return RLFailure(inside.error());
    // Storage becomes the resolved path inside the folder, whatever URL the coded form held.
    resource->setStorageURL(QUrl::fromLocalFile(*inside));
  }
  auto collection = std::make_shared<KLAssetResourceCollection>(decoded->resources);
  collection->m_metadata = metadata;
  // Having this set marks the collection as read from disk, which makes creationRequest check its
  // files again.
  collection->m_folder = canonicalFolder;
  return collection;
}

RLResult<> KLAssetResourceCollection::write(const QUrl &folder, bool embedResources)
{
  const QString path = folder.toLocalFile();
  // The folder is created when missing; if mkpath fails, ENOTDIR is reported when something that
  // is not a folder stands there, otherwise EACCES.
  if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
    return RLFailure(RLPOSIXErrorWithPath(QFileInfo::exists(path) ? ENOTDIR : EACCES, path));
  if (embedResources) {
    QSet<QString> used;
    for (const KLAssetResourceDataPtr &resource : m_resources) {
      // Two resources with one name would lose one of them: the second gets a name of its own.
      resource->setFilename(uniqueName(resource->filename(), used));
      used.insert(resource->filename());
      const std::optional<QUrl> destination = resource->url(folder);
      if (!destination)
        return RLFailure(RLError::errorWithDescription(QStringLiteral("Can't create relative URL with filename ") +
                                                       resource->filename()));
      // A file is copied to the destination; bytes are written there and the resource becomes
      // file-backed.
      if (RLResult<> copied = resource->copyData(*destination); !copied)
        return copied;
    }
  }
  // Written after the copies, because encoding fails for a resource still holding bytes; without
  // embedding, such a resource fails the list.
  if (RLResult<> list = writeResourcesList(folder); !list)
    return list;
  if (m_metadata) {
    if (RLResult<> written = writeMetadata(*m_metadata, folder); !written)
      return written;
  }
  if (m_thumbnailImage) {
    if (RLResult<> thumbnail =
            KLWriteImagePNG(*m_thumbnailImage, fileInFolder(folder, QStringLiteral("thumbnail.jpg")));
        !thumbnail)
      return thumbnail;
  }
  return {};
}

RLResult<> KLAssetResourceCollection::writeResourcesList(const QUrl &folder) const
{
  QVariantList coded;
  // Every resource is encoded before anything is written, so a resource that cannot be encoded
  // leaves any earlier list file as it was.
  for (const KLAssetResourceDataPtr &resource : m_resources) {
    RLResult<QVariantMap> one = resource->encoded();
    if (!one)
      return RLFailure(one.error());
    coded.append(*one);
  }
  return KLWritePropertyList(coded, resourcesURL(folder), RLPropertyListFormat::Binary);
}

RLResult<> KLAssetResourceCollection::writeMetadata(const QVariantMap &metadata, const QUrl &folder)
{
  return KLWritePropertyList(metadata, metadataURL(folder), RLPropertyListFormat::XML);
}

bool KLAssetResourceCollection::supportsAssetResourceTypes() const
{
  QList<PHAssetResourceType> types;
  for (const KLAssetResourceDataPtr &resource : m_resources)
    types.append(resource->resourceType());
  return PHAssetCreationRequest::supportsAssetResourceTypes(types);
}

RLResult<std::shared_ptr<PHAssetCreationRequest>> KLAssetResourceCollection::creationRequest() const
{
  // A folder read from disk is checked again: its files may have changed since it was read. Every file is checked
  // before the request is made, so that a refused folder adds nothing to the change.
  QList<std::optional<QString>> files;
  for (const KLAssetResourceDataPtr &resource : m_resources) {
    std::optional<QString> file;
    // A resource holding bytes has no URL and stays without a file here.
    if (const std::optional<QUrl> url = resource->url())
      file = url->toLocalFile();
    // Only for a collection read from disk, and the file must exist now.
    if (file && m_folder) {
      RLResult<QString> inside = resourceFileInFolder(*m_folder, resource->filename(), true);
      if (!inside)
        return RLFailure(inside.error());
      file = *inside;
    }
    files.append(file);
  }

  std::shared_ptr<PHAssetCreationRequest> request = PHAssetCreationRequest::creationRequestForAsset();
  for (qsizetype index = 0; index < m_resources.size(); ++index) {
    const KLAssetResourceDataPtr &resource = m_resources.at(index);
    PHAssetResourceCreationOptions options;
    options.originalFilename = resource->originalFilename();
    options.uniformTypeIdentifier = resource->uniformTypeIdentifier().value_or(QString());
    options.burstPickType = resource->burstPickType().rawValue();
    const PHAssetResourceType type = resource->resourceType();
    const std::optional<QString> &file = files.at(index);
    // A file is handed over by path unless the resource asks to go as data; moveFileURL tells the
    // framework whether it may move the file.
    if (file && !resource->useData()) {
      options.shouldMoveFile = resource->moveFileURL();
      request->addResourceWithType(type, *file, options);
      continue;
    }
    // Data resources, and file resources marked useData, are read into memory now; a file that
    // cannot be opened fails the whole request.
    RLResult<QByteArray> bytes = resource->readData();
    if (!bytes)
      return RLFailure(bytes.error());
    request->addResourceWithType(type, *bytes, options);
  }
  request->setOriginalResourceChoice(m_originalResourceChoice);
  return request;
}

KLAssetResourceDataPtr KLAssetResourceCollection::resource(PHAssetResourceType resourceType) const
{
  // Resources are searched in list order; nullptr when none has the type.
  for (const KLAssetResourceDataPtr &resource : m_resources) {
    if (resource->resourceType() == resourceType)
      return resource;
  }
  return nullptr;
}

std::optional<QString> KLAssetResourceCollection::originalFilename() const
{
  if (!m_metadata)
    return std::nullopt;
  const QVariant name = m_metadata->value(QStringLiteral("originalFilename"));
  // Any value that is not text under that key answers nullopt.
  if (name.typeId() != QMetaType::QString)
    return std::nullopt;
  return name.toString();
}

QString KLAssetResourceCollection::description() const
{
  QStringList lines;
  for (const KLAssetResourceDataPtr &resource : m_resources)
    lines << resource->description();
  return lines.join(QLatin1Char('\n'));
}

} // namespace velmora
