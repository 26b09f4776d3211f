#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

namespace velmora::objectgraph {

// The identity of one row: its entity (the most specific one, Z_ENT) and its primary key. Two identifiers of the
// same row are equal; a null identifier (no entity) names nothing.
struct NSManagedObjectID
{
  int entity = 0;
  qint64 pk = 0;

  bool isNull() const { return entity == 0 || pk == 0; }
  bool operator==(const NSManagedObjectID &) const = default;
  // "x-coredata-like" text for logs: "<entity number>/p<pk>".
  QString description() const { return QStringLiteral("%1/p%2").arg(entity).arg(pk); }
};

inline size_t qHash(const NSManagedObjectID &id, size_t seed = 0)
{
  return qHashMulti(seed, id.entity, id.pk);
}

} // namespace velmora::objectgraph

Q_DECLARE_METATYPE(velmora::objectgraph::NSManagedObjectID)
