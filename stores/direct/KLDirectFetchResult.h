#pragma once

// The assets a fetch request over managed assets returns, as the direct store's asset objects.

#include "foundation/core/RLSynchronized.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/fetch/KLLibraryObserverGroup.h"
#include "platform/objectgraph/NSFetchRequest.h"
#include "platform/objectgraph/NSFetchedResultsController.h"
#include "platform/objectgraph/NSManagedObjectContext.h"

#include <memory>
#include <optional>

namespace velmora {

class KLDirectStore;

// The assets a fetch request over managed assets selects, as the store's asset objects, kept current by a
// fetched-results controller over the store's context. Nothing is fetched before the first count or index; from
// then on every merge of the context that changes the results reaches the observers, on the main thread.
// Readers may call from any thread: every read runs synchronously on the context.
class KLDirectFetchResult : public KLFetchResult, public std::enable_shared_from_this<KLDirectFetchResult>
{
public:
  // Nothing is fetched until the first count or index access.
  KLDirectFetchResult(objectgraph::NSFetchRequest fetchRequest,
                      std::shared_ptr<objectgraph::NSManagedObjectContext> managedObjectContext,
                      const std::shared_ptr<KLDirectStore> &directStore);
  ~KLDirectFetchResult() override;

  const objectgraph::NSFetchRequest &fetchRequest() const { return m_fetchRequest; }
  const std::shared_ptr<objectgraph::NSManagedObjectContext> &managedObjectContext() const { return m_context; }

  // 0 when the request's fetch failed.
  qint64 count() const override;
  // Null, with an error logged, once the store is gone or for a position outside the results (a view may still
  // draw after its library closed).
  KLAssetPtr assetAtIndex(qint64 index) const override;
  void addObserver(const std::shared_ptr<Observer> &observer) override;
  void removeObserver(const QString &identifier) override;
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  QString className() const override { return QStringLiteral("KLDirectFetchResult"); }

private:
  // The controller, made and fetched at the first use. On the context's queue.
  objectgraph::NSFetchedResultsController &controller() const;
  void controllerDidChangeContent(const QList<objectgraph::NSFetchedResultsController::Change> &changes);

  const objectgraph::NSFetchRequest m_fetchRequest;
  const std::shared_ptr<objectgraph::NSManagedObjectContext> m_context;
  const std::weak_ptr<KLDirectStore> m_directStore;
  RLSynchronized<KLLibraryObserverGroup<KLFetchResult>> m_observers;
  // Touched only on the context's queue; released there too, since merges call into it.
  mutable std::shared_ptr<objectgraph::NSFetchedResultsController> m_controller;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
};

} // namespace velmora
