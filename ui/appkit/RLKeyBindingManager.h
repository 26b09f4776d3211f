#pragma once

#include "foundation/core/RLResult.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QKeyEvent;

namespace velmora {

Q_DECLARE_LOGGING_CATEGORY(RLKeyBindingManagerLog)

// One merged table from key strings to action names, in the key-binding dictionary format of the text system.
//
// Key string: "@" Command, "^" Control, "~" Option, "$" Shift (only those held, in that order), then the event's
// characters with Shift applied. Following Qt's own mapping of those keyboards, Command is Qt::ControlModifier and
// Control is Qt::MetaModifier. Arrow and function keys give the private-use characters of the binding format.
class RLKeyBindingManager
{
public:
  // Merges, later entries replacing earlier ones: the standard bindings ("StandardKeyBinding.dict" of this library's
  // bundle), the application's "RLKeyBindings.dict" and the user's "<config>/velmora/KeyBindings/
  // DefaultKeyBinding.dict" (standardBindingPaths()). Missing files add nothing.
  RLKeyBindingManager();
  // An empty manager.
  explicit RLKeyBindingManager(std::nullptr_t);

  static RLKeyBindingManager &sharedManager();
  // Standard, application and user files, in merge order.
  static QStringList standardBindingPaths();

  const QVariantMap &bindings() const { return m_bindings; }
  // Reads an old-style or XML property-list dictionary; a missing or unreadable file fails and adds nothing.
  RLResult<> addBindingsFromPath(const QString &path);
  void addBindingsFromDictionary(const QVariantMap &dictionary);
  // Binds the key string (the key) to the action name (the value).
  void addBinding(const QString &eventString, const QString &action);

  static QString stringForEvent(const QKeyEvent *event);
  // Sends the bound action with `sender` to `client` when the entry is one action name the client responds to.
  bool handleKeyEvent(const QKeyEvent *event, QObject *client, QObject *sender) const;

private:
  QVariantMap m_bindings;
};

// Objects that handle keys themselves (views, their delegates) implement this; others go to the shared manager.
class RLKeyEventHandler
{
public:
  virtual ~RLKeyEventHandler() = default;
  virtual bool handleKeyEvent(const QKeyEvent *event, QObject *sender) = 0;
};

// NSObject(RLKeyBindingManager): the object's own handler, or the shared manager with the object as client.
bool RLHandleKeyEvent(QObject *client, const QKeyEvent *event, QObject *sender = nullptr);

// Parses the old-style (OpenStep) property-list text of binding files: dictionaries, arrays and strings.
RLResult<QVariant> RLParseOldStylePropertyList(const QByteArray &text);

} // namespace velmora
