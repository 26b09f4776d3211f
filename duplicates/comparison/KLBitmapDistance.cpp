/*
 * Measures how different two pictures look. Both are scaled to the width of the one with the
 * smaller area and can be turned grey. They are then compared pixel by pixel in premultiplied
 * RGBA8888, and the mean absolute difference of red, green and blue gives a distance from 0 to
 * 255. KLCompareBitmaps chooses the size with KLBitmapComparisonTargetSize and prepares each
 * picture with KLPrepareBitmap. It names each failure through the caller's error factory, using
 * KLBitmapDescription and KLBitmapSizeText.
 */
#include "duplicates/comparison/KLBitmapDistance.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace velmora {

namespace {

// Every prepared picture is in this format, so the loops can read four bytes per pixel in R, G, B,
// A order. Colours are premultiplied, so a half-transparent pixel has lower channel values than
// the same colour when opaque.
constexpr QImage::Format WorkingFormat = QImage::Format_RGBA8888_Premultiplied;

QImage grayscaled(const QImage &image)
{
  QImage grey = image.convertToFormat(WorkingFormat);
  for (int y = 0; y < grey.height(); ++y) {
    uchar *pixel = grey.scanLine(y);
    for (int x = 0; x < grey.width(); ++x, pixel += 4) {
      // The weights sum to 1000, and the added 500 makes the division round. White (255, 255, 255)
      // gives (255000 + 500) / 1000 = 255. Alpha is left as it was.
      const int luma = (299 * pixel[0] + 587 * pixel[1] + 114 * pixel[2] + 500) / 1000;
      pixel[0] = pixel[1] = pixel[2] = uchar(luma);
    }
  }
  return grey;
}

} // namespace

QSize KLBitmapComparisonTargetSize(QSize first, QSize second)
{
  // Areas are taken in 64 bits, because width times height of a large picture can exceed int. On
  // equal areas the strict comparison returns the first size.
  const qint64 firstArea = qint64(first.width()) * first.height();
  const qint64 secondArea = qint64(second.width()) * second.height();
  return secondArea < firstArea ? second : first;
}

QString KLBitmapSizeText(QSize size)
{
  return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QString KLBitmapDescription(const QImage &image)
{
  return QStringLiteral("image ") + KLBitmapSizeText(image.size());
}

RLResult<QImage> KLPrepareBitmap(const QImage &image, QSize targetSize, bool grayscale,
                                 const KLBitmapErrorFactory &makeError)
{
  QImage scaled;
  // A target width or picture width of zero leaves `scaled` null, which reports the scaling error
  // below.
  if (targetSize.width() > 0 && image.width() > 0) {
    if (image.width() == targetSize.width()) {
      scaled = image.convertToFormat(WorkingFormat);
    } else {
      // Only the width decides the factor, so a picture of other proportions keeps them.
      const double factor = double(targetSize.width()) / double(image.width());
      // Example: a 4000x3000 picture scaled to a 1000x800 target gives factor 0.25 and height 750,
      // not 800. The height never drops below one row.
      const int height = std::max(1, int(std::lround(image.height() * factor)));
      scaled = image.convertToFormat(WorkingFormat)
                   .scaled(targetSize.width(), height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
  }
  if (scaled.isNull())
    return RLFailure(makeError(QStringLiteral("Could not scale image ") + KLBitmapDescription(image) +
                               QStringLiteral(" to size ") + KLBitmapSizeText(targetSize)));
  if (!grayscale)
    return scaled;
  QImage grey = grayscaled(scaled);
  if (grey.isNull())
    return RLFailure(makeError(QStringLiteral("Could not render grayscale image ") + KLBitmapDescription(image)));
  return grey;
}

RLResult<KLBitmapComparison> KLCompareBitmaps(const QImage &first, const QImage &second, bool grayscale,
                                              const KLBitmapErrorFactory &makeError, bool keepImages)
{
  for (const QImage *image : {&first, &second})
    if (image->isNull() || image->width() <= 0 || image->height() <= 0)
      return RLFailure(makeError(QStringLiteral("Could not render image ") + KLBitmapDescription(*image)));

  KLBitmapComparison comparison;
  comparison.targetSize = KLBitmapComparisonTargetSize(first.size(), second.size());
  auto preparedFirst = KLPrepareBitmap(first, comparison.targetSize, grayscale, makeError);
  if (!preparedFirst)
    return RLFailure(preparedFirst.error());
  auto preparedSecond = KLPrepareBitmap(second, comparison.targetSize, grayscale, makeError);
  if (!preparedSecond)
    return RLFailure(preparedSecond.error());
  comparison.first = std::move(*preparedFirst);
  comparison.second = std::move(*preparedSecond);

  const QImage &a = comparison.first;
  const QImage &b = comparison.second;
  // After preparing, only the widths are sure to match, so the grid covers both extents. For
  // example, 1000x750 against 1000x800 is compared on 1000x800, and the last 50 rows are compared
  // against `outside`.
  const int width = std::max(a.width(), b.width());
  const int height = std::max(a.height(), b.height());
  if (width <= 0 || height <= 0)
    return RLFailure(makeError(QStringLiteral("No output image for bitmap comparison")));
  if (keepImages)
    comparison.difference = QImage(width, height, QImage::Format_RGBA8888);

  // Pixels outside a picture's extent are transparent black, as a blend over both extents sees them.
  static const std::array<uchar, 4> outside{0, 0, 0, 0};
  std::array<quint64, 3> sums{0, 0, 0};
  for (int y = 0; y < height; ++y) {
    const uchar *rowA = y < a.height() ? a.constScanLine(y) : nullptr;
    const uchar *rowB = y < b.height() ? b.constScanLine(y) : nullptr;
    uchar *out = keepImages ? comparison.difference.scanLine(y) : nullptr;
    for (int x = 0; x < width; ++x) {
      const uchar *pa = rowA && x < a.width() ? rowA + 4 * x : outside.data();
      const uchar *pb = rowB && x < b.width() ? rowB + 4 * x : outside.data();
      for (int channel = 0; channel < 3; ++channel) {
        const int delta = std::abs(int(pa[channel]) - int(pb[channel]));
        sums[size_t(channel)] += quint64(delta);
        if (out)
          out[4 * x + channel] = uchar(delta);
      }
      if (out)
        out[4 * x + 3] = 255;
    }
  }

  // The mean of each channel as a byte, as a rendered one-pixel average holds it.
  const double pixels = double(width) * double(height);
  std::array<int, 3> averaged{};
  for (size_t channel = 0; channel < 3; ++channel)
    averaged[channel] = std::clamp(int(std::lround(double(sums[channel]) / pixels)), 0, 255);
  comparison.distance = float(averaged[0] + averaged[1] + averaged[2]) / 3.0f;
  if (keepImages) {
    comparison.average = QImage(1, 1, QImage::Format_RGBA8888);
    comparison.average.setPixelColor(0, 0, QColor(averaged[0], averaged[1], averaged[2]));
  }
  return comparison;
}

} // namespace velmora
