/*
 * Test helpers for the photo library tests. snapshotTree records, for each path under a root, its
 * SHA-256 content hash, size and nanosecond modification, change and access times, so that two
 * snapshots compare equal only if nothing was touched. expectedFor loads a fixture's expected
 * JSON. writeJpeg renders a flat image with Qt, then replaces its metadata with EXIF and IPTC tags
 * through Exiv2. runSql executes SQL directly against a database file.
 */
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"

#include "sqlite/RLSqliteDatabase.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonDocument>

#include <exiv2/exiv2.hpp>
#include <sys/stat.h>

#include <cmath>

namespace velmora::photolibrary::test {

QMap<QString, FileState> snapshotTree(const QString &root)
{
  QMap<QString, FileState> states;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  // The root is listed by hand because the iterator yields only entries below it.
  QStringList paths{root};
  while (it.hasNext())
    paths.append(it.next());
  for (const QString &path : paths) {
    FileState state;
    QFile file(path);
    // Directories and files that cannot be opened keep an empty hash.
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
      QCryptographicHash hash(QCryptographicHash::Sha256);
      hash.addData(&file);
      state.hash = hash.result();
    }
    // Stat after hashing: reading a file may itself move its access time once.
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    state.size = st.st_size;
    // For example, 5 s and 7 ns give 5000000007.
    state.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    state.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    state.atimeNs = qint64(st.st_atim.tv_sec) * 1000000000LL + st.st_atim.tv_nsec;
    states.insert(QDir(root).relativeFilePath(path), state);
  }
  return states;
}

QJsonObject expectedFor(const QString &name)
{
  QFile file(velmora::test::fixturesDir() + QStringLiteral("/libraries/expected/") + name + QStringLiteral(".json"));
  // A missing file gives an empty object, and so does text that does not parse as a JSON object.
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

namespace {

// Turns decimal degrees into EXIF degree, minute and second rationals: 47.37 gives 47, then 0.37 ×
// 60 = 22.2 gives 22 minutes, then 0.2 × 60 = 12 seconds, so the text is "47/1 22/1 12000/1000".
std::string rational(double value)
{
  const double degrees = std::floor(value);
  const double minutes = std::floor((value - degrees) * 60.0);
  const double seconds = ((value - degrees) * 60.0 - minutes) * 60.0;
  return std::to_string(qint64(degrees)) + "/1 " + std::to_string(qint64(minutes)) + "/1 " +
         std::to_string(qint64(std::llround(seconds * 1000))) + "/1000";
}

} // namespace

bool writeJpeg(const QString &path, const JpegSpec &spec)
{
  QImage image(spec.width, spec.height, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  if (!image.save(path, "JPEG"))
    return false;
  try {
    auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    file->readMetadata();
    // A fresh set replaces whatever EXIF the Qt encoder wrote, rather than merging with it.
    Exiv2::ExifData exif;
    if (!spec.dateTimeOriginal.isEmpty())
      exif["Exif.Photo.DateTimeOriginal"] = spec.dateTimeOriginal.toStdString();
    if (!spec.offsetTimeOriginal.isEmpty())
      exif["Exif.Photo.OffsetTimeOriginal"] = spec.offsetTimeOriginal.toStdString();
    // GPS is written only when both coordinates are set; the rationals are unsigned, so the sign
    // goes into the reference letters.
    if (spec.latitude && spec.longitude) {
      Exiv2::Value::AutoPtr lat = Exiv2::Value::create(Exiv2::unsignedRational);
      lat->read(rational(std::fabs(*spec.latitude)));
      exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), lat.get());
      exif["Exif.GPSInfo.GPSLatitudeRef"] = *spec.latitude < 0 ? "S" : "N";
      Exiv2::Value::AutoPtr lon = Exiv2::Value::create(Exiv2::unsignedRational);
      lon->read(rational(std::fabs(*spec.longitude)));
      exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), lon.get());
      exif["Exif.GPSInfo.GPSLongitudeRef"] = *spec.longitude < 0 ? "W" : "E";
    }
    if (!spec.cameraMake.isEmpty())
      exif["Exif.Image.Make"] = spec.cameraMake.toStdString();
    if (!spec.cameraModel.isEmpty())
      exif["Exif.Image.Model"] = spec.cameraModel.toStdString();
    if (spec.flash)
      exif["Exif.Photo.Flash"] = uint16_t(*spec.flash);
    file->setExifData(exif);
    Exiv2::IptcData iptc;
    // Each keyword becomes its own repeated IPTC dataset.
    for (const QString &keyword : spec.keywords) {
      Exiv2::StringValue value(keyword.toStdString());
      iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &value);
    }
    if (!spec.title.isEmpty())
      iptc["Iptc.Application2.ObjectName"] = spec.title.toStdString();
    file->setIptcData(iptc);
    file->writeMetadata();
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

bool runSql(const QString &databasePath, const QString &sql)
{
  auto db = RLSqliteDatabase::open(databasePath, RLSqliteDatabase::Mode::Create);
  // False when the database cannot be opened or the statement fails.
  return db && (*db)->execute(sql);
}

} // namespace velmora::photolibrary::test
