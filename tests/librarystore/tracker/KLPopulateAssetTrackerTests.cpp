/*
 * Tests KLPopulateAssetTrackerOperation against a fake source store and a fake destination store.
 * Each test runs the operation over a tracker that the fixture builds in a temporary database,
 * then reads every tracker row back and checks its status, result and copied fields. Several tests
 * first build the source's library index and then edit its SQLite table directly, to simulate a
 * lost row or a null status. They then check that the operation still writes a row for every asset
 * and reports the gap. Other tests cover lightweight trackers, cancellation through a logging
 * writer, and reading the index in transaction-sized runs.
 */
#include "librarystore/tracker/KLPopulateAssetTrackerOperation.h"

#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "foundation/operations/RLOperation.h"
#include "librarystore/index/KLLibraryIndex.h"
#include "librarystore/index/KLLibraryIndexRegistry.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "sqlite/RLSqliteDatabase.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::fake;

namespace {

// Statuses come from the resources, as the index's sanitizer judges them.
AssetSpec asset(const QString &uuid, KLAssetStatus status)
{
  AssetSpec spec;
  spec.uuid = uuid;
  spec.filename = uuid + QStringLiteral(".jpg");
  // The resources are chosen so that the index's sanitizer derives the wanted status. A missing
  // asset has one photo that is not locally available. An incomplete asset has an available photo
  // but an unavailable paired video. Every other status, complete included, gets one available
  // photo.
  switch (status) {
  case KLAssetStatus::missing:
    spec.resources = {ResourceSpec{ResourceType::photo, false, 10}};
    break;
  case KLAssetStatus::incomplete:
    spec.resources = {ResourceSpec{ResourceType::photo, true, 10}, ResourceSpec{ResourceType::pairedVideo, false, 90}};
    break;
  default:
    spec.resources = {ResourceSpec{ResourceType::photo, true, 10}};
    break;
  }
  return spec;
}

// Every test starts from three source assets (one complete, one incomplete, one missing) and one
// missing destination asset. With the destination included, that gives four tracker rows.
struct PopulateFixture : ::testing::Test
{
  QTemporaryDir folder;
  std::shared_ptr<FakeLibraryStore> source = FakeLibraryStore::make(QStringLiteral("POP-SRC"), QStringLiteral("Src"));
  std::shared_ptr<FakeLibraryStore> destination =
      FakeLibraryStore::make(QStringLiteral("POP-DST"), QStringLiteral("Dst"));
  std::shared_ptr<KLAssetTracker> tracker;

  void SetUp() override
  {
    // The registry is process-wide, so clearing it makes each test's libraryIndex call start over
    // instead of reusing an index left by an earlier test.
    KLLibraryIndexRegistry::shared().removeAllForTesting();
    // Index files live at a path derived from the library identifier, outside the temporary
    // folder. They would survive between tests unless they are deleted here.
    for (const QString &index : {indexPath(*source), indexPath(*destination)})
      QFile::remove(index);
    source->addAsset(asset("C1", KLAssetStatus::complete));
    source->addAsset(asset("I1", KLAssetStatus::incomplete));
    source->addAsset(asset("M1", KLAssetStatus::missing));
    destination->addAsset(asset("D1", KLAssetStatus::missing));
    // The tracker database lives in the temporary folder and is removed with it. The store group
    // has the single source and the destination.
    auto made = KLAssetTracker::create(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Assets.db"))),
                                       KLLibraryStoreGroup({source}, destination));
    // A failed ASSERT in SetUp stops the test before tracker is used.
    ASSERT_OK(made);
    tracker = *made;
  }
  void TearDown() override { KLLibraryIndexRegistry::shared().removeAllForTesting(); }

  static QString indexPath(const KLLibraryStore &store)
  {
    return KLLibraryIndex::libraryIndexURL(store.libraryIdentifier()).toLocalFile();
  }

  // Collects every tracker row keyed by uuid. Because emplace keeps the first row seen, a
  // duplicate uuid would not grow the map, and the size checks would catch it.
  std::map<QString, KLAssetTrackingInfo> rows()
  {
    std::map<QString, KLAssetTrackingInfo> found;
    EXPECT_OK(tracker->enumerateAssets(std::nullopt, [&](const KLAssetTrackingInfo &info) -> RLResult<> {
      found.emplace(info.uuid, info);
      return {};
    }));
    return found;
  }
};

} // namespace

TEST_F(PopulateFixture, WritesEveryIndexedAssetWithTheResultItsStatusAndLibraryGive)
{
  struct Case
  {
    KLIncompleteAssetCopyMode mode;
    KLAssetResult incomplete;
  };
  // With Skip the incomplete asset's result is skipped. With PartialImport it is left undecided
  // like a complete asset.
  for (const Case c : {Case{KLIncompleteAssetCopyModeSkip, KLAssetResult::skipped},
                       Case{KLIncompleteAssetCopyModePartialImport, KLAssetResult::undecided}}) {
    SCOPED_TRACE(int(c.mode));
    // The tracker is shared across both iterations, so the rows from the first mode are cleared
    // before the second run.
    ASSERT_OK(tracker->resetDatabase());
    KLPhotoTransferSettings settings;
    settings.setIncompleteAssetCopyMode(c.mode);
    auto operation = std::make_shared<KLPopulateAssetTrackerOperation>(tracker, settings);
    ASSERT_NO_THROW(operation->runOperation());
    // With a full tracker the progress cost is split evenly: 50 for updating the index and 50 for
    // populating the tracker.
    EXPECT_EQ(operation->costForSegment("updateLibraryIndex"), 50);
    EXPECT_EQ(operation->costForSegment("populateAssetTracker"), 50);

    const auto found = rows();
    // Three source assets plus the one destination asset.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found.at("C1").status, KLAssetStatus::complete);
    EXPECT_EQ(found.at("C1").result, KLAssetResult::undecided);
    EXPECT_EQ(found.at("I1").status, KLAssetStatus::incomplete);
    EXPECT_EQ(found.at("I1").result, c.incomplete);
    // A missing source asset is skipped in both copy modes.
    EXPECT_EQ(found.at("M1").result, KLAssetResult::skipped);
    // The destination's rows say so, whatever their status.
    EXPECT_EQ(found.at("D1").status, KLAssetStatus::missing);
    // D1 is missing but is not marked skipped, because destination rows take the
    // destinationLibrary result.
    EXPECT_EQ(found.at("D1").result, KLAssetResult::destinationLibrary);
    EXPECT_EQ(found.at("C1").libraryIdentifier, "POP-SRC");
    EXPECT_EQ(found.at("C1").filename, "C1.jpg");
    // Every asset was found in a fresh index, so none is counted as unindexed. The operation also
    // keeps no index once it finishes.
    EXPECT_EQ(operation->unindexedAssetCount(), 0);
    EXPECT_FALSE(operation->currentLibraryIndex());
  }
}

TEST_F(PopulateFixture, AnAssetTheIndexDoesNotKnowIsReportedNotDropped)
{
  // An index that believes it is current but lost a row.
  source->addAsset(asset("LOST", KLAssetStatus::complete));
  // This is the same registry entry the operation will look up, so the edit below is what the
  // operation reads.
  auto index = KLLibraryIndexRegistry::shared().libraryIndex(source->libraryDescriptor());
  ASSERT_OK(index);
  // Builds the index now, so LOST gets a row that can then be deleted behind the index's back.
  ASSERT_OK((*index)->update(nullptr, source, false, true, false, nullptr));
  {
    auto database = RLSqliteDatabase::open(indexPath(*source), RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_OK(database);
    // Only the asset row goes. The index is not rebuilt, so the operation reads it as it stands.
    ASSERT_OK((*database)->execute(QStringLiteral("DELETE FROM KLIndexedAsset WHERE uuid = 'LOST'")));
  }
  // Confirms the index really has no row for LOST before the operation runs.
  ASSERT_FALSE((*index)->assetWithUuid(QStringLiteral("LOST")).value().has_value());

  auto writer = std::make_shared<test::CollectingWriter>();
  auto operation = std::make_shared<KLPopulateAssetTrackerOperation>(tracker, KLAssetStatusSet{KLAssetStatus::missing});
  operation->setLogger(test::collectingLogger(writer));
  ASSERT_NO_THROW(operation->runOperation());

  // The store has LOST but the index does not, so exactly one asset is counted as unindexed.
  EXPECT_EQ(operation->unindexedAssetCount(), 1);
  const auto found = rows();
  ASSERT_TRUE(found.contains("LOST"));
  // The row still exists, with its filename taken from the store, but it is skipped and carries
  // the unindexed description.
  EXPECT_EQ(found.at("LOST").result, KLAssetResult::skipped);
  EXPECT_EQ(found.at("LOST").resultDescription, KLPopulateAssetTrackerOperation::kUnindexedAssetDescription);
  EXPECT_EQ(found.at("LOST").filename, "LOST.jpg");
  // The logged lines name the unindexed uuid.
  EXPECT_TRUE(writer->snapshot().join(QLatin1Char('\n')).contains(QStringLiteral("LOST")));
}

TEST_F(PopulateFixture, AnIndexRowWithoutAStatusIsJudgedNotTakenForComplete)
{
  auto index = KLLibraryIndexRegistry::shared().libraryIndex(source->libraryDescriptor());
  ASSERT_OK(index);
  ASSERT_OK((*index)->update(nullptr, source, false, true, false, nullptr));
  {
    auto database = RLSqliteDatabase::open(indexPath(*source), RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_OK(database);
    // The status column of M1 is cleared so the operation has to judge M1 itself.
    ASSERT_OK((*database)->execute(QStringLiteral("UPDATE KLIndexedAsset SET status = NULL WHERE uuid = 'M1'")));
  }
  auto operation = std::make_shared<KLPopulateAssetTrackerOperation>(tracker, KLAssetStatusSet{KLAssetStatus::missing});
  ASSERT_NO_THROW(operation->runOperation());
  const auto found = rows();
  // The row comes out missing and skipped, the status its resources give, and not complete.
  EXPECT_EQ(found.at("M1").status, KLAssetStatus::missing);
  EXPECT_EQ(found.at("M1").result, KLAssetResult::skipped);
}

TEST_F(PopulateFixture, ALightweightTrackerJudgesSourcesOnlyWithoutIndexes)
{
  // A lightweight tracker does no index work, so all progress cost goes to populating, and the
  // destination's assets are not written.
  tracker->setIsLightweight(true);
  auto operation = std::make_shared<KLPopulateAssetTrackerOperation>(
      tracker, KLAssetStatusSet{KLAssetStatus::missing, KLAssetStatus::unsupported});
  ASSERT_NO_THROW(operation->runOperation());
  EXPECT_EQ(operation->costForSegment("populateAssetTracker"), 100);
  EXPECT_EQ(operation->costForSegment("updateLibraryIndex"), 0);

  const auto found = rows();
  // Only the three source assets are written, with D1 absent.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_FALSE(found.contains("D1"));
  EXPECT_EQ(found.at("I1").status, KLAssetStatus::incomplete);
  EXPECT_EQ(found.at("I1").result, KLAssetResult::undecided);
  EXPECT_EQ(found.at("M1").result, KLAssetResult::skipped);
  // No index file is written for the source.
  EXPECT_FALSE(QFile::exists(indexPath(*source)));
}

namespace {

// Cancels an operation when its logger has written `lines` lines.
class CancellingWriter final : public RLLogWriter
{
public:
  // Holds the operation weakly. The operation owns its logger, and the logger owns this writer, so
  // a strong pointer would form a cycle.
  CancellingWriter(std::weak_ptr<RLOperation> operation, int lines) : m_operation(std::move(operation)), m_left(lines)
  {}
  void logMessage(const QString &, RLLoggerLevel) override
  {
    // The counter only equals zero once. Later messages push it below zero, so cancel is called at
    // most one time.
    if (--m_left == 0)
      if (const auto operation = m_operation.lock())
        operation->cancel();
  }

private:
  std::weak_ptr<RLOperation> m_operation;
  int m_left;
};

} // namespace

TEST_F(PopulateFixture, CancellingStopsAfterTheCurrentAssetAndKeepsTheRowsWritten)
{
  // Twenty missing photos, each logged by the sanitizer as it is judged; the fifth line cancels.
  for (int i = 0; i < 20; ++i)
    source->addAsset(asset(QStringLiteral("X%1").arg(i, 2, 10, QLatin1Char('0')), KLAssetStatus::missing));
  // Lightweight, so no destination rows are written. The source then has 23 assets: 20 here plus
  // the fixture's three.
  tracker->setIsLightweight(true);
  auto operation = std::make_shared<KLPopulateAssetTrackerOperation>(tracker, KLAssetStatusSet{});
  // The operation converts to the weak pointer. AllowAllFilter lets every message reach the
  // writer, so the count covers all logged lines.
  auto logger = std::make_shared<RLLogger>(std::make_shared<CancellingWriter>(operation, 6), nullptr,
                                           std::make_shared<test::AllowAllFilter>());
  operation->setLogger(logger);
  // Cancellation surfaces as an exception out of runOperation.
  EXPECT_ANY_THROW(operation->runOperation());
  const size_t written = rows().size();
  // Some rows were committed before the cancel, and fewer than all 23 source rows were written.
  EXPECT_GE(written, 1u);
  EXPECT_LT(written, 23u);
}

TEST_F(PopulateFixture, RowsReadFromTheIndexRunByRunMatchTheAssetsAcrossRunsAndTextOrders)
{
  // Two full runs of identifiers and a part, rows lost on both sides of the first boundary, and two uuids that
  // UTF-16 and UTF-8 order differently (U+FF21 against a surrogate pair) at the end of the last run.
  const int runs = KLPopulateAssetTrackerOperation::kRowsPerTransaction;
  const QDateTime base(QDate(2022, 3, 1), QTime(12, 0), Qt::UTC);
  std::map<QString, AssetSpec> specs;
  const auto add = [&](const QString &uuid, int i) {
    // Every seventh asset is missing and the rest are complete. For example, i = 0, 7 and 14 are
    // missing, while i = 1 is complete.
    AssetSpec spec = asset(uuid, i % 7 == 0 ? KLAssetStatus::missing : KLAssetStatus::complete);
    spec.name = QStringLiteral("Name %1").arg(i);
    // The dates are 90 seconds apart, so each asset's date differs and a row read against the
    // wrong asset would fail the date check.
    spec.date = base.addSecs(qint64(i) * 90);
    specs.emplace(uuid, spec);
    source->addAsset(std::move(spec));
  };
  for (int i = 0; i < 2 * runs + 10; ++i)
    add(QStringLiteral("R%1").arg(i, 5, 10, QLatin1Char('0')), i);
  // The Z prefix sorts both uuids after every R uuid, placing them at the end of the last run.
  // Indexes 1 and 2 make both complete.
  add(QStringLiteral("Z") + QChar(0xFF21), 1);
  add(QStringLiteral("Z") + QString::fromUcs4(U"\U0001F600"), 2);
  const QStringList lost = {QStringLiteral("R%1").arg(runs - 1, 5, 10, QLatin1Char('0')),
                            QStringLiteral("R%1").arg(runs, 5, 10, QLatin1Char('0'))};
  auto index = KLLibraryIndexRegistry::shared().libraryIndex(source->libraryDescriptor());
  ASSERT_OK(index);
  ASSERT_OK((*index)->update(nullptr, source, false, true, false, nullptr));
  {
    auto database = RLSqliteDatabase::open(indexPath(*source), RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_OK(database);
    // One prepared statement is reused, bound and run for each uuid, and reset before the next
    // bind.
    auto removed = (*database)->prepare(QStringLiteral("DELETE FROM KLIndexedAsset WHERE uuid = ?"));
    ASSERT_OK(removed);
    for (const QString &uuid : lost) {
      (*removed)->bind(1, uuid);
      ASSERT_OK((*removed)->exec());
      (*removed)->reset();
    }
  }

  auto operation = std::make_shared<KLPopulateAssetTrackerOperation>(tracker, KLAssetStatusSet{KLAssetStatus::missing});
  ASSERT_NO_THROW(operation->runOperation());
  // Exactly the two deleted uuids are reported.
  EXPECT_EQ(operation->unindexedAssetCount(), lost.size());
  const auto found = rows();
  for (const auto &[uuid, spec] : specs) {
    SCOPED_TRACE(uuid.toStdString());
    // Every asset given to the store must have a tracker row, including the two that the index
    // lost.
    ASSERT_TRUE(found.contains(uuid));
    const KLAssetTrackingInfo &row = found.at(uuid);
    EXPECT_EQ(row.filename, spec.filename);
    if (lost.contains(uuid)) {
      EXPECT_EQ(row.resultDescription, KLPopulateAssetTrackerOperation::kUnindexedAssetDescription);
      continue;
    }
    // Name and date come only from the index row.
    EXPECT_EQ(row.name, spec.name);
    EXPECT_EQ(row.date, spec.date);
    EXPECT_EQ(row.resultDescription, std::nullopt);
    // The first resource's availability decides missing against complete, which mirrors the asset
    // helper.
    const bool missing = !spec.resources.front().locallyAvailable;
    EXPECT_EQ(row.status, missing ? KLAssetStatus::missing : KLAssetStatus::complete);
    EXPECT_EQ(row.result, missing ? KLAssetResult::skipped : KLAssetResult::undecided);
  }
}
