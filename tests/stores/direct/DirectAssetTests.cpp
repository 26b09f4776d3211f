// The direct store's assets: values read from a builder-made library whose rows are set to the cases, resources and
// thumbnails over the library's layout, values that follow the history, and every fixture library read the same
// as the library format's own reader reads it.
#include "appfoundation/library/KLLibraryInfo.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/media/KLFileCacheThumbnailOperation.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/resources/KLAssetResource.h"
#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/objectgraph/NSPersistentHistory.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "sqlite/RLSqliteDatabase.h"
#include "stores/direct/KLDirectAsset.h"
#include "stores/direct/KLDirectDatabase.h"
#include "stores/direct/KLDirectStore.h"
#include "tests/stores/direct/DirectBookmarkTestSupport.h"
#include "tests/stores/direct/DirectStoreTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <set>

namespace velmora {
namespace {

using objectgraph::NSFetchRequest;
using objectgraph::NSManagedObjectContext;
using objectgraph::NSPersistentHistoryChangeRequest;
using objectgraph::NSPersistentHistoryToken;
using objectgraph::NSPredicate;
using photolibrary::LibraryWriter;
using photolibrary::NewAsset;
using photolibrary::PhotoLibrary;

// Collects every logged line so a test can count and inspect what the store logs; the level is
// ignored.
class LineWriter final : public RLLogWriter
{
public:
  void logMessage(const QString &line, RLLoggerLevel) override
  {
    // Appends through RLSynchronized's write, so the logger's appends and the test's later get()
    // go through the same guard.
    lines.write([&](QStringList &l) { l.append(line); });
  }
  RLSynchronized<QStringList> lines;
};

// A store over a private copy of the library's database; `mainThread` puts its context on the main queue.
std::shared_ptr<KLDirectStore> openStore(const QString &libraryPath, const QString &copyFolder, bool mainThread,
                                         std::shared_ptr<RLLogger> logger = nullptr)
{
  // The store never reads the fixture's database in place: the live database is copied into
  // `copyFolder`, and the store is made over that copy. Each failure records a test failure
  // through EXPECT_OK and returns nullptr, so callers check the pointer before use.
  auto live = KLDirectDatabase::live(QUrl::fromLocalFile(libraryPath));
  EXPECT_OK(live);
  if (!live)
    return nullptr;
  // mkpath creates the folder and any missing parents, and leaves an existing folder as it is.
  QDir().mkpath(copyFolder);
  auto copy = (*live)->copy(QUrl::fromLocalFile(copyFolder), true, nullptr);
  EXPECT_OK(copy);
  if (!copy)
    return nullptr;
  auto store = KLDirectStore::make(
      KLLibraryDescriptor(QStringLiteral("direct"), QUrl::fromLocalFile(libraryPath), QStringLiteral("Direct")),
      KLLibraryInfo(QUrl::fromLocalFile(libraryPath)).versionInfo(), *copy, mainThread, true, std::move(logger));
  EXPECT_OK(store);
  return store ? *store : nullptr;
}

// A new asset object over the managed asset with that uuid (not the store's cached one, so each test reads anew).
std::shared_ptr<KLDirectAsset> assetOf(const std::shared_ptr<KLDirectStore> &store, const QString &uuid)
{
  // The fetch runs inside the store's perform, so the context is only used through the store, and
  // the lambda's pointer is returned through perform.
  std::shared_ptr<KLManagedAsset> managed = store->perform([&](NSManagedObjectContext &context) {
    NSFetchRequest request(KLManagedAsset::entityName());
    request.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("uuid == %@"), {uuid}));
    const auto found = EXPECT_VALUE(context.fetch(request));
    // No match and a duplicated uuid both give nullptr rather than picking one row.
    return found.size() == 1 ? std::dynamic_pointer_cast<KLManagedAsset>(found.first()) : nullptr;
  });
  // A missing asset is reported with its uuid, but make is still called with the null pointer.
  EXPECT_TRUE(managed) << qPrintable(uuid);
  return KLDirectAsset::make(store, managed);
}

// A copy of the newest fixture library (its model has every attribute the asset reads), with photos added by the
// library's writer whose rows the tests then set to their cases with plain SQL.
class DirectAssetTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    // Each test gets its own copy inside `dir`, so the SQL edits below never reach the shared
    // fixture; an empty path means the copy failed and the test stops.
    path = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
    ASSERT_FALSE(path.isEmpty());
  }

  // Adds a photo; its row is then changed with `columns` (ZASSET) and `attributes` (ZADDITIONALASSETATTRIBUTES).
  QString addAsset(NewAsset asset, const QVariantMap &columns = {}, const QVariantMap &attributes = {})
  {
    QString uuid;
    {
      // The enclosing braces end the library's and writer's lifetime before the plain SQL below
      // opens the same database file.
      auto library = EXPECT_VALUE(PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite));
      if (!library)
        return {};
      LibraryWriter writer(*library);
      // Only unset fields get defaults, so a test passes just what its case needs. For example,
      // the third defaulted call in a test names its file IMG_3.jpeg, because m_count counts calls
      // over the fixture.
      if (asset.directory.isEmpty())
        asset.directory = QStringLiteral("A");
      if (asset.filename.isEmpty())
        asset.filename = QStringLiteral("IMG_%1.jpeg").arg(++m_count);
      if (asset.typeIdentifier.isEmpty())
        asset.typeIdentifier = QStringLiteral("public.jpeg");
      if (asset.originalFilename.isEmpty())
        asset.originalFilename = asset.filename;
      // A zero width or height becomes 640 by 480, which the name test reads back as "640 × 480"
      // and 307200 pixels.
      asset.width = asset.width ? asset.width : 640;
      asset.height = asset.height ? asset.height : 480;
      uuid = EXPECT_VALUE(writer.addAssetRecord(asset));
    }
    // Column names are put into the SQL text with arg, so keys must be real column names, while
    // values are bound. Each pair is its own UPDATE, and a null QVariant sets the column to NULL.
    for (auto it = columns.cbegin(); it != columns.cend(); ++it)
      exec(QStringLiteral("UPDATE ZASSET SET %1 = ?1 WHERE ZUUID = ?2").arg(it.key()), {it.value(), uuid});
    // The additional-attributes row is found through the asset's primary key, which is looked up
    // by uuid.
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
      exec(QStringLiteral("UPDATE ZADDITIONALASSETATTRIBUTES SET %1 = ?1 WHERE ZASSET = (SELECT Z_PK FROM ZASSET "
                          "WHERE ZUUID = ?2)")
               .arg(it.key()),
           {it.value(), uuid});
    return uuid;
  }

  // Adds an internal resource of the asset with the data-store subtype and compact type.
  void addResource(const QString &uuid, qint64 dataStoreSubtype, const QString &compactUTI)
  {
    // The new key is one above the table's largest (1 for an empty table), and the entity number
    // is read from Z_PRIMARYKEY rather than fixed. The asset must already exist, since it is
    // looked up by uuid.
    exec(QStringLiteral("INSERT INTO ZINTERNALRESOURCE (Z_PK, Z_ENT, Z_OPT, ZASSET, ZDATASTORESUBTYPE, ZCOMPACTUTI) "
                        "VALUES ((SELECT coalesce(max(Z_PK), 0) + 1 FROM ZINTERNALRESOURCE), (SELECT Z_ENT FROM "
                        "Z_PRIMARYKEY WHERE Z_NAME = 'InternalResource'), 1, (SELECT Z_PK FROM ZASSET WHERE ZUUID = "
                        "?1), ?2, ?3)"),
         {uuid, dataStoreSubtype, compactUTI});
  }

  // Opens a new read-write connection for each statement and binds the values to ?1, ?2 and so on
  // in order. Because it returns void it can use ASSERT_OK, which on failure ends only this call,
  // not the test.
  void exec(const QString &sql, const QVariantList &values)
  {
    auto db =
        RLSqliteDatabase::open(path + QStringLiteral("/database/Photos.sqlite"), RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_OK(db);
    auto statement = (*db)->prepareUncached(sql);
    ASSERT_OK(statement);
    for (int i = 0; i < values.size(); ++i)
      (*statement)->bindVariant(i + 1, values[i]);
    // A single step runs the statement; the UPDATE and INSERT statements used here return no rows.
    ASSERT_OK((*statement)->step());
  }

  // The library is held open as the photo application holds it (so its log is there) while its copy is made.
  std::shared_ptr<KLDirectStore> store(bool mainThread = false, std::shared_ptr<RLLogger> logger = nullptr)
  {
    // `holder` is destroyed only when this function returns, so the library stays open for the
    // whole copy and store creation.
    auto holder = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite);
    EXPECT_OK(holder);
    // m_copies gives every store its own folder (copy1, copy2 and so on), so two stores in one
    // test never share a copy.
    return openStore(path, dir.filePath(QStringLiteral("copy%1").arg(++m_copies)), mainThread, std::move(logger));
  }

  QTemporaryDir dir;
  QString path;
  // Counts addAsset calls to number the default filenames.
  int m_count = 0;
  int m_copies = 0;
};

TEST_F(DirectAssetTest, MediaTypeAndSubtypesFollowTheKindColumns)
{
  struct Case
  {
    int kind, kindSubtype, playbackStyle, depthType, hdrType;
    PHAssetMediaType type;
    qint64 subtypes;
    bool live;
  };
  // Each row sets five columns and gives the expected type, raw subtype bits and live flag.
  // Subtype 2 gives the live bit only with playback style 3; with style 1 it gives none. Depth
  // type 2 and HDR type -1 give no bit, while depth and HDR bits are expected on a video too (last
  // row).
  const QList<Case> cases = {
      {1, 101, 4, 0, 0, PHAssetMediaTypeVideo, PHAssetMediaSubtypeVideoHighFrameRate, false},
      {1, 102, 4, 0, 0, PHAssetMediaTypeVideo, PHAssetMediaSubtypeVideoTimelapse, false},
      {1, 1, 4, 0, 0, PHAssetMediaTypeVideo, 0, false}, // a video has no panorama bit
      {0, 1, 1, 0, 0, PHAssetMediaTypeImage, PHAssetMediaSubtypePhotoPanorama, false},
      {0, 2, 3, 0, 0, PHAssetMediaTypeImage, PHAssetMediaSubtypePhotoLive, true},
      {0, 2, 1, 0, 0, PHAssetMediaTypeImage, 0, false},
      {0, 10, 1, 0, 0, PHAssetMediaTypeImage, PHAssetMediaSubtypePhotoScreenshot, false},
      {0, 101, 1, 0, 0, PHAssetMediaTypeImage, 0, false}, // a photo has no high-frame-rate bit
      {0, 0, 1, 1, 1, PHAssetMediaTypeImage,
       qint64(PHAssetMediaSubtypePhotoDepthEffect) | qint64(PHAssetMediaSubtypePhotoHDR), false},
      {0, 0, 1, 2, 0, PHAssetMediaTypeImage, 0, false},
      {0, 0, 1, 0, -1, PHAssetMediaTypeImage, 0, false},
      {1, 0, 4, 1, 3, PHAssetMediaTypeVideo,
       qint64(PHAssetMediaSubtypePhotoDepthEffect) | qint64(PHAssetMediaSubtypePhotoHDR), false},
  };
  QStringList uuids;
  // All rows are written before the store is made, because the store reads a copy taken then; SQL
  // run later would change only the fixture's database.
  for (const Case &c : cases)
    uuids.append(addAsset({}, {{QStringLiteral("ZKIND"), c.kind},
                               {QStringLiteral("ZKINDSUBTYPE"), c.kindSubtype},
                               {QStringLiteral("ZPLAYBACKSTYLE"), c.playbackStyle},
                               {QStringLiteral("ZDEPTHTYPE"), c.depthType},
                               {QStringLiteral("ZHDRTYPE"), c.hdrType}}));
  auto direct = store();
  ASSERT_TRUE(direct);
  for (int i = 0; i < cases.size(); ++i) {
    // Adds the case index to every failure in this iteration.
    SCOPED_TRACE(i);
    auto asset = assetOf(direct, uuids[i]);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->mediaType(), cases[i].type);
    EXPECT_EQ(asset->mediaSubtypes().rawValue(), cases[i].subtypes);
    EXPECT_EQ(asset->isLivePhoto(), cases[i].live);
  }
}

TEST_F(DirectAssetTest, RAWPlusJPEGNeedsTheBadgeAndTheRAWsResource)
{
  struct Case
  {
    int badges;
    bool rawResource;
    bool pair;
  };
  // Only badge 6 and badge 2 with the resource are expected to pair. The resource alone (badge 1)
  // and badge 2 alone do not, nor does -2 with the resource, though its two's-complement bits
  // include 2.
  const QList<Case> cases = {{1, true, false}, {2, false, false}, {4, false, false},
                             {6, true, true},  {2, true, true},   {-2, true, false}};
  QStringList uuids;
  for (const Case &c : cases) {
    uuids.append(addAsset({}, {{QStringLiteral("ZPACKEDBADGEATTRIBUTES"), c.badges}}));
    // The resource is added after its asset row exists, since the insert finds the asset by uuid.
    if (c.rawResource)
      addResource(uuids.last(), 17, QStringLiteral("11"));
  }
  auto direct = store();
  ASSERT_TRUE(direct);
  for (int i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(assetOf(direct, uuids[i])->isRAWPlusJPEG(), cases[i].pair);
  }
}

TEST_F(DirectAssetTest, DatesMoveByTheTimeZoneOffset)
{
  const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
  NewAsset zoned;
  zoned.dateCreated = noon;
  // Offset in seconds: two hours east.
  zoned.timeZoneOffset = 7200;
  const QString east = addAsset(zoned);
  NewAsset plain;
  plain.dateCreated = noon;
  // Clearing both the offset and the zone name leaves no zone; the test expects offset 0, an
  // unmoved date and no identifier.
  const QString unzoned = addAsset(
      plain, {}, {{QStringLiteral("ZTIMEZONEOFFSET"), QVariant()}, {QStringLiteral("ZTIMEZONENAME"), QVariant()}});
  // The creation date is cleared while the offset is kept.
  const QString undated = addAsset(zoned, {{QStringLiteral("ZDATECREATED"), QVariant()}});
  auto direct = store();
  ASSERT_TRUE(direct);

  auto a = assetOf(direct, east);
  EXPECT_EQ(a->timeZoneOffset(), 7200);
  // The offset moves date() but not imageDate(): 12:00 UTC plus 7200 seconds gives 14:00, while
  // imageDate keeps the stored 12:00.
  EXPECT_EQ(a->date(), noon.addSecs(7200));
  EXPECT_EQ(a->imageDate(), noon);
  auto b = assetOf(direct, unzoned);
  EXPECT_EQ(b->timeZoneOffset(), 0);
  EXPECT_EQ(b->date(), noon);
  EXPECT_FALSE(b->timeZoneIdentifier());
  auto c = assetOf(direct, undated);
  // Without a stored date, neither value is built from the offset alone.
  EXPECT_FALSE(c->date());
  EXPECT_FALSE(c->imageDate());
}

TEST_F(DirectAssetTest, NamesKeywordsAndCaption)
{
  NewAsset tagged;
  tagged.title = QStringLiteral("Harbour");
  tagged.caption = QStringLiteral("Boats at dawn");
  tagged.keywords = {QStringLiteral("sea"), QStringLiteral("untitled")};
  const QString named = addAsset(tagged);
  // The second keyword's title is cleared, so only "sea" is expected: a keyword without a title is
  // left out rather than shown empty.
  exec(QStringLiteral("UPDATE ZKEYWORD SET ZTITLE = NULL WHERE ZTITLE = 'untitled'"), {});
  const QString anonymous =
      addAsset({}, {}, {{QStringLiteral("ZTITLE"), QVariant()}, {QStringLiteral("ZORIGINALFILENAME"), QVariant()}});
  auto direct = store();
  ASSERT_TRUE(direct);

  auto a = assetOf(direct, named);
  EXPECT_EQ(a->name(), QStringLiteral("Harbour"));
  EXPECT_EQ(a->displayName(), QStringLiteral("Harbour"));
  EXPECT_TRUE(a->hasCustomName());
  EXPECT_EQ(a->caption(), QStringLiteral("Boats at dawn"));
  EXPECT_EQ(a->keywordTitles(), QStringList{QStringLiteral("sea")});
  EXPECT_EQ(a->keywordsString(), QStringLiteral("sea"));

  auto b = assetOf(direct, anonymous);
  EXPECT_FALSE(b->name());
  EXPECT_FALSE(b->caption());
  EXPECT_TRUE(b->keywordTitles().isEmpty());
  // displayName gives an empty string where name() gives nothing at all.
  EXPECT_EQ(b->displayName(), QString());
  EXPECT_FALSE(b->hasCustomName());
  EXPECT_EQ(b->dimensionsString(), QStringLiteral("640 × 480"));
  EXPECT_EQ(b->pixelCount(), 640 * 480);
}

TEST_F(DirectAssetTest, LocationNeedsItsRecordAndPlaceNamesAreDecodedOnce)
{
  // 64 zero bytes with three doubles at the front in host byte order; the test expects the third
  // to come back as the altitude.
  QByteArray record(64, '\0');
  const double coordinates[3] = {48.85, 2.35, 35.0};
  std::memcpy(record.data(), coordinates, sizeof coordinates);
  const QString located = addAsset({}, {{QStringLiteral("ZLOCATIONDATA"), record},
                                        {QStringLiteral("ZLATITUDE"), 48.85},
                                        {QStringLiteral("ZLONGITUDE"), 2.35}});
  // Latitude and longitude columns are set but the record is null; the test expects no
  // coordinates, so both need the record.
  const QString recordless = addAsset({}, {{QStringLiteral("ZLOCATIONDATA"), QVariant()},
                                           {QStringLiteral("ZLATITUDE"), 10.0},
                                           {QStringLiteral("ZLONGITUDE"), 20.0}});
  const QString invalid = addAsset({}, {},
                                   {{QStringLiteral("ZREVERSELOCATIONDATA"), QByteArray("garbage")},
                                    {QStringLiteral("ZREVERSELOCATIONDATAISVALID"), 0}});
  // The flag is 1 with bytes that do not decode, so decoding is tried and fails.
  const QString corrupt = addAsset({}, {},
                                   {{QStringLiteral("ZREVERSELOCATIONDATA"), QByteArray("garbage")},
                                    {QStringLiteral("ZREVERSELOCATIONDATAISVALID"), 1}});
  auto writer = std::make_shared<LineWriter>();
  // The store's logger writes only to LineWriter; its two other arguments are null.
  auto direct = store(false, std::make_shared<RLLogger>(writer, nullptr, nullptr));
  ASSERT_TRUE(direct);

  auto a = assetOf(direct, located);
  EXPECT_EQ(a->latitude(), 48.85);
  EXPECT_EQ(a->longitude(), 2.35);
  ASSERT_TRUE(a->recordedLocation());
  EXPECT_EQ(a->recordedLocation()->altitude, 35.0);
  auto b = assetOf(direct, recordless);
  EXPECT_FALSE(b->latitude());
  EXPECT_FALSE(b->longitude());
  EXPECT_FALSE(b->recordedLocation());

  EXPECT_FALSE(assetOf(direct, invalid)->placeName());
  EXPECT_TRUE(writer->lines.get().isEmpty());
  auto c = assetOf(direct, corrupt);
  EXPECT_FALSE(c->placeName());
  // A second read: the single log line asserted below shows decoding is tried once per asset and
  // its failure kept.
  EXPECT_FALSE(c->placeName());
  const QStringList lines = writer->lines.get();
  ASSERT_EQ(lines.size(), 1) << qPrintable(lines.join(u'\n'));
  EXPECT_TRUE(lines[0].contains(QStringLiteral("Error decoding reverse location data for asset ")))
      << qPrintable(lines[0]);
  EXPECT_TRUE(lines[0].contains(corrupt)) << qPrintable(lines[0]);
}

TEST_F(DirectAssetTest, BurstsCountAndListTheirPhotos)
{
  const QString burst = QStringLiteral("B0000000-0000-0000-0000-000000000001");
  QStringList members;
  for (int i = 0; i < 5; ++i)
    members.append(addAsset(
        {}, {{QStringLiteral("ZAVALANCHEUUID"), burst}, {QStringLiteral("ZAVALANCHEPICKTYPE"), i == 0 ? 4 : 2}}));
  const QString single =
      addAsset({}, {{QStringLiteral("ZAVALANCHEUUID"), QVariant()}, {QStringLiteral("ZAVALANCHEPICKTYPE"), 16}});
  auto direct = store();
  ASSERT_TRUE(direct);

  for (const QString &uuid : members) {
    // directAsset goes through the store's own object for the managed asset, unlike assetOf's new
    // one. Each member's list is compared as a set with all five uuids, so it includes the member
    // itself.
    auto asset = direct->directAsset(assetOf(direct, uuid)->managedAsset().object());
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->burstUuid(), burst);
    EXPECT_EQ(asset->burstPhotoCount(), 5);
    std::set<QString> listed;
    for (const KLAssetPtr &member : asset->burstAssets())
      listed.insert(member->uuid());
    EXPECT_EQ(listed, std::set<QString>(members.cbegin(), members.cend()));
  }
  EXPECT_EQ(assetOf(direct, members[0])->burstPickType(), KLBurstPickType::best());

  auto lone = assetOf(direct, single);
  EXPECT_FALSE(lone->burstUuid());
  EXPECT_FALSE(lone->burstPhotoCount());
  EXPECT_TRUE(lone->burstAssets().empty());
  // A pick type with no burst uuid still reads back its raw value 16 unchanged.
  EXPECT_EQ(lone->burstPickType().rawValue(), 16);
}

// After the store has gone, a first read of what needs the store gives nothing, while values of the asset's own
// row are still read.
TEST_F(DirectAssetTest, AFirstReadAfterTheStoreHasGone)
{
  const QString burst = QStringLiteral("B0000000-0000-0000-0000-000000000002");
  QStringList members;
  for (int i = 0; i < 2; ++i)
    members.append(addAsset({}, {{QStringLiteral("ZAVALANCHEUUID"), burst},
                                 {QStringLiteral("ZFAVORITE"), 1},
                                 {QStringLiteral("ZPACKEDBADGEATTRIBUTES"), 6}}));
  // Gives the first member badge 6 and the subtype-17 resource, the pair that otherwise reads as
  // RAW plus JPEG.
  addResource(members[0], 17, QStringLiteral("11"));
  auto direct = store();
  ASSERT_TRUE(direct);
  auto asset = assetOf(direct, members[0]);
  std::weak_ptr<KLDirectStore> weak = direct;
  direct.reset();
  // The asset is still held here, so the weak pointer can expire only if the asset keeps no strong
  // reference to its store; waitUntil polls until it does.
  ASSERT_TRUE(test::waitUntil([&] { return weak.expired(); }));

  // The favourite flag is read and the burst count still comes back as 2, but the burst list, the
  // RAW+JPEG flag and the collections come back empty or false.
  EXPECT_TRUE(asset->favorite());
  EXPECT_EQ(asset->burstPhotoCount(), 2);
  EXPECT_TRUE(asset->burstAssets().empty());
  EXPECT_FALSE(asset->isRAWPlusJPEG());
  EXPECT_TRUE(asset->assetCollections().empty());
}

// Albums the store does not show are left out of the photo's collections and their names.
TEST_F(DirectAssetTest, AlbumsWithoutACollectionInTheStoreAreLeftOut)
{
  const QString member = QStringLiteral("D79B8D77-BFFC-460B-9312-034F2877D35B"); // in "Pumpkin Farm" and "Test Album"
  // With "Test Album" trashed, the fixture's member is expected to list only "Pumpkin Farm".
  exec(QStringLiteral("UPDATE ZGENERICALBUM SET ZTRASHEDSTATE = 1 WHERE ZTITLE = 'Test Album'"), {});
  // A new photo in no album: no collections, no names string, not a regular-album member.
  const QString loose = addAsset({});
  auto direct = store();
  ASSERT_TRUE(direct);

  auto a = assetOf(direct, member);
  ASSERT_EQ(a->assetCollections().size(), 1u);
  EXPECT_EQ(a->assetCollections().front()->name(), QStringLiteral("Pumpkin Farm"));
  EXPECT_EQ(a->assetCollectionNamesString(), QStringLiteral("Pumpkin Farm"));
  EXPECT_TRUE(a->isMemberOfRegularAlbum());
  auto b = assetOf(direct, loose);
  EXPECT_TRUE(b->assetCollections().empty());
  EXPECT_FALSE(b->assetCollectionNamesString());
  EXPECT_FALSE(b->isMemberOfRegularAlbum());
}

// --- values that follow the library --------------------------------------------------------------------------------

// Merges the history after `token` into the store's context.
void mergeHistory(KLDirectStore &store, const NSPersistentHistoryToken &token)
{
  // Fetches the history after `token` on the store's context and merges the transactions one at a
  // time in the order returned.
  store.perform([&](NSManagedObjectContext &context) {
    const auto transactions =
        EXPECT_VALUE(context.execute(NSPersistentHistoryChangeRequest::fetchHistoryAfterToken(token)));
    // An empty history fails the test, so a merge that brings in nothing cannot pass unnoticed.
    EXPECT_FALSE(transactions.isEmpty());
    for (const auto &transaction : transactions)
      EXPECT_OK(context.mergeChanges(transaction));
  });
}

// A store on the main thread keeps its title, favourite flag, keywords and caption in step with the library's
// history; a store on a private queue keeps what it read. Setters change only what the asset shows.
TEST(DirectAssetFollowing, TheFourFollowedValuesTrackTheHistoryOfAMainThreadStore)
{
  auto live = test::makeLiveLibrary();
  ASSERT_TRUE(live);
  NewAsset photo;
  photo.directory = QStringLiteral("A");
  photo.filename = QStringLiteral("IMG_1.jpeg");
  photo.originalFilename = photo.filename;
  photo.typeIdentifier = QStringLiteral("public.jpeg");
  photo.title = QStringLiteral("Before");
  const QString uuid = EXPECT_VALUE(live->writer->addAssetRecord(photo));

  auto database = KLDirectDatabase::live(live->url());
  ASSERT_OK(database);
  const KLLibraryDescriptor descriptor(QStringLiteral("live"), live->url(), QStringLiteral("Live"));
  // Both stores share one database; the last argument puts the first on the main queue and the
  // second off it, so the same uuid can be read through each.
  auto following = EXPECT_VALUE(KLDirectStore::make(descriptor, nullptr, *database, true));
  auto still = EXPECT_VALUE(KLDirectStore::make(descriptor, nullptr, *database, false));
  ASSERT_TRUE(following && still);
  auto asset = assetOf(following, uuid);
  auto other = assetOf(still, uuid);
  ASSERT_TRUE(asset && other);
  // The token is taken after both assets are read and before any write, so the history after it
  // holds the four writes below.
  const NSPersistentHistoryToken token =
      following->perform([](NSManagedObjectContext &context) { return EXPECT_VALUE(context.currentHistoryToken()); });

  for (const auto &a : {asset, other}) {
    EXPECT_EQ(a->name(), QStringLiteral("Before"));
    EXPECT_FALSE(a->favorite());
    EXPECT_TRUE(a->keywordTitles().isEmpty());
    EXPECT_FALSE(a->caption());
  }
  QStringList announced;
  auto observation = asset->observeKeyPath(
      QStringLiteral("favorite"), RLKeyValueObservingOptionNew,
      [&](RLObservable *, const RLKeyValueChangeRecord &) { announced.append(QStringLiteral("favorite")); });

  ASSERT_OK(live->writer->setTitle(uuid, QStringLiteral("After")));
  ASSERT_OK(live->writer->setFavorite(uuid, true));
  ASSERT_OK(live->writer->setKeywords(uuid, {QStringLiteral("kept")}));
  ASSERT_OK(live->writer->setCaption(uuid, QStringLiteral("Now with a caption")));
  mergeHistory(*following, token);
  // The private-queue store merges the same history, yet its asset is expected to keep "Before"
  // and no favourite.
  mergeHistory(*still, token);

  EXPECT_EQ(asset->name(), QStringLiteral("After"));
  EXPECT_TRUE(asset->favorite());
  EXPECT_EQ(asset->keywordTitles(), QStringList{QStringLiteral("kept")});
  EXPECT_EQ(asset->caption(), QStringLiteral("Now with a caption"));
  EXPECT_EQ(announced, QStringList{QStringLiteral("favorite")});
  EXPECT_EQ(other->name(), QStringLiteral("Before"));
  EXPECT_FALSE(other->favorite());

  // The same value announces nothing; a new one is shown but never written.
  asset->setFavorite(true);
  // Setting the favourite value the asset already shows adds no announcement.
  EXPECT_EQ(announced.size(), 1);
  asset->setFavorite(false);
  // A different value is announced, so the count reaches two.
  EXPECT_EQ(announced.size(), 2);
  EXPECT_FALSE(asset->favorite());
  // The library still holds true: the setter changed only what the asset shows.
  EXPECT_TRUE(EXPECT_VALUE(live->library->asset(uuid)).favorite);
}

// --- resources and thumbnails -------------------------------------------------------------------------------------

QList<qint64> typesOf(const std::vector<std::shared_ptr<KLAssetResource>> &resources)
{
  // Keeps the resources' order, so the list comparisons below also check that order.
  QList<qint64> types;
  for (const auto &resource : resources)
    types.append(resource->type());
  return types;
}

TEST_F(DirectAssetTest, ResourcesFollowTheAssetsValues)
{
  // An unedited photo is expected to have one photo resource.
  const QString plain = addAsset({}, {{QStringLiteral("ZADJUSTMENTSSTATE"), 0}});
  // Subtype 2 with style 3 (the live case of the first test) plus adjustments state 2 is expected
  // to give five resources in the order listed.
  const QString edited = addAsset({}, {{QStringLiteral("ZKINDSUBTYPE"), 2},
                                       {QStringLiteral("ZPLAYBACKSTYLE"), 3},
                                       {QStringLiteral("ZADJUSTMENTSSTATE"), 2}});
  NewAsset video;
  video.kind = photolibrary::AssetKind::Video;
  video.filename = QStringLiteral("clip.mov");
  video.typeIdentifier = QStringLiteral("com.apple.quicktime-movie");
  // A video with adjustments state 1 is expected to give the video, full-size video and adjustment
  // data, in that order.
  const QString editedVideo = addAsset(video, {{QStringLiteral("ZADJUSTMENTSSTATE"), 1}});
  const QString pair = addAsset({}, {{QStringLiteral("ZPACKEDBADGEATTRIBUTES"), 6}});
  addResource(pair, 17, QStringLiteral("com.adobe.raw-image"));
  const QString numberedPair = addAsset({}, {{QStringLiteral("ZPACKEDBADGEATTRIBUTES"), 6}});
  addResource(numberedPair, 17, QStringLiteral("11"));
  auto direct = store();
  ASSERT_TRUE(direct);

  auto a = assetOf(direct, plain);
  const auto resources = a->assetResources();
  ASSERT_EQ(typesOf(resources), QList<qint64>{PHAssetResourceTypePhoto});
  // The original sits under originals, in a folder named by the uuid's first character, named by
  // the uuid and given the writer's default .jpeg extension.
  EXPECT_EQ(resources[0]->localFileURL()->toLocalFile(),
            QStringLiteral("%1/originals/%2/%3.jpeg").arg(path, plain.left(1), plain));

  EXPECT_EQ(
      typesOf(assetOf(direct, edited)->assetResources()),
      (QList<qint64>{PHAssetResourceTypePhoto, PHAssetResourceTypeFullSizePhoto, PHAssetResourceTypeAdjustmentData,
                     PHAssetResourceTypePairedVideo, PHAssetResourceTypeFullSizePairedVideo}));

  auto v = assetOf(direct, editedVideo);
  ASSERT_EQ(typesOf(v->assetResources()), (QList<qint64>{PHAssetResourceTypeVideo, PHAssetResourceTypeFullSizeVideo,
                                                         PHAssetResourceTypeAdjustmentData}));
  // The preview of the edited video is a render file named after the uuid, in the same
  // first-character folder.
  EXPECT_EQ(v->fullSizePreviewAssetResource()->localFileURL()->toLocalFile(),
            QStringLiteral("%1/resources/renders/%2/%3_2_0_a.jpeg").arg(path, editedVideo.left(1), editedVideo));

  auto p = assetOf(direct, pair);
  ASSERT_TRUE(p->alternateAssetResource());
  // With the textual type, the alternate resource is a .dng file beside the original.
  EXPECT_EQ(p->alternateAssetResource()->localFileURL()->toLocalFile(),
            QStringLiteral("%1/originals/%2/%3_4.dng").arg(path, pair.left(1), pair));
  // The compact type "11" gives no alternate resource, though the same badge and resource count as
  // a RAW+JPEG pair in the earlier test.
  EXPECT_FALSE(assetOf(direct, numberedPair)->alternateAssetResource());
}

// A referenced original is the file its bookmark leads to, under its original name; one that leads nowhere falls
// back to the library's own place for it.
TEST_F(DirectAssetTest, AReferencedOriginalIsFoundThroughItsBookmark)
{
  const QString outside = dir.filePath(QStringLiteral("Outside/Pumpkins.jpg"));
  // The referenced file lives in the temporary folder, outside the library.
  ASSERT_TRUE(test::writeFileBytes(outside, "the referenced file"));
  NewAsset referenced;
  referenced.originalFilename = QStringLiteral("Pumpkins.jpg");
  // Both rows are set to saved type 10 and share the original name, so only their bookmarks
  // differ.
  const QString found = addAsset(referenced, {{QStringLiteral("ZSAVEDASSETTYPE"), 10}});
  const QString lost = addAsset(referenced, {{QStringLiteral("ZSAVEDASSETTYPE"), 10}});
  // Inserts a bookmark row with the next key and points every internal resource of the asset at
  // the largest bookmark key, so each call must follow its own insert.
  auto link = [&](const QString &uuid, const QByteArray &bookmarkData) {
    exec(QStringLiteral("INSERT INTO ZFILESYSTEMBOOKMARK (Z_PK, Z_ENT, Z_OPT, ZBOOKMARKDATA) VALUES ((SELECT "
                        "coalesce(max(Z_PK), 0) + 1 FROM ZFILESYSTEMBOOKMARK), (SELECT Z_ENT FROM Z_PRIMARYKEY WHERE "
                        "Z_NAME = 'FileSystemBookmark'), 1, ?1)"),
         {bookmarkData});
    exec(QStringLiteral("UPDATE ZINTERNALRESOURCE SET ZFILESYSTEMBOOKMARK = (SELECT max(Z_PK) FROM "
                        "ZFILESYSTEMBOOKMARK) WHERE ZASSET = (SELECT Z_PK FROM ZASSET WHERE ZUUID = ?1)"),
         {uuid});
  };
  // mid(1) drops the leading slash, so the components are the parts of the absolute path.
  link(found, test::bookmark(outside.mid(1).split(u'/')));
  // A path onto a volume that does not exist.
  link(lost, test::bookmark({QStringLiteral("Volumes"), QStringLiteral("Gone"), QStringLiteral("Pumpkins.jpg")}));
  auto direct = store();
  ASSERT_TRUE(direct);

  auto a = assetOf(direct, found);
  EXPECT_TRUE(a->isReferenced());
  const auto original = a->masterAssetResource();
  ASSERT_TRUE(original);
  EXPECT_EQ(original->localFileURL()->toLocalFile(), outside);
  // The resource keeps the original name rather than the library's own file name.
  EXPECT_EQ(original->filename(), QStringLiteral("Pumpkins.jpg"));
  const auto fallback = assetOf(direct, lost)->masterAssetResource();
  ASSERT_TRUE(fallback);
  // The fallback uses the library's path with the writer's .jpeg default, not the original name
  // Pumpkins.jpg.
  EXPECT_EQ(fallback->localFileURL()->toLocalFile(),
            QStringLiteral("%1/originals/%2/%3.jpeg").arg(path, lost.left(1), lost));
}

TEST_F(DirectAssetTest, ThumbnailsOfFastModeComeFromTheLibrarysFiles)
{
  const QString uuid = addAsset({});
  auto direct = store();
  ASSERT_TRUE(direct);
  auto asset = assetOf(direct, uuid);

  KLThumbnailRequestOptions fast;
  fast.resizeMode = 1;
  fast.useIconFallback = false;
  // A null cast means the asset returned a different kind of operation.
  auto operation = std::dynamic_pointer_cast<KLFileCacheThumbnailOperation>(asset->thumbnailOperation({}, fast));
  ASSERT_TRUE(operation);
  // An unedited photo gives no full-size preview; the operation has the master and a thumbnail
  // under the derivatives masters folder.
  EXPECT_FALSE(operation->files().fullSizePreviewURL);
  EXPECT_EQ(operation->files().masterURL, asset->masterAssetResource()->localFileURL());
  EXPECT_EQ(operation->files().thumbnailURL->toLocalFile(),
            QStringLiteral("%1/resources/derivatives/masters/%2/%3_4_5005_c.jpeg").arg(path, uuid.left(1), uuid));
  EXPECT_TRUE(operation->useIconFallback());
  EXPECT_FALSE(operation->isMovie());

  KLThumbnailRequestOptions exact;
  exact.resizeMode = 2;
  exact.useIconFallback = false;
  auto other = std::dynamic_pointer_cast<KLFileCacheThumbnailOperation>(asset->thumbnailOperation({}, exact));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->useIconFallback());
  EXPECT_EQ(other->files().masterURL, asset->masterAssetResource()->localFileURL());
}

} // namespace
} // namespace velmora
