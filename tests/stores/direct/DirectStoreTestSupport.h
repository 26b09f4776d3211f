#pragma once

// Libraries for the direct store's tests: a builder-made library held open by a writer, as the photo application
// holds its library (so its log and the log's index are there), and digests of its database files.

#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "sqlite/RLSqliteDatabase.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace velmora::test {

struct LiveLibrary
{
  QTemporaryDir dir;
  QString path;
  std::unique_ptr<photolibrary::PhotoLibrary> library;
  std::unique_ptr<photolibrary::LibraryWriter> writer;

  QUrl url() const { return QUrl::fromLocalFile(path); }
  QString databasePath() const { return path + QStringLiteral("/database/Photos.sqlite"); }

  // One committed transaction of the photo application.
  RLResult<QString> addAlbum(const QString &title) { return writer->createAlbum(title, {}); }
};

inline std::unique_ptr<LiveLibrary> makeLiveLibrary(const QString &version = QStringLiteral("15.4.1"))
{
  auto live = std::make_unique<LiveLibrary>();
  live->path = live->dir.filePath(QStringLiteral("Live.photoslibrary"));
  if (!photolibrary::LibraryBuilder::createEmpty(live->path, version))
    return nullptr;
  auto opened = photolibrary::PhotoLibrary::open(live->path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
  if (!opened)
    return nullptr;
  live->library = std::move(*opened);
  live->writer = std::make_unique<photolibrary::LibraryWriter>(*live->library);
  if (!live->addAlbum(QStringLiteral("First")))
    return nullptr;
  return live;
}

// SHA-256 of a file's bytes; empty when it cannot be read.
inline QByteArray digestOf(const QString &path)
{
  const QByteArray bytes = readFileBytes(path);
  return bytes.isNull() ? QByteArray() : QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Scalar answer of one query. A live database is read read-only; a private copy, whose log starts empty and has no
// index yet, is opened as its owner opens it.
inline qint64 countIn(const QString &databasePath, const QString &sql,
                      RLSqliteDatabase::Mode mode = RLSqliteDatabase::Mode::ReadOnly)
{
  auto db = RLSqliteDatabase::open(databasePath, mode);
  if (!db)
    return -1;
  auto statement = (*db)->prepareUncached(sql);
  if (!statement)
    return -1;
  auto row = (*statement)->step();
  return row && *row ? (*statement)->int64(0) : -1;
}

} // namespace velmora::test
