/*
 * Maps the raw integer of the asset cache policy back to strong or weak.
 */
#include "librarystore/store/KLAssetCache.h"

namespace velmora {

std::optional<KLAssetCachePolicy> KLAssetCachePolicyFromRawValue(qint64 rawValue)
{
  if (rawValue == 0)
    return KLAssetCachePolicy::strong;
  if (rawValue == 1)
    return KLAssetCachePolicy::weak;
  return std::nullopt;
}

} // namespace velmora
