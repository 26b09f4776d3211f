/*
 * Two folder types of the store. The top-level list filters its framework children, hiding albums
 * whose type names a custom parent folder, and records the framework index of each shown child.
 * changeDetails later uses that record to turn framework indexes in a change into shown positions,
 * so the map exists only once collections has run. The shared-albums list is a synthetic folder
 * that fetches the library's cloud-shared albums once and holds no photos of its own. Both look up
 * children in the store's collection cache by local identifier and pass a maker for a miss.
 */
#include "stores/photokit/KLPhotoKitCollectionLists.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "foundation/core/RLKeptValue.h"
#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/fetch/KLPhotoKitChangeDetails.h"
#include "stores/photokit/KLPhotoKitStore.h"

#include <QHash>

namespace velmora {

// --- Top-level albums ---------------------------------------------------------------------------------------------

std::shared_ptr<KLPhotoKitTopLevelAlbumsCollectionList> KLPhotoKitTopLevelAlbumsCollectionList::make(
    const std::shared_ptr<KLPhotoKitStore> &store, PHCollectionListPtr rootCollectionList,
    std::shared_ptr<const KLAlbumTypeInfo> albumTypeInfo, const KLCollectionPtr &parentCollectionList)
{
  // Returns null, not a list, when the store or the root folder is missing.
  if (!store || !rootCollectionList)
    return nullptr;
  return std::make_shared<KLPhotoKitTopLevelAlbumsCollectionList>(store, std::move(rootCollectionList),
                                                                  std::move(albumTypeInfo), parentCollectionList);
}

std::vector<KLCollectionPtr>
KLPhotoKitTopLevelAlbumsCollectionList::collections(const PHFetchResult<PHCollection> &children)
{
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  if (!store)
    return {};
  // Taken once and used as the parent of every child made or reused in this loop.
  const KLCollectionPtr self = sharedCollection();
  std::vector<qint64> shownIndexes;
  std::vector<KLCollectionPtr> result;
  const qsizetype count = children.count();
  for (qsizetype index = 0; index < count; ++index) {
    const PHCollectionPtr child = children.objectAtIndex(index);
    // A null child is skipped without an index entry, so it counts as not shown.
    if (!child)
      continue;
    // Hidden children are skipped before the cache lookup, so no collection object is made for
    // them.
    if (const std::shared_ptr<KLAlbumTypeInfo> info = store->albumTypeInfoForCollection(*child);
        info && info->customParentFolderUuid())
      continue;
    KLCollectionPtr object = store->collectionCache().collectionForUuid(
        child->localIdentifier(), [&] { return store->makeCollection(child, self); });
    if (!object)
      continue;
    shownIndexes.push_back(index);
    // Only KLGenericCollection children are re-parented here; other kinds keep the parent they
    // were made with.
    if (auto *generic = dynamic_cast<KLGenericCollection *>(object.get()))
      generic->setParent(self);
    result.push_back(std::move(object));
  }
  // Worked: framework children A, B, C with B hidden give [0,2], so shown position 1 maps to
  // framework index 2. The map is replaced whole on each call.
  m_childCollectionIndexMap.set(RLIndexMap(std::move(shownIndexes)));
  return result;
}

std::optional<KLFetchResultChangeDetails>
KLPhotoKitTopLevelAlbumsCollectionList::changeDetails(const PHFetchResultChangeDetails<PHCollection> &details)
{
  // Before any collections call there is no map, and the base class translates the change.
  const std::optional<RLIndexMap> map = m_childCollectionIndexMap.get();
  if (!map)
    return KLPhotoKitCollectionList::changeDetails(details);
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  // The children are fetched again so that indexes unknown to the map are counted against the
  // library as it is now.
  const PHFetchResult<PHCollection> current = PHCollection::fetchCollectionsInCollectionList(
      *collectionList(), store ? store->libraryFetchOptions() : PHFetchOptions());
  const KLAlbumTypeFactsLookup facts = store ? store->albumTypeFactsLookup() : KLAlbumTypeFactsLookup();
  QHash<qint64, qint64> shownPosition;
  // Inverts the map: [0,2] gives framework 0 → 0 and framework 2 → 1.
  for (qint64 position = 0; position < map->count(); ++position)
    shownPosition.insert(map->indexForIndex(position), position);
  // A framework index the map knows takes its recorded position; any other, such as a newly
  // inserted index 3, is worked out by KLVelmoraIndexForPhotoKitIndex from the current children
  // and the album facts.
  const auto translate = [&](qint64 frameworkIndex) {
    if (const auto found = shownPosition.constFind(frameworkIndex); found != shownPosition.cend())
      return *found;
    return KLVelmoraIndexForPhotoKitIndex(current, frameworkIndex, facts);
  };
  const auto translateSet = [&](const std::optional<RLIndexSet> &set) -> std::optional<RLIndexSet> {
    if (!set)
      return std::nullopt;
    return set->indexSetMap(translate);
  };
  std::vector<KLMove> moves;
  // Both ends of each move are translated by the same rule as the index sets.
  for (const KLMove &move : KLPhotoKitMoves(details))
    moves.push_back({translate(move.from), translate(move.to)});
  return KLFetchResultChangeDetails(translateSet(details.insertedIndexes()), translateSet(details.changedIndexes()),
                                    translateSet(details.removedIndexes()), std::move(moves));
}

// --- Shared albums ------------------------------------------------------------------------------------------------

std::shared_ptr<KLPhotoKitICloudSharedCollectionList>
KLPhotoKitICloudSharedCollectionList::make(const std::shared_ptr<KLPhotoKitStore> &store)
{
  if (!store)
    return nullptr;
  // Token is private, so only the class can build one, while std::make_shared can still reach the
  // public constructor.
  return std::make_shared<KLPhotoKitICloudSharedCollectionList>(Token{}, store);
}

// store must not be null, because weakStore is read through it; make checks this before calling.
KLPhotoKitICloudSharedCollectionList::KLPhotoKitICloudSharedCollectionList(
    Token, const std::shared_ptr<KLPhotoKitStore> &store)
    : KLGenericCollection(KLUUIDICloudSharedAlbums, QStringLiteral("iCloud Shared Albums"), KLAlbumTypes::iCloud,
                          nullptr, store->weakStore()),
      m_photoKitStore(store)
{}

std::vector<KLCollectionPtr> KLPhotoKitICloudSharedCollectionList::childCollections()
{
  // Worked out once; if the store is already gone the list is empty, and that empty list is kept
  // as well.
  return RLKeptOrMade(m_childCollections, [&] {
    std::vector<KLCollectionPtr> children;
    const std::shared_ptr<KLPhotoKitStore> store = m_photoKitStore.lock();
    if (!store)
      return children;
    const KLCollectionPtr self = sharedCollection();
    // Only albums of the cloud-shared subtype, fetched with the store's library fetch options.
    const PHFetchResult<PHAssetCollection> shared = PHAssetCollection::fetchAssetCollectionsWithType(
        PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAlbumCloudShared, store->libraryFetchOptions());
    for (const PHAssetCollectionPtr &album : shared)
      if (KLCollectionPtr child = store->collectionCache().collectionForUuid(
              album->localIdentifier(), [&] { return store->makeCollection(album, self); }))
        children.push_back(std::move(child));
    return children;
  });
}

KLFetchResultPtr KLPhotoKitICloudSharedCollectionList::fetchAssets(const std::optional<KLKeySortDescriptor> &,
                                                                   std::optional<PHAssetMediaType>)
{
  // Wraps orderedPhotos, which is empty, so the list reports no photos of its own whatever sort or
  // media type is asked for.
  return std::make_shared<KLAssetArrayFetchResult>(orderedPhotos());
}

} // namespace velmora
