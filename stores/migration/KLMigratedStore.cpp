/*
 * Opens an iPhoto or Aperture library through the migrator service and serves its collections and
 * assets. make refuses other library types and libraries with no data-model version. It then turns
 * on service debug logging, loads the library and looks up the version information before building
 * the store. Folder records become collection lists and other records become albums, and assets
 * come from a cache keyed by uuid. Library-wide counts and uuids come from the all-photos album's
 * fetched photos and are kept once a fetch succeeds. Creating folders and deleting albums are
 * refused with errors.
 */
#include "stores/migration/KLMigratedStore.h"

#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/core/RLKeptValue.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/resources/KLAssetResource.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "librarystore/store/KLWeakLibraryStore.h"
#include "stores/migration/KLMigratedAsset.h"
#include "stores/migration/KLMigratedCollections.h"

#include <QFileInfo>

namespace velmora {

namespace {

// The collection type passed with each subtype to albumTypeInfoForAssetCollectionType in
// createCollection(qint64, …).
constexpr qint64 smartAlbumCollectionType = 2;
// The code of the error that deleteAssetsError builds in KLLibraryErrorDomain.
constexpr qint64 deleteNotSupportedCode = 1008;

QString appName(KLPhotoAppType type)
{
  const std::shared_ptr<KLPhotoAppInfo> info = KLPhotoAppInfo::appInfoForType(type);
  // Gives an empty name when there is no app information for the type.
  return info ? info->localizedAppName() : QString();
}

// The resource that stands for the asset now: the full-size video or the video, else the full-size photo or the
// photo, else the first one.
std::shared_ptr<KLAssetResource> currentResource(const KLAsset &asset)
{
  const std::vector<std::shared_ptr<KLAssetResource>> resources = asset.assetResources();
  const auto find = [&](PHAssetResourceType type) -> std::shared_ptr<KLAssetResource> {
    for (const auto &resource : resources)
      if (resource && resource->type() == type)
        return resource;
    return nullptr;
  };
  // The video pair is tried before the photo pair. In each pair the full-size resource is taken
  // only when the plain one exists: an asset with Photo and FullSizePhoto gives FullSizePhoto,
  // while one with only FullSizeVideo and Photo gives Photo.
  for (const auto &[full, plain] : {std::pair{PHAssetResourceTypeFullSizeVideo, PHAssetResourceTypeVideo},
                                    std::pair{PHAssetResourceTypeFullSizePhoto, PHAssetResourceTypePhoto}})
    if (auto base = find(plain)) {
      auto replaced = find(full);
      return replaced ? replaced : base;
    }
  // The first resource is the fallback, and an asset without resources gives null.
  return resources.empty() ? nullptr : resources.front();
}

} // namespace

RLResult<std::shared_ptr<KLMigratedStore>> KLMigratedStore::make(const QUrl &libraryURL,
                                                                 const QString &libraryIdentifier,
                                                                 std::shared_ptr<RLLogger> logger,
                                                                 KLMigratedStoreServiceOptions options)
{
  // A folder without a data model is no library the service can read: refused here, before any request.
  const KLLibraryInfo libraryInfo(libraryURL);
  const KLPhotoAppType type = libraryInfo.libraryType();
  // Any type other than iPhoto or Aperture, or a library with no data-model version, stops here.
  if ((type != KLPhotoAppType::iPhoto && type != KLPhotoAppType::Aperture) || !libraryInfo.dataModelVersion())
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("Library conversion only supports iPhoto and Aperture libraries")));

  // The service is built before the store exists, so its logger is set directly here; the store's
  // setLogger is not used yet.
  auto service = std::make_unique<KLMigratedStoreService>(options);
  service->setLogger(logger);
  const bool debugLogging = RLLogManager::defaultManager().debugLoggingEnabled();
  // Service debug logging follows the log manager's setting; if the switch fails, the store is not
  // created.
  auto switched =
      service->syncServiceProxyCall<void>([&](KLMigratorProxy &proxy, std::function<void(RLResult<>)> completion) {
        proxy.setDebugLoggingEnabled(debugLogging, std::move(completion));
      });
  if (!switched)
    return RLFailure(switched.error());
  auto version = service->loadLibrary(libraryURL, libraryIdentifier);
  if (!version)
    return RLFailure(version.error());

  const std::shared_ptr<KLPhotoAppInfo> appInfo = KLPhotoAppInfo::appInfoForType(type);
  // Version information needs both app information for the type and a version reported by
  // loadLibrary; if either is missing, the error below is returned.
  KLVersionInfoPtr versionInfo = appInfo && *version ? appInfo->infoForVersion(**version) : nullptr;
  if (!versionInfo)
    return RLFailure(RLError::errorWithDescription(RLLocalizedStringFromTableInBundle(
        QStringLiteral("Could not determine version of %@ library at %@"), QString(),
        RLBundle::bundleForLibrary(QStringLiteral("VelmoraMigration")), QStringLiteral("iPhoto library loading error"),
        appInfo ? appInfo->localizedAppName() : QString(), libraryURL.toLocalFile())));

  // The display name is the file's complete base name, so a library at /x/My Photos.photolibrary
  // is named "My Photos".
  KLLibraryDescriptor descriptor(libraryIdentifier, libraryURL, QFileInfo(libraryURL.toLocalFile()).completeBaseName());
  return std::make_shared<KLMigratedStore>(Token{}, std::move(descriptor), std::move(versionInfo), type,
                                           std::move(service));
}

// Opens the store with no logger and the default options; any error from make is dropped and null
// is returned.
KLLibraryStorePtr KLMigratedStore::createNewStore(const KLLibraryDescriptor &libraryDescriptor, bool)
{
  auto store = make(libraryDescriptor.url(), libraryDescriptor.identifier(), nullptr);
  return store ? KLLibraryStorePtr(*store) : nullptr;
}

KLLibraryStoreTypeEntry KLMigratedStore::storeType()
{
  return {QStringLiteral("KLMigratedStore"), &KLMigratedStore::createNewStore};
}

KLMigratedStore::KLMigratedStore(Token, KLLibraryDescriptor descriptor, KLVersionInfoPtr versionInfo,
                                 KLPhotoAppType libraryType, std::unique_ptr<KLMigratedStoreService> service)
    : KLGenericLibraryStore(std::move(descriptor), std::move(versionInfo)), m_libraryType(libraryType),
      m_service(std::move(service)), m_collectionCache(std::make_unique<KLCollectionCache>(*this))
{}

KLMigratedStore::~KLMigratedStore() = default;

// The fast path returns the kept wrapper. Otherwise a wrapper is made outside the lock, and the
// write keeps whichever one was stored first, so racing callers all get the same wrapper. This
// relies on shared_from_this, which works because make builds the store with make_shared.
KLLibraryStorePtr KLMigratedStore::weakStore()
{
  if (KLLibraryStorePtr made = m_weakStore.get())
    return made;
  KLLibraryStorePtr made = KLWeakLibraryStore::make(shared_from_this());
  return m_weakStore.write([&](KLLibraryStorePtr &kept) {
    if (!kept)
      kept = std::move(made);
    return kept;
  });
}

KLCollectionCache &KLMigratedStore::collectionCache()
{
  return *m_collectionCache;
}

void KLMigratedStore::logError(const QString &text) const
{
  // Without a logger the text is dropped.
  if (const std::shared_ptr<RLLogger> log = logger())
    log->logError(QStringLiteral("%@"), text);
}

void KLMigratedStore::setLogger(std::shared_ptr<RLLogger> logger)
{
  // The base store and the service are both given the logger, so messages from both reach it.
  KLGenericLibraryStore::setLogger(logger);
  m_service->setLogger(std::move(logger));
}

KLCollectionPtr KLMigratedStore::createCollection(const KLCollectionInfo &info,
                                                  const KLCollectionPtr &parentCollectionList)
{
  // The static cast holds because make builds every store as a KLMigratedStore.
  const auto self = std::static_pointer_cast<KLMigratedStore>(shared_from_this());
  if (KLMigratedRecordIsFolder(info.albumType))
    return std::make_shared<KLMigratedCollectionList>(info, parentCollectionList, self);
  return std::make_shared<KLMigratedCollection>(info, parentCollectionList, self);
}

// Assets are shared through m_assetCache by uuid; the lambda builds a KLMigratedAsset from the
// record for the cache.
KLAssetPtr KLMigratedStore::assetWithInfo(const KLAssetInfo &info)
{
  const auto self = std::static_pointer_cast<KLMigratedStore>(shared_from_this());
  return m_assetCache.assetForUuid(info.uuid.value_or(QString()),
                                   [&] { return std::make_shared<KLMigratedAsset>(info, self); });
}

RLResult<KLAssetPtr> KLMigratedStore::assetWithUuid(const QString &uuid)
{
  // The cache is looked up and released before the request; the first asset kept for the uuid wins.
  if (KLAssetPtr cached = m_assetCache.cachedAssetForUuid(uuid))
    return cached;
  const QString identifier = libraryIdentifier();
  auto record = syncServiceProxyCall<std::optional<KLAssetInfo>>(
      [&](KLMigratorProxy &proxy, std::function<void(RLResult<std::optional<KLAssetInfo>>)> completion) {
        proxy.fetchAssetInLibrary(identifier, uuid, std::move(completion));
      });
  if (!record)
    return RLFailure(record.error());
  // An unknown uuid is a success with a null asset, not an error.
  if (!*record)
    return KLAssetPtr();
  const auto self = std::static_pointer_cast<KLMigratedStore>(shared_from_this());
  // The record is moved into the new asset; a uuid already in the cache keeps its asset.
  return KLAssetPtr(
      m_assetCache.assetForUuid(uuid, [&] { return std::make_shared<KLMigratedAsset>(std::move(**record), self); }));
}

KLAssetPtr KLMigratedStore::fetchAsset(const QString &uuid, bool)
{
  // Request failures are logged and give null; an unknown uuid also gives null but is not logged.
  auto asset = assetWithUuid(uuid);
  if (!asset) {
    logError(QStringLiteral("Could not fetch photo %1: %2").arg(uuid, asset.error().localizedDescription()));
    return nullptr;
  }
  return *asset;
}

KLFetchResultPtr KLMigratedStore::fetchAssets(const QSet<QString> &uuids)
{
  std::vector<KLAssetPtr> assets;
  // A uuid that gives no asset is left out, so the result can be shorter than the set, and its
  // order follows the set's iteration.
  for (const QString &uuid : uuids)
    if (KLAssetPtr asset = fetchAsset(uuid, false))
      assets.push_back(std::move(asset));
  return std::make_shared<KLAssetArrayFetchResult>(std::move(assets));
}

std::optional<KLComparisonPayload> KLMigratedStore::comparisonPayload(const QString &assetUuid)
{
  const KLAssetPtr asset = fetchAsset(assetUuid, false);
  // A missing asset, resource or local file at any step gives nullopt.
  const std::shared_ptr<KLAssetResource> resource = asset ? currentResource(*asset) : nullptr;
  const std::optional<QUrl> url = resource ? resource->localFileURL() : std::nullopt;
  if (!url)
    return std::nullopt;
  return KLComparisonPayload::withFileURL(*url, KLObjectIdentifier(assetUuid, libraryIdentifier()));
}

std::optional<RLError> KLMigratedStore::deleteAssetsError() const
{
  // The outer optional marks an error that has already been made, and the inner one is the error
  // itself.
  if (std::optional<std::optional<RLError>> kept = m_deleteAssetsError.get())
    return *kept;
  // The app name is read again from the library at libraryURL, not from m_libraryType.
  const QString name = appName(KLLibraryInfo(libraryURL()).libraryType());
  std::optional<RLError> error = RLError::errorWithDomain(
      KLLibraryErrorDomain, deleteNotSupportedCode,
      RLLocalizedString(QStringLiteral("Deleting photos not supported"), {}),
      RLLocalizedString(QStringLiteral("Velmora cannot delete photos from an %@ library. You must first convert this "
                                       "library to Photos before you can make any modifications."),
                        {}, name));
  // The first error kept is returned, including one given to setDeleteAssetsError.
  return RLKeepFirst(m_deleteAssetsError, std::move(error));
}

void KLMigratedStore::setDeleteAssetsError(std::optional<RLError> error)
{
  m_deleteAssetsError.set(std::move(error));
}

std::optional<KLMigratedStore::AllPhotos> KLMigratedStore::allPhotos() const
{
  // The const_cast is there because allPhotosCollection is not const; it is needed for the lookup.
  const KLCollectionPtr all = const_cast<KLMigratedStore *>(this)->allPhotosCollection();
  auto *album = dynamic_cast<KLMigratedCollection *>(all.get());
  if (!album) {
    logError(QStringLiteral("The library has no all-photos album"));
    // A library with no all-photos album gives zero counts and no uuids, not nullopt, so the
    // callers below keep those values.
    return AllPhotos{};
  }
  auto photos = album->fetchOrderedPhotos();
  if (!photos) {
    logError(QStringLiteral("Could not fetch the library's photos: %1").arg(photos.error().localizedDescription()));
    // A failed fetch gives nullopt, which the callers do not keep, so they ask again at the next
    // read.
    return std::nullopt;
  }
  AllPhotos counted;
  for (const KLAssetPtr &asset : *photos) {
    // An asset that is neither an image nor a video is counted in neither total, but its uuid is
    // still collected.
    if (asset->mediaType() == PHAssetMediaTypeImage)
      ++counted.photoCount;
    else if (asset->mediaType() == PHAssetMediaTypeVideo)
      ++counted.videoCount;
    counted.uuids.insert(asset->uuid());
  }
  return counted;
}

qint64 KLMigratedStore::assetCount() const
{
  // Without an all-photos collection the count is zero; otherwise it comes from that album's own
  // kept assetCount.
  const KLCollectionPtr all = const_cast<KLMigratedStore *>(this)->allPhotosCollection();
  if (!all)
    return 0;
  const KLAssetCount count = all->assetCount();
  return count.photoCount + count.videoCount;
}

qint64 KLMigratedStore::photoCount() const
{
  if (std::optional<qint64> kept = m_photoCount.get())
    return *kept;
  const std::optional<AllPhotos> all = allPhotos();
  // Each of photoCount, videoCount and allAssetUuids calls allPhotos separately. The album keeps
  // its photo list after a success, so the service is asked only once.
  return all ? RLKeepFirst(m_photoCount, all->photoCount) : 0;
}

void KLMigratedStore::setPhotoCount(qint64 count)
{
  m_photoCount.set(count);
}

qint64 KLMigratedStore::videoCount() const
{
  if (std::optional<qint64> kept = m_videoCount.get())
    return *kept;
  const std::optional<AllPhotos> all = allPhotos();
  return all ? RLKeepFirst(m_videoCount, all->videoCount) : 0;
}

void KLMigratedStore::setVideoCount(qint64 count)
{
  m_videoCount.set(count);
}

QSet<QString> KLMigratedStore::allAssetUuids() const
{
  if (std::optional<QSet<QString>> kept = m_allAssetUuids.get())
    return *kept;
  std::optional<AllPhotos> all = allPhotos();
  return all ? RLKeepFirst(m_allAssetUuids, std::move(all->uuids)) : QSet<QString>();
}

void KLMigratedStore::setAllAssetUuids(QSet<QString> uuids)
{
  m_allAssetUuids.set(std::move(uuids));
}

RLResult<KLAssetChangeIteratorPtr> KLMigratedStore::assetChangeIterator(const KLChangeTokenPtr &)
{
  // The change token is not used.
  return KLAssetChangeIteratorPtr(std::make_shared<KLLibraryStoreAssetChangeIterator>(shared_from_this()));
}

KLCollectionPtr KLMigratedStore::allPhotosCollection()
{
  return collectionForType(KLAlbumTypes::allPhotos);
}

KLCollectionPtr KLMigratedStore::topLevelAlbumsCollectionList()
{
  KLCollectionPtr list = collectionForType(KLAlbumTypes::topLevelAlbums);
  // The collection is returned only if it is a collection list.
  return list && list->asCollectionList() ? list : nullptr;
}

std::vector<KLCollectionPtr> KLMigratedStore::rootCollectionLists()
{
  if (std::optional<std::vector<KLCollectionPtr>> kept = m_rootCollectionLists.get())
    return *kept;
  std::vector<KLCollectionPtr> lists = collectionCache().createRootCollectionLists();
  // The tables of older libraries name their groups without a list type, so the cache makes none of them: the
  // library is then shown from its top-level albums.
  if (lists.empty())
    if (KLCollectionPtr top = topLevelAlbumsCollectionList())
      lists.push_back(std::move(top));
  // None came when the top-level list could not be fetched: asked again at the next read.
  if (lists.empty())
    return lists;
  return RLKeepFirst(m_rootCollectionLists, std::move(lists));
}

void KLMigratedStore::setRootCollectionLists(std::vector<KLCollectionPtr> lists)
{
  m_rootCollectionLists.set(std::move(lists));
}

KLCollectionPtr KLMigratedStore::collectionForType(KLAlbumType albumType)
{
  const KLVersionInfoPtr version = versionInfo();
  // With no version information, or no information for the album type, there is no collection.
  const std::shared_ptr<KLAlbumTypeInfo> info = version ? version->albumTypeInfoForAlbumType(albumType) : nullptr;
  return info ? collectionForAlbumTypeInfo(*info) : nullptr;
}

KLCollectionPtr KLMigratedStore::collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo)
{
  if (KLCollectionPtr made = collectionCache().collectionForAlbumTypeInfo(albumTypeInfo))
    return made;
  // The special albums of an older library (all photos, flagged, last import, …) have a well-known uuid that the
  // service understands, and no photo-framework subtype: made here from their information, once.
  if (!albumTypeInfo.uuid() || albumTypeInfo.ignored() || albumTypeInfo.isRootAlbum())
    return nullptr;
  KLCollectionInfo record(albumTypeInfo.uuid(), albumTypeInfo.customName(), albumTypeInfo.albumType().rawValue());
  // The collection is kept in the cache under its uuid and made with no parent.
  return collectionCache().collectionForUuid(*albumTypeInfo.uuid(), [&] { return createCollection(record, nullptr); });
}

KLCollectionPtr KLMigratedStore::createCollection(qint64 assetCollectionSubtype,
                                                  const KLCollectionPtr &parentCollectionList)
{
  const KLVersionInfoPtr version = versionInfo();
  const std::shared_ptr<KLAlbumTypeInfo> info =
      version ? version->albumTypeInfoForAssetCollectionType(smartAlbumCollectionType, assetCollectionSubtype)
              : nullptr;
  if (!info)
    return nullptr;
  // Information without a uuid gets a fresh UUIDString, so each call builds a collection with a
  // new identity. A missing name becomes, for subtype 7, "Subtype 7".
  KLCollectionInfo record(info->uuid().value_or(UUIDString()),
                          info->customName().value_or(QStringLiteral("Subtype %1").arg(assetCollectionSubtype)),
                          info->albumType().rawValue());
  return createCollection(record, parentCollectionList);
}

// The album type information is not used; the list record comes from the service.
KLCollectionPtr KLMigratedStore::createTopLevelAlbumsCollection(const KLAlbumTypeInfo &,
                                                                const KLCollectionPtr &parentCollectionList)
{
  const std::shared_ptr<RLLogger> log = logger();
  const QString identifier = libraryIdentifier();
  if (log)
    log->logDebug(
        [&] { return QStringLiteral("Fetching top level albums collection for library %1").arg(identifier); });
  // The reply callback copies log, identifier and completion, and it logs only successful replies.
  auto record = syncServiceProxyCall<KLCollectionInfo>(
      [&](KLMigratorProxy &proxy, std::function<void(RLResult<KLCollectionInfo>)> completion) {
        proxy.fetchTopLevelAlbumsCollectionListInLibrary(
            identifier, [log, identifier, completion](RLResult<KLCollectionInfo> result) {
              if (log && result)
                log->logDebug([&] {
                  return QStringLiteral("Received top level albums result for %1: %2")
                      .arg(identifier, result->jsonDescription());
                });
              completion(std::move(result));
            });
      });
  if (!record) {
    // Not kept by the cache: the next read asks again.
    logError(QStringLiteral("Could not fetch the top-level albums: %1").arg(record.error().localizedDescription()));
    return nullptr;
  }
  const auto self = std::static_pointer_cast<KLMigratedStore>(shared_from_this());
  // The record always becomes a folder, whatever its album type.
  return std::make_shared<KLMigratedCollectionList>(std::move(*record), parentCollectionList, self);
}

RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
KLMigratedStore::operationToCreateFolder(const QString &, const std::optional<KLCreateAlbumLocation> &)
{
  // Creating folders is always refused, and the error names the library's app.
  return RLFailure(RLError::errorWithDescription(
      QStringLiteral("Creating new folders is not suported in %1 libraries.").arg(appName(m_libraryType))));
}

RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
KLMigratedStore::operationToDeleteCollections(const std::vector<KLCollectionPtr> &)
{
  // Deleting albums is always refused, and the error names the library's app.
  return RLFailure(RLError::errorWithDescription(
      QStringLiteral("Deleting albums is not supported in %1 libraries").arg(appName(m_libraryType))));
}

} // namespace velmora
