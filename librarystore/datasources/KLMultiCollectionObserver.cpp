/*
 * Keeps one store copy per library and, when observing starts, resolves the given collections
 * again by uuid in those copies. Albums get a fetch result that is observed through an inner
 * helper holding only a weak pointer back to the owner. Folders are observed directly and
 * descended recursively. During `startObserving` the albums found are gathered into a returned
 * map. Albums found later, through children inserted into a watched folder, are reported to the
 * delegate as added. Album changes are passed on unchanged, and removals are reported from the
 * child list saved before the change.
 */
#include "librarystore/datasources/KLMultiCollectionObserver.h"

#include "foundation/core/RLStringUtils.h"
#include "librarystore/collections/KLCollectionOperations.h"

#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

namespace {

QString newIdentifier()
{
  return UUIDString();
}

} // namespace

class KLMultiCollectionObserver::FetchResultObserver final : public KLLibraryObserver<KLFetchResult>
{
public:
  // Because the owner is held weakly, a change that arrives after the owner is gone is dropped
  // instead of keeping the owner alive.
  explicit FetchResultObserver(std::weak_ptr<KLMultiCollectionObserver> owner)
      : m_id(newIdentifier()), m_owner(std::move(owner))
  {}
  QString id() const override { return m_id; }
  void handleChangeNotification(const std::shared_ptr<KLFetchResult> &observee,
                                const KLFetchResultChangeDetails &changeDetails) override
  {
    if (auto owner = m_owner.lock())
      owner->fetchResultDidChange(observee, changeDetails);
  }

private:
  QString m_id;
  std::weak_ptr<KLMultiCollectionObserver> m_owner;
};

std::shared_ptr<KLMultiCollectionObserver>
KLMultiCollectionObserver::make(const std::vector<KLCollectionPtr> &collections)
{
  // The helper needs a shared pointer to its owner, which cannot exist inside the constructor, so
  // it is attached here. `observeCollection` relies on it, so instances must come from `make`.
  auto observer = std::make_shared<KLMultiCollectionObserver>(collections);
  observer->m_fetchResultObserver = std::make_shared<FetchResultObserver>(observer);
  return observer;
}

KLMultiCollectionObserver::KLMultiCollectionObserver(const std::vector<KLCollectionPtr> &collections)
    : m_id(newIdentifier())
{
  for (const KLCollectionPtr &collection : collections) {
    const KLLibraryStorePtr store = collection->libraryStore();
    // Collections without a store are skipped. The first collection of each library decides that
    // library's copy, and later collections of the same library reuse it.
    if (!store || m_libraryStores.contains(store->libraryIdentifier()))
      continue;
    const KLLibraryStorePtr copy = store->createCopy();
    m_libraryStores.insert(copy->libraryIdentifier(), copy);
  }
  // Every collection's identifier is kept, even one with no store. At start such an identifier
  // finds no store copy and is skipped.
  for (const KLCollectionPtr &collection : collections)
    m_collectionIdentifiers.push_back(KLCollectionIdentifier(*collection));
}

std::optional<std::map<KLObjectIdentifier, KLFetchResultPtr>> KLMultiCollectionObserver::startObserving()
{
  if (m_isObserving)
    return std::nullopt;
  m_isObserving = true;
  // An engaged `m_starting` switches `observeCollection` from notifying the delegate to gathering
  // into the map.
  m_starting.emplace();
  for (const KLObjectIdentifier &identifier : m_collectionIdentifiers) {
    const KLLibraryStorePtr store = m_libraryStores.value(identifier.libraryIdentifier());
    if (!store)
      continue;
    if (KLCollectionPtr collection = store->collectionForUuid(identifier.uuid()))
      observeCollection(collection);
  }
  auto found = std::move(m_starting);
  // A moved-from optional is still engaged, so it is reset explicitly. Without this, later
  // additions would be gathered instead of reported.
  m_starting.reset();
  return found;
}

void KLMultiCollectionObserver::observeCollection(const KLCollectionPtr &collection)
{
  const KLObjectIdentifier identifier = KLCollectionIdentifier(*collection);
  KLCollectionList *folder = collection->asCollectionList();
  if (!folder) {
    KLFetchResultPtr fetchResult = collection->fetchAssets(std::nullopt, std::nullopt);
    fetchResult->addObserver(m_fetchResultObserver);
    // The map holds the fetch result alive while it is observed. The same album reached twice
    // overwrites its entry.
    m_fetchResults[identifier] = fetchResult;
    if (m_starting)
      (*m_starting)[identifier] = fetchResult;
    else if (auto delegate = m_delegate.lock())
      delegate->multiCollectionObserverDidAddCollection(*this, collection, fetchResult);
    return;
  }
  // A folder met again (a cycle in a damaged library) is not descended into twice.
  if (m_collectionLists.contains(identifier))
    return;
  // The folder is recorded before its children are visited, so the cycle check above stops the
  // recursion.
  m_collectionLists[identifier] = collection;
  m_childCollections[identifier] = folder->childCollections();
  // `shared_from_this` requires the owner to be held by a shared pointer, which is another reason
  // `make` is required.
  folder->addObserver(shared_from_this());
  for (const KLCollectionPtr &child : folder->childCollections())
    observeCollection(child);
}

void KLMultiCollectionObserver::fetchResultDidChange(const KLFetchResultPtr &fetchResult,
                                                     const KLFetchResultChangeDetails &changeDetails)
{
  if (auto delegate = m_delegate.lock())
    delegate->multiCollectionObserverFetchResultDidChange(*this, fetchResult, changeDetails);
}

void KLMultiCollectionObserver::handleChangeNotification(const std::shared_ptr<KLCollectionList> &observee,
                                                         const KLFetchResultChangeDetails &changeDetails)
{
  std::optional<KLObjectIdentifier> found;
  // The observee is matched by its underlying folder pointer in a linear scan. If several entries
  // match, the last one wins.
  for (const auto &[identifier, collection] : m_collectionLists)
    if (collection->asCollectionList() == observee.get())
      found = identifier;
  if (!found)
    return;
  const KLObjectIdentifier key = *found;
  // Positions outside the lists come from a change that raced another; they are skipped, not trusted.
  if (auto old = m_childCollections.find(key); old != m_childCollections.end() && changeDetails.removedIndexes()) {
    const std::vector<KLCollectionPtr> before = old->second;
    for (const qint64 position : *changeDetails.removedIndexes())
      if (position < qint64(before.size()))
        if (auto delegate = m_delegate.lock())
          delegate->multiCollectionObserverDidRemoveCollection(*this, before[size_t(position)]);
  }
  // Inserted positions index the new list. For example, with [A, D, B, C] and inserted {1}, D is
  // observed, and because gathering has ended the delegate hears of each album found under it.
  const std::vector<KLCollectionPtr> current = observee->childCollections();
  m_childCollections[key] = current;
  if (changeDetails.insertedIndexes())
    for (const qint64 position : *changeDetails.insertedIndexes())
      if (position < qint64(current.size()))
        observeCollection(current[size_t(position)]);
}

} // namespace velmora
