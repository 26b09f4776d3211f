/*
 * Tests the property-list and image writers and the date helpers against real files in temporary
 * folders. The two helpers build the inputs: writeJPEG saves a small red JPEG and can add an EXIF
 * original date through Exiv2, and setModificationTime sets a file's times through utime. The date
 * tests check three things: that formatters are cached per thread, that strings and dates convert
 * both ways, and how a photo's capture date falls back to the file's modification time. A final
 * test covers how dates and media durations compare, including the empty cases.
 */
#include "appfoundation/helpers/KLDates.h"
#include "appfoundation/helpers/KLPropertyListFiles.h"
#include "foundation/runtime/RLPropertyList.h"
#include "tests/appfoundation/Printers.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <thread>

using namespace velmora;

namespace {

// Returns the path it was given so a test can save a file and keep its name in one line; a null
// date leaves the JPEG with no EXIF block at all.
QString writeJPEG(const QString &path, const char *dateTimeOriginal)
{
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  EXPECT_TRUE(image.save(path, "JPEG"));
  if (dateTimeOriginal) {
    // Exiv2 takes a std::string path, so the name is encoded the way the file system expects
    // before it is opened.
    auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    file->readMetadata();
    // A fresh ExifData replaces whatever Qt wrote, so the date is the file's only EXIF tag.
    Exiv2::ExifData exif;
    exif["Exif.Photo.DateTimeOriginal"] = std::string(dateTimeOriginal);
    file->setExifData(exif);
    file->writeMetadata();
  }
  return path;
}

void setModificationTime(const QString &path, const QDateTime &time)
{
  // Value-initialised so no field of the struct holds garbage before utime reads it.
  struct utimbuf times
  {};
  // Both the access and modification times get the same second, since utime sets them together.
  times.actime = time_t(time.toSecsSinceEpoch());
  times.modtime = time_t(time.toSecsSinceEpoch());
  // ASSERT_EQ in a void helper returns only from the helper; the calling test goes on after a
  // failure.
  ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

TEST(KLPropertyListFiles, WritesThroughATemporaryFileAndReportsFailures)
{
  QTemporaryDir folder;
  // Neither folder exists yet, so this checks that the dictionary writer creates the missing
  // folders on its way.
  const QUrl nested = QUrl::fromLocalFile(folder.filePath("new/folder/metadata.plist"));
  ASSERT_TRUE(KLWriteDictionary({{"filename", "IMG_1.jpg"}}, nested));
  const auto read = KLReadPropertyList(nested);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->toMap().value("filename"), "IMG_1.jpg");
  QFile written(nested.toLocalFile());
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.readAll().startsWith("<?xml"));
  // Hidden entries are listed too, so a leftover temporary file from the write-through step would
  // show up even if its name starts with a dot.
  EXPECT_EQ(QDir(folder.filePath("new/folder")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"metadata.plist"})
      << "no temporary file left";

  EXPECT_FALSE(KLReadPropertyList(QUrl::fromLocalFile(folder.filePath("missing.plist"))));
  // The binary form without a folder being made: a missing folder is a failure.
  EXPECT_FALSE(KLWritePropertyList(QVariantList{1}, QUrl::fromLocalFile(folder.filePath("none/x.plist")),
                                   RLPropertyListFormat::Binary));
  // The same binary write succeeds once the folder already exists, which shows the earlier failure
  // came only from the missing folder.
  ASSERT_TRUE(KLWritePropertyList(QVariantList{1}, QUrl::fromLocalFile(folder.filePath("x.plist")),
                                  RLPropertyListFormat::Binary));

  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  // The name ends in .jpg on purpose, to show that the format follows the writer and not the
  // extension.
  const QUrl thumbnail = QUrl::fromLocalFile(folder.filePath("asset/thumbnail.jpg"));
  ASSERT_TRUE(KLWriteImagePNG(image, thumbnail));
  QFile png(thumbnail.toLocalFile());
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  // The four bytes checked are the PNG signature.
  EXPECT_TRUE(png.readAll().startsWith("\x89PNG")) << "PNG data whatever the name says";
  // A null QImage has no pixels, so the writer refuses it instead of making an empty file.
  EXPECT_FALSE(KLWriteImagePNG(QImage(), QUrl::fromLocalFile(folder.filePath("empty.png"))));
  // A file where the folder should be: reported, nothing written.
  QFile blocker(folder.filePath("blocked"));
  // The file is kept open while the write is tried, and its path sits where the folder would have
  // to be made.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  EXPECT_FALSE(KLWriteImagePNG(image, QUrl::fromLocalFile(folder.filePath("blocked/thumb.png"))));
}

TEST(KLDates, FormattersAreCachedPerThread)
{
  KLDateFormatter &first = kl_dateFormatterForFormatString("yyyy-MM-dd");
  KLDateFormatter &again = kl_dateFormatterForFormatString("yyyy-MM-dd");
  EXPECT_EQ(&first, &again);
  KLDateFormatter *other = nullptr;
  std::thread([&] { other = &kl_dateFormatterForFormatString("yyyy-MM-dd"); }).join();
  EXPECT_NE(other, &first);

  const QDateTime date(QDate(2019, 7, 4), QTime(18, 30), QTimeZone::utc());
  EXPECT_EQ(kl_stringFromDate(date, "yyyy:MM:dd HH:mm:ss"), "2019:07:04 18:30:00");
  EXPECT_EQ(kl_dateFromString("2019:07:04 18:30:00", "yyyy:MM:dd HH:mm:ss"), date);
  // A string that stops early fails, and so does a string with trailing text, so the whole string
  // has to match the format.
  EXPECT_FALSE(kl_dateFromString("2019:07:04", "yyyy:MM:dd HH:mm:ss").has_value());
  EXPECT_FALSE(kl_dateFromString("2019:07:04 18:30:00 extra", "yyyy:MM:dd HH:mm:ss").has_value());
  // The test only checks that this style-based formatter gives some non-empty text; it does not
  // fix the exact wording.
  EXPECT_EQ(kl_dateFormatterForDateStyle(2, 0, "GMT").stringFromDate(date).isEmpty(), false);
}

TEST(KLDates, CaptureDatesOfPhotoFiles)
{
  QTemporaryDir folder;
  const QString withExif = writeJPEG(folder.filePath("exif.jpg"), "2019:07:04 18:30:00");
  const QDateTime expected(QDate(2019, 7, 4), QTime(18, 30), QTimeZone::utc());
  // The EXIF text carries no zone, so 18:30 is taken as 18:30 UTC.
  EXPECT_EQ(KLExifDateForPhotoAtPath(withExif), expected) << "the wall-clock time read as GMT";
  // With EXIF present the zone argument changes nothing: the result is still 18:30 UTC, even with
  // a +7200-second zone.
  EXPECT_EQ(KLDateForPhotoAtPath(withExif, QTimeZone(7200)), expected);

  const QString without = writeJPEG(folder.filePath("plain.jpg"), nullptr);
  setModificationTime(without, QDateTime(QDate(2020, 1, 2), QTime(10, 0), QTimeZone::utc()));
  EXPECT_FALSE(KLExifDateForPhotoAtPath(without).has_value());
  // Without EXIF the modification time is used. 10:00 UTC seen in a +7200-second zone is 12:00
  // wall-clock, and that wall-clock is read as GMT, giving 12:00 UTC.
  EXPECT_EQ(KLDateForPhotoAtPath(without, QTimeZone(7200)),
            QDateTime(QDate(2020, 1, 2), QTime(12, 0), QTimeZone::utc()));

  // A date tag that fails to parse counts as no date at all.
  const QString garbled = writeJPEG(folder.filePath("garbled.jpg"), "not a date");
  EXPECT_FALSE(KLExifDateForPhotoAtPath(garbled).has_value());
  EXPECT_FALSE(KLExifDateForPhotoAtPath(QString()).has_value());
  EXPECT_FALSE(KLDateForPhotoAtPath(QString()).has_value());
  // A missing file gives no date, so the fallback to the modification time needs the file to
  // exist.
  EXPECT_FALSE(KLDateForPhotoAtPath(folder.filePath("missing.jpg")).has_value());
  QFile notAnImage(folder.filePath("text.jpg"));
  ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
  notAnImage.write("hello");
  notAnImage.close();
  // A file with a .jpg name but text content gives no EXIF date, and the call does not throw.
  EXPECT_FALSE(KLExifDateForPhotoAtPath(notAnImage.fileName()).has_value());
}

TEST(KLDates, ComparisonsAndDurations)
{
  const QDateTime earlier(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc());
  const QDateTime later = earlier.addSecs(1);
  // An empty date is never newer, even than another empty date. Any real date is newer than an
  // empty one, and a date is not newer than itself.
  EXPECT_FALSE(KLIsDateNewer(std::nullopt, std::nullopt));
  EXPECT_FALSE(KLIsDateNewer(std::nullopt, later));
  EXPECT_TRUE(KLIsDateNewer(earlier, std::nullopt));
  EXPECT_TRUE(KLIsDateNewer(later, earlier));
  EXPECT_FALSE(KLIsDateNewer(earlier, earlier));

  // All three calls go through the same function. Only the third, with its third flag set and
  // fourth clear, yields a value: 3 divided by 2 gives 1.5 seconds.
  EXPECT_FALSE(KLDurationSeconds(KLMediaTime{0, 0, true, true}).has_value());
  EXPECT_FALSE(KLDurationSeconds(KLMediaTime{3, 2, false, false}).has_value());
  EXPECT_EQ(KLDurationSeconds(KLMediaTime{3, 2, true, false}), 1.5);
}
