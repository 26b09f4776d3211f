/*
 * Tests how menu actions and buttons are enabled through a responder chain. An item's action name
 * such as "undo:" maps to a validation method such as "validate_undo:", which is invoked on
 * whichever object answers the action. The chain runs from a view to its parent, from a
 * controller's root view to that controller, and on through the window to the window controller,
 * which can forward actions. Other tests check when the touch bar validator schedules a
 * validation, and that only visible items of visible bars are validated.
 */
#include "tests/support/TestSupport.h"
#include "ui/appkit/RLUserInterfaceValidation.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A responder with an explicit next responder. Its undo has a validation method that also retitles
// a QAction, while copy has none, which leaves the decision to a fallback.
class Editor : public QObject, public RLResponder
{
  Q_OBJECT
public:
  QObject *next = nullptr;
  bool canUndo = false;
  int undos = 0;
  QObject *nextResponder() const override { return next; }
  Q_INVOKABLE void undo(QObject *) { ++undos; }
  Q_INVOKABLE bool validate_undo(QObject *item)
  {
    if (auto *action = qobject_cast<QAction *>(item))
      action->setText(canUndo ? QStringLiteral("Undo Rename") : QStringLiteral("Undo"));
    return canUndo;
  }
  Q_INVOKABLE void copy(QObject *) {}
};

class WindowController : public QObject, public RLActionForwarder
{
  Q_OBJECT
public:
  int forwarded = 0;
  bool canForwardAction(const QString &action) const override { return action == QLatin1String("paste:"); }
  // Counts each forward and reports it as handled.
  bool forwardAction(const QString &, QObject *) override { return ++forwarded > 0; }
  // A general validation method that approves only "paste:".
  Q_INVOKABLE bool validateUserInterfaceItem(QObject *item) { return RLItemAction(item) == QLatin1String("paste:"); }
};

// window > container (root view of `editor`) > field
struct Window
{
  QWidget window;
  QWidget *container = new QWidget(&window);
  QWidget *field = new QWidget(container);
  Editor editor;
  WindowController controller;

  Window()
  {
    // Makes the editor the next responder after container, and the editor then leads on to the
    // window and its controller.
    RLSetViewOwner(container, &editor);
    editor.next = &window;
    RLSetWindowController(&window, &controller);
    field->setFocusPolicy(Qt::StrongFocus);
    field->setFocus();
  }
};

} // namespace

TEST(RLUserInterfaceValidation, ValidateMethodsDecideWithFallbackOtherwise)
{
  Editor editor;
  QAction undo, copy;
  RLSetItemAction(&undo, QStringLiteral("undo:"));
  RLSetItemAction(&copy, QStringLiteral("copy:"));
  // The validation method's name is "validate_" joined to the action name.
  EXPECT_EQ(RLValidationSelectorForAction(QStringLiteral("undo:")), QStringLiteral("validate_undo:"));
  // The editor's validate_undo decides here, and it follows canUndo.
  EXPECT_FALSE(rl_validateUserInterfaceItem(&editor, &undo));
  editor.canUndo = true;
  EXPECT_TRUE(rl_validateUserInterfaceItem(&editor, &undo));
  EXPECT_FALSE(rl_validateUserInterfaceItem(&editor, &copy));
  // copy has no validation method, so the answer comes from the fallback: false without one, true
  // with one that approves.
  EXPECT_TRUE(rl_validateUserInterfaceItem(&editor, &copy, [](QObject *) { return true; }));
}

TEST(RLUserInterfaceValidation, DispatcherWalksTheWindowChainAndKeepsActionsInStep)
{
  Window w;
  EXPECT_EQ(RLNextResponder(w.field), w.container);
  EXPECT_EQ(RLNextResponder(w.container), &w.editor);
  EXPECT_EQ(RLNextResponder(&w.window), &w.controller);

  RLActionDispatcher dispatcher(&w.window);
  QAction undo, paste, print;
  dispatcher.addAction(&undo, QStringLiteral("undo:"));
  dispatcher.addAction(&paste, QStringLiteral("paste:"));
  dispatcher.addAction(&print, QStringLiteral("print:"));
  // Adding an action validates it at once: undo is off and titled "Undo" because canUndo is false,
  // paste is approved by the window controller, and nothing in the chain answers print.
  EXPECT_FALSE(undo.isEnabled());
  EXPECT_EQ(undo.text(), QStringLiteral("Undo"));
  EXPECT_TRUE(paste.isEnabled());
  EXPECT_FALSE(print.isEnabled());

  w.editor.canUndo = true;
  QMenu menu;
  menu.addAction(&undo);
  dispatcher.attachMenu(&menu);
  // Showing an attached menu revalidates its actions, picking up the changed canUndo and the new
  // title.
  emit menu.aboutToShow();
  EXPECT_TRUE(undo.isEnabled());
  EXPECT_EQ(undo.text(), QStringLiteral("Undo Rename"));

  undo.trigger();
  paste.trigger();
  // undo reaches the editor's method directly, while paste is handed to the window controller's
  // forwarder.
  EXPECT_EQ(w.editor.undos, 1);
  EXPECT_EQ(w.controller.forwarded, 1);
}

TEST(RLUserInterfaceValidation, ButtonsFollowTheirTarget)
{
  Window w;
  auto *button = new QPushButton(&w.window);
  RLSetItemAction(button, QStringLiteral("undo:"));
  // With no explicit target, the editor in the window's chain decides, following canUndo.
  rl_validate(button);
  EXPECT_FALSE(button->isEnabled());
  w.editor.canUndo = true;
  rl_validate(button);
  EXPECT_TRUE(button->isEnabled());

  // A target without a validation method leaves the button as it was.
  RLSetItemAction(button, QStringLiteral("copy:"));
  rl_validate(button);
  EXPECT_TRUE(button->isEnabled());
  // No object answers the action: disabled.
  RLSetItemAction(button, QStringLiteral("print:"));
  rl_validate(button);
  EXPECT_FALSE(button->isEnabled());
  // An explicit target is asked first.
  Editor other;
  other.canUndo = true;
  RLSetItemAction(button, QStringLiteral("undo:"));
  RLSetItemTarget(button, &other);
  w.editor.canUndo = false;
  rl_validate(button);
  EXPECT_TRUE(button->isEnabled());
}

// A negative pendingDelay means no validation is scheduled.
TEST(RLTouchBarValidator, SchedulingFollowsTheKindOfEvent)
{
  RLTouchBarValidator validator;
  validator.validateTouchBarIfNeeded(RLEventTypeLeftMouseUp);
  EXPECT_LT(validator.pendingDelay(), 0) << "disabled validators schedule nothing";

  validator.setEnabled(true);
  // Enabling twice leaves the validator observing.
  validator.setEnabled(true);
  EXPECT_TRUE(validator.isObservingUpdates());
  // These event types, and type 0, schedule nothing.
  for (int type : std::initializer_list<int>{RLEventTypeKeyDown, RLEventTypeMouseMoved, RLEventTypeScrollWheel,
                                             RLEventTypeCursorUpdate, RLEventTypeOtherMouseDragged, 0}) {
    validator.validateTouchBarIfNeeded(type);
    EXPECT_LT(validator.pendingDelay(), 0) << type;
  }
  validator.validateTouchBarIfNeeded(RLEventTypeKeyUp);
  // A key release schedules the lazy delay with a tolerance of 0.085.
  EXPECT_DOUBLE_EQ(validator.pendingDelay(), RLValidationDelayLazy);
  EXPECT_NEAR(validator.pendingTolerance(), 0.085, 1e-9);
  // A pending validation is pushed to the short delay, whatever the event.
  validator.validateTouchBarIfNeeded(RLEventTypeFlagsChanged);
  EXPECT_DOUBLE_EQ(validator.pendingDelay(), RLValidationDelayNormal);

  int validations = 0;
  // When the timer fires, this callback runs once and the pending state clears.
  validator.validateKeyWindowController = [&] { ++validations; };
  ASSERT_TRUE(velmora::test::waitUntil([&] { return validations == 1; }));
  EXPECT_LT(validator.pendingDelay(), 0);

  validator.validateTouchBarIfNeeded(RLEventTypeLeftMouseDown);
  EXPECT_DOUBLE_EQ(validator.pendingDelay(), RLValidationDelayNormal);
  validator.setEnabled(false);
  EXPECT_FALSE(validator.isObservingUpdates());
  ASSERT_TRUE(velmora::test::waitUntil([&] { return validations == 2; })) << "a pending timer still fires once";
}

TEST(RLTouchBarValidator, InputInsideAWindowSchedules)
{
  QWidget window;
  auto *layout = new QVBoxLayout(&window);
  auto *button = new QPushButton(QStringLiteral("Import"));
  layout->addWidget(button);
  window.show();
  RLTouchBarValidator validator;
  validator.setEnabled(true);
  // A released key (that the button ignores) waits longer; a click on the button, which keeps it to itself, brings
  // the pending validation forward.
  QTest::keyRelease(button, Qt::Key_A);
  ASSERT_TRUE(velmora::test::waitUntil([&] { return validator.pendingDelay() > 0; }));
  EXPECT_DOUBLE_EQ(validator.pendingDelay(), RLValidationDelayLazy);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(velmora::test::waitUntil([&] { return validator.pendingDelay() == RLValidationDelayNormal; }));
  validator.setEnabled(false);
}

// A hidden bar validates nothing. Once it is shown, its visible items are validated once each,
// hidden items are skipped, and a group item's own visible bar is descended into.
TEST(RLTouchBar, OnlyVisibleItemsOfVisibleBarsAreValidated)
{
  class Counting : public RLTouchBarItem
  {
  public:
    int count = 0;
    void validate() override { ++count; }
  };
  RLTouchBar bar, group;
  auto *shown = new Counting, *hidden = new Counting, *grouped = new Counting;
  hidden->setVisible(false);
  auto *groupItem = new RLGroupTouchBarItem;
  groupItem->groupTouchBar = &group;
  group.addItem(QStringLiteral("g"), grouped);
  bar.addItem(QStringLiteral("a"), shown);
  bar.addItem(QStringLiteral("b"), hidden);
  bar.addItem(QStringLiteral("c"), groupItem);
  bar.validateVisibleItems();
  EXPECT_EQ(shown->count, 0);
  bar.setVisible(true);
  group.setVisible(true);
  bar.validateVisibleItems();
  EXPECT_EQ(shown->count, 1);
  EXPECT_EQ(hidden->count, 0);
  EXPECT_EQ(grouped->count, 1);
  for (QObject *item : {static_cast<QObject *>(shown), static_cast<QObject *>(hidden), static_cast<QObject *>(grouped),
                        static_cast<QObject *>(groupItem)})
    delete item;
}

#include "RLUserInterfaceValidationTests.moc"
