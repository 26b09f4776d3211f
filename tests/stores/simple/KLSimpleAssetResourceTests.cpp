/*
 * Exercises the file-backed asset resource and the two video measurement helpers against real
 * files written into a fresh temporary folder for each test. The MediaFolder fixture maps a bare
 * name to a path or file URL inside that folder, and both suites reuse it through aliases.
 * resource() builds a resource with a fixed asset id and the file's own name, and withOrientation6
 * yields a JPEG whose pixels are unchanged but whose metadata asks for a rotation. The checks
 * cover type and size derivation, missing or unreadable files, creation from resource data, and
 * the copy operation.
 */
#include "stores/simple/KLSimpleAssetResource.h"
#include "stores/simple/KLVideoMeasurements.h"

#include "appfoundation/assets/KLAssetResourceData.h"
#include "librarystore/media/KLResourceDataOperations.h"
#include "mediametadata/RLMediaMetadata.h"

#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora;

namespace {

// The QTemporaryDir is removed with the fixture, so every test starts with an empty folder and no
// file outlives it.
class MediaFolder : public ::testing::Test
{
protected:
  QString path(const QString &name) const { return m_dir.filePath(name); }
  QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }
  void writeBytes(const QString &name, const QByteArray &bytes) const
  {
    // A fatal gtest assertion inside a void helper returns only from the helper, so a failed write
    // is reported but the calling test keeps running.
    ASSERT_TRUE(test::writeFileBytes(path(name), bytes));
  }
  QTemporaryDir m_dir;
};

// Passing nullopt for the type lets the resource derive its type from the extension; the last
// argument is the store slot, which the asset tests fill with a real store.
std::shared_ptr<KLSimpleAssetResource> resource(const QUrl &url, std::optional<PHAssetResourceType> type = std::nullopt)
{
  return std::make_shared<KLSimpleAssetResource>(url, QStringLiteral("ASSET"), url.fileName(), type, nullptr);
}

// The JPEG with an EXIF segment whose only entry is Orientation 6 (turned 90 degrees clockwise to show).
QByteArray withOrientation6(const QByteArray &jpeg)
{
  // The explicit size 26 is needed because the literal holds NUL bytes, and a plain char-pointer
  // constructor would stop at the first one.
  const QByteArray tiff("MM\0*\0\0\0\x08"                    // big-endian header, first directory at 8
                        "\0\x01"                             // one entry
                        "\x01\x12\0\x03\0\0\0\x01\0\x06\0\0" // Orientation, SHORT, 1 value: 6
                        "\0\0\0\0",                          // no next directory
                        26);
  // The size 6 is passed for the same reason, so the zero bytes after the marker text are kept.
  const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
  // A JPEG segment length counts its own two length bytes: 6 + 26 = 32 payload bytes give 34,
  // written big-endian by the next lines.
  const int length = payload.size() + 2;
  QByteArray segment("\xFF\xE1", 2);
  segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
  // The segment goes right after the first two bytes, the start-of-image marker, so it precedes
  // every other segment of the picture.
  return jpeg.left(2) + segment + jpeg.mid(2);
}

} // namespace

using KLVideoMeasurementsTests = MediaFolder;

// The rotation of 90 is only metadata, so the expected size is the encoded 64 × 48 rather than 48
// × 64, and 30 frames are expected to last about one second.
TEST_F(KLVideoMeasurementsTests, MeasuresTheFirstVideoTrackUnrotated)
{
  media_test::TestVideo video;
  video.width = 64;
  video.height = 48;
  video.frames = 30;
  video.rotation = 90;
  ASSERT_TRUE(media_test::writeVideo(path("turned.mov"), video));

  EXPECT_EQ(KLVideoSizeForURL(url("turned.mov")), QSizeF(64, 48));
  const std::optional<double> duration = KLVideoDurationForURL(url("turned.mov"));
  ASSERT_TRUE(duration.has_value());
  EXPECT_NEAR(*duration, 1.0, 0.1);
}

// A file that cannot be read as a movie has no duration at all (never NaN) and a zero size, whatever it is.
TEST_F(KLVideoMeasurementsTests, UnreadableFilesHaveNoDurationAndNoSize)
{
  ASSERT_TRUE(media_test::writePicture(path("still.jpg"), 40, 30, "JPEG"));
  // The size 30 keeps the leading zero bytes; the rest is text, so no movie data follows the
  // header.
  writeBytes("broken.mov", QByteArray("\0\0\0\x14"
                                      "ftypqt  not a movie at all",
                                      30));
  media_test::TestVideo video;
  ASSERT_TRUE(media_test::writeVideo(path("whole.mp4"), video));
  // Only the first 64 bytes of a valid movie are kept, so the file starts like a movie but cannot
  // be read to the end.
  QByteArray truncated = test::readFileBytes(path("whole.mp4")).left(64);
  writeBytes("truncated.mp4", truncated);

  // The four names cover a still picture, garbage, a truncated movie and a file that was never
  // written.
  for (const char *name : {"still.jpg", "broken.mov", "truncated.mp4", "missing.mov"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KLVideoDurationForURL(url(name)), std::nullopt);
    EXPECT_EQ(KLVideoSizeForURL(url(name)), QSizeF(0, 0));
  }
  // A non-local URL also yields no duration.
  EXPECT_EQ(KLVideoDurationForURL(QUrl(QStringLiteral("https://example.invalid/a.mov"))), std::nullopt);
}

using KLSimpleAssetResourceTests = MediaFolder;

// The type identifier comes from the extension; an extension the type table does not know is plain data, not JPEG,
// and the resource type follows the type unless one is given.
TEST_F(KLSimpleAssetResourceTests, TypesFollowTheExtension)
{
  // given is the optional type passed to the resource; typeIdentifier and type are the expected
  // results.
  struct Case
  {
    const char *name;
    std::optional<PHAssetResourceType> given;
    const char *typeIdentifier;
    PHAssetResourceType type;
  };
  // The upper-case MP4 case shows extension matching ignores case, and the last case shows that a
  // given type wins even over a movie extension.
  const Case cases[] = {
      {"clip.mov", std::nullopt, "com.apple.quicktime-movie", PHAssetResourceTypeVideo},
      {"CLIP.MP4", std::nullopt, "public.mpeg-4", PHAssetResourceTypeVideo},
      {"photo.heic", std::nullopt, "public.heic", PHAssetResourceTypePhoto},
      {"photo.jpg", std::nullopt, "public.jpeg", PHAssetResourceTypePhoto},
      {"notes.xyz123", std::nullopt, "public.data", PHAssetResourceTypePhoto},
      {"README", std::nullopt, "public.data", PHAssetResourceTypePhoto},
      {"clip.mov", PHAssetResourceTypeFullSizePhoto, "com.apple.quicktime-movie", PHAssetResourceTypeFullSizePhoto},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = resource(url(c.name), c.given);
    EXPECT_EQ(r->typeIdentifier(), QString::fromLatin1(c.typeIdentifier));
    EXPECT_EQ(r->type(), c.type);
    // The URL is handed back unchanged whatever the type lookup found.
    EXPECT_EQ(r->localFileURL(), url(c.name));
  }
}

TEST_F(KLSimpleAssetResourceTests, MissingFileKeepsItsURLAndHasNoSize)
{
  // No file is written for this name, so the resource must answer every size query with zero
  // instead of failing.
  const auto r = resource(url("gone.jpg"));
  EXPECT_FALSE(r->isLocallyAvailable());
  EXPECT_EQ(r->dataSize(), 0);
  EXPECT_EQ(r->pixelWidth(), 0);
  EXPECT_EQ(r->pixelHeight(), 0);
  EXPECT_EQ(r->localFileURL(), url("gone.jpg"));
}

// Sizes as stored in the file: the orientation of a photo is not applied, a video's size is its track's, and a
// resource of any other type has none even when its file has one.
TEST_F(KLSimpleAssetResourceTests, PixelSizeAsStored)
{
  ASSERT_TRUE(media_test::writePicture(path("plain.jpg"), 400, 300, "JPEG"));
  // turned.jpg holds the same pixels as plain.jpg plus the inserted orientation segment.
  writeBytes("turned.jpg", withOrientation6(test::readFileBytes(path("plain.jpg"))));
  // Confirming the tag is readable makes the width check below meaningful: had the orientation
  // been applied, the size would read 300 × 400.
  const auto meta = RLReadMediaMetadata(path("turned.jpg"), RLMediaKind::Image);
  ASSERT_OK(meta);
  ASSERT_EQ(meta->orientation, 6);
  media_test::TestVideo video;
  video.width = 96;
  video.height = 64;
  ASSERT_TRUE(media_test::writeVideo(path("clip.mp4"), video));
  writeBytes("broken.jpg", "not a picture");

  const auto photo = resource(url("turned.jpg"));
  EXPECT_EQ(photo->pixelWidth(), 400);
  EXPECT_EQ(photo->pixelHeight(), 300);
  EXPECT_TRUE(photo->isLocallyAvailable());
  // dataSize is the byte size on disk, which includes the inserted EXIF segment.
  EXPECT_EQ(photo->dataSize(), QFile(path("turned.jpg")).size());
  const auto movie = resource(url("clip.mp4"));
  EXPECT_EQ(movie->pixelWidth(), 96);
  EXPECT_EQ(movie->pixelHeight(), 64);
  // The file is a readable JPEG, yet a full-size-photo resource reports width 0 because only photo
  // and video types read a size.
  EXPECT_EQ(resource(url("turned.jpg"), PHAssetResourceTypeFullSizePhoto)->pixelWidth(), 0);
  // Unreadable bytes give width 0 rather than an error.
  EXPECT_EQ(resource(url("broken.jpg"))->pixelWidth(), 0);

  // Kept once read, even when the resource's type changes afterwards.
  photo->setType(PHAssetResourceTypeAdjustmentData);
  EXPECT_EQ(photo->pixelWidth(), 400);
}

TEST_F(KLSimpleAssetResourceTests, MadeFromResourceData)
{
  // Built from a byte array, this data has no file, so make refuses it and returns nullptr.
  const KLAssetResourceData inMemory(QByteArray("bytes"), PHAssetResourceTypePhoto, QStringLiteral("a.jpg"), true,
                                     std::nullopt);
  EXPECT_EQ(KLSimpleAssetResource::make(inMemory, QStringLiteral("ASSET"), nullptr), nullptr);

  // The original name differs from the file's name on purpose, to show which one the resource
  // keeps.
  const KLAssetResourceData named(url("IMG_0001.mov"), PHAssetResourceTypePairedVideo, QStringLiteral("Original.MOV"),
                                  std::nullopt, false, std::nullopt, std::nullopt);
  const auto r = KLSimpleAssetResource::make(named, QStringLiteral("ASSET"), nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->filename(), QStringLiteral("Original.MOV"));
  EXPECT_EQ(r->type(), PHAssetResourceTypePairedVideo);
  EXPECT_EQ(r->assetUuid(), QStringLiteral("ASSET"));

  // Without an original file name the file keeps its own name.
  const KLAssetResourceData unnamed(url("IMG_0002.heic"), PHAssetResourceTypePhoto, QString(), std::nullopt, false,
                                    std::nullopt, std::nullopt);
  // An empty QString counts as no original name.
  EXPECT_EQ(KLSimpleAssetResource::make(unnamed, QStringLiteral("ASSET"), nullptr)->filename(),
            QStringLiteral("IMG_0002.heic"));
}

TEST_F(KLSimpleAssetResourceTests, DataOperationCopiesTheFileUnderItsName)
{
  writeBytes("source.png", "png bytes");
  // The display name Shown.png differs from the file name, so the copied data can be checked for
  // which name it carries.
  const auto r = std::make_shared<KLSimpleAssetResource>(url("source.png"), QStringLiteral("ASSET"),
                                                         QStringLiteral("Shown.png"), std::nullopt, nullptr);
  // Only the destination URL matters here; the other arguments stay at nullopt and false.
  const auto operation = r->resourceDataOperation(url("copy.png"), std::nullopt, false, false);
  ASSERT_NE(operation, nullptr);
  // The operation runs synchronously, and the resource data below exists only after this call.
  operation->operation().runOperation();
  ASSERT_NE(operation->assetResourceData(), nullptr);
  // The copy carries the display name, not the source or destination file name.
  EXPECT_EQ(operation->assetResourceData()->originalFilename(), QStringLiteral("Shown.png"));
  EXPECT_EQ(test::readFileBytes(path("copy.png")), QByteArray("png bytes"));
  // The thumbnail operation is only checked to exist; it is never run.
  EXPECT_NE(r->thumbnailOperation(KLThumbnailSize{}, 0, false, true, 0), nullptr);
}
