/*
 * Renders a fetch request as one line of text for logs, with the predicate's format (or "null"),
 * each sort key with ASC or DESC, the fetch limit and the name of the result type.
 */
#include "platform/objectgraph/NSFetchRequest.h"

namespace velmora::objectgraph {

QString NSFetchRequest::description() const
{
  QStringList sorts;
  for (const NSSortDescriptor &s : sortDescriptors)
    sorts.append(QStringLiteral("%1 %2").arg(s.key, s.ascending ? QStringLiteral("ASC") : QStringLiteral("DESC")));
  // Any result type other than the two object kinds is named as the dictionary type.
  const char *type = resultType == ResultType::ManagedObject     ? "NSManagedObjectResultType"
                     : resultType == ResultType::ManagedObjectID ? "NSManagedObjectIDResultType"
                                                                 : "NSDictionaryResultType";
  return QStringLiteral("<NSFetchRequest: entity: %1; predicate: (%2); sortDescriptors: (%3); limit: %4; type: %5>")
      .arg(entityName, predicate ? predicate->predicateFormat() : QStringLiteral("null"),
           sorts.join(QStringLiteral(", ")))
      .arg(fetchLimit)
      .arg(QLatin1String(type));
}

} // namespace velmora::objectgraph
