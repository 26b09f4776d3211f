#pragma once

// A fingerprint value: stored as bytes, measured against another value of its kind. The value types are plain C++
// types (a 64-bit integer, bytes, a float vector), so the requirements are traits rather than members:
//
//   T value = TWKHashValueTraits<T>::fromData(bytes);      // may throw RLErrorException
//   qint64 d = TWKHashValueTraits<T>::distance(a, b);      // may throw RLErrorException
//   QByteArray bytes = TWKHashValueTraits<T>::dataValue(value);

#include "foundation/core/RLError.h"

#include <QByteArray>
#include <QString>

#include <concepts>
#include <vector>

namespace velmora {

template <class T>
struct TWKHashValueTraits;

template <class T>
concept TWKHashValue = requires(const QByteArray &data, const T &a, const T &b)
{
  {
    TWKHashValueTraits<T>::fromData(data)
    } -> std::same_as<T>;
  {
    TWKHashValueTraits<T>::distance(a, b)
    } -> std::same_as<qint64>;
  {
    TWKHashValueTraits<T>::dataValue(a)
    } -> std::same_as<QByteArray>;
  {
    TWKHashValueTraits<T>::text(a)
    } -> std::same_as<QString>;
};

// The textual description of stored bytes, as logs and debug dumps show them: "<01020304 0506>".
QString TWKDataDescription(const QByteArray &data);

template <TWKHashValue T>
QString hexString(const T &value)
{
  return TWKDataDescription(TWKHashValueTraits<T>::dataValue(value));
}

// The perceptual hash: the first 8 bytes little-endian (missing bytes zero, further bytes ignored); the distance
// is the number of differing bits.
template <>
struct TWKHashValueTraits<quint64>
{
  static quint64 fromData(const QByteArray &data);
  static QByteArray dataValue(quint64 value);
  static qint64 distance(quint64 a, quint64 b) { return qint64(__builtin_popcountll(a ^ b)); }
  static QString text(quint64 value) { return QString::number(value); }
};

inline qint64 hammingDistance(quint64 a, quint64 b)
{
  return TWKHashValueTraits<quint64>::distance(a, b);
}
// "0x" and sixteen lower-case hexadecimal digits.
QString hexString(quint64 value);

// A digest: the bytes as they are; it has no distance.
template <>
struct TWKHashValueTraits<QByteArray>
{
  static QByteArray fromData(const QByteArray &data) { return data; }
  static QByteArray dataValue(const QByteArray &value) { return value; }
  // Always throws "Hamming distance comparison not supported for raw data.".
  static qint64 distance(const QByteArray &a, const QByteArray &b);
  static QString text(const QByteArray &value) { return TWKDataDescription(value); }
};

// A float vector: byte count / 4 floats, little-endian; the distance is the mean absolute difference over the
// shorter vector times 64, truncated. Empty vectors and differences that are not finite throw.
template <>
struct TWKHashValueTraits<std::vector<float>>
{
  static std::vector<float> fromData(const QByteArray &data);
  static QByteArray dataValue(const std::vector<float> &value);
  static qint64 distance(const std::vector<float> &a, const std::vector<float> &b);
  static QString text(const std::vector<float> &value);
};

} // namespace velmora
