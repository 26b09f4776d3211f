// Assets of the photo framework store: every value against the library's own reading (fixture libraries of two
// formats and builder-made libraries for the cases the fixtures lack), the refresh when the framework hands over a
// changed photo, what is kept and what follows, and the store gone.
#include "stores/photokit/KLPhotoKitAsset.h"

#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/media/KLPhotoKitMediaRequests.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/pasteboard/KLPasteboard.h"
#include "librarystore/resources/KLAssetResource.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photos/PHFetchResult.h"
#include "sqlite/RLSqliteDatabase.h"
#include "stores/photokit/KLPhotoKitAssetResource.h"
#include "stores/photokit/KLPhotoKitStore.h"
#include "stores/photokit/KLPhotoKitVideoExportSessionOperation.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sys/stat.h>

using namespace velmora;

namespace {

KLLibraryDescriptor descriptorFor(const QString &path)
{
  return KLLibraryDescriptor(QStringLiteral("assets-under-test"), QUrl::fromLocalFile(path), QStringLiteral("Assets"));
}

// On failure EXPECT_OK records the error and nullptr is returned, so every caller follows with
// ASSERT_TRUE.
std::shared_ptr<KLPhotoKitStore> openStore(const QString &path)
{
  RLResult<std::shared_ptr<KLPhotoKitStore>> store = KLPhotoKitStore::make(descriptorFor(path), false, nullptr);
  EXPECT_OK(store);
  return store ? *store : nullptr;
}

// The store's object of a photo, also of a hidden photo or an unpicked photo of a burst.
std::shared_ptr<KLPhotoKitAsset> assetOf(KLPhotoKitStore &store, const QString &uuid)
{
  // Hidden photos and every burst frame are included; otherwise an unpicked frame or a hidden
  // photo would fetch nothing and firstObject would be empty.
  PHFetchOptions options = store.libraryFetchOptions();
  options.includeHiddenAssets = true;
  options.includeAllBurstAssets = true;
  // Local identifiers are the record uuid plus the "/L0/001" suffix; assetForPHAsset returns the
  // store's object, and the fixture test expects the same object on every call.
  return store.assetForPHAsset(
      PHAsset::fetchAssetsWithLocalIdentifiers({uuid + QStringLiteral("/L0/001")}, options).firstObject());
}

// A fresh framework object of the photo, as the framework hands it out after a change.
PHAssetPtr frameworkAsset(KLPhotoKitStore &store, const QString &uuid)
{
  // This uses the same fetch as assetOf but returns the raw framework object, so a test can hand a
  // newly fetched object to an existing asset with setPrivateAsset.
  PHFetchOptions options = store.libraryFetchOptions();
  options.includeHiddenAssets = true;
  options.includeAllBurstAssets = true;
  return PHAsset::fetchAssetsWithLocalIdentifiers({uuid + QStringLiteral("/L0/001")}, options).firstObject();
}

// Like openStore, a failed open is recorded and gives nullptr for the caller to assert on.
std::unique_ptr<photolibrary::PhotoLibrary> readLibrary(const QString &path, photolibrary::PhotoLibrary::OpenMode mode)
{
  auto opened = photolibrary::PhotoLibrary::open(path, mode);
  EXPECT_OK(opened);
  return opened ? std::move(*opened) : nullptr;
}

// Mirrors the asset's optional getters: an empty record text is expected to read as absent, not as
// an empty string.
std::optional<QString> nonEmpty(const QString &text)
{
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Keyword order is not part of the comparison, so both lists are sorted first.
QStringList sorted(QStringList list)
{
  list.sort();
  return list;
}

// --- Fixture libraries ---------------------------------------------------------------------------------------------

class PhotoKitAssetFixtureTest : public ::testing::TestWithParam<const char *>
{};

TEST_P(PhotoKitAssetFixtureTest, EveryVisiblePhotoAnswersWhatTheLibraryHolds)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir folder;
  // The fixture is copied into a temporary folder so the store and the reader both work on the
  // copy.
  const QString path = test::copyFixtureLibrary(QString::fromLatin1(GetParam()), folder);
  ASSERT_FALSE(path.isEmpty());
  const auto store = openStore(path);
  ASSERT_TRUE(store);
  auto library = readLibrary(path, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(library);
  const QList<photolibrary::AssetRecord> records = EXPECT_VALUE(library->assets());
  // Only user albums that are not trashed count as regular albums for isMemberOfRegularAlbum.
  QSet<QString> liveAlbums;
  for (const photolibrary::AlbumRecord &album : EXPECT_VALUE(library->albums()))
    if (album.isUserAlbum && !album.isTrashed())
      liveAlbums.insert(album.uuid);

  // The count guards against a vacuous pass if no record were visible.
  int checked = 0;
  for (const photolibrary::AssetRecord &record : records) {
    if (!record.isVisible())
      continue;
    SCOPED_TRACE(qPrintable(record.uuid));
    const auto asset = assetOf(*store, record.uuid);
    ASSERT_TRUE(asset);
    ++checked;
    // The asset's uuid is the record uuid with the local-identifier suffix, while library
    // identifier and name come from the descriptor built in descriptorFor.
    EXPECT_EQ(asset->uuid(), record.uuid + QStringLiteral("/L0/001"));
    EXPECT_EQ(asset->libraryIdentifier(), QStringLiteral("assets-under-test"));
    EXPECT_EQ(asset->originalLibraryIdentifier(), QStringLiteral("assets-under-test"));
    EXPECT_EQ(asset->libraryName(), QStringLiteral("Assets"));
    EXPECT_EQ(asset->filename(), record.originalFilename);
    // A record without a known original size is expected to read as 0, and the total size equals
    // the original's size.
    EXPECT_EQ(asset->fileSize(), record.originalFileSize.value_or(0));
    EXPECT_EQ(asset->totalSize(), record.originalFileSize.value_or(0));
    EXPECT_EQ(asset->typeIdentifier(), record.originalTypeIdentifier);
    // An empty title means no name and no custom name, and the display name falls back to the
    // original filename.
    EXPECT_EQ(asset->name(), nonEmpty(record.title));
    EXPECT_EQ(asset->displayName(), record.title.isEmpty() ? record.originalFilename : record.title);
    EXPECT_EQ(asset->hasCustomName(), !record.title.isEmpty());
    EXPECT_EQ(asset->favorite(), record.favorite);
    EXPECT_FALSE(asset->hiddenValue());
    EXPECT_EQ(asset->caption(), nonEmpty(record.caption));
    EXPECT_EQ(sorted(asset->keywordTitles()), sorted(record.keywords));
    EXPECT_EQ(asset->pixelWidth(), record.width);
    EXPECT_EQ(asset->pixelHeight(), record.height);
    // The pixel count is width times height; for example 640 by 480 gives 307200, and the
    // dimensions text uses a multiplication sign between spaced numbers.
    EXPECT_EQ(asset->pixelCount(), record.width * record.height);
    EXPECT_EQ(asset->dimensionsString(), QStringLiteral("%1 × %2").arg(record.width).arg(record.height));
    EXPECT_EQ(asset->imageDate(), record.dateCreated);
    EXPECT_EQ(asset->addedDate(), record.addedDate);
    // The offset applies only when there is a creation date; date() is the creation time shifted
    // by it, so 10:00 UTC with 7200 seconds reads as 12:00, and no creation date gives no date at
    // all.
    const qint64 offset = record.dateCreated ? record.timeZoneOffset.value_or(0) : 0;
    EXPECT_EQ(asset->timeZoneOffset(), offset);
    EXPECT_EQ(asset->date(), record.dateCreated ? std::optional(record.dateCreated->addSecs(offset)) : std::nullopt);
    EXPECT_EQ(asset->latitude(), record.latitude);
    EXPECT_EQ(asset->longitude(), record.longitude);
    // Record kind 1 is expected to be a video and every other kind an image; the duration is
    // expected only for videos and is 0 otherwise.
    EXPECT_EQ(asset->mediaType(), record.kind == 1 ? PHAssetMediaTypeVideo : PHAssetMediaTypeImage);
    EXPECT_DOUBLE_EQ(asset->movieDuration(), record.kind == 1 ? record.duration : 0.0);
    EXPECT_EQ(asset->burstUuid(), nonEmpty(record.burstUuid));
    EXPECT_EQ(asset->isReferenced(), record.isReferenced);
    EXPECT_EQ(asset->hasAdjustments(), record.hasAdjustments);
    EXPECT_EQ(asset->kindSubtype(), record.kindSubtype);
    EXPECT_EQ(asset->playbackStyle(), PHAssetPlaybackStyle(record.playbackStyle));
    // The photo counts as a member of a regular album if any one of its album uuids is a live user
    // album.
    bool inLiveAlbum = false;
    for (const QString &album : record.albumUuids)
      inLiveAlbum = inLiveAlbum || liveAlbums.contains(album);
    EXPECT_EQ(asset->isMemberOfRegularAlbum(), inLiveAlbum);
    // One object per photo.
    EXPECT_EQ(assetOf(*store, record.uuid), asset);
  }
  EXPECT_GT(checked, 0);
}

// Only one library is listed; the test is parameterized so that further fixture libraries can be
// added here.
INSTANTIATE_TEST_SUITE_P(Libraries, PhotoKitAssetFixtureTest, ::testing::Values("Test-15.4.1.photoslibrary"));

// The whole 15.4.1 library has its files: albums by name, resources, completeness and the full-size render.
TEST(PhotoKitAssetFixture, AlbumsResourcesAndCompletenessOfTheWholeLibrary)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir folder;
  const QString path = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), folder);
  ASSERT_FALSE(path.isEmpty());
  const auto store = openStore(path);
  ASSERT_TRUE(store);
  auto library = readLibrary(path, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(library);
  // Titles are keyed by album uuid so the photo's album list can be turned into the names the
  // store should report.
  QHash<QString, QString> albumTitles;
  for (const photolibrary::AlbumRecord &album : EXPECT_VALUE(library->albums()))
    if (album.isUserAlbum && !album.isTrashed())
      albumTitles.insert(album.uuid, album.title);

  int complete = 0;
  int incomplete = 0;
  int edited = 0;
  for (const photolibrary::AssetRecord &record : EXPECT_VALUE(library->assets())) {
    // Referenced photos are skipped along with invisible ones, so every remaining photo's
    // resources are expected as the store's own KLPhotoKitAssetResource objects.
    if (!record.isVisible() || record.isReferenced)
      continue;
    SCOPED_TRACE(qPrintable(record.uuid));
    const auto asset = assetOf(*store, record.uuid);
    ASSERT_TRUE(asset);

    const auto resources = asset->assetResources();
    ASSERT_FALSE(resources.empty());
    EXPECT_EQ(resources.front()->assetUuid(), asset->uuid());
    // Made once and kept.
    EXPECT_EQ(asset->assetResources().front(), resources.front());
    bool allThere = true;
    for (const auto &resource : resources) {
      allThere = allThere && resource->isLocallyAvailable();
      // The store's resources, over this asset; not the system library, so not the cloud's.
      const auto own = std::dynamic_pointer_cast<KLPhotoKitAssetResource>(resource);
      ASSERT_TRUE(own);
      EXPECT_FALSE(own->isICloudLibrary());
      EXPECT_EQ(own->asset(), asset->privateAsset());
    }
    // Completeness is expected to equal every resource being available locally, and a record whose
    // original is missing must never count as complete.
    EXPECT_EQ(asset->isComplete(), allThere);
    (allThere ? complete : incomplete)++;
    if (!record.originalExists) {
      EXPECT_FALSE(asset->isComplete());
    }

    // Only edited photos have a full-size preview; its type is full-size video for kind 1 and
    // full-size photo otherwise.
    const auto preview = asset->fullSizePreviewAssetResource();
    if (preview) {
      ++edited;
      EXPECT_TRUE(record.hasAdjustments);
      EXPECT_EQ(preview->type(),
                record.kind == 1 ? PHAssetResourceTypeFullSizeVideo : PHAssetResourceTypeFullSizePhoto);
    }

    // Every album of the photo that the store knows; the names joined.
    QStringList expectedNames;
    // An album is expected only when it is a live user album and the store also has a collection
    // for it under the "/L0/040" suffix.
    for (const QString &album : record.albumUuids)
      if (albumTitles.contains(album) && store->collectionForUuid(album + QStringLiteral("/L0/040")))
        expectedNames << albumTitles.value(album);
    QStringList names;
    for (const KLCollectionPtr &collection : asset->assetCollections())
      names << collection->name();
    // The names are compared as sets, so order and repeated names do not matter; the joined string
    // uses ", " and is absent when the photo is in no album.
    EXPECT_EQ(QSet<QString>(names.cbegin(), names.cend()), QSet<QString>(expectedNames.cbegin(), expectedNames.cend()));
    EXPECT_EQ(asset->assetCollectionNamesString(), names.isEmpty() ? std::nullopt : nonEmpty(names.join(", ")));
  }
  // The incomplete count is only tallied; the library must hold at least one complete and one
  // edited photo for the checks above to mean anything.
  EXPECT_GT(complete, 0);
  EXPECT_GT(edited, 0);
}

// RAW + JPEG pairs (the 15.4.1 library has three) are their own type and nothing else.
TEST(PhotoKitAssetFixture, ARawPlusJpegPairConformsOnlyToThePairType)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir folder;
  const QString path = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), folder);
  ASSERT_FALSE(path.isEmpty());
  const auto store = openStore(path);
  ASSERT_TRUE(store);
  auto library = readLibrary(path, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(library);
  int pairs = 0;
  int others = 0;
  for (const photolibrary::AssetRecord &record : EXPECT_VALUE(library->assets())) {
    if (!record.isVisible())
      continue;
    const auto asset = assetOf(*store, record.uuid);
    ASSERT_TRUE(asset);
    SCOPED_TRACE(qPrintable(asset->filename()));
    // A pair conforms only to the pair identifier, not even to its own typeIdentifier or
    // public.image; every other image conforms to public.image and its own type.
    if (asset->isRAWPlusJPEG()) {
      ++pairs;
      EXPECT_TRUE(asset->conformsToUTI(KLRAWPlusJPEGTypeIdentifier));
      EXPECT_FALSE(asset->conformsToUTI(QStringLiteral("public.image")));
      EXPECT_FALSE(asset->conformsToUTI(asset->typeIdentifier()));
    } else if (asset->mediaType() == PHAssetMediaTypeImage) {
      ++others;
      EXPECT_FALSE(asset->conformsToUTI(KLRAWPlusJPEGTypeIdentifier));
      EXPECT_TRUE(asset->conformsToUTI(QStringLiteral("public.image")));
      EXPECT_TRUE(asset->conformsToUTI(asset->typeIdentifier()));
      // Undeclared types conform to nothing.
      EXPECT_FALSE(asset->conformsToUTI(QStringLiteral("org.example.undeclared")));
    }
  }
  EXPECT_EQ(pairs, 3);
  EXPECT_GT(others, 0);
}

// --- Builder-made libraries ----------------------------------------------------------------------------------------

// A new library of the builder's newest format with photos written as records (no files).
class PhotoKitAssetTest : public ::testing::Test
{
protected:
  // A new empty library is built, opened read-write, and given a writer; m_writer is declared
  // last, so it is destroyed before the library it writes to.
  void SetUp() override
  {
    ASSERT_TRUE(m_folder.isValid());
    m_path = m_folder.filePath(QStringLiteral("Assets.photoslibrary"));
    ASSERT_OK(photolibrary::LibraryBuilder::createEmpty(m_path, QStringLiteral("15.4.1")));
    m_library = readLibrary(m_path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(m_library);
    m_writer = std::make_unique<photolibrary::LibraryWriter>(*m_library);
  }

  // Fields the caller left empty get defaults: the original filename copies the filename,
  // directory "0", public.jpeg and a fixed UTC creation date; the new record's uuid is returned.
  QString add(photolibrary::NewAsset asset)
  {
    if (asset.originalFilename.isEmpty())
      asset.originalFilename = asset.filename;
    if (asset.directory.isEmpty())
      asset.directory = QStringLiteral("0");
    if (asset.typeIdentifier.isEmpty())
      asset.typeIdentifier = QStringLiteral("public.jpeg");
    if (!asset.dateCreated)
      asset.dateCreated = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    return EXPECT_VALUE(m_writer->addAssetRecord(asset));
  }

  // Later checks rely on these values: 640 by 480 gives "640 × 480" and 307200 pixels, and the
  // file size reads back as 1234.
  static photolibrary::NewAsset photo(const QString &filename)
  {
    photolibrary::NewAsset asset;
    asset.filename = filename;
    asset.width = 640;
    asset.height = 480;
    asset.fileSize = 1234;
    return asset;
  }

  QTemporaryDir m_folder;
  QString m_path;
  std::unique_ptr<photolibrary::PhotoLibrary> m_library;
  std::unique_ptr<photolibrary::LibraryWriter> m_writer;
};

TEST_F(PhotoKitAssetTest, DatesTimeZonesKeywordsAndCaptions)
{
  photolibrary::NewAsset east = photo(QStringLiteral("EAST.JPG"));
  east.dateCreated = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC); // 12:00 at GMT+2
  east.timeZoneOffset = 7200;
  east.keywords = {QStringLiteral("b"), QStringLiteral("10"), QStringLiteral("A"), QStringLiteral("2")};
  east.caption = QStringLiteral("By the lake");
  east.title = QStringLiteral("Lake");
  const QString eastUuid = add(east);
  photolibrary::NewAsset plain = photo(QStringLiteral("PLAIN"));
  plain.typeIdentifier = QStringLiteral("public.heic");
  const QString plainUuid = add(plain);
  {
    // The writer always records a zone; take it away, as libraries without one have it.
    auto database =
        RLSqliteDatabase::open(m_path + QStringLiteral("/database/Photos.sqlite"), RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_OK(database);
    // Clearing both the zone offset and the zone name makes the plain photo read as having no time
    // zone.
    ASSERT_OK((*database)->execute(QStringLiteral("UPDATE ZADDITIONALASSETATTRIBUTES SET ZTIMEZONEOFFSET = NULL, "
                                                  "ZTIMEZONENAME = NULL WHERE ZASSET = (SELECT Z_PK FROM ZASSET "
                                                  "WHERE ZUUID = '%1')")
                                       .arg(plainUuid)));
  }

  const auto store = openStore(m_path);
  ASSERT_TRUE(store);
  const auto lake = assetOf(*store, eastUuid);
  ASSERT_TRUE(lake);
  EXPECT_EQ(lake->timeZoneOffset(), 7200);
  EXPECT_EQ(lake->imageDate(), east.dateCreated);
  // The shown date is the creation time plus the offset: 10:00 UTC plus 7200 seconds is 12:00.
  EXPECT_EQ(lake->date(), east.dateCreated->addSecs(7200));
  EXPECT_TRUE(lake->timeZoneIdentifier());
  EXPECT_EQ(lake->keywordTitles().size(), 4);
  // Numbers by value in the text.
  EXPECT_EQ(lake->keywordsString(), QStringLiteral("2, 10, A, b"));
  EXPECT_EQ(lake->caption(), QStringLiteral("By the lake"));
  EXPECT_EQ(lake->displayName(), QStringLiteral("Lake"));
  EXPECT_EQ(lake->typeIdentifier(), QStringLiteral("public.jpeg"));
  EXPECT_EQ(lake->dimensionsString(), QStringLiteral("640 × 480"));
  EXPECT_EQ(lake->pixelCount(), 307200);

  // PLAIN has no extension, so its type can only come from the library's public.heic record; it
  // also has no title, caption, keywords, burst or album.
  const auto other = assetOf(*store, plainUuid);
  ASSERT_TRUE(other);
  // Without a time zone both dates are equal; without a title the file name shows; no extension: the library's
  // own type.
  EXPECT_EQ(other->timeZoneOffset(), 0);
  EXPECT_FALSE(other->timeZoneIdentifier());
  EXPECT_EQ(other->date(), other->imageDate());
  EXPECT_FALSE(other->name());
  EXPECT_FALSE(other->hasCustomName());
  EXPECT_EQ(other->displayName(), QStringLiteral("PLAIN"));
  EXPECT_EQ(other->typeIdentifier(), QStringLiteral("public.heic"));
  EXPECT_FALSE(other->caption());
  EXPECT_TRUE(other->keywordTitles().isEmpty());
  EXPECT_EQ(other->keywordsString(), QString());
  EXPECT_FALSE(other->burstUuid());
  EXPECT_EQ(other->burstPickType(), KLBurstPickType());
  EXPECT_FALSE(other->burstPhotoCount());
  EXPECT_TRUE(other->burstAssets().empty());
  EXPECT_FALSE(other->isMemberOfRegularAlbum());
  EXPECT_TRUE(other->assetCollections().empty());
  EXPECT_FALSE(other->assetCollectionNamesString());
}

TEST_F(PhotoKitAssetTest, VideosAndBursts)
{
  photolibrary::NewAsset video = photo(QStringLiteral("CLIP.MOV"));
  video.kind = photolibrary::AssetKind::Video;
  video.typeIdentifier = QStringLiteral("com.apple.quicktime-movie");
  video.duration = 12.5;
  const QString videoUuid = add(video);
  const QString burst = QStringLiteral("8B1E2C4D-0000-4000-8000-000000000001");
  QStringList frames;
  // The first frame is both best and current by combining the two flag values; the other two are
  // unselected.
  for (int pick : {KLBurstPickType::best().rawValue() | KLBurstPickType::current().rawValue(),
                   KLBurstPickType::unselected().rawValue(), KLBurstPickType::unselected().rawValue()}) {
    photolibrary::NewAsset frame = photo(QStringLiteral("BURST%1.JPG").arg(frames.size()));
    frame.burstUuid = burst;
    frame.burstPickType = pick;
    frames << add(frame);
  }

  {
    // As the library keeps them: only the representative is visible on its own.
    auto database =
        RLSqliteDatabase::open(m_path + QStringLiteral("/database/Photos.sqlite"), RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_OK(database);
    // assetOf still finds the two frames this update hides because it fetches every burst asset.
    ASSERT_OK((*database)->execute(QStringLiteral("UPDATE ZASSET SET ZVISIBILITYSTATE = 2 WHERE ZUUID IN ('%1', '%2')")
                                       .arg(frames.at(1), frames.at(2))));
  }
  const auto store = openStore(m_path);
  ASSERT_TRUE(store);
  const auto clip = assetOf(*store, videoUuid);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->mediaType(), PHAssetMediaTypeVideo);
  EXPECT_DOUBLE_EQ(clip->movieDuration(), 12.5);

  const auto representative = assetOf(*store, frames.first());
  ASSERT_TRUE(representative);
  EXPECT_EQ(representative->burstUuid(), burst);
  EXPECT_TRUE(representative->burstPickType().contains(KLBurstPickType::best()));
  EXPECT_TRUE(representative->burstPickType().contains(KLBurstPickType::current()));
  EXPECT_DOUBLE_EQ(representative->movieDuration(), 0.0);
  // The count is 3 and includes the two hidden frames, and burstAssets returns the store's own
  // objects for all three, the representative among them.
  EXPECT_EQ(representative->burstPhotoCount(), 3);
  const std::vector<KLAssetPtr> members = representative->burstAssets();
  ASSERT_EQ(members.size(), 3u);
  // The store's own objects, the asset itself among them.
  QStringList uuids;
  for (const KLAssetPtr &member : members) {
    uuids << member->uuid();
    // The part of the uuid before the first slash is the record uuid, so assetOf looks the member
    // up again and must return the same shared object.
    EXPECT_EQ(member, assetOf(*store, member->uuid().section(u'/', 0, 0)));
  }
  EXPECT_TRUE(uuids.contains(representative->uuid()));
  const auto unpicked = assetOf(*store, frames.last());
  ASSERT_TRUE(unpicked);
  // An unpicked frame reports exactly the unselected flag and nothing else.
  EXPECT_EQ(unpicked->burstPickType(), KLBurstPickType::unselected());
}

// The store gone: the values that need it are empty, absent or false, and nothing fails.
TEST_F(PhotoKitAssetTest, ValuesThatNeedTheStoreAreEmptyOnceItHasGone)
{
  photolibrary::NewAsset frame = photo(QStringLiteral("BURST.JPG"));
  frame.burstUuid = QStringLiteral("8B1E2C4D-0000-4000-8000-000000000002");
  frame.burstPickType = KLBurstPickType::best().rawValue();
  const QString uuid = add(frame);
  // The album makes the photo a regular-album member while the store exists, so the empty answers
  // after the reset come from the store being gone.
  const QString album = EXPECT_VALUE(m_writer->createAlbum(QStringLiteral("Trip"), QString()));
  ASSERT_OK(m_writer->addAssets(album, {uuid}));

  auto store = openStore(m_path);
  ASSERT_TRUE(store);
  const auto asset = assetOf(*store, uuid);
  ASSERT_TRUE(asset);
  // After the reset photoKitStore reports no store, and the values that asked it fall back to
  // empty, absent or false.
  store.reset();
  EXPECT_FALSE(asset->photoKitStore());
  // With the store gone, isComplete answers true even though the builder wrote no files for this
  // photo.
  EXPECT_TRUE(asset->isComplete());
  EXPECT_FALSE(asset->isMemberOfRegularAlbum());
  EXPECT_TRUE(asset->assetCollections().empty());
  EXPECT_FALSE(asset->assetCollectionNamesString());
  EXPECT_FALSE(asset->burstPhotoCount());
  EXPECT_TRUE(asset->burstAssets().empty());
  // What the asset holds itself stays.
  EXPECT_EQ(asset->burstUuid(), frame.burstUuid);
  EXPECT_EQ(asset->filename(), QStringLiteral("BURST.JPG"));
  EXPECT_EQ(asset->libraryName(), QStringLiteral("Assets"));
}

// A photo that lost its file, or whose file is no regular file, is not complete.
TEST_F(PhotoKitAssetTest, CompletenessNeedsEveryFileAsARegularFile)
{
  // One small JPEG is imported three times: the first copy stays intact, the second loses its
  // original, and the third has its original replaced by a named pipe at the same path.
  const QString source = m_folder.filePath(QStringLiteral("source.jpg"));
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(image.save(source, "JPEG"));
  QStringList uuids;
  for (int i = 0; i < 3; ++i)
    uuids << EXPECT_VALUE(m_writer->importFile(source));
  const auto originalOf = [&](const QString &uuid) { return EXPECT_VALUE(m_library->asset(uuid)).originalPath; };
  ASSERT_TRUE(QFile::remove(originalOf(uuids.at(1))));
  const QString piped = originalOf(uuids.at(2));
  ASSERT_TRUE(QFile::remove(piped));
  // mkfifo returns 0 on success; the pipe means a path that exists is not enough, because the file
  // must be a regular file.
  ASSERT_EQ(::mkfifo(QFile::encodeName(piped).constData(), 0600), 0);

  const auto store = openStore(m_path);
  ASSERT_TRUE(store);
  EXPECT_TRUE(assetOf(*store, uuids.at(0))->isComplete());
  EXPECT_FALSE(assetOf(*store, uuids.at(1))->isComplete());
  EXPECT_FALSE(assetOf(*store, uuids.at(2))->isComplete());

  // The setter replaces the kept answer.
  const auto missing = assetOf(*store, uuids.at(1));
  // The setter replaces the kept answer, so the missing file is not checked again.
  missing->setIsComplete(true);
  EXPECT_TRUE(missing->isComplete());
}

// What the pasteboard and the scripting interface get, and the media operations.
TEST_F(PhotoKitAssetTest, PasteboardScriptingAndMediaOperations)
{
  const QString uuid = add(photo(QStringLiteral("PASTE.JPG")));
  const auto store = openStore(m_path);
  ASSERT_TRUE(store);
  const auto asset = assetOf(*store, uuid);
  ASSERT_TRUE(asset);

  // Only the one photo type is writable, and the file-URL type gets the same property list, which
  // reads back as a pasteboard item with the asset's uuid and library identifier.
  EXPECT_EQ(KLPhotoKitAsset::writableTypes(), QStringList{QStringLiteral("com.brindlecote.photo")});
  const QVariant photoType = asset->pasteboardPropertyList(QStringLiteral("com.brindlecote.photo"));
  EXPECT_EQ(asset->pasteboardPropertyList(QStringLiteral("public.file-url")), photoType);
  const auto item = KLAssetPasteboardItem::fromPasteboardPropertyList(photoType);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->uuid(), asset->uuid());
  EXPECT_EQ(item->libraryIdentifier(), asset->libraryIdentifier());

  KLThumbnailRequestOptions options;
  options.resizeMode = qint64(PHImageRequestOptionsResizeMode::Exact);
  options.timeout = 7;
  options.isNetworkAccessAllowed = true;
  // With or without the icon fallback, the thumbnail operation is a framework image request that
  // takes its timeout and network access from the options.
  for (bool fallback : {false, true}) {
    options.useIconFallback = fallback;
    const auto operation = std::dynamic_pointer_cast<KLPhotoKitImageRequestOperation>(
        asset->thumbnailOperation(KLThumbnailSize::mini, options));
    ASSERT_TRUE(operation);
    EXPECT_DOUBLE_EQ(operation->timeout(), 7);
    EXPECT_TRUE(operation->isNetworkAccessAllowed());
  }
  // Each call builds a new operation, so two calls with equal options give two distinct objects.
  EXPECT_NE(asset->thumbnailOperation(KLThumbnailSize::mini, options),
            asset->thumbnailOperation(KLThumbnailSize::mini, options));
  EXPECT_TRUE(std::dynamic_pointer_cast<KLPhotoKitVideoExportSessionOperation>(
      asset->internalVideoExportSessionOperation(QStringLiteral("AVAssetExportPresetPassthrough"))));
  // The free function must succeed for an image asset as well; the live photo and video player
  // operations must at least exist.
  EXPECT_OK(KLAssetVideoExportSessionOperation(*asset, QStringLiteral("AVAssetExportPresetPassthrough")));
  EXPECT_TRUE(asset->livePhotoRequestOperation(true));
  EXPECT_TRUE(asset->videoPlayerRequestOperation(true));

  // The description is the debug dictionary as JSON.
  EXPECT_TRUE(asset->description().contains(asset->uuid()));
  EXPECT_EQ(asset->debugDictionary().value(QStringLiteral("filename")), QStringLiteral("PASTE.JPG"));
}

// A changed photo handed over by the framework: the values that follow the library take the new ones and are
// announced; the others keep their first values; equal values announce nothing.
TEST_F(PhotoKitAssetTest, ARefreshFollowsTheLibraryOnlyWhereItShould)
{
  photolibrary::NewAsset original = photo(QStringLiteral("IMG_1.JPG"));
  original.title = QStringLiteral("Before");
  original.caption = QStringLiteral("Same caption");
  original.keywords = {QStringLiteral("old")};
  const QString uuid = add(original);
  const auto store = openStore(m_path);
  ASSERT_TRUE(store);
  const auto asset = assetOf(*store, uuid);
  ASSERT_TRUE(asset);
  // The handler is kept so the test can show that a refresh replaces it.
  const auto handler = asset->changeRequestHandler();
  // Read once, so the kept values are the old ones.
  EXPECT_EQ(asset->filename(), QStringLiteral("IMG_1.JPG"));
  EXPECT_EQ(asset->fileSize(), 1234);
  EXPECT_EQ(asset->keywordsString(), QStringLiteral("old"));

  QStringList announced;
  std::vector<RLObservationToken> tokens;
  // Caption, date and place name are watched too, so the test can show that values the refresh
  // leaves alone announce nothing.
  for (const QString &key : {QStringLiteral("name"), QStringLiteral("favorite"), QStringLiteral("caption"),
                             QStringLiteral("keywordTitles"), QStringLiteral("date"), QStringLiteral("placeName"),
                             QStringLiteral("pixelWidth"), QStringLiteral("pixelHeight")})
    tokens.push_back(asset->observeKeyPath(
        key, 0, [&announced, key](RLObservable *, const RLKeyValueChangeRecord &) { announced << key; }));

  ASSERT_OK(m_writer->setTitle(uuid, QStringLiteral("After")));
  // Values no writer changes, changed behind the library's back: the pixel size follows, the file keeps its name.
  {
    auto database =
        RLSqliteDatabase::open(m_path + QStringLiteral("/database/Photos.sqlite"), RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_OK(database);
    // The raw database writes change the size, filename and file size without a writer; the
    // refreshed size must follow while the filename and file size stay as first read.
    ASSERT_OK((*database)->execute(
        QStringLiteral("UPDATE ZASSET SET ZWIDTH = 800, ZHEIGHT = 600 WHERE ZUUID = '%1'").arg(uuid)));
    ASSERT_OK((*database)->execute(QStringLiteral("UPDATE ZADDITIONALASSETATTRIBUTES SET ZORIGINALFILENAME = "
                                                  "'Renamed.JPG', ZORIGINALFILESIZE = 99 WHERE ZASSET = "
                                                  "(SELECT Z_PK FROM ZASSET WHERE ZUUID = '%1')")
                                       .arg(uuid)));
  }
  ASSERT_OK(m_writer->setFavorite(uuid, true));
  ASSERT_OK(m_writer->setKeywords(uuid, {QStringLiteral("new"), QStringLiteral("2")}));
  // A newly fetched framework object is required; the ASSERT_NE makes sure it is a different
  // object, so setPrivateAsset has something to refresh from.
  const PHAssetPtr changed = frameworkAsset(*store, uuid);
  ASSERT_TRUE(changed);
  ASSERT_NE(changed, asset->privateAsset());
  asset->setPrivateAsset(changed);

  EXPECT_EQ(asset->privateAsset(), changed);
  EXPECT_EQ(asset->name(), QStringLiteral("After"));
  EXPECT_TRUE(asset->favorite());
  EXPECT_EQ(asset->keywordTitles(), (QStringList{QStringLiteral("2"), QStringLiteral("new")}));
  EXPECT_EQ(asset->keywordsString(), QStringLiteral("2, new"));
  EXPECT_EQ(asset->caption(), QStringLiteral("Same caption"));
  EXPECT_EQ(asset->dimensionsString(), QStringLiteral("800 × 600"));
  // The framework object sees the new filename, but the asset keeps the one it read first; the
  // same holds for the file size of 1234.
  EXPECT_EQ(changed->originalFilename(), QStringLiteral("Renamed.JPG"));
  EXPECT_EQ(asset->filename(), QStringLiteral("IMG_1.JPG"));
  EXPECT_EQ(asset->fileSize(), 1234);
  // The caption, date and place name are equal before and after, so only the five changed values
  // announce.
  EXPECT_EQ(QSet<QString>(announced.cbegin(), announced.cend()),
            (QSet<QString>{QStringLiteral("name"), QStringLiteral("favorite"), QStringLiteral("keywordTitles"),
                           QStringLiteral("pixelWidth"), QStringLiteral("pixelHeight")}));
  // A new handler over the new framework object.
  EXPECT_NE(asset->changeRequestHandler(), handler);
  // Setting the same object again changes nothing.
  announced.clear();
  // The same framework object a second time must not refresh anything or announce.
  asset->setPrivateAsset(changed);
  EXPECT_TRUE(announced.isEmpty());
}

// Setters change what the object shows, never the library; keywordsString waits for its own refresh.
TEST_F(PhotoKitAssetTest, SettersChangeOnlyTheObject)
{
  const QString uuid = add(photo(QStringLiteral("SET.JPG")));
  const auto store = openStore(m_path);
  ASSERT_TRUE(store);
  const auto asset = assetOf(*store, uuid);
  ASSERT_TRUE(asset);
  // The history token is read first so the test can show afterwards that no setter wrote to the
  // library.
  const qint64 before = EXPECT_VALUE(m_library->currentHistoryToken());

  EXPECT_EQ(asset->keywordsString(), QString());
  int captionChanges = 0;
  auto token = asset->observeKeyPath(QStringLiteral("caption"), 0,
                                     [&](RLObservable *, const RLKeyValueChangeRecord &) { ++captionChanges; });
  // Setting an absent caption to absent announces nothing; setting a real caption announces once.
  asset->setCaption(std::nullopt);
  EXPECT_EQ(captionChanges, 0);
  asset->setCaption(QStringLiteral("Shown only"));
  EXPECT_EQ(captionChanges, 1);
  asset->setKeywordTitles({QStringLiteral("x")});
  EXPECT_EQ(asset->keywordTitles(), QStringList{QStringLiteral("x")});
  // setKeywordTitles changes keywordTitles at once, but keywordsString keeps the empty text it had
  // before.
  EXPECT_EQ(asset->keywordsString(), QString());
  asset->setName(QStringLiteral("Shown name"));
  asset->setFavorite(true);

  // The history token is unchanged and the record still has no caption, title, favorite or
  // keywords, so the setters reached only the object.
  EXPECT_EQ(EXPECT_VALUE(m_library->currentHistoryToken()), before);
  const photolibrary::AssetRecord record = EXPECT_VALUE(m_library->asset(uuid));
  EXPECT_TRUE(record.caption.isEmpty());
  EXPECT_TRUE(record.title.isEmpty());
  EXPECT_FALSE(record.favorite);
  EXPECT_TRUE(record.keywords.isEmpty());
}

} // namespace
