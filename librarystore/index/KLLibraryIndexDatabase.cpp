/*
 * Keeps the search index in an SQLite file. `open` applies the connection settings and creates any
 * missing tables. `remove` deletes the file together with its WAL and shared-memory companions.
 * `access` hands out the connection under a write lock until `close` clears it; after that it
 * fails with "closed". `readAsset` and `bindAsset` turn a `KLIndexedAsset` into statement columns
 * and back, in the column order that `selectAssetsSQL` and `upsertAssetSQL` build from
 * `KLIndexedAsset::columnNames()`, and `assetTableMatchesSchema` checks the table on disk against
 * that list.
 */
#include "librarystore/index/KLLibraryIndexDatabase.h"

#include "foundation/core/RLReferenceDate.h"
#include "librarystore/index/KLIndexedAsset.h"

#include <QFile>

namespace velmora {

namespace {

// The tables of the index. The asset table's columns are the record's; the extra index on the join table's asset
// column keeps the per-asset membership lookups of an update from scanning the whole join table.
const char *const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS KLIndexedAsset (
  addedDate REAL, albums TEXT NOT NULL, assetMediaType INTEGER NOT NULL, burstPickType INTEGER NOT NULL,
  burstUuid TEXT, caption TEXT, date REAL, duration REAL, edited INTEGER NOT NULL, favorite INTEGER NOT NULL,
  fileSize INTEGER NOT NULL, filename TEXT NOT NULL, format INTEGER, isReferenced INTEGER NOT NULL,
  keywords TEXT NOT NULL, kindSubtype INTEGER NOT NULL, localizedKindString TEXT NOT NULL, mediaType INTEGER NOT NULL,
  mediaSubtype INTEGER NOT NULL, name TEXT, pixelHeight INTEGER NOT NULL, pixelWidth INTEGER NOT NULL,
  placeName TEXT, playbackStyle INTEGER NOT NULL, playbackVariation INTEGER NOT NULL, status INTEGER,
  typeIdentifier TEXT NOT NULL, uuid TEXT NOT NULL PRIMARY KEY);
CREATE TABLE IF NOT EXISTS KLIndexedAlbumAssetJoin (
  assetUuid TEXT NOT NULL, albumUuid TEXT NOT NULL, PRIMARY KEY (albumUuid, assetUuid));
CREATE INDEX IF NOT EXISTS KLIndexedAlbumAssetJoin_albumUuid_assetUuid ON KLIndexedAlbumAssetJoin (albumUuid, assetUuid);
CREATE INDEX IF NOT EXISTS KLIndexedAlbumAssetJoin_assetUuid ON KLIndexedAlbumAssetJoin (assetUuid);
CREATE TABLE IF NOT EXISTS AdminData (
  id INTEGER NOT NULL PRIMARY KEY, version INTEGER NOT NULL, lastChangeToken BLOB, lastChangeDate REAL,
  updateAssetStatuses INTEGER NOT NULL, hasCompletedFullUpdate INTEGER NOT NULL);
)SQL";

// A NULL column becomes none, so a caption that was never set stays apart from an empty one.
std::optional<QString> optionalText(const RLSqliteStatement &statement, int column)
{
  if (statement.isNull(column))
    return std::nullopt;
  return statement.text(column);
}

// Dates are stored as REAL seconds counted from the reference date.
std::optional<QDateTime> optionalDate(const RLSqliteStatement &statement, int column)
{
  if (statement.isNull(column))
    return std::nullopt;
  return RLDateFromReferenceSeconds(statement.real(column));
}

// A present but null QString is written as empty text, not NULL, so NOT NULL columns such as
// `filename` accept it. Only an absent optional writes NULL.
void bindText(RLSqliteStatement &statement, int index, const std::optional<QString> &value)
{
  if (value)
    statement.bind(index, value->isNull() ? QStringLiteral("") : *value);
  else
    statement.bindNull(index);
}

// An absent date and an invalid date both write NULL, so an invalid date reads back as none.
void bindDate(RLSqliteStatement &statement, int index, const std::optional<QDateTime> &value)
{
  if (value && value->isValid())
    statement.bind(index, RLReferenceSecondsFromDate(*value));
  else
    statement.bindNull(index);
}

} // namespace

RLResult<std::shared_ptr<KLLibraryIndexDatabase>> KLLibraryIndexDatabase::open(const QString &path)
{
  auto connection = RLSqliteDatabase::open(path, RLSqliteDatabase::Mode::Create);
  if (!connection)
    return RLFailure(connection.error());
  // A rebuildable cache: the log keeps readers and the writer apart, and a lost last transaction only costs a
  // re-index of its assets.
  for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA temp_store=MEMORY",
                             "PRAGMA cache_size=-16000", "PRAGMA secure_delete=OFF"}) {
    // SQLite reads a negative cache_size as KiB, so -16000 gives a page cache of about 16000 KiB.
    if (auto done = (*connection)->execute(QString::fromLatin1(pragma)); !done)
      return RLFailure(done.error());
  }
  // The schema runs on every open. IF NOT EXISTS makes it a no-op on an existing file, so an older
  // asset table keeps its columns, which is what `assetTableMatchesSchema` detects.
  if (auto done = (*connection)->execute(QString::fromLatin1(kSchema)); !done)
    return RLFailure(done.error());
  return std::shared_ptr<KLLibraryIndexDatabase>(new KLLibraryIndexDatabase(path, std::move(*connection)));
}

RLResult<> KLLibraryIndexDatabase::remove(const QString &path)
{
  // WAL mode leaves "-wal" and "-shm" files beside the database, and a stale log could replay into
  // a new file. Files that do not exist are skipped, and the first failed deletion ends the loop,
  // leaving the later files in place.
  for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
    QFile handle(file);
    if (handle.exists() && !handle.remove())
      return RLFailure(RLError::errorWithDescription(
          QStringLiteral("Could not delete the search index “%1”: %2").arg(file, handle.errorString())));
  }
  return {};
}

RLResult<KLLibraryIndexDatabase::Access> KLLibraryIndexDatabase::access()
{
  // The returned Access keeps this write lock for as long as it lives, so uses of one connection
  // cannot overlap.
  auto connection = m_connection.writeLocked();
  // A null connection means `close` has run.
  if (!*connection)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The search index “%1” was closed.").arg(m_path)));
  return Access(std::move(connection));
}

void KLLibraryIndexDatabase::close()
{
  // Callers that still hold this object keep it alive, but each later `access` fails with
  // "closed".
  m_connection.set(nullptr);
}

RLResult<bool> KLLibraryIndexDatabase::assetTableMatchesSchema()
{
  auto database = access();
  if (!database)
    return RLFailure(database.error());
  // The cache is cleared so the comparison sees the table as it is on disk now. The list
  // comparison is order-sensitive: the same names in another order count as a mismatch.
  database->connection().clearColumnCache();
  return database->connection().columns(QStringLiteral("KLIndexedAsset")) == KLIndexedAsset::columnNames();
}

KLIndexedAsset KLLibraryIndexDatabase::readAsset(const RLSqliteStatement &statement)
{
  // Read indexes 0 to 27 follow the SELECT list from `columnNames()`, for example `uuid` at 27.
  // The schema's column order must match that list.
  KLIndexedAsset row;
  row.addedDate = optionalDate(statement, 0);
  row.albums = statement.text(1);
  row.assetMediaType = statement.int64(2);
  row.burstPickType = statement.int64(3);
  row.burstUuid = optionalText(statement, 4);
  row.caption = optionalText(statement, 5);
  row.date = optionalDate(statement, 6);
  // Nullable numeric columns are checked with isNull first, because reading NULL as a number could
  // not be told apart from a stored 0.
  if (!statement.isNull(7))
    row.duration = statement.real(7);
  row.edited = statement.int64(8) != 0;
  row.favorite = statement.int64(9) != 0;
  row.fileSize = statement.int64(10);
  row.filename = statement.text(11);
  if (!statement.isNull(12))
    row.format = KLIndexedFormatFromRawValue(statement.int64(12));
  row.isReferenced = statement.int64(13) != 0;
  row.keywords = statement.text(14);
  row.kindSubtype = statement.int64(15);
  row.localizedKindString = statement.text(16);
  row.mediaType = statement.int64(17);
  row.mediaSubtype = statement.int64(18);
  row.name = optionalText(statement, 19);
  row.pixelHeight = statement.int64(20);
  row.pixelWidth = statement.int64(21);
  row.placeName = optionalText(statement, 22);
  row.playbackStyle = statement.int64(23);
  row.playbackVariation = statement.int64(24);
  if (!statement.isNull(25))
    row.status = KLAssetStatusFromRawValue(statement.int64(25));
  row.typeIdentifier = statement.text(26);
  row.uuid = statement.text(27);
  return row;
}

void KLLibraryIndexDatabase::bindAsset(RLSqliteStatement &statement, const KLIndexedAsset &row)
{
  // Bind indexes are 1-based, so each value is bound one above its read index: `uuid` is read at
  // 27 and bound at 28.
  bindDate(statement, 1, row.addedDate);
  bindText(statement, 2, row.albums);
  statement.bind(3, row.assetMediaType);
  statement.bind(4, row.burstPickType);
  bindText(statement, 5, row.burstUuid);
  bindText(statement, 6, row.caption);
  bindDate(statement, 7, row.date);
  if (row.duration)
    statement.bind(8, *row.duration);
  else
    statement.bindNull(8);
  statement.bind(9, qint64(row.edited));
  statement.bind(10, qint64(row.favorite));
  statement.bind(11, row.fileSize);
  bindText(statement, 12, row.filename);
  if (row.format)
    statement.bind(13, qint64(*row.format));
  else
    statement.bindNull(13);
  statement.bind(14, qint64(row.isReferenced));
  bindText(statement, 15, row.keywords);
  statement.bind(16, row.kindSubtype);
  bindText(statement, 17, row.localizedKindString);
  statement.bind(18, row.mediaType);
  statement.bind(19, row.mediaSubtype);
  bindText(statement, 20, row.name);
  statement.bind(21, row.pixelHeight);
  statement.bind(22, row.pixelWidth);
  bindText(statement, 23, row.placeName);
  statement.bind(24, row.playbackStyle);
  statement.bind(25, row.playbackVariation);
  if (row.status)
    statement.bind(26, qint64(*row.status));
  else
    statement.bindNull(26);
  bindText(statement, 27, row.typeIdentifier);
  bindText(statement, 28, row.uuid);
}

const QString &KLLibraryIndexDatabase::upsertAssetSQL()
{
  // Built once on the first call. With 28 column names it yields 28 "?" placeholders. INSERT OR
  // REPLACE on the `uuid` primary key overwrites the existing row for that asset rather than
  // failing.
  static const QString sql = [] {
    QStringList placeholders;
    for (qsizetype i = 0; i < KLIndexedAsset::columnNames().size(); ++i)
      placeholders.append(QStringLiteral("?"));
    return QStringLiteral("INSERT OR REPLACE INTO KLIndexedAsset (") +
           KLIndexedAsset::columnNames().join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
           placeholders.join(QStringLiteral(", ")) + QLatin1Char(')');
  }();
  return sql;
}

const QString &KLLibraryIndexDatabase::selectAssetsSQL()
{
  // There is no ORDER BY, so callers get rows in whatever order SQLite returns them.
  static const QString sql = QStringLiteral("SELECT ") + KLIndexedAsset::columnNames().join(QStringLiteral(", ")) +
                             QStringLiteral(" FROM KLIndexedAsset");
  return sql;
}

} // namespace velmora
