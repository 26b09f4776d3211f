/*
 * Turns get and count replies from the target application into plain values and stores them in a
 * script object's slots. CUValueFromReplies maps a reply's direct descriptor, plus an optional
 * reply of classes, to a QVariant. The three cache operations build Apple events from the script
 * object's specifier and address, run them with performSubOperation, and write the results back
 * through cacheValue, setValueForSlot or replaceValueInSlot. The index operation only fills
 * positions of a list that the count operation has already stored under the same key, so the count
 * must run first. The factory methods bind each operation to the object through a shared pointer
 * that keeps it alive while the operation runs.
 */
#include "appleevents/CUScriptObjectOperations.h"
#include "foundation/core/RLCarbonTypes.h"
#include "foundation/core/RLStringUtils.h"

namespace velmora {

namespace {

// Falls back to the bare type name in angle brackets when the value has no text form, so an error
// message still names what was passed.
QString valueDescription(const QVariant &value)
{
  const QString text = value.toString();
  return text.isEmpty() ? QStringLiteral("<%1>").arg(RLPlainTypeName(value.typeName())) : text;
}

// Used in error messages; "null" marks an object whose class has no entity description.
QString entityName(const CUScriptObject &object)
{
  auto entity = object.entityDescription();
  return entity ? entity->name : QStringLiteral("null");
}

} // namespace

RLResult<QVariant> CUValueFromReplies(const std::shared_ptr<AUAppleEvent> &reply,
                                      const std::shared_ptr<AUAppleEvent> &classReply)
{
  // A missing reply, or a reply with no direct descriptor, yields an invalid QVariant rather than
  // an error.
  AUDescriptorPtr direct = reply ? reply->reply() : nullptr;
  if (!direct)
    return QVariant();
  // Whether the reply was a list is remembered so that the result keeps that shape. A single
  // descriptor is wrapped in a one-item list for the loop and unwrapped again at the end.
  auto list = AUCast<AUList>(direct);
  const bool isList = list != nullptr;
  if (!list)
    list = AUList::listWithDescriptor(direct);

  std::shared_ptr<AUList> classes;
  // A lone type is wrapped in a list so that it lines up with position 0 of a one-element direct
  // reply.
  if (AUDescriptorPtr classObject = classReply ? classReply->reply() : nullptr) {
    if (auto classList = AUCast<AUList>(classObject))
      classes = classList;
    else if (AUCast<AUType>(classObject))
      classes = AUList::listWithDescriptor(classObject);
    else
      return RLFailure(
          RLError::errorWithDescription(QStringLiteral("Invalid class list ") + classObject->description()));
  }

  QVariantList values;
  const qsizetype count = list->descriptorCount();
  values.reserve(count);
  for (qsizetype i = 0; i < count; ++i) {
    AUDescriptorPtr element = list->descriptorAtIndex(i);
    auto specifier = AUCast<AUObjectSpecifier>(element);
    QVariant value;
    // An element becomes a script object only when it is an object specifier and the class list
    // has an entry at the same position; a shorter class list leaves the rest as plain values.
    // Example: with three specifiers and two classes, the first two become script objects and the
    // third goes through objectValue().
    if (classes && specifier && i < classes->descriptorCount()) {
      auto type = classes->descriptorAtIndex(i)->coerceToType();
      // A class descriptor that does not coerce to a type passes code 0 to the lookup.
      value = QVariant::fromValue(CUScriptObject::scriptObjectWithSpecifier(specifier, type ? type->type() : 0));
    } else {
      value = element->objectValue();
    }
    // Values that do not convert are replaced by AUNullObject so that positions keep matching the
    // target's elements.
    values.append(value.isValid() ? value : AUNullObject());
  }
  if (isList)
    return QVariant(values);
  // The fallback gives AUNullObject when the wrapped list turned out empty.
  return values.value(0, AUNullObject());
}

// ---------------------------------------------------------------------------------------------------------------

CUCacheKeyPathOperation::CUCacheKeyPathOperation(std::shared_ptr<CUScriptObject> scriptObject, QString keyPath)
    : RLOperation("CUCacheKeyPathOperation"), m_scriptObject(std::move(scriptObject)), m_keyPath(std::move(keyPath))
{}

void CUCacheKeyPathOperation::perform()
{
  // Example: "a.b.c" is fetched as "a", then "a.b", then "a.b.c". Prefixes that are already cached
  // are skipped, so a rerun after a failure resumes at the first prefix still missing.
  const QStringList components = m_keyPath.split(QLatin1Char('.'));
  for (qsizetype n = 1; n <= components.size(); ++n) {
    const QString prefix = components.mid(0, n).join(QLatin1Char('.'));
    if (m_scriptObject->isValueCachedForKeyPath(prefix))
      continue;
    // A prefix that the entity cannot address stops the whole operation, and the prefixes cached
    // before it stay cached.
    auto specifier = m_scriptObject->objectSpecifierForKeyPath(prefix);
    if (!specifier)
      throw RLErrorException(RLError::errorWithDescription(QStringLiteral("No object specifier for key path ") +
                                                           prefix + QStringLiteral(" of entity ") +
                                                           entityName(*m_scriptObject)));
    auto get =
        std::make_shared<CUAppleEventOperation>(AUAppleEvent::getDataEventToApp(m_scriptObject->address(), specifier));
    // The get runs first, then the class retrieval; both replies are needed together to decide
    // which elements become script objects.
    auto reply = performSubOperation(get, 0);
    std::shared_ptr<AUAppleEvent> classReply;
    // operationToRetrieveClasses answers null for paths that need no separate class retrieval, and
    // classReply then stays null.
    if (auto classes = m_scriptObject->operationToRetrieveClasses(prefix))
      classReply = performSubOperation(classes, 0);
    // A malformed class reply throws here, before anything is cached for this prefix.
    const QVariant value = CUValueFromReplies(reply, classReply).valueOrThrow();
    m_scriptObject->cacheValue(prefix, value);
  }
}

CUCacheCountOperation::CUCacheCountOperation(std::shared_ptr<CUScriptObject> scriptObject, QString keyToCache)
    : RLOperation("CUCacheCountOperation"), m_scriptObject(std::move(scriptObject)), m_keyToCache(std::move(keyToCache))
{}

qint64 CUCacheCountOperation::perform()
{
  // Only relationships can be counted, because the count event asks for elements of the
  // destination entity's class.
  auto property = m_scriptObject->propertyDescriptionForKey(m_keyToCache);
  if (!property || !property->isRelationship)
    throw RLErrorException(
        RLError::errorWithDescription(QStringLiteral("Tried to cache count of non-relationship key ") + m_keyToCache +
                                      QStringLiteral(" of entity ") + entityName(*m_scriptObject)));
  auto destination = property->destinationEntity();
  if (!destination)
    throw RLErrorException(
        RLError::errorWithDescription(QStringLiteral("No destination entity for relationship ") + property->name));
  // Without a specifier the count is taken against a null container, which in an Apple event
  // object specifier addresses the application itself.
  AUDescriptorPtr container = m_scriptObject->specifier();
  if (!container)
    container = AUDescriptor::nullDescriptor();
  auto count = std::make_shared<CUAppleEventOperation>(
      AUAppleEvent::countEventToApp(m_scriptObject->address(), container, destination->scriptObjectClass()));
  auto reply = performSubOperation(count, 0);
  AUDescriptorPtr direct = reply ? reply->reply() : nullptr;
  if (!direct)
    throw RLErrorException(RLError::errorWithDescription(QStringLiteral("Could not get count from reply event ") +
                                                         (reply ? reply->description() : QStringLiteral("null"))));
  // The count must coerce to an unsigned 32-bit number; otherwise the error reports the whole
  // reply.
  auto number = direct->coerceToUnsignedLong();
  if (!number)
    throw RLErrorException(
        RLError::errorWithDescription(QStringLiteral("Could not get count from reply event ") + reply->description()));
  const qint64 n = number->unsignedIntValue();
  // The count comes from another process: a placeholder is made for every element, so an absurd count must not
  // become an allocation that ends this process.
  if (n > MaxCachedElementCount)
    throw RLErrorException(RLError::errorWithDescription(
        QStringLiteral("Count %1 in reply event is more than %2 elements").arg(n).arg(MaxCachedElementCount)));
  // Example: a count of 3 stores [null, null, null], which CUCacheAtIndexOperation then fills one
  // index at a time. A count of 0 stores an empty list, after which no index is accepted.
  QVariantList placeholders;
  placeholders.reserve(n);
  for (qint64 i = 0; i < n; ++i)
    placeholders.append(AUNullObject());
  // This overwrite discards any elements cached earlier under the key.
  m_scriptObject->setValueForSlot(m_keyToCache, placeholders);
  return n;
}

CUCacheAtIndexOperation::CUCacheAtIndexOperation(std::shared_ptr<CUScriptObject> scriptObject, QString keyToCache,
                                                 qint64 indexToCache)
    : RLOperation("CUCacheAtIndexOperation"), m_scriptObject(std::move(scriptObject)),
      m_keyToCache(std::move(keyToCache)), m_indexToCache(indexToCache)
{}

QVariant CUCacheAtIndexOperation::perform()
{
  auto property = m_scriptObject->propertyDescriptionForKey(m_keyToCache);
  if (!property || !property->isRelationship)
    throw RLErrorException(
        RLError::errorWithDescription(QStringLiteral("Tried to cache index for non relationship key ") + m_keyToCache));
  auto destination = property->destinationEntity();
  if (!destination)
    throw RLErrorException(RLError::errorWithDescription(QStringLiteral("No destination entity for relationship ") +
                                                         property->description()));
  // Only places of the list the count cached can be filled, and element indexes count from 1 in 32 bits.
  const qsizetype cached = m_scriptObject->valueForSlot(m_keyToCache).toList().size();
  // Example: after a count of 3, index 2 is accepted and index 3 is refused.
  if (m_indexToCache < 0 || m_indexToCache >= cached)
    throw RLErrorException(
        RLError::errorWithDescription(QStringLiteral("Index %1 is outside the %2 cached elements of %3")
                                          .arg(m_indexToCache)
                                          .arg(cached)
                                          .arg(m_keyToCache)));
  // The zero-based index is sent as a one-based absolute position: index 2 asks for the third
  // element of the destination class within this object.
  auto element = AUObjectSpecifier::specifierWithObjectClass(
      destination->scriptObjectClass(), m_scriptObject->specifier(), AE::formAbsolutePosition,
      AUNumber::numberDescWithUnsignedInt(quint32(m_indexToCache + 1)));
  auto get =
      std::make_shared<CUAppleEventOperation>(AUAppleEvent::getDataEventToApp(m_scriptObject->address(), element));
  auto reply = performSubOperation(get, 0);
  AUDescriptorPtr direct = reply ? reply->reply() : nullptr;
  // A missing reply, or a value with no plain form, is stored as AUNullObject but answered as an
  // invalid QVariant, so the caller can tell that nothing came back.
  const QVariant value = direct ? direct->objectValue() : QVariant();
  m_scriptObject->replaceValueInSlot(m_keyToCache, m_indexToCache, value.isValid() ? value : AUNullObject());
  return value;
}

// ---------------------------------------------------------------------------------------------------------------
// Factories on the script object

std::shared_ptr<CUScriptObject> CUScriptObject::selfObject()
{
  // Each operation holds this pointer, so the object outlives the operations made from it.
  return std::static_pointer_cast<CUScriptObject>(shared_from_this());
}

std::shared_ptr<CUCacheKeyPathOperation> CUScriptObject::operationToCache(const QString &keyPath)
{
  return std::make_shared<CUCacheKeyPathOperation>(selfObject(), keyPath);
}

std::shared_ptr<CUCacheCountOperation> CUScriptObject::operationToCacheCount(const QString &keyPath)
{
  return std::make_shared<CUCacheCountOperation>(selfObject(), keyPath);
}

std::shared_ptr<CUCacheAtIndexOperation> CUScriptObject::operationToCacheValue(qint64 index, const QString &key)
{
  return std::make_shared<CUCacheAtIndexOperation>(selfObject(), key, index);
}

std::shared_ptr<CUAppleEventOperation> CUScriptObject::operationToSet(const QString &key, const QVariant &propertyValue)
{
  // A key with no property description cannot be set at all.
  auto property = propertyDescriptionForKey(key);
  if (!property)
    throw RLErrorException(RLError::errorWithDescription(QStringLiteral("No property description found for key ") +
                                                         key + QStringLiteral(" on class ") + className()));
  // No value at all sets the property to null on purpose. A value that does not convert (or does not coerce to
  // the property's type) is an error: sending null in its place would clear the property.
  AUDescriptorPtr descriptor;
  if (propertyValue.isValid()) {
    descriptor = AUDescriptor::descriptorWithObjectValue(propertyValue);
    // Coercion is skipped when the property names no descriptor type or the value is the null
    // object, so a null object is sent as it is.
    if (descriptor && property->descriptorType() != AE::typeUnknownCode && !AUIsNullObject(propertyValue))
      descriptor = descriptor->coerceToDescriptorType(property->descriptorType());
    if (!descriptor)
      throw RLErrorException(
          RLError::errorWithDescription(QStringLiteral("Could not convert property value to Apple Event descriptor: ") +
                                        valueDescription(propertyValue)));
  }
  // This check comes after the value conversion, so a bad value is reported before a missing
  // property code.
  if (property->appleEventCode() == AE::typeUnknownCode)
    throw RLErrorException(RLError::errorWithDescription(QStringLiteral("Could not determine type for attribute ") +
                                                         stringWithOSType(AE::typeUnknownCode) +
                                                         QStringLiteral(" of entity ") + entityName(*this)));
  auto target = AUObjectSpecifier::propertySpecifierWithContainer(m_specifier, property->appleEventCode());
  // With no value, the set event carries AUNull rather than leaving out the parameter.
  auto event = AUAppleEvent::setDataEventToApp(address(), target, descriptor ? descriptor : AUNull::null());
  return std::make_shared<CUAppleEventOperation>(event);
}

std::shared_ptr<CUAppleEventOperation> CUScriptObject::operationToRetrieveClasses(const QString &keyPath)
{
  auto entity = entityDescription();
  auto property = entity ? entity->propertyDescriptionForKeyPath(keyPath) : nullptr;
  // A null result tells CUCacheKeyPathOperation to skip the class request.
  if (!property || !property->requiresSeparateClassRetrieval())
    return nullptr;
  auto objects = entity->objectSpecifierForKeyPath(keyPath, m_specifier);
  // Asks for the class property of the objects the key path selects, so CUValueFromReplies can
  // match this reply position by position with the get for the same path.
  auto classes = AUObjectSpecifier::propertySpecifierWithContainer(objects, AE::pClass);
  return std::make_shared<CUAppleEventOperation>(AUAppleEvent::getDataEventToApp(address(), classes));
}

} // namespace velmora
