/*
 * Drives the appkit panel, progress, view and menu helpers through real widgets and checks what
 * they report back. Each test shows a window, waits until it is exposed, and then acts with QTest
 * clicks and keystrokes or direct calls. Results come back through completion callbacks, the
 * replaceable presentError hook, QDialog signals and widget geometry, and the tests capture them
 * in locals. Sheets and animations finish later, so the tests poll with waitUntil instead of
 * checking at once. MenuTarget needs the moc output included at the end so that its Q_INVOKABLE
 * methods can be called by name.
 */
#include "tests/support/TestSupport.h"
#include "ui/appkit/RLAlert.h"
#include "ui/appkit/RLNameEntryPanel.h"
#include "ui/appkit/RLProgressController.h"
#include "ui/appkit/RLViewHelpers.h"

#include <QAnimationGroup>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedLayout>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A delegate that records each name the panel asks about, in order, and refuses any name that is
// blank. This lets the test check both the refusal path and how often the panel asks.
class RefuseEmpty : public RLNameEntryPanelDelegate
{
public:
  QStringList asked;
  RLResult<> nameEntryPanelShouldAcceptName(RLNameEntryPanel *, const QString &name) override
  {
    asked.append(name);
    // Trimming makes a name of only spaces count as empty too. The empty RLResult returned below
    // means the name is accepted.
    if (name.trimmed().isEmpty())
      return RLFailure(RLError::errorWithDescription(QStringLiteral("A library needs a name.")));
    return {};
  }
};

} // namespace

TEST(RLNameEntryPanel, TypingAcceptingAndCancelling)
{
  QWidget window;
  window.resize(500, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  RLNameEntryPanel panel(QStringLiteral("Name the new library:"), QStringLiteral("Untitled"));
  auto delegate = std::make_shared<RefuseEmpty>();
  panel.setDelegate(delegate);
  QList<RLError> shownErrors;
  // The hook is replaced so that a refusal is collected here instead of being presented to the
  // user.
  panel.presentError = [&](const RLError &error) { shownErrors.append(error); };
  // The outer optional tells whether the completion ran at all, and the inner one holds the name.
  // After a cancel, the outer optional is set and the inner one is empty.
  std::optional<std::optional<QString>> result;
  panel.beginSheetModalForWindow(&window, [&](std::optional<QString> name) { result = name; });
  ASSERT_TRUE(panel.panel()->isVisible());
  EXPECT_EQ(panel.panel()->windowModality(), Qt::WindowModal);

  // A refused name keeps the sheet open with the error shown.
  panel.nameTextField()->clear();
  // The field was cleared, so the delegate is asked about an empty string. That is why the first
  // entry of asked is QString().
  QTest::mouseClick(panel.okButton(), Qt::LeftButton);
  ASSERT_EQ(shownErrors.size(), 1);
  EXPECT_EQ(shownErrors.first().localizedDescription(), QStringLiteral("A library needs a name."));
  EXPECT_TRUE(panel.panel()->isVisible());
  EXPECT_FALSE(result.has_value());

  QTest::keyClicks(panel.nameTextField(), QStringLiteral("Holidays"));
  QTest::mouseClick(panel.okButton(), Qt::LeftButton);
  ASSERT_TRUE(velmora::test::waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, std::optional<QString>(QStringLiteral("Holidays")));
  // Exactly two questions were asked, one per OK click: the empty name first, then "Holidays".
  EXPECT_EQ(delegate->asked, (QStringList{QString(), QStringLiteral("Holidays")}));

  // Cancelling hands back nothing; without a delegate an empty name is accepted.
  RLNameEntryPanel second(QStringLiteral("Rename:"), QStringLiteral("Old"));
  // The result is cleared so that the wait below sees only the second panel's completion and not
  // the first one's leftover value.
  result.reset();
  second.beginSheetModalForWindow(&window, [&](std::optional<QString> name) { result = name; });
  QTest::mouseClick(second.cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(velmora::test::waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(result->has_value());

  RLNameEntryPanel third(QStringLiteral("Rename:"), QString());
  int returnCode = -1;
  int context = 7;
  void *seen = nullptr;
  // This form of the call takes a callback with the panel, a return code and a context pointer.
  // The pointer comes back unchanged, as the check of seen against &context shows.
  third.beginSheetModalForWindow(
      &window,
      [&](RLNameEntryPanel *, int code, void *ctx) {
        returnCode = code;
        seen = ctx;
      },
      &context);
  // There is no delegate here, so accepting the empty initial name succeeds and reports
  // RLModalResponseOK.
  third.acceptName();
  ASSERT_TRUE(velmora::test::waitUntil([&] { return returnCode != -1; }));
  EXPECT_EQ(returnCode, RLModalResponseOK);
  EXPECT_EQ(seen, &context);
}

TEST(RLNameEntryPanel, TheMessageSizesThePanel)
{
  RLNameEntryPanel panel;
  const int fieldBefore = panel.messageTextField()->width();
  const int panelBefore = panel.panel()->width();
  const QString longMessage = QStringLiteral("Choose a name for the library that will hold the merged photos of both");
  panel.setMessage(longMessage);
  const double measured = QFontMetricsF(panel.messageTextField()->font()).horizontalAdvance(longMessage);
  // The panel widens by exactly the text's measured advance plus 5, less the field's old width,
  // rounded. For example, a field of 200 and a text measuring 380.4 give 185.4, so the panel grows
  // by 185.
  EXPECT_EQ(panel.panel()->width(), panelBefore + qRound(float(measured) + 5.0f - float(fieldBefore)));
  const int wide = panel.panel()->width();
  panel.setMessage(QStringLiteral("Name:"));
  // A short message narrows the panel again, so sizing works in both directions and does not only
  // grow.
  EXPECT_LT(panel.panel()->width(), wide);
}

TEST(RLProgressController, SheetOnAVisibleWindowOtherwiseACentredWindow)
{
  RLProgressController progress;
  QWidget hidden;
  // This window was never shown, so the progress panel comes up as its own top-level window
  // instead of as a sheet.
  progress.beginProgressWithWindow(&hidden);
  EXPECT_FALSE(progress.isShownAsSheet());
  EXPECT_TRUE(progress.panel()->isVisible());
  EXPECT_TRUE(progress.panel()->isWindow());
  progress.endProgress();
  EXPECT_FALSE(progress.panel()->isVisible());

  QWidget window;
  window.resize(500, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QDialog existing(&window);
  existing.setWindowModality(Qt::WindowModal);
  // A window-modal dialog is already open on the window. beginProgress must close it before it
  // attaches itself as the sheet.
  existing.open();
  progress.setParentWindow(&window);
  progress.beginProgress();
  EXPECT_FALSE(existing.isVisible()) << "an existing sheet is ended first";
  EXPECT_TRUE(progress.isShownAsSheet());
  EXPECT_EQ(progress.panel()->parentWidget(), &window);
  int ended = -1;
  QObject::connect(progress.panel(), &QDialog::finished, [&](int code) { ended = code; });
  progress.setMaxValue(4);
  progress.setDoubleValue(1);
  // A value of 1 out of a maximum of 4 reads as 250 on the indicator. The double value is
  // therefore mapped onto an integer range of 1000 per full maximum.
  EXPECT_EQ(progress.progressIndicator()->value(), 250);
  progress.setIndeterminate(true);
  // Indeterminate progress shows up as a maximum of 0, which is the QProgressBar busy mode.
  EXPECT_EQ(progress.progressIndicator()->maximum(), 0);
  progress.setProgressMessage(QStringLiteral("Copying 1,204 photos"));
  progress.endProgress();
  // endProgress finishes the dialog with code 1, which is QDialog::Accepted, and stops the
  // indicator.
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(progress.isAnimating());
}

TEST(RLViewHelpers, PinningFramesAndText)
{
  QWidget superview;
  superview.resize(300, 200);
  auto *subview = new QWidget;
  // The first call returns the subview. Adding the same subview again returns nullptr and adds no
  // second layout item.
  ASSERT_TRUE(rl_addSubviewPinnedToSuperview(&superview, subview));
  EXPECT_EQ(rl_addSubviewPinnedToSuperview(&superview, subview), nullptr);
  superview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&superview));
  EXPECT_EQ(subview->geometry(), superview.rect());
  EXPECT_EQ(superview.layout()->count(), 1);

  // A superview that lays out its other children keeps a pinned overlay at its full size.
  QWidget header;
  // The header already lays out a button. The pinned overlay must still cover the whole header and
  // follow it when it is resized.
  auto *row = new QHBoxLayout(&header);
  row->addWidget(new QPushButton(QStringLiteral("Back")));
  header.resize(240, 40);
  header.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
  auto *effect = new QWidget;
  ASSERT_TRUE(rl_addSubviewPinnedToSuperview(&header, effect));
  EXPECT_EQ(effect->geometry(), header.rect());
  header.resize(320, 52);
  EXPECT_EQ(effect->geometry(), QRect(0, 0, 320, 52));

  setFrameString(subview, QStringLiteral("{{10, 20}, {30, 40}}"));
  EXPECT_EQ(frameString(subview), QStringLiteral("{{10, 20}, {30, 40}}"));
  // Neither an out-of-range number nor an unparsable string changes the frame, so the geometry set
  // before survives both.
  setFrameString(subview, QStringLiteral("{{1e999, 0}, {1, 1}}"));
  setFrameString(subview, QStringLiteral("garbage"));
  EXPECT_EQ(subview->geometry(), QRect(10, 20, 30, 40));

  // Empty text measures as zero even when a width is given.
  EXPECT_EQ(sizeForWidth(QString(), QFont(), 100), QSizeF(0, 0));
  const QSizeF oneLine = sizeForWidth(QStringLiteral("short"), QFont(), 1000);
  const QSizeF wrapped = sizeForWidth(QStringLiteral("a longer text that has to wrap onto several lines"), QFont(), 60);
  EXPECT_GT(wrapped.height(), oneLine.height() * 2);
  // The wrapped text keeps within the 60 it was given, with half a pixel of slack for fractional
  // font metrics.
  EXPECT_LE(wrapped.width(), 60.5);

  QList<RLTextRun> runs{{QStringLiteral("plain"), {}}, {QStringLiteral("link"), {}}};
  runs[1].attributes.link = QStringLiteral("https://example.org");
  runs[1].attributes.foregroundColor = QColor(Qt::blue);
  QPalette palette;
  palette.setColor(QPalette::Text, Qt::darkGreen);
  // The plain run takes the palette's Text colour, while the link run keeps the blue it already
  // had.
  assignTextColorAttribute(runs, palette);
  EXPECT_EQ(runs[0].attributes.foregroundColor, QColor(Qt::darkGreen));
  EXPECT_EQ(runs[1].attributes.foregroundColor, QColor(Qt::blue));
  // Holding Shift stretches the zoom tenfold, from 0.2 to 2 seconds.
  EXPECT_DOUBLE_EQ(RLZoomAnimationDuration(Qt::ShiftModifier), 2.0);
  EXPECT_DOUBLE_EQ(RLZoomAnimationDuration(Qt::NoModifier), 0.2);

  // The zoom window goes from the rectangle to the end size around the same centre, then closes itself.
  QImage picture(20, 20, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  // The returned animation is parented to a temporary window. The QPointer turns null once that
  // animation is deleted.
  QPointer<QAbstractAnimation> zoom =
      performZoomAnimationFromRect(&superview, QRect(100, 50, 40, 40), picture, QSize(80, 60), Qt::NoModifier);
  ASSERT_TRUE(zoom);
  auto *window = qobject_cast<QWidget *>(zoom->parent());
  ASSERT_TRUE(window);
  const QRect start = window->geometry();
  EXPECT_EQ(start.size(), QSize(40, 40));
  QRect end;
  QObject::connect(zoom, &QAbstractAnimation::finished, [&] { end = window->geometry(); });
  ASSERT_TRUE(velmora::test::waitUntil([&] {
    // Deferred deletes are flushed on each poll so that objects scheduled with deleteLater are
    // really destroyed and zoom turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return zoom.isNull();
  }));
  EXPECT_EQ(end.size(), QSize(80, 60));
  // The window grows from 40×40 to 80×60 about the same centre it started with.
  EXPECT_EQ(end.center(), start.center());

  // Odd differences of size still end at exactly the end size.
  QPointer<QAbstractAnimation> odd =
      performZoomAnimationFromRect(&superview, QRect(100, 50, 40, 40), picture, QSize(45, 55), Qt::NoModifier);
  // Growing 40×40 to 45×55 leaves size differences of 5 and 15, which cannot be split evenly on
  // both sides. The first child animation must still end at exactly 45×55 with the same centre.
  auto *group = qobject_cast<QAnimationGroup *>(odd.data());
  ASSERT_TRUE(group);
  auto *frames = qobject_cast<QPropertyAnimation *>(group->animationAt(0));
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->endValue().toRect().size(), QSize(45, 55));
  EXPECT_EQ(frames->endValue().toRect().center(), frames->startValue().toRect().center());
  ASSERT_TRUE(velmora::test::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return odd.isNull();
  }));
}

namespace {
// A target whose methods menu items call by selector name. validate_deleteLibrary decides whether
// the delete item counts as valid.
class MenuTarget : public QObject
{
  Q_OBJECT
public:
  QVariantList opened;
  bool allowDelete = false;
  // The sender is the triggered QAction, and its data is the value the menu item was built from.
  Q_INVOKABLE void openLibrary(QObject *sender) { opened.append(qobject_cast<QAction *>(sender)->data()); }
  Q_INVOKABLE void deleteLibrary(QObject *) {}
  Q_INVOKABLE bool validate_deleteLibrary(QObject *) { return allowDelete; }
};
} // namespace

TEST(RLMenuHelpers, BuildingValidatingAndTidying)
{
  MenuTarget target;
  // One item is built per value, titled by the lambda, which is why the integer 42 shows up as
  // "42".
  std::unique_ptr<QMenu> menu(menuWithTarget(&target, QStringLiteral("openLibrary:"), {QStringLiteral("Family"), 42},
                                             [](const QVariant &value) { return value.toString(); }));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("42"));
  menu->actions().at(0)->trigger();
  EXPECT_EQ(target.opened, QVariantList{QStringLiteral("Family")});

  QMenu tidy;
  auto addSeparator = [&] { tidy.addSeparator(); };
  addSeparator();
  tidy.addAction(QStringLiteral("item"));
  addSeparator();
  addSeparator();
  tidy.addAction(QStringLiteral("hidden"))->setVisible(false);
  addSeparator();
  tidy.addAction(QStringLiteral("last"));
  // The menu starts as -, item, -, -, hidden (invisible), -, last. The leading separator goes, the
  // doubled separators collapse into one, and the separator after the invisible item goes, because
  // invisible items do not count as separating anything. The hidden action itself stays in the
  // menu.
  removeExtraSeparators(&tidy);
  QStringList kept;
  for (QAction *item : tidy.actions())
    kept.append(item->isSeparator() ? QStringLiteral("-") : item->text());
  EXPECT_EQ(kept, (QStringList{QStringLiteral("item"), QStringLiteral("-"), QStringLiteral("hidden"),
                               QStringLiteral("last")}));

  QMenu commands;
  QAction *open = commands.addAction(QStringLiteral("Open"));
  QAction *remove = commands.addAction(QStringLiteral("Delete"));
  for (auto [item, action] :
       {std::pair{open, QStringLiteral("openLibrary:")}, std::pair{remove, QStringLiteral("deleteLibrary:")}}) {
    RLSetItemAction(item, action);
    RLSetItemTarget(item, &target);
  }
  // Calling this twice gives the same result as calling it once. Open has no validator and stays
  // visible, while Delete is hidden because its validator returns false.
  hideInvalidItems(&commands, nullptr);
  hideInvalidItems(&commands, nullptr);
  EXPECT_TRUE(open->isVisible());
  EXPECT_FALSE(remove->isVisible());
  target.allowDelete = true;
  hideInvalidItems(&commands, nullptr);
  EXPECT_TRUE(remove->isVisible());
  target.allowDelete = false;
  // Unlike hideInvalidItems, this call takes the invalid item out of the menu altogether.
  removeInvalidItems(&commands, nullptr);
  EXPECT_EQ(commands.actions(), QList<QAction *>{open});

  QMenu parent;
  QMenu *submenu = parent.addMenu(QStringLiteral("Recent"));
  EXPECT_EQ(parentMenuItem(submenu), submenu->menuAction());
  EXPECT_EQ(parentMenuItem(&parent), nullptr);
  QMenu ownMenu(QStringLiteral("Share"));
  parent.addMenu(&ownMenu);
  // parentMenuItem returns the submenu's menuAction even when the parent menu does not own the
  // submenu.
  EXPECT_EQ(parentMenuItem(&ownMenu), ownMenu.menuAction()) << "a submenu that its supermenu does not own";
  // Removing all items also takes out the submenu entries, leaving the menu with no actions.
  rl_removeAllItems(&parent);
  EXPECT_TRUE(parent.actions().isEmpty());
}

#include "RLPanelsTests.moc"
