#include "stores/direct/KLDirectAsset.h"

#include "librarystore/store/KLWeakLibraryStore.h"
#include "stores/direct/KLDirectStore.h"

namespace velmora {

std::shared_ptr<KLDirectAsset> KLDirectAsset::make(const std::shared_ptr<KLDirectStore> &store,
                                                   const std::shared_ptr<KLManagedAsset> &managedAsset)
{
  if (!store)
    return nullptr;
  std::optional<KLManagedObjectLock<KLManagedAsset>> lock = KLManagedObjectLock<KLManagedAsset>::make(managedAsset);
  if (!lock)
    return nullptr;
  return std::make_shared<KLDirectAsset>(store, std::move(*lock));
}

KLDirectAsset::KLDirectAsset(const std::shared_ptr<KLDirectStore> &store,
                             KLManagedObjectLock<KLManagedAsset> managedAsset)
    : m_managedAsset(std::move(managedAsset)), m_directStore(store), m_libraryStore(store->weakStore()),
      m_uuid(m_managedAsset.read([](KLManagedAsset &asset) { return asset.uuid(); }))
{}

KLDirectAsset::~KLDirectAsset() = default;

QString KLDirectAsset::uuid() const
{
  return m_uuid;
}
QString KLDirectAsset::libraryIdentifier() const
{
  return m_libraryStore->libraryIdentifier();
}
QVariantMap KLDirectAsset::debugDictionary() const
{
  return {{QStringLiteral("self"), shortDescription()}};
}
std::optional<QString> KLDirectAsset::libraryName() const
{
  return m_libraryStore->libraryName();
}
std::optional<QString> KLDirectAsset::originalLibraryIdentifier() const
{
  return std::nullopt;
}
std::optional<QString> KLDirectAsset::originalUuid() const
{
  return std::nullopt;
}
QString KLDirectAsset::shortDescription() const
{
  return QStringLiteral("<KLDirectAsset: %1>").arg(m_uuid);
}

std::shared_ptr<KLAssetChangeRequestHandler> KLDirectAsset::changeRequestHandler() const
{
  return nullptr;
}
bool KLDirectAsset::hasAdjustments() const
{
  return false;
}
bool KLDirectAsset::canEditContent() const
{
  return false;
}
std::optional<QString> KLDirectAsset::importErrorDescription() const
{
  return std::nullopt;
}

QString KLDirectAsset::typeIdentifier() const
{
  return {};
}
std::optional<QString> KLDirectAsset::name() const
{
  return std::nullopt;
}
QString KLDirectAsset::filename() const
{
  return {};
}
QString KLDirectAsset::displayName() const
{
  return filename();
}
QString KLDirectAsset::localizedKindString() const
{
  return {};
}
std::optional<QDateTime> KLDirectAsset::date() const
{
  return std::nullopt;
}
std::optional<QDateTime> KLDirectAsset::modificationDate() const
{
  return std::nullopt;
}
std::optional<QDateTime> KLDirectAsset::imageDate() const
{
  return std::nullopt;
}
std::optional<QDateTime> KLDirectAsset::addedDate() const
{
  return std::nullopt;
}
std::optional<QString> KLDirectAsset::timeZoneIdentifier() const
{
  return std::nullopt;
}
qint64 KLDirectAsset::timeZoneOffset() const
{
  return 0;
}
bool KLDirectAsset::favorite() const
{
  return false;
}
QStringList KLDirectAsset::keywordTitles() const
{
  return {};
}
QString KLDirectAsset::keywordsString() const
{
  return {};
}
std::optional<QString> KLDirectAsset::caption() const
{
  return std::nullopt;
}
bool KLDirectAsset::hiddenValue() const
{
  return false;
}
bool KLDirectAsset::hasCustomName() const
{
  return false;
}
bool KLDirectAsset::conformsToUTI(const QString &) const
{
  return false;
}

std::optional<double> KLDirectAsset::latitude() const
{
  return std::nullopt;
}
std::optional<double> KLDirectAsset::longitude() const
{
  return std::nullopt;
}
std::optional<QString> KLDirectAsset::placeName() const
{
  return std::nullopt;
}

qint64 KLDirectAsset::pixelWidth() const
{
  return 0;
}
qint64 KLDirectAsset::pixelHeight() const
{
  return 0;
}
qint64 KLDirectAsset::pixelCount() const
{
  return 0;
}
QString KLDirectAsset::dimensionsString() const
{
  return {};
}

PHAssetMediaType KLDirectAsset::mediaType() const
{
  return PHAssetMediaType(0);
}
PHAssetMediaSubtypes KLDirectAsset::mediaSubtypes() const
{
  return {};
}
bool KLDirectAsset::isReferenced() const
{
  return false;
}
bool KLDirectAsset::isRAWPlusJPEG() const
{
  return false;
}
qint64 KLDirectAsset::originalResourceChoice() const
{
  return 0;
}
bool KLDirectAsset::isLivePhoto() const
{
  return false;
}
double KLDirectAsset::movieDuration() const
{
  return 0;
}
PHAssetPlaybackStyle KLDirectAsset::playbackStyle() const
{
  return PHAssetPlaybackStyle(0);
}
qint64 KLDirectAsset::playbackVariation() const
{
  return 0;
}
qint64 KLDirectAsset::kindSubtype() const
{
  return 0;
}

std::optional<QString> KLDirectAsset::burstUuid() const
{
  return std::nullopt;
}
KLBurstPickType KLDirectAsset::burstPickType() const
{
  return KLBurstPickType();
}
std::optional<qint64> KLDirectAsset::burstPhotoCount() const
{
  return std::nullopt;
}
std::vector<KLAssetPtr> KLDirectAsset::burstAssets() const
{
  return {};
}

bool KLDirectAsset::isMemberOfRegularAlbum() const
{
  return false;
}
std::vector<KLCollectionPtr> KLDirectAsset::assetCollections() const
{
  return {};
}
std::optional<QString> KLDirectAsset::assetCollectionNamesString() const
{
  return std::nullopt;
}

std::optional<qint64> KLDirectAsset::fileSize() const
{
  return std::nullopt;
}
bool KLDirectAsset::isComplete() const
{
  return true;
}
std::vector<std::shared_ptr<KLAssetResource>> KLDirectAsset::assetResources() const
{
  return {};
}
std::optional<qint64> KLDirectAsset::totalSize() const
{
  return std::nullopt;
}

std::shared_ptr<KLLoadMediaOperation> KLDirectAsset::thumbnailOperation(KLThumbnailSize,
                                                                        const KLThumbnailRequestOptions &)
{
  return nullptr;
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
void KLDirectAsset::fetchFingerprint(std::function<void(RLResult<QString>)> completion)
{
  completion(RLFailure(RLError::errorWithDescription(QStringLiteral("No fingerprint"))));
}

void KLDirectAsset::assignName(const std::optional<QString> &)
{}
void KLDirectAsset::assignFavorite(bool)
{}
void KLDirectAsset::assignKeywordTitles(const QStringList &)
{}
void KLDirectAsset::assignCaption(const std::optional<QString> &)
{}
void KLDirectAsset::assignImportErrorDescription(const std::optional<QString> &)
{}

} // namespace velmora
