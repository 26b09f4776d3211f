/*
 * Keeps images as packed buffers of four bytes per pixel and float matrices as flat vectors, both
 * in row-major order, and works out a two-dimensional cosine transform of an image. A pixel lives
 * at byte offset (x + width * y) * 4, and pixelAt and setPixel pack its four bytes into a quint32
 * with byte 0 in the low bits. Both types size their storage through byteCount, which throws
 * std::length_error when the size overflows. The pixel buffer is reached only through read and
 * write callbacks. dctMatrixForImage reads byte 0 of each pixel straight from imageData() and
 * fills a TWKFloatMatrix with setFloat.
 */
#include "hashing/image/TWKImage.h"

#include "hashing/image/TWKImageProcessing.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velmora {

namespace {

QString objectDescription(const char *className, const void *object)
{
  return QStringLiteral("<%1: 0x%2>").arg(QLatin1String(className)).arg(quintptr(object), 0, 16);
}

// Computes width * height * 4 with overflow checks, for instance 24 for 3 by 2, and throws if the
// product overflows 64 bits or exceeds the largest qsizetype.
qsizetype byteCount(quint64 width, quint64 height)
{
  quint64 bytes = 0;
  if (__builtin_mul_overflow(width, height, &bytes) || __builtin_mul_overflow(bytes, quint64(4), &bytes) ||
      bytes > quint64(std::numeric_limits<qsizetype>::max()))
    throw std::length_error("bitmap size out of range");
  return qsizetype(bytes);
}

} // namespace

std::shared_ptr<TWKImage> TWKImage::imageWithImage(const QImage &image)
{
  // A null image, or one whose converted data comes back empty, gives nullptr.
  if (image.isNull())
    return nullptr;
  const QByteArray bytes = TWKImageData(image);
  if (bytes.isEmpty())
    return nullptr;
  return std::make_shared<TWKImage>(bytes, quint64(image.width()), quint64(image.height()));
}

TWKImage::TWKImage(const QByteArray &imageData, quint64 width, quint64 height) : m_width(width), m_height(height)
{
  QByteArray copy = imageData;
  const qsizetype needed = byteCount(width, height);
  // Data shorter than the full size is padded with zero bytes, for instance six zeros after ten
  // bytes for a 2 by 2 image; longer data is kept whole.
  if (copy.size() < needed)
    copy.append(needed - copy.size(), '\0');
  m_imageData.set(std::move(copy));
}

TWKImage::TWKImage(quint64 width, quint64 height) : m_width(width), m_height(height)
{
  m_imageData.set(QByteArray(byteCount(width, height), '\0'));
}

// x must stay below width and y below height, since the offset is used as is; pixel (1, 0) comes
// from bytes 4 to 7.
quint32 TWKImage::pixelAt(quint64 x, quint64 y) const
{
  return m_imageData.read([&](const QByteArray &data) {
    const uchar *p = reinterpret_cast<const uchar *>(data.constData()) + (x + m_width * y) * 4;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
  });
}

// Stores the pixel low byte first, the order pixelAt reads back.
void TWKImage::setPixel(quint32 pixel, quint64 x, quint64 y)
{
  m_imageData.write([&](QByteArray &data) {
    uchar *p = reinterpret_cast<uchar *>(data.data()) + (x + m_width * y) * 4;
    for (int i = 0; i < 4; ++i)
      p[i] = uchar(pixel >> (8 * i));
  });
}

void TWKImage::enumeratePixelsWithBlock(const std::function<void(quint64, quint64, quint32)> &block) const
{
  for (quint64 y = 0; y < m_height; ++y)
    for (quint64 x = 0; x < m_width; ++x)
      block(x, y, pixelAt(x, y));
}

QString TWKImage::description() const
{
  QStringList rows;
  for (quint64 y = 0; y < m_height; ++y) {
    QStringList pixels;
    for (quint64 x = 0; x < m_width; ++x) {
      const quint32 pixel = pixelAt(x, y);
      pixels << QString::asprintf("{%.2hhx, %.2hhx, %.2hhx, %.2hhx}", uchar(pixel), uchar(pixel >> 8),
                                  uchar(pixel >> 16), uchar(pixel >> 24));
    }
    rows << QLatin1Char('[') + pixels.join(QLatin1String(", ")) + QLatin1Char(']');
  }
  return QStringLiteral("%1: width %2, height %3\n%4")
      .arg(objectDescription("TWKImage", this))
      .arg(m_width)
      .arg(m_height)
      .arg(rows.join(QLatin1Char('\n')));
}

// byteCount / 4 gives width * height floats while reusing its overflow check.
TWKFloatMatrix::TWKFloatMatrix(quint64 width, quint64 height)
    : m_width(width), m_height(height), m_data(size_t(byteCount(width, height) / 4), 0.0f)
{}

// Exactly width * height floats are copied from values, so the caller must supply that many.
TWKFloatMatrix::TWKFloatMatrix(const float *values, quint64 width, quint64 height)
    : m_width(width), m_height(height), m_data(values, values + byteCount(width, height) / 4)
{}

// The buffer must have room for width * height floats.
void TWKFloatMatrix::getData(float *buffer) const
{
  std::copy(m_data.begin(), m_data.end(), buffer);
}

std::shared_ptr<TWKFloatMatrix> TWKFloatMatrix::submatrix(quint64 xOffset, quint64 width, quint64 yOffset,
                                                          quint64 height) const
{
  // The bounds are checked by subtraction so that offset plus size cannot overflow; in a 4 wide
  // matrix, offset 3 with width 2 fails because 2 > 1. Zero width or height gives an empty matrix.
  if (xOffset > m_width || width > m_width - xOffset || yOffset > m_height || height > m_height - yOffset)
    return nullptr;
  auto result = std::make_shared<TWKFloatMatrix>(width, height);
  for (quint64 r = 0; r < height; ++r)
    for (quint64 c = 0; c < width; ++c)
      result->setFloat(floatAt(xOffset + c, yOffset + r), c, r);
  return result;
}

void TWKFloatMatrix::enumerateValues(const std::function<void(quint64, quint64, float)> &block) const
{
  for (quint64 y = 0; y < m_height; ++y)
    for (quint64 x = 0; x < m_width; ++x)
      block(x, y, floatAt(x, y));
}

float TWKFloatMatrix::medianValue() const
{
  if (m_data.empty())
    return 0.0f;
  std::vector<float> sorted = m_data;
  std::sort(sorted.begin(), sorted.end());
  // For an even count this takes the upper of the two middle values, index 2 of four.
  return sorted[sorted.size() / 2];
}

QString TWKFloatMatrix::description() const
{
  QStringList rows;
  for (quint64 y = 0; y < m_height; ++y) {
    QStringList values;
    for (quint64 x = 0; x < m_width; ++x)
      values << QString::asprintf("%.3f", double(floatAt(x, y)));
    rows << QLatin1Char('[') + values.join(QLatin1String(", ")) + QLatin1Char(']');
  }
  return QStringLiteral("%1: width %2, height %3\n%4")
      .arg(objectDescription("TWKFloatMatrix", this))
      .arg(m_width)
      .arg(m_height)
      .arg(rows.join(QLatin1Char('\n')));
}

std::shared_ptr<TWKFloatMatrix> TWKFloatMatrix::dctMatrixForImage(const TWKImage &image, quint64 frequencies)
{
  // Only the top-left n by n square is transformed; the result is always n by n, but only the
  // first computed rows and columns are filled and the rest stay zero. A 5 by 3 image with 8
  // frequencies gives n = 3 and computed = 3.
  const quint64 n = std::min(image.width(), image.height());
  const quint64 computed = std::min(n, frequencies);
  auto result = std::make_shared<TWKFloatMatrix>(n, n);
  if (n == 0)
    return result;

  // The cosines depend on one frequency and one position only, so they are worked out once; each is the double
  // cosine of an argument whose integer product was formed in single precision, rounded to single precision.
  std::vector<float> cosines(size_t(computed * n));
  for (quint64 k = 0; k < computed; ++k)
    for (quint64 i = 0; i < n; ++i) {
      const float product = float(k) * float(2 * i + 1);
      cosines[size_t(k * n + i)] = float(std::cos(std::numbers::pi * double(product) / double(2 * n)));
    }
  std::vector<float> pixels(size_t(n * n));
  const QByteArray data = image.imageData();
  const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
  for (quint64 y = 0; y < n; ++y)
    for (quint64 x = 0; x < n; ++x)
      pixels[size_t(y * n + x)] = float(bytes[(x + image.width() * y) * 4]);

  // Frequency 0 is scaled by the square root of 1/n and every other frequency by the square root
  // of 2/n; for n = 4 these are 0.5 and about 0.707.
  const float c0 = float(std::sqrt(1.0 / double(n)));
  const float ck = float(std::sqrt(2.0 / double(n)));
  for (quint64 v = 0; v < computed; ++v) {
    const float *vertical = &cosines[size_t(v * n)];
    for (quint64 u = 0; u < computed; ++u) {
      const float *horizontal = &cosines[size_t(u * n)];
      float sum = 0.0f;
      for (quint64 y = 0; y < n; ++y) {
        const float *row = &pixels[size_t(y * n)];
        for (quint64 x = 0; x < n; ++x)
          sum += (horizontal[x] * row[x]) * vertical[y];
      }
      // Horizontal frequency u goes to the column and vertical frequency v to the row.
      result->setFloat((u == 0 ? c0 : ck) * (v == 0 ? c0 : ck) * sum, u, v);
    }
  }
  return result;
}

} // namespace velmora
