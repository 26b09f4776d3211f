/*
 * Exercises the database that stores duplicate matches, and the tracker that feeds it. A row pairs
 * an object identifier with a group name and goes into a match table, which is made in both an
 * image and a video form. Group tables are built either from one match table or from two, where
 * assets are kept together only if they share a group in both. Only groups of two or more are
 * listed. The tracker writes each group of hash records as one all-or-nothing write, keeps each
 * asset in the first group it was recorded in, and builds the progress text. The fixture gives
 * every test a fresh database in its own temporary folder.
 */
#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/database/KLDuplicateMatchTracker.h"
#include "librarystore/objects/KLAsset.h"
#include "tests/duplicates/DuplicateDatabaseTestSupport.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

using namespace velmora;

namespace {

// Every identifier is in library "L" unless another is given, which matches the fake store and the
// hash records below.
KLObjectIdentifier id(const char *uuid, const char *library = "L")
{
  return KLObjectIdentifier(QString::fromUtf8(uuid), QString::fromUtf8(library));
}

// Each test starts with an empty database created in a new temporary folder.
class MatchDatabase : public ::testing::Test
{
protected:
  void SetUp() override
  {
    auto created = KLDuplicateMatchDatabase::createInFolder(m_dir.path());
    ASSERT_OK(created);
    m_database = *created;
  }

  // Rows go in one at a time; an ASSERT here ends only this helper, so the failure is reported
  // without stopping the calling test.
  void addAll(const QString &table, const std::vector<std::pair<KLObjectIdentifier, const char *>> &rows,
              PHAssetMediaType type = PHAssetMediaTypeImage)
  {
    for (const auto &[identifier, group] : rows)
      ASSERT_OK(m_database->add(KLDuplicateMatch(identifier, QString::fromUtf8(group)), table, type));
  }

  // Lists the identifiers in one physical table, in the order the database enumerates them.
  QList<KLObjectIdentifier> identifiersOf(const QString &table, PHAssetMediaType type = PHAssetMediaTypeImage)
  {
    QList<KLObjectIdentifier> found;
    EXPECT_OK(m_database->enumerateMatches(KLAssetTableName{table, type}, [&](const KLDuplicateMatch &match) {
      found.append(match.objectIdentifier());
      return RLResult<>();
    }));
    return found;
  }

  // group identifier → sorted members, for the groups of two or more.
  QMap<QString, QList<KLObjectIdentifier>> groups(const QString &groupTable)
  {
    QMap<QString, QList<KLObjectIdentifier>> found;
    // The handler's failure would end the enumeration, so a lookup error is passed back through it
    // rather than ignored.
    EXPECT_OK(m_database->enumerateDuplicateGroupIdentifiers(groupTable, [&](const QString &group) -> RLResult<> {
      auto members = m_database->findMatchGroup(groupTable, group);
      if (!members)
        return RLFailure(members.error());
      // Every identifier the enumeration lists should name a group that can also be found.
      EXPECT_TRUE(members->has_value());
      if (*members) {
        // Sorted so that the comparisons do not depend on the order of the rows.
        QList<KLObjectIdentifier> sorted = (*members)->assetIdentifiers;
        std::sort(sorted.begin(), sorted.end());
        found.insert(group, sorted);
      }
      return {};
    }));
    return found;
  }

  // Declared before m_database, so it is destroyed after it: the database is released before its
  // folder is removed.
  QTemporaryDir m_dir;
  std::shared_ptr<KLDuplicateMatchDatabase> m_database;
};

} // namespace

TEST(KLDuplicateMatch, CodedFormIsTheSerializedIdentifierAndTheGroup)
{
  const KLDuplicateMatch match(id("A", "B"), QStringLiteral("G"));
  const QJsonObject coded = match.toJson();
  // The coded form is the uuid, a colon, then the library.
  EXPECT_EQ(coded.value(QStringLiteral("objectIdentifier")).toString(), QStringLiteral("A:B"));
  EXPECT_EQ(coded.value(QStringLiteral("duplicateGroupIdentifier")).toString(), QStringLiteral("G"));
  EXPECT_EQ(KLDuplicateMatch::fromJson(coded), RLResult<KLDuplicateMatch>(match));

  // Identifiers holding the separators still read back whole.
  const KLDuplicateMatch awkward(id("u:1|x%3A", "lib|2:y"), QStringLiteral("G"));
  EXPECT_EQ(KLDuplicateMatch::fromJson(awkward.toJson()), RLResult<KLDuplicateMatch>(awkward));

  // Rejected forms are: no separator, an empty side, two separators, and a stray percent sequence.
  // Each error names the text that was rejected.
  for (const char *text : {"AB", "A:", ":B", "A:B:C", "A%zz:B"}) {
    QJsonObject bad = coded;
    bad.insert(QStringLiteral("objectIdentifier"), QString::fromUtf8(text));
    const auto decoded = KLDuplicateMatch::fromJson(bad);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().localizedDescription(),
              QStringLiteral("Invalid serialized object identifier ") + QString::fromUtf8(text));
  }
}

TEST(KLAssetTableName, PhysicalNamesHaveFixedSuffixesAndOnlyPlainNamesAreTaken)
{
  // The media type picks a fixed suffix for the physical table name.
  EXPECT_EQ((KLAssetTableName{QStringLiteral("hash_groups"), PHAssetMediaTypeImage}.physicalName()),
            QStringLiteral("hash_groups_image"));
  EXPECT_EQ((KLAssetTableName{QStringLiteral("hash_groups"), PHAssetMediaTypeVideo}.physicalName()),
            QStringLiteral("hash_groups_video"));
  // A name may start with a letter or an underscore, and digits may follow.
  for (const char *name : {"metadata_groups", "_x", "a1"})
    EXPECT_TRUE(KLIsValidDuplicateTableName(QString::fromUtf8(name))) << name;
  // A leading digit, a space, quote characters, an empty name and a non-ASCII letter are all
  // refused.
  for (const char *name : {"", "1a", "hash groups", "x\"; DROP TABLE y; --", "Fotos_\u00e9"})
    EXPECT_FALSE(KLIsValidDuplicateTableName(QString::fromUtf8(name))) << name;
}

TEST_F(MatchDatabase, MatchTablesAreMadeOncePerMediaTypeAndWritesNeedThem)
{
  // There is no table yet, so the write fails.
  EXPECT_FALSE(m_database->add(KLDuplicateMatch(id("A"), QStringLiteral("g")), QStringLiteral("hash_groups"),
                               PHAssetMediaTypeImage));
  // One call makes both the image and the video table of that name, as matchTableNames shows.
  ASSERT_OK(m_database->createMatchTable(QStringLiteral("hash_groups")));
  addAll(QStringLiteral("hash_groups"), {{id("A"), "g"}});
  // Creating the table again succeeds and keeps the row already added.
  ASSERT_OK(m_database->createMatchTable(QStringLiteral("hash_groups")));
  EXPECT_EQ(m_database->matchTableNames(),
            (QSet<KLAssetTableName>{{QStringLiteral("hash_groups"), PHAssetMediaTypeImage},
                                    {QStringLiteral("hash_groups"), PHAssetMediaTypeVideo}}));
  EXPECT_EQ(identifiersOf(QStringLiteral("hash_groups")), QList<KLObjectIdentifier>{id("A")});
  // An invalid name is refused before any table is made.
  EXPECT_FALSE(m_database->createMatchTable(QStringLiteral("hash groups")));
}

TEST_F(MatchDatabase, AGroupIsWrittenWholeOrNotAtAll)
{
  // Each entry in a group carries its own media type, and the row goes to the table of that type.
  ASSERT_OK(m_database->createMatchTable(QStringLiteral("hash_groups")));
  ASSERT_OK(m_database->addGroup({{KLDuplicateMatch(id("A"), QStringLiteral("g1")), PHAssetMediaTypeImage},
                                  {KLDuplicateMatch(id("V"), QStringLiteral("g1")), PHAssetMediaTypeVideo}},
                                 QStringLiteral("hash_groups")));
  EXPECT_EQ(identifiersOf(QStringLiteral("hash_groups")), QList<KLObjectIdentifier>{id("A")});
  EXPECT_EQ(identifiersOf(QStringLiteral("hash_groups"), PHAssetMediaTypeVideo), QList<KLObjectIdentifier>{id("V")});

  // The audio table does not exist, so the second row fails and the first is rolled back.
  EXPECT_FALSE(m_database->addGroup({{KLDuplicateMatch(id("B"), QStringLiteral("g2")), PHAssetMediaTypeImage},
                                     {KLDuplicateMatch(id("C"), QStringLiteral("g2")), PHAssetMediaTypeAudio}},
                                    QStringLiteral("hash_groups")));
  // Neither B nor C remains.
  EXPECT_EQ(identifiersOf(QStringLiteral("hash_groups")), QList<KLObjectIdentifier>{id("A")});
}

TEST_F(MatchDatabase, MergedGroupsHoldWhatSharesAGroupInBothTables)
{
  // Worked case for the merge. Metadata groups are m1 = {a, b, C, D} and m2 = {E}; hash groups are
  // h1 = {a, b, E} and h2 = {C}. Only a and b share a group in both tables. C splits off by hash,
  // E by metadata, and D has no hash row. So the merge gives exactly one group.
  ASSERT_OK(m_database->createMatchTable(QStringLiteral("metadata_groups")));
  ASSERT_OK(m_database->createMatchTable(QStringLiteral("hash_groups")));
  // Library identifiers with the separators the stored forms use.
  const KLObjectIdentifier a = id("A", "lib:1|x"), b = id("B", "lib:1|x");
  addAll(QStringLiteral("metadata_groups"), {{a, "m1"}, {b, "m1"}, {id("C"), "m1"}, {id("D"), "m1"}, {id("E"), "m2"}});
  addAll(QStringLiteral("hash_groups"), {{a, "h1"}, {b, "h1"}, {id("C"), "h2"}, {id("E"), "h1"}});

  auto [logger, lines] = test::capturingLogger();
  m_database->setLogger(logger);
  ASSERT_OK(m_database->createMatchGroupTable(QStringLiteral("metadata_groups"), QStringLiteral("hash_groups"),
                                              QStringLiteral("duplicate_match_groups"), PHAssetMediaTypeImage));
  const auto merged = groups(QStringLiteral("duplicate_match_groups"));
  ASSERT_EQ(merged.size(), 1);
  EXPECT_EQ(merged.first(), (QList<KLObjectIdentifier>{a, b}));
  // The merged group's name is what findDuplicateGroupIdentifier gives for a member.
  EXPECT_EQ(EXPECT_VALUE(m_database->findDuplicateGroupIdentifier(a, QStringLiteral("duplicate_match_groups"))),
            merged.firstKey());
  for (const KLObjectIdentifier &alone : {id("C"), id("D"), id("E")})
    EXPECT_EQ(EXPECT_VALUE(m_database->findDuplicateGroupIdentifier(alone, QStringLiteral("duplicate_match_groups"))),
              std::nullopt);
  // Nothing was listed twice, so no duplicate-member line was logged.
  EXPECT_TRUE(lines->linesStartingWith(QStringLiteral("Same asset identifier")).isEmpty());

  // A row listed twice in one table repeats its member, and the debug line names it.
  addAll(QStringLiteral("hash_groups"), {{id("X"), "h9"}, {id("Y"), "h9"}}, PHAssetMediaTypeVideo);
  // X is in m9 twice, so it joins with itself as well as with Y.
  addAll(QStringLiteral("metadata_groups"), {{id("X"), "m9"}, {id("X"), "m9"}, {id("Y"), "m9"}}, PHAssetMediaTypeVideo);
  // The video merge adds its group to the group table already made for images: {a, b} plus {X, Y}
  // gives two.
  ASSERT_OK(m_database->mergeMatchTables(QStringLiteral("metadata_groups"), QStringLiteral("hash_groups"),
                                         QStringLiteral("duplicate_match_groups"), PHAssetMediaTypeVideo));
  EXPECT_EQ(groups(QStringLiteral("duplicate_match_groups")).size(), 2);
  // Exactly one such line, naming X, and the group still counts once.
  EXPECT_EQ(lines->linesStartingWith(QStringLiteral("Same asset identifier found twice in duplicate group [")),
            QStringList{QStringLiteral("Same asset identifier found twice in duplicate group [") +
                        id("X").description() + QLatin1Char(']')});
}

TEST_F(MatchDatabase, MissingMatchTablesLeaveTheGroupTableEmpty)
{
  ASSERT_OK(m_database->createMatchTable(QStringLiteral("metadata_groups")));
  addAll(QStringLiteral("metadata_groups"), {{id("A"), "m1"}, {id("B"), "m1"}});
  // hash_groups was never created, so the merge succeeds but finds no groups.
  ASSERT_OK(m_database->createMatchGroupTable(QStringLiteral("metadata_groups"), QStringLiteral("hash_groups"),
                                              QStringLiteral("duplicate_match_groups"), PHAssetMediaTypeImage));
  // The single-table form with a missing table also succeeds. It writes to the same group table
  // name, which stays a single table.
  ASSERT_OK(m_database->createMatchGroupTable(QStringLiteral("hash_groups"), QStringLiteral("duplicate_match_groups"),
                                              PHAssetMediaTypeImage));
  EXPECT_EQ(m_database->groupTableNames(), QSet<QString>{QStringLiteral("duplicate_match_groups")});
  EXPECT_TRUE(groups(QStringLiteral("duplicate_match_groups")).isEmpty());
}

TEST_F(MatchDatabase, ACopiedTableListsOnlyGroupsOfTwoOrMore)
{
  ASSERT_OK(m_database->createMatchTable(QStringLiteral("hash_groups")));
  // g1 has two members; g2 has only C.
  addAll(QStringLiteral("hash_groups"), {{id("A"), "g1"}, {id("B"), "g1"}, {id("C"), "g2"}});
  ASSERT_OK(m_database->createMatchGroupTable(QStringLiteral("hash_groups"), QStringLiteral("duplicate_match_groups"),
                                              PHAssetMediaTypeImage));
  EXPECT_EQ(groups(QStringLiteral("duplicate_match_groups")),
            (QMap<QString, QList<KLObjectIdentifier>>{{QStringLiteral("g1"), {id("A"), id("B")}}}));
  // A single-member group is not listed and cannot be found as a group.
  EXPECT_EQ(EXPECT_VALUE(m_database->findMatchGroup(QStringLiteral("duplicate_match_groups"), QStringLiteral("g2"))),
            std::nullopt);
  // C's row is still there, so its group name can still be looked up.
  EXPECT_EQ(EXPECT_VALUE(m_database->findDuplicateGroupIdentifier(id("C"), QStringLiteral("duplicate_match_groups"))),
            QStringLiteral("g2"));

  // The handler's failure ends the listing and is handed back.
  const auto stopped =
      m_database->enumerateDuplicateGroupIdentifiers(QStringLiteral("duplicate_match_groups"), [](const QString &) {
        return RLResult<>(RLFailure(RLError::errorWithDescription(QStringLiteral("stop"))));
      });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().localizedDescription(), QStringLiteral("stop"));
}

TEST_F(MatchDatabase, LentOutTablesHandOutEveryRowInOrder)
{
  const KLLibraryStoreGroup noStores;
  // A table that was never created reads as empty, with no error, through both the collection and
  // the enumerator.
  const auto missing =
      m_database->assetIdentifierCollection(QStringLiteral("hash_groups"), noStores, PHAssetMediaTypeImage);
  EXPECT_EQ(missing->count(), 0);
  EXPECT_FALSE(missing->makeIterator()->next());
  EXPECT_EQ(m_database->assetEnumerator(QStringLiteral("hash_groups"), noStores, PHAssetMediaTypeImage)->assetCount(),
            0);

  ASSERT_OK(m_database->createMatchTable(QStringLiteral("hash_groups")));
  // More rows than one page, and one object listed twice.
  std::vector<KLDuplicateMatchEntry> entries;
  // 2500 rows for "0" to "2499", then a second row for "0" in another group, all in one write.
  for (int i = 0; i < 2500; ++i)
    entries.push_back(
        {KLDuplicateMatch(id(QByteArray::number(i).constData()), QStringLiteral("g")), PHAssetMediaTypeImage});
  entries.push_back({KLDuplicateMatch(id("0"), QStringLiteral("h")), PHAssetMediaTypeImage});
  ASSERT_OK(m_database->addGroup(entries, QStringLiteral("hash_groups")));

  const auto collection =
      m_database->assetIdentifierCollection(QStringLiteral("hash_groups"), noStores, PHAssetMediaTypeImage);
  // The count is of rows, not distinct objects, so the repeated "0" counts twice.
  EXPECT_EQ(collection->count(), 2501);
  QList<KLObjectIdentifier> iterated;
  const auto iterator = collection->makeIterator();
  while (const auto next = iterator->next())
    iterated.append(*next);
  ASSERT_EQ(iterated.size(), 2501);
  // Rows come back in insertion order across page boundaries: index 1234 is "1234", and the last
  // is the second "0".
  EXPECT_EQ(iterated[1234], id("1234"));
  EXPECT_EQ(iterated.last(), id("0"));

  const auto enumerator = m_database->assetEnumerator(QStringLiteral("hash_groups"), noStores, PHAssetMediaTypeImage);
  EXPECT_EQ(enumerator->assetCount(), 2501);
  QList<KLObjectIdentifier> enumerated;
  ASSERT_OK(enumerator->enumerateAssetIdentifiers([&](const KLObjectIdentifier &identifier) {
    enumerated.append(identifier);
    return RLResult<>();
  }));
  // The enumerator hands out the same rows in the same order as the iterator.
  EXPECT_EQ(enumerated, iterated);

  // With no library stores, the first identifier, "0", cannot be resolved to an asset. The
  // enumeration stops with an error naming it.
  const auto unfound = enumerator->enumerateAssets([](const KLAssetPtr &) { return RLResult<>(); });
  ASSERT_FALSE(unfound);
  EXPECT_EQ(unfound.error().localizedDescription(),
            QStringLiteral("Could not find asset while enumerating duplicate matches: ") + id("0").description());
}

TEST(KLDuplicateMatchDatabaseFiles, CleanUpRemovesOnlyStoresNobodyHolds)
{
  QTemporaryDir dir;
  // A store file with its journal that no process holds a lock on.
  const QString stale = dir.filePath(QStringLiteral("11111111-2222-3333-4444-555555555555.db"));
  ASSERT_TRUE(test::writeFileBytes(stale, "left behind"));
  ASSERT_TRUE(test::writeFileBytes(stale + QStringLiteral("-journal"), "left behind"));
  // Another process's live store: held with a shared lock, as every open match database holds its file.
  const QString foreign = dir.filePath(QStringLiteral("AAAAAAAA-2222-3333-4444-555555555555.db"));
  ASSERT_TRUE(test::writeFileBytes(foreign, "in use"));
  // Opened read-only only to hold the shared lock; resetting the descriptor later releases it.
  RLFileDescriptor foreignHold(::open(QFile::encodeName(foreign).constData(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(foreignHold.get(), LOCK_SH), 0);

  // Creating a database clears unheld stores from the folder first: the stale file and its journal
  // go, and the locked file stays.
  auto first = EXPECT_VALUE(KLDuplicateMatchDatabase::createInFolder(dir.path()));
  ASSERT_TRUE(first);
  EXPECT_FALSE(QFile::exists(stale));
  EXPECT_FALSE(QFile::exists(stale + QStringLiteral("-journal")));
  EXPECT_TRUE(QFile::exists(foreign));
  EXPECT_TRUE(QFile::exists(first->path()));
  // New store files are named by an upper-case UUID with a .db extension.
  EXPECT_TRUE(QFileInfo(first->path())
                  .fileName()
                  .contains(QRegularExpression(
                      QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.db$"))));

  // A later run's clean-up keeps the open store and removes it once nobody holds it.
  KLDuplicateMatchDatabase::removeUnusedStores(dir.path());
  // The open database still holds its own file, so clean-up keeps it.
  EXPECT_TRUE(QFile::exists(first->path()));
  // The database still works after another clean-up has run over its folder.
  ASSERT_OK(first->createMatchTable(QStringLiteral("hash_groups")));
  // Saved before reset, since first is gone afterwards.
  const QString firstPath = first->path();
  // Dropping the last reference lets the next clean-up treat its file as unused.
  first.reset();
  foreignHold = RLFileDescriptor();
  KLDuplicateMatchDatabase::removeUnusedStores(dir.path());
  EXPECT_FALSE(QFile::exists(firstPath));
  // Once its lock is released, the other process's file is removed too.
  EXPECT_FALSE(QFile::exists(foreign));
}

namespace {

// A hash record in library "L" with the given uuid and media type. make's failure throws, which
// fails the test.
KLLibraryHashRecord<quint64> hashRecord(const char *uuid, PHAssetMediaType type = PHAssetMediaTypeImage)
{
  KLHashRecord record;
  record.uuid = QString::fromUtf8(uuid);
  record.assetMediaType = type;
  record.hashData = QByteArray(8, '\0');
  record.hashType = 1;
  record.hashDate = QDateTime::currentDateTimeUtc();
  auto made = KLLibraryHashRecord<quint64>::make(QStringLiteral("L"), record);
  return std::move(made).valueOrThrow();
}

} // namespace

TEST_F(MatchDatabase, TheTrackerRecordsTheFirstGroupOfEachAssetOnly)
{
  auto [logger, lines] = test::capturingLogger();
  KLDuplicateMatchTracker tracker(m_database, QStringLiteral("hash_groups"), PHAssetMediaTypeImage, logger);
  ASSERT_OK(tracker.createMatchTable());
  // An empty list has no member already matched.
  EXPECT_FALSE(tracker.isAnyAlreadyMatched({}));

  ASSERT_OK(tracker.recordMatches(std::vector{hashRecord("A"), hashRecord("B")}));
  // B already belongs to the first group, so this whole group is skipped and logged with both
  // members. C stays unclaimed.
  ASSERT_OK(tracker.recordMatches(std::vector{hashRecord("B"), hashRecord("C")}));
  EXPECT_EQ(lines->linesStartingWith(QStringLiteral("Already matched")),
            QStringList{QStringLiteral("Already matched, not adding again [%1, %2]")
                            .arg(id("B").description(), id("C").description())});
  EXPECT_TRUE(tracker.isAlreadyMatched(id("B")));
  EXPECT_FALSE(tracker.isAlreadyMatched(id("C")));

  // A video record goes to the video table although the tracker searches photos.
  ASSERT_OK(tracker.recordMatches(std::vector{hashRecord("C"), hashRecord("D", PHAssetMediaTypeVideo)}));
  // Two groups, {A, B} and {C, D}; the skipped one is not counted.
  EXPECT_EQ(tracker.numDuplicateGroupsFound(), 2);
  EXPECT_TRUE(tracker.isAnyAlreadyMatched({id("X"), id("D")}));
  EXPECT_EQ(identifiersOf(QStringLiteral("hash_groups"), PHAssetMediaTypeVideo), QList<KLObjectIdentifier>{id("D")});

  ASSERT_OK(m_database->createMatchGroupTable(QStringLiteral("hash_groups"), QStringLiteral("duplicate_match_groups"),
                                              PHAssetMediaTypeImage));
  // Built from the image table alone: C's partner is in the video table, so only {A, B} is listed.
  // C keeps a group name of its own.
  const auto written = groups(QStringLiteral("duplicate_match_groups"));
  ASSERT_EQ(written.size(), 1);
  EXPECT_EQ(written.first(), (QList<KLObjectIdentifier>{id("A"), id("B")}));
  EXPECT_NE(EXPECT_VALUE(m_database->findDuplicateGroupIdentifier(id("C"), QStringLiteral("duplicate_match_groups"))),
            written.firstKey());
}

TEST_F(MatchDatabase, AFailedGroupWriteLeavesNoRowsAndMarksNothing)
{
  KLDuplicateMatchTracker tracker(m_database, QStringLiteral("hash_groups"), PHAssetMediaTypeImage, nullptr);
  ASSERT_OK(tracker.createMatchTable());
  // No table takes audio, so the group fails after its first row.
  EXPECT_FALSE(tracker.recordMatches(std::vector{hashRecord("A"), hashRecord("B", PHAssetMediaTypeAudio)}));
  // The failed write counts no group and claims no asset.
  EXPECT_EQ(tracker.numDuplicateGroupsFound(), 0);
  EXPECT_FALSE(tracker.isAlreadyMatched(id("A")));
  EXPECT_TRUE(identifiersOf(QStringLiteral("hash_groups")).isEmpty());
  // Because nothing was claimed, A can be recorded again in a new group.
  ASSERT_OK(tracker.recordMatches(std::vector{hashRecord("A"), hashRecord("C")}));
  EXPECT_EQ(identifiersOf(QStringLiteral("hash_groups")), (QList<KLObjectIdentifier>{id("A"), id("C")}));
}

TEST_F(MatchDatabase, TheTrackerCountsSearchedAssetsInItsProgressText)
{
  KLDuplicateMatchTracker photos(m_database, QStringLiteral("hash_groups"), PHAssetMediaTypeImage, nullptr);
  ASSERT_OK(photos.createMatchTable());
  ASSERT_OK(photos.recordMatches(std::vector{hashRecord("A"), hashRecord("B")}));
  // Each call adds one to the searched count and returns it with the text; the one group recorded
  // above is reported throughout.
  for (qint64 n = 1; n <= 3; ++n)
    EXPECT_EQ(photos.assetSearched(),
              std::pair(n, QStringLiteral("%1 photos searched, 1 duplicate groups found").arg(n)));
  const struct
  {
    PHAssetMediaType type;
    const char *text;
  } cases[] = {{PHAssetMediaTypeVideo, "0 videos searched, 0 duplicate groups found"},
               {PHAssetMediaTypeAudio, "0 photos searched, 0 duplicate groups found"}};
  // A tracker for any other media type than video uses the photo wording. The text needs no table,
  // so "t" is never created.
  for (const auto &c : cases)
    EXPECT_EQ(KLDuplicateMatchTracker(m_database, QStringLiteral("t"), c.type, nullptr).progressMessage(),
              QString::fromUtf8(c.text));
}

TEST_F(MatchDatabase, ConcurrentSearchesPutEachAssetInOneGroupAtMost)
{
  KLDuplicateMatchTracker tracker(m_database, QStringLiteral("hash_groups"), PHAssetMediaTypeImage, nullptr);
  ASSERT_OK(tracker.createMatchTable());
  // Eight searches each record overlapping pairs (i, i+1) of the same 200 assets at once, as the tree searches
  // do; whichever pair lands first claims its assets.
  constexpr int kAssets = 200;
  std::vector<std::thread> searches;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t)
    searches.emplace_back([&, t] {
      // The i + 1 < kAssets bound keeps the last pair at (198, 199).
      for (int i = t % 2; i + 1 < kAssets; i += 2) {
        const QByteArray a = QByteArray::number(i), b = QByteArray::number(i + 1);
        if (!tracker.recordMatches(std::vector{hashRecord(a.constData()), hashRecord(b.constData())}))
          ++failures;
      }
    });
  for (std::thread &search : searches)
    search.join();
  // A group skipped because an asset is taken is not a failure; only a failed write counts.
  EXPECT_EQ(failures, 0);

  ASSERT_OK(m_database->createMatchGroupTable(QStringLiteral("hash_groups"), QStringLiteral("duplicate_match_groups"),
                                              PHAssetMediaTypeImage));
  const auto written = groups(QStringLiteral("duplicate_match_groups"));
  QSet<KLObjectIdentifier> seen;
  for (const auto &members : written)
    for (const KLObjectIdentifier &member : members) {
      // No asset may appear in two listed groups.
      EXPECT_FALSE(seen.contains(member)) << member.description().toStdString();
      seen.insert(member);
    }
  // Every counted group is one that was written, and none is lost.
  EXPECT_EQ(qint64(written.size()), tracker.numDuplicateGroupsFound());
  // Exactly two rows per group: a skipped group leaves no partial rows.
  EXPECT_EQ(identifiersOf(QStringLiteral("hash_groups")).size(), 2 * written.size());
}

TEST_F(MatchDatabase, ALentOutTableHandsOutTheStoresAssets)
{
  auto store = fake::FakeLibraryStore::make(QStringLiteral("L"));
  for (const char *uuid : {"A", "B"}) {
    fake::AssetSpec spec;
    spec.uuid = QString::fromUtf8(uuid);
    spec.filename = spec.uuid + QStringLiteral(".jpg");
    store->addAsset(spec);
  }
  ASSERT_OK(m_database->createMatchTable(QStringLiteral("metadata_groups")));
  // Rows are added B first, then A.
  addAll(QStringLiteral("metadata_groups"), {{id("B"), "g"}, {id("A"), "g"}});
  QStringList handed;
  // Each row is resolved to the store's asset and handed out in row order, B before A.
  ASSERT_OK(
      m_database
          ->assetEnumerator(QStringLiteral("metadata_groups"), KLLibraryStoreGroup({store}), PHAssetMediaTypeImage)
          ->enumerateAssets([&](const KLAssetPtr &asset) {
            handed.append(asset->uuid());
            return RLResult<>();
          }));
  EXPECT_EQ(handed, (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
}
