/*
 * Presents a plain file on disk as an asset resource. A file's lowercased extension is turned into
 * a type identifier, a movie flag and a media type, and the result is cached per extension. The
 * constructor takes its type identifier from that and, when no resource type is given, picks video
 * or photo from the movie flag. The pixel size is read lazily under a once flag that imageSize and
 * setImageSize share, so whichever runs first fixes it. Data and thumbnail operations are built
 * straight from the file URL.
 */
#include "stores/simple/KLSimpleAssetResource.h"

#include "stores/simple/KLVideoMeasurements.h"

#include "appfoundation/assets/KLAssetResourceData.h"
#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "foundation/core/RLSynchronized.h"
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

// Null and already-wrapped stores come back unchanged, so setting a wrapped store again does not
// stack one KLWeakLibraryStore inside another.
KLLibraryStorePtr weakStore(const KLLibraryStorePtr &store)
{
  if (!store || std::dynamic_pointer_cast<KLWeakLibraryStore>(store))
    return store;
  return KLWeakLibraryStore::make(store);
}

// Only local files are read. A non-file URL, an unreadable file, or a zero or negative dimension
// gives 0 × 0, the same value imageSize keeps for other resource types.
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

KLSimpleFileKind KLSimpleFileKindForURL(const QUrl &url)
{
  // Lowercased so that "IMG.JPG" and "img.jpg" share one cache entry; taken from the URL's path,
  // so a query or fragment never changes the kind.
  const QString suffix = QFileInfo(url.path()).suffix().toLower();
  const auto kindOf = [](const QString &typeIdentifier) {
    const UniformTypeTable &table = UniformTypeTable::shared();
    return KLSimpleFileKind{typeIdentifier, table.conforms(typeIdentifier, movieType),
                            KLAssetMediaTypeForTypeIdentifier(typeIdentifier)};
  };
  // A name without an extension, such as "README", skips both the cache and the table lookup; its
  // data kind is built once in a function-local static.
  if (suffix.isEmpty()) {
    static const KLSimpleFileKind data = kindOf(dataType);
    return data;
  }
  // The table never changes, and each of its conformance tests builds the supertypes anew: kept per extension, a
  // folder of 20,000 photos asks the table once.
  static RLSynchronized<QHash<QString, KLSimpleFileKind>> kindsBySuffix;
  // The lookup runs under the read lock. On a miss the table is asked outside the lock, so two
  // threads can both work out the same suffix; the later insert just replaces an equal value.
  if (std::optional<KLSimpleFileKind> known = kindsBySuffix.read([&](const QHash<QString, KLSimpleFileKind> &kinds) {
        const auto found = kinds.constFind(suffix);
        return found == kinds.cend() ? std::nullopt : std::optional<KLSimpleFileKind>(*found);
      }))
    return *known;
  // An extension the table does not know falls back to the data type, which never conforms to the
  // movie type.
  const KLSimpleFileKind kind =
      kindOf(UniformTypeTable::shared().identifierForExtension(suffix, dataType).value_or(dataType));
  kindsBySuffix.write([&](QHash<QString, KLSimpleFileKind> &kinds) { kinds.insert(suffix, kind); });
  return kind;
}

QString KLSimpleTypeIdentifierForURL(const QUrl &url)
{
  return KLSimpleFileKindForURL(url).typeIdentifier;
}

KLSimpleAssetResource::KLSimpleAssetResource(QUrl url, QString assetUuid, QString filename,
                                             std::optional<PHAssetResourceType> type,
                                             const KLLibraryStorePtr &libraryStore)
    : m_url(std::move(url)), m_assetUuid(std::move(assetUuid)), m_libraryStore(weakStore(libraryStore)),
      m_filename(std::move(filename))
{
  // The movie flag decides the resource type only when the caller gave none.
  const KLSimpleFileKind kind = KLSimpleFileKindForURL(m_url);
  m_typeIdentifier = kind.typeIdentifier;
  m_type = type.value_or(kind.isMovie ? PHAssetResourceTypeVideo : PHAssetResourceTypePhoto);
}

std::shared_ptr<KLSimpleAssetResource> KLSimpleAssetResource::make(const KLAssetResourceData &data,
                                                                   const QString &assetUuid,
                                                                   const KLLibraryStorePtr &libraryStore)
{
  const std::optional<QUrl> url = data.url();
  if (!url)
    return nullptr;
  // Without an original name, the name is the last path component, e.g. ".../IMG_1.HEIC" gives
  // "IMG_1.HEIC".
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
  // The flag is consumed even for types other than video and photo, which keep 0 × 0; a later
  // setImageSize can no longer change it.
  std::call_once(m_imageSizeOnce, [this] {
    if (m_type == PHAssetResourceTypeVideo)
      m_imageSize = KLVideoSizeForURL(m_url);
    else if (m_type == PHAssetResourceTypePhoto)
      m_imageSize = photoSize(m_url);
  });
  return m_imageSize;
}

void KLSimpleAssetResource::setImageSize(QSizeF size) const
{
  // Once imageSize has run, or an earlier call has set a size, the size given here is dropped.
  std::call_once(m_imageSizeOnce, [&] { m_imageSize = size; });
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
  // The type identifier, network and overwrite arguments are not passed on.
  return std::make_shared<KLLocalFileResourceDataOperation>(m_url, m_filename, m_type, destinationURL);
}

std::shared_ptr<KLLoadMediaOperation> KLSimpleAssetResource::thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                                                qint64, bool, bool useIconFallback,
                                                                                double)
{
  // The thumbnail comes from the file through the image-source method; the resize mode, network
  // access and timeout arguments are not used.
  return KLFileCacheThumbnailOperation::forFile(m_url, preferredThumbnailSize, KLThumbnailGenerationMethod::imageSource,
                                                useIconFallback);
}

} // namespace velmora
