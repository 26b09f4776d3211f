#pragma once

// The hash caches one duplicate search uses: one open KLHashDatabase per library, shared by every step, the writer
// through which a hashing operation adds records, and the record the search tree holds.

#include "duplicates/database/KLHashDatabase.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "hashing/values/TWKHashValue.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace velmora {

class RLLogger;

// The result type of a call whose body answers R: R itself when it is a result already.
template <class R>
struct KLResultOf
{
  using type = RLResult<R>;
};
template <class T>
struct KLResultOf<RLResult<T>>
{
  using type = RLResult<T>;
};

class KLHashDatabaseGroup
{
public:
  // Where a library's cache file lies; none when the library has no data cache folder.
  using URLForLibrary = std::function<std::optional<QUrl>(const QString &libraryIdentifier)>;

  // The caches in the libraries' data cache folders.
  KLHashDatabaseGroup();
  // The caches wherever `urlForLibrary` puts them (tests, tools).
  explicit KLHashDatabaseGroup(URLForLibrary urlForLibrary);

  // Databases opened from now on get this logger; those opened before keep theirs.
  void updateLogger(std::shared_ptr<RLLogger> logger);

  // The library's database, opened on the first request; the same object from then on. A failed open leaves no
  // entry, so the next request tries again.
  RLResult<std::shared_ptr<KLHashDatabase>> databaseForLibraryIdentifier(const QString &libraryIdentifier);

  // The cached records of these assets, read a library at a time in one read transaction each: for each asset its
  // record or none, or not looked up (the outer none) when its library's cache could not be opened or read, so the
  // caller can look that asset up alone and meet the failure as its own.
  std::vector<std::optional<std::optional<KLHashRecord>>>
  fetchHashRecords(std::span<const KLObjectIdentifier> identifiers, KLHashResourceType hashResourceType,
                   qint64 hashType);

  // Runs `block` with the library's database while no other request reaches the group. The block does not hold the
  // database's own lock and must not call the group. A block that answers a result has its failure passed on as the
  // failure of the call.
  template <class F>
  auto withDatabaseForLibraryIdentifier(const QString &libraryIdentifier, F &&block)
  {
    using R = std::invoke_result_t<F, KLHashDatabase &>;
    using Result = typename KLResultOf<R>::type;
    return m_state.write([&](State &state) -> Result {
      auto database = databaseForLibraryIdentifier(state, libraryIdentifier);
      if (!database)
        return RLFailure(database.error());
      if constexpr (std::is_void_v<R>) {
        block(**database);
        return {};
      } else {
        return block(**database);
      }
    });
  }

private:
  struct State
  {
    QHash<QString, std::shared_ptr<KLHashDatabase>> databasesByLibraryIdentifier;
    std::shared_ptr<RLLogger> logger;
  };
  RLResult<std::shared_ptr<KLHashDatabase>> databaseForLibraryIdentifier(State &state,
                                                                         const QString &libraryIdentifier);

  const URLForLibrary m_urlForLibrary;
  RLSynchronized<State> m_state;
};

// The single writer of one hashing operation.
class KLHashDatabaseActor
{
public:
  explicit KLHashDatabaseActor(std::shared_ptr<KLHashDatabaseGroup> hashDatabaseGroup)
      : m_hashDatabaseGroup(std::move(hashDatabaseGroup))
  {}
  const std::shared_ptr<KLHashDatabaseGroup> &hashDatabaseGroup() const { return m_hashDatabaseGroup; }

  // Writes the record into the library's cache, replacing the row of its key.
  RLResult<> addHashRecord(const KLHashRecord &record, const QString &libraryIdentifier);

private:
  const std::shared_ptr<KLHashDatabaseGroup> m_hashDatabaseGroup;
  std::mutex m_writeLock; // serialises this operation's writes; guards no value
};

// The coded form of a hash value in records and tree dumps: the value's own JSON form where it has one, a 64-bit
// hash as its decimal text (a JSON number would lose bits above 2^53), other bytes as base64.
template <TWKHashValue T>
QJsonValue KLHashValueJson(const T &value)
{
  if constexpr (requires { value.toJson(); })
    return value.toJson();
  else if constexpr (std::is_same_v<T, quint64>)
    return QJsonValue(QString::number(value));
  else
    return QJsonValue(QString::fromLatin1(TWKHashValueTraits<T>::dataValue(value).toBase64()));
}

// "Cached hash record of <description> cannot be read, hashing again: <error>" at debug level.
void KLLogStaleHashRecord(RLLogger *logger, const QString &libraryIdentifier, const KLHashRecord &record,
                          const RLError &error);

// "“name”: assetIdentifier {library: L, uuid U}, date <date or null>"
QString KLLibraryHashRecordDescription(const KLHashRecord &record, const QString &libraryIdentifier);

// A cached hash with its library and its decoded value: what the search tree holds.
template <TWKHashValue HashValue>
class KLLibraryHashRecord
{
public:
  // Decodes the key from the record's bytes; stored bytes the value type cannot read fail (an archive of another
  // feature-print revision, a damaged row).
  static RLResult<KLLibraryHashRecord> make(QString libraryIdentifier, KLHashRecord hashRecord)
  {
    try {
      HashValue key = TWKHashValueTraits<HashValue>::fromData(hashRecord.hashData);
      return KLLibraryHashRecord(std::move(libraryIdentifier), std::move(hashRecord), std::move(key));
    } catch (const RLErrorException &exception) {
      return RLFailure(exception.error());
    }
  }

  const QString &libraryIdentifier() const { return m_libraryIdentifier; }
  const KLHashRecord &hashRecord() const { return m_hashRecord; }
  const HashValue &key() const { return m_key; }

  // The distance of the two keys; a value type without a distance (raw bytes) fails.
  static RLResult<qint64> distance(const HashValue &from, const HashValue &to)
  {
    try {
      return TWKHashValueTraits<HashValue>::distance(from, to);
    } catch (const RLErrorException &exception) {
      return RLFailure(exception.error());
    }
  }
  KLObjectIdentifier assetIdentifier() const { return KLObjectIdentifier(m_hashRecord.uuid, m_libraryIdentifier); }
  QString recordDescription() const { return KLLibraryHashRecordDescription(m_hashRecord, m_libraryIdentifier); }

  // {"libraryIdentifier", "hashRecord", "key"}
  QJsonObject toJson() const
  {
    QJsonObject object;
    object.insert(QStringLiteral("libraryIdentifier"), m_libraryIdentifier);
    object.insert(QStringLiteral("hashRecord"), m_hashRecord.toJson());
    object.insert(QStringLiteral("key"), KLHashValueJson(m_key));
    return object;
  }

private:
  KLLibraryHashRecord(QString libraryIdentifier, KLHashRecord hashRecord, HashValue key)
      : m_libraryIdentifier(std::move(libraryIdentifier)), m_hashRecord(std::move(hashRecord)), m_key(std::move(key))
  {}

  QString m_libraryIdentifier;
  KLHashRecord m_hashRecord;
  HashValue m_key;
};

// A cached record ready for matching, or none. A record whose bytes can no longer be read (a feature print of
// another extractor revision, a damaged row) counts as stale like a missing one: the caller hashes the asset again
// and the new record replaces the row, instead of every later search failing on it. The reason goes to `logger`.
template <TWKHashValue HashValue>
std::optional<KLLibraryHashRecord<HashValue>>
KLUsableLibraryHashRecord(const QString &libraryIdentifier, std::optional<KLHashRecord> hashRecord, RLLogger *logger)
{
  if (!hashRecord)
    return std::nullopt;
  auto record = KLLibraryHashRecord<HashValue>::make(libraryIdentifier, *hashRecord);
  if (!record) {
    KLLogStaleHashRecord(logger, libraryIdentifier, *hashRecord, record.error());
    return std::nullopt;
  }
  return std::move(*record);
}

} // namespace velmora
