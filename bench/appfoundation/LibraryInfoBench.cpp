// The library layer's hot paths: the checksum database of a walk, its rooted enumeration, a count event to the
// stand-in photo application, and the facts of many libraries. Each has a reference measured in the same run.

#include "appfoundation/library/KLChecksumDatabase.h"
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appleevents/AUAppleEvent.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/aesend/AESendTransport.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/SyntheticLibrary.h"
#include "platform/workspace/RLWorkspace.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <thread>

using namespace velmora;

namespace {

// Points at the temporary directory owned by main. Every fixture folder lives under it and is
// removed when main returns.
QTemporaryDir *gDir = nullptr;

// Any earlier contents are removed first, so each call starts from an empty folder; mkpath also
// creates the missing parents.
QString freshLibraryFolder(const QString &name)
{
  const QString path = gDir->path() + QLatin1Char('/') + name;
  QDir(path).removeRecursively();
  QDir().mkpath(path);
  return path;
}

// Size, date and checksum are fixed, so that only the path and the type differ between rows.
// Folders get size 0.
KLChecksumRecord fileRecord(const QString &library, const QString &key, bool folder)
{
  KLChecksumRecord record;
  record.filePath = library + QLatin1Char('/') + key;
  record.fileType = folder ? KLFileTypeDirectory : KLFileTypeRegular;
  record.fileSize = folder ? 0 : 4096;
  record.modDate = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  record.checksum = QByteArray(32, 'c');
  return record;
}

// A walk's writes: 100,000 records in one transaction.
void BM_ChecksumWrite100k(benchmark::State &state)
{
  // The folder is recreated and the database opened while timing is paused, so only the
  // transaction itself is measured.
  for (auto _ : state) {
    state.PauseTiming();
    const QString library = freshLibraryFolder(QStringLiteral("write.photoslibrary"));
    KLChecksumDatabase db(QUrl::fromLocalFile(library));
    if (!db.openDatabase()) {
      state.SkipWithError("open failed");
      return;
    }
    state.ResumeTiming();
    auto written = db.performTransaction([&]() -> RLResult<> {
      for (int i = 0; i < 100000; ++i) {
        // Keys spread over 16 folders by i % 16; for example, i = 37 becomes originals/5/37.jpg.
        KLChecksumRecord record = fileRecord(library, QStringLiteral("originals/%1/%2.jpg").arg(i % 16).arg(i), false);
        // The first failing update returns its error and ends the lambda. written is then false
        // and the run is reported as skipped.
        if (auto result = db.updateWithChecksumRecord(record); !result)
          return result;
      }
      return {};
    });
    if (!written)
      state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_ChecksumWrite100k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same rows through the SQLite layer alone (one prepared statement, bound values, one transaction).
void BM_ChecksumWrite100kRawSQLite(benchmark::State &state)
{
  for (auto _ : state) {
    state.PauseTiming();
    const QString library = freshLibraryFolder(QStringLiteral("raw.photoslibrary"));
    {
      // Opening through KLChecksumDatabase inside this block creates the file and its table. The
      // object is then released before the raw connection below opens the same file.
      KLChecksumDatabase schema(QUrl::fromLocalFile(library));
      (void)schema.openDatabase();
    }
    auto db = RLSqliteDatabase::open(library + QStringLiteral("/com.brindlecote.mrwd.checksums.db"),
                                     RLSqliteDatabase::Mode::ReadWrite);
    if (!db) {
      state.SkipWithError("the checksum database did not open");
      return;
    }
    state.ResumeTiming();
    // The transaction begins inside the timed region, matching performTransaction in the benchmark
    // above.
    RLSqliteTransaction transaction(**db);
    (void)transaction.begin();
    auto insert = (*db)->prepare(QStringLiteral("INSERT OR REPLACE INTO checksum_records (filePath, modDate, fileSize, "
                                                "fileType, checksum, generationNumber, parentID, photoDate) VALUES (?, "
                                                "?, ?, ?, ?, ?, ?, ?)"));
    if (!insert) {
      state.SkipWithError("the insert did not prepare");
      return;
    }
    // One prepared statement is reused: all eight parameters are rebound on each row, and reset
    // makes the statement ready to run again.
    for (int i = 0; i < 100000; ++i) {
      (*insert)->bind(1, QStringLiteral("originals/%1/%2.jpg").arg(i % 16).arg(i));
      (*insert)->bind(2, 721692800.0);
      (*insert)->bind(3, qint64(4096));
      (*insert)->bind(4, qint64(1));
      (*insert)->bind(5, QByteArray(32, 'c'));
      (*insert)->bind(6, qint64(0));
      (*insert)->bind(7, qint64(0));
      (*insert)->bindNull(8);
      (void)(*insert)->exec();
      (*insert)->reset();
    }
    (void)transaction.commit();
  }
}
BENCHMARK(BM_ChecksumWrite100kRawSQLite)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A tree of 100,000 records: 5,000 folders (50 top folders of 99 subfolders each) and 95,000 files in the
// subfolders (19 or 20 in each). Names hold "_" and "%".
QString treeLibrary()
{
  // Built once per process and shared by both enumeration benchmarks, so the 100,000-row setup is
  // not repeated.
  static QString library;
  if (!library.isEmpty())
    return library;
  library = freshLibraryFolder(QStringLiteral("tree.photoslibrary"));
  KLChecksumDatabase db(QUrl::fromLocalFile(library));
  (void)db.openDatabase();
  (void)db.performTransaction([&]() -> RLResult<> {
    int subfolders = 0;
    for (int top = 0; top < 50; ++top) {
      const QString topKey = QStringLiteral("IMG_%1").arg(top);
      KLChecksumRecord folder = fileRecord(library, topKey, true);
      (void)db.updateWithChecksumRecord(folder);
      for (int sub = 0; sub < 99; ++sub, ++subfolders) {
        // For example, top 3 and sub 12 give the key IMG_3/12%.
        const QString subKey = topKey + QStringLiteral("/%1%").arg(sub);
        KLChecksumRecord subFolder = fileRecord(library, subKey, true);
        (void)db.updateWithChecksumRecord(subFolder);
        // The first 950 of the 4,950 subfolders get 20 files and the other 4,000 get 19: 19,000 +
        // 76,000 = 95,000 files.
        const int files = subfolders < 950 ? 20 : 19;
        for (int file = 0; file < files; ++file) {
          KLChecksumRecord record = fileRecord(library, subKey + QStringLiteral("/f_%1.jpg").arg(file), false);
          (void)db.updateWithChecksumRecord(record);
        }
      }
    }
    return {};
  });
  return library;
}

void BM_EnumerateTreeByFolder(benchmark::State &state)
{
  const QString library = treeLibrary();
  KLChecksumDatabase db(QUrl::fromLocalFile(library));
  (void)db.openDatabase();
  qint64 count = 0;
  for (auto _ : state) {
    count = 0;
    // Passing a path, rather than std::nullopt as the flat reference does, selects the rooted
    // enumeration.
    auto enumerator = db.recordEnumeratorRootedAtPath(QString(QLatin1String("")));
    while ((*enumerator)->nextObject())
      ++count;
  }
  // Only the last iteration's count is reported. Comparing it with the flat reference shows
  // whether both passes visited the same rows.
  state.counters["records"] = double(count);
}
BENCHMARK(BM_EnumerateTreeByFolder)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: one flat pass over the same rows in key order.
void BM_EnumerateFlat(benchmark::State &state)
{
  const QString library = treeLibrary();
  KLChecksumDatabase db(QUrl::fromLocalFile(library));
  (void)db.openDatabase();
  qint64 count = 0;
  for (auto _ : state) {
    count = 0;
    auto enumerator = db.recordEnumeratorRootedAtPath(std::nullopt);
    while ((*enumerator)->nextObject())
      ++count;
  }
  state.counters["records"] = double(count);
}
BENCHMARK(BM_EnumerateFlat)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The facts the application asks of a library (type, application version, data-model version, matching known
// version), from a fresh library info each time, over 100 libraries.
QStringList hundredLibraries()
{
  static QStringList libraries;
  if (!libraries.isEmpty())
    return libraries;
  const QString first = gDir->path() + QStringLiteral("/many/L0.photoslibrary");
  photolibrary::SyntheticLibrarySpec spec;
  spec.assets = 200;
  // Only the first library is generated. The other 99 get copies of the files in its database
  // folder alone, not its assets.
  if (auto made = photolibrary::makeSyntheticLibrary(first, QStringLiteral("15.4.1"), spec); !made)
    qFatal("Could not make %s: %s", qPrintable(first), qPrintable(made.error().localizedDescription()));
  libraries << first;
  for (int i = 1; i < 100; ++i) {
    const QString copy = gDir->path() + QStringLiteral("/many/L%1.photoslibrary").arg(i);
    QDir().mkpath(copy + QStringLiteral("/database"));
    for (const QString &file : QDir(first + QStringLiteral("/database")).entryList(QDir::Files))
      QFile::copy(first + QStringLiteral("/database/") + file, copy + QStringLiteral("/database/") + file);
    libraries << copy;
  }
  return libraries;
}

void BM_LibraryInfoFacts100(benchmark::State &state)
{
  const QStringList libraries = hundredLibraries();
  // Called outside the timed loop, so whatever it computes is not counted in the measured
  // iterations; its result is discarded.
  KLPhotoAppInfo::allAppInfos();
  for (auto _ : state)
    for (const QString &path : libraries) {
      // A new info is built for each library on each pass, so nothing carries over between
      // libraries.
      const KLLibraryInfo info(QUrl::fromLocalFile(path));
      benchmark::DoNotOptimize(info.libraryType());
      benchmark::DoNotOptimize(info.versionNumber());
      benchmark::DoNotOptimize(info.dataModelVersion());
    }
  // kIsRate divides the library count by the elapsed time and kInvert takes the reciprocal, which
  // gives time per library. For example, 5 iterations × 100 libraries read in 2 s give 2 / 500 =
  // 0.004 s.
  state.counters["per_library_us"] = benchmark::Counter(double(libraries.size()) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LibraryInfoFacts100)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: reading each library's data-model file alone.
void BM_DataModelFileOnly100(benchmark::State &state)
{
  const QStringList libraries = hundredLibraries();
  for (auto _ : state)
    for (const QString &path : libraries)
      benchmark::DoNotOptimize(RLPropertyList::readFile(path + QStringLiteral("/database/DataModelVersion.plist")));
  state.counters["per_library_us"] = benchmark::Counter(double(libraries.size()) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DataModelFileOnly100)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A count event to the stand-in photo application and its reply: the load waiter's question.
qint32 gPhotoAppPid = 0;

// Times each send-and-wait round trip on its own clock and reports the median. The run stops at
// the first failed reply.
template <class Make>
void roundTrips(benchmark::State &state, Make make)
{
  auto address = AUAddress::addressWithPid(gPhotoAppPid);
  std::vector<std::chrono::nanoseconds> durations;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = make(address)->sendWithMode(AE::kAEWaitReply, 5 * 60);
    durations.push_back(std::chrono::steady_clock::now() - start);
    // A run counts as failed if the send fails, if no reply comes back, or if the reply carries a
    // nonzero error.
    if (!reply || !*reply || (*reply)->replyErr() != 0) {
      state.SkipWithError("no reply");
      return;
    }
  }
  std::sort(durations.begin(), durations.end());
  // The middle of the sorted times is taken: with 10,000 durations this is index 5,000. The value
  // is converted from nanoseconds to microseconds.
  state.counters["median_us"] = durations.empty() ? 0 : double(durations[durations.size() / 2].count()) / 1000.0;
}

void BM_CountMediaItemsRoundTrip(benchmark::State &state)
{
  roundTrips(state, [](const std::shared_ptr<AUAddress> &address) {
    // The count is asked with a null container, that is, of the application itself.
    return AUAppleEvent::countEventToApp(address, nullptr, AUCode("IPmi"));
  });
}
BENCHMARK(BM_CountMediaItemsRoundTrip)->Iterations(10000)->UseRealTime();

// Reference: the application's name, which reads no library.
void BM_GetApplicationNameRoundTrip(benchmark::State &state)
{
  roundTrips(state, [](const std::shared_ptr<AUAddress> &address) {
    // The property is asked with a null container, so it is the application's own property and
    // needs no library.
    return AUAppleEvent::getDataEventToApp(address,
                                           AUObjectSpecifier::propertySpecifierWithContainer(nullptr, AUCode("pnam")));
  });
}
BENCHMARK(BM_GetApplicationNameRoundTrip)->Iterations(10000)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  gDir = &dir;
  // The stand-in runs in a private runtime folder and platform root, on a library of 1,000 photos.
  QDir().mkpath(dir.path() + QStringLiteral("/run"));
  // Owner-only permissions meet what the XDG base directory specification requires of
  // XDG_RUNTIME_DIR.
  QFile::setPermissions(dir.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path() + QStringLiteral("/run")));
  qputenv("VELMORA_PLATFORM_ROOT", QFile::encodeName(dir.path() + QStringLiteral("/platform")));
  const QString photos = dir.path() + QStringLiteral("/Count.photoslibrary");
  photolibrary::SyntheticLibrarySpec spec;
  spec.assets = 1000;
  if (auto made = photolibrary::makeSyntheticLibrary(photos, QStringLiteral("15.4.1"), spec); !made) {
    qWarning("Could not make %s: %s", qPrintable(photos), qPrintable(made.error().localizedDescription()));
    return 1;
  }
  RLOpenConfiguration configuration;
  auto launched = RLWorkspace::openURLsWithApplication(
      {QUrl::fromLocalFile(photos)},
      QCoreApplication::applicationDirPath() + QStringLiteral("/../Applications/Photos.app"), configuration);
  if (!launched)
    return 1;
  gPhotoAppPid = launched->processIdentifier;
  const auto socketPath = AESend::socketPathForPid(gPhotoAppPid);
  // The wait ends after at most 500 × 10 ms = 5 s, or at once if no socket path is known for the
  // process.
  for (int i = 0; i < 500 && socketPath && !QFile::exists(*socketPath); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A fixed extra half second passes after the socket appears, before any event is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::kill(gPhotoAppPid, SIGKILL);
  return 0;
}
