/*
 * Gives each row of the database its object. A process-wide registry maps class names to
 * factories, and make uses the one named by the entity, or else a plain NSManagedObject. Reads
 * resolve a key by searching the entity's attributes first and then its relationships. Attributes
 * and to-one keys come from the row, read through the owning context when the object first fires,
 * while to-many identifiers are read once per relationship and kept. The context is held weakly,
 * so once it is gone reads give null, empty or invalid values.
 */
#include "platform/objectgraph/NSManagedObject.h"

#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/objectgraph/NSManagedObjectModel.h"

#include <QMutex>

namespace velmora::objectgraph {

namespace {

struct ClassRegistry
{
  QMutex mutex;
  QHash<QString, NSManagedObject::Factory> factories;
};

ClassRegistry &classRegistry()
{
  // Allocated on first use and never deleted, so registration and lookup keep working during
  // static initialization and at shutdown, in any order.
  static auto *registry = new ClassRegistry();
  return *registry;
}

// Linear search by name; the first match wins, and -1 means the entity has no such attribute.
qsizetype indexOfAttribute(const NSEntityDescription &entity, const QString &key)
{
  for (qsizetype i = 0; i < entity.attributes.size(); ++i)
    if (entity.attributes[i].name == key)
      return i;
  return -1;
}

qsizetype indexOfRelationship(const NSEntityDescription &entity, const QString &key)
{
  for (qsizetype i = 0; i < entity.relationships.size(); ++i)
    if (entity.relationships[i].name == key)
      return i;
  return -1;
}

} // namespace

NSManagedObject::NSManagedObject(const NSEntityDescription *entity, NSManagedObjectID objectID,
                                 std::weak_ptr<NSManagedObjectContext> context)
    : m_entity(entity), m_objectID(objectID), m_context(std::move(context))
{}

NSManagedObject::~NSManagedObject() = default;

void NSManagedObject::registerClass(const QString &className, Factory factory)
{
  ClassRegistry &registry = classRegistry();
  QMutexLocker lock(&registry.mutex);
  registry.factories.insert(className, std::move(factory));
}

bool NSManagedObject::classExists(const QString &className)
{
  ClassRegistry &registry = classRegistry();
  QMutexLocker lock(&registry.mutex);
  return registry.factories.contains(className);
}

NSManagedObjectPtr NSManagedObject::make(const NSEntityDescription *entity, NSManagedObjectID objectID,
                                         std::weak_ptr<NSManagedObjectContext> context)
{
  Factory factory;
  // No class name, or a name that no factory was registered under, gives a plain NSManagedObject.
  if (!entity->managedObjectClassName.isEmpty()) {
    ClassRegistry &registry = classRegistry();
    QMutexLocker lock(&registry.mutex);
    factory = registry.factories.value(entity->managedObjectClassName);
  }
  if (factory)
    return factory(entity, objectID, std::move(context));
  return std::make_shared<NSManagedObject>(entity, objectID, std::move(context));
}

QString NSManagedObject::className() const
{
  return m_entity->managedObjectClassName.isEmpty() ? QStringLiteral("NSManagedObject")
                                                    : m_entity->managedObjectClassName;
}

QVariantMap NSManagedObject::debugDictionary() const
{
  QVariantMap d = RLObject::debugDictionary();
  d.insert(QStringLiteral("entity"), m_entity->name);
  d.insert(QStringLiteral("objectID"), m_objectID.description());
  return d;
}

bool NSManagedObject::fire() const
{
  if (m_loaded)
    return true;
  auto context = m_context.lock();
  if (!context)
    return false;
  // loadRow succeeds without loading anything when the row is gone, so m_loaded decides the
  // answer.
  return bool(context->loadRow(const_cast<NSManagedObject &>(*this))) && m_loaded;
}

std::optional<QVariant> NSManagedObject::valueForDefinedKey(const QString &key) const
{
  if (const qsizetype a = indexOfAttribute(*m_entity, key); a >= 0) {
    // A row that cannot be read gives an invalid value, not an undefined key.
    if (!fire())
      return QVariant();
    return m_attributes.value(a);
  }
  const qsizetype r = indexOfRelationship(*m_entity, key);
  if (r < 0)
    return RLObject::valueForDefinedKey(key);
  if (m_entity->relationships[r].toMany) {
    QVariantList list;
    for (const NSManagedObjectPtr &object : toMany(key))
      list.append(object->toVariant());
    return QVariant(list);
  }
  const NSManagedObjectPtr object = toOne(key);
  return object ? object->toVariant() : QVariant();
}

NSManagedObjectPtr NSManagedObject::toOne(const QString &key) const
{
  const qsizetype r = indexOfRelationship(*m_entity, key);
  auto context = m_context.lock();
  if (r < 0 || m_entity->relationships[r].toMany || !context || !fire())
    return nullptr;
  NSManagedObjectID id = m_toOne.value(r);
  // A to-one with no stored key but an inverse column keeps its key on the other side; the first
  // row found through that column answers.
  if (id.pk == 0 && !m_entity->relationships[r].inverseColumn.isEmpty()) {
    auto found = context->loadToMany(*this, int(r));
    if (found && !found->isEmpty())
      id = found->first();
  }
  return id.pk ? context->objectWithID(id) : nullptr;
}

QList<NSManagedObjectPtr> NSManagedObject::toMany(const QString &key) const
{
  const qsizetype r = indexOfRelationship(*m_entity, key);
  auto context = m_context.lock();
  if (r < 0 || !m_entity->relationships[r].toMany || !context)
    return {};
  // A read is kept only when it succeeds, so a failed one is tried again on the next call;
  // identifiers that no longer map to an object are left out.
  auto it = m_toMany.find(int(r));
  if (it == m_toMany.end()) {
    auto loaded = context->loadToMany(*this, int(r));
    if (!loaded)
      return {};
    it = m_toMany.insert(int(r), *loaded);
  }
  QList<NSManagedObjectPtr> out;
  out.reserve(it->size());
  for (const NSManagedObjectID &id : std::as_const(*it))
    if (auto object = context->objectWithID(id))
      out.append(object);
  return out;
}

} // namespace velmora::objectgraph
