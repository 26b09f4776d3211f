#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The sizes in which thumbnails are requested.
enum class KLThumbnailSize : qint64 { regular = 0, mini = 1, micro = 2, tiny = 3, large = 4, full = 5 };

// None outside 0 to 5.
std::optional<KLThumbnailSize> KLThumbnailSizeFromRawValue(qint64 rawValue);
// Pixels: regular 1024, mini 360, micro 240, tiny 120, large 4096, full 0.
double KLThumbnailSizePixelSize(KLThumbnailSize size);
// "regular", "mini", …
QString KLThumbnailSizeDescription(KLThumbnailSize size);
// The size that serves a display width in pixels: below 360 mini, below 1024 regular, else (and for a width that
// is not a number) large.
KLThumbnailSize KLBestThumbnailSize(double width);

} // namespace velmora
