#pragma once

// Decoding pictures for image requests, scaled while decoding where the format allows it.

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace velmora::photos_detail {

// The size a picture of `size` gets to fit within (`fill`: to cover) `target`, never larger than it was; a
// target without area means the whole picture.
QSize fittedSize(QSize size, QSize target, bool fill);

// Decodes the picture of a file, turned upright, at the smallest size that still covers `target` when scaled as
// `fittedSize` says, then scaled to exactly that size. JPEG through libjpeg-turbo (DCT scaling), HEIC through
// libheif, RAW files by their embedded preview through LibRaw, anything else through Qt.
RLResult<QImage> decodeImageFile(const QString &path, QSize target, bool fill);

// The same for JPEG data in memory.
RLResult<QImage> decodeJpegData(const QByteArray &data, QSize target, bool fill, int orientation = 1);

} // namespace velmora::photos_detail
