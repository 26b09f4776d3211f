/*
 * Serves one album's photos by position through a framework fetch that is made on first use and
 * then kept, and keeps it current from library change notifications. Readers call
 * photoKitFetchResult, count and assetAtIndex from any thread; each reads the framework result and
 * the position-to-uuid cache from m_current together. The first added observer registers the
 * object with the store's library, and the last removed one unregisters it, in
 * updateLibraryObservation. A notification runs processChange on the framework's thread: it swaps
 * in the changed result and clears the cache, then posts to the main thread the hand-over of new
 * framework assets to the store's asset objects and the notice to observers.
 */
#include "stores/photokit/KLPhotoKitAlbumFetchResult.h"

#include "appfoundation/analytics/KLAnalytics.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/files/RLSystemFunctions.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/runtime/RLMainThread.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/fetch/KLPhotoKitChangeDetails.h"
#include "librarystore/store/KLWeakLibraryStore.h"
#include "stores/photokit/KLPhotoKitAlbum.h"
#include "stores/photokit/KLPhotoKitAsset.h"
#include "stores/photokit/KLPhotoKitStore.h"

#include <QHash>

#include <utility>

namespace velmora {

namespace {

// The framework's sort keys for the orders the store sorts natively; every other order is the album's own.
QList<PHSortDescriptor> nativeSortDescriptors(const std::optional<KLKeySortDescriptor> &sortDescriptor)
{
  // Only "date" and "creationDate" map to a framework key, both to creationDate in the given
  // direction; any other key, or no descriptor, gives an empty list, so the fetch keeps the
  // album's own order (key "name" gives {}).
  if (sortDescriptor &&
      (sortDescriptor->key == QLatin1String("date") || sortDescriptor->key == QLatin1String("creationDate")))
    return {PHSortDescriptor{QStringLiteral("creationDate"), sortDescriptor->ascending}};
  return {};
}

// What a crash report keeps of a framework asset: enough to tell the two objects apart, no file name or place.
QString breadcrumbDescription(const PHAssetPtr &asset)
{
  // A null asset is written as "null", so a breadcrumb whose old or new asset is missing still
  // fills both fields.
  if (!asset)
    return QStringLiteral("null");
  return QStringLiteral("<PHAsset: %1 mediaType=%2>").arg(asset->localIdentifier()).arg(qint64(asset->mediaType()));
}

// A debug line of the store's system log, built only when debug lines are kept.
void logDebugLine(const std::function<QString()> &line)
{
  // The line function runs only after the handle reports debug lines as enabled, so no text is
  // built otherwise.
  const std::shared_ptr<RLOSLogHandle> handle = KLPhotoKitStoreLogHandle();
  if (handle->isEnabled(RLOSLogHandle::Type::Debug))
    handle->emitLine(RLOSLogHandle::Type::Debug, line());
}

// Pairs the store's asset object with the framework asset the change delivered; it is built on the
// notification thread and applied on the main thread, where a null asset object is skipped.
struct ChangedAsset
{
  std::shared_ptr<KLPhotoKitAsset> asset;
  PHAssetPtr newAsset;
};

} // namespace

std::shared_ptr<KLPhotoKitAssetCollectionFetchResult>
KLPhotoKitAssetCollectionFetchResult::make(const std::shared_ptr<KLPhotoKitAssetCollection> &album,
                                           std::optional<KLKeySortDescriptor> sortDescriptor,
                                           std::optional<PHPredicate> filterPredicate)
{
  // A null album gives no fetch result, because the constructor reads album->libraryStore().
  if (!album)
    return nullptr;
  return std::make_shared<KLPhotoKitAssetCollectionFetchResult>(album, std::move(sortDescriptor),
                                                                std::move(filterPredicate));
}

KLPhotoKitAssetCollectionFetchResult::KLPhotoKitAssetCollectionFetchResult(
    const std::shared_ptr<KLPhotoKitAssetCollection> &album, std::optional<KLKeySortDescriptor> sortDescriptor,
    std::optional<PHPredicate> filterPredicate)
    : m_album(album), m_libraryStore(KLWeakLibraryStore::make(album->libraryStore())),
      m_sortDescriptor(std::move(sortDescriptor)), m_filterPredicate(std::move(filterPredicate))
{
  // The logger starts as the library store's and can be replaced later through setLogger.
  m_logger.set(m_libraryStore->logger());
}

KLPhotoKitAssetCollectionFetchResult::~KLPhotoKitAssetCollectionFetchResult()
{
  // Registration and unregistration share this mutex, so destruction cannot interleave with
  // updateLibraryObservation; the library is held weakly and is skipped when it has already gone.
  std::lock_guard lock(m_observationMutex);
  if (m_isObservingLibrary)
    if (const std::shared_ptr<PHPhotoLibrary> library = m_observedLibrary.lock())
      library->unregisterChangeObserver(this);
}

std::optional<PHFetchResult<PHAsset>> KLPhotoKitAssetCollectionFetchResult::photoKitFetchResult() const
{
  // A kept result is answered without touching the store, so it stays readable after the store has
  // gone; only the first fetch needs the store.
  if (std::optional<PHFetchResult<PHAsset>> kept = m_current.read([](const Current &c) { return c.fetchResult; }))
    return kept;
  const std::shared_ptr<KLPhotoKitStore> store = m_album->photoKitStore();
  if (!store)
    return std::nullopt;
  // The fetch runs in the store's library with the filter predicate and the native sort, if any,
  // and outside m_current's lock, so framework work does not block other readers meanwhile.
  PHFetchOptions options(store->photoLibrary());
  options.predicate = m_filterPredicate;
  options.sortDescriptors = nativeSortDescriptors(m_sortDescriptor);
  PHFetchResult<PHAsset> fetched = PHAsset::fetchAssetsInAssetCollection(*m_album->assetCollection(), options);
  if (const std::shared_ptr<RLLogger> log = logger())
    log->logDebug([&] { return QStringLiteral("Fetch performed for ") + jsonDescription(); });
  KLPhotoKitStoreLog(QStringLiteral("Registering fetch result observer %1").arg(shortDescription()));
  // Two readers racing on the first fetch keep the first result, so both hand out one list.
  return m_current.write([&](Current &c) {
    // Storing a new result also clears the index cache, since positions cached for no result or an
    // earlier one do not apply to it.
    if (!c.fetchResult) {
      c.fetchResult = std::move(fetched);
      c.cachedAssets.clear();
    }
    return c.fetchResult;
  });
}

bool KLPhotoKitAssetCollectionFetchResult::isObservingLibrary() const
{
  std::lock_guard lock(m_observationMutex);
  return m_isObservingLibrary;
}

qint64 KLPhotoKitAssetCollectionFetchResult::count() const
{
  const std::optional<PHFetchResult<PHAsset>> result = photoKitFetchResult();
  // No framework result, for example when the store had gone before the first fetch, counts as 0.
  return result ? qint64(result->count()) : 0;
}

KLAssetPtr KLPhotoKitAssetCollectionFetchResult::assetAtIndex(qint64 index) const
{
  const std::shared_ptr<KLPhotoKitStore> store = m_album->photoKitStore();
  // The store is checked before fetching so that no fetch is tried through a gone store; without a
  // logger of its own the error goes to the general logger.
  const std::optional<PHFetchResult<PHAsset>> result = store ? photoKitFetchResult() : std::nullopt;
  const std::shared_ptr<RLLogger> log = logger();
  if (!store || !result) {
    // A view may still draw after its library closed: it gets nothing at the position, not a stopped program.
    const std::shared_ptr<RLLogger> errorLog = log ? log : RLLogManager::defaultManager().generalLogger();
    errorLog->logErrorString(QStringLiteral("Tried to access PhotoKit fetch result after deallocating library ") +
                             shortDescription());
    return nullptr;
  }
  // The cached uuid is tried before the range check: a hit is looked up in the store again, and a
  // miss (no uuid cached, or the store returns nothing for it) falls through to the framework
  // result.
  const QString cachedUuid = m_current.read([&](const Current &c) { return c.cachedAssets.value(index); });
  if (!cachedUuid.isEmpty())
    if (KLAssetPtr asset = store->fetchAsset(cachedUuid, false))
      return asset;
  // Positions outside 0 to count-1 are logged and give null; in a result of 5 photos, index 5 or
  // -1 gives null.
  if (index < 0 || index >= qint64(result->count())) {
    if (log)
      log->logErrorString(shortDescription() +
                          QStringLiteral(" asked for index %1 of %2").arg(index).arg(result->count()));
    return nullptr;
  }
  std::shared_ptr<KLPhotoKitAsset> asset = store->assetForPHAsset(result->objectAtIndex(qsizetype(index)));
  if (!asset)
    return nullptr;
  // Positions are remembered only under the strong cache policy; otherwise each call goes to the
  // framework result and the store again.
  const bool strong = store->assetCachePolicy() == KLAssetCachePolicy::strong;
  if (strong)
    m_current.write([&](Current &c) {
      // A change may have replaced the result since it was read: its positions are not this one's.
      if (c.fetchResult && c.fetchResult->isSameResult(*result))
        c.cachedAssets.insert(index, asset->uuid());
    });
  if (log)
    log->logDebug([&] {
      return shortDescription() +
             (strong ? QStringLiteral(" cached asset index ") : QStringLiteral(" returning uncached asset index ")) +
             QString::number(index) + QStringLiteral(": ") + asset->description();
    });
  return asset;
}

void KLPhotoKitAssetCollectionFetchResult::addObserver(const std::shared_ptr<Observer> &observer)
{
  // A null observer is ignored and leaves the registration unchanged.
  if (!observer)
    return;
  m_observers.write([&](KLLibraryObserverGroup<KLFetchResult> &group) { group.addObserver(observer); });
  updateLibraryObservation();
}

void KLPhotoKitAssetCollectionFetchResult::removeObserver(const QString &identifier)
{
  m_observers.write([&](KLLibraryObserverGroup<KLFetchResult> &group) { group.removeObserver(identifier); });
  updateLibraryObservation();
}

void KLPhotoKitAssetCollectionFetchResult::updateLibraryObservation()
{
  // Without a store nothing changes: a registered object stays registered until its observers
  // empty while a store is present, or until destruction.
  const std::shared_ptr<KLPhotoKitStore> store = m_album->photoKitStore();
  if (!store)
    return;
  // Emptiness is decided under the observer group's own lock, before the registration lock is
  // taken; the two locks are never held together here.
  const bool empty = m_observers.write([](KLLibraryObserverGroup<KLFetchResult> &group) { return group.checkEmpty(); });
  bool registered = false;
  {
    std::lock_guard lock(m_observationMutex);
    // Only two transitions act: empty while observing unregisters, and non-empty while not
    // observing registers with the store's library, remembered weakly for later unregistering;
    // every other combination leaves the registration as it is.
    if (empty && m_isObservingLibrary) {
      m_isObservingLibrary = false;
      if (const std::shared_ptr<PHPhotoLibrary> library = m_observedLibrary.lock())
        library->unregisterChangeObserver(this);
    } else if (!empty && !m_isObservingLibrary) {
      m_isObservingLibrary = true;
      m_observedLibrary = store->photoLibrary();
      store->photoLibrary()->registerChangeObserver(shared_from_this());
      registered = true;
    }
  }
  // Registering first and fetching after means no change falls between the result and the first notification.
  if (registered)
    photoKitFetchResult();
}

QString KLPhotoKitAssetCollectionFetchResult::shortDescription() const
{
  // The album's uuid identifies the list in logs, so all fetch results of one album log under the
  // same name.
  return QStringLiteral("<%1: %2>").arg(className(), m_album->uuid());
}

QVariantMap KLPhotoKitAssetCollectionFetchResult::debugDictionary() const
{
  QVariantMap dictionary = KLFetchResult::debugDictionary();
  dictionary.insert(QStringLiteral("photoKitAssetCollection"), m_album->debugDictionary());
  if (m_sortDescriptor)
    dictionary.insert(QStringLiteral("sortDescriptors"),
                      QVariantMap{{QStringLiteral("key"), m_sortDescriptor->key},
                                  {QStringLiteral("ascending"), m_sortDescriptor->ascending}});
  // The predicate key is always present, holding the predicate's description or "<null>".
  dictionary.insert(QStringLiteral("filterPredicate"),
                    m_filterPredicate ? m_filterPredicate->description() : QStringLiteral("<null>"));
  return dictionary;
}

void KLPhotoKitAssetCollectionFetchResult::photoLibraryDidChange(const PHChange &changeInstance)
{
  // Any exception thrown while taking over the change becomes an error result, which is logged at
  // info level with the change and this list's description and is not passed back to the
  // framework.
  const RLResult<> processed = RLWrapExceptionInError([&] { processChange(changeInstance); });
  if (processed)
    return;
  if (const std::shared_ptr<RLLogger> log = logger())
    log->logInfoString(
        RLLocalizedString(QStringLiteral("Exception thrown by PhotoKit while processing library changes "),
                          QStringLiteral("Log message")) +
        changeInstance.description() + QStringLiteral(" from ") + shortDescription() + QStringLiteral(": ") +
        processed.error().fullDescription());
}

void KLPhotoKitAssetCollectionFetchResult::processChange(const PHChange &changeInstance)
{
  KLPhotoKitStoreLog(QStringLiteral("Asset collection %1 received change notification").arg(shortDescription()));
  // Change details are asked for the result this object holds now; with no result (the store gone
  // before a first fetch) the change is ignored.
  const std::optional<PHFetchResult<PHAsset>> result = photoKitFetchResult();
  if (!result)
    return;
  const QString collectionIdentifier = KLCollectionIdentifier(*m_album).description();
  const std::optional<PHFetchResultChangeDetails<PHAsset>> photoKitDetails =
      changeInstance.changeDetailsForFetchResult(*result);
  // No details means the change did not touch this list, so observers are not told.
  if (!photoKitDetails) {
    logDebugLine([&] { return QStringLiteral("No change details for asset collection %1").arg(collectionIdentifier); });
    return;
  }
  const std::shared_ptr<KLPhotoKitStore> store = m_album->photoKitStore();
  if (!store) {
    logDebugLine([] { return QStringLiteral("Received PHChange with no KLPhotoKitStore"); });
    return;
  }
  logDebugLine([&] {
    return QStringLiteral("PhotoKit change details for asset collection %1: %2")
        .arg(collectionIdentifier, photoKitDetails->description());
  });
  // Details that do not fit the two results go out as none reported, so receivers read the list again.
  const KLFetchResultChangeDetails changeDetails =
      KLFetchResultChangeDetailsFromPhotoKit(*photoKitDetails).value_or(KLFetchResultChangeDetails());
  logDebugLine([&] {
    return QStringLiteral("KLFetchChangeDetails for asset collection %1: %2")
        .arg(collectionIdentifier, changeDetails.description());
  });
  QVariantMap breadcrumbData = changeDetails.breadcrumbData();
  // The album's breadcrumb fields are merged into the change's fields before the crumb is added.
  breadcrumbData.insert(KLCollectionBreadcrumbData(*m_album));
  KLBreadcrumb::add(KLBreadcrumbCategories::assetCollectionFetchResultChanged, std::nullopt, breadcrumbData);

  // The changed result replaces the current one and the cache is cleared before anything is
  // posted, so readers on other threads already see the new positions by the time observers are
  // told.
  const PHFetchResult<PHAsset> after = photoKitDetails->fetchResultAfterChanges();
  m_current.write([&](Current &c) {
    c.fetchResult = after;
    c.cachedAssets.clear();
  });

  // Changed photos are matched to the store's objects here, keyed by local identifier so each
  // photo appears once.
  QHash<QString, ChangedAsset> changedAssets;
  for (const PHAssetPtr &changed : photoKitDetails->changedObjects())
    if (changed)
      changedAssets.insert(changed->localIdentifier(), {store->assetForPHAsset(changed), changed});

  // The posted block holds a strong reference, so this object lives until the block has run even
  // if its owners let go meanwhile.
  auto self = shared_from_this();
  RLPostToMainThread([self, changedAssets = std::move(changedAssets), collectionIdentifier, changeDetails] {
    logDebugLine([&] {
      return QStringLiteral("Updating changed assets ") + QStringList(changedAssets.keys()).join(QStringLiteral(", "));
    });
    for (const ChangedAsset &changed : changedAssets) {
      if (!changed.asset)
        continue;
      const PHAssetPtr old = changed.asset->privateAsset();
      // An object that already holds this framework asset is left alone: no breadcrumb and no
      // property update for it.
      if (old == changed.newAsset)
        continue;
      KLBreadcrumb::add(KLBreadcrumbCategories::assetChanged, std::nullopt,
                        {{QStringLiteral("assetIdentifier"), KLAssetIdentifier(*changed.asset).serializedString()},
                         {QStringLiteral("oldAsset"), breadcrumbDescription(old)},
                         {QStringLiteral("newAsset"), breadcrumbDescription(changed.newAsset)}});
      changed.asset->setPrivateAsset(changed.newAsset);
    }
    logDebugLine([&] {
      return QStringLiteral("Notifying observers for %1 with change details %2")
          .arg(collectionIdentifier, changeDetails.description());
    });
    // Asset objects are updated before observers are told, so an observer reading a changed photo
    // sees its new values.
    KLLibraryObserverGroup<KLFetchResult> observers = self->m_observers.get();
    observers.notifyObservers(self, changeDetails);
  });
}

} // namespace velmora
