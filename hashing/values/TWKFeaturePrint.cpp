/*
 * Defines a feature-print value and the code that makes, stores and compares it. A TWKFeaturePrint
 * holds a revision, an element type, an element count and the raw element bytes. floatValues
 * decodes those bytes, and computeDistance takes the Euclidean distance between two prints of
 * equal revision and length. TWKBlockFeaturePrintExtractor builds a unit-length print from the low
 * DCT frequencies of a 32 × 32 picture. TWKFeaturePrintObservation wraps a print with its archived
 * bytes, round-trips through base64 JSON, and turns the raw distance into an integer using the
 * current revision's multiplier.
 */
#include "hashing/values/TWKFeaturePrint.h"

#include "foundation/core/RLStringUtils.h"
#include "hashing/image/TWKImageProcessing.h"

#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velmora {

namespace {

RLErrorException descriptionError(const QString &text)
{
  return RLErrorException(RLError::errorWithDescription(text));
}

constexpr float kFlatPictureEnergy = 1.0f;
constexpr char kArchiveMagic[4] = {'T', 'W', 'K', 'F'};
constexpr char kArchiveFormat = 1;
// The header is 29 bytes: the magic, a format byte, then revision, element type and count as
// 8-byte integers at offsets 5, 13 and 21.
constexpr qsizetype kArchiveHeader = 4 + 1 + 3 * 8;

// Little-endian, low byte first. Negative values keep their two's-complement bytes.
void appendInt64(QByteArray &data, qint64 value)
{
  for (int i = 0; i < 8; ++i)
    data.append(char(uchar(quint64(value) >> (8 * i))));
}

// There is no bounds check, so callers read only inside a header whose length they have already
// checked.
qint64 readInt64(const QByteArray &data, qsizetype offset)
{
  quint64 value = 0;
  for (int i = 0; i < 8; ++i)
    value |= quint64(uchar(data[offset + i])) << (8 * i);
  return qint64(value);
}

// Returns 0 for unknown types, which floatValues and unarchive treat as undecodable.
qint64 elementSize(TWKFeaturePrintElementType type)
{
  switch (type) {
  case TWKFeaturePrintElementType::float32:
    return 4;
  case TWKFeaturePrintElementType::float64:
    return 8;
  case TWKFeaturePrintElementType::unknown:
    break;
  }
  return 0;
}

// The orthonormal DCT-II of an n × n plane, rows first, keeping frequencies below `keep` in both directions.
std::vector<float> lowFrequencies(const std::vector<float> &plane, int n, int keep)
{
  std::vector<float> cosines(size_t(keep * n));
  for (int k = 0; k < keep; ++k)
    for (int i = 0; i < n; ++i)
      cosines[size_t(k * n + i)] = float(std::cos(std::numbers::pi * double(k * (2 * i + 1)) / double(2 * n)));
  const float c0 = float(std::sqrt(1.0 / n));
  const float ck = float(std::sqrt(2.0 / n));
  std::vector<float> rows(size_t(n * keep));
  for (int y = 0; y < n; ++y)
    for (int u = 0; u < keep; ++u) {
      float sum = 0.0f;
      for (int x = 0; x < n; ++x)
        sum += plane[size_t(y * n + x)] * cosines[size_t(u * n + x)];
      rows[size_t(y * keep + u)] = sum * (u == 0 ? c0 : ck);
    }
  std::vector<float> result(size_t(keep * keep));
  for (int v = 0; v < keep; ++v)
    for (int u = 0; u < keep; ++u) {
      float sum = 0.0f;
      for (int y = 0; y < n; ++y)
        sum += rows[size_t(y * keep + u)] * cosines[size_t(v * n + y)];
      result[size_t(v * keep + u)] = sum * (v == 0 ? c0 : ck);
    }
  return result;
}

} // namespace

TWKFeaturePrint::TWKFeaturePrint(qint64 requestRevision, TWKFeaturePrintElementType elementType, qint64 elementCount,
                                 QByteArray data)
    : m_requestRevision(requestRevision), m_elementType(elementType), m_elementCount(elementCount),
      m_data(std::move(data))
{}

std::vector<float> TWKFeaturePrint::floatValues() const
{
  const qint64 size = elementSize(m_elementType);
  if (size == 0)
    return {};
  // Only whole elements present in the data are counted, so a count larger than the bytes allow is
  // cut short. float64 values are narrowed to float.
  const qint64 count = std::min(m_elementCount, qint64(m_data.size()) / size);
  std::vector<float> values(static_cast<size_t>(count));
  for (qint64 i = 0; i < count; ++i) {
    if (m_elementType == TWKFeaturePrintElementType::float32) {
      std::memcpy(&values[size_t(i)], m_data.constData() + i * 4, 4);
    } else {
      double value = 0;
      std::memcpy(&value, m_data.constData() + i * 8, 8);
      values[size_t(i)] = float(value);
    }
  }
  return values;
}

// Two unit-length prints from generate end up 0 … 2 apart.
float TWKFeaturePrint::computeDistance(const TWKFeaturePrint &other) const
{
  if (m_requestRevision != other.m_requestRevision)
    throw descriptionError(QStringLiteral("Feature prints of different revisions (%1 and %2) cannot be compared")
                               .arg(m_requestRevision)
                               .arg(other.m_requestRevision));
  const std::vector<float> a = floatValues();
  const std::vector<float> b = other.floatValues();
  if (a.size() != b.size())
    throw descriptionError(QStringLiteral("Feature prints of different lengths (%1 and %2) cannot be compared")
                               .arg(a.size())
                               .arg(b.size()));
  float squares = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) {
    const float difference = a[i] - b[i];
    squares += difference * difference;
  }
  return std::sqrt(squares);
}

QByteArray TWKFeaturePrint::archivedData() const
{
  // This is the layout unarchive reads back: the header fields in the order kArchiveHeader counts
  // them, then the element bytes as stored.
  QByteArray data(kArchiveMagic, 4);
  data.append(kArchiveFormat);
  appendInt64(data, m_requestRevision);
  appendInt64(data, qint64(m_elementType));
  appendInt64(data, m_elementCount);
  data.append(m_data);
  return data;
}

std::optional<TWKFeaturePrint> TWKFeaturePrint::unarchive(const QByteArray &data)
{
  if (data.size() < kArchiveHeader || std::memcmp(data.constData(), kArchiveMagic, 4) != 0 || data[4] != kArchiveFormat)
    return std::nullopt;
  const qint64 revision = readInt64(data, 5);
  const auto type = TWKFeaturePrintElementType(readInt64(data, 13));
  const qint64 count = readInt64(data, 21);
  const qint64 size = elementSize(type);
  const qint64 payload = data.size() - kArchiveHeader;
  // The test count > payload / size rejects counts whose byte size would overflow, before count *
  // size is computed. The payload must then fill the rest exactly: 94 float32 elements need 376
  // bytes, 405 in all.
  if (size == 0 || count < 0 || count > payload / size || count * size != payload)
    return std::nullopt;
  return TWKFeaturePrint(revision, type, count, data.mid(kArchiveHeader));
}

std::optional<TWKFeaturePrint> TWKBlockFeaturePrintExtractor::generate(const QImage &image) const
{
  constexpr int n = 32;
  const QImage scaled = TWKScaleImage(image, n);
  if (scaled.isNull())
    return std::nullopt;
  std::vector<float> luma(n * n), blue(n * n), red(n * n);
  for (int y = 0; y < n; ++y) {
    // The loop reads n rows of n four-byte pixels and takes the first three bytes as red, green
    // and blue.
    const uchar *line = scaled.constScanLine(y);
    for (int x = 0; x < n; ++x) {
      const float r = line[x * 4], g = line[x * 4 + 1], b = line[x * 4 + 2];
      const size_t i = size_t(y * n + x);
      luma[i] = 0.299f * r + 0.587f * g + 0.114f * b;
      blue[i] = -0.168f * r + -0.331f * g + 0.5f * b;
      red[i] = 0.5f * r + -0.419f * g + -0.081f * b;
    }
  }
  std::vector<float> vector;
  const std::vector<float> lumaFrequencies = lowFrequencies(luma, n, 8);
  // Skipping index 0 drops the constant term, which is the only coefficient a uniform brightness
  // offset would move.
  vector.insert(vector.end(), lumaFrequencies.begin() + 1, lumaFrequencies.end());
  // Colour keeps only 4 × 4 frequencies, at half weight. That gives 63 luma, 15 + 15 chroma and
  // one constant, 94 elements in all.
  for (const auto *plane : {&blue, &red}) {
    const std::vector<float> frequencies = lowFrequencies(*plane, n, 4);
    for (size_t i = 1; i < frequencies.size(); ++i)
      vector.push_back(0.5f * frequencies[i]);
  }
  // One constant element more: it is negligible beside the energy of a photograph, but it is all that is left of a
  // flat picture, so flat pictures point one way together instead of being the zero vector (which is at distance 0
  // from every vector) or the rounding noise of the transform scaled up to a random direction.
  vector.push_back(kFlatPictureEnergy);
  // The constant element keeps the length above zero, so the division below is always defined.
  float squares = 0.0f;
  for (float value : vector)
    squares += value * value;
  const float length = std::sqrt(squares);
  for (float &value : vector)
    value /= length;
  // The floats are copied as raw bytes in the machine's byte order, which floatValues reads back
  // the same way.
  return TWKFeaturePrint(TWKBlockFeaturePrintRevision, TWKFeaturePrintElementType::float32, qint64(vector.size()),
                         QByteArray(reinterpret_cast<const char *>(vector.data()), qsizetype(vector.size() * 4)));
}

const std::shared_ptr<const TWKFeaturePrintExtractor> &TWKCurrentFeaturePrintExtractor()
{
  // Created once on first use; later calls return the same instance.
  static const std::shared_ptr<const TWKFeaturePrintExtractor> extractor =
      std::make_shared<TWKBlockFeaturePrintExtractor>();
  return extractor;
}

qint64 TWKCurrentFeaturePrintRevision()
{
  // Cached from the extractor on the first call.
  static const qint64 revision = TWKCurrentFeaturePrintExtractor()->revision();
  return revision;
}

std::optional<TWKFeaturePrintRevisionInfo> TWKFeaturePrintRevisionInfoForRevision(qint64 revision)
{
  // distance uses distanceMultiplier from this record. Revisions not listed yield nullopt, and
  // distance then throws.
  switch (revision) {
  case 1:
    return TWKFeaturePrintRevisionInfo{2.5f, 13};
  case 2:
    return TWKFeaturePrintRevisionInfo{42.0f, 5};
  case TWKBlockFeaturePrintRevision:
    return TWKFeaturePrintRevisionInfo{42.0f, 10};
  default:
    return std::nullopt;
  }
}

// The archived bytes are made once here, so toJson does not archive again.
TWKFeaturePrintObservation::TWKFeaturePrintObservation(TWKFeaturePrint featurePrintObservation)
    : m_featurePrintObservation(std::move(featurePrintObservation)),
      m_dataValue(m_featurePrintObservation.archivedData())
{}

TWKFeaturePrintObservation::TWKFeaturePrintObservation(const QByteArray &data)
    : m_featurePrintObservation(0, TWKFeaturePrintElementType::unknown, 0, {}), m_dataValue(data)
{
  std::optional<TWKFeaturePrint> print = TWKFeaturePrint::unarchive(data);
  if (!print)
    throw descriptionError(QStringLiteral("Could not decode feature print observation from data ") + hexString(data));
  if (print->requestRevision() != TWKCurrentFeaturePrintRevision())
    throw descriptionError(QStringLiteral("Feature print observation is from older version of macOS (revision %1)")
                               .arg(print->requestRevision()));
  m_featurePrintObservation = std::move(*print);
}

float TWKFeaturePrintObservation::rawDistance(const TWKFeaturePrintObservation &other) const
{
  return m_featurePrintObservation.computeDistance(other.m_featurePrintObservation);
}

qint64 TWKFeaturePrintObservation::distance(const TWKFeaturePrintObservation &other) const
{
  const qint64 revision = TWKCurrentFeaturePrintRevision();
  const std::optional<TWKFeaturePrintRevisionInfo> info = TWKFeaturePrintRevisionInfoForRevision(revision);
  if (!info)
    throw descriptionError(QStringLiteral("Unsupported feature print request revision %1").arg(revision));
  const float distance = rawDistance(other);
  // The product is truncated toward zero by the cast: a raw 0.2 at multiplier 42 gives 8.4, stored
  // as 8. Unit-length prints reach at most 84.
  const float product = distance * info->distanceMultiplier;
  // 2^63 is the first float outside the signed 64-bit range.
  if (std::isnan(product) || product >= 9223372036854775808.0f || product < -9223372036854775808.0f)
    throw descriptionError(QStringLiteral("Feature print distance out of bounds (distance: %1, multiplier: %2")
                               .arg(TWKShortestFloatText(distance), TWKShortestFloatText(info->distanceMultiplier)));
  return qint64(product);
}

QJsonValue TWKFeaturePrintObservation::toJson() const
{
  // Stores the archived bytes as base64 under the key featurePrintObservation, which fromJson
  // reads back.
  return QJsonObject{{QStringLiteral("featurePrintObservation"), QString::fromLatin1(m_dataValue.toBase64())}};
}

TWKFeaturePrintObservation TWKFeaturePrintObservation::fromJson(const QJsonValue &value)
{
  const QJsonValue data = value.toObject().value(QStringLiteral("featurePrintObservation"));
  if (!data.isString())
    throw descriptionError(QStringLiteral("Missing feature print observation data"));
  // Invalid base64 aborts decoding instead of yielding partial bytes. The constructor then checks
  // the format and the revision.
  auto decoded = QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded)
    throw descriptionError(QStringLiteral("Feature print observation data is not base64 text"));
  return TWKFeaturePrintObservation(*decoded);
}

QString TWKHashValueTraits<TWKFeaturePrintObservation>::text(const TWKFeaturePrintObservation &value)
{
  const TWKFeaturePrint &print = value.featurePrintObservation();
  return QStringLiteral("TWKFeaturePrintObservation(revision %1, %2 elements)")
      .arg(print.requestRevision())
      .arg(print.elementCount());
}

// to_chars gives the shortest text that reads back to the same float. Integral results gain .0, so
// 42 becomes 42.0, while 1e+20 already shows it is a float.
QString TWKShortestFloatText(float value)
{
  if (std::isnan(value))
    return QStringLiteral("nan");
  if (std::isinf(value))
    return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  QString text = QString::fromLatin1(buffer, result.ptr - buffer);
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
    text += QStringLiteral(".0");
  return text;
}

} // namespace velmora
