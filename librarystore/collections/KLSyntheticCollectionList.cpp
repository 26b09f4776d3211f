/*
 * Builds an album-type group. make checks the type information before building the list.
 * childCollections resolves each child album type through the store's version info and caches the
 * result. Every asset query goes through the merged fetch of those children. The children and
 * ordered-photo caches are filled compute-then-write, so two threads may compute at once, but the
 * first stored value wins and both return it. The asset count is never cached.
 */
#include "librarystore/collections/KLSyntheticCollectionList.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

std::shared_ptr<KLSyntheticCollectionList> KLSyntheticCollectionList::make(const KLAlbumTypeInfo &albumTypeInfo,
                                                                           const KLCollectionPtr &parent,
                                                                           const KLLibraryStorePtr &libraryStore,
                                                                           std::vector<KLAlbumType> childAlbumTypes,
                                                                           bool hideEmptyChildren)
{
  // A missing collection-list type, uuid or custom name yields null instead of a list, since the
  // uuid and name become the list's identity.
  if (!albumTypeInfo.collectionListType() || !albumTypeInfo.uuid() || !albumTypeInfo.customName())
    return nullptr;
  return std::make_shared<KLSyntheticCollectionList>(*albumTypeInfo.uuid(), *albumTypeInfo.customName(),
                                                     albumTypeInfo.albumType(), parent, libraryStore,
                                                     std::move(childAlbumTypes), hideEmptyChildren);
}

KLSyntheticCollectionList::KLSyntheticCollectionList(QString uuid, QString name, KLAlbumType albumType,
                                                     const KLCollectionPtr &parent,
                                                     const KLLibraryStorePtr &libraryStore,
                                                     std::vector<KLAlbumType> childAlbumTypes, bool hideEmptyChildren)
    : KLGenericCollection(std::move(uuid), std::move(name), albumType, parent, libraryStore),
      m_childAlbumTypes(std::move(childAlbumTypes)), m_hideEmptyChildren(hideEmptyChildren)
{}

std::vector<KLCollectionPtr> KLSyntheticCollectionList::childCollections()
{
  // A cached list, even an empty one, is returned as is, so children hidden as empty stay hidden
  // after they gain assets.
  if (std::optional<std::vector<KLCollectionPtr>> cached = m_cachedCollections.get())
    return *cached;
  std::vector<KLCollectionPtr> children;
  const KLLibraryStorePtr store = libraryStore();
  // Without a store or version info every type is skipped below, so the list caches as empty.
  const KLVersionInfoPtr versionInfo = store ? store->versionInfo() : nullptr;
  for (const KLAlbumType albumType : m_childAlbumTypes) {
    const std::shared_ptr<KLAlbumTypeInfo> info =
        versionInfo ? versionInfo->albumTypeInfoForAlbumType(albumType) : nullptr;
    if (!info)
      continue;
    // store is non-null here, because info can only be set when versionInfo came from that store.
    KLCollectionPtr collection = store->collectionForAlbumTypeInfo(*info);
    if (!collection || (m_hideEmptyChildren && collection->isEmpty()))
      continue;
    children.push_back(std::move(collection));
  }
  // Computed outside the lock because asking the store may come back into this list; if another
  // thread stored first, its list is kept and this one is discarded.
  return m_cachedCollections.write([&](std::optional<std::vector<KLCollectionPtr>> &cached) {
    if (!cached)
      cached = std::move(children);
    return *cached;
  });
}

KLFetchResultPtr KLSyntheticCollectionList::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                        std::optional<PHAssetMediaType> assetMediaType)
{
  return KLMergedFetchResultOfList(*this, sortDescriptor, assetMediaType);
}

std::vector<KLAssetPtr> KLSyntheticCollectionList::orderedPhotos()
{
  if (std::optional<std::vector<KLAssetPtr>> cached = m_orderedPhotos.get())
    return *cached;
  // Only the first default descriptor is used; with no defaults the merge keeps its unsorted
  // order, last album first.
  const QList<KLKeySortDescriptor> defaults = KLDefaultAssetSortDescriptors();
  const KLFetchResultPtr assets =
      fetchAssets(defaults.isEmpty() ? std::nullopt : std::optional(defaults.first()), std::nullopt);
  // Reading every asset forces the whole merge on the first call.
  std::vector<KLAssetPtr> photos = KLFetchResultAllAssets(*assets);
  // Same first-writer-wins cache as the children; setOrderedPhotos replaces the cached value
  // outright.
  return m_orderedPhotos.write([&](std::optional<std::vector<KLAssetPtr>> &cached) {
    if (!cached)
      cached = std::move(photos);
    return *cached;
  });
}

KLAssetCount KLSyntheticCollectionList::assetCount()
{
  // A new merged fetch on each call, unsorted and of every media type, counted from scratch.
  return KLFetchResultAssetCount(*fetchAssets(std::nullopt, std::nullopt));
}

} // namespace velmora
