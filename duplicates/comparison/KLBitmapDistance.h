#pragma once

// How different two pictures look: both at the size of the one with the smaller area, the mean absolute difference
// of their red, green and blue values, 0 (the same) to 255. The comparison of the application and that of the
// comparison service are this one function, so both programs give the same number for the same pair.
//
// The distance is symmetric: a pixel counts the same whichever picture is brighter there, so a darker copy is as far
// from its original as a lighter one. Where the scaled pictures differ in height, the rows only one of them has are
// compared with black, so two pictures of different proportions never look alike merely because one contains the
// other.

#include "foundation/core/RLResult.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

namespace velmora {

// Makes the error of a failed step from its message, so each program fails in its own error domain.
using KLBitmapErrorFactory = std::function<RLError(const QString &message)>;

struct KLBitmapComparison
{
  QSize targetSize;
  QImage first; // the prepared pictures: scaled (and grey when asked)
  QImage second;
  QImage difference; // |first − second| per channel over both extents; only with `keepImages`
  QImage average;    // one pixel of the mean difference; only with `keepImages`
  float distance = 0;
};

// The size both pictures are scaled to: that of the picture with the smaller area, the first on a tie.
QSize KLBitmapComparisonTargetSize(QSize first, QSize second);

// "<width>x<height>", for messages and file names.
QString KLBitmapSizeText(QSize size);
// A picture as messages name it: "image <width>x<height>".
QString KLBitmapDescription(const QImage &image);

// The picture scaled by target width ÷ its own width (proportions kept), grey when asked. Fails with "Could not
// scale image … to size …" or "Could not render grayscale image …".
RLResult<QImage> KLPrepareBitmap(const QImage &image, QSize targetSize, bool grayscale,
                                 const KLBitmapErrorFactory &makeError);

// The comparison of two pictures. Fails with "Could not render image …" for a picture without pixels, the
// preparing errors above, and "No output image for bitmap comparison" when the prepared pictures have no area.
RLResult<KLBitmapComparison> KLCompareBitmaps(const QImage &first, const QImage &second, bool grayscale,
                                              const KLBitmapErrorFactory &makeError, bool keepImages = false);

} // namespace velmora
