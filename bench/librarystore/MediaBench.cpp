// Thumbnails through the media-loading path: a 12-megapixel JPEG and a HEIC to 1,024 pixels, and the first frame of
// a 1080p video. The JPEG is compared with `djpeg -scale 1/4` on the same file when djpeg is installed.
//
// Release build: cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release, then
//   cmake --build build/release --target MediaBench && build/release/bin/MediaBench
#include "librarystore/media/KLFileCacheThumbnailOperation.h"

#include "tests/librarystore/media/MediaTestFiles.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace velmora {

namespace {

const QTemporaryDir &mediaDir()
{
  static const QTemporaryDir dir;
  return dir;
}

QString jpegFile()
{
  static const QString path = [] {
    const QString file = mediaDir().filePath(QStringLiteral("12mp.jpg"));
    media_test::writePicture(file, 4032, 3024, "JPEG", 92);
    return file;
  }();
  return path;
}

QString videoFile()
{
  static const QString path = [] {
    const QString file = mediaDir().filePath(QStringLiteral("1080p.mp4"));
    media_test::writeVideo(file, 1920, 1080, 30);
    return file;
  }();
  return path;
}

void thumbnail(benchmark::State &state, const QString &path)
{
  for (auto _ : state) {
    auto operation = KLFileCacheThumbnailOperation::forFile(QUrl::fromLocalFile(path), KLThumbnailSize::regular,
                                                            KLThumbnailGenerationMethod::imageSource, false);
    operation->runOperation();
    benchmark::DoNotOptimize(operation->imageResultOrError());
  }
}

void BM_Jpeg12MegapixelTo1024(benchmark::State &state)
{
  thumbnail(state, jpegFile());
}
BENCHMARK(BM_Jpeg12MegapixelTo1024)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_DjpegScaleQuarterOfTheSameFile(benchmark::State &state)
{
  const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
  if (djpeg.isEmpty()) {
    state.SkipWithError("djpeg is not installed");
    return;
  }
  for (auto _ : state) {
    QProcess process;
    process.start(djpeg, {QStringLiteral("-scale"), QStringLiteral("1/4"), QStringLiteral("-outfile"),
                          QStringLiteral("/dev/null"), jpegFile()});
    process.waitForFinished();
  }
}
BENCHMARK(BM_DjpegScaleQuarterOfTheSameFile)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_HeicTo1024(benchmark::State &state)
{
  const QByteArray fixture = qgetenv("VELMORA_BENCH_HEIC");
  if (fixture.isEmpty()) {
    state.SkipWithError("set VELMORA_BENCH_HEIC to a HEIC file");
    return;
  }
  thumbnail(state, QString::fromLocal8Bit(fixture));
}
BENCHMARK(BM_HeicTo1024)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_FirstFrameOf1080pVideo(benchmark::State &state)
{
  thumbnail(state, videoFile());
}
BENCHMARK(BM_FirstFrameOf1080pVideo)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

} // namespace

} // namespace velmora
