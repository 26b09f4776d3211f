#pragma once

// The picture helpers of the hashes: a pinned square resize, luma, rendered bytes, and a file name inside a folder
// URL. Every step works in single precision in a fixed order, so a hash is the same number in every build.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// The picture stretched (not cropped) to size × size pixels of 8-bit red, green, blue, alpha: first averaged over
// whole blocks down to at most four times the size, then resampled with a Lanczos-3 kernel widened by the scale
// factor. Transparent areas count as black. A null picture or a size below 1 gives a null picture.
QImage TWKScaleImage(const QImage &image, int size);

// The picture whose red channel is its luma (0.299 R + 0.587 G + 0.114 B) and whose green and blue channels are
// the two colour differences, clipped to 0 … 255; alpha is kept.
QImage TWKGrayscaleImage(const QImage &image);

// The bytes of the picture as 8-bit red, green, blue, alpha pixels with tightly packed rows; empty for a null
// picture.
QByteArray TWKImageData(const QImage &image);

// The URL of `filename` inside `url` taken as a folder; none when no URL can be formed.
std::optional<QUrl> TWKRelativeURLWithFilename(const QUrl &url, const QString &filename);

} // namespace velmora
