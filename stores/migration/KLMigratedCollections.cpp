/*
 * Builds the albums and folders of a migrated store and fetches their contents from the migrator
 * service. An album asks the service for its asset records through a synchronous proxy call and
 * turns them into assets through the store. A folder asks for its child records, leaves out any
 * folder record that would close a cycle, and builds each child through the store's
 * createCollection. Only successful answers are put into the RLSynchronized slots, and the setters
 * overwrite those slots directly. Both classes hold the store weakly and lock it before each
 * request, so they fail once the store is gone.
 */
#include "stores/migration/KLMigratedCollections.h"

#include "foundation/core/RLKeptValue.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/fetch/KLAssetSorting.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "stores/migration/KLMigratedStore.h"

#include <QSet>

#include <algorithm>

namespace velmora {

namespace {

// Joins each record's description() inside parentheses; for two records described as a and b it
// gives "(a, b)". It is only called inside the debug-log lambdas.
QString printedRecords(const auto &records)
{
  QStringList printed;
  for (const auto &record : records)
    printed.append(record.description());
  return QStringLiteral("(") + printed.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// Without a logger the failure is dropped; otherwise it is logged as "what: description".
void logFailure(const std::shared_ptr<RLLogger> &logger, const QString &what, const RLError &error)
{
  if (logger)
    logger->logError(QStringLiteral("%@: %@"), what, error.localizedDescription());
}

} // namespace

// Both the folder type and the top-level-albums type give true, so the store builds a
// KLMigratedCollectionList for either one, and the cycle check below applies to both.
bool KLMigratedRecordIsFolder(qint64 albumType)
{
  return albumType == qint64(KLAlbumTypes::folder.rawValue()) ||
         albumType == qint64(KLAlbumTypes::topLevelAlbums.rawValue());
}

// --- KLMigratedCollection

KLMigratedCollection::KLMigratedCollection(KLCollectionInfo collectionInfo, const KLCollectionPtr &parentCollectionList,
                                           const std::shared_ptr<KLMigratedStore> &migratedStore)
    : KLGenericCollection(collectionInfo.uuid.value_or(QString()), collectionInfo.name.value_or(QString()),
                          KLAlbumType(quint32(collectionInfo.albumType)), parentCollectionList,
                          migratedStore->weakStore()),
      m_collectionInfo(std::move(collectionInfo)), m_migratedStore(migratedStore)
{}

RLResult<std::vector<KLAssetPtr>> KLMigratedCollection::fetchOrderedPhotos()
{
  // A list that is already kept, including one given to setOrderedPhotos, is returned without
  // asking the service.
  if (std::optional<std::vector<KLAssetPtr>> kept = m_orderedPhotos.get())
    return *kept;
  const std::shared_ptr<KLMigratedStore> store = m_migratedStore.lock();
  // The store is held weakly, so a collection that outlives its store reports an error instead of
  // making a request.
  if (!store)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The library of the album is no longer open.")));
  const std::shared_ptr<RLLogger> log = store->logger();
  const QString identifier = store->libraryIdentifier();
  const QString collection = KLCollectionIdentifier(*this).description();
  if (log)
    log->logDebug([&] { return QStringLiteral("Fetching assets for album “%1” %2").arg(name(), collection); });
  // The reply callback copies log, collection and completion instead of referring to this frame,
  // and it logs only successful replies before passing every result on.
  auto records = store->syncServiceProxyCall<QList<KLAssetInfo>>(
      [&](KLMigratorProxy &proxy, std::function<void(RLResult<QList<KLAssetInfo>>)> completion) {
        proxy.fetchAssetsInLibrary(
            identifier, uuid(), [log, collection, completion](RLResult<QList<KLAssetInfo>> result) {
              if (log && result)
                log->logDebug([&] {
                  return QStringLiteral("Receieved assets for %1: %2").arg(collection, printedRecords(*result));
                });
              completion(std::move(result));
            });
      });
  // A failed request returns before RLKeepFirst, so nothing is kept and the next call asks the
  // service again.
  if (!records)
    return RLFailure(records.error());
  std::vector<KLAssetPtr> assets;
  assets.reserve(size_t(records->size()));
  // A record for which assetWithInfo gives no asset is skipped, so the list can be shorter than
  // the reply, and the reserved capacity is only an upper bound.
  for (const KLAssetInfo &record : *records)
    if (KLAssetPtr asset = store->assetWithInfo(record))
      assets.push_back(std::move(asset));
  return RLKeepFirst(m_orderedPhotos, std::move(assets));
}

std::vector<KLAssetPtr> KLMigratedCollection::orderedPhotos()
{
  // A failure is logged and turned into an empty list, so the caller cannot tell it from an album
  // with no photos; because it is not kept, the next call fetches again.
  auto photos = fetchOrderedPhotos();
  if (!photos) {
    logFetchFailure(photos.error());
    return {};
  }
  return std::move(*photos);
}

void KLMigratedCollection::logFetchFailure(const RLError &error) const
{
  // If the store has closed, the logger is null and the failure goes unlogged.
  const std::shared_ptr<KLMigratedStore> store = m_migratedStore.lock();
  logFailure(store ? store->logger() : nullptr, QStringLiteral("Could not fetch the photos of album “%1”").arg(name()),
             error);
}

void KLMigratedCollection::setOrderedPhotos(std::vector<KLAssetPtr> photos)
{
  // This replaces the kept list only; the three counts have their own slots and are not recomputed
  // from it.
  m_orderedPhotos.set(std::move(photos));
}

// Shared by assetCount, photoCount and videoCount. Each count has its own slot, but after the
// first successful fetch the photo list is kept, so later counts are worked out from it without
// another request.
template <class T>
T KLMigratedCollection::keepCounted(RLSynchronized<std::optional<T>> &slot,
                                    const std::function<T(const std::vector<KLAssetPtr> &)> &count)
{
  if (std::optional<T> kept = slot.get())
    return *kept;
  // Counted only from photos that came: a failed fetch is asked again at the next read.
  auto photos = fetchOrderedPhotos();
  if (!photos) {
    logFetchFailure(photos.error());
    return T{};
  }
  return RLKeepFirst(slot, count(*photos));
}

KLAssetCount KLMigratedCollection::assetCount()
{
  return keepCounted<KLAssetCount>(m_assetCount, [](const auto &photos) { return KLAssetCountOfAssets(photos); });
}

void KLMigratedCollection::setAssetCount(KLAssetCount count)
{
  m_assetCount.set(count);
}

namespace {

// Counts videos when videos is true and every other media type when it is false. For example, 3
// images, 1 video and 1 asset of another type give a photoCount of 4 and a videoCount of 1.
qint64 countOfKind(const std::vector<KLAssetPtr> &assets, bool videos)
{
  return qint64(std::count_if(assets.cbegin(), assets.cend(), [&](const KLAssetPtr &asset) {
    // Assets are dereferenced unchecked; the lists from fetchOrderedPhotos hold only the non-null
    // assets that it pushes.
    return (asset->mediaType() == PHAssetMediaTypeVideo) == videos;
  }));
}

} // namespace

qint64 KLMigratedCollection::photoCount()
{
  return keepCounted<qint64>(m_photoCount, [](const auto &photos) { return countOfKind(photos, false); });
}

void KLMigratedCollection::setPhotoCount(qint64 count)
{
  m_photoCount.set(count);
}

qint64 KLMigratedCollection::videoCount()
{
  return keepCounted<qint64>(m_videoCount, [](const auto &photos) { return countOfKind(photos, true); });
}

void KLMigratedCollection::setVideoCount(qint64 count)
{
  m_videoCount.set(count);
}

KLFetchResultPtr KLMigratedCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                   std::optional<PHAssetMediaType>)
{
  // This goes through orderedPhotos, so a failed fetch gives an empty fetch result, not an error.
  return std::make_shared<KLAssetArrayFetchResult>(KLSortedAssets(orderedPhotos(), sortDescriptor));
}

bool KLMigratedCollection::isEmpty()
{
  const KLAssetCount count = assetCount();
  // Uses the kept or freshly counted assetCount. After a failed fetch this is the sum of
  // KLAssetCount{}.
  return count.photoCount + count.videoCount == 0;
}

// --- KLMigratedCollectionList

KLMigratedCollectionList::KLMigratedCollectionList(KLCollectionInfo collectionInfo,
                                                   const KLCollectionPtr &parentCollectionList,
                                                   const std::shared_ptr<KLMigratedStore> &migratedStore)
    : KLGenericCollection(collectionInfo.uuid.value_or(QString()), collectionInfo.name.value_or(QString()),
                          KLAlbumType(quint32(collectionInfo.albumType)), parentCollectionList,
                          migratedStore->weakStore()),
      m_collectionInfo(std::move(collectionInfo)), m_migratedStore(migratedStore)
{}

RLResult<std::vector<KLCollectionPtr>> KLMigratedCollectionList::fetchChildCollections()
{
  if (std::optional<std::vector<KLCollectionPtr>> kept = m_childCollections.get())
    return *kept;
  const std::shared_ptr<KLMigratedStore> store = m_migratedStore.lock();
  if (!store)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The library of the folder is no longer open.")));
  const std::shared_ptr<RLLogger> log = store->logger();

  // This folder and those above it: a child record naming one of them would close a cycle.
  QSet<QString> ancestors{uuid()};
  // Counts ancestors visited. With maximumDepth 64, a folder with 64 ancestors ends the walk at
  // depth 64 and is listed. With 65 ancestors, the walk reaches depth 65 and the folder is
  // refused.
  int depth = 0;
  for (KLCollectionPtr above = parent(); above && depth <= maximumDepth; above = above->parent(), ++depth)
    ancestors.insert(above->uuid());

  std::vector<KLCollectionPtr> children;
  // A refused folder still reaches RLKeepFirst with an empty list, so it is kept as having no
  // children and is not asked again.
  if (depth > maximumDepth) {
    if (log)
      log->logError(QStringLiteral("Not listing folder “%@”: it lies more than %@ folders deep"), name(), maximumDepth);
  } else {
    const QString identifier = store->libraryIdentifier();
    const QString record = m_collectionInfo.jsonDescription();
    if (log)
      log->logDebug(
          [&] { return QStringLiteral("Fetching children for collection list “%1”, %2").arg(name(), record); });
    auto records = store->syncServiceProxyCall<QList<KLCollectionInfo>>(
        [&](KLMigratorProxy &proxy, std::function<void(RLResult<QList<KLCollectionInfo>>)> completion) {
          proxy.fetchChildCollectionsInLibrary(identifier, uuid(),
                                               [log, record, completion](RLResult<QList<KLCollectionInfo>> result) {
                                                 if (log && result)
                                                   log->logDebug([&] {
                                                     return QStringLiteral("Received children for collection %1: %2")
                                                         .arg(record, printedRecords(*result));
                                                   });
                                                 completion(std::move(result));
                                               });
        });
    if (!records)
      return RLFailure(records.error());
    // Each child gets this folder as its parent, which is the chain that the child's own ancestor
    // walk follows.
    const KLCollectionPtr self = sharedCollection();
    for (const KLCollectionInfo &child : *records) {
      // Only folder records are checked against the ancestors; an album record with such a uuid is
      // still built.
      if (KLMigratedRecordIsFolder(child.albumType) && ancestors.contains(child.uuid.value_or(QString()))) {
        if (log)
          log->logError(QStringLiteral("Leaving out folder %@ listed inside itself, in “%@”"),
                        child.uuid.value_or(QString()), name());
        continue;
      }
      // createCollection picks a list or an album from the record's type; a null result is
      // skipped.
      if (KLCollectionPtr collection = store->createCollection(child, self))
        children.push_back(std::move(collection));
    }
  }
  return RLKeepFirst(m_childCollections, std::move(children));
}

std::vector<KLCollectionPtr> KLMigratedCollectionList::childCollections()
{
  // A failure is logged and returned as no children, and it is not kept, so the next call asks
  // again.
  auto children = fetchChildCollections();
  if (!children) {
    const std::shared_ptr<KLMigratedStore> store = m_migratedStore.lock();
    logFailure(store ? store->logger() : nullptr,
               QStringLiteral("Could not fetch the children of folder “%1”").arg(name()), children.error());
    return {};
  }
  return std::move(*children);
}

void KLMigratedCollectionList::setChildCollections(std::vector<KLCollectionPtr> children)
{
  // This overwrites any kept children, even a list worked out by fetchChildCollections.
  m_childCollections.set(std::move(children));
}

std::vector<KLAssetPtr> KLMigratedCollectionList::orderedPhotos()
{
  // The merged list is worked out on the first call only; later calls return the kept list.
  if (std::optional<std::vector<KLAssetPtr>> kept = m_orderedPhotos.get())
    return *kept;
  const KLFetchResultPtr merged = KLMergedFetchResultOfList(*this, std::nullopt, std::nullopt);
  // A null merged result is kept as an empty list, so this folder's photos are not merged again.
  return RLKeepFirst(m_orderedPhotos, merged ? KLFetchResultAllAssets(*merged) : std::vector<KLAssetPtr>{});
}

KLFetchResultPtr KLMigratedCollectionList::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                       std::optional<PHAssetMediaType> assetMediaType)
{
  // Unlike orderedPhotos, this is not kept: each call merges again with the given sort and media
  // type.
  return KLMergedFetchResultOfList(*this, sortDescriptor, assetMediaType);
}

} // namespace velmora
