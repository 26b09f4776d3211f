#pragma once

// Procedural photographs and their near duplicates, for the hashing tests and the quality tool: nothing is
// downloaded or committed, every picture is drawn from a seed.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace velmora {

// A scene of sky, ground, lit shapes and fine texture, different for every seed.
QImage TWKMakeSamplePhoto(quint32 seed, QSize size);

// The encoded bytes of a picture ("JPEG" with a quality of 0 … 100, "PNG").
QByteArray TWKEncodeImage(const QImage &image, const char *format, int quality = -1);

// The pixels to store so that a reader turning them as EXIF orientation 3, 6 or 8 says shows `upright`.
QImage TWKStoredPixelsForOrientation(const QImage &upright, int orientation);

// The JPEG with an EXIF block holding only the orientation tag, right after the start-of-image marker.
QByteArray TWKJPEGWithOrientation(const QByteArray &jpeg, int orientation);

} // namespace velmora
