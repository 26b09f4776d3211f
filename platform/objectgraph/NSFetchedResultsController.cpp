/*
 * Keeps a fetch request's identifiers in order and makes their objects only when asked for.
 * performFetch reads the identifiers and subscribes once to the context's merges. Each merge that
 * changes the results refetches the identifiers, computes the difference with
 * NSFetchedResultsDifference, carries already-made objects over by identifier and passes the
 * changes to the delegate. Until performFetch succeeds the list is empty and objectAtIndex returns
 * null.
 */
#include "platform/objectgraph/NSFetchedResultsController.h"

#include "platform/objectgraph/NSManagedObjectContext.h"

#include <QHash>

#include <algorithm>

namespace velmora::objectgraph {

NSFetchedResultsController::NSFetchedResultsController(std::shared_ptr<NSManagedObjectContext> context,
                                                       NSFetchRequest request)
    : m_context(std::move(context)), m_request(std::move(request))
{}

NSFetchedResultsController::~NSFetchedResultsController() = default;

RLResult<> NSFetchedResultsController::performFetch()
{
  auto ids = m_context->fetchObjectIDs(m_request);
  if (!ids)
    return RLFailure(ids.error());
  m_ids = *ids;
  // Every slot is null again after a fetch, so each batch is read afresh on first use.
  m_objects = QList<NSManagedObjectPtr>(m_ids.size());
  // Subscribes only once across repeated fetches. The closure holds this, and m_observation is the
  // strong hold on the subscription, so destroying the controller ends it.
  if (!m_observation)
    m_observation = m_context->observeObjectsDidChange(
        [this](const NSObjectsDidChange &changes) { contextDidMerge(changes.updated); });
  return {};
}

NSManagedObjectPtr NSFetchedResultsController::objectAtIndex(qsizetype index)
{
  if (index < 0 || index >= m_ids.size())
    return nullptr;
  if (!m_objects[index]) {
    // Reads the whole batch that holds the index: with a batch size of 20, index 45 gives start 40
    // and end 60, or 50 when there are only 50 identifiers. Slots already made are kept.
    const qsizetype start = index - index % batchSize();
    const qsizetype end = std::min(m_ids.size(), start + batchSize());
    QList<NSManagedObjectPtr> batch;
    for (qsizetype i = start; i < end; ++i) {
      if (!m_objects[i])
        m_objects[i] = m_context->objectWithID(m_ids[i]);
      batch.append(m_objects[i]);
    }
    if (!m_context->loadFaults(batch))
      return nullptr;
  }
  return m_objects[index];
}

void NSFetchedResultsController::contextDidMerge(const QSet<NSManagedObjectID> &updated)
{
  auto ids = m_context->fetchObjectIDs(m_request);
  if (!ids)
    return; // the results stay as they were; the next merge tries again
  const QList<Change> changes = NSFetchedResultsDifference(m_ids, *ids, updated);
  if (changes.isEmpty())
    return;
  // Objects already made are carried to their new indexes by identifier; newly inserted
  // identifiers start null.
  QHash<NSManagedObjectID, NSManagedObjectPtr> kept;
  for (qsizetype i = 0; i < m_ids.size(); ++i)
    if (m_objects.value(i))
      kept.insert(m_ids[i], m_objects[i]);
  m_ids = *ids;
  m_objects = QList<NSManagedObjectPtr>(m_ids.size());
  for (qsizetype i = 0; i < m_ids.size(); ++i)
    m_objects[i] = kept.value(m_ids[i]);
  if (m_delegate)
    m_delegate(changes);
}

QList<NSFetchedResultsController::Change> NSFetchedResultsDifference(const QList<NSManagedObjectID> &before,
                                                                     const QList<NSManagedObjectID> &after,
                                                                     const QSet<NSManagedObjectID> &updated)
{
  using Change = NSFetchedResultsController::Change;
  QHash<NSManagedObjectID, qsizetype> oldIndex, newIndex;
  for (qsizetype i = 0; i < before.size(); ++i)
    oldIndex.insert(before[i], i);
  for (qsizetype i = 0; i < after.size(); ++i)
    newIndex.insert(after[i], i);
  QList<Change> changes;
  for (qsizetype i = 0; i < before.size(); ++i)
    if (!newIndex.contains(before[i]))
      changes.append(Change{Change::Type::Delete, before[i], i, -1});

  // Members kept in both, in their new order; those on the longest run of rising old indexes stayed in place.
  QList<NSManagedObjectID> common;
  for (const NSManagedObjectID &id : after)
    if (oldIndex.contains(id))
      common.append(id);
  // Longest rising run of old indexes in O(n log n): tails[k] is the position in common whose old
  // index is the smallest that ends a run of length k+1, and previous links each position to the
  // one before it in its run. Example: before A,B,C,D and after B,D,A,E give a deletion of C at 2;
  // common is B,D,A with old indexes 1,3,0; the run B,D stays, A moves from 0 to 2 and E is
  // inserted at 3.
  QList<qsizetype> tails, previous(common.size(), -1);
  for (qsizetype i = 0; i < common.size(); ++i) {
    const qsizetype value = oldIndex.value(common[i]);
    const auto at = std::lower_bound(tails.begin(), tails.end(), value,
                                     [&](qsizetype t, qsizetype v) { return oldIndex.value(common[t]) < v; });
    const qsizetype position = at - tails.begin();
    if (position > 0)
      previous[i] = tails[position - 1];
    if (at == tails.end())
      tails.append(i);
    else
      *at = i;
  }
  QSet<NSManagedObjectID> stayed;
  for (qsizetype i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = previous[i])
    stayed.insert(common[i]);

  // Updates are reported only for members that stayed; a member in updated that moved is reported
  // as a move alone.
  for (qsizetype i = 0; i < after.size(); ++i) {
    const NSManagedObjectID &id = after[i];
    if (!oldIndex.contains(id))
      changes.append(Change{Change::Type::Insert, id, -1, i});
    else if (!stayed.contains(id))
      changes.append(Change{Change::Type::Move, id, oldIndex.value(id), i});
    else if (updated.contains(id))
      changes.append(Change{Change::Type::Update, id, oldIndex.value(id), i});
  }
  return changes;
}

} // namespace velmora::objectgraph
