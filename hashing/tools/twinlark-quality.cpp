// Measures how well each hash type tells near duplicates from different photos, and how fast it hashes.
//
//   twinlark-quality [--sources N] [--photos DIR] [--max-photos N] [--findimagedupes] [--speed N] [--keep DIR]
//
// Every source photo (N procedural scenes, plus the pictures found under --photos, copied to a temporary folder and
// read there) gets an original JPEG and five near duplicates:
// re-encoded at quality 50, halved in size, stored turned with EXIF orientation 6, cropped by 2 %, brightened.
// Every pair of files is a duplicate pair when both come from one source. Each hash type is scored by precision
// and recall over all pairs at every threshold up to 24, and findimagedupes (when asked and installed) on the
// same files. --speed N times the hashing of N twelve-megapixel JPEGs on the calling thread.

#include "hashing/operations/TWKHashType.h"
#include "hashing/tools/TWKSampleImages.h"
#include "platform/photos/PHImageDecoding.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <optional>

using namespace velmora;

namespace {

// Every report writes Markdown tables to standard output through this stream, and report and main
// flush it.
QTextStream out(stdout);

// An empty keep uses the temporary folder. An empty photos or sha256File skips that step, and so
// does a speed of 0.
struct Options
{
  int sources = 60;
  QString photos;
  int maxPhotos = 40;
  bool findimagedupes = false;
  int speed = 0;
  QString keep;
  QString sha256File;
};

// One written file. Every variant of a photo shares the same source, and equal sources are what
// make two files a duplicate pair.
struct Sample
{
  QString path;
  int source = 0;
  QString variant;
};

// Empty bytes, which is what a failed encoding returns, count as failure before the file is
// opened, so no empty file is created.
bool writeFile(const QString &path, const QByteArray &bytes)
{
  QFile file(path);
  return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QImage brightened(const QImage &image)
{
  QImage result = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < result.height(); ++y) {
    auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x) {
      const QRgb p = line[x];
      // Each channel is scaled by 1.15, raised by 12 and clamped. So 200 becomes 242, and 220
      // would give 265, clamped to 255.
      auto lift = [](int v) { return std::min(255, v * 115 / 100 + 12); };
      line[x] = qRgb(lift(qRed(p)), lift(qGreen(p)), lift(qBlue(p)));
    }
  }
  return result;
}

// The original and its five near duplicates of one source.
void writeVariants(const QImage &photo, int source, const QString &folder, QList<Sample> &samples)
{
  // The base name is zero-padded to four digits, for example s0007.
  const QString base = QStringLiteral("%1/s%2").arg(folder).arg(source, 4, 10, QLatin1Char('0'));
  // One percent comes off each side, two percent per dimension. A 1024 × 768 photo loses 10 and 7
  // pixels per side, leaving 1004 × 754.
  const int cropX = photo.width() / 100, cropY = photo.height() / 100;
  // Halving ignores the aspect ratio, giving 512 × 384 for 1024 × 768. The orientation6 pixels are
  // stored turned, so a reader that applies the tag shows the photo upright.
  const std::pair<QString, QByteArray> files[] = {
      {"original", TWKEncodeImage(photo, "JPEG", 92)},
      {"q50", TWKEncodeImage(photo, "JPEG", 50)},
      {"half",
       TWKEncodeImage(photo.scaled(photo.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "JPEG", 85)},
      {"orientation6", TWKJPEGWithOrientation(TWKEncodeImage(TWKStoredPixelsForOrientation(photo, 6), "JPEG", 92), 6)},
      {"crop2",
       TWKEncodeImage(photo.copy(cropX, cropY, photo.width() - 2 * cropX, photo.height() - 2 * cropY), "JPEG", 92)},
      {"bright", TWKEncodeImage(brightened(photo), "JPEG", 92)},
  };
  for (const auto &[variant, bytes] : files) {
    const QString path = base + QLatin1Char('-') + variant + QStringLiteral(".jpg");
    // A variant whose encoding or writing fails is left out of the samples, so a source can have
    // fewer than six files.
    if (writeFile(path, bytes))
      samples.append({path, source, variant});
  }
}

// Pair counts at one threshold. True negatives are not counted, because neither measure needs
// them.
struct Score
{
  qint64 truePositives = 0, falsePositives = 0, falseNegatives = 0;
  // With no matches at all, precision is 1.0. With no duplicate pairs, recall is 1.0.
  double precision() const
  {
    return truePositives + falsePositives ? double(truePositives) / double(truePositives + falsePositives) : 1.0;
  }
  double recall() const
  {
    return truePositives + falseNegatives ? double(truePositives) / double(truePositives + falseNegatives) : 1.0;
  }
};

// Scores of one hash type over all pairs at thresholds 0 … maxThreshold; a pair whose distance fails never matches.
template <class Type>
std::vector<Score> scoreHashType(const Type &type, const QList<Sample> &samples, int maxThreshold, double &seconds,
                                 int &failures)
{
  using Value = typename Type::HashValue;
  // There is one entry per sample in the same order, so values[i] belongs to samples[i]. A failed
  // hash leaves nullopt.
  std::vector<std::optional<Value>> values;
  QElapsedTimer timer;
  timer.start();
  for (const Sample &sample : samples) {
    try {
      values.push_back(type.createHashOperation(TWKImageStorage::url(QUrl::fromLocalFile(sample.path)))->perform());
    } catch (const RLErrorException &exception) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(sample.path), qPrintable(exception.error().localizedDescription()));
      values.push_back(std::nullopt);
      ++failures;
    }
  }
  // The timed span covers the hashing only, not the pair scoring.
  seconds = double(timer.nsecsElapsed()) / 1e9;
  std::vector<Score> scores(size_t(maxThreshold + 1));
  // Every unordered pair is visited once: n samples give n(n − 1) / 2 pairs, which is 7140 for 120
  // files.
  for (qsizetype i = 0; i < samples.size(); ++i)
    for (qsizetype j = i + 1; j < samples.size(); ++j) {
      const bool same = samples[i].source == samples[j].source;
      std::optional<qint64> distance;
      // A missing hash or a distance that throws leaves distance empty. Such a pair counts as a
      // false negative when both files share a source, and is otherwise ignored.
      if (values[size_t(i)] && values[size_t(j)]) {
        try {
          distance = TWKHashValueTraits<Value>::distance(*values[size_t(i)], *values[size_t(j)]);
        } catch (const RLErrorException &) {
        }
      }
      for (int t = 0; t <= maxThreshold; ++t) {
        // Thresholds are inclusive, so a distance of 5 matches at t = 5 and above.
        const bool match = distance && *distance <= t;
        Score &score = scores[size_t(t)];
        if (match && same)
          ++score.truePositives;
        else if (match)
          ++score.falsePositives;
        else if (same)
          ++score.falseNegatives;
      }
    }
  return scores;
}

double f1(const Score &score)
{
  const double p = score.precision(), r = score.recall();
  return p + r > 0 ? 2 * p * r / (p + r) : 0;
}

template <class Type>
void report(const char *name, const Type &type, const QList<Sample> &samples)
{
  constexpr int maxThreshold = 24;
  double seconds = 0;
  int failures = 0;
  const std::vector<Score> scores = scoreHashType(type, samples, maxThreshold, seconds, failures);
  // The hash type's own threshold is marked in the table beside the best one.
  const qint64 threshold = type.defaultMatchThreshold();
  // The strict comparison keeps the lowest threshold among equal F1 scores.
  int best = 0;
  for (int t = 0; t <= maxThreshold; ++t)
    if (f1(scores[size_t(t)]) > f1(scores[size_t(best)]))
      best = t;
  out << "\n### " << name << "\n\n"
      << QString::asprintf("%d files hashed in %.2f s (%.1f files/s), %d failed\n\n", int(samples.size()), seconds,
                           samples.size() / seconds, failures)
      << "| threshold | precision | recall | F1 | false matches | missed pairs |\n|---|---|---|---|---|---|\n";
  for (int t = 0; t <= maxThreshold; ++t) {
    const Score &s = scores[size_t(t)];
    const QString mark = t == threshold && t == best ? " (current, best F1)"
                         : t == threshold            ? " (current)"
                         : t == best                 ? " (best F1)"
                                                     : "";
    out << QString::asprintf("| %d%s | %.4f | %.4f | %.4f | %lld | %lld |\n", t, qPrintable(mark), s.precision(),
                             s.recall(), f1(s), s.falsePositives, s.falseNegatives);
  }
  out.flush();
}

void reportFindimagedupes(const QList<Sample> &samples, const QString &folder)
{
  // When the program is not found on the PATH, the section says so and stops.
  const QString program = QStandardPaths::findExecutable(QStringLiteral("findimagedupes"));
  if (program.isEmpty()) {
    out << "\n### findimagedupes\n\nnot installed\n";
    return;
  }
  // Maps each written path to its source, so the paths the tool prints can be scored.
  QHash<QString, int> sourceOf;
  for (const Sample &sample : samples)
    sourceOf.insert(sample.path, sample.source);
  const QString database = folder + QStringLiteral("/findimagedupes.db");
  out << "\n### findimagedupes\n\n| threshold | precision | recall | F1 | false matches | missed pairs | seconds |\n"
         "|---|---|---|---|---|---|---|\n";
  // Duplicate pairs are counted here once, because the tool lists only matches and the misses must
  // be derived from this total.
  qint64 samePairs = 0;
  for (qsizetype i = 0; i < samples.size(); ++i)
    for (qsizetype j = i + 1; j < samples.size(); ++j)
      samePairs += samples[i].source == samples[j].source;
  // Each threshold runs the tool once over all files, and each run is timed on its own.
  for (const char *threshold : {"80%", "85%", "90%", "95%"}) {
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-t"), QString::fromLatin1(threshold),
                          QStringLiteral("-f"), database};
    for (const Sample &sample : samples)
      arguments << sample.path;
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.waitForFinished(-1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // One line per group of duplicates, the files separated by blanks (no file name here holds a blank).
    QSet<std::pair<QString, QString>> matched;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
      const QStringList group = QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
      for (qsizetype i = 0; i < group.size(); ++i)
        for (qsizetype j = i + 1; j < group.size(); ++j)
          matched.insert(std::minmax(group[i], group[j]));
    }
    Score score;
    for (const auto &[a, b] : matched) {
      // The distinct defaults, -1 and -2, mean that paths missing from the sample list never count
      // as a same-source pair.
      if (sourceOf.value(a, -1) == sourceOf.value(b, -2))
        ++score.truePositives;
      else
        ++score.falsePositives;
    }
    // Misses are the duplicate pairs the tool did not list: 20 duplicate pairs with 15 found leave
    // 5.
    score.falseNegatives = samePairs - score.truePositives;
    out << QString::asprintf("| %s | %.4f | %.4f | %.4f | %lld | %lld | %.2f |\n", threshold, score.precision(),
                             score.recall(), f1(score), score.falsePositives, score.falseNegatives, seconds);
  }
}

// Writes count 4000 × 3000 JPEG files from seeds 1000 upward, then times each hash type over them.
// A file that fails to encode or write is left out.
void reportSpeed(int count, const QString &folder)
{
  QStringList paths;
  for (int i = 0; i < count; ++i) {
    const QString path = QStringLiteral("%1/large%2.jpg").arg(folder).arg(i);
    if (writeFile(path, TWKEncodeImage(TWKMakeSamplePhoto(quint32(1000 + i), QSize(4000, 3000)), "JPEG", 90)))
      paths << path;
  }
  out << "\n### Hashing speed, 4000 × 3000 JPEG files, one thread\n\n| hash type | files/s | ms per file "
         "|\n|---|---|---|\n";
  // Runs one hash over all the files twice and prints only the second round.
  auto time = [&](const char *name, const std::function<void(const TWKImageStorage &)> &hash) {
    for (int round = 0; round < 2; ++round) {
      QElapsedTimer timer;
      timer.start();
      for (const QString &path : paths)
        hash(TWKImageStorage::url(QUrl::fromLocalFile(path)));
      const double seconds = double(timer.nsecsElapsed()) / 1e9;
      // The first round warms the page cache and the decoder; the second is the figure.
      if (round == 1)
        out << QString::asprintf("| %s | %.1f | %.2f |\n", name, paths.size() / seconds, 1000 * seconds / paths.size());
    }
  };
  time("pHash", [](const TWKImageStorage &s) { TWKHashTypes::pHash.createHashOperation(s)->perform(); });
  time("featurePrintData",
       [](const TWKImageStorage &s) { TWKHashTypes::featurePrintData.createHashOperation(s)->perform(); });
  time("featurePrintObservation",
       [](const TWKImageStorage &s) { TWKHashTypes::featurePrintObservation.createHashOperation(s)->perform(); });
  time("SHA256Hash", [](const TWKImageStorage &s) { TWKHashTypes::sha256Hash.createHashOperation(s)->perform(); });
}

// The SHA-256 operation beside `sha256sum` on one large file, each timed three times after a warming read, the
// best of each counted (the file is in the page cache then, so both measure the digest).
void reportSha256Speed(const QString &path)
{
  auto best = [](const std::function<void()> &run) {
    run();
    double fastest = 1e30;
    for (int round = 0; round < 3; ++round) {
      QElapsedTimer timer;
      timer.start();
      run();
      fastest = std::min(fastest, double(timer.nsecsElapsed()) / 1e9);
    }
    return fastest;
  };
  const double ours = best([&] {
    TWKHashTypes::sha256Hash.createHashOperation(TWKImageStorage::url(QUrl::fromLocalFile(path)))->perform();
  });
  const double theirs = best([&] {
    QProcess process;
    // Output goes to the null device, so the digest text is neither read nor shown.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("sha256sum"), {path});
    process.waitForFinished(-1);
  });
  // MiB/s divides the file size by the best time. A closing ratio above 1 means the operation was
  // faster than sha256sum.
  const double megabytes = double(QFileInfo(path).size()) / (1024 * 1024);
  out << "\n### SHA-256 of one file\n\n| digest | seconds | MiB/s |\n|---|---|---|\n"
      << QString::asprintf("| SHA256Hash operation | %.3f | %.0f |\n", ours, megabytes / ours)
      << QString::asprintf("| sha256sum | %.3f | %.0f |\n", theirs, megabytes / theirs)
      << QString::asprintf("\nSpeed against sha256sum: %.2f\n", theirs / ours);
}

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication application(argc, argv);
  Options options;
  const QStringList arguments = application.arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString &argument = arguments[i];
    // Returns the following argument and steps past it. When the option is last it returns an
    // empty string, and toInt turns that into 0.
    auto next = [&] { return i + 1 < arguments.size() ? arguments[++i] : QString(); };
    if (argument == QLatin1String("--sources"))
      options.sources = next().toInt();
    else if (argument == QLatin1String("--photos"))
      options.photos = next();
    else if (argument == QLatin1String("--max-photos"))
      options.maxPhotos = next().toInt();
    else if (argument == QLatin1String("--findimagedupes"))
      options.findimagedupes = true;
    else if (argument == QLatin1String("--speed"))
      options.speed = next().toInt();
    else if (argument == QLatin1String("--keep"))
      options.keep = next();
    else if (argument == QLatin1String("--sha256-file"))
      options.sha256File = next();
    else {
      // Any unknown argument prints the usage and exits with status 2 before anything is written.
      std::fprintf(stderr, "usage: twinlark-quality [--sources N] [--photos DIR] [--max-photos N] [--findimagedupes] "
                           "[--speed N] [--keep DIR] [--sha256-file FILE]\n");
      return 2;
    }
  }
  // The temporary folder is created even with --keep and is removed with its contents when main
  // returns. Files in a --keep folder stay.
  QTemporaryDir temporary;
  const QString folder = options.keep.isEmpty() ? temporary.path() : options.keep;
  QDir().mkpath(folder);

  QList<Sample> samples;
  int source = 0;
  // Procedural sources take ids 0 … sources − 1 and use their id as the seed. Photos continue
  // numbering from there.
  for (; source < options.sources; ++source) {
    // Landscape, portrait and wide frames.
    const QSize size = source % 3 == 0 ? QSize(1024, 768) : source % 3 == 1 ? QSize(768, 1024) : QSize(1200, 675);
    writeVariants(TWKMakeSamplePhoto(quint32(source), size), source, folder, samples);
  }
  int photos = 0;
  if (!options.photos.isEmpty()) {
    QDirIterator it(options.photos, {"*.jpg", "*.jpeg", "*.JPG", "*.JPEG", "*.heic", "*.HEIC", "*.png", "*.PNG"},
                    QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
      files << it.next();
    // Sorting makes the choice of the first max-photos files independent of directory order.
    files.sort();
    QSet<QByteArray> seen;
    for (const QString &found : files) {
      if (photos >= options.maxPhotos)
        break;
      // Read from a copy in the temporary folder; a photo that several libraries share counts once.
      const QString path = QStringLiteral("%1/photo%2.%3").arg(folder).arg(photos).arg(QFileInfo(found).suffix());
      // The copy name reuses the counter, which grows only on success, so a rejected file leaves a
      // copy behind. That copy must be removed first, because QFile::copy does not overwrite.
      QFile::remove(path);
      if (!QFile::copy(found, path))
        continue;
      QFile copy(path);
      if (!copy.open(QIODevice::ReadOnly))
        continue;
      // A file's identity is the SHA-256 of its bytes. The digest is recorded before decoding, so
      // a second copy of an undecodable file is skipped too.
      const QByteArray digest = QCryptographicHash::hash(copy.readAll(), QCryptographicHash::Sha256);
      if (seen.contains(digest))
        continue;
      seen.insert(digest);
      RLResult<QImage> decoded = PHDecodeImageFile(path, QSize(1024, 1024));
      // Pictures smaller than 256 on either side after decoding are skipped.
      if (!decoded || decoded->width() < 256 || decoded->height() < 256)
        continue;
      // The variants are made from the decoded picture, not from the copied file.
      writeVariants(*decoded, source++, folder, samples);
      ++photos;
    }
  }
  out << "## Near-duplicate set\n\n"
      << QString::asprintf("%d procedural sources and %d photos, %d files, 6 per source\n", options.sources, photos,
                           int(samples.size()));
  // Each report hashes every sample anew.
  report("pHash", TWKHashTypes::pHash, samples);
  report("featurePrintData", TWKHashTypes::featurePrintData, samples);
  report("featurePrintObservation", TWKHashTypes::featurePrintObservation, samples);
  if (options.findimagedupes)
    reportFindimagedupes(samples, folder);
  if (options.speed > 0)
    reportSpeed(options.speed, folder);
  if (!options.sha256File.isEmpty())
    reportSha256Speed(options.sha256File);
  out.flush();
  return 0;
}
