// Creating albums and folders and adding photos through the photo framework, on a copy of a real library. After
// each run the library is read again through the format layer (not the framework that wrote it): exactly the
// expected albums, folders, places and members changed, and the undo takes back exactly that.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/changes/KLDeletePhotosOperations.h"
#include "librarystore/datasources/KLSearchDataSource.h"
#include "librarystore/store/KLEmptyLibraryStore.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "librarystore/tracker/KLTransferStats.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "stores/photokit/KLPhotoKitAddPhotosToAlbumOperation.h"
#include "stores/photokit/KLPhotoKitCreateAlbumOperation.h"
#include "stores/photokit/KLPhotoKitCreateFolderOperation.h"
#include "tests/support/FixtureLibraryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QMap>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

using namespace velmora;
using photolibrary::PhotoLibrary;

namespace {

// read() keeps records of these two kinds plus any record flagged as a folder; created albums are
// expected to read back with kAlbumKind and created folders with kFolderKind.
constexpr int kAlbumKind = 2;
constexpr int kFolderKind = 4000;

// Albums and folders of the fixture (bare uuids, as the format layer names them).
const QString kRoot = QStringLiteral("92D68107-B6C7-453B-96D2-97B0F26D5B8B");
const QString kTestAlbum = QStringLiteral("ECB9B3AA-7BEF-474D-90FA-A104EC42ED22");    // "Test Album", top level
const QString kTestAlbum2 = QStringLiteral("AA4145F5-098C-496E-9197-B7584958FF9B");   // "Test Album", top level
const QString kPumpkinAlbum = QStringLiteral("0C514A98-7B77-4E4F-801B-364B7B65EAFA"); // beside a folder of its title
const QString kFolder1 = QStringLiteral("88A5F8B8-5B9A-43C7-BB85-3952B81580EB");
const QString kFolder2 = QStringLiteral("2C2AF115-BD1D-4434-A747-D1C8BD8E2045");
const QString kSubFolder2 = QStringLiteral("29EF7A97-7E76-4D5F-A5E0-CC0A93E8524C");
const QString kAlbumInFolder = QStringLiteral("973ED0FD-5B5F-4CD7-A40F-4DDE73CE3FAB"); // in SubFolder2
// Photos: two members of "Pumpkin Farm" and four that are not.
const QString kFoundOne = QStringLiteral("D79B8D77-BFFC-460B-9312-034F2877D35B");
const QString kCarry = QStringLiteral("F12384F6-CD17-4151-ACBA-AE0E3688539E");
const QString kTulips = QStringLiteral("6191423D-8DB8-4D4C-92BE-9BBBA308AAC4");
const QString kUntitled = QStringLiteral("D05A5FE3-15FB-49A1-A15D-AB3DA6F8B068");
const QString kUntitled2 = QStringLiteral("A92D9C26-3A50-4197-9388-CB5F7DB9FA91");
const QString kFavourite = QStringLiteral("E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51");
// Photo local identifiers whose uuids the fixture has no photo for; they already carry the photo
// suffix, so tests pass them as they are, or strip it with bare() to name a missing album.
const QString kMissing1 = QStringLiteral("00000000-0000-4000-8000-000000000001/L0/001");
const QString kMissing2 = QStringLiteral("00000000-0000-4000-8000-000000000002/L0/001");

// A local identifier is the uuid plus a suffix that differs for photos, albums and folders, e.g.
// photo(kTulips) is kTulips followed by "/L0/001".
QString photo(const QString &uuid)
{
  return uuid + QStringLiteral("/L0/001");
}
QString album(const QString &uuid)
{
  return uuid + QStringLiteral("/L0/040");
}
QString folder(const QString &uuid)
{
  return uuid + QStringLiteral("/L0/020");
}
// Keeps the text before the first '/', so bare(photo(x)) and bare(album(x)) both give x back, the
// form the format layer uses.
QString bare(const QString &localIdentifier)
{
  return localIdentifier.section(QLatin1Char('/'), 0, 0);
}

// An album or folder as the format layer reads it.
struct Collection
{
  QString title;
  int kind = 0;
  // A deleted album or folder is not removed from the state but read back with trashed set, which
  // is how the undo checks see a deletion.
  bool trashed = false;
  friend bool operator==(const Collection &, const Collection &) = default;
};

// What the operations may touch: every album and folder, the children of every folder in order (trashed ones left
// out), and the members of every album in order.
struct LibraryState
{
  // Keyed by bare uuid; trashed albums and folders stay here.
  QMap<QString, Collection> collections;
  // Only folders have an entry; a folder with no visible children maps to an empty list, so new
  // folders must be added with {} to match.
  QMap<QString, QStringList> children;
  // Only user albums have an entry, trashed ones included, so an undone album still shows its
  // members.
  QMap<QString, QStringList> members;
  friend bool operator==(const LibraryState &, const LibraryState &) = default;

  // Builds the failure message of expectState: one line per key whose value differs, e.g. "members
  // X: A B | A" when this side lists A and B and the other only A.
  QString differenceFrom(const LibraryState &other) const
  {
    QStringList out;
    const auto compare = [&](const char *what, const auto &a, const auto &b, const auto &text) {
      // Keys of both maps are merged, so an entry present on one side only is still reported;
      // value() on the missing side gives an empty Collection or list.
      QStringList keys = a.keys() + b.keys();
      keys.removeDuplicates();
      for (const QString &key : keys)
        if (a.value(key) != b.value(key))
          out.append(QStringLiteral("%1 %2: %3 | %4")
                         .arg(QString::fromLatin1(what), key, text(a.value(key)), text(b.value(key))));
    };
    const auto list = [](const QStringList &l) { return l.join(QLatin1Char(' ')); };
    compare("collection", collections, other.collections, [](const Collection &c) {
      return QStringLiteral("%1 kind %2%3")
          .arg(c.title)
          .arg(c.kind)
          .arg(c.trashed ? QStringLiteral(" trashed") : QString());
    });
    compare("children", children, other.children, list);
    compare("members", members, other.members, list);
    return out.join(QLatin1Char('\n'));
  }
};

class KLPhotoKitAlbumOperationsTest : public test::FixtureLibraryTest
{
protected:
  // Clears the batch size so a later test does not inherit the value a case set.
  void TearDown() override
  {
    RLUserDefaults::standardUserDefaults().removeObjectForKey(KLTrashDuplicatesBatchSizeDefaultsKey);
  }
  // nullopt removes the key rather than writing a value, so the operation runs as it does without
  // the default set.
  static void setBatchSize(std::optional<qint64> size)
  {
    if (size)
      RLUserDefaults::standardUserDefaults().setIntegerForKey(KLTrashDuplicatesBatchSizeDefaultsKey, *size);
    else
      RLUserDefaults::standardUserDefaults().removeObjectForKey(KLTrashDuplicatesBatchSizeDefaultsKey);
  }

  // Opens the library afresh, read-only, through the format layer on each call, so it sees only
  // what the operations committed to disk.
  LibraryState read() const
  {
    LibraryState state;
    auto opened = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
    EXPECT_OK(opened);
    // A failed open is recorded as a test failure and answers an empty state, which then differs
    // from any expected state.
    if (!opened)
      return state;
    PhotoLibrary &library = **opened;
    const auto albums = library.albums();
    EXPECT_OK(albums);
    for (const photolibrary::AlbumRecord &record : albums ? *albums : QList<photolibrary::AlbumRecord>()) {
      // Other record kinds are left out of all three maps.
      if (record.kind != kAlbumKind && record.kind != kFolderKind && !record.isFolder)
        continue;
      state.collections.insert(record.uuid, {record.title, record.kind, record.isTrashed()});
      // Members are read for user albums whatever their kind, in the order the library keeps them.
      if (record.isUserAlbum) {
        const auto members = library.albumAssetUuids(record.uuid);
        EXPECT_OK(members);
        state.members.insert(record.uuid, members ? *members : QStringList());
      }
      if (record.isFolder) {
        const auto children = library.children(record.uuid);
        EXPECT_OK(children);
        QStringList uuids;
        for (const photolibrary::AlbumRecord &child : children ? *children : QList<photolibrary::AlbumRecord>())
          if ((child.kind == kAlbumKind || child.kind == kFolderKind) && !child.isTrashed())
            uuids.append(child.uuid);
        state.children.insert(record.uuid, uuids);
      }
    }
    return state;
  }
  void expectState(const LibraryState &expected) const
  {
    const LibraryState now = read();
    EXPECT_TRUE(now == expected) << qPrintable(expected.differenceFrom(now));
  }

  // A view's selection of photos of this library, named by local identifier as the store names them.
  KLAssetSelection selection(const QStringList &localIdentifiers) const
  {
    // The assets hold only their local identifiers, over an empty store built from this library's
    // descriptor.
    const auto store = std::make_shared<KLEmptyLibraryStore>(descriptor, nullptr);
    std::vector<KLAssetPtr> assets;
    for (const QString &identifier : localIdentifiers)
      assets.push_back(std::make_shared<KLSearchExpiredAsset>(store, identifier));
    return KLAssetSelection::withAssets(assets);
  }

  // Runs the operation; answers the error text, empty on success.
  static QString run(RLOperation &operation)
  {
    // Only RLErrorException becomes text; any other exception reaches the test and fails it.
    try {
      operation.runOperation();
      return QString();
    } catch (const RLErrorException &exception) {
      return exception.error().localizedDescription();
    }
  }
  static std::shared_ptr<RLOperation> undoOf(const RLOperation &operation)
  {
    // Answers nullptr both for an operation that is not undoable and for one that offers no undo,
    // as the failing runs are expected to.
    const auto *undoable = dynamic_cast<const RLUndoableOperation *>(&operation);
    return undoable ? undoable->undoOperation() : nullptr;
  }

  std::shared_ptr<KLAssetTracker> makeTracker(const QStringList &localIdentifiers) const
  {
    // The tracker's database lives in the fixture directory, so it goes with the directory.
    auto made =
        KLAssetTracker::create(QUrl::fromLocalFile(dir->filePath(QStringLiteral("Report/Assets.db"))), std::nullopt);
    EXPECT_OK(made);
    if (!made)
      return nullptr;
    // Each photo is registered as complete with result undecided, so deletedInTracker lists only
    // photos the operation later marked.
    for (const QString &identifier : localIdentifiers)
      EXPECT_OK((*made)->addOrUpdate(KLObjectIdentifier(identifier, descriptor.identifier()), PHAssetMediaTypeImage,
                                     std::nullopt, QStringLiteral("photo.jpg"), std::nullopt, std::nullopt,
                                     KLAssetStatus::complete, KLAssetResult::undecided, std::nullopt));
    return *made;
  }
  // The tracked photos whose result is duplicateDeleted, in the order asked.
  QStringList deletedInTracker(KLAssetTracker &tracker, const QStringList &localIdentifiers) const
  {
    QStringList out;
    for (const QString &identifier : localIdentifiers) {
      const auto info = tracker.assetInfo(KLObjectIdentifier(identifier, descriptor.identifier()));
      EXPECT_OK(info);
      // Identifiers the tracker holds nothing for are skipped, as are those with any other result.
      if (info && *info && (*info)->result == KLAssetResult::duplicateDeleted)
        out.append(identifier);
    }
    return out;
  }
};

} // namespace

// --- Creating albums -------------------------------------------------------------------------------------------

TEST_F(KLPhotoKitAlbumOperationsTest, CreatesAnAlbumAtItsPlaceWithThePhotosAndTheUndoDeletesIt)
{
  struct Case
  {
    const char *name;
    std::optional<KLCreateAlbumLocation> location;
    std::optional<qint64> batchSize;
    QStringList photos;
    QString parent;
    qint64 position;
    int transactions; // the album's creation, then one per batch
  };
  // The transaction count is the album's creation plus one per batch: five photos in batches of
  // two make three batches, so 4; a batch size of 0 or none puts all photos in one change, so 2;
  // an empty selection makes no photo change when a batch size is set, so 1, but an empty add
  // without one, so 2.
  const QList<Case> cases{
      {"no place: the start of the top level, one change for all photos",
       std::nullopt,
       std::nullopt,
       {photo(kTulips), photo(kFoundOne), photo(kUntitled)},
       kRoot,
       0,
       2},
      {"a folder at a child index, in batches of two",
       KLCreateAlbumLocation{folder(kFolder1), 1, std::nullopt},
       2,
       {photo(kTulips), photo(kFoundOne), photo(kUntitled), photo(kCarry), photo(kFavourite)},
       kFolder1,
       1,
       4},
      {"a child index past the folder's end puts the album last",
       KLCreateAlbumLocation{folder(kFolder1), 40, std::nullopt},
       std::nullopt,
       {photo(kCarry)},
       kFolder1,
       2,
       2},
      {"the top level at a child index, a batch size below 1 meaning one change",
       KLCreateAlbumLocation{QStringLiteral("TopLevelAlbums"), 3, std::nullopt},
       0,
       {photo(kFavourite), photo(kUntitled2)},
       kRoot,
       3,
       2},
      {"an empty selection with a batch size: no change for photos", std::nullopt, 5, {}, kRoot, 0, 1},
      {"an empty selection without one: an empty add", std::nullopt, std::nullopt, {}, kRoot, 0, 2},
  };
  // Each case starts from a fresh copy and sets or clears the batch size, so no case sees
  // another's album or setting.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    freshCopy();
    setBatchSize(c.batchSize);
    const LibraryState before = read();
    const auto stats = std::make_shared<KLTransferStats>();
    const auto tracker = makeTracker(c.photos);
    auto operation = std::make_shared<KLPhotoKitCreateAlbumOperation>(descriptor, c.location, selection(c.photos),
                                                                      QStringLiteral("New Album"), false, tracker);
    operation->setTransferStats(stats);
    QString error;
    {
      // Only transactions committed while the watch lives inside this block are counted.
      const test::TransactionWatch watch(path);
      error = run(*operation);
      EXPECT_EQ(watch.count(), c.transactions);
    }
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    // The result is the new album's local identifier, which must carry the album suffix for bare()
    // and the checks below.
    const QString created = EXPECT_VALUE(operation->result());
    ASSERT_TRUE(created.endsWith(QStringLiteral("/L0/040"))) << qPrintable(created);

    LibraryState expected = before;
    expected.collections.insert(bare(created), {QStringLiteral("New Album"), kAlbumKind, false});
    // QList::insert at an index equal to the list's size appends, which is how the past-the-end
    // case expects the album last at index 2 of kFolder1.
    expected.children[c.parent].insert(c.position, bare(created));
    QStringList members;
    for (const QString &identifier : c.photos)
      members.append(bare(identifier));
    expected.members.insert(bare(created), members);
    expectState(expected);
    EXPECT_EQ(stats->count(KLTransferStatKeyPhotosAddedToNonkeeperAlbum), c.photos.size());
    EXPECT_EQ(stats->count(KLTransferStatKeyErrorsLogged), 0);
    // Every photo of these selections is in the library, so each must be marked duplicateDeleted,
    // in selection order.
    EXPECT_EQ(deletedInTracker(*tracker, c.photos), c.photos);

    const auto undo = undoOf(*operation);
    ASSERT_TRUE(undo);
    EXPECT_EQ(run(*undo), QString());
    // The undone album reads back trashed with its members still listed, while read() drops it
    // from its parent's children, so the children of before stay right unchanged.
    LibraryState undone = before;
    undone.collections.insert(bare(created), {QStringLiteral("New Album"), kAlbumKind, true});
    undone.members.insert(bare(created), members);
    expectState(undone);
  }
}

TEST_F(KLPhotoKitAlbumOperationsTest, PhotosTheLibraryLacksAreCountedAsErrorsAndNeitherAddedNorTracked)
{
  // Two of six requested photos are missing, with and without batches.
  for (const std::optional<qint64> batchSize : {std::optional<qint64>(), std::optional<qint64>(3)}) {
    SCOPED_TRACE(batchSize ? "batches of three" : "one change");
    freshCopy();
    setBatchSize(batchSize);
    // The tracker gets all six, but only the four found may be marked, and the album keeps them in
    // requested order with the missing ones dropped.
    const QStringList requested{photo(kTulips), kMissing1, photo(kUntitled),
                                photo(kCarry),  kMissing2, photo(kFavourite)};
    const QStringList found{photo(kTulips), photo(kUntitled), photo(kCarry), photo(kFavourite)};
    const auto stats = std::make_shared<KLTransferStats>();
    const auto tracker = makeTracker(requested);
    auto operation = std::make_shared<KLPhotoKitCreateAlbumOperation>(descriptor, std::nullopt, selection(requested),
                                                                      QStringLiteral("Partly"), false, tracker);
    operation->setTransferStats(stats);
    ASSERT_EQ(run(*operation), QString());

    const QString created = EXPECT_VALUE(operation->result());
    QStringList members;
    for (const QString &identifier : found)
      members.append(bare(identifier));
    EXPECT_EQ(read().members.value(bare(created)), members);
    // Each missing photo logs one error, so 2 errors and 4 photos added, with or without batches.
    EXPECT_EQ(stats->count(KLTransferStatKeyErrorsLogged), 2);
    EXPECT_EQ(stats->count(KLTransferStatKeyPhotosAddedToNonkeeperAlbum), 4);
    EXPECT_EQ(deletedInTracker(*tracker, requested), found);
  }
}

TEST_F(KLPhotoKitAlbumOperationsTest, AFailedBatchCountsAndTracksOnlyWhatWasSavedAndTheAlbumCanBeTakenBack)
{
  // Four photos in batches of two: the album's creation, then {kTulips, kUntitled}, then {kCarry,
  // kFavourite}.
  setBatchSize(2);
  const LibraryState before = read();
  const QStringList photos{photo(kTulips), photo(kUntitled), photo(kCarry), photo(kFavourite)};
  const auto stats = std::make_shared<KLTransferStats>();
  const auto tracker = makeTracker(photos);
  auto operation = std::make_shared<KLPhotoKitCreateAlbumOperation>(descriptor, std::nullopt, selection(photos),
                                                                    QStringLiteral("Half"), false, tracker);
  operation->setTransferStats(stats);
  {
    // The album's creation, the first batch, then the second batch fails.
    const test::TransactionWatch watch(path, 3);
    // The error text comes from the watch's injected failure.
    EXPECT_TRUE(run(*operation).startsWith(QStringLiteral("Injected failure")));
  }
  // Only the first batch was saved, so the stats count 2 and the tracker marks just its two
  // photos.
  EXPECT_EQ(stats->count(KLTransferStatKeyPhotosAddedToNonkeeperAlbum), 2);
  EXPECT_EQ(deletedInTracker(*tracker, photos), photos.mid(0, 2));

  // A run that failed after creating the album still offers an undo that takes the album back.
  const auto undo = undoOf(*operation);
  ASSERT_TRUE(undo);
  EXPECT_EQ(run(*undo), QString());
  const LibraryState after = read();
  // The album's uuid is found as the one collection key absent before, without relying on the
  // failed run's result.
  QStringList added = after.collections.keys();
  for (const QString &uuid : before.collections.keys())
    added.removeAll(uuid);
  ASSERT_EQ(added.size(), 1);
  // The undo trashed the album, which still holds the first batch's two photos.
  EXPECT_EQ(after.collections.value(added.first()), (Collection{QStringLiteral("Half"), kAlbumKind, true}));
  EXPECT_EQ(after.members.value(added.first()), (QStringList{kTulips, kUntitled}));
}

TEST_F(KLPhotoKitAlbumOperationsTest, DeletingTheExistingAlbumTakesOnlyRegularAlbumsOfThatTitleAtTheTarget)
{
  struct Case
  {
    const char *name;
    QString title;
    std::optional<KLCreateAlbumLocation> location;
    // Uuids expected to read back trashed after the run.
    QStringList deleted;
  };
  const QList<Case> cases{
      {"both albums of the title at the top level go",
       QStringLiteral("Test Album"),
       std::nullopt,
       {kTestAlbum, kTestAlbum2}},
      // Albums of that title elsewhere in the tree are other albums of the user's.
      {"an album of the title in another folder stays", QStringLiteral("AlbumInFolder"), std::nullopt, {}},
      {"albums of the title at the top level stay when the target is a folder",
       QStringLiteral("Test Album"),
       KLCreateAlbumLocation{folder(kFolder2), 0, std::nullopt},
       {}},
      {"a folder of the title stays", QStringLiteral("Pumpkin Farm"), std::nullopt, {kPumpkinAlbum}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    freshCopy();
    const LibraryState before = read();
    auto operation = std::make_shared<KLPhotoKitCreateAlbumOperation>(
        descriptor, c.location, selection({photo(kTulips)}), c.title, true, nullptr);
    ASSERT_EQ(run(*operation), QString());
    const QString created = bare(EXPECT_VALUE(operation->result()));

    LibraryState expected = before;
    // A deleted album reads back trashed and disappears from every children list, since read()
    // skips trashed children.
    for (const QString &uuid : c.deleted) {
      expected.collections[uuid].trashed = true;
      for (QStringList &children : expected.children)
        children.removeAll(uuid);
    }
    // The new album goes first in its parent: kFolder2 at index 0 when a place is given, otherwise
    // the start of the top level.
    const QString parent = c.location ? kFolder2 : kRoot;
    expected.collections.insert(created, {c.title, kAlbumKind, false});
    expected.children[parent].insert(0, created);
    expected.members.insert(created, {kTulips});
    expectState(expected);
  }
}

// --- Adding photos -----------------------------------------------------------------------------------------------

TEST_F(KLPhotoKitAlbumOperationsTest, AddingPhotosOfASelectionAndTheUndoRemovesOnlyThoseAdded)
{
  const LibraryState before = read();
  // One of them is in the album already: the undo leaves it there.
  auto operation = std::make_shared<KLPhotoKitAddPhotosToAlbumOperation>(
      descriptor, selection({photo(kTulips), photo(kFoundOne), photo(kUntitled)}), album(kPumpkinAlbum),
      QStringLiteral("Pumpkin Farm"));
  // The local identifiers are answered as given, in selection order.
  EXPECT_EQ(operation->assetUuids(), (QStringList{photo(kTulips), photo(kFoundOne), photo(kUntitled)}));
  ASSERT_EQ(run(*operation), QString());
  // The progress counts all three photos of the selection, though kFoundOne was a member already.
  EXPECT_EQ(operation->topLevelProgress()->localizedDescription(),
            QStringLiteral("Adding 3 photos to album “Pumpkin Farm”"));
  LibraryState expected = before;
  // Only kTulips and kUntitled are appended, after the members the album already had.
  expected.members[kPumpkinAlbum] += {kTulips, kUntitled};
  expectState(expected);

  const auto undo = undoOf(*operation);
  ASSERT_TRUE(undo);
  EXPECT_EQ(run(*undo), QString());
  // The undo removes the two added photos and leaves kFoundOne, so the album matches before again.
  expectState(before);

  // A photo named twice is added once, not refused for a missing photo.
  auto twice = std::make_shared<KLPhotoKitAddPhotosToAlbumOperation>(
      descriptor, QStringList{photo(kTulips), photo(kTulips)}, album(kPumpkinAlbum), QStringLiteral("Pumpkin Farm"));
  ASSERT_EQ(run(*twice), QString());
  expected = before;
  // The repeated photo is appended once.
  expected.members[kPumpkinAlbum] += kTulips;
  expectState(expected);
}

TEST_F(KLPhotoKitAlbumOperationsTest, AddingPhotosIsAllOrNothing)
{
  // The Favourites smart album of the held library, found through the framework, gives an album
  // that cannot take photos.
  const PHAssetCollectionPtr favourites =
      PHAssetCollection::fetchAssetCollectionsWithType(
          PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumFavorites, PHFetchOptions(heldLibrary))
          .firstObject();
  ASSERT_TRUE(favourites);
  const QString smartAlbum = favourites->localIdentifier();
  ASSERT_FALSE(smartAlbum.isEmpty());
  struct Case
  {
    const char *name;
    QStringList photos;
    QString album;
    QString error;
  };
  // Each case must fail with exactly this text, commit no transaction and offer no undo.
  const QList<Case> cases{
      {"an album the library lacks",
       {photo(kTulips)},
       album(bare(kMissing1)),
       QStringLiteral("Asset collection not found for uuid ") + album(bare(kMissing1))},
      {"a folder is no album",
       {photo(kTulips)},
       folder(kFolder1),
       QStringLiteral("Asset collection not found for uuid ") + folder(kFolder1)},
      {"one photo the library lacks",
       {photo(kTulips), kMissing1},
       album(kPumpkinAlbum),
       QStringLiteral("Could not fetch asset uuids [\"") + kMissing1 + QStringLiteral("\"]")},
      // The framework gives no change request for it; the run must not report photos it never added.
      {"a smart album takes no photos",
       {photo(kTulips)},
       smartAlbum,
       QStringLiteral("Could not add photos to album “Smart” in library ") + path},
  };
  // All cases share one copy, as none may change it; the state is checked once after them all.
  const LibraryState before = read();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto operation =
        std::make_shared<KLPhotoKitAddPhotosToAlbumOperation>(descriptor, c.photos, c.album, QStringLiteral("Smart"));
    {
      const test::TransactionWatch watch(path);
      EXPECT_EQ(run(*operation), c.error);
      EXPECT_EQ(watch.count(), 0);
    }
    EXPECT_FALSE(undoOf(*operation));
  }
  expectState(before);
}

// --- Creating folders --------------------------------------------------------------------------------------------

TEST_F(KLPhotoKitAlbumOperationsTest, CreatesUntitledFoldersAtTheirPlacesAndTheUndoDeletesExactlyOne)
{
  const LibraryState before = read();
  auto first = std::make_shared<KLPhotoKitCreateFolderOperation>(
      descriptor, KLCreateAlbumLocation{folder(kFolder1), 1, std::nullopt});
  auto second = std::make_shared<KLPhotoKitCreateFolderOperation>(
      descriptor, KLCreateAlbumLocation{QStringLiteral("TopLevelAlbums"), 2, std::nullopt});
  ASSERT_EQ(run(*first), QString());
  ASSERT_EQ(run(*second), QString());
  const QString one = EXPECT_VALUE(first->result());
  const QString two = EXPECT_VALUE(second->result());
  ASSERT_TRUE(one.endsWith(QStringLiteral("/L0/020")) && two.endsWith(QStringLiteral("/L0/020")));

  LibraryState expected = before;
  expected.collections.insert(bare(one), {QStringLiteral("Untitled Folder"), kFolderKind, false});
  expected.collections.insert(bare(two), {QStringLiteral("Untitled Folder"), kFolderKind, false});
  // The two sit in different parents, so creating the second does not shift the first's index 1 in
  // kFolder1.
  expected.children[kFolder1].insert(1, bare(one));
  expected.children[kRoot].insert(2, bare(two));
  // New folders read back with empty children lists, since read() lists children of every folder.
  expected.children.insert(bare(one), {});
  expected.children.insert(bare(two), {});
  expectState(expected);

  // Only the first folder's undo runs: it is trashed and leaves kFolder1, while the second stays
  // as it was.
  const auto undo = undoOf(*first);
  ASSERT_TRUE(undo);
  EXPECT_EQ(run(*undo), QString());
  expected.collections[bare(one)].trashed = true;
  expected.children[kFolder1].removeAll(bare(one));
  expectState(expected);
}

TEST_F(KLPhotoKitAlbumOperationsTest, AFailedFolderChangeFailsTheRunWithoutAnUndo)
{
  const LibraryState before = read();
  auto operation = std::make_shared<KLPhotoKitCreateFolderOperation>(descriptor, std::nullopt);
  {
    // The first transaction, the folder's creation, is made to fail, so nothing else is written.
    const test::TransactionWatch watch(path, 1);
    EXPECT_TRUE(run(*operation).startsWith(QStringLiteral("Injected failure")));
  }
  // A failed run offers no undo and leaves the library as it was.
  EXPECT_FALSE(undoOf(*operation));
  expectState(before);
}
