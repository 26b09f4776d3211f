/*
 * Wraps a backing store so that callers see only the photos and albums a load restriction allows.
 * make builds the store and then points the shared scope back at it. The constructor copies the
 * backing store, completes the restriction against that copy and puts the resulting album and
 * photo uuid sets in the scope, which the collection wrappers read as well. Asset reads are cut to
 * the photo set before they reach the backing copy. Collections come from the collection cache or
 * are wrapped through wrapCreated, and asset lists, counts and fallback collections are worked out
 * once and kept.
 */
#include "stores/restricted/KLRestrictedStore.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "foundation/core/RLKeptValue.h"
#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/store/KLWeakLibraryStore.h"
#include "stores/restricted/KLLoadRestriction.h"
#include "stores/restricted/KLRestrictedCollections.h"

#include <algorithm>
#include <stdexcept>

namespace velmora {

namespace {

// Lets the base-class initializer reject a null backing store with std::invalid_argument; a
// non-null store is passed back unchanged.
const KLLibraryStorePtr &requireBackingStore(const KLLibraryStorePtr &backingStore)
{
  if (!backingStore)
    throw std::invalid_argument("A restricted store needs a backing store");
  return backingStore;
}

} // namespace

QString KLRestrictedStore::restrictedStoreClassName()
{
  return QStringLiteral("VelmoraRestrictedStore.KLRestrictedStore");
}

// A store made by the bare constructor has a scope with no store or library store set, so wrappers
// built from it have nothing to reach back to; the logger defaults to none.
std::shared_ptr<KLRestrictedStore> KLRestrictedStore::make(const KLLibraryStorePtr &backingStore,
                                                           const KLLoadRestriction &loadRestriction,
                                                           std::shared_ptr<RLLogger> logger)
{
  auto store = std::make_shared<KLRestrictedStore>(backingStore, loadRestriction, std::move(logger));
  // The wrappers reach the store through these; they can be made only once the store is shared.
  store->m_scope->store = store;
  store->m_scope->libraryStore = KLWeakLibraryStore::make(store);
  return store;
}

// Everything works on createCopy() of the backing store, so setAssetCachePolicy and fetches touch
// the copy only; the restriction is copied too and then completed in place.
KLRestrictedStore::KLRestrictedStore(const KLLibraryStorePtr &backingStore, const KLLoadRestriction &loadRestriction,
                                     std::shared_ptr<RLLogger> logger)
    : KLGenericLibraryStore(requireBackingStore(backingStore)->libraryDescriptor(), backingStore->versionInfo()),
      m_backingStore(backingStore->createCopy()),
      m_loadRestriction(std::make_unique<KLLoadRestriction>(loadRestriction)),
      m_scope(std::make_shared<KLRestrictedScope>()), m_collectionCache(std::make_unique<KLCollectionCache>(*this)),
      m_deleteAssetsError(RLError::localizedError(QStringLiteral("Deleting photos unsupported")))
{
  // The copy has no logger, so completing it writes no log lines.
  m_loadRestriction->determineChildCollections(*m_backingStore);
  // This second completion step runs on the restriction that the child-collection step has already
  // extended.
  m_loadRestriction->determinePhotoUuidsFromAlbums(*m_backingStore);
  // A restriction with no set for an entity gives an empty set here, so nothing of that kind is
  // admitted: with no photo set, fetchAsset answers null for every uuid.
  m_scope->albumUuids = m_loadRestriction->objectUuidsToLoad(KLEntity::album).value_or(QSet<QString>());
  m_scope->photoUuids = m_loadRestriction->objectUuidsToLoad(KLEntity::photo).value_or(QSet<QString>());
  // Copied into the shared scope next to the uuid sets, where the wrappers read it.
  m_scope->versionInfo = versionInfo();
  setLogger(std::move(logger));
}

KLRestrictedStore::~KLRestrictedStore() = default;

std::vector<KLAssetPtr> KLRestrictedStore::assets() const
{
  // Fetches the allowed uuids from the backing copy and filters the result through the scope once
  // more; a null fetch result gives an empty list. The list is kept, so later calls do not fetch
  // again.
  return RLKeptOrMade(m_cachedAssets, [this] {
    const KLFetchResultPtr fetched = m_backingStore->fetchAssets(m_scope->photoUuids);
    return m_scope->allowedAssets(fetched ? KLFetchResultAllAssets(*fetched) : std::vector<KLAssetPtr>{});
  });
}

KLCollectionPtr KLRestrictedStore::backingCollectionList(const KLCollectionPtr &collection)
{
  if (const auto restricted = std::dynamic_pointer_cast<KLRestrictedCollectionList>(collection))
    return restricted->backing();
  return collection;
}

QString KLRestrictedStore::description() const
{
  return KLJSONDescription(debugDictionary());
}

QVariantMap KLRestrictedStore::debugDictionary() const
{
  QVariantMap dictionary = KLGenericLibraryStore::debugDictionary();
  dictionary.insert(QStringLiteral("backingStore"), m_backingStore->debugDictionary());
  dictionary.insert(QStringLiteral("loadRestriction"), m_loadRestriction->debugDictionary());
  return dictionary;
}

qint64 KLRestrictedStore::assetCount() const
{
  // Counts uuids, not fetched assets. With 10 allowed uuids of which 8 exist (6 images, 2 videos),
  // assetCount is 10, photoCount 6 and videoCount 2.
  return m_scope->photoUuids.size();
}

namespace {

qint64 countOfMediaType(const std::vector<KLAssetPtr> &assets, PHAssetMediaType mediaType)
{
  // A single pass over the list; assets of other media types, such as audio or unknown, fall in
  // neither count.
  return std::count_if(assets.begin(), assets.end(),
                       [&](const KLAssetPtr &asset) { return asset->mediaType() == mediaType; });
}

} // namespace

qint64 KLRestrictedStore::photoCount() const
{
  // Built on assets(), so the first call may also trigger the asset fetch; setPhotoCount replaces
  // the kept count.
  return RLKeptOrMade(m_photoCount, [this] { return countOfMediaType(assets(), PHAssetMediaTypeImage); });
}

qint64 KLRestrictedStore::videoCount() const
{
  return RLKeptOrMade(m_videoCount, [this] { return countOfMediaType(assets(), PHAssetMediaTypeVideo); });
}

// Counts of the whole backing library, without the restriction, unlike photoCount and videoCount.
qint64 KLRestrictedStore::backingPhotoCount() const
{
  return m_backingStore->photoCount();
}

qint64 KLRestrictedStore::backingVideoCount() const
{
  return m_backingStore->videoCount();
}

KLChangeTokenPtr KLRestrictedStore::currentChangeToken() const
{
  return m_backingStore->currentChangeToken();
}

RLResult<KLAssetChangeIteratorPtr> KLRestrictedStore::assetChangeIterator(const KLChangeTokenPtr &)
{
  // Each call replays the whole kept asset list from its start, because the token is ignored.
  return KLAssetChangeIteratorPtr(std::make_shared<KLFixedChangeIterator>(assets()));
}

KLAssetCachePolicy KLRestrictedStore::assetCachePolicy() const
{
  return m_backingStore->assetCachePolicy();
}

void KLRestrictedStore::setAssetCachePolicy(KLAssetCachePolicy policy)
{
  // Changes the policy of this store's private copy, not of the store that was passed to make.
  m_backingStore->setAssetCachePolicy(policy);
}

KLAssetPtr KLRestrictedStore::fetchAsset(const QString &uuid, bool includingBursts)
{
  // A uuid outside the set is answered with null without asking the backing store.
  return m_scope->photoUuids.contains(uuid) ? m_backingStore->fetchAsset(uuid, includingBursts) : nullptr;
}

KLFetchResultPtr KLRestrictedStore::fetchAssets(const QSet<QString> &uuids)
{
  // Intersects first: asking for {a, b, c} with {b, c, d} allowed fetches only {b, c}.
  return m_backingStore->fetchAssets(uuids & m_scope->photoUuids);
}

QSet<QString> KLRestrictedStore::allAssetUuids() const
{
  return m_scope->photoUuids;
}

std::optional<KLComparisonPayload> KLRestrictedStore::comparisonPayload(const QString &assetUuid)
{
  if (!m_scope->photoUuids.contains(assetUuid))
    return std::nullopt;
  return m_backingStore->comparisonPayload(assetUuid);
}

KLCollectionPtr KLRestrictedStore::allPhotosCollection()
{
  if (KLCollectionPtr collection = m_collectionCache->collectionForAlbumType(KLAlbumTypes::allPhotos))
    return collection;
  // Versions whose all-photos album the cache cannot make (no collection subtype): the backing store's own.
  return RLKeptOrMade(m_fallbackAllPhotos,
                      [this] { return wrapCreated(m_backingStore->allPhotosCollection(), nullptr); });
}

KLCollectionPtr KLRestrictedStore::topLevelAlbumsCollectionList()
{
  if (KLCollectionPtr collection = m_collectionCache->collectionForAlbumType(KLAlbumTypes::topLevelAlbums))
    return collection;
  // The folder check runs outside the kept value, so a wrapper that is not a folder is kept yet
  // answered as null on every call.
  KLCollectionPtr wrapper = RLKeptOrMade(
      m_fallbackTopLevel, [this] { return wrapCreated(m_backingStore->topLevelAlbumsCollectionList(), nullptr); });
  return wrapper && wrapper->asCollectionList() ? wrapper : nullptr;
}

std::vector<KLCollectionPtr> KLRestrictedStore::rootCollectionLists()
{
  // Worked out once, and setRootCollectionLists replaces the kept list; backing roots whose
  // wrapper is null or not a folder are dropped.
  return RLKeptOrMade(m_rootCollectionLists, [this] {
    std::vector<KLCollectionPtr> lists = m_collectionCache->createRootCollectionLists();
    // Versions whose album types give the cache no root groups: the backing store's root folders, wrapped.
    if (lists.empty())
      for (const KLCollectionPtr &root : m_backingStore->rootCollectionLists())
        if (KLCollectionPtr wrapper = wrapCreated(root, nullptr); wrapper && wrapper->asCollectionList())
          lists.push_back(std::move(wrapper));
    return lists;
  });
}

KLCollectionPtr KLRestrictedStore::collectionForType(KLAlbumType albumType)
{
  // Unlike allPhotosCollection, this has no fallback: an album type the cache cannot make gives
  // null.
  return m_collectionCache->collectionForAlbumType(albumType);
}

KLCollectionPtr KLRestrictedStore::collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo)
{
  return m_collectionCache->collectionForAlbumTypeInfo(albumTypeInfo);
}

KLCollectionPtr KLRestrictedStore::wrapCreated(const KLCollectionPtr &backing, const KLCollectionPtr &parent)
{
  // A null backing collection stays null instead of being wrapped.
  return backing ? KLRestrictedWrapCollection(m_scope, backing, parent) : nullptr;
}

KLCollectionPtr KLRestrictedStore::createCollection(qint64 assetCollectionSubtype,
                                                    const KLCollectionPtr &parentCollectionList)
{
  // The backing store receives the unwrapped parent it knows, while the wrapper records the
  // restricted parent the caller passed.
  return wrapCreated(
      m_backingStore->createCollection(assetCollectionSubtype, backingCollectionList(parentCollectionList)),
      parentCollectionList);
}

KLCollectionPtr KLRestrictedStore::createTopLevelAlbumsCollection(const KLAlbumTypeInfo &albumTypeInfo,
                                                                  const KLCollectionPtr &parentCollectionList)
{
  KLCollectionPtr wrapped = wrapCreated(
      m_backingStore->createTopLevelAlbumsCollection(albumTypeInfo, backingCollectionList(parentCollectionList)),
      parentCollectionList);
  // The same folder check as in topLevelAlbumsCollectionList.
  return wrapped && wrapped->asCollectionList() ? wrapped : nullptr;
}

RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
KLRestrictedStore::operationToCreateFolder(const QString &, const std::optional<KLCreateAlbumLocation> &)
{
  // Fails with a message that names restrictedStoreClassName() instead of returning null.
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Creating folders not supported for ") + className()));
}

RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
KLRestrictedStore::operationToDeleteCollections(const std::vector<KLCollectionPtr> &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Deleting albums is not supported in ") + className()));
}

KLLibraryStorePtr KLRestrictedStore::createCopy()
{
  // The new store's constructor takes its own copy of this store's backing copy and of the
  // restriction; the logger is left at none.
  return make(m_backingStore, *m_loadRestriction);
}

RLResult<std::shared_ptr<KLAssetSearchOperation>>
KLRestrictedStore::operationToSearch(const KLSearchQuery &query, bool resetIndex,
                                     const std::vector<KLObjectIdentifier> &smartCollectionIdentifiers)
{
  // Never the backing store's search: the index it keeps under the library's identifier holds every photo, and an
  // update made through this store would rewrite it with the allowed ones.
  return KLLibraryStore::operationToSearch(query, resetIndex, smartCollectionIdentifiers);
}

} // namespace velmora
