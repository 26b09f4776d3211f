#include "stores/photokit/KLPhotoKitAsset.h"

#include "librarystore/objects/KLCollection.h"
#include "stores/photokit/KLPhotoKitStore.h"

namespace velmora {

KLPhotoKitAsset::KLPhotoKitAsset(const std::shared_ptr<KLPhotoKitStore> &store, PHAssetPtr asset)
    : m_uuid(asset ? asset->localIdentifier() : QString()),
      m_libraryIdentifier(store ? store->libraryIdentifier() : QString()),
      m_libraryStore(store ? store->weakStore() : nullptr), m_photoKitStore(store), m_asset(std::move(asset))
{}

std::shared_ptr<KLPhotoKitAsset> KLPhotoKitAsset::make(const std::shared_ptr<KLPhotoKitStore> &store, PHAssetPtr asset)
{
  if (!store || !asset)
    return nullptr;
  return std::make_shared<KLPhotoKitAsset>(store, std::move(asset));
}

KLPhotoKitAsset::~KLPhotoKitAsset() = default;

PHAssetPtr KLPhotoKitAsset::privateAsset() const
{
  return m_asset.get();
}

void KLPhotoKitAsset::setPrivateAsset(PHAssetPtr asset)
{
  if (asset)
    m_asset.set(std::move(asset));
}

QVariantMap KLPhotoKitAsset::debugDictionary() const
{
  return {{QStringLiteral("uuid"), m_uuid}, {QStringLiteral("libraryIdentifier"), m_libraryIdentifier}};
}

std::optional<QString> KLPhotoKitAsset::libraryName() const
{
  const KLLibraryStorePtr store = libraryStore();
  return store ? store->libraryName() : std::nullopt;
}

QString KLPhotoKitAsset::shortDescription() const
{
  return QStringLiteral("<KLPhotoKitAsset: %1>").arg(m_uuid);
}

std::shared_ptr<KLAssetChangeRequestHandler> KLPhotoKitAsset::changeRequestHandler() const
{
  return std::make_shared<KLAssetNoopChangeRequestHandler>();
}

bool KLPhotoKitAsset::hasAdjustments() const
{
  return privateAsset()->hasAdjustments();
}

bool KLPhotoKitAsset::canEditContent() const
{
  return false;
}

QString KLPhotoKitAsset::typeIdentifier() const
{
  return privateAsset()->uniformTypeIdentifier();
}

std::optional<QString> KLPhotoKitAsset::name() const
{
  if (std::optional<QString> name = m_name.get())
    return name;
  const QString title = privateAsset()->title();
  return title.isEmpty() ? std::nullopt : std::optional<QString>(title);
}

QString KLPhotoKitAsset::filename() const
{
  return privateAsset()->originalFilename();
}

QString KLPhotoKitAsset::displayName() const
{
  return name().value_or(filename());
}

QString KLPhotoKitAsset::localizedKindString() const
{
  return typeIdentifier();
}

std::optional<QDateTime> KLPhotoKitAsset::date() const
{
  return privateAsset()->creationDate();
}

std::optional<QDateTime> KLPhotoKitAsset::modificationDate() const
{
  return privateAsset()->modificationDate();
}

std::optional<QDateTime> KLPhotoKitAsset::imageDate() const
{
  return date();
}

std::optional<QDateTime> KLPhotoKitAsset::addedDate() const
{
  return privateAsset()->addedDate();
}

std::optional<QString> KLPhotoKitAsset::timeZoneIdentifier() const
{
  return std::nullopt;
}

qint64 KLPhotoKitAsset::timeZoneOffset() const
{
  return 0;
}

bool KLPhotoKitAsset::favorite() const
{
  return m_favorite.get().value_or(privateAsset()->isFavorite());
}

QStringList KLPhotoKitAsset::keywordTitles() const
{
  if (std::optional<QStringList> titles = m_keywordTitles.get())
    return *titles;
  const std::optional<PHAssetKeywordProperties> properties = privateAsset()->keywordProperties();
  return properties ? properties->keywordTitles : QStringList();
}

QString KLPhotoKitAsset::keywordsString() const
{
  return keywordTitles().join(QStringLiteral(", "));
}

std::optional<QString> KLPhotoKitAsset::caption() const
{
  if (std::optional<std::optional<QString>> caption = m_caption.get())
    return *caption;
  const std::optional<PHAssetDescriptionProperties> properties = privateAsset()->descriptionProperties();
  if (!properties || properties->assetDescription.isEmpty())
    return std::nullopt;
  return properties->assetDescription;
}

bool KLPhotoKitAsset::hiddenValue() const
{
  return privateAsset()->isHidden();
}

bool KLPhotoKitAsset::hasCustomName() const
{
  return name().has_value();
}

bool KLPhotoKitAsset::conformsToUTI(const QString &typeIdentifier) const
{
  return typeIdentifier == this->typeIdentifier();
}

std::optional<double> KLPhotoKitAsset::latitude() const
{
  const std::optional<CLLocation> location = privateAsset()->location();
  return location ? std::optional<double>(location->latitude) : std::nullopt;
}

std::optional<double> KLPhotoKitAsset::longitude() const
{
  const std::optional<CLLocation> location = privateAsset()->location();
  return location ? std::optional<double>(location->longitude) : std::nullopt;
}

std::optional<QString> KLPhotoKitAsset::placeName() const
{
  return std::nullopt;
}

qint64 KLPhotoKitAsset::pixelWidth() const
{
  return privateAsset()->pixelWidth();
}

qint64 KLPhotoKitAsset::pixelHeight() const
{
  return privateAsset()->pixelHeight();
}

qint64 KLPhotoKitAsset::pixelCount() const
{
  return pixelWidth() * pixelHeight();
}

QString KLPhotoKitAsset::dimensionsString() const
{
  return QStringLiteral("%1 × %2").arg(pixelWidth()).arg(pixelHeight());
}

PHAssetMediaType KLPhotoKitAsset::mediaType() const
{
  return privateAsset()->mediaType();
}

PHAssetMediaSubtypes KLPhotoKitAsset::mediaSubtypes() const
{
  return privateAsset()->mediaSubtypes();
}

bool KLPhotoKitAsset::isReferenced() const
{
  return privateAsset()->isReferencedAsset();
}

bool KLPhotoKitAsset::isRAWPlusJPEG() const
{
  return privateAsset()->isRAWPlusJPEG();
}

qint64 KLPhotoKitAsset::originalResourceChoice() const
{
  return privateAsset()->originalResourceChoice();
}

bool KLPhotoKitAsset::isLivePhoto() const
{
  return false;
}

double KLPhotoKitAsset::movieDuration() const
{
  return privateAsset()->duration();
}

PHAssetPlaybackStyle KLPhotoKitAsset::playbackStyle() const
{
  return privateAsset()->playbackStyle();
}

qint64 KLPhotoKitAsset::playbackVariation() const
{
  return privateAsset()->playbackVariation();
}

qint64 KLPhotoKitAsset::kindSubtype() const
{
  return privateAsset()->kindSubtype();
}

std::optional<QString> KLPhotoKitAsset::burstUuid() const
{
  return std::nullopt;
}

KLBurstPickType KLPhotoKitAsset::burstPickType() const
{
  return {};
}

std::optional<qint64> KLPhotoKitAsset::burstPhotoCount() const
{
  return std::nullopt;
}

std::vector<KLAssetPtr> KLPhotoKitAsset::burstAssets() const
{
  return {};
}

bool KLPhotoKitAsset::isMemberOfRegularAlbum() const
{
  return false;
}

std::vector<KLCollectionPtr> KLPhotoKitAsset::assetCollections() const
{
  return {};
}

std::optional<QString> KLPhotoKitAsset::assetCollectionNamesString() const
{
  return std::nullopt;
}

std::optional<qint64> KLPhotoKitAsset::fileSize() const
{
  return std::nullopt;
}

bool KLPhotoKitAsset::isComplete() const
{
  return true;
}

std::vector<std::shared_ptr<KLAssetResource>> KLPhotoKitAsset::assetResources() const
{
  return {};
}

std::optional<qint64> KLPhotoKitAsset::totalSize() const
{
  return std::nullopt;
}

std::shared_ptr<KLLoadMediaOperation> KLPhotoKitAsset::thumbnailOperation(KLThumbnailSize,
                                                                          const KLThumbnailRequestOptions &)
{
  return nullptr;
}

std::shared_ptr<KLOperation> KLPhotoKitAsset::internalVideoExportSessionOperation(const QString &)
{
  return nullptr;
}

std::shared_ptr<KLLoadMediaOperation> KLPhotoKitAsset::livePhotoRequestOperation(bool)
{
  return nullptr;
}

std::shared_ptr<KLLoadMediaOperation> KLPhotoKitAsset::videoPlayerRequestOperation(bool)
{
  return nullptr;
}

void KLPhotoKitAsset::fetchFingerprint(std::function<void(RLResult<QString>)> completion)
{
  completion(privateAsset()->masterFingerprint());
}

void KLPhotoKitAsset::assignName(const std::optional<QString> &name)
{
  m_name.set(name);
}

void KLPhotoKitAsset::assignFavorite(bool favorite)
{
  m_favorite.set(favorite);
}

void KLPhotoKitAsset::assignKeywordTitles(const QStringList &keywordTitles)
{
  m_keywordTitles.set(keywordTitles);
}

void KLPhotoKitAsset::assignCaption(const std::optional<QString> &caption)
{
  m_caption.set(caption);
}

void KLPhotoKitAsset::assignImportErrorDescription(const std::optional<QString> &text)
{
  m_importErrorDescription.set(text);
}

} // namespace velmora
