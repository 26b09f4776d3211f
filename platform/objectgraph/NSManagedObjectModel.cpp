/*
 * Builds the object model of one library database by joining the entity hierarchy from
 * LibrarySchema with the property lists of the cached LibraryModel, then checking every table,
 * column and join table against what the file holds. read works in two passes. The first creates
 * each entity with its table, descendant numbers, attributes and still-unresolved relationships,
 * and indexes it by name and by number. The second, which needs the tables of both ends, fills in
 * each relationship's key, inverse or join columns. Lookups use the two indexes, which point into
 * entities owned by m_entities, and changedProperties asks the kept LibraryModel.
 */
#include "platform/objectgraph/NSManagedObjectModel.h"

#include "platform/photolibrary/LibraryModel.h"
#include "platform/photolibrary/LibrarySchema.h"

#include <QSet>

#include <algorithm>

namespace velmora::objectgraph {

using photolibrary::LibraryModel;
using photolibrary::LibrarySchema;
using photolibrary::ModelProperty;

const NSAttributeDescription *NSEntityDescription::attribute(const QString &name) const
{
  for (const NSAttributeDescription &a : attributes)
    if (a.name == name)
      return &a;
  return nullptr;
}

const NSRelationshipDescription *NSEntityDescription::relationship(const QString &name) const
{
  for (const NSRelationshipDescription &r : relationships)
    if (r.name == name)
      return &r;
  return nullptr;
}

NSEntityDescription *NSManagedObjectModel::entity(const QString &name) const
{
  return m_byName.value(name);
}

NSEntityDescription *NSManagedObjectModel::entityForNumber(int number) const
{
  return m_byNumber.value(number);
}

// Walks superentityName through m_byName, starting from the entity registered under the given
// one's name. An unknown or empty parent name ends the chain, and the seen set stops a cycle of
// parent names. An entity this model does not hold yields an empty list.
QList<NSEntityDescription *> NSManagedObjectModel::lineage(const NSEntityDescription &entity) const
{
  QList<NSEntityDescription *> out;
  QSet<const NSEntityDescription *> seen;
  for (NSEntityDescription *e = m_byName.value(entity.name); e && !seen.contains(e);
       e = m_byName.value(e->superentityName)) {
    out.append(e);
    seen.insert(e);
  }
  return out;
}

// The chain includes the entity itself, so an entity is a kind of its own name.
bool NSManagedObjectModel::isKindOf(const NSEntityDescription &entity, const QString &ancestor) const
{
  const auto chain = lineage(entity);
  return std::any_of(chain.begin(), chain.end(), [&](const NSEntityDescription *e) { return e->name == ancestor; });
}

QStringList NSManagedObjectModel::changedProperties(const QString &entity, const QByteArray &columns) const
{
  // An unreadable column set gives an empty result, not an error.
  auto named = m_cache->changedSlots(entity, columns);
  if (!named)
    return {};
  QStringList out;
  // The extra slots of a to-one (its destination's entity, its position) belong to the relationship itself.
  for (const QString &slot : std::as_const(*named)) {
    // A slot "x#y" counts as the property "x". Repeats are dropped and the first-seen order is
    // kept.
    const QString name = slot.section(QLatin1Char('#'), 0, 0);
    if (!out.contains(name))
      out.append(name);
  }
  return out;
}

namespace {

QString upper(const QString &name)
{
  return name.toUpper();
}

} // namespace

// The schema and the cached model are both read first; the first one that fails ends the read with
// its error.
RLResult<std::shared_ptr<NSManagedObjectModel>> NSManagedObjectModel::read(RLSqliteDatabase &db)
{
  auto schema = LibrarySchema::read(db);
  if (!schema)
    return RLFailure(schema.error());
  auto cached = LibraryModel::read(db);
  if (!cached)
    return RLFailure(cached.error());

  auto model = std::shared_ptr<NSManagedObjectModel>(new NSManagedObjectModel());
  // A copy is kept only for changedProperties.
  model->m_cache = std::make_shared<const LibraryModel>(*cached);
  QList<int> numbers = schema->entities().keys();
  // Entities are built in ascending number order, so m_entities and every entityNumbers list come
  // out sorted.
  std::sort(numbers.begin(), numbers.end());
  QHash<QString, QSet<QString>> tableColumns;
  // Memoises the column set of each table, so every table is queried at most once per read. An
  // empty table name gives an empty set without touching the database.
  auto columnsOf = [&](const QString &table) -> const QSet<QString> & {
    auto it = tableColumns.find(table);
    if (it == tableColumns.end()) {
      const QStringList list = table.isEmpty() ? QStringList() : db.columns(table);
      it = tableColumns.insert(table, QSet<QString>(list.begin(), list.end()));
    }
    return *it;
  };

  for (int number : numbers) {
    const auto &info = schema->entities().value(number);
    auto entity = std::make_shared<NSEntityDescription>();
    entity->name = info.name;
    entity->number = number;
    entity->superentityName = schema->entityName(info.superEntity);
    const int root = schema->rootEntity(number);
    // A root of 0 means the entity is its own root. Every entity of a hierarchy shares the root's
    // table, e.g. a root named "Asset" gives "ZASSET".
    entity->rootNumber = root ? root : number;
    const QString table = QLatin1Char('Z') + upper(schema->entityName(root ? root : number));
    // A table with no columns is taken as absent from the file, and the entity keeps an empty
    // table.
    entity->table = columnsOf(table).isEmpty() ? QString() : table;
    for (int other : numbers)
      if (schema->descendsFrom(other, number))
        entity->entityNumbers.append(other);
    // An entity the cached model does not describe gets no attributes, relationships or tombstone
    // attributes.
    if (const auto *described = cached->entity(info.name)) {
      const QSet<QString> &columns = columnsOf(entity->table);
      for (const ModelProperty &p : described->properties) {
        if (p.transient)
          continue;
        if (p.kind == ModelProperty::Kind::Attribute) {
          NSAttributeDescription a;
          a.name = p.name;
          a.attributeType = p.attributeType;
          a.preservedOnDelete = p.preservedOnDelete;
          // An attribute whose column the table lacks keeps an empty column and reads as absent.
          if (columns.contains(p.column()))
            a.column = p.column();
          entity->attributes.append(a);
        } else {
          NSRelationshipDescription r;
          r.name = p.name;
          r.destination = p.destination;
          r.inverse = p.inverse;
          r.toMany = p.kind == ModelProperty::Kind::ToMany;
          r.ordered = p.ordered;
          // Relationships are only named here; their columns are found in the second pass once
          // every entity's table is known.
          entity->relationships.append(r);
        }
      }
      entity->tombstoneAttributes = cached->tombstoneAttributes(info.name);
    }
    // The indexes hold raw pointers to heap objects owned through m_entities, so they stay valid
    // as the list grows.
    model->m_byName.insert(entity->name, entity.get());
    model->m_byNumber.insert(number, entity.get());
    model->m_entities.append(std::move(entity));
  }

  // Relationships need the tables of both ends.
  for (const auto &entity : std::as_const(model->m_entities)) {
    const photolibrary::ModelEntity *described = cached->entity(entity->name);
    if (!described)
      continue;
    for (NSRelationshipDescription &r : entity->relationships) {
      const NSEntityDescription *destination = model->entity(r.destination);
      if (!destination)
        continue;
      const ModelProperty *p = described->property(r.name);
      const photolibrary::ModelEntity *destinationModel = cached->entity(r.destination);
      const ModelProperty *inverse = destinationModel ? destinationModel->property(r.inverse) : nullptr;
      const QSet<QString> &sourceColumns = columnsOf(entity->table);
      const QSet<QString> &destinationColumns = columnsOf(destination->table);
      const QString inverseKey = inverse ? QLatin1Char('Z') + upper(inverse->name) : QString();
      // A to-one prefers its own key column in the source table, e.g. "owner" gives "ZOWNER".
      // Failing that, a to-one inverse's key column in the destination table is used. A to-one
      // never gets a join table.
      if (!r.toMany) {
        if (sourceColumns.contains(QLatin1Char('Z') + upper(r.name)))
          r.column = QLatin1Char('Z') + upper(r.name);
        else if (inverse && inverse->kind == ModelProperty::Kind::ToOne && destinationColumns.contains(inverseKey))
          r.inverseColumn = inverseKey;
        continue;
      }
      // A to-many whose inverse is a to-one is stored as that inverse's key in the destination
      // table. An ordered one also takes "Z_FOK_" plus the inverse's upper-cased name when that
      // column exists.
      if (inverse && inverse->kind == ModelProperty::Kind::ToOne) {
        if (destinationColumns.contains(inverseKey))
          r.inverseColumn = inverseKey;
        const QString order = QStringLiteral("Z_FOK_") + upper(inverse->name);
        if (r.ordered && destinationColumns.contains(order))
          r.inverseOrderColumn = order;
        continue;
      }
      // Only a many-to-many remains here, and it needs both ends' properties to name its join
      // table.
      if (!inverse || !p)
        continue;
      // A many-to-many join table is named after the side the store met first; both names are tried and the one
      // whose columns the file holds is taken.
      const auto *mine = model->entity(p->declaringEntity);
      const auto *theirs = model->entity(inverse->declaringEntity);
      if (!mine || !theirs)
        continue;
      // For example, a declaring entity numbered 5 with the relationship "albums", and an inverse
      // "assets" declared by entity 12, give the columns "Z_5ASSETS" and "Z_12ALBUMS". The tables
      // tried are "Z_5ALBUMS" first and then "Z_12ASSETS".
      const QString sourceColumn = QStringLiteral("Z_%1%2").arg(mine->number).arg(upper(inverse->name));
      const QString destinationColumn = QStringLiteral("Z_%1%2").arg(theirs->number).arg(upper(r.name));
      for (const QString &table : {QStringLiteral("Z_%1%2").arg(mine->number).arg(upper(r.name)),
                                   QStringLiteral("Z_%1%2").arg(theirs->number).arg(upper(inverse->name))}) {
        const QSet<QString> &columns = columnsOf(table);
        // A candidate table is taken only when it holds both key columns. Otherwise the
        // relationship stays unresolved.
        if (!columns.contains(sourceColumn) || !columns.contains(destinationColumn))
          continue;
        r.joinTable = table;
        r.joinSourceColumn = sourceColumn;
        r.joinDestinationColumn = destinationColumn;
        // The order column drops the leading "Z_" of the destination column, e.g. "Z_12ALBUMS"
        // gives "Z_FOK_12ALBUMS".
        const QString order = QStringLiteral("Z_FOK_") + destinationColumn.mid(2);
        if (r.ordered && columns.contains(order))
          r.joinOrderColumn = order;
        break;
      }
    }
  }
  return model;
}

} // namespace velmora::objectgraph
