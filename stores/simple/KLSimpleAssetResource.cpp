#include "stores/simple/KLSimpleAssetResource.h"

#include "stores/simple/KLVideoMeasurements.h"

#include "appfoundation/assets/KLAssetResourceData.h"
#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "foundation/files/RLPathUtilities.h"
#include "librarystore/media/KLFileCacheThumbnailOperation.h"
#include "librarystore/media/KLResourceDataOperations.h"
#include "librarystore/store/KLWeakLibraryStore.h"
#include "mediametadata/RLMediaMetadata.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QFileInfo>

namespace velmora {

namespace {

const QString dataType = QStringLiteral("public.data");
const QString movieType = QStringLiteral("public.movie");

KLLibraryStorePtr weakStore(const KLLibraryStorePtr &store)
{
  if (!store || std::dynamic_pointer_cast<KLWeakLibraryStore>(store))
    return store;
  return KLWeakLibraryStore::make(store);
}

QSizeF photoSize(const QUrl &url)
{
  if (!url.isLocalFile())
    return {0, 0};
  const auto read = RLReadMediaMetadata(url.toLocalFile(), RLMediaKind::Image);
  if (!read || read->pixelWidth <= 0 || read->pixelHeight <= 0)
    return {0, 0};
  return QSizeF(double(read->pixelWidth), double(read->pixelHeight));
}

} // namespace

QString KLSimpleTypeIdentifierForURL(const QUrl &url)
{
  const QString suffix = QFileInfo(url.path()).suffix();
  if (suffix.isEmpty())
    return dataType;
  return UniformTypeTable::shared().identifierForExtension(suffix, dataType).value_or(dataType);
}

KLSimpleAssetResource::KLSimpleAssetResource(QUrl url, QString assetUuid, QString filename,
                                             std::optional<PHAssetResourceType> type,
                                             const KLLibraryStorePtr &libraryStore)
    : m_url(std::move(url)), m_assetUuid(std::move(assetUuid)), m_libraryStore(weakStore(libraryStore)),
      m_filename(std::move(filename)), m_typeIdentifier(KLSimpleTypeIdentifierForURL(m_url))
{
  m_type = type.value_or(UniformTypeTable::shared().conforms(m_typeIdentifier, movieType) ? PHAssetResourceTypeVideo
                                                                                          : PHAssetResourceTypePhoto);
}

std::shared_ptr<KLSimpleAssetResource> KLSimpleAssetResource::make(const KLAssetResourceData &data,
                                                                   const QString &assetUuid,
                                                                   const KLLibraryStorePtr &libraryStore)
{
  const std::optional<QUrl> url = data.url();
  if (!url)
    return nullptr;
  const QString filename = data.originalFilename().isEmpty() ? url->fileName() : data.originalFilename();
  return std::make_shared<KLSimpleAssetResource>(*url, assetUuid, filename, data.resourceType(), libraryStore);
}

void KLSimpleAssetResource::setLibraryStore(const KLLibraryStorePtr &libraryStore)
{
  m_libraryStore = weakStore(libraryStore);
}

qint64 KLSimpleAssetResource::dataSize() const
{
  return RLURL::fileSize(m_url);
}

QSizeF KLSimpleAssetResource::imageSize() const
{
  std::call_once(m_imageSizeOnce, [this] {
    if (m_type == PHAssetResourceTypeVideo)
      m_imageSize = KLVideoSizeForURL(m_url);
    else if (m_type == PHAssetResourceTypePhoto)
      m_imageSize = photoSize(m_url);
  });
  return m_imageSize;
}

QVariantMap KLSimpleAssetResource::debugDictionary() const
{
  QVariantMap dictionary = defaultDebugDictionary();
  dictionary.insert(QStringLiteral("path"), m_url.toLocalFile());
  return dictionary;
}

KLAssetResourceDataProviderPtr KLSimpleAssetResource::resourceDataOperation(const std::optional<QUrl> &destinationURL,
                                                                            const std::optional<QString> &, bool, bool)
{
  return std::make_shared<KLLocalFileResourceDataOperation>(m_url, m_filename, m_type, destinationURL);
}

std::shared_ptr<KLLoadMediaOperation> KLSimpleAssetResource::thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                                                qint64, bool, bool useIconFallback,
                                                                                double)
{
  return KLFileCacheThumbnailOperation::forFile(m_url, preferredThumbnailSize, KLThumbnailGenerationMethod::imageSource,
                                                useIconFallback);
}

} // namespace velmora
