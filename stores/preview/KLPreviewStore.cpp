/*
 * Builds a library store that shows the destination library as it will look after the transfer,
 * from preview albums, folders and assets laid over the source and destination stores. make
 * validates the tracker, settings and destination and creates the store in a shared_ptr, which the
 * many shared_from_this calls require. previewCollection, createCollection,
 * createTopLevelAlbumsCollection and the merged-collection helpers build the album tree, kept by
 * the collection cache. previewAsset gives one preview asset per library and uuid, filtered by
 * tracker status, and previewFetchResult stacks duplicate replacement on top. Album handling,
 * tracked statuses, the duplicate-group index, root lists and the photo and video counts are
 * computed once and kept. Change iteration, folder creation and album deletion always fail.
 */
#include "stores/preview/KLPreviewStore.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/core/RLKeptValue.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/store/KLLibraryStoreQueries.h"
#include "librarystore/store/KLWeakLibraryStore.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "librarystore/tracker/KLAssetTrackingInfo.h"
#include "stores/preview/KLPreviewAsset.h"
#include "stores/preview/KLPreviewCollections.h"
#include "stores/preview/KLPreviewFetchResults.h"

#include <unordered_set>

namespace velmora {

namespace {

// The photo-framework collection type of smart albums.
constexpr qint64 kSmartAlbumCollectionType = 2;

RLError previewError(const QString &text)
{
  return RLError::errorWithDescription(text);
}

} // namespace

QString KLNewPreviewUuid()
{
  // The "VL-" prefix is how fetchAsset tells uuids handed out by the preview from destination
  // uuids.
  return QStringLiteral("VL-") + UUIDString();
}

QString KLPreviewUuidForCollection(KLLibraryStoreType type, const KLCollection &backing)
{
  // A destination collection keeps its uuid, so the cache finds it under the same key. A source
  // collection gets a fresh uuid on every call, so two calls for the same source folder give
  // different uuids.
  return type == KLLibraryStoreType::destination ? backing.uuid() : KLNewPreviewUuid();
}

QString KLPreviewStore::previewStoreClassName()
{
  return QStringLiteral("VelmoraPreview.KLPreviewStore");
}

RLResult<std::shared_ptr<KLPreviewStore>> KLPreviewStore::make(std::shared_ptr<KLAssetTracker> assetTracker,
                                                               KLDuplicateAnalysisPtr duplicateAnalysis,
                                                               std::shared_ptr<const KLPhotoTransferSettings> settings)
{
  // Both are dereferenced throughout the store without further checks.
  if (!assetTracker || !settings)
    return RLFailure(previewError(QStringLiteral("Tried to create preview store without asset tracker or settings")));
  const KLLibraryStoreGroup group = assetTracker->libraryStoreGroup();
  const KLLibraryStorePtr destination = group.destinationLibraryStore();
  if (!destination)
    return RLFailure(previewError(QStringLiteral("Tried to create preview store with no destination library store")));
  // One library in both roles would be previewed with one asset per photo, either copied or kept: never both.
  for (const KLLibraryStorePtr &source : group.sourceLibraryStores())
    if (source && source->libraryIdentifier() == destination->libraryIdentifier())
      return RLFailure(previewError(
          QStringLiteral("Tried to create preview store with the destination library %1 also a source library")
              .arg(destination->libraryName().value_or(destination->libraryIdentifier()))));
  // The preview looks up these two types for its all-photos album and its album tree.
  const KLVersionInfoPtr versionInfo = destination->versionInfo();
  if (!versionInfo || !versionInfo->albumTypeInfoForAlbumType(KLAlbumTypes::allPhotos) ||
      !versionInfo->albumTypeInfoForAlbumType(KLAlbumTypes::topLevelAlbums))
    return RLFailure(previewError(QStringLiteral("Tried to create preview store for a destination library whose "
                                                 "version has no all-photos or top-level albums")));
  // Created through make_shared, so the shared_from_this casts used later are valid.
  auto store = std::make_shared<KLPreviewStore>(destination, std::move(assetTracker), std::move(duplicateAnalysis),
                                                std::move(settings));
  // The preview's objects reach the store through this; it can be made only once the store is shared.
  store->m_weakStore = KLWeakLibraryStore::make(store);
  return store;
}

// The descriptor and version info are the destination's own.
KLPreviewStore::KLPreviewStore(KLLibraryStorePtr destinationStore, std::shared_ptr<KLAssetTracker> assetTracker,
                               KLDuplicateAnalysisPtr duplicateAnalysis,
                               std::shared_ptr<const KLPhotoTransferSettings> settings)
    : KLGenericLibraryStore(destinationStore->libraryDescriptor(), destinationStore->versionInfo()),
      m_destinationStore(std::move(destinationStore)), m_assetTracker(std::move(assetTracker)),
      m_duplicateAnalysis(std::move(duplicateAnalysis)), m_settings(std::move(settings)),
      m_collectionCache(std::make_unique<KLCollectionCache>(*this)),
      m_deleteAssetsError(RLError::localizedError(QStringLiteral("Deleting photos unsupported")))
{}

KLPreviewStore::~KLPreviewStore() = default;

std::vector<KLLibraryStorePtr> KLPreviewStore::sourceStores() const
{
  // Read from the tracker's group on each call, not kept.
  return m_assetTracker->libraryStoreGroup().sourceLibraryStores();
}

bool KLPreviewStore::isSourceLibrary(const QString &libraryIdentifier) const
{
  for (const KLLibraryStorePtr &source : sourceStores())
    if (source->libraryIdentifier() == libraryIdentifier)
      return true;
  return false;
}

// --- Album placement ---

KLPhotoTransferSettings::AlbumHandling KLPreviewStore::albumHandling()
{
  // Computed on the first call and kept in m_albumHandling, so later changes to the settings are
  // not seen. For a create-album location, a missing, symbolic or real top-level parent becomes
  // the destination top list's uuid, or KLUUIDTopLevelAlbums when the destination has no top list.
  // previewCollection can then compare the parent directly with a folder's uuid.
  return RLKeptOrMade(m_albumHandling, [this] {
    KLPhotoTransferSettings::AlbumHandling handling = m_settings->albumHandling();
    if (handling.kind != KLPhotoTransferSettings::AlbumHandling::createAlbumLocation || !handling.location)
      return handling;
    KLCreateAlbumLocation &location = *handling.location;
    const KLCollectionPtr destinationTop = m_destinationStore->topLevelAlbumsCollectionList();
    const QString topUuid = destinationTop ? destinationTop->uuid() : KLUUIDTopLevelAlbums;
    if (!location.parentFolderUuid || *location.parentFolderUuid == KLUUIDTopLevelAlbums ||
        *location.parentFolderUuid == topUuid) {
      location.parentFolderUuid = topUuid;
      return handling;
    }
    const KLCollectionPtr folder = m_destinationStore->collectionForUuid(*location.parentFolderUuid);
    // An existing destination folder keeps the location as given, child index included.
    if (folder && folder->asCollectionList())
      return handling;
    // The folder is gone: the albums would be shown nowhere and never created by the commit.
    if (const std::shared_ptr<RLLogger> logger = this->logger())
      logger->logErrorString(QStringLiteral("Folder %1 for the copied albums is not in the destination library; they "
                                            "go to the top level")
                                 .arg(*location.parentFolderUuid));
    location.parentFolderUuid = topUuid;
    // The child index referred to the vanished folder, so it is dropped together with the folder.
    location.childIndex.reset();
    return handling;
  });
}

KLCollectionPtr KLPreviewStore::previewCollection(const KLCollectionPtr &backing, KLLibraryStoreType backingStoreType,
                                                  const KLCollectionPtr &parentCollectionList)
{
  if (!backing)
    return nullptr;
  const auto self = std::static_pointer_cast<KLPreviewStore>(shared_from_this());
  if (backing->asCollectionList()) {
    const KLPhotoTransferSettings::AlbumHandling handling = albumHandling();
    // Only the destination folder named as the create-album parent receives the source top-level
    // albums. Because the handling is normalized, a top-level target matches the destination top
    // list's uuid here.
    const bool receivesSourceAlbums = handling.kind == KLPhotoTransferSettings::AlbumHandling::createAlbumLocation &&
                                      handling.location && backingStoreType == KLLibraryStoreType::destination &&
                                      handling.location->parentFolderUuid &&
                                      *handling.location->parentFolderUuid == backing->uuid();
    if (receivesSourceAlbums)
      return std::make_shared<KLPreviewMergedCollectionList>(sourceTopLevelAlbumsCollectionLists(), backing, handling,
                                                             parentCollectionList, self);
    return std::make_shared<KLPreviewSingleCollectionList>(
        backing, backingStoreType, KLPreviewUuidForCollection(backingStoreType, *backing), parentCollectionList, self);
  }
  const std::optional<QString> targetAlbumUuid = m_settings->destinationAlbumUuid();
  // If the target uuid matches but the destination store cannot find that album, control falls
  // through to the plain destination album below.
  if (backingStoreType == KLLibraryStoreType::destination && targetAlbumUuid && *targetAlbumUuid == backing->uuid())
    if (const KLCollectionPtr target = m_destinationStore->collectionForUuid(*targetAlbumUuid)) {
      // The whole content of the sources goes into the target album; its own photos come as destination photos.
      std::vector<KLCollectionPtr> sources;
      for (const KLLibraryStorePtr &source : sourceStores())
        if (KLCollectionPtr allPhotos = source->allPhotosCollection())
          sources.push_back(std::move(allPhotos));
      // Every source's all-photos album goes in, so each source photo appears in the target album.
      return KLPreviewAssetCollection::make(std::move(sources), target, parentCollectionList, self);
    }
  // A source album is previewed on its own, with no destination counterpart. Any other album is
  // previewed from its destination photos alone.
  if (backingStoreType == KLLibraryStoreType::source)
    return KLPreviewAssetCollection::make({backing}, nullptr, parentCollectionList, self);
  return KLPreviewAssetCollection::make({}, backing, parentCollectionList, self);
}

KLCollectionPtr KLPreviewStore::mergedAssetCollection(const std::vector<KLCollectionPtr> &sourceCollections,
                                                      const KLCollectionPtr &destinationCollection,
                                                      const KLCollectionPtr &parentCollectionList)
{
  const auto self = std::static_pointer_cast<KLPreviewStore>(shared_from_this());
  // A destination album is cached under its own uuid, so it is made once. Without a destination, a
  // fresh uuid is drawn on every call, so such albums are not shared between calls.
  const QString uuid = destinationCollection ? destinationCollection->uuid() : KLNewPreviewUuid();
  return collectionCache().collectionForUuid(uuid, [&]() -> KLCollectionPtr {
    return KLPreviewAssetCollection::make(sourceCollections, destinationCollection, parentCollectionList, self);
  });
}

KLCollectionPtr KLPreviewStore::mergedCollectionList(const std::vector<KLCollectionPtr> &sourceCollectionLists,
                                                     const KLCollectionPtr &destinationCollectionList,
                                                     const KLCollectionPtr &parentCollectionList)
{
  const auto self = std::static_pointer_cast<KLPreviewStore>(shared_from_this());
  const QString uuid = destinationCollectionList ? destinationCollectionList->uuid() : KLNewPreviewUuid();
  const KLCollectionPtr made = collectionCache().collectionForUuid(uuid, [&]() -> KLCollectionPtr {
    // With nothing to merge, the maker returns null and so does this method.
    if (sourceCollectionLists.empty() && !destinationCollectionList)
      return nullptr;
    KLPhotoTransferSettings::AlbumHandling merging;
    // Nested merged folders always merge children, whatever album handling the settings give.
    merging.kind = KLPhotoTransferSettings::AlbumHandling::mergeChildren;
    return std::make_shared<KLPreviewMergedCollectionList>(sourceCollectionLists, destinationCollectionList, merging,
                                                           parentCollectionList, self);
  });
  // A cached collection under that uuid that is not a folder yields null.
  return made && made->asCollectionList() ? made : nullptr;
}

std::vector<KLCollectionPtr> KLPreviewStore::sourceTopLevelAlbumsCollectionLists()
{
  std::vector<KLCollectionPtr> lists;
  for (const KLLibraryStorePtr &source : sourceStores())
    if (KLCollectionPtr top = source->collectionForType(KLAlbumTypes::topLevelAlbums); top && top->asCollectionList())
      lists.push_back(std::move(top));
  return lists;
}

KLCollectionPtr KLPreviewStore::createCollection(qint64 assetCollectionSubtype,
                                                 const KLCollectionPtr &parentCollectionList)
{
  // Each store resolves the smart-album subtype in its own version info, so sources of different
  // versions are looked up separately.
  const auto lookUp = [&](const KLLibraryStorePtr &store) -> KLCollectionPtr {
    const KLVersionInfoPtr info = store->versionInfo();
    const std::shared_ptr<KLAlbumTypeInfo> typeInfo =
        info ? info->albumTypeInfoForAssetCollectionType(kSmartAlbumCollectionType, assetCollectionSubtype) : nullptr;
    return typeInfo ? store->collectionForAlbumTypeInfo(*typeInfo) : nullptr;
  };
  std::vector<KLCollectionPtr> sources;
  for (const KLLibraryStorePtr &source : sourceStores())
    if (KLCollectionPtr collection = lookUp(source))
      sources.push_back(std::move(collection));
  // The destination counterpart may be null; per make's rule, nothing is made when neither side
  // has the album.
  return KLPreviewAssetCollection::make(std::move(sources), lookUp(m_destinationStore), parentCollectionList,
                                        std::static_pointer_cast<KLPreviewStore>(shared_from_this()));
}

KLCollectionPtr KLPreviewStore::createTopLevelAlbumsCollection(const KLAlbumTypeInfo &,
                                                               const KLCollectionPtr &parentCollectionList)
{
  const KLPhotoTransferSettings::AlbumHandling handling = albumHandling();
  KLCollectionPtr destination = m_destinationStore->collectionForType(KLAlbumTypes::topLevelAlbums);
  // A top-level entry that is not a folder counts as absent, and the symbolic uuid is used below.
  if (destination && !destination->asCollectionList())
    destination.reset();
  const QString topUuid = destination ? destination->uuid() : KLUUIDTopLevelAlbums;
  // Source top-level albums join the top list when children are merged, when there is no location,
  // or when the location is the top level. Otherwise the top list shows only destination children,
  // and the sources go into the chosen folder through previewCollection.
  const bool sourcesAtTop = handling.kind == KLPhotoTransferSettings::AlbumHandling::mergeChildren ||
                            !handling.location || handling.location->parentFolderUuid == KLUUIDTopLevelAlbums ||
                            handling.location->parentFolderUuid == topUuid;
  return std::make_shared<KLPreviewMergedCollectionList>(
      sourcesAtTop ? sourceTopLevelAlbumsCollectionLists() : std::vector<KLCollectionPtr>(), destination, handling,
      parentCollectionList, std::static_pointer_cast<KLPreviewStore>(shared_from_this()));
}

// --- Assets ---

const std::optional<QHash<KLObjectIdentifier, KLAssetStatus>> &KLPreviewStore::trackedStatuses() const
{
  // Reads the whole tracker once and stores only non-complete statuses, so a photo missing from
  // the table counts as complete. If the read fails, the table stays unset and isShown asks the
  // tracker photo by photo.
  std::call_once(m_statusesOnce, [this] {
    QHash<KLObjectIdentifier, KLAssetStatus> statuses;
    const RLResult<> read = m_assetTracker->enumerateAssets(std::nullopt, [&](const KLAssetTrackingInfo &info) {
      if (info.status != KLAssetStatus::complete)
        statuses.insert(info.assetIdentifier(), info.status);
      return RLResult<>();
    });
    if (read)
      m_trackedStatuses = std::move(statuses);
    else if (const std::shared_ptr<RLLogger> logger = this->logger())
      logger->logErrorString(QStringLiteral("Preview reads the tracker photo by photo: ") +
                             read.error().localizedDescription());
  });
  return m_trackedStatuses;
}

bool KLPreviewStore::isShown(const KLAsset &backingAsset) const
{
  const KLObjectIdentifier identifier = KLAssetIdentifier(backingAsset);
  std::optional<KLAssetStatus> status;
  if (const auto &statuses = trackedStatuses()) {
    // Photos absent from the table default to complete.
    status = statuses->value(identifier, KLAssetStatus::complete);
  } else {
    const RLResult<std::optional<KLAssetStatus>> looked = m_assetTracker->status(identifier);
    status = looked ? *looked : std::nullopt;
  }
  // A photo the tracker does not know, or whose lookup failed, is shown.
  if (!status)
    return true;
  switch (*status) {
  case KLAssetStatus::missing:
    return false;
  case KLAssetStatus::incomplete:
    // Incomplete photos are shown unless the settings skip them.
    return m_settings->incompleteAssetCopyMode() != KLIncompleteAssetCopyModeSkip;
  case KLAssetStatus::complete:
  case KLAssetStatus::unsupported:
    return true;
  }
  // Reached only for a status outside the listed values.
  return true;
}

KLAssetCache<KLPreviewAsset> &KLPreviewStore::assetCache(const QString &libraryIdentifier)
{
  // One strong cache per library, made on the first request. The returned reference stays valid
  // after the lock because the table keeps its shared_ptr, and nothing here removes entries.
  return *m_assetCaches.write([&](auto &caches) {
    std::shared_ptr<KLAssetCache<KLPreviewAsset>> &cache = caches[libraryIdentifier];
    if (!cache)
      cache = std::make_shared<KLAssetCache<KLPreviewAsset>>(KLAssetCachePolicy::strong);
    return cache;
  });
}

void KLPreviewStore::reservePreviewAssets(const QString &libraryIdentifier, qsizetype count)
{
  assetCache(libraryIdentifier).reserve(count);
}

// Hidden photos give null. Shown photos are made once per library and backing uuid, so two results
// over the same backing photo share one preview asset.
KLAssetPtr KLPreviewStore::previewAsset(const KLAssetPtr &backingAsset, KLLibraryStoreType backingStoreType)
{
  if (!backingAsset || !isShown(*backingAsset))
    return nullptr;
  // One captured pointer keeps the maker within std::function's inline storage: no allocation per photo looked up.
  const struct
  {
    KLPreviewStore *store;
    const KLAssetPtr &backing;
    KLLibraryStoreType type;
  } request{this, backingAsset, backingStoreType};
  // The maker runs only on a cache miss.
  return assetCache(backingAsset->libraryIdentifier()).assetForUuid(backingAsset->uuid(), [&request] {
    return std::make_shared<KLPreviewAsset>(
        request.backing, request.type, std::static_pointer_cast<KLPreviewStore>(request.store->shared_from_this()));
  });
}

KLDuplicateGroupPtr KLPreviewStore::duplicateGroup(const KLObjectIdentifier &identifier)
{
  // The index is built on the first call from every group's photos. A photo listed in several
  // groups maps to the last group inserted.
  std::call_once(m_groupsOnce, [this] {
    for (const KLDuplicateGroupPtr &group : m_duplicateAnalysis->duplicateGroups())
      for (const KLDuplicatePhotoPtr &photo : group->duplicatePhotos())
        if (photo->photo())
          m_groupsByMember.insert(KLAssetIdentifier(*photo->photo()), group);
  });
  return m_groupsByMember.value(identifier);
}

KLAssetPtr KLPreviewStore::duplicateReplacement(const KLObjectIdentifier &identifier)
{
  if (!m_duplicateAnalysis)
    return nullptr;
  // The analysis's rule: the group's first keeper, unless that is the photo itself.
  const KLDuplicateGroupPtr group = duplicateGroup(identifier);
  const std::vector<KLDuplicatePhotoPtr> keepers = group ? group->keeperPhotos() : std::vector<KLDuplicatePhotoPtr>();
  const KLAssetPtr keeper = keepers.empty() ? nullptr : keepers.front()->photo();
  // Null when the photo is in no group, the group has no keeper with a photo, or the photo is
  // itself the first keeper.
  if (!keeper || KLAssetIdentifier(*keeper) == identifier)
    return nullptr;
  // A keeper from a source library becomes a source preview asset; a keeper from any other library
  // is treated as a destination one. A hidden keeper gives null, and the replacing result then
  // keeps the original photo.
  return previewAsset(keeper, isSourceLibrary(keeper->libraryIdentifier()) ? KLLibraryStoreType::source
                                                                           : KLLibraryStoreType::destination);
}

KLFetchResultPtr KLPreviewStore::previewFetchResult(const KLFetchResultPtr &backing,
                                                    KLLibraryStoreType backingStoreType)
{
  const auto self = std::static_pointer_cast<KLPreviewStore>(shared_from_this());
  auto preview = std::make_shared<KLPreviewAssetFetchResult>(backing, backingStoreType, self);
  // Without an analysis, or with an empty one, results get no replacement layer.
  if (!m_duplicateAnalysis || m_duplicateAnalysis->isEmpty())
    return preview;
  auto replacing = std::make_shared<KLDuplicateReplacingFetchResult>(
      preview, std::weak_ptr<KLDuplicateReplacer>(std::shared_ptr<KLDuplicateReplacer>(self)));
  // The replacing result logs where the preview result does.
  replacing->setLogger(preview->logger());
  return replacing;
}

KLFetchResultPtr KLPreviewStore::fetchAllSourceAssets()
{
  std::vector<KLAssetPtr> assets;
  // Keyed by pointer: preview assets are cached per library and uuid, so a keeper reached from
  // several sources is the same object. The set spans all sources.
  std::unordered_set<const KLAsset *> taken;
  for (const KLLibraryStorePtr &source : sourceStores()) {
    const KLFetchResultPtr all = KLFetchAllAssets(*source);
    if (!all)
      continue;
    const KLFetchResultPtr preview = previewFetchResult(all, KLLibraryStoreType::source);
    for (qint64 index = 0; index < preview->count(); ++index) {
      KLAssetPtr asset = preview->assetAtIndex(index);
      // A keeper of several duplicates is copied once, and a destination keeper is not copied at all.
      if (asset && asset->isTransferredValue() && taken.insert(asset.get()).second)
        assets.push_back(std::move(asset));
    }
  }
  // Order is by source, then by index within each source's result.
  return std::make_shared<KLAssetArrayFetchResult>(std::move(assets));
}

// --- Collections for the commit ---

std::vector<KLCollectionPtr> KLPreviewStore::lightweightTransferCollections()
{
  std::vector<KLCollectionPtr> albums;
  // The commit's albums: preview albums with no destination counterpart, plus the target album.
  const KLCollectionPtr top = topLevelAlbumsCollectionList();
  KLCollectionList *list = top ? top->asCollectionList() : nullptr;
  if (!list)
    return albums;
  const std::optional<QString> targetAlbumUuid = m_settings->destinationAlbumUuid();
  // Walks the whole album tree in order; folders are skipped by the cast.
  for (const KLCollectionPtr &collection : KLOrderedRecursiveChildCollections(*list)) {
    const auto album = std::dynamic_pointer_cast<KLPreviewAssetCollection>(collection);
    if (!album)
      continue;
    const KLCollectionPtr &destination = album->destinationCollection();
    if (!destination || (targetAlbumUuid && destination->uuid() == *targetAlbumUuid))
      albums.push_back(album);
  }
  return albums;
}

KLCollectionPtr KLPreviewStore::backingCollectionForSourceCollection(const KLCollection &collection)
{
  const KLObjectIdentifier identifier = KLCollectionIdentifier(collection);
  // The album tree first: a version without root groups still has its top-level albums.
  std::vector<KLCollectionPtr> candidates;
  if (const KLCollectionPtr top = topLevelAlbumsCollectionList())
    candidates = KLOrderedRecursiveChildCollections(*top->asCollectionList());
  // Then every collection of the store. A collection in both lists is tested twice, but the first
  // match returns.
  const std::vector<KLCollectionPtr> all = KLAllCollections(*this);
  candidates.insert(candidates.end(), all.begin(), all.end());
  for (const KLCollectionPtr &candidate : candidates)
    if (candidate && candidate->isBackedByCollectionIdentifier(identifier))
      return candidate;
  return nullptr;
}

// --- The store protocol ---

QVariantMap KLPreviewStore::debugDictionary() const
{
  QVariantMap dictionary = KLGenericLibraryStore::debugDictionary();
  dictionary.insert(QStringLiteral("assetTracker"), m_assetTracker->debugDictionary());
  dictionary.insert(QStringLiteral("photoTransferSettings"), m_settings->debugDictionary());
  return dictionary;
}

QString KLPreviewStore::description() const
{
  return KLJSONDescription(debugDictionary());
}

qint64 KLPreviewStore::assetCount() const
{
  // allPhotosCollection is non-const and may make and cache the album. Unlike the photo and video
  // counts, this count is not kept.
  const KLCollectionPtr all = const_cast<KLPreviewStore *>(this)->allPhotosCollection();
  return all ? all->assetCount().assetCount() : 0;
}

qint64 KLPreviewStore::photoCount() const
{
  // Kept after the first computation; later changes to the album do not reach it.
  return RLKeptOrMade(m_photoCount, [this] {
    const KLCollectionPtr all = const_cast<KLPreviewStore *>(this)->allPhotosCollection();
    return all ? all->assetCount().photoCount : qint64(0);
  });
}

qint64 KLPreviewStore::videoCount() const
{
  return RLKeptOrMade(m_videoCount, [this] {
    const KLCollectionPtr all = const_cast<KLPreviewStore *>(this)->allPhotosCollection();
    return all ? all->assetCount().videoCount : qint64(0);
  });
}

qint64 KLPreviewStore::backingPhotoCount() const
{
  // The destination's own counts, before the transfer.
  return m_destinationStore->photoCount();
}

qint64 KLPreviewStore::backingVideoCount() const
{
  return m_destinationStore->videoCount();
}

RLResult<KLAssetChangeIteratorPtr> KLPreviewStore::assetChangeIterator(const KLChangeTokenPtr &)
{
  return RLFailure(previewError(QStringLiteral("Asset change iteration unsupported by KLPreviewStore")));
}

KLAssetPtr KLPreviewStore::fetchAsset(const QString &uuid, bool includingBursts)
{
  // A destination photo keeps its uuid, which is also its cache key.
  const QString destinationIdentifier = m_destinationStore->libraryIdentifier();
  // A destination photo is cached under its own uuid in the destination's cache, so a hit answers
  // directly.
  if (KLAssetPtr cached = assetCache(destinationIdentifier).cachedAssetForUuid(uuid))
    return cached;
  if (uuid.startsWith(QStringLiteral("VL-"))) {
    // The caches are copied out of the lock so the scan runs without holding it.
    const std::vector<std::shared_ptr<KLAssetCache<KLPreviewAsset>>> caches = m_assetCaches.read([](const auto &table) {
      return std::vector<std::shared_ptr<KLAssetCache<KLPreviewAsset>>>(table.cbegin(), table.cend());
    });
    for (const auto &cache : caches)
      for (const std::shared_ptr<KLPreviewAsset> &asset : cache->allAssets())
        // Only uuids handed out: asking every copied photo for its uuid would make them all.
        if (asset->madeUuid() == uuid)
          return asset;
    // A "VL-" uuid that was never handed out gives null; it is never asked of the destination.
    return nullptr;
  }
  // Any other uuid is asked of the destination and wrapped, so an unknown or hidden destination
  // photo gives null.
  return previewAsset(m_destinationStore->fetchAsset(uuid, includingBursts), KLLibraryStoreType::destination);
}

KLFetchResultPtr KLPreviewStore::fetchAssets(const QSet<QString> &uuids)
{
  std::vector<KLAssetPtr> assets;
  // Unknown or hidden uuids are dropped; the order follows the set's iteration.
  for (const QString &uuid : uuids)
    if (KLAssetPtr asset = fetchAsset(uuid, false))
      assets.push_back(std::move(asset));
  return std::make_shared<KLAssetArrayFetchResult>(std::move(assets));
}

QSet<QString> KLPreviewStore::allAssetUuids() const
{
  QSet<QString> uuids;
  // Asking each asset for its uuid hands out uuids to every copied photo in the all-photos album.
  if (const KLCollectionPtr all = const_cast<KLPreviewStore *>(this)->allPhotosCollection())
    for (const KLAssetPtr &asset : all->orderedPhotos())
      uuids.insert(asset->uuid());
  return uuids;
}

std::optional<KLComparisonPayload> KLPreviewStore::comparisonPayload(const QString &assetUuid)
{
  // Uses the preview's own library URL and identifier with the given asset uuid.
  return KLComparisonPayload::withLibraryURL(libraryURL(), KLObjectIdentifier(assetUuid, libraryIdentifier()));
}

KLCollectionPtr KLPreviewStore::allPhotosCollection()
{
  // The cache's lookup by album type comes first; the joined album is made only when that gives
  // nothing.
  if (KLCollectionPtr made = collectionCache().collectionForAlbumType(KLAlbumTypes::allPhotos))
    return made;
  // A version whose all-photos type names no smart-album subtype: the album joins every library's own all-photos
  // album, kept under the type's uuid so the library group finds it too.
  const auto makeJoined = [this]() -> KLCollectionPtr {
    std::vector<KLCollectionPtr> sources;
    for (const KLLibraryStorePtr &source : sourceStores())
      if (KLCollectionPtr all = source->allPhotosCollection())
        sources.push_back(std::move(all));
    return KLPreviewAssetCollection::make(std::move(sources), m_destinationStore->allPhotosCollection(), nullptr,
                                          std::static_pointer_cast<KLPreviewStore>(shared_from_this()));
  };
  const KLVersionInfoPtr info = versionInfo();
  const std::shared_ptr<KLAlbumTypeInfo> typeInfo =
      info ? info->albumTypeInfoForAlbumType(KLAlbumTypes::allPhotos) : nullptr;
  // "allPhotosAlbum" is the key when the version names no uuid for the all-photos type.
  const QString uuid = typeInfo && typeInfo->uuid() ? *typeInfo->uuid() : QStringLiteral("allPhotosAlbum");
  // Cached under that uuid, so later calls get the same joined album.
  return collectionCache().collectionForUuid(uuid, makeJoined);
}

KLCollectionPtr KLPreviewStore::topLevelAlbumsCollectionList()
{
  const KLCollectionPtr top = collectionCache().collectionForAlbumType(KLAlbumTypes::topLevelAlbums);
  // A top-level entry that is not a folder gives null.
  return top && top->asCollectionList() ? top : nullptr;
}

std::vector<KLCollectionPtr> KLPreviewStore::rootCollectionLists()
{
  // Made on the first call and kept.
  return RLKeptOrMade(m_rootCollectionLists, [this] { return collectionCache().createRootCollectionLists(); });
}

KLCollectionPtr KLPreviewStore::collectionForType(KLAlbumType albumType)
{
  return collectionCache().collectionForAlbumType(albumType);
}

KLCollectionPtr KLPreviewStore::collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo)
{
  return collectionCache().collectionForAlbumTypeInfo(albumTypeInfo);
}

RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
KLPreviewStore::operationToCreateFolder(const QString &, const std::optional<KLCreateAlbumLocation> &)
{
  // Always fails; the preview cannot create folders.
  return RLFailure(previewError(QStringLiteral("Creating folders not supported in a merge preview.")));
}

RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
KLPreviewStore::operationToDeleteCollections(const std::vector<KLCollectionPtr> &)
{
  // Always fails; the preview cannot delete albums.
  return RLFailure(previewError(QStringLiteral("Deleting albums is not supported in ") + className()));
}

} // namespace velmora
