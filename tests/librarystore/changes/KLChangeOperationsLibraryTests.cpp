// The change operations run against the photo framework on a copy of a real library. After each operation and
// after its undo the library is read again through the format layer (not the framework that wrote it): an undo
// leaves memberships, order, titles, favourites and keywords exactly as they were, and its own undo redoes the
// change.

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLLibraryDescriptor.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/changes/KLAlbumMembershipOperations.h"
#include "librarystore/changes/KLBatchEditOperations.h"
#include "librarystore/changes/KLDeleteAlbumsOperation.h"
#include "librarystore/changes/KLDeletePhotosOperations.h"
#include "librarystore/changes/KLMoveAlbumsOperation.h"
#include "librarystore/tracker/KLTransferStats.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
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

// Kind values that read() keeps among a folder's children. A child whose kind is neither of these
// is left out of LibraryState::children, so system rows never take part in the comparisons.
constexpr int kAlbumKind = 2;
constexpr int kFolderKind = 4000;

// Albums and folders of the fixture.
const QString kRoot = QStringLiteral("92D68107-B6C7-453B-96D2-97B0F26D5B8B");
const QString kPumpkinFarm = QStringLiteral("0C514A98-7B77-4E4F-801B-364B7B65EAFA");
const QString kEmptyAlbum = QStringLiteral("D4DC7467-1F13-46E8-86BC-540FB059463C");
const QString kTestAlbum = QStringLiteral("ECB9B3AA-7BEF-474D-90FA-A104EC42ED22");
const QString kTestAlbum2 = QStringLiteral("AA4145F5-098C-496E-9197-B7584958FF9B");
const QString kFolder1 = QStringLiteral("88A5F8B8-5B9A-43C7-BB85-3952B81580EB");
const QString kFolder2 = QStringLiteral("2C2AF115-BD1D-4434-A747-D1C8BD8E2045");
const QString kSubFolder2 = QStringLiteral("29EF7A97-7E76-4D5F-A5E0-CC0A93E8524C");
const QString kAlbumInFolder = QStringLiteral("973ED0FD-5B5F-4CD7-A40F-4DDE73CE3FAB");
const QString kRaw = QStringLiteral("68001ACE-DE4E-46B7-A3F8-3B2D03D39D59");
// Photos: two members of "Pumpkin Farm", two that are not; one with a title, two without.
const QString kFoundOne = QStringLiteral("D79B8D77-BFFC-460B-9312-034F2877D35B");     // titled, member
const QString kCarry = QStringLiteral("F12384F6-CD17-4151-ACBA-AE0E3688539E");        // titled, member
const QString kTulips = QStringLiteral("6191423D-8DB8-4D4C-92BE-9BBBA308AAC4");       // titled
const QString kUntitled = QStringLiteral("D05A5FE3-15FB-49A1-A15D-AB3DA6F8B068");     // no title
const QString kUntitled2 = QStringLiteral("A92D9C26-3A50-4197-9388-CB5F7DB9FA91");    // no title
const QString kFavourite = QStringLiteral("E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51");    // favourite, no title
const QString kNotInLibrary = QStringLiteral("00000000-0000-4000-8000-000000000000"); // no such photo

// A photo as the format layer reads it; an absent title and an empty one are told apart.
struct PhotoState
{
  // Set only when the title query in read() finds a non-null title row for the asset. An undo that
  // writes an empty string where there was no title therefore compares unequal to nullopt.
  std::optional<QString> title;
  bool favourite = false;
  // Copied as read from the asset record. The trash tests set it to 1 for each photo they expect
  // to go to the trash and leave it as read for every other photo.
  int trashedState = 0;
  QStringList keywords; // sorted

  // The defaulted equality compares all four fields. description() is only used to print
  // differences.
  friend bool operator==(const PhotoState &, const PhotoState &) = default;
  QString description() const
  {
    return QStringLiteral("title %1 favourite %2 trashed %3 keywords [%4]")
        .arg(title ? '"' + *title + '"' : QStringLiteral("<none>"))
        .arg(favourite)
        .arg(trashedState)
        .arg(keywords.join(QStringLiteral(", ")));
  }
};

// What the changes may touch: the members of every album in order, the albums and folders in every folder in
// order (with their trash state), and every photo.
struct LibraryState
{
  // Keyed by album uuid, and filled only for user albums. Each list holds the members in the order
  // the format layer returns them.
  QMap<QString, QStringList> members;
  // Keyed by folder uuid. Entries are child uuids, with "(trashed)" appended when the child is in
  // the trash, so moving a child to the trash changes the list without removing the entry.
  QMap<QString, QStringList> children;
  // Keyed by asset uuid, one entry per asset the format layer returns.
  QMap<QString, PhotoState> photos;

  friend bool operator==(const LibraryState &, const LibraryState &) = default;
};

// The entries in which two states differ, for failure messages.
QString difference(const LibraryState &a, const LibraryState &b)
{
  QStringList out;
  // Compares over the union of both maps' keys. QMap::value gives an empty string for a missing
  // key, so a key present on one side only still shows up, as "key: text | ".
  const auto compare = [&](const QMap<QString, QString> &x, const QMap<QString, QString> &y) {
    QStringList keys = x.keys() + y.keys();
    keys.removeDuplicates();
    for (const QString &key : keys)
      if (x.value(key) != y.value(key))
        out.append(key + QStringLiteral(": ") + x.value(key) + QStringLiteral(" | ") + y.value(key));
  };
  // Joins each list with spaces, so a difference in order alone is reported, not just a difference
  // in membership.
  const auto joined = [](const QMap<QString, QStringList> &map) {
    QMap<QString, QString> texts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
      texts.insert(it.key(), it->join(QLatin1Char(' ')));
    return texts;
  };
  const auto described = [](const QMap<QString, PhotoState> &map) {
    QMap<QString, QString> texts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
      texts.insert(it.key(), it->description());
    return texts;
  };
  // All three maps write to the same output, so one uuid can appear once for members, once for
  // children and once for photos.
  compare(joined(a.members), joined(b.members));
  compare(joined(a.children), joined(b.children));
  compare(described(a.photos), described(b.photos));
  return out.join(QLatin1Char('\n'));
}

// Uses path, descriptor and freshCopy() from the fixture base throughout. Each test starts from
// the fixture copy, and the loops call freshCopy() before every case.
class KLChangeOperationsLibraryTest : public test::FixtureLibraryTest
{
protected:
  // Removes both batch-size defaults, so a size set by one test or case does not reach the next
  // test through the shared standard user defaults.
  void TearDown() override
  {
    RLUserDefaults::standardUserDefaults().removeObjectForKey(KLBatchEditBatchSizeDefaultsKey);
    RLUserDefaults::standardUserDefaults().removeObjectForKey(KLTrashDuplicatesBatchSizeDefaultsKey);
  }

  LibraryState read() const { return read(path); }
  // Opens the library read-only through the format layer. Each failed step records a non-fatal
  // failure and goes on with empty data, so a broken read yields a partial or empty state rather
  // than stopping the test.
  static LibraryState read(const QString &libraryPath)
  {
    LibraryState state;
    auto opened = PhotoLibrary::open(libraryPath, PhotoLibrary::OpenMode::ReadOnly);
    EXPECT_OK(opened);
    if (!opened)
      return state;
    PhotoLibrary &library = **opened;
    const auto albums = library.albums();
    EXPECT_OK(albums);
    for (const photolibrary::AlbumRecord &album : albums ? *albums : QList<photolibrary::AlbumRecord>()) {
      // Both branches are checked for each record. A record that is both a user album and a folder
      // would get an entry in both maps.
      if (album.isUserAlbum) {
        const auto members = library.albumAssetUuids(album.uuid);
        EXPECT_OK(members);
        state.members.insert(album.uuid, members ? *members : QStringList());
      }
      if (album.isFolder) {
        // Albums and the user's folders only: the system's own rows under the top level are not the changes' business.
        const auto children = library.children(album.uuid);
        EXPECT_OK(children);
        QStringList uuids;
        for (const photolibrary::AlbumRecord &child : children ? *children : QList<photolibrary::AlbumRecord>())
          if (child.kind == kAlbumKind || child.kind == kFolderKind)
            uuids.append(child.uuid + (child.isTrashed() ? QStringLiteral("(trashed)") : QString()));
        state.children.insert(album.uuid, uuids);
      }
    }
    QSet<QString> titled;
    // Finds the assets that have a non-null title row. The asset record's title alone cannot tell
    // an absent title from an empty one.
    auto statement = library.database().prepare(
        QStringLiteral("SELECT a.ZUUID FROM ZASSET a JOIN ZADDITIONALASSETATTRIBUTES b ON b.ZASSET = a.Z_PK "
                       "WHERE b.ZTITLE IS NOT NULL"));
    EXPECT_OK(statement);
    if (statement) {
      EXPECT_OK((*statement)->forEachRow([&] { titled.insert((*statement)->text(0)); }));
    }
    const auto assets = library.assets();
    EXPECT_OK(assets);
    for (const photolibrary::AssetRecord &asset : assets ? *assets : QList<photolibrary::AssetRecord>()) {
      PhotoState photo;
      // Assets outside the titled set keep a nullopt title, whatever asset.title holds.
      if (titled.contains(asset.uuid))
        photo.title = asset.title;
      photo.favourite = asset.favorite;
      photo.trashedState = asset.trashedState;
      photo.keywords = asset.keywords;
      state.photos.insert(asset.uuid, photo);
    }
    return state;
  }

  // Runs the operation: the library then is `before` changed by `expect`. Its undo brings back `before`, and the
  // undo's undo the changed library. `failure`, when given, is the start of the error the run ends with.
  void checkOperationAndUndo(const std::shared_ptr<RLOperation> &operation,
                             const std::function<void(LibraryState &)> &expect, const QString &failure = QString())
  {
    const LibraryState before = read();
    // An empty photo map means read() failed. Comparing two failed reads would otherwise pass.
    ASSERT_FALSE(before.photos.isEmpty());
    LibraryState expected = before;
    expect(expected);
    // The expectation must change something. Without this check, an operation that does nothing
    // would pass every comparison below.
    ASSERT_FALSE(expected == before) << "a case that changes nothing";
    // With a failure prefix, the run is expected to throw after part of its work is done. `expect`
    // then describes only the part that landed, and the undo must still restore `before`.
    runExpecting(operation, failure);
    const LibraryState after = read();
    EXPECT_TRUE(after == expected) << qPrintable(difference(expected, after));

    // These fatal assertions return only from this helper. In a loop of cases the caller goes on
    // to the next case.
    const auto *undoable = dynamic_cast<const RLUndoableOperation *>(operation.get());
    ASSERT_TRUE(undoable && undoable->undoOperation());
    const std::shared_ptr<RLOperation> undo = undoable->undoOperation();
    runExpecting(undo, QString());
    const LibraryState undone = read();
    EXPECT_TRUE(undone == before) << qPrintable(difference(before, undone));

    // The undo must itself be undoable. Its undo is the redo, which must bring back exactly the
    // changed state.
    const auto *redoable = dynamic_cast<const RLUndoableOperation *>(undo.get());
    ASSERT_TRUE(redoable && redoable->undoOperation());
    runExpecting(redoable->undoOperation(), QString());
    const LibraryState redone = read();
    EXPECT_TRUE(redone == expected) << qPrintable(difference(expected, redone));
  }

  // An empty `failure` means the run must succeed. A non-empty one must be a prefix of the thrown
  // error's localized description. Exceptions other than RLErrorException are not caught here.
  static void runExpecting(const std::shared_ptr<RLOperation> &operation, const QString &failure)
  {
    try {
      operation->runOperation();
      // Reached only when runOperation() returns normally.
      EXPECT_TRUE(failure.isEmpty()) << "succeeded, expected " << qPrintable(failure);
    } catch (const RLErrorException &exception) {
      const QString text = exception.error().localizedDescription();
      // With an empty `failure`, any thrown RLErrorException fails this check and its text is
      // printed.
      EXPECT_TRUE(!failure.isEmpty() && text.startsWith(failure)) << qPrintable(text);
    }
  }
};

// A value map for one library only, keyed by its descriptor.
KLBatchEditValueMaps valueMaps(const KLLibraryDescriptor &descriptor, KLBatchEditValueMap values)
{
  return {{descriptor, std::move(values)}};
}

// A collection's entry among its folder's children once it is in the trash.
void trash(QStringList &children, const QString &uuid)
{
  // Example: {"X", "Y"} with "Y" becomes {"X", "Y(trashed)"}. A uuid not in the list fails the
  // assertion, which returns from this function and leaves the list unchanged.
  const qsizetype at = children.indexOf(uuid);
  ASSERT_GE(at, 0) << qPrintable(uuid);
  children[at] = uuid + QStringLiteral("(trashed)");
}

} // namespace

TEST_F(KLChangeOperationsLibraryTest, AlbumMembershipChangesAndTheirUndoTouchOnlyWhatTheyChanged)
{
  // `removed` is checked only for removal cases. For additions it stays default-constructed.
  struct Case
  {
    const char *name;
    bool add;
    QString album;
    QStringList photos;
    std::function<void(LibraryState &)> expect;
    KLAssetCount removed;
  };
  const QList<Case> cases{
      // The undo must not take out the photo the album held before.
      {"add photos of which one is a member already",
       true,
       kPumpkinFarm,
       {kFoundOne, kTulips, kUntitled},
       [](LibraryState &s) {
         // kFoundOne is a member already, so only the other two are appended, in the order given,
         // after the existing members.
         s.members[kPumpkinFarm] += {kTulips, kUntitled};
       },
       {}},
      {"add one photo named twice",
       true,
       kEmptyAlbum,
       {kTulips, kTulips},
       [](LibraryState &s) { s.members[kEmptyAlbum] = {kTulips}; },
       {}},
      // Only the member is taken out and counted; the undo puts it back at its place, not at the end.
      {"remove a member and a photo the album never held",
       false,
       kPumpkinFarm,
       {kCarry, kTulips},
       [](LibraryState &s) { s.members[kPumpkinFarm].removeAll(kCarry); },
       KLAssetCount::photos(1)},
      {"remove every member but the last, in another order",
       false,
       kRaw,
       {QStringLiteral("8E1D7BC9-9321-44F9-8CFB-4083F6B9232A"), kUntitled2, kUntitled},
       [](LibraryState &s) { s.members[kRaw] = {QStringLiteral("4D521201-92AC-43E5-8F7C-59BC41C37A96")}; },
       KLAssetCount::photos(3)},
  };
  // Each case gets a fresh copy, so no case sees another's changes or its undo.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    freshCopy();
    if (c.add) {
      checkOperationAndUndo(
          std::make_shared<KLAddPhotosToAlbumOperation>(descriptor, c.photos, c.album, QStringLiteral("Album")),
          c.expect);
    } else {
      auto remove =
          std::make_shared<KLRemovePhotosFromAlbumOperation>(descriptor, c.album, c.photos, QStringLiteral("Album"));
      checkOperationAndUndo(remove, c.expect);
      // The count belongs to the original operation, and its value must be the same after its undo
      // and redo have run.
      EXPECT_EQ(EXPECT_VALUE(remove->result()), c.removed);
    }
  }
}

TEST_F(KLChangeOperationsLibraryTest, AlbumMembershipFailuresChangeNothing)
{
  // All four runs below are compared against this single read at the end.
  const LibraryState before = read();
  auto missingPhoto = std::make_shared<KLAddPhotosToAlbumOperation>(descriptor, QStringList{kTulips, kNotInLibrary},
                                                                    kEmptyAlbum, QStringLiteral("Empty"));
  // The expected text quotes the missing uuid inside brackets. Only a prefix of the error is
  // matched.
  runExpecting(missingPhoto, QStringLiteral("Could not fetch asset uuids [\"%1\"]").arg(kNotInLibrary));
  // The failed add leaves no undo operation.
  EXPECT_FALSE(missingPhoto->undoOperation());
  auto missingAlbum = std::make_shared<KLAddPhotosToAlbumOperation>(descriptor, QStringList{kTulips}, kNotInLibrary,
                                                                    QStringLiteral("Gone"));
  runExpecting(missingAlbum, QStringLiteral("Asset collection not found for uuid ") + kNotInLibrary);
  auto removeFromMissing =
      std::make_shared<KLRemovePhotosFromAlbumOperation>(descriptor, kNotInLibrary, QStringList{kTulips}, QString());
  runExpecting(removeFromMissing, QStringLiteral("Could not find album to remove photos ") + kNotInLibrary);
  // Photos none of which the album holds: nothing to do and nothing to undo.
  auto removeNonMembers = std::make_shared<KLRemovePhotosFromAlbumOperation>(
      descriptor, kPumpkinFarm, QStringList{kTulips, kNotInLibrary}, QString());
  // Removing photos that are not members, including one missing from the library, succeeds rather
  // than failing.
  runExpecting(removeNonMembers, QString());
  EXPECT_EQ(EXPECT_VALUE(removeNonMembers->result()), KLAssetCount::zero());
  EXPECT_FALSE(removeNonMembers->undoOperation());
  const LibraryState after = read();
  // Three failures and one no-op together must leave the library exactly as it was read.
  EXPECT_TRUE(after == before) << qPrintable(difference(before, after));
}

TEST_F(KLChangeOperationsLibraryTest, MovingAlbumsAndFoldersAndTheUndo)
{
  // The albums and folders of the top level, in order.
  const QString paris = QStringLiteral("3ABA0FAD-470D-41D7-BDA9-C46D2662AC04");
  const QString sponsion = QStringLiteral("8A3F182E-20D4-4C30-AFFD-9BD7CEC01C75");
  const QString twin = QStringLiteral("EA8E27F6-2A49-44B0-BC77-2A2BC23C21BF");
  const QString pumpkinFolder = QStringLiteral("D2F1A448-A5EC-45B1-A8D3-A0E12B64BAE6");
  const QString subFolder1 = QStringLiteral("CB051A4C-2CB7-4B90-B59B-08CC4D0C2823");
  // The fixture's top-level order. Each case asserts it after freshCopy() before moving anything.
  const QStringList topLevel{paris,      sponsion, twin,     kEmptyAlbum,   kTestAlbum2,
                             kTestAlbum, kFolder1, kFolder2, pumpkinFolder, kPumpkinFarm};
  // Drags name albums and folders by their local identifiers.
  const auto local = [&](const QString &uuid) {
    const bool isFolder = uuid == kFolder1 || uuid == kFolder2 || uuid == kSubFolder2;
    return uuid + (isFolder ? QStringLiteral("/L0/020") : QStringLiteral("/L0/040"));
  };
  // An empty parent gives a location with no parent. The top-level constant is passed unchanged,
  // and any other parent is turned into its local identifier.
  const auto in = [&](const QString &parent, const QString &album) {
    if (parent.isEmpty())
      return KLCollectionLocation{std::nullopt, local(album)};
    return KLCollectionLocation{parent == KLUUIDTopLevelAlbums ? parent : local(parent), local(album)};
  };
  // Builds an expectation that replaces the whole top-level child list.
  const auto topLevelWith = [&](const QStringList &uuids) {
    return [uuids](LibraryState &s) { s.children[kRoot] = uuids; };
  };
  // A nullopt index appends after the last child. An empty shownAtTopLevel leaves the operation's
  // album-type lookup untouched.
  struct Case
  {
    const char *name;
    QList<KLCollectionLocation> drag;
    QString destination;
    std::optional<qint64> index;
    std::function<void(LibraryState &)> expect;
    KLAlbumTypeFactsLookup shownAtTopLevel = {};
  };
  // Worked example for the first case: paris sits at 0 and kPumpkinFarm at 9. Index 2 names the
  // slot before twin in the list before the move. Both albums land between sponsion and twin, with
  // paris first because paris comes first in the folder, even though kPumpkinFarm was dragged
  // first.
  const QList<Case> cases{
      // The dragged albums keep the folder's order, whatever the drag order.
      {"two albums of the top level, from both ends, to position 2",
       {in(KLUUIDTopLevelAlbums, kPumpkinFarm), in(KLUUIDTopLevelAlbums, paris)},
       KLUUIDTopLevelAlbums,
       2,
       topLevelWith({sponsion, paris, kPumpkinFarm, twin, kEmptyAlbum, kTestAlbum2, kTestAlbum, kFolder1, kFolder2,
                     pumpkinFolder})},
      {"albums of two other folders to the start of a folder, the top level as one of them",
       {in(kFolder2, kRaw), in(QString(), kEmptyAlbum)},
       kSubFolder2,
       0,
       [&](LibraryState &s) {
         // kRaw was the only child of kFolder2, so kFolder2 is left empty. kEmptyAlbum, found
         // through a location with no parent, leaves the top level.
         s.children[kSubFolder2] = {kRaw, kEmptyAlbum, kAlbumInFolder};
         s.children[kFolder2] = {};
         s.children[kRoot].removeAll(kEmptyAlbum);
       }},
      {"an album of a folder and one of the destination, after the last child",
       {in(kSubFolder2, kAlbumInFolder), in(KLUUIDTopLevelAlbums, kTestAlbum)},
       KLUUIDTopLevelAlbums,
       std::nullopt,
       [&](LibraryState &s) {
         // kTestAlbum leaves its place and both albums go to the end, kAlbumInFolder first as
         // dragged. kSubFolder2 is left with no child.
         s.children[kRoot] = {paris,    sponsion,      twin,         kEmptyAlbum,    kTestAlbum2, kFolder1,
                              kFolder2, pumpkinFolder, kPumpkinFarm, kAlbumInFolder, kTestAlbum};
         s.children[kSubFolder2] = {};
       }},
      {"a folder with its album to the start of the top level",
       {in(kFolder1, kSubFolder2)},
       KLUUIDTopLevelAlbums,
       0,
       [&](LibraryState &s) {
         // Only the parent lists change. kSubFolder2's own entry still lists kAlbumInFolder,
         // because children is keyed by folder rather than by where the folder sits.
         s.children[kRoot].prepend(kSubFolder2);
         s.children[kFolder1] = {subFolder1};
       }},
      // The album list does not show the first two albums: its position 1 is the framework's 3.
      {"to a position of the album list that hides some albums",
       {in(KLUUIDTopLevelAlbums, kPumpkinFarm)},
       KLUUIDTopLevelAlbums,
       1,
       topLevelWith({paris, sponsion, twin, kPumpkinFarm, kEmptyAlbum, kTestAlbum2, kTestAlbum, kFolder1, kFolder2,
                     pumpkinFolder}),
       [&](const PHCollection &collection) -> std::optional<KLCollectionAlbumTypeFacts> {
         // Takes the part of the local identifier before the first '/' as the uuid, as local()
         // built it. A nullopt result marks paris and sponsion as hidden; any other collection
         // gets empty facts.
         const QString uuid = collection.localIdentifier().section(QLatin1Char('/'), 0, 0);
         if (uuid == paris || uuid == sponsion)
           return std::nullopt;
         return KLCollectionAlbumTypeFacts{};
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    freshCopy();
    const QStringList found = read().children.value(kRoot);
    // Fails loudly if the copy's top level is not the assumed order, rather than through a
    // confusing expectation.
    ASSERT_TRUE(found == topLevel) << qPrintable(found.join(QLatin1Char(' ')));
    // A destination folder is named by its local identifier, but the top-level constant is passed
    // as is.
    auto move = std::make_shared<KLMoveAlbumsOperation>(
        descriptor, c.drag, c.destination == KLUUIDTopLevelAlbums ? c.destination : local(c.destination), c.index);
    // Only the last case supplies a lookup. The others run without setAlbumTypeInfo.
    if (c.shownAtTopLevel)
      move->setAlbumTypeInfo(c.shownAtTopLevel);
    checkOperationAndUndo(move, c.expect);
  }

  // An undo after the folder changed puts back the albums it moved, wherever they are now, not the albums that now
  // sit at the old positions.
  {
    freshCopy();
    auto move = std::make_shared<KLMoveAlbumsOperation>(
        descriptor,
        QList<KLCollectionLocation>{in(KLUUIDTopLevelAlbums, kPumpkinFarm), in(KLUUIDTopLevelAlbums, paris)},
        KLUUIDTopLevelAlbums, 2);
    // After this move the top level is sponsion, paris, kPumpkinFarm, twin, … pumpkinFolder.
    runExpecting(move, QString());
    // Moving kFolder2 to the front gives kFolder2, sponsion, paris, kPumpkinFarm, twin, …,
    // kFolder1, pumpkinFolder.
    runExpecting(
        std::make_shared<KLMoveAlbumsOperation>(
            descriptor, QList<KLCollectionLocation>{in(KLUUIDTopLevelAlbums, kFolder2)}, KLUUIDTopLevelAlbums, 0),
        QString());
    ASSERT_TRUE(move->undoOperation());
    runExpecting(move->undoOperation(), QString());
    const QStringList undone = read().children.value(kRoot);
    // The undo moves only paris back to the front and kPumpkinFarm back to the end. kFolder2 keeps
    // its new place just after paris, and nothing that filled the old slots moves.
    const QStringList expected{paris,       kFolder2,   sponsion, twin,          kEmptyAlbum,
                               kTestAlbum2, kTestAlbum, kFolder1, pumpkinFolder, kPumpkinFarm};
    EXPECT_TRUE(undone == expected) << qPrintable(undone.join(QLatin1Char(' ')));
  }

  // An album that is no longer where the drag found it fails before anything moves.
  freshCopy();
  const LibraryState before = read();
  // kAlbumInFolder is named under kFolder2, but the top-level copy holds it under kSubFolder2. The
  // valid first location must not be moved either.
  auto stale = std::make_shared<KLMoveAlbumsOperation>(
      descriptor, QList<KLCollectionLocation>{in(KLUUIDTopLevelAlbums, kTestAlbum), in(kFolder2, kAlbumInFolder)},
      KLUUIDTopLevelAlbums, 0);
  runExpecting(stale, QStringLiteral("Couldn't find index of source collection in parent "));
  // A move that fails its checks leaves no undo.
  EXPECT_FALSE(stale->undoOperation());
  const LibraryState after = read();
  EXPECT_TRUE(after == before) << qPrintable(difference(before, after));
}

TEST_F(KLChangeOperationsLibraryTest, BatchEditsOfTitlesFavouritesAndKeywordsAndTheirUndo)
{
  struct Case
  {
    const char *name;
    // A factory, so one case table can cover all three operation types.
    std::function<std::shared_ptr<KLPhotoKitBatchEditOperation>(KLBatchEditOperationInput)> make;
    KLBatchEditValueMap values;
    // Written to the batch-size default before each case. The first case uses 2 with three values,
    // so its writes span more than one batch.
    qint64 batchSize;
    std::function<void(LibraryState &)> expect;
    // The uuids expected back from skippedAssetUuids(). Both lists are sorted before comparing, so
    // their order does not matter.
    QStringList skipped;
  };
  // Each factory takes the input by value and moves it into the operation.
  const auto titles = [](KLBatchEditOperationInput input) {
    return std::make_shared<KLBatchEditTitlesOperation>(std::move(input));
  };
  const auto favourites = [](KLBatchEditOperationInput input) {
    return std::make_shared<KLBatchEditFavoriteOperation>(std::move(input));
  };
  const auto keywords = [](KLBatchEditOperationInput input) {
    return std::make_shared<KLBatchEditKeywordsOperation>(std::move(input));
  };
  const QList<Case> cases{
      // The undo gives the untitled photos back no title, not an empty one.
      {"titles in batches of two, two photos without a title",
       titles,
       {{kFoundOne, QStringLiteral("One")}, {kUntitled, QStringLiteral("Two")}, {kUntitled2, QStringLiteral("Three")}},
       2,
       [](LibraryState &s) {
         // kFoundOne's title is replaced. kUntitled and kUntitled2 go from no title to a title,
         // and the undo must give them back nullopt.
         s.photos[kFoundOne].title = QStringLiteral("One");
         s.photos[kUntitled].title = QStringLiteral("Two");
         s.photos[kUntitled2].title = QStringLiteral("Three");
       },
       {}},
      // A photo the library does not have and a value of the wrong kind are skipped, counted and reported; the others
      // are written and undone.
      {"titles with a missing photo and a wrong value",
       titles,
       {{kUntitled, QStringLiteral("Two")}, {kNotInLibrary, QStringLiteral("Gone")}, {kTulips, true}},
       0,
       [](LibraryState &s) { s.photos[kUntitled].title = QStringLiteral("Two"); },
       {kNotInLibrary, kTulips}},
      {"favourites on and off, one per batch",
       favourites,
       {{kFavourite, false}, {kTulips, true}},
       1,
       [](LibraryState &s) {
         // kFavourite goes from favourite to not, and kTulips the other way. With a batch size of
         // 1 each change is a batch of its own.
         s.photos[kFavourite].favourite = false;
         s.photos[kTulips].favourite = true;
       },
       {}},
      {"keywords with a repeated keyword, and none",
       keywords,
       {{kTulips, QStringList{QStringLiteral("zebra"), QStringLiteral("apple"), QStringLiteral("zebra")}},
        {kFoundOne, QStringList()}},
       0,
       [](LibraryState &s) {
         // The duplicate "zebra" collapses, and read state keeps keywords sorted, so the order
         // written does not matter. An empty list clears kFoundOne's keywords.
         s.photos[kTulips].keywords = {QStringLiteral("apple"), QStringLiteral("zebra")};
         s.photos[kFoundOne].keywords = {};
       },
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    freshCopy();
    // Set per case and overwritten by the next. TearDown removes it after the test.
    RLUserDefaults::standardUserDefaults().setIntegerForKey(KLBatchEditBatchSizeDefaultsKey, c.batchSize);
    auto operation = c.make(valueMaps(descriptor, c.values));
    // Example: two skipped uuids give the prefix "2 photos could not be changed". The run throws
    // that error after writing the other values, which the undo must still revert.
    checkOperationAndUndo(operation, c.expect,
                          c.skipped.isEmpty() ? QString()
                                              : QStringLiteral("%1 photos could not be changed").arg(c.skipped.size()));
    // Read after the undo and redo have run on other objects. The list belongs to the original
    // operation.
    QStringList skipped = operation->skippedAssetUuids();
    skipped.sort();
    QStringList expectedSkipped = c.skipped;
    expectedSkipped.sort();
    EXPECT_EQ(skipped, expectedSkipped);
  }
}

TEST_F(KLChangeOperationsLibraryTest, DeletingAlbumsAndFoldersAndTheUndo)
{
  struct Case
  {
    const char *name;
    QStringList folders;
    QStringList albums;
    std::function<void(LibraryState &)> expect;
    // Transactions per run. The counts in the table are 1 when only folders or only albums are
    // given and 2 when both are.
    int transactions;
  };
  const QList<Case> cases{
      {"albums only",
       {},
       {kTestAlbum, kEmptyAlbum},
       [](LibraryState &s) {
         trash(s.children[kRoot], kTestAlbum);
         trash(s.children[kRoot], kEmptyAlbum);
       },
       1},
      {"a folder only", {kFolder1}, {}, [](LibraryState &s) { trash(s.children[kRoot], kFolder1); }, 1},
      // An identifier the library does not have is passed over.
      {"a folder, an album in another folder and a missing album",
       {kFolder2},
       {kAlbumInFolder, kNotInLibrary},
       [](LibraryState &s) {
         // kFolder2 goes to the trash as a whole. Its own entry in children is unchanged, because
         // only the parent's list marks it.
         trash(s.children[kRoot], kFolder2);
         trash(s.children[kSubFolder2], kAlbumInFolder);
       },
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    freshCopy();
    // Created after freshCopy(), so it counts only the delete, the undo and the redo on this copy.
    const test::TransactionWatch watch(path);
    checkOperationAndUndo(std::make_shared<KLDeleteAlbumsOperation>(descriptor, c.folders, c.albums), c.expect);
    // The delete, its undo and the redo each take the same number of transactions.
    EXPECT_EQ(watch.count(), 3 * c.transactions);
  }
}

TEST_F(KLChangeOperationsLibraryTest, AlbumDeletionsThatFindNothingOrFailPartWay)
{
  // Compared once after the two no-op runs below.
  const LibraryState before = read();
  // Nothing found: no change, nothing to undo.
  auto missing = std::make_shared<KLDeleteAlbumsOperation>(descriptor, QStringList(), QStringList{kNotInLibrary});
  runExpecting(missing, QString());
  // A delete that finds none of its collections leaves no undo.
  EXPECT_FALSE(missing->undoOperation());
  // An undelete of nothing still holds its redo, a delete of nothing.
  auto nothing = std::make_shared<KLUndeleteAlbumsOperation>(descriptor, QList<PHAssetCollectionPtr>(),
                                                             QList<PHCollectionListPtr>());
  runExpecting(nothing, QString());
  // The undo of an undelete is a delete. The cast fails if it is any other type.
  const auto redo = std::dynamic_pointer_cast<KLDeleteAlbumsOperation>(nothing->undoOperation());
  ASSERT_TRUE(redo);
  // The redo carries the same empty lists as the undelete.
  EXPECT_TRUE(redo->collectionListUuids().isEmpty() && redo->assetCollectionUuids().isEmpty());
  const LibraryState unchanged = read();
  EXPECT_TRUE(unchanged == before) << qPrintable(difference(before, unchanged));

  // The albums' transaction fails after the folders went to the trash: the folders can still be brought back.
  {
    // Per the failure this test expects, the second transaction on this path fails with "Injected
    // failure": the folders' transaction is the first and goes through. The watch lives until the
    // block ends, covering the undo and the redo as well.
    const test::TransactionWatch failing(path, 2);
    // Only kFolder1 is expected in the trash. kPumpkinFarm's transaction failed before it moved,
    // and the undo must restore kFolder1 alone.
    checkOperationAndUndo(
        std::make_shared<KLDeleteAlbumsOperation>(descriptor, QStringList{kFolder1}, QStringList{kPumpkinFarm}),
        [](LibraryState &s) { trash(s.children[kRoot], kFolder1); }, QStringLiteral("Injected failure"));
  }
  // Likewise the albums an undelete brought back before its folders' transaction failed.
  freshCopy();
  // Runs with no watch, so both folder and album are in the trash before the undelete.
  auto remove = std::make_shared<KLDeleteAlbumsOperation>(descriptor, QStringList{kFolder1}, QStringList{kPumpkinFarm});
  runExpecting(remove, QString());
  // Created after the delete, so its count starts with the undelete. The undelete's second
  // transaction, for the folders, is the one that fails.
  const test::TransactionWatch failing(path, 2);
  // Here `before` is the state after the delete. The undelete is expected to bring back only
  // kPumpkinFarm, its undo trashes it again, and its redo restores it again.
  checkOperationAndUndo(
      remove->undoOperation(),
      [](LibraryState &s) {
        // kPumpkinFarm's entry is currently marked as trashed, so the lookup uses the suffixed
        // name and then writes back the bare uuid.
        const qsizetype at = s.children[kRoot].indexOf(kPumpkinFarm + QStringLiteral("(trashed)"));
        ASSERT_GE(at, 0);
        s.children[kRoot][at] = kPumpkinFarm;
      },
      QStringLiteral("Injected failure"));
}

TEST(KLDeleteAlbumsOperationTests, CollectionsBelowAFolderOfTheListGoWithIt)
{
  // A fake store, so no library on disk is involved. Only the order and nesting of the collections
  // matter.
  auto store = fake::FakeLibraryStore::make(QStringLiteral("LIB"));
  const auto folder = store->addFolder(QStringLiteral("F"), QStringLiteral("Folder"));
  const auto inner = store->addFolder(QStringLiteral("G"), QStringLiteral("Inner"), QStringLiteral("F"));
  const auto album = store->addAlbum(QStringLiteral("A"), QStringLiteral("Album"), {}, QStringLiteral("F"));
  const auto other = store->addAlbum(QStringLiteral("B"), QStringLiteral("Other"), {});
  struct Case
  {
    const char *name;
    std::vector<KLCollectionPtr> collections;
    QStringList folders;
    QStringList albums;
  };
  // Only a collection met after a folder it sits in is dropped. In the second case A comes before
  // F and stays in the album list; in the third, G follows F and goes, while B is kept.
  const QList<Case> cases{
      {"a folder, then an album in it", {folder, album}, {"F"}, {}},
      {"an album, then its folder", {album, folder}, {"F"}, {"A"}},
      {"a folder, then a folder below it, then an album elsewhere", {folder, inner, other}, {"F"}, {"B"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto operation = EXPECT_VALUE(KLDeleteAlbumsOperation::withCollections(c.collections));
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->collectionListUuids(), c.folders);
    EXPECT_EQ(operation->assetCollectionUuids(), c.albums);
    // The operation takes its library from the collections' store.
    EXPECT_EQ(operation->libraryDescriptor(), store->libraryDescriptor());
  }
  // An empty list gives an error rather than an operation.
  const auto empty = KLDeleteAlbumsOperation::withCollections({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().localizedDescription(), QStringLiteral("Tried to delete empty list of collections"));
}

TEST_F(KLChangeOperationsLibraryTest, TrashingPhotosInBatchesCountsWhatWentToTheTrash)
{
  const QString alreadyTrashed = QStringLiteral("71E3E212-00EB-430D-8A63-5E294B268554");
  // Five uuids: three that can go to the trash, one already in the trash and one the library does
  // not have.
  const QStringList uuids{kTulips, kUntitled, alreadyTrashed, kNotInLibrary, kFavourite};
  const QStringList trashedNow{kTulips, kUntitled, kFavourite};
  struct Case
  {
    const char *name;
    std::optional<qint64> batchSize;
    QStringList uuids;
    int transactions;
  };
  // A missing, zero or negative size gives one transaction. Size 2 gives 3, matching five uuids
  // split as 2+2+1. An empty list still takes one transaction.
  const QList<Case> cases{
      {"no batch size", std::nullopt, uuids, 1},
      {"batch size 0", 0, uuids, 1},
      {"negative batch size", -3, uuids, 1},
      {"batches of two", 2, uuids, 3},
      {"nothing to trash, in batches of two", 2, {}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    freshCopy();
    // Sets the size or removes the key for each case, so no size carries over from the previous
    // case.
    if (c.batchSize)
      RLUserDefaults::standardUserDefaults().setIntegerForKey(KLTrashDuplicatesBatchSizeDefaultsKey, *c.batchSize);
    else
      RLUserDefaults::standardUserDefaults().removeObjectForKey(KLTrashDuplicatesBatchSizeDefaultsKey);
    LibraryState expected = read();
    // With no uuids nothing is expected to change, so every count below must be zero.
    const QStringList trashed = c.uuids.isEmpty() ? QStringList() : trashedNow;
    for (const QString &uuid : trashed)
      expected.photos[uuid].trashedState = 1;

    // Created after the read, so it counts only the trash operation's transactions.
    const test::TransactionWatch watch(path);
    auto operation = std::make_shared<KLTrashPhotosOperation>(descriptor, c.uuids);
    const auto stats = std::make_shared<KLTransferStats>();
    operation->setTransferStats(stats);
    runExpecting(operation, QString());
    EXPECT_EQ(watch.count(), c.transactions);
    EXPECT_EQ(EXPECT_VALUE(operation->result()), KLAssetCount::photos(trashed.size()));
    // Neither the photo in the trash already nor the missing one is counted or handed back.
    EXPECT_EQ(stats->count(KLTransferStatKeyPhotosMovedToTrash), trashed.size());
    QStringList handed;
    // A missing list is treated as empty. The local identifier's part before the first '/' is
    // taken as the uuid.
    for (const PHAssetPtr &asset : operation->deletedAssets().value_or(QList<PHAssetPtr>()))
      handed.append(asset->localIdentifier().section(QLatin1Char('/'), 0, 0));
    handed.sort();
    QStringList sorted = trashed;
    sorted.sort();
    EXPECT_EQ(handed, sorted);
    const LibraryState after = read();
    EXPECT_TRUE(after == expected) << qPrintable(difference(expected, after));
  }

  // A failing second batch: the first batch's photo is trashed, counted and handed back; the rest is untouched.
  freshCopy();
  // With a batch size of 1, each of the three photos is its own batch.
  RLUserDefaults::standardUserDefaults().setIntegerForKey(KLTrashDuplicatesBatchSizeDefaultsKey, 1);
  LibraryState expected = read();
  expected.photos[kTulips].trashedState = 1;
  // The second batch's transaction fails, so kTulips from the first batch goes to the trash and
  // kUntitled and kFavourite stay.
  const test::TransactionWatch failing(path, 2);
  auto operation = std::make_shared<KLTrashPhotosOperation>(descriptor, QStringList{kTulips, kUntitled, kFavourite});
  const auto stats = std::make_shared<KLTransferStats>();
  operation->setTransferStats(stats);
  runExpecting(operation, QStringLiteral("Injected failure"));
  EXPECT_EQ(stats->count(KLTransferStatKeyPhotosMovedToTrash), 1);
  ASSERT_TRUE(operation->deletedAssets());
  ASSERT_EQ(operation->deletedAssets()->size(), 1);
  EXPECT_TRUE(operation->deletedAssets()->front()->localIdentifier().startsWith(kTulips));
  const LibraryState after = read();
  EXPECT_TRUE(after == expected) << qPrintable(difference(expected, after));
}

// Two copies of the fixture as two libraries; "a" is handled before "b".
class KLUserDeletePhotosTest : public KLChangeOperationsLibraryTest
{
protected:
  // Stops early when the base setup skipped the test or failed fatally, leaving the second copy
  // unset.
  void SetUp() override
  {
    KLChangeOperationsLibraryTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    // Held as a member so the second copy lives as long as the fixture.
    secondDir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(secondDir->isValid());
    secondPath = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), *secondDir);
    ASSERT_FALSE(secondPath.isEmpty());
    secondLibrary = PHPhotoLibrary::initWithPhotoLibraryURL(secondPath);
    // Replaces the base's descriptor with one named "a" for the first copy, alongside "b" for the
    // second.
    descriptor = KLLibraryDescriptor(QStringLiteral("a"), QUrl::fromLocalFile(path), QStringLiteral("A"));
    second = KLLibraryDescriptor(QStringLiteral("b"), QUrl::fromLocalFile(secondPath), QStringLiteral("B"));
  }

  struct BothStates
  {
    LibraryState a;
    LibraryState b;
    friend bool operator==(const BothStates &, const BothStates &) = default;
  };
  // Reads both copies through the format layer.
  BothStates readBoth() const { return {read(path), read(secondPath)}; }
  // Prints each library's differences under its own label.
  static QString differences(const BothStates &x, const BothStates &y)
  {
    return QStringLiteral("a: ") + difference(x.a, y.a) + QStringLiteral("\nb: ") + difference(x.b, y.b);
  }

  std::unique_ptr<QTemporaryDir> secondDir;
  QString secondPath;
  std::shared_ptr<PHPhotoLibrary> secondLibrary;
  // Empty until SetUp fills it.
  KLLibraryDescriptor second{QString(), QUrl(), QString()};
};

TEST_F(KLUserDeletePhotosTest, ADeletionAcrossLibrariesTheUndoAndTheRedo)
{
  const QString alreadyTrashed = QStringLiteral("71E3E212-00EB-430D-8A63-5E294B268554");
  const BothStates before = readBoth();
  BothStates expected = before;
  // kTulips and kUntitled are in library a and kFavourite is in b. The photo already in the trash
  // keeps its state.
  expected.a.photos[kTulips].trashedState = 1;
  expected.a.photos[kUntitled].trashedState = 1;
  expected.b.photos[kFavourite].trashedState = 1;

  // A selection of a view whose assets come from both libraries; the photo in the trash already stays there after
  // the undo.
  auto storeA =
      std::make_shared<fake::FakeLibraryStore>(descriptor, fake::fakeVersionInfo(), KLAssetCachePolicy::strong);
  auto storeB = std::make_shared<fake::FakeLibraryStore>(second, fake::fakeVersionInfo(), KLAssetCachePolicy::strong);
  for (const QString &uuid : {kTulips, kUntitled, alreadyTrashed})
    storeA->addAsset({.uuid = uuid, .filename = uuid + QStringLiteral(".jpeg")});
  storeB->addAsset({.uuid = kFavourite, .filename = QStringLiteral("favourite.jpeg")});
  // The selection lists b's photo first and mixes in a's photo that is already in the trash.
  const KLAssetSelection selection =
      KLAssetSelection::withAssets({storeB->fetchAsset(kFavourite, false), storeA->fetchAsset(kTulips, false),
                                    storeA->fetchAsset(alreadyTrashed, false), storeA->fetchAsset(kUntitled, false)});

  auto deletion = std::make_shared<KLUserDeletePhotosOperation>(selection);
  runExpecting(deletion, QString());
  // Three photos are counted, because the one already in the trash is not.
  EXPECT_EQ(EXPECT_VALUE(deletion->result()), KLAssetCount::photos(3));
  // The progress text counts all four selected photos, including the one already in the trash.
  EXPECT_EQ(deletion->topLevelProgress()->localizedDescription(), QStringLiteral("Deleting 4 photos…"));
  const BothStates deleted = readBoth();
  EXPECT_TRUE(deleted == expected) << qPrintable(differences(expected, deleted));

  const auto undo = deletion->undoOperation();
  ASSERT_TRUE(undo);
  runExpecting(undo, QString());
  const BothStates undone = readBoth();
  EXPECT_TRUE(undone == before) << qPrintable(differences(before, undone));

  // A failed reference cast throws std::bad_cast rather than giving null.
  const auto redo = dynamic_cast<const RLUndoableOperation &>(*undo).undoOperation();
  ASSERT_TRUE(redo);
  runExpecting(redo, QString());
  const BothStates redone = readBoth();
  EXPECT_TRUE(redone == expected) << qPrintable(differences(expected, redone));
}

TEST_F(KLUserDeletePhotosTest, ADeletionFailingInItsSecondLibraryCanBeUndoneInTheFirst)
{
  const BothStates before = readBoth();
  BothStates expected = before;
  expected.a.photos[kTulips].trashedState = 1;

  // Fails the first transaction on the second copy, so b's part throws after a's part is done.
  const test::TransactionWatch failing(secondPath, 1);
  auto deletion = std::make_shared<KLUserDeletePhotosOperation>(
      KLAssetUuidsByLibrary{{descriptor, {kTulips}}, {second, {kFavourite}}});
  // Read before the run starts.
  EXPECT_EQ(deletion->localizedStatusMessage(), QStringLiteral("Deleting photos…"));
  runExpecting(deletion, QStringLiteral("Injected failure"));
  const BothStates deleted = readBoth();
  // Only a's kTulips is expected in the trash. kFavourite in b is unchanged.
  EXPECT_TRUE(deleted == expected) << qPrintable(differences(expected, deleted));

  const auto undo = deletion->undoOperation();
  ASSERT_TRUE(undo);
  runExpecting(undo, QString());
  const BothStates undone = readBoth();
  // The undo restores a's photo. b was never changed, so both match `before`.
  EXPECT_TRUE(undone == before) << qPrintable(differences(before, undone));
}
