/*
 * Tests for the asset tracker, which keeps per-asset status and result rows, one report metadata
 * row and per-library rows in an SQLite file, and answers filtered counts, enumerations and
 * iterations over them. A fixture builds a tracker over one fake source store and one fake
 * destination store in a temporary folder; tests write through the tracker and read back. Some
 * tests open a second connection to the same file to plant rows, triggers or missing tables, then
 * check the tracker's reaction. Other tests call the static query builder and the enumeration
 * helpers directly without a file.
 */
#include "librarystore/tracker/KLAssetTracker.h"
#include "librarystore/tracker/KLAssetTrackerEnumerator.h"
#include "librarystore/tracker/KLReportMetadata.h"

#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "librarystore/objects/KLAsset.h"
#include "sqlite/RLSqliteDatabase.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::fake;

namespace {

// Builds a fake-store asset spec whose filename is the uuid plus ".jpg"; the media type defaults
// to image.
AssetSpec media(const QString &uuid, PHAssetMediaType type = MediaType::image)
{
  AssetSpec spec;
  spec.uuid = uuid;
  spec.filename = uuid + QStringLiteral(".jpg");
  spec.mediaType = type;
  return spec;
}

// Builds finished duplicate-search metadata with a fixed UTC start, no end date and an empty
// error, so successive writes differ only by their trashed count.
KLReportMetadata duplicateSearch(qint64 trashed)
{
  return KLReportMetadata(KLReportOperationType::findDuplicates(KLFindDuplicatesStage::finished, trashed), false,
                          QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone::utc()), std::nullopt, RLError());
}

// Runs SQL on the tracker's file through a second connection, as another program would.
void executeBeside(const QString &path, const QString &sql)
{
  // ASSERT macros in a void helper return only from this helper, so a failure here is recorded but
  // the calling test keeps running.
  auto database = RLSqliteDatabase::open(path, RLSqliteDatabase::Mode::ReadWrite);
  ASSERT_OK(database);
  ASSERT_OK((*database)->execute(sql));
}

// Each test gets a fresh temporary folder and a tracker over the source store "SRC" and the
// destination store "DST".
struct TrackerFixture : ::testing::Test
{
  QTemporaryDir folder;
  QString path;
  std::shared_ptr<FakeLibraryStore> source = FakeLibraryStore::make(QStringLiteral("SRC"), QStringLiteral("Source"));
  std::shared_ptr<FakeLibraryStore> destination =
      FakeLibraryStore::make(QStringLiteral("DST"), QStringLiteral("Destination"));
  std::shared_ptr<KLAssetTracker> tracker;

  void SetUp() override
  {
    ASSERT_TRUE(folder.isValid());
    // The parent folders do not exist yet, so creating the tracker must make them.
    path = folder.filePath(QStringLiteral("Report.report/Sub/Assets.db"));
    auto made = KLAssetTracker::create(QUrl::fromLocalFile(path), KLLibraryStoreGroup({source}, destination));
    ASSERT_OK(made);
    tracker = *made;
  }

  // Writes one row with a filename derived from the uuid and the given status and result; title,
  // date, local path and description stay empty.
  void add(const QString &library, const QString &uuid, KLAssetStatus status, KLAssetResult result,
           PHAssetMediaType type = PHAssetMediaTypeImage)
  {
    ASSERT_OK(tracker->addOrUpdate(KLObjectIdentifier(uuid, library), type, std::nullopt, uuid + QStringLiteral(".jpg"),
                                   std::nullopt, std::nullopt, status, result, std::nullopt));
  }

  // Collects identifiers in the order the enumerator yields them; a failed enumeration is recorded
  // by EXPECT_OK, and whatever was gathered before it is still returned.
  std::vector<KLObjectIdentifier> identifiers(KLAssetEnumerator &enumerator)
  {
    std::vector<KLObjectIdentifier> seen;
    EXPECT_OK(enumerator.enumerateAssetIdentifiers([&](const KLObjectIdentifier &identifier) -> RLResult<> {
      seen.push_back(identifier);
      return {};
    }));
    return seen;
  }
};

} // namespace

TEST_F(TrackerFixture, CreatesFolderAndTheThreeTablesWithTheirColumnsAndKeepsRowsOnReopening)
{
  // Other tests insert rows with positional VALUES, so the column order checked here is what those
  // inserts depend on.
  auto database = RLSqliteDatabase::open(path, RLSqliteDatabase::Mode::ReadWrite);
  ASSERT_OK(database);
  EXPECT_EQ((*database)->columns(QStringLiteral("assets")),
            QStringList({"libraryIdentifier", "uuid", "assetMediaType", "name", "filename", "date", "localFilePath",
                         "status", "result", "resultDescription"}));
  EXPECT_EQ((*database)->columns(QStringLiteral("reportMedatata")),
            QStringList({"operationType", "operationSubtype", "settings", "lastCompletedStage", "wasCancelled",
                         "startDate", "endDate", "error", "version"}));
  EXPECT_EQ((*database)->columns(QStringLiteral("libraryInfo")),
            QStringList({"libraryIdentifier", "libraryName", "libraryPath", "storeType", "photoCount", "videoCount"}));

  const QDateTime date(QDate(2023, 5, 6), QTime(7, 8, 9), QTimeZone::utc());
  ASSERT_OK(tracker->addOrUpdate(KLObjectIdentifier("A1", "SRC"), PHAssetMediaTypeVideo, QStringLiteral("Title"),
                                 QStringLiteral("a.mov"), date, QUrl::fromLocalFile(QStringLiteral("/x/a.mov")),
                                 KLAssetStatus::incomplete, KLAssetResult::skipped, QStringLiteral("why")));
  // Dropping the fixture's reference before reopening makes the check below read back what was
  // written to the file.
  tracker.reset();
  auto reopened = KLAssetTracker::create(QUrl::fromLocalFile(path), KLLibraryStoreGroup({source}, destination));
  ASSERT_OK(reopened);
  auto info = (*reopened)->assetInfo(KLObjectIdentifier("A1", "SRC"));
  ASSERT_OK(info);
  ASSERT_TRUE(info->has_value());
  // Every field round-trips, including the UTC date and the local path, which comes back as a file
  // path string.
  EXPECT_EQ(**info, (KLAssetTrackingInfo{"SRC", "A1", PHAssetMediaTypeVideo, QStringLiteral("Title"), "a.mov", date,
                                         QStringLiteral("/x/a.mov"), KLAssetStatus::incomplete, KLAssetResult::skipped,
                                         QStringLiteral("why")}));
}

TEST_F(TrackerFixture, RowsAreReplacedByKeyAndUpdatedInPlace)
{
  add("SRC", "A1", KLAssetStatus::complete, KLAssetResult::undecided);
  // Writing the same key again replaces the whole row, so the filename becomes "b.jpg" and the
  // status becomes missing.
  ASSERT_OK(tracker->addOrUpdate(KLObjectIdentifier("A1", "SRC"), PHAssetMediaTypeImage, std::nullopt, "b.jpg",
                                 std::nullopt, std::nullopt, KLAssetStatus::missing, KLAssetResult::skipped,
                                 QStringLiteral("gone")));
  // update changes only the result and description; a nullopt description clears the earlier
  // "gone".
  ASSERT_OK(tracker->update(KLObjectIdentifier("A1", "SRC"), KLAssetResult::importFailure, std::nullopt));
  // Updating a key with no row succeeds without adding one, which the row count of 1 below
  // confirms.
  ASSERT_OK(tracker->update(KLObjectIdentifier("NOPE", "SRC"), KLAssetResult::importFailure, std::nullopt));

  auto info = tracker->assetInfo(KLObjectIdentifier("A1", "SRC"));
  ASSERT_OK(info);
  ASSERT_TRUE(info->has_value());
  EXPECT_EQ((*info)->filename, "b.jpg");
  EXPECT_EQ((*info)->status, KLAssetStatus::missing);
  EXPECT_EQ((*info)->result, KLAssetResult::importFailure);
  EXPECT_FALSE((*info)->resultDescription.has_value());
  EXPECT_EQ(tracker->status(KLObjectIdentifier("A1", "SRC")).value(), KLAssetStatus::missing);
  EXPECT_FALSE(tracker->status(KLObjectIdentifier("NOPE", "SRC")).value().has_value());

  int rows = 0;
  ASSERT_OK(tracker->enumerateAssets(std::nullopt, [&](const KLAssetTrackingInfo &) -> RLResult<> {
    ++rows;
    return {};
  }));
  EXPECT_EQ(rows, 1);
}

TEST_F(TrackerFixture, StoredValuesOutsideTheEnumerationsFailTheRow)
{
  // Each row carries one raw value outside its enumeration (status 5, result 9, result -1);
  // reading such a row must fail instead of yielding a row.
  for (const char *sql : {"INSERT INTO assets VALUES ('SRC', 'S5', 1, NULL, 'f', NULL, NULL, 5, 0, NULL)",
                          "INSERT INTO assets VALUES ('SRC', 'R9', 1, NULL, 'f', NULL, NULL, 1, 9, NULL)",
                          "INSERT INTO assets VALUES ('SRC', 'RM', 1, NULL, 'f', NULL, NULL, 1, -1, NULL)"})
    executeBeside(path, QString::fromLatin1(sql));
  for (const char *uuid : {"S5", "R9", "RM"})
    EXPECT_FALSE(tracker->assetInfo(KLObjectIdentifier(uuid, "SRC"))) << uuid;
}

TEST_F(TrackerFixture, MetadataIsOneRowAndAFailedReplacementKeepsThePreviousOne)
{
  // A new file has no metadata row yet.
  EXPECT_FALSE(tracker->retrieveReportMetadata().value().has_value());
  ASSERT_OK(tracker->updateReportMetadata(duplicateSearch(1)));
  // The second write replaces the first, so only trashed count 2 remains.
  ASSERT_OK(tracker->updateReportMetadata(duplicateSearch(2)));
  auto metadata = tracker->retrieveReportMetadata();
  ASSERT_OK(metadata);
  ASSERT_TRUE(metadata->has_value());
  EXPECT_EQ((*metadata)->operationType().asFindDuplicates()->numTrashedPhotos, 2);

  // The trigger aborts every insert, so the replacement fails; the earlier row must still be there
  // afterwards, meaning the removal of the old row does not stick.
  executeBeside(path, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON reportMedatata BEGIN SELECT "
                                     "RAISE(ABORT, 'refused'); END"));
  EXPECT_FALSE(tracker->updateReportMetadata(duplicateSearch(3)));
  metadata = tracker->retrieveReportMetadata();
  ASSERT_OK(metadata);
  ASSERT_TRUE(metadata->has_value());
  EXPECT_EQ((*metadata)->operationType().asFindDuplicates()->numTrashedPhotos, 2);
}

TEST_F(TrackerFixture, AFailedLibraryReplacementKeepsTheRowsAndTheGroup)
{
  // Stores one row for SRC and one for DST.
  ASSERT_OK(tracker->replaceLibraryStoreGroup(KLLibraryStoreGroup({source}, destination)));
  auto other = FakeLibraryStore::make(QStringLiteral("OTHER"));
  // Inserts are refused only while the table holds a row, so a replacement that clears the table
  // gets its first insert in and fails on the second.
  executeBeside(path, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON libraryInfo WHEN (SELECT count(*) FROM "
                                     "libraryInfo) >= 1 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  EXPECT_FALSE(tracker->replaceLibraryStoreGroup(KLLibraryStoreGroup({other, source}, nullptr)));
  // After the failed replacement the in-memory group still holds the earlier destination.
  EXPECT_EQ(tracker->libraryStoreGroup().destinationLibraryStore(), KLLibraryStorePtr(destination));

  tracker.reset();
  // With no group given, the tracker rebuilds the group from the library rows in the file.
  auto reopened = KLAssetTracker::create(QUrl::fromLocalFile(path), std::nullopt);
  ASSERT_OK(reopened);
  const KLLibraryDescriptorGroup group = (*reopened)->libraryDescriptorGroup();
  ASSERT_EQ(group.sourceDescriptors.size(), 1);
  // Reopening shows that SRC and DST survived the failed replacement.
  EXPECT_EQ(group.sourceDescriptors.first().identifier(), "SRC");
  ASSERT_TRUE(group.destinationDescriptor.has_value());
  EXPECT_EQ(group.destinationDescriptor->identifier(), "DST");
}

TEST_F(TrackerFixture, OpeningWithoutAGroupTakesTheLibrariesOfTheFile)
{
  // One source row and two destination rows; the descriptor group takes D1, while all three rows
  // stay available as report library infos.
  executeBeside(path, QStringLiteral("INSERT INTO libraryInfo VALUES ('S1', 'One', '/l/one', 'source', 3, 1), "
                                     "('D1', 'Dest', '/l/d1', 'destination', 0, 0), "
                                     "('D2', 'Dest2', '/l/d2', 'destination', 0, 0)"));
  auto reopened = KLAssetTracker::create(QUrl::fromLocalFile(path), std::nullopt);
  ASSERT_OK(reopened);
  const KLLibraryDescriptorGroup group = (*reopened)->libraryDescriptorGroup();
  ASSERT_EQ(group.sourceDescriptors.size(), 1);
  // The source descriptor's URL is built from the stored libraryPath.
  EXPECT_EQ(group.sourceDescriptors.first().url().toLocalFile(), "/l/one");
  EXPECT_EQ(group.destinationDescriptor->identifier(), "D1");
  EXPECT_EQ((*reopened)->reportLibraryInfos().size(), 3u);
  EXPECT_EQ((*reopened)->reportLibraryInfos().front().assetCount.photoCount, 3);

  // A storeType other than the ones above makes opening fail.
  executeBeside(path, QStringLiteral("INSERT INTO libraryInfo VALUES ('S9', 'Nine', '/l/9', 'sideways', 0, 0)"));
  EXPECT_FALSE(KLAssetTracker::create(QUrl::fromLocalFile(path), std::nullopt));
}

TEST_F(TrackerFixture, AnEmptyFileGivesNoLibrariesNoCountsAndNoIdentifiers)
{
  QTemporaryDir other;
  // A new file in another folder has no library rows at all.
  auto empty = KLAssetTracker::create(QUrl::fromLocalFile(other.filePath(QStringLiteral("Assets.db"))), std::nullopt);
  ASSERT_OK(empty);
  EXPECT_TRUE((*empty)->libraryDescriptorGroup().sourceDescriptors.isEmpty());
  EXPECT_FALSE((*empty)->libraryDescriptorGroup().destinationDescriptor.has_value());
  // With no sources, an unfiltered source count is zero rather than an error.
  EXPECT_EQ((*empty)->countInSourceLibraries(std::optional<KLAssetStatus>(), std::nullopt).value().assetCount(), 0);
  EXPECT_TRUE(identifiers(*(*empty)->allAssetsEnumerator()).empty());
}

TEST(KLAssetTrackerQueryTests, BuildsTheStatementShapeWithEveryValueBound)
{
  // Library identifiers are sorted (L2, L1 becomes L1, L2) and each gets its own placeholder;
  // empty status and result sets add no clause and no argument.
  const KLAssetQuery plain =
      KLAssetTracker::makeAssetQuery("SELECT *", std::nullopt, {"L2", "L1"}, std::nullopt, KLAssetStatusSet{}, {});
  EXPECT_EQ(plain.statement, "SELECT * FROM assets WHERE  libraryIdentifier IN (?, ?) ");
  EXPECT_EQ(plain.arguments, QVariantList({"L1", "L2"}));

  // Each filter adds an AND clause, statuses are joined by OR inside parentheses, and the suffix
  // comes last. Arguments follow placeholder order: library, media type, the two statuses, then
  // the result, each as a qint64 raw value.
  const KLAssetQuery full = KLAssetTracker::makeAssetQuery(
      "SELECT count(*)", QStringLiteral("GROUP BY assetMediaType"), {"L"}, PHAssetMediaTypeVideo,
      KLAssetStatusSet{KLAssetStatus::missing, KLAssetStatus::incomplete}, KLAssetResultSet{KLAssetResult::skipped});
  EXPECT_EQ(full.statement, "SELECT count(*) FROM assets WHERE  libraryIdentifier IN (?) AND assetMediaType=? AND "
                            "(status=? OR status=?) AND (result=?) GROUP BY assetMediaType");
  EXPECT_EQ(full.arguments, QVariantList({"L", qint64(2), qint64(2), qint64(3), qint64(2)}));

  EXPECT_EQ(KLAssetTracker::makeAssetQuery("SELECT *", std::nullopt, {}, std::nullopt, {}, {}).statement,
            "SELECT * FROM assets WHERE  libraryIdentifier IN () ");
}

TEST_F(TrackerFixture, LibraryIdentifiersFromAReportAreValuesNotSQL)
{
  // The identifier contains a quote and SQL text; because identifiers are bound as values, each
  // count and enumeration below matches exactly its one row.
  const QString hostile = QStringLiteral("x') OR 1=1 --");
  add("SRC", "A1", KLAssetStatus::complete, KLAssetResult::undecided);
  add(hostile, "H1", KLAssetStatus::complete, KLAssetResult::undecided);
  add("it's", "Q1", KLAssetStatus::complete, KLAssetResult::undecided);
  EXPECT_EQ(tracker->count({hostile}, std::nullopt, std::nullopt).value().photoCount, 1);
  EXPECT_EQ(tracker->count({QStringLiteral("it's")}, std::nullopt, std::nullopt).value().photoCount, 1);
  const auto ids =
      identifiers(*tracker->assetEnumerator(QSet<QString>{hostile}, std::nullopt, std::nullopt, std::nullopt));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids.front().uuid(), "H1");
}

TEST_F(TrackerFixture, FiltersCountsAndStreamedSelections)
{
  // SRC holds two images, one video, one unknown and one audio asset; DST holds one image. Counts
  // report photos and videos only, so with no filter the totals are 2 and 1 while rows number 5.
  add("SRC", "P1", KLAssetStatus::complete, KLAssetResult::importSuccess);
  add("SRC", "P2", KLAssetStatus::missing, KLAssetResult::skipped);
  add("SRC", "V1", KLAssetStatus::complete, KLAssetResult::importSuccess, PHAssetMediaTypeVideo);
  add("SRC", "U0", KLAssetStatus::complete, KLAssetResult::undecided, PHAssetMediaTypeUnknown);
  add("SRC", "U3", KLAssetStatus::complete, KLAssetResult::undecided, PHAssetMediaTypeAudio);
  add("DST", "D1", KLAssetStatus::complete, KLAssetResult::destinationLibrary);

  struct Case
  {
    const char *name;
    std::optional<KLAssetStatusSet> statuses;
    std::optional<KLAssetResultSet> results;
    qint64 photos;
    qint64 videos;
    size_t rows;
  };
  // Empty sets behave like no filter; missing picks only P2; importSuccess picks P1 and V1, one
  // photo and one video.
  const Case cases[] = {
      {"no filter", std::nullopt, std::nullopt, 2, 1, 5},
      {"empty sets filter nothing", KLAssetStatusSet{}, KLAssetResultSet{}, 2, 1, 5},
      {"status", KLAssetStatusSet{KLAssetStatus::missing}, std::nullopt, 1, 0, 1},
      {"result", std::nullopt, KLAssetResultSet{KLAssetResult::importSuccess}, 1, 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KLAssetTrackerEnumerator enumerator(tracker, {{"SRC"}, std::nullopt, c.statuses, c.results});
    const KLAssetCount count = enumerator.totalAssetCount().value();
    EXPECT_EQ(count.photoCount, c.photos);
    EXPECT_EQ(count.videoCount, c.videos);
    // assetCount is photos plus videos, so it leaves out the unknown and audio rows that the
    // identifier walk still yields.
    EXPECT_EQ(enumerator.assetCount(), c.photos + c.videos);
    EXPECT_EQ(identifiers(enumerator).size(), c.rows);
    KLAssetTrackerIdentifierCollection collection(tracker, {{"SRC"}, std::nullopt, c.statuses, c.results});
    // The collection counts rows, so it includes the unknown and audio assets.
    EXPECT_EQ(collection.count(), qint64(c.rows));
    size_t iterated = 0;
    // next returns an empty optional once the rows run out.
    for (auto iterator = collection.makeIterator(); iterator->next();)
      ++iterated;
    EXPECT_EQ(iterated, c.rows);
  }

  // An empty library set matches nothing.
  KLAssetTrackerEnumerator none(tracker, {{}, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(none.assetCount(), 0);
  EXPECT_TRUE(identifiers(none).empty());

  // The source enumerator takes the group's sources; the destination's rows are not among them.
  auto sources = tracker->sourceAssetEnumerator(PHAssetMediaTypeImage, std::nullopt);
  // Of the image rows only P1 and P2 are in sources; D1 is an image but belongs to DST.
  EXPECT_EQ(identifiers(*sources).size(), 2u);
  // Only P1 qualifies, since V1 is a video and is not counted as a photo.
  EXPECT_EQ(tracker->countInSourceLibraries(std::nullopt, KLAssetResult::importSuccess).value().photoCount, 1);
}

TEST_F(TrackerFixture, EnumeratedAssetsAreTheStoresOwnWithTheirResultDescription)
{
  // The fake store holds P1 and P2; P3 exists only as a tracker row.
  source->addAsset(media("P1"));
  source->addAsset(media("P2"));
  add("SRC", "P1", KLAssetStatus::complete, KLAssetResult::importFailure);
  // P1's enumerated asset carries this row description; P2's row has none, and its asset keeps the
  // store's own "earlier".
  ASSERT_OK(
      tracker->update(KLObjectIdentifier("P1", "SRC"), KLAssetResult::importFailure, QStringLiteral("disk full")));
  add("SRC", "P2", KLAssetStatus::complete, KLAssetResult::undecided);
  source->fetchAsset(QStringLiteral("P2"), false)->setImportErrorDescription(QStringLiteral("earlier"));
  add("SRC", "P3", KLAssetStatus::complete, KLAssetResult::undecided); // not in the library

  auto enumerator = tracker->sourceAssetEnumerator(std::nullopt, std::nullopt);
  QStringList seen;
  auto walked = enumerator->enumerateAssets([&](const KLAssetPtr &asset) -> RLResult<> {
    seen << asset->uuid() + QLatin1Char('=') + asset->importErrorDescription().value_or(QStringLiteral("-"));
    return {};
  });
  // The walk hands over P1 and P2, then fails at P3 because the store has no such asset, and the
  // error names its library and uuid.
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().localizedDescription(),
            "Could not find asset identifier from status database {library: SRC, uuid P3}");
  EXPECT_EQ(seen, QStringList({"P1=disk full", "P2=earlier"}));
  // Identifier enumeration reads only the tracker rows, so P3 is included and the count is 3.
  EXPECT_EQ(identifiers(*enumerator).size(), 3u);

  // A handler's failure ends the walk and comes back unchanged.
  int calls = 0;
  auto stopped = enumerator->enumerateAssetIdentifiers([&](const KLObjectIdentifier &) -> RLResult<> {
    ++calls;
    return RLFailure(RLError::errorWithDescription(QStringLiteral("stop")));
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(stopped.error().localizedDescription(), "stop");
}

TEST_F(TrackerFixture, ADatabaseErrorIsReportedByCountsAndIterationsNotTakenForZero)
{
  add("SRC", "P1", KLAssetStatus::complete, KLAssetResult::importSuccess);
  // Collecting log output lets the test check that the database failure is also logged.
  auto writer = std::make_shared<test::CollectingWriter>();
  tracker->setLogger(test::collectingLogger(writer));
  KLAssetTrackerIdentifierCollection collection(tracker, {{"SRC"}, std::nullopt, std::nullopt, std::nullopt});

  // With the table gone, fallible calls return errors; count() cannot return one, so it gives 0,
  // and the iterator ends at once while keeping the error in lastError.
  executeBeside(path, QStringLiteral("DROP TABLE assets"));
  EXPECT_FALSE(tracker->count({"SRC"}, std::nullopt, std::nullopt));
  EXPECT_FALSE(tracker->localizedCompletionMessage({KLAssetStatsType::photosImported}));
  EXPECT_FALSE(collection.checkedCount());
  EXPECT_EQ(collection.count(), 0);
  auto failed = collection.makeIterator();
  EXPECT_FALSE(failed->next().has_value());
  // The cast reaches lastError, which the tracker's own iterator type provides.
  EXPECT_FALSE(static_cast<KLAssetTracker::Iterator &>(*failed).lastError().isNull());
  EXPECT_FALSE(writer->snapshot().isEmpty());
}

TEST_F(TrackerFixture, ResetEmptiesTheFileAndRemovesItsCompanions)
{
  add("SRC", "P1", KLAssetStatus::complete, KLAssetResult::undecided);
  ASSERT_OK(tracker->updateReportMetadata(duplicateSearch(1)));
  // A journal left by a crashed writer would be rolled back into the new file.
  QFile journal(path + QStringLiteral("-journal"));
  ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
  journal.write("stale journal");
  journal.close();

  // An iteration begun before the reset ends with an error instead of reading a closed connection.
  auto iterator = tracker->assetIdentifierIterator({"SRC"}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_OK(iterator);
  // The iterator has already read its first row before the reset.
  ASSERT_TRUE((*iterator)->next().has_value());

  // After the reset the open iterator ends with an error, the journal is gone, rows and metadata
  // are empty, and the same tracker accepts new rows.
  ASSERT_OK(tracker->resetDatabase());
  EXPECT_FALSE((*iterator)->next().has_value());
  EXPECT_FALSE((*iterator)->lastError().isNull());
  EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
  EXPECT_FALSE(tracker->assetInfo(KLObjectIdentifier("P1", "SRC")).value().has_value());
  EXPECT_FALSE(tracker->retrieveReportMetadata().value().has_value());
  add("SRC", "P2", KLAssetStatus::complete, KLAssetResult::undecided);
  EXPECT_TRUE(tracker->assetInfo(KLObjectIdentifier("P2", "SRC")).value().has_value());
}

TEST_F(TrackerFixture, CompletionMessageLinesFollowTheirRules)
{
  // Two incomplete skipped source rows; the DST row is left out of source counts.
  add("SRC", "P1", KLAssetStatus::incomplete, KLAssetResult::skipped);
  add("SRC", "P2", KLAssetStatus::incomplete, KLAssetResult::skipped);
  add("DST", "P3", KLAssetStatus::missing, KLAssetResult::skipped); // not a source
  auto message = tracker->localizedCompletionMessage(
      {KLAssetStatsType::photosImported, KLAssetStatsType::videosImported, KLAssetStatsType::missingSkipped,
       KLAssetStatsType::incompleteSkipped, KLAssetStatsType::duplicatesTrashed});
  ASSERT_OK(message);
  const QStringList lines = message->split(QLatin1Char('\n'));
  // Five stats are asked for but only three lines come back, so some stats produce no line; the
  // middle line carries the count 2 of the two incomplete source rows.
  ASSERT_EQ(lines.size(), 3) << message->toStdString();
  EXPECT_TRUE(lines[0].contains(QLatin1Char('0')));
  EXPECT_TRUE(lines[1].contains(QLatin1Char('2')));
  EXPECT_TRUE(lines[2].contains(QLatin1Char('0')));
  // Asking for no stats gives an empty string, not an error.
  EXPECT_EQ(tracker->localizedCompletionMessage({}).value(), "");
}

TEST(KLAssetTrackingInfoTests, EnumerationsAndSkippedStatuses)
{
  // Raw values outside the enumerations give no value (status 0 and 5, result 9 and -1); stats
  // type names must match in case.
  EXPECT_FALSE(KLAssetStatusFromRawValue(0));
  EXPECT_FALSE(KLAssetStatusFromRawValue(5));
  EXPECT_FALSE(KLAssetResultFromRawValue(9));
  EXPECT_FALSE(KLAssetResultFromRawValue(-1));
  EXPECT_EQ(KLAssetResultFromRawValue(8), KLAssetResult::importFailure);
  EXPECT_FALSE(KLAssetStatsTypeFromRawValue(QStringLiteral("PhotosImported")));
  EXPECT_EQ(KLAssetStatsTypeFromRawValue(QStringLiteral("duplicatesTrashed")), KLAssetStatsType::duplicatesTrashed);

  // Skip mode also skips incomplete assets, while partial import copies them but still skips
  // missing and unsupported ones; neither mode skips complete assets.
  const KLAssetStatusSet skip = KLIncompleteAssetCopyModeStatusesToSkip(KLIncompleteAssetCopyModeSkip);
  const KLAssetStatusSet copy = KLIncompleteAssetCopyModeStatusesToSkip(KLIncompleteAssetCopyModePartialImport);
  EXPECT_TRUE(skip.contains(KLAssetStatus::incomplete));
  EXPECT_FALSE(copy.contains(KLAssetStatus::incomplete));
  EXPECT_TRUE(copy.contains(KLAssetStatus::missing) && copy.contains(KLAssetStatus::unsupported));
  EXPECT_FALSE(skip.contains(KLAssetStatus::complete) || copy.contains(KLAssetStatus::complete));
}
