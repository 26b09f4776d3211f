/*
 * Exercises RLTabViewController through a shared fixture: a window controller, a tab controller
 * and two tab items, "grid" and "list", whose pages are PageController instances. Selecting an
 * item loads its page and unloads the previously selected one, but the page's view state stays
 * with the item, so reselecting rebuilds the page with that state. The tests follow one page's
 * state through switching, removing and replacing items, saved state handed down before pages
 * load, animated switches, and key-value observation of the selection and the represented object.
 * The global construction counter lets each test tell a rebuilt page from a reused one.
 */
#include "tests/support/TestSupport.h"
#include "ui/viewcontrollers/RLTabViewController.h"
#include "ui/viewcontrollers/RLWindowController.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Incremented by every PageController constructor; the tests compare it with an expected count to
// prove whether a selection built a new page or reused the loaded one.
int g_made = 0;

// A minimal tab page whose only view-state property is zoom; setZoom emits zoomChanged on every
// call, even when the value does not change.
class PageController : public RLViewController
{
  Q_OBJECT
  Q_PROPERTY(int zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
public:
  explicit PageController(RLWindowController *windowController) : RLViewController(windowController) { ++g_made; }
  int zoom() const { return m_zoom; }
  void setZoom(int zoom)
  {
    m_zoom = zoom;
    emit zoomChanged();
  }
  // Listing zoom here is what makes currentViewState record it under kRLViewStateProperties and
  // lets a rebuilt page get it back.
  QStringList viewStatePropertyKeyPaths() const override { return {QStringLiteral("zoom")}; }

signals:
  void zoomChanged();

protected:
  // Returning a plain widget means view() needs no registered interface file.
  QWidget *makeView() override { return new QWidget; }

private:
  int m_zoom = 1;
};

// Fixture shared by every test in this file; members are built in declaration order, so the window
// controller exists before the tab controller that points at it.
struct Tabs
{
  RLWindowController windowController{new QWidget};
  std::shared_ptr<RLTabViewController> tabs = std::make_shared<RLTabViewController>(&windowController);
  RLTabViewItemPtr grid = RLTabViewItem::itemWithViewControllerClass<PageController>(QStringLiteral("grid"));
  RLTabViewItemPtr list = RLTabViewItem::itemWithViewControllerClass<PageController>(QStringLiteral("list"));

  Tabs()
  {
    // Reset in the body so each test's expected counts start from zero.
    g_made = 0;
    tabs->addTabItem(grid);
    tabs->addTabItem(list);
  }
  PageController *page(const RLTabViewItemPtr &item) const
  {
    // The static_cast relies on every item in these tests being made with PageController; callers
    // use it only while the item's controller is loaded.
    return static_cast<PageController *>(item->viewController().get());
  }
};

} // namespace

// Trace of g_made: selecting grid makes page 1, selecting list makes page 2 and unloads grid, and
// selecting grid again makes page 3 with its old zoom.
TEST(RLTabViewController, SwitchingPagesKeepsTheirState)
{
  Tabs t;
  QSignalSpy changes(t.tabs.get(), &RLTabViewController::selectedTabItemDidChange);
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("grid"));
  ASSERT_TRUE(t.grid->isViewControllerLoaded());
  EXPECT_EQ(t.page(t.grid)->windowController(), &t.windowController);
  EXPECT_EQ(t.page(t.grid)->identifier(), QStringLiteral("grid"));
  // A selected page's view is parented inside the tab controller's own view.
  EXPECT_EQ(t.page(t.grid)->view()->parentWidget(), t.tabs->view());
  t.page(t.grid)->setZoom(3);
  // QPointer becomes null when the widget is deleted, which is how the next block sees that the
  // old view went with its controller.
  QPointer<QWidget> gridView = t.page(t.grid)->view();

  t.tabs->selectTabItemWithIdentifier(QStringLiteral("list"));
  EXPECT_FALSE(t.grid->isViewControllerLoaded());
  EXPECT_TRUE(gridView.isNull()) << "the old page's view goes with its controller";
  // Only the selected page stays a child controller; an unselected item holds its state, not a
  // controller.
  EXPECT_EQ(t.tabs->childViewControllers().size(), 1u);

  t.tabs->selectTabItemWithIdentifier(QStringLiteral("grid"));
  EXPECT_EQ(g_made, 3);
  EXPECT_EQ(t.page(t.grid)->zoom(), 3);
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("grid"));
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("nothing"));
  EXPECT_EQ(g_made, 3);
  // The three signals come from grid, list and grid. The repeated selection of grid and the
  // unknown identifier "nothing" emit nothing and make no page.
  EXPECT_EQ(changes.count(), 3);

  const QVariantMap state = t.tabs->currentViewState();
  // Both identifiers appear even though only grid is loaded, so the state of unloaded items is
  // included too.
  EXPECT_EQ(state.keys(), (QStringList{QStringLiteral("grid"), QStringLiteral("list")}));
  EXPECT_EQ(
      state.value(QStringLiteral("grid")).toMap().value(kRLViewStateProperties).toMap().value(QStringLiteral("zoom")),
      3);

  // Removing the selected page deselects it first; its state stays with the item.
  t.tabs->removeTabItemForIdentifier(QStringLiteral("grid"));
  // After removal the controller has no selection and the removed item is detached from it, yet
  // still carries zoom 3 in its saved state.
  EXPECT_EQ(t.tabs->selectedTabItem(), nullptr);
  EXPECT_EQ(t.grid->tabViewController(), nullptr);
  EXPECT_EQ(t.grid->savedViewState()->value(kRLViewStateProperties).toMap().value(QStringLiteral("zoom")), 3);
}

TEST(RLTabViewController, SavedStateReachesItemsBeforeTheyLoad)
{
  Tabs t;
  const QVariantMap saved{
      {QStringLiteral("list"), QVariantMap{{kRLViewStateProperties, QVariantMap{{QStringLiteral("zoom"), 9}}}}},
      {QStringLiteral("report"), QVariantMap{{kRLViewStateProperties, QVariantMap{{QStringLiteral("zoom"), 4}}}}},
      {QStringLiteral("grid"), 17}};
  // setSavedViewState splits the map by identifier. The "grid" entry is 17, not a map, so grid
  // gets no saved state. The "report" entry has no item yet and is kept until one is added.
  t.tabs->setSavedViewState(saved);
  EXPECT_EQ(t.list->savedViewState()->value(kRLViewStateProperties).toMap().value(QStringLiteral("zoom")), 9);
  EXPECT_FALSE(t.grid->savedViewState().has_value());
  auto report = RLTabViewItem::itemWithViewControllerClass<PageController>(QStringLiteral("report"));
  // Adding the report item picks up the entry held back from the earlier setSavedViewState call.
  t.tabs->addTabItem(report);
  EXPECT_EQ(report->savedViewState()->value(kRLViewStateProperties).toMap().value(QStringLiteral("zoom")), 4);
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("report"));
  // Loading the page applies the item's saved state, so zoom becomes 4 instead of the default 1.
  EXPECT_EQ(t.page(report)->zoom(), 4);

  // The represented object reaches both the loaded report page and the unloaded list item.
  t.tabs->setRepresentedObject(QStringLiteral("library"));
  EXPECT_EQ(t.page(report)->representedObject(), QStringLiteral("library"));
  EXPECT_EQ(t.list->representedObject(), QStringLiteral("library"));
}

// With KeepOldView the old page stays loaded after the switch, and the animation block runs once
// with both views set; durationMs is shortened to keep the test fast.
TEST(RLTabViewController, AnimatedSwitchesKeepOrDropTheOldPage)
{
  Tabs t;
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("grid"));
  int blocks = 0;
  t.tabs->animateToTabItemWithIdentifier(QStringLiteral("list"), RLTabViewController::Above,
                                         RLTabViewController::KeepOldView,
                                         [&](RLTabViewController::AnimationContext &context) {
                                           ++blocks;
                                           EXPECT_TRUE(context.newView && context.oldView);
                                           context.durationMs = 10;
                                         });
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(t.tabs->selectedTabItem(), t.list);
  EXPECT_TRUE(t.grid->isViewControllerLoaded());
  EXPECT_TRUE(t.list->isViewControllerLoaded());
  EXPECT_EQ(g_made, 2);

  t.tabs->animateToTabItemWithIdentifier(
      QStringLiteral("grid"), RLTabViewController::Below, RLTabViewController::RemoveWhenAnimationEnds,
      [](RLTabViewController::AnimationContext &context) { context.durationMs = 10; });
  // Switching back reuses grid because KeepOldView left it a child, so g_made stays at 2.
  EXPECT_EQ(g_made, 2) << "the grid page was still a child and is not made again";
  EXPECT_EQ(t.tabs->selectedTabItem(), t.grid);
  EXPECT_TRUE(t.list->isViewControllerLoaded());
  // With RemoveWhenAnimationEnds the list page is still loaded right after the call and unloads
  // only when the animation finishes, so the test polls.
  ASSERT_TRUE(velmora::test::waitUntil([&] { return !t.list->isViewControllerLoaded(); }));
  EXPECT_TRUE(t.grid->isViewControllerLoaded());
}

// Adding an item whose identifier matches the selected item replaces it: the old page is unloaded
// and detached, and the new item is selected and loaded with the old page's zoom of 5, announced
// by one signal.
TEST(RLTabViewController, AddingAnItemUnderTheSelectedIdentifierReplacesThePage)
{
  Tabs t;
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("grid"));
  t.page(t.grid)->setZoom(5);
  QPointer<QWidget> oldView = t.page(t.grid)->view();
  QSignalSpy changes(t.tabs.get(), &RLTabViewController::selectedTabItemDidChange);

  auto newGrid = RLTabViewItem::itemWithViewControllerClass<PageController>(QStringLiteral("grid"));
  t.tabs->addTabItem(newGrid);

  EXPECT_EQ(t.tabs->selectedTabItem(), newGrid);
  EXPECT_EQ(t.tabs->tabItemForIdentifier(QStringLiteral("grid")), newGrid);
  EXPECT_FALSE(t.grid->isViewControllerLoaded()) << "the old page is unloaded";
  EXPECT_EQ(t.grid->tabViewController(), nullptr);
  EXPECT_TRUE(oldView.isNull());
  ASSERT_TRUE(newGrid->isViewControllerLoaded());
  EXPECT_EQ(t.page(newGrid)->view()->parentWidget(), t.tabs->view());
  EXPECT_EQ(t.page(newGrid)->zoom(), 5) << "the new page takes the old page's state";
  EXPECT_EQ(t.tabs->childViewControllers().size(), 1u);
  EXPECT_EQ(changes.count(), 1);

  // An item that replaces one that is not selected changes no selection and loads nothing.
  auto newList = RLTabViewItem::itemWithViewControllerClass<PageController>(QStringLiteral("list"));
  // The old list item is detached from the controller even though it was never loaded.
  t.tabs->addTabItem(newList);
  EXPECT_EQ(t.tabs->selectedTabItem(), newGrid);
  EXPECT_FALSE(newList->isViewControllerLoaded());
  EXPECT_EQ(t.list->tabViewController(), nullptr);
  EXPECT_EQ(changes.count(), 1);
}

TEST(RLTabViewController, SelectionAndRepresentedObjectsAreKeyValueObservable)
{
  Tabs t;
  struct Delivery
  {
    bool prior;
    QString oldIdentifier;
    QString newIdentifier;
  };
  // Maps a variant holding a tab item pointer to that item's identifier; a null item or a failed
  // conversion gives "-".
  auto identifierOf = [](const QVariant &value) {
    const auto item = RLFromVariant<RLTabViewItemPtr>(value);
    return item && *item ? (*item)->identifier() : QStringLiteral("-");
  };
  std::vector<Delivery> selections;
  QVariantList controllerObjects, itemObjects, pageObjects;
  auto manager = std::make_shared<RLObservationManager>();
  // Initial delivers once at registration, Prior delivers before each change, and New and Old fill
  // both values of every record.
  const RLKeyValueObservingOptions all = RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld |
                                         RLKeyValueObservingOptionInitial | RLKeyValueObservingOptionPrior;
  manager->addObserverOfObject(
      t.tabs.get(), QStringLiteral("selectedTabItem"), all, QString(),
      [&](RLObservable *, const RLKeyValueChangeRecord &change) {
        selections.push_back({change.isPrior, identifierOf(change.oldValue), identifierOf(change.newValue)});
      });
  manager->addObserverOfObject(
      t.tabs.get(), QStringLiteral("representedObject"), RLKeyValueObservingOptionNew, QString(),
      [&](RLObservable *, const RLKeyValueChangeRecord &change) { controllerObjects.append(change.newValue); });
  manager->addObserverOfObject(
      t.list.get(), QStringLiteral("representedObject"), RLKeyValueObservingOptionNew, QString(),
      [&](RLObservable *, const RLKeyValueChangeRecord &change) { itemObjects.append(change.newValue); });

  // Initial, then a prior and a final delivery per change of the selection, also for an animated switch.
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("grid"));
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("grid"));
  t.tabs->animateToTabItemWithIdentifier(QStringLiteral("list"), RLTabViewController::Above,
                                         RLTabViewController::RemoveAtOnce, {});
  // Trace of the five deliveries: the initial one with nothing selected, prior and final for grid,
  // none for the repeated grid, then prior and final for the animated switch to list.
  ASSERT_EQ(selections.size(), 5u);
  EXPECT_TRUE(!selections[0].prior && selections[0].newIdentifier == QStringLiteral("-"));
  EXPECT_TRUE(selections[1].prior && selections[1].oldIdentifier == QStringLiteral("-"));
  EXPECT_TRUE(!selections[2].prior && selections[2].oldIdentifier == QStringLiteral("-") &&
              selections[2].newIdentifier == QStringLiteral("grid"));
  EXPECT_TRUE(selections[3].prior && selections[3].oldIdentifier == QStringLiteral("grid"));
  EXPECT_TRUE(!selections[4].prior && selections[4].newIdentifier == QStringLiteral("list"));

  // A key-value write of the selection goes through the controller and is announced once.
  const RLKeyTable::Entry *selected = t.tabs->keyTable().find(QStringLiteral("selectedTabItem"));
  // The key table's setter entry for the selection must exist; writing through it adds one prior
  // and one final record, which takes the count from 5 to 7.
  ASSERT_TRUE(selected && selected->setter);
  EXPECT_TRUE(selected->setter(*t.tabs, RLToVariant(t.grid)));
  EXPECT_EQ(t.tabs->selectedTabItem(), t.grid);
  EXPECT_EQ(selections.size(), 7u);

  // The page's controller is observable too, and hears what its item passes on.
  manager->addObserverOfObject(
      t.page(t.grid), QStringLiteral("representedObject"), RLKeyValueObservingOptionNew, QString(),
      [&](RLObservable *, const RLKeyValueChangeRecord &change) { pageObjects.append(change.newValue); });
  t.tabs->setRepresentedObject(QStringLiteral("library"));
  t.tabs->setRepresentedObject(QStringLiteral("library"));
  // Both calls pass the same string: the controller announces both, while the list item and the
  // grid page announce only the first.
  EXPECT_EQ(controllerObjects, (QVariantList{QStringLiteral("library"), QStringLiteral("library")}))
      << "every set of a controller's represented object is announced";
  EXPECT_EQ(itemObjects, QVariantList{QStringLiteral("library")}) << "a tab item announces only a different object";
  EXPECT_EQ(pageObjects, QVariantList{QStringLiteral("library")});
  const RLKeyTable::Entry *identifier = t.grid->keyTable().find(QStringLiteral("identifier"));
  // identifier is registered with a getter but no setter, so it is read-only by key.
  ASSERT_TRUE(identifier && !identifier->setter);
  EXPECT_EQ(identifier->getter(*t.grid), QStringLiteral("grid"));

  // Observations end with the manager.
  manager.reset();
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("list"));
  // Destroying the manager removes its observers, so the later selection adds no record.
  EXPECT_EQ(selections.size(), 7u);
}

#include "RLTabViewControllerTests.moc"
