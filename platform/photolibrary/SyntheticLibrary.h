#pragma once

#include "foundation/core/RLResult.h"

#include <QString>

namespace velmora::photolibrary {

struct SyntheticLibrarySpec
{
  int assets = 1000;
  int albums = 10;
  int keywords = 20;
  int albumsPerAsset = 2;   // each asset is listed in this many albums
  int keywordsPerAsset = 3; // and carries this many keywords
};

// A builder-made library filled with metadata rows only (no media files), for benchmarks and large-library tests.
// Memberships and keywords are spread deterministically so that runs compare.
RLResult<> makeSyntheticLibrary(const QString &bundlePath, const QString &version, const SyntheticLibrarySpec &spec);

} // namespace velmora::photolibrary
