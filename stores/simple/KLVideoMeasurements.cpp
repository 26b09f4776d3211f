/*
 * Reads a movie's metadata from a local file and turns values that cannot be read, or that are out
 * of range, into none or (0, 0).
 */
#include "stores/simple/KLVideoMeasurements.h"

#include "mediametadata/RLMediaMetadata.h"

#include <cmath>

namespace velmora {

std::optional<double> KLVideoDurationForURL(const QUrl &url)
{
  if (!url.isLocalFile())
    return std::nullopt;
  const auto read = RLReadMediaMetadata(url.toLocalFile(), RLMediaKind::Video);
  // Negative, infinite and NaN durations are all treated as unreadable.
  if (!read || !std::isfinite(read->duration) || read->duration < 0)
    return std::nullopt;
  return read->duration;
}

QSizeF KLVideoSizeForURL(const QUrl &url)
{
  if (!url.isLocalFile())
    return {0, 0};
  const auto read = RLReadMediaMetadata(url.toLocalFile(), RLMediaKind::Video);
  if (!read || read->pixelWidth <= 0 || read->pixelHeight <= 0)
    return {0, 0};
  return QSizeF(double(read->pixelWidth), double(read->pixelHeight));
}

} // namespace velmora
