#pragma once

// Script objects: proxies of another application's scripting objects, addressed by object specifiers, with the
// values fetched for them cached in named slots. What classes, properties and codes exist comes from a script
// model that a client registers once for the target application's bundle identifier.

#include "appleevents/AUObjectSpecifier.h"

#include "foundation/core/RLResult.h"
#include "foundation/observation/RLObject.h"

#include <QHash>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace velmora {

class CUAppleEventOperation;
class CUCacheAtIndexOperation;
class CUCacheCountOperation;
class CUCacheKeyPathOperation;
class CUEntityDescription;
class CUScriptObject;

} // namespace velmora

Q_DECLARE_METATYPE(std::shared_ptr<velmora::CUScriptObject>)

namespace velmora {

class CUPropertyDescription
{
public:
  QString name;
  bool isRelationship = false;
  bool isToMany = false;
  QString destinationEntityName;
  QVariantMap userInfo;

  // The code under "appleEventCode", '????' when absent.
  OSType appleEventCode() const;
  // The code under "descriptorType", '????' (no coercion) when absent.
  OSType descriptorType() const;
  bool requiresSeparateClassRetrieval() const;
  std::shared_ptr<CUEntityDescription> destinationEntity() const { return m_destination.lock(); }
  QString description() const;

private:
  friend class CUScriptModel;
  std::weak_ptr<CUEntityDescription> m_destination;
};

class CUEntityDescription
{
public:
  QString name;
  QString managedObjectClassName;
  QVariantMap userInfo;
  QList<std::shared_ptr<CUPropertyDescription>> properties;

  std::shared_ptr<CUPropertyDescription> propertyNamed(const QString &name) const;
  // The code under "objectClass", '????' when absent.
  OSType scriptObjectClass() const;
  // The target address entered at registration.
  std::shared_ptr<AUAddress> address() const;

  std::shared_ptr<AUObjectSpecifier> objectSpecifierForKeyPath(const QString &keyPath,
                                                               const AUDescriptorPtr &container) const;
  std::shared_ptr<CUPropertyDescription> propertyDescriptionForKeyPath(const QString &keyPath) const;
};

// The entities of a client's scripting classes. Its property-list form:
//   {"entities": [{"name", "className", "userInfo": {...},
//                  "properties": [{"name", "kind": "attribute" | "relationship", "destination", "toMany",
//                                  "userInfo": {...}}]}]}
class CUScriptModel
{
public:
  QList<std::shared_ptr<CUEntityDescription>> entities;

  std::shared_ptr<CUEntityDescription> entityNamed(const QString &name) const;
  // Links every relationship to its destination entity; call after building the entities by hand.
  void resolveRelationships();
  static RLResult<std::shared_ptr<CUScriptModel>> modelWithPropertyList(const QVariant &value);
};

// A script object's class name (className(), the demangled C++ name unless a class answers another) is the name
// that the model's entities use for it.
class CUScriptObject : public RLObject
{
public:
  using Factory = std::function<std::shared_ptr<CUScriptObject>(const std::shared_ptr<AUObjectSpecifier> &)>;

  explicit CUScriptObject(std::shared_ptr<AUObjectSpecifier> specifier);
  ~CUScriptObject() override;

  // Makes a class known by name so that models can name it.
  static void registerScriptObjectClass(const QString &className, Factory factory);
  static void registerScriptModel(const QString &bundleIdentifier, const std::shared_ptr<CUScriptModel> &model);
  // The class name registered for the code, or an empty string.
  static QString scriptObjectClassForObjectClass(OSType objectClass);
  static std::shared_ptr<CUScriptObject> scriptObjectWithSpecifier(const std::shared_ptr<AUObjectSpecifier> &specifier,
                                                                   OSType objectClass);
  static std::shared_ptr<CUEntityDescription> entityDescriptionForClass(const QString &className);
  static std::shared_ptr<CUPropertyDescription> propertyDescriptionForKey(const QString &className, const QString &key);

  const std::shared_ptr<AUObjectSpecifier> &specifier() const { return m_specifier; }
  void setSpecifier(std::shared_ptr<AUObjectSpecifier> specifier) { m_specifier = std::move(specifier); }

  std::shared_ptr<CUEntityDescription> entityDescription() const;
  virtual std::shared_ptr<AUAddress> address() const;
  std::shared_ptr<CUPropertyDescription> propertyDescriptionForKey(const QString &key) const;
  std::shared_ptr<AUObjectSpecifier> objectSpecifierForKeyPath(const QString &keyPath) const;

  bool isValueCachedForKeyPath(const QString &keyPath) const;
  void cacheValue(const QString &keyPath, const QVariant &value);

  // Slots by property name. A slot is cached once it holds any value (an invalid QVariant empties it).
  virtual QVariant valueForSlot(const QString &name) const;
  virtual void setValueForSlot(const QString &name, const QVariant &value);
  // Replaces one element of a slot that holds a list.
  void replaceValueInSlot(const QString &name, qsizetype index, const QVariant &value);

  AUDescriptorPtr convertToDescriptor() const { return m_specifier; }
  // The base's entries, "specifier", and every filled slot of the entity's properties.
  QVariantMap debugDictionary() const override;

  // Operations that fetch values into the slots and change properties of the object in the target application,
  // typed so that a parent runs them with performSubOperation (CUScriptObjectOperations.h declares them).
  std::shared_ptr<CUCacheKeyPathOperation> operationToCache(const QString &keyPath);
  std::shared_ptr<CUCacheCountOperation> operationToCacheCount(const QString &keyPath);
  std::shared_ptr<CUCacheAtIndexOperation> operationToCacheValue(qint64 index, const QString &key);
  // Throws RLErrorException.
  std::shared_ptr<CUAppleEventOperation> operationToSet(const QString &key, const QVariant &propertyValue);
  std::shared_ptr<CUAppleEventOperation> operationToRetrieveClasses(const QString &keyPath);

private:
  std::shared_ptr<CUScriptObject> selfObject();

  std::shared_ptr<AUObjectSpecifier> m_specifier;
  QHash<QString, QVariant> m_slots;
};

// The script object a plain value holds, or null.
std::shared_ptr<CUScriptObject> CUScriptObjectFromValue(const QVariant &value);

} // namespace velmora
