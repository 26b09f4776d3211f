/*
 * Tests view-state saving and restoring in RLViewController trees, along with the rules around it.
 * A tree's currentViewState nests each identified child's map under its identifier, with the
 * controller's own properties under kRLViewStateProperties. setSavedViewState hands the matching
 * parts down, and restoreViewState applies them without announcing. Page supplies a declared and a
 * dynamic state property, and Root counts the announcements that climb to it. Further tests cover
 * the notification suspend count, rejecting badly typed saved state, state left behind by removed
 * children, undo validation, and the error text produced when an interface file cannot be loaded.
 */
#include "ui/appkit/RLAppKitSupport.h"
#include "ui/viewcontrollers/RLViewController.h"
#include "ui/viewcontrollers/RLWindowController.h"

#include "foundation/dispatch/RLUndoManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A page with two state properties: a declared one with a change signal, and a plain dynamic one.
class Page : public RLViewController
{
  Q_OBJECT
  Q_PROPERTY(int zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
public:
  // The identifier is the key a parent uses for this page's state; a page built without one is
  // left out of its parent's state.
  explicit Page(RLWindowController *windowController = nullptr, QString identifier = QString())
      : RLViewController(windowController)
  {
    setIdentifier(identifier);
  }
  int zoom() const { return m_zoom; }
  void setZoom(int zoom)
  {
    // Without this check an unchanged zoom would still emit zoomChanged and announce a state
    // change.
    if (zoom == m_zoom)
      return;
    m_zoom = zoom;
    emit zoomChanged();
  }
  // viewMode has no Q_PROPERTY; the tests set it as a dynamic property, and it still takes part in
  // saving, restoring and announcing.
  QStringList viewStatePropertyKeyPaths() const override
  {
    return {QStringLiteral("zoom"), QStringLiteral("viewMode")};
  }
  // Identifiers listed here are left out of this page's state, in addition to whatever the base
  // rule excludes.
  QStringList excluded;
  bool shouldIncludeViewStateForChildViewControllerIdentifier(const QString &identifier) const override
  {
    return RLViewController::shouldIncludeViewStateForChildViewControllerIdentifier(identifier) &&
           !excluded.contains(identifier);
  }
  // Exists only so validateUserInterfaceItem finds an action this controller performs with no
  // validate method to consult.
  Q_INVOKABLE void rename(QObject *) {}

signals:
  void zoomChanged();

protected:
  QWidget *makeView() override { return new QWidget; }

private:
  int m_zoom = 1;
};

// The root stores what climbs to it.
class Root : public Page
{
  Q_OBJECT
public:
  using Page::Page;
  int announcements = 0;
  RLBaseViewController *lastChild = nullptr;
  // Counts each state change that reaches the root and remembers which direct child reported it.
  void childViewControllerStateDidChange(RLBaseViewController *child) override
  {
    ++announcements;
    lastChild = child;
  }
};

} // namespace

TEST(RLViewState, CurrentStateAndRestoreAcrossThreeLevels)
{
  auto root = std::make_shared<Root>(nullptr, QStringLiteral("root"));
  auto list = std::make_shared<Page>(nullptr, QStringLiteral("list"));
  auto grid = std::make_shared<Page>(nullptr, QStringLiteral("grid"));
  auto anonymous = std::make_shared<Page>();
  root->addChildViewController(list);
  root->addChildViewController(anonymous);
  list->addChildViewController(grid);
  root->view();
  list->view();
  grid->view();
  list->setZoom(3);
  list->setProperty("viewMode", QStringLiteral("icons"));
  grid->setZoom(5);

  const QVariantMap state = root->currentViewState();
  // The anonymous page has no identifier and is absent, and grid appears only nested under list,
  // so the keys are the root's own properties and "list".
  EXPECT_EQ(state.keys(), (QStringList{kRLViewStateProperties, QStringLiteral("list")}));
  const QVariantMap listState = state.value(QStringLiteral("list")).toMap();
  EXPECT_EQ(listState.value(kRLViewStateProperties).toMap(),
            (QVariantMap{{QStringLiteral("zoom"), 3}, {QStringLiteral("viewMode"), QStringLiteral("icons")}}));
  EXPECT_EQ(listState.value(QStringLiteral("grid"))
                .toMap()
                .value(kRLViewStateProperties)
                .toMap()
                .value(QStringLiteral("zoom")),
            5);

  // A fresh tree built later restores the same state; a page whose view never loaded keeps what it was given.
  auto root2 = std::make_shared<Root>(nullptr, QStringLiteral("root"));
  // None of the new pages has loaded its view before the saved state is handed down.
  auto list2 = std::make_shared<Page>(nullptr, QStringLiteral("list"));
  auto grid2 = std::make_shared<Page>(nullptr, QStringLiteral("grid"));
  root2->addChildViewController(list2);
  list2->addChildViewController(grid2);
  root2->setSavedViewState(state);
  // grid2's view never loaded, so its currentViewState returns the saved state it was handed, zoom
  // 5.
  EXPECT_EQ(grid2->currentViewState().value(kRLViewStateProperties).toMap().value(QStringLiteral("zoom")), 5);
  root2->restoreViewState();
  EXPECT_EQ(list2->zoom(), 3);
  EXPECT_EQ(list2->property("viewMode").toString(), QStringLiteral("icons"));
  EXPECT_EQ(grid2->zoom(), 5);
  // Restored values are written while restoring is in progress, which suppresses announcements, so
  // the root counts none.
  EXPECT_EQ(root2->announcements, 0) << "restoring announces nothing";
  EXPECT_FALSE(list2->isRestoringViewState());

  // The same write after restoring climbs to the root, from the child below the root.
  grid2->view();
  // Once the view is loaded, a write announces; the announcement reaches the root once, reporting
  // list2, the child directly below the root, not grid2.
  grid2->setZoom(6);
  EXPECT_EQ(root2->announcements, 1);
  EXPECT_EQ(root2->lastChild, list2.get());

  const auto descendants = root->descendants();
  ASSERT_EQ(descendants.size(), 3u);
  // descendants lists depth first: list, then list's child grid, then the second root child
  // anonymous.
  EXPECT_EQ(descendants[0], list);
  EXPECT_EQ(descendants[1], grid);
  EXPECT_EQ(descendants[2], anonymous);
}

TEST(RLViewState, SuspendCountAndNoneState)
{
  auto root = std::make_shared<Root>();
  auto page = std::make_shared<Page>(nullptr, QStringLiteral("page"));
  root->addChildViewController(page);
  page->view();
  // Trace: two disables raise the count to 2, so zoom 2 is silent; one enable leaves 1, so zoom 3
  // is silent too; the next enable reaches 0, and the extra enable keeps it at 0.
  page->disableViewStateChangeNotifications();
  page->disableViewStateChangeNotifications();
  page->setZoom(2);
  page->enableViewStateChangeNotifications();
  page->setZoom(3);
  EXPECT_EQ(root->announcements, 0);
  page->enableViewStateChangeNotifications();
  page->enableViewStateChangeNotifications();
  EXPECT_EQ(page->viewStateChangeNotificationSuspendCount(), 0);
  page->setZoom(4);
  // With the count back at zero, zoom 4 gives the first announcement.
  EXPECT_EQ(root->announcements, 1);
  page->setProperty("viewMode", QStringLiteral("list"));
  EXPECT_EQ(root->announcements, 2) << "dynamic state properties announce too";

  EXPECT_FALSE(page->savedViewState().has_value());
  // Before any call there is no saved state; passing nullopt stores an empty map rather than
  // leaving it unset.
  page->setSavedViewState(std::nullopt);
  ASSERT_TRUE(page->savedViewState().has_value());
  EXPECT_TRUE(page->savedViewState()->isEmpty());
}

TEST(RLViewState, SavedStateFromDiskIsCheckedBeforeUse)
{
  auto root = std::make_shared<Root>(nullptr, QStringLiteral("root"));
  auto page = std::make_shared<Page>(nullptr, QStringLiteral("page"));
  auto other = std::make_shared<Page>(nullptr, QStringLiteral("other"));
  root->addChildViewController(page);
  root->addChildViewController(other);
  // Each entry has the wrong type or an unlisted key: "huge" is not an int, objectName is not a
  // view-state key path, and two entries are strings where maps are expected.
  root->setSavedViewState(QVariantMap{
      {QStringLiteral("page"),
       QVariantMap{{kRLViewStateProperties, QVariantMap{{QStringLiteral("zoom"), QStringLiteral("huge")},
                                                        {QStringLiteral("objectName"), QStringLiteral("hijacked")},
                                                        {QStringLiteral("viewMode"), QStringLiteral("grid")}}}}},
      {QStringLiteral("other"), QStringLiteral("not a dictionary")},
      {kRLViewStateProperties, QStringLiteral("not a dictionary either")},
  });
  root->restoreViewState();
  // The wrongly typed zoom is rejected, so the default 1 remains.
  EXPECT_EQ(page->zoom(), 1);
  // objectName is not in viewStatePropertyKeyPaths, so restoring never sets it.
  EXPECT_TRUE(page->objectName().isEmpty());
  // viewMode is listed and may hold a string, so it is applied.
  EXPECT_EQ(page->property("viewMode").toString(), QStringLiteral("grid"));
  // A non-map entry gives the child no saved state at all.
  EXPECT_FALSE(other->savedViewState().has_value());
}

TEST(RLViewController, ChildrenGetTheWindowControllerAndLeaveTheirStateBehind)
{
  RLWindowController windowController(new QWidget);
  auto parent = std::make_shared<Page>(&windowController, QStringLiteral("parent"));
  auto plain = std::make_shared<RLBaseViewController>();
  auto child = std::make_shared<Page>(nullptr, QStringLiteral("child"));
  auto grandchild = std::make_shared<Page>(nullptr, QStringLiteral("grandchild"));
  child->addChildViewController(grandchild);
  parent->addChildViewController(plain);
  parent->addChildViewController(child);
  // Adding a child passes the parent's window controller down, reaching the grandchild that was
  // added before the child joined the parent.
  EXPECT_EQ(child->windowController(), &windowController);
  EXPECT_EQ(grandchild->windowController(), &windowController);

  child->view();
  child->setZoom(7);
  EXPECT_FALSE(parent->savedViewState().has_value());
  // Removing the child by identifier stores its current state, zoom 7, in the parent's saved state
  // under "child".
  parent->removeChildViewControllerForIdentifier(QStringLiteral("child"));
  ASSERT_TRUE(parent->savedViewState().has_value());
  EXPECT_EQ(parent->savedViewState()
                ->value(QStringLiteral("child"))
                .toMap()
                .value(kRLViewStateProperties)
                .toMap()
                .value(QStringLiteral("zoom")),
            7);

  // A new child with that identifier receives the state when the parent hands its state down again.
  auto again = std::make_shared<Page>(nullptr, QStringLiteral("child"));
  parent->addChildViewController(again);
  // The new child receives the stored state only when the parent hands its saved state down again;
  // restoring then applies zoom 7.
  parent->setSavedViewState(parent->savedViewState());
  again->restoreViewState();
  EXPECT_EQ(again->zoom(), 7);
}

TEST(RLViewController, UndoValidationAndTheStateUndoManager)
{
  auto page = std::make_shared<Page>();
  QObject item;
  RLSetItemAction(&item, QStringLiteral("undo:"));
  // With no undo manager, "undo:" is disabled.
  EXPECT_FALSE(page->validateUserInterfaceItem(&item));
  auto undo = std::make_shared<RLUndoManager>();
  // loadViewState takes the undo manager from the kRLViewStateUndoManager entry.
  page->loadViewState({{kRLViewStateUndoManager, QVariant::fromValue(undo)}});
  EXPECT_EQ(page->undoManager(), undo);
  EXPECT_FALSE(page->validateUserInterfaceItem(&item));
  int target = 0;
  // Registering an undo enables "undo:" but not "redo:".
  undo->registerUndo(&target, [] {});
  EXPECT_TRUE(page->validateUserInterfaceItem(&item));
  RLSetItemAction(&item, QStringLiteral("redo:"));
  EXPECT_FALSE(page->validateUserInterfaceItem(&item));

  // An action the controller performs without a validation method is enabled; one it does not perform is not.
  RLSetItemAction(&item, QStringLiteral("rename:"));
  EXPECT_TRUE(page->validateUserInterfaceItem(&item));
  RLSetItemAction(&item, QStringLiteral("print:"));
  EXPECT_FALSE(page->validateUserInterfaceItem(&item));
}

TEST(RLViewController, AFailedInterfaceFileSaysWhatWasFound)
{
  struct Case
  {
    QString nib;
    QStringList expected;
  };
  // The first case has no nib name; the second names a file with no bundle, so the message reports
  // a null path.
  const Case cases[] = {
      {QString(), {QStringLiteral("RLViewController failed to load nib; additional info: Nib name is nil\n")}},
      {QStringLiteral("Missing"),
       {QStringLiteral("Nib path is (null)\nLocalizations: "), QStringLiteral("Could not load the interface file")}},
  };
  for (const Case &c : cases) {
    RLViewController controller(nullptr, c.nib);
    try {
      controller.view();
      ADD_FAILURE() << "loading should fail";
    } catch (const RLInternalInconsistencyException &exception) {
      const QString reason = QString::fromStdString(exception.what());
      for (const QString &part : c.expected)
        EXPECT_TRUE(reason.contains(part)) << reason.toStdString();
    }
  }
  // A bundle with two localisations: one folder-listing line per localisation follows the localisations line.
  QTemporaryDir bundle;
  // Two localisation folders, de and en; only en contains a file, Other.nib, and neither holds
  // "Missing".
  QDir(bundle.path()).mkpath(QStringLiteral("de.lproj"));
  QDir(bundle.path()).mkpath(QStringLiteral("en.lproj"));
  QFile(bundle.filePath(QStringLiteral("en.lproj/Other.nib"))).open(QIODevice::WriteOnly);
  RLViewController missing(nullptr, QStringLiteral("Missing"), bundle.path());
  try {
    missing.view();
    ADD_FAILURE() << "loading should fail";
  } catch (const RLInternalInconsistencyException &exception) {
    const QStringList lines = QString::fromStdString(exception.what()).split(QLatin1Char('\n'));
    // The message splits into five lines; the localisations are listed sorted as "de, en", and
    // each folder's listing follows on its own line.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.at(1), QStringLiteral("Localizations: de, en"));
    EXPECT_EQ(lines.at(2), QStringLiteral("Files in %1: ").arg(bundle.filePath(QStringLiteral("de.lproj"))));
    EXPECT_EQ(lines.at(3), QStringLiteral("Files in %1: Other.nib").arg(bundle.filePath(QStringLiteral("en.lproj"))));
  }

  // A registered factory stands in for an interface file, so loading succeeds and both viewDidLoad
  // and setupObservations run; unregistering keeps the registry clean for other tests.
  RLRegisterInterfaceFile(QStringLiteral("Present"), [] { return new QWidget; });
  RLViewController loaded(nullptr, QStringLiteral("Present"));
  EXPECT_TRUE(loaded.view());
  EXPECT_TRUE(loaded.didRunViewDidLoad());
  EXPECT_TRUE(loaded.didRunSetupObservations());
  RLUnregisterInterfaceFile(QStringLiteral("Present"));
}

namespace {
// A page whose class names its interface file; it is made, like a tab's page, with its window controller only.
class PhotoGridPage : public RLViewController
{
  Q_OBJECT
public:
  using RLViewController::RLViewController;
  // Supplies the interface file name when none is given at construction.
  QString viewNibName() const override { return QStringLiteral("PhotoGrid"); }
};
} // namespace

TEST(RLViewController, TheClassNamesItsInterfaceFile)
{
  PhotoGridPage unregistered(nullptr);
  try {
    unregistered.view();
    ADD_FAILURE() << "loading should fail";
  } catch (const RLInternalInconsistencyException &exception) {
    const QString reason = QString::fromStdString(exception.what());
    // The message begins with the subclass name, PhotoGridPage, not RLViewController.
    EXPECT_TRUE(reason.startsWith(QStringLiteral("PhotoGridPage failed to load nib; additional info: Nib path is")))
        << reason.toStdString();
  }

  RLRegisterInterfaceFile(QStringLiteral("PhotoGrid"), [] {
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("grid"));
    return view;
  });
  RLRegisterInterfaceFile(QStringLiteral("Other"), [] { return new QWidget; });
  PhotoGridPage page(nullptr);
  EXPECT_EQ(page.view()->objectName(), QStringLiteral("grid"));
  EXPECT_TRUE(page.didRunViewDidLoad());
  PhotoGridPage named(nullptr, QStringLiteral("Other"));
  // A name passed to the constructor overrides viewNibName, so the view comes from the "Other"
  // factory and has no object name.
  EXPECT_EQ(named.nibName(), QStringLiteral("Other")) << "a name given at construction wins";
  EXPECT_TRUE(named.view()->objectName().isEmpty());
  RLUnregisterInterfaceFile(QStringLiteral("PhotoGrid"));
  RLUnregisterInterfaceFile(QStringLiteral("Other"));
}

#include "RLViewStateTests.moc"
