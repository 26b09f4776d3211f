#pragma once

// The feature print stored as a float vector, compared by the angle between vectors.

#include "hashing/values/TWKHashValue.h"

#include <QJsonValue>

#include <atomic>
#include <memory>
#include <vector>

namespace velmora {

// The floats of one vector and their cached length. Its floats never change after construction. Operations with
// another vector read only the floats both have, so vectors of different lengths never read past either buffer.
class TWKFloatArrayWrapper
{
public:
  // count = byte length / 4, rounded down; the bytes are copied.
  explicit TWKFloatArrayWrapper(const QByteArray &data);

  qint64 count() const { return qint64(m_floats.size()); }
  const float *floatArray() const { return m_floats.data(); }
  QByteArray data() const;
  float floatAtIndex(qint64 index) const { return m_floats[size_t(index)]; }

  float dotProductWithFloatArray(const TWKFloatArrayWrapper &other) const;
  // The Euclidean length, worked out on first use and kept (two threads asking at once compute the same number).
  float magnitude() const;
  // The cosine of the angle, at most 1 and at least -1; 1 when it has no value (a zero vector).
  float cosineSimilartyToFloatArray(const TWKFloatArrayWrapper &other) const;
  // The angle in 64ths of a half turn, truncated: 0 for vectors pointing the same way, 32 for orthogonal ones.
  qint64 angularDistanceFromFloatArray(const TWKFloatArrayWrapper &other) const;
  qint64 distanceFromFloatArray(const TWKFloatArrayWrapper &other) const
  {
    return angularDistanceFromFloatArray(other);
  }
  // The mean absolute difference times 64, truncated; 64 when it has no finite value.
  qint64 rawDistanceFromFloatArray(const TWKFloatArrayWrapper &other) const;

  // The floats as a JSON array.
  QString description() const;

private:
  std::vector<float> m_floats;
  mutable std::atomic<float> m_magnitude{-1.0f};
};

class TWKFloatArray
{
public:
  // Never fails.
  explicit TWKFloatArray(const QByteArray &data) : m_floatArrayWrapper(std::make_shared<TWKFloatArrayWrapper>(data)) {}

  const TWKFloatArrayWrapper &floatArrayWrapper() const { return *m_floatArrayWrapper; }
  QByteArray dataValue() const { return m_floatArrayWrapper->data(); }
  std::vector<float> floatArray() const;
  // The angular distance. Throws when the vectors differ in length (they come from different extractors) or one
  // holds a value that is not finite (damaged stored data, which would otherwise match every vector).
  qint64 distance(const TWKFloatArray &other) const;

  // {"floatData": the bytes, base64}.
  QJsonValue toJson() const;
  // Throws when the key is missing or not base64 text.
  static TWKFloatArray fromJson(const QJsonValue &value);

private:
  // Shared by copies: the floats never change, and the kept magnitude serves every copy.
  std::shared_ptr<const TWKFloatArrayWrapper> m_floatArrayWrapper;
};

template <>
struct TWKHashValueTraits<TWKFloatArray>
{
  static TWKFloatArray fromData(const QByteArray &data) { return TWKFloatArray(data); }
  static QByteArray dataValue(const TWKFloatArray &value) { return value.dataValue(); }
  static qint64 distance(const TWKFloatArray &a, const TWKFloatArray &b) { return a.distance(b); }
  static QString text(const TWKFloatArray &value) { return value.floatArrayWrapper().description(); }
};

} // namespace velmora
