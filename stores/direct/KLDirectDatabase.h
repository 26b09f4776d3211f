#pragma once

#include "filewatching/RLFileWatcher.h"
#include "foundation/core/RLResult.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/observation/RLObservable.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class KLDirectDatabaseCache;
class RLSqliteDatabase;

// What a library database held at one moment, as far as the direct store can tell without reading it whole: the
// store's identity, its last persistent-history transaction and the sum of its primary-key counters (which every
// insert raises, also of entities the history leaves out). A copy records the marker of the moment it was taken; it
// is current while the live database still answers the same marker. File dates cannot decide this here: a copy on
// Linux does not keep them, and a date says nothing about which transactions a copied log holds.
struct KLDirectSnapshotMarker
{
  QString storeUUID;
  qint64 lastTransaction = 0;
  qint64 primaryKeyTotal = 0;

  // Reads the marker through `db`; the caller holds a read transaction when it must match other reads.
  static RLResult<KLDirectSnapshotMarker> read(RLSqliteDatabase &db);
  QByteArray toJson() const;
  static std::optional<KLDirectSnapshotMarker> fromJson(const QByteArray &json);
  friend bool operator==(const KLDirectSnapshotMarker &, const KLDirectSnapshotMarker &) = default;
};

// The database files of one copy of a library's database: "Photos.sqlite", its "-wal" and its "-shm". The copy is the
// live database in the library's database folder, or a copy of it in the library's database cache. It never opens the
// live database for writing: copies are taken through a read-only connection.
class KLDirectDatabase : public std::enable_shared_from_this<KLDirectDatabase>
{
public:
  // One database file and its content modification date, kept current by a file watcher on the main thread.
  class FileInfo : public RLObservable, public RLFileWatcherDelegate
  {
  public:
    // Fails with "No database file exists at {path}" when the file cannot be reached.
    static RLResult<std::shared_ptr<FileInfo>> make(const QUrl &url);
    ~FileInfo() override;

    const QUrl &url() const { return m_url; }
    // The date as last read; none when it could not be read.
    std::optional<QDateTime> modDate() const;
    void fileWatcherDidDetectChange(RLFileWatcher &watcher) override;

    friend bool operator==(const FileInfo &a, const FileInfo &b);

    RL_DECLARE_KEY_TABLE()

    explicit FileInfo(QUrl url, std::optional<QDateTime> modDate);

  private:
    void startWatching();

    const QUrl m_url;
    mutable std::mutex m_mutex; // the date is written on the main thread and read from any
    std::optional<QDateTime> m_modDate;
    std::shared_ptr<RLFileWatcher> m_fileWatcher; // made, used and released on the main thread
  };

  class DatabaseFiles
  {
  public:
    // The database file and its "-wal" are required; the "-shm" is taken when it is there.
    static RLResult<std::shared_ptr<DatabaseFiles>> make(const QUrl &directoryURL, const QString &databaseName);

    const std::shared_ptr<FileInfo> &databaseFile() const { return m_databaseFile; }
    const std::shared_ptr<FileInfo> &writeaheadLogFile() const { return m_writeaheadLogFile; }
    const std::shared_ptr<FileInfo> &sharedMemoryFile() const { return m_sharedMemoryFile; }
    QList<std::shared_ptr<FileInfo>> allFiles() const;
    // Equal dates of the two database files and of the two logs (absent equals absent); "-shm" is not compared.
    bool modDatesEqual(const DatabaseFiles &other) const;

    // Copies the database into the existing folder `to` as one consistent snapshot (SQLite's backup of a read-only
    // connection, so a writer committing meanwhile is either wholly in the copy or not at all), writes an empty log
    // beside it and records the snapshot's marker there. A log without its index (no writer has the database open)
    // cannot be read in place: then the files are copied and checked against their dates, and the copy fails when
    // they never hold still. Returns the copy's file set; a failure leaves none of the copy's files behind.
    RLResult<std::shared_ptr<DatabaseFiles>> copy(const QUrl &to, const RLLoggerPtr &logger) const;

    friend bool operator==(const DatabaseFiles &a, const DatabaseFiles &b);

    DatabaseFiles(std::shared_ptr<FileInfo> database, std::shared_ptr<FileInfo> log, std::shared_ptr<FileInfo> shm)
        : m_databaseFile(std::move(database)), m_writeaheadLogFile(std::move(log)), m_sharedMemoryFile(std::move(shm))
    {}

  private:
    std::shared_ptr<FileInfo> m_databaseFile;
    std::shared_ptr<FileInfo> m_writeaheadLogFile;
    std::shared_ptr<FileInfo> m_sharedMemoryFile; // null when absent
  };

  // The live database of the library at `libraryURL` (its "database" or "Database" folder).
  static RLResult<std::shared_ptr<KLDirectDatabase>> live(const QUrl &libraryURL);
  // A database over files that already exist (a copy in a cache).
  static std::shared_ptr<KLDirectDatabase> make(const QUrl &databaseDirectoryURL,
                                                std::shared_ptr<DatabaseFiles> databaseFiles,
                                                const std::shared_ptr<KLDirectDatabaseCache> &databaseCache,
                                                bool deleteOnDealloc);
  // Use live() or make(); public for std::make_shared.
  KLDirectDatabase(QUrl databaseDirectoryURL, std::shared_ptr<DatabaseFiles> databaseFiles,
                   std::weak_ptr<KLDirectDatabaseCache> databaseCache, bool deleteOnDealloc);
  ~KLDirectDatabase();
  KLDirectDatabase(const KLDirectDatabase &) = delete;
  KLDirectDatabase &operator=(const KLDirectDatabase &) = delete;

  const QUrl &databaseDirectoryURL() const { return m_databaseDirectoryURL; }
  bool deleteOnDealloc() const { return m_deleteOnDealloc; }
  const std::shared_ptr<DatabaseFiles> &databaseFiles() const { return m_databaseFiles; }
  std::shared_ptr<KLDirectDatabaseCache> databaseCache() const { return m_databaseCache.lock(); }

  // "KLDirectDatabase: {database path: …, modDate …}".
  QString description() const;
  // Copies the files into the existing folder `to` (DatabaseFiles::copy) as a database of this one's cache.
  RLResult<std::shared_ptr<KLDirectDatabase>> copy(const QUrl &to, bool deleteOnDealloc,
                                                   const RLLoggerPtr &logger = nullptr) const;
  QUrl databaseURL() const;
  QUrl lockProxyURL() const;
  // The latest date of the files; none when no file has one.
  std::optional<QDateTime> modDate() const;
  bool modDatesEqual(const KLDirectDatabase &other) const;

  // The marker recorded beside a copy when it was taken; none for the live database and for a folder without a
  // readable one (an interrupted copy).
  std::optional<KLDirectSnapshotMarker> snapshotMarker() const;
  // The marker the files answer now, read through a read-only connection.
  RLResult<KLDirectSnapshotMarker> currentSnapshotMarker() const;
  // Whether this copy holds what `source` holds now: its recorded marker equals the source's current one.
  RLResult<bool> isUpToDateCopy(const KLDirectDatabase &source) const;

  // Calls `handler` on the main thread after the date of any of the files changes; observation goes on while the
  // handler answers true and this database exists.
  void observeFileChanges(std::function<bool()> handler);

  friend bool operator==(const KLDirectDatabase &a, const KLDirectDatabase &b)
  {
    return *a.m_databaseFiles == *b.m_databaseFiles;
  }

private:
  static void observe(const std::weak_ptr<KLDirectDatabase> &database, std::function<bool()> handler);

  const QUrl m_databaseDirectoryURL;
  const std::shared_ptr<DatabaseFiles> m_databaseFiles;
  const std::weak_ptr<KLDirectDatabaseCache> m_databaseCache;
  const bool m_deleteOnDealloc;
};

// The name of the marker file a copy keeps beside its database file.
inline const QString KLDirectSnapshotMarkerFileName = QStringLiteral("snapshot.json");

} // namespace velmora
