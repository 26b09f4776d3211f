#pragma once

#include "foundation/core/RLResult.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace velmora {
class RLSqliteDatabase;
}

namespace velmora::photolibrary {
class LibraryModel;
}

namespace velmora::objectgraph {

// An attribute with the column that stores it. A column the database's tables lack (a property of a newer model
// read against an older file, or one the model keeps elsewhere) leaves `column` empty: the value reads as absent.
struct NSAttributeDescription
{
  QString name;
  QString column;
  int attributeType = 0;
  bool preservedOnDelete = false;
};

// A relationship and how its rows are found. A to-one is a key column of the source table (`column`), or, when the
// source keeps none, the inverse's key column in the destination table (`inverseColumn`). A to-many is either a
// join table (many-to-many) or the inverse's key column in the destination table, with its ordering column when
// the relationship is ordered. Anything the database lacks is left empty and reads as absent.
struct NSRelationshipDescription
{
  QString name;
  QString destination;
  QString inverse;
  bool toMany = false;
  bool ordered = false;

  QString column;             // to-one: the destination's Z_PK in the source table
  QString inverseColumn;      // the source's Z_PK in the destination table
  QString inverseOrderColumn; // position of each destination row in the source's order

  QString joinTable;
  QString joinSourceColumn;      // the source's Z_PK in the join table
  QString joinDestinationColumn; // the destination's Z_PK in the join table
  QString joinOrderColumn;       // position of the destination in the source's order

  bool isResolved() const { return !column.isEmpty() || !inverseColumn.isEmpty() || !joinTable.isEmpty(); }
};

class NSEntityDescription
{
public:
  QString name;
  int number = 0;                                 // Z_ENT
  int rootNumber = 0;                             // the root of its hierarchy: rows are unique by root and Z_PK
  QString superentityName;                        // empty for a root entity
  QString table;                                  // the root entity's table, which every row of the hierarchy lives in
  QList<int> entityNumbers;                       // this entity and its descendants: the Z_ENT values its fetches match
  QList<NSAttributeDescription> attributes;       // in name order, inherited ones included
  QList<NSRelationshipDescription> relationships; // in name order, inherited ones included
  // The name of the class whose objects represent the entity's rows; bound by the client, empty by default.
  QString managedObjectClassName;

  const NSAttributeDescription *attribute(const QString &name) const;
  const NSRelationshipDescription *relationship(const QString &name) const;
  // Attributes a deletion keeps, in tombstone column order.
  QStringList tombstoneAttributes;
};

// The object model of one library database, read from the database itself: entity numbers, names and parents from
// Z_PRIMARYKEY, properties from the model the database caches (Z_MODELCACHE), tables, columns and join tables from
// what the file actually holds. Nothing depends on a list of known versions.
class NSManagedObjectModel
{
public:
  static RLResult<std::shared_ptr<NSManagedObjectModel>> read(RLSqliteDatabase &db);

  // Entities in Z_PRIMARYKEY order (by entity number).
  const QList<std::shared_ptr<NSEntityDescription>> &entities() const { return m_entities; }
  NSEntityDescription *entity(const QString &name) const;
  NSEntityDescription *entityForNumber(int number) const;
  // The entity and its super-entities, nearest first.
  QList<NSEntityDescription *> lineage(const NSEntityDescription &entity) const;
  bool isKindOf(const NSEntityDescription &entity, const QString &ancestor) const;
  // The properties named in a history change's column set (ACHANGE.ZCOLUMNS) of an entity; empty when unreadable.
  QStringList changedProperties(const QString &entity, const QByteArray &columns) const;

private:
  std::shared_ptr<const photolibrary::LibraryModel> m_cache;
  QList<std::shared_ptr<NSEntityDescription>> m_entities;
  QHash<QString, NSEntityDescription *> m_byName;
  QHash<int, NSEntityDescription *> m_byNumber;
};

} // namespace velmora::objectgraph
