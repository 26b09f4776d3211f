#pragma once

#include "foundation/core/RLResult.h"
#include "platform/objectgraph/NSFetchRequest.h"
#include "platform/objectgraph/NSManagedObject.h"

#include <QList>

#include <functional>
#include <memory>

namespace velmora::objectgraph {

class NSManagedObjectContext;

// The results of a fetch request, kept up to date with the context's merges. A fetch reads only the identifiers;
// objects are made and their rows read a batch at a time (the request's batch size, 20 without one) when an index
// of the batch is first asked for. After each merge that touches the results the delegate receives what changed,
// as the platform's controllers report it: deletions at old indexes, insertions at new ones, moves, and updates
// of objects that stayed. Used on the context's queue only.
class NSFetchedResultsController
{
public:
  struct Change
  {
    enum class Type { Insert, Delete, Move, Update };
    Type type = Type::Update;
    NSManagedObjectID objectID;
    qsizetype oldIndex = -1; // deletions, moves and updates
    qsizetype newIndex = -1; // insertions, moves and updates
  };
  using Delegate = std::function<void(const QList<Change> &changes)>;

  NSFetchedResultsController(std::shared_ptr<NSManagedObjectContext> context, NSFetchRequest request);
  ~NSFetchedResultsController();

  const NSFetchRequest &fetchRequest() const { return m_request; }
  RLResult<> performFetch();

  qsizetype count() const { return m_ids.size(); }
  const QList<NSManagedObjectID> &objectIDs() const { return m_ids; }
  // The object at an index, its batch read first when needed; null out of range or when the read fails.
  NSManagedObjectPtr objectAtIndex(qsizetype index);
  qsizetype indexOfObject(NSManagedObjectID objectID) const { return m_ids.indexOf(objectID); }

  // Set before or after the fetch; changes are followed from the fetch on.
  void setDelegate(Delegate delegate) { m_delegate = std::move(delegate); }

private:
  void contextDidMerge(const QSet<NSManagedObjectID> &updated);
  qsizetype batchSize() const { return m_request.fetchBatchSize > 0 ? m_request.fetchBatchSize : 20; }

  std::shared_ptr<NSManagedObjectContext> m_context;
  NSFetchRequest m_request;
  QList<NSManagedObjectID> m_ids;
  QList<NSManagedObjectPtr> m_objects; // null until the batch is read
  Delegate m_delegate;
  std::shared_ptr<void> m_observation;
};

// What changed between two orders of identifiers: deletions, insertions, moves (members outside the longest run
// that kept its order) and updates of members in `updated` that stayed.
QList<NSFetchedResultsController::Change> NSFetchedResultsDifference(const QList<NSManagedObjectID> &before,
                                                                     const QList<NSManagedObjectID> &after,
                                                                     const QSet<NSManagedObjectID> &updated);

} // namespace velmora::objectgraph
