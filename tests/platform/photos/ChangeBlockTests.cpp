// Change blocks apply all their requests in one transaction or none, with the exact index rules, and read back the
// same through a fresh library object.
#include "platform/photolibrary/LibraryJson.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PHTesting.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/platform/photos/PhotosTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <stdexcept>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::photos_test;

namespace {

// Fixture giving each test a fresh library bundle in a temporary directory, a PHPhotoLibrary over
// it, and fetch options bound to that library. Helpers create photos, fetch single objects by
// identifier and read album rows directly, so tests can compare what the framework shows with what
// storage holds.
class ChangeBlockTest : public ::testing::Test
{
protected:
  // Order matters: the bundle must exist before the library object opens it, and the options are
  // built only after the library reports no unavailability reason, since every helper fetch goes
  // through them.
  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    path = makeLibrary(dir.path(), QStringLiteral("Changes"));
    library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    ASSERT_FALSE(library->unavailabilityReason().has_value());
    options = PHFetchOptions(library);
  }

  // Writes a JPEG into the temporary directory whose EXIF original date is the given text with an
  // offset of +02:00, so the default 14:30:00 reads back as 12:30:00 UTC, and returns its path.
  // EXPECT rather than ASSERT is used because ASSERT cannot stand in a function that returns a
  // value.
  QString jpeg(const QString &name, const QString &date = QStringLiteral("2019:04:15 14:30:00"))
  {
    const QString file = dir.filePath(name);
    photolibrary::test::JpegSpec spec;
    spec.dateTimeOriginal = date;
    spec.offsetTimeOriginal = QStringLiteral("+02:00");
    EXPECT_TRUE(photolibrary::test::writeJpeg(file, spec));
    return file;
  }

  // New photos made in one block; their identifiers in order.
  QStringList addPhotos(int count)
  {
    QStringList files;
    for (int i = 0; i < count; ++i)
      files.append(jpeg(QStringLiteral("p%1-%2.jpg").arg(serial++).arg(i)));
    QStringList identifiers;
    // All creations share one block, so either every photo is added or none is; identifiers come
    // from the placeholders inside the block, before the assets themselves exist.
    auto done = library->performChangesAndWait([&] {
      for (const QString &file : files) {
        auto request = PHAssetCreationRequest::creationRequestForAsset();
        request->addResourceWithType(PHAssetResourceTypePhoto, file);
        identifiers.append(request->placeholderForCreatedAsset()->localIdentifier());
      }
    });
    // gtest builds the streamed message only when the expectation fails, so done.error() is read
    // only on failure.
    EXPECT_TRUE(done) << qPrintable(done.error().localizedDescription());
    return identifiers;
  }

  // These three helpers fetch through the fixture options and keep only the first result; tests
  // dereference it directly, so they assume the identifier exists.
  PHAssetCollectionPtr album(const QString &identifier)
  {
    return PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({identifier}, options).firstObject();
  }
  PHCollectionListPtr folder(const QString &identifier)
  {
    return PHCollectionList::fetchCollectionListsWithLocalIdentifiers({identifier}, options).firstObject();
  }
  // The root list's children are the albums and folders that sit in no folder, as the folder tests
  // below show.
  PHCollectionListPtr root()
  {
    return PHCollectionList::fetchRootAlbumCollectionListWithOptions(options).firstObject();
  }
  // Z_OPT and Z_FOK_PARENTFOLDER of collections, read directly.
  QList<qint64> rowVersions(const QStringList &identifiers)
  {
    // A separate connection, opened on each call, so the values reflect what was committed rather
    // than state held by the library object.
    auto direct = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    EXPECT_TRUE(direct);
    QList<qint64> out;
    if (!direct)
      return out;
    for (const QString &identifier : identifiers) {
      auto st = (*direct)->database().prepare(
          QStringLiteral("SELECT Z_OPT, Z_FOK_PARENTFOLDER FROM ZGENERICALBUM WHERE ZUUID = ?1"));
      EXPECT_TRUE(st);
      if (!st)
        return out;
      (*st)->bind(1, identifier.section(QLatin1Char('/'), 0, 0));
      const auto row = (*st)->step();
      EXPECT_TRUE(row && *row);
      // Two values per identifier, version then parent, so three albums give a list of six and one
      // list comparison checks both.
      out << (*st)->int64(0) << (*st)->int64(1);
      (*st)->reset();
    }
    return out;
  }
  // Wraps a fetch by identifiers into the object list that change requests take.
  PHObjectList assets(const QStringList &identifiers)
  {
    return PHObjects(PHAsset::fetchAssetsWithLocalIdentifiers(identifiers, options));
  }

  // Owns the bundle and the test JPEGs; members are destroyed in reverse order, so the directory
  // goes last, after the library and options.
  QTemporaryDir dir;
  QString path;
  std::shared_ptr<PHPhotoLibrary> library;
  PHFetchOptions options;
  // Only addPhotos uses this counter, for file names.
  int serial = 0;
};

// One block creates two assets, a folder and an album, fills the album through placeholders and
// places it in the folder; everything is then read back through a read-only library object and
// through the direct reader.
TEST_F(ChangeBlockTest, AlbumsFoldersAndAssetsMadeAndPlacedInOneBlockReadBackTheSame)
{
  const QString photoA = jpeg(QStringLiteral("a.jpg"));
  const QString photoB = jpeg(QStringLiteral("b.jpg"), QStringLiteral("2020:01:02 03:04:05"));
  QString albumId, folderId, assetA, assetB;
  auto done = library->performChangesAndWait([&] {
    auto createA = PHAssetCreationRequest::creationRequestForAsset();
    // The filename given here replaces the source's own name on read back; with false in the third
    // field the source file stays where it is, as checked below.
    createA->addResourceWithType(PHAssetResourceTypePhoto, photoA, {QStringLiteral("Holiday.jpg"), {}, false, 0});
    createA->setFavorite(true);
    createA->setTitle(QStringLiteral("Sea"));
    // The duplicate is deliberate: the read back expects each keyword once, in first-seen order.
    createA->setKeywordTitles({QStringLiteral("beach"), QStringLiteral("summer"), QStringLiteral("beach")});
    createA->setAssetDescription(QStringLiteral("A caption"));
    createA->setLocation(CLLocation{48.85, 2.35, 35.0});
    createA->setCreationDate(QDateTime(QDate(2021, 6, 1), QTime(10, 0), Qt::UTC));
    // Only the zone is given; the offset read back is derived from it at the creation date, 1 June
    // 2021, when Paris is on summer time, hence 7200 seconds.
    createA->setTimeZone(QTimeZone(QByteArrayLiteral("Europe/Paris")), std::nullopt);
    assetA = createA->placeholderForCreatedAsset()->localIdentifier();
    auto createB = PHAssetCreationRequest::creationRequestForAsset();
    // True in the third field is the given-away case: the source file is expected to be gone after
    // the commit. No filename is given, so B keeps its source's name.
    createB->addResourceWithType(PHAssetResourceTypePhoto, photoB, {QString(), QString(), true, 4});
    assetB = createB->placeholderForCreatedAsset()->localIdentifier();

    auto folderRequest =
        PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(QStringLiteral("Trips"));
    folderId = folderRequest->placeholderForCreatedCollectionList()->localIdentifier();
    auto albumRequest =
        PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("Paris"));
    albumId = albumRequest->placeholderForCreatedAssetCollection()->localIdentifier();
    // Placeholders stand for objects created in the same block; the album order follows this
    // array, B before A, not the order of creation.
    albumRequest->addAssets({createB->placeholderForCreatedAsset(), createA->placeholderForCreatedAsset()});
    // Index 0 inserts into the new, empty folder; the album then belongs to Trips, so the root
    // lists only Trips.
    folderRequest->insertChildCollections({albumRequest->placeholderForCreatedAssetCollection()}, RLIndexSet{0});
  });
  // The underlying error is printed too, to show the cause behind a general failure.
  ASSERT_TRUE(done) << qPrintable(done.error().localizedDescription())
                    << qPrintable(done.error().underlyingError().localizedDescription());
  // Only the suffixes are checked, as they depend on the kind of object; the leading part is
  // generated.
  EXPECT_TRUE(assetA.endsWith(QStringLiteral("/L0/001")));
  EXPECT_TRUE(albumId.endsWith(QStringLiteral("/L0/040")));
  EXPECT_TRUE(folderId.endsWith(QStringLiteral("/L0/020")));
  // The given-away file left its place; the copied one stayed.
  EXPECT_FALSE(QFileInfo::exists(photoB));
  EXPECT_TRUE(QFileInfo::exists(photoA));

  // A fresh library object over the same bundle (its own connections) reads what was written.
  PHPhotoLibrary::OpenOptions readOnly;
  readOnly.readOnly = true;
  // Read-only and separate, so the checks below prove the data reached storage rather than living
  // in the writing object.
  auto fresh = PHPhotoLibrary::initWithPhotoLibraryURL(path, readOnly);
  PHFetchOptions freshOptions(fresh);
  const auto trips = PHCollectionList::fetchCollectionListsWithLocalIdentifiers({folderId}, freshOptions);
  ASSERT_EQ(trips.count(), 1);
  EXPECT_EQ(trips.firstObject()->localizedTitle(), QStringLiteral("Trips"));
  EXPECT_EQ(childTitles(*trips.firstObject()), QStringList{QStringLiteral("Paris")});
  EXPECT_EQ(childTitles(*PHCollectionList::fetchRootAlbumCollectionListWithOptions(freshOptions).firstObject()),
            QStringList{QStringLiteral("Trips")});
  const auto paris = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({albumId}, freshOptions);
  ASSERT_EQ(paris.count(), 1);
  EXPECT_EQ(PHAsset::fetchAssetsInAssetCollection(*paris.firstObject(), freshOptions).allLocalIdentifiers(),
            (QStringList{assetB, assetA}));
  const PHAssetPtr a = PHAsset::fetchAssetsWithLocalIdentifiers({assetA}, freshOptions).firstObject();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->isFavorite());
  EXPECT_EQ(a->title(), QStringLiteral("Sea"));
  EXPECT_EQ(a->originalFilename(), QStringLiteral("Holiday.jpg"));
  EXPECT_EQ(a->keywordProperties()->keywordTitles, (QStringList{QStringLiteral("beach"), QStringLiteral("summer")}));
  EXPECT_EQ(a->descriptionProperties()->assetDescription, QStringLiteral("A caption"));
  EXPECT_NEAR(a->location()->latitude, 48.85, 1e-9);
  EXPECT_EQ(a->creationDate(), QDateTime(QDate(2021, 6, 1), QTime(10, 0), Qt::UTC));
  EXPECT_EQ(a->originalMetadataProperties()->timeZoneOffset, 7200); // Paris in June
  EXPECT_EQ(a->uniformTypeIdentifier(), QStringLiteral("public.jpeg"));
  EXPECT_TRUE(a->mainFileExists());
  const PHAssetPtr b = PHAsset::fetchAssetsWithLocalIdentifiers({assetB}, freshOptions).firstObject();
  // B was given no creation date, so it comes from the EXIF: 2020:01:02 03:04:05 at +02:00 is
  // 01:04:05 UTC.
  EXPECT_EQ(b->creationDate(), QDateTime(QDate(2020, 1, 2), QTime(1, 4, 5), Qt::UTC)); // 03:04:05 at +02:00
  EXPECT_EQ(b->originalFilename(), QFileInfo(photoB).fileName());
  EXPECT_EQ(b->burstSelectionTypes(), qint64(PHAssetBurstSelectionTypeAutoPick));
  // The files are in place under their final names, nothing staged is left.
  const QStringList files = originalFiles(path);
  // One original per asset; a name containing "staged" would mean a temporary copy outlived the
  // commit.
  EXPECT_EQ(files.size(), 2) << qPrintable(files.join(QLatin1Char(',')));
  for (const QString &file : files)
    EXPECT_FALSE(file.contains(QStringLiteral("staged"))) << qPrintable(file);
  // The direct reading of the library agrees.
  auto direct = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(direct);
  // libraryToJson reads through the photolibrary layer, a check independent of the PH fetch API.
  const auto json = photolibrary::libraryToJson(**direct);
  ASSERT_TRUE(json) << qPrintable(json.error().localizedDescription());
  EXPECT_EQ(json->value(QStringLiteral("assets")).toArray().size(), 2);
}

TEST_F(ChangeBlockTest, IndexRulesOfAlbumsFollowTheMutableArrayRules)
{
  const QStringList p = addPhotos(6);
  QString albumId;
  ASSERT_TRUE(library->performChangesAndWait([&] {
    auto request = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("A"));
    albumId = request->placeholderForCreatedAssetCollection()->localIdentifier();
    request->addAssets(assets({p[0], p[1], p[2]}));
  }));
  // Fetches again on each call, so it always reflects the last committed block.
  auto members = [&] { return PHAsset::fetchAssetsInAssetCollection(*album(albumId), options).allLocalIdentifiers(); };
  ASSERT_EQ(members(), (QStringList{p[0], p[1], p[2]}));

  // A named change applied to the album, with the member list it must leave.
  struct Case
  {
    const char *name;
    std::function<void(PHAssetCollectionChangeRequest &)> change;
    QStringList expected;
  };
  // Each case starts from [0 1 2].
  const QList<Case> cases{
      {"insert at 0 and 2",
       [&](auto &r) {
         // Indexes name positions in the result, as with a mutable array: p3 lands at 0 and p4 at
         // 2, and the old members fill the rest in order, giving [3 0 4 1 2].
         r.insertAssets(assets({p[3], p[4]}), RLIndexSet{0, 2});
       },
       {p[3], p[0], p[4], p[1], p[2]}},
      {"insert at the end", [&](auto &r) { r.insertAssets(assets({p[3]}), RLIndexSet{3}); }, {p[0], p[1], p[2], p[3]}},
      {"remove 0 and 2",
       [&](auto &r) {
         // Both indexes refer to the list before removal, so p0 and p2 go together and only p1
         // remains.
         r.removeAssetsAtIndexes(RLIndexSet{0, 2});
       },
       {p[1]}},
      {"replace 1", [&](auto &r) { r.replaceAssetsAtIndexes(RLIndexSet{1}, assets({p[5]})); }, {p[0], p[5], p[2]}},
      {"move 0 to 2", [&](auto &r) { r.moveAssetsAtIndexes(RLIndexSet{0}, 2); }, {p[1], p[2], p[0]}},
      {"move 1 and 2 to 0",
       [&](auto &r) {
         // A move removes first and then inserts at the destination: taking 1 and 2 leaves [0],
         // and placing them at 0 gives [1 2 0]. Moving 0 to 2 reaches the same list: [1 2], then
         // p0 inserted at 2.
         r.moveAssetsAtIndexes(RLIndexSet{1, 2}, 0);
       },
       {p[1], p[2], p[0]}},
      {"add some present",
       [&](auto &r) {
         // Members already present are skipped and the rest are appended, so p1 stays where it
         // was.
         r.addAssets(assets({p[1], p[4]}));
       },
       {p[0], p[1], p[2], p[4]}},
      {"remove objects",
       [&](auto &r) {
         // Removing by object ignores assets that are not members, so p5 causes no error.
         r.removeAssets(assets({p[2], p[5]}));
       },
       {p[0], p[1]}},
      {"all at once",
       [&](auto &r) {
         // Steps apply in order, each to the previous result: [0 1 2], remove 1 gives [0 2], p3 at
         // 0 gives [3 0 2], moving index 2 (p2) to 0 gives [2 3 0].
         r.removeAssetsAtIndexes(RLIndexSet{1});
         r.insertAssets(assets({p[3]}), RLIndexSet{0});
         r.moveAssetsAtIndexes(RLIndexSet{2}, 0);
       },
       {p[2], p[3], p[0]}},
  };
  // Each case first resets the album to [0 1 2] in its own block, removing every member and adding
  // the three again, so no case depends on the one before.
  for (const Case &c : cases) {
    ASSERT_TRUE(library->performChangesAndWait([&] {
      auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album(albumId));
      request->removeAssets(assets(members()));
      request->addAssets(assets({p[0], p[1], p[2]}));
    }));
    ASSERT_EQ(members(), (QStringList{p[0], p[1], p[2]}));
    auto done = library->performChangesAndWait(
        [&] { c.change(*PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album(albumId))); });
    // The ternary keeps done.error() from being called on success.
    EXPECT_TRUE(done) << c.name << qPrintable(done ? QString() : done.error().localizedDescription());
    EXPECT_EQ(members(), c.expected) << c.name;
  }

  // Indexes beyond the list, counts that do not match, one asset twice: the block fails and nothing changes.
  // The album holds [2 3 0], and [2 3 0 5] once the first request of each block is applied.
  ASSERT_EQ(members(), (QStringList{p[2], p[3], p[0]}));
  // The whole database as text; the same text after all bad blocks shows that even the p5 added
  // first in each block was undone.
  const QString before = databaseContent(path);
  // With [2 3 0 5] the list has four members: index 5 is past the last insert position 4; two
  // assets come with one index; index 4 is past the last member; after taking one out three
  // remain, so destination 4 is past the end; p3 is already a member; replacing index 1 with p2
  // would hold p2 twice.
  const QList<std::function<void(PHAssetCollectionChangeRequest &)>> bad{
      [&](auto &r) { r.insertAssets(assets({p[4]}), RLIndexSet{5}); },
      [&](auto &r) {
        r.insertAssets(assets({p[1], p[4]}), RLIndexSet{0});
      },
      [&](auto &r) { r.removeAssetsAtIndexes(RLIndexSet{4}); },
      [&](auto &r) { r.moveAssetsAtIndexes(RLIndexSet{0}, 4); },
      [&](auto &r) { r.insertAssets(assets({p[3]}), RLIndexSet{0}); },
      [&](auto &r) { r.replaceAssetsAtIndexes(RLIndexSet{1}, assets({p[2]})); },
  };
  for (const auto &change : bad) {
    auto done = library->performChangesAndWait([&] {
      auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album(albumId));
      request->addAssets(assets({p[5]})); // applied first, undone with the rest
      change(*request);
    });
    // ASSERT, because the next lines read done.error().
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().domain(), PHPhotosErrorDomain);
    EXPECT_EQ(done.error().code(), PHPhotosErrorChangeNotSupported);
  }
  EXPECT_EQ(databaseContent(path), before);

  // A list given with the request must be the album's current list.
  const auto fetched = PHAsset::fetchAssetsInAssetCollection(*album(albumId), options);
  ASSERT_TRUE(library->performChangesAndWait([&] {
    // Passing the fetch result ties the request to that list, [2 3 0]; it still matches here, so
    // index 0, p2, is removed.
    auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album(albumId), fetched);
    request->removeAssetsAtIndexes(RLIndexSet{0});
  }));
  // The same list again, but the album now holds [3 0], so the request is refused.
  auto stale = library->performChangesAndWait([&] {
    PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album(albumId), fetched)
        ->removeAssetsAtIndexes(RLIndexSet{0});
  });
  EXPECT_FALSE(stale);
}

TEST_F(ChangeBlockTest, HiddenMembersKeepTheirMembershipWhenIndexesChange)
{
  const QStringList p = addPhotos(3);
  QString albumId;
  ASSERT_TRUE(library->performChangesAndWait([&] {
    auto request = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("A"));
    albumId = request->placeholderForCreatedAssetCollection()->localIdentifier();
    request->addAssets(assets(p));
  }));
  // The middle photo goes to the trash: the album shows two, and indexes refer to those two.
  ASSERT_TRUE(library->performChangesAndWait([&] { PHAssetChangeRequest::deleteAssets(assets({p[1]})); }));
  EXPECT_EQ(PHAsset::fetchAssetsInAssetCollection(*album(albumId), options).allLocalIdentifiers(),
            (QStringList{p[0], p[2]}));
  // Index 1 names the visible p2, not p1, which sits second in the stored order.
  ASSERT_TRUE(library->performChangesAndWait([&] {
    PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album(albumId))
        ->moveAssetsAtIndexes(RLIndexSet{1}, 0);
  }));
  PHFetchOptions all = options;
  all.includeTrashedAssets = true;
  EXPECT_EQ(PHAsset::fetchAssetsInAssetCollection(*album(albumId), options).allLocalIdentifiers(),
            (QStringList{p[2], p[0]}));
  ASSERT_TRUE(library->performChangesAndWait([&] {
    PHFetchOptions trashed = options;
    trashed.includeTrashedAssets = true;
    // A trashed asset is only found with includeTrashedAssets, and the undelete request needs the
    // object.
    PHAssetChangeRequest::undeleteAssets(PHObjects(PHAsset::fetchAssetsWithLocalIdentifiers({p[1]}, trashed)));
  }));
  // The restored p1 appears again, after the two visible members whose order was set while it was
  // hidden.
  EXPECT_EQ(PHAsset::fetchAssetsInAssetCollection(*album(albumId), options).allLocalIdentifiers(),
            (QStringList{p[2], p[0], p[1]}));
}

TEST_F(ChangeBlockTest, ChildrenOfFoldersMoveWithFewPositionChanges)
{
  QStringList albums;
  QString folderId;
  ASSERT_TRUE(library->performChangesAndWait([&] {
    // Created with no parent, so all five land at the top level in order of creation, the folder
    // last.
    for (const char *title : {"A", "B", "C", "D"})
      albums.append(PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QLatin1String(title))
                        ->placeholderForCreatedAssetCollection()
                        ->localIdentifier());
    folderId = PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(QStringLiteral("F"))
                   ->placeholderForCreatedCollectionList()
                   ->localIdentifier();
  }));
  EXPECT_EQ(childTitles(*root()), (QStringList{"A", "B", "C", "D", "F"}));
  // The fetched top level is given to the request below so that index 3 refers to this order.
  const auto topLevel = PHCollection::fetchCollectionsInCollectionList(*root(), options);
  const QList<qint64> versionsBefore = rowVersions(albums.mid(0, 3));
  ASSERT_TRUE(library->performChangesAndWait([&] {
    // Moving index 3 to 0: [A B C D F] becomes [D A B C F].
    PHCollectionListChangeRequest::changeRequestForCollectionList(*root(), topLevel)
        ->moveChildCollectionsAtIndexes(RLIndexSet{3}, 0);
  }));
  EXPECT_EQ(childTitles(*root()), (QStringList{"D", "A", "B", "C", "F"}));
  // Only the moved album changed: the others keep their positions and row versions.
  EXPECT_EQ(rowVersions(albums.mid(0, 3)), versionsBefore);

  // Into a folder at an index, out of it to the top level, and the top level refuses to give children away.
  ASSERT_TRUE(library->performChangesAndWait([&] {
    auto request = PHCollectionListChangeRequest::changeRequestForCollectionList(*folder(folderId));
    // B and C at {0, 1} fill the empty folder as [B C]; A at 1 in the same request then gives [B A
    // C], and all three leave the root.
    request->insertChildCollections(
        PHObjects(PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({albums[1], albums[2]}, options)),
        RLIndexSet{0, 1});
    request->insertChildCollections({album(albums[0])}, RLIndexSet{1});
  }));
  EXPECT_EQ(childTitles(*folder(folderId)), (QStringList{"B", "A", "C"}));
  EXPECT_EQ(childTitles(*root()), (QStringList{"D", "F"}));
  ASSERT_TRUE(library->performChangesAndWait([&] {
    // An album removed from a folder goes back to the top level, at the end: the root becomes [D F
    // A].
    PHCollectionListChangeRequest::changeRequestForCollectionList(*folder(folderId))
        ->removeChildCollectionsAtIndexes(RLIndexSet{1});
  }));
  EXPECT_EQ(childTitles(*folder(folderId)), (QStringList{"B", "C"}));
  EXPECT_EQ(childTitles(*root()), (QStringList{"D", "F", "A"}));
  // Removing a child of the root fails the whole block.
  EXPECT_FALSE(library->performChangesAndWait([&] {
    PHCollectionListChangeRequest::changeRequestForCollectionList(*root())->removeChildCollectionsAtIndexes(
        RLIndexSet{0});
  }));
  // A folder never goes into itself.
  EXPECT_FALSE(library->performChangesAndWait([&] {
    PHCollectionListChangeRequest::changeRequestForCollectionList(*folder(folderId))
        ->addChildCollections({folder(folderId)});
  }));

  // Renaming, deleting (to the trash) and undeleting.
  ASSERT_TRUE(library->performChangesAndWait([&] {
    // Both changes commit together: the root then lists Dee and A, while F goes to the trash with
    // B and C still inside, as the undelete shows.
    PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album(albums[3]))->setTitle(QStringLiteral("Dee"));
    PHCollectionListChangeRequest::deleteCollectionLists({folder(folderId)});
  }));
  EXPECT_EQ(childTitles(*root()), (QStringList{"Dee", "A"}));
  PHFetchOptions all = options;
  // includeAllRows is needed to find the trashed folder at all.
  all.includeAllRows = true;
  const auto deleted = PHCollectionList::fetchCollectionListsWithLocalIdentifiers({folderId}, all);
  ASSERT_EQ(deleted.count(), 1);
  EXPECT_TRUE(deleted.firstObject()->isTrashed());
  ASSERT_TRUE(library->performChangesAndWait(
      [&] { PHCollectionListChangeRequest::undeleteCollectionLists(PHObjects(deleted)); }));
  EXPECT_EQ(childTitles(*root()), (QStringList{"Dee", "F", "A"}));
  EXPECT_EQ(childTitles(*folder(folderId)), (QStringList{"B", "C"}));
}

TEST_F(ChangeBlockTest, MetadataOfExistingAssetsAndTheirTrash)
{
  const QStringList p = addPhotos(2);
  ASSERT_TRUE(library->performChangesAndWait([&] {
    // Several setters on one request; a field set twice keeps the last value.
    auto request = PHAssetChangeRequest::changeRequestForAsset(
        *PHAsset::fetchAssetsWithLocalIdentifiers({p[0]}, options).firstObject());
    request->setFavorite(true);
    request->setTitle(QStringLiteral("First"));
    request->setKeywordTitles({QStringLiteral("x"), QStringLiteral("y")});
    request->setTitle(QStringLiteral("First, again")); // the last value stands
    // A second asset deleted in the same block: afterwards it is missing from the default fetch
    // but found as trashed.
    PHAssetChangeRequest::deleteAssets(assets({p[1]}));
  }));
  const PHAssetPtr first = PHAsset::fetchAssetsWithLocalIdentifiers({p[0]}, options).firstObject();
  EXPECT_TRUE(first->isFavorite());
  EXPECT_EQ(first->title(), QStringLiteral("First, again"));
  EXPECT_EQ(first->keywordProperties()->keywordTitles, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(options).allLocalIdentifiers(), QStringList{p[0]});
  PHFetchOptions trashed = options;
  trashed.includeTrashedAssets = true;
  EXPECT_TRUE(PHAsset::fetchAssetsWithLocalIdentifiers({p[1]}, trashed).firstObject()->isTrashed());
  ASSERT_TRUE(library->performChangesAndWait([&] {
    // Two requests for the same asset in one block both apply, and an empty title or keyword list
    // clears the stored value rather than being ignored.
    PHAssetChangeRequest::changeRequestForAsset(*first)->setTitle(QString());
    PHAssetChangeRequest::changeRequestForAsset(*first)->setKeywordTitles({});
  }));
  const PHAssetPtr cleared = PHAsset::fetchAssetsWithLocalIdentifiers({p[0]}, options).firstObject();
  EXPECT_TRUE(cleared->title().isEmpty());
  EXPECT_TRUE(cleared->keywordProperties()->keywordTitles.isEmpty());
}

TEST_F(ChangeBlockTest, FailuresAtEveryPhaseLeaveTheLibraryAsItWas)
{
  // Two existing photos give the rollback prior rows and files to keep intact.
  addPhotos(2);
  const QString before = databaseContent(path);
  const QStringList filesBefore = originalFiles(path);
  const QString photo = jpeg(QStringLiteral("new.jpg"));
  // The bytes are read once so that the second creation uses in-memory data rather than a file
  // path.
  const QByteArray data = [&] {
    QFile f(photo);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }();
  // Mixes a file resource, a data resource, a new album and a new folder, so each phase has files
  // and rows to undo.
  auto block = [&] {
    auto folderRequest = PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(QStringLiteral("F"));
    auto albumRequest = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("A"));
    auto one = PHAssetCreationRequest::creationRequestForAsset();
    one->addResourceWithType(PHAssetResourceTypePhoto, photo);
    auto two = PHAssetCreationRequest::creationRequestForAsset();
    two->addResourceWithType(PHAssetResourceTypePhoto, data, {QStringLiteral("data.jpg"), QString(), false, 0});
    albumRequest->addAssets({one->placeholderForCreatedAsset(), two->placeholderForCreatedAsset()});
    folderRequest->addChildCollections({albumRequest->placeholderForCreatedAssetCollection()});
  };
  using Phase = photos_testing::ChangePhase;
  struct Case
  {
    Phase phase;
    int step;
  };
  for (const Case c : {Case{Phase::BeforeWrite, 0}, Case{Phase::FileStaged, 0}, Case{Phase::FileStaged, 1},
                       Case{Phase::DuringWrite, 0}, Case{Phase::DuringWrite, 3}, Case{Phase::AfterWrite, 6}}) {
    // The hook fails only at the chosen phase and step; every other call passes, letting the block
    // run up to that point.
    photos_testing::setChangeHook(*library, [&](Phase phase, int step) -> RLResult<> {
      if (phase == c.phase && step == c.step)
        return RLFailure(
            RLError(QStringLiteral("TestDomain"), 42, {{NSLocalizedDescriptionKey, QStringLiteral("injected")}}));
      return {};
    });
    auto done = library->performChangesAndWait(block);
    ASSERT_FALSE(done) << int(c.phase) << ' ' << c.step;
    EXPECT_EQ(done.error().domain(), QStringLiteral("TestDomain"));
    EXPECT_EQ(done.error().localizedDescription(), QStringLiteral("injected"));
    // Database, originals and the source photo are all unchanged, even where files were already
    // staged or rows written.
    EXPECT_EQ(databaseContent(path), before) << int(c.phase) << ' ' << c.step;
    EXPECT_EQ(originalFiles(path), filesBefore) << int(c.phase) << ' ' << c.step;
    EXPECT_TRUE(QFileInfo::exists(photo));
  }
  // A failure answered after the commit cannot undo it: the block stands.
  photos_testing::setChangeHook(*library, [](Phase phase, int) -> RLResult<> {
    if (phase == Phase::Committed)
      return RLFailure(RLError(QStringLiteral("TestDomain"), 1));
    return {};
  });
  // A failure at Committed comes too late to undo anything, and the block reports success.
  EXPECT_TRUE(library->performChangesAndWait(block));
  // An empty hook clears the injection so later blocks run normally.
  photos_testing::setChangeHook(*library, {});
  // Two photos from addPhotos plus the two made by this block give 4 assets, each with one
  // original.
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(options).count(), 4);
  EXPECT_EQ(originalFiles(path).size(), 4);
}

TEST_F(ChangeBlockTest, BadRequestsAndBlocksFailClearly)
{
  const QString before = databaseContent(path);
  struct Case
  {
    const char *name;
    std::function<void()> block;
    qint64 code;
  };
  // A file with text content, used to check that a non-image resource is refused.
  const QString text = dir.filePath(QStringLiteral("notes.txt"));
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
  }
  const QList<Case> cases{
      {"missing file",
       [&] {
         PHAssetCreationRequest::creationRequestForAsset()->addResourceWithType(
             PHAssetResourceTypePhoto, dir.filePath(QStringLiteral("none.jpg")));
       },
       PHPhotosErrorMissingResource},
      {"not a picture",
       [&] { PHAssetCreationRequest::creationRequestForAsset()->addResourceWithType(PHAssetResourceTypePhoto, text); },
       PHPhotosErrorInvalidResource},
      {"no resource", [&] { PHAssetCreationRequest::creationRequestForAsset(); }, PHPhotosErrorChangeNotSupported},
      {"two resources",
       [&] {
         // A paired video next to a photo makes the asset refused, although the photo alone would
         // be valid.
         auto r = PHAssetCreationRequest::creationRequestForAsset();
         r->addResourceWithType(PHAssetResourceTypePhoto, jpeg(QStringLiteral("x.jpg")));
         r->addResourceWithType(PHAssetResourceTypePairedVideo, QByteArray("x"));
       },
       PHPhotosErrorChangeNotSupported},
      {"photo declared a video",
       [&] {
         PHAssetCreationRequest::creationRequestForAsset()->addResourceWithType(PHAssetResourceTypeVideo,
                                                                                jpeg(QStringLiteral("y.jpg")));
       },
       PHPhotosErrorInvalidResource},
      {"a null object", [&] { PHAssetChangeRequest::deleteAssets(PHObjectList{nullptr}); },
       PHPhotosErrorChangeNotSupported},
      {"an exception",
       [&] {
         PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("never"));
         // The thrown error's code becomes the block's result, and the album requested before the
         // throw is not kept.
         throw RLErrorException(RLError(QStringLiteral("Thrown"), 7));
       },
       7},
  };
  for (const Case &c : cases) {
    auto done = library->performChangesAndWait(c.block);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().code(), c.code) << c.name << qPrintable(done.error().localizedDescription());
  }
  EXPECT_EQ(databaseContent(path), before);
  // This library never held an asset, so no original is left from any failed block.
  EXPECT_TRUE(originalFiles(path).isEmpty());

  // Requests belong in change blocks; change blocks do not wait for each other from inside.
  EXPECT_THROW(PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("x")),
               std::logic_error);
  // The inner call returns a failure instead of waiting for the outer block, and the outer block
  // still succeeds.
  std::optional<RLResult<>> nested;
  ASSERT_TRUE(library->performChangesAndWait([&] { nested = library->performChangesAndWait([] {}); }));
  ASSERT_TRUE(nested.has_value());
  EXPECT_FALSE(*nested);

  // Objects of another library are refused.
  QTemporaryDir other;
  // A second bundle with its own library object.
  auto otherLibrary = PHPhotoLibrary::initWithPhotoLibraryURL(makeLibrary(other.path(), QStringLiteral("Other")));
  const auto otherRoot = PHCollectionList::fetchRootAlbumCollectionListWithOptions(PHFetchOptions(otherLibrary));
  ASSERT_EQ(otherRoot.count(), 1);
  // A change request for the other library's root fails the block.
  EXPECT_FALSE(library->performChangesAndWait(
      [&] { PHCollectionListChangeRequest::changeRequestForCollectionList(*otherRoot.firstObject()); }));

  // A read-only library takes no change, and the completion form reports on a framework thread.
  PHPhotoLibrary::OpenOptions readOnly;
  readOnly.readOnly = true;
  auto reader = PHPhotoLibrary::initWithPhotoLibraryURL(path, readOnly);
  // -1 means no report yet; atomic because the completion runs on another thread.
  std::atomic<int> outcome{-1};
  reader->performChanges(
      [] { PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("r")); },
      [&](bool success, const RLError &error) {
        // Encodes the outcome: 1 for success, 0 for the expected refusal, 2 for any other error.
        outcome = success ? 1 : int(error.code() == PHPhotosErrorChangeNotSupported ? 0 : 2);
      });
  // Polls until the completion handler has stored a result.
  EXPECT_TRUE(velmora::test::waitUntil([&] { return outcome.load() >= 0; }));
  EXPECT_EQ(outcome.load(), 0);
}

} // namespace
