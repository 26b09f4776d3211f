/*
 * Turns a search predicate, a choice of collections and a sort key into one search query, runs it
 * as a background operation over a copy of the library store, and serves the uuids it yields as
 * assets read from the store on demand. The load state moves from Unloaded through Loading to
 * Loaded or Failed. Each change goes through setLoadState, which empties the per-position asset
 * cache, and then through scheduleUpdate, which merges into one main-queue update that publishes
 * progress and tells observers. Every deferred callback holds only a weak pointer, so a data
 * source released meanwhile gets no call. A uuid that no longer resolves reads as a
 * KLSearchExpiredAsset and queues one restart with an index reset.
 */
#include "librarystore/datasources/KLSearchDataSource.h"

#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/datasources/KLDataSourceTexts.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/resources/KLAssetResource.h"
#include "librarystore/search/KLAssetSearchOperation.h"
#include "librarystore/search/KLSearchPredicate.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

namespace {

// A missing descriptor, an empty key, or a key for which propertyForKey finds no property all give
// nullopt, and the query is then built with an empty descriptor list.
std::optional<KLSortDescriptor> sortDescriptorForKey(const std::optional<KLKeySortDescriptor> &descriptor)
{
  if (!descriptor || descriptor->key.isEmpty())
    return std::nullopt;
  if (const KLObjectProperty *property = KLObjectProperty::propertyForKey(descriptor->key))
    return KLSortDescriptor(*property, descriptor->ascending);
  return std::nullopt;
}

struct AlbumFilter
{
  std::vector<KLObjectIdentifier> albums;
  std::vector<KLObjectIdentifier> smartAlbums;
};

// Collections of type album go to albums, which restrict the query, and every other type goes to
// smartAlbums, which are passed to the search operation. For example, {album A, smart album S}
// gives albums [A] and smartAlbums [S]. A lone all-photos collection gives both lists empty, and
// so does an empty input. An all-photos collection among others lands in smartAlbums.
AlbumFilter albumFilter(const std::vector<KLCollectionPtr> &collections)
{
  AlbumFilter filter;
  // The library's all-photos album is the whole library.
  if (collections.size() == 1 && collections.front()->albumType() == KLAlbumTypes::allPhotos)
    return filter;
  for (const KLCollectionPtr &collection : collections)
    (collection->albumType() == KLAlbumTypes::album ? filter.albums : filter.smartAlbums)
        .push_back(KLCollectionIdentifier(*collection));
  return filter;
}

// Only the plain-album identifiers enter the query. The builder's result, a failure included, is
// returned unchanged, and the constructor stores it so the failure surfaces when loading starts.
RLResult<KLSearchQuery> buildSearchQuery(const KLSearchPredicate &predicate, const AlbumFilter &filter,
                                         const std::optional<KLSortDescriptor> &sortDescriptor)
{
  KLSearchQueryBuilder builder;
  std::vector<KLSortDescriptor> descriptors;
  if (sortDescriptor)
    descriptors.push_back(*sortDescriptor);
  return builder.buildQuery(predicate, filter.albums, descriptors);
}

} // namespace

// MARK: - KLSearchExpiredAsset

KLSearchExpiredAsset::KLSearchExpiredAsset(KLLibraryStorePtr libraryStore, QString uuid)
    : m_libraryStore(std::move(libraryStore)), m_uuid(std::move(uuid)),
      m_changeRequestHandler(std::make_shared<KLAssetNoopChangeRequestHandler>())
{}

QString KLSearchExpiredAsset::libraryIdentifier() const
{
  // A null store gives an empty identifier instead of a dereference.
  return m_libraryStore ? m_libraryStore->libraryIdentifier() : QString();
}

std::optional<QString> KLSearchExpiredAsset::libraryName() const
{
  return m_libraryStore ? m_libraryStore->libraryName() : std::nullopt;
}

QString KLSearchExpiredAsset::description() const
{
  return QStringLiteral("KLSearchExpiredAsset: {uuid: ") + m_uuid + QStringLiteral(", libraryIdentifier: ") +
         libraryIdentifier() + QLatin1Char('}');
}

// Built lazily on the first call, through the mutable field, and returned unchanged afterwards.
std::vector<std::shared_ptr<KLAssetResource>> KLSearchExpiredAsset::assetResources() const
{
  if (m_assetResources.empty()) {
    // mediaType() is fixed at image in this class, so this is always the image default resource
    // type.
    const PHAssetResourceType type = KLAssetMediaTypeDefaultAssetResourceType(mediaType());
    m_assetResources.push_back(
        std::make_shared<KLMissingAssetResource>(type, m_uuid, filename(), typeIdentifier(), m_libraryStore));
  }
  return m_assetResources;
}

// The completion runs synchronously, before this call returns.
void KLSearchExpiredAsset::fetchFingerprint(std::function<void(RLResult<QString>)> completion)
{
  completion(RLFailure(RLError::errorWithDescription(QStringLiteral("The asset ") + m_uuid +
                                                     QStringLiteral(" is no longer in the library."))));
}

// MARK: - KLSearchDataSource

KLSearchDataSource::KLSearchDataSource(KLLibraryStorePtr libraryStore, const std::vector<KLCollectionPtr> &collections,
                                       const KLSearchPredicate &searchPredicate,
                                       const std::optional<KLKeySortDescriptor> &sortDescriptor)
    : KLSearchDataSource(
          libraryStore,
          buildSearchQuery(searchPredicate, albumFilter(collections), sortDescriptorForKey(sortDescriptor)),
          sortDescriptorForKey(sortDescriptor), albumFilter(collections).smartAlbums)
{}

// m_libraryStoreGroup is built from m_libraryStore. This works only because that field is declared
// first in the class, so reordering the fields would hand the group an empty pointer.
KLSearchDataSource::KLSearchDataSource(KLLibraryStorePtr libraryStore, RLResult<KLSearchQuery> searchQuery,
                                       std::optional<KLSortDescriptor> sortDescriptor,
                                       std::vector<KLObjectIdentifier> smartCollectionIdentifiers)
    : m_libraryStore(std::move(libraryStore)), m_libraryStoreGroup({m_libraryStore}, nullptr),
      m_searchQuery(std::move(searchQuery)), m_sortDescriptor(std::move(sortDescriptor)),
      m_smartCollectionIdentifiers(std::move(smartCollectionIdentifiers))
{}

// Only a running search is cancelled. Its completion holds a weak pointer, so it cannot reach this
// object afterwards.
KLSearchDataSource::~KLSearchDataSource()
{
  // Nobody waits for the result any more.
  if (const auto *loading = std::get_if<Loading>(&m_loadState))
    loading->operation->cancel();
}

// shared_from_this on a const object gives a pointer to const, and the cast removes the const so
// callbacks can hold weak pointers to a mutable object. The object must already be owned by a
// shared_ptr.
std::shared_ptr<KLSearchDataSource> KLSearchDataSource::self() const
{
  return std::const_pointer_cast<KLSearchDataSource>(
      std::static_pointer_cast<const KLSearchDataSource>(shared_from_this()));
}

qint64 KLSearchDataSource::assetCount() const
{
  const auto *loaded = std::get_if<Loaded>(&m_loadState);
  // Unloaded, Loading and Failed all report 0.
  return loaded ? loaded->uuids.size() : 0;
}

KLAssetPtr KLSearchDataSource::assetAtIndex(qint64 index) const
{
  const auto *loaded = std::get_if<Loaded>(&m_loadState);
  // A negative index, an index at or past the count, or any state other than Loaded returns null.
  if (!loaded || index < 0 || index >= loaded->uuids.size())
    return nullptr;
  // The cache is keyed by position and emptied whenever setLoadState replaces the list.
  if (const auto cached = m_cachedAssets.constFind(index); cached != m_cachedAssets.cend())
    return *cached;
  const QString &uuid = loaded->uuids[index];
  if (KLAssetPtr asset = m_libraryStore->fetchAsset(uuid, false)) {
    m_cachedAssets.insert(index, asset);
    return asset;
  }
  // The index still lists an asset the library no longer has: search again with a fresh index, but only after the
  // view's request has returned. The placeholder is not kept, so the position reads the store again until then.
  m_resetOnNextLoad = true;
  // However many stale positions a view reads, only one restart is queued. The block checks the
  // flag again, so if startLoading ran in between and cleared the flag, the block does nothing.
  if (!m_restartRequested) {
    m_restartRequested = true;
    std::weak_ptr<KLSearchDataSource> weakSelf = self();
    RLDispatchQueue::mainQueue()->async([weakSelf] {
      if (auto dataSource = weakSelf.lock(); dataSource && dataSource->m_restartRequested)
        dataSource->startLoading();
    });
  }
  return std::make_shared<KLSearchExpiredAsset>(m_libraryStore, uuid);
}

std::optional<KLKeySortDescriptor> KLSearchDataSource::photoSortDescriptor() const
{
  if (!m_sortDescriptor)
    return std::nullopt;
  return KLKeySortDescriptor{m_sortDescriptor->attribute().key, m_sortDescriptor->ascending(), std::nullopt};
}

void KLSearchDataSource::setLoadState(LoadState state)
{
  m_loadState = std::move(state);
  // Cached assets belong to the list they were resolved from.
  m_cachedAssets.clear();
}

void KLSearchDataSource::setProgress(std::shared_ptr<RLProgressNode> progress)
{
  m_progress = std::move(progress);
  notifyObservers(m_progress);
}

void KLSearchDataSource::startLoading()
{
  // Runs only from Unloaded, or when an expired hit set m_resetOnNextLoad. Calls while Loading,
  // Loaded or Failed otherwise return without effect.
  if (!m_resetOnNextLoad && !std::holds_alternative<Unloaded>(m_loadState))
    return;
  // A query that failed at construction goes straight to Failed. Because the state has left
  // Unloaded, later calls return early.
  if (!m_searchQuery) {
    setLoadState(Failed{m_searchQuery.error()});
    scheduleUpdate();
    return;
  }
  // Captured before the flag is cleared below.
  const bool resetIndex = m_resetOnNextLoad;
  // The operation reads its own copy of the store, never the one the main thread uses.
  RLResult<std::shared_ptr<KLAssetSearchOperation>> created =
      m_libraryStore->createCopy()->operationToSearch(*m_searchQuery, resetIndex, m_smartCollectionIdentifiers);
  // Both flags are cleared even if creation fails, so no restart stays pending and any queued
  // restart block finds nothing to do.
  m_resetOnNextLoad = false;
  m_restartRequested = false;
  // Must be read before setLoadState replaces the state.
  const bool droppedList = std::holds_alternative<Loaded>(m_loadState);
  if (!created) {
    setLoadState(Failed{created.error()});
    scheduleUpdate();
    return;
  }
  std::shared_ptr<KLAssetSearchOperation> operation = *created;
  operation->setLogger(logger());
  operation->setEnableMainThreadProgress(true);
  std::weak_ptr<KLSearchDataSource> weakSelf = self();
  // The completion runs on the main thread and is forwarded only while the data source is alive.
  // searchFinished then rejects any operation other than the current one.
  RLOperation::startInBackgroundWithMainThreadCompletionHandler<KLAssetSearchOperation>(
      operation, [weakSelf](const std::shared_ptr<KLAssetSearchOperation> &finished) {
        if (auto dataSource = weakSelf.lock())
          dataSource->searchFinished(finished);
      });
  // Recording the operation makes it the only one searchFinished accepts and the one cancelLoading
  // and the destructor stop.
  setLoadState(Loading{operation});
  // Views that showed the old list must stop reading its positions now.
  if (droppedList)
    notifyObservers(std::optional<KLFetchResultChangeDetails>());
  scheduleUpdate();
}

void KLSearchDataSource::searchFinished(const std::shared_ptr<KLAssetSearchOperation> &operation)
{
  const auto *loading = std::get_if<Loading>(&m_loadState);
  // A search replaced meanwhile changes nothing.
  if (!loading || loading->operation != operation)
    return;
  // Any failure of the operation, including cancellation, becomes Failed.
  RLResult<QStringList> result = RLTypedResult<QStringList>(*operation);
  if (result)
    setLoadState(Loaded{std::move(*result)});
  else
    setLoadState(Failed{result.error()});
  scheduleUpdate();
}

void KLSearchDataSource::cancelLoading()
{
  const auto *loading = std::get_if<Loading>(&m_loadState);
  // Only a running search can be cancelled. The state stays Loading until searchFinished receives
  // the cancelled result.
  if (!loading)
    return;
  if (const auto &logger = this->logger())
    logger->logDebugString(QStringLiteral("Cancelling search ") + searchQueryDescription());
  loading->operation->cancel();
}

void KLSearchDataSource::scheduleUpdate()
{
  // Scheduling again before the update runs is a no-op, since update reads the state when it runs,
  // not when it was scheduled.
  if (m_updateScheduled)
    return;
  m_updateScheduled = true;
  std::weak_ptr<KLSearchDataSource> weakSelf = self();
  RLDispatchQueue::mainQueue()->async([weakSelf] {
    if (auto dataSource = weakSelf.lock())
      dataSource->update();
  });
}

// Loading shows the operation's main-thread progress without telling observers, because
// startLoading already did so if a list was dropped. Loaded and Failed tell observers with absent
// details and then set a progress. Unloaded clears the progress.
void KLSearchDataSource::update()
{
  m_updateScheduled = false;
  if (const auto *loading = std::get_if<Loading>(&m_loadState)) {
    setProgress(loading->operation->mainThreadProgress());
  } else if (const auto *loaded = std::get_if<Loaded>(&m_loadState)) {
    notifyObservers(std::optional<KLFetchResultChangeDetails>());
    // Hits clear the progress. No hits leave a finished node carrying the no-matches text.
    if (!loaded->uuids.isEmpty()) {
      setProgress(nullptr);
    } else {
      // One unit that is already completed, so the node reads as finished rather than running.
      auto none = RLProgressNode::create(1);
      none->setCompletedUnitCount(1);
      none->setLocalizedDescription(KLDataSourceTexts::searchFoundNoMatches());
      setProgress(none);
    }
  } else if (const auto *failed = std::get_if<Failed>(&m_loadState)) {
    notifyObservers(std::optional<KLFetchResultChangeDetails>());
    auto failure = RLProgressNode::create();
    failure->setLocalizedDescription(KLDataSourceTexts::searchErrorOccurred(failed->error.localizedDescription()));
    setProgress(failure);
    // User cancellations are shown but not logged.
    if (const auto &logger = this->logger(); logger && !failed->error.isUserCancelledError())
      logger->logInfoString(QStringLiteral("A search error occurred: ") + failed->error.debugDescription());
  } else {
    setProgress(nullptr);
  }
}

std::optional<KLLibraryDescriptor> KLSearchDataSource::libraryDescriptor() const
{
  return m_libraryStore->libraryDescriptor();
}

std::shared_ptr<KLAssetDataSource> KLSearchDataSource::createCopy() const
{
  // The copy gets its own store copy along with the same query, sort descriptor and smart albums.
  // m_resetOnNextLoad and m_canSortManually are not carried over.
  auto copy = std::make_shared<KLSearchDataSource>(m_libraryStore->createCopy(), m_searchQuery, m_sortDescriptor,
                                                   m_smartCollectionIdentifiers);
  // A finished state is copied as is, and an update is scheduled so the copy publishes it. A
  // source that is Unloaded or Loading makes the copy run its own search instead of sharing the
  // operation. That search starts from the main queue after return, and only if the copy is still
  // alive.
  if (std::holds_alternative<Loaded>(m_loadState) || std::holds_alternative<Failed>(m_loadState)) {
    copy->setLoadState(m_loadState);
    copy->scheduleUpdate();
  } else {
    std::weak_ptr<KLSearchDataSource> weakCopy = copy;
    RLDispatchQueue::mainQueue()->async([weakCopy] {
      if (auto dataSource = weakCopy.lock())
        dataSource->startLoading();
    });
  }
  return copy;
}

bool KLSearchDataSource::canEditAssets(const RLIndexSet &) const
{
  // The index set is ignored, and the answer covers the whole store.
  return m_libraryStore->canEditAssets();
}

bool KLSearchDataSource::canDeleteAssets() const
{
  return m_libraryStore->canDeleteAssets();
}

QString KLSearchDataSource::searchQueryDescription() const
{
  // When no query could be built, the description is the build error's text.
  return m_searchQuery ? KLSearchQueryDescription(*m_searchQuery) : m_searchQuery.error().localizedDescription();
}

QVariantMap KLSearchDataSource::debugDictionary() const
{
  // Extends the base dictionary with the store and query details.
  QVariantMap dictionary = KLAssetDataSource::debugDictionary();
  dictionary.insert(QStringLiteral("libraryDescriptor"), m_libraryStore->libraryDescriptor().debugDictionary());
  dictionary.insert(QStringLiteral("searchQuery"), searchQueryDescription());
  return dictionary;
}

} // namespace velmora
