#include "tests/platform/photos/PhotosTestSupport.h"

#include "platform/photolibrary/LibraryBuilder.h"

#include <QDir>
#include <QDirIterator>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace velmora::photos_test {

QString makeLibrary(const QString &folder, const QString &name, const QString &version)
{
  const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".photoslibrary");
  const auto built = photolibrary::LibraryBuilder::createEmpty(path, version);
  EXPECT_TRUE(built) << qPrintable(built.error().localizedDescription());
  return path;
}

QString databaseContent(const QString &libraryPath)
{
  const QByteArray file = QFile::encodeName(libraryPath + QStringLiteral("/database/Photos.sqlite"));
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return QStringLiteral("<unreadable>");
  }
  QStringList tables;
  sqlite3_stmt *list = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &list, nullptr);
  while (sqlite3_step(list) == SQLITE_ROW)
    tables.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(list, 0))));
  sqlite3_finalize(list);
  QString out;
  for (const QString &table : tables) {
    out += QStringLiteral("== %1\n").arg(table);
    sqlite3_stmt *rows = nullptr;
    const QByteArray sql = QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table).toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &rows, nullptr) != SQLITE_OK) {
      sqlite3_finalize(rows);
      sqlite3_prepare_v2(db, QStringLiteral("SELECT * FROM \"%1\"").arg(table).toUtf8().constData(), -1, &rows,
                         nullptr);
    }
    while (sqlite3_step(rows) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(rows); ++c) {
        const void *blob = sqlite3_column_blob(rows, c);
        const int size = sqlite3_column_bytes(rows, c);
        out += QString::fromLatin1(QByteArray(static_cast<const char *>(blob), size).toHex()) + QLatin1Char('|');
      }
      out += QLatin1Char('\n');
    }
    sqlite3_finalize(rows);
  }
  sqlite3_close(db);
  return out;
}

QStringList originalFiles(const QString &libraryPath)
{
  const QString root = libraryPath + QStringLiteral("/originals");
  QStringList files;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext())
    files.append(QDir(root).relativeFilePath(it.next()));
  files.sort();
  return files;
}

QStringList uuidsOf(const PHFetchResultBase &result)
{
  QStringList uuids;
  for (const QString &identifier : result.allLocalIdentifiers())
    uuids.append(identifier.section(QLatin1Char('/'), 0, 0));
  return uuids;
}

QStringList childTitles(const PHCollectionList &folder)
{
  PHFetchOptions options(folder.photoLibrary());
  options.includeUserSmartAlbums = true;
  QStringList titles;
  for (const PHCollectionPtr &child : PHCollection::fetchCollectionsInCollectionList(folder, options))
    titles.append(child->localizedTitle());
  return titles;
}

bool setExifOrientation(const QString &path, int orientation)
{
  try {
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    image->setExifData(exif);
    image->writeMetadata();
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

} // namespace velmora::photos_test
