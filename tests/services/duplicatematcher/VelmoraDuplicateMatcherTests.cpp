#include "duplicates/comparison/VelmoraDuplicateMatcherProtocol.h"
#include "librarystore/objects/KLComparisonPayload.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "services/duplicatematcher/ThumbnailFetcher.h"
#include "services/duplicatematcher/VelmoraDuplicateMatcher.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmora;

namespace P = VelmoraDuplicateMatcherProtocol;

namespace {

QVariantMap fileRecord(const QString &path)
{
  return KLComparisonPayload::withFileURL(QUrl::fromLocalFile(path), KLObjectIdentifier("u", "l")).encode();
}

QVariantMap libraryRecord(const QString &library, const QString &uuid)
{
  return KLComparisonPayload::withLibraryURL(QUrl::fromLocalFile(library), KLObjectIdentifier(uuid, "l")).encode();
}

QString fetchError(VelmoraDuplicateMatcher &matcher, const QVariantMap &record)
{
  auto fetcher = matcher.fetcherForPayload(record);
  if (!fetcher)
    return fetcher.error().localizedDescription();
  auto image = (*fetcher)->fetchThumbnail();
  return image ? QString() : image.error().localizedDescription();
}

QImage fetched(VelmoraDuplicateMatcher &matcher, const QVariantMap &record)
{
  auto fetcher = matcher.fetcherForPayload(record);
  EXPECT_OK(fetcher);
  if (!fetcher)
    return {};
  return EXPECT_VALUE((*fetcher)->fetchThumbnail());
}

// A JPEG whose stored pixels must be turned by EXIF orientation 6 (a quarter turn clockwise) to stand upright.
bool writeTurnedJpeg(const QString &path, QSize upright)
{
  const QImage stored =
      media_test::testPicture(upright.width(), upright.height()).transformed(QTransform().rotate(-90));
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!stored.save(&buffer, "JPEG", 80))
      return false;
  }
  // An APP1 block with a one-entry IFD: orientation 6.
  const QByteArray tiff = QByteArray("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
  QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
  QByteArray segment("\xff\xe1", 2);
  const int length = int(app1.size()) + 2;
  segment.append(char(length >> 8)).append(char(length & 0xff)).append(app1);
  jpeg.insert(2, segment);
  return test::writeFileBytes(path, jpeg);
}

} // namespace

TEST(VelmoraDuplicateMatcher, PayloadsAndPathsThatAreRefused)
{
  QTemporaryDir folder;
  const QString picture = folder.filePath("picture.png");
  ASSERT_TRUE(media_test::writePicture(picture, 20, 20, "PNG"));
  const QString fifo = folder.filePath("pipe.png");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

  QVariantMap noFile{{"payloadType", 0}};
  QVariantMap noLibrary{{"payloadType", 1}, {"assetUuid", "A"}};
  QVariantMap otherType{{"payloadType", 7}, {"fileURL", QUrl::fromLocalFile(picture).toString()}};
  QVariantMap relative{{"payloadType", 0}, {"fileURL", "picture.png"}};
  const struct
  {
    QVariantMap record;
    QString message;
  } cases[] = {
      {noFile, "Invalid payload (no fileURL)"},
      {noLibrary, "Invalid payload"},
      {otherType, "Invalid payload type 7"},
      {relative, "Not a file URL: picture.png"},
      {fileRecord(folder.path() + "/./picture.png"),
       "Not an absolute, clean path: " + folder.path() + "/./picture.png"},
      {fileRecord(folder.path() + "/sub/../picture.png"),
       "Not an absolute, clean path: " + folder.path() + "/sub/../picture.png"},
      {fileRecord(folder.path()), "Not a regular file: " + folder.path()},
      {fileRecord(fifo), "Not a regular file: " + fifo},
      {fileRecord(folder.filePath("missing.png")), "Not a regular file: " + folder.filePath("missing.png")},
      {libraryRecord(picture, "A"), "Not a library folder: " + picture},
  };
  VelmoraDuplicateMatcher matcher;
  for (const auto &c : cases) {
    auto reply = matcher.handleRequest(P::PerformComparison, {fileRecord(picture), c.record});
    ASSERT_OK(reply);
    ASSERT_EQ(reply->size(), 2) << qPrintable(c.message);
    EXPECT_EQ(reply->value(0).toDouble(), 0.0);
    const RLError error = XPCErrorFromRecord(reply->value(1));
    EXPECT_EQ(error.domain(), QStringLiteral("Velmora"));
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.localizedDescription(), c.message);
  }
  // A file compared with itself.
  auto same = matcher.handleRequest(P::PerformComparison, {fileRecord(picture), fileRecord(picture)});
  ASSERT_OK(same);
  EXPECT_EQ(*same, QVariantList{0.0});
}

TEST(VelmoraDuplicateMatcher, FilesAreFetchedUprightAtTheRequestedSize)
{
  QTemporaryDir folder;
  const QString turned = folder.filePath("turned.jpg");
  ASSERT_TRUE(writeTurnedJpeg(turned, {4000, 3000}));
  VelmoraDuplicateMatcher matcher;
  EXPECT_EQ(matcher.bitmapComparisonSize(), 4096);
  ASSERT_OK(matcher.handleRequest(P::SetBitmapComparisonSize, {1024}));
  const QImage image = fetched(matcher, fileRecord(turned));
  EXPECT_EQ(image.size(), QSize(1024, 768));
  // Upright: the red block drawn in the top left corner is there again.
  const QColor corner = image.pixelColor(20, 20);
  EXPECT_GT(corner.red(), 200);
  EXPECT_LT(corner.blue(), 80);

  ASSERT_OK(matcher.handleRequest(P::SetBitmapComparisonSize, {240}));
  EXPECT_EQ(fetched(matcher, fileRecord(turned)).size(), QSize(240, 180));
  // Another connection's matcher still asks for 4096.
  VelmoraDuplicateMatcher other;
  EXPECT_EQ(fetched(other, fileRecord(turned)).size(), QSize(4000, 3000));
}

TEST(VelmoraDuplicateMatcher, VideosGiveTheirFirstFrameWhole)
{
  QTemporaryDir folder;
  const QString movie = folder.filePath("clip.mp4");
  media_test::TestVideo video;
  video.width = 320;
  video.height = 240;
  video.preferH264 = false;
  ASSERT_TRUE(media_test::writeVideo(movie, video));
  VelmoraDuplicateMatcher matcher;
  ASSERT_OK(matcher.handleRequest(P::SetBitmapComparisonSize, {120}));
  EXPECT_EQ(fetched(matcher, fileRecord(movie)).size(), QSize(320, 240));
}

TEST(VelmoraDuplicateMatcher, HeifFilesAreDecodedToTheRequestedSize)
{
  VELMORA_REQUIRE_FIXTURES();
  const QString original = test::fixturesDir() +
                           "/libraries/Test-15.4.1.photoslibrary/originals/7/7783E8E6-9CAC-40F3-BE22-81FB7051C266.heic";
  if (!QFileInfo::exists(original))
    GTEST_SKIP() << "the fixture library's HEIF original is absent";
  QTemporaryDir folder;
  const QString copy = folder.filePath("photo.heic");
  ASSERT_TRUE(QFile::copy(original, copy));
  VelmoraDuplicateMatcher matcher;
  ASSERT_OK(matcher.handleRequest(P::SetBitmapComparisonSize, {500}));
  const QImage image = fetched(matcher, fileRecord(copy));
  EXPECT_EQ(std::max(image.width(), image.height()), 500);
}

TEST(VelmoraDuplicateMatcher, FilesOfNoKnownKindAreNotDecoded)
{
  QTemporaryDir folder;
  const QString unknown = folder.filePath("notes.qqzz");
  ASSERT_TRUE(test::writeFileBytes(unknown, QByteArray(64, '\x01')));
  const QString broken = folder.filePath("broken.jpg");
  ASSERT_TRUE(test::writeFileBytes(broken, QByteArray("\xff\xd8\xff\xe0 not really", 16)));
  VelmoraDuplicateMatcher matcher;
  EXPECT_EQ(fetchError(matcher, fileRecord(unknown)), "Could not determine type identifier for " + unknown);
  EXPECT_EQ(fetchError(matcher, fileRecord(broken)), "Could not create thumbnail for " + broken);
}

TEST(VelmoraDuplicateMatcher, LibraryAssetsAreFetchedThroughTheLibraryOpenedOnce)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir folder;
  const QString library = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), folder);
  ASSERT_FALSE(library.isEmpty());
  QString uuid;
  {
    const auto photos = PHPhotoLibrary::initWithPhotoLibraryURL(library);
    const auto assets = PHAsset::fetchAssetsWithOptions(PHFetchOptions(photos));
    for (qsizetype i = 0; i < assets.count() && uuid.isEmpty(); ++i)
      if (assets.objectAtIndex(i)->mediaType() == PHAssetMediaTypeImage)
        uuid = assets.objectAtIndex(i)->localIdentifier();
  }
  ASSERT_FALSE(uuid.isEmpty());

  VelmoraDuplicateMatcher matcher;
  ASSERT_OK(matcher.handleRequest(P::SetBitmapComparisonSize, {300}));
  const QImage image = fetched(matcher, libraryRecord(library, uuid));
  EXPECT_EQ(std::max(image.width(), image.height()), 300);
  EXPECT_EQ(fetchError(matcher, libraryRecord(library, "NOT-THERE")),
            "Could not fetch asset uuid NOT-THERE in library " + library);
  auto same = matcher.handleRequest(P::PerformComparison, {libraryRecord(library, uuid), libraryRecord(library, uuid)});
  ASSERT_OK(same);
  EXPECT_EQ(*same, QVariantList{0.0});
  EXPECT_EQ(matcher.openedLibraryCount(), 1);
}
