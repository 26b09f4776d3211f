// The one reader of photo and video metadata: the facts it gives, and the files it refuses without reading them.
#include "mediametadata/RLMediaMetadata.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <exiv2/exiv2.hpp>

#include <cerrno>
#include <sys/stat.h>
#include <tuple>

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Gives each test its own temporary folder, which is removed with its contents when the fixture is
// destroyed.
class MediaMetadataTest : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // Writes raw bytes into the folder and returns the path. A failed open is reported by EXPECT and
  // does not stop the test, so the path comes back either way.
  QString write(const QString &name, const QByteArray &content)
  {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return file.fileName();
  }

  // Sets EXIF entries exiv2 writes but the sample writer does not: orientation and an embedded thumbnail.
  static void addOrientationAndThumbnail(const QString &path, int orientation, const QByteArray &thumbnail)
  {
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    // Orientation is stored as a 16-bit unsigned value, the EXIF SHORT type.
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte *>(thumbnail.constData()),
                                            long(thumbnail.size()));
    // exifData() was copied into a local ExifData, so the edits reach the file only through
    // setExifData followed by writeMetadata.
    image->setExifData(exif);
    image->writeMetadata();
  }

  QTemporaryDir dir;
};

TEST_F(MediaMetadataTest, PhotoFacts)
{
  const QString path = dir.filePath(QStringLiteral("photo.jpg"));
  photolibrary::test::JpegSpec spec;
  spec.width = 80;
  spec.height = 60;
  // The date carries no zone of its own; the -05:30 offset is a separate field that the reader
  // must apply.
  spec.dateTimeOriginal = QStringLiteral("2019:04:15 14:30:00");
  spec.offsetTimeOriginal = QStringLiteral("-05:30");
  spec.latitude = -33.5;
  spec.longitude = 151.25;
  spec.keywords = {QStringLiteral("beach"), QStringLiteral("sun"), QStringLiteral("beach")};
  spec.title = QStringLiteral("Shore");
  spec.cameraMake = QStringLiteral("Maker");
  spec.cameraModel = QStringLiteral("Model 7");
  // This flash value must come back as flashFired == true.
  spec.flash = 0x19;
  ASSERT_TRUE(photolibrary::test::writeJpeg(path, spec));
  QTemporaryDir other;
  const QString small = other.filePath(QStringLiteral("thumb.jpg"));
  ASSERT_TRUE(photolibrary::test::writeJpeg(small, {}));
  QFile thumbFile(small);
  ASSERT_TRUE(thumbFile.open(QIODevice::ReadOnly));
  const QByteArray thumbnail = thumbFile.readAll();
  // Orientation 6 and the thumbnail are added after writing, because writeJpeg does not set them.
  addOrientationAndThumbnail(path, 6, thumbnail);

  RLMediaReadOptions options;
  // The thumbnail bytes are copied only when this option asks for them, as the second read below
  // shows.
  options.embeddedThumbnail = true;
  auto read = RLReadMediaMetadata(path, RLMediaKind::Image, options);
  ASSERT_OK(read);
  const RLMediaMetadata &m = *read;
  EXPECT_EQ(m.kind, RLMediaKind::Image);
  EXPECT_EQ(m.pixelWidth, 80);
  EXPECT_EQ(m.pixelHeight, 60);
  EXPECT_EQ(m.orientation, 6);
  EXPECT_EQ(m.captureDateText, QStringLiteral("2019:04:15 14:30:00"));
  EXPECT_EQ(m.dateTimeOriginalText, QStringLiteral("2019:04:15 14:30:00"));
  // The offset is held in seconds, negative west of UTC: -(5 * 3600 + 30 * 60) = -19800.
  EXPECT_EQ(m.timeZoneOffset, -(5 * 3600 + 30 * 60));
  // Local 14:30 at -05:30 is 20:00 UTC, so captureDate is the text's time with the offset taken
  // off.
  EXPECT_EQ(m.captureDate, QDateTime(QDate(2019, 4, 15), QTime(20, 0), QTimeZone::utc()));
  ASSERT_TRUE(m.latitude && m.longitude);
  EXPECT_NEAR(*m.latitude, -33.5, 1e-6);
  EXPECT_NEAR(*m.longitude, 151.25, 1e-6);
  EXPECT_EQ(m.keywords, QStringList({QStringLiteral("beach"), QStringLiteral("sun")}));
  EXPECT_EQ(m.title, QStringLiteral("Shore"));
  EXPECT_EQ(m.cameraMake, QStringLiteral("Maker"));
  EXPECT_EQ(m.cameraModel, QStringLiteral("Model 7"));
  EXPECT_EQ(m.flashFired, true);
  EXPECT_EQ(m.embeddedThumbnail, thumbnail);

  // Without asking, the thumbnail is not copied.
  auto plain = RLReadMediaMetadata(path, RLMediaKind::Image);
  ASSERT_OK(plain);
  EXPECT_TRUE(plain->embeddedThumbnail.isEmpty());
}

TEST_F(MediaMetadataTest, PhotoWithoutMetadataHasNoFacts)
{
  const QString path = dir.filePath(QStringLiteral("bare.jpg"));
  ASSERT_TRUE(photolibrary::test::writeJpeg(path, {}));
  auto read = RLReadMediaMetadata(path, RLMediaKind::Image);
  ASSERT_OK(read);
  // 64 is the width writeJpeg uses when the spec leaves it unset.
  EXPECT_EQ(read->pixelWidth, 64);
  // With no EXIF present, every optional fact stays unset rather than taking zero or a default.
  EXPECT_FALSE(read->captureDate || read->timeZoneOffset || read->latitude || read->orientation || read->flashFired);
  EXPECT_TRUE(read->captureDateText.isEmpty() && read->makerNote.isEmpty() && read->keywords.isEmpty());
}

// The facts do not depend on where they lie in the file: past the first buffered read of a JPEG (its EXIF behind
// 128 KiB of other segments), and in a TIFF, which is read whole.
TEST_F(MediaMetadataTest, FactsWhereverTheyLie)
{
  const QString bare = dir.filePath(QStringLiteral("bare.jpg"));
  photolibrary::test::JpegSpec spec;
  spec.width = 40;
  spec.height = 30;
  spec.dateTimeOriginal = QStringLiteral("2019:04:15 14:30:00");
  spec.cameraModel = QStringLiteral("Model 7");
  ASSERT_TRUE(photolibrary::test::writeJpeg(bare, spec));
  QFile bareFile(bare);
  ASSERT_TRUE(bareFile.open(QIODevice::ReadOnly));
  const QByteArray jpeg = bareFile.readAll();
  QByteArray padding;
  // Each APP3 segment has length 0xFFFF, which counts its own two length bytes, so it carries
  // 0xFFFF - 2 filler bytes. The two segments together come to 131074 bytes.
  for (int i = 0; i < 2; ++i) // two APP3 segments of the largest size
    padding += QByteArray("\xFF\xE3\xFF\xFF", 4) + QByteArray(0xFFFF - 2, char(i + 1));
  // The padding goes straight after the two-byte start marker, so it lies before the original EXIF
  // segment.
  const QString deep = write(QStringLiteral("deep.jpg"), jpeg.left(2) + padding + jpeg.mid(2));

  // A bare 40 x 30 grey TIFF, one strip, to which exiv2 adds the EXIF.
  QByteArray bareTiff("II*\0\x08\0\0\0", 8);
  // Both helpers append little-endian values, to match the "II" byte order in the header.
  const auto u16 = [&](int v) { bareTiff.append(char(v & 0xFF)).append(char(v >> 8)); };
  const auto u32 = [&](qint64 v) {
    u16(int(v & 0xFFFF));
    u16(int(v >> 16));
  };
  const int entries = 8;
  // The strip starts right after the directory: 8 header bytes + 2 for the entry count + 8 entries
  // of 12 bytes + 4 for the next-directory offset = 110.
  const qint64 pixels = 8 + 2 + entries * 12 + 4;
  u16(entries);
  // Each entry is a tag, a type, a count of 1 and a value. Type 3 (SHORT) and type 4 (LONG) follow
  // TIFF; the strip byte count 40 * 30 = 1200 gives one byte per pixel.
  for (const auto &[tag, type, value] : {std::tuple{256, 3, qint64(40)},
                                         {257, 3, 30},
                                         {258, 3, 8},
                                         {259, 3, 1},
                                         {262, 3, 1},
                                         {273, 4, pixels},
                                         {278, 3, 30},
                                         {279, 4, 40 * 30}}) {
    u16(tag), u16(type), u32(1);
    // A SHORT value fills the low two bytes of the four-byte value field and is padded with zero;
    // a LONG value fills the whole field.
    type == 3 ? (u16(int(value)), u16(0)) : u32(value);
  }
  // A next-directory offset of 0 ends the chain after this one directory.
  u32(0);
  // 1200 bytes of mid-grey make up the single strip, placed at offset 110 as computed above.
  const QString tiff = write(QStringLiteral("photo.tif"), bareTiff + QByteArray(40 * 30, char(0x80)));
  {
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(tiff).toStdString());
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    exif["Exif.Photo.DateTimeOriginal"] = "2019:04:15 14:30:00";
    exif["Exif.Image.Model"] = "Model 7";
    image->setExifData(exif);
    image->writeMetadata();
  }

  for (const QString &path : {deep, tiff}) {
    SCOPED_TRACE(qPrintable(path));
    auto read = RLReadMediaMetadata(path, RLMediaKind::Image);
    ASSERT_OK(read);
    EXPECT_EQ(read->pixelWidth, 40);
    EXPECT_EQ(read->pixelHeight, 30);
    EXPECT_EQ(read->cameraModel, QStringLiteral("Model 7"));
    // Neither file has an offset, so 14:30 is taken as UTC unchanged, unlike PhotoFacts.
    EXPECT_EQ(read->captureDate, QDateTime(QDate(2019, 4, 15), QTime(14, 30), QTimeZone::utc()));
  }
}

// Files read one after another on one thread each give their own facts, whatever the one before left behind.
TEST_F(MediaMetadataTest, ConsecutiveReadsKeepTheirFilesApart)
{
  struct Photo
  {
    QString path;
    int width;
    QString model;
  };
  std::vector<Photo> photos;
  // The two photos differ in both width and model, so a read that kept anything from the previous
  // file would show the wrong value.
  for (const auto &[name, width, model] : {std::tuple{"large.jpg", 300, "Large"}, {"small.jpg", 20, "Small"}}) {
    photolibrary::test::JpegSpec spec;
    spec.width = width;
    spec.height = 10;
    spec.cameraModel = QString::fromLatin1(model);
    photos.push_back({dir.filePath(QString::fromLatin1(name)), width, spec.cameraModel});
    ASSERT_TRUE(photolibrary::test::writeJpeg(photos.back().path, spec));
  }
  // The order 0, 1, 0, 1 makes every read follow a different file, in both directions.
  for (const int i : {0, 1, 0, 1}) {
    const Photo &photo = photos[size_t(i)];
    auto read = RLReadMediaMetadata(photo.path, RLMediaKind::Image);
    ASSERT_OK(read);
    EXPECT_EQ(read->pixelWidth, photo.width) << i;
    EXPECT_EQ(read->cameraModel, photo.model) << i;
  }
}

TEST_F(MediaMetadataTest, VideoFacts)
{
  const QString path = dir.filePath(QStringLiteral("clip.mp4"));
  // 50 frames at 25 fps make a clip of about two seconds; the test only needs a positive duration.
  ASSERT_TRUE(media_test::writeVideo(path, {.width = 64,
                                            .height = 32,
                                            .frames = 50,
                                            .framesPerSecond = 25,
                                            .creationTime = QStringLiteral("2020-06-01T08:15:30.000000Z"),
                                            .preferH264 = false}));
  auto read = RLReadMediaMetadata(path, RLMediaKind::Video);
  ASSERT_OK(read);
  EXPECT_EQ(read->kind, RLMediaKind::Video);
  EXPECT_EQ(read->pixelWidth, 64);
  EXPECT_EQ(read->pixelHeight, 32);
  EXPECT_GT(read->duration, 0.0);
  // The trailing "Z" marks UTC, so the time comes back unchanged.
  EXPECT_EQ(read->captureDate, QDateTime(QDate(2020, 6, 1), QTime(8, 15, 30), QTimeZone::utc()));
  EXPECT_FALSE(read->latitude);
}

// What is refused before either reader sees it, and what they cannot read: an error with the path, never a hang,
// a crash or an escaping exception.
TEST_F(MediaMetadataTest, RefusedFiles)
{
  const QString fifo = dir.filePath(QStringLiteral("pipe.jpg"));
  // Opening a FIFO for reading would block until a writer appears, so this case only passes if the
  // file is refused from its type alone.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = dir.filePath(QStringLiteral("folder.mov"));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.mov")));
  const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
  ASSERT_TRUE(photolibrary::test::writeJpeg(photo, {}));
  const QString video = dir.filePath(QStringLiteral("clip.mp4"));
  ASSERT_TRUE(media_test::writeVideo(
      video, {.width = 32, .height = 32, .frames = 10, .framesPerSecond = 25, .preferH264 = false}));
  // A playlist that names another file: a video is read as itself only.
  const QString playlist = write(QStringLiteral("list.mp4"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                                                                 QFile::encodeName(video) + "\n#EXT-X-ENDLIST\n");
  // The same 4096 bytes of junk are tried both as an image and as a video.
  const QString junk = write(QStringLiteral("junk.jpg"), QByteArray(4096, 'x'));
  // Ten bytes: a JPEG start and an EXIF segment header whose stated length runs far past the end
  // of the file.
  const QString truncated = write(QStringLiteral("cut.jpg"), QByteArray("\xff\xd8\xff\xe1\x7f\xff"
                                                                        "Exif",
                                                                        10));

  RLMediaReadOptions small;
  // A limit of 100, which the default photo exceeds, so the file is refused as too large.
  small.maximumImageSize = 100;
  RLMediaReadOptions hurried;
  // A timeout of zero makes the read of any video time out.
  hurried.videoTimeout = 0ms;
  const struct
  {
    QString path;
    RLMediaKind kind;
    RLMediaReadOptions options;
    QString domain;
    qint64 code;
  } cases[] = {
      {fifo, RLMediaKind::Image, {}, RLMediaMetadataErrorDomain, RLMediaMetadataErrorNotARegularFile},
      {folder, RLMediaKind::Video, {}, RLMediaMetadataErrorDomain, RLMediaMetadataErrorNotARegularFile},
      {dir.filePath(QStringLiteral("absent.jpg")), RLMediaKind::Image, {}, NSPOSIXErrorDomain, ENOENT},
      {photo, RLMediaKind::Image, small, RLMediaMetadataErrorDomain, RLMediaMetadataErrorFileTooLarge},
      {video, RLMediaKind::Video, hurried, RLMediaMetadataErrorDomain, RLMediaMetadataErrorTimedOut},
      {playlist, RLMediaKind::Video, {}, RLMediaMetadataErrorDomain, RLMediaMetadataErrorUnreadable},
      {junk, RLMediaKind::Image, {}, RLMediaMetadataErrorDomain, RLMediaMetadataErrorUnreadable},
      {junk, RLMediaKind::Video, {}, RLMediaMetadataErrorDomain, RLMediaMetadataErrorUnreadable},
      {truncated, RLMediaKind::Image, {}, RLMediaMetadataErrorDomain, RLMediaMetadataErrorUnreadable},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(qPrintable(c.path));
    auto read = RLReadMediaMetadata(c.path, c.kind, c.options);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().domain(), c.domain);
    EXPECT_EQ(read.error().code(), c.code);
    // Every refusal carries the path it was given under NSFilePathErrorKey, whichever domain the
    // error comes from.
    EXPECT_EQ(read.error().userInfo().value(NSFilePathErrorKey).toString(), c.path);
  }
}

} // namespace
