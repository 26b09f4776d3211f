// The direct store's copy of a library database: a fresh copy into the library's database cache, and the check that
// tells whether the copy still holds what the live database holds.
//
// The live library is the shared large one of bench/support (100,000 assets in 500 albums with 2,000 keywords), copied
// once into a folder of its own and held open by a writer, as the photo application holds its library: its log and
// the log's index are there, as they are on a user's machine.
#include "bench/support/BenchLibraries.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "stores/direct/KLDirectDatabaseCache.h"
#include "stores/direct/KLDirectStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace velmora {

using namespace velmora::photolibrary;

namespace {

struct LiveLibrary
{
  QTemporaryDir dir{bench::benchDir() + QStringLiteral("/directstore-XXXXXX")};
  QString path;
  std::unique_ptr<PhotoLibrary> library;
  std::unique_ptr<LibraryWriter> writer;
  std::shared_ptr<KLDirectDatabase> database;
};

bool copyTree(const QString &from, const QString &to)
{
  if (!QDir().mkpath(to))
    return false;
  const QDir source(from);
  for (const QString &name : source.entryList(QDir::Files | QDir::Hidden)) {
    if (!QFile::copy(source.filePath(name), to + QLatin1Char('/') + name))
      return false;
  }
  for (const QString &name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (!copyTree(source.filePath(name), to + QLatin1Char('/') + name))
      return false;
  }
  return true;
}

// Made on first use and kept for the process.
LiveLibrary *liveLibrary()
{
  static std::unique_ptr<LiveLibrary> live = [] {
    auto made = std::make_unique<LiveLibrary>();
    made->path = made->dir.filePath(QStringLiteral("Live.photoslibrary"));
    if (!copyTree(bench::largeLibrary(), made->path))
      return std::unique_ptr<LiveLibrary>();
    auto opened = PhotoLibrary::open(made->path, PhotoLibrary::OpenMode::ReadWrite);
    if (!opened)
      return std::unique_ptr<LiveLibrary>();
    made->library = std::move(*opened);
    made->writer = std::make_unique<LibraryWriter>(*made->library);
    // One transaction of the photo application, so the log holds something as it does while the library is open.
    if (!made->writer->createAlbum(QStringLiteral("Opened"), {}))
      return std::unique_ptr<LiveLibrary>();
    auto database = KLDirectDatabase::live(QUrl::fromLocalFile(made->path));
    if (!database)
      return std::unique_ptr<LiveLibrary>();
    made->database = std::move(*database);
    return made;
  }();
  return live.get();
}

void BM_FreshCopyIntoTheCache(benchmark::State &state)
{
  LiveLibrary *live = liveLibrary();
  if (!live) {
    state.SkipWithError("could not make the live library");
    return;
  }
  auto cache = KLDirectDatabaseCache::databaseCache(QUrl::fromLocalFile(live->path));
  for (auto _ : state) {
    // Each copy replaces the one before, whose folder is removed when it is released (outside the timing below
    // only in part: the removal of the previous copy is part of making a new one).
    auto copy = (*cache)->newDatabase(*live->database, true);
    if (!copy) {
      state.SkipWithError(qPrintable(copy.error().localizedDescription()));
      return;
    }
    benchmark::DoNotOptimize(copy->get());
  }
  state.counters["bytes"] = double(QFileInfo(live->database->databaseURL().toLocalFile()).size());
}
BENCHMARK(BM_FreshCopyIntoTheCache)->Unit(benchmark::kMillisecond)->MinTime(3);

// The floor: the database file and its log copied as plain files, without any consistency.
void BM_PlainFileCopyForTheRatio(benchmark::State &state)
{
  LiveLibrary *live = liveLibrary();
  if (!live) {
    state.SkipWithError("could not make the live library");
    return;
  }
  const QString source = live->database->databaseURL().toLocalFile();
  QTemporaryDir target(bench::benchDir() + QStringLiteral("/plaincopy-XXXXXX"));
  for (auto _ : state) {
    for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
      QFile::remove(target.filePath(QStringLiteral("Photos.sqlite") + suffix));
      if (!QFile::copy(source + suffix, target.filePath(QStringLiteral("Photos.sqlite") + suffix)))
        state.SkipWithError("copy failed");
    }
  }
}
BENCHMARK(BM_PlainFileCopyForTheRatio)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_UpToDateCheck(benchmark::State &state)
{
  LiveLibrary *live = liveLibrary();
  if (!live) {
    state.SkipWithError("could not make the live library");
    return;
  }
  auto cache = KLDirectDatabaseCache::databaseCache(QUrl::fromLocalFile(live->path));
  auto copy = (*cache)->upToDateDatabase(*live->database);
  if (!copy) {
    state.SkipWithError(qPrintable(copy.error().localizedDescription()));
    return;
  }
  for (auto _ : state) {
    auto current = (*copy)->isUpToDateCopy(*live->database);
    if (!current || !*current)
      state.SkipWithError("the copy should be current");
  }
}
BENCHMARK(BM_UpToDateCheck)->Unit(benchmark::kMillisecond)->MinTime(3);

// Opening the store when the cache has no copy: the copy, then the model, the context and the history token.
void BM_OpenStoreThroughAFreshCopy(benchmark::State &state)
{
  LiveLibrary *live = liveLibrary();
  if (!live) {
    state.SkipWithError("could not make the live library");
    return;
  }
  const KLLibraryDescriptor descriptor(QStringLiteral("bench"), QUrl::fromLocalFile(live->path), QStringLiteral("B"));
  for (auto _ : state) {
    state.PauseTiming();
    if (!KLDirectDatabaseCache::deleteCache(descriptor.url())) {
      state.SkipWithError("could not empty the cache");
      return;
    }
    state.ResumeTiming();
    auto store = KLDirectStore::openCachedStore(descriptor);
    if (!store) {
      state.SkipWithError(qPrintable(store.error().localizedDescription()));
      return;
    }
    benchmark::DoNotOptimize(store->get());
    state.PauseTiming();
    store->reset(); // its copy stays the cache's most recent one until the next deletion
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenStoreThroughAFreshCopy)->Unit(benchmark::kMillisecond)->MinTime(3);

// Opening the store when the cache's newest copy still holds what the library holds.
void BM_OpenStoreFromAnUpToDateCache(benchmark::State &state)
{
  LiveLibrary *live = liveLibrary();
  if (!live) {
    state.SkipWithError("could not make the live library");
    return;
  }
  const KLLibraryDescriptor descriptor(QStringLiteral("bench"), QUrl::fromLocalFile(live->path), QStringLiteral("B"));
  auto warm = KLDirectStore::openCachedStore(descriptor);
  if (!warm) {
    state.SkipWithError(qPrintable(warm.error().localizedDescription()));
    return;
  }
  const std::shared_ptr<KLDirectDatabase> copy = (*warm)->directDatabase();
  warm->reset();
  for (auto _ : state) {
    auto store = KLDirectStore::openCachedStore(descriptor);
    if (!store || (*store)->directDatabase() != copy) {
      state.SkipWithError("the current copy was not reused");
      return;
    }
    benchmark::DoNotOptimize(store->get());
  }
}
BENCHMARK(BM_OpenStoreFromAnUpToDateCache)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

} // namespace velmora
