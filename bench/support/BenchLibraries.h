#pragma once

// The libraries the benchmarks read, made once and reused by later runs.

#include <QString>

namespace velmora::bench {

// VELMORA_BENCH_DIR, else the system's temporary folder; made when missing.
QString benchDir();

// 100,000 assets in 500 albums with 2,000 keywords, made by the library builder into benchDir() the first time
// it is asked for. Every benchmark that reads "the large library" reads this one, so their figures compare.
const QString &largeLibrary();

// A library made the same way with `assets` assets (500 albums, 2,000 keywords), for figures at several sizes; the
// one of 100,000 assets is the large library.
QString syntheticLibrary(int assets);

} // namespace velmora::bench
