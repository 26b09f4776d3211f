#pragma once

// The assets a fetch request over managed assets returns, as the direct store's asset objects.

#include "foundation/core/RLSynchronized.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "platform/objectgraph/NSFetchRequest.h"
#include "platform/objectgraph/NSManagedObjectContext.h"

#include <memory>

namespace velmora {

class KLDirectStore;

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

  qint64 count() const override;
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  QString className() const override { return QStringLiteral("KLDirectFetchResult"); }

private:
  const objectgraph::NSFetchRequest m_fetchRequest;
  const std::shared_ptr<objectgraph::NSManagedObjectContext> m_context;
  const std::weak_ptr<KLDirectStore> m_directStore;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
};

} // namespace velmora
