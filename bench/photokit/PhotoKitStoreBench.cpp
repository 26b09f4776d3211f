// The photo framework store on the large builder-made library (100,000 assets in 500 albums): opening it and
// listing its albums with their counts, fetching every asset through the store sorted by date beside the same
// fetch of the photo framework stand-in alone, and the change iterator over 10,000 changes.
#include "bench/support/BenchLibraries.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "stores/photokit/KLPhotoKitFetchResult.h"
#include "stores/photokit/KLPhotoKitStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace velmora {

using bench::largeLibrary;

namespace {

KLLibraryDescriptor largeDescriptor(const QString &path)
{
  return KLLibraryDescriptor(QStringLiteral("bench"), QUrl::fromLocalFile(path), QStringLiteral("Large"));
}

std::shared_ptr<KLPhotoKitStore> openStore(const QString &path)
{
  auto store = KLPhotoKitStore::make(largeDescriptor(path), false, nullptr);
  return store ? *store : nullptr;
}

// Every album below the folder with its photo and video counts; answers the number of albums.
qint64 listAlbums(KLCollectionList &folder, qint64 &photos)
{
  qint64 albums = 0;
  for (const KLCollectionPtr &child : folder.childCollections()) {
    if (KLCollectionList *subfolder = child->asCollectionList()) {
      albums += listAlbums(*subfolder, photos);
      continue;
    }
    const KLAssetCount count = child->assetCount();
    photos += count.photoCount + count.videoCount;
    ++albums;
  }
  return albums;
}

void BM_OpenTheLargeLibraryAndListItsAlbumsWithCounts(benchmark::State &state)
{
  largeLibrary();
  for (auto _ : state) {
    const std::shared_ptr<KLPhotoKitStore> store = openStore(largeLibrary());
    const KLCollectionPtr top = store ? store->topLevelAlbumsCollectionList() : nullptr;
    if (!top || !top->asCollectionList()) {
      state.SkipWithError("the store did not open");
      return;
    }
    qint64 photos = 0;
    const qint64 albums = listAlbums(*top->asCollectionList(), photos);
    benchmark::DoNotOptimize(photos);
    state.counters["albums"] = double(albums);
  }
}
BENCHMARK(BM_OpenTheLargeLibraryAndListItsAlbumsWithCounts)->Unit(benchmark::kMillisecond)->MinTime(3);

// The stand-in alone: every asset by date, reading its identifier and date.
void BM_FrameworkFetchesEveryAssetByDate(benchmark::State &state)
{
  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(largeLibrary());
  PHFetchOptions options(library);
  options.includeUserSmartAlbums = true;
  options.sortDescriptors = {{QStringLiteral("creationDate"), true}};
  for (auto _ : state) {
    const PHFetchResult<PHAsset> result = PHAsset::fetchAssetsWithOptions(options);
    qsizetype n = 0;
    for (qsizetype i = 0; i < result.count(); ++i) {
      const PHAssetPtr asset = result.objectAtIndex(i);
      n += asset->localIdentifier().size() + (asset->creationDate() ? 1 : 0);
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FrameworkFetchesEveryAssetByDate)->Unit(benchmark::kMillisecond)->MinTime(3);

// The same through the store: its native order for "date", and the store's asset objects, made through its asset
// cache, reading the same two values.
void BM_StoreFetchesEveryAssetByDate(benchmark::State &state)
{
  const std::shared_ptr<KLPhotoKitStore> store = openStore(largeLibrary());
  if (!store) {
    state.SkipWithError("the store did not open");
    return;
  }
  for (auto _ : state) {
    PHFetchOptions options = store->libraryFetchOptions();
    const std::optional<KLKeySortDescriptor> native =
        store->nativeSortDescriptor(KLKeySortDescriptor{QStringLiteral("date"), true, std::nullopt});
    options.sortDescriptors = {{native->key, native->ascending}};
    const KLPhotoKitFetchResult result(PHAsset::fetchAssetsWithOptions(options), store);
    qsizetype n = 0;
    for (qint64 i = 0; i < result.count(); ++i) {
      const KLAssetPtr asset = result.assetAtIndex(i);
      n += asset->uuid().size() + (asset->date() ? 1 : 0);
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_StoreFetchesEveryAssetByDate)->Unit(benchmark::kMillisecond)->MinTime(3);

// 10,000 changed assets (favourites, in ten change blocks) after a token; the iterator reads the history and
// makes the updated assets.
void BM_ChangeIteratorOver10000Changes(benchmark::State &state)
{
  QTemporaryDir folder;
  const QString copy = folder.filePath(QStringLiteral("copy.photoslibrary"));
  QDir().mkpath(copy + QStringLiteral("/database"));
  for (const QString &name : QDir(largeLibrary() + QStringLiteral("/database")).entryList(QDir::Files))
    QFile::copy(largeLibrary() + QStringLiteral("/database/") + name, copy + QStringLiteral("/database/") + name);
  for (const char *sub : {"originals", "resources"})
    QDir().mkpath(copy + QLatin1Char('/') + QLatin1String(sub));
  for (const QString &name : QDir(largeLibrary()).entryList(QDir::Files))
    QFile::copy(largeLibrary() + QLatin1Char('/') + name, copy + QLatin1Char('/') + name);
  const std::shared_ptr<KLPhotoKitStore> store = openStore(copy);
  if (!store) {
    state.SkipWithError("the store did not open");
    return;
  }
  const KLChangeTokenPtr since = store->currentChangeToken();
  const PHFetchResult<PHAsset> all = PHAsset::fetchAssetsWithOptions(store->libraryFetchOptions());
  for (int block = 0; block < 10; ++block) {
    const RLResult<> changed = store->photoLibrary()->performChangesAndWait([&] {
      for (qsizetype i = block * 1000; i < (block + 1) * 1000 && i < all.count(); ++i)
        PHAssetChangeRequest::changeRequestForAsset(*all.objectAtIndex(i))->setFavorite(true);
    });
    if (!changed) {
      state.SkipWithError("the changes failed");
      return;
    }
  }
  for (auto _ : state) {
    RLResult<KLAssetChangeIteratorPtr> iterator = store->assetChangeIterator(since);
    if (!iterator) {
      state.SkipWithError("the history could not be read");
      return;
    }
    state.counters["updated"] = double((*iterator)->updatedAssets().size());
  }
}
BENCHMARK(BM_ChangeIteratorOver10000Changes)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

} // namespace velmora
