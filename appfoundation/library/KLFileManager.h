#pragma once

#include "appfoundation/library/KLChecksumDatabase.h"
#include "foundation/core/RLResult.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

// Resource keys answered by resourceValuesForKeys.
inline const QString KLURLFileAllocatedSizeKey = QStringLiteral("NSURLFileAllocatedSizeKey");
inline const QString KLURLFileSizeKey = QStringLiteral("NSURLFileSizeKey");
inline const QString KLURLContentModificationDateKey = QStringLiteral("NSURLContentModificationDateKey");
inline const QString KLURLIsDirectoryKey = QStringLiteral("NSURLIsDirectoryKey");

// Hands out file URLs one at a time; none ends the enumeration.
class KLURLEnumerator
{
public:
  virtual ~KLURLEnumerator() = default;
  virtual std::optional<QUrl> nextObject() = 0;
};

// The file manager of one thread. It answers from the disk; in mock mode (the thread's mock-file-system switch) it
// also answers for files that are not there from the checksum database of the library that holds them, so a
// library can be browsed from an earlier walk's rows. The real file system always wins, except for enumeration,
// which in mock mode uses the rows alone. Used only on its thread, as are the databases it keeps open.
class KLFileManager
{
public:
  static KLFileManager &rl_currentThreadFileManager();

  bool mockFilesystem() const;
  void setMockFilesystem(bool mock);

  // The library's checksum database, opened once per thread; a null database (no error) for a library whose
  // database could not be opened before.
  RLResult<KLChecksumDatabase *> checksumDatabaseForLibraryAtPath(const QString &libraryPath);
  // The library that holds a path: one whose database is open here, else the nearest folder up with a checksum
  // database file. "/" is never a library.
  std::optional<QString> containingLibraryPathForPath(const QString &path) const;
  // None (and no error) for no path or no containing library; the database's error, 1507 included, otherwise.
  RLResult<std::optional<KLChecksumRecord>> checksumRecordForPath(const QString &path);

  bool fileExistsAtPath(const QString &path);
  quint32 rl_objectTypeAtPath(const QString &path);
  RLResult<QVariantMap> resourceValuesForKeys(const QStringList &keys, const QUrl &url);
  RLResult<quint64> totalSizeOfFileAtPath(const QString &path);
  RLResult<std::optional<QDateTime>> dateForPhotoAtPath(const QString &path);
  // An image with the photo application's maker note that names a burst.
  static bool isBurstModePhotoAtURL(const QUrl &url);
  // Depth-first, a folder before its contents; in mock mode from the containing library's rows (the library folder
  // itself lists its top-level rows), keys that would leave the package left out.
  std::unique_ptr<KLURLEnumerator> enumeratorAtURL(const QUrl &url);

  // The date of a photo file: its EXIF capture date, else its modification date shifted by the system time zone's
  // offset from GMT; none for no path.
  static std::optional<QDateTime> dateForPhotoFile(const QString &path);

  KLFileManager(const KLFileManager &) = delete;
  KLFileManager &operator=(const KLFileManager &) = delete;
  ~KLFileManager();

private:
  KLFileManager();
  // Library path → database (null: it failed to open).
  QHash<QString, std::shared_ptr<KLChecksumDatabase>> m_checksumDatabases;
};

} // namespace velmora
