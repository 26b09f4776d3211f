/*
 * Builds the preview collections that show how a destination library would look once source
 * collections are merged in. An album combines the non-null source albums with an optional
 * destination album. Its assets come from fetching each input, wrapping each fetch in a store
 * preview fetch result tagged source or destination, and merging them. A merged folder either
 * merges its children through KLCollectionListMerger or places the source children among the
 * destination's children at a chosen position. A single folder wraps one backing folder. Each type
 * holds only a weak pointer to KLPreviewStore and falls back to empty results once the store is
 * gone. Child lists and some photo lists and counts are kept after the first computation.
 */
#include "stores/preview/KLPreviewCollections.h"

#include "foundation/core/RLKeptValue.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "stores/preview/KLCollectionListMerger.h"
#include "stores/preview/KLPreviewFetchResults.h"
#include "stores/preview/KLPreviewStore.h"

#include <QIcon>
#include <QSet>

#include <algorithm>

namespace velmora {

namespace {

// Used only in debug log text: the media type's integer value, or "null" when no filter is set.
QString mediaTypeText(std::optional<PHAssetMediaType> mediaType)
{
  return mediaType ? QString::number(qint64(*mediaType)) : QStringLiteral("null");
}

// Formats the sort for logs. For example, key "name" with ascending false gives "(name,
// descending)".
QString sortText(const std::optional<KLKeySortDescriptor> &sortDescriptor)
{
  if (!sortDescriptor)
    return QStringLiteral("null");
  return QStringLiteral("(%1, %2)")
      .arg(sortDescriptor->key, sortDescriptor->ascending ? QStringLiteral("ascending") : QStringLiteral("descending"));
}

} // namespace

// --- Albums ---

std::shared_ptr<KLPreviewAssetCollection>
KLPreviewAssetCollection::make(std::vector<KLCollectionPtr> sourceCollections, KLCollectionPtr destinationCollection,
                               const KLCollectionPtr &parentCollectionList,
                               const std::shared_ptr<KLPreviewStore> &previewStore)
{
  // Null sources are removed before the emptiness check, so a list holding only nulls counts as
  // empty.
  std::erase(sourceCollections, nullptr);
  // With nothing to merge and nothing to merge into, no collection is made and the caller gets
  // null.
  if (sourceCollections.empty() && !destinationCollection) {
    if (const std::shared_ptr<RLLogger> logger = previewStore->logger())
      logger->logInfoString(
          QStringLiteral("Can't create preview collection with no source collections and nil destination"));
    return nullptr;
  }
  // The preview takes the destination's uuid, name, album type and manual-sort flag, so it stands
  // in the place of the existing album.
  if (destinationCollection) {
    const KLCollectionPtr &destination = destinationCollection;
    return std::make_shared<KLPreviewAssetCollection>(
        destination->uuid(), destination->name(), destination->albumType(), destination->canSortManually(),
        std::move(sourceCollections), destinationCollection, parentCollectionList, previewStore);
  }
  // Without a destination, the front source supplies the name and manual-sort flag, and the album
  // gets a fresh preview uuid and the plain album type. The checks above guarantee the list is
  // non-empty and free of nulls here.
  const KLCollectionPtr first = sourceCollections.front();
  return std::make_shared<KLPreviewAssetCollection>(KLNewPreviewUuid(), first->name(), KLAlbumTypes::album,
                                                    first->canSortManually(), std::move(sourceCollections), nullptr,
                                                    parentCollectionList, previewStore);
}

KLPreviewAssetCollection::KLPreviewAssetCollection(QString uuid, QString name, KLAlbumType albumType, bool isOrdered,
                                                   std::vector<KLCollectionPtr> sourceCollections,
                                                   KLCollectionPtr destinationCollection,
                                                   const KLCollectionPtr &parentCollectionList,
                                                   const std::shared_ptr<KLPreviewStore> &previewStore)
    : KLGenericCollection(std::move(uuid), std::move(name), albumType, parentCollectionList, previewStore->weakStore()),
      m_sourceCollections(std::move(sourceCollections)), m_destinationCollection(std::move(destinationCollection)),
      m_previewStore(previewStore), m_isOrdered(isOrdered)
{}

// The cached list is read by fetchAssets, orderedPhotos and assetCount in place of a full merge.
void KLPreviewAssetCollection::cacheOrderedPhotos(std::vector<KLAssetPtr> photos)
{
  m_cachedOrderedPhotos.set(std::move(photos));
}

// A 0 from any source wins; otherwise the destination's key is used, then the front source's. For
// example, sources 3 and 0 give 0; sources 3 and 5 with destination 7 give 7; sources 3 and 5
// alone give 3.
qint64 KLPreviewAssetCollection::customSortKey() const
{
  for (const KLCollectionPtr &source : m_sourceCollections)
    if (source->customSortKey() == 0)
      return 0;
  if (m_destinationCollection)
    return m_destinationCollection->customSortKey();
  return m_sourceCollections.empty() ? 1 : m_sourceCollections.front()->customSortKey();
}

// The destination's icon is used only when it is non-null; otherwise the front source's icon is
// used, or an empty icon when there are no sources.
QIcon KLPreviewAssetCollection::icon() const
{
  if (m_destinationCollection)
    if (QIcon icon = m_destinationCollection->icon(); !icon.isNull())
      return icon;
  return m_sourceCollections.empty() ? QIcon() : m_sourceCollections.front()->icon();
}

// Only an album built from exactly one source maps back to an original; zero or several sources
// give nullopt.
std::optional<KLObjectIdentifier> KLPreviewAssetCollection::originalCollectionIdentifier() const
{
  if (m_sourceCollections.size() != 1)
    return std::nullopt;
  return KLCollectionIdentifier(*m_sourceCollections.front());
}

// True when any source, or the destination, is backed by the identifier.
bool KLPreviewAssetCollection::isBackedByCollectionIdentifier(const KLObjectIdentifier &identifier) const
{
  for (const KLCollectionPtr &source : m_sourceCollections)
    if (source->isBackedByCollectionIdentifier(identifier))
      return true;
  return m_destinationCollection && m_destinationCollection->isBackedByCollectionIdentifier(identifier);
}

// Sources are wrapped as source-store results and the destination as a destination-store result.
// Inputs whose fetch returns null are skipped, so the vector can be shorter than
// m_sourceCollections. When the store is gone, both parts come back empty.
std::pair<std::vector<KLFetchResultPtr>, KLFetchResultPtr>
KLPreviewAssetCollection::previewFetchResults(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                              std::optional<PHAssetMediaType> assetMediaType)
{
  const std::shared_ptr<KLPreviewStore> store = m_previewStore.lock();
  std::vector<KLFetchResultPtr> sources;
  KLFetchResultPtr destination;
  if (!store)
    return {sources, destination};
  for (const KLCollectionPtr &source : m_sourceCollections)
    if (KLFetchResultPtr fetched = source->fetchAssets(sortDescriptor, assetMediaType))
      sources.push_back(store->previewFetchResult(fetched, KLLibraryStoreType::source));
  if (m_destinationCollection)
    if (KLFetchResultPtr fetched = m_destinationCollection->fetchAssets(sortDescriptor, assetMediaType))
      destination = store->previewFetchResult(fetched, KLLibraryStoreType::destination);
  return {sources, destination};
}

KLFetchResultPtr KLPreviewAssetCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                       std::optional<PHAssetMediaType> assetMediaType)
{
  const std::shared_ptr<KLPreviewStore> store = m_previewStore.lock();
  // The cache holds every media type, so any media type filter forces a real merge.
  if (!assetMediaType) {
    const std::optional<std::vector<KLAssetPtr>> cached = m_cachedOrderedPhotos.get();
    // An ordered album's cache matches only a request with no sort, meaning manual order. An
    // unordered album's cache matches only the store's default sort. For example, an unordered
    // album asked with no sort ignores its cache and merges.
    const bool orderMatches =
        m_isOrdered ? !sortDescriptor : store && sortDescriptor == store->defaultAssetSortDescriptors();
    if (cached && orderMatches)
      return std::make_shared<KLAssetArrayFetchResult>(*cached);
  }
  const std::shared_ptr<RLLogger> logger = store ? store->logger() : nullptr;
  if (logger)
    logger->logDebug([&] {
      return description() + QStringLiteral(" fetching assets: sortDescriptors ") + sortText(sortDescriptor) +
             QStringLiteral(", assetMediaType: ") + mediaTypeText(assetMediaType);
    });
  auto [sources, destination] = previewFetchResults(sortDescriptor, assetMediaType);
  // The merged result sorts by the requested descriptor. The destination is passed separately from
  // the sources.
  auto merged = std::make_shared<KLMergedFetchResult>(std::move(sources), std::move(destination), sortDescriptor);
  if (logger) {
    merged->setLogger(logger);
    logger->logDebug([&] {
      return QStringLiteral("<KLPreviewAssetCollection: %1> returning fetch result ").arg(uuid()) +
             merged->jsonDescription();
    });
  }
  return merged;
}

// Takes the same inputs as fetchAssets but never consults the cache, and returns an operation that
// performs the merge instead of a merged result.
std::shared_ptr<KLMergeFetchResultsOperation>
KLPreviewAssetCollection::mergeFetchResultsOperation(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                     std::optional<PHAssetMediaType> assetMediaType)
{
  auto [sources, destination] = previewFetchResults(sortDescriptor, assetMediaType);
  return std::make_shared<KLMergeFetchResultsOperation>(std::move(sources), std::move(destination), sortDescriptor);
}

std::vector<KLAssetPtr> KLPreviewAssetCollection::orderedPhotos()
{
  // The cached list takes priority. Otherwise ordered albums fetch with no sort, to keep manual
  // order, and unordered albums fetch with the store's default sort. Without a store, no sort is
  // used.
  return RLKeptOrMade(m_orderedPhotos, [this] {
    if (std::optional<std::vector<KLAssetPtr>> cached = m_cachedOrderedPhotos.get())
      return *cached;
    const std::shared_ptr<KLPreviewStore> store = m_previewStore.lock();
    const std::optional<KLKeySortDescriptor> sort =
        m_isOrdered || !store ? std::nullopt : store->defaultAssetSortDescriptors();
    const KLFetchResultPtr fetched = fetchAssets(sort, std::nullopt);
    return fetched ? KLFetchResultAllAssets(*fetched) : std::vector<KLAssetPtr>();
  });
}

KLAssetCount KLPreviewAssetCollection::assetCount()
{
  return RLKeptOrMade(m_assetCount, [this] {
    // A ready list stands for the album's content.
    if (m_isOrdered && m_cachedOrderedPhotos.get())
      return KLDefaultCalculateAssetCount(*this);
    // What the unordered merge would hold, without merging: the inputs' assets, each once. One backing photo is one
    // preview asset, so the object is the identity, and no key is read and no copied photo's uuid made or hashed.
    auto [inputs, destination] = previewFetchResults(std::nullopt, std::nullopt);
    // The destination joins the inputs so that an asset object appearing on both sides is counted
    // once.
    if (destination)
      inputs.push_back(std::move(destination));
    qint64 total = 0;
    for (const KLFetchResultPtr &input : inputs)
      total += input->count();
    QSet<const KLAsset *> taken;
    // The sum of the input counts is the largest possible number of distinct assets, so reserving
    // it avoids rehashing.
    taken.reserve(total);
    KLAssetCount count;
    // Example: a source with 3 assets and a destination with 2, one object shared between them,
    // gives a reserve of 5 and a count of 4.
    for (const KLFetchResultPtr &input : inputs)
      for (qint64 index = 0; index < input->count(); ++index) {
        const KLAssetPtr asset = input->assetAtIndex(index);
        // Null entries and objects already seen are skipped. Equality is by address only, so
        // separate objects for the same photo count twice.
        if (!asset || taken.contains(asset.get()))
          continue;
        taken.insert(asset.get());
        // Every media type other than video is counted as a photo.
        if (asset->mediaType() == PHAssetMediaTypeVideo)
          ++count.videoCount;
        else
          ++count.photoCount;
      }
    return count;
  });
}

// Each source's dictionary is listed in order, and the destination's dictionary is added only when
// a destination exists.
QVariantMap KLPreviewAssetCollection::debugDictionary() const
{
  QVariantMap dictionary = KLGenericCollection::debugDictionary();
  QVariantList sources;
  for (const KLCollectionPtr &source : m_sourceCollections)
    sources.append(source->debugDictionary());
  dictionary.insert(QStringLiteral("sourceCollections"), sources);
  if (m_destinationCollection)
    dictionary.insert(QStringLiteral("destinationColection"), m_destinationCollection->debugDictionary());
  return dictionary;
}

QString KLPreviewAssetCollection::description() const
{
  // The description is the debug dictionary rendered as JSON, so it includes every source and the
  // destination.
  return KLJSONDescription(debugDictionary());
}

// --- Merged folders ---

namespace {

std::vector<KLCollectionPtr> withoutNulls(std::vector<KLCollectionPtr> collections)
{
  std::erase(collections, nullptr);
  return collections;
}

// The destination's name comes first, then the first non-null source's name, then a fixed
// placeholder. The null check is needed because the constructor calls this before nulls are
// removed.
QString mergedListName(const std::vector<KLCollectionPtr> &sources, const KLCollectionPtr &destination)
{
  if (destination)
    return destination->name();
  for (const KLCollectionPtr &source : sources)
    if (source)
      return source->name();
  return QStringLiteral("Untitled Velmora Preview");
}

} // namespace

// The base is built before the members, so the name is taken from the unfiltered list. The uuid
// and album type come from the destination when there is one; otherwise a fresh uuid and the
// folder type are used.
KLPreviewMergedCollectionList::KLPreviewMergedCollectionList(std::vector<KLCollectionPtr> sourceCollectionLists,
                                                             KLCollectionPtr destinationCollectionList,
                                                             KLPhotoTransferSettings::AlbumHandling albumHandling,
                                                             const KLCollectionPtr &parentCollectionList,
                                                             const std::shared_ptr<KLPreviewStore> &previewStore)
    : KLGenericCollection(destinationCollectionList ? destinationCollectionList->uuid() : KLNewPreviewUuid(),
                          mergedListName(sourceCollectionLists, destinationCollectionList),
                          destinationCollectionList ? destinationCollectionList->albumType() : KLAlbumTypes::folder,
                          parentCollectionList, previewStore->weakStore()),
      m_sourceCollectionLists(withoutNulls(std::move(sourceCollectionLists))),
      m_destinationCollectionList(std::move(destinationCollectionList)), m_albumHandling(std::move(albumHandling)),
      m_previewStore(previewStore)
{}

QString KLPreviewMergedCollectionList::description() const
{
  QStringList sources;
  for (const KLCollectionPtr &source : m_sourceCollectionLists)
    sources.append(source->description());
  // Example output: createAlbumLocation(parentFolderUuid: null, childIndex: 2), or
  // createAlbumLocation(null) when no location is set.
  const QString handling =
      m_albumHandling.kind == KLPhotoTransferSettings::AlbumHandling::mergeChildren
          ? QStringLiteral("mergeChildren")
          : QStringLiteral("createAlbumLocation(%1)")
                .arg(m_albumHandling.location
                         ? QStringLiteral("parentFolderUuid: %1, childIndex: %2")
                               .arg(m_albumHandling.location->parentFolderUuid.value_or(QStringLiteral("null")),
                                    m_albumHandling.location->childIndex
                                        ? QString::number(*m_albumHandling.location->childIndex)
                                        : QStringLiteral("null"))
                         : QStringLiteral("null"));
  return KLGenericCollection::description() + QStringLiteral(" albumHandling: ") + handling +
         QStringLiteral(", sourceCollectionLists [") + sources.join(QStringLiteral(", ")) +
         QStringLiteral("], destinationCollectionList ") + KLOptionalDescription(m_destinationCollectionList);
}

// The children are computed outside the write. If another call filled the slot in the meantime,
// the stored list is kept and this one is discarded, so every caller sees the same list. With the
// store gone, an empty list is stored and kept.
std::vector<KLCollectionPtr> KLPreviewMergedCollectionList::childCollections()
{
  if (std::optional<std::vector<KLCollectionPtr>> kept = m_childCollections.get())
    return *kept;
  const std::shared_ptr<KLPreviewStore> store = m_previewStore.lock();
  std::vector<KLCollectionPtr> children;
  if (store) {
    // Passing the folder itself as parent makes every preview child report this merged folder as
    // its parent.
    const KLCollectionPtr self = sharedCollection();
    if (m_albumHandling.kind == KLPhotoTransferSettings::AlbumHandling::mergeChildren)
      children =
          KLCollectionListMerger::mergedChildren(*store, m_sourceCollectionLists, m_destinationCollectionList, self);
    else
      children = placedChildren(m_albumHandling.location);
  }
  return m_childCollections.write([&](auto &slot) {
    if (!slot)
      slot = std::move(children);
    return *slot;
  });
}

// The destination's children come first in their own order, and all source children are then
// inserted as one block. The store is dereferenced without a check, which relies on
// childCollections having seen it live.
std::vector<KLCollectionPtr>
KLPreviewMergedCollectionList::placedChildren(const std::optional<KLCreateAlbumLocation> &location)
{
  const std::shared_ptr<KLPreviewStore> store = m_previewStore.lock();
  const KLCollectionPtr self = sharedCollection();
  std::vector<KLCollectionPtr> children;
  if (KLCollectionList *destination =
          m_destinationCollectionList ? m_destinationCollectionList->asCollectionList() : nullptr)
    for (const KLCollectionPtr &child : destination->childCollections())
      if (child)
        children.push_back(store->previewCollection(child, KLLibraryStoreType::destination, self));
  std::vector<KLCollectionPtr> sourceChildren;
  for (const KLCollectionPtr &source : m_sourceCollectionLists)
    if (KLCollectionList *list = source->asCollectionList())
      for (const KLCollectionPtr &child : list->childCollections())
        if (child)
          sourceChildren.push_back(store->previewCollection(child, KLLibraryStoreType::source, self));
  // previewCollection can return null, and those entries are dropped before the position is
  // computed.
  std::erase(children, nullptr);
  std::erase(sourceChildren, nullptr);
  // The location names this folder when it has an index and either its parent uuid equals the
  // destination's uuid, or it has no parent uuid and this folder has no destination. In every
  // other case the source children are appended at the end.
  const bool namesThisFolder =
      location && location->childIndex &&
      (location->parentFolderUuid
           ? m_destinationCollectionList && *location->parentFolderUuid == m_destinationCollectionList->uuid()
           : !m_destinationCollectionList);
  // A position saved against an older state of the folder may lie outside it: kept within the folder.
  const qint64 position =
      namesThisFolder ? std::clamp<qint64>(*location->childIndex, 0, qint64(children.size())) : qint64(children.size());
  children.insert(children.begin() + position, sourceChildren.begin(), sourceChildren.end());
  return children;
}

QIcon KLPreviewMergedCollectionList::icon() const
{
  if (m_destinationCollectionList)
    if (QIcon icon = m_destinationCollectionList->icon(); !icon.isNull())
      return icon;
  // The icon follows the same rule as the album's: a non-null destination icon, else the front
  // source's icon, else an empty icon.
  return m_sourceCollectionLists.empty() ? QIcon() : m_sourceCollectionLists.front()->icon();
}

std::vector<KLAssetPtr> KLPreviewMergedCollectionList::orderedPhotos()
{
  // The list is computed once, through the merged list fetch with the store's default sort, or
  // with no sort when the store is gone.
  return RLKeptOrMade(m_orderedPhotos, [this] {
    const std::shared_ptr<KLPreviewStore> store = m_previewStore.lock();
    const KLFetchResultPtr fetched =
        KLMergedFetchResultOfList(*this, store ? store->defaultAssetSortDescriptors() : std::nullopt, std::nullopt);
    return fetched ? KLFetchResultAllAssets(*fetched) : std::vector<KLAssetPtr>();
  });
}

KLAssetCount KLPreviewMergedCollectionList::assetCount()
{
  // Unlike the album, the count is not kept, and each call runs the merged fetch again.
  const KLFetchResultPtr fetched = KLMergedFetchResultOfList(*this, std::nullopt, std::nullopt);
  return fetched ? KLFetchResultAssetCount(*fetched) : KLAssetCount::zero();
}

KLFetchResultPtr KLPreviewMergedCollectionList::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                            std::optional<PHAssetMediaType> assetMediaType)
{
  return KLMergedFetchResultOfList(*this, sortDescriptor, assetMediaType);
}

// --- Single folders ---

KLPreviewSingleCollectionList::KLPreviewSingleCollectionList(KLCollectionPtr backingCollectionList,
                                                             KLLibraryStoreType backingStoreType, QString uuid,
                                                             const KLCollectionPtr &parentCollectionList,
                                                             const std::shared_ptr<KLPreviewStore> &previewStore)
    : KLGenericCollection(std::move(uuid), backingCollectionList->name(), backingCollectionList->albumType(),
                          parentCollectionList, previewStore->weakStore()),
      m_backingCollectionList(std::move(backingCollectionList)), m_backingStoreType(backingStoreType),
      m_previewStore(previewStore)
{}

// This uses the same once-only caching as the merged folder. Children of a backing collection that
// is not a list, or of a folder whose store is gone, produce an empty list that stays stored.
std::vector<KLCollectionPtr> KLPreviewSingleCollectionList::childCollections()
{
  if (std::optional<std::vector<KLCollectionPtr>> kept = m_childCollections.get())
    return *kept;
  const std::shared_ptr<KLPreviewStore> store = m_previewStore.lock();
  std::vector<KLCollectionPtr> children;
  if (KLCollectionList *backing = m_backingCollectionList->asCollectionList(); backing && store) {
    const KLCollectionPtr self = sharedCollection();
    for (const KLCollectionPtr &child : backing->childCollections())
      if (child)
        if (KLCollectionPtr preview = store->previewCollection(child, m_backingStoreType, self))
          children.push_back(std::move(preview));
  }
  return m_childCollections.write([&](auto &slot) {
    if (!slot)
      slot = std::move(children);
    return *slot;
  });
}

QIcon KLPreviewSingleCollectionList::icon() const
{
  return m_backingCollectionList->icon();
}

// The list is neither kept nor sorted, so each call fetches again in backing order.
std::vector<KLAssetPtr> KLPreviewSingleCollectionList::orderedPhotos()
{
  const KLFetchResultPtr fetched = fetchAssets(std::nullopt, std::nullopt);
  return fetched ? KLFetchResultAllAssets(*fetched) : std::vector<KLAssetPtr>();
}

std::optional<KLObjectIdentifier> KLPreviewSingleCollectionList::originalCollectionIdentifier() const
{
  // The identifier always comes from the backing folder, whatever the store state.
  return KLCollectionIdentifier(*m_backingCollectionList);
}

KLFetchResultPtr KLPreviewSingleCollectionList::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                            std::optional<PHAssetMediaType> assetMediaType)
{
  const std::shared_ptr<KLPreviewStore> store = m_previewStore.lock();
  const KLFetchResultPtr backing = m_backingCollectionList->fetchAssets(sortDescriptor, assetMediaType);
  // When the store is gone or the backing fetch is null, an empty array result is returned rather
  // than null, so callers can always read a count.
  if (!store || !backing)
    return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>());
  // The wrapper receives the backing result, the store type and the store, so each backing asset
  // appears through the preview store.
  return std::make_shared<KLPreviewAssetFetchResult>(backing, m_backingStoreType, store);
}

} // namespace velmora
