#pragma once

// How the scripting interface addresses libraries, photos and albums: class descriptions read from the application's
// scripting definition, and unique-identifier specifiers over them. A specifier names an element by the key under
// which its container holds it (as scripts and key-value lookups see it); its Apple-event form names the element's
// class by four-character code.

#include "foundation/core/RLResult.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>

namespace velmora {

class AUObjectSpecifier;

// One scripting class: its name, its code, and the keys of its elements with the class of each.
class KLScriptClassDescription
{
public:
  KLScriptClassDescription(QString className, QString suiteName, quint32 appleEventCode,
                           QHash<QString, QString> elementClassNames)
      : m_className(std::move(className)), m_suiteName(std::move(suiteName)), m_appleEventCode(appleEventCode),
        m_elementClassNames(std::move(elementClassNames))
  {}

  const QString &className() const { return m_className; }
  const QString &suiteName() const { return m_suiteName; }
  quint32 appleEventCode() const { return m_appleEventCode; }
  // The class of the elements under the key; empty for a key the class does not have.
  QString elementClassName(const QString &key) const { return m_elementClassNames.value(key); }
  const QHash<QString, QString> &elementClassNames() const { return m_elementClassNames; }

private:
  QString m_className;
  QString m_suiteName;
  quint32 m_appleEventCode;
  QHash<QString, QString> m_elementClassNames;
};

using KLScriptClassDescriptionPtr = std::shared_ptr<const KLScriptClassDescription>;

// The scripting classes of the application, by suite. Class names are unique across suites; so are codes.
class KLScriptSuiteRegistry
{
public:
  // The suite of the application's own classes, and the class that stands for the application itself.
  static inline const QString applicationSuiteName = QStringLiteral("Velmora Suite");
  static inline const QString applicationClassName = QStringLiteral("application");

  // {"suites": {suite: {class: {"code": "four", "elements": {key: class}}}}}. Fails on a code that is not four
  // Latin-1 characters, a class or code defined twice, or an element of a class that is not defined.
  static RLResult<KLScriptSuiteRegistry> fromPropertyList(const QVariant &definition);
  // The application's scripting definition ("ScriptingDefinition.plist" of the main bundle), read on first use; no
  // classes when it is missing or malformed (logged).
  static const KLScriptSuiteRegistry &shared();

  // The suite's classes by class name; empty for an unknown suite.
  QHash<QString, KLScriptClassDescriptionPtr> classDescriptionsInSuite(const QString &suiteName) const;
  KLScriptClassDescriptionPtr classDescription(const QString &className) const;

private:
  QHash<QString, KLScriptClassDescriptionPtr> m_classes;
};

class KLUniqueIDSpecifier;
using KLScriptObjectSpecifierPtr = std::shared_ptr<const KLUniqueIDSpecifier>;

// The element with a unique identifier under a key of its container. Without a container specifier the container is
// the application. Immutable.
class KLUniqueIDSpecifier
{
public:
  KLUniqueIDSpecifier(KLScriptClassDescriptionPtr containerClassDescription,
                      KLScriptObjectSpecifierPtr containerSpecifier, QString key, QString uniqueID)
      : m_containerClassDescription(std::move(containerClassDescription)),
        m_containerSpecifier(std::move(containerSpecifier)), m_key(std::move(key)), m_uniqueID(std::move(uniqueID))
  {}

  const KLScriptClassDescriptionPtr &containerClassDescription() const { return m_containerClassDescription; }
  const KLScriptObjectSpecifierPtr &containerSpecifier() const { return m_containerSpecifier; }
  const QString &key() const { return m_key; }
  const QString &uniqueID() const { return m_uniqueID; }

  // The class of the element, as the registry knows it; none when the container's class has no such key.
  KLScriptClassDescriptionPtr keyClassDescription(const KLScriptSuiteRegistry &registry) const;
  // The Apple-event form: the element's class code by unique identifier, inside the container's form (none for the
  // application). None when a class on the way is unknown.
  std::shared_ptr<AUObjectSpecifier> descriptor(const KLScriptSuiteRegistry &registry) const;
  // Reads the Apple-event form back: each level must be a unique-identifier form with a text identifier whose class
  // the container's class holds under exactly one key. None otherwise.
  static KLScriptObjectSpecifierPtr fromDescriptor(const std::shared_ptr<AUObjectSpecifier> &descriptor,
                                                   const KLScriptSuiteRegistry &registry);

  // `libraries["A"].scriptingAssets["B"]`, the application's keys first.
  QString description() const;
  friend bool operator==(const KLUniqueIDSpecifier &a, const KLUniqueIDSpecifier &b);

private:
  KLScriptClassDescriptionPtr m_containerClassDescription;
  KLScriptObjectSpecifierPtr m_containerSpecifier;
  QString m_key;
  QString m_uniqueID;
};

} // namespace velmora
