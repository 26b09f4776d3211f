/*
 * Keeps a set of pages keyed by identifier, of which at most one is selected, and shows the
 * selected page's view pinned inside the controller's root view. Each RLTabViewItem makes its view
 * controller through its provider when loaded and drops it when unloaded, so the page's state is
 * carried across in the item's savedViewState. The tab controller copies state from its own saved
 * state into items when they are added or when that state is set, and collects it back from every
 * item in currentViewState. Selection changes through setSelectedTabItem, addTabItem or
 * animateToTabItemWithIdentifier, each of which brackets the swap with will/did change notices and
 * the two signals.
 */
#include "ui/viewcontrollers/RLTabViewController.h"

#include "ui/appkit/RLViewHelpers.h"

#include <QDebug>
#include <QTimer>

namespace velmora {

// Only the provider is stored; no view controller exists until loadViewController runs.
RLTabViewItem::RLTabViewItem(QString identifier, Provider provider)
    : m_identifier(std::move(identifier)), m_provider(std::move(provider))
{}

const RLKeyTable &RLTabViewItem::staticKeyTable()
{
  // Chaining to RLObservable's table keeps the inherited keys observable; "identifier" gets no
  // setter, so it can only be read.
  static const RLKeyTable table = RLKeyTable(&RLObservable::staticKeyTable())
                                      .property(QStringLiteral("identifier"), &RLTabViewItem::identifier)
                                      .property(QStringLiteral("representedObject"), &RLTabViewItem::representedObject,
                                                &RLTabViewItem::setRepresentedObject);
  return table;
}

void RLTabViewItem::setRepresentedObject(const QVariant &object)
{
  // Identity of the object: the same value is not handed on again.
  if (object.metaType() == m_representedObject.metaType() && object == m_representedObject)
    return;
  // The value is stored with a change notice for "representedObject". A page that is not loaded
  // receives it later, from setViewController.
  setValueNotifying(QStringLiteral("representedObject"), m_representedObject, object);
  if (m_viewController)
    m_viewController->setRepresentedObject(object);
}

void RLTabViewItem::setViewController(std::shared_ptr<RLViewController> controller)
{
  m_viewController = std::move(controller);
  // A freshly made controller starts with the item's current represented object.
  if (m_viewController)
    m_viewController->setRepresentedObject(m_representedObject);
}

RLTabViewController *RLTabViewItem::tabViewController() const
{
  return m_tabViewController;
}

void RLTabViewItem::setTabViewController(RLTabViewController *controller)
{
  // The field is a QPointer, so it reads null once the tab controller is destroyed.
  m_tabViewController = controller;
}

void RLTabViewItem::loadViewController()
{
  // An already loaded page is left alone, so repeated calls neither replace the controller nor run
  // the did-load block again.
  if (m_viewController)
    return;
  const Provider provider = viewControllerProvider();
  std::shared_ptr<RLViewController> controller = provider ? provider(this) : nullptr;
  // A missing provider, or one that returns null, leaves the page unloaded; loadTabViewItem then
  // returns without adding anything.
  if (!controller)
    return;
  setViewController(controller);
  // The controller carries the item's identifier, which is the name unloadTabViewItem later uses
  // to remove it as a child.
  controller->setIdentifier(m_identifier);
  if (viewControllerDidLoadBlock)
    viewControllerDidLoadBlock(this, controller.get());
}

void RLTabViewItem::setSavedViewState(const std::optional<QVariantMap> &state)
{
  QString description;
  // A missing state is logged as an empty map.
  QDebug(&description) << state.value_or(QVariantMap());
  RLBaseViewController::logDebug(QStringLiteral("Tab saving view state %1: %2").arg(m_identifier, description));
  m_savedViewState = state;
}

QVariantMap RLTabViewItem::currentViewState() const
{
  // A loaded page reports live state; otherwise the last saved state is used, or an empty map if
  // there is none.
  if (m_viewController)
    return m_viewController->currentViewState();
  return m_savedViewState.value_or(QVariantMap());
}

QVariantMap RLTabViewItem::debugDictionary() const
{
  QVariantMap dictionary{
      {QStringLiteral("__self__"), QStringLiteral("<RLTabViewItem: 0x%1>").arg(quintptr(this), 0, 16)},
      {QStringLiteral("identifier"), m_identifier},
      {QStringLiteral("representedObject"), m_representedObject}};
  if (m_viewController)
    dictionary.insert(QStringLiteral("viewController"), m_viewController->debugDictionary());
  return dictionary;
}

// MARK: - controller

RLTabViewController::RLTabViewController(RLWindowController *windowController, QString nibName)
    : RLViewController(windowController, std::move(nibName))
{}

const RLKeyTable &RLTabViewController::staticKeyTable()
{
  static const RLKeyTable table =
      RLKeyTable(&RLViewController::staticKeyTable())
          .property(QStringLiteral("selectedTabItem"), &RLTabViewController::selectedTabItem,
                    &RLTabViewController::setSelectedTabItem);
  return table;
}

QWidget *RLTabViewController::makeView()
{
  QWidget *root = makeRootView();
  // 500×500 is only a starting size; the pages are pinned to this view, so they follow whatever
  // size it is given later.
  root->setGeometry(0, 0, 500, 500);
  return root;
}

std::vector<RLTabViewItemPtr> RLTabViewController::tabItems() const
{
  std::vector<RLTabViewItemPtr> items;
  // The order comes from std::map, sorted by identifier: adding "b" and then "a" yields [a, b].
  for (const auto &[identifier, item] : m_tabItems)
    items.push_back(item);
  return items;
}

RLTabViewItemPtr RLTabViewController::tabItemForIdentifier(const QString &identifier) const
{
  const auto it = m_tabItems.find(identifier);
  return it == m_tabItems.end() ? nullptr : it->second;
}

void RLTabViewController::addTabItem(const RLTabViewItemPtr &item)
{
  // A null item is ignored.
  if (!item)
    return;
  // The item it replaces leaves: its page is unloaded (its state going into this controller's saved state, from
  // where the new item takes it), and a selected one hands the selection to the new item.
  const RLTabViewItemPtr replaced = tabItemForIdentifier(item->identifier());
  // Re-adding the very item already stored unloads nothing and keeps the selection, but it copies
  // the saved state and the represented object into the item again.
  const bool replacesSelection = replaced && replaced != item && replaced == m_selectedTabItem;
  if (replaced && replaced != item) {
    if (replacesSelection) {
      logDebug(QStringLiteral("Replacing selected tab item %1: %2").arg(item->identifier(), shortDescription()));
      // The "will change" notices go out before the selection is cleared, and the matching "did
      // change" pair comes at the end, so observers see one change even though the selection is
      // briefly null.
      willChangeValueForKey(QStringLiteral("selectedTabItem"));
      emit selectedTabItemWillChange();
      m_selectedTabItem = nullptr;
    }
    if (replaced->isViewControllerLoaded())
      unloadTabViewItem(replaced);
    replaced->setTabViewController(nullptr);
  }
  m_tabItems[item->identifier()] = item;
  // The new item takes the entry under its identifier only when that entry is a map; otherwise it
  // keeps its own saved state.
  const std::optional<QVariantMap> saved = savedViewState();
  if (saved && saved->value(item->identifier()).metaType() == QMetaType::fromType<QVariantMap>())
    item->setSavedViewState(saved->value(item->identifier()).toMap());
  item->setTabViewController(this);
  // The virtual hook lets a subclass give each page its own object.
  item->setRepresentedObject(representedObjectForTabItem(item.get()));
  if (replacesSelection) {
    m_selectedTabItem = item;
    // Loading happens after the saved state was handed over, so the new page restores it.
    loadTabViewItem(item);
    emit selectedTabItemDidChange();
    didChangeValueForKey(QStringLiteral("selectedTabItem"));
  }
}

void RLTabViewController::removeTabItemForIdentifier(const QString &identifier)
{
  const RLTabViewItemPtr item = tabItemForIdentifier(identifier);
  if (!item)
    return;
  // Deselecting first unloads the page and saves its state while the item is still registered and
  // still points at this controller.
  if (item == m_selectedTabItem)
    setSelectedTabItem(nullptr);
  m_tabItems.erase(identifier);
  // An item the caller still holds keeps its saved state.
  item->setTabViewController(nullptr);
}

void RLTabViewController::setSelectedTabItem(const RLTabViewItemPtr &item)
{
  // Selecting the current item, or null when nothing is selected, sends no notices.
  if (item == m_selectedTabItem)
    return;
  logDebug(QStringLiteral("Selecting tab item %1: %2")
               .arg(item ? item->identifier() : QStringLiteral("(null)"), shortDescription()));
  willChangeValueForKey(QStringLiteral("selectedTabItem"));
  emit selectedTabItemWillChange();
  // The old page is unloaded before the new one loads, so a plain switch never has two pages in
  // the root view.
  if (m_selectedTabItem)
    unloadTabViewItem(m_selectedTabItem);
  m_selectedTabItem = item;
  if (item)
    loadTabViewItem(item);
  emit selectedTabItemDidChange();
  didChangeValueForKey(QStringLiteral("selectedTabItem"));
}

void RLTabViewController::selectTabItemWithIdentifier(const QString &identifier)
{
  // A null identifier or the one already selected does nothing and sends no notices; an unknown
  // identifier changes nothing either.
  if (identifier.isNull() || (m_selectedTabItem && m_selectedTabItem->identifier() == identifier))
    return;
  if (const RLTabViewItemPtr item = tabItemForIdentifier(identifier))
    setSelectedTabItem(item);
}

std::shared_ptr<RLViewController> RLTabViewController::selectedViewController() const
{
  // Null when nothing is selected or the selected page is not loaded.
  return m_selectedTabItem ? m_selectedTabItem->viewController() : nullptr;
}

void RLTabViewController::loadTabViewItem(const RLTabViewItemPtr &item)
{
  // Position and relativeTo play no part when there is no animation.
  loadTabViewItem(item, Animation::None, Above, nullptr);
}

void RLTabViewController::loadTabViewItem(const RLTabViewItemPtr &item, Animation animation, ViewPosition position,
                                          QWidget *relativeTo)
{
  item->loadViewController();
  const std::shared_ptr<RLViewController> controller = item->viewController();
  if (!controller)
    return;
  if (animation == Animation::None) {
    // Without animation, the view is pinned before the controller joins the children. The animated
    // path adds the child first and then places its view in the stacking order.
    rl_addSubviewPinnedToSuperview(view(), controller->view());
    addChildViewController(controller);
  } else {
    addChildViewController(controller);
    QWidget *newView = controller->view();
    newView->setParent(view());
    // Stacking is adjusted only when relativeTo is a direct child of the root view.
    if (relativeTo && relativeTo->parentWidget() == view()) {
      if (position == Above)
        newView->raise();
      else
        newView->stackUnder(relativeTo);
    }
    rl_pinToSuperview(newView);
    // Below is applied again after pinning, so the final order leaves the new view under
    // relativeTo.
    if (position == Below && relativeTo && relativeTo->parentWidget() == view())
      newView->stackUnder(relativeTo);
  }
  // The item's saved state is handed over only for identifiers the controller includes in its view
  // state, but restoreViewState runs either way.
  if (shouldIncludeViewStateForChildViewControllerIdentifier(item->identifier()))
    controller->setSavedViewState(item->savedViewState());
  controller->restoreViewState();
}

void RLTabViewController::unloadTabViewItem(const RLTabViewItemPtr &item)
{
  const std::shared_ptr<RLViewController> controller = item->viewController();
  removeChildViewControllerForIdentifier(item->identifier());
  if (controller && controller->isViewLoaded())
    controller->view()->setParent(nullptr);
  // State is read while the controller still exists; afterwards the item's currentViewState falls
  // back to this saved copy.
  if (controller && shouldIncludeViewStateForChildViewControllerIdentifier(item->identifier()))
    item->setSavedViewState(controller->currentViewState());
  item->unloadViewController();
}

void RLTabViewController::animateToTabItemWithIdentifier(const QString &identifier, ViewPosition position,
                                                         OldViewRemoval oldViewRemoval,
                                                         const std::function<void(AnimationContext &)> &animationBlock)
{
  if (identifier.isNull() || (m_selectedTabItem && m_selectedTabItem->identifier() == identifier))
    return;
  const RLTabViewItemPtr newItem = tabItemForIdentifier(identifier);
  if (!newItem)
    return;
  const RLTabViewItemPtr oldItem = m_selectedTabItem;
  const std::shared_ptr<RLViewController> oldController = oldItem ? oldItem->viewController() : nullptr;
  willChangeValueForKey(QStringLiteral("selectedTabItem"));
  emit selectedTabItemWillChange();

  AnimationContext context;
  // The old page's state is saved before the selection moves.
  if (oldItem && oldController && shouldIncludeViewStateForChildViewControllerIdentifier(oldItem->identifier()))
    oldItem->setSavedViewState(oldController->currentViewState());
  m_selectedTabItem = newItem;
  // The new page is loaded only if it is not already a child, for example one kept by KeepOldView
  // or still waiting for a delayed removal. Its view is placed relative to the old page's view.
  if (!childViewControllerForIdentifier(identifier))
    loadTabViewItem(newItem, Animation::Animated, position,
                    oldController && oldController->isViewLoaded() ? oldController->view() : nullptr);
  context.newView = newItem->viewController() ? newItem->viewController()->view() : nullptr;
  context.oldView = oldController && oldController->isViewLoaded() ? oldController->view() : nullptr;
  // The block may change durationMs (250 by default), which sets the delay of
  // RemoveWhenAnimationEnds; KeepOldView leaves the old page loaded and a child.
  if (animationBlock)
    animationBlock(context);
  if (oldItem && oldViewRemoval == RemoveAtOnce)
    unloadTabViewItem(oldItem);
  emit selectedTabItemDidChange();
  didChangeValueForKey(QStringLiteral("selectedTabItem"));
  if (oldItem && oldViewRemoval == RemoveWhenAnimationEnds) {
    std::weak_ptr<RLTabViewItem> weakOld = oldItem;
    QPointer<RLTabViewController> self = this;
    // Negative durations are clamped to 0: with 250 the old page unloads 250 ms later. The weak
    // pointer and QPointer keep neither item nor controller alive, and using `this` as the timer's
    // context drops the call if the controller is gone.
    QTimer::singleShot(std::max(0, context.durationMs), this, [self, weakOld] {
      const RLTabViewItemPtr old = weakOld.lock();
      // A page that became selected again meanwhile stays.
      if (self && old && old != self->m_selectedTabItem)
        self->unloadTabViewItem(old);
    });
  }
}

QVariant RLTabViewController::representedObjectForTabItem(RLTabViewItem *) const
{
  // By default every page gets the controller's own represented object.
  return representedObject();
}

void RLTabViewController::setRepresentedObject(const QVariant &object)
{
  RLViewController::setRepresentedObject(object);
  // After the base stores the object, each item is asked again; items ignore a value equal to the
  // one they hold.
  for (const auto &[identifier, item] : m_tabItems)
    item->setRepresentedObject(representedObjectForTabItem(item.get()));
}

QVariantMap RLTabViewController::currentViewState()
{
  QVariantMap state;
  // Every item contributes under its identifier, loaded or not; an unloaded page gives its saved
  // state or an empty map.
  for (const auto &[identifier, item] : m_tabItems)
    state.insert(identifier, item->currentViewState());
  return state;
}

void RLTabViewController::setSavedViewState(const std::optional<QVariantMap> &state)
{
  // The base stores the whole map first; a missing state leaves the items' states untouched.
  RLViewController::setSavedViewState(state);
  if (!state)
    return;
  for (const auto &[identifier, item] : m_tabItems) {
    if (!state->contains(identifier))
      continue;
    const QVariant entry = state->value(identifier);
    // Entries that are not maps are skipped, and the item keeps its earlier saved state.
    if (entry.metaType() == QMetaType::fromType<QVariantMap>())
      item->setSavedViewState(entry.toMap());
  }
}

QVariantMap RLTabViewController::debugDictionary() const
{
  QVariantMap dictionary = RLViewController::debugDictionary();
  QVariantMap items;
  for (const auto &[identifier, item] : m_tabItems)
    items.insert(identifier, item->debugDictionary());
  dictionary.insert(QStringLiteral("tabItems"), items);
  // An empty string stands for "nothing selected".
  dictionary.insert(QStringLiteral("selectedTabItemIdentifier"),
                    m_selectedTabItem ? m_selectedTabItem->identifier() : QString());
  return dictionary;
}

} // namespace velmora
