/*
 * Keeps the links of a responder chain and dispatches named actions along it. Two function-local
 * hash tables map widgets either to the view controller whose root view they are or to the
 * controller of a top-level window, and a third static holds the application-level responder.
 * RLNextResponder walks one step at a time, using those tables and widget parents. RLSendAction
 * finds an action's method in the target's meta-object and invokes it at once. An item's action,
 * target and tag are stored as dynamic properties on the item itself.
 */
#include "ui/appkit/RLResponder.h"

#include <QHash>
#include <QMetaMethod>
#include <QWidget>

namespace velmora {

namespace {

const char *const kActionProperty = "rlAction";
const char *const kTargetProperty = "rlTarget";
const char *const kTagProperty = "rlTag";

// Links live in side tables keyed by the widget; they are dropped when the widget goes.
QHash<const QWidget *, QPointer<QObject>> &viewOwners()
{
  // The values are QPointers, so a destroyed controller reads back as null instead of dangling.
  // The widget key itself is removed by the destroyed connection that setLink makes.
  static QHash<const QWidget *, QPointer<QObject>> owners;
  return owners;
}

QHash<const QWidget *, QPointer<QObject>> &windowControllers()
{
  static QHash<const QWidget *, QPointer<QObject>> controllers;
  return controllers;
}

QPointer<QObject> &applicationResponder()
{
  static QPointer<QObject> responder;
  return responder;
}

void setLink(QHash<const QWidget *, QPointer<QObject>> &table, QWidget *widget, QObject *target)
{
  if (!widget)
    return;
  // Passing a null target removes the widget's link instead of storing null.
  if (!target) {
    table.remove(widget);
    return;
  }
  // Only an insert of a new key connects to destroyed, so relinking a widget still in the table
  // adds no second handler. The lambda holds the table by reference, and the table is a static
  // that outlives every widget.
  const bool known = table.contains(widget);
  table.insert(widget, target);
  if (!known)
    QObject::connect(widget, &QObject::destroyed, [&table, widget] { table.remove(widget); });
}

int actionMethodIndex(const QMetaObject *meta, const QByteArray &name)
{
  // A meta-object lists base-class methods before its own, so scanning downward finds the most
  // derived declaration of a name first.
  for (int i = meta->methodCount() - 1; i >= 0; --i) {
    const QMetaMethod method = meta->method(i);
    // Example: for "undo", a public slot undo(QObject *) matches, while undo(int) is skipped and
    // the scan goes on to earlier entries.
    if (method.name() != name || method.access() != QMetaMethod::Public)
      continue;
    if (method.methodType() == QMetaMethod::Signal || method.methodType() == QMetaMethod::Constructor)
      continue;
    if (method.parameterCount() == 0)
      return i;
    if (method.parameterCount() == 1 && method.parameterMetaType(0) == QMetaType::fromType<QObject *>())
      return i;
  }
  return -1;
}

} // namespace

void RLSetViewOwner(QWidget *rootView, QObject *viewController)
{
  setLink(viewOwners(), rootView, viewController);
}

QObject *RLViewOwner(const QWidget *view)
{
  return viewOwners().value(view);
}

void RLSetWindowController(QWidget *window, QObject *windowController)
{
  setLink(windowControllers(), window, windowController);
}

QObject *RLWindowControllerForWindow(const QWidget *window)
{
  // Any widget is mapped to its top-level window first, so a child widget finds its window's
  // controller.
  return window ? windowControllers().value(window->window()) : nullptr;
}

QObject *RLNextResponder(const QObject *object)
{
  if (!object)
    return nullptr;
  // dynamic_cast is needed because RLResponder is not a QObject; an object that implements it
  // decides its own next link.
  if (const auto *responder = dynamic_cast<const RLResponder *>(object))
    return responder->nextResponder();
  if (object->isWidgetType()) {
    const auto *widget = static_cast<const QWidget *>(object);
    // The owner is checked before the parent, so a controller's root view passes to that
    // controller first.
    if (QObject *owner = RLViewOwner(widget))
      return owner;
    if (widget->parentWidget())
      return widget->parentWidget();
    // This branch is reached only for a widget with no parent widget, which serves directly as the
    // table key.
    return windowControllers().value(widget);
  }
  return nullptr;
}

void RLSetApplicationResponder(QObject *responder)
{
  applicationResponder() = responder;
}

QObject *RLApplicationResponder()
{
  return applicationResponder();
}

QByteArray RLActionMethodName(const QString &action)
{
  QString name = action;
  // Only one trailing colon is dropped: "undo:" becomes "undo", and "undo" stays as it is.
  if (name.endsWith(QLatin1Char(':')))
    name.chop(1);
  return name.toLatin1();
}

bool RLRespondsToAction(const QObject *object, const QString &action)
{
  if (!object || action.isEmpty())
    return false;
  return actionMethodIndex(object->metaObject(), RLActionMethodName(action)) >= 0;
}

bool RLSendAction(QObject *target, const QString &action, QObject *sender)
{
  if (!target || action.isEmpty())
    return false;
  const int index = actionMethodIndex(target->metaObject(), RLActionMethodName(action));
  if (index < 0)
    return false;
  const QMetaMethod method = target->metaObject()->method(index);
  // Zero-parameter actions ignore the sender.
  if (method.parameterCount() == 0)
    return method.invoke(target, Qt::DirectConnection);
  // A direct connection runs the method synchronously on the calling thread, and the result
  // reports whether the invocation happened.
  return method.invoke(target, Qt::DirectConnection, Q_ARG(QObject *, sender));
}

QString RLItemAction(const QObject *item)
{
  return item ? item->property(kActionProperty).toString() : QString();
}

void RLSetItemAction(QObject *item, const QString &action)
{
  // The item must not be null here, unlike in the getters, which accept null.
  item->setProperty(kActionProperty, action);
}

QObject *RLItemTarget(const QObject *item)
{
  // The target is stored as a QPointer, so a destroyed target reads back as null.
  return item ? item->property(kTargetProperty).value<QPointer<QObject>>().data() : nullptr;
}

void RLSetItemTarget(QObject *item, QObject *target)
{
  item->setProperty(kTargetProperty, QVariant::fromValue(QPointer<QObject>(target)));
}

int RLItemTag(const QObject *item)
{
  // An item that never had a tag set reads as 0.
  return item ? item->property(kTagProperty).toInt() : 0;
}

void RLSetItemTag(QObject *item, int tag)
{
  item->setProperty(kTagProperty, tag);
}

} // namespace velmora
