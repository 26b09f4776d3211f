#include "duplicates/comparison/KLDuplicateDefaults.h"

#include "foundation/userdefaults/RLUserDefaults.h"

#include <algorithm>
#include <thread>

namespace velmora {

QVariantMap KLDuplicateRegisteredDefaults(int coreCount)
{
  const qint64 width = std::max(1, coreCount);
  return {
      {QStringLiteral("hashVideos"), false},
      // The feature print separates duplicates from other photos best (docs/architecture/hashing.md).
      {QStringLiteral("findDuplicatesHashType"), qint64(3)},
      {QStringLiteral("maxHashOperations"), width},
      // 360 pixels: every hash reads at most 128 pixels a side, so a larger thumbnail only costs decoding.
      {QStringLiteral("hashThumbnailSize"), qint64(1)},
      {QStringLiteral("hashThumbnailTimeout"), 60.0},
      {QStringLiteral("saveBKTrees"), false},
      {QStringLiteral("maxTreeSearchOperations"), width},
      {QStringLiteral("bitmapComparisonEnabled"), false},
      // Mean absolute difference out of 255: re-encoded and resized copies stay within a few steps, other photos
      // lie far beyond (docs/architecture/duplicates-comparison.md).
      {QStringLiteral("bitmapComparisonThreshold"), 10.0},
      {QStringLiteral("bitmapComparisonSize"), qint64(0)},
      {QStringLiteral("bitmapXPCRelaunchInterval"), qint64(500)},
      {QStringLiteral("videoDurationMatchThreshold"), 1.0},
      // Inside the gap between the farthest duplicate and the nearest other photo of the hashing measurements.
      {QStringLiteral("Twinlark.pHashThreshold"), qint64(10)},
      {QStringLiteral("Twinlark.featurePrintThreshold"), qint64(5)},
  };
}

void KLRegisterDuplicateDefaults(RLUserDefaults *defaults)
{
  RLUserDefaults &store = defaults ? *defaults : RLUserDefaults::standardUserDefaults();
  const QVariantMap registered = store.registeredDefaults();
  QVariantMap missing;
  const QVariantMap values = KLDuplicateRegisteredDefaults(int(std::thread::hardware_concurrency()));
  for (auto it = values.cbegin(); it != values.cend(); ++it)
    if (!registered.contains(it.key()))
      missing.insert(it.key(), it.value());
  if (!missing.isEmpty())
    store.registerDefaults(missing);
}

} // namespace velmora
