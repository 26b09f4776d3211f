/*
 * Exercises the SQLite hash cache. KLHashRecord is coded to and from JSON. KLHashDatabase creates
 * its file and folders, keeps a version row of (1, 3), rebuilds or sets aside files it cannot use,
 * and adds, fetches, enumerates and counts records with or without an already held lock.
 * KLHashDatabaseGroup resolves a library identifier to a URL and opens one database per library on
 * first request, and KLHashDatabaseActor writes through a group. KLLibraryHashRecord decodes typed
 * keys from stored bytes. The helpers open their own SQLite connection to read or damage a file
 * behind the database's back.
 */
#include "duplicates/database/KLHashDatabase.h"
#include "duplicates/database/KLHashDatabaseGroup.h"
#include "hashing/values/TWKFeaturePrint.h"
#include "sqlite/RLSqliteDatabase.h"
#include "tests/duplicates/DuplicateDatabaseTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace velmora;

namespace {

// Fills every field with a fixed value so that an equality check after a round trip covers all of
// them. The photo date, 1600000000000 ms, is the one the description test expects as 2020-09-13
// 12:26:40 +0000.
KLHashRecord record(const QString &uuid, qint64 hashType = 1, QByteArray data = QByteArray::fromHex("0102030405060708"))
{
  KLHashRecord r;
  r.uuid = uuid;
  r.hashResourceType = KLHashResourceType::master;
  r.assetMediaType = PHAssetMediaTypeImage;
  r.hashData = std::move(data);
  r.hashType = hashType;
  r.hashDate = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
  r.photoDate = QDateTime::fromMSecsSinceEpoch(1600000000000, Qt::UTC);
  r.filename = QStringLiteral("IMG_0001.JPG");
  r.photoModDate = QDateTime::fromMSecsSinceEpoch(1650000000500, Qt::UTC);
  r.cacheDuration = 0.25;
  r.hashDuration = 0.0125;
  return r;
}

// The rows of a file as SQL sees them, read through a connection of its own.
std::vector<std::pair<qint64, qint64>> versionRows(const QString &path)
{
  // Comes back empty when the file cannot be opened or the query cannot be prepared, so a missing
  // table reads the same as an empty one.
  std::vector<std::pair<qint64, qint64>> rows;
  auto database = RLSqliteDatabase::open(path, RLSqliteDatabase::Mode::ReadWrite);
  if (!database)
    return rows;
  auto statement = (*database)->prepare(QStringLiteral("SELECT primaryKey, versionNumber FROM version"));
  if (statement)
    (void)(*statement)->forEachRow([&] { rows.emplace_back((*statement)->int64(0), (*statement)->int64(1)); });
  return rows;
}

// The fatal assertions return only from this helper, not from the calling test, which carries on
// after a failure.
void executeOn(const QString &path, const QString &sql)
{
  auto database = RLSqliteDatabase::open(path, RLSqliteDatabase::Mode::ReadWrite);
  ASSERT_OK(database);
  ASSERT_OK((*database)->execute(sql));
}

class HashDatabase : public ::testing::Test
{
protected:
  // Two folder levels that do not exist yet, so each open must create them first.
  QString path() const { return m_dir.filePath(QStringLiteral("a/b/Duplicate Hash Cache.db")); }
  QUrl url() const { return QUrl::fromLocalFile(path()); }
  std::shared_ptr<KLHashDatabase> open(std::shared_ptr<RLLogger> logger = nullptr)
  {
    return EXPECT_VALUE(KLHashDatabase::open(url(), std::move(logger)));
  }
  QTemporaryDir m_dir;
};

} // namespace

TEST(KLHashResourceType, RawValues)
{
  // The raw values -1 to 2 map to the four types. 3 and -2 give no type, and the name is only
  // checked when there is one.
  const struct
  {
    qint64 raw;
    std::optional<KLHashResourceType> type;
    const char *name;
  } cases[] = {
      {-1, KLHashResourceType::unknown, "unknown"},
      {0, KLHashResourceType::master, "master"},
      {1, KLHashResourceType::preview, "preview"},
      {2, KLHashResourceType::thumbnail, "thumbnail"},
      {3, std::nullopt, nullptr},
      {-2, std::nullopt, nullptr},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(KLHashResourceTypeFromRawValue(c.raw), c.type) << c.raw;
    if (c.type) {
      EXPECT_EQ(KLHashResourceTypeName(*c.type), QLatin1String(c.name));
    }
  }
}

TEST(KLHashRecord, CodedFormOmitsAbsentDatesAndReadsBackEqual)
{
  // Removing both optional dates leaves 9 of the record's 11 fields in the coded form.
  KLHashRecord undated = record(QStringLiteral("U"));
  undated.photoDate.reset();
  undated.photoModDate.reset();
  const QJsonObject coded = undated.toJson();
  EXPECT_EQ(coded.keys().size(), 9);
  EXPECT_FALSE(coded.contains(QStringLiteral("photoDate")));
  EXPECT_EQ(EXPECT_VALUE(KLHashRecord::fromJson(coded)), undated);
  EXPECT_EQ(EXPECT_VALUE(KLHashRecord::fromJson(record(QStringLiteral("D")).toJson())), record(QStringLiteral("D")));

  QJsonObject missing = coded;
  missing.remove(QStringLiteral("hashType"));
  // A missing required key and a resource type of 7, outside the known raw values, each make
  // decoding fail rather than fall back to a default.
  EXPECT_FALSE(KLHashRecord::fromJson(missing));
  QJsonObject badType = coded;
  badType.insert(QStringLiteral("hashResourceType"), 7);
  EXPECT_FALSE(KLHashRecord::fromJson(badType));
}

TEST_F(HashDatabase, NewFileInMissingFoldersHasBothTablesAndTheVersionRow)
{
  const auto database = open();
  ASSERT_TRUE(database);
  EXPECT_TRUE(QFile::exists(path()));
  EXPECT_EQ(EXPECT_VALUE(database->countHashRecords(1, KLHashResourceType::master)), 0);
  // A fresh file holds the single version row with primaryKey 1 and versionNumber 3, and the
  // record count of 0 shows the records table exists.
  EXPECT_EQ(versionRows(path()), (std::vector<std::pair<qint64, qint64>>{{1, 3}}));
}

TEST_F(HashDatabase, RecordsReadBackEqualAndLookupsMatchTheWholeKey)
{
  const auto database = open();
  ASSERT_TRUE(database);
  KLHashRecord undated = record(QStringLiteral("A"));
  undated.photoDate.reset();
  undated.photoModDate.reset();
  KLHashRecord preview = record(QStringLiteral("B"));
  preview.hashResourceType = KLHashResourceType::preview;
  // Four rows: A master type 1, B master type 1, B preview type 1 and B master type 4. They differ
  // in uuid, resource type or hash type, so none replaces another.
  for (const KLHashRecord &r : {undated, record(QStringLiteral("B")), preview, record(QStringLiteral("B"), 4)})
    ASSERT_OK(database->addHashRecord(r));

  EXPECT_EQ(EXPECT_VALUE(database->fetchHashRecord(QStringLiteral("A"), KLHashResourceType::master, 1)), undated);
  EXPECT_EQ(EXPECT_VALUE(database->fetchHashRecord(QStringLiteral("B"), KLHashResourceType::preview, 1)), preview);
  // A fetch must match uuid, resource type and hash type together; changing any one of them finds
  // nothing.
  EXPECT_EQ(EXPECT_VALUE(database->fetchHashRecord(QStringLiteral("A"), KLHashResourceType::preview, 1)), std::nullopt);
  EXPECT_EQ(EXPECT_VALUE(database->fetchHashRecord(QStringLiteral("A"), KLHashResourceType::master, 4)), std::nullopt);

  QStringList walked;
  ASSERT_OK(database->enumerateHashRecords(1, KLHashResourceType::master, [&](const KLHashRecord &r) -> RLResult<> {
    walked.append(r.uuid);
    return {};
  }));
  // The enumeration order is not asserted, so the names are sorted. Only A and B are master type
  // 1; B's preview row and its type 4 row are skipped.
  walked.sort();
  EXPECT_EQ(walked, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
  // The walk stops at the handler's failure and hands it back.
  int calls = 0;
  const auto stopped =
      database->enumerateHashRecords(1, KLHashResourceType::master, [&](const KLHashRecord &) -> RLResult<> {
        ++calls;
        return RLFailure(RLError::errorWithDescription(QStringLiteral("stop")));
      });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().localizedDescription(), QStringLiteral("stop"));
  EXPECT_EQ(calls, 1);

  // The count is of the whole table, whatever is asked.
  EXPECT_EQ(EXPECT_VALUE(database->countHashRecords(1, KLHashResourceType::master)), 4);
  // All four rows are counted even for hash type 3 and thumbnails.
  EXPECT_EQ(EXPECT_VALUE(database->countHashRecords(3, KLHashResourceType::thumbnail)), 4);
}

TEST_F(HashDatabase, ARecordWrittenAgainReplacesTheStaleRowOfItsKey)
{
  const auto database = open();
  ASSERT_TRUE(database);
  ASSERT_OK(database->addHashRecord(record(QStringLiteral("A"))));
  KLHashRecord fresh = record(QStringLiteral("A"), 1, QByteArray::fromHex("ffffffffffffffff"));
  fresh.photoModDate = fresh.photoModDate->addSecs(60);
  // Same uuid, resource type and hash type as the first write, so this row replaces it, and the
  // count stays 1.
  ASSERT_OK(database->addHashRecord(fresh));
  EXPECT_EQ(EXPECT_VALUE(database->fetchHashRecord(QStringLiteral("A"), KLHashResourceType::master, 1)), fresh);
  EXPECT_EQ(EXPECT_VALUE(database->countHashRecords(1, KLHashResourceType::master)), 1);
}

TEST_F(HashDatabase, AHolderOfTheLockLooksUpAndWritesWithoutTakingItAgain)
{
  const auto database = open();
  ASSERT_TRUE(database);
  // The lease lives to the end of the test, so all three locked calls below run while it is held.
  auto lease = database->lock();
  ASSERT_OK(database->addHashRecordLocked(lease, record(QStringLiteral("A"))));
  EXPECT_TRUE(EXPECT_VALUE(database->fetchHashRecordLocked(lease, QStringLiteral("A"), KLHashResourceType::master, 1)));
  int seen = 0;
  EXPECT_OK(database->enumerateHashRecordsLocked(lease, 1, KLHashResourceType::master, [&](const KLHashRecord &) {
    ++seen;
    return RLResult<>();
  }));
  EXPECT_EQ(seen, 1);
}

TEST_F(HashDatabase, AFileOfAnotherVersionIsMadeAgainEmpty)
{
  ASSERT_TRUE(open());
  {
    const auto database = open();
    ASSERT_OK(database->addHashRecord(record(QStringLiteral("A"))));
  }
  // Changes the stored version behind the database's back so that the next open sees a mismatch.
  executeOn(path(), QStringLiteral("UPDATE version SET versionNumber = 2"));

  auto [logger, lines] = test::capturingLogger();
  const auto database = open(logger);
  ASSERT_TRUE(database);
  // The mismatched file is rebuilt: the record written earlier is gone, and the version row is
  // back at 3.
  EXPECT_EQ(EXPECT_VALUE(database->countHashRecords(1, KLHashResourceType::master)), 0);
  EXPECT_EQ(versionRows(path()), (std::vector<std::pair<qint64, qint64>>{{1, 3}}));
  // The four log lines must come in this order; each is checked only by its prefix.
  const QStringList expected = {
      QStringLiteral("Opening hash database at "), QStringLiteral("Hash database version doesn't match (database 2"),
      QStringLiteral("Creating new hash database at "), QStringLiteral("Initializing hash database at ")};
  const QStringList written = lines->lines();
  ASSERT_EQ(written.size(), expected.size()) << written.join(QLatin1Char('\n')).toStdString();
  for (qsizetype i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(written[i].startsWith(expected[i])) << written[i].toStdString();
  // The second line is checked in full: the file's version 2 against the current version 3.
  EXPECT_EQ(written[1], QStringLiteral("Hash database version doesn't match (database 2, current 3"));
}

TEST_F(HashDatabase, AFileWithAnEmptyVersionTableIsUsedAsItIs)
{
  {
    const auto database = open();
    ASSERT_OK(database->addHashRecord(record(QStringLiteral("A"))));
  }
  // With no version row at all, the open keeps the existing data and does not write a version row
  // back.
  executeOn(path(), QStringLiteral("DELETE FROM version"));
  const auto database = open();
  ASSERT_TRUE(database);
  EXPECT_TRUE(EXPECT_VALUE(database->fetchHashRecord(QStringLiteral("A"), KLHashResourceType::master, 1)));
  EXPECT_TRUE(versionRows(path()).empty());
}

TEST_F(HashDatabase, AMissingRecordsTableIsMadeAgainOnOpen)
{
  ASSERT_TRUE(open());
  // A missing records table is recreated in place, without setting the file aside as broken.
  executeOn(path(), QStringLiteral("DROP TABLE hash_records"));
  const auto database = open();
  ASSERT_TRUE(database);
  EXPECT_OK(database->addHashRecord(record(QStringLiteral("A"))));
  EXPECT_FALSE(QFile::exists(path() + QStringLiteral(".broken")));
}

TEST_F(HashDatabase, ABrokenFileIsSetAsideAndMadeAgain)
{
  const struct
  {
    const char *what;
    std::function<void(const QString &)> damage;
  } cases[] = {
      {"not a database", [](const QString &p) { EXPECT_TRUE(test::writeFileBytes(p, QByteArray(4096, 'x'))); }},
      {"no version table", [](const QString &p) { executeOn(p, QStringLiteral("DROP TABLE version")); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the whole folder starts each case from nothing, so a ".broken" file left by the
    // previous case cannot satisfy the check.
    QDir(QFileInfo(path()).absolutePath()).removeRecursively();
    ASSERT_TRUE(open());
    c.damage(path());
    auto [logger, lines] = test::capturingLogger();
    const auto database = open(logger);
    ASSERT_TRUE(database);
    EXPECT_TRUE(QFile::exists(path() + QStringLiteral(".broken")));
    EXPECT_OK(database->addHashRecord(record(QStringLiteral("A"))));
    // After the file is set aside, the new file is usable and has the fresh version row, and
    // exactly one log line reports the broken cache.
    EXPECT_EQ(versionRows(path()), (std::vector<std::pair<qint64, qint64>>{{1, 3}}));
    EXPECT_EQ(lines->linesStartingWith(QStringLiteral("The hash cache at ")).size(), 1);
  }
}

TEST_F(HashDatabase, AFolderThatCannotBeMadeFailsTheOpen)
{
  // A plain file named "a" stands where the first folder must go, so creating the folders fails
  // and so does the open.
  ASSERT_TRUE(test::writeFileBytes(m_dir.filePath(QStringLiteral("a")), "a file where a folder belongs"));
  EXPECT_FALSE(KLHashDatabase::open(url(), nullptr));
}

TEST(KLHashDatabaseGroup, OneDatabasePerLibraryOpenedOnFirstRequest)
{
  QTemporaryDir dir;
  int resolved = 0;
  // Counts resolver calls, to show that a library is resolved only when its database is first
  // opened.
  auto group = std::make_shared<KLHashDatabaseGroup>([&](const QString &library) -> std::optional<QUrl> {
    ++resolved;
    return QUrl::fromLocalFile(dir.filePath(library + QStringLiteral("/Duplicate Hash Cache.db")));
  });
  auto [earlyLogger, earlyLines] = test::capturingLogger();
  group->updateLogger(earlyLogger);
  const auto first = EXPECT_VALUE(group->databaseForLibraryIdentifier(QStringLiteral("L1")));
  auto [lateLogger, lateLines] = test::capturingLogger();
  // Swapped between the two opens: each database keeps the logger the group had when it was
  // opened, and a cached database keeps its original logger.
  group->updateLogger(lateLogger);
  const auto again = EXPECT_VALUE(group->databaseForLibraryIdentifier(QStringLiteral("L1")));
  const auto second = EXPECT_VALUE(group->databaseForLibraryIdentifier(QStringLiteral("L2")));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, second);
  // L1 is requested twice but resolved once, and L2 once, for a total of 2.
  EXPECT_EQ(resolved, 2);
  EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("L2/Duplicate Hash Cache.db"))));
  EXPECT_EQ(first->logger(), earlyLogger);
  EXPECT_EQ(second->logger(), lateLogger);
  EXPECT_EQ(earlyLines->linesStartingWith(QStringLiteral("Creating hash database for library L1 at file://")).size(),
            1);

  const qint64 count =
      EXPECT_VALUE(group->withDatabaseForLibraryIdentifier(QStringLiteral("L2"), [](KLHashDatabase &database) {
        return database.countHashRecords(1, KLHashResourceType::master);
      }));
  EXPECT_EQ(count, 0);
}

TEST(KLHashDatabaseGroup, AFailedOpenLeavesNoEntrySoTheNextRequestTriesAgain)
{
  QTemporaryDir dir;
  const QString blocker = dir.filePath(QStringLiteral("L"));
  ASSERT_TRUE(test::writeFileBytes(blocker, "a file where the folder belongs"));
  KLHashDatabaseGroup group([&](const QString &library) -> std::optional<QUrl> {
    return QUrl::fromLocalFile(dir.filePath(library + QStringLiteral("/Duplicate Hash Cache.db")));
  });
  // The file at "L" blocks the folder, so this open fails, and the group keeps no entry for the
  // library.
  EXPECT_FALSE(group.databaseForLibraryIdentifier(QStringLiteral("L")));
  // A separate group whose resolver gives no URL, so the actor's write fails for lack of a
  // database.
  KLHashDatabaseActor actor(std::make_shared<KLHashDatabaseGroup>([&](const QString &) { return std::nullopt; }));
  EXPECT_FALSE(actor.addHashRecord(record(QStringLiteral("A")), QStringLiteral("L")));
  ASSERT_TRUE(QFile::remove(blocker));
  // Once the blocker is removed, the same group tries again and succeeds.
  EXPECT_TRUE(EXPECT_VALUE(group.databaseForLibraryIdentifier(QStringLiteral("L"))));
}

TEST(KLHashDatabaseGroup, ABatchReadAnswersInTheAssetsOrderAcrossLibrariesAndLeavesUnreadableOnesToTheCaller)
{
  QTemporaryDir dir;
  // Library "X" cannot have a cache: a file stands where its folder belongs.
  ASSERT_TRUE(test::writeFileBytes(dir.filePath(QStringLiteral("X")), "not a folder"));
  KLHashDatabaseGroup group([&](const QString &library) -> std::optional<QUrl> {
    return QUrl::fromLocalFile(dir.filePath(library + QStringLiteral("/Duplicate Hash Cache.db")));
  });
  const auto l1 = EXPECT_VALUE(group.databaseForLibraryIdentifier(QStringLiteral("L1")));
  const auto l2 = EXPECT_VALUE(group.databaseForLibraryIdentifier(QStringLiteral("L2")));
  ASSERT_TRUE(l1 && l2);
  KLHashRecord b = record(QStringLiteral("B"));
  b.hashData = QByteArray::fromHex("0b");
  ASSERT_OK(l1->addHashRecord(record(QStringLiteral("A"))));
  ASSERT_OK(l1->addHashRecord(b));
  ASSERT_OK(l1->addHashRecord(record(QStringLiteral("C"), 2))); // another hash type: not this lookup's
  ASSERT_OK(l2->addHashRecord(record(QStringLiteral("A"))));

  const std::vector<KLObjectIdentifier> identifiers{
      {QStringLiteral("B"), QStringLiteral("L1")}, {QStringLiteral("A"), QStringLiteral("L2")},
      {QStringLiteral("Z"), QStringLiteral("X")},  {QStringLiteral("C"), QStringLiteral("L1")},
      {QStringLiteral("A"), QStringLiteral("L1")}, {QStringLiteral("D"), QStringLiteral("L2")}};
  // One answer per identifier, in the identifiers' order. An empty outer optional means the
  // library's cache could not be opened; an empty inner one means the lookup ran and found
  // nothing.
  const auto found = group.fetchHashRecords(identifiers, KLHashResourceType::master, 1);
  ASSERT_EQ(found.size(), identifiers.size());
  ASSERT_TRUE(found[0] && *found[0]);
  EXPECT_EQ(**found[0], b);
  ASSERT_TRUE(found[1] && *found[1]);
  EXPECT_EQ(**found[1], record(QStringLiteral("A")));
  EXPECT_FALSE(found[2]) << "a library whose cache cannot be opened is left for the asset's own lookup";
  ASSERT_TRUE(found[3]);
  // C exists in L1 only with hash type 2, so a type 1 lookup finds nothing, and D was never
  // written to L2.
  EXPECT_FALSE(*found[3]);
  ASSERT_TRUE(found[4] && *found[4]);
  EXPECT_EQ((*found[4])->uuid, QStringLiteral("A"));
  ASSERT_TRUE(found[5]);
  EXPECT_FALSE(*found[5]);
  EXPECT_TRUE(group.fetchHashRecords({}, KLHashResourceType::master, 1).empty());
}

TEST(KLHashDatabaseActor, WritesReplaceRowsThroughTheGroupsDatabase)
{
  QTemporaryDir dir;
  // Every library resolves to the same file, c.db.
  auto group = std::make_shared<KLHashDatabaseGroup>([&](const QString &) -> std::optional<QUrl> {
    return QUrl::fromLocalFile(dir.filePath(QStringLiteral("c.db")));
  });
  KLHashDatabaseActor actor(group);
  ASSERT_OK(actor.addHashRecord(record(QStringLiteral("A")), QStringLiteral("L")));
  // Same key as the first write, so the stored data becomes 00.
  ASSERT_OK(actor.addHashRecord(record(QStringLiteral("A"), 1, QByteArray::fromHex("00")), QStringLiteral("L")));
  const auto database = EXPECT_VALUE(group->databaseForLibraryIdentifier(QStringLiteral("L")));
  const auto stored = EXPECT_VALUE(database->fetchHashRecord(QStringLiteral("A"), KLHashResourceType::master, 1));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->hashData, QByteArray::fromHex("00"));
}

TEST(KLLibraryHashRecord, DecodesItsKeyAndDescribesItself)
{
  KLHashRecord r = record(QStringLiteral("U"), 1, QByteArray::fromHex("010203"));
  r.photoDate.reset();
  const auto made = KLLibraryHashRecord<quint64>::make(QStringLiteral("L"), r);
  ASSERT_OK(made);
  const auto &decoded = *made;
  // The stored bytes 01 02 03 are read least significant first: 0x030201 = 197121.
  EXPECT_EQ(decoded.key(), 197121u);
  EXPECT_EQ(decoded.assetIdentifier(), KLObjectIdentifier(QStringLiteral("U"), QStringLiteral("L")));
  // With no photo date the description ends in "date null"; the dated record below gives the UTC
  // date.
  EXPECT_EQ(decoded.recordDescription(),
            QStringLiteral("\u201CIMG_0001.JPG\u201D: assetIdentifier %1, date null")
                .arg(KLObjectIdentifier(QStringLiteral("U"), QStringLiteral("L")).description()));
  const QJsonObject coded = decoded.toJson();
  EXPECT_EQ(coded.value(QStringLiteral("libraryIdentifier")).toString(), QStringLiteral("L"));
  // The key is coded as a decimal string rather than a JSON number.
  EXPECT_EQ(coded.value(QStringLiteral("key")).toString(), QStringLiteral("197121"));
  EXPECT_EQ(coded.value(QStringLiteral("hashRecord")).toObject(), r.toJson());

  const auto dated = KLLibraryHashRecord<quint64>::make(QStringLiteral("L"), record(QStringLiteral("U")));
  ASSERT_OK(dated);
  EXPECT_TRUE(dated->recordDescription().endsWith(QStringLiteral(", date 2020-09-13 12:26:40 +0000")))
      << dated->recordDescription().toStdString();

  // Raw digests have no distance; the failure is handed back, not thrown.
  EXPECT_FALSE(KLLibraryHashRecord<QByteArray>::distance(QByteArray("a"), QByteArray("b")));
  // 0b1011 XOR 0b0001 is 0b1010, two set bits, so the distance is 2.
  EXPECT_EQ(EXPECT_VALUE(KLLibraryHashRecord<quint64>::distance(0b1011, 0b0001)), 2);
}

TEST(KLLibraryHashRecord, AnUnreadableCachedRecordCountsAsStaleInsteadOfFailing)
{
  auto [logger, lines] = test::capturingLogger();
  KLHashRecord unreadable = record(QStringLiteral("U"), 3, QByteArray("not an archive of a feature print"));
  EXPECT_FALSE(KLLibraryHashRecord<TWKFeaturePrintObservation>::make(QStringLiteral("L"), unreadable));
  // Bytes that cannot be decoded make the usable record empty and log one line about the cached
  // record. A missing record gives an empty result without failing, and a readable 64-bit record
  // is usable.
  EXPECT_FALSE(KLUsableLibraryHashRecord<TWKFeaturePrintObservation>(QStringLiteral("L"), unreadable, logger.get()));
  EXPECT_EQ(lines->linesStartingWith(QStringLiteral("Cached hash record of \u201CIMG_0001.JPG\u201D")).size(), 1);
  EXPECT_FALSE(KLUsableLibraryHashRecord<quint64>(QStringLiteral("L"), std::nullopt, logger.get()));
  EXPECT_TRUE(KLUsableLibraryHashRecord<quint64>(QStringLiteral("L"), record(QStringLiteral("U")), logger.get()));
}
