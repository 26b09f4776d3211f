// The preview store over 100,000 assets: a destination of 40,000 photos and two sources of 30,000, every source
// photo tracked (one in fifty missing) and 10,000 duplicate groups of a source photo and a destination photo, the
// destination photo keeping. Each figure makes a new preview store, so nothing of an earlier run is kept:
// - the photo count (target < 1 s): every backing photo resolved through the status rule and the asset caches,
//   and the all-photos album merged;
// - first display of the all-photos album (target < 2 s): its fetch in the default order and the first 100 photos;
// - a walk of every duplicate replacement (target < 2 s): every index of each source's preview fetch result, each
//   asking the analysis for its keeper.

#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/results/KLDuplicateAnalysis.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/store/KLLibraryStoreQueries.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "stores/preview/KLPreviewStore.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

using namespace velmora;

namespace {

constexpr int kDestinationPhotos = 40000;
constexpr int kSourcePhotos = 30000;
constexpr int kGroups = 10000;

struct Transfer
{
  QTemporaryDir folder;
  std::shared_ptr<fake::FakeLibraryStore> destination = fake::FakeLibraryStore::make("DEST-BENCH", "Destination");
  std::shared_ptr<fake::FakeLibraryStore> source1 = fake::FakeLibraryStore::make("SRC1-BENCH", "First");
  std::shared_ptr<fake::FakeLibraryStore> source2 = fake::FakeLibraryStore::make("SRC2-BENCH", "Second");
  std::shared_ptr<KLAssetTracker> tracker;
  KLDuplicateAnalysisPtr analysis;
  std::shared_ptr<KLPhotoTransferSettings> settings = std::make_shared<KLPhotoTransferSettings>();

  static QString uuidOf(const QString &prefix, int index)
  {
    return QStringLiteral("%1-%2").arg(prefix).arg(index, 8, 10, QLatin1Char('0'));
  }

  void fill(fake::FakeLibraryStore &store, const QString &prefix, int count)
  {
    const QDateTime base(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
    for (int index = 0; index < count; ++index) {
      const QString uuid = uuidOf(prefix, index);
      fake::AssetSpec spec{.uuid = uuid, .filename = uuid + ".JPG", .date = base.addSecs(qint64(index) * 61)};
      spec.resources = {fake::ResourceSpec{fake::ResourceType::photo, true, 2000000, uuid + ".JPG"}};
      store.addAsset(std::move(spec));
    }
  }

  Transfer()
  {
    fill(*destination, "D", kDestinationPhotos);
    fill(*source1, "A", kSourcePhotos);
    fill(*source2, "B", kSourcePhotos);
    auto made = KLAssetTracker::create(QUrl::fromLocalFile(folder.filePath("Assets.db")),
                                       KLLibraryStoreGroup({source1, source2}, destination));
    auto opened = KLDuplicateMatchDatabase::createInFolder(folder.filePath("Match"));
    if (!made || !opened)
      qFatal("could not make the bench databases");
    tracker = *made;
    const auto trackAll = [&](const std::shared_ptr<fake::FakeLibraryStore> &store, const QString &prefix) {
      return tracker->performInTransaction([&]() -> RLResult<> {
        for (int index = 0; index < kSourcePhotos; ++index) {
          const QString uuid = uuidOf(prefix, index);
          if (RLResult<> added = tracker->addOrUpdate(
                  KLObjectIdentifier(uuid, store->libraryIdentifier()), PHAssetMediaTypeImage, std::nullopt, uuid,
                  std::nullopt, std::nullopt, index % 50 == 0 ? KLAssetStatus::missing : KLAssetStatus::complete,
                  KLAssetResult::undecided, std::nullopt);
              !added)
            return added;
        }
        return {};
      });
    };
    if (!trackAll(source1, "A") || !trackAll(source2, "B"))
      qFatal("could not track the source photos");
    const std::shared_ptr<KLDuplicateMatchDatabase> database = *opened;
    if (!database->createMatchTable("hash_groups"))
      qFatal("could not make the match table");
    for (int group = 0; group < kGroups; ++group) {
      const QString identifier = QStringLiteral("G%1").arg(group);
      const auto &source = group % 2 ? source1 : source2;
      const std::vector<KLDuplicateMatchEntry> entries{
          {KLDuplicateMatch(KLObjectIdentifier(uuidOf("D", group), destination->libraryIdentifier()), identifier),
           PHAssetMediaTypeImage},
          {KLDuplicateMatch(KLObjectIdentifier(uuidOf(group % 2 ? "A" : "B", group + 1), source->libraryIdentifier()),
                            identifier),
           PHAssetMediaTypeImage}};
      if (!database->addGroup(entries, "hash_groups"))
        qFatal("could not add a group");
    }
    if (!database->createMatchGroupTable("hash_groups", "groups", PHAssetMediaTypeImage))
      qFatal("could not make the group table");
    analysis =
        KLDuplicateAnalysis::create(tracker, KLDuplicateAnalysis::AnalysisType::photoTransfer, database, "groups");
    if (!tracker->performInTransaction([&]() -> RLResult<> {
          for (const KLDuplicateGroupPtr &group : analysis->duplicateGroups())
            for (const KLDuplicatePhotoPtr &photo : group->duplicatePhotos())
              photo->setIsKeeper(photo->photo()->libraryIdentifier() == destination->libraryIdentifier());
          return {};
        }))
      qFatal("could not set the keepers");
    settings->setCombineAlbumContents(true);
  }

  std::shared_ptr<KLPreviewStore> preview()
  {
    auto made = KLPreviewStore::make(tracker, analysis, settings);
    if (!made)
      qFatal("could not make the preview store");
    return *made;
  }
};

Transfer &transfer()
{
  static Transfer made;
  return made;
}

void BM_PhotoCount(benchmark::State &state)
{
  Transfer &bench = transfer();
  std::shared_ptr<KLPreviewStore> preview;
  for (auto _ : state) {
    state.PauseTiming();
    // The previous store goes away outside the timed part.
    preview = bench.preview();
    state.ResumeTiming();
    benchmark::DoNotOptimize(preview->photoCount());
  }
}
BENCHMARK(BM_PhotoCount)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstDisplayOfAllPhotos(benchmark::State &state)
{
  Transfer &bench = transfer();
  std::shared_ptr<KLPreviewStore> preview;
  for (auto _ : state) {
    state.PauseTiming();
    // The previous store goes away outside the timed part.
    preview = bench.preview();
    state.ResumeTiming();
    const KLCollectionPtr all = preview->allPhotosCollection();
    const KLFetchResultPtr fetched = all->fetchAssets(preview->defaultAssetSortDescriptors(), std::nullopt);
    benchmark::DoNotOptimize(fetched->count());
    for (qint64 index = 0; index < 100; ++index)
      benchmark::DoNotOptimize(fetched->assetAtIndex(index));
  }
}
BENCHMARK(BM_FirstDisplayOfAllPhotos)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WalkDuplicateReplacements(benchmark::State &state)
{
  Transfer &bench = transfer();
  std::shared_ptr<KLPreviewStore> preview;
  for (auto _ : state) {
    state.PauseTiming();
    // The previous store goes away outside the timed part.
    preview = bench.preview();
    state.ResumeTiming();
    qint64 replaced = 0;
    for (const auto &source : {bench.source1, bench.source2}) {
      const KLFetchResultPtr result =
          preview->previewFetchResult(KLFetchAllAssets(*source), KLLibraryStoreType::source);
      for (qint64 index = 0; index < result->count(); ++index)
        replaced += result->assetAtIndex(index)->isTransferredValue() ? 0 : 1;
    }
    state.counters["replaced"] = double(replaced);
  }
}
BENCHMARK(BM_WalkDuplicateReplacements)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
