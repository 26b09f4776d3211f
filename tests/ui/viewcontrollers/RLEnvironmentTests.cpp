/*
 * Tests environment values: typed keys, each with a default, whose values are set on view
 * controllers or views and read from the nearest holder above the reader. Setting a value notifies
 * every updater below the holder in a fixed walk order, which the tests record in g_log. The Tree
 * fixture gives a root controller whose view holds header, footer and childView. childView belongs
 * to the child controller and holds deep.
 */
#include "ui/viewcontrollers/RLEnvironment.h"
#include "ui/viewcontrollers/RLViewController.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Each key names its value type and the default that reads return when no holder above has a
// value.
struct SelectionKey
{
  using Value = QString;
  static QString defaultValue() { return QStringLiteral("nothing"); }
};
struct ZoomKey
{
  using Value = int;
  static int defaultValue() { return 1; }
};

// Every environmentDidChange appends the receiver's name, so tests can compare the order in which
// notifications arrive.
QList<QString> g_log;

class Controller : public RLBaseViewController, public RLEnvironmentUpdating
{
  Q_OBJECT
public:
  explicit Controller(QString name) { setObjectName(name); }
  // Reads the selection as seen from this controller; assigning to it does not store a value.
  RLEnvironment<SelectionKey> selection{this};
  void environmentDidChange() override { g_log.append(objectName()); }
};

class View : public QWidget, public RLEnvironmentUpdating
{
  Q_OBJECT
public:
  explicit View(QString name, QWidget *parent = nullptr) : QWidget(parent) { setObjectName(name); }
  RLEnvironment<SelectionKey> selection{this};
  void environmentDidChange() override { g_log.append(objectName()); }
};

// window content (root view "rootView") holds "header" and the child's root view "childView", which holds "deep".
struct Tree
{
  QWidget window;
  std::shared_ptr<Controller> root = std::make_shared<Controller>(QStringLiteral("root"));
  std::shared_ptr<Controller> child = std::make_shared<Controller>(QStringLiteral("child"));
  View *rootView = new View(QStringLiteral("rootView"), &window);
  View *header = new View(QStringLiteral("header"), rootView);
  View *childView = new View(QStringLiteral("childView"), rootView);
  View *deep = new View(QStringLiteral("deep"), childView);
  View *footer = new View(QStringLiteral("footer"), rootView);

  Tree()
  {
    root->setView(rootView);
    child->setView(childView);
    root->addChildViewController(child);
    // Clears the log so that only notifications caused by the test's own changes are compared.
    g_log.clear();
  }
};

} // namespace

TEST(RLEnvironment, NearestValueWinsAndDefaultsFillIn)
{
  Tree t;
  EXPECT_EQ(t.deep->selection(), QStringLiteral("nothing"));
  RLSetEnvironmentValue<SelectionKey>(t.root.get(), QStringLiteral("album"));
  EXPECT_EQ(t.deep->selection(), QStringLiteral("album"));
  EXPECT_EQ(t.child->selection(), QStringLiteral("album"));

  // A holder without the key is passed over; the child's own value hides the root's below it.
  RLSetEnvironmentValue<ZoomKey>(t.child.get(), 4);
  EXPECT_EQ(t.deep->selection(), QStringLiteral("album"));
  RLSetEnvironmentValue<SelectionKey>(t.child.get(), QStringLiteral("photo"));
  EXPECT_EQ(t.deep->selection(), QStringLiteral("photo"));
  EXPECT_EQ(t.header->selection(), QStringLiteral("album"));
  // The zoom set on child reaches deep inside childView, but header sits under the root only and
  // gets the default of 1.
  EXPECT_EQ(RLEnvironmentLookup<ZoomKey>(t.deep), 4);
  EXPECT_EQ(RLEnvironmentLookup<ZoomKey>(t.header), 1);

  // A view outside any window still reads through its parent controller.
  auto detached = std::make_shared<Controller>(QStringLiteral("detached"));
  t.child->addChildViewController(detached);
  EXPECT_EQ(detached->selection(), QStringLiteral("photo"));

  // Writing through the accessor changes nothing.
  t.deep->selection = QStringLiteral("changed");
  EXPECT_EQ(t.deep->selection(), QStringLiteral("photo"));

  // A value of the wrong type reads as absent.
  RLEnvironmentValues odd;
  // A QString stored under an int key counts as absent, so get returns the default of 1.
  odd.setAny<ZoomKey>(std::any(QStringLiteral("four")));
  bool missing = false;
  EXPECT_FALSE(odd.has<ZoomKey>());
  EXPECT_EQ(odd.get<ZoomKey>(), 1);
  (void)missing;
}

TEST(RLEnvironment, SettingTellsEverythingBelowInWalkOrder)
{
  Tree t;
  auto presented = std::make_shared<Controller>(QStringLiteral("presented"));
  presented->setView(new View(QStringLiteral("presentedView")));
  t.root->presentViewController(presented);
  RLSetEnvironmentValue<SelectionKey>(t.root.get(), QStringLiteral("x"));
  // The walk visits root, then the root view's subtree in child order, then the child controller
  // and its view subtree, then the presented controller and its view. childView is logged twice,
  // once as a view under rootView and once under its controller.
  EXPECT_EQ(g_log, (QStringList{QStringLiteral("root"), QStringLiteral("rootView"), QStringLiteral("header"),
                                QStringLiteral("childView"), QStringLiteral("footer"), QStringLiteral("child"),
                                QStringLiteral("childView"), QStringLiteral("deep"), QStringLiteral("presented"),
                                QStringLiteral("presentedView")}));

  // From a plain view, embedded controllers take over at their root views and the walk goes on after them.
  g_log.clear();
  auto second = std::make_shared<Controller>(QStringLiteral("second"));
  // secondView starts under rootView and is later moved into container.
  second->setView(new View(QStringLiteral("secondView"), t.rootView));
  auto *container = new View(QStringLiteral("container"), &t.window);
  t.childView->setParent(container);
  new View(QStringLiteral("after"), container);
  second->view()->setParent(container);
  RLSetEnvironmentValue<SelectionKey>(container, QStringLiteral("y"));
  // Children of container are walked in the order they were added. childView hands the walk to its
  // controller, giving child, childView and deep, before the walk continues with after and then
  // second with secondView.
  EXPECT_EQ(g_log, (QStringList{QStringLiteral("container"), QStringLiteral("child"), QStringLiteral("childView"),
                                QStringLiteral("deep"), QStringLiteral("after"), QStringLiteral("second"),
                                QStringLiteral("secondView")}));
}

#include "RLEnvironmentTests.moc"
