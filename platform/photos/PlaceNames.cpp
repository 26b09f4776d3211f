// The one-up view's place names of an asset, from its reverse-location record.

#include "platform/photos/PhotosCore_p.h"
#include "platform/photos/PlaceRecord_p.h"

namespace velmora {

using namespace photos_detail;

QStringList PHAsset::placeNamesForLocalizedDetailedDescription(bool isHome) const
{
  const auto &core = Access::core(*this);
  if (!core || core->unavailability())
    return {};
  auto reader = core->reader();
  if (!reader)
    return {};
  // The record is read when asked rather than with every asset: a fetch of thousands of assets needs none of them.
  const auto details = (*reader)->assetDetails(Access::fields(*this).record);
  if (!details || !details->reverseLocationDataIsValid || details->reverseLocationData.isEmpty())
    return {};
  // A record that does not decode gives no place, as a record that is not there.
  return placeNamesFromReverseLocationData(details->reverseLocationData, isHome).value_or(QStringList());
}

} // namespace velmora
