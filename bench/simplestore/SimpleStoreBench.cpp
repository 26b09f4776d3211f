// A simple store over a dropped folder of 10,000 files: 9,500 photos (640 × 480 JPEGs, EXIF capture date in half
// of them), 400 short videos and 100 files the import path checker refuses, in 100 subfolders. One iteration loads
// the folder into a store (walk, check, type, date and pixel size per file; no image is decoded) and lists every
// asset of the all-photos album with its size. The files are written once, before the first iteration, and stay in
// the page cache.
//
// Release build: cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF,
// then cmake --build build/bench --target SimpleStoreBench && taskset -c 6 build/bench/bin/SimpleStoreBench
#include "stores/simple/KLSimpleLibraryStore.h"
#include "stores/simple/KLSimpleStoreLoading.h"

#include "librarystore/drops/KLImportPathChecker.h"
#include "librarystore/objects/KLCollection.h"
#include "mediametadata/RLMediaMetadata.h"

#include "tests/support/MediaTestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace velmora {

namespace {

constexpr int photoCount = 9500;
constexpr int videoCount = 400;
constexpr int refusedCount = 100;

// The JPEG with an EXIF segment holding a DateTimeOriginal.
QByteArray withCaptureDate(const QByteArray &jpeg)
{
  QByteArray tiff("MM\0*\0\0\0\x08", 8);
  const auto u16 = [&](int v) { tiff.append(char(v >> 8)).append(char(v & 0xFF)); };
  const auto u32 = [&](qint64 v) {
    u16(int(v >> 16));
    u16(int(v & 0xFFFF));
  };
  u16(1); // IFD0: one entry, the Exif sub-IFD pointer
  u16(0x8769), u16(4), u32(1), u32(26);
  u32(0);
  u16(1); // Exif IFD at 26: DateTimeOriginal, ASCII, 20 bytes at 44
  u16(0x9003), u16(2), u32(20), u32(44);
  u32(0);
  tiff.append("2019:04:15 14:30:00", 20);
  const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
  QByteArray segment("\xFF\xE1", 2);
  const int length = int(payload.size()) + 2;
  segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

const QString &folder()
{
  static const QTemporaryDir dir;
  static const QString path = [] {
    const QString root = dir.filePath(QStringLiteral("Drop"));
    const QString plain = dir.filePath(QStringLiteral("plain.jpg"));
    const QString movie = dir.filePath(QStringLiteral("movie.mp4"));
    media_test::writePicture(plain, 640, 480, "JPEG", 85);
    media_test::writeVideo(movie, {.width = 320, .height = 240, .frames = 15});
    QFile plainFile(plain);
    plainFile.open(QIODevice::ReadOnly);
    const QByteArray plainBytes = plainFile.readAll();
    const QByteArray datedBytes = withCaptureDate(plainBytes);
    for (int i = 0; i < photoCount + videoCount + refusedCount; ++i) {
      const QString sub = QStringLiteral("%1/%2").arg(root).arg(i % 100, 3, 10, QLatin1Char('0'));
      QDir().mkpath(sub);
      if (i < photoCount) {
        QFile file(QStringLiteral("%1/IMG_%2.jpg").arg(sub).arg(i, 5, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write(i % 2 ? datedBytes : plainBytes);
      } else if (i < photoCount + videoCount) {
        QFile::copy(movie, QStringLiteral("%1/MOV_%2.mp4").arg(sub).arg(i, 5, 10, QLatin1Char('0')));
      } else {
        QFile file(QStringLiteral("%1/notes_%2.unknownext").arg(sub).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write("not importable");
      }
    }
    return root;
  }();
  return path;
}

void BM_SimpleStoreOverFolder(benchmark::State &state)
{
  const QList<QUrl> urls{QUrl::fromLocalFile(folder())};
  for (auto _ : state) {
    const KLSimpleStoreLoad load = KLLoadSimpleLibraryStore(urls);
    qint64 pixels = 0;
    for (const KLAssetPtr &asset : load.store->allPhotosCollection()->orderedPhotos())
      pixels += asset->pixelCount();
    benchmark::DoNotOptimize(pixels);
    if (load.store->assetCount() != photoCount + videoCount || load.rejectedFiles.size() != size_t(refusedCount))
      state.SkipWithError("the store did not list what was written");
  }
  state.counters["files/s"] = benchmark::Counter(double(state.iterations()) * (photoCount + videoCount + refusedCount),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimpleStoreOverFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

// The share of the walk and the import path checker alone, without making assets.
void BM_WalkAndCheckOnly(benchmark::State &state)
{
  const KLImportPathChecker checker(std::nullopt);
  for (auto _ : state) {
    int admitted = 0;
    QDirIterator walk(folder(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext())
      admitted += checker.checkPhoto(QUrl::fromLocalFile(walk.next())) ? 1 : 0;
    benchmark::DoNotOptimize(admitted);
  }
}
BENCHMARK(BM_WalkAndCheckOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// The share of the metadata reader alone: one read of every photo and video, as the assets make them.
void BM_MetadataReadsOnly(benchmark::State &state)
{
  QStringList files;
  QDirIterator walk(folder(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (walk.hasNext())
    files.append(walk.next());
  for (auto _ : state) {
    qint64 pixels = 0;
    for (const QString &file : files) {
      const bool video = file.endsWith(QLatin1String(".mp4"));
      if (!video && !file.endsWith(QLatin1String(".jpg")))
        continue;
      const auto read = RLReadMediaMetadata(file, video ? RLMediaKind::Video : RLMediaKind::Image);
      pixels += read ? read->pixelWidth * read->pixelHeight : 0;
    }
    benchmark::DoNotOptimize(pixels);
  }
}
BENCHMARK(BM_MetadataReadsOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

} // namespace velmora
