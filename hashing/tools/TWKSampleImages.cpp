/*
 * Draws seeded synthetic photographs and turns them into the files the near-duplicate tests need.
 * A picture from TWKMakeSamplePhoto can be pre-rotated by TWKStoredPixelsForOrientation, encoded
 * by TWKEncodeImage and then tagged by TWKJPEGWithOrientation. TWKJPEGWithOrientation accepts only
 * bytes that already start with the JPEG start-of-image marker. An empty byte array signals
 * failure in both byte-producing functions.
 */
#include "hashing/tools/TWKSampleImages.h"

#include <QBuffer>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTransform>

namespace velmora {

namespace {

// Each channel lies in minimum … maximum inclusive, because the upper bound of bounded is
// exclusive.
QColor randomColor(QRandomGenerator &random, int minimum = 0, int maximum = 255)
{
  return QColor(random.bounded(minimum, maximum + 1), random.bounded(minimum, maximum + 1),
                random.bounded(minimum, maximum + 1));
}

} // namespace

QImage TWKMakeSamplePhoto(quint32 seed, QSize size)
{
  // All randomness comes from this one generator, so the seed fixes every draw below.
  QRandomGenerator random(seed);
  QImage image(size, QImage::Format_RGB32);
  const qreal w = size.width(), h = size.height();
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  // The horizon sits at 30 % … 70 % of the height, which is 230.4 … 537.6 for a height of 768. The
  // sky and ground fills below together cover the whole frame.
  const qreal horizon = h * (0.3 + 0.4 * random.generateDouble());
  QLinearGradient sky(0, 0, 0, horizon);
  sky.setColorAt(0, randomColor(random, 20, 200));
  sky.setColorAt(1, randomColor(random, 100, 255));
  painter.fillRect(QRectF(0, 0, w, horizon), sky);
  QLinearGradient ground(0, horizon, random.generateDouble() * w, h);
  ground.setColorAt(0, randomColor(random, 30, 180));
  ground.setColorAt(1, randomColor(random, 0, 120));
  painter.fillRect(QRectF(0, horizon, w, h - horizon), ground);

  // This gives 4 … 11 shapes, since bounded(8) yields 0 … 7.
  const int shapes = 4 + random.bounded(8);
  for (int i = 0; i < shapes; ++i) {
    const QPointF centre(random.generateDouble() * w, random.generateDouble() * h);
    const qreal radius = (0.05 + 0.25 * random.generateDouble()) * std::min(w, h);
    // Moving the gradient centre up and left by a third of the radius puts a highlight on one side
    // of each shape.
    QRadialGradient light(centre - QPointF(radius / 3, radius / 3), radius * 1.4);
    light.setColorAt(0, randomColor(random, 120, 255));
    light.setColorAt(1, randomColor(random, 0, 140));
    painter.setBrush(light);
    painter.setPen(Qt::NoPen);
    // Each shape is an ellipse, a 2r × r rectangle, or a polygon that starts at the top of the
    // circle and runs through four random points in the surrounding square.
    switch (random.bounded(3)) {
    case 0:
      painter.drawEllipse(centre, radius, radius * (0.5 + random.generateDouble()));
      break;
    case 1:
      painter.drawRect(QRectF(centre - QPointF(radius, radius / 2), QSizeF(2 * radius, radius)));
      break;
    default: {
      QPainterPath path;
      path.moveTo(centre + QPointF(0, -radius));
      for (int k = 1; k < 5; ++k)
        path.lineTo(centre +
                    QPointF(radius * (random.generateDouble() * 2 - 1), radius * (random.generateDouble() * 2 - 1)));
      path.closeSubpath();
      painter.drawPath(path);
    }
    }
  }
  // Fine strokes stand in for foliage and texture: detail that re-encoding and resizing blur.
  const int strokes = 200 + random.bounded(400);
  for (int i = 0; i < strokes; ++i) {
    QColor colour = randomColor(random);
    colour.setAlpha(random.bounded(30, 120));
    painter.setPen(QPen(colour, 1 + random.bounded(3)));
    // Strokes start below the horizon and reach up to 8 px sideways and 20 px upward.
    const QPointF start(random.generateDouble() * w, horizon + random.generateDouble() * (h - horizon));
    painter.drawLine(start, start + QPointF(random.bounded(-8, 9), random.bounded(-20, 1)));
  }
  painter.end();
  return image;
}

QByteArray TWKEncodeImage(const QImage &image, const char *format, int quality)
{
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  // A failed write returns an empty array rather than partial bytes.
  if (!writer.write(image))
    return {};
  return bytes;
}

QImage TWKStoredPixelsForOrientation(const QImage &upright, int orientation)
{
  // Orientation 6 shows the stored pixels turned a quarter clockwise, so they are stored a quarter anticlockwise.
  switch (orientation) {
  case 3:
    return upright.transformed(QTransform().rotate(180));
  case 6:
    return upright.transformed(QTransform().rotate(-90));
  // Orientation 8 mirrors 6, so its pixels are stored turned a quarter clockwise. Values other
  // than 3, 6 and 8 leave the pixels as they are.
  case 8:
    return upright.transformed(QTransform().rotate(90));
  default:
    return upright;
  }
}

QByteArray TWKJPEGWithOrientation(const QByteArray &jpeg, int orientation)
{
  if (jpeg.size() < 2 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
    return {};
  // A little-endian TIFF block with one IFD entry: 0x0112 (orientation), SHORT, count 1.
  const uchar tiff[] = {'I',
                        'I',
                        0x2A,
                        0x00,
                        0x08,
                        0x00,
                        0x00,
                        0x00,
                        0x01,
                        0x00,
                        0x12,
                        0x01,
                        0x03,
                        0x00,
                        0x01,
                        0x00,
                        0x00,
                        0x00,
                        uchar(orientation),
                        0x00,
                        0x00,
                        0x00,
                        0x00,
                        0x00,
                        0x00,
                        0x00};
  QByteArray exif("Exif\0\0", 6);
  exif.append(reinterpret_cast<const char *>(tiff), sizeof tiff);
  // The big-endian segment length counts its own two bytes and the payload, but not the marker.
  const int length = int(exif.size()) + 2;
  QByteArray segment;
  // 0xFF 0xE1 is the APP1 marker under which EXIF data is stored.
  segment.append(char(0xFF)).append(char(0xE1)).append(char(length >> 8)).append(char(length & 0xFF)).append(exif);
  // The segments the input already had follow the new one unchanged.
  return jpeg.left(2) + segment + jpeg.mid(2);
}

} // namespace velmora
