/*
 * Tests for KLFileManager, the per-thread file manager that can switch into a mock mode. In mock
 * mode, existence, type, size, photo date, resource values and enumeration come from a library's
 * checksum database rows whenever the file is not really on disk. The fixture builds a library
 * whose database records files that were never created. Later tests check that each thread gets
 * its own manager, that a damaged checksum database is reported only once, and that burst
 * detection reads tag 11 from a JPEG maker note built by hand.
 */
#include "appfoundation/library/KLFileManager.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;

namespace {

// A library folder whose checksum database records files that are not on disk.
class KLFileManagerTest : public ::testing::Test
{
protected:
  // Only the originals folder exists on disk. Four rows are recorded: two folders, a 1234-byte
  // JPEG that is never written, and a "../outside" row whose path resolves above the package. All
  // rows share one photo date, checked later.
  void SetUp() override
  {
    library = dir.path() + QStringLiteral("/M.photoslibrary");
    QDir().mkpath(library + QStringLiteral("/originals"));
    KLChecksumDatabase db(QUrl::fromLocalFile(library));
    ASSERT_TRUE(db.openDatabase());
    for (const auto &[key, type, size] : {std::tuple{QStringLiteral("originals"), KLFileTypeDirectory, 0},
                                          std::tuple{QStringLiteral("originals/A"), KLFileTypeDirectory, 0},
                                          std::tuple{QStringLiteral("originals/A/1.jpg"), KLFileTypeRegular, 1234},
                                          std::tuple{QStringLiteral("../outside"), KLFileTypeRegular, 5}}) {
      KLChecksumRecord r;
      r.filePath = library + QLatin1Char('/') + key;
      r.fileType = type;
      r.fileSize = quint64(size);
      r.photoDate = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
      ASSERT_TRUE(db.updateWithChecksumRecord(r));
    }
  }
  // The manager is tied to the thread and outlives each test, so mock mode must be switched off
  // here or the next test would inherit it.
  void TearDown() override { KLFileManager::rl_currentThreadFileManager().setMockFilesystem(false); }

  QTemporaryDir dir;
  QString library;
};

// Without mock mode the unwritten JPEG does not exist and has type 0. With mock mode on it is
// answered from its row, and a path with no row still reads as absent.
TEST_F(KLFileManagerTest, MockModeAnswersFromTheRecordsRealFilesWin)
{
  KLFileManager &files = KLFileManager::rl_currentThreadFileManager();
  const QString missing = library + QStringLiteral("/originals/A/1.jpg");
  EXPECT_FALSE(files.fileExistsAtPath(missing));
  EXPECT_EQ(files.rl_objectTypeAtPath(missing), 0u);
  files.setMockFilesystem(true);
  EXPECT_TRUE(files.fileExistsAtPath(missing));
  EXPECT_FALSE(files.fileExistsAtPath(library + QStringLiteral("/originals/B.jpg")));
  EXPECT_EQ(files.rl_objectTypeAtPath(library + QStringLiteral("/originals/A")), quint32(KLFileTypeDirectory));
  EXPECT_EQ(*files.totalSizeOfFileAtPath(missing), 1234u);
  EXPECT_EQ(files.dateForPhotoAtPath(missing)->value(), QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
  // Only keys the manager knows are returned: size and directory flag come from the row, and the
  // unknown "other" key is left out instead of causing an error.
  auto values = files.resourceValuesForKeys({KLURLFileSizeKey, KLURLIsDirectoryKey, QStringLiteral("other")},
                                            QUrl::fromLocalFile(missing));
  ASSERT_TRUE(values);
  EXPECT_EQ(values->value(KLURLFileSizeKey).toULongLong(), 1234u);
  EXPECT_EQ(values->value(KLURLIsDirectoryKey), false);
  EXPECT_FALSE(values->contains(QStringLiteral("other")));

  // A real file wins over what the database says.
  QFile real(library + QStringLiteral("/originals/A/1.jpg"));
  QDir().mkpath(library + QStringLiteral("/originals/A"));
  ASSERT_TRUE(real.open(QIODevice::WriteOnly));
  real.write("abc");
  real.close();
  // Once the file is really written, its real 3 bytes replace the recorded 1234, and its type
  // comes from disk.
  EXPECT_EQ(*files.totalSizeOfFileAtPath(missing), 3u);
  EXPECT_EQ(files.rl_objectTypeAtPath(missing), quint32(KLFileTypeRegular));

  // Nothing holds a path above every library: false, 0 and none, without an error.
  const QString elsewhere = dir.path() + QStringLiteral("/none/x.jpg");
  EXPECT_FALSE(files.containingLibraryPathForPath(elsewhere).has_value());
  EXPECT_FALSE(files.fileExistsAtPath(elsewhere));
  // The outer result is success and the inner optional is empty: no library means no record, which
  // is not treated as a failure.
  auto none = files.checksumRecordForPath(elsewhere);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// Enumeration yields the rows below the given folder, parents before children. "../outside" is
// left out even though its path text starts with the library path. mid() strips the library path
// and its slash.
TEST_F(KLFileManagerTest, MockEnumerationWalksTheRowsInsideThePackage)
{
  KLFileManager &files = KLFileManager::rl_currentThreadFileManager();
  files.setMockFilesystem(true);
  auto enumerator = files.enumeratorAtURL(QUrl::fromLocalFile(library));
  ASSERT_TRUE(enumerator);
  QStringList seen;
  while (auto url = enumerator->nextObject())
    seen << url->toLocalFile().mid(library.size() + 1);
  EXPECT_EQ(seen, (QStringList{QStringLiteral("originals"), QStringLiteral("originals/A"),
                               QStringLiteral("originals/A/1.jpg")}));
  // Starting from a subfolder yields only its own descendants; an empty optional then ends the
  // walk.
  auto inner = files.enumeratorAtURL(QUrl::fromLocalFile(library + QStringLiteral("/originals/A")));
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->nextObject()->toLocalFile(), library + QStringLiteral("/originals/A/1.jpg"));
  EXPECT_FALSE(inner->nextObject().has_value());
}

TEST_F(KLFileManagerTest, EachThreadHasItsOwnManagerAndADamagedDatabaseIsReportedOnce)
{
  KLFileManager *mine = &KLFileManager::rl_currentThreadFileManager();
  KLFileManager *theirs = nullptr;
  // join() makes sure the other thread has stored its pointer before the comparison.
  std::thread([&] { theirs = &KLFileManager::rl_currentThreadFileManager(); }).join();
  EXPECT_NE(mine, theirs);

  const QString damaged = dir.path() + QStringLiteral("/D.photoslibrary");
  QDir().mkpath(damaged);
  QFile file(damaged + QStringLiteral("/com.brindlecote.mrwd.checksums.db"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // 4096 bytes of one repeated character are not a valid SQLite file, so opening this checksum
  // database fails.
  file.write(QByteArray(4096, 'z'));
  file.close();
  KLFileManager &files = KLFileManager::rl_currentThreadFileManager();
  // The first lookup reports the damage as an error. The second succeeds with a null database, so
  // the failure is remembered and not raised again.
  EXPECT_FALSE(files.checksumDatabaseForLibraryAtPath(damaged));
  auto later = files.checksumDatabaseForLibraryAtPath(damaged);
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, nullptr);
}

// The maker note of the photo application: "Apple iOS", version, byte order, then an IFD.
QByteArray makerNote(quint16 tag)
{
  // A 14-byte header: 9 text bytes, two NUL bytes, version byte 1 and "MM" for big-endian. After
  // it comes a one-entry IFD, 18 bytes, so the note is 32 bytes in all.
  QByteArray note("Apple iOS\0\0\1MM", 14);
  note += QByteArray("\0\1", 2);                            // one entry
  // The tag is written high byte first, as the "MM" byte order requires.
  note += QByteArray(1, char(tag >> 8)) + char(tag & 0xff); // tag
  note += QByteArray("\0\2\0\0\0\4", 6);                    // ASCII, count 4
  note += QByteArray("abc\0", 4);                           // value in place
  note += QByteArray(4, '\0');                              // no next IFD
  return note;
}

// A JPEG with an EXIF block (written by hand) whose maker note is `note`, or without EXIF.
QString jpegWithMakerNote(const QString &path, std::optional<quint16> tag)
{
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::gray);
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
  }
  // The TIFF block starts with an 8-byte header whose offset 8 points at IFD0. Each one-entry IFD
  // is 2 + 12 + 4 = 18 bytes. IFD0 therefore ends at 26, where the EXIF IFD begins (tag 0x8769,
  // LONG), and that IFD ends at 44, where the maker note (tag 0x927C, UNDEFINED, count = note
  // size) is placed.
  if (tag) {
    auto be16 = [](quint16 v) { return QByteArray(1, char(v >> 8)) + char(v & 0xff); };
    auto be32 = [&](quint32 v) { return be16(quint16(v >> 16)) + be16(quint16(v)); };
    const QByteArray note = makerNote(*tag);
    QByteArray tiff("MM\0*", 4);
    tiff += be32(8);
    tiff += be16(1) + be16(0x8769) + be16(4) + be32(1) + be32(26) + be32(0); // IFD0: the EXIF IFD's place
    tiff += be16(1) + be16(0x927C) + be16(7) + be32(quint32(note.size())) + be32(44) + be32(0); // EXIF IFD: maker note
    tiff += note;
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    // The APP1 segment goes in right after the 2-byte start-of-image marker. Its length field
    // counts itself plus the payload, but not the FFE1 marker.
    jpeg.insert(2, QByteArray("\xff\xe1", 2) + be16(quint16(app1.size() + 2)) + app1);
  }
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(jpeg);
  return path;
}

// Only maker-note tag 11 counts as burst. Tag 12, a JPEG without EXIF, and a file that is not an
// image all give false, with no error.
TEST_F(KLFileManagerTest, BurstPhotosCarryTag11InTheMakerNote)
{
  EXPECT_TRUE(KLFileManager::isBurstModePhotoAtURL(
      QUrl::fromLocalFile(jpegWithMakerNote(dir.path() + QStringLiteral("/burst.jpg"), 11))));
  EXPECT_FALSE(KLFileManager::isBurstModePhotoAtURL(
      QUrl::fromLocalFile(jpegWithMakerNote(dir.path() + QStringLiteral("/other.jpg"), 12))));
  EXPECT_FALSE(KLFileManager::isBurstModePhotoAtURL(
      QUrl::fromLocalFile(jpegWithMakerNote(dir.path() + QStringLiteral("/plain.jpg"), std::nullopt))));
  QFile text(dir.path() + QStringLiteral("/notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not an image");
  text.close();
  EXPECT_FALSE(KLFileManager::isBurstModePhotoAtURL(QUrl::fromLocalFile(text.fileName())));
}

} // namespace
