#pragma once

// The hash cache of one library: "Duplicate Hash Cache.db" in the library's data cache folder, one row per asset,
// hashed image kind and hash type. Layout and decisions: docs/architecture/duplicates-databases.md.

#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "platform/photos/PHAssetTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class RLLogger;
class RLSqliteDatabase;

// Which image of an asset was hashed. Coded as its raw value alone.
enum class KLHashResourceType : qint64 {
  unknown = -1,
  master = 0,
  preview = 1,
  thumbnail = 2,
};

// None for a raw value that names no case.
std::optional<KLHashResourceType> KLHashResourceTypeFromRawValue(qint64 rawValue);
// The case name: "unknown", "master", "preview" or "thumbnail".
QString KLHashResourceTypeName(KLHashResourceType type);

inline size_t qHash(KLHashResourceType type, size_t seed = 0)
{
  return ::qHash(qint64(type), seed);
}

// One cached hash: the row of "hash_records".
struct KLHashRecord
{
  QString uuid;
  KLHashResourceType hashResourceType = KLHashResourceType::master;
  PHAssetMediaType assetMediaType = PHAssetMediaTypeImage;
  QByteArray hashData;
  qint64 hashType = 0;
  QDateTime hashDate;
  std::optional<QDateTime> photoDate;
  QString filename;
  std::optional<QDateTime> photoModDate;
  double cacheDuration = 0;
  double hashDuration = 0;

  // The eleven keys in field order; the two optional dates only when present. Dates are seconds since
  // 2001-01-01 00:00 UTC, data an array of byte values.
  QJsonObject toJson() const;
  // Every key but the optional dates is required; a resource type that names no case fails.
  static RLResult<KLHashRecord> fromJson(const QJsonObject &object);

  friend bool operator==(const KLHashRecord &, const KLHashRecord &) = default;
};

class KLHashDatabase
{
public:
  // The row of "version".
  struct VersionInfo
  {
    qint64 primaryKey = 1;
    qint64 versionNumber = 0;
  };

  static constexpr qint64 currentVersion = 3;
  static const QString fileName; // "Duplicate Hash Cache.db"

  // The open connection, held for one or more record operations. Obtained from `lock()`; the `...Locked` members
  // take it so that a caller can run several of them as one step without taking the lock again.
  using Connection = std::unique_ptr<RLSqliteDatabase>;
  using Lease = RLSynchronized<Connection>::Locked<Connection>;

  // Opens the file, creating it and its folder when missing. A file of another version is deleted and made
  // again; a file that cannot be read as a cache (not a database, no readable version table) is moved aside as
  // "<name>.broken" and made again, so one damaged file does not fail every later search.
  static RLResult<std::shared_ptr<KLHashDatabase>> open(const QUrl &url, std::shared_ptr<RLLogger> logger);
  ~KLHashDatabase();
  KLHashDatabase(const KLHashDatabase &) = delete;
  KLHashDatabase &operator=(const KLHashDatabase &) = delete;

  const QUrl &url() const { return m_url; }
  std::shared_ptr<RLLogger> logger() const;
  void setLogger(std::shared_ptr<RLLogger> logger);

  // Holds the database lock while the lease lives. Not reentrant: a holder calls only `...Locked` members.
  [[nodiscard]] Lease lock();

  // Writes the record, replacing the row of its key (uuid, resource type, hash type) when there is one.
  RLResult<> addHashRecord(const KLHashRecord &record);
  RLResult<> addHashRecordLocked(Lease &lease, const KLHashRecord &record);

  // The record of this key, or none.
  RLResult<std::optional<KLHashRecord>> fetchHashRecord(const QString &uuid, KLHashResourceType hashResourceType,
                                                        qint64 hashType);
  RLResult<std::optional<KLHashRecord>> fetchHashRecordLocked(Lease &lease, const QString &uuid,
                                                              KLHashResourceType hashResourceType, qint64 hashType);

  // The records of these uuids, in their order (none for a uuid without one), read from one snapshot in one read
  // transaction: a transaction of its own for each lookup costs several times the lookup.
  RLResult<std::vector<std::optional<KLHashRecord>>>
  fetchHashRecords(const QStringList &uuids, KLHashResourceType hashResourceType, qint64 hashType);

  // Every record of this hash type and resource type, in the file's order. The handler runs under the lock and must
  // not call this database; its failure ends the walk and is returned.
  using RecordHandler = std::function<RLResult<>(const KLHashRecord &)>;
  RLResult<> enumerateHashRecords(qint64 hashType, KLHashResourceType hashResourceType, const RecordHandler &handler);
  RLResult<> enumerateHashRecordsLocked(Lease &lease, qint64 hashType, KLHashResourceType hashResourceType,
                                        const RecordHandler &handler);

  // The number of rows of the whole table; the arguments do not narrow it.
  RLResult<qint64> countHashRecords(qint64 hashType, KLHashResourceType hashResourceType);

private:
  KLHashDatabase(QUrl url, std::shared_ptr<RLLogger> logger);
  RLResult<> createDatabase();
  RLResult<> initializeDatabase();
  RLResult<> openDatabase();
  RLResult<> checkVersion();
  RLResult<> setAsideAndRecreate(const RLError &reason);
  void logDebug(const QString &text) const;

  const QUrl m_url;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
  RLSynchronized<Connection> m_database;
};

} // namespace velmora
