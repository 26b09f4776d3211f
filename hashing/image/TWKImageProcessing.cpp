/*
 * Shrinks a picture to a square in two stages, a block average and then a separable Lanczos-3
 * resample, on a float plane of premultiplied channels that is rounded back to bytes at the end.
 * It also recodes pixels as luma and colour differences, copies out rendered pixel bytes, and
 * joins a file name onto a folder URL.
 */
#include "hashing/image/TWKImageProcessing.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace velmora {

namespace {

constexpr int kChannels = 4;
constexpr double kLanczosLobes = 3.0;

// A plane of float pixels, four channels each.
struct Plane
{
  int width = 0;
  int height = 0;
  std::vector<float> values;
  // The four channels of a pixel are adjacent; pixel (x, y) starts at float index (y × width + x)
  // × 4.
  float *at(int x, int y) { return &values[size_t((y * width + x) * kChannels)]; }
  const float *at(int x, int y) const { return &values[size_t((y * width + x) * kChannels)]; }
};

Plane planeFromImage(const QImage &image)
{
  // Premultiplied, so colour is already scaled by alpha before any averaging; copying row by row
  // through each scan line keeps row padding out of the plane.
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  Plane plane{rgba.width(), rgba.height(), std::vector<float>(size_t(rgba.width()) * rgba.height() * kChannels)};
  for (int y = 0; y < rgba.height(); ++y) {
    const uchar *line = rgba.constScanLine(y);
    for (int x = 0; x < rgba.width() * kChannels; ++x)
      plane.values[size_t(y * rgba.width() * kChannels + x)] = float(line[x]);
  }
  return plane;
}

// Averages blocks of factorX × factorY pixels; the last block of a row or column may be smaller.
Plane boxReduce(const Plane &source, int factorX, int factorY)
{
  // Example: 1000 pixels wide with factor 7 gives (1000 + 6) / 7 = 143 columns, the last block
  // being pixels 994 … 999, six wide; dividing by the real count keeps that block's average
  // unbiased.
  Plane result{(source.width + factorX - 1) / factorX, (source.height + factorY - 1) / factorY, {}};
  result.values.assign(size_t(result.width) * result.height * kChannels, 0.0f);
  for (int oy = 0; oy < result.height; ++oy)
    for (int ox = 0; ox < result.width; ++ox) {
      const int x0 = ox * factorX, x1 = std::min(source.width, x0 + factorX);
      const int y0 = oy * factorY, y1 = std::min(source.height, y0 + factorY);
      float sums[kChannels] = {};
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          for (int c = 0; c < kChannels; ++c)
            sums[c] += source.at(x, y)[c];
      const float count = float((x1 - x0) * (y1 - y0));
      for (int c = 0; c < kChannels; ++c)
        result.at(ox, oy)[c] = sums[c] / count;
    }
  return result;
}

double lanczos(double t)
{
  // Returns 1 at zero to avoid 0 / 0; elsewhere it is sinc(t) × sinc(t / 3), and 0 for |t| ≥ 3.
  if (t == 0.0)
    return 1.0;
  if (std::fabs(t) >= kLanczosLobes)
    return 0.0;
  const double pt = std::numbers::pi * t;
  return kLanczosLobes * std::sin(pt) * std::sin(pt / kLanczosLobes) / (pt * pt);
}

// The taps of one output position: the first input index and the normalised weights.
struct Taps
{
  int first = 0;
  std::vector<float> weights;
};

std::vector<Taps> lanczosTaps(int inputSize, int outputSize)
{
  const double scale = double(inputSize) / double(outputSize);
  // When shrinking, the kernel is widened by the scale so it averages over all inputs under one
  // output pixel; when enlarging, stretch stays 1.
  const double stretch = std::max(1.0, scale);
  const double support = kLanczosLobes * stretch;
  std::vector<Taps> result(static_cast<size_t>(outputSize));
  for (int o = 0; o < outputSize; ++o) {
    // Maps the output pixel's centre to input coordinates; first and last are the integers
    // strictly inside centre ± support, where the kernel is non-zero. Example: 128 to 32 gives
    // scale 4 and support 12; output 0 has centre 1.5, first −10 and last 13, so 24 taps.
    const double centre = (o + 0.5) * scale - 0.5;
    const int first = int(std::floor(centre - support)) + 1;
    const int last = int(std::ceil(centre + support)) - 1;
    std::vector<double> weights;
    double total = 0.0;
    for (int i = first; i <= last; ++i) {
      const double weight = lanczos((double(i) - centre) / stretch);
      weights.push_back(weight);
      total += weight;
    }
    // Taps outside the picture are folded onto its edge pixels, so the edges keep their brightness.
    Taps &taps = result[size_t(o)];
    const int clampedFirst = std::clamp(first, 0, inputSize - 1);
    const int clampedLast = std::clamp(last, 0, inputSize - 1);
    taps.first = clampedFirst;
    taps.weights.assign(size_t(clampedLast - clampedFirst + 1), 0.0f);
    std::vector<double> folded(taps.weights.size(), 0.0);
    // In that example inputs −10 … 0 all add onto pixel 0, so the stored taps start at 0 and run
    // 14 long; dividing by the total makes the weights sum to 1.
    for (int i = first; i <= last; ++i)
      folded[size_t(std::clamp(i, 0, inputSize - 1) - clampedFirst)] += weights[size_t(i - first)];
    for (size_t k = 0; k < folded.size(); ++k)
      taps.weights[k] = float(folded[k] / total);
  }
  return result;
}

Plane resampleHorizontally(const Plane &source, int width)
{
  const std::vector<Taps> taps = lanczosTaps(source.width, width);
  Plane result{width, source.height, std::vector<float>(size_t(width) * source.height * kChannels)};
  for (int y = 0; y < source.height; ++y)
    for (int x = 0; x < width; ++x) {
      const Taps &tap = taps[size_t(x)];
      float sums[kChannels] = {};
      for (size_t k = 0; k < tap.weights.size(); ++k) {
        const float *pixel = source.at(tap.first + int(k), y);
        for (int c = 0; c < kChannels; ++c)
          sums[c] += pixel[c] * tap.weights[k];
      }
      std::copy(sums, sums + kChannels, result.at(x, y));
    }
  return result;
}

Plane resampleVertically(const Plane &source, int height)
{
  const std::vector<Taps> taps = lanczosTaps(source.height, height);
  Plane result{source.width, height, std::vector<float>(size_t(source.width) * height * kChannels)};
  for (int y = 0; y < height; ++y) {
    const Taps &tap = taps[size_t(y)];
    for (int x = 0; x < source.width; ++x) {
      float sums[kChannels] = {};
      for (size_t k = 0; k < tap.weights.size(); ++k) {
        const float *pixel = source.at(x, tap.first + int(k));
        for (int c = 0; c < kChannels; ++c)
          sums[c] += pixel[c] * tap.weights[k];
      }
      std::copy(sums, sums + kChannels, result.at(x, y));
    }
  }
  return result;
}

uchar toByte(float value)
{
  // The negative lobes of the kernel can push values below 0 or above 255, so they are clamped
  // before rounding half away from zero.
  return uchar(std::lround(std::clamp(value, 0.0f, 255.0f)));
}

} // namespace

QImage TWKScaleImage(const QImage &image, int size)
{
  if (image.isNull() || size < 1)
    return {};
  Plane plane = planeFromImage(image);
  const int limit = 4 * size;
  // Blocks are averaged only when a side is at least twice the limit: size 32 gives limit 128, so
  // a 200-pixel side keeps factor 1 and goes straight to Lanczos, while a 1000-pixel side gets
  // factor 7.
  const int factorX = std::max(1, plane.width / limit);
  const int factorY = std::max(1, plane.height / limit);
  if (factorX > 1 || factorY > 1)
    plane = boxReduce(plane, factorX, factorY);
  // Horizontal first, so the vertical pass runs over only size columns.
  plane = resampleVertically(resampleHorizontally(plane, size), size);

  QImage result(size, size, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < size; ++y) {
    uchar *line = result.scanLine(y);
    for (int x = 0; x < size; ++x) {
      const float *pixel = plane.at(x, y);
      const uchar alpha = toByte(pixel[3]);
      for (int c = 0; c < 3; ++c)
        line[x * kChannels + c] = std::min(toByte(pixel[c]), alpha);
      line[x * kChannels + 3] = alpha;
    }
  }
  return result;
}

QImage TWKGrayscaleImage(const QImage &image)
{
  if (image.isNull())
    return {};
  QImage result = image.convertToFormat(QImage::Format_RGBA8888);
  for (int y = 0; y < result.height(); ++y) {
    uchar *line = result.scanLine(y);
    for (int x = 0; x < result.width(); ++x) {
      uchar *pixel = line + x * kChannels;
      const float r = pixel[0], g = pixel[1], b = pixel[2];
      // A grey pixel gives differences near 0; for level 255 the blue difference is 0.255, stored
      // as 0. Negative differences clip to 0.
      const float luma = 0.299f * r + 0.587f * g + 0.114f * b;
      const float blueDifference = -0.168f * r + -0.331f * g + 0.5f * b;
      const float redDifference = 0.5f * r + -0.419f * g + -0.081f * b;
      pixel[0] = toByte(luma);
      pixel[1] = toByte(blueDifference);
      pixel[2] = toByte(redDifference);
    }
  }
  return result;
}

QByteArray TWKImageData(const QImage &image)
{
  if (image.isNull())
    return {};
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  // Only width × 4 bytes of each scan line are copied, so padding at row ends is dropped and every
  // byte of the uninitialised buffer gets written.
  const qsizetype rowBytes = qsizetype(rgba.width()) * kChannels;
  QByteArray bytes(rowBytes * rgba.height(), Qt::Uninitialized);
  for (int y = 0; y < rgba.height(); ++y)
    std::copy_n(rgba.constScanLine(y), rowBytes, bytes.data() + rowBytes * y);
  return bytes;
}

std::optional<QUrl> TWKRelativeURLWithFilename(const QUrl &url, const QString &filename)
{
  if (!url.isValid() || filename.isEmpty())
    return std::nullopt;
  QUrl base = url;
  if (!base.path().endsWith(QLatin1Char('/')))
    base.setPath(base.path() + QLatin1Char('/'));
  QUrl relative;
  relative.setPath(filename);
  if (!relative.isValid())
    return std::nullopt;
  const QUrl resolved = base.resolved(relative);
  if (!resolved.isValid())
    return std::nullopt;
  return resolved;
}

} // namespace velmora
