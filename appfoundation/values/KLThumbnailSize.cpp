/*
 * Looks up pixel sizes and names of thumbnail sizes in one table indexed by the enum's raw value,
 * and picks a size for a display width.
 */
#include "appfoundation/values/KLThumbnailSize.h"

#include <array>
#include <cmath>

namespace velmora {

namespace {

struct SizeEntry
{
  double pixels;
  const char *description;
};

// Rows follow the raw values 0 to 5, so regular is row 0 and full is row 5.
constexpr std::array<SizeEntry, 6> kSizes = {{
    {1024, "regular"},
    {360, "mini"},
    {240, "micro"},
    {120, "tiny"},
    {4096, "large"},
    {0, "full"},
}};

} // namespace

std::optional<KLThumbnailSize> KLThumbnailSizeFromRawValue(qint64 rawValue)
{
  if (rawValue < 0 || rawValue >= qint64(kSizes.size()))
    return std::nullopt;
  return KLThumbnailSize(rawValue);
}

double KLThumbnailSizePixelSize(KLThumbnailSize size)
{
  return kSizes.at(size_t(size)).pixels;
}

QString KLThumbnailSizeDescription(KLThumbnailSize size)
{
  return QString::fromLatin1(kSizes.at(size_t(size)).description);
}

KLThumbnailSize KLBestThumbnailSize(double width)
{
  if (std::isnan(width))
    return KLThumbnailSize::large;
  // A width of exactly 360 is not below 360 and gets regular; 1023.5 still gets regular, while
  // 1024 gets large.
  if (width < 360)
    return KLThumbnailSize::mini;
  if (width < 1024)
    return KLThumbnailSize::regular;
  return KLThumbnailSize::large;
}

} // namespace velmora
