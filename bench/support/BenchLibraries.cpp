/*
 * Makes benchmark photo libraries once in a folder chosen by environment variable, and reuses them
 * on later runs.
 */
#include "bench/support/BenchLibraries.h"

#include "platform/photolibrary/SyntheticLibrary.h"

#include <QDir>
#include <QFileInfo>

namespace velmora::bench {

QString benchDir()
{
  const QString dir = qEnvironmentVariable("VELMORA_BENCH_DIR", QDir::tempPath());
  QDir().mkpath(dir);
  return dir;
}

QString syntheticLibrary(int assets)
{
  // The name counts whole thousands, so 100,000 assets gives velmora-bench-100k.photoslibrary.
  const QString p = benchDir() + QStringLiteral("/velmora-bench-%1k.photoslibrary").arg(assets / 1000);
  // Only the database file marks a finished library; otherwise any partial folder is removed and
  // built again.
  if (!QFileInfo(p + QStringLiteral("/database/Photos.sqlite")).isFile()) {
    QDir(p).removeRecursively();
    photolibrary::SyntheticLibrarySpec spec;
    spec.assets = assets;
    spec.albums = 500;
    spec.keywords = 2000;
    if (auto made = photolibrary::makeSyntheticLibrary(p, QStringLiteral("15.4.1"), spec); !made)
      qFatal("could not make the benchmark library: %s", qPrintable(made.error().localizedDescription()));
  }
  return p;
}

const QString &largeLibrary()
{
  // Built on the first call only.
  static const QString path = syntheticLibrary(100000);
  return path;
}

} // namespace velmora::bench
