#include "librarystore/objects/KLAsset.h"

#include "librarystore/objects/KLObjectIdentifier.h"

#include <stdexcept>

namespace velmora {

KLAssetStats KLAssetStats::operator+(const KLAssetStats &other) const
{
  KLAssetStats sum = *this;
  sum += other;
  return sum;
}

KLAssetStats &KLAssetStats::operator+=(const KLAssetStats &other)
{
  qint64 size = 0;
  if (__builtin_add_overflow(totalSize, other.totalSize, &size))
    throw std::overflow_error("asset statistics size overflow");
  assetCount += other.assetCount;
  totalSize = size;
  return *this;
}

std::optional<KLLocation> KLAsset::location() const
{
  const auto lat = latitude();
  const auto lon = longitude();
  if (!lat || !lon)
    return std::nullopt;
  return KLLocation{*lat, *lon};
}

KLDimensions KLAsset::dimensions() const
{
  return KLDimensions(pixelWidth(), pixelHeight());
}

KLObjectIdentifier KLAssetIdentifier(const KLAsset &asset)
{
  return KLObjectIdentifier(asset.uuid(), asset.libraryIdentifier());
}

KLAssetCount KLAssetCountOfAssets(const std::vector<KLAssetPtr> &assets)
{
  KLAssetCount count;
  for (const KLAssetPtr &asset : assets)
    if (asset)
      count += KLAssetCount::withMediaType(asset->mediaType(), 1);
  return count;
}

} // namespace velmora
