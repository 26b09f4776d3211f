/*
 * Keeps a controller's view, its child and presented controllers, and its saved view state. The
 * parent's vector of shared pointers holds the children; their back pointers are set and cleared
 * only by insertion and removal. View state flows down: setSavedViewState stores a map and hands
 * each child the entry under its identifier, then restoreViewState applies stored properties
 * through loadViewState and recurses into included children. currentViewState builds the same
 * shape back up, so its result can later be fed to setSavedViewState.
 */
#include "ui/viewcontrollers/RLBaseViewController.h"

#include "foundation/logging/RLLogger.h"
#include "ui/appkit/RLAppKitSupport.h"

#include <QDebug>
#include <QMetaProperty>

namespace velmora {

RLBaseViewController::RLBaseViewController(QObject *parent) : QObject(parent)
{}

RLBaseViewController::~RLBaseViewController()
{
  // Children may still be held through other shared pointers; their parent link is cleared so they
  // stop reporting to this object.
  for (const RLViewControllerPtr &child : m_children)
    child->m_parent = nullptr;
  // The view goes with its controller, also when it still sits in a superview.
  delete m_view;
}

const RLKeyTable &RLBaseViewController::staticKeyTable()
{
  // Extends the inherited observable table, so its keys stay observable beside these two; the
  // table is built once, on first call.
  static const RLKeyTable table =
      RLKeyTable(&RLObservable::staticKeyTable())
          .property(QStringLiteral("identifier"), &RLBaseViewController::identifier,
                    &RLBaseViewController::setIdentifier)
          .property(QStringLiteral("representedObject"), &RLBaseViewController::representedObject,
                    &RLBaseViewController::setRepresentedObject);
  return table;
}

void RLBaseViewController::setIdentifier(const QString &identifier)
{
  setValueNotifying(QStringLiteral("identifier"), m_identifier, identifier);
}

void RLBaseViewController::setRepresentedObject(const QVariant &object)
{
  setValueNotifying(QStringLiteral("representedObject"), m_representedObject, object);
}

RLViewControllerPtr RLBaseViewController::emptyViewController()
{
  auto controller = std::make_shared<RLBaseViewController>();
  auto *view = new QWidget;
  view->setGeometry(0, 0, 0, 0);
  controller->setView(view);
  return controller;
}

std::shared_ptr<RLLogger> RLBaseViewController::debugLogger()
{
  // The user default is read on every call, so switching the setting takes effect at once; only
  // the logger itself is made once.
  if (!RLStandardUserDefaults().value(QStringLiteral("RLViewControllerDebugLoggingEnabled")).toBool())
    return nullptr;
  static const std::shared_ptr<RLLogger> logger = RLLogger::standardLogger();
  return logger;
}

void RLBaseViewController::logDebug(const QString &line)
{
  if (const std::shared_ptr<RLLogger> logger = debugLogger())
    logger->logInfoString(line);
}

QWidget *RLBaseViewController::view()
{
  // The first call builds the view through the virtual loadView(); a view destroyed elsewhere
  // reads null through the QPointer and is built again on the next call.
  if (!m_view)
    loadView();
  return m_view;
}

void RLBaseViewController::loadView()
{
  setView(new QWidget);
}

void RLBaseViewController::setView(QWidget *view)
{
  // Setting the same view again does nothing; otherwise the old view's owner link is cleared
  // before the new view is linked, so the replaced view no longer names this controller.
  if (m_view == view)
    return;
  if (m_view)
    RLSetViewOwner(m_view, nullptr);
  m_view = view;
  if (view)
    RLSetViewOwner(view, this);
}

QObject *RLBaseViewController::nextResponder() const
{
  // The widget holding the root view comes next; null when the view is not loaded or has no
  // parent, and reading it never loads the view.
  return m_view ? m_view->parentWidget() : nullptr;
}

void RLBaseViewController::addChildViewController(const RLViewControllerPtr &child)
{
  insertChildViewController(child, int(m_children.size()));
}

void RLBaseViewController::insertChildViewController(const RLViewControllerPtr &child, int index)
{
  // Null and self are ignored. A child that already has a parent, this one included, is removed
  // first so it is never listed twice, and the index is clamped after that removal: with 3
  // children, inserting at 10 appends at 3.
  if (!child || child.get() == this)
    return;
  if (child->m_parent)
    child->removeFromParentViewController();
  index = std::clamp(index, 0, int(m_children.size()));
  m_children.insert(m_children.begin() + index, child);
  child->m_parent = this;
}

void RLBaseViewController::removeChildViewControllerAtIndex(int index)
{
  if (index < 0 || index >= int(m_children.size()))
    return;
  // Copied before erasing, so the child stays alive until its back pointer is cleared.
  const RLViewControllerPtr child = m_children[size_t(index)];
  m_children.erase(m_children.begin() + index);
  child->m_parent = nullptr;
}

void RLBaseViewController::removeFromParentViewController()
{
  if (!m_parent)
    return;
  // Finds this controller by identity and removes it through the parent's virtual removal, so
  // subclass overrides of it run.
  const auto &siblings = m_parent->m_children;
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == this) {
      m_parent->removeChildViewControllerAtIndex(int(i));
      return;
    }
}

RLViewControllerPtr RLBaseViewController::childViewControllerForIdentifier(const QString &identifier) const
{
  // The first match wins; an empty identifier matches a child that has none.
  for (const RLViewControllerPtr &child : m_children)
    if (child->identifier() == identifier)
      return child;
  return nullptr;
}

void RLBaseViewController::removeChildViewControllerForIdentifier(const QString &identifier)
{
  for (size_t i = 0; i < m_children.size(); ++i)
    if (m_children[i]->identifier() == identifier) {
      removeChildViewControllerAtIndex(int(i));
      return;
    }
}

std::vector<RLViewControllerPtr> RLBaseViewController::descendants() const
{
  std::vector<RLViewControllerPtr> all;
  // Pre-order: for children A (with child A1) and B, the result is A, A1, B.
  for (const RLViewControllerPtr &child : m_children) {
    all.push_back(child);
    const std::vector<RLViewControllerPtr> below = child->descendants();
    all.insert(all.end(), below.begin(), below.end());
  }
  return all;
}

void RLBaseViewController::presentViewController(const RLViewControllerPtr &controller)
{
  if (!controller)
    return;
  // The same controller can be added twice; dismissViewController removes every copy.
  m_presented.push_back(controller);
  controller->m_presenting = this;
}

void RLBaseViewController::dismissViewController(const RLViewControllerPtr &controller)
{
  m_presented.erase(std::remove(m_presented.begin(), m_presented.end(), controller), m_presented.end());
  // The back link is cleared only if it still points here, so a controller since presented by
  // another keeps that presenter.
  if (controller && controller->m_presenting == this)
    controller->m_presenting = nullptr;
}

void RLBaseViewController::enableViewStateChangeNotifications()
{
  // Never goes below zero, so an extra enable cannot cancel a later disable in advance.
  if (m_suspendCount >= 1)
    --m_suspendCount;
}

void RLBaseViewController::currentViewStateDidChange()
{
  // Dropped while notices are suspended or this controller is restoring; otherwise the notice
  // climbs one parent at a time through childViewControllerStateDidChange, which subclasses may
  // override to react or stop it.
  if (m_suspendCount != 0 || m_restoring)
    return;
  if (m_parent)
    m_parent->childViewControllerStateDidChange(this);
}

void RLBaseViewController::childViewControllerStateDidChange(RLBaseViewController *)
{
  if (m_parent)
    m_parent->childViewControllerStateDidChange(this);
}

void RLBaseViewController::setSavedViewState(const std::optional<QVariantMap> &state)
{
  // A null state is logged and stored as an empty map, so after any call a saved state exists and
  // the children are offered their pieces.
  QString description;
  QDebug(&description) << state.value_or(QVariantMap());
  logDebug(QStringLiteral("Set saved view state %1: %2").arg(m_identifier, description));
  m_savedViewState = state.value_or(QVariantMap());
  passSavedViewStateToChildren();
}

void RLBaseViewController::passSavedViewStateToChildren()
{
  if (!m_savedViewState)
    return;
  // Walks a copy, since a child's setSavedViewState override may change this list.
  for (const RLViewControllerPtr &child : std::vector<RLViewControllerPtr>(m_children)) {
    const QString identifier = child->identifier();
    // Children without an identifier or without an entry keep the saved state they had.
    if (identifier.isEmpty() || !m_savedViewState->contains(identifier))
      continue;
    const QVariant entry = m_savedViewState->value(identifier);
    // Saved state may come from disk: only dictionaries are handed down.
    if (entry.metaType() != QMetaType::fromType<QVariantMap>()) {
      qCInfo(RLAppKitLog) << "Ignoring saved view state of" << identifier << "that is not a dictionary";
      continue;
    }
    child->setSavedViewState(entry.toMap());
  }
}

QVariantMap RLBaseViewController::currentViewState()
{
  QVariantMap state;
  // A loaded view gives live property values, leaving out invalid ones; without a view, the saved
  // properties are carried over unchanged, so a controller never shown does not lose them.
  if (isViewLoaded()) {
    QVariantMap properties;
    for (const QString &key : viewStatePropertyKeyPaths()) {
      const QVariant value = property(key.toUtf8().constData());
      if (value.isValid())
        properties.insert(key, value);
    }
    state.insert(kRLViewStateProperties, properties);
  } else if (m_savedViewState && m_savedViewState->contains(kRLViewStateProperties)) {
    state.insert(kRLViewStateProperties, m_savedViewState->value(kRLViewStateProperties));
  }
  // Each included child adds its own state under its identifier, recursively; a child "sidebar"
  // yields {"RLViewStateProperties": {...}, "sidebar": {...}}.
  for (const RLViewControllerPtr &child : m_children)
    if (shouldIncludeViewStateForChildViewControllerIdentifier(child->identifier()))
      state.insert(child->identifier(), child->currentViewState());
  return state;
}

void RLBaseViewController::restoreViewState()
{
  logDebug(QStringLiteral("Restore view state: %1").arg(m_identifier));
  // Keeps currentViewStateDidChange on this controller silent while properties are written; each
  // child sets its own flag in its own call.
  m_restoring = true;
  if (m_savedViewState)
    loadViewState(*m_savedViewState);
  for (const RLViewControllerPtr &child : std::vector<RLViewControllerPtr>(m_children))
    if (shouldIncludeViewStateForChildViewControllerIdentifier(child->identifier()))
      child->restoreViewState();
  m_restoring = false;
}

void RLBaseViewController::loadViewState(const QVariantMap &state)
{
  QString description;
  QDebug(&description) << state;
  logDebug(QStringLiteral("Load view state %1: %2").arg(m_identifier, description));
  // Without a properties entry the controller is left unchanged.
  const QVariant properties = state.value(kRLViewStateProperties);
  if (!properties.isValid())
    return;
  if (properties.metaType() != QMetaType::fromType<QVariantMap>()) {
    qCInfo(RLAppKitLog) << "Ignoring view-state properties of" << m_identifier << "that are not a dictionary";
    return;
  }
  const QStringList keys = viewStatePropertyKeyPaths();
  const QVariantMap map = properties.toMap();
  for (auto it = map.begin(); it != map.end(); ++it) {
    // Only keys named by viewStatePropertyKeyPaths() are applied, so other keys in a saved map are
    // dropped.
    if (!keys.contains(it.key()))
      continue;
    const QByteArray name = it.key().toUtf8();
    const int index = metaObject()->indexOfProperty(name.constData());
    // A declared property takes only a value of its type; a stored value of another type is skipped.
    if (index >= 0) {
      const QMetaProperty property = metaObject()->property(index);
      QVariant value = it.value();
      // convert() turns a stored string "12" into 12 for an int property; a value that cannot be
      // converted is skipped.
      if (value.metaType() != property.metaType() && !value.convert(property.metaType())) {
        qCInfo(RLAppKitLog) << "Ignoring view-state value of" << it.key() << "of the wrong type";
        continue;
      }
      property.write(this, value);
    } else {
      // A listed key with no declared property becomes a dynamic property holding the value as
      // stored.
      setProperty(name.constData(), it.value());
    }
  }
}

} // namespace velmora
