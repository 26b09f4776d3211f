// Rule evaluation over 10,000 duplicate groups of 3 photos (target < 2 s): an analysis over a match database whose
// group table holds the groups, a tracker with one row per photo, and a rule of three criteria (file size, date,
// favourite). The analysis and its photos are made before the timed part; the figure is the evaluation itself (a
// tracker status read per photo, the choice, and one tracker write per changed flag).

#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/results/KLDuplicateAnalysis.h"
#include "duplicates/rules/KLDuplicateRuleList.h"
#include "duplicates/rules/KLEvaluateDuplicateRulesOperation.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

using namespace velmora;

namespace {

// Each group holds three photos, so the rules are evaluated over 30,000 photos in all.
constexpr int kGroups = 10000;
constexpr int kPhotosPerGroup = 3;

// Built once and shared by every run. The temporary folder holds the tracker file and the match
// database, so both last as long as this object.
struct Analysis
{
  QTemporaryDir folder;
  std::shared_ptr<fake::FakeLibraryStore> store = fake::FakeLibraryStore::make(QStringLiteral("RULES-BENCH"));
  std::shared_ptr<KLAssetTracker> tracker;
  std::shared_ptr<KLDuplicateMatchDatabase> database;
  KLDuplicateAnalysisPtr analysis;

  Analysis()
  {
    auto made = KLAssetTracker::create(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Assets.db"))),
                                       KLLibraryStoreGroup({store}));
    auto opened = KLDuplicateMatchDatabase::createInFolder(folder.filePath(QStringLiteral("Match")));
    if (!made || !opened)
      qFatal("could not make the bench databases");
    tracker = *made;
    database = *opened;
    if (!database->createMatchTable(QStringLiteral("hash_groups")))
      qFatal("could not make the match table");
    const QDateTime base(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
    // One transaction fills both the tracker and the match table. The lambda returns the first
    // failed result, which ends the fill and stops the process.
    if (!tracker->performInTransaction([&]() -> RLResult<> {
          for (int group = 0; group < kGroups; ++group) {
            std::vector<KLDuplicateMatchEntry> entries;
            for (int member = 0; member < kPhotosPerGroup; ++member) {
              // The group is padded to six digits and the member index is appended, so group 42,
              // member 1 becomes "000042-1".
              const QString uuid = QStringLiteral("%1-%2").arg(group, 6, 10, QLatin1Char('0')).arg(member);
              fake::AssetSpec spec{
                  .uuid = uuid, .filename = uuid + QStringLiteral(".JPG"), .date = base.addSecs(qint64(member) * 60)};
              spec.favorite = member == 1;
              // Sizes alternate by member: members 0 and 2 get 1,000,000 and member 1 gets
              // 1,000,001. That gives the file-size criterion one photo that differs in each
              // group.
              spec.resources = {fake::ResourceSpec{fake::ResourceType::photo, true, 1000000 + member % 2}};
              store->addAsset(std::move(spec));
              const KLObjectIdentifier identifier(uuid, store->libraryDescriptor().identifier());
              if (RLResult<> added =
                      tracker->addOrUpdate(identifier, PHAssetMediaTypeImage, std::nullopt, uuid, base, std::nullopt,
                                           KLAssetStatus::complete, KLAssetResult::undecided, std::nullopt);
                  !added)
                return added;
              // The three entries of a group share the match value "G<group>".
              entries.push_back(
                  {KLDuplicateMatch(identifier, QStringLiteral("G%1").arg(group)), PHAssetMediaTypeImage});
            }
            if (RLResult<> added = database->addGroup(entries, QStringLiteral("hash_groups")); !added)
              return added;
          }
          return {};
        }))
      qFatal("could not fill the bench databases");
    // The group table is built from "hash_groups" only after every group has been written to it.
    if (!database->createMatchGroupTable(QStringLiteral("hash_groups"), QStringLiteral("duplicate_match_groups"),
                                         PHAssetMediaTypeImage))
      qFatal("could not make the group table");
    analysis = KLDuplicateAnalysis::create(tracker, KLDuplicateAnalysis::AnalysisType::duplicateSearch, database,
                                           QStringLiteral("duplicate_match_groups"));
    // Reading each group's photos here loads them before any timed run, so the figure excludes
    // that work.
    for (const KLDuplicateGroupPtr &group : analysis->duplicateGroups())
      (void)group->duplicatePhotos();
  }
};

Analysis &bench()
{
  // The static local is built on the first call only, and later runs reuse it.
  static Analysis made;
  return made;
}

void BM_EvaluateKeeperRules(benchmark::State &state)
{
  Analysis &prepared = bench();
  auto rule = KLMutableDuplicateRule::fromDuplicateRule(KLDuplicateRule{
      QStringLiteral("Bench"),
      {KLDuplicateCriterion::fileSize(), KLDuplicateCriterion::date(), KLDuplicateCriterion::favorite()},
      false,
      QStringLiteral("BENCH")});
  const KLDuplicateRuleList list({rule}, rule, true);
  for (auto _ : state) {
    // Every photo a keeper again, as a fresh analysis has them, so each run writes the same changes.
    state.PauseTiming();
    // This runs under paused timing. Resetting every keeper to true makes each run start from the
    // same flags and write the same changes.
    if (!prepared.tracker->performInTransaction([&]() -> RLResult<> {
          for (const KLDuplicateGroupPtr &group : prepared.analysis->duplicateGroups())
            for (const KLDuplicatePhotoPtr &photo : group->duplicatePhotos())
              if (RLResult<> reset = photo->updateIsKeeper(true); !reset)
                return reset;
          return {};
        }))
      state.SkipWithError("could not reset the keepers");
    state.ResumeTiming();
    // Each run gets a new operation over the same analysis and rule list.
    auto operation = std::make_shared<KLEvaluateDuplicateRulesOperation>(prepared.analysis, list);
    operation->runOperation();
    if (operation->operationError())
      state.SkipWithError("evaluation failed");
  }
  // These counters are fixed sizes that label the report; they are not rates.
  state.counters["groups"] = kGroups;
  state.counters["photos"] = kGroups * kPhotosPerGroup;
}
// Three iterations, each a full evaluation of 30,000 photos.
BENCHMARK(BM_EvaluateKeeperRules)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
