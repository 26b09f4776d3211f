// Thumbnails through the media-loading path: a 12-megapixel JPEG and a HEIC to 1,024 pixels, and the first frame of
// a 1080p video. The JPEG is compared with `djpeg -scale 1/4` and `vipsthumbnail` (one thread) on the same file when
// they are installed; the counter "pictures/s" is the rate, per core when the benchmark runs pinned to one core. The
// JPEG and HEIC benchmarks give the processor time of the whole process (every decoding and scaling thread) in the
// CPU column, which a busy shared core disturbs less than the wall time.
//
// Release build: cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON, then
//   cmake --build build/bench --target MediaBench && taskset -c 6 build/bench/bin/MediaBench
#include "librarystore/media/KLFileCacheThumbnailOperation.h"

#include "tests/support/MediaTestFiles.h"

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
    media_test::writeVideo(file, {.width = 1920, .height = 1080, .frames = 30});
    return file;
  }();
  return path;
}

void countPictures(benchmark::State &state, int picturesPerIteration = 1)
{
  state.counters["pictures/s"] =
      benchmark::Counter(double(state.iterations()) * picturesPerIteration, benchmark::Counter::kIsRate);
}

// Runs a reference tool once per iteration, one process for `picturesPerRun` pictures.
void referenceTool(benchmark::State &state, const QString &name, const QStringList &arguments, int picturesPerRun = 1)
{
  const QString tool = QStandardPaths::findExecutable(name);
  if (tool.isEmpty()) {
    state.SkipWithError(qPrintable(name + QStringLiteral(" is not installed")));
    return;
  }
  for (auto _ : state) {
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished() || process.exitCode() != 0) {
      state.SkipWithError(qPrintable(name + QStringLiteral(" failed: ") + process.readAllStandardError()));
      return;
    }
  }
  countPictures(state, picturesPerRun);
}

void thumbnail(benchmark::State &state, const QString &path)
{
  for (auto _ : state) {
    auto operation = KLFileCacheThumbnailOperation::forFile(QUrl::fromLocalFile(path), KLThumbnailSize::regular,
                                                            KLThumbnailGenerationMethod::imageSource, false);
    operation->runOperation();
    benchmark::DoNotOptimize(operation->imageResultOrError());
  }
  countPictures(state);
}

void BM_Jpeg12MegapixelTo1024(benchmark::State &state)
{
  thumbnail(state, jpegFile());
}
BENCHMARK(BM_Jpeg12MegapixelTo1024)->Unit(benchmark::kMillisecond)->MinTime(2)->MeasureProcessCPUTime()->UseRealTime();

void BM_DjpegScaleQuarterOfTheSameFile(benchmark::State &state)
{
  referenceTool(state, QStringLiteral("djpeg"),
                {QStringLiteral("-scale"), QStringLiteral("1/4"), QStringLiteral("-outfile"),
                 QStringLiteral("/dev/null"), jpegFile()});
}
BENCHMARK(BM_DjpegScaleQuarterOfTheSameFile)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// vipsthumbnail writes its result in vips's own uncompressed format, so no encoding is timed, as djpeg's PPM. Its
// start (loading its format modules) costs far more than a picture, so one process makes 20 thumbnails of the file
// and the rate counts pictures; the time column is per process.
void BM_VipsthumbnailOfTheSameFile(benchmark::State &state)
{
  constexpr int kPictures = 20;
  QStringList arguments{QStringLiteral("--vips-concurrency=1"), QStringLiteral("-s"), QStringLiteral("1024"),
                        QStringLiteral("-o"), mediaDir().filePath(QStringLiteral("vips-%s.v"))};
  for (int i = 0; i < kPictures; ++i)
    arguments.append(jpegFile());
  referenceTool(state, QStringLiteral("vipsthumbnail"), arguments, kPictures);
}
BENCHMARK(BM_VipsthumbnailOfTheSameFile)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_HeicTo1024(benchmark::State &state)
{
  const QByteArray fixture = qgetenv("VELMORA_BENCH_HEIC");
  if (fixture.isEmpty()) {
    state.SkipWithError("set VELMORA_BENCH_HEIC to a HEIC file");
    return;
  }
  thumbnail(state, QString::fromLocal8Bit(fixture));
}
BENCHMARK(BM_HeicTo1024)->Unit(benchmark::kMillisecond)->MinTime(2)->MeasureProcessCPUTime()->UseRealTime();

void BM_FirstFrameOf1080pVideo(benchmark::State &state)
{
  thumbnail(state, videoFile());
}
BENCHMARK(BM_FirstFrameOf1080pVideo)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

} // namespace

} // namespace velmora
