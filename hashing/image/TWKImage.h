#pragma once

// The small bitmap and float matrix on which the perceptual hash does its arithmetic.

#include "foundation/core/RLSynchronized.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// A bitmap of 4-byte pixels, rows top to bottom; pixel (x, y) is the little-endian word at x + width * y. Bitmaps
// made from a picture hold red, green, blue, alpha in that byte order, so the lowest byte of a word is red.
class TWKImage
{
public:
  // Renders the picture to 8-bit red, green, blue, alpha with tightly packed rows; none for a null picture.
  static std::shared_ptr<TWKImage> imageWithImage(const QImage &image);
  // Keeps a copy of the bytes; too few bytes for width × height pixels are padded with zeros, so pixel access
  // never reads past the buffer.
  TWKImage(const QByteArray &imageData, quint64 width, quint64 height);
  // A buffer of width × height pixels, all zero.
  TWKImage(quint64 width, quint64 height);

  quint64 width() const { return m_width; }
  quint64 height() const { return m_height; }
  QByteArray imageData() const { return m_imageData.get(); }

  // Callers keep 0 <= x < width and 0 <= y < height.
  quint32 pixelAt(quint64 x, quint64 y) const;
  void setPixel(quint32 pixel, quint64 x, quint64 y);
  // Rows y outer, columns x inner.
  void enumeratePixelsWithBlock(const std::function<void(quint64 x, quint64 y, quint32 pixel)> &block) const;

  // "<TWKImage: 0x…>: width W, height H" and one line per row, each pixel as its four bytes in memory order:
  // "[{ff, 00, 00, ff}, …]".
  QString description() const;

private:
  quint64 m_width = 0;
  quint64 m_height = 0;
  RLSynchronized<QByteArray> m_imageData;
};

// A width × height matrix of 32-bit floats, row-major: value (x, y) at index x + width * y.
class TWKFloatMatrix
{
public:
  // All values zero.
  TWKFloatMatrix(quint64 width, quint64 height);
  // Copies width × height floats from `values`.
  TWKFloatMatrix(const float *values, quint64 width, quint64 height);

  quint64 width() const { return m_width; }
  quint64 height() const { return m_height; }
  const float *data() const { return m_data.data(); }

  float floatAt(quint64 x, quint64 y) const { return m_data[x + m_width * y]; }
  void setFloat(float value, quint64 x, quint64 y) { m_data[x + m_width * y] = value; }
  // Copies all width × height values into `buffer`.
  void getData(float *buffer) const;

  // The values (xOffset + c, yOffset + r); none when the rectangle does not lie inside this matrix.
  std::shared_ptr<TWKFloatMatrix> submatrix(quint64 xOffset, quint64 width, quint64 yOffset, quint64 height) const;
  // Rows y outer, columns x inner.
  void enumerateValues(const std::function<void(quint64 x, quint64 y, float value)> &block) const;
  // The value at index count / 2 of the ascending values (of an even count the upper middle one); 0 when empty.
  float medianValue() const;

  // As TWKImage's, each value "%.3f".
  QString description() const;

  // The orthonormal two-dimensional DCT-II of the red channel of an N × N bitmap (N the smaller side, so a
  // bitmap that is not square is never read outside): F(u, v) at column u, row v. Only coefficients with u and v
  // below `frequencies` are computed (all of them by default), the others stay 0; those computed are the same
  // numbers either way.
  static std::shared_ptr<TWKFloatMatrix> dctMatrixForImage(const TWKImage &image, quint64 frequencies = ~quint64(0));

private:
  quint64 m_width = 0;
  quint64 m_height = 0;
  std::vector<float> m_data;
};

} // namespace velmora
