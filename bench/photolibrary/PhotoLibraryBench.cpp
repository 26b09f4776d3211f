// Reading a large builder-made library, and adding many assets in one transaction.
//
// The library is the shared large one of bench/support (100,000 assets in 500 albums with 2,000 keywords).
#include "bench/support/BenchLibraries.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>

namespace velmora {

using bench::benchDir;
using bench::largeLibrary;
using bench::syntheticLibrary;

using namespace velmora::photolibrary;

namespace {

void BM_OpenAndReadEveryAssetWithAlbumsAndKeywords(benchmark::State &state)
{
  const QString path = largeLibrary();
  for (auto _ : state) {
    auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
    const auto assets = library ? (*library)->assets() : RLResult<QList<AssetRecord>>(RLFailure(library.error()));
    if (!assets || assets->size() != 100000)
      state.SkipWithError("unexpected asset count");
    else
      benchmark::DoNotOptimize(assets->data());
  }
}
BENCHMARK(BM_OpenAndReadEveryAssetWithAlbumsAndKeywords)->Unit(benchmark::kMillisecond)->MinTime(3);

// The same rows through the sqlite3 shell, for the ratio: assets with their attributes and description, the
// keyword join with titles, and the album join with album uuids.
void BM_SqliteShellEquivalentSelects(benchmark::State &state)
{
  const QString database = largeLibrary() + QStringLiteral("/database/Photos.sqlite");
  const QString uri = QStringLiteral("file:%1?immutable=1").arg(database);
  const QString sql = QStringLiteral(
      "SELECT a.Z_PK, a.Z_ENT, a.ZUUID, a.ZKIND, a.ZKINDSUBTYPE, a.ZDATECREATED, a.ZADDEDDATE, a.ZMODIFICATIONDATE, "
      "x.ZTIMEZONEOFFSET, x.ZTIMEZONENAME, a.ZFILENAME, a.ZDIRECTORY, x.ZORIGINALFILENAME, x.ZORIGINALFILESIZE, "
      "a.ZUNIFORMTYPEIDENTIFIER, a.ZWIDTH, a.ZHEIGHT, a.ZDURATION, a.ZFAVORITE, a.ZHIDDEN, a.ZTRASHEDSTATE, "
      "a.ZVISIBILITYSTATE, x.ZTITLE, d.ZLONGDESCRIPTION, a.ZLATITUDE, a.ZLONGITUDE, a.ZAVALANCHEUUID, "
      "a.ZAVALANCHEPICKTYPE, a.ZADJUSTMENTSSTATE, a.ZSAVEDASSETTYPE, x.Z_PK FROM ZASSET a LEFT JOIN "
      "ZADDITIONALASSETATTRIBUTES x ON x.Z_PK = a.ZADDITIONALATTRIBUTES LEFT JOIN ZASSETDESCRIPTION d ON d.Z_PK = "
      "x.ZASSETDESCRIPTION ORDER BY a.Z_PK;"
      "SELECT j.Z_1ASSETATTRIBUTES, k.ZTITLE FROM Z_1KEYWORDS j JOIN ZKEYWORD k ON k.Z_PK = j.Z_47KEYWORDS;"
      "SELECT j.Z_3ASSETS, g.ZUUID FROM Z_30ASSETS j JOIN ZGENERICALBUM g ON g.Z_PK = j.Z_30ALBUMS;");
  for (auto _ : state) {
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), uri, sql});
    if (!shell.waitForFinished(60000) || shell.exitCode() != 0)
      state.SkipWithError("sqlite3 shell failed");
  }
}
BENCHMARK(BM_SqliteShellEquivalentSelects)->Unit(benchmark::kMillisecond)->MinTime(3);

// The whole read a store makes of a library it opens: open read-only, every asset with its album memberships and
// keywords, the albums, the keywords and the history token. `statements`, when given, receives the SQL of every
// statement the reads ran (not those of the opening), as SQLite traced them.
bool wholeRead(const QString &path, QStringList *statements = nullptr)
{
  auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
  if (!library)
    return false;
  if (statements)
    sqlite3_trace_v2((*library)->database().handle(), SQLITE_TRACE_STMT,
                     [](unsigned, void *context, void *statement, void *) {
                       char *sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(statement));
                       static_cast<QStringList *>(context)->append(QString::fromUtf8(sql));
                       sqlite3_free(sql);
                       return 0;
                     },
                     statements);
  const auto assets = (*library)->assets();
  const auto albums = (*library)->albums();
  const auto keywords = (*library)->keywords();
  const auto token = (*library)->currentHistoryToken();
  benchmark::DoNotOptimize(assets ? assets->data() : nullptr);
  return assets && albums && keywords && token && !assets->isEmpty();
}

void BM_WholeRead(benchmark::State &state)
{
  const QString path = syntheticLibrary(int(state.range(0)));
  for (auto _ : state)
    if (!wholeRead(path))
      state.SkipWithError("the read failed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WholeRead)->Arg(10000)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference of the whole read: the sqlite3 shell running the very statements the layer ran (traced from one
// read), on the same file opened immutable, output to /dev/null. Written to `<library>.selects.sql` for the record.
void BM_WholeReadSqliteShell(benchmark::State &state)
{
  const QString path = syntheticLibrary(int(state.range(0)));
  QStringList statements;
  if (!wholeRead(path, &statements)) {
    state.SkipWithError("the read failed");
    return;
  }
  const QString script = path + QStringLiteral(".selects.sql");
  QFile file(script);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    state.SkipWithError("cannot write the statements");
    return;
  }
  file.write((statements.join(QStringLiteral(";\n")) + QStringLiteral(";\n")).toUtf8());
  file.close();
  const QString uri = QStringLiteral("file:%1/database/Photos.sqlite?immutable=1").arg(path);
  // The shell's own processor time (user and system), beside the wall time: on a shared machine the steadier figure,
  // to set against the layer's processor time.
  auto childSeconds = [] {
    rusage usage = {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double before = childSeconds();
  for (auto _ : state) {
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setStandardInputFile(script);
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), uri});
    if (!shell.waitForFinished(600000) || shell.exitCode() != 0)
      state.SkipWithError("sqlite3 shell failed");
  }
  state.counters["shell_cpu_ms"] =
      (childSeconds() - before) * 1000.0 / double(std::max<int64_t>(state.iterations(), 1));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WholeReadSqliteShell)->Arg(10000)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddTenThousandAssetsInOneTransaction(benchmark::State &state)
{
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir dir(benchDir() + QStringLiteral("/velmora-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("Add.photoslibrary"));
    if (auto created = LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")); !created)
      qFatal("could not make a library: %s", qPrintable(created.error().localizedDescription()));
    auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite);
    if (!library)
      qFatal("could not open a library: %s", qPrintable(library.error().localizedDescription()));
    LibraryWriter writer(**library);
    QList<NewAsset> assets;
    for (int i = 0; i < 10000; ++i) {
      NewAsset a;
      a.uuid = QStringLiteral("A%1-0000-4000-8000-000000000000").arg(i, 7, 10, QLatin1Char('0'));
      a.directory = a.uuid.left(1);
      a.filename = a.uuid + QStringLiteral(".jpeg");
      a.originalFilename = QStringLiteral("IMG_%1.JPG").arg(i);
      a.typeIdentifier = QStringLiteral("public.jpeg");
      a.width = 4032;
      a.height = 3024;
      a.fileSize = 3000000;
      a.dateCreated = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i);
      assets.append(a);
    }
    state.ResumeTiming();
    const auto done = writer.perform([&]() -> RLResult<> {
      for (const NewAsset &a : assets)
        if (auto added = writer.addAssetRecord(a); !added)
          return RLFailure(added.error());
      return {};
    });
    if (!done)
      state.SkipWithError(qPrintable(done.error().localizedDescription()));
  }
}
BENCHMARK(BM_AddTenThousandAssetsInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

} // namespace velmora
