/*
 * Shows the real tray menu on an X server and checks its pixels. When not already on the xcb
 * platform, the test runs this same test binary again under xvfb-run, limited to this suite, and
 * passes or fails with that child run. Inside the child, it publishes a shared library list into a
 * temporary folder, builds an AppDelegate with Beta as the active library and pops the menu up. It
 * then grabs the screen and looks for the active icon colour in each library row.
 */
#include "menu/AppDelegate.h"

#include "tests/support/TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// The colour the active library's icon is filled with.
bool holdsActiveIconColour(const QImage &image)
{
  // Scans every pixel and stops at the first one within 11 of (60, 140, 230) on every channel. For
  // example, (70, 130, 240) matches, since each difference is 10.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (qAbs(c.red() - 60) < 12 && qAbs(c.green() - 140) < 12 && qAbs(c.blue() - 230) < 12)
        return true;
    }
  return false;
}

} // namespace

// Shown on a real X server: the menu opens with its groups and only the active library carries the active icon.
TEST(MenuScreenshot, MenuShownUnderXvfbMarksTheActiveLibrary)
{
  // The parent run and the child run share this test; only the child has the xcb platform, so the
  // child never starts another child.
  if (QGuiApplication::platformName() != "xcb") {
    const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
    if (xvfbRun.isEmpty())
      GTEST_SKIP() << "xvfb-run is not installed; the menu is not shown on a real X server";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    // The X keyboard library duplicates counted strings that are not terminated, which the strict check reports.
    environment.insert("ASAN_OPTIONS",
                       environment.value("ASAN_OPTIONS").replace("strict_string_checks=1", "strict_string_checks=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // "-a" picks a free display number, and "-s" passes a single 800x600 screen at 24-bit depth to
    // the X server.
    child.start(xvfbRun, {"-a", "-s", "-screen 0 800x600x24", QCoreApplication::applicationFilePath(),
                          "--gtest_filter=MenuScreenshot.*"});
    // Waits up to 120 s. A child that is still running, or that failed to start, fails here.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    ASSERT_EQ(child.exitCode(), 0) << qPrintable(output);
    // The exit code alone would also be 0 if the child skipped, so the output must show one test
    // actually passing.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << qPrintable(output);
    return;
  }

  QTemporaryDir home;
  // Points the shared list folder at the temporary home, so the writer below and the delegate read
  // the same file. It is unset at the end.
  qputenv(KLSharedLibraryListFolderVariable, (home.path() + "/shared").toLocal8Bit());
  {
    KLSharedLibraryList writer;
    writer.save({QVariantMap{{"name", "Work"},
                             {"libraries", QVariantList{QVariantMap{{"name", "Alpha"}, {"path", "/libs/Alpha"}},
                                                        QVariantMap{{"name", "Beta"}, {"path", "/libs/Beta"}}}}}});
  }
  KLMenuEnvironment environment;
  environment.activeLibraryURL = [] { return std::optional(QUrl::fromLocalFile("/libs/Beta")); };
  environment.keyboardModifiers = [] { return Qt::KeyboardModifiers(); };
  // Any error the delegate presents fails the test.
  environment.presentError = [](const RLError &error) { ADD_FAILURE() << qPrintable(error.localizedDescription()); };
  auto delegate = AppDelegate::make(environment);
  ASSERT_OK(delegate->rebuildMenu());
  QMenu *menu = delegate->menu();
  menu->popup(QPoint(20, 20));
  ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }, 5s));
  // Gives the popup time to paint before the screen is grabbed.
  test::pumpMainLoop(300ms);

  // grabWindow(0) takes the whole screen, so each row is cut out by moving the action's geometry
  // into screen coordinates.
  const QImage shot = menu->screen()->grabWindow(0).toImage();
  const QString saved = home.path() + "/menu.png";
  EXPECT_TRUE(shot.save(saved));
  // Action 0 is the "Work" header, so the two libraries sit at 1 and 2.
  QAction *alpha = menu->actions().value(1);
  QAction *beta = menu->actions().value(2);
  ASSERT_TRUE(alpha && beta);
  ASSERT_EQ(beta->text(), "Beta");
  const auto row = [&](QAction *action) {
    const QRect geometry = menu->actionGeometry(action).translated(menu->geometry().topLeft());
    return shot.copy(geometry);
  };
  EXPECT_TRUE(holdsActiveIconColour(row(beta)));
  EXPECT_FALSE(holdsActiveIconColour(row(alpha)));
  // No modifier is held, so the version item stays hidden.
  EXPECT_FALSE(delegate->versionMenuItem()->isVisible());
  menu->hide();
  qunsetenv(KLSharedLibraryListFolderVariable);
}
