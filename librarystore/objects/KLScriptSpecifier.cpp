/*
 * Reads the application's scripting definition into a registry of classes, and turns unique-ID
 * object specifiers into Apple Event descriptors and back. fromPropertyList validates a "suites"
 * map of classes, each with a four-character code and an "elements" map from key to element class;
 * shared loads it once from the bundle. A KLUniqueIDSpecifier holds its container's class, its
 * container specifier, an element key and a unique ID. descriptor encodes that chain, and
 * fromDescriptor rebuilds it from the application class inward, both mapping keys and classes to
 * codes through the registry.
 */
#include "librarystore/objects/KLScriptSpecifier.h"

#include "appfoundation/values/KLAlbumType.h"
#include "appleevents/AUObjectSpecifier.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QVariantMap>

#include <vector>

namespace velmora {

namespace {

// Specifiers from outside are read level by level; a chain longer than any the application defines is refused.
constexpr std::size_t kMaximumSpecifierDepth = 16;

// Class codes are four Latin-1 characters, read as album-type codes are.
std::optional<quint32> fourCharCode(const QString &text)
{
  // A code is accepted exactly when KLAlbumType::fromCode accepts the text, and its raw value
  // becomes the class code.
  const std::optional<KLAlbumType> code = KLAlbumType::fromCode(text);
  return code ? std::optional<quint32>(code->rawValue()) : std::nullopt;
}

// The one key of the container's class whose elements are of the class with that code; empty when there is none
// or more than one.
QString keyForElementCode(const KLScriptClassDescription &container, quint32 code,
                          const KLScriptSuiteRegistry &registry)
{
  // If a second key's class also has the code, the match is ambiguous, and the lookup gives up
  // rather than pick one.
  QString found;
  for (auto it = container.elementClassNames().constBegin(); it != container.elementClassNames().constEnd(); ++it) {
    const KLScriptClassDescriptionPtr element = registry.classDescription(it.value());
    if (!element || element->appleEventCode() != code)
      continue;
    if (!found.isEmpty())
      return {};
    found = it.key();
  }
  return found;
}

} // namespace

RLResult<KLScriptSuiteRegistry> KLScriptSuiteRegistry::fromPropertyList(const QVariant &definition)
{
  KLScriptSuiteRegistry registry;
  // Maps each code to its class, so a code used by two classes is refused, just as a class name
  // repeated across suites is.
  QHash<quint32, QString> codes;
  const QVariantMap suites = definition.toMap().value(QStringLiteral("suites")).toMap();
  for (auto suite = suites.constBegin(); suite != suites.constEnd(); ++suite) {
    const QVariantMap classes = suite.value().toMap();
    for (auto cls = classes.constBegin(); cls != classes.constEnd(); ++cls) {
      const QVariantMap entry = cls.value().toMap();
      const std::optional<quint32> code = fourCharCode(entry.value(QStringLiteral("code")).toString());
      if (!code)
        return RLFailure(RLError::errorWithDescription(
            QStringLiteral("Invalid scripting definition: class %1 has no four-character code").arg(cls.key())));
      if (registry.m_classes.contains(cls.key()) || codes.contains(*code))
        return RLFailure(RLError::errorWithDescription(
            QStringLiteral("Invalid scripting definition: class %1 is defined twice").arg(cls.key())));
      QHash<QString, QString> elements;
      const QVariantMap elementMap = entry.value(QStringLiteral("elements")).toMap();
      for (auto element = elementMap.constBegin(); element != elementMap.constEnd(); ++element)
        elements.insert(element.key(), element.value().toString());
      codes.insert(*code, cls.key());
      registry.m_classes.insert(cls.key(),
                                std::make_shared<KLScriptClassDescription>(cls.key(), suite.key(), *code, elements));
    }
  }
  // Runs only after all suites are read, because an element may name a class that appears later in
  // either map. A single unknown element class fails the whole definition.
  for (const KLScriptClassDescriptionPtr &cls : std::as_const(registry.m_classes))
    for (auto element = cls->elementClassNames().constBegin(); element != cls->elementClassNames().constEnd();
         ++element)
      if (!registry.m_classes.contains(element.value()))
        return RLFailure(RLError::errorWithDescription(
            QStringLiteral("Invalid scripting definition: element %1 of class %2 is of an unknown class")
                .arg(element.key(), cls->className())));
  return registry;
}

const KLScriptSuiteRegistry &KLScriptSuiteRegistry::shared()
{
  // A function-local static is initialised once, on the first call, even when callers are
  // concurrent. A missing resource, an unreadable file or an invalid definition is logged and
  // leaves an empty registry. In that registry every classDescription lookup returns null.
  static const KLScriptSuiteRegistry registry = [] {
    const QString path =
        RLBundle::mainBundle()->pathForResource(QStringLiteral("ScriptingDefinition"), QStringLiteral("plist"));
    RLResult<KLScriptSuiteRegistry> read = RLFailure(
        RLError::errorWithDescription(QStringLiteral("The scripting definition ScriptingDefinition.plist is missing")));
    if (!path.isEmpty()) {
      const RLResult<QVariant> definition = RLPropertyList::readFile(path);
      read = definition ? fromPropertyList(*definition) : RLFailure(definition.error());
    }
    if (read)
      return std::move(*read);
    RLLogManager::defaultManager().generalLogger()->logErrorString(read.error().localizedDescription());
    return KLScriptSuiteRegistry();
  }();
  return registry;
}

QHash<QString, KLScriptClassDescriptionPtr> KLScriptSuiteRegistry::classDescriptionsInSuite(const QString &suite) const
{
  QHash<QString, KLScriptClassDescriptionPtr> inSuite;
  // A linear scan over all classes, with the result keyed by class name.
  for (const KLScriptClassDescriptionPtr &cls : m_classes)
    if (cls->suiteName() == suite)
      inSuite.insert(cls->className(), cls);
  return inSuite;
}

KLScriptClassDescriptionPtr KLScriptSuiteRegistry::classDescription(const QString &className) const
{
  return m_classes.value(className);
}

KLScriptClassDescriptionPtr KLUniqueIDSpecifier::keyClassDescription(const KLScriptSuiteRegistry &registry) const
{
  if (!m_containerClassDescription)
    return nullptr;
  // Null when the container class has no such key or the registry lacks the named class.
  const QString elementClass = m_containerClassDescription->elementClassName(m_key);
  return elementClass.isEmpty() ? nullptr : registry.classDescription(elementClass);
}

std::shared_ptr<AUObjectSpecifier> KLUniqueIDSpecifier::descriptor(const KLScriptSuiteRegistry &registry) const
{
  const KLScriptClassDescriptionPtr element = keyClassDescription(registry);
  if (!element)
    return nullptr;
  // The outermost specifier has no container and is encoded with a null one. Any container that
  // cannot be encoded makes the whole result null.
  std::shared_ptr<AUObjectSpecifier> container;
  if (m_containerSpecifier) {
    container = m_containerSpecifier->descriptor(registry);
    if (!container)
      return nullptr;
  }
  return AUObjectSpecifier::uniqueIDSpecifierWithContainer(container, element->appleEventCode(), m_uniqueID);
}

KLScriptObjectSpecifierPtr KLUniqueIDSpecifier::fromDescriptor(const std::shared_ptr<AUObjectSpecifier> &descriptor,
                                                               const KLScriptSuiteRegistry &registry)
{
  // Innermost first; read from the application outwards.
  std::vector<std::shared_ptr<AUObjectSpecifier>> chain;
  // Collects a chain of up to 16 levels; a 17th level returns null before any level is read. A
  // null descriptor gives an empty chain and a null result.
  for (std::shared_ptr<AUObjectSpecifier> level = descriptor; level; level = level->container()) {
    if (chain.size() == kMaximumSpecifierDepth)
      return nullptr;
    chain.push_back(level);
  }
  KLScriptObjectSpecifierPtr specifier;
  KLScriptClassDescriptionPtr containerClass = registry.classDescription(KLScriptSuiteRegistry::applicationClassName);
  // Each level must use the unique-ID form, its key data must coerce to a string, and its class
  // code must match exactly one element key of the current container class. That element's class
  // then becomes the container for the next level.
  for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
    if (!containerClass || (*level)->keyForm() != AE::formUniqueID)
      return nullptr;
    const auto text = std::dynamic_pointer_cast<AUString>((*level)->keyData());
    const std::shared_ptr<AUString> string = text ? text->coerceToString() : nullptr;
    const QString key = keyForElementCode(*containerClass, (*level)->objectClass(), registry);
    if (!string || key.isEmpty())
      return nullptr;
    // Each new specifier wraps the one built so far, so the innermost, built last, is the one
    // returned.
    specifier = std::make_shared<KLUniqueIDSpecifier>(containerClass, specifier, key, string->stringValue());
    containerClass = specifier->keyClassDescription(registry);
  }
  return specifier;
}

QString KLUniqueIDSpecifier::description() const
{
  // A specifier for key b and ID 2 inside one for key a and ID 1 prints as a["1"].b["2"]; the ID
  // is not escaped.
  const QString own = QStringLiteral("%1[\"%2\"]").arg(m_key, m_uniqueID);
  return m_containerSpecifier ? m_containerSpecifier->description() + u'.' + own : own;
}

bool operator==(const KLUniqueIDSpecifier &a, const KLUniqueIDSpecifier &b)
{
  // Container classes are compared by name, and a missing class counts as an empty name.
  const auto className = [](const KLScriptClassDescriptionPtr &cls) { return cls ? cls->className() : QString(); };
  if (a.m_key != b.m_key || a.m_uniqueID != b.m_uniqueID ||
      className(a.m_containerClassDescription) != className(b.m_containerClassDescription))
    return false;
  // Two absent containers are equal and a single absent one is unequal; otherwise the chains are
  // compared level by level.
  if (!a.m_containerSpecifier || !b.m_containerSpecifier)
    return a.m_containerSpecifier == b.m_containerSpecifier;
  return *a.m_containerSpecifier == *b.m_containerSpecifier;
}

} // namespace velmora
