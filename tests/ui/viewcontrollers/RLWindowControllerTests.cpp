/*
 * Tests RLWindowController and how it reaches the controller tree below it. Subcontrollers are
 * stored by key; adding one gives it the window controller and the key as its identifier, and
 * replacing it detaches the old one. The window can be built lazily through loadWindow and
 * windowDidLoad. Validation and action dispatch search the flattened tree, and an
 * RLActionDispatcher on the window routes menu actions into it. Further tests cover field editors,
 * undoable operations routed to the window's undo manager, touch-bar validation, presenting thrown
 * errors, and observations that end with their controller.
 */
#include "tests/support/TestSupport.h"
#include "ui/appkit/RLUserInterfaceValidation.h"
#include "ui/viewcontrollers/RLWindowController.h"

#include "foundation/dispatch/RLUndoManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <atomic>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Adds delta to a shared atomic counter; its undo operation uses the negated delta, so doing and
// undoing 5 returns the counter to its start.
class AddOperation : public RLOperation, public RLSyncOperationProtocol<void>, public RLUndoableOperation
{
public:
  AddOperation(std::shared_ptr<std::atomic<int>> counter, int delta)
      : RLOperation(RLTimingName("AddOperation")), m_counter(std::move(counter)), m_delta(delta)
  {}
  void perform() override { *m_counter += m_delta; }
  std::shared_ptr<RLOperation> undoOperation() const override
  {
    return std::make_shared<AddOperation>(m_counter, -m_delta);
  }

private:
  std::shared_ptr<std::atomic<int>> m_counter;
  int m_delta;
};

class Pane : public RLViewController
{
  Q_OBJECT
public:
  explicit Pane(RLWindowController *windowController = nullptr) : RLViewController(windowController) {}
  int renames = 0;
  bool allowRename = true;
  // The action and its validate_ partner pair by name, so allowRename decides whether
  // "renameLibrary:" is enabled.
  Q_INVOKABLE void renameLibrary(QObject *) { ++renames; }
  Q_INVOKABLE bool validate_renameLibrary(QObject *) { return allowRename; }

protected:
  QWidget *makeView() override { return new QWidget; }
};

// Responds to the action but not to validateUserInterfaceItem.
class Bare : public RLBaseViewController
{
  Q_OBJECT
public:
  int exports = 0;
  Q_INVOKABLE void exportPhotos(QObject *) { ++exports; }
};

class MainWindowController : public RLWindowController
{
  Q_OBJECT
public:
  using RLWindowController::RLWindowController;
  // The window controller's own validate_ method disables "showHelp:".
  Q_INVOKABLE bool validate_showHelp(QObject *) { return false; }
};

// Made without a window: the window is built on first use and set up in windowDidLoad.
class LibraryWindowController : public RLWindowController
{
  Q_OBJECT
public:
  using RLWindowController::RLWindowController;
  int loads = 0;
  bool windowWasRegistered = false;

protected:
  // Counts calls so the test can show the window is built only once.
  QWidget *loadWindow() override
  {
    ++loads;
    return new QWidget;
  }
  void windowDidLoad() override
  {
    // Checks that the window is already registered to this controller when windowDidLoad runs.
    windowWasRegistered = RLWindowControllerForWindow(window()) == this;
    addSubcontroller(QStringLiteral("content"), std::make_shared<Pane>(), window());
  }
};

} // namespace

TEST(RLWindowController, SubcontrollersByKey)
{
  RLWindowController controller(new QWidget);
  auto first = std::make_shared<Pane>();
  auto second = std::make_shared<Pane>();
  // Adding under a key sets the subcontroller's window controller and makes the key its
  // identifier.
  controller.addSubcontroller(QStringLiteral("sidebar"), first);
  EXPECT_EQ(first->windowController(), &controller);
  EXPECT_EQ(first->identifier(), QStringLiteral("sidebar"));
  controller.addSubcontroller(QStringLiteral("sidebar"), second);
  // Replacing the subcontroller under the same key detaches the old one, clearing its window
  // controller and identifier.
  EXPECT_EQ(first->windowController(), nullptr);
  EXPECT_TRUE(first->identifier().isEmpty());
  EXPECT_EQ(controller.subcontrollerForKey(QStringLiteral("sidebar")), second);
  controller.removeSubcontrollerForKey(QStringLiteral("absent"));
  // Removing an absent key changes nothing.
  EXPECT_EQ(controller.subcontrollers().size(), 1u);

  auto *container = new QWidget(controller.window());
  auto content = std::make_shared<Pane>();
  // With a container, the subcontroller's view is placed in it, and the container gains a layout.
  controller.addSubcontroller(QStringLiteral("content"), content, container);
  EXPECT_EQ(content->view()->parentWidget(), container);
  EXPECT_TRUE(container->layout());
}

TEST(RLWindowController, TheWindowLoadsOnFirstUse)
{
  LibraryWindowController controller;
  EXPECT_FALSE(controller.isWindowLoaded());
  EXPECT_EQ(controller.loads, 0);
  QWidget *window = controller.window();
  ASSERT_NE(window, nullptr);
  // The second window() call returns the same widget without calling loadWindow again.
  EXPECT_EQ(controller.window(), window);
  EXPECT_EQ(controller.loads, 1);
  EXPECT_TRUE(controller.windowWasRegistered);
  ASSERT_TRUE(controller.subcontrollerForKey(QStringLiteral("content")));
  EXPECT_EQ(controller.subcontrollerForKey(QStringLiteral("content"))->view()->parentWidget(), window);
}

TEST(RLWindowController, ValidationAndDispatchReachTheTree)
{
  MainWindowController controller(new QWidget);
  auto sidebar = std::make_shared<Pane>();
  auto grandchild = std::make_shared<Pane>();
  auto child = std::make_shared<Pane>();
  auto bare = std::make_shared<Bare>();
  child->addChildViewController(grandchild);
  sidebar->addChildViewController(child);
  sidebar->addChildViewController(bare);
  controller.addSubcontroller(QStringLiteral("sidebar"), sidebar);
  // Four controllers: sidebar, its children child and bare, and child's child grandchild.
  EXPECT_EQ(controller.flatViewControllers().size(), 4u);

  QAction rename, exportPhotos, help;
  RLSetItemAction(&rename, QStringLiteral("renameLibrary:"));
  RLSetItemAction(&exportPhotos, QStringLiteral("exportPhotos:"));
  RLSetItemAction(&help, QStringLiteral("showHelp:"));
  EXPECT_TRUE(controller.validateUserInterfaceItem(&rename));
  sidebar->allowRename = false;
  EXPECT_FALSE(controller.validateUserInterfaceItem(&rename));
  EXPECT_FALSE(controller.validateUserInterfaceItem(&help)) << "its own validate_ method decides";
  // bare performs exportPhotos but has no validation, so validation skips it and the item stays
  // disabled.
  EXPECT_FALSE(controller.validateUserInterfaceItem(&exportPhotos)) << "a controller without validation is skipped";

  // performAction still finds bare, which shows that dispatch reaches controllers that validation
  // skips.
  EXPECT_TRUE(controller.performAction(QStringLiteral("exportPhotos:"), &exportPhotos));
  EXPECT_EQ(bare->exports, 1);
  EXPECT_TRUE(controller.performAction(QStringLiteral("renameLibrary:"), &rename));
  EXPECT_EQ(sidebar->renames, 1);
  // No controller in the tree performs "print:", so performAction returns false.
  EXPECT_FALSE(controller.performAction(QStringLiteral("print:"), nullptr));

  // Menu commands of the window reach the tree through the dispatcher.
  RLActionDispatcher dispatcher(controller.window());
  QAction menuRename;
  sidebar->allowRename = true;
  // addAction validates through the tree and enables the action; triggering it calls sidebar's
  // renameLibrary.
  dispatcher.addAction(&menuRename, QStringLiteral("renameLibrary:"));
  EXPECT_TRUE(menuRename.isEnabled());
  menuRename.trigger();
  EXPECT_EQ(sidebar->renames, 2);
}

TEST(RLWindowController, FieldEditorsAndUndoableOperations)
{
  RLWindowController controller(new QWidget);
  QObject client, other;
  auto *editor = new QLineEdit;
  controller.registerFieldEditor(&client, editor);
  // Editors are looked up by client; any other client gets null.
  EXPECT_EQ(controller.windowWillReturnFieldEditor(controller.window(), &client), editor);
  EXPECT_EQ(controller.windowWillReturnFieldEditor(controller.window(), &other), nullptr);
  auto *transient = new QObject;
  const QObject *gone = transient;
  controller.registerFieldEditor(transient, new QLineEdit);
  // Deleting the client must remove its editor, so a later object at the same address finds none.
  delete transient;
  EXPECT_EQ(controller.windowWillReturnFieldEditor(controller.window(), const_cast<QObject *>(gone)), nullptr)
      << "a client that went leaves no editor behind for its address";

  // Undoable operations climb to the window controller's undo manager; outside a window nothing is found.
  auto root = std::make_shared<Pane>();
  // Lookup climbs from leaf to a window's controller: with no window it finds nothing, and inside
  // the window it finds nothing until the controller has an undo manager.
  auto leaf = std::make_shared<Pane>();
  root->addChildViewController(leaf);
  root->view();
  EXPECT_EQ(RLUndoManagerForUndoableOperation(leaf.get()), nullptr);
  root->view()->setParent(controller.window());
  EXPECT_EQ(RLUndoManagerForUndoableOperation(leaf.get()), nullptr);
  auto undo = std::make_shared<RLUndoManager>();
  controller.setUndoManager(undo);
  EXPECT_EQ(RLUndoManagerForUndoableOperation(leaf.get()), undo);

  auto counter = std::make_shared<std::atomic<int>>(0);
  int handled = 0;
  RLPerformUndoableOperation(leaf.get(), std::make_shared<AddOperation>(counter, 5), &controller, QStringLiteral("Add"),
                             [&](std::shared_ptr<RLOperation>) { ++handled; });
  // The operation runs asynchronously, so the test waits for the handler, then expects the counter
  // at 5 and an undo step named "Add".
  ASSERT_TRUE(velmora::test::waitUntil([&] { return handled == 1; }));
  EXPECT_EQ(counter->load(), 5);
  EXPECT_TRUE(undo->canUndo());
  EXPECT_EQ(undo->undoActionName(), QStringLiteral("Add"));

  auto outside = std::make_shared<Pane>();
  auto notStarted = std::make_shared<AddOperation>(counter, 7);
  RLPerformUndoableOperation(outside.get(), notStarted, &controller, QString(),
                             [&](std::shared_ptr<RLOperation>) { ++handled; });
  // A pane outside any window gets no undo manager, so the operation never starts, the handler is
  // never called, and the counter stays at 5.
  EXPECT_FALSE(notStarted->isExecuting() || notStarted->isFinished());
  velmora::test::pumpMainLoop();
  EXPECT_EQ(counter->load(), 5);
  EXPECT_EQ(handled, 1);
  // Takes the pane's view out of the window again before the test's objects are destroyed.
  root->view()->setParent(nullptr);
}

TEST(RLWindowController, TouchBarsOfTheWholeTreeAreValidated)
{
  class Counting : public RLTouchBarItem
  {
  public:
    int count = 0;
    void validate() override { ++count; }
  };
  RLWindowController controller(new QWidget);
  RLTouchBar own, paneBar;
  auto *ownItem = new Counting;
  auto *paneItem = new Counting;
  own.addItem(QStringLiteral("a"), ownItem);
  paneBar.addItem(QStringLiteral("b"), paneItem);
  own.setVisible(true);
  paneBar.setVisible(true);
  controller.setTouchBar(&own);
  auto pane = std::make_shared<Pane>();
  auto child = std::make_shared<Pane>();
  pane->addChildViewController(child);
  child->setTouchBar(&paneBar);
  controller.addSubcontroller(QStringLiteral("pane"), pane);
  // One call validates both the window controller's own bar and the bar of a grandchild pane, each
  // item exactly once.
  controller.validateTouchBar();
  EXPECT_EQ(ownItem->count, 1);
  EXPECT_EQ(paneItem->count, 1);
  delete ownItem;
  delete paneItem;
}

TEST(RLViewController, FailingWorkPresentsItsError)
{
  auto pane = std::make_shared<Pane>();
  bool handled = false;
  // Work that does not throw presents nothing and never calls the handler.
  pane->rl_presentErrorIfThrows([] {}, [&](const RLError &) { handled = true; });
  EXPECT_FALSE(handled) << "work that succeeds calls nothing";

  QString shownText;
  auto *timer = new QTimer;
  timer->setInterval(5);
  // The message box is modal and blocks the call, so a timer polls for it, records its text and
  // clicks its first button to close it.
  QObject::connect(timer, &QTimer::timeout, [&shownText, timer] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      shownText = box->text();
      box->buttons().first()->click();
    }
  });
  timer->start();
  std::optional<RLError> received;
  pane->rl_presentErrorIfThrows(
      [] { throw RLErrorException(RLError::errorWithDescription(QStringLiteral("The library is locked."))); },
      [&](const RLError &error) { received = error; });
  EXPECT_EQ(shownText, QStringLiteral("The library is locked."));
  ASSERT_TRUE(received.has_value());
  EXPECT_TRUE(received->isNull());
}

namespace {
class Library : public RLObservable
{
public:
  RL_DECLARE_KEY_TABLE()
  QString name() const { return m_name; }
  // setValueNotifying stores the value and announces it under the key "name".
  void setName(const QString &name) { setValueNotifying(QStringLiteral("name"), m_name, name); }

private:
  QString m_name;
};

const RLKeyTable &Library::staticKeyTable()
{
  // The table chains to RLObservable's table and adds "name" with getter and setter.
  static const RLKeyTable table =
      RLKeyTable(&RLObservable::staticKeyTable()).property("name", &Library::name, &Library::setName);
  return table;
}
} // namespace

TEST(RLViewController, ObservationsEndWithTheirController)
{
  auto library = std::make_shared<Library>();
  int seen = 0;
  {
    auto pane = std::make_shared<Pane>();
    RLWindowController controller(new QWidget);
    // Each controller's observation manager holds one observer, so one rename is seen twice.
    for (const std::shared_ptr<RLObservationManager> &manager :
         {pane->observationManager(), controller.observationManager()})
      manager->addObserverOfObject(library.get(), QStringLiteral("name"), [&](const auto &...) { ++seen; });
    library->setName(QStringLiteral("Family"));
    EXPECT_EQ(seen, 2);
  }
  // Both controllers were destroyed at the end of the block, taking their observations with them,
  // so this rename is not seen.
  library->setName(QStringLiteral("Archive"));
  EXPECT_EQ(seen, 2);
}

#include "RLWindowControllerTests.moc"
