#include "stores/direct/KLDirectFetchResult.h"

#include "stores/direct/KLDirectStore.h"

namespace velmora {

KLDirectFetchResult::KLDirectFetchResult(objectgraph::NSFetchRequest fetchRequest,
                                         std::shared_ptr<objectgraph::NSManagedObjectContext> managedObjectContext,
                                         const std::shared_ptr<KLDirectStore> &directStore)
    : m_fetchRequest(std::move(fetchRequest)), m_context(std::move(managedObjectContext)), m_directStore(directStore)
{}

KLDirectFetchResult::~KLDirectFetchResult() = default;

qint64 KLDirectFetchResult::count() const
{
  return 0;
}

KLAssetPtr KLDirectFetchResult::assetAtIndex(qint64) const
{
  return nullptr;
}

} // namespace velmora
