#pragma once

#include "foundation/core/RLError.h"

#include <QString>

namespace velmora::objectgraph {

inline const QString NSObjectGraphErrorDomain = QStringLiteral("VelmoraObjectGraphErrorDomain");

enum NSObjectGraphErrorCode : qint64 {
  NSObjectGraphErrorModel = 1,      // the database keeps no readable model, or lacks what a request needs
  NSObjectGraphErrorPredicate = 2,  // a predicate that cannot be parsed or does not fit the entity
  NSObjectGraphErrorRequest = 3,    // an entity, sort key or property the model does not have
  NSObjectGraphErrorHistory = 4,    // a token of another store, or older than the history the database keeps
  NSObjectGraphErrorNoContext = 5,  // an object whose context is gone
  NSObjectGraphErrorObjectGone = 6, // no row for an object identifier
};

inline RLError NSObjectGraphError(qint64 code, const QString &description)
{
  return RLError::errorWithDomain(NSObjectGraphErrorDomain, code, description);
}

} // namespace velmora::objectgraph
