/*
 * Presents a backing photo as it will look in the destination: most values pass straight through,
 * while metadata and burst membership pass only when the preview store's transfer settings keep
 * them, and file name, sizes and resources come from the sanitized resources. Sanitizing runs
 * once; the file name and resource list are built on first request and kept under a mutex, with
 * setters that replace them. A photo from the source gets a fresh uuid on first request and
 * remembers its old uuid and library identifier; one from the destination keeps its own.
 */
#include "stores/preview/KLPreviewAsset.h"

#include "appfoundation/helpers/KLNameHelpers.h"
#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/resources/KLAssetResource.h"
#include "stores/preview/KLPreviewAssetResource.h"
#include "stores/preview/KLPreviewStore.h"

#include <QFileInfo>

namespace velmora {

// Source-backed: an empty uuid not yet made, with the original uuid and library identifier
// recorded. Destination-backed: the backing uuid counts as made and both originals are empty.
KLPreviewAsset::KLPreviewAsset(KLAssetPtr backingAsset, KLLibraryStoreType backingStoreType,
                               const std::shared_ptr<KLPreviewStore> &previewStore)
    : m_backingAsset(std::move(backingAsset)), m_backingStoreType(backingStoreType), m_previewStore(previewStore),
      m_weakStore(previewStore->weakStore()),
      m_uuid(backingStoreType == KLLibraryStoreType::source ? QString() : m_backingAsset->uuid()),
      m_uuidMade(backingStoreType != KLLibraryStoreType::source),
      m_originalUuid(backingStoreType == KLLibraryStoreType::source ? std::optional<QString>(m_backingAsset->uuid())
                                                                    : std::nullopt),
      m_originalLibraryIdentifier(backingStoreType == KLLibraryStoreType::source
                                      ? std::optional<QString>(m_backingAsset->libraryIdentifier())
                                      : std::nullopt),
      m_changeRequestHandler(noopChangeRequestHandler())
{}

// Preview assets are never edited; one stateless handler serves them all instead of one allocation per photo.
std::shared_ptr<KLAssetChangeRequestHandler> KLPreviewAsset::noopChangeRequestHandler()
{
  static const std::shared_ptr<KLAssetChangeRequestHandler> handler =
      std::make_shared<KLAssetNoopChangeRequestHandler>();
  return handler;
}

QString KLPreviewAsset::uuid() const
{
  // Fast path once made; otherwise call_once makes one uuid even with concurrent callers, and the
  // release store pairs with the acquire loads so a reader that sees true also sees the new
  // string.
  if (!m_uuidMade.load(std::memory_order_acquire))
    std::call_once(m_uuidOnce, [this] {
      m_uuid = KLNewPreviewUuid();
      m_uuidMade.store(true, std::memory_order_release);
    });
  return m_uuid;
}

std::optional<QString> KLPreviewAsset::madeUuid() const
{
  // For a source-backed photo nothing until the first uuid() call; a destination-backed one always
  // has its backing uuid.
  return m_uuidMade.load(std::memory_order_acquire) ? std::optional<QString>(m_uuid) : std::nullopt;
}

KLLibraryStorePtr KLPreviewAsset::libraryStore() const
{
  return m_weakStore;
}

bool KLPreviewAsset::copies(bool (KLPhotoTransferSettings::*setting)() const) const
{
  // With the store gone every setting counts as on, so values pass through unchanged.
  const std::shared_ptr<KLPreviewStore> previewStore = store();
  return !previewStore || (previewStore->photoTransferSettings().*setting)();
}

bool KLPreviewAsset::copiesWholeBursts() const
{
  const std::shared_ptr<KLPreviewStore> previewStore = store();
  if (!previewStore)
    return true;
  // All keeps the backing burst values; selected makes each photo report no burst, e.g.
  // burstUuid() returns nullopt.
  switch (previewStore->photoTransferSettings().burstCopyMode()) {
  case KLBurstCopyModeAll:
    return true;
  case KLBurstCopyModeSelected:
    return false;
  }
  // A mode from damaged settings: every photo stands alone, as with selected photos, which copies nothing twice.
  if (const std::shared_ptr<RLLogger> logger = previewStore->logger())
    logger->logErrorString(QStringLiteral("Unknown burst copy mode %1")
                               .arg(qint64(previewStore->photoTransferSettings().burstCopyMode())));
  return false;
}

std::optional<QString> KLPreviewAsset::name() const
{
  // With copyName off this is nullopt and displayName falls back to the file name.
  return copies(&KLPhotoTransferSettings::copyName) ? m_backingAsset->name() : std::nullopt;
}

QString KLPreviewAsset::displayName() const
{
  return name().value_or(filename());
}

std::optional<QString> KLPreviewAsset::caption() const
{
  return copies(&KLPhotoTransferSettings::copyDescription) ? m_backingAsset->caption() : std::nullopt;
}

QStringList KLPreviewAsset::keywordTitles() const
{
  return copies(&KLPhotoTransferSettings::copyKeywords) ? m_backingAsset->keywordTitles() : QStringList();
}

QString KLPreviewAsset::keywordsString() const
{
  return copies(&KLPhotoTransferSettings::copyKeywords) ? m_backingAsset->keywordsString() : QString();
}

bool KLPreviewAsset::favorite() const
{
  // True only when favorites are copied and the backing photo is a favorite.
  return copies(&KLPhotoTransferSettings::copyFavorite) && m_backingAsset->favorite();
}

std::optional<double> KLPreviewAsset::latitude() const
{
  return copies(&KLPhotoTransferSettings::copyPlaces) ? m_backingAsset->latitude() : std::nullopt;
}

std::optional<double> KLPreviewAsset::longitude() const
{
  return copies(&KLPhotoTransferSettings::copyPlaces) ? m_backingAsset->longitude() : std::nullopt;
}

std::shared_ptr<KLLoadMediaOperation> KLPreviewAsset::livePhotoRequestOperation(bool isNetworkAccessAllowed)
{
  return copies(&KLPhotoTransferSettings::copyLivePhotoVideos)
             ? m_backingAsset->livePhotoRequestOperation(isNetworkAccessAllowed)
             : nullptr;
}

std::optional<QString> KLPreviewAsset::burstUuid() const
{
  return copiesWholeBursts() ? m_backingAsset->burstUuid() : std::nullopt;
}

KLBurstPickType KLPreviewAsset::burstPickType() const
{
  // KLBurstPickType() is the value-initialised pick type, reported when bursts are broken up.
  return copiesWholeBursts() ? m_backingAsset->burstPickType() : KLBurstPickType();
}

std::optional<qint64> KLPreviewAsset::burstPhotoCount() const
{
  return copiesWholeBursts() ? m_backingAsset->burstPhotoCount() : std::nullopt;
}

std::vector<KLAssetPtr> KLPreviewAsset::burstAssets() const
{
  return copiesWholeBursts() ? m_backingAsset->burstAssets() : std::vector<KLAssetPtr>();
}

const KLSanitizedAssetResources &KLPreviewAsset::sanitizedResources() const
{
  // Runs once; without the store, the resources are taken from the backing photo without transfer
  // settings. The stored value never changes afterwards, so the returned reference stays valid.
  std::call_once(m_sanitizeOnce, [this] {
    const std::shared_ptr<KLPreviewStore> previewStore = store();
    m_sanitizedResources.emplace(
        previewStore ? KLAssetResourceSanitizer(previewStore->photoTransferSettings()).assetResources(*m_backingAsset)
                     : KLSanitizedAssetResources(*m_backingAsset));
  });
  return *m_sanitizedResources;
}

QString KLPreviewAsset::filename() const
{
  {
    // The name is computed outside the lock, since it may run sanitizing; after the second lock
    // the first stored value wins, so a concurrent computation or an earlier setFilename is not
    // overwritten.
    std::lock_guard lock(m_lock);
    if (m_filename)
      return *m_filename;
  }
  QString made = m_backingAsset->filename();
  // An original replaced while sanitizing previews under the photo's own name with the replacement's extension. One
  // kept as it is keeps the photo's name: its stored file may spell the extension otherwise ("jpeg" for "JPG").
  if (const std::shared_ptr<KLAssetResource> original = replacedOriginal()) {
    const QString extension = QFileInfo(original->filename()).suffix();
    // An original without extension leaves the backing name unchanged.
    if (!extension.isEmpty())
      made = KLReplacingPathExtension(made, extension);
  }
  std::lock_guard lock(m_lock);
  if (!m_filename)
    m_filename = made;
  return *m_filename;
}

void KLPreviewAsset::setFilename(const QString &filename)
{
  std::lock_guard lock(m_lock);
  // Replaces any computed name; resources already built keep the name they were made with.
  m_filename = filename;
}

std::vector<std::shared_ptr<KLAssetResource>> KLPreviewAsset::assetResources() const
{
  {
    std::lock_guard lock(m_lock);
    if (m_assetResources)
      return *m_assetResources;
  }
  const KLSanitizedAssetResources &sanitized = sanitizedResources();
  const QString previewFilename = filename();
  std::vector<std::shared_ptr<KLAssetResource>> made;
  // A missing photo gets a single placeholder resource, photo for images and video otherwise; this
  // calls uuid() and so makes a copied photo's new uuid.
  if (sanitized.assetStatus == KLAssetStatus::missing) {
    const PHAssetResourceType type =
        m_backingAsset->mediaType() == PHAssetMediaTypeImage ? PHAssetResourceTypePhoto : PHAssetResourceTypeVideo;
    made.push_back(std::make_shared<KLMissingAssetResource>(type, uuid(), previewFilename,
                                                            m_backingAsset->typeIdentifier(), m_weakStore));
  } else {
    // In role order, so the list is the same at every run (the commit may take the first of a type).
    for (const auto &[role, resource] : sanitized.resources) {
      if (!resource)
        continue;
      const std::optional<PHAssetResourceType> type =
          KLSanitizedAssetResources::assetResourceType(role, m_backingAsset->mediaType());
      // A role without a type for this media type cannot be imported as anything: left out.
      if (!type)
        continue;
      // Only the original is given the preview file name; the other roles are given none.
      const bool isOriginal = role == KLSanitizedAssetResources::ResourceType::original;
      made.push_back(std::make_shared<KLPreviewAssetResource>(
          resource, *type, isOriginal ? std::optional<QString>(previewFilename) : std::nullopt, m_weakStore));
    }
  }
  // Same pattern as filename: built outside the lock, first stored list wins, so a
  // setAssetResources before the first call takes precedence.
  std::lock_guard lock(m_lock);
  if (!m_assetResources)
    m_assetResources = std::move(made);
  return *m_assetResources;
}

void KLPreviewAsset::setAssetResources(std::vector<std::shared_ptr<KLAssetResource>> resources)
{
  std::lock_guard lock(m_lock);
  m_assetResources = std::move(resources);
}

bool KLPreviewAsset::possibleLivePhotoGroupIDMismatch() const
{
  using ResourceType = KLSanitizedAssetResources::ResourceType;
  // Non-images never report a mismatch; both the sanitized original and paired video must exist
  // before their types are compared.
  if (m_backingAsset->mediaType() != PHAssetMediaTypeImage)
    return false;
  const KLSanitizedAssetResources &sanitized = sanitizedResources();
  const std::shared_ptr<KLAssetResource> original = sanitized[ResourceType::original];
  const std::shared_ptr<KLAssetResource> pairedVideo = sanitized[ResourceType::pairedVideo];
  if (!original || !pairedVideo)
    return false;
  // E.g. an original sanitized into a non-photo type reports a mismatch without looking at the
  // video.
  if (original->type() != PHAssetResourceTypePhoto)
    return true;
  return pairedVideo->type() != PHAssetResourceTypePairedVideo;
}

std::shared_ptr<KLAssetResource> KLPreviewAsset::fullSizePreviewAssetResource() const
{
  return KLAssetResourceOfType(*this, mediaType() == PHAssetMediaTypeVideo ? PHAssetResourceTypeFullSizeVideo
                                                                           : PHAssetResourceTypeFullSizePhoto);
}

std::shared_ptr<KLAssetResource> KLPreviewAsset::replacedOriginal() const
{
  const std::shared_ptr<KLAssetResource> original =
      sanitizedResources()[KLSanitizedAssetResources::ResourceType::original];
  if (!original)
    return nullptr;
  // Kept means the backing photo's own original has the same type and file name as the sanitized
  // one; with no own original, any sanitized original counts as replaced.
  const std::shared_ptr<KLAssetResource> own = KLOriginalAssetResource(*m_backingAsset);
  const bool kept = own && own->type() == original->type() && own->filename() == original->filename();
  return kept ? nullptr : original;
}

// The size of the file the transfer imports: the photo's own (oriented) size while its original is kept, the
// replacement's otherwise.
std::shared_ptr<KLAssetResource> KLPreviewAsset::sizingResource() const
{
  // Null while the original is kept, so sizes come from the backing photo; otherwise from the
  // current resource of this preview.
  return replacedOriginal() ? KLCurrentAssetResource(*this) : nullptr;
}

qint64 KLPreviewAsset::pixelWidth() const
{
  const std::shared_ptr<KLAssetResource> resource = sizingResource();
  // Width, height, count and dimension text all take the same source, so they describe one file.
  return resource ? resource->pixelWidth() : m_backingAsset->pixelWidth();
}

qint64 KLPreviewAsset::pixelHeight() const
{
  const std::shared_ptr<KLAssetResource> resource = sizingResource();
  return resource ? resource->pixelHeight() : m_backingAsset->pixelHeight();
}

qint64 KLPreviewAsset::pixelCount() const
{
  const std::shared_ptr<KLAssetResource> resource = sizingResource();
  return resource ? resource->pixelCount() : m_backingAsset->pixelCount();
}

QString KLPreviewAsset::dimensionsString() const
{
  const std::shared_ptr<KLAssetResource> resource = sizingResource();
  return resource ? resource->dimensionsString() : m_backingAsset->dimensionsString();
}

std::shared_ptr<KLLoadMediaOperation> KLPreviewAsset::thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                                         const KLThumbnailRequestOptions &options)
{
  // No original resource for this preview gives no thumbnail operation.
  const std::shared_ptr<KLAssetResource> original = KLOriginalAssetResource(*this);
  if (!original)
    return nullptr;
  return original->thumbnailOperation(preferredThumbnailSize, options.resizeMode, options.isNetworkAccessAllowed,
                                      options.useIconFallback, options.timeout);
}

QString KLPreviewAsset::shortDescription() const
{
  // Identity only: the object's address in hex.
  return QStringLiteral("<KLPreviewAsset: 0x%1>").arg(quintptr(this), 0, 16);
}

QString KLPreviewAsset::description() const
{
  return KLJSONDescription(debugDictionary());
}

QVariantMap KLPreviewAsset::debugDictionary() const
{
  QVariantMap dictionary = KLAssetDefaultDebuggingDictionary(*this);
  dictionary.insert(QStringLiteral("backingAsset"), m_backingAsset->shortDescription());
  dictionary.insert(QStringLiteral("backingStoreType"), KLLibraryStoreTypeRawValue(m_backingStoreType));
  QVariantList resources;
  // Building the dictionary calls assetResources, which sanitizes and caches the list, and for a
  // missing photo makes a copied photo's uuid.
  for (const std::shared_ptr<KLAssetResource> &resource : assetResources())
    resources.append(resource->debugDictionary());
  dictionary.insert(QStringLiteral("assetResources"), resources);
  return dictionary;
}

} // namespace velmora
