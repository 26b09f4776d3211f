/*
 * Reads a script model (entities, each with attributes and relationships) from a property list,
 * and resolves each relationship to its destination entity by name. A process-wide registry maps
 * class names to factories and to entities, and four-char object-class codes to class names.
 * Register a class's factory before any model that names it, because registerScriptModel skips
 * entities whose class has no factory. Script objects wrap an object specifier. They walk dotted
 * key paths through the entities to build nested specifiers, and they cache fetched values per key
 * in slots, which are filled and checked along the same paths.
 */
#include "appleevents/CUScriptObject.h"

#include "foundation/core/RLStringUtils.h"
#include "foundation/core/RLSynchronized.h"

namespace velmora {

namespace {

// The part before the first dot, or the whole path when it has none: "albums.name" gives "albums".
QString firstComponent(const QString &keyPath)
{
  const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
  return dot < 0 ? keyPath : keyPath.left(dot);
}

// The rest after the first "."; a null string when there is none.
QString restOfKeyPath(const QString &keyPath)
{
  const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
  // "albums.name" gives "name". Callers test the result with isEmpty, so the absence of a rest and
  // an empty rest are treated alike.
  return dot < 0 ? QString() : keyPath.mid(dot + 1);
}

OSType codeFromUserInfo(const QVariantMap &userInfo, const QString &key)
{
  const QVariant value = userInfo.value(key);
  // An absent key yields typeUnknownCode; any present value is passed through fourCharCode.
  return value.isValid() ? fourCharCode(value.toString()) : AE::typeUnknownCode;
}

// The registry's tables: factories keyed by class name, entities keyed by managed object class
// name, and class names keyed by object-class code.
struct Classes
{
  QHash<QString, CUScriptObject::Factory> factories;
  QHash<QString, std::shared_ptr<CUEntityDescription>> entities;
  QHash<OSType, QString> classesByCode;
  QList<std::shared_ptr<CUScriptModel>> models; // keeps the entities' destinations alive
};

using ClassRegistry = RLSynchronized<Classes>;

ClassRegistry &classRegistry()
{
  // Created on first use and never deleted, so the registry stays usable for as long as the
  // process runs.
  static ClassRegistry *shared = new ClassRegistry;
  return *shared;
}

QVariantList asList(const QVariant &value)
{
  // A list is passed through as it is; any other value, an invalid one included, becomes a list of
  // one element.
  if (value.metaType().id() == QMetaType::QVariantList)
    return value.toList();
  return QVariantList{value};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Model

OSType CUPropertyDescription::appleEventCode() const
{
  return codeFromUserInfo(userInfo, QStringLiteral("appleEventCode"));
}

OSType CUPropertyDescription::descriptorType() const
{
  return codeFromUserInfo(userInfo, QStringLiteral("descriptorType"));
}

bool CUPropertyDescription::requiresSeparateClassRetrieval() const
{
  return userInfo.value(QStringLiteral("requiresSeparateClassRetrieval")).toBool();
}

QString CUPropertyDescription::description() const
{
  // For example "(relationship), name albums, isToMany YES, destination Album".
  return QStringLiteral("(%1), name %2, isToMany %3, destination %4")
      .arg(isRelationship ? QStringLiteral("relationship") : QStringLiteral("attribute"), name,
           isToMany ? QStringLiteral("YES") : QStringLiteral("NO"), destinationEntityName);
}

std::shared_ptr<CUPropertyDescription> CUEntityDescription::propertyNamed(const QString &propertyName) const
{
  // The first property with the name wins, in declaration order; a later property with the same
  // name is never returned.
  for (const auto &property : properties)
    if (property->name == propertyName)
      return property;
  return nullptr;
}

OSType CUEntityDescription::scriptObjectClass() const
{
  return codeFromUserInfo(userInfo, QStringLiteral("objectClass"));
}

std::shared_ptr<AUAddress> CUEntityDescription::address() const
{
  return AUCast<AUAddress>(userInfo.value(QStringLiteral("address")).value<AUDescriptorPtr>());
}

std::shared_ptr<AUObjectSpecifier>
CUEntityDescription::objectSpecifierForKeyPath(const QString &keyPath, const AUDescriptorPtr &container) const
{
  const QString first = firstComponent(keyPath);
  const QString rest = restOfKeyPath(keyPath);
  auto property = propertyNamed(first);
  if (!property)
    return nullptr;
  if (property->isRelationship) {
    auto destination = property->destinationEntity();
    // A relationship whose destination did not resolve yields no specifier.
    if (!destination)
      return nullptr;
    const OSType cls = destination->scriptObjectClass();
    // A to-many relationship becomes "every object of the destination class" in the container. A
    // to-one relationship becomes a property specifier that uses the destination's class code.
    auto specifier = property->isToMany ? AUObjectSpecifier::ordinalSpecifierWithContainer(container, cls, AE::kAEAll)
                                        : AUObjectSpecifier::propertySpecifierWithContainer(container, cls);
    if (!rest.isEmpty())
      return destination->objectSpecifierForKeyPath(rest, specifier);
    return specifier;
  }
  // An attribute ends the walk: any rest of the path after it is ignored.
  return AUObjectSpecifier::propertySpecifierWithContainer(container, property->appleEventCode());
}

std::shared_ptr<CUPropertyDescription> CUEntityDescription::propertyDescriptionForKeyPath(const QString &keyPath) const
{
  auto property = propertyNamed(firstComponent(keyPath));
  if (!property)
    return nullptr;
  const QString rest = restOfKeyPath(keyPath);
  if (rest.isEmpty())
    return property;
  // Attributes are given no destination by resolveRelationships, so a path that continues past an
  // attribute yields null.
  auto destination = property->destinationEntity();
  return destination ? destination->propertyDescriptionForKeyPath(rest) : nullptr;
}

std::shared_ptr<CUEntityDescription> CUScriptModel::entityNamed(const QString &entityName) const
{
  for (const auto &entity : entities)
    if (entity->name == entityName)
      return entity;
  return nullptr;
}

void CUScriptModel::resolveRelationships()
{
  // This runs only once every entity has been read, so a relationship may name an entity that is
  // declared after it. An unknown name leaves the destination null.
  for (const auto &entity : entities)
    for (const auto &property : entity->properties)
      if (property->isRelationship)
        property->m_destination = entityNamed(property->destinationEntityName);
}

RLResult<std::shared_ptr<CUScriptModel>> CUScriptModel::modelWithPropertyList(const QVariant &value)
{
  auto model = std::make_shared<CUScriptModel>();
  // A missing or non-map value gives an empty list, and so a model with no entities rather than a
  // failure.
  const QVariantList entities = value.toMap().value(QStringLiteral("entities")).toList();
  for (const QVariant &entityValue : entities) {
    const QVariantMap entityMap = entityValue.toMap();
    auto entity = std::make_shared<CUEntityDescription>();
    entity->name = entityMap.value(QStringLiteral("name")).toString();
    entity->managedObjectClassName = entityMap.value(QStringLiteral("className")).toString();
    entity->userInfo = entityMap.value(QStringLiteral("userInfo")).toMap();
    for (const QVariant &propertyValue : entityMap.value(QStringLiteral("properties")).toList()) {
      const QVariantMap propertyMap = propertyValue.toMap();
      auto property = std::make_shared<CUPropertyDescription>();
      property->name = propertyMap.value(QStringLiteral("name")).toString();
      // Any kind other than "relationship", a missing one included, makes an attribute.
      property->isRelationship = propertyMap.value(QStringLiteral("kind")).toString() == QLatin1String("relationship");
      property->isToMany = propertyMap.value(QStringLiteral("toMany")).toBool();
      property->destinationEntityName = propertyMap.value(QStringLiteral("destination")).toString();
      property->userInfo = propertyMap.value(QStringLiteral("userInfo")).toMap();
      // The first nameless property fails the whole model. Properties are checked before their
      // entity's name, so their error is the one reported.
      if (property->name.isEmpty())
        return RLFailure(RLError(
            NSCocoaErrorDomain, 3840,
            {{NSLocalizedDescriptionKey, QStringLiteral("A property of entity %1 has no name").arg(entity->name)}}));
      entity->properties.append(property);
    }
    if (entity->name.isEmpty())
      return RLFailure(
          RLError(NSCocoaErrorDomain, 3840, {{NSLocalizedDescriptionKey, QStringLiteral("An entity has no name")}}));
    model->entities.append(entity);
  }
  model->resolveRelationships();
  return model;
}

// ---------------------------------------------------------------------------------------------------------------
// Registry

void CUScriptObject::registerScriptObjectClass(const QString &className, Factory factory)
{
  // A second registration under the same class name replaces the first factory.
  classRegistry().write([&](Classes &registry) { registry.factories.insert(className, std::move(factory)); });
}

void CUScriptObject::registerScriptModel(const QString &bundleIdentifier, const std::shared_ptr<CUScriptModel> &model)
{
  if (!model)
    return;
  const auto address = AUAddress::addressWithBundleIdentifier(bundleIdentifier);
  classRegistry().write([&](Classes &registry) {
    registry.models.append(model);
    for (const auto &entity : model->entities) {
      // An entity naming no known class, or without a code, has no class to stand for it and is left out.
      if (!registry.factories.contains(entity->managedObjectClassName) &&
          entity->managedObjectClassName != QLatin1String("CUScriptObject"))
        continue;
      if (!entity->userInfo.contains(QStringLiteral("objectClass")))
        continue;
      // A later model with the same class name or code replaces the earlier entries.
      registry.entities.insert(entity->managedObjectClassName, entity);
      QVariantMap info = entity->userInfo;
      registry.classesByCode.insert(fourCharCode(info.value(QStringLiteral("objectClass")).toString()),
                                    entity->managedObjectClassName);
      // The entity is changed in place, and it is shared with its model: from here on its
      // address() returns the address of the bundle identifier.
      info.insert(QStringLiteral("address"), QVariant::fromValue(AUDescriptorPtr(address)));
      entity->userInfo = info;
    }
  });
}

QString CUScriptObject::scriptObjectClassForObjectClass(OSType objectClass)
{
  // An unknown code gives an empty string.
  return classRegistry().read([&](const Classes &registry) { return registry.classesByCode.value(objectClass); });
}

std::shared_ptr<CUScriptObject>
CUScriptObject::scriptObjectWithSpecifier(const std::shared_ptr<AUObjectSpecifier> &specifier, OSType objectClass)
{
  const Factory factory = classRegistry().read(
      [&](const Classes &registry) { return registry.factories.value(registry.classesByCode.value(objectClass)); });
  if (factory)
    if (auto object = factory(specifier))
      return object;
  // The fallback when no factory is found or the factory returns null.
  return std::make_shared<CUScriptObject>(specifier);
}

std::shared_ptr<CUEntityDescription> CUScriptObject::entityDescriptionForClass(const QString &className)
{
  return classRegistry().read([&](const Classes &registry) { return registry.entities.value(className); });
}

std::shared_ptr<CUPropertyDescription> CUScriptObject::propertyDescriptionForKey(const QString &className,
                                                                                 const QString &key)
{
  auto entity = entityDescriptionForClass(className);
  return entity ? entity->propertyNamed(key) : nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Instances

CUScriptObject::CUScriptObject(std::shared_ptr<AUObjectSpecifier> specifier) : m_specifier(std::move(specifier))
{}

CUScriptObject::~CUScriptObject() = default;

std::shared_ptr<CUEntityDescription> CUScriptObject::entityDescription() const
{
  // Every instance lookup below goes through this. A class without a registered entity makes them
  // yield null.
  return entityDescriptionForClass(className());
}

std::shared_ptr<AUAddress> CUScriptObject::address() const
{
  auto entity = entityDescription();
  return entity ? entity->address() : nullptr;
}

std::shared_ptr<CUPropertyDescription> CUScriptObject::propertyDescriptionForKey(const QString &key) const
{
  auto entity = entityDescription();
  return entity ? entity->propertyNamed(key) : nullptr;
}

std::shared_ptr<AUObjectSpecifier> CUScriptObject::objectSpecifierForKeyPath(const QString &keyPath) const
{
  auto entity = entityDescription();
  return entity ? entity->objectSpecifierForKeyPath(keyPath, m_specifier) : nullptr;
}

QVariant CUScriptObject::valueForSlot(const QString &name) const
{
  return m_slots.value(name);
}

void CUScriptObject::setValueForSlot(const QString &name, const QVariant &value)
{
  // An invalid value clears the slot, so the key counts as not cached.
  if (value.isValid())
    m_slots.insert(name, value);
  else
    m_slots.remove(name);
}

void CUScriptObject::replaceValueInSlot(const QString &name, qsizetype index, const QVariant &value)
{
  QVariantList list = valueForSlot(name).toList();
  // An index out of range does nothing, as does a slot that holds no list (toList then gives an
  // empty list).
  if (index < 0 || index >= list.size())
    return;
  list[index] = value;
  setValueForSlot(name, list);
}

bool CUScriptObject::isValueCachedForKeyPath(const QString &keyPath) const
{
  const QVariant value = valueForSlot(firstComponent(keyPath));
  if (!value.isValid())
    return false;
  const QString rest = restOfKeyPath(keyPath);
  if (rest.isEmpty())
    return true;
  // For "albums.name", every element of the albums slot must either be no script object or have
  // "name" cached. A single null object makes the path uncached.
  for (const QVariant &element : asList(value)) {
    if (AUIsNullObject(element))
      return false;
    if (auto object = CUScriptObjectFromValue(element); object && !object->isValueCachedForKeyPath(rest))
      return false;
  }
  return true;
}

void CUScriptObject::cacheValue(const QString &keyPath, const QVariant &value)
{
  const QString first = firstComponent(keyPath);
  const QString rest = restOfKeyPath(keyPath);
  auto property = propertyDescriptionForKey(first);
  if (rest.isEmpty()) {
    // A single-component path is stored even when no property of that name is described.
    setValueForSlot(first, value);
    return;
  }
  const QVariant cached = valueForSlot(first);
  if (property && property->isRelationship && property->isToMany) {
    const QVariantList objects = cached.toList();
    const QVariantList values = value.toList();
    // Cached objects and values are paired by index; any surplus on either side is ignored.
    for (qsizetype i = 0; i < objects.size() && i < values.size(); ++i)
      if (auto object = CUScriptObjectFromValue(objects.at(i)))
        object->cacheValue(rest, values.at(i)); // placeholders are passed over
    return;
  }
  // A to-one path is passed to the cached object. With no script object in the slot, the value is
  // dropped.
  if (auto object = CUScriptObjectFromValue(cached))
    object->cacheValue(rest, value);
}

QVariantMap CUScriptObject::debugDictionary() const
{
  QVariantMap dictionary = RLObject::debugDictionary();
  dictionary.insert(QStringLiteral("specifier"), m_specifier ? m_specifier->description() : QString());
  if (auto entity = entityDescription()) {
    // Only slots named by the entity's properties are listed, in property order; other slots are
    // left out.
    for (const auto &property : entity->properties) {
      const QVariant value = valueForSlot(property->name);
      if (value.isValid())
        dictionary.insert(property->name, value);
    }
  }
  return dictionary;
}

std::shared_ptr<CUScriptObject> CUScriptObjectFromValue(const QVariant &value)
{
  // Only a value holding exactly std::shared_ptr<CUScriptObject> is recognised.
  if (value.metaType() == QMetaType::fromType<std::shared_ptr<CUScriptObject>>())
    return value.value<std::shared_ptr<CUScriptObject>>();
  return nullptr;
}

// An object specifier in a reply becomes the script object of the class registered for its object class.
QVariant AUObjectSpecifier::objectValue()
{
  // Uses the object class carried by this specifier to pick the registered class.
  return QVariant::fromValue(CUScriptObject::scriptObjectWithSpecifier(self<AUObjectSpecifier>(), objectClass()));
}

} // namespace velmora
