/*
 * Builds the application's base view controller on RLBaseViewController. It loads the view from a
 * registered interface factory and reports in detail what was on disk when that fails. View
 * loading then runs the did-load hook and observation setup, and starts watching view-state
 * properties so their changes travel up the controller tree. The window controller is passed down
 * to children, and a child's state is merged into the parent's saved state when it is removed. A
 * registry of interface factories and free functions that find an operation's undo manager, by
 * climbing to the root controller's window controller, complete the file.
 */
#include "ui/viewcontrollers/RLViewController.h"

#include "foundation/defaults/RLBundle.h"
#include "foundation/dispatch/RLUndoManager.h"
#include "ui/appkit/RLAppKitSupport.h"
#include "ui/appkit/RLErrorAlertController.h"
#include "ui/appkit/RLUserInterfaceValidation.h"
#include "ui/viewcontrollers/RLWindowController.h"

#include <QDir>
#include <QDynamicPropertyChangeEvent>
#include <QFileInfo>
#include <QMetaProperty>

#include <map>

namespace velmora {

namespace {
std::map<QString, RLInterfaceFileFactory> &interfaceFiles()
{
  // Keyed by interface name; registering a name again replaces its factory.
  static std::map<QString, RLInterfaceFileFactory> files;
  return files;
}
} // namespace

void RLRegisterInterfaceFile(const QString &name, RLInterfaceFileFactory factory)
{
  interfaceFiles()[name] = std::move(factory);
}

void RLUnregisterInterfaceFile(const QString &name)
{
  // Erasing an unknown name does nothing.
  interfaceFiles().erase(name);
}

RLViewController::RLViewController(RLWindowController *windowController, QString nibName, QString bundlePath)
    : m_nibName(std::move(nibName)), m_bundlePath(std::move(bundlePath)), m_windowController(windowController)
{}

RLViewController::~RLViewController()
{
  // Observations of model objects and the view-state connections all end with the controller.
  m_observationManager->removeAllObservers();
  for (const QMetaObject::Connection &connection : std::as_const(m_observations))
    disconnect(connection);
}

RLWindowController *RLViewController::windowController() const
{
  return m_windowController;
}

void RLViewController::setWindowController(RLWindowController *windowController)
{
  m_windowController = windowController;
  // Recurses down the tree; children that are not RLViewControllers are skipped, together with
  // everything beneath them.
  for (const RLViewControllerPtr &child : childViewControllers())
    if (auto *controller = dynamic_cast<RLViewController *>(child.get()))
      controller->setWindowController(windowController);
}

std::shared_ptr<RLUndoManager> RLViewController::undoManager() const
{
  return m_undoManager.get();
}

void RLViewController::setUndoManager(std::shared_ptr<RLUndoManager> undoManager)
{
  m_undoManager.set(std::move(undoManager));
}

void RLViewController::insertChildViewController(const RLViewControllerPtr &child, int index)
{
  RLBaseViewController::insertChildViewController(child, index);
  // The child takes the parent's window controller once inserted.
  if (auto *controller = dynamic_cast<RLViewController *>(child.get()))
    controller->setWindowController(m_windowController);
}

void RLViewController::removeChildViewControllerAtIndex(int index)
{
  // An out-of-range index is ignored.
  if (index < 0 || index >= int(childViewControllers().size()))
    return;
  const RLViewControllerPtr child = childViewControllers()[size_t(index)];
  // The child's state is captured before removal and merged into the parent's saved state under
  // the child's identifier, replacing any older entry; in RLTabViewController that setter also
  // forwards the entry to the matching item.
  if (shouldIncludeViewStateForChildViewControllerIdentifier(child->identifier())) {
    QVariantMap saved = savedViewState().value_or(QVariantMap());
    saved.insert(child->identifier(), child->currentViewState());
    setSavedViewState(saved);
  }
  RLBaseViewController::removeChildViewControllerAtIndex(index);
}

void RLViewController::loadViewState(const QVariantMap &state)
{
  RLBaseViewController::loadViewState(state);
  const QVariant undo = state.value(kRLViewStateUndoManager);
  // The undo manager is adopted only when the state holds a convertible, non-null one.
  if (undo.canConvert<std::shared_ptr<RLUndoManager>>())
    if (auto manager = undo.value<std::shared_ptr<RLUndoManager>>())
      setUndoManager(manager);
}

void RLViewController::childViewControllerStateDidChange(RLBaseViewController *)
{
  // The report climbs one parent per call and stops at the root, or while a restore is running, so
  // restoring never reports changes upward.
  if (!parentViewController() || isRestoringViewState())
    return;
  parentViewController()->childViewControllerStateDidChange(this);
}

bool RLViewController::validateUserInterfaceItem(QObject *item)
{
  // Without a "validate_" method an action that the controller performs is enabled.
  return rl_validateUserInterfaceItem(this, item,
                                      [this](QObject *it) { return RLRespondsToAction(this, RLItemAction(it)); });
}

bool RLViewController::validate_undo(QObject *)
{
  const std::shared_ptr<RLUndoManager> manager = undoManager();
  // With no undo manager, the undo item is disabled; validate_redo follows the same rule.
  return manager && manager->canUndo();
}

bool RLViewController::validate_redo(QObject *)
{
  const std::shared_ptr<RLUndoManager> manager = undoManager();
  return manager && manager->canRedo();
}

QString RLViewController::shortDescription() const
{
  // The runtime class name is used, so subclasses describe themselves, e.g. "<RLTabViewController:
  // 0x…>".
  return QStringLiteral("<%1: 0x%2>").arg(QString::fromLatin1(metaObject()->className())).arg(quintptr(this), 0, 16);
}

QVariantMap RLViewController::debugDictionary() const
{
  QStringList children;
  for (const RLViewControllerPtr &child : childViewControllers()) {
    // Children that are not RLViewControllers are described in the same format by hand.
    if (auto *controller = dynamic_cast<RLViewController *>(child.get()))
      children.append(controller->shortDescription());
    else
      children.append(QStringLiteral("<%1: 0x%2>")
                          .arg(QString::fromLatin1(child->metaObject()->className()))
                          .arg(quintptr(child.get()), 0, 16));
  }
  return {{QStringLiteral("__self__"), shortDescription()},
          {QStringLiteral("childViewControllers"), children},
          {QStringLiteral("representedObject"), representedObject()}};
}

QString RLViewController::descriptionWithIndent(int indent) const
{
  // Past depth 2 only the short form is given.
  if (indent > 2)
    return shortDescription();
  QString text;
  QDebug(&text).noquote() << debugDictionary();
  // Literal backslash-n sequences in the debug text become real line breaks.
  return text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
}

void RLViewController::rl_presentErrorIfThrows(const std::function<void()> &work,
                                               const std::function<void(const RLError &)> &handler)
{
  try {
    // Any exception from the work is converted with RLErrorFromCurrentException and presented.
    work();
  } catch (...) {
    rl_presentError(RLErrorFromCurrentException(), [handler](const RLError &recovery) {
      if (handler)
        handler(recovery);
    });
  }
}

QWidget *RLViewController::makeView()
{
  const QString name = nibName();
  const auto it = interfaceFiles().find(name);
  // An empty name or an unregistered one throws runtime_error, which loadView turns into the
  // detailed report.
  if (name.isEmpty() || it == interfaceFiles().end())
    throw std::runtime_error("Could not load the interface file");
  return it->second();
}

void RLViewController::loadView()
{
  QWidget *made = nullptr;
  try {
    // Only runtime_error is caught here; other exceptions from makeView pass through unchanged.
    made = makeView();
  } catch (const std::runtime_error &exception) {
    const QString name = nibName();
    QStringList lines;
    if (name.isEmpty()) {
      lines.append(QStringLiteral("Nib name is nil"));
    } else {
      // The folder given at construction is searched, or the main bundle when none was given.
      std::shared_ptr<RLBundle> bundle =
          m_bundlePath.isEmpty() ? RLBundle::mainBundle() : std::make_shared<RLBundle>(m_bundlePath);
      const QString path = bundle ? bundle->pathForResource(name, QStringLiteral("nib")) : QString();
      lines.append(QStringLiteral("Nib path is %1").arg(path.isEmpty() ? QStringLiteral("(null)") : path));
      // For an existing file its attributes are listed; otherwise the contents of each
      // localization folder are.
      if (!path.isEmpty() && QFileInfo::exists(path)) {
        const QFileInfo info(path);
        if (info.isReadable())
          lines.append(QStringLiteral("Attributes of nib at %1: size %2, modified %3")
                           .arg(path)
                           .arg(info.size())
                           .arg(info.lastModified().toString(Qt::ISODate)));
        else
          lines.append(
              QStringLiteral("Could not read attributes of nib at %1: %2").arg(path, QStringLiteral("not readable")));
      } else if (bundle) {
        const QStringList localizations = bundle->localizations();
        lines.append(QStringLiteral("Localizations: %1").arg(localizations.join(QStringLiteral(", "))));
        for (const QString &localization : localizations) {
          const QString folder = QDir(bundle->resourcePath()).filePath(localization + QStringLiteral(".lproj"));
          const QDir dir(folder);
          if (dir.exists() && dir.isReadable())
            lines.append(
                QStringLiteral("Files in %1: %2")
                    .arg(folder,
                         dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).join(QStringLiteral(", "))));
          else
            lines.append(QStringLiteral("Could not read contents of %1: %2")
                             .arg(folder, QStringLiteral("The folder does not exist or cannot be read")));
        }
      }
    }
    // The original message comes last; the view is never set when this throws.
    lines.append(QString::fromUtf8(exception.what()));
    const QString reason = QStringLiteral("%1 failed to load nib; additional info: %2")
                               .arg(QString::fromLatin1(metaObject()->className()), lines.join(QLatin1Char('\n')));
    throw RLInternalInconsistencyException(reason.toStdString());
  }
  // The view is set before the hooks run, so they can use it.
  setView(made);
  finishViewLoading();
}

void RLViewController::finishViewLoading()
{
  // Hooks run in a fixed order, and view-state properties are watched only at the end, so changes
  // made during setup are not reported.
  rl_viewDidLoad();
  setupObservations();
  observeViewStateProperties();
}

void RLViewController::observeViewStateProperties()
{
  const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("rl_viewStatePropertyDidChange()"));
  for (const QString &key : viewStatePropertyKeyPaths()) {
    // The lookup uses the runtime meta object, so properties declared by subclasses are found.
    const int index = metaObject()->indexOfProperty(key.toUtf8().constData());
    if (index >= 0 && metaObject()->property(index).hasNotifySignal()) {
      const QMetaMethod signal = metaObject()->property(index).notifySignal();
      // Every change announces itself unless it comes from a restore.
      m_observations.append(QObject::connect(this, signal, this, slot));
    } else if (!m_observingDynamicProperties) {
      m_observingDynamicProperties = true;
      installEventFilter(this);
    }
  }
}

void RLViewController::rl_viewStatePropertyDidChange()
{
  if (!isRestoringViewState())
    currentViewStateDidChange();
}

bool RLViewController::eventFilter(QObject *watched, QEvent *event)
{
  // Only this object's own dynamic properties named as view-state keys count.
  if (watched == this && event->type() == QEvent::DynamicPropertyChange) {
    const auto *change = static_cast<QDynamicPropertyChangeEvent *>(event);
    if (viewStatePropertyKeyPaths().contains(QString::fromUtf8(change->propertyName())))
      rl_viewStatePropertyDidChange();
  }
  // The event is passed on, never consumed.
  return RLBaseViewController::eventFilter(watched, event);
}

std::shared_ptr<RLUndoManager> RLUndoManagerForUndoableOperation(RLBaseViewController *controller)
{
  if (!controller)
    return nullptr;
  // Only the root controller's view is used to find the window.
  if (controller->parentViewController())
    return RLUndoManagerForUndoableOperation(controller->parentViewController());
  QWidget *view = controller->isViewLoaded() ? controller->view() : nullptr;
  if (!view)
    return nullptr;
  RLWindowControllerBase *windowController = RLWindowControllerBase::windowControllerForWidget(view);
  return RLUndoManagerForUndoableOperation(windowController);
}

std::shared_ptr<RLUndoManager> RLUndoManagerForUndoableOperation(RLWindowControllerBase *windowController)
{
  return windowController ? windowController->undoManager() : nullptr;
}

void RLPerformUndoableOperation(RLBaseViewController *controller, const std::shared_ptr<RLOperation> &operation,
                                const void *target, const QString &actionName,
                                std::function<void(std::shared_ptr<RLOperation>)> completionHandler)
{
  // Without an undo manager the operation is not run and the handler is not called.
  if (std::shared_ptr<RLUndoManager> undoManager = RLUndoManagerForUndoableOperation(controller))
    RLPerformUndoableOperation(operation, undoManager, target, actionName, std::move(completionHandler));
}

void RLPerformUndoableOperation(RLWindowControllerBase *windowController, const std::shared_ptr<RLOperation> &operation,
                                const void *target, const QString &actionName,
                                std::function<void(std::shared_ptr<RLOperation>)> completionHandler)
{
  if (std::shared_ptr<RLUndoManager> undoManager = RLUndoManagerForUndoableOperation(windowController))
    RLPerformUndoableOperation(operation, undoManager, target, actionName, std::move(completionHandler));
}

} // namespace velmora
