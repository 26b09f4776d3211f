#pragma once

#include "foundation/observation/RLObject.h"
#include "platform/objectgraph/NSManagedObjectID.h"

#include <QHash>
#include <QList>
#include <QVariant>

#include <functional>
#include <memory>

namespace velmora::objectgraph {

class NSEntityDescription;
class NSManagedObjectContext;
class NSManagedObject;
using NSManagedObjectPtr = std::shared_ptr<NSManagedObject>;

// One row of the database as an object of its context. Values are read from the row on first use (a fault fires)
// and kept until a merge of the store's history changes them; the merge announces every changed key to the
// object's observers (ordered to-many relationships with their removed and inserted positions). Every read runs
// on the context's queue. Nothing is ever written back.
class NSManagedObject : public RLObject
{
public:
  NSManagedObject(const NSEntityDescription *entity, NSManagedObjectID objectID,
                  std::weak_ptr<NSManagedObjectContext> context);
  ~NSManagedObject() override;

  const NSEntityDescription &entity() const { return *m_entity; }
  NSManagedObjectID objectID() const { return m_objectID; }
  // The context, or null once it is gone.
  std::shared_ptr<NSManagedObjectContext> managedObjectContext() const { return m_context.lock(); }
  bool isFault() const { return !m_loaded; }
  bool isDeleted() const { return m_deleted; }

  // The value of an attribute (invalid when absent), a to-one relationship (the object as a QVariant, invalid when
  // none) or a to-many relationship (a QVariantList of objects, in the relationship's order when it is ordered).
  // A key the entity does not have is undefined.
  std::optional<QVariant> valueForDefinedKey(const QString &key) const override;
  QVariant value(const QString &key) const { return valueForDefinedKey(key).value_or(QVariant()); }
  NSManagedObjectPtr toOne(const QString &key) const;
  QList<NSManagedObjectPtr> toMany(const QString &key) const;

  // The entity's bound class name, else "NSManagedObject".
  QString className() const override;
  QVariantMap debugDictionary() const override;

  // Classes by name for the binding of a model's entities (NSEntityDescription::managedObjectClassName).
  using Factory = std::function<NSManagedObjectPtr(const NSEntityDescription *, NSManagedObjectID,
                                                   std::weak_ptr<NSManagedObjectContext>)>;
  static void registerClass(const QString &className, Factory factory);
  static bool classExists(const QString &className);
  static NSManagedObjectPtr make(const NSEntityDescription *entity, NSManagedObjectID objectID,
                                 std::weak_ptr<NSManagedObjectContext> context);

private:
  friend class NSManagedObjectContext;
  bool fire() const;

  const NSEntityDescription *m_entity;
  NSManagedObjectID m_objectID;
  std::weak_ptr<NSManagedObjectContext> m_context;
  mutable bool m_loaded = false;
  bool m_deleted = false;
  mutable QList<QVariant> m_attributes;                  // by the entity's attribute index
  mutable QList<NSManagedObjectID> m_toOne;              // by the entity's relationship index
  mutable QHash<int, QList<NSManagedObjectID>> m_toMany; // loaded to-many relationships by index
};

} // namespace velmora::objectgraph
