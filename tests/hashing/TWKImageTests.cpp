/*
 * Tests the pixel container, the float matrix with its DCT, and the image processing helpers
 * against values worked out by hand. The pixel checks cover packing as little-endian words, where
 * the pixel data is stored and how pixels are enumerated. The matrix checks cover submatrix
 * bounds, the median and the DCT of flat and single-basis pictures. The helper checks cover square
 * scaling, grey conversion with clipped colour differences, relative file URLs and storage
 * descriptions. Input pictures are built with Qt in RGBA8888, so their bytes lie in red, green,
 * blue, alpha order.
 */
#include "hashing/image/TWKImage.h"
#include "hashing/image/TWKImageProcessing.h"
#include "hashing/image/TWKImageStorage.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>
#include <numbers>

using namespace velmora;

namespace {

QImage filled(int width, int height, QColor colour)
{
  // RGBA8888 keeps bytes in R, G, B, A order, and the little-endian word checks below depend on
  // that order.
  QImage image(width, height, QImage::Format_RGBA8888);
  image.fill(colour);
  return image;
}

// A grey picture of n × n whose pixels are the basis images of the given DCT coefficients, each with its amplitude.
QImage basisPicture(int n, const std::vector<std::tuple<int, int, double>> &coefficients)
{
  QImage image(n, n, QImage::Format_RGBA8888);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // The basis waves are added on top of mid-grey 128 so that moderate amplitudes stay inside
      // 0..255. For example, amplitude 40 gives greys between 88 and 168.
      double value = 128;
      for (const auto &[u, v, amplitude] : coefficients)
        value += amplitude * std::cos(std::numbers::pi * u * (2 * x + 1) / (2.0 * n)) *
                 std::cos(std::numbers::pi * v * (2 * y + 1) / (2.0 * n));
      // Rounding to whole greys is why the DCT checks below need a tolerance instead of exact
      // equality.
      const int grey = int(std::lround(value));
      image.setPixelColor(x, y, QColor(grey, grey, grey));
    }
  return image;
}

} // namespace

TEST(TWKImage, PixelsAreLittleEndianWordsWithRedLowest)
{
  QImage picture = filled(2, 1, QColor(0x11, 0x22, 0x33));
  picture.setPixelColor(1, 0, QColor(0xaa, 0xbb, 0xcc, 0x80));
  const auto image = TWKImage::imageWithImage(picture);
  ASSERT_TRUE(image);
  // The low byte is red, so opaque 11, 22, 33 reads as 0xff332211, with alpha in the top byte.
  EXPECT_EQ(image->pixelAt(0, 0), 0xff332211u);
  // The half-transparent pixel keeps its colour bytes as given, because RGBA8888 is not
  // premultiplied.
  EXPECT_EQ(image->pixelAt(1, 0), 0x80ccbbaau);
  // Writing the word 0x04030201 at x = 1 must put bytes 01 02 03 04 at offsets 4..7, low byte
  // first.
  image->setPixel(0x04030201u, 1, 0);
  EXPECT_EQ(image->imageData().mid(4, 4), QByteArray::fromHex("01020304"));

  const QString description = image->description();
  EXPECT_TRUE(QRegularExpression("^<TWKImage: 0x[0-9a-f]+>: width 2, height 1\n\\[\\{11, 22, 33, ff\\}, "
                                 "\\{01, 02, 03, 04\\}\\]$")
                  .match(description)
                  .hasMatch())
      << qPrintable(description);

  std::vector<quint64> visited;
  // An image over an empty byte array is expected to read zero for every pixel. The code y * 10 +
  // x records the visiting order, which must be row by row: 0, 1, 10, 11.
  TWKImage grid(QByteArray(), 2, 2);
  grid.enumeratePixelsWithBlock([&](quint64 x, quint64 y, quint32 pixel) {
    EXPECT_EQ(pixel, 0u);
    visited.push_back(y * 10 + x);
  });
  EXPECT_EQ(visited, (std::vector<quint64>{0, 1, 10, 11}));
  EXPECT_FALSE(TWKImage::imageWithImage(QImage()));
}

TEST(TWKFloatMatrix, SubmatrixMedianAndDescription)
{
  // Each cell holds x + 100 * y, so a cell's value gives its position. The arguments of submatrix
  // are x, width, y, height: the block from (1, 1) starts at 101 and ends at (8, 8), which is 808.
  TWKFloatMatrix matrix(32, 32);
  for (quint64 y = 0; y < 32; ++y)
    for (quint64 x = 0; x < 32; ++x)
      matrix.setFloat(float(x + 100 * y), x, y);
  const auto block = matrix.submatrix(1, 8, 1, 8);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->width(), 8u);
  EXPECT_EQ(block->floatAt(0, 0), 101.0f);
  EXPECT_EQ(block->floatAt(7, 7), 808.0f);
  // A block reaching column 33 or row 38 is refused. A block ending exactly at 32 is accepted.
  EXPECT_FALSE(matrix.submatrix(25, 8, 1, 8));
  EXPECT_FALSE(matrix.submatrix(1, 8, 30, 8));
  EXPECT_TRUE(matrix.submatrix(24, 8, 24, 8));

  // 37 is coprime to 64, so the values are a shuffled 0..63. The expected median 32 is the upper
  // of the two middle values.
  std::vector<float> values(64);
  for (int i = 0; i < 64; ++i)
    values[size_t(i)] = float((i * 37) % 64);
  EXPECT_EQ(TWKFloatMatrix(values.data(), 8, 8).medianValue(), 32.0f);
  // An empty matrix has a median of 0 rather than failing.
  EXPECT_EQ(TWKFloatMatrix(0, 0).medianValue(), 0.0f);

  const float small[] = {1.0f, -0.25f};
  EXPECT_TRUE(TWKFloatMatrix(small, 2, 1).description().endsWith(": width 2, height 1\n[1.000, -0.250]"));
}

TEST(TWKFloatMatrix, DctPutsEachBasisPictureInItsOwnCoefficient)
{
  // A flat picture has only F(0, 0) = N × value; one basis picture has only its own coefficient, 16 × amplitude.
  const auto flat = TWKImage::imageWithImage(filled(32, 32, QColor(100, 100, 100)));
  const auto flatDct = TWKFloatMatrix::dctMatrixForImage(*flat);
  EXPECT_NEAR(flatDct->floatAt(0, 0), 3200.0f, 0.01f);
  // In a flat picture, any coefficient other than (0, 0) must vanish.
  EXPECT_NEAR(flatDct->floatAt(5, 3), 0.0f, 0.01f);

  const auto basis = TWKImage::imageWithImage(basisPicture(32, {{3, 1, 40.0}}));
  const auto dct = TWKFloatMatrix::dctMatrixForImage(*basis);
  // The tolerance of 5 absorbs the rounding of each pixel to whole greys.
  EXPECT_NEAR(dct->floatAt(3, 1), 640.0f, 5.0f);
  EXPECT_NEAR(dct->floatAt(1, 3), 0.0f, 2.0f);

  // Computing the low frequencies only gives the same numbers, bit for bit.
  const auto low = TWKFloatMatrix::dctMatrixForImage(*basis, 9);
  for (quint64 v = 0; v < 9; ++v)
    for (quint64 u = 0; u < 9; ++u)
      EXPECT_EQ(low->floatAt(u, v), dct->floatAt(u, v));
  // Coefficients beyond the requested 9 × 9 are left at zero.
  EXPECT_EQ(low->floatAt(20, 20), 0.0f);

  // A picture that is not square is transformed over its smaller side, never read outside.
  const auto wide = TWKImage::imageWithImage(filled(40, 8, QColor(10, 10, 10)));
  // 40 × 8 is transformed as 8 × 8.
  EXPECT_EQ(TWKFloatMatrix::dctMatrixForImage(*wide)->width(), 8u);
}

TEST(TWKImageProcessing, ScaleStretchesToASquareAndKeepsFlatAreas)
{
  // 640 × 480 is stretched without keeping its aspect ratio, so the left and right halves map to
  // the left and right 16 columns.
  QImage picture = filled(640, 480, QColor(200, 40, 10));
  // The right half blue: the stretched square keeps the split in the middle.
  for (int y = 0; y < 480; ++y)
    for (int x = 320; x < 640; ++x)
      picture.setPixelColor(x, y, QColor(0, 0, 255));
  const QImage scaled = TWKScaleImage(picture, 32);
  ASSERT_EQ(scaled.size(), QSize(32, 32));
  // Both sampled pixels lie well inside their halves, so blending at the split does not affect
  // them.
  EXPECT_EQ(scaled.pixelColor(2, 16), QColor(200, 40, 10));
  EXPECT_EQ(scaled.pixelColor(29, 3), QColor(0, 0, 255));
  // Even a 3 × 700 strip comes out as 32 × 32.
  EXPECT_EQ(TWKScaleImage(filled(3, 700, Qt::white), 32).size(), QSize(32, 32));
  EXPECT_TRUE(TWKScaleImage(QImage(), 32).isNull());

  // At the same size the resampler changes nothing.
  const QImage basis = basisPicture(32, {{2, 5, 50.0}});
  // The result may come back in another format, so it is converted before comparing.
  EXPECT_EQ(TWKScaleImage(basis, 32).convertToFormat(QImage::Format_RGBA8888), basis);
}

TEST(TWKImageProcessing, GrayscaleRedIsLumaAndColourDifferencesAreClipped)
{
  // The output puts luma in red, the blue colour difference in green and the red colour difference
  // in blue. Negative differences clip to 0, and 127.5 rounds to 128.
  struct Case
  {
    QColor in;
    int red, green, blue;
  } cases[] = {
      {QColor(255, 0, 0), 76, 0, 128},    // luma 76.2; blue difference -42.8 clipped; red difference 127.5
      {QColor(0, 0, 255), 29, 128, 0},    // luma 29.1; blue difference 127.5; red difference -20.7 clipped
      {QColor(255, 255, 255), 255, 0, 0}, // both differences round to 0
  };
  for (const Case &c : cases) {
    const QImage grey = TWKGrayscaleImage(filled(1, 1, c.in));
    EXPECT_EQ(grey.pixelColor(0, 0), QColor(c.red, c.green, c.blue)) << qPrintable(c.in.name());
  }
  const QByteArray bytes = TWKImageData(filled(3, 2, QColor(1, 2, 3)));
  // 3 × 2 pixels at 4 bytes each make 24 bytes, starting with the first pixel as 01 02 03 ff.
  EXPECT_EQ(bytes.size(), 24);
  EXPECT_EQ(bytes.left(4), QByteArray::fromHex("010203ff"));
}

TEST(TWKImageProcessing, RelativeURLAndStorageDescriptions)
{
  // A folder URL with or without a trailing slash gets the file name appended, and a space in the
  // name is kept.
  EXPECT_EQ(TWKRelativeURLWithFilename(QUrl::fromLocalFile("/tmp/a"), "b.png"), QUrl::fromLocalFile("/tmp/a/b.png"));
  EXPECT_EQ(TWKRelativeURLWithFilename(QUrl::fromLocalFile("/tmp/a/"), "b c.png"),
            QUrl::fromLocalFile("/tmp/a/b c.png"));
  // An empty base URL gives no result.
  EXPECT_EQ(TWKRelativeURLWithFilename(QUrl(), "b.png"), std::nullopt);

  EXPECT_EQ(TWKImageStorage::url(QUrl::fromLocalFile("/tmp/x.jpg")).description(), "url(file:///tmp/x.jpg)");
  EXPECT_EQ(TWKImageStorage::image(filled(4, 3, Qt::red)).description(), "image(QImage(4 x 3))");
}
