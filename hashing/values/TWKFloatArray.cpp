/*
 * Wraps a float vector's bytes for comparison by angle or by mean absolute difference, and exposes
 * it as a hash value. The wrapper copies the floats once; each TWKFloatArray shares one wrapper
 * through a shared pointer, so the cached magnitude is computed at most once per vector and then
 * reused by every copy. TWKFloatArray::distance checks that the lengths match and that both
 * magnitudes are finite before delegating to the wrapper's angular distance. JSON carries the same
 * bytes as base64 under "floatData".
 */
#include "hashing/values/TWKFloatArray.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velmora {

namespace {

RLErrorException descriptionError(const QString &text)
{
  return RLErrorException(RLError::errorWithDescription(text));
}

} // namespace

// A trailing partial float is dropped: 10 bytes give 2 floats, and only 8 bytes are copied.
TWKFloatArrayWrapper::TWKFloatArrayWrapper(const QByteArray &data) : m_floats(size_t(data.size() / 4))
{
  std::memcpy(m_floats.data(), data.constData(), m_floats.size() * sizeof(float));
}

QByteArray TWKFloatArrayWrapper::data() const
{
  return QByteArray(reinterpret_cast<const char *>(m_floats.data()), qsizetype(m_floats.size() * sizeof(float)));
}

float TWKFloatArrayWrapper::dotProductWithFloatArray(const TWKFloatArrayWrapper &other) const
{
  const size_t n = std::min(m_floats.size(), other.m_floats.size());
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i)
    sum += m_floats[i] * other.m_floats[i];
  return sum;
}

float TWKFloatArrayWrapper::magnitude() const
{
  // -1 marks "not yet computed"; no real length is negative, so the sentinel cannot collide with a
  // stored result.
  const float cached = m_magnitude.load(std::memory_order_relaxed);
  if (cached != -1.0f)
    return cached;
  float squares = 0.0f;
  for (float value : m_floats)
    squares = std::fma(value, value, squares);
  const float length = std::sqrt(squares);
  m_magnitude.store(length, std::memory_order_relaxed);
  return length;
}

float TWKFloatArrayWrapper::cosineSimilartyToFloatArray(const TWKFloatArrayWrapper &other) const
{
  // A zero vector gives 0/0, which is NaN; that case is reported as identical (1) so the angle
  // becomes 0.
  const float quotient = dotProductWithFloatArray(other) / (magnitude() * other.magnitude());
  if (std::isnan(quotient))
    return 1.0f;
  // Rounding can carry the quotient of opposite vectors just below -1, where the arc cosine has no value.
  return std::clamp(quotient, -1.0f, 1.0f);
}

qint64 TWKFloatArrayWrapper::angularDistanceFromFloatArray(const TWKFloatArrayWrapper &other) const
{
  const float angle = std::acos(cosineSimilartyToFloatArray(other));
  // The angle is divided by pi before scaling: orthogonal vectors give acos(0) = pi/2, so 0.5 * 64
  // = 32; opposite vectors give pi, so 64.
  const float halfTurns = float(double(angle) / std::numbers::pi);
  return qint64(halfTurns * 64.0f);
}

qint64 TWKFloatArrayWrapper::rawDistanceFromFloatArray(const TWKFloatArrayWrapper &other) const
{
  const size_t n = std::min(m_floats.size(), other.m_floats.size());
  // An empty left vector counts as no difference.
  if (m_floats.empty())
    return 0;
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i)
    sum += std::fabs(m_floats[i] - other.m_floats[i]);
  // Example: {0, 1} against {1, 1} sums to 1, then 1 / 2 * 64 = 32.
  const float scaled = sum / float(m_floats.size()) * 64.0f;
  // Non-finite or huge results are reported as the maximum, 64, rather than converted to an
  // integer.
  if (!std::isfinite(scaled) || scaled > 64.0f * 1e15f)
    return 64;
  return qint64(scaled);
}

QString TWKFloatArrayWrapper::description() const
{
  return TWKHashValueTraits<std::vector<float>>::text(m_floats);
}

std::vector<float> TWKFloatArray::floatArray() const
{
  const auto &wrapper = *m_floatArrayWrapper;
  return std::vector<float>(wrapper.floatArray(), wrapper.floatArray() + wrapper.count());
}

qint64 TWKFloatArray::distance(const TWKFloatArray &other) const
{
  const auto &a = *m_floatArrayWrapper;
  const auto &b = *other.m_floatArrayWrapper;
  if (a.count() != b.count())
    throw descriptionError(QStringLiteral("Float arrays of different lengths (%1 and %2) cannot be compared")
                               .arg(a.count())
                               .arg(b.count()));
  // Any NaN or infinite element, or an overflow of the squares, makes a magnitude non-finite.
  if (!std::isfinite(a.magnitude()) || !std::isfinite(b.magnitude()))
    throw descriptionError(QStringLiteral("Float array holds values that are not finite"));
  return a.distanceFromFloatArray(b);
}

QJsonValue TWKFloatArray::toJson() const
{
  return QJsonObject{{QStringLiteral("floatData"), QString::fromLatin1(dataValue().toBase64())}};
}

TWKFloatArray TWKFloatArray::fromJson(const QJsonValue &value)
{
  const QJsonValue data = value.toObject().value(QStringLiteral("floatData"));
  if (!data.isString())
    throw descriptionError(QStringLiteral("Missing float data"));
  // With abort-on-error, malformed base64 yields a failed result instead of partly decoded bytes.
  auto decoded = QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded)
    throw descriptionError(QStringLiteral("Float data is not base64 text"));
  return TWKFloatArray(*decoded);
}

} // namespace velmora
