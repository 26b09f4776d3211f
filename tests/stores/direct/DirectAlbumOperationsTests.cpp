// The direct store's album and folder operations against the stand-in photo application, on libraries of the
// builder given a small folder tree. The store's side is a fake store mirroring the library's albums, folders and
// photos (the operations read no more of a store than its collections and descriptor); after each run the library
// is read again through the format layer, not through the application, and exactly the expected albums, folders
// and members have changed.

#include "tests/appfoundation/photoapp/PhotoAppFoundationTestSupport.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appleevents/AUAppleEvent.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/selection/KLAssetSelection.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "scripting/KLXScriptObject.h"
#include "stores/direct/KLDirectAddPhotosToAlbumOperation.h"
#include "stores/direct/KLDirectCreateAlbumOperation.h"
#include "stores/direct/KLDirectCreateFolderOperation.h"
#include "stores/direct/KLDirectDeleteCollectionsOperation.h"
#include "stores/direct/KLDirectStore.h"

#include <QMap>

#include <functional>

using namespace kltest;
using namespace velmora::test;
using namespace velmora::fake;
using photolibrary::PhotoLibrary;

namespace {

// The album kind that readState takes as the library's root folder: albums of this kind are never
// listed, and their uuid becomes "root" in their children's parent field.
constexpr int kRootKind = 3999;

// An album or folder as the database holds it; the root folder is the parent "root".
struct Entry
{
  // Compared exactly as stored, so a composed and a decomposed accent give different lines.
  QString title;
  // Either "root" or the parent folder's uuid, as readState maps it.
  QString parent;
  bool folder = false;
  // Photo uuids in the order the library returns them; describe keeps that order, so a comparison
  // checks the order too.
  QStringList members;
};
using State = QMap<QString, Entry>;

// One line per album or folder, so that a failed comparison shows the lines that differ.
QString describe(const State &state)
{
  QStringList lines;
  // QMap iterates in key order, so two states with the same entries give the same text however
  // they were built.
  for (auto it = state.cbegin(); it != state.cend(); ++it)
    lines << QStringLiteral("%1 \"%2\" in %3%4 [%5]")
                 .arg(it.key(), it->title, it->parent, it->folder ? QStringLiteral(" folder") : QString(),
                      it->members.join(u' '));
  return lines.join(u'\n');
}

// The user's albums and folders not in the trash.
State readState(const QString &library)
{
  State state;
  // Opened read-only through the format layer, so the check never goes through the photo
  // application whose work it judges.
  auto opened = PhotoLibrary::open(library, PhotoLibrary::OpenMode::ReadOnly);
  EXPECT_TRUE(opened) << qPrintable(opened.errorOrNone().longDescription());
  // The failure is already reported above; the empty state returned then differs from any
  // non-empty expected state.
  if (!opened)
    return state;
  QString root;
  // A failed album read counts as no albums.
  const auto albums = (*opened)->albums().value_or(QList<photolibrary::AlbumRecord>());
  // First pass finds the root folder; if several albums have the root kind the last wins, and with
  // none, root stays empty, so only albums with an empty parent uuid get "root".
  for (const auto &album : albums)
    if (album.kind == kRootKind)
      root = album.uuid;
  for (const auto &album : albums) {
    // Trashed and smart albums, the root itself, and anything neither a folder nor a user album
    // are left out.
    if (album.isTrashed() || album.isSmart || album.kind == kRootKind || (!album.isFolder && !album.isUserAlbum))
      continue;
    // Members start empty and are filled just below for user albums only.
    Entry entry{album.title, album.parentUuid == root ? QStringLiteral("root") : album.parentUuid, album.isFolder, {}};
    // Folders keep an empty member list; a failed member read also leaves it empty.
    if (album.isUserAlbum)
      entry.members = (*opened)->albumAssetUuids(album.uuid).value_or(QStringList());
    state.insert(album.uuid, entry);
  }
  return state;
}

// The fake's version with its top-level list as the root list, as a library's root folder is: the photo
// application does not show it as a folder.
KLVersionInfoPtr versionWithRootTopLevel()
{
  // One album-type entry; the four-character code goes in as its numeric KLFourCharCode value.
  const auto type = [](const char(&code)[5], const QString &name, const QString &uuid, bool root) {
    return QVariantMap{{QStringLiteral("albumType"), qint64(KLFourCharCode(code))},
                       {QStringLiteral("customName"), name},
                       {QStringLiteral("uuid"), uuid},
                       {QStringLiteral("isRootAlbum"), root}};
  };
  // Only the middle type is flagged isRootAlbum; the other two are not.
  const QVariantList types{type("aral", QStringLiteral("Photos"), QStringLiteral("allPhotosAlbum"), false),
                           type("topa", QStringLiteral("My Albums"), QStringLiteral("TopLevelAlbums"), true),
                           type("lgrp", QStringLiteral("Library"), QStringLiteral("LibraryFolder"), false)};
  // The version info carries only the album-type list.
  return std::make_shared<KLVersionInfo>(QVariantMap{{kKLVersionAlbumTypeInfoList, types}});
}

// One path per line, components joined by " / " with folders marked, for the failure message of
// the real-library test.
QString describe(const QList<KLDirectDeleteCollectionsOperation::Path> &paths)
{
  QStringList lines;
  for (const auto &path : paths) {
    QStringList components;
    for (const auto &component : path)
      components << component.uuid + (component.isFolder ? QStringLiteral(" (folder)") : QString());
    lines << components.join(QStringLiteral(" / "));
  }
  return lines.join(u'\n');
}

class DirectAlbumOperationsTest : public PhotoAppFixture
{
protected:
  void SetUp() override
  {
    PhotoAppFixture::SetUp();
    AUAppleEvent::setSendRetryCountSource([] { return 0; });
    // Cleared at the start as well as in TearDown, so a value set by one test or left by an
    // earlier run never reaches the next.
    clearCountDefaults();
  }
  void TearDown() override { clearCountDefaults(); }
  static void clearCountDefaults()
  {
    RLUserDefaults::standardUserDefaults().removeObjectForKey(KLAddToAlbumBatchSizeDefaultsKey);
    RLUserDefaults::standardUserDefaults().removeObjectForKey(KLImportMaxRetriesDefaultsKey);
  }

  // A library of the builder with six photos and, besides its two albums: folder "Outer" at the top holding folder
  // "Inner", which holds album "Deep" (two photos); top-level albums "Same" and "Café" (decomposed "e" and accent);
  // "Same" and "same" inside "Outer". Served by the stand-in, and mirrored into `store`.
  void serveLibrary()
  {
    // Six photos; the builder's two albums stay in the library and so in before.
    library = makeLibrary(QStringLiteral("Ops"), 6);
    {
      auto opened = PhotoLibrary::open(library, PhotoLibrary::OpenMode::ReadWrite);
      ASSERT_TRUE(opened) << qPrintable(opened.errorOrNone().longDescription());
      photolibrary::LibraryWriter writer(**opened);
      // A creation that fails fails the test but yields an empty uuid, so setup goes on and later
      // comparisons show the damage.
      const auto made = [](RLResult<QString> result) {
        EXPECT_TRUE(result) << qPrintable(result.errorOrNone().longDescription());
        return result.value_or(QString());
      };
      outer = made(writer.createFolder(QStringLiteral("Outer"), {}));
      inner = made(writer.createFolder(QStringLiteral("Inner"), outer));
      deep = made(writer.createAlbum(QStringLiteral("Deep"), inner));
      topSame = made(writer.createAlbum(QStringLiteral("Same"), {}));
      // Decomposed: a plain "e" followed by a combining acute accent, unlike the composed "é" the
      // delete-existing test asks for.
      cafe = made(writer.createAlbum(QStringLiteral("Cafe\u0301"), {}));
      // "Same" again inside Outer, plus "same" differing only in case, so deletions by name must
      // stay in their place and keep case.
      outerSame = made(writer.createAlbum(QStringLiteral("Same"), outer));
      outerLowerSame = made(writer.createAlbum(QStringLiteral("same"), outer));
      // Only visible assets count; sorting makes photos.at(i) the same photo in every run whatever
      // order the library lists them in.
      for (const auto &asset : (*opened)->assets().value_or(QList<photolibrary::AssetRecord>()))
        if (asset.isVisible())
          photos << asset.uuid;
      photos.sort();
      ASSERT_EQ(photos.size(), 6);
      // Deep starts with the first two photos, so adds to it append after these.
      ASSERT_TRUE(writer.addAssets(deep, {photos.at(0), photos.at(1)}));
    }
    // The application launches only after the writer's block above has closed the library.
    ASSERT_NO_FATAL_FAILURE(serve());
    // Mirrored after serve, so the store holds the same albums and folders as the baseline.
    mirrorStore();
  }

  // A copy of a real library, served.
  void serveFixture(const QString &name)
  {
    // Each fixture copy gets its own fresh folder under the harness folder, kept alive by this
    // member for the whole test.
    fixtureCopy = std::make_unique<QTemporaryDir>(harness.folder() + QStringLiteral("/XXXXXX"));
    library = test::copyFixtureLibrary(name, *fixtureCopy);
    // An empty path means the copy failed.
    ASSERT_FALSE(library.isEmpty());
    ASSERT_NO_FATAL_FAILURE(serve());
  }

  // Launches the photo application on `library` and waits until it has loaded it.
  void serve()
  {
    const qint32 pid = harness.launch({}, {library});
    ASSERT_GT(pid, 0);
    // Waits up to 30 seconds for at least one media item; mediaItemCount answers -1 while the
    // application cannot answer.
    ASSERT_TRUE(test::waitUntil([&] { return mediaItemCount(pid) > 0; }, std::chrono::seconds(30)))
        << "the photo application did not load the library";
    // Baseline read only after the load; each test copies it and applies the changes it expects.
    before = readState(library);
  }

  // The fake store over the library's albums, folders and photos, uuids as the direct store reports them (bare).
  void mirrorStore()
  {
    store = std::make_shared<FakeLibraryStore>(
        KLLibraryDescriptor(QStringLiteral("ops"), QUrl::fromLocalFile(library), QStringLiteral("Ops")),
        versionWithRootTopLevel(), KLAssetCachePolicy::strong);
    // Each photo is added under its uuid with a filename of that uuid plus ".jpg".
    for (const QString &uuid : photos)
      store->addAsset({.uuid = uuid, .filename = uuid + QStringLiteral(".jpg")});
    // The albums and folders come from the library itself, so the fake mirrors whatever readState
    // sees.
    State pending = readState(library);
    // Parents before their children.
    while (!pending.isEmpty()) {
      // The size before this pass, to tell whether the pass added anything.
      const qsizetype left = pending.size();
      // Each pass adds every entry whose parent is the root or no longer pending and erases it; an
      // entry whose parent is erased earlier in the same pass goes in that pass too. If Deep's key
      // sorts before Inner's and Inner's before Outer's, pass one adds Outer, pass two Inner, pass
      // three Deep.
      for (auto it = pending.begin(); it != pending.end();) {
        // A parent not in pending, whether already added or never listed by readState, lets the
        // entry go in.
        const QString parent = it->parent == QLatin1String("root") ? QString() : it->parent;
        if (!parent.isEmpty() && pending.contains(parent)) {
          ++it;
          continue;
        }
        if (it->folder)
          store->addFolder(it.key(), it->title, parent);
        else
          store->addAlbum(it.key(), it->title, it->members, parent);
        it = pending.erase(it);
      }
      // A pass that adds nothing means every remaining entry waits on another remaining one, which
      // only a cycle causes; without this check the loop would never end.
      ASSERT_LT(pending.size(), left) << "a folder cycle in the library";
    }
  }

  KLAssetSelection selectionOf(const QStringList &uuids) const
  {
    std::vector<KLAssetPtr> assets;
    for (const QString &uuid : uuids) {
      // A photo the library lacks is one the store still shows.
      if (!store->fetchAsset(uuid, false))
        store->addAsset({.uuid = uuid});
      // Fetched again after adding, so the selection holds the store's own asset objects in the
      // given order.
      assets.push_back(store->fetchAsset(uuid, false));
    }
    return KLAssetSelection::withAssets(assets);
  }

  // Null when the fake has no collection of that uuid.
  KLCollectionPtr collection(const QString &uuid) const { return store->collectionForUuid(uuid); }

  static qint64 mediaItemCount(qint32 pid)
  {
    // Sends a count event for media items to that process and waits for the reply.
    auto reply = AUAppleEvent::countEventToApp(AUAddress::addressWithPid(pid), nullptr, KLXScriptClass::MediaItem)
                     ->sendWithMode(AE::kAEWaitReply, 60);
    // No reply, an error code in it, no value, or a value that does not become a number all give
    // -1.
    auto value = reply && *reply && (*reply)->replyErr() == 0 ? (*reply)->reply() : nullptr;
    auto number = value ? value->coerceToLongLong() : nullptr;
    return number ? number->longLongValue() : -1;
  }

  // The uuid of the one album of that title now in the library (a failed operation answers none).
  QString albumNamed(const QString &title) const
  {
    QStringList found;
    // Read from the library, not the store, so an album left by a failed operation is found too.
    const State state = readState(library);
    for (auto it = state.cbegin(); it != state.cend(); ++it)
      if (it->title == title)
        found << it.key();
    // Exactly one match is required; otherwise the test fails and the first match, or an empty
    // uuid when there is none, is returned.
    EXPECT_EQ(found.size(), 1) << qPrintable(title);
    return found.value(0);
  }

  // Counts the entries of events() equal to "event " plus the code; "IPXS/addp" is counted per add
  // batch in the tests below.
  qsizetype eventCount(const QString &event) const { return events().count(QStringLiteral("event ") + event); }

  void expectState(const State &expected) const
  {
    // Compared as text so a failure shows the differing lines; equal text means the same uuids,
    // titles, parents, folder flags and member order.
    EXPECT_EQ(describe(readState(library)).toStdString(), describe(expected).toStdString());
  }

  std::unique_ptr<QTemporaryDir> fixtureCopy;
  QString library;
  QStringList photos;
  // Uuids of the tree serveLibrary builds; they stay empty in fixture tests.
  QString outer, inner, deep, topSame, cafe, outerSame, outerLowerSame;
  std::shared_ptr<FakeLibraryStore> store;
  State before;
};

// ---------------------------------------------------------------------------------------------------------------
// Creating albums

TEST_F(DirectAlbumOperationsTest, CreatesAnAlbumInAFolderAndAddsThePhotosInBatchesInSelectionOrder)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  // Batch size 2: five photos go out as ceil(5 / 2) = 3 add events, of 2, 2 and 1 photos.
  RLUserDefaults::standardUserDefaults().setIntegerForKey(KLAddToAlbumBatchSizeDefaultsKey, 2);
  // Not in sorted order: the expected members keep this order, so the album must hold the photos
  // in selection order.
  const QStringList chosen{photos.at(4), photos.at(1), photos.at(5), photos.at(0), photos.at(2)};
  auto operation = std::make_shared<KLDirectCreateAlbumOperation>(
      *store, KLCreateAlbumLocation{.parentFolderUuid = inner}, selectionOf(chosen), QStringLiteral("New"), false);
  // The location's folder is resolved before the operation runs.
  ASSERT_TRUE(operation->parentFolder());
  const RLError error = runToEnd(operation);
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());

  const QString uuid = operation->result().value_or(QString());
  // The result is a bare uuid with no path separator.
  EXPECT_FALSE(uuid.contains(u'/')) << qPrintable(uuid);
  EXPECT_EQ(operation->numPhotosAdded(), 5);
  EXPECT_EQ(eventCount(QStringLiteral("IPXS/addp")), 3) << "five photos in batches of two";
  State expected = before;
  // The new album in Inner is the only change to the library.
  expected.insert(uuid, Entry{QStringLiteral("New"), inner, false, chosen});
  expectState(expected);
}

TEST_F(DirectAlbumOperationsTest, AnEmptySelectionMakesAnEmptyAlbumWhereTheLocationNamesAFolder)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  // A location naming an album, or nothing of the store, is the top level.
  const struct
  {
    std::optional<KLCreateAlbumLocation> location;
    QString parent;
  } cases[] = {
      {std::nullopt, QStringLiteral("root")},
      {KLCreateAlbumLocation{.parentFolderUuid = deep}, QStringLiteral("root")},
      {KLCreateAlbumLocation{.parentFolderUuid = QStringLiteral("00000000-0000-4000-8000-00000000000F")},
       QStringLiteral("root")},
      {KLCreateAlbumLocation{.parentFolderUuid = outer}, outer},
  };
  State expected = before;
  int n = 0;
  for (const auto &c : cases) {
    // Distinct names, "Empty 1" to "Empty 4", so each case's album is its own entry.
    const QString name = QStringLiteral("Empty %1").arg(++n);
    auto operation =
        std::make_shared<KLDirectCreateAlbumOperation>(*store, c.location, KLAssetSelection::empty(), name, false);
    const RLError error = runToEnd(operation);
    ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
    EXPECT_EQ(operation->numPhotosAdded(), 0);
    // Keyed by the reported uuid; an operation without a result inserts under an empty key, and
    // the comparison fails.
    expected.insert(operation->result().value_or(QString()), Entry{name, c.parent, false, {}});
  }
  // No photos selected, so no add event across the four creations.
  EXPECT_EQ(eventCount(QStringLiteral("IPXS/addp")), 0);
  expectState(expected);
}

// A batch size or attempt count below 1 once ran for ever or sent nothing and reported success.
TEST_F(DirectAlbumOperationsTest, ACountSettingBelowOneFailsBeforeAnythingChanges)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  const struct
  {
    QString key;
    qint64 value;
  } cases[] = {
      {KLAddToAlbumBatchSizeDefaultsKey, 0},
      {KLAddToAlbumBatchSizeDefaultsKey, -3},
      {KLImportMaxRetriesDefaultsKey, 0},
  };
  for (const auto &c : cases) {
    // Cleared per case so only this case's setting is out of range; -3 checks that negatives are
    // refused like 0.
    clearCountDefaults();
    RLUserDefaults::standardUserDefaults().setIntegerForKey(c.key, c.value);
    auto operation = std::make_shared<KLDirectCreateAlbumOperation>(*store, std::nullopt, selectionOf({photos.at(0)}),
                                                                    QStringLiteral("Never"), true);
    const RLError error = runToEnd(operation);
    EXPECT_FALSE(error.isNull()) << qPrintable(c.key);
    // The error names the offending key.
    EXPECT_TRUE(error.localizedDescription().contains(c.key)) << qPrintable(error.localizedDescription());
  }
  // No "core/crel" event and an unchanged state: none of the three runs created anything.
  EXPECT_EQ(eventCount(QStringLiteral("core/crel")), 0);
  expectState(before);
}

// "Delete existing" once deleted the first album of the name anywhere in the application's list.
TEST_F(DirectAlbumOperationsTest, DeleteExistingDeletesOnlyAlbumsOfThatNameInTheTargetPlace)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  // Outer holds "Same" and "same"; with delete-existing set only the exact-case "Same" in Outer
  // goes, and the top-level "Same" stays.
  auto inOuter =
      std::make_shared<KLDirectCreateAlbumOperation>(*store, KLCreateAlbumLocation{.parentFolderUuid = outer},
                                                     selectionOf({photos.at(3)}), QStringLiteral("Same"), true);
  RLError error = runToEnd(inOuter);
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  // Composed "é" against the stored decomposed one: the same name to the user.
  auto atTop = std::make_shared<KLDirectCreateAlbumOperation>(*store, std::nullopt, KLAssetSelection::empty(),
                                                              QStringLiteral("Caf\u00e9"), true);
  error = runToEnd(atTop);
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());

  State expected = before;
  expected.remove(outerSame);
  expected.remove(cafe);
  // The replacement holds the one selected photo.
  expected.insert(inOuter->result().value_or(QString()), Entry{QStringLiteral("Same"), outer, false, {photos.at(3)}});
  // The new title is kept as given, composed.
  expected.insert(atTop->result().value_or(QString()),
                  Entry{QStringLiteral("Caf\u00e9"), QStringLiteral("root"), false, {}});
  expectState(expected);
}

// Photos once went out as bare uuids, and the reply was not looked at.
TEST_F(DirectAlbumOperationsTest, APhotoTheLibraryLacksFailsItsBatchAndIsNotCounted)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  // Unknown to the library; selectionOf still adds it to the fake store, so it reaches the
  // operation.
  const QString missing = QStringLiteral("00000000-0000-4000-8000-00000000000A");
  RLUserDefaults::standardUserDefaults().setIntegerForKey(KLAddToAlbumBatchSizeDefaultsKey, 2);
  // Batch 2: photos 0 and 1 go in the first batch and succeed; photo 2 and the missing one form
  // the second, which fails whole, so 2 are counted and photo 2 stays out.
  auto operation = std::make_shared<KLDirectCreateAlbumOperation>(
      *store, std::nullopt, selectionOf({photos.at(0), photos.at(1), photos.at(2), missing}), QStringLiteral("Part"),
      false);
  const RLError error = runToEnd(operation);
  EXPECT_FALSE(error.isNull());
  EXPECT_EQ(operation->numPhotosAdded(), 2);

  State expected = before;
  // The album was made before the batches and remains, so it is looked up by title.
  expected.insert(albumNamed(QStringLiteral("Part")),
                  Entry{QStringLiteral("Part"), QStringLiteral("root"), false, {photos.at(0), photos.at(1)}});
  expectState(expected);
}

// Running out of attempts once counted the batch as sent and succeeded.
TEST_F(DirectAlbumOperationsTest, APhotoApplicationThatCrashesOnEveryAttemptFailsTheOperation)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  // Two attempts allowed; the application crashes on each add event, so exactly two adds arrive
  // and the error says "2 times".
  RLUserDefaults::standardUserDefaults().setIntegerForKey(KLImportMaxRetriesDefaultsKey, 2);
  harness.setControls({QStringLiteral("crash")}, {{QStringLiteral("crashOnEvent"), QStringLiteral("IPXS/addp")}});
  auto operation = std::make_shared<KLDirectCreateAlbumOperation>(*store, std::nullopt, selectionOf({photos.at(5)}),
                                                                  QStringLiteral("Crashing"), false);
  const RLError error = runToEnd(operation, std::chrono::seconds(120));
  EXPECT_FALSE(error.isNull());
  EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("2 times"))) << qPrintable(error.longDescription());
  EXPECT_EQ(operation->numPhotosAdded(), 0);
  EXPECT_EQ(eventCount(QStringLiteral("IPXS/addp")), 2);
  // Controls cleared so the application stops crashing on adds.
  harness.setControls({});

  State expected = before;
  // The album exists, empty.
  expected.insert(albumNamed(QStringLiteral("Crashing")),
                  Entry{QStringLiteral("Crashing"), QStringLiteral("root"), false, {}});
  expectState(expected);
}

TEST_F(DirectAlbumOperationsTest, ABatchLostToACrashIsSentAgainAfterTheRelaunch)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  harness.setControls({QStringLiteral("crash")}, {{QStringLiteral("crashOnEvent"), QStringLiteral("IPXS/addp")}});
  auto operation = std::make_shared<KLDirectCreateAlbumOperation>(
      *store, std::nullopt, selectionOf({photos.at(5), photos.at(3)}), QStringLiteral("Again"), false);
  std::atomic<bool> done{false};
  operation->setCompletionBlock([&done] { done = true; });
  // Run in the background so the test can lift the crash rule while the operation waits for the
  // relaunch.
  operation->startInBackground();
  // Only the first add crashes: the relaunch takes far longer than this look.
  ASSERT_TRUE(test::waitUntil([&] { return eventCount(QStringLiteral("IPXS/addp")) > 0; }, std::chrono::seconds(60)));
  // Lifted after the first add arrives, so the batch sent again after the relaunch succeeds: two
  // adds in all, the lost one and the resent one.
  harness.setControls({});
  ASSERT_TRUE(test::waitUntil([&] { return done.load(); }, std::chrono::seconds(120)));
  const RLError error = operation->operationError();
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  EXPECT_EQ(operation->numPhotosAdded(), 2);
  EXPECT_EQ(eventCount(QStringLiteral("IPXS/addp")), 2);

  State expected = before;
  // Members in selection order, photo 5 before photo 3.
  expected.insert(operation->result().value_or(QString()),
                  Entry{QStringLiteral("Again"), QStringLiteral("root"), false, {photos.at(5), photos.at(3)}});
  expectState(expected);
}

// ---------------------------------------------------------------------------------------------------------------
// Adding photos to an existing album

TEST_F(DirectAlbumOperationsTest, AddsPhotosToANestedAlbumAndAddsNoneWhenOneIsMissing)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  const KLCollectionPtr album = collection(deep);
  ASSERT_TRUE(album);
  auto add = std::make_shared<KLDirectAddPhotosToAlbumOperation>(selectionOf({photos.at(4), photos.at(2)}), *album);
  // The operation takes its library from the album's store.
  EXPECT_EQ(add->libraryDescriptor().url(), QUrl::fromLocalFile(library));
  RLError error = runToEnd(add);
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  State expected = before;
  // Appended in selection order after Deep's two existing members.
  expected[deep].members << photos.at(4) << photos.at(2);
  expectState(expected);

  // One missing photo: the album stays as it was, so photo 3 is not added either.
  auto failing = std::make_shared<KLDirectAddPhotosToAlbumOperation>(
      selectionOf({photos.at(3), QStringLiteral("00000000-0000-4000-8000-00000000000B")}), *album);
  error = runToEnd(failing);
  EXPECT_FALSE(error.isNull());
  expectState(expected);
}

// ---------------------------------------------------------------------------------------------------------------
// Creating folders

TEST_F(DirectAlbumOperationsTest, CreatesFoldersAtTheTopOrInTheLocationsFolder)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  const struct
  {
    std::optional<KLCreateAlbumLocation> location;
    QString parent;
  } cases[] = {
      {std::nullopt, QStringLiteral("root")},
      {KLCreateAlbumLocation{.parentFolderUuid = deep}, QStringLiteral("root")},
      {KLCreateAlbumLocation{.parentFolderUuid = inner}, inner},
  };
  State expected = before;
  int n = 0;
  for (const auto &c : cases) {
    const QString name = QStringLiteral("Folder %1").arg(++n);
    auto operation = std::make_shared<KLDirectCreateFolderOperation>(*store, name, c.location);
    const RLError error = runToEnd(operation);
    ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
    const QString uuid = operation->result().value_or(QString());
    // The result is a bare uuid with no path separator.
    EXPECT_FALSE(uuid.contains(u'/')) << qPrintable(uuid);
    expected.insert(uuid, Entry{name, c.parent, true, {}});
  }
  expectState(expected);
}

// ---------------------------------------------------------------------------------------------------------------
// Deleting albums and folders

TEST_F(DirectAlbumOperationsTest, PathsRunFromTheOutermostFolderDownToTheCollection)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  using Component = KLDirectDeleteCollectionsOperation::PathComponent;
  auto operation = std::make_shared<KLDirectDeleteCollectionsOperation>(
      store->libraryDescriptor(),
      std::vector<KLCollectionPtr>{collection(deep), nullptr, collection(outer), collection(topSame)});
  const QList<KLDirectDeleteCollectionsOperation::Path> expected{
      {Component{outer, true}, Component{inner, true}, Component{deep, false}},
      {Component{outer, true}},
      {Component{topSame, false}},
  };
  // Three paths from four entries: Deep's runs Outer, Inner, Deep, with only the last not a
  // folder, and the list keeps the given order.
  EXPECT_TRUE(operation->collectionUuidPaths() == expected);
  // Deleting offers no undo.
  EXPECT_EQ(operation->undoOperation(), nullptr);
}

TEST_F(DirectAlbumOperationsTest, DeletesExactlyTheNamedAlbumsAndFoldersThroughEveryLevel)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  // "Same" inside "Outer" shares its name with the top-level one that goes.
  auto operation = std::make_shared<KLDirectDeleteCollectionsOperation>(
      store->libraryDescriptor(), std::vector<KLCollectionPtr>{collection(deep), collection(topSame)});
  const RLError error = runToEnd(operation);
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  State expected = before;
  expected.remove(deep);
  expected.remove(topSame);
  expectState(expected);

  // An empty list succeeds and sends nothing: the delete count stays at 2, one per collection
  // deleted by the first run.
  auto none =
      std::make_shared<KLDirectDeleteCollectionsOperation>(store->libraryDescriptor(), std::vector<KLCollectionPtr>{});
  EXPECT_TRUE(runToEnd(none).isNull());
  EXPECT_EQ(eventCount(QStringLiteral("IPXS/delo")), 2);
  expectState(expected);
}

TEST_F(DirectAlbumOperationsTest, ACollectionGoneWithAnEarlierFolderFailsItsPathAndKeepsTheEarlierDeletion)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  auto operation = std::make_shared<KLDirectDeleteCollectionsOperation>(
      store->libraryDescriptor(), std::vector<KLCollectionPtr>{collection(inner), collection(deep), collection(cafe)});
  const RLError error = runToEnd(operation);
  // The message names Inner as the missing child and Outer as its container.
  EXPECT_EQ(error.localizedDescription(),
            QStringLiteral("Could not find child id %1 of container folder %2/L0/020").arg(inner, outer));
  State expected = before;
  expected.remove(inner);
  expected.remove(deep);
  expectState(expected);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Through the direct store's own collections

TEST_F(DirectAlbumOperationsTest, TheDirectStoresCollectionsAddressTheSameAlbumsAndFolders)
{
  ASSERT_NO_FATAL_FAILURE(serveLibrary());
  // The real direct store over the same library, unlike the fake used above.
  auto direct = KLDirectStore::openCachedStore(
      KLLibraryDescriptor(QStringLiteral("direct"), QUrl::fromLocalFile(library), QStringLiteral("Ops")));
  ASSERT_TRUE(direct) << qPrintable(direct.errorOrNone().longDescription());
  const KLCollectionPtr deepAlbum = (*direct)->collectionForUuid(deep);
  ASSERT_TRUE(deepAlbum);
  using Component = KLDirectDeleteCollectionsOperation::PathComponent;
  // The direct store's collection gives the same three-level path the fake's does.
  EXPECT_TRUE((KLDirectDeleteCollectionsOperation::pathOfCollection(*deepAlbum) ==
               KLDirectDeleteCollectionsOperation::Path{Component{outer, true}, Component{inner, true},
                                                        Component{deep, false}}));

  auto create =
      std::make_shared<KLDirectCreateAlbumOperation>(**direct, KLCreateAlbumLocation{.parentFolderUuid = inner},
                                                     KLAssetSelection::empty(), QStringLiteral("Beside"), false);
  RLError error = runToEnd(create);
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  // The selection is built from the fake store while the album comes from the direct store.
  auto add = std::make_shared<KLDirectAddPhotosToAlbumOperation>(selectionOf({photos.at(5)}), *deepAlbum);
  error = runToEnd(add);
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  auto remove = std::make_shared<KLDirectDeleteCollectionsOperation>(
      (*direct)->libraryDescriptor(), std::vector<KLCollectionPtr>{(*direct)->collectionForUuid(outerSame)});
  error = runToEnd(remove);
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());

  State expected = before;
  expected.insert(create->result().value_or(QString()), Entry{QStringLiteral("Beside"), inner, false, {}});
  expected[deep].members << photos.at(5);
  expected.remove(outerSame);
  expectState(expected);
}

// On a real library, whose root folder and folder tree the photo application of that version made.
TEST_F(DirectAlbumOperationsTest, OnARealLibraryAThreeLevelDeleteAndANestedFolderChangeOnlyTheirTargets)
{
  VELMORA_REQUIRE_FIXTURES();
  ASSERT_NO_FATAL_FAILURE(serveFixture(QStringLiteral("Test-15.4.1.photoslibrary")));
  // Fixed uuids of the fixture library.
  const QString subFolder2 = QStringLiteral("29EF7A97-7E76-4D5F-A5E0-CC0A93E8524C");
  const QString albumInFolder = QStringLiteral("973ED0FD-5B5F-4CD7-A40F-4DDE73CE3FAB");
  // The fixture's layout is checked first: the album sits in subFolder2, whose parent is a
  // top-level folder, so the delete path has three levels.
  ASSERT_EQ(before.value(albumInFolder).parent, subFolder2) << qPrintable(describe(before));
  const QString outerFolder = before.value(subFolder2).parent;
  ASSERT_EQ(before.value(outerFolder).parent, QStringLiteral("root")) << qPrintable(describe(before));
  auto direct = KLDirectStore::openCachedStore(
      KLLibraryDescriptor(QStringLiteral("real"), QUrl::fromLocalFile(library), QStringLiteral("Test")));
  ASSERT_TRUE(direct) << qPrintable(direct.errorOrNone().longDescription());
  const KLCollectionPtr album = (*direct)->collectionForUuid(albumInFolder);
  ASSERT_TRUE(album);

  auto remove = std::make_shared<KLDirectDeleteCollectionsOperation>((*direct)->libraryDescriptor(),
                                                                     std::vector<KLCollectionPtr>{album});
  using Component = KLDirectDeleteCollectionsOperation::PathComponent;
  // On failure the actual paths are printed one per line.
  EXPECT_TRUE((remove->collectionUuidPaths() ==
               QList<KLDirectDeleteCollectionsOperation::Path>{
                   {Component{outerFolder, true}, Component{subFolder2, true}, Component{albumInFolder, false}}}))
      << qPrintable(describe(remove->collectionUuidPaths()));
  RLError error = runToEnd(remove);
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  // The new folder goes into subFolder2 after the album has left it.
  auto create = std::make_shared<KLDirectCreateFolderOperation>(**direct, QStringLiteral("Made"),
                                                                KLCreateAlbumLocation{.parentFolderUuid = subFolder2});
  error = runToEnd(create);
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());

  State expected = before;
  expected.remove(albumInFolder);
  // A folder, so no members.
  expected.insert(create->result().value_or(QString()), Entry{QStringLiteral("Made"), subFolder2, true, {}});
  expectState(expected);
}
