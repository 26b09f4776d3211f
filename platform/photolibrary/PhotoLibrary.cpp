/*
 * Opens a library bundle in one of three ways: read-write, read-only in place, or read-only from a
 * private copy when the write-ahead log has no index. It then loads the schema and the format
 * facts. open is the only way in. It checks the bundle and its database file, opens the
 * connection, registers no-op trigger functions when writing, reads the schema and format, and
 * finally recovers interrupted imports. Helpers here read nullable SQLite columns and plist
 * dictionaries and build entity lists. reloadSchema drops the caches that depend on the schema,
 * and model() reads the object model once and keeps it.
 */
#include "platform/photolibrary/PhotoLibrary.h"

#include "foundation/core/RLReferenceDate.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/photolibrary/ImportIntents.h"
#include "platform/photolibrary/LibraryModel.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary_p.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <unistd.h>

namespace velmora::photolibrary {

namespace {

// databasePath joins these two into "<bundle>/database/Photos.sqlite".
const QString kDatabaseFolder = QStringLiteral("database");
const QString kDatabaseName = QStringLiteral("Photos.sqlite");

// Values of a store-metadata or data-model plist.
struct PlistValues
{
  // Integer values land here, along with finite doubles and strings that parse as numbers.
  QHash<QString, qint64> integers;
  QHash<QString, QString> strings;
  QHash<QString, bool> booleans;
  // False when the data is not a plist whose top level is a dictionary. The maps then stay empty,
  // and readers fall back to their defaults.
  bool readable = false;
};

PlistValues readPlistValues(const QByteArray &data)
{
  PlistValues values;
  const RLResult<QVariant> read = RLPropertyList::valueFromData(data);
  if (!read || read->typeId() != QMetaType::QVariantMap)
    return values;
  values.readable = true;
  const QVariantMap map = read->toMap();
  for (auto it = map.begin(); it != map.end(); ++it) {
    const QVariant &item = it.value();
    switch (item.typeId()) {
    case QMetaType::LongLong:
      values.integers.insert(it.key(), item.toLongLong());
      break;
    case QMetaType::Double:
      // A double within ±9e18 is truncated toward zero, so 18508.9 becomes 18508. The bound keeps
      // the conversion inside qint64's range, which is about 9.22e18. NaN and infinity are
      // dropped.
      if (std::isfinite(item.toDouble()) && std::fabs(item.toDouble()) < 9e18)
        values.integers.insert(it.key(), qint64(item.toDouble()));
      break;
    // A string is always kept as text. When the whole string parses as a base-10 integer it is
    // kept as a number too, so "18508" answers both kinds of lookup.
    case QMetaType::QString: {
      values.strings.insert(it.key(), item.toString());
      bool ok = false;
      const qint64 number = item.toString().toLongLong(&ok);
      if (ok)
        values.integers.insert(it.key(), number);
      break;
    }
    case QMetaType::Bool:
      values.booleans.insert(it.key(), item.toBool());
      break;
    default:
      break;
    }
  }
  return values;
}

} // namespace

bool isSafeIdentifier(const QString &name)
{
  // The pattern is anchored at both ends: a letter or underscore, then letters, digits or
  // underscores. "Z_PK" passes, while "1A", "a-b" and "" fail.
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  return pattern.match(name).hasMatch();
}

std::optional<double> optionalReal(const SqliteStatement &s, int column)
{
  // NULL, text and blob columns give nullopt, not a converted value. A text "12", for example,
  // reads as absent.
  const int type = s.columnType(column);
  if (type != 1 /* SQLITE_INTEGER */ && type != 2 /* SQLITE_FLOAT */)
    return std::nullopt;
  const double value = s.real(column);
  // A stored NaN or infinity reads as absent.
  if (!std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<qint64> optionalInt(const SqliteStatement &s, int column)
{
  const int type = s.columnType(column);
  if (type != 1 && type != 2)
    return std::nullopt;
  return s.int64(column);
}

std::optional<QDateTime> optionalDate(const SqliteStatement &s, int column)
{
  const auto seconds = optionalReal(s, column);
  // A column that optionalReal rejects gives no date at all.
  return seconds ? dateFromReferenceSeconds(*seconds) : std::nullopt;
}

// Makes a comma-separated list of the numbers of entities that descend from `ancestor`. The sort
// is textual, so entities 9 and 10 come out as "10,9".
QString entityList(const LibrarySchema &schema, int ancestor)
{
  QStringList numbers;
  for (auto it = schema.entities().begin(); it != schema.entities().end(); ++it)
    if (schema.descendsFrom(it.key(), ancestor))
      numbers.append(QString::number(it.key()));
  numbers.sort();
  return numbers.join(QLatin1Char(','));
}

// Sorts only when the list is out of order. After sorting, std::unique drops the duplicates, which
// are all adjacent by then, so {5,3,5} becomes {3,5}.
QList<qint64> ascendingUnique(QList<qint64> rows)
{
  // Lists are mostly in order already (rows read in row order).
  if (!std::is_sorted(rows.begin(), rows.end()))
    std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

FormatInfo readFormatInfo(const QString &bundlePath, SqliteDatabase *db)
{
  FormatInfo info;
  // The recovery copy in resources/ stands in when the database folder's own file cannot be read.
  PlistValues values;
  // Reads the database folder's plist first. The recovery copy is read only when the first file is
  // missing, larger than 1 MiB to the reader, or not a readable dictionary.
  for (const char *name : {"/database/DataModelVersion.plist", "/resources/recovery/Info.plist"}) {
    if (auto data = RLPropertyList::readFileData(bundlePath + QLatin1String(name), 1024 * 1024))
      values = readPlistValues(*data);
    if (values.readable)
      break;
  }
  info.plistReadable = values.readable;
  // A missing key gives 0, except MetaSchemaVersion, which gives 2.
  info.librarySchemaVersion = values.integers.value(QStringLiteral("LibrarySchemaVersion"), 0);
  info.metaSchemaVersion = values.integers.value(QStringLiteral("MetaSchemaVersion"), 2);
  info.databaseVersion = values.integers.value(QStringLiteral("DatabaseVersion"), 0);
  info.databaseMinorVersion = values.integers.value(QStringLiteral("DatabaseMinorVersion"), 0);
  // Reads only when Z_METADATA has a Z_PLIST column, and then only the row with the lowest
  // Z_VERSION. If that plist lacks PLModelVersion, modelVersion stays empty; a missing PLOSVersion
  // leaves osBuild empty.
  if (db && db->columns(QStringLiteral("Z_METADATA")).contains(QStringLiteral("Z_PLIST"))) {
    if (auto s = db->prepare(QStringLiteral("SELECT Z_PLIST FROM Z_METADATA ORDER BY Z_VERSION LIMIT 1"))) {
      if ((*s)->step().value_or(false)) {
        const PlistValues values = readPlistValues((*s)->blob(0));
        if (values.integers.contains(QStringLiteral("PLModelVersion")))
          info.modelVersion = values.integers.value(QStringLiteral("PLModelVersion"));
        info.osBuild = values.strings.value(QStringLiteral("PLOSVersion"));
      }
      (*s)->reset();
    }
  }
  return info;
}

namespace {

// The photo application's triggers report derived values to its object graph through functions of its own
// ("NSCoreData..."). Their effect lives only in that application's memory, so no-ops serve a writer that is not it.
RLResult<> registerTriggerFunctions(SqliteDatabase &db)
{
  // Captures each "NSCoreData…" name that stands as a whole word and is followed by "(", with or
  // without spaces between.
  static const QRegularExpression call(QStringLiteral("\\b(NSCoreData[A-Za-z0-9_]*)\\s*\\("));
  auto st = db.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger'"));
  if (!st)
    return RLFailure(st.error());
  QSet<QString> names;
  // Scans the SQL of every trigger. A step error returns before any function has been registered.
  for (;;) {
    auto row = (*st)->step();
    if (!row)
      return RLFailure(row.error());
    if (!*row)
      break;
    auto it = call.globalMatch((*st)->text(0));
    while (it.hasNext())
      names.insert(it.next().captured(1));
  }
  // The set makes each name register once, even when several triggers call it. SQLite fails a
  // statement that fires a trigger calling an unknown function, so these names must exist before
  // anything writes.
  for (const QString &name : std::as_const(names)) {
    auto registered = db.registerNoOpFunction(name);
    if (!registered)
      return registered;
  }
  return {};
}

} // namespace

PhotoLibrary::~PhotoLibrary() = default;

QString PhotoLibrary::databasePath() const
{
  return m_path + QLatin1Char('/') + kDatabaseFolder + QLatin1Char('/') + kDatabaseName;
}

RLResult<std::unique_ptr<PhotoLibrary>> PhotoLibrary::open(const QString &bundlePath, OpenMode mode)
{
  const QFileInfo bundle(bundlePath);
  if (!bundle.isDir())
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorNotALibrary,
                                           QStringLiteral("Library not found at %1").arg(bundlePath), bundlePath));
  std::unique_ptr<PhotoLibrary> library(new PhotoLibrary());
  // The path is made absolute, so later paths do not depend on the current directory.
  library->m_path = bundle.absoluteFilePath();
  library->m_mode = mode;
  const QString dbPath = library->databasePath();
  if (!QFileInfo(dbPath).isFile())
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorNotALibrary,
                                           QStringLiteral("No database file exists at %1").arg(dbPath), dbPath));

  if (mode == OpenMode::ReadWrite) {
    // A write opening is refused when checkDatabaseInsideBundle reports a failure, before the
    // database is touched.
    if (auto inside = checkDatabaseInsideBundle(library->m_path); !inside)
      return RLFailure(inside.error());
    auto db = SqliteDatabase::open(dbPath, SqliteDatabase::Mode::ReadWrite);
    if (!db)
      return RLFailure(db.error());
    library->m_db = std::move(*db);
    auto registered = registerTriggerFunctions(*library->m_db);
    if (!registered)
      return RLFailure(registered.error());
  } else {
    // A log with content but no "-shm" index takes the copy path. An empty or missing log is read
    // in place.
    const FileStamp wal = stampOf(dbPath + QStringLiteral("-wal"));
    if (wal.size > 0 && !QFileInfo::exists(dbPath + QStringLiteral("-shm"))) {
      // A log without its index cannot be read in place without making the index. Read a private copy instead, in
      // a folder that names this process so that a copy left by a killed reader is found and removed.
      sweepStaleCopies();
      // The folder name is the temp path, the prefix, this process id and a random suffix.
      // QTemporaryDir removes the folder when it is destroyed, so the copy lasts exactly as long
      // as the library object.
      library->m_copy = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + kCopyFolderPrefix +
                                                        QString::number(::getpid()) + QStringLiteral("-XXXXXX"));
      if (!library->m_copy->isValid())
        return RLFailure(makePhotoLibraryError(
            PhotoLibraryErrorFile, QStringLiteral("Could not make a private folder for the database copy")));
      auto copyDb = snapshotDatabase(dbPath, library->m_copy->path());
      if (!copyDb)
        return RLFailure(copyDb.error());
      // The private copy is opened for writing, so SQLite can build the log's index beside the
      // copy instead of beside the library's own files.
      auto db = SqliteDatabase::open(*copyDb, SqliteDatabase::Mode::ReadWrite);
      if (!db)
        return RLFailure(db.error());
      library->m_db = std::move(*db);
    } else {
      // In place, as the photo application's own readers read: through the log and its index, beside a writer that
      // works now or was killed mid-write, changing no file.
      auto db = SqliteDatabase::open(dbPath, SqliteDatabase::Mode::ReadOnly);
      if (!db)
        return RLFailure(db.error());
      library->m_db = std::move(*db);
    }
  }
  // On any failure from here on, the half-built library is dropped, and its unique_ptr members
  // close the connection and remove the private copy.
  auto loaded = library->reloadSchema();
  if (!loaded)
    return RLFailure(loaded.error());
  library->m_format = readFormatInfo(library->m_path, library->m_db.get());
  if (mode == OpenMode::ReadWrite) {
    // Recovery runs only when writing, and only after the schema and format facts are in place.
    auto recovered = recoverInterruptedImports(*library);
    if (!recovered)
      return RLFailure(recovered.error());
  }
  return library;
}

RLResult<> PhotoLibrary::reloadSchema()
{
  // The cached asset SELECTs are built for one schema, so they are dropped together with the
  // column cache. If the read below then fails, the caches are already empty while m_schema keeps
  // its old value.
  m_db->clearColumnCache();
  m_assetSelects.clear();
  auto schema = LibrarySchema::read(*m_db);
  if (!schema)
    return RLFailure(schema.error());
  m_schema = std::move(*schema);
  return {};
}

RLResult<const LibraryModel *> PhotoLibrary::model()
{
  // Read on first use and kept afterwards. A failed read leaves m_model null, so the next call
  // tries again.
  if (!m_model) {
    auto model = LibraryModel::read(*m_db);
    if (!model)
      return RLFailure(model.error());
    m_model = std::make_unique<LibraryModel>(std::move(*model));
  }
  return m_model.get();
}

} // namespace velmora::photolibrary
