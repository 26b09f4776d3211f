/*
 * Stores environment values per object and walks the object graph to find or announce them. Values
 * live in a process-wide table keyed by object address; each entry is a shared immutable wrapper,
 * replaced whole on every attach and removed when its object is destroyed. Lookups go upward
 * through RLEnvironmentNextObject. The update walk goes downward from a controller through its
 * view tree, its children and one presented controller, or from a plain view through its subviews,
 * handing over to any controller that owns a view on the way.
 */
#include "ui/viewcontrollers/RLEnvironment.h"

#include "ui/appkit/RLResponder.h"
#include "ui/viewcontrollers/RLBaseViewController.h"

#include <QWidget>

namespace velmora {

namespace {
// The wrapper lets RLEnvironmentValuesOf alias a shared pointer to its member.
struct EnvironmentValuesWrapper
{
  explicit EnvironmentValuesWrapper(RLEnvironmentValues v) : values(std::move(v)) {}
  RLEnvironmentValues values;
};

QHash<const QObject *, std::shared_ptr<const EnvironmentValuesWrapper>> &holders()
{
  // Keyed by address only; RLAttachEnvironmentValues removes an entry when its object is
  // destroyed, so a later object at the same address starts with no values.
  static QHash<const QObject *, std::shared_ptr<const EnvironmentValuesWrapper>> table;
  return table;
}

void visitView(QWidget *view, RLBaseViewController *owner, QList<QObject *> &out);

void visitController(RLBaseViewController *controller, QList<QObject *> &out)
{
  // Reading view() loads a view not yet loaded, so the walk builds every visited controller's
  // view; the children are walked over a copy in case that loading changes the list.
  out.append(controller);
  visitView(controller->view(), controller, out);
  for (const RLViewControllerPtr &child : std::vector<RLViewControllerPtr>(controller->childViewControllers()))
    visitController(child.get(), out);
  // Only the first presented controller still presented by this one is walked; entries whose
  // presenter changed are skipped.
  for (const RLViewControllerPtr &presented : controller->presentedViewControllers())
    if (presented->presentingViewController() == controller) {
      visitController(presented.get(), out);
      break;
    }
}

// Each view before its subviews; below a view that belongs to another controller the walk does not go.
void visitView(QWidget *view, RLBaseViewController *owner, QList<QObject *> &out)
{
  if (!view)
    return;
  out.append(view);
  QObject *viewOwner = RLViewOwner(view);
  // The owner's own views are walked into; a view owned by another controller is listed, but its
  // subtree is not entered here.
  if (viewOwner && viewOwner != owner)
    return;
  for (QObject *child : view->children())
    if (child->isWidgetType())
      visitView(static_cast<QWidget *>(child), owner, out);
}

// A view walk from a view that is not a controller's: embedded controllers take over at their root views.
void visitPlainView(QWidget *view, bool isStart, QList<QObject *> &out)
{
  // The starting view is walked as a plain view even when a controller owns it; only below it does
  // a controller's root view hand over to visitController.
  if (!isStart)
    if (auto *controller = qobject_cast<RLBaseViewController *>(RLViewOwner(view))) {
      visitController(controller, out);
      return;
    }
  out.append(view);
  for (QObject *child : view->children())
    if (child->isWidgetType())
      visitPlainView(static_cast<QWidget *>(child), false, out);
}
} // namespace

const RLEnvironmentValues &RLEnvironmentValues::defaults()
{
  static const RLEnvironmentValues empty;
  return empty;
}

std::shared_ptr<const RLEnvironmentValues> RLEnvironmentValuesOf(const QObject *responder)
{
  const std::shared_ptr<const EnvironmentValuesWrapper> holder = holders().value(responder);
  // Aliasing constructor: the pointer shows the inner values but keeps the whole wrapper alive, so
  // a later attach that replaces the entry does not free values a reader still holds.
  return holder ? std::shared_ptr<const RLEnvironmentValues>(holder, &holder->values) : nullptr;
}

void RLAttachEnvironmentValues(QObject *responder, RLEnvironmentValues values)
{
  if (!responder)
    return;
  // Connected only on the first attach, so repeated sets leave one destroyed handler rather than
  // one per set.
  if (!holders().contains(responder))
    QObject::connect(responder, &QObject::destroyed, [responder] { holders().remove(responder); });
  holders().insert(responder, std::make_shared<const EnvironmentValuesWrapper>(std::move(values)));
}

QObject *RLEnvironmentNextObject(const QObject *object)
{
  // The responder chain comes first; a controller's parent is used only where it ends, as for a
  // controller whose view is not loaded or has no parent widget.
  if (QObject *next = RLNextResponder(object))
    return next;
  if (const auto *controller = qobject_cast<const RLBaseViewController *>(object))
    return controller->parentViewController();
  return nullptr;
}

QList<QObject *> RLEnvironmentUpdateWalkOrder(QObject *responder)
{
  QList<QObject *> out;
  if (auto *controller = qobject_cast<RLBaseViewController *>(responder))
    visitController(controller, out);
  else if (responder && responder->isWidgetType())
    visitPlainView(static_cast<QWidget *>(responder), true, out);
  return out;
}

void RLEnvironmentUpdateWalk(QObject *responder)
{
  // The order is fixed before any handler runs, and only objects implementing
  // RLEnvironmentUpdating are told.
  for (QObject *object : RLEnvironmentUpdateWalkOrder(responder))
    if (auto *updating = dynamic_cast<RLEnvironmentUpdating *>(object))
      updating->environmentDidChange();
}

void RLEnvironmentInvariantFailure()
{
  // qFatal ends the process; RLEnvironment calls this when it is made with a null owner.
  qFatal("RLViewControllers/RLEnvironment: an environment accessor was used apart from its owning object");
}

} // namespace velmora
