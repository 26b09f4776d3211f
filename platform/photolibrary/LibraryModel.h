#pragma once

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace velmora {
class RLSqliteDatabase;
}

namespace velmora::photolibrary {

using SqliteDatabase = RLSqliteDatabase;

// One property of an entity of the object model a library's database was made from.
struct ModelProperty
{
  enum class Kind { Attribute, ToOne, ToMany };

  QString name;
  Kind kind = Kind::Attribute;
  bool transient = false;         // never stored
  bool derived = false;           // computed by the store from other values
  bool preservedOnDelete = false; // kept in the tombstone of a deleted object
  bool ordered = false;           // an ordered to-many relationship
  int attributeType = 0;
  QVariant defaultValue;   // as stored in a row (number, text, data; dates as reference seconds); null when none
  QString destination;     // relationships: the destination entity
  QString inverse;         // relationships: the inverse relationship's name, empty when there is none
  QString declaringEntity; // the entity (this one or an ancestor) that declares the property

  // The column that stores an attribute or the key of a to-one relationship.
  QString column() const { return QLatin1Char('Z') + name.toUpper(); }
};

struct ModelEntity
{
  QString name;
  QString superentity;
  QStringList subentities;
  QList<ModelProperty> properties; // every property, inherited ones included, in name order
  const ModelProperty *property(const QString &name) const;
};

// The object model stored in the library's own database (Z_MODELCACHE: a raw DEFLATE stream of a keyed archive),
// and what follows from it for persistent history: which bit of a change's column set (ACHANGE.ZCOLUMNS) stands for
// which property, and which attributes a deletion keeps as tombstones. See docs/library-format.md.
class LibraryModel
{
public:
  // Reads and decodes the model of an open database. Fails when the database keeps none or it cannot be decoded.
  static RLResult<LibraryModel> read(SqliteDatabase &db);
  // The model from the compressed cache as the database stores it.
  static RLResult<LibraryModel> fromCache(const QByteArray &compressed);
  // The model from the keyed archive itself.
  static RLResult<LibraryModel> fromArchive(const QByteArray &archive);
  // The compressed cache of a keyed archive, as the database keeps it (for libraries this layer makes).
  static RLResult<QByteArray> compressCache(const QByteArray &archive);

  const ModelEntity *entity(const QString &name) const;
  QStringList entityNames() const;

  // The slots of an entity's changed-column set in bit order. A slot is a property name; a to-one relationship to
  // an entity with sub-entities has a second slot "name#entity", one whose inverse is ordered "name#order".
  RLResult<QStringList> changeSlots(const QString &entity) const;
  // The changed-column set of an update of `entity` that changed `slots` (property names, or the extra slots
  // above): one bit per slot, most significant bit first in each byte, as many bytes as the entity's slots need.
  RLResult<QByteArray> changedColumns(const QString &entity, const QStringList &slotNames) const;
  // The slot names set in a changed-column set.
  RLResult<QStringList> changedSlots(const QString &entity, const QByteArray &columns) const;
  // The attributes a deletion of `entity` keeps, in tombstone column order (ZTOMBSTONE0, 1, ...).
  QStringList tombstoneAttributes(const QString &entity) const;
  // The property of `entity` stored in `column`, or none.
  const ModelProperty *propertyForColumn(const QString &entity, const QString &column) const;

private:
  QHash<QString, ModelEntity> m_entities;
  QHash<QString, QStringList> m_slots;
};

} // namespace velmora::photolibrary
