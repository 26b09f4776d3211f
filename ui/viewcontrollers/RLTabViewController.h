#pragma once

#include "foundation/core/RLSynchronized.h"
#include "ui/viewcontrollers/RLViewController.h"

#include <QWidget>

#include <map>

namespace velmora {

class RLTabViewController;
class RLTabViewItem;
using RLTabViewItemPtr = std::shared_ptr<RLTabViewItem>;

// One page of a tab view controller: knows how to make its view controller, which exists only while the page is
// loaded; what the user did on the page lives on in savedViewState. Key-value observable under "identifier" (read
// only) and "representedObject" (announced when it changes).
class RLTabViewItem : public QObject, public RLObservable
{
  Q_OBJECT
public:
  RL_DECLARE_KEY_TABLE()

  using Provider = std::function<std::shared_ptr<RLViewController>(RLTabViewItem *item)>;
  using DidLoadBlock = std::function<void(RLTabViewItem *item, RLViewController *controller)>;

  RLTabViewItem(QString identifier, Provider provider);
  // A provider that makes `Controller` with the tab view controller's window controller at the time.
  template <class Controller>
  static RLTabViewItemPtr itemWithViewControllerClass(const QString &identifier);

  QString identifier() const { return m_identifier; }
  QVariant representedObject() const { return m_representedObject; }
  void setRepresentedObject(const QVariant &object);
  std::shared_ptr<RLViewController> viewController() const { return m_viewController; }
  void setViewController(std::shared_ptr<RLViewController> controller);
  RLTabViewController *tabViewController() const;
  void setTabViewController(RLTabViewController *controller);
  DidLoadBlock viewControllerDidLoadBlock;
  Provider viewControllerProvider() const { return m_provider.get(); }
  void setViewControllerProvider(Provider provider) { m_provider.set(std::move(provider)); }

  bool isViewControllerLoaded() const { return m_viewController != nullptr; }
  void loadViewController();
  void unloadViewController() { m_viewController.reset(); }

  std::optional<QVariantMap> savedViewState() const { return m_savedViewState; }
  void setSavedViewState(const std::optional<QVariantMap> &state);
  QVariantMap currentViewState() const;

  QVariantMap debugDictionary() const;

private:
  QString m_identifier;
  QVariant m_representedObject;
  std::shared_ptr<RLViewController> m_viewController;
  QPointer<RLTabViewController> m_tabViewController;
  std::optional<QVariantMap> m_savedViewState;
  RLSynchronized<Provider> m_provider;
};

// Shows one page at a time, without a tab strip. Pages are made on selection and dropped when another page is
// selected; their state survives in their items. Key-value observable under "selectedTabItem" (besides the view
// controller's keys): the controller announces each change of the selection once, itself.
class RLTabViewController : public RLViewController
{
  Q_OBJECT
public:
  explicit RLTabViewController(RLWindowController *windowController, QString nibName = QString());
  RL_DECLARE_KEY_TABLE()

  std::vector<RLTabViewItemPtr> tabItems() const;
  RLTabViewItemPtr tabItemForIdentifier(const QString &identifier) const;
  // An item added under the identifier of another replaces it; replacing the selected item unloads its page and
  // selects the new item, whose page gets the old page's state.
  void addTabItem(const RLTabViewItemPtr &item);
  void removeTabItemForIdentifier(const QString &identifier);
  RLTabViewItemPtr selectedTabItem() const { return m_selectedTabItem; }
  void setSelectedTabItem(const RLTabViewItemPtr &item);
  void selectTabItemWithIdentifier(const QString &identifier);
  std::shared_ptr<RLViewController> selectedViewController() const;

  // Where the new page goes relative to the old one, and when the old page leaves.
  enum ViewPosition { Below = -1, Above = 1 };
  enum OldViewRemoval { RemoveAtOnce = 0, RemoveWhenAnimationEnds = 1, KeepOldView = 2 };
  // Whether a page's view is added as part of an animated switch.
  enum class Animation { None, Animated };
  struct AnimationContext
  {
    int durationMs = 250;
    QWidget *newView = nullptr;
    QWidget *oldView = nullptr;
  };
  void animateToTabItemWithIdentifier(const QString &identifier, ViewPosition position, OldViewRemoval oldViewRemoval,
                                      const std::function<void(AnimationContext &)> &animationBlock);

  void loadTabViewItem(const RLTabViewItemPtr &item);
  void loadTabViewItem(const RLTabViewItemPtr &item, Animation animation, ViewPosition position, QWidget *relativeTo);
  void unloadTabViewItem(const RLTabViewItemPtr &item);

  virtual QVariant representedObjectForTabItem(RLTabViewItem *item) const;
  void setRepresentedObject(const QVariant &object) override;

  QVariantMap currentViewState() override;
  void setSavedViewState(const std::optional<QVariantMap> &state) override;
  QVariantMap debugDictionary() const;

signals:
  void selectedTabItemWillChange();
  void selectedTabItemDidChange();

protected:
  QWidget *makeView() override;
  // The root view's class: a plain widget by default.
  virtual QWidget *makeRootView() { return new QWidget; }

private:
  std::map<QString, RLTabViewItemPtr> m_tabItems;
  RLTabViewItemPtr m_selectedTabItem;
};

template <class Controller>
RLTabViewItemPtr RLTabViewItem::itemWithViewControllerClass(const QString &identifier)
{
  auto item = std::make_shared<RLTabViewItem>(identifier, nullptr);
  std::weak_ptr<RLTabViewItem> weak = item;
  item->setViewControllerProvider([weak](RLTabViewItem *) -> std::shared_ptr<RLViewController> {
    const RLTabViewItemPtr strong = weak.lock();
    RLTabViewController *tabs = strong ? strong->tabViewController() : nullptr;
    return std::make_shared<Controller>(tabs ? tabs->windowController() : nullptr);
  });
  return item;
}

} // namespace velmora
