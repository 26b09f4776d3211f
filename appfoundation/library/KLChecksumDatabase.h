#pragma once

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class RLSqliteDatabase;

// File type numbers of the records.
enum KLChecksumFileType : quint32 {
  KLFileTypeUndetermined = 0,
  KLFileTypeRegular = 1,
  KLFileTypeDirectory = 2,
  KLFileTypeBlockSpecial = 3,
  KLFileTypeCharacterSpecial = 4,
  KLFileTypeSymbolicLink = 5,
  KLFileTypeSocket = 6,
  KLFileTypeNamedPipe = 7,
};

// One row: a file or folder of a library package, keyed by its path relative to the package.
class KLChecksumRecord
{
public:
  // The platform's resource type names ("NSURLFileResourceTypeRegular", …) and file attribute type names
  // ("NSFileTypeRegular", …); 0 for anything else.
  static quint32 fileTypeFromURLTypeString(const QString &type);
  static quint32 fileTypeFromFileManagerTypeString(const QString &type);
  // The type of the item at a path (not following a final link); 0 when there is none.
  static quint32 fileTypeAtPath(const QString &path);

  std::optional<QByteArray> checksum;
  std::optional<QDateTime> modDate;
  QString filePath;
  std::optional<quint64> fileSize;
  quint32 fileType = KLFileTypeUndetermined;
  quint64 databaseID = 0;
  quint64 parentID = 0;
  std::optional<QDateTime> photoDate;

  bool isUpToDateForFileModDate(const std::optional<QDateTime> &date, const std::optional<quint64> &size) const;
  bool isDirectory() const { return fileType == KLFileTypeDirectory; }
  QVariantMap debugDictionary() const;
};

class KLChecksumRecordEnumerator;

// The per-library database of the package's files ("com.brindlecote.mrwd.checksums.db" directly in the package).
// Each opening is one generation: rows written carry it, and pruning removes the rows of older generations (rows of
// files outside the package, keyed by their absolute path, are kept). Used from one thread; a walk writes inside
// `performTransaction` so that its rows are committed together.
//
// Beyond the stored format: one row per key and generation (a unique index; writing a key again in the same
// generation replaces its row), a lookup answers the newest row, a database of a newer schema is refused rather than
// deleted, and listings find children by key range, never by a LIKE pattern, so "_" and "%" in names are plain
// characters and letter case counts.
class KLChecksumDatabase
{
public:
  static const QString fileName; // "com.brindlecote.mrwd.checksums.db"
  static QUrl checksumDatabaseURLForLibraryURL(const QUrl &libraryURL);
  // The schema version this code writes and reads.
  static constexpr qint64 schemaVersion = 4;

  explicit KLChecksumDatabase(const QUrl &libraryURL);
  ~KLChecksumDatabase();
  KLChecksumDatabase(const KLChecksumDatabase &) = delete;
  KLChecksumDatabase &operator=(const KLChecksumDatabase &) = delete;

  const QUrl &libraryURL() const { return m_libraryURL; }
  const QString &databasePath() const { return m_databasePath; }
  quint64 generationNumber() const { return m_generationNumber; }
  bool isOpen() const { return m_database != nullptr; }

  RLResult<> openDatabase();
  void closeDatabase();
  // Runs `body` in one transaction; commits when it succeeds, rolls back otherwise.
  RLResult<> performTransaction(const std::function<RLResult<>()> &body);

  // The key of an absolute path: relative to the package (the package itself is ""), or the path itself outside.
  QString databaseKeyForFilePath(const QString &path) const;

  // The newest row of the path's key, its filePath being the path as passed; KLErrorDomain 1507 when none.
  RLResult<KLChecksumRecord> checksumRecordForFilePath(const QString &path);
  // Writes the record under the current generation and sets its databaseID.
  RLResult<> updateWithChecksumRecord(KLChecksumRecord &record);
  RLResult<> removeRecordForFilePath(const QString &path);
  RLResult<> pruneObsoleteRecords();
  // The library path joined with every recorded key; keys that would leave the package ("..", absolute) are left out.
  RLResult<QSet<QString>> allRecordedFilePaths();
  // Depth-first, a folder before its contents, siblings in key order; no root: every row, flat, in key order.
  RLResult<std::unique_ptr<KLChecksumRecordEnumerator>>
  recordEnumeratorRootedAtPath(const std::optional<QString> &rootKey);
  qint64 checksumRecordCountForFileType(quint32 fileType);
  RLResult<> correctParentForFilePath(const QString &key, quint64 databaseID);
  void updateParentsIfNecessary();

private:
  friend class KLChecksumRecordEnumerator;
  RLResult<> createSchema();
  RLResult<> readGeneration();

  QUrl m_libraryURL;
  QString m_libraryPath;
  QString m_databasePath;
  std::unique_ptr<RLSqliteDatabase> m_database;
  quint64 m_generationNumber = 0;
};

// Hands out records one at a time (nextObject), reading them in pages so that any number of enumerators, nested or
// not, can run over one connection.
class KLChecksumRecordEnumerator
{
public:
  KLChecksumRecordEnumerator(KLChecksumDatabase &database, std::optional<QString> rootPath);
  std::optional<KLChecksumRecord> nextObject();
  const std::optional<KLChecksumRecord> &currentRecord() const { return m_currentRecord; }
  const std::optional<QString> &rootPath() const { return m_rootPath; }

private:
  RLResult<bool> fillPage();

  KLChecksumDatabase &m_database;
  std::optional<QString> m_rootPath;
  std::deque<KLChecksumRecord> m_page;
  QString m_lastKey;
  quint64 m_lastID = 0;
  bool m_started = false;
  bool m_exhausted = false;
  std::optional<KLChecksumRecord> m_currentRecord;
  std::unique_ptr<KLChecksumRecordEnumerator> m_subEnumerator;
};

} // namespace velmora
