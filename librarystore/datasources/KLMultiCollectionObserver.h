#pragma once

// Watches albums and folders (at any depth, possibly of several libraries) on copies of their stores and tells one
// delegate which albums it watches, which collections leave a watched folder and how a watched album changed.

#include "librarystore/fetch/KLFetchResult.h"

#include <QHash>

#include <map>

namespace velmora {

class KLCollectionList;
class KLMultiCollectionObserver;

class KLMultiCollectionObserverDelegate
{
public:
  virtual ~KLMultiCollectionObserverDelegate() = default;
  virtual void multiCollectionObserverDidAddCollection(KLMultiCollectionObserver &observer,
                                                       const KLCollectionPtr &collection,
                                                       const KLFetchResultPtr &fetchResult) = 0;
  virtual void multiCollectionObserverDidRemoveCollection(KLMultiCollectionObserver &observer,
                                                          const KLCollectionPtr &collection) = 0;
  // Positions are those of the album's own fetch result.
  virtual void multiCollectionObserverFetchResultDidChange(KLMultiCollectionObserver &observer,
                                                           const KLFetchResultPtr &fetchResult,
                                                           const KLFetchResultChangeDetails &changeDetails) = 0;
};

// Made with `make` (it registers itself weakly with folders). Collections leaving a watched folder are reported
// but stay watched. Nothing here locks: reports arrive on the thread that delivers the change.
class KLMultiCollectionObserver final : public KLLibraryObserver<KLCollectionList>,
                                        public std::enable_shared_from_this<KLMultiCollectionObserver>
{
public:
  static std::shared_ptr<KLMultiCollectionObserver> make(const std::vector<KLCollectionPtr> &collections);
  explicit KLMultiCollectionObserver(const std::vector<KLCollectionPtr> &collections);

  QString id() const override { return m_id; }
  const QHash<QString, KLLibraryStorePtr> &libraryStores() const { return m_libraryStores; }
  const std::vector<KLObjectIdentifier> &collectionIdentifiers() const { return m_collectionIdentifiers; }
  std::shared_ptr<KLMultiCollectionObserverDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(const std::shared_ptr<KLMultiCollectionObserverDelegate> &delegate) { m_delegate = delegate; }
  bool isObserving() const { return m_isObserving; }

  // The fetch result of every album found, by album identifier; none when already started. The delegate is not
  // told of the albums found here.
  std::optional<std::map<KLObjectIdentifier, KLFetchResultPtr>> startObserving();
  void fetchResultDidChange(const KLFetchResultPtr &fetchResult, const KLFetchResultChangeDetails &changeDetails);
  // A watched folder's child list changed.
  void handleChangeNotification(const std::shared_ptr<KLCollectionList> &observee,
                                const KLFetchResultChangeDetails &changeDetails) override;

private:
  class FetchResultObserver;
  void observeCollection(const KLCollectionPtr &collection);

  QHash<QString, KLLibraryStorePtr> m_libraryStores;
  std::vector<KLObjectIdentifier> m_collectionIdentifiers;
  QString m_id;
  std::weak_ptr<KLMultiCollectionObserverDelegate> m_delegate;
  bool m_isObserving = false;
  std::map<KLObjectIdentifier, KLCollectionPtr> m_collectionLists;
  std::map<KLObjectIdentifier, std::vector<KLCollectionPtr>> m_childCollections;
  std::map<KLObjectIdentifier, KLFetchResultPtr> m_fetchResults;
  std::shared_ptr<FetchResultObserver> m_fetchResultObserver;
  // While startObserving runs: the albums found, kept here instead of being told to the delegate.
  std::optional<std::map<KLObjectIdentifier, KLFetchResultPtr>> m_starting;
};

} // namespace velmora
