// The stand-in photo application driven from outside, as the application drives it: launched by the workspace,
// talked to with events, its preferences read and written through the preferences service.
#include "tests/platform/photoapp/PhotoAppEventTest.h"

#include "foundation/collections/RLKeyPath.h"
#include "foundation/files/CUAlias.h"

using namespace velmora;
using namespace velmora::photolibrary;
using velmora::test::PhotoAppHarness;

namespace {

using test::cAlbum;
using test::cContainer;
using test::cFolder;
using test::cMediaItem;
using test::pFavorite;
using test::PhotoAppTest;
using test::pName;

// The application's answers are checked against a separate read-only open of the same library, so
// the media items it serves must match what any other reader of the database finds.
TEST_F(PhotoAppTest, ServesTheOpenLibraryAsAnyReaderSeesIt)
{
  const QString path = makeLibrary(QStringLiteral("A"));
  const qint32 pid = harness.launch({}, {path});
  ASSERT_GT(pid, 0);
  // The count is polled because the application can answer events before its library has loaded,
  // when it still reports no media items, as LoadingFaultsAndTheWindow shows with a slow load.
  ASSERT_TRUE(test::waitUntil([&] { return countOf(pid, cMediaItem) > 0; }));

  auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_OK(library);
  // Only assets whose isVisible() is true are counted, so the media-item count must equal the
  // visible assets rather than every row the reader returns.
  qint64 visible = 0;
  const QList<AssetRecord> assets = (*library)->assets().value();
  for (const AssetRecord &asset : assets)
    visible += asset.isVisible() ? 1 : 0;
  EXPECT_EQ(countOf(pid, cMediaItem), visible);
  // Top level: the two albums and the folder.
  EXPECT_EQ(countOf(pid, cContainer), 3);
  // Only two of the three top-level containers are albums; the album inside the folder is not
  // counted at this level.
  EXPECT_EQ(countOf(pid, cAlbum), 2);
  EXPECT_EQ(countOf(pid, cFolder), 1);

  // Names by index, all, name and id; the folder's own children.
  const Reply names =
      get(pid, property(AUObjectSpecifier::ordinalSpecifierWithContainer(nullptr, cContainer, AE::kAEAll), pName));
  ASSERT_OK(names);
  ASSERT_EQ((*names)->replyErr(), 0);
  // The all-elements specifier yields one list with one name per top-level container, so the three
  // entries cover both albums and the folder.
  const QVariantList list = (*names)->reply()->objectValue().toList();
  EXPECT_EQ(list.size(), 3);
  EXPECT_TRUE(list.contains(QStringLiteral("Trips")));
  // The folder, named by its title, becomes the container of an index specifier, so the name comes
  // from the folder's first child album rather than a top-level one.
  auto folder = AUObjectSpecifier::nameSpecifierWithContainer(nullptr, cFolder, QStringLiteral("Trips"));
  const Reply inside = get(pid, property(AUObjectSpecifier::indexSpecifierWithContainer(folder, cAlbum, 1), pName));
  ASSERT_OK(inside);
  EXPECT_EQ((*inside)->reply()->objectValue().toString(), QStringLiteral("Inside"));
  // Index -1 asks for the last media item. The reply is an object specifier, and its unique-ID key
  // form shows that items are handed back by id rather than by position.
  const Reply last = get(pid, AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cMediaItem, -1));
  ASSERT_OK(last);
  auto specifier = (*last)->reply()->coerceToObjectSpecifier();
  ASSERT_TRUE(specifier);
  EXPECT_EQ(specifier->keyForm(), AE::formUniqueID);

  // Missing objects.
  for (const AUDescriptorPtr &missing :
       {AUDescriptorPtr(AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cAlbum, 9)),
        AUDescriptorPtr(AUObjectSpecifier::nameSpecifierWithContainer(nullptr, cAlbum, QStringLiteral("nope"))),
        AUDescriptorPtr(AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, cMediaItem, QStringLiteral("X")))}) {
    // Each of the three specifiers names nothing that exists: album 9, an unknown album name and
    // an unknown id. Asking for its name must fail with the same -1728 code, not return an empty
    // value.
    EXPECT_EQ(errorOf(get(pid, property(missing, pName))), -1728);
  }
}

// Values set through events must reach the library's database, which a fresh read-only open checks
// afterwards.
TEST_F(PhotoAppTest, SettingNamesAndFavouritesWritesTheLibrary)
{
  const QString path = makeLibrary(QStringLiteral("A"));
  const qint32 pid = harness.launch({}, {path});
  ASSERT_TRUE(test::waitUntil([&] { return countOf(pid, cMediaItem) > 0; }));
  auto album = AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cAlbum, 1);
  EXPECT_EQ(errorOf(set(pid, property(album, pName), AUString::stringDescWithString(QStringLiteral("Renamed")))), 0);
  auto item = AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cMediaItem, 1);
  EXPECT_EQ(errorOf(set(pid, property(item, pFavorite), AUBoolean::trueBoolean())), 0);
  // Setting a name with no container, that is on the application itself, must be refused with
  // -10003, while the two sets before it succeed.
  EXPECT_EQ(errorOf(set(pid, property(nullptr, pName), AUString::stringDescWithString(QStringLiteral("x")))), -10003);

  auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(library);
  QStringList titles;
  const QList<AlbumRecord> albums = (*library)->albumsOfKind(AlbumKindRegular).value();
  for (const AlbumRecord &record : albums)
    titles.append(record.title);
  EXPECT_TRUE(titles.contains(QStringLiteral("Renamed")));
  int favourites = 0;
  const QList<AssetRecord> assets = (*library)->assets().value();
  for (const AssetRecord &asset : assets)
    favourites += asset.favorite ? 1 : 0;
  // At least one favourite is required rather than an exact count, which is enough to see the flag
  // set on the first media item.
  EXPECT_GE(favourites, 1);
}

TEST_F(PhotoAppTest, PreferencesLocationLaunchArgumentsAndRelaunch)
{
  const QString a = makeLibrary(QStringLiteral("A"));
  const QString b = makeLibrary(QStringLiteral("B"), 3);
  // A key stored before launch must survive the application writing its own preferences into the
  // same domain.
  harness.setStoredPreferences({{QStringLiteral("KeepMe"), QStringLiteral("yes")}});
  qint32 pid = harness.launch({QStringLiteral("-NSScriptingDebugLogLevel"), QStringLiteral("5")}, {a});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::waitUntil([&] { return harness.events(pid).contains(QStringLiteral("opened ") + a); }));
  QVariantMap stored = PhotoAppHarness::storedPreferences();
  EXPECT_EQ(stored.value(QStringLiteral("IPXDefaultHasBeenLaunched")), true);
  EXPECT_EQ(stored.value(QStringLiteral("KeepMe")), QStringLiteral("yes"));
  EXPECT_FALSE(stored.contains(QStringLiteral("NSScriptingDebugLogLevel"))) << "launch arguments are never stored";
  const QByteArray bookmark = stored.value(QStringLiteral("IPXDefaultLibraryBookmark")).toByteArray();
  // On failure the whole event log, for every process, is printed to show how far the launch got.
  ASSERT_FALSE(bookmark.isEmpty()) << qPrintable(harness.events().join(QLatin1Char('\n')));
  // The stored bookmark must resolve back to the library the application was launched with.
  EXPECT_EQ(CUAlias::aliasWithData(bookmark)->resolveAliasWithNoUI(), a);

  // A running instance asked to open another library switches and records it.
  ASSERT_TRUE(
      RLWorkspace::openURLsWithApplication({QUrl::fromLocalFile(b)}, harness.applicationPath(), {}).has_value());
  // The workspace hands the second library to the instance already running, so the same pid must
  // log the opening of b.
  ASSERT_TRUE(test::waitUntil([&] { return harness.events(pid).contains(QStringLiteral("opened ") + b); }));
  // Library b was made with 3 assets, so a count of 3 shows the switch has finished and not just
  // started.
  ASSERT_TRUE(test::waitUntil([&] { return countOf(pid, cMediaItem) == 3; }));
  EXPECT_EQ(CUAlias::aliasWithData(
                PhotoAppHarness::storedPreferences().value(QStringLiteral("IPXDefaultLibraryBookmark")).toByteArray())
                ->resolveAliasWithNoUI(),
            b);

  ASSERT_OK(quit(pid));
  ASSERT_TRUE(PhotoAppHarness::waitUntilGone(pid));
  // The event log file outlives the process, so the quit line can still be read after it has gone.
  EXPECT_TRUE(harness.events(pid).contains(QStringLiteral("quit")));
  // Relaunched without a document, it opens what its preferences name.
  pid = harness.launch();
  // The relaunch passes no document, so opening b can only come from the bookmark recorded during
  // the switch.
  ASSERT_TRUE(test::waitUntil([&] { return harness.events(pid).contains(QStringLiteral("opened ") + b); }));
}

TEST_F(PhotoAppTest, OlderVersionsKeepThePathForm)
{
  // The Info.plist overrides make the application report version 5.0 and take its library from the
  // IPXDefaultLibraryPath key, with a data type of 0.
  harness.installApplication(
      {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("5.0")},
       {QStringLiteral("VLActiveLibraryDefaultsKeyPath"), QVariantList{QStringLiteral("IPXDefaultLibraryPath")}},
       {QStringLiteral("VLActiveLibraryDefaultsDataType"), 0}});
  const QString a = makeLibrary(QStringLiteral("A"), 2);
  // The library is stored as a plain path string under the key the overrides name, and no bookmark
  // is stored.
  harness.setStoredPreferences({{QStringLiteral("IPXDefaultLibraryPath"), a}});
  const qint32 pid = harness.launch();
  ASSERT_TRUE(test::waitUntil([&] { return harness.events(pid).contains(QStringLiteral("opened ") + a); }));
  // The application's "vers" property must give back the version string installed over the built
  // one.
  const Reply version = get(pid, property(nullptr, AUCode("vers")));
  ASSERT_OK(version);
  EXPECT_EQ((*version)->reply()->objectValue().toString(), QStringLiteral("5.0"));
}

TEST_F(PhotoAppTest, QuitFaults)
{
  const QString a = makeLibrary(QStringLiteral("A"), 2);
  {
    // Controls are read before every event, so one instance can be given refuse-quit, ignore-quit
    // and slow-quit in turn without a relaunch.
    harness.setControls({QStringLiteral("refuse-quit")});
    const qint32 pid = harness.launch({}, {a});
    EXPECT_EQ(errorOf(quit(pid)), -128);
    harness.setControls({QStringLiteral("ignore-quit")});
    // With ignore-quit the quit reply reports success, yet the process must still be running after
    // 300 ms of waiting.
    EXPECT_EQ(errorOf(quit(pid)), 0);
    test::pumpMainLoop(std::chrono::milliseconds(300));
    EXPECT_TRUE(PhotoAppHarness::isRunning(pid));
    harness.setControls({QStringLiteral("slow-quit")}, {{QStringLiteral("quitDelay"), 0.5}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf(quit(pid)), 0);
    ASSERT_TRUE(PhotoAppHarness::waitUntilGone(pid));
    // The check uses 450 ms, a little under the 0.5 s quitDelay, between sending quit and the
    // process disappearing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
  }
  {
    harness.setControls({QStringLiteral("hang")});
    const qint32 pid = harness.launch({}, {a});
    // With hang the application never answers, so quit fails with errAETimeout and the process is
    // left running. The harness destructor later kills it.
    const Reply reply = quit(pid, 30);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code(), AE::errAETimeout);
    EXPECT_TRUE(PhotoAppHarness::isRunning(pid));
  }
  {
    // crashOnEvent names the event the application dies on. The count request below is expected to
    // hit it, so the reply is a crash error and the process goes away.
    harness.setControls({QStringLiteral("crash")}, {{QStringLiteral("crashOnEvent"), QStringLiteral("core/cnte")}});
    const qint32 pid = harness.launch({}, {a});
    const Reply reply = count(pid, cMediaItem);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(rl_isAppleEventCrashError(reply.error())) << qPrintable(reply.error().longDescription());
    EXPECT_TRUE(PhotoAppHarness::waitUntilGone(pid));
  }
  {
    harness.setControls({QStringLiteral("deny-consent")});
    const qint32 pid = harness.launch({}, {a});
    // With deny-consent, a request as plain as a count is refused with -1743.
    EXPECT_EQ(errorOf(count(pid, cMediaItem)), -1743);
  }
}

TEST_F(PhotoAppTest, LoadingFaultsAndTheWindow)
{
  const QString a = makeLibrary(QStringLiteral("A"), 4);
  // The 0.6 s load delay leaves a window in which the application answers events with no items and
  // no visible window. Both states are checked before and after loading.
  harness.setControls({QStringLiteral("slow-load")}, {{QStringLiteral("loadDelay"), 0.6}});
  qint32 pid = harness.launch({}, {a});
  EXPECT_EQ(countOf(pid, cMediaItem), 0);
  EXPECT_FALSE(systemfacts::processesWithVisibleWindows().contains(pid));
  ASSERT_TRUE(test::waitUntil([&] { return countOf(pid, cMediaItem) == 4; }));
  EXPECT_TRUE(test::waitUntil([&] { return systemfacts::processesWithVisibleWindows().contains(pid); }));
  // The instance is killed so that the next launch starts a new process, instead of handing the
  // document to the running one as in PreferencesLocationLaunchArgumentsAndRelaunch.
  PhotoAppHarness::forceQuit(pid);

  harness.setControls({QStringLiteral("no-media-items"), QStringLiteral("no-window")});
  pid = harness.launch({}, {a});
  // With no-media-items the three containers still load, so waiting on them shows loading is done
  // before checking that items are zero and that no window is visible.
  ASSERT_TRUE(test::waitUntil([&] { return countOf(pid, cContainer) == 3; }));
  EXPECT_EQ(countOf(pid, cMediaItem), 0);
  EXPECT_FALSE(systemfacts::processesWithVisibleWindows().contains(pid));
  PhotoAppHarness::forceQuit(pid);

  harness.setControls({QStringLiteral("never-load")});
  pid = harness.launch({}, {a});
  // With never-load nothing arrives, so after a 300 ms wait both counts stay at zero. This process
  // is left for the harness destructor to kill.
  test::pumpMainLoop(std::chrono::milliseconds(300));
  EXPECT_EQ(countOf(pid, cContainer), 0);
  EXPECT_EQ(countOf(pid, cMediaItem), 0);
}

TEST_F(PhotoAppTest, UpgradesAnOlderLibraryOnOpening)
{
  const QString a = makeLibrary(QStringLiteral("A"), 1);
  // The model version is lowered to 17600 so that the upgrade-library control has something to
  // upgrade.
  test::setLibraryModelVersion(a, 17600);
  harness.setControls({QStringLiteral("upgrade-library")});
  const qint32 pid = harness.launch({}, {a});
  ASSERT_TRUE(test::waitUntil([&] { return harness.events(pid).contains(QStringLiteral("opened ") + a); }));
  EXPECT_TRUE(harness.events(pid).contains(QStringLiteral("upgraded ") + a));
  auto library = PhotoLibrary::open(a, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(library);
  // After the upgrade, the model version equals 18508, the same value an untouched builder-made
  // library reports in DataModelFileMissingOrDamaged.
  EXPECT_EQ((*library)->format().modelVersion, 18508);
}

} // namespace
