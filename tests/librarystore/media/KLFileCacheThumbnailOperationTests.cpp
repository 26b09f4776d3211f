/*
 * Exercises KLFileCacheThumbnailOperation, which tries a ranked list of cached files and scales
 * the first usable image to the requested thumbnail size. Candidate order is checked without
 * touching disk. The other tests write real pictures and videos into temporary directories and run
 * the operation through the run helper, which swallows the thrown RLErrorException and reads the
 * stored result instead. Corrupt, missing and oversized inputs must fail with an error naming
 * every candidate, or must yield an icon when the icon fallback is on. Cancellation, video
 * rotation and fixture libraries are covered last.
 */
#include "librarystore/media/KLFileCacheThumbnailOperation.h"

#include "tests/librarystore/media/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace velmora;
using Files = KLFileCacheThumbnailOperation::Files;
using Method = KLThumbnailGenerationMethod;

namespace {

QUrl url(const QString &path)
{
  return QUrl::fromLocalFile(path);
}

// runOperation reports failure by throwing, but the error is also stored. Catching and discarding
// it here lets imageResultOrError return the same failure as a value.
RLResult<KLLoadableMediaContent::Image> run(const std::shared_ptr<KLFileCacheThumbnailOperation> &operation)
{
  try {
    operation->runOperation();
  } catch (const RLErrorException &) {
  }
  return operation->imageResultOrError();
}

// Every test passes false as the second constructor argument. The method defaults to imageSource
// and the icon fallback to off.
std::shared_ptr<KLFileCacheThumbnailOperation> make(Files files, KLThumbnailSize size,
                                                    Method method = Method::imageSource, bool iconFallback = false)
{
  return std::make_shared<KLFileCacheThumbnailOperation>(std::move(files), false, size, method, iconFallback);
}

// Computes the standard CRC-32 bit by bit, as a PNG chunk trailer needs. The expression 0u - (crc
// & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is XORed in only
// for odd values.
quint32 crc32Of(const QByteArray &bytes)
{
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= quint8(byte);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header claims a picture of the given size, with no picture data behind it.
QByteArray pngHeaderClaiming(quint32 width, quint32 height)
{
  QByteArray ihdr("IHDR");
  // The IHDR body is 13 bytes: width and height as big-endian 32-bit values, then bit depth and
  // colour type, then three zero bytes left as filled.
  QByteArray fields(13, '\0');
  qToBigEndian(width, fields.data());
  qToBigEndian(height, fields.data() + 4);
  fields[8] = 8; // bit depth
  fields[9] = 2; // RGB
  ihdr += fields;
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  QByteArray length(4, '\0');
  qToBigEndian(quint32(13), length.data());
  QByteArray crc(4, '\0');
  // The CRC covers the chunk type and body but not the length, so a decoder accepts the header and
  // only afterwards finds that no image data follows.
  qToBigEndian(crc32Of(ihdr), crc.data());
  // The result is 8 + 4 + 17 + 4 = 33 bytes. With 30000 × 30000 it claims 900 million pixels.
  return png + length + ihdr + crc;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
  QFile file(path);
  // Succeeds only when every byte was written. An empty array writes zero of zero bytes, which
  // still counts as success.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(KLFileCacheThumbnailOperation, CandidateOrderPerSize)
{
  // There are five candidates, but the complement movie appears in none of the expected orders
  // below.
  const Files all{url("/a/mini.jpg"), url("/a/thumb.jpg"), url("/a/full.jpg"), url("/a/master.heic"),
                  url("/a/complement.mov")};
  const auto names = [](const std::vector<QUrl> &urls) {
    QStringList list;
    for (const QUrl &u : urls)
      list.append(u.fileName());
    return list.join(' ');
  };
  // Regular prefers the thumbnail, then the larger files, with mini last. Mini and micro start
  // from mini, large starts from the full-size preview, and full takes only the master.
  const std::pair<KLThumbnailSize, QString> cases[] = {
      {KLThumbnailSize::regular, "thumb.jpg full.jpg master.heic mini.jpg"},
      {KLThumbnailSize::mini, "mini.jpg thumb.jpg full.jpg master.heic"},
      {KLThumbnailSize::micro, "mini.jpg thumb.jpg full.jpg master.heic"},
      {KLThumbnailSize::large, "full.jpg master.heic thumb.jpg mini.jpg"},
      {KLThumbnailSize::full, "master.heic"},
  };
  for (const auto &[size, expected] : cases)
    EXPECT_EQ(names(make(all, size)->candidateURLs()), expected) << KLThumbnailSizeDescription(size).toStdString();
  // With only a thumbnail and a master, a large request tries the master first because no
  // full-size preview is present.
  EXPECT_EQ(names(make(Files{.thumbnailURL = url("/a/thumb.jpg"), .masterURL = url("/a/m.jpg")}, KLThumbnailSize::large)
                      ->candidateURLs()),
            QStringLiteral("m.jpg thumb.jpg"));
}

TEST(KLFileCacheThumbnailOperation, FittedSizeNeverEnlarges)
{
  // Fits the longer side to the limit while keeping the aspect ratio. 4000 × 3000 at 1024 gives
  // 1024 × (3000·1024/4000 = 768). 3000 × 4000 at 360 gives (3000·360/4000 = 270) × 360. 600 × 400
  // already fits within 1024 and stays as it is.
  EXPECT_EQ(KLFileCacheThumbnailOperation::fittedSize(QSize(4000, 3000), 1024), QSize(1024, 768));
  EXPECT_EQ(KLFileCacheThumbnailOperation::fittedSize(QSize(600, 400), 1024), QSize(600, 400));
  EXPECT_EQ(KLFileCacheThumbnailOperation::fittedSize(QSize(3000, 4000), 360), QSize(270, 360));
}

// Every picture and video type a library holds gives a thumbnail, each through the method its type asks for.
TEST(KLFileCacheThumbnailOperation, ThumbnailsOfEveryType)
{
  QTemporaryDir dir;
  const QString jpeg = dir.filePath("big.jpg");
  const QString png = dir.filePath("portrait.png");
  const QString bmp = dir.filePath("small.bmp");
  const QString video = dir.filePath("clip.mp4");
  ASSERT_TRUE(media_test::writePicture(jpeg, 4000, 3000, "JPEG"));
  ASSERT_TRUE(media_test::writePicture(png, 600, 900, "PNG"));
  ASSERT_TRUE(media_test::writePicture(bmp, 300, 200, "BMP"));
  ASSERT_TRUE(media_test::writeVideo(video, 320, 240, 3));
  // The 4000 × 3000 JPEG fits to 1024 × 768. The PNG, the BMP and the 320 × 240 video all lie
  // within 1024, so they keep their size.
  const std::pair<QString, QSize> cases[] = {
      {jpeg, QSize(1024, 768)},
      {png, QSize(600, 900)}, // never enlarged
      {bmp, QSize(300, 200)},
      {video, QSize(320, 240)},
  };
  for (const auto &[path, size] : cases) {
    // The single-file form classifies a movie by its type.
    const auto result =
        run(KLFileCacheThumbnailOperation::forFile(url(path), KLThumbnailSize::regular, Method::imageSource, false));
    ASSERT_TRUE(result) << path.toStdString() << ": " << result.error().localizedDescription().toStdString();
    EXPECT_EQ((*result)->size(), size) << path.toStdString();
  }
  // A movie among the candidates yields its first frame although the operation was not made for a movie.
  const auto frame = run(make(Files{.masterURL = url(video)}, KLThumbnailSize::mini));
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)->size(), QSize(320, 240));
}

TEST(KLFileCacheThumbnailOperation, VideoFrameIsTurnedAsTheVideoSays)
{
  QTemporaryDir dir;
  const QString video = dir.filePath("turned.mov");
  ASSERT_TRUE(media_test::writeVideo(video, 320, 240, 2, 90));
  // The frame's width and height come back swapped relative to the stored 320 × 240 frame.
  const auto frame = run(make(Files{.masterURL = url(video)}, KLThumbnailSize::regular));
  ASSERT_TRUE(frame) << frame.error().localizedDescription().toStdString();
  ASSERT_EQ((*frame)->size(), QSize(240, 320));
  // The bright left half of the stored frame is on top once turned clockwise.
  EXPECT_GT(qGray((*frame)->pixel(120, 40)), 150);
  EXPECT_LT(qGray((*frame)->pixel(120, 280)), 100);
}

TEST(KLFileCacheThumbnailOperation, GenerationMethodsScaleToTheFittedSize)
{
  QTemporaryDir dir;
  const QString landscape = dir.filePath("l.jpg");
  const QString portrait = dir.filePath("p.png");
  ASSERT_TRUE(media_test::writePicture(landscape, 4000, 3000, "JPEG"));
  ASSERT_TRUE(media_test::writePicture(portrait, 3000, 4000, "PNG"));
  // Each scaling method lands on the size fittedSize gives, while a full request keeps the
  // source's 4000 × 3000.
  const std::tuple<QString, KLThumbnailSize, Method, QSize> cases[] = {
      {landscape, KLThumbnailSize::regular, Method::imageDrawing, QSize(1024, 768)},
      {portrait, KLThumbnailSize::mini, Method::lanczosScale, QSize(270, 360)},
      {portrait, KLThumbnailSize::mini, Method::bicubicScale, QSize(270, 360)},
      {landscape, KLThumbnailSize::full, Method::imageSource, QSize(4000, 3000)},
  };
  for (const auto &[path, size, method, expected] : cases) {
    const auto result = run(make(Files{.masterURL = url(path)}, size, method));
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)->size(), expected) << int(method);
  }
  // Raw value 4 maps to no generation method.
  EXPECT_FALSE(KLThumbnailGenerationMethodFromRawValue(4));
}

// Unusable candidates are passed over; when none yields an image the error names them all, unless the icon may
// stand in. Corrupt, empty, untyped and oversized files never crash.
TEST(KLFileCacheThumbnailOperation, UnusableFilesFallThroughToTheNextCandidateOrFail)
{
  QTemporaryDir dir;
  const QString good = dir.filePath("good.jpg");
  ASSERT_TRUE(media_test::writePicture(good, 800, 600, "JPEG"));
  QFile full(good);
  ASSERT_TRUE(full.open(QIODevice::ReadOnly));
  const QString truncated = dir.filePath("truncated.jpg");
  // Keeping only the first 200 bytes of a valid JPEG gives a file whose image data stops short.
  ASSERT_TRUE(writeBytes(truncated, full.read(200)));
  const QString empty = dir.filePath("empty.png");
  ASSERT_TRUE(writeBytes(empty, QByteArray()));
  const QString untyped = dir.filePath("data.unknownext");
  ASSERT_TRUE(writeBytes(untyped, "bytes"));
  const QString huge = dir.filePath("huge.png");
  ASSERT_TRUE(writeBytes(huge, pngHeaderClaiming(30000, 30000)));
  const QString missing = dir.filePath("missing.jpg");

  // The missing thumbnail and the truncated preview are passed over in order. The 800 × 600 master
  // fits within 1024, so it comes back unscaled.
  const auto skipped =
      run(make(Files{.thumbnailURL = url(missing), .fullSizePreviewURL = url(truncated), .masterURL = url(good)},
               KLThumbnailSize::regular));
  ASSERT_TRUE(skipped) << skipped.error().localizedDescription().toStdString();
  EXPECT_EQ((*skipped)->size(), QSize(800, 600));

  // Each bad file is tried alone at regular and at full size. The error quotes that one path, and
  // with the icon fallback on, a non-null image comes back instead.
  for (const QString &bad : {truncated, empty, untyped, huge, missing}) {
    for (KLThumbnailSize size : {KLThumbnailSize::regular, KLThumbnailSize::full}) {
      const auto failed = run(make(Files{.masterURL = url(bad)}, size));
      ASSERT_FALSE(failed) << bad.toStdString();
      EXPECT_EQ(failed.error().localizedDescription(),
                QStringLiteral("Could not create thumbnail from files [\"%1\"]").arg(bad));
      const auto icon = run(make(Files{.masterURL = url(bad)}, size, Method::imageSource, true));
      ASSERT_TRUE(icon) << bad.toStdString();
      EXPECT_FALSE((*icon)->isNull());
    }
  }

  // Neither path exists, so the message lists both in candidate order, each quoted and
  // comma-separated.
  const auto two =
      run(make(Files{.thumbnailURL = url("/a/t.jpg"), .masterURL = url("/a/m.heic")}, KLThumbnailSize::regular));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().localizedDescription(),
            QStringLiteral("Could not create thumbnail from files [\"/a/t.jpg\", \"/a/m.heic\"]"));
  // A full request without a master file has nothing to load, and no icon either.
  EXPECT_FALSE(run(make(Files{.thumbnailURL = url(good)}, KLThumbnailSize::full, Method::imageSource, true)));
}

TEST(KLFileCacheThumbnailOperation, CancelledOperationFailsBeforeReadingFiles)
{
  QTemporaryDir dir;
  const QString good = dir.filePath("good.jpg");
  ASSERT_TRUE(media_test::writePicture(good, 80, 60, "JPEG"));
  auto operation = make(Files{.masterURL = url(good)}, KLThumbnailSize::regular);
  // Cancelling before the run makes the operation fail with a non-empty error and keep no
  // thumbnail image, even though the file is valid.
  operation->cancel();
  const auto result = run(operation);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().localizedDescription(), QString());
  EXPECT_FALSE(operation->thumbnailImage());
}

// The library thumbnails of the real libraries: the stored derivative for the mini size, the HEIC master for large.
TEST(KLFileCacheThumbnailOperation, FixtureLibraryThumbnails)
{
  // Skips the test unless fixture libraries are present; the library is copied into a temporary
  // directory before use.
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  const QString library = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
  ASSERT_FALSE(library.isEmpty());
  const QString heic = library + QStringLiteral("/originals/7/7783E8E6-9CAC-40F3-BE22-81FB7051C266.heic");
  ASSERT_TRUE(QFile::exists(heic));
  // A regular thumbnail of the HEIC master comes out with its longer side at exactly 1024.
  const auto large = run(make(Files{.masterURL = url(heic)}, KLThumbnailSize::regular));
  ASSERT_TRUE(large) << large.error().localizedDescription().toStdString();
  EXPECT_EQ(std::max((*large)->width(), (*large)->height()), 1024);

  int jpegs = 0;
  QDirIterator originals(library + QStringLiteral("/originals"), {QStringLiteral("*.jpeg")}, QDir::Files,
                         QDirIterator::Subdirectories);
  // Checks at most five JPEG originals found anywhere under originals. The mini thumbnail path
  // names a file that does not exist, so each run falls through to its master and must fit within
  // 360.
  while (originals.hasNext() && jpegs < 5) {
    const QString path = originals.next();
    const auto mini = run(
        make(Files{.miniThumbnailURL = url(dir.filePath("none.jpg")), .masterURL = url(path)}, KLThumbnailSize::mini));
    ASSERT_TRUE(mini) << path.toStdString();
    EXPECT_LE(std::max((*mini)->width(), (*mini)->height()), 360);
    ++jpegs;
  }
  // Requires at least one JPEG original, so an empty directory walk cannot pass.
  EXPECT_GT(jpegs, 0);
}
