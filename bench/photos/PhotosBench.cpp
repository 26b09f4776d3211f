// The photo framework stand-in on a large builder-made library: fetching, change details, change blocks, and
// pictures at thumbnail size.
//
// The library is the shared large one of bench/support, which the photo library benchmark reads too.
#include "bench/support/BenchLibraries.h"
#include "foundation/core/RLSynchronized.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibraryDatabase.h"
#include "platform/photolibrary/SyntheticLibrary.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <condition_variable>
#include <future>

namespace velmora {

using bench::benchDir;
using bench::largeLibrary;

namespace {

// A copy of the large library that benchmarks may change.
QString copyOfLargeLibrary(const QTemporaryDir &into)
{
  const QString copy = into.filePath(QStringLiteral("copy.photoslibrary"));
  QDir().mkpath(copy + QStringLiteral("/database"));
  // Only the plain files directly under the database folder are copied; subfolders are skipped.
  // The copy lives inside `into`, so it goes away with that temporary folder.
  for (const QString &name : QDir(largeLibrary() + QStringLiteral("/database")).entryList(QDir::Files))
    QFile::copy(largeLibrary() + QStringLiteral("/database/") + name, copy + QStringLiteral("/database/") + name);
  // The originals and resources folders are made empty, so the copy has the database but no
  // picture files.
  for (const char *folder : {"originals", "resources"})
    QDir().mkpath(copy + QLatin1Char('/') + QLatin1String(folder));
  return copy;
}

void BM_FetchAllAssetsByDateReadIdentifiersAndDates(benchmark::State &state)
{
  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(largeLibrary());
  PHFetchOptions options(library);
  // The fetch orders by creationDate; useIdentifiersAndDates sorts the layer's records the same
  // way, so the two figures do comparable work.
  options.sortDescriptors = {{QStringLiteral("creationDate"), true}};
  for (auto _ : state) {
    const auto result = PHAsset::fetchAssetsWithOptions(options);
    qint64 seconds = 0;
    qsizetype n = 0;
    // Each index turns into an asset object. Summing identifier lengths and seconds, passed to
    // DoNotOptimize, keeps that work from being dropped.
    for (qsizetype i = 0; i < result.count(); ++i) {
      const PHAssetPtr asset = result.objectAtIndex(i);
      n += asset->localIdentifier().size();
      // An asset without a date is counted as a default QDateTime rather than skipped.
      seconds += asset->creationDate().value_or(QDateTime()).toSecsSinceEpoch();
    }
    // The shared large library is expected to hold 100,000 assets. Any other count reports the run
    // as an error instead of a timing.
    if (result.count() != 100000)
      state.SkipWithError("unexpected asset count");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(seconds);
  }
}
// MinTime(3) repeats the fetch for at least three seconds of measured time; results are reported
// in milliseconds.
BENCHMARK(BM_FetchAllAssetsByDateReadIdentifiersAndDates)->Unit(benchmark::kMillisecond)->MinTime(3);

// For the record: the fetch alone, identifiers without objects.
void BM_FetchAllAssetsByDateIdentifiersOnly(benchmark::State &state)
{
  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(largeLibrary());
  PHFetchOptions options(library);
  options.sortDescriptors = {{QStringLiteral("creationDate"), true}};
  for (auto _ : state) {
    const auto result = PHAsset::fetchAssetsWithOptions(options);
    // Only the identifier list is taken, so no asset objects are built; the difference from the
    // figure above is the object cost.
    benchmark::DoNotOptimize(result.allLocalIdentifiers().size());
  }
}
BENCHMARK(BM_FetchAllAssetsByDateIdentifiersOnly)->Unit(benchmark::kMillisecond)->MinTime(3);

// What the references do with the layer's records: order them by date and read each one's identifier and date.
void useIdentifiersAndDates(QList<photolibrary::AssetRecord> &assets, benchmark::State &state)
{
  // stable_sort keeps the layer's order among equal dates, and a missing date compares as a
  // default QDateTime.
  std::stable_sort(assets.begin(), assets.end(), [](const auto &a, const auto &b) {
    return a.dateCreated.value_or(QDateTime()) < b.dateCreated.value_or(QDateTime());
  });
  qint64 seconds = 0;
  qsizetype n = 0;
  for (const auto &a : assets) {
    // The uuid gets a suffix shaped like the part after the first slash of a framework local
    // identifier, so the reference also pays for building one string per asset.
    n += (a.uuid + QStringLiteral("/L0/001")).size();
    seconds += a.dateCreated.value_or(QDateTime()).toSecsSinceEpoch();
  }
  if (assets.size() != 100000)
    state.SkipWithError("unexpected asset count");
  benchmark::DoNotOptimize(n);
  benchmark::DoNotOptimize(seconds);
}

// A reference: the library format layer's whole reading of every asset (with album memberships, keywords and file
// checks), the same facts then ordered by date.
void BM_LayerReadsIdentifiersAndDatesOfEveryAsset(benchmark::State &state)
{
  auto library = photolibrary::PhotoLibrary::open(largeLibrary(), photolibrary::PhotoLibrary::OpenMode::ReadWrite);
  if (!library) {
    state.SkipWithError("the library does not open");
    return;
  }
  for (auto _ : state) {
    // On a failed read the list is empty, and the count check then reports the error. The list is
    // a modifiable copy because useIdentifiersAndDates sorts it in place.
    QList<photolibrary::AssetRecord> assets = (*library)->assets().value_or(QList<photolibrary::AssetRecord>());
    useIdentifiersAndDates(assets, state);
  }
}
BENCHMARK(BM_LayerReadsIdentifiersAndDatesOfEveryAsset)->Unit(benchmark::kMillisecond)->MinTime(3);

// The stricter reference: the layer reading exactly the facts a fetch's objects carry (no album memberships,
// keywords or file checks), as the framework asks for them, ordered by date.
void BM_LayerReadsTheSameFactsOfEveryAsset(benchmark::State &state)
{
  auto library = photolibrary::PhotoLibrary::open(largeLibrary(), photolibrary::PhotoLibrary::OpenMode::ReadWrite);
  if (!library) {
    state.SkipWithError("the library does not open");
    return;
  }
  for (auto _ : state) {
    QList<qint64> rows;
    // Every asset's row id in key order. If prepare fails, rows stays empty, the read yields no
    // records and the count check reports it.
    auto st = (*library)->database().prepare(QStringLiteral("SELECT Z_PK FROM ZASSET ORDER BY Z_PK"));
    if (st)
      (void)(*st)->forEachRow([&] { rows.append((*st)->int64(0)); });
    QList<photolibrary::AssetRecord> assets =
        (*library)->assetsWithRowIds(rows, {false, false}).value_or(QList<photolibrary::AssetRecord>());
    useIdentifiersAndDates(assets, state);
  }
}
BENCHMARK(BM_LayerReadsTheSameFactsOfEveryAsset)->Unit(benchmark::kMillisecond)->MinTime(3);

// A library whose assets carry one keyword each, `count` keywords in all, made once into benchDir().
QString keywordLibrary(int count)
{
  // One library per keyword count, so the 10,000 and 100,000 variants sit side by side in
  // benchDir(). Later runs reuse a library whose database file already exists.
  const QString path = benchDir() + QStringLiteral("/velmora-bench-keywords-%1.photoslibrary").arg(count);
  if (!QFileInfo(path + QStringLiteral("/database/Photos.sqlite")).isFile()) {
    // Anything left at the path without a database file is cleared before the library is built
    // again.
    QDir(path).removeRecursively();
    photolibrary::SyntheticLibrarySpec spec;
    spec.assets = count; // asset i carries keyword 7i mod count: every keyword once, as 7 is prime to the counts
    spec.albums = 0;
    spec.albumsPerAsset = 0;
    spec.keywords = count;
    spec.keywordsPerAsset = 1;
    // A failed build stops the whole process through qFatal, since every figure using this library
    // would be meaningless.
    if (auto made = photolibrary::makeSyntheticLibrary(path, QStringLiteral("15.4.1"), spec); !made)
      qFatal("could not make the keyword library: %s", qPrintable(made.error().localizedDescription()));
  }
  return path;
}

// Listing every keyword with its title through the framework, as the inspection tool does.
void BM_ListEveryKeywordTitle(benchmark::State &state)
{
  const int count = int(state.range(0));
  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(keywordLibrary(count), {true});
  const PHFetchOptions options(library);
  for (auto _ : state) {
    const PHFetchResult<PHKeyword> keywords = PHKeyword::fetchKeywordsWithOptions(options);
    qsizetype characters = 0;
    for (qsizetype i = 0; i < keywords.count(); ++i)
      characters += keywords.objectAtIndex(i)->title().size();
    if (keywords.count() != count)
      state.SkipWithError("unexpected keyword count");
    benchmark::DoNotOptimize(characters);
  }
}
// Each count runs once, as state.range(0), because one pass at 100,000 keywords is long enough to
// measure.
BENCHMARK(BM_ListEveryKeywordTitle)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The reference: the layer's own reading of every keyword.
void BM_LayerReadsEveryKeyword(benchmark::State &state)
{
  const int count = int(state.range(0));
  auto library =
      photolibrary::PhotoLibrary::open(keywordLibrary(count), photolibrary::PhotoLibrary::OpenMode::ReadOnly);
  if (!library) {
    state.SkipWithError("the library does not open");
    return;
  }
  for (auto _ : state) {
    const auto keywords = (*library)->keywords();
    // A failed read is reported. value_or then yields an empty list, so the loop below adds
    // nothing.
    if (!keywords || keywords->size() != count)
      state.SkipWithError("unexpected keyword count");
    qsizetype characters = 0;
    for (const photolibrary::KeywordRecord &keyword : keywords.value_or(QList<photolibrary::KeywordRecord>()))
      characters += keyword.title.size();
    benchmark::DoNotOptimize(characters);
  }
}
BENCHMARK(BM_LayerReadsEveryKeyword)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Tells the benchmark of the next change.
class NextChange : public PHPhotoLibraryChangeObserver
{
public:
  // Only the latest change is kept: one that arrives before wait() takes the previous one replaces
  // it.
  void photoLibraryDidChange(const PHChange &change) override
  {
    std::lock_guard lock(m_mutex);
    m_change = change;
    m_arrived.notify_all();
  }
  PHChange wait()
  {
    std::unique_lock lock(m_mutex);
    // The predicate covers spurious wakeups and a change that arrived before wait() was called.
    m_arrived.wait(lock, [&] { return m_change.has_value(); });
    PHChange change = *m_change;
    // Clearing the slot makes the next wait() block until a newer change.
    m_change.reset();
    return change;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::optional<PHChange> m_change;
};

void BM_ChangeDetailsOfAllAssetsAfterAChangeOf1000(benchmark::State &state)
{
  // The benchmark writes to the library, so it works on a throwaway copy rather than the shared
  // one.
  QTemporaryDir dir(benchDir() + QStringLiteral("/velmora-bench-XXXXXX"));
  const QString path = copyOfLargeLibrary(dir);
  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
  auto observer = std::make_shared<NextChange>();
  // The observer is registered before any write, so the first change is not missed.
  library->registerChangeObserver(observer);
  PHFetchOptions options(library);
  options.sortDescriptors = {{QStringLiteral("creationDate"), true}};
  // A second handle on the same files writes through the format layer. The framework learns of
  // those writes only by change notification, as it would of another process.
  auto direct = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
  if (!direct) {
    state.SkipWithError("the library does not open");
    return;
  }
  photolibrary::LibraryWriter writer(**direct);
  QStringList changed;
  const auto all = PHAsset::fetchAssetsWithOptions(options);
  // Every 100th asset in date order gives 1,000 uuids (indexes 0, 100, …, 99,900). The uuid is the
  // part of the local identifier before the first slash.
  for (qsizetype i = 0; i < 100000; i += 100)
    changed.append(all.localIdentifierAtIndex(i).section(QLatin1Char('/'), 0, 0));
  // The flag alternates each round, so every write sets a value different from the one already
  // stored.
  bool favorite = true;
  for (auto _ : state) {
    state.PauseTiming();
    // The fetch result is taken before the write, so the change details compare the old state with
    // the new. It and the write stay outside the timing.
    const auto before = PHAsset::fetchAssetsWithOptions(options);
    // 1,000 assets spread over the library change (their favourite flag), in one transaction of another writer.
    auto saved = writer.perform([&]() -> RLResult<> {
      for (const QString &uuid : changed)
        if (auto done = writer.setFavorite(uuid, favorite); !done)
          return done;
      return {};
    });
    if (!saved) {
      state.SkipWithError("the change was not saved");
      return;
    }
    favorite = !favorite;
    // Waiting for the notification ensures the change handed to changeDetailsForFetchResult is the
    // one just saved.
    const PHChange change = observer->wait();
    state.ResumeTiming();
    const auto details = change.changeDetailsForFetchResult(before);
    // Exactly the 1,000 written assets should show as changed.
    if (!details || !details->changedIndexes() || details->changedIndexes()->count() != 1000)
      state.SkipWithError("unexpected change details");
  }
}
BENCHMARK(BM_ChangeDetailsOfAllAssetsAfterAChangeOf1000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ChangeBlockCreating1000AlbumsWith10AssetsEach(benchmark::State &state)
{
  for (auto _ : state) {
    state.PauseTiming();
    // Each round starts from a fresh copy, so albums from earlier rounds do not pile up. Copying
    // and gathering members are untimed.
    QTemporaryDir dir(benchDir() + QStringLiteral("/velmora-bench-XXXXXX"));
    auto library = PHPhotoLibrary::initWithPhotoLibraryURL(copyOfLargeLibrary(dir));
    const auto assets = PHAsset::fetchAssetsWithOptions(PHFetchOptions(library));
    QList<PHObjectList> members;
    for (int album = 0; album < 1000; ++album) {
      PHObjectList ten;
      for (int k = 0; k < 10; ++k)
        ten.append(assets.objectAtIndex(album * 10 + k));
      members.append(ten);
    }
    state.ResumeTiming();
    // Only the change block and the wait for it to be saved are timed.
    auto done = library->performChangesAndWait([&] {
      for (int album = 0; album < 1000; ++album)
        PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(
            QStringLiteral("Album %1").arg(album))
            ->addAssets(members[album]);
    });
    if (!done)
      state.SkipWithError(qPrintable(done.error().localizedDescription()));
    state.PauseTiming();
    // Releasing the library is kept out of the timing.
    library.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ChangeBlockCreating1000AlbumsWith10AssetsEach)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 12-megapixel JPEG of photo-like content, made once.
const QString &twelveMegapixelJpeg()
{
  // The static initialiser builds the file at most once per process, and a file already in
  // benchDir() is reused across runs.
  static const QString path = [] {
    const QString p = benchDir() + QStringLiteral("/velmora-bench-12mp.jpg");
    if (!QFileInfo(p).isFile()) {
      QImage image(4000, 3000, QImage::Format_RGB32);
      auto *random = QRandomGenerator::global();
      for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
          line[x] = qRgb((x / 7 + y / 13) & 255, (x * y / 97) & 255, int(random->bounded(48)) + ((x + y) & 127));
      }
      image.save(p, "JPEG", 90);
    }
    return p;
  }();
  return path;
}

void BM_ImageRequest256OfA12MegapixelJpeg(benchmark::State &state)
{
  QTemporaryDir dir(benchDir() + QStringLiteral("/velmora-bench-XXXXXX"));
  const QString path = dir.filePath(QStringLiteral("Pictures.photoslibrary"));
  // A fresh empty library holding just the one created asset.
  if (auto built = photolibrary::LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")); !built) {
    state.SkipWithError(qPrintable(built.error().localizedDescription()));
    return;
  }
  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
  QString identifier;
  auto made = library->performChangesAndWait([&] {
    auto request = PHAssetCreationRequest::creationRequestForAsset();
    request->addResourceWithType(PHAssetResourceTypePhoto, twelveMegapixelJpeg());
    // The placeholder's identifier is captured inside the change block and used after it to fetch
    // the created asset.
    identifier = request->placeholderForCreatedAsset()->localIdentifier();
  });
  if (!made) {
    state.SkipWithError(qPrintable(made.error().localizedDescription()));
    return;
  }
  const PHAssetPtr asset =
      PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, PHFetchOptions(library)).firstObject();
  PHImageRequestOptions options;
  // The promise can take only one value, so the benchmark relies on a single callback per request.
  options.deliveryMode = PHImageRequestOptionsDeliveryMode::HighQualityFormat;
  for (auto _ : state) {
    std::promise<QImage> result;
    PHImageManager::defaultManager().requestImageForAsset(
        asset, QSizeF(256, 256), PHImageContentMode::AspectFit, options,
        [&](const QImage &image, const QVariantMap &) { result.set_value(image); });
    // Blocks until the handler delivers the picture, so each iteration times one complete request.
    const QImage image = result.get_future().get();
    // Aspect-fitting 4000×3000 into 256×256 gives 256×192, so the width must be 256.
    if (image.width() != 256)
      state.SkipWithError("unexpected picture");
  }
  // With kIsRate, the iteration count is divided by the elapsed time, giving pictures per second.
  state.counters["rate"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time is used because the calling thread mostly waits while the request is served.
BENCHMARK(BM_ImageRequest256OfA12MegapixelJpeg)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The reference: djpeg decoding the same file at an eighth of its size, one process per picture.
void BM_DjpegScaleOneEighthOfTheSameFile(benchmark::State &state)
{
  const QString file = twelveMegapixelJpeg();
  for (auto _ : state) {
    QProcess djpeg;
    // The decoded picture is thrown away; only the process's run and exit code matter.
    djpeg.setStandardOutputFile(QProcess::nullDevice());
    // Scaling 1/8 turns 4000×3000 into 500×375, close to the 256 request above. Each iteration
    // includes starting the process.
    djpeg.start(QStringLiteral("djpeg"), {QStringLiteral("-scale"), QStringLiteral("1/8"), file});
    // A djpeg that is missing, hangs past 60 seconds or fails is reported as an error.
    if (!djpeg.waitForFinished(60000) || djpeg.exitCode() != 0)
      state.SkipWithError("djpeg failed");
  }
  state.counters["rate"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DjpegScaleOneEighthOfTheSameFile)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// For the record: the same eighth-size decode in this process, without a process start.
void BM_TurboJpegScaleOneEighthInProcess(benchmark::State &state)
{
  QFile f(twelveMegapixelJpeg());
  f.open(QIODevice::ReadOnly);
  const QByteArray data = f.readAll();
  tjhandle handle = tjInitDecompress();
  // Eight times smaller than 4000×3000 is 500×375. Asking tjDecompress2 for that size makes it
  // decode at one eighth. TJPF_RGBX matches the four bytes per pixel of Format_RGBX8888.
  QImage image(500, 375, QImage::Format_RGBX8888);
  for (auto _ : state) {
    // The file is read again on every iteration, so file reading is timed as it is for djpeg.
    QFile again(twelveMegapixelJpeg());
    again.open(QIODevice::ReadOnly);
    const QByteArray bytes = again.readAll();
    tjDecompress2(handle, reinterpret_cast<const unsigned char *>(bytes.constData()),
                  static_cast<unsigned long>(bytes.size()), image.bits(), 500, int(image.bytesPerLine()), 375,
                  TJPF_RGBX, 0);
    benchmark::DoNotOptimize(image.bits());
  }
  // The decompressor handle is released once, after the loop.
  tjDestroy(handle);
  state.counters["rate"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TurboJpegScaleOneEighthInProcess)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

} // namespace

} // namespace velmora
