// The analysis over a match database, its groups and photos with keeper flags,
// the statistics, the rule evaluation and the snapshots.

#include "DuplicatesTestAsset.h"
#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/results/KLDuplicateAnalysis.h"
#include "duplicates/results/KLDuplicateAnalysisData.h"
#include "duplicates/rules/KLDuplicateRuleList.h"
#include "duplicates/rules/KLEvaluateDuplicateRulesOperation.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/formats/KLLocaleFormatting.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "sqlite/RLSqliteDatabase.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;
using namespace velmora::test;
using fake::AssetSpec;
using fake::FakeLibraryStore;

namespace {

const QString kGroupTable = QStringLiteral("duplicate_match_groups");
const QDateTime kDate(QDate(2022, 3, 4), QTime(5, 6, 7), QTimeZone::utc());

// Each test gets its own temporary folder holding the tracker database Assets.db and the match
// database under Match, over one fake library "LIB". Tests add photos and groups first and call
// makeAnalysis last, because the group table is built from whatever the match table holds at that
// moment.
struct AnalysisFixture : ::testing::Test
{
  // Owns the temporary directory, which is removed with the fixture. Both databases live inside
  // it, so a test can open Assets.db or the match database directly to break them.
  QTemporaryDir folder;
  // The fake library's identifier is "LIB", which is why every KLObjectIdentifier in these tests
  // names "LIB"; a different library identifier would find nothing.
  std::shared_ptr<FakeLibraryStore> store = FakeLibraryStore::make(QStringLiteral("LIB"), QStringLiteral("Library"));
  std::shared_ptr<KLAssetTracker> tracker;
  std::shared_ptr<KLDuplicateMatchDatabase> database;

  void SetUp() override
  {
    // An ASSERT in SetUp ends the test before the body runs, so no test touches a tracker or
    // database that was never made.
    ASSERT_TRUE(folder.isValid());
    auto made = KLAssetTracker::create(QUrl::fromLocalFile(folder.filePath("Assets.db")), KLLibraryStoreGroup({store}));
    ASSERT_OK(made);
    tracker = *made;
    auto opened = KLDuplicateMatchDatabase::createInFolder(folder.filePath("Match"));
    ASSERT_OK(opened);
    database = *opened;
    // The match table must exist before addGroup writes into it, and makeAnalysis reads from it by
    // the same name.
    ASSERT_OK(database->createMatchTable(QStringLiteral("hash_groups")));
  }

  // A photo of `size` bytes, tracked with `status`.
  void addPhoto(const QString &uuid, qint64 size, KLAssetStatus status = KLAssetStatus::complete,
                const std::function<void(AssetSpec &)> &configure = {})
  {
    // The photo is registered twice: in the fake store, with one photo resource of `size` bytes
    // that the saved-size statistics add up, and in the tracker, whose status decides whether the
    // evaluation may choose it as keeper.
    AssetSpec spec;
    spec.uuid = uuid;
    spec.filename = uuid + QStringLiteral(".jpg");
    spec.date = kDate;
    spec.resources = {fake::ResourceSpec{fake::ResourceType::photo, true, size}};
    // configure runs after the defaults are filled in, so whatever it sets wins over them.
    if (configure)
      configure(spec);
    store->addAsset(spec);
    // The tracked result starts as undecided; later keeper changes overwrite it with
    // duplicateKeeper or duplicateNonkeeper, which trackedResult reads back.
    ASSERT_OK(tracker->addOrUpdate(KLObjectIdentifier(uuid, "LIB"), PHAssetMediaTypeImage, std::nullopt, spec.filename,
                                   std::nullopt, std::nullopt, status, KLAssetResult::undecided, std::nullopt));
  }

  // Writes one match entry per uuid, all under the same group identifier. A one-member group is
  // stored like any other, but the analysis does not list it: sample adds three groups and gets
  // two.
  void addGroup(const QString &groupIdentifier, const QStringList &uuids)
  {
    std::vector<KLDuplicateMatchEntry> entries;
    for (const QString &uuid : uuids)
      entries.push_back({KLDuplicateMatch(KLObjectIdentifier(uuid, "LIB"), groupIdentifier), PHAssetMediaTypeImage});
    ASSERT_OK(database->addGroup(entries, QStringLiteral("hash_groups")));
  }

  KLDuplicateAnalysisPtr
  makeAnalysis(KLDuplicateAnalysis::AnalysisType type = KLDuplicateAnalysis::AnalysisType::duplicateSearch)
  {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void; a failure is recorded and the analysis is still created and returned.
    EXPECT_OK(database->createMatchGroupTable(QStringLiteral("hash_groups"), kGroupTable, PHAssetMediaTypeImage));
    return KLDuplicateAnalysis::create(tracker, type, database, kGroupTable);
  }

  // Reads the result the tracker holds for one photo. If the lookup fails or finds no row, it
  // returns importFailure, a value no test expects, so a missing row still shows up as a mismatch.
  KLAssetResult trackedResult(const QString &uuid)
  {
    auto info = tracker->assetInfo(KLObjectIdentifier(uuid, "LIB"));
    EXPECT_OK(info);
    return info && *info ? (*info)->result : KLAssetResult::importFailure;
  }

  // Three groups: A B (sizes 10, 20), C D E (30, 40, 50), and F alone (no
  // group).
  KLDuplicateAnalysisPtr sample()
  {
    // 10 * (i + 1) gives A through F the sizes 10, 20, 30, 40, 50 and 60. F's 60 bytes never reach
    // any count, because its group has only one member and is not listed.
    const QStringList uuids = {"A", "B", "C", "D", "E", "F"};
    for (int i = 0; i < uuids.size(); ++i)
      addPhoto(uuids[i], 10 * (i + 1));
    addGroup("G1", {"A", "B"});
    addGroup("G2", {"C", "D", "E"});
    addGroup("G3", {"F"});
    return makeAnalysis();
  }

  // Keeps the group's own order, so a comparison against this list also checks the order of the
  // photos.
  static QStringList uuids(const std::vector<KLDuplicatePhotoPtr> &photos)
  {
    QStringList list;
    for (const KLDuplicatePhotoPtr &photo : photos)
      list << photo->photoUuid();
    return list;
  }

  // Sorted, so comparisons do not depend on the enumeration order. The stop flag is never set, so
  // the whole analysis is walked.
  static QStringList keepers(const KLDuplicateAnalysis &analysis)
  {
    QStringList list;
    analysis.enumerateDuplicatePhotos([&](const KLDuplicatePhotoPtr &photo, bool *) {
      if (photo->isKeeper())
        list << photo->photoUuid();
    });
    list.sort();
    return list;
  }

  // Wraps the criteria in a single rule named "Rule" with uuid "R" that is not built in. The same
  // rule is the list's only rule and its active rule.
  static KLDuplicateRuleList ruleList(std::vector<KLDuplicateCriterion> criteria, bool singleKeeperOnly)
  {
    auto rule = KLMutableDuplicateRule::fromDuplicateRule(KLDuplicateRule{"Rule", std::move(criteria), false, "R"});
    return KLDuplicateRuleList({rule}, rule, singleKeeperOnly);
  }

  static std::shared_ptr<KLEvaluateDuplicateRulesOperation> evaluation(const KLDuplicateAnalysisPtr &analysis,
                                                                       const KLDuplicateRuleList &list)
  {
    return std::make_shared<KLEvaluateDuplicateRulesOperation>(analysis, list);
  }

  // Runs the operation to its end; its failure stays in operationError().
  static void run(const std::shared_ptr<KLEvaluateDuplicateRulesOperation> &operation)
  {
    // Only RLErrorException is caught, so any other exception still fails the test.
    try {
      operation->runOperation();
    } catch (const RLErrorException &) {
    }
  }
};

} // namespace

TEST_F(AnalysisFixture, GroupsLoadOnceInTableOrderAndLookUpTheirMembers)
{
  const KLDuplicateAnalysisPtr analysis = sample();
  const KLObjectIdentifier c("C", "LIB");
  // The identifier map is filled by the first read of the groups.
  EXPECT_EQ(analysis->duplicateGroupForAssetIdentifier(c), nullptr);
  // sample adds three groups, but G3 has a single member, so only G1 and G2 are listed.
  const std::vector<KLDuplicateGroupPtr> groups = analysis->duplicateGroups();
  ASSERT_EQ(groups.size(), 2u);
  // A second read returns the same group pointers, which shows the list is read once and then
  // kept.
  EXPECT_EQ(analysis->duplicateGroups(), groups);
  // Loading explicitly after the list has already been read still succeeds, and it leaves the
  // identifier map in place for the lookups below.
  EXPECT_OK(analysis->loadDuplicateGroups());
  EXPECT_FALSE(analysis->isEmpty());
  EXPECT_EQ(analysis->duplicateGroupForAssetIdentifier(c)->identifier(), QStringLiteral("G2"));
  // F is a member only of a one-member group, which is not listed, so no group maps to it.
  EXPECT_EQ(analysis->duplicateGroupForAssetIdentifier(KLObjectIdentifier("F", "LIB")), nullptr);
  // The lookup starts from the library asset fetched from the fake store and returns the
  // analysis's own photo for it, paired with the group that holds it.
  const auto found = analysis->duplicatePhotoAndGroup(*store->fetchAsset("D", false));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first->photoUuid(), QStringLiteral("D"));
  EXPECT_EQ(found->second->identifier(), QStringLiteral("G2"));

  // Photos are read once and kept, so flags set through one read are seen
  // through the next.
  const KLDuplicateGroupPtr g2 = analysis->duplicateGroupForAssetIdentifier(c);
  EXPECT_EQ(uuids(g2->duplicatePhotos()), QStringList({"C", "D", "E"}));
  g2->duplicatePhotos()[0]->setIsKeeper(false);
  EXPECT_FALSE(g2->duplicatePhotos()[0]->isKeeper());
  // The group date equals kDate here because every photo addPhoto makes carries that date.
  EXPECT_EQ(g2->date(), kDate);

  // Setting the list leaves the identifier map alone.
  analysis->setDuplicateGroups({});
  // isEmpty follows the group list, not the identifier map.
  EXPECT_TRUE(analysis->isEmpty());
  EXPECT_EQ(analysis->duplicateGroupForAssetIdentifier(c), g2);
}

// Four threads make the first read of G2's photos at the same time. Equal vectors mean equal photo
// pointers, so all four must get the one list, not four separate reads.
TEST_F(AnalysisFixture, FirstReadersOnSeveralThreadsShareOnePhotoList)
{
  const KLDuplicateAnalysisPtr analysis = sample();
  // Index 1 is G2 (C, D, E). sample has not read its photos yet, so the threads race on that first
  // read.
  const KLDuplicateGroupPtr group = analysis->duplicateGroups()[1];
  std::vector<std::vector<KLDuplicatePhotoPtr>> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the group is captured by reference but outlives the
  // threads, which are joined below.
  for (auto &slot : seen)
    threads.emplace_back([&group, &slot] { slot = group->duplicatePhotos(); });
  for (std::thread &thread : threads)
    thread.join();
  for (const auto &photos : seen)
    EXPECT_EQ(photos, seen.front());
}

TEST_F(AnalysisFixture, CountsReplacementsAndEnumeration)
{
  const KLDuplicateAnalysisPtr analysis = sample();
  const KLDuplicateGroupPtr g2 = analysis->duplicateGroups()[1];
  const auto photos = g2->duplicatePhotos();
  // C becomes the only non-keeper of the five listed photos; C's 30 bytes are the whole saved
  // size.
  photos[0]->setIsKeeper(false);
  // Five photos in total: two in G1 and three in G2. F is not counted because its group is not
  // listed.
  EXPECT_EQ(analysis->numDuplicatePhotos(), 5);
  EXPECT_EQ(analysis->numKeepers(), 4);
  EXPECT_EQ(analysis->numNonKeepers(), 1);
  // The per-library count filters by library identifier; nothing is tracked in "OTHER", so it
  // gives 0.
  EXPECT_EQ(analysis->numNonKeepers(QStringLiteral("LIB")), 1);
  EXPECT_EQ(analysis->numNonKeepers(QStringLiteral("OTHER")), 0);
  // Only what is not kept is saved.
  EXPECT_EQ(analysis->calculateTotalSavedSize(), 30);

  // D is the first keeper: it stands for itself; C and E (a keeper too) are
  // replaced by it.
  EXPECT_EQ(analysis->duplicateReplacement(KLObjectIdentifier("D", "LIB")), nullptr);
  EXPECT_EQ(analysis->duplicateReplacement(KLObjectIdentifier("C", "LIB"))->uuid(), QStringLiteral("D"));
  EXPECT_EQ(analysis->duplicateReplacement(KLObjectIdentifier("E", "LIB"))->uuid(), QStringLiteral("D"));
  for (const KLDuplicatePhotoPtr &photo : photos)
    photo->setIsKeeper(false);
  // With all three of G2's photos cleared there is no keeper to stand in for C, so the lookup
  // gives null.
  EXPECT_EQ(analysis->duplicateReplacement(KLObjectIdentifier("C", "LIB")), nullptr);

  int calls = 0;
  // stop is set on the third call, and the walk ends right there, so it makes 3 calls although
  // there are 5 photos.
  analysis->enumerateDuplicatePhotos([&](const KLDuplicatePhotoPtr &, bool *stop) { *stop = ++calls == 3; });
  EXPECT_EQ(calls, 3);

  // Suspensions nest: two suspends need two resumes, and automatic updates come back only after
  // the second one.
  analysis->suspendAutoUpdateStats();
  analysis->suspendAutoUpdateStats();
  analysis->resumeAutoUpdateStats();
  EXPECT_FALSE(analysis->autoUpdateStats());
  analysis->resumeAutoUpdateStats();
  EXPECT_TRUE(analysis->autoUpdateStats());
}

TEST_F(AnalysisFixture, KeeperChangesReachStatisticsTrackerAndObservers)
{
  const KLDuplicateAnalysisPtr analysis = sample();
  // a is A, the first photo of G1, 10 bytes.
  const KLDuplicatePhotoPtr a = analysis->duplicateGroups()[0]->duplicatePhotos()[0];
  const std::shared_ptr<KLDuplicateStats> stats = analysis->duplicateStats();
  // Counts read as keepers, non-keepers, saved bytes and groups; this is borne out later by {2, 3,
  // 10 + 30 + 40, 2} for keepers B and E. The preset gives a known base, so each keeper change
  // shows as a plain difference.
  stats->setCounts({2, 0, 0, 1});
  int posted = 0;
  RLObservationToken notification = analysis->notificationCenter()->addObserverForName(
      KLDuplicatePhoto::photoDidChangeKeeperNotification, nullptr, [&](const RLNotification &n) {
        EXPECT_EQ(n.sender, a.get());
        ++posted;
      });
  int announced = 0;
  RLObservationToken observation =
      a->observeKeyPath("isKeeper", 0, [&](RLObservable *, const RLKeyValueChangeRecord &) { ++announced; });

  // Worked case: keepers go from 2 to 1, non-keepers from 0 to 1, and the saved bytes from 0 to
  // 10, A's size; the group count stays 1.
  a->setIsKeeper(false);
  EXPECT_EQ(stats->counts(), (KLDuplicateStats::Counts{1, 1, 10, 1}));
  EXPECT_EQ(trackedResult("A"), KLAssetResult::duplicateNonkeeper);
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(announced, 1);

  // The same value again is announced and posted but changes neither the
  // statistics nor the tracker.
  ASSERT_OK(tracker->update(KLObjectIdentifier("A", "LIB"), KLAssetResult::skipped, std::nullopt));
  // The tracker row was set to skipped by hand just before, so a tracker write here would show; it
  // stays skipped.
  a->setIsKeeper(false);
  EXPECT_EQ(stats->counts(), (KLDuplicateStats::Counts{1, 1, 10, 1}));
  EXPECT_EQ(trackedResult("A"), KLAssetResult::skipped);
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(announced, 2);

  // Going back to keeper restores the preset counts exactly and writes duplicateKeeper to the
  // tracker.
  a->setIsKeeper(true);
  EXPECT_EQ(stats->counts(), (KLDuplicateStats::Counts{2, 0, 0, 1}));
  EXPECT_EQ(trackedResult("A"), KLAssetResult::duplicateKeeper);

  // A photo without its group changes only its flag.
  auto loose = std::make_shared<KLDuplicatePhoto>(a->photo(), nullptr);
  // The loose photo has no group. Its keeper notification is still posted through the same center,
  // so posted reaches 3.
  loose->setIsKeeper(false);
  EXPECT_FALSE(loose->isKeeper());
  EXPECT_EQ(posted, 3);
}

TEST_F(AnalysisFixture, ATrackerThatCannotWriteLeavesFlagAndStatisticsAndIsReported)
{
  const KLDuplicateAnalysisPtr analysis = sample();
  const KLDuplicatePhotoPtr a = analysis->duplicateGroups()[0]->duplicatePhotos()[0];
  analysis->duplicateStats()->setCounts({2, 0, 0, 1});
  {
    // The second connection lives only inside this block, so it closes before the tracker is used.
    // Dropping the assets table makes every later tracker write fail.
    auto side = RLSqliteDatabase::open(folder.filePath("Assets.db"), RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_OK(side);
    ASSERT_OK((*side)->execute(QStringLiteral("DROP TABLE assets")));
  }
  // updateIsKeeper reports the failed tracker write by returning false. The flag and the counts
  // both stay as they were.
  EXPECT_FALSE(a->updateIsKeeper(false));
  EXPECT_TRUE(a->isKeeper());
  EXPECT_EQ(analysis->duplicateStats()->counts(), (KLDuplicateStats::Counts{2, 0, 0, 1}));
  // setIsKeeper returns nothing, but it also leaves the flag unchanged when the tracker write
  // fails.
  a->setIsKeeper(false);
  EXPECT_TRUE(a->isKeeper());

  // The evaluation does not carry on with flags the books do not show.
  auto operation = evaluation(analysis, ruleList({KLDuplicateCriterion::fileSize()}, true));
  run(operation);
  // The fileSize rule would make A a non-keeper, which needs a tracker write that fails, so the
  // operation ends with an error.
  EXPECT_TRUE(operation->operationError());
}

TEST_F(AnalysisFixture, EvaluationChoosesKeepersWritesThemAndCounts)
{
  const KLDuplicateAnalysisPtr analysis = sample();
  // Set beforehand so the run can be seen to clear it.
  analysis->setHasManualChanges(true);
  const auto writer = std::make_shared<CollectingWriter>();
  // With file size largest and several keepers allowed, G1 keeps B (20 beats 10) and G2 keeps E
  // (50 beats 30 and 40).
  auto operation = evaluation(analysis, ruleList({KLDuplicateCriterion::fileSize()}, false));
  operation->setLogger(collectingLogger(writer));
  run(operation);
  ASSERT_FALSE(operation->operationError()) << operation->operationError().localizedDescription().toStdString();
  EXPECT_EQ(keepers(*analysis), QStringList({"B", "E"}));
  EXPECT_FALSE(analysis->hasManualChanges());
  EXPECT_TRUE(analysis->autoUpdateStats());
  // Worked case: keepers B and E make 2; non-keepers A, C and D make 3; saved bytes are 10 + 30 +
  // 40 = 80; there are 2 groups.
  EXPECT_EQ(analysis->duplicateStats()->counts(), (KLDuplicateStats::Counts{2, 3, 10 + 30 + 40, 2}));
  EXPECT_EQ(trackedResult("A"), KLAssetResult::duplicateNonkeeper);
  EXPECT_EQ(trackedResult("E"), KLAssetResult::duplicateKeeper);
  // One progress unit per listed group: G1 and G2.
  EXPECT_EQ(operation->progress()->totalUnitCount(), 2);
  EXPECT_EQ(operation->progress()->completedUnitCount(), 2);
  const QStringList lines = writer->snapshot();
  EXPECT_TRUE(lines.contains(QStringLiteral("➡️ Evaluate duplicate rules")));
  EXPECT_TRUE(lines.contains(QStringLiteral("➡️ Duplicate rule evaluation complete")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Evaluating duplicate rule “Rule: criteria (File size is largest)”, "
                                            "allow multiple keepers")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Marked keeper photo {library: LIB, uuid E}")));
}

// Each group's description (which reads every member) is a debug line; the summary lines are logged either way.
TEST_F(AnalysisFixture, EvaluationDescribesEachGroupOnlyWhenDebugging)
{
  const KLDuplicateAnalysisPtr analysis = sample();
  // Both passes run on the same analysis. The second starts from the keepers the first chose, and
  // it still logs E as marked.
  for (const bool debug : {false, true}) {
    const auto writer = std::make_shared<CollectingWriter>();
    const auto filter = std::make_shared<RLLogLevelFilter>();
    filter->setDebugLoggingEnabled(debug);
    auto operation = evaluation(analysis, ruleList({KLDuplicateCriterion::fileSize()}, false));
    // The filter is the only thing that differs between the two passes, so any difference in the
    // lines comes from debug logging alone.
    operation->setLogger(std::make_shared<RLLogger>(writer, std::make_shared<RLLogBasicFormatter>(), filter));
    run(operation);
    ASSERT_FALSE(operation->operationError());
    const QStringList lines = writer->snapshot();
    // When debugging there is one such line per listed group, two here; without debugging there
    // are none.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^Choosing keepers in "))).size(), debug ? 2 : 0) << debug;
    EXPECT_TRUE(lines.contains(QStringLiteral("Marked keeper photo {library: LIB, uuid E}"))) << debug;
    EXPECT_TRUE(lines.contains(QStringLiteral("➡️ Duplicate rule evaluation complete"))) << debug;
  }
}

TEST_F(AnalysisFixture, EvaluationWithoutRuleKeepsEverything)
{
  const KLDuplicateAnalysisPtr analysis = sample();
  // A is cleared first, so the run can be seen to restore it.
  analysis->duplicateGroups()[0]->duplicatePhotos()[0]->setIsKeeper(false);
  const auto writer = std::make_shared<CollectingWriter>();
  auto operation =
      std::make_shared<KLEvaluateDuplicateRulesOperation>(analysis, KLDuplicateRuleList({}, nullptr, true));
  operation->setLogger(collectingLogger(writer));
  run(operation);
  ASSERT_FALSE(operation->operationError());
  EXPECT_EQ(keepers(*analysis), QStringList({"A", "B", "C", "D", "E"}));
  // All 5 photos are keepers, so nothing is non-kept and nothing is saved; the 2 groups are still
  // counted.
  EXPECT_EQ(analysis->duplicateStats()->counts(), (KLDuplicateStats::Counts{5, 0, 0, 2}));
  EXPECT_TRUE(writer->snapshot().contains(QStringLiteral("Auto choosing disabled, marking all photos as keepers")));
}

TEST_F(AnalysisFixture, SingleKeeperOptionTakesTheFirstChosenPhotoInGroupOrder)
{
  // Equal sizes make the file-size criterion keep all three photos, which leaves the single-keeper
  // option to choose.
  addPhoto("A", 50);
  addPhoto("B", 50);
  addPhoto("C", 50);
  addGroup("G", {"A", "B", "C"});
  const KLDuplicateAnalysisPtr analysis = makeAnalysis();
  const auto writer = std::make_shared<CollectingWriter>();
  auto operation = evaluation(analysis, ruleList({KLDuplicateCriterion::fileSize()}, true));
  operation->setLogger(collectingLogger(writer));
  run(operation);
  ASSERT_FALSE(operation->operationError());
  // The order is read from the group rather than assumed, since the group's own photo order
  // decides which one is first.
  const QStringList order = uuids(analysis->duplicateGroups()[0]->duplicatePhotos());
  EXPECT_EQ(keepers(*analysis), QStringList({order.front()}));
  // The line appears once, for the one group.
  EXPECT_EQ(writer->snapshot().filter(QStringLiteral("option enabled, choosing first photo")).size(), 1);
}

TEST_F(AnalysisFixture, IncompletePhotosAreNotCandidatesUnlessAllAre)
{
  // In G1 only B is complete, so B is the sole candidate and wins over A's 99 bytes. In G2 neither
  // X nor Y is complete, so both stay candidates and X wins with 99.
  addPhoto("A", 99, KLAssetStatus::incomplete);
  addPhoto("B", 10, KLAssetStatus::complete);
  addPhoto("C", 50, KLAssetStatus::missing);
  addPhoto("X", 99, KLAssetStatus::missing);
  addPhoto("Y", 10, KLAssetStatus::incomplete);
  addGroup("G1", {"A", "B", "C"});
  addGroup("G2", {"X", "Y"});
  const KLDuplicateAnalysisPtr analysis = makeAnalysis();
  const auto writer = std::make_shared<CollectingWriter>();
  auto operation = evaluation(analysis, ruleList({KLDuplicateCriterion::fileSize()}, false));
  operation->setLogger(collectingLogger(writer));
  run(operation);
  ASSERT_FALSE(operation->operationError());
  EXPECT_EQ(keepers(*analysis), QStringList({"B", "X"}));
  const QStringList lines = writer->snapshot();
  // G1 logs A as incomplete and C as missing. G2 logs nothing, because when no photo is complete
  // none is excluded, so each count is 1.
  EXPECT_EQ(lines.filter(QStringLiteral(" is incomplete, not choosing as keeper: ")).size(), 1);
  EXPECT_EQ(lines.filter(QStringLiteral(" is missing, not choosing as keeper: ")).size(), 1);
}

TEST_F(AnalysisFixture, CompletePhotosAsksTheTrackerPhotoByPhoto)
{
  addPhoto("A", 1, KLAssetStatus::missing);
  addPhoto("B", 1, KLAssetStatus::unsupported);
  addGroup("G", {"A", "B"});
  const KLDuplicateAnalysisPtr analysis = makeAnalysis();
  const auto photos = analysis->duplicateGroups()[0]->duplicatePhotos();
  // The rule's criteria do not matter here; only completePhotos is called.
  const auto operation = evaluation(analysis, ruleList({}, false));
  // A, which is missing, is dropped; B, which is unsupported, still counts as complete.
  auto candidates = operation->completePhotos(photos, tracker.get(), nullptr);
  ASSERT_OK(candidates);
  EXPECT_EQ(uuids(*candidates), QStringList({"B"}));
  // Without a tracker nothing is known to be incomplete.
  candidates = operation->completePhotos(photos, nullptr, nullptr);
  ASSERT_OK(candidates);
  EXPECT_EQ(uuids(*candidates), QStringList({"A", "B"}));
  {
    auto side = RLSqliteDatabase::open(folder.filePath("Assets.db"), RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_OK(side);
    ASSERT_OK((*side)->execute(QStringLiteral("DROP TABLE assets")));
  }
  // With the assets table gone the status lookup fails, and completePhotos returns that error
  // instead of a list.
  EXPECT_FALSE(operation->completePhotos(photos, tracker.get(), nullptr));
}

TEST_F(AnalysisFixture, ACancelledEvaluationKeepsItsStatisticsRight)
{
  const KLDuplicateAnalysisPtr analysis = sample();
  auto operation = evaluation(analysis, ruleList({KLDuplicateCriterion::fileSize()}, false));
  // Cancelled while the first group is handled: the run stops after it.
  RLObservationToken token = analysis->duplicateGroups()[0]->duplicatePhotos()[0]->observeKeyPath(
      "isKeeper", 0, [&](RLObservable *, const RLKeyValueChangeRecord &) { operation->cancel(); });
  // Evaluating G1 makes A a non-keeper, which fires the observer and cancels. G1 is finished and
  // G2 is never handled.
  run(operation);
  EXPECT_TRUE(operation->operationError().isUserCancelledError());
  // G1 keeps B; G2 is untouched, so C, D and E are all still keepers.
  EXPECT_EQ(keepers(*analysis), QStringList({"B", "C", "D", "E"}));
  EXPECT_TRUE(analysis->autoUpdateStats());
  // Every group is counted from its flags, so later changes in the group not
  // handled stay consistent.
  EXPECT_EQ(analysis->duplicateStats()->counts(), (KLDuplicateStats::Counts{4, 1, 10, 2}));
  analysis->duplicateGroups()[1]->duplicatePhotos()[0]->setIsKeeper(false);
  // With C cleared: keepers 4 - 1 = 3, non-keepers 2, saved bytes 10 + 30 = 40.
  EXPECT_EQ(analysis->duplicateStats()->counts(), (KLDuplicateStats::Counts{3, 2, 40, 2}));
}

TEST_F(AnalysisFixture, AGroupWhosePhotosCannotBeReadFailsTheEvaluation)
{
  const KLDuplicateAnalysisPtr analysis = sample();
  // The group list is read here, before the table is dropped, but the photos of each group are not
  // read yet.
  ASSERT_EQ(analysis->duplicateGroups().size(), 2u);
  {
    // The match database path, where kGroupTable lives.
    auto side = RLSqliteDatabase::open(database->path(), RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_OK(side);
    ASSERT_OK((*side)->execute(QStringLiteral("DROP TABLE duplicate_match_groups")));
  }
  const KLDuplicateGroupPtr group = analysis->duplicateGroups()[0];
  // The first read of the photos fails; the group answers with an empty vector and keeps the
  // error.
  EXPECT_TRUE(group->duplicatePhotos().empty());
  EXPECT_TRUE(group->photosFetchError());
  auto operation = evaluation(analysis, ruleList({}, false));
  run(operation);
  // The evaluation turns the group's fetch error into its own failure instead of treating the
  // group as empty.
  EXPECT_TRUE(operation->operationError());
}

TEST_F(AnalysisFixture, EmptyAnalysisLogsNoDuplicatesAndEvaluatesNothing)
{
  addPhoto("A", 1);
  // A one-member group is not listed, so the analysis is empty.
  addGroup("G", {"A"});
  const KLDuplicateAnalysisPtr analysis = makeAnalysis();
  EXPECT_TRUE(analysis->isEmpty());
  const auto writer = std::make_shared<CollectingWriter>();
  analysis->logAnalysisInfoToLogger(collectingLogger(writer));
  // The log is exactly one line, with no statistics line and no group list.
  EXPECT_EQ(writer->snapshot(), QStringList({"No duplicates found"}));

  auto operation = evaluation(analysis, ruleList({}, false));
  const auto opWriter = std::make_shared<CollectingWriter>();
  operation->setLogger(collectingLogger(opWriter));
  run(operation);
  // No groups means no progress units, and the counts stay at their zero defaults; the completion
  // line is still logged.
  EXPECT_EQ(operation->progress()->totalUnitCount(), 0);
  EXPECT_EQ(analysis->duplicateStats()->counts(), KLDuplicateStats::Counts{});
  EXPECT_TRUE(opWriter->snapshot().contains(QStringLiteral("➡️ Duplicate rule evaluation complete")));
}

TEST_F(AnalysisFixture, LogSummaryListsStatisticsThenGroups)
{
  const KLDuplicateAnalysisPtr analysis = sample();
  auto operation = evaluation(analysis, ruleList({KLDuplicateCriterion::fileSize()}, false));
  run(operation);
  const auto writer = std::make_shared<CollectingWriter>();
  analysis->logAnalysisInfoToLogger(collectingLogger(writer));
  const QStringList lines = writer->snapshot();
  // After the evaluation the log has two lines: the statistics summary, then all groups described
  // together.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], analysis->duplicateStats()->localizedSummary());
  EXPECT_TRUE(lines[1].contains(QStringLiteral("(Keeper)")));
  // The groups line opens with the outer list and then the first group's list, with each photo as
  // a tab-indented quoted string.
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[\n[\n\t\"")));
}

TEST(KLDuplicateStatsTests, SummaryAndKeeperChanges)
{
  KLDuplicateStats stats;
  EXPECT_EQ(stats.numDuplicatePhotos(), 0);
  EXPECT_EQ(stats.localizedSummary(),
            QStringLiteral("0 found in 0, 0 and 0, saving ") + KLByteCountString(0, KLByteCountStyle::file));
  const QVariantMap debug = stats.debugDictionary();
  EXPECT_EQ(debug.value("numTrash").toLongLong(), 0);
  EXPECT_EQ(stats.valueForKey("numDuplicatePhotos").value_or(QVariant()).toLongLong(), 0);

  TestAssetSpec spec;
  spec.uuid = "P";
  // The photo's size is the sum of its resources: 100 + 23 = 123 bytes.
  spec.resourceSizes = {100, 23};
  const auto photo = std::make_shared<KLDuplicatePhoto>(std::make_shared<TestAsset>(spec), nullptr);
  stats.setCounts({1, 0, 0, 1});
  // Worked case: a change to non-keeper moves one photo from keepers (1 to 0) to non-keepers (0 to
  // 1) and adds 123 saved bytes; the change back reverses all three.
  stats.noteKeeperChange(*photo, false);
  EXPECT_EQ(stats.counts(), (KLDuplicateStats::Counts{0, 1, 123, 1}));
  stats.noteKeeperChange(*photo, true);
  EXPECT_EQ(stats.counts(), (KLDuplicateStats::Counts{1, 0, 0, 1}));
}

TEST(KLDuplicateGroupTests, DetachedGroupsDescribeTheirPhotos)
{
  TestAssetSpec first, second;
  first.filename = "a.jpg";
  first.originalLibraryIdentifier = "ORIG";
  second.filename = "b.jpg";
  second.date = kDate;
  KLDuplicateGroupPtr group;
  // makePhotos names the photos P0 and P1 and fills `group`; the detached group below is built
  // from the same photo objects.
  auto photos = makePhotos({first, second}, &group);
  const auto detached = std::make_shared<KLDuplicateGroup>(QStringLiteral("G"), photos);
  // P0 is cleared, so only P1 is tagged "(Keeper)" in the description.
  photos[0]->setIsKeeper(false);
  // P0 has no date and prints "date null". P1's date text is copied from the asset's own logging
  // description, so the expectation does not fix a date format.
  EXPECT_EQ(detached->descriptionWithLocale(nullptr, 0),
            QStringLiteral("[\n\t\"“a.jpg”: uuid P0, date null, library "
                           "Library\",\n\t\"“b.jpg”: uuid P1, date ") +
                KLAssetLoggingDescription(*photos[1]->photo(), true).section(QStringLiteral("date "), 1) +
                QStringLiteral(" (Keeper)\"\n]"));
  // An empty group still prints its brackets, with an empty line between them.
  EXPECT_EQ(KLDuplicateGroup(QStringLiteral("E"), {}).descriptionWithLocale(nullptr, 0), QStringLiteral("[\n\n]"));
  // The first photo has no date: the distant past, though the second has one.
  EXPECT_EQ(detached->date().date().year(), 1);
  // P0 comes from "ORIG" but P1 does not, so not every photo matches.
  EXPECT_FALSE(detached->containsOnlyPhotos(QStringLiteral("ORIG")));
  // An empty group has no photo to contradict the check, so the answer is true.
  EXPECT_TRUE(KLDuplicateGroup(QStringLiteral("E"), {}).containsOnlyPhotos(QStringLiteral("any")));
  EXPECT_EQ(detached->keeperPhotos(), std::vector<KLDuplicatePhotoPtr>({photos[1]}));
  EXPECT_EQ(detached->duplicatePhoto(KLObjectIdentifier("P1", "LIB")), photos[1]);
  // The key "photo" returns the very asset object the photo wraps.
  EXPECT_EQ(photos[0]->valueForKey("photo").value_or(QVariant()).value<RLKeyValueCodingPtr>(), photos[0]->photo());
}

TEST(KLDuplicateAnalysisDataTests, ChecksNameTheFirstDifference)
{
  // Builds the stored form of one photo from just the four fields compared here.
  const auto photo = [](const char *uuid, const char *filename, std::optional<QDateTime> date, bool keeper) {
    KLDuplicatePhotoData data;
    data.photoUuid = uuid;
    data.photoFilename = filename;
    data.photoDate = date;
    data.isKeeper = keeper;
    return data;
  };
  KLDuplicateGroupData one;
  one.name = "one";
  one.duplicatePhotos = {photo("a", "a.jpg", kDate, true), photo("b", "b.jpg", std::nullopt, false)};
  KLDuplicateGroupData reordered = one;
  std::swap(reordered.duplicatePhotos[0], reordered.duplicatePhotos[1]);
  // checkEquality accepts photos in a different order, while == still sees them as different.
  EXPECT_OK(one.checkEquality(reordered));
  EXPECT_FALSE(one == reordered);

  KLDuplicateGroupData flags = one;
  flags.duplicatePhotos[0].isKeeper = false;
  // A different keeper flag also passes checkEquality, while == counts it.
  EXPECT_OK(one.checkEquality(flags));
  EXPECT_FALSE(one == flags);

  KLDuplicateGroupData renamed = one;
  renamed.duplicatePhotos[1].photoFilename = "c.jpg";
  auto mismatch = one.checkEquality(renamed);
  ASSERT_FALSE(mismatch);
  // The error names the photo's index, then the field with its type and both values.
  EXPECT_EQ(mismatch.error().localizedDescription(), QStringLiteral("Duplicate group photo mismatch at index 1: "
                                                                    "Duplicate analysis equality error: "
                                                                    "String.photoFilename b.jpg != c.jpg"));

  KLDuplicateGroupData dated = one;
  dated.duplicatePhotos[1].photoDate = kDate;
  mismatch = one.checkEquality(dated);
  ASSERT_FALSE(mismatch);
  // An absent date prints as null against the set date.
  EXPECT_TRUE(mismatch.error().localizedDescription().endsWith(
      QStringLiteral("Optional<Date>.photoDate null != 2022-03-04 05:06:07 +0000")));

  KLDuplicateGroupData two = one, three = one, other = one;
  two.name = "two";
  three.name = "three";
  other.name = "zzz";
  KLDuplicateAnalysisData longer, shorter, named;
  longer.duplicateGroups = {one, two, three};
  shorter.duplicateGroups = {one, two};
  named.duplicateGroups = {one, two, other};
  // Group counts are compared before any group, so 3 against 2 is reported without looking at the
  // groups.
  mismatch = longer.checkEquality(shorter);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().localizedDescription(), QStringLiteral("Duplicate analysis equality error: "
                                                                    "Int.duplicateGroups.count 3 != 2"));
  mismatch = longer.checkEquality(named);
  ASSERT_FALSE(mismatch);
  // The first two groups match, so the error names index 2 and the differing name.
  EXPECT_EQ(mismatch.error().localizedDescription(), QStringLiteral("Duplicate analysis group mismatch at index 2: "
                                                                    "Duplicate analysis equality error: "
                                                                    "String.name three != zzz"));

  // A photo without a date is stored without "photoDate" and reads back equal.
  const QJsonObject stored = longer.toJSON();
  EXPECT_FALSE(stored.value("duplicateGroups")
                   .toArray()[0]
                   .toObject()
                   .value("duplicatePhotos")
                   .toArray()[1]
                   .toObject()
                   .contains("photoDate"));
  // Decoding goes through a variant map, and the missing key comes back as no date, so the value
  // equals the original.
  auto read = KLDictionaryDecoder().decode<KLDuplicateAnalysisData>(stored.toVariantMap());
  ASSERT_OK(read);
  EXPECT_EQ(*read, longer);
}

TEST_F(AnalysisFixture, SnapshotsSortGroupsByName)
{
  const KLDuplicateAnalysisPtr analysis = sample();
  // G1 becomes "b" and G2 "a", so sorting by name reverses the listed order.
  analysis->duplicateGroups()[0]->setName(QStringLiteral("b"));
  analysis->duplicateGroups()[1]->setName(QStringLiteral("a"));
  const KLDuplicateAnalysisData data(*analysis);
  ASSERT_EQ(data.duplicateGroups.size(), 2);
  EXPECT_EQ(data.duplicateGroups[0].name, QStringLiteral("a"));
  // The snapshot's first group is G2, now "a", with its three photos.
  EXPECT_EQ(data.duplicateGroups[0].duplicatePhotos.size(), 3);
  // The second group is G1, whose first photo A keeps its file name and kDate.
  EXPECT_EQ(data.duplicateGroups[1].duplicatePhotos[0].photoFilename, QStringLiteral("A.jpg"));
  EXPECT_EQ(data.duplicateGroups[1].duplicatePhotos[0].photoDate, kDate);

  std::vector<KLDuplicateGroupPtr> swapped = analysis->duplicateGroups();
  std::swap(swapped[0], swapped[1]);
  // Swapping the listed order changes nothing in the snapshot, because the snapshot sorts by name.
  analysis->setDuplicateGroups(swapped);
  EXPECT_EQ(KLDuplicateAnalysisData(*analysis), data);
}
