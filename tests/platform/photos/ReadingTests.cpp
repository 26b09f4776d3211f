// Reading through the photo framework stand-in agrees with the direct reading of the library format layer and
// with what an independent reader reports for the real libraries.
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryJson.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/SyntheticLibrary.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PHTesting.h"
#include "platform/photos/PhotosJson.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/platform/photos/PhotosTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace velmora;
using velmora::photolibrary::test::expectedFor;
using velmora::photos_test::uuidsOf;

namespace {

class FixtureTest : public ::testing::TestWithParam<const char *>
{
protected:
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    name = QString::fromLatin1(GetParam());
    // The copy keeps read-write opens away from the shared fixture. An empty path means the copy
    // failed, and the fatal assertion ends SetUp, so gtest skips the test body.
    path = velmora::test::copyFixtureLibrary(name + QStringLiteral(".photoslibrary"), dir);
    ASSERT_FALSE(path.isEmpty());
    // The result can be an empty object for a fixture without facts. The tests that need facts
    // check isEmpty and skip.
    expected = expectedFor(name);
    library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    // gtest evaluates the streamed message only when the check fails, which is exactly when a
    // reason exists to dereference.
    ASSERT_FALSE(library->unavailabilityReason().has_value())
        << qPrintable(library->unavailabilityReason()->localizedDescription());
    options = PHFetchOptions(library);
  }

  // Looks the key up under UUID_DICT. A missing key yields an empty string because an undefined
  // QJsonValue converts to an empty QString.
  QString uuidFor(const char *key) const
  {
    return expected.value(QStringLiteral("UUID_DICT")).toObject().value(QLatin1String(key)).toString();
  }

  // Turns a bare uuid into the asset local identifier form, uuid plus "/L0/001". It fetches with
  // includeAllRows so that the hidden and trashed assets named in the facts can be found; the
  // default options leave those out.
  PHAssetPtr assetWithUuid(const QString &uuid) const
  {
    PHFetchOptions all = options;
    all.includeAllRows = true;
    return PHAsset::fetchAssetsWithLocalIdentifiers({uuid + QStringLiteral("/L0/001")}, all).firstObject();
  }

  // Declared first so it is destroyed last: members are destroyed in reverse order, so the library
  // is released before the temporary directory is removed.
  QTemporaryDir dir;
  QString name;
  QString path;
  QJsonObject expected;
  std::shared_ptr<PHPhotoLibrary> library;
  PHFetchOptions options;
};

// Builds JSON twice, once from the format layer and once from framework fetches, and compares the
// serialized text. QJsonObject keeps its keys sorted, so only values and array order can make the
// two texts differ.
TEST_P(FixtureTest, JsonThroughFetchesEqualsTheDirectReading)
{
  auto direct = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(direct) << qPrintable(direct.error().localizedDescription());
  const auto read = photolibrary::libraryToJson(**direct);
  ASSERT_TRUE(read) << qPrintable(read.error().localizedDescription());
  const QJsonObject &reference = *read;
  const auto viaPhotos = libraryToJsonViaPhotos(*library);
  ASSERT_TRUE(viaPhotos) << qPrintable(viaPhotos.error().localizedDescription());
  EXPECT_EQ(QJsonDocument(*viaPhotos).toJson(), QJsonDocument(reference).toJson());
  // Rules out two empty readings passing as equal.
  EXPECT_GT(viaPhotos->value(QStringLiteral("assets")).toArray().size(), 0);
}

TEST_P(FixtureTest, CountsFollowTheVisibilityRules)
{
  if (expected.isEmpty())
    GTEST_SKIP() << "no expected facts for " << qPrintable(name);
  // The first count includes trashed rows. The second leaves out trashed rows but keeps hidden
  // ones, which is what the two fetches below must reproduce.
  const int all = expected.value(QStringLiteral("PHOTOS_DB_LEN")).toInt();
  const int notTrashed = expected.value(QStringLiteral("PHOTOS_NOT_IN_TRASH_LEN")).toInt();
  // PHFetchOptions is copied by value, so the flags set on the copies never change the fixture's
  // options.
  PHFetchOptions withHidden = options;
  withHidden.includeHiddenAssets = true;
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(withHidden).count(), notTrashed);
  PHFetchOptions withTrash = withHidden;
  withTrash.includeTrashedAssets = true;
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(withTrash).count(), all);

  // The default fetch leaves out the hidden photos; the all-photos smart album shows what it shows.
  const auto visible = PHAsset::fetchAssetsWithOptions(options);
  // Hidden assets are counted among the non-trashed ones. For example, with 20 non-trashed assets
  // of which 2 are hidden, the default fetch must return 18.
  int hidden = 0;
  for (const PHAssetPtr &asset : PHAsset::fetchAssetsWithOptions(withHidden))
    hidden += asset->isHidden() ? 1 : 0;
  EXPECT_EQ(visible.count(), notTrashed - hidden);
  // Exactly one user-library smart album must exist. Its contents, in the album's own order, must
  // equal the default fetch sorted by ascending creation date.
  const auto libraryAlbum = PHAssetCollection::fetchAssetCollectionsWithType(
      PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumUserLibrary, options);
  ASSERT_EQ(libraryAlbum.count(), 1);
  PHFetchOptions byDate = options;
  byDate.sortDescriptors = {{QStringLiteral("creationDate"), true}};
  EXPECT_EQ(uuidsOf(PHAsset::fetchAssetsInAssetCollection(*libraryAlbum.firstObject(), options)),
            uuidsOf(PHAsset::fetchAssetsWithOptions(byDate)));
  // The smart album reports no estimate. A regular album in the built library reports its real
  // count.
  EXPECT_EQ(libraryAlbum.firstObject()->estimatedAssetCount(), PHNotFound);
  // Every visible asset in these fixtures is either an image or a video; any other media type
  // would break the sum.
  EXPECT_EQ(visible.countOfAssetsWithMediaType(PHAssetMediaTypeImage) +
                visible.countOfAssetsWithMediaType(PHAssetMediaTypeVideo),
            visible.count());
}

// Counts album contents by title. Titles are put into NFC form on both sides, so a title stored in
// decomposed form still matches its key in the facts.
TEST_P(FixtureTest, AlbumsTheirCountsOrderAndKeywords)
{
  if (expected.isEmpty())
    GTEST_SKIP() << "no expected facts for " << qPrintable(name);
  PHFetchOptions shown = options;
  shown.includeHiddenAssets = true; // albums count hidden photos, not those in the trash
  QHash<QString, int> counts;
  QStringList pumpkinFarm;
  const auto albums = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum,
                                                                       PHAssetCollectionSubtypeAlbumRegular, options);
  for (const PHAssetCollectionPtr &album : albums) {
    EXPECT_EQ(album->assetCollectionSubtype(), PHAssetCollectionSubtypeAlbumRegular);
    const auto content = PHAsset::fetchAssetsInAssetCollection(*album, shown);
    // Uses += so that albums sharing a title add their counts together under one key.
    counts[album->localizedTitle().normalized(QString::NormalizationForm_C)] += int(content.count());
    if (album->localizedTitle() == QLatin1String("Pumpkin Farm"))
      pumpkinFarm = uuidsOf(content);
  }
  const QJsonObject albumDict = expected.value(QStringLiteral("ALBUM_DICT")).toObject();
  for (auto it = albumDict.begin(); it != albumDict.end(); ++it)
    EXPECT_EQ(counts.value(it.key().normalized(QString::NormalizationForm_C), -1), it.value().toInt())
        << qPrintable(it.key());
  // Catches fetched albums that have no entry in the facts.
  EXPECT_EQ(counts.size(), albumDict.size());
  QStringList order;
  for (const QJsonValue &v : expected.value(QStringLiteral("ALBUM_SORT_ORDER")).toArray())
    order.append(v.toString());
  // Pumpkin Farm's assets must come back in the order that ALBUM_SORT_ORDER lists their uuids.
  EXPECT_EQ(pumpkinFarm, order);

  // Keywords as the assets carry them, those in the trash included.
  PHFetchOptions everything = shown;
  // Keyword counts include hidden and trashed assets, because the facts count keywords as the
  // assets carry them.
  everything.includeTrashedAssets = true;
  QHash<QString, int> keywordCounts;
  for (const PHAssetPtr &asset : PHAsset::fetchAssetsWithOptions(everything)) {
    const auto properties = asset->keywordProperties();
    for (const QString &k : properties->keywordTitles)
      keywordCounts[k.normalized(QString::NormalizationForm_C)] += 1;
  }
  const QJsonObject keywordDict = expected.value(QStringLiteral("KEYWORDS_DICT")).toObject();
  for (auto it = keywordDict.begin(); it != keywordDict.end(); ++it)
    EXPECT_EQ(keywordCounts.value(it.key(), 0), it.value().toInt()) << qPrintable(it.key());
  QSet<QString> titles;
  // Every expected keyword must appear among the fetched keyword titles; extra titles are allowed.
  for (const PHKeywordPtr &keyword : PHKeyword::fetchKeywordsWithOptions(options))
    titles.insert(keyword->title().normalized(QString::NormalizationForm_C));
  for (auto it = keywordDict.begin(); it != keywordDict.end(); ++it)
    EXPECT_TRUE(titles.contains(it.key())) << qPrintable(it.key());
}

TEST_P(FixtureTest, AssetPropertiesMatchTheReference)
{
  if (expected.isEmpty())
    GTEST_SKIP() << "no expected facts for " << qPrintable(name);
  // assetWithUuid looks at all rows, so the hidden and trashed assets below resolve too.
  EXPECT_TRUE(assetWithUuid(uuidFor("favorite"))->isFavorite());
  EXPECT_FALSE(assetWithUuid(uuidFor("not_favorite"))->isFavorite());
  EXPECT_TRUE(assetWithUuid(uuidFor("hidden"))->isHidden());
  EXPECT_TRUE(assetWithUuid(uuidFor("intrash"))->isTrashed());
  EXPECT_TRUE(assetWithUuid(uuidFor("has_adjustments"))->hasAdjustments());
  EXPECT_FALSE(assetWithUuid(uuidFor("no_adjustments"))->hasAdjustments());
  const auto location = assetWithUuid(uuidFor("location"))->location();
  ASSERT_TRUE(location.has_value());
  // Coordinates must agree to within 1e-6 degrees.
  EXPECT_NEAR(location->latitude, 51.50357167, 1e-6);
  EXPECT_NEAR(location->longitude, -0.1318055, 1e-6);
  EXPECT_FALSE(assetWithUuid(uuidFor("no_location"))->location().has_value());
  // An invalid stored date reads as no date at all.
  EXPECT_FALSE(assetWithUuid(uuidFor("date_invalid"))->creationDate().has_value());
  const QJsonObject utis = expected.value(QStringLiteral("UTI_DICT")).toObject();
  for (auto it = utis.begin(); it != utis.end(); ++it)
    EXPECT_EQ(assetWithUuid(it.key())->uniformTypeIdentifier(), it.value().toString()) << qPrintable(it.key());
  const PHAssetPtr referenced = assetWithUuid(expected.value(QStringLiteral("UUID_IS_REFERENCE")).toString());
  EXPECT_TRUE(referenced->isReferencedAsset());
  // A referenced asset reports an empty main file URL.
  EXPECT_TRUE(referenced->mainFileURL().isEmpty());
  // The albums that list an asset.
  const auto holding = PHAssetCollection::fetchAssetCollectionsContainingAsset(*assetWithUuid(uuidFor("in_album")),
                                                                               PHAssetCollectionTypeAlbum, options);
  // The asset listed under in_album must be held by at least one regular album.
  EXPECT_GT(holding.count(), 0);
}

TEST_P(FixtureTest, FolderTreeFromTheTopLevel)
{
  // Needs no expected facts, only the folder and album titles present in every fixture. There must
  // be exactly one root list, of the top-level subtype. Its children must equal the top-level user
  // collections, compared as identifier lists so their order must agree too.
  const auto roots = PHCollectionList::fetchRootAlbumCollectionListWithOptions(options);
  ASSERT_EQ(roots.count(), 1);
  EXPECT_EQ(roots.firstObject()->collectionListSubtype(), PHCollectionListSubtypeTopLevelAlbums);
  const auto topLevel = PHCollection::fetchCollectionsInCollectionList(*roots.firstObject(), options);
  EXPECT_EQ(topLevel.allLocalIdentifiers(),
            PHCollection::fetchTopLevelUserCollectionsWithOptions(options).allLocalIdentifiers());
  // Walk the tree down to "AlbumInFolder" and back up again.
  std::function<PHCollectionPtr(const PHCollectionList &)> find =
      [&](const PHCollectionList &folder) -> PHCollectionPtr {
    for (const PHCollectionPtr &child : PHCollection::fetchCollectionsInCollectionList(folder, options)) {
      EXPECT_FALSE(child->isTrashed());
      // A child of any album kind other than the two listed fails the check.
      EXPECT_TRUE(child->albumKind() == 2 || child->albumKind() == 4000) << child->albumKind();
      if (child->localizedTitle() == QLatin1String("AlbumInFolder"))
        return child;
      // The static_cast relies on canContainCollections being true only for collection lists.
      if (child->canContainCollections())
        if (auto found = find(static_cast<const PHCollectionList &>(*child)))
          return found;
    }
    return nullptr;
  };
  const PHCollectionPtr album = find(*roots.firstObject());
  ASSERT_TRUE(album);
  EXPECT_TRUE(album->canContainAssets());
  QStringList chain;
  // Climbs by taking the first parent list at each step and stops when a collection has no parent.
  // The last title appended is the root list's own title, which is empty; that is why the expected
  // chain is SubFolder2, Folder1, then an empty string.
  for (PHCollectionPtr at = album; at;) {
    const auto parents = PHCollectionList::fetchCollectionListsContainingCollection(*at, options);
    at = parents.firstObject();
    if (at)
      chain.append(at->localizedTitle());
  }
  EXPECT_EQ(chain, (QStringList{QStringLiteral("SubFolder2"), QStringLiteral("Folder1"), QString()}));
}

// Every TEST_P above runs once for each of the four fixture names.
INSTANTIATE_TEST_SUITE_P(Versions, FixtureTest,
                         ::testing::Values("Test-10.15.7", "Test-13.0.0", "Test-14.6.0", "Test-15.4.1"));

// Runs the inspect-library tool that sits beside the test binary twice for each fixture, once
// directly and once with --via photos, and requires byte-identical standard output.
TEST(PhotosReading, InspectLibraryViaPhotosPrintsWhatTheDirectReadingPrints)
{
  VELMORA_REQUIRE_FIXTURES();
  for (const char *fixture : {"Test-15.4.1.photoslibrary", "Test-Movie-5_0.photoslibrary",
                              "Test-RAW-10.15.1.photoslibrary", "Test-10.15.7.photoslibrary"}) {
    QTemporaryDir dir;
    const QString path = velmora::test::copyFixtureLibrary(QString::fromLatin1(fixture), dir);
    ASSERT_FALSE(path.isEmpty());
    auto run = [&](const QStringList &arguments) {
      QProcess process;
      process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/inspect-library"), arguments);
      // A 60-second limit turns a hung tool into a failure instead of a blocked test run.
      EXPECT_TRUE(process.waitForFinished(60000));
      EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
      // Failed EXPECTs do not stop the loop, so every fixture is tried even when an earlier one
      // fails.
      return process.readAllStandardOutput();
    };
    const QByteArray direct = run({path});
    const QByteArray viaPhotos = run({QStringLiteral("--via"), QStringLiteral("photos"), path});
    // An empty direct output would let an empty output through Photos pass unnoticed.
    EXPECT_FALSE(direct.isEmpty());
    EXPECT_EQ(viaPhotos, direct) << fixture;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Options, order and identifiers on a library of our own making

class BuiltLibraryTest : public ::testing::Test
{
protected:
  // Builds a library from scratch: six assets with known dates, asset 1 a favorite, and one album.
  // The tests refer to assets by their index in uuids.
  void SetUp() override
  {
    path = dir.filePath(QStringLiteral("Built.photoslibrary"));
    ASSERT_TRUE(photolibrary::LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")));
    auto writable = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(writable);
    photolibrary::LibraryWriter writer(**writable);
    // Five photos and a video, dated one day apart in the order 3, 1, 4, 0, 2, 5.
    const int dayOf[] = {3, 1, 4, 0, 2, 5};
    for (int i = 0; i < 6; ++i) {
      photolibrary::NewAsset asset;
      asset.kind = i == 5 ? photolibrary::AssetKind::Video : photolibrary::AssetKind::Photo;
      asset.directory = QStringLiteral("0");
      asset.filename = QStringLiteral("file%1.%2").arg(i).arg(i == 5 ? QStringLiteral("mov") : QStringLiteral("jpeg"));
      asset.title = QStringLiteral("Photo %1").arg(i);
      // Widths run from 100 to 105, so only the video (asset 5) has width 105. The predicate cases
      // and the video checks rely on this.
      asset.width = 100 + i;
      asset.height = 50;
      asset.dateCreated = QDateTime(QDate(2020, 1, 1 + dayOf[i]), QTime(12, 0), Qt::UTC);
      const auto uuid = writer.addAssetRecord(asset);
      ASSERT_TRUE(uuid) << qPrintable(uuid.error().localizedDescription());
      // Appended in insertion order, which the fetch without sort descriptors must reproduce as
      // storage order.
      uuids.append(*uuid);
    }
    ASSERT_TRUE(writer.setFavorite(uuids[1], true));
    const auto made = writer.createAlbum(QStringLiteral("Album"), QString());
    ASSERT_TRUE(made) << qPrintable(made.error().localizedDescription());
    album = *made;
    // The album order 4, 0, 2 differs from storage order, so album fetches can show whether they
    // keep the album's own order.
    ASSERT_TRUE(writer.addAssets(album, {uuids[4], uuids[0], uuids[2]}));
    library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    options = PHFetchOptions(library);
  }

  QTemporaryDir dir;
  QString path;
  QStringList uuids;
  QString album;
  std::shared_ptr<PHPhotoLibrary> library;
  PHFetchOptions options;
};

// Rewrites the stored kind subtype and playback style of asset i with case i, then reads each
// asset back through a new library. Case 5 lands on the video and case 4 on a photo.
TEST_F(BuiltLibraryTest, MediaSubtypesFollowTheStoredKindSubtypeAndPlaybackStyle)
{
  // The library's kind subtype and playback style, as stored, and the framework's subtype bits they read as.
  const struct
  {
    qint64 kindSubtype;
    qint64 playbackStyle;
    PHAssetMediaSubtypes expected;
  } cases[] = {
      {1, 1, PHAssetMediaSubtypePhotoPanorama},
      {2, 3, PHAssetMediaSubtypePhotoLive},
      {2, 1, {}}, // a live photo's subtype that plays as a still is no live photo
      {10, 1, PHAssetMediaSubtypePhotoScreenshot},
      {101, 1, {}}, // a video's subtype on a photo means nothing
      {102, 4, PHAssetMediaSubtypeVideoTimelapse},
  };
  // Every value interpolated into the SQL is either a number or a uuid that the writer produced.
  const QString database = path + QStringLiteral("/database/Photos.sqlite");
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(photolibrary::test::runSql(database, QStringLiteral("UPDATE ZASSET SET ZKINDSUBTYPE = %1, "
                                                                    "ZPLAYBACKSTYLE = %2 WHERE ZUUID = '%3'")
                                                         .arg(cases[i].kindSubtype)
                                                         .arg(cases[i].playbackStyle)
                                                         .arg(uuids[i])));
  // A new library instance and new options read the rows as updated.
  auto fresh = PHPhotoLibrary::initWithPhotoLibraryURL(path);
  PHFetchOptions freshOptions(fresh);
  for (int i = 0; i < 6; ++i) {
    // The bare uuid is accepted as a local identifier.
    const PHAssetPtr asset = PHAsset::fetchAssetsWithLocalIdentifiers({uuids[i]}, freshOptions).firstObject();
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->mediaSubtypes().rawValue(), cases[i].expected.rawValue()) << "case " << i;
    EXPECT_EQ(asset->playbackStyle(), PHAssetPlaybackStyle(cases[i].playbackStyle)) << "case " << i;
  }
  const PHAssetPtr live = PHAsset::fetchAssetsWithLocalIdentifiers({uuids[1]}, freshOptions).firstObject();
  ASSERT_TRUE(live);
  // The raw value must be exactly 8, so the live-photo bit is the only one set.
  EXPECT_EQ(live->mediaSubtypes().rawValue(), 8) << "the framework's stored number";
  EXPECT_TRUE(live->mediaSubtypes().testFlag(PHAssetMediaSubtypePhotoLive));
  EXPECT_FALSE(live->mediaSubtypes().testFlag(PHAssetMediaSubtypePhotoPanorama));
}

TEST_F(BuiltLibraryTest, SortDescriptorsPredicatesAndLimits)
{
  // Storage order without sort descriptors; by date when asked.
  EXPECT_EQ(uuidsOf(PHAsset::fetchAssetsWithOptions(options)), uuids);
  PHFetchOptions byDate = options;
  // In descending date order the assets are 5, 2, 0, 4, 1, 3, following dayOf.
  byDate.sortDescriptors = {{QStringLiteral("creationDate"), false}};
  EXPECT_EQ(uuidsOf(PHAsset::fetchAssetsWithOptions(byDate)),
            (QStringList{uuids[5], uuids[2], uuids[0], uuids[4], uuids[1], uuids[3]}));
  // The limit applies after sorting, so only the two latest assets remain.
  byDate.fetchLimit = 2;
  EXPECT_EQ(uuidsOf(PHAsset::fetchAssetsWithOptions(byDate)), (QStringList{uuids[5], uuids[2]}));

  struct Case
  {
    const char *format;
    QVariantList arguments;
    QStringList expected;
  };
  // January 3 at midnight UTC. The "before" case matches asset 3 (January 1) and asset 1 (January
  // 2), listed in storage order as 1, 3. The OR case also adds asset 5 through its width.
  const QDateTime jan3(QDate(2020, 1, 3), QTime(0, 0), Qt::UTC);
  // Each expected list is in storage order because no sort descriptor is set. %d and %@ take
  // positional arguments, IN takes a list, [c] makes BEGINSWITH ignore case, and %K substitutes a
  // key name.
  const QList<Case> cases{
      {"mediaType == %d", {qint64(PHAssetMediaTypeVideo)}, {uuids[5]}},
      {"mediaType == %@ AND favorite == YES", {qint64(PHAssetMediaTypeImage)}, {uuids[1]}},
      {"creationDate < %@", {jan3}, {uuids[1], uuids[3]}},
      {"NOT (creationDate >= %@) OR pixelWidth == 105", {jan3}, {uuids[1], uuids[3], uuids[5]}},
      {"title IN %@", {QVariantList{QStringLiteral("Photo 2"), QStringLiteral("Photo 4")}}, {uuids[2], uuids[4]}},
      {"title BEGINSWITH[c] 'photo 1'", {}, {uuids[1]}},
      {"title CONTAINS 'oto 3'", {}, {uuids[3]}},
      {"localIdentifier == %@", {uuids[4] + QStringLiteral("/L0/001")}, {uuids[4]}},
      {"%K == %@", {QStringLiteral("title"), QStringLiteral("Photo 0")}, {uuids[0]}},
  };
  for (const Case &c : cases) {
    auto predicate = PHPredicate::predicateWithFormat(QLatin1String(c.format), c.arguments);
    ASSERT_TRUE(predicate) << c.format << qPrintable(predicate.error().localizedDescription());
    PHFetchOptions filtered = options;
    filtered.predicate = *predicate;
    EXPECT_EQ(uuidsOf(PHAsset::fetchAssetsWithOptions(filtered)), c.expected) << c.format;
  }
}

TEST_F(BuiltLibraryTest, AlbumOrderIdentifiersAndMediaTypes)
{
  // Album local identifiers take the "/L0/040" suffix, while asset identifiers take "/L0/001".
  const auto albums =
      PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({album + QStringLiteral("/L0/040")}, options);
  ASSERT_EQ(albums.count(), 1);
  EXPECT_EQ(albums.firstObject()->localizedTitle(), QStringLiteral("Album"));
  // A regular album reports its real size, unlike the user-library smart album.
  EXPECT_EQ(albums.firstObject()->estimatedAssetCount(), 3);
  EXPECT_EQ(uuidsOf(PHAsset::fetchAssetsInAssetCollection(*albums.firstObject(), options)),
            (QStringList{uuids[4], uuids[0], uuids[2]}));
  // By identifier: in the order asked, once each, bare uuids accepted, anything else matching nothing.
  const auto byIdentifier = PHAsset::fetchAssetsWithLocalIdentifiers(
      {uuids[3] + QStringLiteral("/L0/001"), uuids[1], uuids[3] + QStringLiteral("/L0/001"),
       uuids[2] + QStringLiteral("/L0/040"), QStringLiteral("' OR 1=1 --"), QStringLiteral("../../etc/passwd"),
       uuids[0] + QStringLiteral("/L0/001/x")},
      options);
  EXPECT_EQ(uuidsOf(byIdentifier), (QStringList{uuids[3], uuids[1]}));
  EXPECT_EQ(byIdentifier.indexOfObject(*byIdentifier.objectAtIndex(1)), 1);
  // Index 2 is past the two objects, so it yields null.
  EXPECT_EQ(byIdentifier.objectAtIndex(2), nullptr);
  EXPECT_EQ(PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeVideo, options).count(), 1);
  EXPECT_EQ(PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeAudio, options).count(), 0);
  const PHAssetPtr video = PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeVideo, options).firstObject();
  EXPECT_EQ(video->mediaType(), PHAssetMediaTypeVideo);
  EXPECT_EQ(video->pixelWidth(), 105);
  EXPECT_EQ(video->title(), QStringLiteral("Photo 5"));
  // The album of an asset, and the photo's own album among a regular album fetch.
  const auto holding = PHAssetCollection::fetchAssetCollectionsContainingAsset(
      *PHAsset::fetchAssetsWithLocalIdentifiers({uuids[0]}, options).firstObject(), PHAssetCollectionTypeAlbum,
      options);
  // Asset 0 is in exactly one regular album.
  EXPECT_EQ(holding.allLocalIdentifiers(), (QStringList{album + QStringLiteral("/L0/040")}));
}

TEST_F(BuiltLibraryTest, ObjectsAreMadeInBatchesOnlyWhenAskedFor)
{
  const auto result = PHAsset::fetchAssetsWithOptions(options);
  // Identifiers and counts come from the fetch itself; objects are snapshots shared by the result.
  EXPECT_EQ(result.allLocalIdentifiers().size(), 6);
  // Within one result, the same index returns the same shared object. isEqual compares with an
  // object from a separate fetch, where pointer identity is not expected.
  EXPECT_EQ(result.objectAtIndex(3), result.objectAtIndex(3));
  EXPECT_TRUE(result.objectAtIndex(3)->isEqual(*PHAsset::fetchAssetsWithOptions(options).objectAtIndex(3)));
  // Valid indices run from 0 to 5; -1 and 6 give null.
  EXPECT_EQ(result.objectAtIndex(-1), nullptr);
  EXPECT_EQ(result.objectAtIndex(6), nullptr);
  int seen = 0;
  result.enumerateObjectsUsingBlock([&](const PHAssetPtr &asset, qsizetype index, bool *stop) {
    EXPECT_EQ(asset->localIdentifier(), result.localIdentifierAtIndex(index));
    *stop = ++seen == 4;
  });
  EXPECT_EQ(seen, 4);
}

// A fetch larger than one batch of objects, walked from the middle first: every asset carries the keywords and
// values the format layer reads for it, on both sides of each batch's edge.
TEST(PhotosReading, AssetsOfEveryBatchCarryTheirOwnKeywords)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Large.photoslibrary"));
  // 2300 assets give a fetch larger than one batch of objects.
  photolibrary::SyntheticLibrarySpec spec;
  spec.assets = 2300;
  spec.keywords = 40;
  ASSERT_TRUE(photolibrary::makeSyntheticLibrary(path, QStringLiteral("15.4.1"), spec));
  auto direct = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(direct);
  QHash<QString, photolibrary::AssetRecord> byUuid;
  // Indexes the format layer's records by uuid so that each framework object can be checked
  // against its own record.
  for (const photolibrary::AssetRecord &record : EXPECT_VALUE((*direct)->assets()))
    byUuid.insert(record.uuid, record);
  ASSERT_EQ(byUuid.size(), 2300);

  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
  PHFetchOptions options(library);
  const PHFetchResult<PHAsset> result = PHAsset::fetchAssetsWithOptions(options);
  ASSERT_EQ(result.count(), 2300);
  qsizetype withKeywords = 0;
  // Starts in the middle, at 1500, then reads around 999 and 1000, then both ends. Each start
  // reads up to three objects, clamped at 2300, so the start at 2299 reads only one.
  for (const qsizetype index : {qsizetype(1500), qsizetype(999), qsizetype(1000), qsizetype(0), qsizetype(2299)}) {
    for (qsizetype i = index; i < std::min<qsizetype>(index + 3, 2300); ++i) {
      const PHAssetPtr asset = result.objectAtIndex(i);
      ASSERT_TRUE(asset);
      // The bare uuid is the part of the local identifier before the first '/'. QHash::value
      // returns a copy, and binding that copy to the const reference extends its life to the end
      // of the loop body.
      const photolibrary::AssetRecord &record = byUuid.value(asset->localIdentifier().section(QLatin1Char('/'), 0, 0));
      SCOPED_TRACE(record.uuid.toStdString());
      EXPECT_EQ(asset->keywordProperties()->keywordTitles, record.keywords);
      EXPECT_EQ(asset->creationDate(), record.dateCreated);
      withKeywords += record.keywords.isEmpty() ? 0 : 1;
    }
  }
  // At least one sampled asset must have keywords, so the comparisons do not all pass on empty
  // lists.
  EXPECT_GT(withKeywords, 0);
}

// A keyword fetch makes its objects in batches from one reading of the titles: reading every keyword again for
// each batch made listing the keywords of a large library quadratic. Titles changed after the first batch show it.
TEST_F(BuiltLibraryTest, KeywordObjectsOfEveryBatchComeFromOneReadingOfTheTitles)
{
  QStringList titles;
  // Zero-padding to three digits makes lexical order match numeric order, so the sorted titles
  // read back below compare equal to this list.
  for (int i = 0; i < 250; ++i)
    titles.append(QStringLiteral("Keyword %1").arg(i, 3, 10, QLatin1Char('0')));
  {
    auto writable = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(writable);
    photolibrary::LibraryWriter writer(**writable);
    ASSERT_TRUE(writer.setKeywords(uuids[0], titles));
  }
  const auto keywords = PHKeyword::fetchKeywordsWithOptions(options);
  ASSERT_EQ(keywords.count(), 250);
  // Reading index 0 builds the first batch of keyword objects before the rename.
  EXPECT_TRUE(titles.contains(keywords.objectAtIndex(0)->title()));

  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path + QStringLiteral("/database/Photos.sqlite")).constData(), &db),
            SQLITE_OK);
  // Renames every keyword row directly in SQLite, bypassing both the library layer and the
  // framework.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE ZKEYWORD SET ZTITLE = 'renamed'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  QStringList seen;
  // Objects built after the rename must still carry the original titles, because every batch comes
  // from the single reading of titles. The fetch order is not asserted, so the titles are sorted
  // before comparing.
  for (qsizetype i = 0; i < keywords.count(); ++i)
    seen.append(keywords.objectAtIndex(i)->title());
  seen.sort();
  EXPECT_EQ(seen, titles);
  // A new fetch reads the renamed rows.
  EXPECT_EQ(PHKeyword::fetchKeywordsWithOptions(options).firstObject()->title(), "renamed") << "a new fetch reads anew";
}

TEST_F(BuiltLibraryTest, BadPredicatesAndKeysFailClearly)
{
  // Each format fails at parse time: a missing right-hand side, an unterminated quote, an unclosed
  // parenthesis, an unknown operator, %@ with no argument, an unknown option, and IN with a value
  // that is not a list.
  for (const char *format : {"title ==", "title == 'open", "(title == 'a'", "title ~~ 'a'", "title == %@",
                             "title ==[x] 'a'", "title IN 'a'"}) {
    const auto predicate = PHPredicate::predicateWithFormat(QLatin1String(format), {});
    EXPECT_FALSE(predicate) << format;
  }
  // A key the fetch does not know fails the fetch, not the program; the value never becomes SQL.
  auto unknown = PHPredicate::predicateWithFormat(QStringLiteral("ZTITLE == %@"), {QStringLiteral("x")});
  // The key parses; only the fetch rejects it.
  ASSERT_TRUE(unknown);
  PHFetchOptions bad = options;
  bad.predicate = *unknown;
  const auto failed = PHAsset::fetchAssetsWithOptions(bad);
  EXPECT_EQ(failed.count(), 0);
  ASSERT_TRUE(failed.fetchError().has_value());
  // The fetch error names the key that was rejected.
  EXPECT_TRUE(failed.fetchError()->localizedDescription().contains(QStringLiteral("ZTITLE")));
  // The quoted text stays a literal title value, so the fetch matches nothing and reports no
  // error.
  auto injected = PHPredicate::predicateWithFormat(QStringLiteral("title == %@"), {QStringLiteral("x' OR '1'='1")});
  ASSERT_TRUE(injected);
  bad.predicate = *injected;
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(bad).count(), 0);
  EXPECT_FALSE(PHAsset::fetchAssetsWithOptions(bad).fetchError().has_value());
  PHFetchOptions badSort = options;
  badSort.sortDescriptors = {{QStringLiteral("Z_PK; DROP TABLE ZASSET"), true}};
  // An unknown sort key fails the fetch. The plain fetch that follows still counts 6, so the
  // assets table is still there.
  EXPECT_TRUE(PHAsset::fetchAssetsWithOptions(badSort).fetchError().has_value());
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(options).count(), 6);

  // Every fetch builder fails the same way: by identifier, in an album, and of collections.
  const auto albums =
      PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({album + QStringLiteral("/L0/040")}, options);
  ASSERT_EQ(albums.count(), 1);
  bad.predicate = *unknown;
  // Each fetch builder must report a non-empty error for a bad sort key or an unknown predicate
  // key.
  const std::optional<RLError> errors[] = {
      PHAsset::fetchAssetsWithLocalIdentifiers({uuids[0]}, badSort).fetchError(),
      PHAsset::fetchAssetsInAssetCollection(*albums.firstObject(), badSort).fetchError(),
      PHAsset::fetchAssetsInAssetCollection(*albums.firstObject(), bad).fetchError(),
      PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, bad)
          .fetchError(),
      PHCollectionList::fetchRootAlbumCollectionListWithOptions(badSort).fetchError(),
  };
  for (const std::optional<RLError> &error : errors)
    EXPECT_TRUE(error.has_value() && !error->localizedDescription().isEmpty());
}

TEST_F(BuiltLibraryTest, WithoutAccessNothingIsFound)
{
  // The status is restored right after the fetch and before any ASSERT, so a fatal failure cannot
  // leave access denied for later tests.
  for (auto status : {PHAuthorizationStatus::Denied, PHAuthorizationStatus::Restricted}) {
    photos_testing::setAuthorizationStatus(status);
    const auto result = PHAsset::fetchAssetsWithOptions(options);
    photos_testing::setAuthorizationStatus(PHAuthorizationStatus::Authorized);
    EXPECT_EQ(result.count(), 0);
    ASSERT_TRUE(result.fetchError().has_value());
    EXPECT_EQ(result.fetchError()->code(),
              status == PHAuthorizationStatus::Denied ? PHPhotosErrorAccessUserDenied : PHPhotosErrorAccessRestricted);
  }
  // An undecided status is asked about once; the answer stands.
  photos_testing::setAuthorizationStatus(PHAuthorizationStatus::NotDetermined);
  photos_testing::setAuthorizationRequestAnswer(PHAuthorizationStatus::Denied);
  // The callback's answer is kept in an atomic and polled with waitUntil, so the check does not
  // depend on which thread runs the callback. The value -1 marks that no answer has arrived yet.
  std::atomic<int> answered{-1};
  PHPhotoLibrary::requestAuthorization([&](PHAuthorizationStatus status) { answered = int(status); });
  EXPECT_TRUE(velmora::test::waitUntil([&] { return answered.load() >= 0; }));
  EXPECT_EQ(answered.load(), int(PHAuthorizationStatus::Denied));
  // After the request, the answer remains the status. Both settings are then reset to Authorized
  // for the other tests.
  EXPECT_EQ(PHPhotoLibrary::authorizationStatus(), PHAuthorizationStatus::Denied);
  photos_testing::setAuthorizationStatus(PHAuthorizationStatus::Authorized);
  photos_testing::setAuthorizationRequestAnswer(PHAuthorizationStatus::Authorized);
}

// Each case builds a broken library at its own path. Opening it must give a reason with the photos
// error domain, the expected code and the expected text. A fetch through it must return nothing
// and carry the same code.
TEST(PhotosReading, UnusableLibrariesSayWhy)
{
  QTemporaryDir dir;
  struct Case
  {
    const char *name;
    std::function<void(const QString &)> make;
    qint64 code;
    const char *text;
  };
  const QList<Case> cases{
      {"missing", [](const QString &) {}, PHPhotosErrorLibraryVolumeOffline, "could not be found"},
      {"no database", [](const QString &p) { QDir().mkpath(p + QStringLiteral("/database")); },
       PHPhotosErrorInternalError, "cannot be read"},
      {"corrupt",
       [](const QString &p) {
         QDir().mkpath(p + QStringLiteral("/database"));
         QFile f(p + QStringLiteral("/database/Photos.sqlite"));
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         // 8192 bytes of 'x' do not form a SQLite database.
         f.write(QByteArray(8192, 'x'));
       },
       PHPhotosErrorInternalError, "cannot be read"},
      {"unknown layout",
       [](const QString &p) {
         QDir().mkpath(p + QStringLiteral("/database"));
         // This is a readable SQLite file that holds only the Z_PRIMARYKEY table, so the failure
         // is reported as a layout problem rather than an unreadable file.
         ASSERT_TRUE(photolibrary::test::runSql(p + QStringLiteral("/database/Photos.sqlite"),
                                                QStringLiteral("CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER, Z_NAME "
                                                               "VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)")));
       },
       PHPhotosErrorInternalError, "layout"},
  };
  for (const Case &c : cases) {
    const QString path = dir.filePath(QLatin1String(c.name) + QStringLiteral(".photoslibrary"));
    c.make(path);
    auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    const auto reason = library->unavailabilityReason();
    ASSERT_TRUE(reason.has_value()) << c.name;
    EXPECT_EQ(reason->domain(), PHPhotosErrorDomain) << c.name;
    EXPECT_EQ(reason->code(), c.code) << c.name;
    EXPECT_TRUE(reason->localizedDescription().contains(QLatin1String(c.text)))
        << c.name << qPrintable(reason->localizedDescription());
    const auto result = PHAsset::fetchAssetsWithOptions(PHFetchOptions(library));
    EXPECT_EQ(result.count(), 0);
    EXPECT_EQ(result.fetchError()->code(), c.code);
  }
}

} // namespace
