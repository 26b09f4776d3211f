#pragma once

#include "ui/appkit/RLWindowControllerBase.h"
#include "ui/viewcontrollers/RLViewController.h"

#include <QHash>

#include <map>

namespace velmora {

// The base of the application's window controllers: owns the window's top-level view controllers under keys and
// lets the whole tree below them validate and receive the window's commands.
class RLWindowController : public RLWindowControllerBase, public RLActionForwarder
{
  Q_OBJECT
public:
  explicit RLWindowController(QWidget *window = nullptr, QObject *parent = nullptr);
  ~RLWindowController() override;

  // The controller's observations of model objects; all end with the controller.
  const std::shared_ptr<RLObservationManager> &observationManager() const { return m_observationManager; }

  // All subcontrollers, in key order.
  std::vector<std::shared_ptr<RLViewController>> subcontrollers() const;
  std::shared_ptr<RLViewController> subcontrollerForKey(const QString &key) const;
  // Keys come before what they name, as in every setter of this project.
  void addSubcontroller(const QString &key, const std::shared_ptr<RLViewController> &controller);
  void removeSubcontrollerForKey(const QString &key);
  // Pins the controller's view to the container's edges, then adds it under the key.
  void addSubcontroller(const QString &key, const std::shared_ptr<RLViewController> &controller,
                        QWidget *containerView);
  // Every subcontroller followed by its descendants.
  std::vector<RLViewControllerPtr> flatViewControllers() const;

  // The window controller's own "validate_" method decides; otherwise the first view controller that responds to
  // the item's action and to validateUserInterfaceItem.
  Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);
  bool validateUserInterfaceItemInAnySubcontroller(QObject *item);
  void validateTouchBar() override;
  // Sends the action to the first view controller that responds to it.
  bool performAction(const QString &action, QObject *sender);

  bool canForwardAction(const QString &action) const override;
  bool forwardAction(const QString &action, QObject *sender) override;

  // The client (the key) first, then its editor.
  void registerFieldEditor(QObject *client, QWidget *fieldEditor);
  // The editor registered for the client, or null for the window's default.
  QWidget *windowWillReturnFieldEditor(QWidget *window, QObject *client) const;

private:
  std::map<QString, std::shared_ptr<RLViewController>> m_subcontrollers;
  std::shared_ptr<RLObservationManager> m_observationManager = std::make_shared<RLObservationManager>();
  RLSynchronized<QHash<QObject *, QPointer<QWidget>>> m_fieldEditors;
};

} // namespace velmora
