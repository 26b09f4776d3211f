/*
 * Tests for the duplicate-finding pipeline: the hash indexer, the hashing operation, the operation
 * that indexes duplicates by content and metadata, and the full analysis. Each test builds a
 * Libraries fixture in a temporary folder and fills it with generated JPEGs, registered in a
 * source or destination store and in a shared asset tracker. It then runs one operation and reads
 * the match groups back as lists of file names, using the fixture's uuid-to-name map. Settings
 * come from ScopedDefaults, which holds them only for the scope of the test. Checks use EXPECT, so
 * one failed check does not stop the rest of a test.
 */
#include "duplicates/pipeline/KLHashIndexer.h"
#include "duplicates/pipeline/KLIndexDuplicatesOperation.h"
#include "duplicates/pipeline/KLPerformDuplicateAnalysisOperation.h"

#include "librarystore/tracker/KLAssetTrackerEnumerator.h"
#include "sqlite/RLSqliteDatabase.h"
#include "stores/simple/KLSimpleAsset.h"
#include "stores/simple/KLSimpleLibraryStore.h"
#include "tests/duplicates/DuplicatesPipelineTestSupport.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velmora {
namespace {

// Kind 0 draws a diagonal gradient from dark blue to yellow with a red ellipse. Any other kind
// draws an 8x8 black and white grid. A cell is black when (x*3+y*5)%7 < 3: cell (0,0) gives 0 and
// is black, while cell (1,0) gives 3 and is white. The same kind drawn at two sizes keeps the same
// layout, while the two kinds differ completely.
QImage picture(int kind, int width, int height)
{
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  if (kind == 0) {
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(Qt::red);
    // The ellipse is placed relative to the image size. For 400x300 its centre is (120,180) and
    // its radii are 80 and 75.
    painter.drawEllipse(QPointF(width * 0.3, height * 0.6), width * 0.2, height * 0.25);
  } else {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x)
        painter.fillRect(QRectF(x * width / 8.0, y * height / 8.0, width / 8.0, height / 8.0),
                         (x * 3 + y * 5) % 7 < 3 ? Qt::black : Qt::white);
    }
  }
  return image;
}

// Two stores, "SRC" and "DST", share one temporary folder. The tracker is built over the source
// list and the destination, and the match database lives in the "matches" subfolder.
struct Libraries
{
  Libraries()
  {
    source = KLSimpleLibraryStore::make(
        KLLibraryDescriptor(QStringLiteral("SRC"), QUrl::fromLocalFile(folder.path()), QStringLiteral("Source")));
    destination = KLSimpleLibraryStore::make(
        KLLibraryDescriptor(QStringLiteral("DST"), QUrl::fromLocalFile(folder.path()), QStringLiteral("Destination")));
    tracker = KLAssetTracker::create(QUrl::fromLocalFile(folder.filePath(QStringLiteral("tracker.db"))),
                                     KLLibraryStoreGroup({source}, destination))
                  .value();
    matchDatabase = KLDuplicateMatchDatabase::createInFolder(folder.filePath(QStringLiteral("matches"))).value();
  }

  // Saves the image as a JPEG at the given quality, then makes an asset from that file. It adds
  // the asset to the store, records it in the tracker with the given status and result, and
  // remembers its uuid under the file name for groups().
  std::shared_ptr<KLSimpleAsset> add(const std::shared_ptr<KLSimpleLibraryStore> &store, const QString &name,
                                     const QImage &image, KLAssetStatus status = KLAssetStatus::complete,
                                     KLAssetResult result = KLAssetResult::undecided, int quality = 90)
  {
    const QString path = folder.filePath(name);
    EXPECT_TRUE(image.save(path, "JPEG", quality));
    auto asset = KLSimpleAsset::make(store, QUrl::fromLocalFile(path)).value();
    store->addAsset(asset);
    EXPECT_TRUE(tracker->addOrUpdate(*asset, status, result, std::nullopt));
    uuids.insert(asset->uuid(), name);
    return asset;
  }

  // Image groups from the match database, with each uuid turned back into its file name. A uuid
  // that was never added maps to an empty string.
  QList<QStringList> groups()
  {
    return test::hashGroups(*matchDatabase, PHAssetMediaTypeImage,
                            [&](const QString &uuid) { return uuids.value(uuid); });
  }

  // Builds a hashing operation that shares the fixture's tracker, cache group and match database
  // and writes to "hash_groups". The final nullopt is the slot that
  // ARestrictedTableThatDoesNotExistHashesNothing fills with a table name.
  template <class HashType>
  std::shared_ptr<KLHashAssetsOperation<HashType>> hashing(HashType type)
  {
    return std::make_shared<KLHashAssetsOperation<HashType>>(
        tracker, caches.group, matchDatabase, QStringLiteral("hash_groups"), type, PHAssetMediaTypeImage, std::nullopt);
  }

  // Declared first, so the folder exists before the constructor uses its path. It is destroyed
  // last, after the tracker and databases inside it have been released.
  QTemporaryDir folder;
  test::HashCaches caches;
  std::shared_ptr<KLSimpleLibraryStore> source;
  std::shared_ptr<KLSimpleLibraryStore> destination;
  std::shared_ptr<KLAssetTracker> tracker;
  std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase;
  QHash<QString, QString> uuids;
};

// Widths of 0 (nothing registered) must not hang; the destination's photo is in the tree but never searched for,
// and assets the filters leave out take no part.
TEST(HashIndexer, FindsTheDuplicatesOfTheSourcesAcrossTheDestination)
{
  // Bitmap comparison is off, so the groups expected below come from pHash distance alone, under a
  // threshold of 10.
  const test::ScopedDefaults defaults{{QStringLiteral("maxHashOperations"), 0},
                                      {QStringLiteral("maxTreeSearchOperations"), 0},
                                      {QStringLiteral("hashThumbnailSize"), 1},
                                      {QStringLiteral("Twinlark.pHashThreshold"), 10},
                                      {QStringLiteral("bitmapComparisonEnabled"), false}};
  Libraries libraries;
  // a-small is the same picture at half the size and JPEG quality 50, yet it is expected in the
  // group with a.jpg.
  libraries.add(libraries.source, QStringLiteral("a.jpg"), picture(0, 400, 300));
  libraries.add(libraries.source, QStringLiteral("a-small.jpg"), picture(0, 200, 150), KLAssetStatus::complete,
                KLAssetResult::undecided, 50);
  libraries.add(libraries.destination, QStringLiteral("a-dest.jpg"), picture(0, 400, 300), KLAssetStatus::complete,
                KLAssetResult::destinationLibrary);
  libraries.add(libraries.source, QStringLiteral("b.jpg"), picture(1, 400, 300));
  libraries.add(libraries.destination, QStringLiteral("b-dest.jpg"), picture(1, 400, 300), KLAssetStatus::complete,
                KLAssetResult::destinationLibrary);
  // b-skipped and a-missing show the same pictures as their groups. They are absent from the
  // expected result because of their skipped result and missing status.
  libraries.add(libraries.source, QStringLiteral("b-skipped.jpg"), picture(1, 400, 300), KLAssetStatus::complete,
                KLAssetResult::skipped);
  libraries.add(libraries.source, QStringLiteral("a-missing.jpg"), picture(0, 400, 300), KLAssetStatus::missing);

  auto indexer = std::make_shared<KLHashIndexer<TWKpHashType>>(libraries.tracker, libraries.matchDatabase,
                                                               QStringLiteral("hash_groups"), TWKHashTypes::pHash,
                                                               PHAssetMediaTypeImage, std::nullopt);
  // Hashes go into the fixture's cache group rather than one the indexer would make itself.
  indexer->setHashDatabaseGroupFactory([&] { return libraries.caches.group; });
  const auto writer = std::make_shared<test::CollectingWriter>();
  indexer->setLogger(test::collectingLogger(writer));
  // The indexer is expected to share its logger with the match database.
  EXPECT_EQ(libraries.matchDatabase->logger(), indexer->logger());
  indexer->runOperation();
  EXPECT_EQ(indexer->costForSegment("indexAssets"), 100);
  EXPECT_EQ(indexer->costForSegment("buildTree"), 10);
  EXPECT_EQ(indexer->costForSegment("findMatches"), 100);
  // On failure, the collected log is printed to show why assets failed.
  EXPECT_EQ(indexer->numFailures(), 0) << qPrintable(writer->snapshot().join('\n'));
  // Each expected list is in name order: '-' sorts before '.', so "a-dest.jpg" comes before
  // "a-small.jpg", which comes before "a.jpg".
  EXPECT_EQ(libraries.groups(), (QList<QStringList>{{"a-dest.jpg", "a-small.jpg", "a.jpg"}, {"b-dest.jpg", "b.jpg"}}));
}

// The walks of the pipeline hash, build and search in their handlers, for minutes on a large library; the tracker's
// statement must not be open meanwhile, or the connection's time limit ends the walk half way.
TEST(HashIndexer, SlowHandlersOutlastTheTrackersStatementTimeLimit)
{
  // Keeps the process-wide limit so it can be restored at the end. Only EXPECT is used, so the
  // restore is always reached.
  const auto limit = RLSqliteDatabase::defaultStatementTimeLimit();
  RLSqliteDatabase::setDefaultStatementTimeLimit(std::chrono::milliseconds(100));
  {
    Libraries libraries;
    // Enough rows that the statement's progress check comes round while it is open.
    constexpr int kRows = 300;
    // A tiny 16x12 image keeps the 300 saves quick.
    const QImage image = picture(0, 16, 12);
    for (int i = 0; i < kRows; ++i)
      libraries.add(libraries.source, QStringLiteral("%1.jpg").arg(i), image);
    KLAssetTrackerEnumerator enumerator(libraries.tracker, KLAssetTrackerFilter{{QStringLiteral("SRC")}});
    int handled = 0;
    // Each handler call sleeps 1 ms, so 300 rows take about 300 ms, three times the 100 ms limit.
    // A statement held open across the walk would therefore pass the limit.
    const RLResult<> walked = enumerator.enumerateAssetIdentifiersAsync([&](const KLObjectIdentifier &) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++handled;
      return RLResult<>();
    });
    // On failure, the error's description is printed.
    EXPECT_TRUE(walked) << qPrintable(walked ? QString() : walked.error().localizedDescription());
    EXPECT_EQ(handled, kRows);
  }
  RLSqliteDatabase::setDefaultStatementTimeLimit(limit);
}

TEST(HashIndexer, CachedHashesAreReusedUntilTheAssetChangesAndUnreadableOnesAreReplaced)
{
  // A width of 4 hashes operations in parallel. Size 2 is a stored value;
  // TheThumbnailSizeFollowsTheDefault checks how such values map.
  const test::ScopedDefaults defaults{{QStringLiteral("maxHashOperations"), 4},
                                      {QStringLiteral("hashThumbnailSize"), 2}};
  Libraries libraries;
  const auto first = libraries.add(libraries.source, QStringLiteral("a.jpg"), picture(0, 300, 200));
  const auto second = libraries.add(libraries.source, QStringLiteral("b.jpg"), picture(1, 300, 200));
  // The first asset gets a fixed date, the second none, to test both cache rules.
  first->values().modificationDate = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
  second->values().modificationDate = std::nullopt;

  // Each call builds a fresh operation over the same caches and returns how many assets it
  // actually hashed.
  auto run = [&] {
    auto op = libraries.hashing(TWKHashTypes::pHash);
    op->runOperation();
    EXPECT_EQ(op->numFailures(), 0);
    return op->numHashed();
  };
  // First run: both assets are hashed. Second run: both come from the cache.
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(run(), 0);
  // One second later than the cached date: hashed again. No modification date: always the cache.
  first->values().modificationDate = first->values().modificationDate->addSecs(1);
  // Only the first asset, whose date moved, is hashed again.
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(run(), 0);

  // A stored print this build cannot read is hashed anew and replaced.
  libraries.caches.add(KLAssetIdentifier(*second), 3, QByteArrayLiteral("an archive of another extractor"));
  auto prints = libraries.hashing(TWKHashTypes::featurePrintObservation);
  prints->runOperation();
  // Both assets are hashed: the first has no feature print stored yet, and the second's unreadable
  // bytes are replaced.
  EXPECT_EQ(prints->numHashed(), 2);
  EXPECT_EQ(prints->numFailures(), 0);
  auto database = libraries.caches.group->databaseForLibraryIdentifier(QStringLiteral("SRC")).value();
  const auto stored = database->fetchHashRecord(second->uuid(), KLHashResourceType::master, 3).value();
  ASSERT_TRUE(stored.has_value());
  // The replaced record now parses as a feature print observation for "SRC".
  EXPECT_TRUE(KLLibraryHashRecord<TWKFeaturePrintObservation>::make(QStringLiteral("SRC"), *stored));
}

TEST(HashIndexer, AnAssetThatCannotBeHashedIsCountedAndTheOthersGoOn)
{
  Libraries libraries;
  libraries.add(libraries.source, QStringLiteral("a.jpg"), picture(0, 300, 200));
  const auto broken = libraries.add(libraries.source, QStringLiteral("broken.jpg"), picture(1, 300, 200));
  // The file is overwritten after registering, so the asset stays in the store and the tracker but
  // is no longer an image.
  ASSERT_TRUE(test::writeFileBytes(libraries.folder.filePath(QStringLiteral("broken.jpg")), "not a picture"));
  auto op = libraries.hashing(TWKHashTypes::pHash);
  const auto writer = std::make_shared<test::CollectingWriter>();
  op->setLogger(test::collectingLogger(writer));
  op->runOperation();
  // The failure is counted and logged while the other asset still hashes.
  EXPECT_EQ(op->numHashed(), 1);
  EXPECT_EQ(op->numFailures(), 1);
  EXPECT_TRUE(writer->snapshot().join('\n').contains(
      QStringLiteral("Could not create thumbnail image for duplicate analysis for photo ")));
}

TEST(HashIndexer, ARestrictedTableThatDoesNotExistHashesNothing)
{
  Libraries libraries;
  libraries.add(libraries.source, QStringLiteral("a.jpg"), picture(0, 300, 200));
  // "metadata_groups" was never created in this match database.
  auto op = std::make_shared<KLHashAssetsOperation<TWKpHashType>>(
      libraries.tracker, libraries.caches.group, libraries.matchDatabase, QStringLiteral("hash_groups"),
      TWKHashTypes::pHash, PHAssetMediaTypeImage, QStringLiteral("metadata_groups"));
  op->runOperation();
  EXPECT_EQ(op->numHashed(), 0);
  // Nothing is queued, so the progress total stays at zero.
  EXPECT_EQ(op->progress()->totalUnitCount(), 0);
}

TEST(HashIndexer, TheThumbnailSizeFollowsTheDefault)
{
  // Expected mappings: no stored value gives regular, 5 gives full, 6 gives mini, and -1 gives
  // mini.
  struct Case
  {
    std::optional<qint64> stored;
    KLThumbnailSize size;
  };
  for (const Case &c : {Case{std::nullopt, KLThumbnailSize::regular}, Case{5, KLThumbnailSize::full},
                        Case{6, KLThumbnailSize::mini}, Case{-1, KLThumbnailSize::mini}}) {
    // The optional leaves the default unset for the nullopt case. Each iteration's defaults are
    // dropped at the end of that iteration.
    std::optional<test::ScopedDefaults> defaults;
    if (c.stored)
      defaults.emplace(std::initializer_list<std::pair<QString, QVariant>>{
          {QStringLiteral("hashThumbnailSize"), QVariant::fromValue(*c.stored)}});
    EXPECT_EQ(KLHashThumbnailSize(), c.size);
  }
}

// Counts the group identifiers in "duplicate_match_groups". A failed enumeration fails the check
// but still returns the partial count.
qint64 countGroups(KLDuplicateMatchDatabase &database)
{
  qint64 count = 0;
  EXPECT_TRUE(
      database.enumerateDuplicateGroupIdentifiers(QStringLiteral("duplicate_match_groups"), [&](const QString &) {
        ++count;
        return RLResult<>();
      }));
  return count;
}

TEST(IndexDuplicates, ContentMatchesAloneWhenNoMetadataCriterionIsOn)
{
  const test::ScopedDefaults defaults{{QStringLiteral("findDuplicatesHashType"), 1},
                                      {QStringLiteral("Twinlark.pHashThreshold"), 10},
                                      {QStringLiteral("bitmapComparisonEnabled"), false}};
  Libraries libraries;
  libraries.add(libraries.source, QStringLiteral("a.jpg"), picture(0, 400, 300));
  libraries.add(libraries.source, QStringLiteral("a-copy.jpg"), picture(0, 400, 300), KLAssetStatus::complete,
                KLAssetResult::undecided, 60);
  libraries.add(libraries.source, QStringLiteral("b.jpg"), picture(1, 400, 300));
  KLDuplicateMetadataSettings settings;
  // File size on its own is expected to leave metadata matching off, which is why indexMetadata
  // costs 0 below.
  settings.fileSizeMatch = true; // only together with the format
  auto op = std::make_shared<KLIndexDuplicatesOperation>(libraries.tracker, 0, PHAssetMediaTypeImage, settings,
                                                         libraries.matchDatabase);
  EXPECT_FALSE(op->isMetadataMatchingOn());
  op->setHashDatabaseGroupFactory([&] { return libraries.caches.group; });
  op->runOperation();
  EXPECT_EQ(op->costForSegment("indexMetadata"), 0);
  EXPECT_EQ(op->costForSegment("calculateHashes"), 100);
  EXPECT_EQ(op->numFailures(), 0);
  // a-copy, at quality 60, joins a.jpg. b.jpg has no partner, so it forms no group.
  EXPECT_EQ(libraries.groups(), (QList<QStringList>{{"a-copy.jpg", "a.jpg"}}));
  EXPECT_EQ(countGroups(*libraries.matchDatabase), 1);
}

TEST(IndexDuplicates, OnlyThePictureHashTypesAreAccepted)
{
  // A fresh fixture and defaults are made for each rejected value.
  for (const qint64 rawValue : {0, 4}) {
    const test::ScopedDefaults defaults{{QStringLiteral("findDuplicatesHashType"), rawValue}};
    Libraries libraries;
    auto op = std::make_shared<KLIndexDuplicatesOperation>(libraries.tracker, 0, PHAssetMediaTypeImage,
                                                           KLDuplicateMetadataSettings(), libraries.matchDatabase);
    try {
      op->runOperation();
      // Reached only if runOperation returned without throwing.
      ADD_FAILURE() << "hash type " << rawValue << " was accepted";
    } catch (const RLErrorException &exception) {
      EXPECT_EQ(exception.error().localizedDescription(), QStringLiteral("Unknown hash type %1").arg(rawValue));
    }
  }
}

TEST(IndexDuplicates, VideosAreMatchedByChecksumUnlessTheyAreHashed)
{
  Libraries libraries;
  auto videos = std::make_shared<KLIndexDuplicatesOperation>(libraries.tracker, 0, PHAssetMediaTypeVideo,
                                                             KLDuplicateMetadataSettings(), libraries.matchDatabase);
  videos->setHashDatabaseGroupFactory([&] { return libraries.caches.group; });
  // Video hashing is off until the hashVideos default is set.
  EXPECT_FALSE(videos->shouldCalculateHashes());
  videos->runOperation();
  EXPECT_EQ(videos->costForSegment("matchVideos"), 100);
  EXPECT_EQ(videos->costForSegment("calculateHashes"), 0);
  // The default is set after the run. The check shows the operation reads it at call time, not at
  // construction.
  const test::ScopedDefaults defaults{{QStringLiteral("hashVideos"), true}};
  EXPECT_TRUE(videos->shouldCalculateHashes());
}

TEST(DuplicateAnalysis, IndexesVideosThenPhotosAndEvaluatesTheGroups)
{
  const test::ScopedDefaults defaults{{QStringLiteral("findDuplicatesHashType"), 1},
                                      {QStringLiteral("Twinlark.pHashThreshold"), 10},
                                      {QStringLiteral("bitmapComparisonEnabled"), false}};
  Libraries libraries;
  libraries.add(libraries.source, QStringLiteral("a.jpg"), picture(0, 400, 300));
  // Only the destination copy matches a.jpg, and it is saved at quality 70.
  libraries.add(libraries.destination, QStringLiteral("a-dest.jpg"), picture(0, 400, 300), KLAssetStatus::complete,
                KLAssetResult::destinationLibrary, 70);
  libraries.add(libraries.source, QStringLiteral("b.jpg"), picture(1, 400, 300));
  auto op = std::make_shared<KLPerformDuplicateAnalysisOperation>(
      libraries.tracker, KLDuplicateAnalysis::AnalysisType::photoTransfer, KLDuplicateMetadataSettings(),
      std::make_shared<KLDuplicateRuleList>(std::vector<KLMutableDuplicateRulePtr>{}, nullptr, true));
  // The analysis builds its match databases in a subfolder of its own.
  op->setMatchDatabaseFolder(libraries.folder.filePath(QStringLiteral("analysis")));
  op->setHashDatabaseGroupFactory([&] { return libraries.caches.group; });
  op->runOperation();
  const KLDuplicateAnalysisPtr analysis = op->result().value();
  ASSERT_NE(analysis, nullptr);
  EXPECT_EQ(analysis->type(), KLDuplicateAnalysis::AnalysisType::photoTransfer);
  // The a.jpg and a-dest.jpg pair is expected to be the only group; b.jpg stands alone.
  EXPECT_EQ(analysis->duplicateGroups().size(), 1u);
  EXPECT_EQ(op->numFailures(), 0);
  EXPECT_EQ(op->costForSegment("indexVideos"), 100);
  EXPECT_EQ(op->costForSegment("indexPhotos"), 100);
  EXPECT_EQ(op->costForSegment("evaluateDuplicateRules"), 20);
}

TEST(DuplicateAnalysis, AFailedVideoIndexEndsTheAnalysisBeforeThePhotos)
{
  // The libraries are empty, so the error comes from the hash type alone and not from any asset.
  const test::ScopedDefaults defaults{{QStringLiteral("findDuplicatesHashType"), 4},
                                      {QStringLiteral("hashVideos"), true}};
  Libraries libraries;
  auto op = std::make_shared<KLPerformDuplicateAnalysisOperation>(
      libraries.tracker, KLDuplicateAnalysis::AnalysisType::duplicateSearch, KLDuplicateMetadataSettings(),
      std::make_shared<KLDuplicateRuleList>(std::vector<KLMutableDuplicateRulePtr>{}, nullptr, true));
  op->setMatchDatabaseFolder(libraries.folder.filePath(QStringLiteral("analysis")));
  try {
    op->runOperation();
    ADD_FAILURE() << "an unknown hash type was accepted";
  } catch (const RLErrorException &exception) {
    EXPECT_EQ(exception.error().localizedDescription(), QStringLiteral("Unknown hash type 4"));
  }
}

// Photos confirmed by the comparison service of its own process (no comparator given).
TEST(HashIndexer, BitmapsAreComparedByTheServiceWhenThatIsOn)
{
  // Bitmap comparison is on, with a threshold of 20.0 and size 3, so pHash candidates must also
  // pass the service's bitmap check.
  const test::ScopedDefaults defaults{{QStringLiteral("Twinlark.pHashThreshold"), 10},
                                      {QStringLiteral("bitmapComparisonEnabled"), true},
                                      {QStringLiteral("bitmapComparisonThreshold"), 20.0},
                                      {QStringLiteral("bitmapComparisonSize"), 3}};
  Libraries libraries;
  libraries.add(libraries.source, QStringLiteral("a.jpg"), picture(0, 400, 300));
  libraries.add(libraries.source, QStringLiteral("a-copy.jpg"), picture(0, 400, 300), KLAssetStatus::complete,
                KLAssetResult::undecided, 60);
  libraries.add(libraries.source, QStringLiteral("b.jpg"), picture(1, 400, 300));
  auto indexer = std::make_shared<KLHashIndexer<TWKpHashType>>(libraries.tracker, libraries.matchDatabase,
                                                               QStringLiteral("hash_groups"), TWKHashTypes::pHash,
                                                               PHAssetMediaTypeImage, std::nullopt);
  indexer->setHashDatabaseGroupFactory([&] { return libraries.caches.group; });
  const auto writer = std::make_shared<test::CollectingWriter>();
  indexer->setLogger(test::collectingLogger(writer));
  indexer->runOperation();
  EXPECT_EQ(indexer->numFailures(), 0) << qPrintable(writer->snapshot().join('\n'));
  // The near-identical copy is still confirmed, and b.jpg stays out.
  EXPECT_EQ(libraries.groups(), (QList<QStringList>{{"a-copy.jpg", "a.jpg"}}));
}

} // namespace
} // namespace velmora
