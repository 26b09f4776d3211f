#pragma once

#include "foundation/observation/RLObservable.h"
#include "ui/appkit/RLResponder.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class RLLogger;

// "RLViewStateProperties": the controller's own state properties inside a view-state dictionary.
inline const QString kRLViewStateProperties = QStringLiteral("RLViewStateProperties");
// "RLViewStateUndoManager": an undo manager handed to a controller with its state (an in-memory entry only).
inline const QString kRLViewStateUndoManager = QStringLiteral("RLViewStateUndoManager");

class RLBaseViewController;
using RLViewControllerPtr = std::shared_ptr<RLBaseViewController>;

// The plain view controller: a view loaded on first use, an identifier, a represented object and a tree of child
// controllers it owns. It is the responder after its root view, and every controller takes part in view-state
// saving and restoration:
// - currentViewState() describes the visible state (the properties of viewStatePropertyKeyPaths(), read through
//   Qt's property system, and the included children's states under their identifiers);
// - setSavedViewState() keeps a state handed down and passes the children's pieces on; restoreViewState() applies it;
// - currentViewStateDidChange() tells the ancestors that the state changed.
// Controllers are key-value observable (through an RLObservationManager, with every option) under "identifier" and
// "representedObject"; every set of the represented object is announced.
class RLBaseViewController : public QObject, public RLResponder, public RLObservable
{
  Q_OBJECT
public:
  explicit RLBaseViewController(QObject *parent = nullptr);
  ~RLBaseViewController() override;
  RL_DECLARE_KEY_TABLE()

  // A plain controller whose view is an empty widget of zero size.
  static RLViewControllerPtr emptyViewController();
  // The standard-output logger while "RLViewControllerDebugLoggingEnabled" is on, else null; read at every call.
  static std::shared_ptr<RLLogger> debugLogger();
  static void logDebug(const QString &line);

  QString identifier() const { return m_identifier; }
  void setIdentifier(const QString &identifier);

  // The view, loaded through loadView() on first use.
  QWidget *view();
  bool isViewLoaded() const { return m_view != nullptr; }
  void setView(QWidget *view);

  QVariant representedObject() const { return m_representedObject; }
  virtual void setRepresentedObject(const QVariant &object);

  QObject *nextResponder() const override;

  // Children, owned by their parent.
  const std::vector<RLViewControllerPtr> &childViewControllers() const { return m_children; }
  RLBaseViewController *parentViewController() const { return m_parent; }
  void addChildViewController(const RLViewControllerPtr &child);
  virtual void insertChildViewController(const RLViewControllerPtr &child, int index);
  virtual void removeChildViewControllerAtIndex(int index);
  void removeFromParentViewController();
  RLViewControllerPtr childViewControllerForIdentifier(const QString &identifier) const;
  void removeChildViewControllerForIdentifier(const QString &identifier);
  // Every controller below, depth first, each child before its own descendants.
  std::vector<RLViewControllerPtr> descendants() const;

  // Presenting (for the environment's update walk): the first presented controller presented by this one.
  void presentViewController(const RLViewControllerPtr &controller);
  void dismissViewController(const RLViewControllerPtr &controller);
  const std::vector<RLViewControllerPtr> &presentedViewControllers() const { return m_presented; }
  RLBaseViewController *presentingViewController() const { return m_presenting; }

  // View state.
  int viewStateChangeNotificationSuspendCount() const { return m_suspendCount; }
  void setViewStateChangeNotificationSuspendCount(int count) { m_suspendCount = count; }
  void disableViewStateChangeNotifications() { ++m_suspendCount; }
  void enableViewStateChangeNotifications();
  void currentViewStateDidChange();
  virtual void childViewControllerStateDidChange(RLBaseViewController *child);
  std::optional<QVariantMap> savedViewState() const { return m_savedViewState; }
  virtual void setSavedViewState(const std::optional<QVariantMap> &state);
  void passSavedViewStateToChildren();
  bool isRestoringViewState() const { return m_restoring; }
  void setIsRestoringViewState(bool restoring) { m_restoring = restoring; }
  virtual QStringList viewStatePropertyKeyPaths() const { return {}; }
  virtual bool shouldIncludeViewStateForChildViewControllerIdentifier(const QString &identifier) const
  {
    return !identifier.isEmpty();
  }
  virtual QVariantMap currentViewState();
  void restoreViewState();
  virtual void loadViewState(const QVariantMap &state);

protected:
  // Makes the view; the default is an empty widget. Subclasses build their interface here.
  virtual void loadView();

private:
  QString m_identifier;
  QPointer<QWidget> m_view;
  QVariant m_representedObject;
  std::vector<RLViewControllerPtr> m_children;
  QPointer<RLBaseViewController> m_parent;
  std::vector<RLViewControllerPtr> m_presented;
  QPointer<RLBaseViewController> m_presenting;
  std::optional<QVariantMap> m_savedViewState;
  int m_suspendCount = 0;
  bool m_restoring = false;
};

} // namespace velmora
