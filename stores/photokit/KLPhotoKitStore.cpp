/*
 * Opens one photo framework library as a library store and serves what the rest of the program
 * reads from it. Before a store is made, the library package is checked in a fixed order
 * (reachable, database folder present, data model version known, catalogue entry found, no upgrade
 * needed, readable on this system), and the first failure becomes the returned error. The store
 * then answers counts, asset and keyword fetches and collection lookups through the framework,
 * using fetch options bound to its own library object. Collections go through a lazily made cache,
 * and assets go through an asset cache keyed by local identifier. When observing is on, change
 * notifications are posted to the main thread, where every cached asset whose framework object
 * changed takes the new object.
 */
#include "stores/photokit/KLPhotoKitStore.h"
#include "stores/photokit/KLPhotoKitTexts_p.h"

#include "appfoundation/analytics/KLAnalytics.h"
#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/library/KLPhotoAppType.h"
#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"
#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/core/RLKeptValue.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/runtime/RLMainThread.h"
#include "librarystore/changes/KLDeleteAlbumsOperation.h"
#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/collections/KLEmptyAssetCollection.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "librarystore/selection/KLAssetSelection.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "librarystore/store/KLLibraryStoreQueries.h"
#include "librarystore/store/KLWeakLibraryStore.h"
#include "stores/photokit/KLPhotoKitAddPhotosToAlbumOperation.h"
#include "stores/photokit/KLPhotoKitAlbum.h"
#include "stores/photokit/KLPhotoKitAsset.h"
#include "stores/photokit/KLPhotoKitAssetChangeIterator.h"
#include "stores/photokit/KLPhotoKitCollectionLists.h"
#include "stores/photokit/KLPhotoKitCreateAlbumOperation.h"
#include "stores/photokit/KLPhotoKitCreateFolderOperation.h"
#include "stores/photokit/KLPhotoKitFetchResult.h"
#include "stores/photokit/KLPhotoKitFolder.h"

#include <QFileInfo>
#include <QUuid>

namespace velmora {

namespace {

// Error codes in the library error domain for the missing-library and restored-backup failures.
constexpr qint64 libraryNotFoundCode = 1104;
constexpr qint64 libraryRestoredFromBackupCode = 1112;

// Texts from the store's table with an empty translator comment; the arguments fill the %@
// placeholders in order.
template <class... A>
QString photoKitText(const QString &key, const A &...arguments)
{
  return kl_photokit_texts::localized(key, QString(), arguments...);
}

// The file-system path of the library URL, used in messages and to open the framework library.
QString libraryPath(const QUrl &libraryURL)
{
  return libraryURL.toLocalFile();
}

// False for any URL that is not a file URL, and false when nothing exists at its path.
bool isReachable(const QUrl &url)
{
  return url.isLocalFile() && QFileInfo::exists(url.toLocalFile());
}

// The failure for a library package that is absent or not a local file.
RLError libraryNotFoundError()
{
  return RLErrorBuilder::buildErrorWithBlock([](RLErrorBuilder &builder) {
    builder.setDomain(KLLibraryErrorDomain);
    builder.setCode(libraryNotFoundCode);
    builder.setLocalizedDescription(photoKitText(QStringLiteral("The library could not be found")));
  });
}

// The failure for a package whose database folder is missing, with a recovery option that opens
// the library in the photo application.
RLError restoredFromBackupError(const QUrl &libraryURL)
{
  return RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
    builder.setDomain(KLLibraryErrorDomain);
    builder.setCode(libraryRestoredFromBackupCode);
    builder.setLocalizedDescription(photoKitText(
        QStringLiteral("The library at %@ appears to have been restored from a Time Machine backup. Please open the "
                       "library in Photos to complete the restoration process so that Velmora can display the "
                       "library."),
        libraryPath(libraryURL)));
    // The photo application finishes the restoration when it opens the library; the alert does not wait for it.
    builder.addRecoveryOptionWithTitle(photoKitText(QStringLiteral("Restore Library")), [libraryURL](const RLError &) {
      // The library is opened with the application brought to the front, without mounting volumes
      // and without force-quitting a running instance.
      KLOpenLibraryOptions options;
      options.activateAfterLaunch = true;
      options.autoMount = false;
      options.forceQuitIfNecessary = false;
      std::make_shared<KLOpenLibraryURLOperation>(libraryURL, options)->startInBackground();
      // The handler reports a default error at once; the open operation runs on its own.
      return RLError();
    });
  });
}

// Used both when the package has no readable data model version and when the catalogue knows no
// version for it.
RLError undeterminedVersionError(const QUrl &libraryURL)
{
  return RLError::errorWithDescription(
      photoKitText(QStringLiteral("Could not determine version of library at %@"), libraryPath(libraryURL)));
}

// Either version shows as "null" when it is unknown, so the message can always be built.
RLError newerSystemError(const QUrl &libraryURL, const KLVersionInfo &versionInfo)
{
  const std::optional<RLVersionNumber> installed = KLInstalledVersionNumber();
  return RLError::errorWithDescription(photoKitText(
      QStringLiteral("The library “%@” cannot be read because it is from a newer version of macOS than what is "
                     "currently installed (%@ vs. %@)."),
      libraryPath(libraryURL), versionInfo.osVersion().value_or(QStringLiteral("null")),
      installed ? installed->versionString() : QStringLiteral("null")));
}

// The album-type information that the given version information holds for a framework collection,
// found by its kind, type and subtype; null when there is no version information.
std::shared_ptr<KLAlbumTypeInfo> albumTypeInfoFor(const KLVersionInfoPtr &version, const PHCollection &collection)
{
  if (!version)
    return nullptr;
  // For a collection that is neither an album nor a folder, the kind stays as constructed and the
  // lookup is still made with it.
  KLCollectionKind kind;
  if (const auto *album = dynamic_cast<const PHAssetCollection *>(&collection)) {
    kind.kind = KLCollectionKind::Kind::AssetCollection;
    kind.type = qint64(album->assetCollectionType());
    kind.subtype = qint64(album->assetCollectionSubtype());
  } else if (const auto *list = dynamic_cast<const PHCollectionList *>(&collection)) {
    kind.kind = KLCollectionKind::Kind::CollectionList;
    kind.type = qint64(list->collectionListType());
    kind.subtype = qint64(list->collectionListSubtype());
  }
  return version->albumTypeInfoForCollection(kind);
}

} // namespace

// One handle for the whole process, made at the first call; later calls return the same one.
std::shared_ptr<RLOSLogHandle> KLPhotoKitStoreLogHandle()
{
  static const auto handle =
      std::make_shared<RLOSLogHandle>(QStringLiteral("com.brindlecote.Velmora"), QStringLiteral("KLPhotoKitStore"));
  return handle;
}

// Writes only when info-level output is enabled for the handle; callers have already built the
// line either way.
void KLPhotoKitStoreLog(const QString &line)
{
  const std::shared_ptr<RLOSLogHandle> handle = KLPhotoKitStoreLogHandle();
  if (handle->isEnabled(RLOSLogHandle::Type::Info))
    handle->emitLine(RLOSLogHandle::Type::Info, line);
}

// --- Creation -------------------------------------------------------------------------------------------------

RLResult<KLVersionInfoPtr> KLPhotoKitStore::checkPhotoKitDatabaseVersion(const QUrl &libraryURL,
                                                                         bool includeCancelButton,
                                                                         const std::shared_ptr<RLLogger> &logger)
{
  // Each check below returns on its first failure, so a missing package is reported before a
  // missing database folder, and so on.
  const KLLibraryInfo libraryInfo(libraryURL);
  if (logger)
    logger->logDebug([&]() -> std::optional<QString> {
      // The text is built inside the closure handed to the logger, not before the call.
      return QStringLiteral("Metadata for library at %1: %2")
          .arg(libraryPath(libraryURL), libraryInfo.photoKitDatabaseURL().toLocalFile());
    });
  if (!isReachable(libraryURL))
    return RLFailure(libraryNotFoundError());
  // A package without its database folder is a restored backup the photo application has not rebuilt yet.
  if (!isReachable(libraryInfo.databaseURL()))
    return RLFailure(restoredFromBackupError(libraryURL));
  // A package with no data model version can't be matched to a catalogue entry, so it fails as
  // undetermined.
  const std::optional<KLDataModelVersion> dataModelVersion = libraryInfo.dataModelVersion();
  if (!dataModelVersion) {
    if (logger)
      logger->logInfoString(QStringLiteral("No data model version for ") + libraryPath(libraryURL));
    return RLFailure(undeterminedVersionError(libraryURL));
  }
  // The catalogue maps the data model version to the version information the store and its
  // collections read album types from.
  const std::shared_ptr<KLVersionInfo> versionInfo =
      KLPhotoAppInfo::infoForDataModelVersionInCatalogue(*dataModelVersion);
  if (!versionInfo) {
    if (logger)
      logger->logInfoString(QStringLiteral("No version info for data model version ") +
                            dataModelVersion->description());
    return RLFailure(undeterminedVersionError(libraryURL));
  }
  // needsUpgradeError fails when the library must be upgraded first; includeCancelButton is passed
  // on to the error it builds.
  if (RLResult<> upgrade = versionInfo->needsUpgradeError(libraryURL, includeCancelButton); !upgrade)
    return RLFailure(upgrade.error());
  // A library written by a newer system than the installed one is refused here, after the upgrade
  // check.
  if (!versionInfo->canOpenInInstalledVersion())
    return RLFailure(newerSystemError(libraryURL, *versionInfo));
  // On success the version information is handed to the store's constructor by make.
  return KLVersionInfoPtr(versionInfo);
}

// The full checked path: every failure of checkPhotoKitDatabaseVersion comes back as this call's
// error, and no store is made.
RLResult<std::shared_ptr<KLPhotoKitStore>> KLPhotoKitStore::make(const KLLibraryDescriptor &libraryDescriptor,
                                                                 bool includeCancelButton,
                                                                 std::shared_ptr<RLLogger> logger,
                                                                 PHPhotoLibrary::OpenOptions openOptions)
{
  // The cancel-button choice only shapes the upgrade error's options.
  RLResult<KLVersionInfoPtr> versionInfo =
      checkPhotoKitDatabaseVersion(libraryDescriptor.url(), includeCancelButton, logger);
  if (!versionInfo)
    return RLFailure(versionInfo.error());
  return std::make_shared<KLPhotoKitStore>(Token{}, libraryDescriptor, *versionInfo, std::move(logger), openOptions);
}

// A lighter path for reading: only reachability and the catalogue lookup are checked; the database
// folder, upgrade and system-version checks are skipped and no logger is set.
RLResult<std::shared_ptr<KLPhotoKitStore>> KLPhotoKitStore::makeForReading(const KLLibraryDescriptor &libraryDescriptor,
                                                                           PHPhotoLibrary::OpenOptions openOptions)
{
  const QUrl &libraryURL = libraryDescriptor.url();
  if (!isReachable(libraryURL))
    return RLFailure(libraryNotFoundError());
  // A missing data model version and a version unknown to the catalogue both end as the
  // undetermined-version failure.
  const std::optional<KLDataModelVersion> dataModelVersion = KLLibraryInfo(libraryURL).dataModelVersion();
  const std::shared_ptr<KLVersionInfo> versionInfo =
      dataModelVersion ? KLPhotoAppInfo::infoForDataModelVersionInCatalogue(*dataModelVersion) : nullptr;
  if (!versionInfo)
    return RLFailure(undeterminedVersionError(libraryURL));
  return std::make_shared<KLPhotoKitStore>(Token{}, libraryDescriptor, KLVersionInfoPtr(versionInfo), nullptr,
                                           openOptions);
}

// The factory in the store-type registry: null for URLs that need the direct store and for any
// library failing the checks; the errors themselves are dropped and the flag is ignored.
KLLibraryStorePtr KLPhotoKitStore::createNewStore(const KLLibraryDescriptor &libraryDescriptor, bool)
{
  if (KLLibraryURLRequiresDirectStore(libraryDescriptor.url(), KLDirectStoreEnvironment::current()))
    return nullptr;
  RLResult<KLVersionInfoPtr> versionInfo = checkPhotoKitDatabaseVersion(libraryDescriptor.url(), false, nullptr);
  if (!versionInfo)
    return nullptr;
  // Made with the default open options and no logger.
  return std::make_shared<KLPhotoKitStore>(Token{}, libraryDescriptor, *versionInfo, nullptr);
}

// The registry entry pairs the type name with createNewStore.
KLLibraryStoreTypeEntry KLPhotoKitStore::storeType()
{
  return {QStringLiteral("KLPhotoKitStore"), &KLPhotoKitStore::createNewStore};
}

// Loadable only when the package has a data model version with a non-zero framework model version;
// reachability is not checked here.
bool KLPhotoKitStore::canLoad(const QUrl &libraryURL)
{
  const std::optional<KLDataModelVersion> dataModelVersion = KLLibraryInfo(libraryURL).dataModelVersion();
  return dataModelVersion && dataModelVersion->photoKitModelVersion() != 0;
}

// The Token parameter keeps construction to this class's factories while still letting
// std::make_shared call the constructor.
KLPhotoKitStore::KLPhotoKitStore(Token, KLLibraryDescriptor libraryDescriptor, KLVersionInfoPtr versionInfo,
                                 std::shared_ptr<RLLogger> logger, PHPhotoLibrary::OpenOptions openOptions)
    : KLGenericLibraryStore(std::move(libraryDescriptor), std::move(versionInfo)), m_openOptions(openOptions),
      // Multi-library mode goes on before the library object is made (its answer does not matter).
      m_photoLibrary(
          (KLEnableMultiLibraryMode(), PHPhotoLibrary::initWithPhotoLibraryURL(
                                           libraryPath(KLGenericLibraryStore::libraryDescriptor().url()), openOptions)))
{
  // The logger is set after the base class and the library object exist; make passes it and the
  // other factories pass null.
  setLogger(std::move(logger));
  // The message is logged even though registration with the library only happens in
  // setObserveChanges.
  KLPhotoKitStoreLog(QStringLiteral("Registering photo library observer %1").arg(description()));
}

// Takes the same mutex as setObserveChanges, so the observing flag is read without a concurrent
// change.
KLPhotoKitStore::~KLPhotoKitStore()
{
  // The library holds its observers weakly; leaving it registered would only cost a failed lock per change.
  std::lock_guard lock(m_observeMutex);
  if (m_observing)
    m_photoLibrary->unregisterChangeObserver(this);
}

// The copy opens its own library object with the same descriptor, version information, logger and
// open options; the version checks are not run again.
KLLibraryStorePtr KLPhotoKitStore::createCopy()
{
  // The file manager is the thread's own (its mock switch included), so a copy shares it on every thread.
  return std::make_shared<KLPhotoKitStore>(Token{}, libraryDescriptor(), versionInfo(), logger(), m_openOptions);
}

// --- What the objects read --------------------------------------------------------------------------------------

PHFetchOptions KLPhotoKitStore::libraryFetchOptions() const
{
  // Default fetch options bound to this store's library object; the counts and fetches below start
  // from them, so they read this library and no other.
  return KLDefaultFetchOptions(m_photoLibrary);
}

KLCollectionCache &KLPhotoKitStore::collectionCache()
{
  // Made once, even when called from several threads at once; the cache keeps a reference to this
  // store, so it must not outlive it.
  std::call_once(m_collectionCacheOnce, [&] { m_collectionCache = std::make_unique<KLCollectionCache>(*this); });
  return *m_collectionCache;
}

KLLibraryStorePtr KLPhotoKitStore::weakStore()
{
  // Made at the first call and kept; shared_from_this requires the store to be owned by a shared
  // pointer, which every factory here ensures.
  return RLKeptOrMade(m_weakStore, [&] { return KLLibraryStorePtr(KLWeakLibraryStore::make(shared_from_this())); });
}

std::shared_ptr<KLPhotoKitStore> KLPhotoKitStore::sharedPhotoKitStore()
{
  // The cast holds because shared_from_this returns this same object.
  return std::static_pointer_cast<KLPhotoKitStore>(shared_from_this());
}

std::shared_ptr<KLPhotoKitAsset> KLPhotoKitStore::makeAsset(const PHAssetPtr &asset)
{
  // Every asset object takes the store, so it reaches the store's library and caches.
  return KLPhotoKitAsset::make(sharedPhotoKitStore(), asset);
}

std::shared_ptr<KLPhotoKitAsset> KLPhotoKitStore::assetForPHAsset(const PHAssetPtr &asset)
{
  // A null framework asset yields no asset object.
  if (!asset)
    return nullptr;
  // Keyed by the framework's local identifier, so a second call for the same asset returns the
  // cached object and makeAsset runs only when none is cached.
  return m_assetCache.assetForUuid(asset->localIdentifier(), [&] { return makeAsset(asset); });
}

std::shared_ptr<KLAlbumTypeInfo> KLPhotoKitStore::albumTypeInfoForCollection(const PHCollection &collection) const
{
  // Reads the store's current version information on every call.
  return albumTypeInfoFor(versionInfo(), collection);
}

KLAlbumTypeFactsLookup KLPhotoKitStore::albumTypeFactsLookup() const
{
  // The lookup holds the version information, not the store: it may outlive the store in a caller's hands.
  return [version = versionInfo()](const PHCollection &collection) -> std::optional<KLCollectionAlbumTypeFacts> {
    const std::shared_ptr<KLAlbumTypeInfo> info = albumTypeInfoFor(version, collection);
    if (!info)
      return std::nullopt;
    // Only the special, ignored and custom-parent-folder facts of the album type are passed on.
    return KLCollectionAlbumTypeFacts{info->special(), info->ignored(), info->customParentFolderUuid()};
  };
}

// The framework object's dynamic type picks the wrapper; folders are tried first and get no
// album-type information, so the folder's make falls back to the store version's.
KLCollectionPtr KLPhotoKitStore::makeCollection(const PHCollectionPtr &collection,
                                                const KLCollectionPtr &parentCollectionList)
{
  if (auto list = std::dynamic_pointer_cast<const PHCollectionList>(collection))
    return KLPhotoKitCollectionList::make(sharedPhotoKitStore(), list, nullptr, parentCollectionList);
  if (auto album = std::dynamic_pointer_cast<const PHAssetCollection>(collection))
    return KLPhotoKitAssetCollection::make(sharedPhotoKitStore(), album, parentCollectionList);
  // Any other framework collection type has no object here.
  return nullptr;
}

// --- Description --------------------------------------------------------------------------------------------------

QVariantMap KLPhotoKitStore::debugDictionary() const
{
  // The base dictionary with the library descriptor, and the version information when there is
  // one.
  QVariantMap dictionary = KLLibraryStore::debugDictionary();
  dictionary.insert(QStringLiteral("libraryDescriptor"), libraryDescriptor().debugDictionary());
  if (const KLVersionInfoPtr version = versionInfo())
    dictionary.insert(QStringLiteral("versionInfo"), version->debugDictionary());
  return dictionary;
}

QString KLPhotoKitStore::description() const
{
  // The same dictionary rendered as JSON, used in log lines such as the constructor's.
  return KLJSONDescription(debugDictionary());
}

// --- Change observation ---------------------------------------------------------------------------------------

bool KLPhotoKitStore::observeChanges() const
{
  // Read under the mutex that setObserveChanges and the destructor also take.
  std::lock_guard lock(m_observeMutex);
  return m_observing;
}

void KLPhotoKitStore::setObserveChanges(bool observeChanges)
{
  std::lock_guard lock(m_observeMutex);
  // A repeated call with the current value does nothing, so registration happens at most once per
  // switch.
  if (observeChanges == m_observing)
    return;
  m_observing = observeChanges;
  // The aliasing shared pointer shares the store's ownership while pointing at its observer base,
  // so the library's weak hold on the observer follows the store's lifetime.
  if (observeChanges)
    m_photoLibrary->registerChangeObserver(std::shared_ptr<PHPhotoLibraryChangeObserver>(
        shared_from_this(), static_cast<PHPhotoLibraryChangeObserver *>(this)));
  else
    m_photoLibrary->unregisterChangeObserver(this);
}

void KLPhotoKitStore::photoLibraryDidChange(const PHChange &changeInstance)
{
  // Identifier sets are sorted before joining so the log line is stable between runs; an absent
  // set prints as "null".
  const auto idsText = [](const std::optional<QSet<QString>> &ids) {
    if (!ids)
      return QStringLiteral("null");
    QStringList sorted(ids->begin(), ids->end());
    sorted.sort();
    return QStringLiteral("{") + sorted.join(QStringLiteral(", ")) + QStringLiteral("}");
  };
  // Logged on the framework's calling thread before the work moves to the main thread.
  KLPhotoKitStoreLog(QStringLiteral("Received library change notification %1: inserted: %2, deleted %3, updated %4")
                         .arg(changeInstance.description(), idsText(changeInstance.insertedObjectIDs()),
                              idsText(changeInstance.deletedObjectIDs()), idsText(changeInstance.updatedObjectIDs())));
  // The task holds the store (and so its asset cache) until it has run: assets that views still show take the
  // change even when the store is released meanwhile.
  RLPostToMainThread([self = sharedPhotoKitStore(), change = changeInstance]() { self->refreshCachedAssets(change); });
}

// Runs on the main thread. The first pass reads every cached asset's details against the change;
// the second applies them, so no asset is replaced before all have been checked.
void KLPhotoKitStore::refreshCachedAssets(const PHChange &change)
{
  std::vector<std::pair<std::shared_ptr<KLPhotoKitAsset>, PHAssetPtr>> refreshed;
  for (const std::shared_ptr<KLPhotoKitAsset> &asset : m_assetCache.allAssets()) {
    // Cached assets that hold no framework object have nothing to compare and are skipped.
    const PHAssetPtr current = asset->privateAsset();
    if (!current)
      continue;
    // No details means the change did not touch this asset.
    const std::optional<PHObjectChangeDetails<PHAsset>> details = change.changeDetailsForObject(current);
    if (!details)
      continue;
    const PHAssetPtr after = details->objectAfterChanges();
    // A change with details but no new object is logged and the asset keeps its old object.
    if (!after) {
      KLPhotoKitStoreLog(QStringLiteral("No objectAfterChanges for asset %1").arg(asset->shortDescription()));
      continue;
    }
    // The new object's properties are loaded here, before it is handed to the asset.
    after->fetchPropertySetsIfNeeded();
    refreshed.emplace_back(asset, after);
  }
  for (const auto &[asset, after] : refreshed) {
    // The current object is read again, and the pointers are compared; an asset already holding
    // the new object is left alone and no breadcrumb is added.
    const PHAssetPtr before = asset->privateAsset();
    if (before == after)
      continue;
    // Each real replacement leaves a breadcrumb with the asset's identifier and both objects'
    // descriptions.
    KLBreadcrumb::add(KLBreadcrumbCategories::assetChanged, std::nullopt,
                      {{QStringLiteral("assetIdentifier"), KLAssetIdentifier(*asset).serializedString()},
                       {QStringLiteral("oldAsset"), before ? before->description() : QStringLiteral("null")},
                       {QStringLiteral("newAsset"), after->description()}});
    asset->setPrivateAsset(after);
  }
}

KLChangeTokenPtr KLPhotoKitStore::currentChangeToken() const
{
  // The framework's current token, archived and wrapped as a persistent token of the framework
  // kind.
  return KLPersistentChangeToken::photoKit(m_photoLibrary->currentChangeToken().archivedData());
}

RLResult<KLAssetChangeIteratorPtr> KLPhotoKitStore::assetChangeIterator(const KLChangeTokenPtr &since)
{
  // Without a token, or with a token of another kind, the generic library-store iterator is used
  // instead of the framework's change history.
  const KLPersistentChangeToken::PhotoKit *photoKitToken = since ? since->photoKitToken() : nullptr;
  if (!photoKitToken)
    return KLAssetChangeIteratorPtr(std::make_shared<KLLibraryStoreAssetChangeIterator>(shared_from_this()));
  // The archived bytes are turned back into a framework token; bytes that can't be read fail the
  // call with that error.
  RLResult<PHPersistentChangeToken> sinceToken = PHPersistentChangeToken::tokenWithArchivedData(photoKitToken->native);
  if (!sinceToken)
    return RLFailure(sinceToken.error());
  // The iterator covers changes from the given token up to the library's token at this call.
  RLResult<std::shared_ptr<KLPhotoKitAssetChangeIterator>> iterator =
      KLPhotoKitAssetChangeIterator::make(sharedPhotoKitStore(), *sinceToken, m_photoLibrary->currentChangeToken());
  if (!iterator)
    return RLFailure(iterator.error());
  return KLAssetChangeIteratorPtr(*iterator);
}

// --- Counts and assets --------------------------------------------------------------------------------------------

QSet<QString> KLPhotoKitStore::allKeywords() const
{
  // A set, so keywords sharing a title count once.
  QSet<QString> titles;
  for (const PHKeywordPtr &keyword : PHKeyword::fetchKeywordsWithOptions(KLDefaultFetchOptions(m_photoLibrary)))
    titles.insert(keyword->title());
  return titles;
}

qint64 KLPhotoKitStore::assetCount() const
{
  // The counts use the library's default options, so what they leave out follows those options.
  return PHAsset::fetchAssetsWithOptions(libraryFetchOptions()).count();
}

qint64 KLPhotoKitStore::photoCount() const
{
  return PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeImage, libraryFetchOptions()).count();
}

qint64 KLPhotoKitStore::videoCount() const
{
  return PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeVideo, libraryFetchOptions()).count();
}

qint64 KLPhotoKitStore::trashedAssetCount() const
{
  PHFetchOptions withTrash = libraryFetchOptions();
  withTrash.includeTrashedAssets = true;
  // Trashed assets are the difference of two fetches: for example 120 assets with the trash and
  // 100 without give 20.
  return PHAsset::fetchAssetsWithOptions(withTrash).count() - assetCount();
}

qint64 KLPhotoKitStore::collectionCount() const
{
  // Counts regular albums of every subtype; smart albums and folders are not included.
  return PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny,
                                                          libraryFetchOptions())
      .count();
}

KLAssetPtr KLPhotoKitStore::fetchAsset(const QString &uuid, bool includingBursts)
{
  // A cached asset is returned as it is, whatever includingBursts asks for.
  if (std::shared_ptr<KLPhotoKitAsset> cached = m_assetCache.cachedAssetForUuid(uuid))
    return cached;
  PHFetchOptions options = libraryFetchOptions();
  options.includeAllBurstAssets = includingBursts;
  // An unknown identifier gives no first object, and assetForPHAsset then returns null.
  return assetForPHAsset(PHAsset::fetchAssetsWithLocalIdentifiers({uuid}, options).firstObject());
}

KLFetchResultPtr KLPhotoKitStore::fetchAssets(const QSet<QString> &uuids)
{
  // Identifiers go to the framework in the set's iteration order.
  const QStringList identifiers(uuids.begin(), uuids.end());
  return std::make_shared<KLPhotoKitFetchResult>(
      PHAsset::fetchAssetsWithLocalIdentifiers(identifiers, libraryFetchOptions()), sharedPhotoKitStore());
}

std::optional<KLKeySortDescriptor>
KLPhotoKitStore::nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &descriptor)
{
  // Only the "date" and "creationDate" keys have a native sort; any other key, or no descriptor,
  // yields none.
  if (!descriptor || (descriptor->key != QLatin1String("date") && descriptor->key != QLatin1String("creationDate")))
    return std::nullopt;
  // The key becomes "creationDate" and the direction is kept: {"date", descending} gives
  // {"creationDate", descending}.
  return KLKeySortDescriptor{QStringLiteral("creationDate"), descriptor->ascending, std::nullopt};
}

QSet<QString> KLPhotoKitStore::allAssetUuids() const
{
  // Every local identifier the default options let through, deduplicated into a set.
  const QStringList identifiers = PHAsset::fetchAssetsWithOptions(libraryFetchOptions()).allLocalIdentifiers();
  return QSet<QString>(identifiers.begin(), identifiers.end());
}

std::optional<KLComparisonPayload> KLPhotoKitStore::comparisonPayload(const QString &assetUuid)
{
  // The payload pairs the library URL with the asset's identifier in this library.
  return KLComparisonPayload::withLibraryURL(libraryURL(), KLObjectIdentifier(assetUuid, libraryIdentifier()));
}

// --- Collections --------------------------------------------------------------------------------------------------

KLCollectionPtr KLPhotoKitStore::allPhotosCollection()
{
  // Made at the first call and kept; setAllPhotosCollection can replace the kept value.
  return RLKeptOrMade(m_allPhotosCollection, [&]() -> KLCollectionPtr {
    // The cache's collection for the all-photos album type is preferred whenever it has one.
    if (KLCollectionPtr collection = collectionCache().collectionForAlbumType(KLAlbumTypes::allPhotos))
      return collection;
    const std::shared_ptr<KLAlbumTypeInfo> info = versionInfo()->albumTypeInfoForAlbumType(KLAlbumTypes::allPhotos);
    // A custom name from the album-type information wins; otherwise the localized "Library" text
    // is used.
    const QString name = info && info->customName() ? *info->customName() : photoKitText(QStringLiteral("Library"));
    KLCollectionPtr parent;
    if (const std::shared_ptr<KLAlbumTypeInfo> group =
            versionInfo()->albumTypeInfoForAlbumType(KLAlbumTypes::libraryGroup))
      if (KLCollectionPtr list = collectionCache().collectionForAlbumTypeInfo(*group); list && list->asCollectionList())
        parent = list;
    return std::make_shared<KLEmptyAssetCollection>(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name,
                                                    KLAlbumTypes::allPhotos, parent, weakStore());
  });
}

void KLPhotoKitStore::setAllPhotosCollection(KLCollectionPtr collection)
{
  m_allPhotosCollection.set(std::move(collection));
}

KLCollectionPtr KLPhotoKitStore::topLevelAlbumsCollectionList()
{
  // Null when the version has no entry for the top-level albums type.
  const std::shared_ptr<KLAlbumTypeInfo> info = versionInfo()->albumTypeInfoForAlbumType(KLAlbumTypes::topLevelAlbums);
  if (!info)
    return nullptr;
  KLCollectionPtr list = collectionCache().collectionForAlbumTypeInfo(*info);
  // The cached object is returned only when it is a folder.
  return list && list->asCollectionList() ? list : nullptr;
}

std::vector<KLCollectionPtr> KLPhotoKitStore::rootCollectionLists()
{
  // Built by the cache at the first call and kept until setRootCollectionLists replaces it.
  return RLKeptOrMade(m_rootCollectionLists, [&] { return collectionCache().createRootCollectionLists(); });
}

void KLPhotoKitStore::setRootCollectionLists(std::vector<KLCollectionPtr> lists)
{
  m_rootCollectionLists.set(std::move(lists));
}

KLCollectionPtr KLPhotoKitStore::collectionForType(KLAlbumType albumType)
{
  // Null when the version information has no entry for the album type.
  const std::shared_ptr<KLAlbumTypeInfo> info = versionInfo()->albumTypeInfoForAlbumType(albumType);
  return info ? collectionCache().collectionForAlbumTypeInfo(*info) : nullptr;
}

KLCollectionPtr KLPhotoKitStore::collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo)
{
  return collectionCache().collectionForAlbumTypeInfo(albumTypeInfo);
}

KLCollectionPtr KLPhotoKitStore::createCollection(qint64 assetCollectionSubtype,
                                                  const KLCollectionPtr &parentCollectionList)
{
  // The integer subtype is cast to the framework's smart album subtype; only the first matching
  // smart album is used and any others are ignored.
  const PHCollectionPtr first =
      PHAssetCollection::fetchAssetCollectionsWithType(
          PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtype(assetCollectionSubtype), libraryFetchOptions())
          .firstObject();
  return first ? makeCollection(first, parentCollectionList) : nullptr;
}

KLCollectionPtr KLPhotoKitStore::createTopLevelAlbumsCollection(const KLAlbumTypeInfo &albumTypeInfo,
                                                                const KLCollectionPtr &parentCollectionList)
{
  // The library's root album folder is the source of the top-level albums list; without one no
  // list is made.
  const PHCollectionListPtr root =
      PHCollectionList::fetchRootAlbumCollectionListWithOptions(libraryFetchOptions()).firstObject();
  if (!root)
    return nullptr;
  // The album-type information is copied into a new shared constant object that the list keeps.
  return KLPhotoKitTopLevelAlbumsCollectionList::make(
      sharedPhotoKitStore(), root, std::make_shared<const KLAlbumTypeInfo>(albumTypeInfo), parentCollectionList);
}

KLCollectionPtr KLPhotoKitStore::createSharedCollectionList()
{
  // The shared list is made from the store alone.
  return KLPhotoKitICloudSharedCollectionList::make(sharedPhotoKitStore());
}

// --- Operations ---------------------------------------------------------------------------------------------------

std::shared_ptr<KLCreateAlbumOperationProtocol>
KLPhotoKitStore::operationToCreateAlbum(const QString &name, const std::optional<KLCreateAlbumLocation> &location,
                                        const std::shared_ptr<KLAssetSelection> &assets, bool deleteExistingAlbum,
                                        const std::shared_ptr<KLAssetTracker> &assetTracker)
{
  // An album without photos when no selection is given.
  const KLAssetSelection selection = assets ? *assets : KLAssetSelection(RLIndexSet(), nullptr);
  // The operation works from the library descriptor, not from this store object.
  return std::make_shared<KLPhotoKitCreateAlbumOperation>(libraryDescriptor(), location, selection, name,
                                                          deleteExistingAlbum, assetTracker);
}

RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
KLPhotoKitStore::operationToCreateFolder(const QString &, const std::optional<KLCreateAlbumLocation> &location)
{
  // The operation names the folder itself.
  return std::shared_ptr<KLCreateAlbumOperationProtocol>(
      std::make_shared<KLPhotoKitCreateFolderOperation>(libraryDescriptor(), location));
}

RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
KLPhotoKitStore::operationToDeleteCollections(const std::vector<KLCollectionPtr> &collections)
{
  // A failure of withCollections is passed on unchanged; a success is returned as the protocol
  // pointer.
  RLResult<std::shared_ptr<KLDeleteAlbumsOperation>> operation = KLDeleteAlbumsOperation::withCollections(collections);
  if (!operation)
    return RLFailure(operation.error());
  return std::shared_ptr<KLDeleteAlbumsOperationProtocol>(*operation);
}

std::shared_ptr<KLOperation> KLPhotoKitStore::operationToAdd(const std::shared_ptr<KLAssetSelection> &photos,
                                                             const KLCollectionPtr &collection)
{
  // A missing selection or collection yields no operation.
  if (!photos || !collection)
    return nullptr;
  // The target album is named by its identifier and its current name at this call.
  return std::make_shared<KLPhotoKitAddPhotosToAlbumOperation>(libraryDescriptor(), *photos, collection->uuid(),
                                                               collection->name());
}

} // namespace velmora
