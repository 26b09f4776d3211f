#pragma once

#include "ui/appkit/RLUserInterfaceValidation.h"
#include "ui/viewcontrollers/RLBaseViewController.h"

#include "foundation/core/RLError.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObservationManager.h"
#include "foundation/operations/RLUndoableOperation.h"

#include <QMetaObject>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace velmora {

class RLUndoManager;
class RLWindowController;
class RLWindowControllerBase;

// Raised when a controller cannot be made or loaded as asked; the reason says what was found.
class RLInternalInconsistencyException : public std::logic_error
{
public:
  using std::logic_error::logic_error;
};

// Stands in for interface files ("nibs"): a named view factory, registered by the code that owns the interface.
// A name without a factory fails to load like a missing interface file.
using RLInterfaceFileFactory = std::function<QWidget *()>;
void RLRegisterInterfaceFile(const QString &name, RLInterfaceFileFactory factory);
void RLUnregisterInterfaceFile(const QString &name);

// The base of the application's view controllers. Made with the window controller of its window (there is no
// constructor without one); finishes view loading in one sequence; announces changes of its state properties
// (Qt properties named by viewStatePropertyKeyPaths) up the tree; keeps its own undo manager; validates items
// through its "validate_" methods.
class RLViewController : public RLBaseViewController
{
  Q_OBJECT
public:
  explicit RLViewController(RLWindowController *windowController, QString nibName = QString(),
                            QString bundlePath = QString());
  ~RLViewController() override;

  // The interface file: the one named at construction, else the class's viewNibName().
  QString nibName() const { return m_nibName.isEmpty() ? viewNibName() : m_nibName; }
  // Class-level hooks for subclasses. viewNibName names the class's interface file (none by default). The required
  // class and protocol document what a subclass expects as represented object; setRepresentedObject checks neither.
  virtual QString viewNibName() const { return {}; }
  virtual const QMetaObject *representedObjectRequiredClass() const { return nullptr; }
  virtual QString representedObjectRequiredProtocol() const { return {}; }
  // The folder searched for the interface file when it fails to load (the main bundle's resources when empty).
  QString nibBundlePath() const { return m_bundlePath; }

  // The controller's observations of model objects; all end with the controller.
  const std::shared_ptr<RLObservationManager> &observationManager() const { return m_observationManager; }

  RLWindowController *windowController() const;
  virtual void setWindowController(RLWindowController *windowController);

  std::shared_ptr<RLUndoManager> undoManager() const;
  void setUndoManager(std::shared_ptr<RLUndoManager> undoManager);

  void insertChildViewController(const RLViewControllerPtr &child, int index) override;
  void removeChildViewControllerAtIndex(int index) override;

  void loadViewState(const QVariantMap &state) override;
  void childViewControllerStateDidChange(RLBaseViewController *child) override;

  // The "validate_" method of the item's action decides; without one, an action the controller performs is enabled.
  Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);
  Q_INVOKABLE bool validate_undo(QObject *item);
  Q_INVOKABLE bool validate_redo(QObject *item);

  // "<Class: 0x…>"
  QString shortDescription() const;
  QVariantMap debugDictionary() const;
  QString description() const { return descriptionWithIndent(0); }
  QString descriptionWithIndent(int indent) const;

  // Runs `work`; when it throws an RLErrorException the error is presented application-modal and `handler` (when
  // given) receives the recovery error or none afterwards. Nothing else happens when the work succeeds.
  void rl_presentErrorIfThrows(const std::function<void()> &work,
                               const std::function<void(const RLError &)> &handler = {});

  // The controller's own touch bar (validated with its window controller's), none by default.
  RLTouchBar *touchBar() const { return m_touchBar; }
  void setTouchBar(RLTouchBar *touchBar) { m_touchBar = touchBar; }

  // Which hooks ran, for subclasses that need to know the sequence happened.
  bool didRunViewDidLoad() const { return m_ranViewDidLoad; }
  bool didRunSetupObservations() const { return m_ranSetupObservations; }

protected:
  // Loads the interface file named by nibName(); a failure raises RLInternalInconsistencyException whose reason
  // lists what was found on disk.
  void loadView() override;
  // Builds the view; the default loads the registered interface file and throws when there is none.
  virtual QWidget *makeView();
  void finishViewLoading();
  virtual void rl_viewDidLoad() { m_ranViewDidLoad = true; }
  virtual void setupObservations() { m_ranSetupObservations = true; }
  void observeViewStateProperties();

  bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
  void rl_viewStatePropertyDidChange();

private:
  std::shared_ptr<RLObservationManager> m_observationManager = std::make_shared<RLObservationManager>();
  QString m_nibName;
  QString m_bundlePath;
  QPointer<RLWindowController> m_windowController;
  RLSynchronized<std::shared_ptr<RLUndoManager>> m_undoManager;
  QList<QMetaObject::Connection> m_observations;
  bool m_observingDynamicProperties = false;
  QPointer<RLTouchBar> m_touchBar;
  bool m_ranViewDidLoad = false;
  bool m_ranSetupObservations = false;

  friend class RLWindowController;
};

// The undo manager that an undoable operation started from `controller` uses: the root controller's window's
// window-controller undo manager, or none when the view is in no window or the window has no controller or
// undo manager.
std::shared_ptr<RLUndoManager> RLUndoManagerForUndoableOperation(RLBaseViewController *controller);
std::shared_ptr<RLUndoManager> RLUndoManagerForUndoableOperation(RLWindowControllerBase *windowController);

// perform(undoableOperation:target:actionName:completionHandler:) on a view or window controller: the request climbs
// to the root controller, then to the window controller of its window, whose undo manager runs the operation
// (RLPerformUndoableOperation of the operation framework). Without a window, window controller or undo manager
// nothing happens: the operation is not started and the handler is not called.
void RLPerformUndoableOperation(RLBaseViewController *controller, const std::shared_ptr<RLOperation> &operation,
                                const void *target, const QString &actionName = QString(),
                                std::function<void(std::shared_ptr<RLOperation>)> completionHandler = nullptr);
void RLPerformUndoableOperation(RLWindowControllerBase *windowController, const std::shared_ptr<RLOperation> &operation,
                                const void *target, const QString &actionName = QString(),
                                std::function<void(std::shared_ptr<RLOperation>)> completionHandler = nullptr);

} // namespace velmora
