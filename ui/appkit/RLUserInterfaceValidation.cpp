/*
 * Validates user-interface items and routes actions along a responder chain, finding
 * `validate_<action>` and `validateUserInterfaceItem(QObject*)` methods by name through Qt's
 * meta-object system. RLActionDispatcher resolves a target in a fixed order: the explicit target,
 * then the focus widget and its RLNextResponder successors, then the application responder. It
 * sends actions to that target and keeps bound QActions enabled by validating them on trigger, on
 * menu show and on focus change. Touch-bar items and bars are models whose validate calls recurse
 * into child bars or ask the action's target. RLTouchBarValidator filters spontaneous input,
 * coalesces it into one deferred update per event-loop turn, and arms a single-shot timer whose
 * delay depends on the last input's type.
 */
#include "ui/appkit/RLUserInterfaceValidation.h"

#include "ui/appkit/RLWindowControllerBase.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QWidget>

namespace velmora {

QString RLValidationSelectorForAction(const QString &action)
{
  // arg fills the single placeholder, so the result is the prefix followed by the action name
  // unchanged.
  return QStringLiteral("validate_%1").arg(action);
}

bool rl_validateUserInterfaceItem(QObject *receiver, QObject *item, const std::function<bool(QObject *)> &fallback)
{
  const QString action = RLItemAction(item);
  if (receiver && !action.isEmpty()) {
    // RLActionMethodName converts the selector-style name into the form that is compared with
    // QMetaMethod::name() below.
    const QByteArray name = RLActionMethodName(RLValidationSelectorForAction(action));
    const QMetaObject *meta = receiver->metaObject();
    // Scanning from the highest index down finds a subclass's method before its bases' methods,
    // because Qt gives derived classes' methods higher indexes; overloads with other signatures
    // are skipped.
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
      const QMetaMethod method = meta->method(i);
      // Only public methods returning bool qualify; private, protected or non-bool methods with
      // the same name are ignored.
      if (method.name() != name || method.access() != QMetaMethod::Public || method.returnType() != QMetaType::Bool)
        continue;
      bool answer = false;
      // The one-argument form receives the item; the no-argument form is the other accepted
      // signature.
      if (method.parameterCount() == 1 && method.parameterMetaType(0) == QMetaType::fromType<QObject *>()) {
        method.invoke(receiver, Qt::DirectConnection, Q_RETURN_ARG(bool, answer), Q_ARG(QObject *, item));
        return answer;
      }
      if (method.parameterCount() == 0) {
        method.invoke(receiver, Qt::DirectConnection, Q_RETURN_ARG(bool, answer));
        return answer;
      }
    }
  }
  // Reached with no receiver, an empty action or no matching method; without a fallback the item
  // counts as invalid.
  return fallback ? fallback(item) : false;
}

namespace {
int validateItemMethod(const QObject *object)
{
  if (!object)
    return -1;
  // indexOfMethod takes the normalized signature and also finds inherited methods.
  const int index = object->metaObject()->indexOfMethod("validateUserInterfaceItem(QObject*)");
  if (index < 0)
    return -1;
  const QMetaMethod method = object->metaObject()->method(index);
  // A method that exists but is not public or does not return bool counts as absent.
  return method.access() == QMetaMethod::Public && method.returnType() == QMetaType::Bool ? index : -1;
}
} // namespace

bool RLRespondsToValidateUserInterfaceItem(const QObject *object)
{
  return validateItemMethod(object) >= 0;
}

bool RLCallValidateUserInterfaceItem(QObject *object, QObject *item)
{
  const int index = validateItemMethod(object);
  if (index < 0)
    return false;
  bool answer = false;
  object->metaObject()->method(index).invoke(object, Qt::DirectConnection, Q_RETURN_ARG(bool, answer),
                                             Q_ARG(QObject *, item));
  return answer;
}

// MARK: - dispatcher

RLActionDispatcher::RLActionDispatcher(QWidget *window, QObject *parent) : QObject(parent), m_window(window)
{
  // A focus change can move the start of the chain, so every bound action is revalidated.
  connect(qApp, &QApplication::focusChanged, this, [this] { validateActions(); });
}

QObject *RLActionDispatcher::targetForAction(const QString &action, QObject *explicitTarget, QWidget *window)
{
  // An explicit target is asked alone: if it does not respond, the chain is not consulted and the
  // result is null.
  if (explicitTarget)
    return RLRespondsToAction(explicitTarget, action) ? explicitTarget : nullptr;
  QObject *start = nullptr;
  if (window) {
    QWidget *focus = window->window()->focusWidget();
    // The chain starts from the top-level window, so any widget of that window gives the same
    // start.
    start = focus ? static_cast<QObject *>(focus) : window->window();
  }
  // The 10000-step cap stops the walk if RLNextResponder ever forms a cycle.
  int guard = 0;
  for (QObject *object = start; object && guard < 10000; object = RLNextResponder(object), ++guard) {
    if (RLRespondsToAction(object, action))
      return object;
    // A forwarder that can forward the action is taken even though it does not respond itself.
    if (auto *forwarder = dynamic_cast<RLActionForwarder *>(object); forwarder && forwarder->canForwardAction(action))
      return object;
  }
  // Also the only candidate when window is null, since start then stays null.
  QObject *application = RLApplicationResponder();
  return RLRespondsToAction(application, action) ? application : nullptr;
}

bool RLActionDispatcher::sendAction(const QString &action, QObject *explicitTarget, QObject *sender, QWidget *window)
{
  QObject *target = targetForAction(action, explicitTarget, window);
  if (!target)
    return false;
  // The forward attempt runs only when RLSendAction returns false.
  if (RLSendAction(target, action, sender))
    return true;
  auto *forwarder = dynamic_cast<RLActionForwarder *>(target);
  return forwarder && forwarder->forwardAction(action, sender);
}

bool RLActionDispatcher::validateItem(QObject *item, QWidget *window)
{
  QObject *target = targetForAction(RLItemAction(item), RLItemTarget(item), window);
  if (!target)
    return false;
  if (RLRespondsToValidateUserInterfaceItem(target))
    return RLCallValidateUserInterfaceItem(target, item);
  // Objects without a general validation method still follow the "validate_" convention.
  return rl_validateUserInterfaceItem(target, item, [](QObject *) { return true; });
}

// The name is stored on the action itself, so RLItemAction can read it later for validation and
// sending.
void RLActionDispatcher::addAction(QAction *action, const QString &actionName)
{
  RLSetItemAction(action, actionName);
  m_actions.append(action);
  connect(action, &QAction::triggered, this, [this, action] {
    // Validated again when triggered, so an action whose state has gone stale is not sent.
    if (validateItem(action, m_window))
      sendAction(RLItemAction(action), RLItemTarget(action), action, m_window);
  });
  // Sets the initial enabled state at binding time, before any focus change.
  action->setEnabled(validateItem(action, m_window));
}

void RLActionDispatcher::attachMenu(QMenu *menu)
{
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    // Actions without an action name, such as separators or plain actions, keep their state.
    for (QAction *action : menu->actions())
      if (!RLItemAction(action).isEmpty())
        action->setEnabled(validateItem(action, m_window));
  });
}

void RLActionDispatcher::validateActions()
{
  // QPointer entries turn null when their QAction is destroyed; dropping them first keeps the loop
  // from calling setEnabled through a null pointer.
  m_actions.removeAll(nullptr);
  for (const QPointer<QAction> &action : std::as_const(m_actions))
    action->setEnabled(validateItem(action, m_window));
}

void rl_validate(QAbstractButton *button, QWidget *window)
{
  // Without a window, the chain starts from the button's own top-level window.
  QObject *target = RLActionDispatcher::targetForAction(RLItemAction(button), RLItemTarget(button),
                                                        window ? window : button->window());
  if (!target) {
    button->setEnabled(false);
    return;
  }
  // Captured before validation so that a target with no `validate_` method leaves the button as it
  // was.
  const bool current = button->isEnabled();
  button->setEnabled(rl_validateUserInterfaceItem(target, button, [current](QObject *) { return current; }));
}

// MARK: - touch bar

namespace {
bool &automaticValidation()
{
  // Function-local static: one flag for all bars, only stored and read here.
  static bool enabled = false;
  return enabled;
}
} // namespace

void RLGroupTouchBarItem::validate()
{
  if (groupTouchBar)
    groupTouchBar->validateVisibleItems();
}

void RLPopoverTouchBarItem::validate()
{
  if (popoverTouchBar)
    popoverTouchBar->validateVisibleItems();
  if (pressAndHoldTouchBar)
    pressAndHoldTouchBar->validateVisibleItems();
}

QAbstractButton *RLCustomTouchBarItem::control() const
{
  return qobject_cast<QAbstractButton *>(view.data());
}

QString RLCustomTouchBarItem::action() const
{
  return RLItemAction(control());
}

int RLCustomTouchBarItem::tag() const
{
  return RLItemTag(control());
}

void RLCustomTouchBarItem::validate()
{
  QAbstractButton *button = control();
  // A view that is not a button, or a button without an action, is not validated.
  if (!button || action().isEmpty())
    return;
  // Validated like a menu item: the item carries the control's action and tag.
  RLSetItemAction(this, action());
  RLSetItemTag(this, tag());
  QObject *target =
      RLActionDispatcher::targetForAction(action(), RLItemTarget(button), window ? window.data() : button->window());
  // The answer is discarded, and a null target is handled because validateItemMethod returns -1
  // for null.
  if (RLRespondsToValidateUserInterfaceItem(target))
    RLCallValidateUserInterfaceItem(target, this);
}

void RLTouchBar::addItem(const QString &identifier, RLTouchBarItem *item)
{
  // Re-adding an identifier replaces its item but keeps its first position in the order.
  if (!m_items.count(identifier))
    m_identifiers.append(identifier);
  m_items[identifier] = item;
}

RLTouchBarItem *RLTouchBar::itemForIdentifier(const QString &identifier) const
{
  const auto it = m_items.find(identifier);
  // The stored QPointer is null once the item is deleted; callers check for null.
  return it == m_items.end() ? nullptr : it->second.data();
}

void RLTouchBar::validateVisibleItems()
{
  if (!m_visible)
    return;
  for (const QString &identifier : std::as_const(m_identifiers))
    if (RLTouchBarItem *item = itemForIdentifier(identifier); item && item->isVisible())
      item->validate();
}

bool RLTouchBar::automaticValidationEnabled()
{
  return automaticValidation();
}

void RLTouchBar::setAutomaticValidationEnabled(bool enabled)
{
  automaticValidation() = enabled;
}

int RLEventTypeForQtEvent(const QEvent *event)
{
  switch (event->type()) {
  case QEvent::MouseButtonPress:
  // A double-click counts as a mouse-down, and a press or release of any button maps to the
  // left-button types; only moves tell the buttons apart.
  case QEvent::MouseButtonDblClick:
    return RLEventTypeLeftMouseDown;
  case QEvent::MouseButtonRelease:
    return RLEventTypeLeftMouseUp;
  case QEvent::MouseMove: {
    const auto *mouse = static_cast<const QMouseEvent *>(event);
    // When several buttons are held, left takes precedence over right, and right over the others.
    if (mouse->buttons() & Qt::LeftButton)
      return RLEventTypeLeftMouseDragged;
    if (mouse->buttons() & Qt::RightButton)
      return RLEventTypeRightMouseDragged;
    if (mouse->buttons() != Qt::NoButton)
      return RLEventTypeOtherMouseDragged;
    return RLEventTypeMouseMoved;
  }
  case QEvent::Enter:
    return RLEventTypeMouseEntered;
  case QEvent::Leave:
    return RLEventTypeMouseExited;
  case QEvent::KeyPress: {
    const auto *key = static_cast<const QKeyEvent *>(event);
    const int k = key->key();
    // A key event for a modifier key alone counts as a flags change rather than a key event.
    const bool modifierOnly = k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Meta;
    return modifierOnly ? RLEventTypeFlagsChanged : RLEventTypeKeyDown;
  }
  case QEvent::KeyRelease: {
    const auto *key = static_cast<const QKeyEvent *>(event);
    const int k = key->key();
    const bool modifierOnly = k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Meta;
    return modifierOnly ? RLEventTypeFlagsChanged : RLEventTypeKeyUp;
  }
  case QEvent::Wheel:
    return RLEventTypeScrollWheel;
  case QEvent::CursorChange:
    return RLEventTypeCursorUpdate;
  // 0 marks an event that is not input; the filter ignores it and validateTouchBarIfNeeded returns
  // early on it.
  default:
    return 0;
  }
}

RLTouchBarValidator::RLTouchBarValidator(QObject *parent) : QObject(parent)
{}

RLTouchBarValidator::~RLTouchBarValidator()
{
  // The filter is removed only if it was installed, because setEnabled tracks that in m_observing.
  if (m_observing)
    qApp->removeEventFilter(this);
  m_validationTimer.reset();
}

void RLTouchBarValidator::setEnabled(bool enabled)
{
  // Repeated calls with the same value do nothing, so the filter is never installed twice.
  if (enabled == m_enabled)
    return;
  m_enabled = enabled;
  if (enabled && !m_observing) {
    qApp->installEventFilter(this);
    m_observing = true;
  } else if (!enabled && m_observing) {
    qApp->removeEventFilter(this);
    m_observing = false;
  }
}

bool RLTouchBarValidator::eventFilter(QObject *watched, QEvent *event)
{
  // User input reaches the filter once per receiver: the platform window, the widget under it and the parents it
  // propagates to. The application's update follows the handling of the input, once, with the last input as its
  // current event.
  if (event->spontaneous())
    if (const int type = RLEventTypeForQtEvent(event)) {
      // Each receiver of the same input overwrites the type, so the deferred call sees the last
      // input before it runs.
      m_currentEventType = type;
      // Only the first event of a loop turn schedules the call; the flag is cleared inside the
      // callback, so a burst of input gives one validation check.
      if (!m_updatePending) {
        m_updatePending = true;
        QTimer::singleShot(0, this, [this] {
          m_updatePending = false;
          validateTouchBarIfNeeded(m_currentEventType);
        });
      }
    }
  // Events are not consumed; they go on to their receivers.
  return QObject::eventFilter(watched, event);
}

void RLTouchBarValidator::validateTouchBarIfNeeded(int currentEventType)
{
  // Does nothing while disabled, or when the update had no current event.
  if (!m_enabled || currentEventType == 0)
    return;
  // Of the types RLEventTypeForQtEvent yields, only left mouse down, left mouse up, key up and
  // flags changed get past this switch.
  switch (currentEventType) {
  case RLEventTypeMouseMoved:
  case RLEventTypeLeftMouseDragged:
  case RLEventTypeRightMouseDragged:
  case RLEventTypeMouseEntered:
  case RLEventTypeMouseExited:
  case RLEventTypeKeyDown:
  case RLEventTypeCursorUpdate:
  case RLEventTypeScrollWheel:
  case RLEventTypeOtherMouseDragged:
    return;
  default:
    break;
  }
  // Key up and flags changed wait 0.85 s, mouse down and up wait 0.1 s.
  const bool lazy = currentEventType == RLEventTypeKeyUp || currentEventType == RLEventTypeFlagsChanged;
  const double delay = lazy ? RLValidationDelayLazy : RLValidationDelayNormal;
  // A pending timer is restarted with the normal delay even for lazy events: a lazy 0.85 s wait
  // becomes 0.1 s, and the tolerance keeps the value set when the timer was made.
  if (m_validationTimer && m_validationTimer->isActive()) {
    m_validationTimer->start(qRound(RLValidationDelayNormal * 1000));
    return;
  }
  // The timer is replaced only when it is absent or inactive, so one timer is connected to
  // validateTouchBar at a time.
  m_validationTimer = std::make_unique<QTimer>();
  m_validationTimer->setSingleShot(true);
  // A tenth of the delay: 0.01 for 0.1 s, 0.085 for 0.85 s. It is only reported through
  // pendingTolerance and is not applied to the timer.
  m_tolerance = delay / 10;
  connect(m_validationTimer.get(), &QTimer::timeout, this, &RLTouchBarValidator::validateTouchBar);
  m_validationTimer->start(qRound(delay * 1000));
}

double RLTouchBarValidator::pendingDelay() const
{
  // The interval is in milliseconds, so 100 gives 0.1.
  return m_validationTimer && m_validationTimer->isActive() ? m_validationTimer->interval() / 1000.0 : -1;
}

void RLTouchBarValidator::validateTouchBar()
{
  // Stopping the timer makes a direct call cancel any pending one.
  if (m_validationTimer)
    m_validationTimer->stop();
  if (applicationTouchBar)
    applicationTouchBar->validateVisibleItems();
  // When set, the callback replaces the default lookup of the active window's controller.
  if (validateKeyWindowController) {
    validateKeyWindowController();
    return;
  }
  // A null active window, or one without an RLWindowControllerBase, ends with nothing validated
  // beyond the application bar.
  if (auto *controller =
          qobject_cast<RLWindowControllerBase *>(RLWindowControllerForWindow(QApplication::activeWindow())))
    controller->validateTouchBar();
}

} // namespace velmora
