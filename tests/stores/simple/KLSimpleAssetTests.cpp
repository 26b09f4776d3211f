/*
 * Exercises the file-backed asset through its three factories: from a single file URL, from a bare
 * uuid with fixed defaults, and from a resource collection carrying a metadata map. The fixture
 * owns a temporary folder and a store; fromFile unwraps the URL factory's result, recording a
 * failure and returning nullptr. The checks cover type and media kind derived from the extension,
 * the date falling back to the file's modification time, which values are read once and kept,
 * which factory registers the asset in the store, and live-photo, video-player and thumbnail
 * requests.
 */
#include "stores/simple/KLSimpleAsset.h"
#include "stores/simple/KLSimpleAssetResource.h"
#include "stores/simple/KLSimpleCollections.h"
#include "stores/simple/KLSimpleLibraryStore.h"

#include "appfoundation/assets/KLAssetResourceCollection.h"
#include "appfoundation/assets/KLAssetResourceData.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/media/KLLoadMediaOperation.h"
#include "platform/photos/PHImageManager.h"

#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora;

namespace {

// The store's identifier IMPORT-1 is what libraryIdentifier is later expected to return; its
// folder URL is not the temporary folder.
class KLSimpleAssetTests : public ::testing::Test
{
protected:
  QString path(const QString &name) const { return m_dir.filePath(name); }
  QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }
  // EXPECT_OK is non-fatal, so a failed make still returns nullptr and the test goes on; callers
  // dereference the result and so need a file the factory accepts.
  std::shared_ptr<KLSimpleAsset> fromFile(const QString &name)
  {
    auto made = KLSimpleAsset::make(m_store, url(name));
    EXPECT_OK(made);
    return made ? *made : nullptr;
  }
  // Only the URL, type and original name vary; the remaining constructor arguments are fixed for
  // every file resource these tests build.
  KLAssetResourceDataPtr fileData(const QString &name, PHAssetResourceType type, const QString &originalName)
  {
    return std::make_shared<KLAssetResourceData>(url(name), type, originalName, std::nullopt, false, std::nullopt,
                                                 std::nullopt);
  }

  QTemporaryDir m_dir;
  std::shared_ptr<KLSimpleLibraryStore> m_store = KLSimpleLibraryStore::make(KLLibraryDescriptor(
      QStringLiteral("IMPORT-1"), QUrl::fromLocalFile(QStringLiteral("/tmp")), QStringLiteral("Import")));
};

// The modification date read as if the system's local time were UTC, as the asset's fallback date is.
QDateTime shiftedModificationDate(const QString &path)
{
  // Converting to UTC first makes offsetFromUtc use the actual instant; with a zone two hours
  // ahead, 10:00 UTC becomes 12:00 still marked UTC.
  const QDateTime modified = QFileInfo(path).lastModified().toUTC();
  return modified.addSecs(QTimeZone::systemTimeZone().offsetFromUtc(modified));
}

} // namespace

TEST_F(KLSimpleAssetTests, MadeFromFiles)
{
  ASSERT_TRUE(media_test::writePicture(path("photo.jpg"), 64, 48, "JPEG"));
  media_test::TestVideo video;
  video.width = 96;
  video.height = 64;
  video.rotation = 90;
  ASSERT_TRUE(media_test::writeVideo(path("clip.mov"), video));
  // The bytes are not audio; the media kind comes only from the extension.
  ASSERT_TRUE(test::writeFileBytes(path("sound.m4a"), "not really sound"));
  ASSERT_TRUE(test::writeFileBytes(path("notes.unknownext"), "text"));

  const auto photo = fromFile(QStringLiteral("photo.jpg"));
  EXPECT_EQ(photo->typeIdentifier(), QStringLiteral("public.jpeg"));
  EXPECT_EQ(photo->mediaType(), PHAssetMediaTypeImage);
  EXPECT_EQ(photo->dimensionsString(), QStringLiteral("64 × 48"));
  EXPECT_EQ(photo->filename(), QStringLiteral("photo.jpg"));
  // The 36 characters and the upper-case check describe the textual UUID form the factory assigns.
  EXPECT_EQ(photo->uuid().size(), 36);
  EXPECT_EQ(photo->uuid(), photo->uuid().toUpper());
  ASSERT_EQ(photo->assetResources().size(), 1u);
  EXPECT_EQ(photo->assetResources()[0]->assetUuid(), photo->uuid());
  // The URL factory does not register the asset; the caller must add it.
  EXPECT_EQ(m_store->assetCount(), 0); // the caller adds it

  // A movie: video resource, its track's unrotated size, the file's date since it has no capture date.
  const auto movie = fromFile(QStringLiteral("clip.mov"));
  EXPECT_EQ(movie->mediaType(), PHAssetMediaTypeVideo);
  EXPECT_EQ(movie->assetResources()[0]->type(), PHAssetResourceTypeVideo);
  // Expected 96 × 64 although the video was written with a rotation of 90.
  EXPECT_EQ(movie->pixelWidth(), 96);
  EXPECT_EQ(movie->pixelHeight(), 64);
  // The generated movie carries no capture date, so the shifted modification date is used and
  // imageDate matches it.
  EXPECT_EQ(movie->date(), shiftedModificationDate(path("clip.mov")));
  EXPECT_EQ(movie->imageDate(), movie->date());
  EXPECT_EQ(movie->modificationDate(), std::nullopt);

  // Audio: an audio asset with a photo resource and no size.
  const auto sound = fromFile(QStringLiteral("sound.m4a"));
  EXPECT_EQ(sound->mediaType(), PHAssetMediaTypeAudio);
  // The resource type is Photo for any file that is not a movie, audio included.
  EXPECT_EQ(sound->assetResources()[0]->type(), PHAssetResourceTypePhoto);
  EXPECT_EQ(sound->dimensionsString(), QStringLiteral("0 × 0"));

  // An unknown extension is plain data of no known media type.
  const auto notes = fromFile(QStringLiteral("notes.unknownext"));
  EXPECT_EQ(notes->typeIdentifier(), QStringLiteral("public.data"));
  EXPECT_EQ(notes->mediaType(), PHAssetMediaTypeUnknown);

  // A name without an extension is rejected by this factory, although the resource and the kind
  // lookup treat it as plain data.
  const auto noExtension = KLSimpleAsset::make(m_store, url(QStringLiteral("README")));
  ASSERT_FALSE(noExtension);
  EXPECT_EQ(noExtension.error().localizedDescription(),
            QStringLiteral("Could not determine type identifier for ") + path(QStringLiteral("README")));
}

// The file's date and size are read at the first read of either; what the import sets before that is kept.
TEST_F(KLSimpleAssetTests, ValuesSetBeforeTheFirstReadOfTheFileAreKept)
{
  ASSERT_TRUE(media_test::writePicture(path("photo.jpg"), 64, 48, "JPEG"));
  const auto photo = fromFile(QStringLiteral("photo.jpg"));
  // A fixed UTC instant, chosen only to differ from the file's own date.
  const QDateTime chosen = QDateTime::fromMSecsSinceEpoch(1500000000000, QTimeZone::utc());
  // values() exposes the asset's stored fields; setting them before the first read keeps them from
  // being overwritten by the file.
  photo->values().date = chosen;
  photo->values().pixelWidth = 7;
  EXPECT_EQ(photo->date(), chosen);
  EXPECT_EQ(photo->pixelWidth(), 7);
  // Only the overridden field is kept: the height is still read from the file, giving 48.
  EXPECT_EQ(photo->pixelHeight(), 48);
  ASSERT_TRUE(photo->imageDate());
  // imageDate is read from the file on its own, so it differs from the date set above.
  EXPECT_NE(photo->imageDate(), chosen);
}

TEST(KLSimpleFileKind, EachExtensionHasItsKindAlsoWhenAskedAgain)
{
  struct Case
  {
    const char *name;
    const char *typeIdentifier;
    bool isMovie;
    PHAssetMediaType mediaType;
  };
  const Case cases[] = {
      {"a.jpg", "public.jpeg", false, PHAssetMediaTypeImage},
      {"B.JPG", "public.jpeg", false, PHAssetMediaTypeImage},
      {"c.mov", "com.apple.quicktime-movie", true, PHAssetMediaTypeVideo},
      {"d.MOV", "com.apple.quicktime-movie", true, PHAssetMediaTypeVideo},
      {"e.unknownext", "public.data", false, PHAssetMediaTypeUnknown},
      {"README", "public.data", false, PHAssetMediaTypeUnknown},
  };
  // The second round checks that repeated lookups for the same extensions return the same kind.
  for (int round = 0; round < 2; ++round) {
    for (const Case &c : cases) {
      const KLSimpleFileKind kind = KLSimpleFileKindForURL(QUrl::fromLocalFile(QStringLiteral("/x/") + c.name));
      EXPECT_EQ(kind.typeIdentifier, QLatin1String(c.typeIdentifier)) << c.name << " round " << round;
      EXPECT_EQ(kind.isMovie, c.isMovie) << c.name;
      EXPECT_EQ(kind.mediaType, c.mediaType) << c.name;
    }
  }
}

TEST_F(KLSimpleAssetTests, DefaultsOfABareAsset)
{
  // The uuid factory fills defaults: 100 × 100, test.jpg, JPEG type and image media kind.
  const auto asset = KLSimpleAsset::make(m_store, QStringLiteral("U"));
  EXPECT_EQ(asset->dimensionsString(), QStringLiteral("100 × 100"));
  EXPECT_EQ(asset->filename(), QStringLiteral("test.jpg"));
  EXPECT_EQ(asset->typeIdentifier(), QStringLiteral("public.jpeg"));
  EXPECT_EQ(asset->mediaType(), PHAssetMediaTypeImage);
  EXPECT_TRUE(asset->isComplete());
  EXPECT_TRUE(asset->canEditContent());
  EXPECT_EQ(asset->shortDescription(), QStringLiteral("KLSimpleAsset"));
  // The debug dictionary has no date entry while the date is unset.
  EXPECT_FALSE(asset->debugDictionary().contains(QStringLiteral("date")));
  EXPECT_EQ(asset->libraryIdentifier(), QStringLiteral("IMPORT-1"));
  EXPECT_EQ(asset->keywordsString(), QString());
  asset->setKeywordTitles({QStringLiteral("a"), QStringLiteral("b")});
  // Titles are joined with a comma and space in the order given.
  EXPECT_EQ(asset->keywordsString(), QStringLiteral("a, b"));
  EXPECT_TRUE(asset->conformsToUTI(QStringLiteral("public.image")));
  EXPECT_FALSE(asset->conformsToUTI(QStringLiteral("public.movie")));

  bool called = false;
  // The callback runs before fetchFingerprint returns, which is why called is checked right after;
  // the ASSERT inside the lambda only leaves the lambda.
  asset->fetchFingerprint([&](RLResult<QString> result) {
    called = true;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().localizedDescription(), QStringLiteral("File based assets don't support fingerprints."));
  });
  EXPECT_TRUE(called);
}

// Without metadata the asset keeps its file's own name (not a made-up one) and defaults elsewhere; it is added to
// the store; the later of two resources of one type wins; values of the wrong kind read as their default.
TEST_F(KLSimpleAssetTests, MadeFromResourceCollections)
{
  // The HEIC file is never written and no metadata is set, so the asset keeps the default JPEG
  // type instead of deriving it from the extension, unlike the URL factory.
  KLAssetResourceCollection bare({fileData("IMG_1.HEIC", PHAssetResourceTypePhoto, QStringLiteral("IMG_1.HEIC"))});
  const auto plain = KLSimpleAsset::make(bare, m_store);
  EXPECT_EQ(plain->filename(), QStringLiteral("IMG_1.HEIC"));
  EXPECT_EQ(plain->name(), std::nullopt);
  EXPECT_EQ(plain->typeIdentifier(), QStringLiteral("public.jpeg"));
  EXPECT_EQ(plain->mediaType(), PHAssetMediaTypeImage);
  EXPECT_EQ(plain->fileSize(), 0);
  EXPECT_EQ(plain->dimensionsString(), QStringLiteral("0 × 0"));
  // The collection factory registers the asset in the store, unlike the URL factory.
  EXPECT_EQ(m_store->fetchAsset(plain->uuid(), false), plain);

  // Of these three resources the in-memory video is dropped, and b.jpg, coming later with the same
  // Photo type, replaces a.jpg, leaving one resource.
  KLAssetResourceCollection full({fileData("a.jpg", PHAssetResourceTypePhoto, QStringLiteral("a.jpg")),
                                  std::make_shared<KLAssetResourceData>(QByteArray("x"), PHAssetResourceTypeVideo,
                                                                        QStringLiteral("mem.mov"), true, std::nullopt),
                                  fileData("b.jpg", PHAssetResourceTypePhoto, QStringLiteral("b.jpg"))});
  const QDateTime created(QDate(2020, 5, 1), QTime(10, 0), Qt::UTC);
  // originalFilename wins over filename; favorite and pixelHeight hold strings, so they read as
  // false and 0, while the other keys are read as given.
  full.setMetadata(QVariantMap{{QStringLiteral("title"), QStringLiteral("Title")},
                               {QStringLiteral("favorite"), QStringLiteral("yes")}, // wrong kind
                               {QStringLiteral("filename"), QStringLiteral("fallback.jpg")},
                               {QStringLiteral("originalFilename"), QStringLiteral("original.jpg")},
                               {QStringLiteral("creationDate"), created},
                               {QStringLiteral("mediaType"), qint64(2)},
                               {QStringLiteral("pixelWidth"), qint64(640)},
                               {QStringLiteral("pixelHeight"), QStringLiteral("480")}, // wrong kind
                               {QStringLiteral("originalMetadataProperties.originalFilesize"), qint64(1234)},
                               {QStringLiteral("uniformTypeIdentifier"), QStringLiteral("com.apple.quicktime-movie")}});
  const auto asset = KLSimpleAsset::make(full, m_store);
  ASSERT_EQ(asset->assetResources().size(), 1u);
  EXPECT_EQ(asset->assetResources()[0]->filename(), QStringLiteral("b.jpg"));
  EXPECT_EQ(asset->name(), QStringLiteral("Title"));
  EXPECT_FALSE(asset->favorite());
  EXPECT_EQ(asset->filename(), QStringLiteral("original.jpg"));
  EXPECT_EQ(asset->date(), created);
  EXPECT_EQ(asset->mediaType(), PHAssetMediaTypeVideo);
  EXPECT_EQ(asset->pixelWidth(), 640);
  EXPECT_EQ(asset->pixelHeight(), 0);
  EXPECT_EQ(asset->fileSize(), 1234);
  // Both collection-made assets are in the store, one of them counted as a video.
  EXPECT_EQ(m_store->assetCount(), 2);
  EXPECT_EQ(m_store->videoCount(), 1);

  full.setMetadata(QVariantMap{{QStringLiteral("filename"), QStringLiteral("fallback.jpg")}});
  // The same collection is reused with only a filename key, which the asset then takes as its
  // name.
  EXPECT_EQ(KLSimpleAsset::make(full, m_store)->filename(), QStringLiteral("fallback.jpg"));
}

// The duration is read once from the original file; a photo's is 0 for good, and an unreadable movie's is 0, never
// NaN. The file size is worked out again after it was cleared.
TEST_F(KLSimpleAssetTests, DurationAndSizeAreWorkedOutOnce)
{
  media_test::TestVideo video;
  // 15 frames are expected to last about half a second.
  video.frames = 15;
  ASSERT_TRUE(media_test::writeVideo(path("clip.mp4"), video));
  ASSERT_TRUE(test::writeFileBytes(path("broken.mov"), "not a movie"));
  ASSERT_TRUE(media_test::writePicture(path("photo.jpg"), 32, 32, "JPEG"));

  EXPECT_NEAR(fromFile(QStringLiteral("clip.mp4"))->movieDuration(), 0.5, 0.1);
  const auto broken = fromFile(QStringLiteral("broken.mov"));
  EXPECT_EQ(broken->mediaType(), PHAssetMediaTypeVideo);
  // broken.mov is a video by its extension, but its unreadable file gives a duration of 0.0, not
  // NaN.
  EXPECT_EQ(broken->movieDuration(), 0.0);

  const auto photo = fromFile(QStringLiteral("photo.jpg"));
  const qint64 size = QFileInfo(path("photo.jpg")).size();
  EXPECT_EQ(photo->fileSize(), size);
  // Rewriting the file as 7 bytes after the first read leaves the kept size unchanged.
  ASSERT_TRUE(test::writeFileBytes(path("photo.jpg"), "shorter"));
  EXPECT_EQ(photo->fileSize(), size);
  // Clearing the size with nullopt makes the next read measure the file again: 7 bytes.
  photo->setFileSize(std::nullopt);
  EXPECT_EQ(photo->fileSize(), 7);

  EXPECT_EQ(photo->movieDuration(), 0.0);
  photo->values().mediaType = PHAssetMediaTypeVideo;
  // The photo's duration was already settled at 0.0, so turning its media type into video
  // afterwards changes nothing.
  EXPECT_EQ(photo->movieDuration(), 0.0);
}

TEST_F(KLSimpleAssetTests, MediaRequests)
{
  ASSERT_TRUE(media_test::writePicture(path("live.jpg"), 32, 32, "JPEG"));
  ASSERT_TRUE(media_test::writeVideo(path("live.mov"), {}));
  const auto live = fromFile(QStringLiteral("live.jpg"));
  // With only the still resource there is no paired video, so no live-photo request can be made.
  EXPECT_EQ(live->livePhotoRequestOperation(false), nullptr); // no paired video yet
  // The paired video resource carries the live asset's uuid and the store, which the live-photo
  // request needs.
  live->addAssetResource(std::make_shared<KLSimpleAssetResource>(
      url("live.mov"), live->uuid(), QStringLiteral("live.mov"), PHAssetResourceTypePairedVideo, m_store));
  const auto livePhoto = live->livePhotoRequestOperation(false);
  ASSERT_NE(livePhoto, nullptr);
  // Runs synchronously; the result is read right after.
  livePhoto->runOperation();
  ASSERT_OK(livePhoto->result());
  EXPECT_TRUE(livePhoto->result()->isLivePhoto());
  // The thumbnail request is only checked to exist.
  EXPECT_NE(live->thumbnailOperation(KLThumbnailSize::mini, {}), nullptr);

  const auto movie = fromFile(QStringLiteral("live.mov"));
  EXPECT_EQ(movie->livePhotoRequestOperation(false), nullptr);
  const auto player = movie->videoPlayerRequestOperation(false);
  ASSERT_NE(player, nullptr);
  player->runOperation();
  const auto content = player->result();
  ASSERT_OK(content);
  ASSERT_TRUE(content->isVideo());
  // The video content holds a local path string, so it is compared with path() rather than a URL.
  EXPECT_EQ(content->videoValue()->url, path("live.mov"));
  EXPECT_GT(content->videoValue()->duration, 0.0);

  // Without a file the player request fails, naming the asset.
  const auto bare = KLSimpleAsset::make(m_store, QStringLiteral("BARE"));
  bare->values().mediaType = PHAssetMediaTypeVideo;
  const auto failing = bare->videoPlayerRequestOperation(false);
  // runOperation may throw RLErrorException; it is caught so the stored result can be checked
  // either way.
  try {
    failing->runOperation();
  } catch (const RLErrorException &) {
  }
  ASSERT_FALSE(failing->result());
  EXPECT_TRUE(failing->result().error().localizedDescription().startsWith(
      QStringLiteral("Could not find file path for simple asset ")));
}
