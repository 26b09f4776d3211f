/*
 * Keeps duplicate matches in a throw-away SQLite file. Each database object gets its own file,
 * named with a fresh UUID in a cache folder and held with a shared flock, so the clean-up that
 * other processes run at start-up skips it. A match table is a pair of physical tables built from
 * one base name plus an image or video suffix, while group tables are single. The operation fills
 * match tables with addGroup; the merge and copy methods derive group tables from them, and the
 * lookups read those group tables. Once the file is open, every statement runs inside the State
 * lock. Match tables are read in pages of 1000 rows ordered by rowid, so handlers run between
 * pages without holding the lock.
 */
#include "duplicates/database/KLDuplicateMatchDatabase.h"

#include "foundation/files/RLFileManager.h"
#include "foundation/files/RLSystemFunctions.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/objects/KLAsset.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QUuid>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

// The state shared under the RLSynchronized lock. The name sets list only the tables this object
// has created, and existence checks consult them rather than the file.
struct KLDuplicateMatchDatabase::State
{
  std::unique_ptr<RLSqliteDatabase> database;
  std::shared_ptr<RLLogger> logger;
  QSet<KLAssetTableName> matchTableNames;
  QSet<QString> groupTableNames;
};

namespace {

// The number of rows fetched by one matchPage call when enumerating or iterating a match table.
constexpr qint64 pageSize = 1000;

// Wraps the name in double quotes only. Names reach SQL text this way, which is why the public
// methods check them with KLIsValidDuplicateTableName first.
QString quoted(const QString &identifier)
{
  return QLatin1Char('"') + identifier + QLatin1Char('"');
}

RLError invalidTableName(const QString &name)
{
  return RLError::errorWithDescription(QStringLiteral("Invalid duplicate match table name %1").arg(name));
}

// Reads an object identifier from column firstColumn and its group from the next column; bad
// identifier text becomes a failure.
RLResult<KLDuplicateMatch> matchFromRow(const RLSqliteStatement &row, int firstColumn)
{
  auto identifier = KLDuplicateObjectIdentifierFromText(row.text(firstColumn));
  if (!identifier)
    return RLFailure(identifier.error());
  return KLDuplicateMatch(std::move(*identifier), row.text(firstColumn + 1));
}

// Makes one index per listed column, named table_column. Both CREATE statements use IF NOT EXISTS,
// so repeating the call is harmless.
RLResult<> createTable(RLSqliteDatabase &database, const QString &table, const QStringList &indexColumns)
{
  if (auto done = database.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (objectIdentifier TEXT, "
                                                  "duplicateGroupIdentifier TEXT)")
                                       .arg(quoted(table)));
      !done)
    return done;
  for (const QString &column : indexColumns)
    if (auto done = database.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                         .arg(quoted(table + QLatin1Char('_') + column), quoted(table), column));
        !done)
      return done;
  return {};
}

RLResult<> insertRow(RLSqliteDatabase &database, const QString &table, const QString &objectIdentifierText,
                     const QString &groupIdentifier)
{
  // The statement is prepared on every call through prepare; each insert runs on its own unless
  // the caller has opened a transaction.
  auto statement = database.prepare(
      QStringLiteral("INSERT INTO %1 (objectIdentifier, duplicateGroupIdentifier) VALUES (?, ?)").arg(quoted(table)));
  if (!statement)
    return RLFailure(statement.error());
  (*statement)->bind(1, objectIdentifierText);
  (*statement)->bind(2, groupIdentifier);
  return (*statement)->exec();
}

// Every identifier after its first occurrence, in list order.
QList<KLObjectIdentifier> repeatedIdentifiers(const QList<KLObjectIdentifier> &identifiers)
{
  // For example, [a, b, a, a] gives [a, a].
  QSet<KLObjectIdentifier> seen;
  QList<KLObjectIdentifier> repeated;
  for (const KLObjectIdentifier &identifier : identifiers)
    if (seen.contains(identifier))
      repeated.append(identifier);
    else
      seen.insert(identifier);
  return repeated;
}

QString descriptions(const QList<KLObjectIdentifier> &identifiers)
{
  QStringList texts;
  for (const KLObjectIdentifier &identifier : identifiers)
    texts.append(identifier.description());
  return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A store file and the files SQLite may keep beside it.
QStringList storeFiles(const QString &path)
{
  // Covers SQLite's rollback journal, WAL and shared-memory files, so removing a store leaves none
  // of its companions behind.
  return {path, path + QStringLiteral("-journal"), path + QStringLiteral("-wal"), path + QStringLiteral("-shm")};
}

} // namespace

// A match table lent out as an asset enumerator.
class KLMatchTableAssetEnumerator final : public KLAssetEnumerator
{
public:
  KLMatchTableAssetEnumerator(std::shared_ptr<KLDuplicateMatchDatabase> database, KLAssetTableName tableName,
                              KLLibraryStoreGroup libraryStoreGroup)
      : m_database(std::move(database)), m_tableName(std::move(tableName)),
        m_libraryStoreGroup(std::move(libraryStoreGroup))
  {}

  // Each matched identifier is resolved through the library store group. An identifier the group
  // no longer knows stops the enumeration with an error instead of being skipped.
  RLResult<> enumerateAssets(const AssetAction &action) override
  {
    // enumerateMatches holds the lock only while a page is read, so the action may call back into
    // this database.
    return m_database->enumerateMatches(m_tableName, [&](const KLDuplicateMatch &match) -> RLResult<> {
      const KLAssetPtr asset = m_libraryStoreGroup.asset(match.objectIdentifier());
      if (!asset)
        return RLFailure(
            RLError::errorWithDescription(QStringLiteral("Could not find asset while enumerating duplicate matches: ") +
                                          match.objectIdentifier().description()));
      return action(asset);
    });
  }
  RLResult<> enumerateAssetIdentifiers(const IdentifierAction &action) override
  {
    return m_database->enumerateMatches(
        m_tableName, [&](const KLDuplicateMatch &match) { return action(match.objectIdentifier()); });
  }
  RLResult<> enumerateAssetIdentifiersAsync(const IdentifierAction &action) override
  {
    return enumerateAssetIdentifiers(action);
  }
  // A failed count is logged and reported as 0; count() below returns 0 without logging.
  qint64 assetCount() override
  {
    auto count = m_database->countMatches(m_tableName);
    if (!count) {
      if (const auto logger = m_database->logger())
        logger->logErrorString(QStringLiteral("Could not count the duplicate matches of %1: %2")
                                   .arg(m_tableName.physicalName(), count.error().localizedDescription()));
      return 0;
    }
    return *count;
  }

private:
  const std::shared_ptr<KLDuplicateMatchDatabase> m_database;
  const KLAssetTableName m_tableName;
  const KLLibraryStoreGroup m_libraryStoreGroup;
};

// A match table lent out as a collection of identifiers; iterators read it page by page.
class KLMatchTableAssetIdentifierCollection final : public KLAssetIdentifierCollection
{
public:
  KLMatchTableAssetIdentifierCollection(std::shared_ptr<KLDuplicateMatchDatabase> database, KLAssetTableName tableName,
                                        KLLibraryStoreGroup libraryStoreGroup)
      : m_database(std::move(database)), m_tableName(std::move(tableName)),
        m_libraryStoreGroup(std::move(libraryStoreGroup))
  {}

  qint64 count() const override
  {
    auto count = m_database->countMatches(m_tableName);
    return count ? *count : 0;
  }

  // Walks the table by rowid without holding the lock between calls, one page of pageSize rows at
  // a time.
  class Iterator final : public KLAssetIdentifierCollection::Iterator
  {
  public:
    Iterator(std::shared_ptr<KLDuplicateMatchDatabase> database, KLAssetTableName tableName)
        : m_database(std::move(database)), m_tableName(std::move(tableName)), m_logger(m_database->logger())
    {}
    std::optional<KLObjectIdentifier> next() override
    {
      // A new page is fetched only after the current one is used up. For example, 2500 rows give
      // pages of 1000, 1000 and 500, and the short last page sets m_ended; exactly 2000 rows need
      // a third, empty fetch before the iterator ends.
      if (m_position == m_page.size()) {
        if (m_ended)
          return std::nullopt;
        auto page = m_database->matchPage(m_tableName, m_lastRow, pageSize);
        if (!page) {
          if (m_logger)
            m_logger->logInfoString(QStringLiteral("Error in match table iterator ") +
                                    page.error().localizedDescription());
          // After an error the iterator stays ended, returning nothing now and on every later
          // call.
          m_ended = true;
          m_page.clear();
          m_position = 0;
          return std::nullopt;
        }
        m_page = std::move(*page);
        m_position = 0;
        m_ended = qint64(m_page.size()) < pageSize;
        if (m_page.empty())
          return std::nullopt;
      }
      const auto &[row, match] = m_page[m_position++];
      // The next page starts after this row, so rows added at the end of the table while iterating
      // are still reached.
      m_lastRow = row;
      return match.objectIdentifier();
    }

  private:
    const std::shared_ptr<KLDuplicateMatchDatabase> m_database;
    const KLAssetTableName m_tableName;
    const std::shared_ptr<RLLogger> m_logger;
    std::vector<std::pair<qint64, KLDuplicateMatch>> m_page;
    size_t m_position = 0;
    // Below every rowid, so the first page starts at the table's first row.
    qint64 m_lastRow = std::numeric_limits<qint64>::min();
    bool m_ended = false;
  };

  std::unique_ptr<KLAssetIdentifierCollection::Iterator> makeIterator() const override
  {
    return std::make_unique<Iterator>(m_database, m_tableName);
  }

private:
  const std::shared_ptr<KLDuplicateMatchDatabase> m_database;
  const KLAssetTableName m_tableName;
  const KLLibraryStoreGroup m_libraryStoreGroup;
};

// For example, base name "matches" gives "matches_image" or "matches_video"; any other media type
// gives "matches_type" followed by its number.
QString KLAssetTableName::physicalName() const
{
  switch (assetMediaType) {
  case PHAssetMediaTypeImage:
    return tableName + QStringLiteral("_image");
  case PHAssetMediaTypeVideo:
    return tableName + QStringLiteral("_video");
  default:
    return tableName + QStringLiteral("_type") + QString::number(qint64(assetMediaType));
  }
}

// Accepts 1 to 100 ASCII letters, underscores and digits, with no digit in first place.
// "Matches_2" passes; "2x", "a-b" and "" fail.
bool KLIsValidDuplicateTableName(const QString &name)
{
  if (name.isEmpty() || name.size() > 100)
    return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    const bool letter =
        (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!letter && c != QLatin1Char('_') && !(digit && i > 0))
      return false;
  }
  return true;
}

const QString KLDuplicateMatchDatabase::folderName = QStringLiteral("Duplicate Match Database");

// m_hold is the descriptor that carries the shared flock for the life of the object.
KLDuplicateMatchDatabase::KLDuplicateMatchDatabase(QString path, RLFileDescriptor hold)
    : m_path(std::move(path)), m_state(std::make_unique<RLSynchronized<State>>()), m_hold(std::move(hold))
{}

KLDuplicateMatchDatabase::~KLDuplicateMatchDatabase()
{
  // The connection goes before the hold: closing another descriptor of the file while SQLite holds its locks would
  // drop them.
  m_state->write([](State &state) { state.database.reset(); });
}

RLResult<std::shared_ptr<KLDuplicateMatchDatabase>> KLDuplicateMatchDatabase::create()
{
  return createInFolder(RLCacheDirectory() + QLatin1Char('/') + folderName);
}

// Groups the folder's files by store path, folding the three companion suffixes back onto their
// store. Each store is tried with a non-blocking exclusive flock: a store some process still holds
// with its shared lock makes that fail and is kept. A store whose main file cannot be opened, for
// example when only its -wal file remains, is removed as well.
void KLDuplicateMatchDatabase::removeUnusedStores(const QString &folder)
{
  QSet<QString> stores;
  const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo &entry : entries) {
    QString path = entry.absoluteFilePath();
    for (const char *suffix : {"-journal", "-wal", "-shm"})
      if (path.endsWith(QLatin1String(suffix)))
        path.chop(qsizetype(strlen(suffix)));
    stores.insert(path);
  }
  for (const QString &store : std::as_const(stores)) {
    const QByteArray native = QFile::encodeName(store);
    RLFileDescriptor descriptor(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (descriptor && ::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0)
      continue; // a live store of some process
    for (const QString &file : storeFiles(store))
      QFile::remove(file);
  }
}

RLResult<std::shared_ptr<KLDuplicateMatchDatabase>> KLDuplicateMatchDatabase::createInFolder(const QString &folder)
{
  // Creating a folder that already exists is expected to succeed, since every database object
  // shares this folder.
  if (auto made = RLFileManager::rl_currentThreadFileManager().rl_createDirectoryAtPath(folder); !made)
    return RLFailure(made.error());
  {
    // Once per folder and process: the files earlier runs left behind.
    static QMutex mutex;
    // The absolute path is the key, so two spellings of the same folder are cleaned only once.
    static QSet<QString> cleaned;
    QMutexLocker locker(&mutex);
    const QString key = QFileInfo(folder).absoluteFilePath();
    if (!cleaned.contains(key)) {
      cleaned.insert(key);
      removeUnusedStores(key);
    }
  }
  // A new UUID name each time; open with O_EXCL never reuses an existing file, and an open failure
  // ends the call instead of retrying.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const QString path =
        QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".db"));
    const QByteArray native = QFile::encodeName(path);
    RLFileDescriptor hold(::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!hold)
      return RLFailure(RLPOSIXErrorWithPath(errno, path));
    // Blocks until the shared lock is granted; only an exclusive lock from another process's
    // clean-up would hold it up.
    if (::flock(hold.get(), LOCK_SH) != 0)
      return RLFailure(RLPOSIXErrorWithPath(errno, path));
    // Another process's clean-up may have removed the new file before the lock was taken.
    struct stat held = {}, named = {};
    // If the path no longer names the file held here, the held file was removed between open and
    // flock, so the loop tries a new name. After three such losses the call fails.
    if (::fstat(hold.get(), &held) != 0 || ::stat(native.constData(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev)
      continue;
    // Owned by a shared_ptr from the start, since the assetEnumerator and
    // assetIdentifierCollection methods call shared_from_this.
    std::shared_ptr<KLDuplicateMatchDatabase> database(new KLDuplicateMatchDatabase(path, std::move(hold)));
    if (auto opened = database->open(); !opened)
      return RLFailure(opened.error());
    return database;
  }
  return RLFailure(
      RLError::errorWithDescription(QStringLiteral("Could not create a duplicate match database in ") + folder));
}

RLResult<> KLDuplicateMatchDatabase::open()
{
  auto database = RLSqliteDatabase::open(m_path, RLSqliteDatabase::Mode::Create);
  if (!database)
    return RLFailure(database.error());
  // A throw-away file: nothing is flushed, and the rollback journal of a group's transaction stays in memory.
  for (const QString &sql : {QStringLiteral("PRAGMA journal_mode=MEMORY"), QStringLiteral("PRAGMA synchronous=OFF")})
    if (auto done = (*database)->execute(sql); !done)
      return RLFailure(done.error());
  m_state->write([&](State &state) { state.database = std::move(*database); });
  return {};
}

QString KLDuplicateMatchDatabase::path() const
{
  return m_path;
}

std::shared_ptr<RLLogger> KLDuplicateMatchDatabase::logger() const
{
  return m_state->read([](const State &state) { return state.logger; });
}

void KLDuplicateMatchDatabase::setLogger(std::shared_ptr<RLLogger> logger)
{
  m_state->write([&](State &state) { state.logger = std::move(logger); });
}

QList<PHAssetMediaType> KLDuplicateMatchDatabase::assetMediaTypes()
{
  return {PHAssetMediaTypeImage, PHAssetMediaTypeVideo};
}

QSet<KLAssetTableName> KLDuplicateMatchDatabase::matchTableNames() const
{
  return m_state->read([](const State &state) { return state.matchTableNames; });
}

QSet<QString> KLDuplicateMatchDatabase::groupTableNames() const
{
  return m_state->read([](const State &state) { return state.groupTableNames; });
}

bool KLDuplicateMatchDatabase::hasMatchTable(const QString &tableName, PHAssetMediaType assetMediaType) const
{
  return m_state->read([&](const State &state) {
    return state.matchTableNames.contains(KLAssetTableName{tableName, assetMediaType});
  });
}

// Both the image and the video table are made for every name, and each gets an index on its group
// column. A type already listed in the state is skipped, so calling this twice does nothing.
RLResult<> KLDuplicateMatchDatabase::createMatchTable(const QString &tableName)
{
  if (!KLIsValidDuplicateTableName(tableName))
    return RLFailure(invalidTableName(tableName));
  return m_state->write([&](State &state) -> RLResult<> {
    for (const PHAssetMediaType type : assetMediaTypes()) {
      const KLAssetTableName name{tableName, type};
      if (state.matchTableNames.contains(name))
        continue;
      if (auto done = createTable(*state.database, name.physicalName(), {QStringLiteral("duplicateGroupIdentifier")});
          !done)
        return done;
      state.matchTableNames.insert(name);
    }
    return {};
  });
}

// Writes to the physical table of the given type without consulting matchTableNames; the insert
// fails if that table was never created.
RLResult<> KLDuplicateMatchDatabase::add(const KLDuplicateMatch &match, const QString &tableName,
                                         PHAssetMediaType assetMediaType)
{
  if (!KLIsValidDuplicateTableName(tableName))
    return RLFailure(invalidTableName(tableName));
  return m_state->write([&](State &state) {
    return insertRow(*state.database, KLAssetTableName{tableName, assetMediaType}.physicalName(),
                     KLDuplicateObjectIdentifierText(match.objectIdentifier()), match.duplicateGroupIdentifier());
  });
}

// Entries of one group may land in different physical tables by media type, all inside the same
// transaction.
RLResult<> KLDuplicateMatchDatabase::addGroup(const std::vector<KLDuplicateMatchEntry> &entries,
                                              const QString &tableName)
{
  if (!KLIsValidDuplicateTableName(tableName))
    return RLFailure(invalidTableName(tableName));
  return m_state->write([&](State &state) -> RLResult<> {
    RLSqliteTransaction transaction(*state.database);
    if (auto begun = transaction.begin(); !begun)
      return begun;
    for (const KLDuplicateMatchEntry &entry : entries)
      if (auto done = insertRow(*state.database, KLAssetTableName{tableName, entry.assetMediaType}.physicalName(),
                                KLDuplicateObjectIdentifierText(entry.match.objectIdentifier()),
                                entry.match.duplicateGroupIdentifier());
          !done)
        return done; // the transaction rolls back
    return transaction.commit();
  });
}

// Reads rows whose rowid is above afterRow, in rowid order, at most limit of them, paired with
// their rowid. It takes the write lock even for reading, so this read never overlaps other
// statements on the connection.
RLResult<std::vector<std::pair<qint64, KLDuplicateMatch>>>
KLDuplicateMatchDatabase::matchPage(const KLAssetTableName &tableName, qint64 afterRow, qint64 limit)
{
  if (!KLIsValidDuplicateTableName(tableName.tableName))
    return RLFailure(invalidTableName(tableName.tableName));
  return m_state->write([&](State &state) -> RLResult<std::vector<std::pair<qint64, KLDuplicateMatch>>> {
    auto statement = state.database->prepare(QStringLiteral("SELECT rowid, objectIdentifier, duplicateGroupIdentifier "
                                                            "FROM %1 WHERE rowid > ? ORDER BY rowid LIMIT ?")
                                                 .arg(quoted(tableName.physicalName())));
    if (!statement)
      return RLFailure(statement.error());
    RLSqliteStatement &select = **statement;
    select.bind(1, afterRow);
    select.bind(2, limit);
    std::vector<std::pair<qint64, KLDuplicateMatch>> rows;
    std::optional<RLError> failure;
    // After the first row whose identifier fails to decode, the remaining rows are passed over,
    // and that first error is what gets returned.
    auto done = select.forEachRow([&] {
      if (failure)
        return;
      auto match = matchFromRow(select, 1);
      if (!match)
        failure = match.error();
      else
        rows.emplace_back(select.int64(0), std::move(*match));
    });
    if (!done)
      return RLFailure(done.error());
    if (failure)
      return RLFailure(*failure);
    return rows;
  });
}

// lastRow advances only after the handler succeeds. A failing handler ends the enumeration with
// its own error, and a page shorter than pageSize ends it with success.
RLResult<> KLDuplicateMatchDatabase::enumerateMatches(const KLAssetTableName &tableName, const MatchHandler &handler)
{
  qint64 lastRow = std::numeric_limits<qint64>::min();
  for (;;) {
    auto page = matchPage(tableName, lastRow, pageSize);
    if (!page)
      return RLFailure(page.error());
    for (const auto &[row, match] : *page) {
      if (auto handled = handler(match); !handled)
        return handled;
      lastRow = row;
    }
    if (qint64(page->size()) < pageSize)
      return {};
  }
}

RLResult<qint64> KLDuplicateMatchDatabase::countMatches(const KLAssetTableName &tableName)
{
  if (!KLIsValidDuplicateTableName(tableName.tableName))
    return RLFailure(invalidTableName(tableName.tableName));
  return m_state->write([&](State &state) -> RLResult<qint64> {
    auto statement =
        state.database->prepare(QStringLiteral("SELECT count(*) FROM %1").arg(quoted(tableName.physicalName())));
    if (!statement)
      return RLFailure(statement.error());
    qint64 count = 0;
    if (auto done = (*statement)->forEachRow([&] { count = (*statement)->int64(0); }); !done)
      return RLFailure(done.error());
    return count;
  });
}

// A table this object never created yields an empty enumerator rather than an error.
std::shared_ptr<KLAssetEnumerator> KLDuplicateMatchDatabase::assetEnumerator(const QString &tableName,
                                                                             const KLLibraryStoreGroup &group,
                                                                             PHAssetMediaType assetMediaType)
{
  if (!hasMatchTable(tableName, assetMediaType))
    return std::make_shared<KLEmptyAssetEnumerator>();
  return std::make_shared<KLMatchTableAssetEnumerator>(shared_from_this(), KLAssetTableName{tableName, assetMediaType},
                                                       group);
}

std::shared_ptr<KLAssetIdentifierCollection>
KLDuplicateMatchDatabase::assetIdentifierCollection(const QString &tableName, const KLLibraryStoreGroup &group,
                                                    PHAssetMediaType assetMediaType)
{
  if (!hasMatchTable(tableName, assetMediaType))
    return std::make_shared<KLEmptyAssetIdentifierCollection>();
  return std::make_shared<KLMatchTableAssetIdentifierCollection>(shared_from_this(),
                                                                 KLAssetTableName{tableName, assetMediaType}, group);
}

// Group tables are indexed on both columns, because lookups go both by group and by object. A name
// already created by this object returns at once.
RLResult<> KLDuplicateMatchDatabase::createGroupTable(const QString &groupTableName)
{
  if (!KLIsValidDuplicateTableName(groupTableName))
    return RLFailure(invalidTableName(groupTableName));
  return m_state->write([&](State &state) -> RLResult<> {
    if (state.groupTableNames.contains(groupTableName))
      return {};
    if (auto done = createTable(*state.database, groupTableName,
                                {QStringLiteral("objectIdentifier"), QStringLiteral("duplicateGroupIdentifier")});
        !done)
      return done;
    state.groupTableNames.insert(groupTableName);
    return {};
  });
}

// Creates the group table even when a match table is missing; in that case the merge adds no rows.
RLResult<> KLDuplicateMatchDatabase::createMatchGroupTable(const QString &leftTableName, const QString &rightTableName,
                                                           const QString &groupTableName,
                                                           PHAssetMediaType assetMediaType)
{
  if (auto created = createGroupTable(groupTableName); !created)
    return created;
  return mergeMatchTables(leftTableName, rightTableName, groupTableName, assetMediaType);
}

RLResult<> KLDuplicateMatchDatabase::mergeMatchTables(const QString &leftTableName, const QString &rightTableName,
                                                      const QString &groupTableName, PHAssetMediaType assetMediaType)
{
  for (const QString &name : {leftTableName, rightTableName, groupTableName})
    if (!KLIsValidDuplicateTableName(name))
      return RLFailure(invalidTableName(name));
  // Either match table unknown to this object means there is nothing to join, so the call returns
  // success.
  if (!hasMatchTable(leftTableName, assetMediaType) || !hasMatchTable(rightTableName, assetMediaType))
    return {};
  const QString left = quoted(KLAssetTableName{leftTableName, assetMediaType}.physicalName());
  const QString right = quoted(KLAssetTableName{rightTableName, assetMediaType}.physicalName());
  // The members as a JSON array and the merged group as the JSON array of both group identifiers: no separator
  // character can occur inside an identifier and split it.
  const QString sql =
      QStringLiteral("SELECT json_group_array(L.objectIdentifier) AS assetIdentifierList, "
                     "json_array(L.duplicateGroupIdentifier, R.duplicateGroupIdentifier) AS duplicateGroupIdentifier "
                     "FROM %1 AS L INNER JOIN %2 AS R ON L.objectIdentifier=R.objectIdentifier "
                     "GROUP BY L.duplicateGroupIdentifier, R.duplicateGroupIdentifier")
          .arg(left, right);
  // The join is read in full before the transaction starts, so no select is still running while
  // rows are inserted.
  return m_state->write([&](State &state) -> RLResult<> {
    RLSqliteDatabase &database = *state.database;
    std::vector<std::pair<QString, QString>> rows;
    {
      auto statement = database.prepareUncached(sql);
      if (!statement)
        return RLFailure(statement.error());
      if (auto done =
              (*statement)->forEachRow([&] { rows.emplace_back((*statement)->text(0), (*statement)->text(1)); });
          !done)
        return done;
    }
    // A merge lands whole or not at all.
    RLSqliteTransaction transaction(database);
    if (auto begun = transaction.begin(); !begun)
      return begun;
    // Each row pairs a left group with a right group. For example, left group A holds {x, y, z},
    // right group B holds {x, y} and right group C holds {z}. The row for A and B has members [x,
    // y] and stores both under the group identifier ["A","B"]; the row for A and C has the single
    // member z and is skipped.
    for (const auto &[list, groupIdentifier] : rows) {
      QList<KLObjectIdentifier> members;
      QStringList texts;
      for (const QJsonValue &value : QJsonDocument::fromJson(list.toUtf8()).array()) {
        const QString text = value.toString();
        // A null identifier in the JSON array reads back as an empty string and is dropped instead
        // of being parsed.
        if (text.isEmpty())
          continue;
        auto identifier = KLDuplicateObjectIdentifierFromText(text);
        if (!identifier)
          return RLFailure(identifier.error());
        members.append(std::move(*identifier));
        texts.append(text);
      }
      // The repeat check only runs inside the debug block and only logs; repeated members are
      // still inserted.
      if (state.logger) {
        state.logger->logDebugBlock([&]() -> std::optional<QString> {
          const QList<KLObjectIdentifier> repeated = repeatedIdentifiers(members);
          if (repeated.isEmpty())
            return std::nullopt;
          return QStringLiteral("Same asset identifier found twice in duplicate group ") + descriptions(repeated);
        });
      }
      // One member left means no duplicate across the two tables, so nothing is inserted for that
      // row.
      if (members.size() < 2)
        continue;
      for (const QString &text : std::as_const(texts))
        if (auto done = insertRow(database, groupTableName, text, groupIdentifier); !done)
          return done;
    }
    return transaction.commit();
  });
}

RLResult<> KLDuplicateMatchDatabase::createMatchGroupTable(const QString &matchTableName, const QString &groupTableName,
                                                           PHAssetMediaType assetMediaType)
{
  // An unknown match table leaves the new group table empty and still returns success.
  if (auto created = createGroupTable(groupTableName); !created)
    return created;
  if (!hasMatchTable(matchTableName, assetMediaType))
    return {};
  return copyMatchTable(matchTableName, groupTableName, assetMediaType);
}

RLResult<> KLDuplicateMatchDatabase::copyMatchTable(const QString &matchTableName, const QString &groupTableName,
                                                    PHAssetMediaType assetMediaType)
{
  for (const QString &name : {matchTableName, groupTableName})
    if (!KLIsValidDuplicateTableName(name))
      return RLFailure(invalidTableName(name));
  // The rows are copied in rowid order, so the group table keeps the match table's order and its
  // group identifiers unchanged.
  const QString sql =
      QStringLiteral("INSERT INTO %1 (objectIdentifier, duplicateGroupIdentifier) SELECT "
                     "objectIdentifier, duplicateGroupIdentifier FROM %2 ORDER BY rowid")
          .arg(quoted(groupTableName), quoted(KLAssetTableName{matchTableName, assetMediaType}.physicalName()));
  return m_state->write([&](State &state) { return state.database->execute(sql); });
}

RLResult<> KLDuplicateMatchDatabase::enumerateDuplicateGroupIdentifiers(const QString &groupTableName,
                                                                        const GroupIdentifierHandler &handler)
{
  if (!KLIsValidDuplicateTableName(groupTableName))
    return RLFailure(invalidTableName(groupTableName));
  // Read first, then handed out without the lock: a handler reads the group's members.
  auto identifiers = m_state->write([&](State &state) -> RLResult<QStringList> {
    auto statement = state.database->prepare(QStringLiteral("SELECT duplicateGroupIdentifier, count(*) AS assetCount "
                                                            "FROM %1 GROUP BY duplicateGroupIdentifier")
                                                 .arg(quoted(groupTableName)));
    if (!statement)
      return RLFailure(statement.error());
    QStringList found;
    auto done = (*statement)->forEachRow([&] {
      // Only groups with at least two rows are handed out; single-row groups are left out.
      if ((*statement)->int64(1) >= 2)
        found.append((*statement)->text(0));
    });
    if (!done)
      return RLFailure(done.error());
    return found;
  });
  if (!identifiers)
    return RLFailure(identifiers.error());
  for (const QString &identifier : std::as_const(*identifiers))
    if (auto handled = handler(identifier); !handled)
      return handled;
  return {};
}

RLResult<std::optional<KLDuplicateMatchGroup>>
KLDuplicateMatchDatabase::findMatchGroup(const QString &groupTableName, const QString &duplicateGroupIdentifier)
{
  if (!KLIsValidDuplicateTableName(groupTableName))
    return RLFailure(invalidTableName(groupTableName));
  return m_state->write([&](State &state) -> RLResult<std::optional<KLDuplicateMatchGroup>> {
    auto statement = state.database->prepare(
        QStringLiteral("SELECT objectIdentifier FROM %1 WHERE duplicateGroupIdentifier=? ORDER BY rowid")
            .arg(quoted(groupTableName)));
    if (!statement)
      return RLFailure(statement.error());
    (*statement)->bind(1, duplicateGroupIdentifier);
    QStringList texts;
    if (auto done = (*statement)->forEachRow([&] { texts.append((*statement)->text(0)); }); !done)
      return RLFailure(done.error());
    // The members come out in insertion order. An unknown identifier and a group of one both give
    // an empty optional, not an error.
    KLDuplicateMatchGroup group{{}, duplicateGroupIdentifier};
    for (const QString &text : std::as_const(texts)) {
      auto identifier = KLDuplicateObjectIdentifierFromText(text);
      if (!identifier)
        return RLFailure(identifier.error());
      group.assetIdentifiers.append(std::move(*identifier));
    }
    if (group.assetIdentifiers.size() < 2)
      return std::optional<KLDuplicateMatchGroup>();
    return std::optional<KLDuplicateMatchGroup>(std::move(group));
  });
}

RLResult<std::optional<QString>>
KLDuplicateMatchDatabase::findDuplicateGroupIdentifier(const KLObjectIdentifier &identifier,
                                                       const QString &groupTableName)
{
  if (!KLIsValidDuplicateTableName(groupTableName))
    return RLFailure(invalidTableName(groupTableName));
  // The lookup compares the escaped stored text, so the identifier goes through the same
  // KLDuplicateObjectIdentifierText as on insert. When the object appears in several groups, only
  // the group of its earliest row is returned.
  return m_state->write([&](State &state) -> RLResult<std::optional<QString>> {
    auto statement = state.database->prepare(
        QStringLiteral("SELECT duplicateGroupIdentifier FROM %1 WHERE objectIdentifier=? ORDER BY rowid LIMIT 1")
            .arg(quoted(groupTableName)));
    if (!statement)
      return RLFailure(statement.error());
    (*statement)->bind(1, KLDuplicateObjectIdentifierText(identifier));
    std::optional<QString> found;
    if (auto done = (*statement)->forEachRow([&] { found = (*statement)->text(0); }); !done)
      return RLFailure(done.error());
    return found;
  });
}

} // namespace velmora
