/*
 * Wraps a fetch request over a managed object context and builds its results controller lazily, on
 * the context's queue, the first time it is used. count and assetAtIndex read through that
 * controller inside performAndWait. The controller's delegate holds only a weak reference to this
 * result; it turns insert, delete and move changes into a collection difference. It then posts the
 * details to the main thread, where a snapshot of the observer group is notified.
 */
#include "stores/direct/KLDirectFetchResult.h"

#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/runtime/RLMainThread.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "stores/direct/KLDirectAsset.h"
#include "stores/direct/KLDirectStore.h"
#include "stores/direct/KLManagedObject.h"

namespace velmora {

using objectgraph::NSFetchedResultsController;
using objectgraph::NSManagedObjectID;

KLDirectFetchResult::KLDirectFetchResult(objectgraph::NSFetchRequest fetchRequest,
                                         std::shared_ptr<objectgraph::NSManagedObjectContext> managedObjectContext,
                                         const std::shared_ptr<KLDirectStore> &directStore)
    : m_fetchRequest(std::move(fetchRequest)), m_context(std::move(managedObjectContext)), m_directStore(directStore)
{}

KLDirectFetchResult::~KLDirectFetchResult()
{
  // A merge running now (even the one whose observer released this result) may still call the controller: it
  // goes on the context's queue, after that merge.
  if (m_controller && m_context)
    m_context->perform([controller = std::move(m_controller)] {});
}

// Every caller runs this on the context's queue; nothing else guards the lazy creation of
// m_controller.
NSFetchedResultsController &KLDirectFetchResult::controller() const
{
  if (!m_controller) {
    m_controller = std::make_shared<NSFetchedResultsController>(m_context, m_fetchRequest);
    // Weak, because this result owns the controller, and a strong capture would keep both alive.
    std::weak_ptr<const KLDirectFetchResult> weakSelf = weak_from_this();
    m_controller->setDelegate([weakSelf](const QList<NSFetchedResultsController::Change> &changes) {
      if (auto self = std::const_pointer_cast<KLDirectFetchResult>(weakSelf.lock()))
        self->controllerDidChangeContent(changes);
    });
    // A failed fetch leaves the controller empty: the result counts 0 and follows later merges.
    if (auto fetched = m_controller->performFetch(); !fetched)
      if (const auto log = logger())
        log->logDebugString(QStringLiteral("Fetch of %1 failed: %2")
                                .arg(m_fetchRequest.description(), fetched.error().localizedDescription()));
  }
  return *m_controller;
}

qint64 KLDirectFetchResult::count() const
{
  qint64 count = 0;
  // Blocks until the context's queue has answered.
  m_context->performAndWait([&] { count = controller().count(); });
  return count;
}

KLAssetPtr KLDirectFetchResult::assetAtIndex(qint64 index) const
{
  std::shared_ptr<KLManagedAsset> managedAsset;
  qint64 count = 0;
  // Count and lookup share one block, so the count logged on a miss is the one the lookup saw.
  m_context->performAndWait([&] {
    count = controller().count();
    managedAsset = std::dynamic_pointer_cast<KLManagedAsset>(controller().objectAtIndex(index));
  });
  const std::shared_ptr<KLDirectStore> store = m_directStore.lock();
  if (!store || !managedAsset) {
    // A view may still draw after its library closed or its list shrank: nothing at the position, no abort.
    const std::shared_ptr<RLLogger> log = logger() ? logger() : RLLogManager::defaultManager().generalLogger();
    log->logErrorString(
        !store ? QStringLiteral("Tried to access asset at %1 after the direct store was released").arg(index)
               : QStringLiteral("Tried to access asset at %1 of %2").arg(index).arg(count));
    return nullptr;
  }
  // The asset is built from the managed asset through the store, held strongly for the length of
  // the call.
  return store->perform(
      [&](objectgraph::NSManagedObjectContext &) -> KLAssetPtr { return store->directAsset(managedAsset); });
}

void KLDirectFetchResult::addObserver(const std::shared_ptr<Observer> &observer)
{
  // A null observer is ignored.
  if (observer)
    m_observers.write([&](KLLibraryObserverGroup<KLFetchResult> &group) { group.addObserver(observer); });
}

void KLDirectFetchResult::removeObserver(const QString &identifier)
{
  m_observers.write([&](KLLibraryObserverGroup<KLFetchResult> &group) { group.removeObserver(identifier); });
}

void KLDirectFetchResult::controllerDidChangeContent(const QList<NSFetchedResultsController::Change> &changes)
{
  // Updates of members that stayed are not part of the list's difference.
  using Difference = RLCollectionDifference<NSManagedObjectID>;
  std::vector<Difference::Change> removals, insertions;
  // A move becomes a removal at its old index and an insertion at its new one: a move from 2 to 0
  // gives removal 2 and insertion 0.
  for (const NSFetchedResultsController::Change &change : changes) {
    using Type = NSFetchedResultsController::Change::Type;
    if (change.type == Type::Delete || change.type == Type::Move)
      removals.push_back({change.oldIndex, change.objectID, std::nullopt});
    if (change.type == Type::Insert || change.type == Type::Move)
      insertions.push_back({change.newIndex, change.objectID, std::nullopt});
  }
  // A batch of updates alone notifies no one.
  if (removals.empty() && insertions.empty())
    return;
  const KLFetchResultChangeDetails details =
      KLFetchResultChangeDetails::fromDifference(Difference(std::move(removals), std::move(insertions)));
  std::weak_ptr<KLDirectFetchResult> weakSelf = weak_from_this();
  // If the result is released before the main thread runs the block, the notification is dropped.
  RLPostToMainThread([weakSelf, details] {
    const auto self = weakSelf.lock();
    if (!self)
      return;
    // Observers are notified from a copy, so adding or removing one during notification leaves the
    // group being walked unchanged.
    KLLibraryObserverGroup<KLFetchResult> observers = self->m_observers.get();
    observers.notifyObservers(self, details);
  });
}

} // namespace velmora
