#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace velmora {

// Qt has no responder chain, so the interface builds its own from three links: a widget's parent, the view
// controller whose root view a widget is, and the window controller of a top-level window. Controllers take part
// by implementing RLResponder.
//
// Actions are named as on the other platform ("undo:"). An object responds to an action when its meta-object has a
// public or invokable method of that name without the colon ("undo") taking no argument or one QObject * (the
// sender). Validation methods follow the "validate_" convention: `Q_INVOKABLE bool validate_undo(QObject *item)`.

class RLResponder
{
public:
  virtual ~RLResponder() = default;
  // The next object of the chain, or null where the chain ends.
  virtual QObject *nextResponder() const = 0;
};

// Marks `rootView` as the view of `viewController`: its next responder becomes the controller.
void RLSetViewOwner(QWidget *rootView, QObject *viewController);
QObject *RLViewOwner(const QWidget *view);

// Marks `windowController` as the controller of the top-level `window`: the window's next responder.
void RLSetWindowController(QWidget *window, QObject *windowController);
QObject *RLWindowControllerForWindow(const QWidget *window);

// The object after `object` in the chain: a widget's owning view controller, else its parent widget, else (for a
// top-level widget) its window controller; a controller's own answer; null otherwise.
QObject *RLNextResponder(const QObject *object);

// The last link, standing for the application and its delegate; may be null.
void RLSetApplicationResponder(QObject *responder);
QObject *RLApplicationResponder();

// "undo:" -> "undo"
QByteArray RLActionMethodName(const QString &action);
bool RLRespondsToAction(const QObject *object, const QString &action);
// Invokes the action's method with `sender`; false when the object does not respond.
bool RLSendAction(QObject *target, const QString &action, QObject *sender);

// An object that answers actions on behalf of others (a window controller for its view controllers).
class RLActionForwarder
{
public:
  virtual ~RLActionForwarder() = default;
  virtual bool canForwardAction(const QString &action) const = 0;
  virtual bool forwardAction(const QString &action, QObject *sender) = 0;
};

// A user-interface item (QAction, button, touch-bar item) carries its action name, an optional explicit target and
// a tag as properties, so it can be validated like a menu item.
QString RLItemAction(const QObject *item);
void RLSetItemAction(QObject *item, const QString &action);
QObject *RLItemTarget(const QObject *item);
void RLSetItemTarget(QObject *item, QObject *target);
int RLItemTag(const QObject *item);
void RLSetItemTag(QObject *item, int tag);

} // namespace velmora
