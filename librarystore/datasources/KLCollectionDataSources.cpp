/*
 * Implements two data sources over collections. The single-collection one reads one collection's
 * fetch result lazily and passes its change details on to its own observers. It is registered with
 * that fetch result only while it has live observers. The multiple-collection one runs
 * KLUniquifyAssetsOperation in the background over a copy of the store, which fetches each album,
 * re-sorts where the store's native order differs, merges the results and returns an identifier
 * list. The data source shows that list and observes the operation's fetch results; on any change
 * it drops the list and loads again.
 */
#include "librarystore/datasources/KLCollectionDataSources.h"

#include "foundation/core/RLStringUtils.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/datasources/KLDataSourceTexts.h"
#include "librarystore/fetch/KLAssetSorting.h"
#include "librarystore/fetch/KLMergedFetchResult.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStore.h"

#include <QStringList>

namespace velmora {

namespace {

const KLAlbumType kPlainAlbum(0x616C626D); // "albm"

QString newIdentifier()
{
  return UUIDString();
}

} // namespace

// --- KLSingleCollectionDataSource

KLSingleCollectionDataSource::KLSingleCollectionDataSource(KLCollectionPtr collection,
                                                           std::optional<KLKeySortDescriptor> sortDescriptor)
    : m_collection(std::move(collection)), m_id(newIdentifier()), m_sortDescriptor(std::move(sortDescriptor))
{
  // Without a store the group stays default-built, with no stores.
  if (KLLibraryStorePtr store = m_collection->libraryStore())
    m_group = KLLibraryStoreGroup({store}, nullptr);
  KLAssetDataSourceLogger()->logDebug([this] { return jsonDescription(); });
}

KLSingleCollectionDataSource::~KLSingleCollectionDataSource()
{
  // Registration is undone by id, and only when one was made.
  if (m_isObservingFetchResult && m_fetchResult)
    m_fetchResult->removeObserver(m_id);
}

std::shared_ptr<KLLibraryObserver<KLFetchResult>> KLSingleCollectionDataSource::selfAsObserver()
{
  // shared_from_this needs an owning shared_ptr; called on a data source not held by one, it
  // throws std::bad_weak_ptr.
  return std::static_pointer_cast<KLSingleCollectionDataSource>(shared_from_this());
}

const KLFetchResultPtr &KLSingleCollectionDataSource::fetchResult() const
{
  if (!m_fetchResult) {
    // Fetched once with the data source's sort and cached for its lifetime; every count and
    // position read goes through this one result.
    m_fetchResult = m_collection->fetchAssets(m_sortDescriptor, std::nullopt);
    auto *self = const_cast<KLSingleCollectionDataSource *>(this);
    // Registration needs a shared owner; a data source read before it has one registers on the next table change.
    if (self->pruneObservers() && !weak_from_this().expired()) {
      m_fetchResult->addObserver(self->selfAsObserver());
      self->m_isObservingFetchResult = true;
    }
  }
  return m_fetchResult;
}

void KLSingleCollectionDataSource::observersDidChange()
{
  // Registers with the fetch result when the first live observer appears and unregisters when the
  // last one goes, so a data source nobody watches is not sent the fetch result's changes.
  const bool hasObservers = pruneObservers();
  if (hasObservers && !m_isObservingFetchResult) {
    m_isObservingFetchResult = true;
    fetchResult()->addObserver(selfAsObserver());
  } else if (!hasObservers && m_isObservingFetchResult) {
    m_isObservingFetchResult = false;
    fetchResult()->removeObserver(m_id);
  }
}

void KLSingleCollectionDataSource::handleChangeNotification(const std::shared_ptr<KLFetchResult> &,
                                                            const KLFetchResultChangeDetails &changeDetails)
{
  // Change details pass through unchanged, since this data source's positions are the fetch
  // result's positions.
  notifyObservers(std::optional<KLFetchResultChangeDetails>(changeDetails));
}

qint64 KLSingleCollectionDataSource::assetCount() const
{
  return fetchResult()->count();
}

KLAssetPtr KLSingleCollectionDataSource::assetAtIndex(qint64 index) const
{
  const KLFetchResultPtr &result = fetchResult();
  return index >= 0 && index < result->count() ? result->assetAtIndex(index) : nullptr;
}

bool KLSingleCollectionDataSource::canSortManually() const
{
  // Only collections whose album type equals kPlainAlbum allow manual ordering.
  return m_collection->albumType() == kPlainAlbum;
}

std::optional<KLLibraryDescriptor> KLSingleCollectionDataSource::libraryDescriptor() const
{
  if (const KLLibraryStorePtr store = m_collection->libraryStore())
    return store->libraryDescriptor();
  return std::nullopt;
}

std::shared_ptr<KLAssetDataSource> KLSingleCollectionDataSource::createCopy() const
{
  return std::make_shared<KLSingleCollectionDataSource>(m_collection, m_sortDescriptor);
}

std::shared_ptr<KLAssetDataSource> KLSingleCollectionDataSource::createIsolatedCopy() const
{
  // Opens a copy of the store and finds the same collection by uuid in it. If the store, its copy
  // or the collection is missing, this falls back to createCopy, which keeps the same collection
  // and so the original store.
  if (const KLLibraryStorePtr store = m_collection->libraryStore())
    if (const KLLibraryStorePtr copy = store->createCopy())
      if (KLCollectionPtr collection = copy->collectionForUuid(m_collection->uuid()))
        return std::make_shared<KLSingleCollectionDataSource>(std::move(collection), m_sortDescriptor);
  return createCopy();
}

bool KLSingleCollectionDataSource::canEditAssets(const RLIndexSet &) const
{
  // The indexes are not looked at; the store answers, and the result is false without a store.
  const KLLibraryStorePtr store = m_collection->libraryStore();
  return store && store->canEditAssets();
}

bool KLSingleCollectionDataSource::canDeleteAssets() const
{
  const KLLibraryStorePtr store = m_collection->libraryStore();
  return store && store->canDeleteAssets();
}

QVariantMap KLSingleCollectionDataSource::debugDictionary() const
{
  QVariantMap dictionary = KLAssetDataSource::debugDictionary();
  // Adds the collection's uuid and name, and the sort descriptor only when one is set.
  dictionary.insert(QStringLiteral("collection"), QVariantMap{{QStringLiteral("uuid"), m_collection->uuid()},
                                                              {QStringLiteral("name"), m_collection->name()}});
  if (m_sortDescriptor)
    dictionary.insert(QStringLiteral("photoSortDescriptors"), KLSortDescriptorDebugDictionary(*m_sortDescriptor));
  return dictionary;
}

// --- KLUniquifyAssetsOperation

KLUniquifyAssetsOperation::KLUniquifyAssetsOperation(const KLLibraryStorePtr &libraryStore,
                                                     std::vector<KLObjectDescriptor> collectionDescriptors,
                                                     std::optional<KLKeySortDescriptor> sortDescriptor)
    : KLAsyncOperation("KLUniquifyAssetsOperation"), m_originalLibraryStore(libraryStore),
      m_libraryStore(libraryStore->createCopy()), m_collectionDescriptors(std::move(collectionDescriptors)),
      m_sortDescriptor(std::move(sortDescriptor))
{}

void KLUniquifyAssetsOperation::calculateSegmentCosts()
{
  // Relative progress weights of the two segments: 10 for creating fetch results, 90 for merging.
  setCost("createFetchResults", 10);
  setCost("mergeFetchResults", 90);
}

KLUniquifyAssetsResult KLUniquifyAssetsOperation::perform()
{
  // Albums are looked up in the store copy made at construction, not in the store the operation
  // was given.
  updateLocalizedDescription(KLDataSourceTexts::fetchingPhotos());
  std::vector<KLCollectionPtr> albums;
  for (const KLObjectDescriptor &descriptor : m_collectionDescriptors) {
    KLCollectionPtr album = m_libraryStore->collectionForUuid(descriptor.uuid());
    // Any missing album fails the whole operation with an error naming it, or giving its uuid when
    // it has no name.
    if (!album)
      throw RLErrorException(RLError::errorWithDescription(QStringLiteral("Could not find album “") +
                                                           descriptor.name().value_or(descriptor.uuid()) +
                                                           QStringLiteral("” for display”")));
    albums.push_back(std::move(album));
  }
  std::vector<KLFetchResultPtr> fetchResults;
  for (const KLCollectionPtr &album : albums) {
    const KLLibraryStorePtr store = album->libraryStore();
    // The order the store can fetch natively for the requested one; none when the album has no
    // store.
    const auto native = store ? store->nativeSortDescriptor(m_sortDescriptor) : std::nullopt;
    KLFetchResultPtr fetchResult = album->fetchAssets(native, std::nullopt);
    // A merge needs inputs in the merge's own order.
    if (m_sortDescriptor && native != m_sortDescriptor)
      fetchResult = std::make_shared<KLAssetArrayFetchResult>(
          KLSortedAssets(KLFetchResultAllAssets(*fetchResult), m_sortDescriptor));
    fetchResults.push_back(std::move(fetchResult));
    // Cancellation is checked after each album's fetch and ends the operation by throwing its
    // error.
    checkForCancellation().valueOrThrow();
  }
  // The merge runs as a sub-operation reporting into the "mergeFetchResults" segment and returns
  // the merged assets in order.
  auto merge = std::make_shared<KLMergeFetchResultsOperation>(fetchResults, nullptr, m_sortDescriptor);
  const std::vector<KLAssetPtr> merged = performSubOperation(merge, RLProgressSegmentName("mergeFetchResults"));
  std::vector<KLObjectIdentifier> identifiers;
  identifiers.reserve(merged.size());
  // Each merged asset is reduced to its identifier, so the list holds no asset objects from the
  // store copy.
  for (const KLAssetPtr &asset : merged)
    identifiers.push_back(KLAssetIdentifier(*asset));
  // Identifiers are resolved through the original store. The fetch results and the store copy are
  // returned with them, which keeps them alive, and the data source observes those fetch results
  // for changes.
  return {std::make_shared<KLAssetMapResult>(KLLibraryStoreGroup({m_originalLibraryStore}, nullptr),
                                             std::move(identifiers)),
          std::move(fetchResults), m_libraryStore};
}

// --- KLMultipleCollectionDataSource

std::shared_ptr<KLMultipleCollectionDataSource>
KLMultipleCollectionDataSource::make(const std::vector<KLCollectionPtr> &collections,
                                     std::optional<KLKeySortDescriptor> sortDescriptor,
                                     std::optional<std::vector<KLObjectIdentifier>> assetIdentifiers)
{
  if (collections.empty())
    return nullptr;
  std::vector<KLObjectDescriptor> descriptors;
  auto addAlbum = [&](const KLCollectionPtr &collection) {
    // Folders themselves never become descriptors; only non-folder collections do.
    if (!collection->asCollectionList())
      descriptors.push_back({collection->uuid(), collection->name()});
  };
  for (const KLCollectionPtr &collection : collections) {
    // A folder is replaced by its ordered recursive children, so its albums join the list in that
    // order.
    if (KLCollectionList *folder = collection->asCollectionList()) {
      for (const KLCollectionPtr &child : KLOrderedRecursiveChildCollections(*folder))
        addAlbum(child);
    } else {
      addAlbum(collection);
    }
  }
  // The store of the first collection serves all of them.
  return std::make_shared<KLMultipleCollectionDataSource>(collections.front()->libraryStore(), std::move(descriptors),
                                                          std::move(sortDescriptor), std::move(assetIdentifiers));
}

KLMultipleCollectionDataSource::KLMultipleCollectionDataSource(
    KLLibraryStorePtr libraryStore, std::vector<KLObjectDescriptor> collectionDescriptors,
    std::optional<KLKeySortDescriptor> sortDescriptor, std::optional<std::vector<KLObjectIdentifier>> assetIdentifiers)
    : m_libraryStore(std::move(libraryStore)), m_collectionDescriptors(std::move(collectionDescriptors)),
      m_sortDescriptor(std::move(sortDescriptor)), m_id(newIdentifier()), m_group({m_libraryStore}, nullptr)
{
  // Given identifiers, the list is fixed from the start: with a result present startLoading does
  // nothing, and with no fetch results there is nothing to observe for changes.
  if (assetIdentifiers)
    m_result = KLUniquifyAssetsResult{std::make_shared<KLAssetMapResult>(KLLibraryStoreGroup({m_libraryStore}, nullptr),
                                                                         std::move(*assetIdentifiers)),
                                      {},
                                      nullptr};
}

KLMultipleCollectionDataSource::~KLMultipleCollectionDataSource()
{
  // Undoes the observations made in setResult and cancels a load still running.
  if (m_result)
    for (const KLFetchResultPtr &fetchResult : m_result->fetchResults)
      fetchResult->removeObserver(m_id);
  if (m_operation)
    m_operation->cancel();
}

void KLMultipleCollectionDataSource::setResult(std::optional<KLUniquifyAssetsResult> result)
{
  // Old fetch results are unregistered before the new ones are registered, so only the current
  // result's changes arrive.
  if (m_result)
    for (const KLFetchResultPtr &fetchResult : m_result->fetchResults)
      fetchResult->removeObserver(m_id);
  m_result = std::move(result);
  if (m_result) {
    // Needs a shared owner; registering self lets a change in any merged fetch result trigger a
    // reload.
    auto self = std::static_pointer_cast<KLMultipleCollectionDataSource>(shared_from_this());
    for (const KLFetchResultPtr &fetchResult : m_result->fetchResults)
      fetchResult->addObserver(self);
  }
}

void KLMultipleCollectionDataSource::setProgress(std::shared_ptr<RLProgressNode> progress)
{
  m_progress = std::move(progress);
  // Observers are told of every progress change, including null when loading ends.
  notifyObservers(m_progress);
}

void KLMultipleCollectionDataSource::startLoading()
{
  // One load at a time, and none once a list exists; a reload needs the result and the operation
  // cleared first, as handleChangeNotification does.
  if (m_result || m_operation)
    return;
  auto operation =
      std::make_shared<KLUniquifyAssetsOperation>(m_libraryStore, m_collectionDescriptors, m_sortDescriptor);
  operation->setEnableMainThreadProgress(true);
  m_operation = operation;
  // Held weakly so a pending operation does not keep the data source alive; the destructor cancels
  // it instead.
  std::weak_ptr<KLAssetDataSource> weakSelf = weak_from_this();
  RLOperation::startInBackgroundWithMainThreadCompletionHandler<KLUniquifyAssetsOperation>(
      operation, [weakSelf](const std::shared_ptr<KLUniquifyAssetsOperation> &finished) {
        auto self = std::static_pointer_cast<KLMultipleCollectionDataSource>(weakSelf.lock());
        // A completion of an operation this data source dropped (an album changed meanwhile) is stale.
        if (!self || self->m_operation != finished)
          return;
        auto result = finished->result();
        if (result) {
          // Success: the new list is observed first, then the progress is cleared.
          self->setResult(std::move(*result));
          self->setProgress(nullptr);
        } else {
          // Failure: the error becomes the progress message and no list is kept, so assetCount
          // answers 0.
          auto failure = RLProgressNode::create();
          failure->setLocalizedDescription(KLDataSourceTexts::errorOccurred(result.error().localizedDescription()));
          self->setProgress(failure);
          self->setResult(std::nullopt);
        }
        self->m_operation.reset();
        // Views re-read the count now that the list is known (or known to be missing).
        self->notifyObservers(std::optional<KLFetchResultChangeDetails>());
      });
  // Observers see the running operation's progress at once, before it completes.
  setProgress(operation->mainThreadProgress());
}

void KLMultipleCollectionDataSource::cancelLoading()
{
  // m_operation stays set until the completion runs, so startLoading does not start another load
  // meanwhile.
  if (m_operation)
    m_operation->cancel();
}

void KLMultipleCollectionDataSource::handleChangeNotification(const std::shared_ptr<KLFetchResult> &,
                                                              const KLFetchResultChangeDetails &)
{
  // Any change in any merged fetch result discards the whole list. Dropping m_operation without
  // cancelling it makes a load still running count as stale when it completes.
  setResult(std::nullopt);
  m_operation.reset();
  // The list is gone until the new load completes: views must stop asking for the old positions.
  notifyObservers(std::optional<KLFetchResultChangeDetails>());
  // With the result and the operation both cleared, this starts a fresh load.
  startLoading();
}

qint64 KLMultipleCollectionDataSource::assetCount() const
{
  // 0 while loading or after a failure.
  return m_result ? m_result->assetMapResult->assetCount() : 0;
}

KLAssetPtr KLMultipleCollectionDataSource::assetAtIndex(qint64 index) const
{
  if (!m_result)
    return nullptr;
  const auto &identifiers = m_result->assetMapResult->assetIdentifiers();
  if (index < 0 || index >= qint64(identifiers.size()))
    return nullptr;
  const KLObjectIdentifier &identifier = identifiers[size_t(index)];
  // The asset is fetched from the store that matches its library identifier; a missing store, like
  // a missing result or an out-of-range position, answers null.
  const KLLibraryStorePtr store =
      m_result->assetMapResult->libraryStoreGroup().libraryStore(identifier.libraryIdentifier());
  return store ? store->fetchAsset(identifier.uuid(), false) : nullptr;
}

std::optional<KLLibraryDescriptor> KLMultipleCollectionDataSource::libraryDescriptor() const
{
  return m_libraryStore->libraryDescriptor();
}

std::shared_ptr<KLAssetDataSource> KLMultipleCollectionDataSource::createCopy() const
{
  std::optional<std::vector<KLObjectIdentifier>> identifiers;
  // A loaded list is carried over, so the copy starts with the same fixed list and never loads;
  // without one, the copy loads for itself.
  if (m_result)
    identifiers = m_result->assetMapResult->assetIdentifiers();
  return std::make_shared<KLMultipleCollectionDataSource>(m_libraryStore, m_collectionDescriptors, m_sortDescriptor,
                                                          std::move(identifiers));
}

bool KLMultipleCollectionDataSource::canEditAssets(const RLIndexSet &) const
{
  // Indexes are ignored; the data source's store decides.
  return m_libraryStore->canEditAssets();
}

bool KLMultipleCollectionDataSource::canDeleteAssets() const
{
  return m_libraryStore->canDeleteAssets();
}

QVariantMap KLMultipleCollectionDataSource::debugDictionary() const
{
  QVariantMap dictionary = KLAssetDataSource::debugDictionary();
  QStringList collections;
  for (const KLObjectDescriptor &descriptor : m_collectionDescriptors)
    collections << QStringLiteral("{name: %1, uuid: %2}")
                       .arg(descriptor.name().value_or(QStringLiteral("null")), descriptor.uuid());
  dictionary.insert(QStringLiteral("collections"), collections);
  return dictionary;
}

} // namespace velmora
