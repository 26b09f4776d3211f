#pragma once

// The assets of one plain album in the album's own order, as the direct store's asset objects.

#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObservationManager.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/fetch/KLLibraryObserverGroup.h"
#include "stores/direct/KLManagedObject.h"
#include "stores/direct/KLManagedObjectLock.h"

#include <memory>
#include <optional>

namespace velmora {

class KLDirectStore;

// Every member of one plain album in the album's own order, as the store's asset objects, kept current by
// observing the album's member list: each change of the list reaches the observers at once, on the thread that
// applied it (the context's). Hidden and trashed members are listed like the others.
class KLDirectAssetCollectionFetchResult : public KLFetchResult,
                                           public std::enable_shared_from_this<KLDirectAssetCollectionFetchResult>
{
public:
  // None when the album has no context.
  static std::shared_ptr<KLDirectAssetCollectionFetchResult> make(const std::shared_ptr<KLManagedAlbum> &managedAlbum,
                                                                  const std::shared_ptr<KLDirectStore> &directStore);
  // Use make(); public for std::make_shared.
  KLDirectAssetCollectionFetchResult(KLManagedObjectLock<KLManagedAlbum> managedAlbum,
                                     const std::shared_ptr<KLDirectStore> &directStore);
  ~KLDirectAssetCollectionFetchResult() override;

  const KLManagedObjectLock<KLManagedAlbum> &managedAlbum() const { return m_managedAlbum; }

  qint64 count() const override;
  // Null, with an error logged, once the store is gone, for a position outside the list, and for an entry that is
  // no asset.
  KLAssetPtr assetAtIndex(qint64 index) const override;
  void addObserver(const std::shared_ptr<Observer> &observer) override;
  void removeObserver(const QString &identifier) override;
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  QString className() const override { return QStringLiteral("KLDirectAssetCollectionFetchResult"); }

private:
  // The album's members, in order; on the album's context queue.
  QList<objectgraph::NSManagedObjectID> memberIDs() const;
  void startObservingAlbum();
  void albumWillChangeAssets();
  void albumDidChangeAssets();
  void logError(const QString &message) const;

  const KLManagedObjectLock<KLManagedAlbum> m_managedAlbum;
  const std::weak_ptr<KLDirectStore> m_directStore;
  RLSynchronized<KLLibraryObserverGroup<KLFetchResult>> m_observers;
  RLObservationManager m_observationManager;
  // The members as the observers last heard of them: count and positions are answered from here, so they always
  // agree with the changes delivered.
  RLSynchronized<QList<objectgraph::NSManagedObjectID>> m_objectIDs;
  // The members captured just before a change of the list; none otherwise. On the context's queue.
  std::optional<QList<objectgraph::NSManagedObjectID>> m_oldObjectIDs;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
};

} // namespace velmora
