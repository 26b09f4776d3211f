#pragma once

#include "ui/appkit/RLResponder.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class QAbstractButton;
class QAction;
class QMenu;
class QWidget;

namespace velmora {

// "validate_%@" filled with the action's name: "undo:" -> "validate_undo:".
QString RLValidationSelectorForAction(const QString &action);

// The receiver's "validate_" method for the item's action answers; otherwise the fallback; with neither, no.
bool rl_validateUserInterfaceItem(QObject *receiver, QObject *item,
                                  const std::function<bool(QObject *)> &fallback = {});

// Whether `object` has a public `bool validateUserInterfaceItem(QObject *)`, and its answer.
bool RLRespondsToValidateUserInterfaceItem(const QObject *object);
bool RLCallValidateUserInterfaceItem(QObject *object, QObject *item);

// Sends actions down the window's chain and keeps items in step with their validation. The chain starts at the
// window's focus widget (the window itself without one), follows RLNextResponder and ends with the application
// responder; an explicit item target is asked first.
class RLActionDispatcher : public QObject
{
  Q_OBJECT
public:
  explicit RLActionDispatcher(QWidget *window, QObject *parent = nullptr);

  // The object that would receive the action: the first that responds to it, or an RLActionForwarder that can
  // forward it.
  static QObject *targetForAction(const QString &action, QObject *explicitTarget, QWidget *window);
  static bool sendAction(const QString &action, QObject *explicitTarget, QObject *sender, QWidget *window);
  // The target's validateUserInterfaceItem answer, yes for a target without one, no without a target.
  static bool validateItem(QObject *item, QWidget *window);

  // Binds a QAction to an action name: triggering sends it, and validation sets its enabled state (the validation
  // method may also retitle it).
  void addAction(QAction *action, const QString &actionName);
  // Revalidates the menu's actions whenever it is about to show.
  void attachMenu(QMenu *menu);
  void validateActions();

private:
  QPointer<QWidget> m_window;
  QList<QPointer<QAction>> m_actions;
};

// NSButton(RLAppKit) rl_validate: the button is enabled exactly when the object that would receive its action
// validates it (fallback: its current state); disabled when no object takes the action.
void rl_validate(QAbstractButton *button, QWidget *window = nullptr);

// Touch-bar validation. There is no touch bar on this platform: the items and bars below are models that are never
// shown, and the validator keeps the scheduling so that validation methods run at the same moments.
class RLTouchBar;

class RLTouchBarItem : public QObject
{
  Q_OBJECT
public:
  using QObject::QObject;
  bool isVisible() const { return m_visible; }
  void setVisible(bool visible) { m_visible = visible; }
  virtual void validate() {}

private:
  bool m_visible = true;
};

class RLGroupTouchBarItem : public RLTouchBarItem
{
  Q_OBJECT
public:
  using RLTouchBarItem::RLTouchBarItem;
  // Not owned, as the bars below: forgotten when the bar goes.
  QPointer<RLTouchBar> groupTouchBar;
  void validate() override;
};

class RLPopoverTouchBarItem : public RLTouchBarItem
{
  Q_OBJECT
public:
  using RLTouchBarItem::RLTouchBarItem;
  QPointer<RLTouchBar> popoverTouchBar;
  QPointer<RLTouchBar> pressAndHoldTouchBar;
  void validate() override;
};

// Validated like a menu item: its control's action and tag; the target that would receive the action is asked
// validateUserInterfaceItem with the item. The answer is not applied to the item.
class RLCustomTouchBarItem : public RLTouchBarItem
{
  Q_OBJECT
public:
  using RLTouchBarItem::RLTouchBarItem;
  QPointer<QWidget> view;
  QPointer<QWidget> window;
  QAbstractButton *control() const;
  QString action() const;
  int tag() const;
  void validate() override;
};

class RLTouchBar : public QObject
{
  Q_OBJECT
public:
  using QObject::QObject;
  bool isVisible() const { return m_visible; }
  void setVisible(bool visible) { m_visible = visible; }
  void addItem(const QString &identifier, RLTouchBarItem *item);
  QStringList itemIdentifiers() const { return m_identifiers; }
  RLTouchBarItem *itemForIdentifier(const QString &identifier) const;
  // When visible: every visible item, in identifier order, is validated.
  void validateVisibleItems();

  static bool automaticValidationEnabled();
  static void setAutomaticValidationEnabled(bool enabled);

private:
  bool m_visible = false;
  QStringList m_identifiers;
  std::map<QString, QPointer<RLTouchBarItem>> m_items;
};

inline constexpr double RLValidationDelayNormal = 0.1;
inline constexpr double RLValidationDelayLazy = 0.85;

// Platform event-type numbers, as the scheduling rules name them.
enum RLEventType {
  RLEventTypeLeftMouseDown = 1,
  RLEventTypeLeftMouseUp = 2,
  RLEventTypeMouseMoved = 5,
  RLEventTypeLeftMouseDragged = 6,
  RLEventTypeRightMouseDragged = 7,
  RLEventTypeMouseEntered = 8,
  RLEventTypeMouseExited = 9,
  RLEventTypeKeyDown = 10,
  RLEventTypeKeyUp = 11,
  RLEventTypeFlagsChanged = 12,
  RLEventTypeCursorUpdate = 17,
  RLEventTypeScrollWheel = 22,
  RLEventTypeOtherMouseDragged = 27,
};

// The platform number of a Qt input event, or 0 for events that are not input.
int RLEventTypeForQtEvent(const QEvent *event);

class RLTouchBarValidator : public QObject
{
  Q_OBJECT
public:
  explicit RLTouchBarValidator(QObject *parent = nullptr);
  ~RLTouchBarValidator() override;

  bool isEnabled() const { return m_enabled; }
  // Turning it on starts following the application's updates (its input events), off stops it.
  void setEnabled(bool enabled);
  bool isObservingUpdates() const { return m_observing; }

  // Scheduling after one application update whose current event has the given type (0: no current event).
  void validateTouchBarIfNeeded(int currentEventType);
  void validateTouchBar();

  // The pending timer's interval in seconds, or a negative number when none is pending.
  double pendingDelay() const;
  double pendingTolerance() const { return m_tolerance; }

  // The bar of the application (not owned), and what validates the key window's controller (by default its
  // validateTouchBar).
  QPointer<RLTouchBar> applicationTouchBar;
  std::function<void()> validateKeyWindowController;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  bool m_enabled = false;
  bool m_observing = false;
  std::unique_ptr<QTimer> m_validationTimer;
  double m_tolerance = 0;
  int m_currentEventType = 0;
  bool m_updatePending = false;
};

} // namespace velmora
