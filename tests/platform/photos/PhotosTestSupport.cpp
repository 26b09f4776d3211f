/*
 * Helpers for the photo tests: building an empty library with LibraryBuilder, dumping its SQLite
 * database as text so two libraries can be compared, listing the files under originals, and
 * turning fetch results and folders into uuids and titles. Every helper works on a library path or
 * framework object the caller passes in and keeps no state between calls. makeLibrary reports a
 * build failure only as a non-fatal gtest expectation and still returns the path.
 */
#include "tests/platform/photos/PhotosTestSupport.h"

#include "platform/photolibrary/LibraryBuilder.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QDir>
#include <QDirIterator>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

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
  auto db =
      RLSqliteDatabase::open(libraryPath + QStringLiteral("/database/Photos.sqlite"), RLSqliteDatabase::Mode::ReadOnly);
  if (!db)
    return QStringLiteral("<unreadable>");
  QStringList tables;
  // Tables are sorted by name so that two databases dump in the same order.
  if (auto list = (*db)->prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")))
    (void)(*list)->forEachRow([&] { tables.append((*list)->text(0)); });
  QString out;
  for (const QString &table : tables) {
    out += QStringLiteral("== %1\n").arg(table);
    // If the rowid-ordered select cannot be prepared, as for a table without a rowid, the same
    // select without ordering is tried. A table that fails both ways is skipped but keeps its
    // heading.
    auto rows = (*db)->prepareUncached(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table));
    if (!rows)
      rows = (*db)->prepareUncached(QStringLiteral("SELECT * FROM \"%1\"").arg(table));
    if (!rows)
      continue;
    RLSqliteStatement &row = **rows;
    (void)row.forEachRow([&] {
      for (int c = 0; c < row.columnCount(); ++c)
        out += QString::fromLatin1(row.blob(c).toHex()) + QLatin1Char('|');
      out += QLatin1Char('\n');
    });
  }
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
  // User smart albums are included so that folders holding them list every child.
  options.includeUserSmartAlbums = true;
  QStringList titles;
  for (const PHCollectionPtr &child : PHCollection::fetchCollectionsInCollectionList(folder, options))
    titles.append(child->localizedTitle());
  return titles;
}

bool setExifOrientation(const QString &path, int orientation)
{
  try {
    // Exiv2 reports failures by throwing; any std::exception becomes a false result.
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
