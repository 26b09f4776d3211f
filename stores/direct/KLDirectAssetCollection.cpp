/*
 * Builds and serves one album of a directly read library over its managed album. make() locks the
 * managed album and maps its raw kind to an album type. It then looks up the type info from the
 * store's version, reads uuid and title under the lock, constructs the collection and only then
 * starts observing the title. Title changes on the managed album update the collection's name,
 * while renames are sent to the photo application through KLDirectSetContainerName. The asset
 * count and ordered photo list are computed on first read and kept; fetchAssets asks the managed
 * album for a new fetch result on each call.
 */
#include "stores/direct/KLDirectAssetCollection.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"
#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "appfoundation/values/KLAlbumType.h"
#include "appleevents/CUAppleEventOperation.h"
#include "foundation/core/RLKeptValue.h"
#include "foundation/observation/RLObservationManager.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/store/KLLibraryStore.h"
#include "scripting/KLXScriptObject.h"
#include "stores/direct/KLDirectStore.h"
#include "stores/direct/KLDirectTables.h"

namespace velmora {

namespace {

// What renames and moves of a store's collection send: the photo application opens the library and has loaded it.
RLResult<> openLibraryInPhotoApplication(const KLCollection &collection)
{
  const KLLibraryStorePtr store = collection.libraryStore();
  // A collection whose store is gone fails with an app error naming the collection, before
  // anything is sent.
  if (!store)
    return RLFailure(RLError::appError(-1, QStringLiteral("The library of “%1” is closed").arg(collection.name())));
  KLOpenLibraryOptions options;
  // The application stays in the background, mounts the library's volume if needed and is not
  // force-quit; waiting for it to load ensures the script event that follows finds the library
  // open.
  options.activateAfterLaunch = false;
  options.autoMount = true;
  options.forceQuitIfNecessary = false;
  options.waitForPhotoAppToLoad = true;
  return KLOpenLibraryURLOperation::open(store->libraryURL(), options);
}

} // namespace

RLResult<> KLDirectSetContainerName(const KLCollection &collection, const std::shared_ptr<KLXScriptContainer> &proxy,
                                    const QString &newName)
{
  // When opening fails, its error is returned and the name is never sent.
  if (RLResult<> opened = openLibraryInPhotoApplication(collection); !opened)
    return opened;
  // Any error raised while running the set operation comes back as the failed result instead of
  // propagating.
  return KLCatchError([&] { proxy->operationToSet(QStringLiteral("name"), newName)->runOperation(); });
}

std::shared_ptr<KLDirectAssetCollection>
KLDirectAssetCollection::make(const std::shared_ptr<KLManagedGenericAlbum> &managedAlbum,
                              const KLCollectionPtr &parentCollectionList,
                              const std::shared_ptr<KLDirectStore> &directStore)
{
  // Both a missing store and an album that cannot be locked give a null collection.
  if (!directStore)
    return nullptr;
  std::optional<KLManagedObjectLock<KLManagedGenericAlbum>> lock =
      KLManagedObjectLock<KLManagedGenericAlbum>::make(managedAlbum);
  if (!lock)
    return nullptr;
  const KLAlbumType albumType = lock->read([](KLManagedGenericAlbum &album) {
    const std::optional<KLDirectAlbumKind> kind = KLDirectAlbumKindFromRawValue(album.kind());
    // An unrecognized raw kind is treated as a plain album, which makes canSortManually() and
    // canDelete() answer true for it.
    return kind ? velmora::albumType(*kind) : KLAlbumTypes::album;
  });
  const KLVersionInfoPtr versionInfo = directStore->versionInfo();
  const std::shared_ptr<KLAlbumTypeInfo> info =
      versionInfo ? versionInfo->albumTypeInfoForAlbumType(albumType) : nullptr;
  // Without type info for the album type the collection is not made at all, even when the kind
  // itself was recognized.
  if (!info)
    return nullptr;
  auto [uuid, name] = lock->read([&](KLManagedGenericAlbum &album) {
    QString title = album.title();
    // An empty title falls back to the type's custom name, and to "Untitled" when the type has
    // none.
    if (title.isEmpty())
      title = info->customName().value_or(QStringLiteral("Untitled"));
    return std::make_pair(album.uuid(), title);
  });
  // The lock is moved into the collection, so *lock must not be used after this line.
  auto collection = std::make_shared<KLDirectAssetCollection>(std::move(*lock), std::move(uuid), std::move(name),
                                                              albumType, parentCollectionList, directStore);
  // Observation starts only after the object is owned by a shared pointer, since the observer
  // keeps a weak reference to the collection.
  collection->startObservingTitle();
  return collection;
}

KLDirectAssetCollection::KLDirectAssetCollection(KLManagedObjectLock<KLManagedGenericAlbum> managedAlbum, QString uuid,
                                                 QString name, KLAlbumType albumType,
                                                 const KLCollectionPtr &parentCollectionList,
                                                 const std::shared_ptr<KLDirectStore> &directStore)
    : KLGenericCollection(std::move(uuid), std::move(name), albumType, parentCollectionList, directStore->weakStore()),
      m_managedAlbum(std::move(managedAlbum)), m_directStore(directStore)
{}

KLDirectAssetCollection::~KLDirectAssetCollection() = default;

void KLDirectAssetCollection::startObservingTitle()
{
  // The collection owns the observation manager, so the task ends with it; it holds the collection weakly anyway,
  // since a merge may be delivering while the collection goes.
  std::weak_ptr<KLCollection> weakSelf = sharedCollection();
  // The observer is registered inside read() so the album is touched only on its context.
  m_managedAlbum.read([&](KLManagedGenericAlbum &album) {
    observationManager().addObserverOfObject(
        &album, QStringLiteral("title"), [weakSelf](RLObservable *object, const RLKeyValueChangeRecord &) {
          auto self = std::static_pointer_cast<KLDirectAssetCollection>(weakSelf.lock());
          const auto *changed = dynamic_cast<KLManagedGenericAlbum *>(object);
          if (!self || !changed)
            return;
          // A removed title leaves the name as it was.
          if (const QString title = changed->title(); !title.isEmpty())
            self->setName(title);
        });
  });
}

bool KLDirectAssetCollection::canSortManually() const
{
  // Smart and built-in albums have no manual order, so only the plain album type qualifies.
  return albumType() == KLAlbumTypes::album;
}

bool KLDirectAssetCollection::canDelete() const
{
  return albumType() == KLAlbumTypes::album || albumType() == KLAlbumTypes::smartAlbum;
}

RLResult<> KLDirectAssetCollection::changeName(const QString &newName)
{
  // The name follows from the album's title once the store has merged the change, not from here.
  return KLDirectSetContainerName(*this, KLXScriptAlbum::withCollection(*this), newName);
}

KLAssetCount KLDirectAssetCollection::assetCount()
{
  // The first call reads the album's count on its context and keeps it; later membership changes
  // do not update the kept value.
  return RLKeptOrMade(m_assetCount, [&] {
    return m_managedAlbum.read([](KLManagedGenericAlbum &album) { return album.assetCount(); });
  });
}

std::vector<KLAssetPtr> KLDirectAssetCollection::orderedPhotos()
{
  // Once a list is kept, it is returned without touching the store or the album.
  if (std::optional<std::vector<KLAssetPtr>> kept = m_orderedPhotos.get())
    return *std::move(kept);
  const std::shared_ptr<KLDirectStore> store = directStore();
  // When the store is gone nothing is kept, so the empty answer is not stored.
  if (!store)
    return {};
  const KLFetchResultPtr result = m_managedAlbum.read(
      [&](KLManagedGenericAlbum &album) { return album.fetchResult(std::nullopt, std::nullopt, store); });
  // A null fetch result is kept as an empty list, so later calls also answer empty for this
  // object.
  return RLKeepFirst(m_orderedPhotos, result ? KLFetchResultAllAssets(*result) : std::vector<KLAssetPtr>());
}

KLFetchResultPtr KLDirectAssetCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                      std::optional<PHAssetMediaType> assetMediaType)
{
  const std::shared_ptr<KLDirectStore> store = directStore();
  // Callers always get a fetch result, never null, even once the store has closed.
  if (!store)
    return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
  KLFetchResultPtr result = m_managedAlbum.read(
      [&](KLManagedGenericAlbum &album) { return album.fetchResult(sortDescriptor, assetMediaType, store); });
  // The album may give no result; a logger is attached only when it does, so that result's errors
  // go to the store's log.
  if (result)
    result->setLogger(store->logger());
  return result;
}

} // namespace velmora
