// The files of a direct asset: plain file resources over the library's own layout, and its thumbnail.

#include "stores/direct/KLDirectAsset.h"

#include "foundation/core/RLKeptValue.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/media/KLFileCacheThumbnailOperation.h"
#include "librarystore/media/KLPhotoKitPaths.h"
#include "librarystore/store/KLLibraryStore.h"
#include "platform/uniformtypes/UniformTypeTable.h"
#include "stores/direct/KLDirectReferencedFile.h"
#include "stores/simple/KLSimpleAssetResource.h"

#include <QFileInfo>

namespace velmora {

namespace {

// Uniform type identifiers passed to bundleResource() for resources whose format is fixed: JPEG
// for full-size renders, property list for adjustment data, QuickTime movie for paired videos.
const QString kJPEGType = QStringLiteral("public.jpeg");
const QString kPropertyListType = QStringLiteral("com.apple.property-list");
const QString kQuickTimeMovieType = QStringLiteral("com.apple.quicktime-movie");

// The data-store subtype that makeAlternateAssetResource() looks for. The first resource row with
// it gives the alternate's compact type code.
constexpr qint64 kAlternateDataStoreSubtype = 17;
// PHImageRequestOptionsResizeModeFast
constexpr qint64 kFastResizeMode = 1;

// Every resource this file makes goes through here, so each one is tied to the asset's uuid and to
// the library store, which may be null.
std::shared_ptr<KLAssetResource> fileResource(const QUrl &url, const QString &uuid, const QString &filename,
                                              PHAssetResourceType type, const KLLibraryStorePtr &libraryStore)
{
  return std::make_shared<KLSimpleAssetResource>(url, uuid, filename, type, libraryStore);
}

// A missing resource gives no URL. This lets thumbnailOperation() fill each file slot whether or
// not the asset has that resource.
std::optional<QUrl> localFileURL(const std::shared_ptr<KLAssetResource> &resource)
{
  return resource ? resource->localFileURL() : std::nullopt;
}

} // namespace

// Gives null when the asset has no library store or no path can be made from the library URL,
// uuid, resource type and type identifier. Callers treat both cases as "no such resource".
std::shared_ptr<KLAssetResource> KLDirectAsset::bundleResource(PHAssetResourceType type,
                                                               const QString &typeIdentifier) const
{
  if (!m_libraryStore)
    return nullptr;
  // None for a uuid that cannot name a file inside the library.
  const std::optional<QUrl> url = KLPhotoKitFileURL(m_libraryStore->libraryURL(), m_uuid, type, typeIdentifier);
  if (!url)
    return nullptr;
  return fileResource(*url, m_uuid, url->fileName(), type, m_libraryStore);
}

// Takes the first of the asset's resources that has a file-system bookmark. Its bookmark data and
// volume-relative path are paired with its volume's uuid string, which is empty when it has no
// volume. The result is none when no resource has a bookmark, and otherwise whatever
// KLReferencedFileURL makes of that record.
std::optional<QUrl> KLDirectAsset::referencedFileURL() const
{
  const std::optional<KLReferencedFileRecord> record = read([](KLManagedAsset &asset) {
    for (const auto &resource : asset.modernResources()) {
      const auto bookmark = resource->fileSystemBookmark();
      if (!bookmark)
        continue;
      const auto volume = resource->fileSystemVolume();
      return std::optional<KLReferencedFileRecord>(KLReferencedFileRecord{
          bookmark->bookmarkData(), bookmark->pathRelativeToVolume(), volume ? volume->volumeUuidString() : QString()});
    }
    return std::optional<KLReferencedFileRecord>();
  });
  return record ? KLReferencedFileURL(*record) : std::nullopt;
}

std::shared_ptr<KLAssetResource> KLDirectAsset::makeMasterAssetResource() const
{
  // Video and audio map to their own resource types; every other media type, including an unknown
  // one, counts as a photo.
  const PHAssetResourceType type = m_mediaType == PHAssetMediaTypeVideo   ? PHAssetResourceTypeVideo
                                   : m_mediaType == PHAssetMediaTypeAudio ? PHAssetResourceTypeAudio
                                                                          : PHAssetResourceTypePhoto;
  // The choices are tried in order: the referenced file, then the stored-extension original, then
  // the bundle path. A referenced asset whose file cannot be resolved falls through to the
  // library's files. The referenced branch alone works without a library store.
  if (isReferenced())
    if (const std::optional<QUrl> url = referencedFileURL())
      return fileResource(*url, m_uuid, filename(), type, m_libraryStore);
  if (!m_libraryStore)
    return nullptr;
  // The library keeps the original as "<uuid>.<extension>" with the extension as imported (".tif", ".heic" under a
  // JPEG type); that file, rather than one with the type's usual extension, is the original.
  if (const QString extension = storedExtension(); !extension.isEmpty())
    if (const std::optional<QUrl> url = kl_media::photoKitURL(m_libraryStore->libraryURL(), m_uuid,
                                                              QStringLiteral("originals"), QString(), extension))
      return fileResource(*url, m_uuid, url->fileName(), type, m_libraryStore);
  // Last resort: the path the type identifier implies.
  return bundleResource(type, typeIdentifier());
}

// Returns the suffix of the recorded filename only when the part before the last dot is the uuid.
// With uuid "ABC", "ABC.heic" gives "heic", while "IMG_0001.heic", "ABC.tar.gz" (base "ABC.tar")
// and a name with no dot all give an empty string. An empty string means no stored extension. An
// extension holding a slash or NUL is also refused, so the result is only ever a bare suffix.
QString KLDirectAsset::storedExtension() const
{
  const QFileInfo stored(read([](KLManagedAsset &asset) { return asset.filename(); }));
  const QString extension = stored.suffix();
  if (stored.completeBaseName() != m_uuid || extension.contains(QLatin1Char('/')) || extension.contains(QChar(0)))
    return QString();
  return extension;
}

bool KLDirectAsset::rendersToOriginalType() const
{
  return read([](KLManagedAsset &asset) {
    // Resource versions: 0 the original, 2 the current render; a photo's render is its full-size resource. The
    // type codes mean different types in different versions of the library format: only their equality counts.
    // Older layouts keep the code in the type identifier column.
    auto typeCode = [](const KLManagedInternalResource &resource) {
      const QString compact = resource.compactUTI();
      return compact.isEmpty() ? resource.value(QStringLiteral("uniformTypeIdentifier")).toString() : compact;
    };
    // Later matching rows overwrite earlier ones, so the last original and the last render found
    // are compared.
    QString original, render;
    for (const auto &resource : asset.modernResources()) {
      if (resource->version() == 0 && resource->dataStoreSubtype() == 1)
        original = typeCode(*resource);
      else if (resource->version() == 2 && resource->resourceType() == 0 && resource->dataStoreSubtype() == 2)
        render = typeCode(*resource);
    }
    // False when no original code was found, or when only one side was found, so the caller falls
    // back to a JPEG render.
    return !original.isEmpty() && original == render;
  });
}

// Only RAW+JPEG assets have an alternate. The result is null when no row has the alternate
// subtype, or when its compact code maps to no type identifier.
std::shared_ptr<KLAssetResource> KLDirectAsset::makeAlternateAssetResource() const
{
  if (!isRAWPlusJPEG())
    return nullptr;
  const std::optional<QString> compactUTI = read([](KLManagedAsset &asset) -> std::optional<QString> {
    for (const auto &resource : asset.modernResources())
      if (resource->dataStoreSubtype() == kAlternateDataStoreSubtype)
        return resource->compactUTI();
    return std::nullopt;
  });
  if (!compactUTI)
    return nullptr;
  if (const std::optional<QString> identifier = KLDirectTypeIdentifierForCompactUTI(*compactUTI))
    return bundleResource(PHAssetResourceTypeAlternatePhoto, *identifier);
  return nullptr;
}

// Made on first request through RLKeptOrMade, with m_masterAssetResource as the kept slot. The
// same pattern backs the other resource getters below.
std::shared_ptr<KLAssetResource> KLDirectAsset::masterAssetResource() const
{
  return RLKeptOrMade(m_masterAssetResource, [&] { return makeMasterAssetResource(); });
}

std::shared_ptr<KLAssetResource> KLDirectAsset::fullSizePreviewAssetResource() const
{
  return RLKeptOrMade(m_fullSizePreviewAssetResource, [&]() -> std::shared_ptr<KLAssetResource> {
    // Only adjusted assets have a full-size render.
    if (!hasAdjustments())
      return nullptr;
    if (m_mediaType == PHAssetMediaTypeVideo)
      return bundleResource(PHAssetResourceTypeFullSizeVideo, kJPEGType);
    // An edited photo renders to its original's format when the library records the render with the original's
    // type (an edited HEIC renders to HEIC), and to JPEG otherwise.
    if (const QString extension = storedExtension(); m_libraryStore && !extension.isEmpty() && rendersToOriginalType())
      if (const std::optional<QUrl> url =
              kl_media::photoKitURL(m_libraryStore->libraryURL(), m_uuid, QStringLiteral("resources/renders"),
                                    QStringLiteral("_1_201_a"), extension.toLower()))
        return fileResource(*url, m_uuid, url->fileName(), PHAssetResourceTypeFullSizePhoto, m_libraryStore);
    return bundleResource(PHAssetResourceTypeFullSizePhoto, kJPEGType);
  });
}

std::shared_ptr<KLAssetResource> KLDirectAsset::adjustmentDataAssetResource() const
{
  return RLKeptOrMade(m_adjustmentDataAssetResource, [&]() -> std::shared_ptr<KLAssetResource> {
    return hasAdjustments() ? bundleResource(PHAssetResourceTypeAdjustmentData, kPropertyListType) : nullptr;
  });
}

std::shared_ptr<KLAssetResource> KLDirectAsset::pairedVideoAssetResource() const
{
  return RLKeptOrMade(m_pairedVideoAssetResource, [&]() -> std::shared_ptr<KLAssetResource> {
    return isLivePhoto() ? bundleResource(PHAssetResourceTypePairedVideo, kQuickTimeMovieType) : nullptr;
  });
}

std::shared_ptr<KLAssetResource> KLDirectAsset::fullSizePairedVideoAssetResource() const
{
  return RLKeptOrMade(m_fullSizePairedVideoAssetResource, [&]() -> std::shared_ptr<KLAssetResource> {
    // A full-size paired video needs both a live photo and adjustments.
    return isLivePhoto() && hasAdjustments()
               ? bundleResource(PHAssetResourceTypeFullSizePairedVideo, kQuickTimeMovieType)
               : nullptr;
  });
}

std::shared_ptr<KLAssetResource> KLDirectAsset::alternateAssetResource() const
{
  return RLKeptOrMade(m_alternateAssetResource, [&] { return makeAlternateAssetResource(); });
}

// The order is fixed (master, preview, adjustment data, paired video, full-size paired video,
// alternate) and nulls are dropped. Each getter runs, so each kept slot is filled by this call.
std::vector<std::shared_ptr<KLAssetResource>> KLDirectAsset::assetResources() const
{
  std::vector<std::shared_ptr<KLAssetResource>> resources;
  for (std::shared_ptr<KLAssetResource> resource :
       {masterAssetResource(), fullSizePreviewAssetResource(), adjustmentDataAssetResource(),
        pairedVideoAssetResource(), fullSizePairedVideoAssetResource(), alternateAssetResource()})
    if (resource)
      resources.push_back(std::move(resource));
  return resources;
}

// The size recorded in the asset's additional attributes, kept after the first read. It is none
// when the asset has no attributes row or no size there.
std::optional<qint64> KLDirectAsset::fileSize() const
{
  return RLKeptOrMade(m_fileSize, [&] {
    return read([](KLManagedAsset &asset) -> std::optional<qint64> {
      const auto attributes = asset.additionalAttributes();
      return attributes ? attributes->originalFilesize() : std::nullopt;
    });
  });
}

bool KLDirectAsset::isComplete() const
{
  return m_stored.get().isComplete;
}

void KLDirectAsset::setIsComplete(bool value)
{
  m_stored.write([&](Stored &stored) { stored.isComplete = value; });
}

QString KLDirectAsset::debugAssetResourceInfo() const
{
  return KLDebugAssetResourceInfoString(*this);
}

// --- media operations ----------------------------------------------------------------------------------------------

std::shared_ptr<KLLoadMediaOperation> KLDirectAsset::thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                                        const KLThumbnailRequestOptions &options)
{
  // Any resize mode other than fast is handed to the current resource's own thumbnail operation,
  // passing on the request options. The result is null when the asset has no current resource.
  if (options.resizeMode != kFastResizeMode) {
    const std::shared_ptr<KLAssetResource> current = KLCurrentAssetResource(*this);
    return current
               ? current->thumbnailOperation(preferredThumbnailSize, options.resizeMode, options.isNetworkAccessAllowed,
                                             options.useIconFallback, options.timeout)
               : nullptr;
  }
  KLFileCacheThumbnailOperation::Files files;
  // Fast mode tries the files from the library's own layout. Any of them may be absent: there is
  // no thumbnail URL without a store, and no full-size preview for media other than images and
  // videos.
  if (m_libraryStore)
    files.thumbnailURL = KLPhotoKitThumbnailURL(m_libraryStore->libraryURL(), m_uuid);
  if (m_mediaType == PHAssetMediaTypeImage)
    files.fullSizePreviewURL = localFileURL(KLAssetResourceOfType(*this, PHAssetResourceTypeFullSizePhoto));
  else if (m_mediaType == PHAssetMediaTypeVideo)
    files.fullSizePreviewURL = localFileURL(KLAssetResourceOfType(*this, PHAssetResourceTypeFullSizeVideo));
  files.masterURL = localFileURL(masterAssetResource());
  // The file's icon always stands in last: a view shows something for every photo of the library.
  return std::make_shared<KLFileCacheThumbnailOperation>(files, m_mediaType == PHAssetMediaTypeVideo,
                                                         preferredThumbnailSize,
                                                         KLThumbnailGenerationMethod::imageSource, true);
}

std::shared_ptr<KLOperation> KLDirectAsset::internalVideoExportSessionOperation(const QString &)
{
  return nullptr;
}

std::shared_ptr<KLLoadMediaOperation> KLDirectAsset::livePhotoRequestOperation(bool)
{
  return nullptr;
}

std::shared_ptr<KLLoadMediaOperation> KLDirectAsset::videoPlayerRequestOperation(bool)
{
  return nullptr;
}

// The completion runs at once, on the caller's thread, and always with a failure.
void KLDirectAsset::fetchFingerprint(std::function<void(RLResult<QString>)> completion)
{
  completion(RLFailure(RLError::errorWithDescription(QStringLiteral("Photos of this library have no fingerprint"))));
}

} // namespace velmora
