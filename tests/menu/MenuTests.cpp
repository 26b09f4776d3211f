/*
 * Tests the tray menu in two layers. The first is the pure model: KLBuildMenuModel turns decoded
 * library groups and the active URL into headers, library rows, a separator, a version title and
 * an "Open Velmora" entry. The second is AppDelegate driven by a KLMenuEnvironment whose closures
 * record calls and return values from fixture fields. Each test publishes a list through
 * KLSharedLibraryList into a temporary folder that the delegate also reads. It then triggers menu
 * actions or changes fixture fields and checks what was opened, revealed, launched or alerted.
 */
#include "menu/AppDelegate.h"
#include "menu/KLMenuModel.h"

#include "foundation/runtime/RLPropertyList.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

QVariantMap library(const QString &name, const QString &path)
{
  return {{"name", name}, {"path", path}};
}

QVariantMap group(const QString &name, const QVariantList &libraries)
{
  return {{"name", name}, {"libraries", libraries}};
}

QList<KLSharedLibraryGroup> decode(const QVariantList &dicts)
{
  return EXPECT_VALUE(KLDecodeSharedLibraryGroups(dicts));
}

// Turns the model into one comparable line per entry: "# title" for a header, "* " or "- " with
// the URL for an active or inactive library, "--" for a separator, and the bare title for the
// version and open entries.
QStringList describe(const QList<KLMenuEntry> &entries)
{
  QStringList lines;
  for (const KLMenuEntry &e : entries) {
    switch (e.kind) {
    case KLMenuEntry::Kind::header:
      lines << "# " + e.title;
      break;
    case KLMenuEntry::Kind::library:
      lines << (e.active ? "* " : "- ") + e.title + " " + e.url.toString();
      break;
    case KLMenuEntry::Kind::separator:
      lines << "--";
      break;
    case KLMenuEntry::Kind::version:
    case KLMenuEntry::Kind::openVelmora:
      lines << e.title;
      break;
    }
  }
  return lines;
}

} // namespace

TEST(MenuModel, GroupsHeadersAndTheActiveLibraryInEveryGroup)
{
  const auto groups = decode(
      {group("Empty", {}), group("Work", {library("Alpha", "/libs/Alpha.photoslibrary"), library("Beta", "/libs/B")}),
       group("No URLs", {library("Nowhere", "")}),
       group("Recent", {library("Alpha again", "/libs/Alpha.photoslibrary")})});
  // The preference names the library without the trailing "/" of the list's directory URLs.
  const auto entries = KLBuildMenuModel(groups, QUrl::fromLocalFile("/libs/Alpha.photoslibrary"), "Version 1 (2)");
  // The empty group gets no header, while the group whose only library has an empty path keeps its
  // header but gets no row. The active library is marked in each group that lists it, and library
  // URLs gain a trailing "/".
  EXPECT_EQ(describe(entries),
            (QStringList{"# Work", "* Alpha file:///libs/Alpha.photoslibrary/", "- Beta file:///libs/B/", "# No URLs",
                         "# Recent", "* Alpha again file:///libs/Alpha.photoslibrary/", "--", "Version 1 (2)",
                         "Open Velmora"}));
  // entries[1] is the first library; its tool tip is the local path with the trailing "/".
  EXPECT_EQ(entries[1].toolTip, "/libs/Alpha.photoslibrary/");

  // No active URL, an unlisted one, and one that names /libs/B by way of ".." all leave every
  // entry inactive.
  for (const std::optional<QUrl> &active : {std::optional<QUrl>(), std::optional(QUrl::fromLocalFile("/libs/Other")),
                                            std::optional(QUrl::fromLocalFile("/libs/../libs/B"))})
    for (const KLMenuEntry &e : KLBuildMenuModel(groups, active, "v"))
      EXPECT_FALSE(e.active) << qPrintable(e.title);
}

TEST(MenuModel, VersionTitleWritesMissingVersionsAsNull)
{
  EXPECT_EQ(KLVersionTitle(QString("2.1"), QString("2100")), "Version 2.1 (2100)");
  // A missing part is written as the literal word "null" rather than being left out.
  EXPECT_EQ(KLVersionTitle(std::nullopt, QString("7")), "Version null (7)");
  EXPECT_EQ(KLVersionTitle(QString("2.1"), std::nullopt), "Version 2.1 (null)");
}

namespace {

class MenuDelegateTest : public ::testing::Test
{
protected:
  // Each closure reads the fixture's fields when it is called, so a test can change m_active,
  // m_modifiers or the errors after building the delegate and the delegate sees the new values.
  void SetUp() override
  {
    ASSERT_TRUE(m_home.isValid());
    qputenv(KLSharedLibraryListFolderVariable, (m_home.path() + "/shared").toLocal8Bit());
    m_environment.activeLibraryURL = [this] { return m_active; };
    m_environment.keyboardModifiers = [this] { return m_modifiers; };
    m_environment.openLibrary = [this](const QUrl &url, std::function<void(const RLError &)> completion) {
      m_opened << url;
      completion(m_openError);
    };
    m_environment.revealInFileManager = [this](const QUrl &url) { m_revealed << url; };
    // Only the Velmora identifier resolves; any other returns an empty path.
    m_environment.applicationForBundleIdentifier = [this](const QString &identifier) {
      return identifier == KLVelmoraBundleIdentifier ? m_registeredApplication : QString();
    };
    m_environment.launchApplication = [this](const QString &path) -> RLResult<> {
      m_launched << path;
      // A non-default m_launchError turns the launch into a failure.
      return m_launchError ? RLResult<>(RLFailure(m_launchError)) : RLResult<>();
    };
    m_environment.presentError = [this](const RLError &error) { m_alerts << error; };
    // This folder lies inside no application bundle, so the enclosing-application search has
    // nothing to find.
    m_environment.helperBundlePath = m_home.path() + "/loose/VelmoraMenu";
  }
  // Unset here so later tests do not inherit this fixture's folder.
  void TearDown() override { qunsetenv(KLSharedLibraryListFolderVariable); }

  void publish(const QVariantList &dicts)
  {
    KLSharedLibraryList writer;
    writer.save(dicts);
  }
  // Only library rows carry a QUrl as their data; the header, separator, version and open items do
  // not, as 2 of 6 actions shows.
  QList<QAction *> libraryItems(const AppDelegate &delegate) const
  {
    QList<QAction *> items;
    for (QAction *action : delegate.menu()->actions())
      if (action->data().metaType().id() == QMetaType::QUrl)
        items << action;
    return items;
  }
  // A folder the workspace takes for the application.
  QString makeApplication(const QString &path, const QString &identifier)
  {
    EXPECT_TRUE(QDir().mkpath(path));
    // The Info.plist gives the folder its identifier and names the executable that is written
    // next.
    EXPECT_OK(RLPropertyList::writeFile(QVariantMap{{"CFBundleIdentifier", identifier},
                                                    {"CFBundleName", "Velmora"},
                                                    {"CFBundleShortVersionString", "1.0"},
                                                    {"CFBundleExecutable", "Velmora"}},
                                        path + "/Info.plist", RLPropertyListFormat::XML));
    EXPECT_TRUE(test::writeFileBytes(path + "/Velmora", "#!/bin/sh\n"));
    QFile::setPermissions(path + "/Velmora", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

  QTemporaryDir m_home;
  KLMenuEnvironment m_environment;
  std::optional<QUrl> m_active;
  Qt::KeyboardModifiers m_modifiers;
  RLError m_openError;
  RLError m_launchError;
  QString m_registeredApplication;
  QList<QUrl> m_opened, m_revealed;
  QStringList m_launched;
  QList<RLError> m_alerts;
};

} // namespace

TEST_F(MenuDelegateTest, BuildsTheMenuWithTheActiveLibraryBoldAndFollowsTheActiveLibrary)
{
  publish({group("Work", {library("Alpha", "/libs/Alpha"), library("Beta", "/libs/Beta")})});
  // The active URL ends in "/" but the list entry does not; the row still matches and is bold.
  m_active = QUrl::fromLocalFile("/libs/Beta/");
  auto delegate = AppDelegate::make(m_environment);
  delegate->applicationDidFinishLaunching();
  ASSERT_TRUE(m_alerts.isEmpty());
  ASSERT_NE(delegate->menu(), nullptr);
  // The status item uses the built menu as its context menu.
  EXPECT_EQ(delegate->statusItem()->contextMenu(), delegate->menu());

  const QList<QAction *> actions = delegate->menu()->actions();
  ASSERT_EQ(actions.size(), 6); // header, two libraries, separator, version, open
  EXPECT_EQ(actions[0]->text(), "Work");
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[3]->isSeparator());
  EXPECT_EQ(actions[5]->text(), "Open Velmora");
  const auto items = libraryItems(*delegate);
  ASSERT_EQ(items.size(), 2);
  EXPECT_FALSE(items[0]->font().bold());
  EXPECT_TRUE(items[1]->font().bold());
  EXPECT_EQ(items[1]->toolTip(), "/libs/Beta/");

  m_active = QUrl::fromLocalFile("/libs/Alpha");
  // The change re-reads the active library, so bold moves from Beta to Alpha without rebuilding
  // the list.
  delegate->activeLibraryDidChange();
  EXPECT_TRUE(libraryItems(*delegate)[0]->font().bold());
  EXPECT_FALSE(libraryItems(*delegate)[1]->font().bold());
}

TEST_F(MenuDelegateTest, VersionItemShowsOnlyWithAltHeld)
{
  publish({group("Work", {library("Alpha", "/libs/Alpha")})});
  auto delegate = AppDelegate::make(m_environment);
  ASSERT_OK(delegate->rebuildMenu());
  ASSERT_NE(delegate->versionMenuItem(), nullptr);
  EXPECT_TRUE(delegate->versionMenuItem()->text().startsWith("Version "));
  EXPECT_FALSE(delegate->versionMenuItem()->isEnabled());
  m_modifiers = Qt::AltModifier;
  // The modifiers are checked again on each aboutToShow, so the version item follows the key held
  // at that moment.
  emit delegate->menu()->aboutToShow();
  EXPECT_TRUE(delegate->versionMenuItem()->isVisible());
  m_modifiers = {};
  emit delegate->menu()->aboutToShow();
  EXPECT_FALSE(delegate->versionMenuItem()->isVisible());
}

TEST_F(MenuDelegateTest, MissingListAlertsOnceAndTheMenuFollowsTheListWithinASecond)
{
  auto delegate = AppDelegate::make(m_environment);
  // With no list file, launching alerts once and builds no menu.
  delegate->applicationDidFinishLaunching();
  ASSERT_EQ(m_alerts.size(), 1);
  EXPECT_EQ(delegate->menu(), nullptr);

  QElapsedTimer clock;
  clock.start();
  publish({group("Work", {library("Alpha", "/libs/Alpha")})});
  // The delegate picks up a newly published list within a second, with 2 s allowed before failing.
  ASSERT_TRUE(test::waitUntil([&] { return delegate->menu() != nullptr; }, 2s));
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_EQ(libraryItems(*delegate).size(), 1);

  publish({group("Work", {library("Alpha", "/libs/Alpha"), library("Beta", "/libs/Beta")})});
  ASSERT_TRUE(test::waitUntil([&] { return libraryItems(*delegate).size() == 2; }, 2s));

  // A broken list keeps the menu and alerts once, however often it changes.
  const QString file = delegate->sharedLibraryList().presentedItemURL().toLocalFile();
  for (const char *junk : {"broken", "still broken", "broken again"}) {
    ASSERT_TRUE(test::writeFileBytes(file + ".new", junk));
    ASSERT_TRUE(QFile::remove(file) && QFile::rename(file + ".new", file));
    test::pumpMainLoop(300ms);
  }
  EXPECT_EQ(m_alerts.size(), 2);
  EXPECT_EQ(libraryItems(*delegate).size(), 2);
}

TEST_F(MenuDelegateTest, ChoosingALibraryOpensItOrRevealsItWithCtrl)
{
  publish({group("Work", {library("Alpha", "/libs/Alpha")})});
  auto delegate = AppDelegate::make(m_environment);
  ASSERT_OK(delegate->rebuildMenu());
  QAction *alpha = libraryItems(*delegate).value(0);
  ASSERT_NE(alpha, nullptr);

  alpha->trigger();
  // The opened URL is the one with the trailing "/", taken from the row's data.
  EXPECT_EQ(m_opened, QList<QUrl>{QUrl::fromLocalFile("/libs/Alpha/")});
  EXPECT_TRUE(m_alerts.isEmpty());

  // With Ctrl held, the row reveals the library instead of opening it, so m_opened stays at one.
  m_modifiers = Qt::ControlModifier;
  alpha->trigger();
  EXPECT_EQ(m_revealed, QList<QUrl>{QUrl::fromLocalFile("/libs/Alpha/")});
  EXPECT_EQ(m_opened.size(), 1);

  m_modifiers = {};
  // An error passed to the completion is presented as an alert, and the open is still recorded.
  m_openError = RLError::errorWithDescription("could not switch");
  alpha->trigger();
  ASSERT_EQ(m_alerts.size(), 1);
  EXPECT_EQ(m_alerts[0].localizedDescription(), "could not switch");

  m_alerts.clear();
  QObject notAnItem;
  QAction noURL;
  // A sender that is not a QAction, and a QAction with no URL data, each raise their own alert and
  // open nothing; m_opened stays at 2.
  delegate->librarySelected(&notAnItem);
  delegate->librarySelected(&noURL);
  ASSERT_EQ(m_alerts.size(), 2);
  EXPECT_EQ(m_alerts[0].localizedDescription(), "Sender is not menu item");
  EXPECT_EQ(m_alerts[1].localizedDescription(), "No library URL in menu item");
  EXPECT_EQ(m_opened.size(), 2);
}

TEST_F(MenuDelegateTest, OpenVelmoraFindsTheEnclosingApplicationElseByIdentifier)
{
  auto delegate = AppDelegate::make(m_environment);
  // With no enclosing application and no registered one, openVelmora alerts and launches nothing.
  delegate->openVelmora();
  ASSERT_EQ(m_alerts.size(), 1);
  EXPECT_EQ(m_alerts[0].localizedDescription(), "Could not find Velmora application");
  EXPECT_TRUE(m_launched.isEmpty());

  // Copied out of the application: found by identifier.
  m_registeredApplication = makeApplication(m_home.path() + "/Applications/Velmora.app", KLVelmoraBundleIdentifier);
  delegate->openVelmora();
  EXPECT_EQ(m_launched, QStringList{m_registeredApplication});

  // Inside an application: that one, unless it is another application.
  const QString enclosing = makeApplication(m_home.path() + "/Inside.app", KLVelmoraBundleIdentifier);
  const QString foreign = makeApplication(m_home.path() + "/Foreign.app", "com.example.other");
  // With the helper inside Inside.app's Contents folder, that enclosing application is launched.
  // Under Foreign.app, whose identifier differs, the registered one is used instead.
  m_environment.helperBundlePath = enclosing + "/Contents/Library/LoginItems/VelmoraMenu.app";
  AppDelegate::make(m_environment)->openVelmora();
  EXPECT_EQ(m_launched.last(), enclosing);
  m_environment.helperBundlePath = foreign + "/Contents/Library/LoginItems/VelmoraMenu.app";
  AppDelegate::make(m_environment)->openVelmora();
  EXPECT_EQ(m_launched.last(), m_registeredApplication);

  m_alerts.clear();
  m_launchError = RLError::errorWithDescription("no such program");
  // The launch failure is wrapped in KLErrorDomain code 2600 with a fixed description, and the
  // launch error's own text becomes the recovery suggestion.
  AppDelegate::make(m_environment)->openVelmora();
  ASSERT_EQ(m_alerts.size(), 1);
  EXPECT_EQ(m_alerts[0].domain(), "KLErrorDomain");
  EXPECT_EQ(m_alerts[0].code(), 2600);
  EXPECT_EQ(m_alerts[0].localizedDescription(), "Unable to open Velmora");
  EXPECT_EQ(m_alerts[0].localizedRecoverySuggestion(), "no such program");
}
