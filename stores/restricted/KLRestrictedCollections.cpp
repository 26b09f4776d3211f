/*
 * Wraps the backing store's albums and folders into restricted counterparts that show only what
 * the shared scope allows. KLRestrictedWrapCollection checks admission, then makeWrapper picks the
 * wrapper class. Folders list their children through the same function, so admission is checked
 * again at every level. Fetch results and photo lists filter by the scope's photo set and are
 * worked out once, then kept. The scope is shared read-only by every wrapper, and the store is
 * reached through it only while it still exists.
 */
#include "stores/restricted/KLRestrictedCollections.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/core/RLKeptValue.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/store/KLAssetStatistics.h"
#include "stores/restricted/KLRestrictedStore.h"

#include <QIcon>

namespace velmora {

namespace {

// Picks the wrapper class without checking admission, which callers have already done. Anything
// that is a collection list becomes a restricted folder whatever its album type, so the list test
// comes first. Of the rest, the all-photos album, smart albums and every other album each get
// their own class.
KLCollectionPtr makeWrapper(const KLRestrictedScopePtr &scope, const KLCollectionPtr &backing,
                            const KLCollectionPtr &parent, const KLCollectionPtr &parentKeepAlive)
{
  if (backing->asCollectionList())
    return std::make_shared<KLRestrictedCollectionList>(backing, parent, parentKeepAlive, scope);
  const KLAlbumType albumType = backing->albumType();
  if (albumType == KLAlbumTypes::allPhotos) {
    // Without version info, or without a custom name for the all-photos type, the album is named
    // "Photos".
    const std::shared_ptr<KLAlbumTypeInfo> info =
        scope->versionInfo ? scope->versionInfo->albumTypeInfoForAlbumType(KLAlbumTypes::allPhotos) : nullptr;
    const QString name = info && info->customName() ? *info->customName() : QStringLiteral("Photos");
    // This wrapper keeps no backing collection: its photos come from the restricted store itself.
    return std::make_shared<KLRestrictedAllPhotosCollection>(backing->uuid(), name, parent, parentKeepAlive, scope);
  }
  if (albumType == KLAlbumTypes::smartAlbum)
    return std::make_shared<KLRestrictedSyntheticCollection>(backing, parent, parentKeepAlive, scope);
  return std::make_shared<KLRestrictedAssetCollection>(backing, parent, parentKeepAlive, scope);
}

} // namespace

// MARK: - Scope

std::shared_ptr<RLLogger> KLRestrictedScope::logger() const
{
  // Once the store is gone there is no logger, and callers then skip logging.
  const std::shared_ptr<KLRestrictedStore> restrictedStore = lockedStore();
  return restrictedStore ? restrictedStore->logger() : nullptr;
}

bool KLRestrictedScope::admits(const KLCollection &backing) const
{
  // The library's roots (the top-level albums folder, root groups) are admitted like the all-photos album: the
  // versions of the older libraries mark the top-level folder neither synthetic nor special, and without it the
  // store would show no albums at all. What lies below a root is admitted one by one.
  const KLAlbumType albumType = backing.albumType();
  if (albumType == KLAlbumTypes::allPhotos || albumType == KLAlbumTypes::topLevelAlbums)
    return true;
  // Without version info no type info is found, so only the roots above and the album set decide.
  if (const std::shared_ptr<KLAlbumTypeInfo> info =
          versionInfo ? versionInfo->albumTypeInfoForAlbumType(albumType) : nullptr;
      info && (info->isSynthetic() || info->special() || info->isRootAlbum()))
    return true;
  // For example, with the album set {A}, album A is admitted, while a folder F that holds A but is
  // not in the set is not.
  return albumUuids.contains(backing.uuid());
}

// Keeps the input order and drops null entries. For example, [p1, null, p2, p3] with the photo set
// {p1, p3} gives [p1, p3]. The reserve is only an upper bound.
std::vector<KLAssetPtr> KLRestrictedScope::allowedAssets(const std::vector<KLAssetPtr> &assets) const
{
  std::vector<KLAssetPtr> allowed;
  allowed.reserve(assets.size());
  for (const KLAssetPtr &asset : assets)
    if (asset && photoUuids.contains(asset->uuid()))
      allowed.push_back(asset);
  return allowed;
}

KLCollectionPtr KLRestrictedWrapCollection(const KLRestrictedScopePtr &scope, const KLCollectionPtr &backing,
                                           const KLCollectionPtr &parent)
{
  // A null backing or one the scope does not admit yields no wrapper, and callers drop it.
  if (!backing || !scope->admits(*backing))
    return nullptr;
  // A given parent is the folder that lists this wrapper and holds it, so no keep-alive is needed:
  // the wrapper refers to its parent only weakly.
  if (parent)
    return makeWrapper(scope, backing, parent, nullptr);
  // The admitted folders above, nearest first. Parent chains come from library databases: a chain that comes back
  // to a folder already on it ends there.
  std::vector<KLCollectionPtr> chain;
  // The set starts with the backing itself, so a chain that loops back to it also stops.
  QSet<const KLCollection *> seen{backing.get()};
  // The walk stops at the first ancestor that is missing, already seen, not a folder, or not
  // admitted; the topmost wrapper then has no parent. For example, album A in F2 in F1 in the
  // top-level folder, all admitted, gives the chain [F2, F1, top-level].
  for (KLCollectionPtr up = backing->parent();
       up && !seen.contains(up.get()) && up->asCollectionList() && scope->admits(*up); up = up->parent()) {
    seen.insert(up.get());
    chain.push_back(up);
  }
  // Each new wrapper keeps the one above alive: nothing else holds a chain made for one collection.
  KLCollectionPtr wrappedParent;
  // Going from the farthest ancestor down means each wrapper's parent already exists when the
  // wrapper is made.
  for (auto folder = chain.rbegin(); folder != chain.rend(); ++folder)
    wrappedParent = makeWrapper(scope, *folder, wrappedParent, wrappedParent);
  return makeWrapper(scope, backing, wrappedParent, wrappedParent);
}

// MARK: - Fetch result

KLRestrictedFetchResult::KLRestrictedFetchResult(KLFetchResultPtr backingFetchResult, KLRestrictedScopePtr scope,
                                                 std::shared_ptr<RLLogger> logger)
    : m_backingFetchResult(std::move(backingFetchResult)), m_scope(std::move(scope)), m_logger(std::move(logger))
{}

const std::vector<KLAssetPtr> &KLRestrictedFetchResult::assets() const
{
  // Filtering runs only once, even when several threads read at the same moment. A null backing
  // result leaves the list empty, so the count is 0.
  std::call_once(m_filtered, [this] {
    if (m_backingFetchResult)
      m_assets = m_scope->allowedAssets(KLFetchResultAllAssets(*m_backingFetchResult));
  });
  return m_assets;
}

qint64 KLRestrictedFetchResult::count() const
{
  // Reading the count forces filtering of the whole backing result.
  return qint64(assets().size());
}

KLAssetPtr KLRestrictedFetchResult::assetAtIndex(qint64 index) const
{
  const std::vector<KLAssetPtr> &filtered = assets();
  // With 3 allowed assets, index 3 or −1 gives null instead of reading out of range.
  return index >= 0 && index < qint64(filtered.size()) ? filtered[size_t(index)] : nullptr;
}

QVariantMap KLRestrictedFetchResult::debugDictionary() const
{
  QVariantMap dictionary = KLFetchResult::debugDictionary();
  // The backing result's dictionary is nested whole; a null backing result gives an empty map.
  dictionary.insert(QStringLiteral("backingFetchResult"),
                    m_backingFetchResult ? m_backingFetchResult->debugDictionary() : QVariantMap());
  return dictionary;
}

// MARK: - All photos

KLRestrictedAllPhotosCollection::KLRestrictedAllPhotosCollection(QString uuid, QString name,
                                                                 const KLCollectionPtr &parent,
                                                                 KLCollectionPtr parentKeepAlive,
                                                                 KLRestrictedScopePtr scope)
    : KLGenericCollection(std::move(uuid), std::move(name), KLAlbumTypes::allPhotos, parent, scope->libraryStore),
      m_parentKeepAlive(std::move(parentKeepAlive)), m_scope(std::move(scope))
{}

std::vector<KLAssetPtr> KLRestrictedAllPhotosCollection::orderedPhotos()
{
  const std::shared_ptr<KLRestrictedStore> store = m_scope->lockedStore();
  // Without a live store the album shows no photos, while assetCount still reports the size of the
  // photo set.
  return store ? store->assets() : std::vector<KLAssetPtr>{};
}

KLAssetCount KLRestrictedAllPhotosCollection::assetCount()
{
  // Reads only the scope's set, so the count needs neither the store nor any lookup.
  return KLAssetCount::photos(m_scope->photoUuids.size());
}

KLFetchResultPtr KLRestrictedAllPhotosCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &,
                                                              std::optional<PHAssetMediaType>)
{
  // A new array result over the store's list on each call, with no further filtering here.
  return std::make_shared<KLAssetArrayFetchResult>(orderedPhotos());
}

// MARK: - Synthetic albums

KLRestrictedSyntheticCollection::KLRestrictedSyntheticCollection(KLCollectionPtr backingCollection,
                                                                 const KLCollectionPtr &parent,
                                                                 KLCollectionPtr parentKeepAlive,
                                                                 KLRestrictedScopePtr scope)
    : KLGenericCollection(backingCollection->uuid(), backingCollection->name(), KLAlbumTypes::album, parent,
                          scope->libraryStore),
      m_backingCollection(std::move(backingCollection)), m_parentKeepAlive(std::move(parentKeepAlive)),
      m_scope(std::move(scope))
{}

QVariantMap KLRestrictedSyntheticCollection::debugDictionary() const
{
  QVariantMap dictionary = KLGenericCollection::debugDictionary();
  // Nested as a dictionary, whereas the plain wrappers nest the backing description as a string.
  dictionary.insert(QStringLiteral("backingCollection"), m_backingCollection->debugDictionary());
  return dictionary;
}

QString KLRestrictedSyntheticCollection::description() const
{
  return KLJSONDescription(debugDictionary());
}

KLFetchResultPtr KLRestrictedSyntheticCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                              std::optional<PHAssetMediaType> assetMediaType)
{
  // A smart album's rule runs over the whole library: its photos are filtered like any album's.
  return std::make_shared<KLRestrictedFetchResult>(m_backingCollection->fetchAssets(sortDescriptor, assetMediaType),
                                                   m_scope, m_scope->logger());
}

KLAssetCount KLRestrictedSyntheticCollection::assetCount()
{
  // Counts whatever orderedPhotos yields for this collection.
  return KLAssetCountOfAssets(orderedPhotos());
}

bool KLRestrictedSyntheticCollection::isBackedByCollectionIdentifier(const KLObjectIdentifier &identifier) const
{
  // An identifier of the backing smart album therefore also matches this wrapper.
  return m_backingCollection->isBackedByCollectionIdentifier(identifier);
}

// MARK: - Albums and folders

KLRestrictedWrapper::KLRestrictedWrapper(KLCollectionPtr backing, const KLCollectionPtr &parent,
                                         KLCollectionPtr parentKeepAlive, KLRestrictedScopePtr scope)
    : m_backing(std::move(backing)), m_parentKeepAlive(std::move(parentKeepAlive)), m_scope(std::move(scope)),
      m_parent(parent)
{}

QIcon KLRestrictedWrapper::icon() const
{
  return m_backing->icon();
}

std::optional<KLObjectIdentifier> KLRestrictedWrapper::originalCollectionIdentifier() const
{
  // The restricted wrapper reports the backing collection's identity as its original.
  return KLCollectionIdentifier(*m_backing);
}

bool KLRestrictedWrapper::isBackedByCollectionIdentifier(const KLObjectIdentifier &identifier) const
{
  return m_backing->isBackedByCollectionIdentifier(identifier);
}

std::shared_ptr<KLCalculateStatsOperation> KLRestrictedWrapper::calculateStatsOperation()
{
  // The message is handed over as a callable for the logger to build, and only when a logger can
  // be reached.
  if (const std::shared_ptr<RLLogger> logger = m_scope->logger())
    logger->logDebug([&] { return QStringLiteral("No sizes are worked out for restricted ") + m_backing->uuid(); });
  return std::make_shared<KLNoSizeOperation>();
}

QString KLRestrictedWrapper::description() const
{
  return KLJSONDescription(debugDictionary());
}

QVariantMap KLRestrictedAssetCollection::debugDictionary() const
{
  QVariantMap dictionary = KLCollection::debugDictionary();
  dictionary.insert(QStringLiteral("backingCollection"), m_backing->description());
  return dictionary;
}

KLFetchResultPtr KLRestrictedAssetCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                          std::optional<PHAssetMediaType> assetMediaType)
{
  // Filtering after the backing fetch keeps the backing album's sort order and media-type choice.
  return std::make_shared<KLRestrictedFetchResult>(m_backing->fetchAssets(sortDescriptor, assetMediaType), m_scope,
                                                   m_scope->logger());
}

std::vector<KLAssetPtr> KLRestrictedAssetCollection::orderedPhotos()
{
  // The first call stores the base class's list in m_cachedAssets, and later calls return that
  // list, so later changes to the backing album are not seen.
  return RLKeptOrMade(m_cachedAssets, [this] { return KLCollection::orderedPhotos(); });
}

KLAssetCount KLRestrictedAssetCollection::assetCount()
{
  return KLAssetCountOfAssets(orderedPhotos());
}

QVariantMap KLRestrictedCollectionList::debugDictionary() const
{
  QVariantMap dictionary = KLCollection::debugDictionary();
  dictionary.insert(QStringLiteral("backingCollectionList"), m_backing->description());
  return dictionary;
}

bool KLRestrictedCollectionList::hideEmptyChildren() const
{
  const KLCollectionList *backingList = m_backing->asCollectionList();
  // A backing collection that is not a list never hides empty children.
  return backingList && backingList->hideEmptyChildren();
}

std::vector<KLCollectionPtr> KLRestrictedCollectionList::childCollections()
{
  // The children are made once; this folder holds them, and each refers back to it only as a weak
  // parent.
  return RLKeptOrMade(m_childCollections, [this] { return restrictedChildren(); });
}

std::vector<KLCollectionPtr> KLRestrictedCollectionList::restrictedChildren()
{
  // For example, with the album set {A} and A inside a folder F that is not in the set, listing
  // the backing children would drop F and hide A; the lifted listing shows A at the top instead.
  if (albumType() == KLAlbumTypes::topLevelAlbums && !m_scope->albumUuids.contains(KLUUIDTopLevelAlbums))
    return liftedTopLevelChildren();
  KLCollectionList *backingList = m_backing->asCollectionList();
  if (!backingList)
    return {};
  // The children's parent is this folder: a wrapper of their backing parent that lives as long as they are listed.
  const KLCollectionPtr self = sharedCollection();
  const bool hideEmpty = backingList->hideEmptyChildren();
  std::vector<KLCollectionPtr> children;
  for (const KLCollectionPtr &child : backingList->childCollections()) {
    KLCollectionPtr wrapped = KLRestrictedWrapCollection(m_scope, child, self);
    // The emptiness test asks the wrapper, which counts only allowed photos, so with hiding on, a
    // backing album whose photos all lie outside the restriction disappears.
    if (wrapped && !(hideEmpty && wrapped->isEmpty()))
      children.push_back(std::move(wrapped));
  }
  return children;
}

std::vector<KLCollectionPtr> KLRestrictedCollectionList::liftedTopLevelChildren()
{
  const std::shared_ptr<KLRestrictedStore> store = m_scope->lockedStore();
  if (!store)
    return {};
  const KLCollectionPtr self = sharedCollection();
  const QSet<QString> &albumUuids = m_scope->albumUuids;
  std::vector<KLCollectionPtr> children;
  // Every allowed album and folder whose own folder is not shown comes up to the top level.
  const KLCollectionPtr topLevel = store->backingStore()->topLevelAlbumsCollectionList();
  if (KLCollectionList *topLevelList = topLevel ? topLevel->asCollectionList() : nullptr)
    for (const KLCollectionPtr &collection : KLOrderedRecursiveChildCollections(*topLevelList)) {
      // The album set alone decides here, not admits, so synthetic or special types that are not
      // in the set are not lifted.
      if (!albumUuids.contains(collection->uuid()))
        continue;
      const KLCollectionPtr backingParent = collection->parent();
      // A collection without a backing parent cannot be placed and is skipped.
      if (!backingParent)
        continue;
      // An allowed parent folder other than the top level shows the collection itself. For
      // example, with F in the set but F's parent G not in it, F is lifted and A stays under F.
      if (backingParent->albumType() != KLAlbumTypes::topLevelAlbums && albumUuids.contains(backingParent->uuid()))
        continue;
      // Wrapped with this folder as parent, a lifted collection reports the top-level wrapper
      // rather than its backing folder.
      if (KLCollectionPtr wrapped = KLRestrictedWrapCollection(m_scope, collection, self))
        children.push_back(std::move(wrapped));
    }
  // Then the allowed media-type albums, as plain albums.
  const KLCollectionPtr mediaTypes = store->backingStore()->collectionForType(KLAlbumTypes::mediaTypes);
  if (KLCollectionList *mediaTypesList = mediaTypes ? mediaTypes->asCollectionList() : nullptr)
    for (const KLCollectionPtr &child : mediaTypesList->childCollections())
      if (albumUuids.contains(child->uuid()))
        children.push_back(std::make_shared<KLRestrictedSyntheticCollection>(child, self, nullptr, m_scope));
  return children;
}

std::vector<KLAssetPtr> KLRestrictedCollectionList::orderedPhotos()
{
  // The backing folder's photos, in its order, narrowed to the photo set and kept after the first
  // call.
  return RLKeptOrMade(m_orderedPhotos, [this] { return m_scope->allowedAssets(m_backing->orderedPhotos()); });
}

KLAssetCount KLRestrictedCollectionList::assetCount()
{
  return KLAssetCountOfAssets(orderedPhotos());
}

KLFetchResultPtr KLRestrictedCollectionList::fetchAssets(const std::optional<KLKeySortDescriptor> &,
                                                         std::optional<PHAssetMediaType>)
{
  // The kept folder photos as an array result; no sort or media type is applied.
  return std::make_shared<KLAssetArrayFetchResult>(orderedPhotos());
}

} // namespace velmora
