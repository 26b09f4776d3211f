#include "tests/support/TestSupport.h"
#include "ui/viewcontrollers/RLTabViewController.h"
#include "ui/viewcontrollers/RLWindowController.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

int g_made = 0;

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
  QStringList viewStatePropertyKeyPaths() const override { return {QStringLiteral("zoom")}; }

signals:
  void zoomChanged();

protected:
  QWidget *makeView() override { return new QWidget; }

private:
  int m_zoom = 1;
};

struct Tabs
{
  RLWindowController windowController{new QWidget};
  std::shared_ptr<RLTabViewController> tabs = std::make_shared<RLTabViewController>(&windowController);
  RLTabViewItemPtr grid = RLTabViewItem::itemWithViewControllerClass<PageController>(QStringLiteral("grid"));
  RLTabViewItemPtr list = RLTabViewItem::itemWithViewControllerClass<PageController>(QStringLiteral("list"));

  Tabs()
  {
    g_made = 0;
    tabs->addTabItem(grid);
    tabs->addTabItem(list);
  }
  PageController *page(const RLTabViewItemPtr &item) const
  {
    return static_cast<PageController *>(item->viewController().get());
  }
};

} // namespace

TEST(RLTabViewController, SwitchingPagesKeepsTheirState)
{
  Tabs t;
  QSignalSpy changes(t.tabs.get(), &RLTabViewController::selectedTabItemDidChange);
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("grid"));
  ASSERT_TRUE(t.grid->isViewControllerLoaded());
  EXPECT_EQ(t.page(t.grid)->windowController(), &t.windowController);
  EXPECT_EQ(t.page(t.grid)->identifier(), QStringLiteral("grid"));
  EXPECT_EQ(t.page(t.grid)->view()->parentWidget(), t.tabs->view());
  t.page(t.grid)->setZoom(3);
  QPointer<QWidget> gridView = t.page(t.grid)->view();

  t.tabs->selectTabItemWithIdentifier(QStringLiteral("list"));
  EXPECT_FALSE(t.grid->isViewControllerLoaded());
  EXPECT_TRUE(gridView.isNull()) << "the old page's view goes with its controller";
  EXPECT_EQ(t.tabs->childViewControllers().size(), 1u);

  t.tabs->selectTabItemWithIdentifier(QStringLiteral("grid"));
  EXPECT_EQ(g_made, 3);
  EXPECT_EQ(t.page(t.grid)->zoom(), 3);
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("grid"));
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("nothing"));
  EXPECT_EQ(g_made, 3);
  EXPECT_EQ(changes.count(), 3);

  const QVariantMap state = t.tabs->currentViewState();
  EXPECT_EQ(state.keys(), (QStringList{QStringLiteral("grid"), QStringLiteral("list")}));
  EXPECT_EQ(
      state.value(QStringLiteral("grid")).toMap().value(kRLViewStateProperties).toMap().value(QStringLiteral("zoom")),
      3);

  // Removing the selected page deselects it first; its state stays with the item.
  t.tabs->removeTabItemForIdentifier(QStringLiteral("grid"));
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
  t.tabs->setSavedViewState(saved);
  EXPECT_EQ(t.list->savedViewState()->value(kRLViewStateProperties).toMap().value(QStringLiteral("zoom")), 9);
  EXPECT_FALSE(t.grid->savedViewState().has_value());
  auto report = RLTabViewItem::itemWithViewControllerClass<PageController>(QStringLiteral("report"));
  t.tabs->addTabItem(report);
  EXPECT_EQ(report->savedViewState()->value(kRLViewStateProperties).toMap().value(QStringLiteral("zoom")), 4);
  t.tabs->selectTabItemWithIdentifier(QStringLiteral("report"));
  EXPECT_EQ(t.page(report)->zoom(), 4);

  t.tabs->setRepresentedObject(QStringLiteral("library"));
  EXPECT_EQ(t.page(report)->representedObject(), QStringLiteral("library"));
  EXPECT_EQ(t.list->representedObject(), QStringLiteral("library"));
}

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
  EXPECT_EQ(g_made, 2) << "the grid page was still a child and is not made again";
  EXPECT_EQ(t.tabs->selectedTabItem(), t.grid);
  EXPECT_TRUE(t.list->isViewControllerLoaded());
  ASSERT_TRUE(velmora::test::waitUntil([&] { return !t.list->isViewControllerLoaded(); }));
  EXPECT_TRUE(t.grid->isViewControllerLoaded());
}

#include "RLTabViewControllerTests.moc"
