/*
 * Shared behaviour of asset resources, built only from the virtual accessors for type, filename,
 * type identifier, local URL and store, plus a placeholder resource for a file that is absent.
 * Data retrieval passes through resourceDataOperation with the resource's own type identifier, and
 * file existence checks go through the store's file manager when there is a store. The placeholder
 * holds its store only through a weak proxy and answers both data and thumbnail requests with a
 * missing-data operation built from itself.
 */
#include "librarystore/resources/KLAssetResource.h"

#include "appfoundation/library/KLFileManager.h"
#include "librarystore/media/KLMissingDataOperation.h"
#include "librarystore/media/KLPhotoKitPaths.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/store/KLWeakLibraryStore.h"

#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QFileInfo>

namespace velmora {

QVariantMap KLAssetResource::defaultDebugDictionary() const
{
  // The four keys are always present; localFileURL is added only when the resource has one.
  QVariantMap dictionary{{QStringLiteral("type"), KLAssetResourceTypeDescription(type())},
                         {QStringLiteral("filename"), filename()},
                         {QStringLiteral("isLocallyAvailable"), isLocallyAvailable()},
                         {QStringLiteral("dataSize"), dataSize()}};
  if (const std::optional<QUrl> url = localFileURL())
    dictionary.insert(QStringLiteral("localFileURL"), url->toString(QUrl::FullyEncoded));
  return dictionary;
}

KLAssetResourceDataProviderPtr KLAssetResource::retrieveDataOperation(const std::optional<QUrl> &destinationURL,
                                                                      bool isNetworkAccessAllowed,
                                                                      bool overwriteExistingFile)
{
  return resourceDataOperation(destinationURL, typeIdentifier(), isNetworkAccessAllowed, overwriteExistingFile);
}

// The filename's suffix wins, e.g. "IMG_1.HEIC" gives "HEIC"; with no suffix the type identifier's
// preferred extension is used, and "jpg" when neither yields one.
QString KLAssetResource::preferredPathExtension() const
{
  const QString suffix = QFileInfo(filename()).suffix();
  if (!suffix.isEmpty())
    return suffix;
  const QString preferred = UniformTypeTable::shared().preferredExtension(typeIdentifier());
  return preferred.isEmpty() ? QStringLiteral("jpg") : preferred;
}

QString KLAssetResource::dimensionsString() const
{
  return QString::number(pixelWidth()) + QStringLiteral(" × ") + QString::number(pixelHeight());
}

KLDimensions KLAssetResource::dimensions() const
{
  return KLDimensions(pixelWidth(), pixelHeight());
}

// False without a local URL; otherwise the store's file manager decides, and the file system is
// asked directly only when there is no store or no file manager.
bool KLAssetResource::isLocalFileURLAvailable() const
{
  const std::optional<QUrl> url = localFileURL();
  if (!url)
    return false;
  const KLLibraryStorePtr store = libraryStore();
  const auto fileManager = store ? store->fileManager() : nullptr;
  return fileManager ? fileManager->fileExistsAtPath(url->toLocalFile()) : QFileInfo::exists(url->toLocalFile());
}

// None without a store, since the path is built under the store's library URL.
std::optional<QUrl> KLAssetResource::photoKitFileURL() const
{
  const KLLibraryStorePtr store = libraryStore();
  if (!store)
    return std::nullopt;
  // Unlike the free function, the resource's own path of an alternate photo has no "_4".
  const PHAssetResourceType pathType = type() == PHAssetResourceTypeAlternatePhoto ? PHAssetResourceTypePhoto : type();
  return KLPhotoKitFileURL(store->libraryURL(), assetUuid(), pathType, typeIdentifier());
}

// A null store leaves the placeholder with no store at all.
KLMissingAssetResource::KLMissingAssetResource(PHAssetResourceType type, QString assetUuid, QString filename,
                                               QString typeIdentifier, const KLLibraryStorePtr &libraryStore)
    : m_type(type), m_assetUuid(std::move(assetUuid)), m_filename(std::move(filename)),
      m_typeIdentifier(std::move(typeIdentifier))
{
  // A weak proxy already does not keep its store alive; wrapping it again would let the placeholder's store vanish
  // with the asset that handed it out.
  if (std::dynamic_pointer_cast<KLWeakLibraryStore>(libraryStore))
    m_libraryStore = libraryStore;
  else if (libraryStore)
    m_libraryStore = KLWeakLibraryStore::make(libraryStore);
}

KLMissingAssetResource::KLMissingAssetResource(const KLAsset &asset)
    : KLMissingAssetResource(KLAssetMediaTypeDefaultAssetResourceType(asset.mediaType()), asset.uuid(),
                             asset.filename(), asset.typeIdentifier(), asset.libraryStore())
{}

QString KLMissingAssetResource::description() const
{
  return QStringLiteral("<KLMissingAssetResource: %1 (UUID %2)>").arg(m_filename, m_assetUuid);
}

KLAssetResourceDataProviderPtr KLMissingAssetResource::resourceDataOperation(const std::optional<QUrl> &,
                                                                             const std::optional<QString> &, bool, bool)
{
  // shared_from_this needs the placeholder to be owned by a shared_ptr; the data and thumbnail
  // requests both report this same placeholder as missing.
  return std::make_shared<KLMissingDataOperation>(shared_from_this());
}

std::shared_ptr<KLLoadMediaOperation> KLMissingAssetResource::thumbnailOperation(KLThumbnailSize, qint64, bool, bool,
                                                                                 double)
{
  return std::make_shared<KLMissingDataOperation>(shared_from_this());
}

} // namespace velmora
