#pragma once

// The stand-in's one decoding path for pictures and first video frames, for the libraries that load media of
// assets: scaled while decoding where the format allows it (JPEG through DCT scaling, a HEIF file's stored
// thumbnail, a RAW file's embedded preview), within a pixel limit on every source and every decoded picture.

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace velmora {

// Sources with more pixels than this are refused, whatever the size asked for.
inline constexpr qint64 PHImageDecodingMaxSourcePixels = qint64(400) * 1000 * 1000;

// The size a picture of `size` gets to fit within (`fill`: to cover) `target`, never larger than it was; a target
// without area means the whole picture.
QSize PHFittedImageSize(QSize size, QSize target, bool fill = false);

// The picture of a file, upright, fitted to `target` (see PHFittedImageSize).
RLResult<QImage> PHDecodeImageFile(const QString &path, QSize target, bool fill = false);
// The same for the bytes of a picture in memory.
RLResult<QImage> PHDecodeImageData(const QByteArray &data, QSize target, bool fill = false);
// The first frame of a video file, turned as the video's display matrix says, fitted to `target`.
RLResult<QImage> PHDecodeVideoFirstFrame(const QString &path, QSize target);

} // namespace velmora
