#pragma once

#include "platform/objectgraph/NSPredicate.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace velmora::objectgraph {

// Orders by an attribute of the fetched entity; missing values come first in ascending order.
struct NSSortDescriptor
{
  QString key;
  bool ascending = true;
};

// What to fetch or count: the entity (with its sub-entities unless told otherwise), a predicate, an order, and
// how many rows. A batch size makes fetched-results controllers load rows a batch at a time.
class NSFetchRequest
{
public:
  enum class ResultType { ManagedObject, ManagedObjectID, Dictionary };

  NSFetchRequest() = default;
  explicit NSFetchRequest(QString entityName) : entityName(std::move(entityName)) {}

  QString entityName;
  std::shared_ptr<const NSPredicate> predicate;
  QList<NSSortDescriptor> sortDescriptors;
  int fetchLimit = 0; // 0: no limit
  int fetchOffset = 0;
  int fetchBatchSize = 0;
  bool includesSubentities = true;
  ResultType resultType = ResultType::ManagedObject;
  QStringList propertiesToFetch; // attribute names of a dictionary result; all attributes when empty

  // "<NSFetchRequest: entity: Asset; predicate: (uuid == "…"); sortDescriptors: (…); limit: 0; type: …>"
  QString description() const;
};

} // namespace velmora::objectgraph
