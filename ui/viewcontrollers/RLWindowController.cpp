/*
 * Keeps a window's top-level view controllers in a key-ordered map and routes command validation,
 * touch bar validation and actions through them and all their descendants, where the first match
 * wins. Adding under a key first removes whatever held it, so each key names at most one
 * controller. Each added controller is pointed back at this window controller and given the key as
 * its identifier. Field editors are kept per client object in a synchronized hash and dropped when
 * the client is destroyed; those without a Qt parent are deleted with their entry or with the
 * controller.
 */
#include "ui/viewcontrollers/RLWindowController.h"

#include "ui/appkit/RLUserInterfaceValidation.h"
#include "ui/appkit/RLViewHelpers.h"

namespace velmora {

RLWindowController::RLWindowController(QWidget *window, QObject *parent) : RLWindowControllerBase(window, parent)
{}

RLWindowController::~RLWindowController()
{
  // Observations end first. Subcontrollers can outlive this object through their shared pointers,
  // so their back-pointers are cleared here.
  m_observationManager->removeAllObservers();
  for (auto &[key, controller] : m_subcontrollers)
    controller->m_windowController = nullptr;
  // The whole hash is taken out under its lock. Editors without a Qt parent are not deleted by any
  // widget tree, so they are deleted here.
  const QHash<QObject *, QPointer<QWidget>> editors = m_fieldEditors.exchange({});
  for (const QPointer<QWidget> &editor : editors)
    if (editor && !editor->parent())
      delete editor;
}

std::vector<std::shared_ptr<RLViewController>> RLWindowController::subcontrollers() const
{
  std::vector<std::shared_ptr<RLViewController>> all;
  for (const auto &[key, controller] : m_subcontrollers)
    all.push_back(controller);
  return all;
}

std::shared_ptr<RLViewController> RLWindowController::subcontrollerForKey(const QString &key) const
{
  const auto it = m_subcontrollers.find(key);
  return it == m_subcontrollers.end() ? nullptr : it->second;
}

void RLWindowController::addSubcontroller(const QString &key, const std::shared_ptr<RLViewController> &controller)
{
  // Removing first detaches the previous controller at the key, so passing a null controller just
  // empties the key.
  removeSubcontrollerForKey(key);
  if (!controller)
    return;
  m_subcontrollers[key] = controller;
  controller->setWindowController(this);
  controller->setIdentifier(key);
}

void RLWindowController::removeSubcontrollerForKey(const QString &key)
{
  const auto it = m_subcontrollers.find(key);
  if (it == m_subcontrollers.end())
    return;
  it->second->setWindowController(nullptr);
  it->second->setIdentifier(QString());
  m_subcontrollers.erase(it);
}

void RLWindowController::addSubcontroller(const QString &key, const std::shared_ptr<RLViewController> &controller,
                                          QWidget *containerView)
{
  // The view is pinned only when both exist, but the key is updated either way.
  if (controller && containerView)
    rl_addSubviewPinnedToSuperview(containerView, controller->view());
  addSubcontroller(key, controller);
}

std::vector<RLViewControllerPtr> RLWindowController::flatViewControllers() const
{
  std::vector<RLViewControllerPtr> all;
  for (const auto &[key, controller] : m_subcontrollers) {
    all.push_back(controller);
    // Order is key order, with each subcontroller followed by its descendants: keys "a" and "b"
    // give a, a's descendants, b, then b's descendants.
    const std::vector<RLViewControllerPtr> below = controller->descendants();
    all.insert(all.end(), below.begin(), below.end());
  }
  return all;
}

bool RLWindowController::validateUserInterfaceItem(QObject *item)
{
  return rl_validateUserInterfaceItem(this, item,
                                      [this](QObject *it) { return validateUserInterfaceItemInAnySubcontroller(it); });
}

bool RLWindowController::validateUserInterfaceItemInAnySubcontroller(QObject *item)
{
  const QString action = RLItemAction(item);
  // The first controller that answers both checks decides, even when it returns false; later
  // controllers are not asked.
  for (const RLViewControllerPtr &controller : flatViewControllers())
    if (RLRespondsToAction(controller.get(), action) && RLRespondsToValidateUserInterfaceItem(controller.get()))
      return RLCallValidateUserInterfaceItem(controller.get(), item);
  return false;
}

void RLWindowController::validateTouchBar()
{
  RLWindowControllerBase::validateTouchBar();
  for (const RLViewControllerPtr &controller : flatViewControllers())
    if (auto *viewController = dynamic_cast<RLViewController *>(controller.get());
        viewController && viewController->touchBar())
      viewController->touchBar()->validateVisibleItems();
}

bool RLWindowController::performAction(const QString &action, QObject *sender)
{
  // Only the first responder receives the action, and its send result is returned as is.
  for (const RLViewControllerPtr &controller : flatViewControllers())
    if (RLRespondsToAction(controller.get(), action))
      return RLSendAction(controller.get(), action, sender);
  return false;
}

bool RLWindowController::canForwardAction(const QString &action) const
{
  for (const RLViewControllerPtr &controller : flatViewControllers())
    if (RLRespondsToAction(controller.get(), action))
      return true;
  return false;
}

bool RLWindowController::forwardAction(const QString &action, QObject *sender)
{
  return performAction(action, sender);
}

void RLWindowController::registerFieldEditor(QObject *client, QWidget *fieldEditor)
{
  if (!client)
    return;
  // The new editor, possibly null, replaces any old one. The returned flag limits the destroyed
  // handler to one connection per client.
  const bool known = m_fieldEditors.write([&](QHash<QObject *, QPointer<QWidget>> &editors) {
    const bool had = editors.contains(client);
    editors.insert(client, fieldEditor);
    return had;
  });
  if (known)
    return;
  // Clients are kept by address: a client that goes takes its entry along, so an object made later at the same
  // address does not inherit its editor.
  connect(client, &QObject::destroyed, this, [this, client] {
    // The entry held its editor; one that nothing else holds goes with it.
    const QPointer<QWidget> editor =
        m_fieldEditors.write([&](QHash<QObject *, QPointer<QWidget>> &editors) { return editors.take(client); });
    // Deferred deletion keeps the editor alive until control returns to the event loop.
    if (editor && !editor->parent())
      editor->deleteLater();
  });
}

QWidget *RLWindowController::windowWillReturnFieldEditor(QWidget *, QObject *client) const
{
  // An unknown client and an editor already destroyed (cleared through its QPointer) both yield
  // null.
  return m_fieldEditors.read([&](const QHash<QObject *, QPointer<QWidget>> &editors) { return editors.value(client); });
}

} // namespace velmora
