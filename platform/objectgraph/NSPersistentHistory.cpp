/*
 * Builds the log texts of history transactions and change requests. A request without a token
 * reads as fetching from the beginning.
 */
#include "platform/objectgraph/NSPersistentHistory.h"

namespace velmora::objectgraph {

QString NSPersistentHistoryTransaction::description() const
{
  return QStringLiteral("<NSPersistentHistoryTransaction: %1 author: %2 context: %3 changes: %4>")
      .arg(transactionNumber)
      .arg(author, contextName)
      .arg(changes.size());
}

QString NSPersistentHistoryChangeRequest::description() const
{
  return QStringLiteral("<NSPersistentHistoryChangeRequest: after %1>")
      .arg(token ? token->description() : QStringLiteral("the beginning"));
}

} // namespace velmora::objectgraph
