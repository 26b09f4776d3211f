/*
 * Tests the record used to find duplicate photos: how file names lose their extension, how a
 * record converts to and from JSON, how a match key built from a record and settings decides
 * equality and hash, and how an index files records under those keys. A fixture builds fake
 * source, other and destination stores, populates an asset tracker over them, runs the
 * create-matches operation with filename matching only, and reads back the groups written to the
 * match database as sorted uuid lists. SetUp clears the index registry and deletes each store's
 * index file so that a fresh index is built from the assets added there.
 */
#include "duplicates/database/KLCreateDuplicateMatchesOperation.h"
#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/database/KLDuplicateMetadata.h"
#include "librarystore/index/KLIndexedAsset.h"
#include "librarystore/index/KLLibraryIndex.h"
#include "librarystore/index/KLLibraryIndexRegistry.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "librarystore/tracker/KLPopulateAssetTrackerOperation.h"
#include "tests/duplicates/DuplicateDatabaseTestSupport.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::fake;

namespace {

// Shared default date for Item and photo(). The date cases below either drop it or move it by one
// millisecond.
const QDateTime noon = QDateTime(QDate(2021, 6, 1), QTime(12, 0), Qt::UTC);

// The defaults describe one landscape JPEG photo. Tests override only the fields that matter
// through designated initializers, so two default Items build equal keys under any settings.
struct Item
{
  const char *filename = "IMG_0042";
  std::optional<QDateTime> date = noon;
  const char *type = "public.jpeg";
  qint64 size = 1000;
  qint64 width = 4000, height = 3000;
  bool video = false;
};

// Builds a record in library "L" from an Item. Height is passed before width, and the duration is
// always 0. Distinct uuids keep two otherwise equal records apart as separate objects.
KLDuplicateMetadata metadata(const Item &item, const char *uuid = "U")
{
  return KLDuplicateMetadata(QString::fromUtf8(uuid), QStringLiteral("L"), QString::fromUtf8(item.filename), item.size,
                             item.date, QString::fromUtf8(item.type), item.height, item.width, item.video, 0);
}

// Turns on each listed bool member through a pointer-to-member, so settings({&S::filenameMatch})
// enables filename matching and leaves every other flag at its default. The character count is
// stored whatever the flags, and only the prefix cases depend on it.
KLDuplicateMetadataSettings settings(std::initializer_list<bool KLDuplicateMetadataSettings::*> on,
                                     qint64 characterCount = 8)
{
  KLDuplicateMetadataSettings s;
  for (auto flag : on)
    s.*flag = true;
  s.filenameCharacterCount = characterCount;
  return s;
}

using S = KLDuplicateMetadataSettings;

} // namespace

TEST(KLDuplicateMetadata, NamesLoseOnlyTheirLastExtension)
{
  // Only the text after the last dot goes: "holiday.2019.jpg" keeps "holiday.2019", a name with no
  // dot is unchanged, and ".hidden", which is all extension, strips to empty.
  const std::pair<const char *, const char *> cases[] = {
      {"IMG_0042.JPG", "IMG_0042"}, {"holiday.2019.jpg", "holiday.2019"}, {"README", "README"}, {".hidden", ""}};
  for (const auto &[name, stripped] : cases)
    EXPECT_EQ(KLDuplicateFilenameByDeletingPathExtension(QString::fromUtf8(name)), QString::fromUtf8(stripped));

  // An index row with no date set. The record built from it takes the video flag from the media
  // type, strips "clip.final.MOV" to "clip.final", and reports a zero duration.
  KLIndexedAsset row;
  row.uuid = QStringLiteral("U");
  row.filename = QStringLiteral("clip.final.MOV");
  row.assetMediaType = PHAssetMediaTypeVideo;
  row.fileSize = 5;
  row.typeIdentifier = QStringLiteral("com.apple.quicktime-movie");
  row.pixelWidth = 1920;
  row.pixelHeight = 1080;
  const auto fromRow = KLDuplicateMetadata::fromIndexedAsset(row, QStringLiteral("L"));
  EXPECT_EQ(fromRow.filename(), QStringLiteral("clip.final"));
  EXPECT_TRUE(fromRow.isVideo());
  EXPECT_EQ(fromRow.duration(), 0);
  EXPECT_EQ(fromRow.date(), std::nullopt);
}

TEST(KLDuplicateMetadata, CodedFormHasTheTenKeysAndDateOnlyWhenPresent)
{
  // A default Item has a date, so all ten keys appear and the round trip returns an equal record.
  const KLDuplicateMetadata dated = metadata({});
  EXPECT_EQ(dated.toJson().keys().size(), 10);
  EXPECT_EQ(KLDuplicateMetadata::fromJson(dated.toJson()), RLResult<KLDuplicateMetadata>(dated));
  const KLDuplicateMetadata undated = metadata({.date = std::nullopt});
  EXPECT_FALSE(undated.toJson().contains(QStringLiteral("date")));
  EXPECT_EQ(KLDuplicateMetadata::fromJson(undated.toJson()), RLResult<KLDuplicateMetadata>(undated));
  // Removing a required key such as isVideo makes decoding fail instead of defaulting the flag.
  QJsonObject missing = dated.toJson();
  missing.remove(QStringLiteral("isVideo"));
  EXPECT_FALSE(KLDuplicateMetadata::fromJson(missing));
}

TEST(KLDuplicateMetadataMatchKey, EqualityFollowsTheSettings)
{
  // Each case builds keys for records A and B under the same settings and states whether they
  // compare equal. Worked example: with a prefix of 4, "IMG_0042" and "IMG_9999" share "IMG_" and
  // match, while "IMG" is shorter than the prefix and is compared whole, so it does not match.
  // With a prefix of 2, the accented e plus x differs from the accented E plus y, because the
  // prefix counts characters and not code units.
  const struct
  {
    const char *what;
    KLDuplicateMetadataSettings settings;
    Item a, b;
    bool equal;
  } cases[] = {
      {"name ignores case and extension",
       settings({&S::filenameMatch}),
       {.filename = "IMG_0042"},
       {.filename = "img_0042"},
       true},
      {"a copy's suffix differs",
       settings({&S::filenameMatch}),
       {.filename = "IMG_0042"},
       {.filename = "IMG_0042 (1)"},
       false},
      {"prefix of four",
       settings({&S::filenameMatch, &S::filenameOnlyMatchPrefix}, 4),
       {.filename = "IMG_0042"},
       {.filename = "IMG_9999"},
       true},
      {"short name compared whole",
       settings({&S::filenameMatch, &S::filenameOnlyMatchPrefix}, 4),
       {.filename = "IMG"},
       {.filename = "IMG_9999"},
       false},
      {"prefix counts characters, not code units",
       settings({&S::filenameMatch, &S::filenameOnlyMatchPrefix}, 2),
       {.filename = "e\u0301x"},
       {.filename = "E\u0301y"},
       false},
      {"two undated items", settings({&S::dateMatch}), {.date = std::nullopt}, {.date = std::nullopt}, true},
      {"undated and dated", settings({&S::dateMatch}), {.date = std::nullopt}, {}, false},
      {"dates to the millisecond", settings({&S::dateMatch}), {}, {.date = noon.addMSecs(1)}, false},
      {"same type, other size", settings({&S::formatMatch, &S::fileSizeMatch}), {}, {.size = 999}, false},
      {"size alone compares nothing", settings({&S::fileSizeMatch}), {}, {.type = "public.heic", .size = 999}, true},
      {"other type", settings({&S::formatMatch}), {}, {.type = "public.heic"}, false},
      {"rotated dimensions", settings({&S::dimensionsMatch}), {}, {.width = 3000, .height = 4000}, false},
      {"photo and video never",
       settings({&S::filenameMatch, &S::dateMatch, &S::dimensionsMatch}),
       {},
       {.video = true},
       false},
      {"no criteria: all photos", settings({}), {.filename = "a"}, {.filename = "b", .size = 1}, true},
  };
  for (const auto &c : cases) {
    const KLDuplicateMetadataMatchKey a(metadata(c.a, "A"), c.settings);
    const KLDuplicateMetadataMatchKey b(metadata(c.b, "B"), c.settings);
    EXPECT_EQ(a == b, c.equal) << c.what;
    // Only equal keys must hash equal, since QHash and QSet lookups rely on it. Unequal keys may
    // still collide, so that direction is not checked.
    if (c.equal) {
      EXPECT_EQ(qHash(a), qHash(b)) << c.what;
    }
  }
}

TEST(KLDuplicateMetadataIndex, FilesEachItemOnceUnderItsKey)
{
  // Filename matching only. A is added twice but stored once. B differs only in case and joins A's
  // key. C has the same name but is a video, so it falls under a second key, which makes two keys
  // in all.
  KLDuplicateMetadataIndex index(settings({&S::filenameMatch}));
  index.add(metadata({.filename = "IMG_1"}, "A"));
  index.add(metadata({.filename = "IMG_1"}, "A"));
  index.add(metadata({.filename = "img_1"}, "B"));
  index.add(metadata({.filename = "IMG_1", .video = true}, "C"));
  ASSERT_EQ(index.metadataIndex().size(), 2);
  // A lookup key built from a fresh record with uuid "U" finds the A and B entries, because keys
  // compare by their matching fields and not by uuid.
  const KLDuplicateMetadataMatchKey photoKey(metadata({.filename = "IMG_1"}), index.settings());
  EXPECT_EQ(index.metadataIndex().value(photoKey),
            (QSet<KLObjectIdentifier>{{QStringLiteral("A"), QStringLiteral("L")},
                                      {QStringLiteral("B"), QStringLiteral("L")}}));
}

namespace {

// Builds a fake store asset: 10x10 pixels, dated noon, with one resource of the matching kind.
// Videos get a movie type identifier, and photos keep the spec's default.
AssetSpec photo(const char *uuid, const char *filename, PHAssetMediaType type = MediaType::image)
{
  AssetSpec spec;
  spec.uuid = QString::fromUtf8(uuid);
  spec.filename = QString::fromUtf8(filename);
  spec.mediaType = type;
  spec.date = noon;
  spec.pixelWidth = 10;
  spec.pixelHeight = 10;
  if (type == MediaType::video)
    spec.typeIdentifier = QStringLiteral("com.apple.quicktime-movie");
  spec.resources = {ResourceSpec{type == MediaType::video ? ResourceType::video : ResourceType::photo, true, 10}};
  return spec;
}

struct CreateMatchesFixture : ::testing::Test
{
  QTemporaryDir folder;
  std::shared_ptr<FakeLibraryStore> source = FakeLibraryStore::make(QStringLiteral("DUP-SRC"), QStringLiteral("Src"));
  std::shared_ptr<FakeLibraryStore> other = FakeLibraryStore::make(QStringLiteral("DUP-OTHER"), QStringLiteral("O"));
  std::shared_ptr<FakeLibraryStore> destination =
      FakeLibraryStore::make(QStringLiteral("DUP-DST"), QStringLiteral("Dst"));

  void SetUp() override
  {
    // Resetting the registry and removing each store's index file makes the indexes in run()
    // reflect only the assets added below.
    KLLibraryIndexRegistry::shared().removeAllForTesting();
    for (const auto &store : {source, other, destination})
      QFile::remove(KLLibraryIndex::libraryIndexURL(store->libraryIdentifier()).toLocalFile());
    // Groups by file name: "pair" twice in the source; "cross" in the source and the destination; "kept" twice
    // in the destination only; "single" once; "clip" a photo and a video.
    source->addAsset(photo("S1", "pair.jpg"));
    source->addAsset(photo("S2", "PAIR.heic"));
    source->addAsset(photo("S3", "cross.jpg"));
    source->addAsset(photo("S4", "single.jpg"));
    source->addAsset(photo("S5", "clip.jpg"));
    // S6 is a video, so an image run never reads it. In the video test it pairs with S7.
    source->addAsset(photo("S6", "clip.mov", MediaType::video));
    // O1 lives in the other store, so it joins the pair group only when that store is part of the
    // group being run.
    other->addAsset(photo("O1", "pair.png"));
    destination->addAsset(photo("D1", "cross.jpg"));
    destination->addAsset(photo("D2", "kept.jpg"));
    destination->addAsset(photo("D3", "kept.png"));
  }
  void TearDown() override { KLLibraryIndexRegistry::shared().removeAllForTesting(); }

  // Runs the operation over a populated tracker; answers the groups of the image table as sorted uuid lists.
  std::vector<QStringList> run(const KLLibraryStoreGroup &group, PHAssetMediaType type,
                               std::shared_ptr<KLDuplicateMatchDatabase> &database,
                               std::shared_ptr<test::CapturedLines> *lines = nullptr)
  {
    // The tracker database lives in the fixture's temporary folder. It is reset and then populated
    // from every store in the group before matching starts.
    auto tracker =
        EXPECT_VALUE(KLAssetTracker::create(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Assets.db"))), group));
    EXPECT_OK(tracker->resetDatabase());
    auto populate = std::make_shared<KLPopulateAssetTrackerOperation>(tracker, KLPhotoTransferSettings());
    EXPECT_NO_THROW(populate->runOperation());
    // One library index per store in the group, keyed by library identifier, which is the form the
    // operation takes.
    QHash<QString, std::shared_ptr<KLLibraryIndex>> indexes;
    for (const auto &store : group.allLibraryStores())
      indexes.insert(store->libraryIdentifier(),
                     EXPECT_VALUE(KLLibraryIndexRegistry::shared().libraryIndex(store->libraryDescriptor())));
    // The database goes back through the out parameter so that tests can query other tables
    // afterwards.
    database = EXPECT_VALUE(KLDuplicateMatchDatabase::createInFolder(folder.filePath(QStringLiteral("matches"))));
    auto operation = std::make_shared<KLCreateDuplicateMatchesOperation>(
        tracker, indexes, settings({&S::filenameMatch}), database, QStringLiteral("metadata_groups"), type);
    auto [logger, captured] = test::capturingLogger();
    operation->setLogger(logger);
    // The captured log lines are handed back only when the caller asks for them.
    if (lines)
      *lines = captured;
    EXPECT_NO_THROW(operation->runOperation());

    // std::map orders the groups by identifier. Each group's uuids, and then the list of groups,
    // are sorted so that the result does not depend on insertion order.
    std::map<QString, QStringList> byGroup;
    EXPECT_OK(database->enumerateMatches(
        KLAssetTableName{QStringLiteral("metadata_groups"), type}, [&](const KLDuplicateMatch &match) {
          byGroup[match.duplicateGroupIdentifier()].append(match.objectIdentifier().uuid());
          return RLResult<>();
        }));
    std::vector<QStringList> groups;
    for (auto &[identifier, uuids] : byGroup) {
      uuids.sort();
      groups.push_back(uuids);
    }
    std::sort(groups.begin(), groups.end());
    return groups;
  }
};

} // namespace

TEST_F(CreateMatchesFixture, WithoutADestinationEveryKeyOfTwoOrMoreIsAGroup)
{
  std::shared_ptr<KLDuplicateMatchDatabase> database;
  std::shared_ptr<test::CapturedLines> lines;
  // Source and other together with no destination: pair holds S1, S2 and O1, while cross, single
  // and clip (only S5 is read as an image) each hold one item. That leaves a single group.
  const auto groups = run(KLLibraryStoreGroup({source, other}, nullptr), PHAssetMediaTypeImage, database, &lines);
  EXPECT_EQ(groups, (std::vector<QStringList>{{QStringLiteral("O1"), QStringLiteral("S1"), QStringLiteral("S2")}}));
  // One line per key, single items included: pair, cross, single, clip.
  EXPECT_EQ(lines->linesStartingWith(QStringLiteral("Processing match key with hashValue 0x")).size(), 4);
  // An image run still leaves a video match table in the database.
  EXPECT_TRUE(database->hasMatchTable(QStringLiteral("metadata_groups"), PHAssetMediaTypeVideo));
}

TEST_F(CreateMatchesFixture, GroupsWhollyInTheDestinationAreLeftOut)
{
  std::shared_ptr<KLDuplicateMatchDatabase> database;
  // Cross mixes S3 with D1 in the destination and stays. Kept holds only D2 and D3, both in the
  // destination, so it is dropped. O1 is absent because the other store is not part of this group.
  const auto groups = run(KLLibraryStoreGroup({source}, destination), PHAssetMediaTypeImage, database);
  EXPECT_EQ(groups, (std::vector<QStringList>{{QStringLiteral("D1"), QStringLiteral("S3")},
                                              {QStringLiteral("S1"), QStringLiteral("S2")}}));
}

TEST_F(CreateMatchesFixture, OnlyTheOperationsMediaTypeIsRead)
{
  // A second clip video gives the video key two members, S6 and S7. S5 is a photo and is not read.
  source->addAsset(photo("S7", "clip.mp4", MediaType::video));
  std::shared_ptr<KLDuplicateMatchDatabase> database;
  const auto groups = run(KLLibraryStoreGroup({source}, nullptr), PHAssetMediaTypeVideo, database);
  EXPECT_EQ(groups, (std::vector<QStringList>{{QStringLiteral("S6"), QStringLiteral("S7")}}));
  // A video run writes nothing to the image table.
  EXPECT_EQ(EXPECT_VALUE(database->countMatches({QStringLiteral("metadata_groups"), PHAssetMediaTypeImage})), 0);
}

TEST(KLDuplicateMetadata, FromAStoreAssetAVideoIsAMovieType)
{
  auto store = FakeLibraryStore::make(QStringLiteral("META"));
  store->addAsset(photo("P", "IMG_1.JPG"));
  // The store answers conformance; the fake's answer is equality, so the clip names the movie type itself.
  AssetSpec clip = photo("V", "clip.final.mov", MediaType::video);
  clip.typeIdentifier = QStringLiteral("public.movie");
  clip.movieDuration = 2.5;
  store->addAsset(clip);
  const auto fromPhoto = KLDuplicateMetadata::fromAsset(*store->fetchAsset(QStringLiteral("P"), false));
  EXPECT_EQ(fromPhoto.filename(), QStringLiteral("IMG_1"));
  // The library identifier comes from the store the asset was fetched from.
  EXPECT_EQ(fromPhoto.libraryIdentifier(), QStringLiteral("META"));
  EXPECT_EQ(fromPhoto.date(), std::optional<QDateTime>(noon));
  EXPECT_FALSE(fromPhoto.isVideo());
  const auto fromVideo = KLDuplicateMetadata::fromAsset(*store->fetchAsset(QStringLiteral("V"), false));
  EXPECT_EQ(fromVideo.filename(), QStringLiteral("clip.final"));
  EXPECT_TRUE(fromVideo.isVideo());
  // Here the duration is taken from the clip's movie duration, whereas the indexed-row path above
  // reported 0.
  EXPECT_EQ(fromVideo.duration(), 2.5);
}
