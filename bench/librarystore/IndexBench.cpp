// The library search index on synthetic libraries (two plain albums of 200 and three keywords per asset):
// - a full pass at 10,000, 100,000 and 500,000 assets (targets: at least 20,000 assets/s at 100,000 and 5,000/s at
//   500,000; the counter "assets/s" is the rate), against the row-by-row path without transactions at 10,000;
// - an incremental update of 1,000 changed assets in an index of 100,000 (target < 100 ms);
// - searches on 100,000 rows: a keyword LIKE sorted by display name (target median < 50 ms) and a search within two
//   albums sorted by dimensions (target median < 10 ms).
// Assets are made before the timed part: the figures are the index's own work.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/values/KLAlbumType.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/index/KLIndexToolReader.h"
#include "librarystore/index/KLLibraryIndex.h"
#include "librarystore/index/KLLibraryIndexDatabase.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/objects/KLSortDescriptors.h"
#include "librarystore/search/KLSearchPredicate.h"
#include "librarystore/search/KLSearchQuery.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace velmora;

namespace {

constexpr int kAlbumCount = 200;

// The 200 albums are built once and shared, so every asset refers to the same collection objects.
const std::vector<KLCollectionPtr> &albums()
{
  static const std::vector<KLCollectionPtr> list = [] {
    std::vector<KLCollectionPtr> made;
    for (int i = 0; i < kAlbumCount; ++i)
      made.push_back(std::make_shared<KLIndexToolAlbum>(QStringLiteral("ALBUM-%1").arg(i),
                                                        QStringLiteral("Album %1").arg(i), KLAlbumTypes::album));
    return made;
  }();
  return list;
}

// `version` only changes the title of assets that have one. The uuid is zero-padded to eight
// digits, for example asset 42 becomes "00000042-ASSET".
KLAssetPtr makeAsset(int i, int version = 0)
{
  KLIndexToolAssetValues values;
  values.uuid = QStringLiteral("%1-ASSET").arg(i, 8, 10, QLatin1Char('0'));
  values.libraryIdentifier = QStringLiteral("BENCH");
  values.filename = QStringLiteral("IMG_%1.JPG").arg(i);
  values.typeIdentifier = QStringLiteral("public.jpeg");
  values.date = QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(qint64(i) * 60);
  values.addedDate = values.date;
  if (i % 3 == 0)
    values.name = QStringLiteral("Title %1 v%2").arg(i).arg(version);
  // Keywords come from i%10 and i%37, plus "tree" on every asset. Asset 3 gets k3, k3 and tree, so
  // a keyword can repeat within one asset.
  values.keywordTitles = {QStringLiteral("k%1").arg(i % 10), QStringLiteral("k%1").arg(i % 37), QStringLiteral("tree")};
  values.favorite = i % 5 == 0;
  values.pixelWidth = 4000 + i % 100;
  values.pixelHeight = 3000;
  values.fileSize = 2'000'000 + i;
  // Albums i%200 and (7i+1)%200 are always distinct, since 6i ≡ 199 (mod 200) has no solution.
  // Asset 3 is in ALBUM-3 and ALBUM-22, for example.
  values.collections = {albums()[size_t(i % kAlbumCount)], albums()[size_t((i * 7 + 1) % kAlbumCount)]};
  return std::make_shared<KLIndexToolAsset>(std::move(values));
}

std::vector<KLAssetPtr> makeAssets(int count)
{
  std::vector<KLAssetPtr> assets;
  assets.reserve(size_t(count));
  for (int i = 0; i < count; ++i)
    assets.push_back(makeAsset(i));
  return assets;
}

const KLLibraryDescriptor &descriptor()
{
  static const KLLibraryDescriptor made(QStringLiteral("BENCH"), QUrl::fromLocalFile(QStringLiteral("/bench")),
                                        QStringLiteral("Bench"));
  return made;
}

std::shared_ptr<KLLibraryIndex> newIndex(const QTemporaryDir &folder)
{
  // Each call makes Index.db in the given folder, so a fresh folder gives a fresh index.
  return KLLibraryIndex::createAtPath(descriptor(), folder.filePath(QStringLiteral("Index.db")), true).value();
}

// The assets are made once. Each iteration creates a new folder and index under paused timing, so
// only the update itself is measured.
void fullPass(benchmark::State &state)
{
  const auto assets = makeAssets(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir folder;
    auto index = newIndex(folder);
    auto changes = std::make_shared<KLFixedChangeIterator>(assets);
    state.ResumeTiming();
    if (auto done = index->update(changes, nullptr, false, false, false, nullptr); !done)
      state.SkipWithError(qPrintable(done.error().localizedDescription()));
  }
  // The rate is assets written divided by time: 100,000 assets in 4 s reads as 25,000 assets/s.
  state.counters["assets/s"] =
      benchmark::Counter(double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(fullPass)->Arg(10000)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same rows written one statement per asset without a transaction: what batching saves.
void fullPassRowByRowReference(benchmark::State &state)
{
  const auto assets = makeAssets(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir folder;
    auto index = newIndex(folder);
    state.ResumeTiming();
    // Access and both prepares fall inside the timed part, like the setup that the update path
    // itself does.
    auto database = index->database()->access().value();
    RLSqliteStatement *upsert = database->prepare(KLLibraryIndexDatabase::upsertAssetSQL()).value();
    RLSqliteStatement *join =
        database->prepare(QStringLiteral("INSERT OR IGNORE INTO KLIndexedAlbumAssetJoin VALUES (?, ?)")).value();
    for (const KLAssetPtr &asset : assets) {
      // One upsert per asset, then one join row per album, which makes three statements per asset
      // with two albums. Results are not checked. Each reset lets the same prepared statement be
      // bound again for the next row.
      KLLibraryIndexDatabase::bindAsset(*upsert, KLIndexedAsset::fromAsset(*asset));
      (void)upsert->exec();
      upsert->reset();
      for (const KLCollectionPtr &album : asset->assetCollections()) {
        join->bind(1, asset->uuid());
        join->bind(2, album->uuid());
        (void)join->exec();
        join->reset();
      }
    }
  }
  state.counters["assets/s"] =
      benchmark::Counter(double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(fullPassRowByRowReference)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

struct IndexedLibrary
{
  // The folder sits beside the index so the index file stays on disk for as long as the index is
  // used.
  QTemporaryDir folder;
  std::shared_ptr<KLLibraryIndex> index;
};

IndexedLibrary &library100k()
{
  // Allocated on the first call and never destroyed, so the 100,000-row index stays for the whole
  // process and is shared by the update and search benchmarks.
  static IndexedLibrary *made = [] {
    auto library = new IndexedLibrary;
    library->index = newIndex(library->folder);
    (void)library->index->update(std::make_shared<KLFixedChangeIterator>(makeAssets(100000)), nullptr, false, false,
                                 false, nullptr);
    return library;
  }();
  return *made;
}

void incrementalUpdate(benchmark::State &state)
{
  IndexedLibrary &library = library100k();
  // `version` rises each run, so every third changed asset gets a title unlike the indexed one.
  // For example, in run 1 asset 291 (3×97) gets "Title 291 v1".
  int version = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++version;
    std::vector<KLAssetPtr> changed;
    for (int i = 0; i < 1000; ++i)
      changed.push_back(makeAsset(i * 97, version));
    // The first list is empty and the thousand changed assets go in the second.
    auto changes = std::make_shared<KLFixedChangeIterator>(std::vector<KLAssetPtr>{}, std::move(changed));
    state.ResumeTiming();
    if (auto done = library.index->update(changes, nullptr, false, false, false, nullptr); !done)
      state.SkipWithError(qPrintable(done.error().localizedDescription()));
  }
}
BENCHMARK(incrementalUpdate)->Unit(benchmark::kMillisecond);

// A search as executeQuery runs it, with an empty passed-in change set standing for the up-to-date check.
void runSearch(benchmark::State &state, const KLSearchQuery &query)
{
  IndexedLibrary &library = library100k();
  // Only the last run's hit count is reported.
  qsizetype hits = 0;
  for (auto _ : state) {
    auto uuids = library.index->updateAndQuery(query, std::make_shared<KLFixedChangeIterator>(), nullptr, false, false,
                                               false, nullptr);
    if (!uuids) {
      state.SkipWithError(qPrintable(uuids.error().localizedDescription()));
      // Leaves the loop on the first failed query, so the error is reported once.
      break;
    }
    hits = uuids->size();
  }
  state.counters["hits"] = double(hits);
}

void searchKeywordSortedByName(benchmark::State &state)
{
  KLSearchQueryBuilder builder;
  const QString name = builder.newArgumentName();
  // Finds assets whose keyword list matches k3, which is carried by assets with i%10 or i%37 equal
  // to 3. Results are sorted by the display name's sort clause, or by "name" when it has none,
  // ignoring case.
  KLSearchQuery query{QStringLiteral("SELECT DISTINCT uuid FROM KLIndexedAsset WHERE keywords LIKE ") + name +
                          QStringLiteral(" AND (burstPickType == 0 OR burstPickType & 16 <> 0) ORDER BY ") +
                          KLObjectProperty::displayName().customSortClause.value_or(QStringLiteral("name")) +
                          QStringLiteral(" COLLATE NOCASE ASC"),
                      {{name, KLIndexedAsset::toManyExactMatchArgument(QStringLiteral("k3"))}}};
  runSearch(state, query);
}
// Five repetitions with only aggregates reported give the median that the target is checked
// against.
BENCHMARK(searchKeywordSortedByName)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void searchWithinAlbums(benchmark::State &state)
{
  // An empty "all" predicate adds no condition, so only the two albums limit the rows.
  auto predicate = KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, {});
  KLSearchQueryBuilder builder;
  const KLSearchQuery query = builder
                                  .buildQuery(*predicate,
                                              {KLObjectIdentifier(QStringLiteral("ALBUM-3"), QStringLiteral("BENCH")),
                                               KLObjectIdentifier(QStringLiteral("ALBUM-17"), QStringLiteral("BENCH"))},
                                              {KLSortDescriptor(KLObjectProperty::dimensions(), false)})
                                  .value();
  runSearch(state, query);
}
BENCHMARK(searchWithinAlbums)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
