/*
 * Implements the byte form, distance and text of the built-in hash value kinds. A 64-bit hash is
 * read from and written to bytes little-endian, so it round-trips through 8 bytes. A digest is
 * kept as raw bytes and refuses any distance. A float vector is compared by its mean absolute
 * difference, scaled by 64. TWKDataDescription renders bytes as hex for logs and is shared by the
 * generic hexString.
 */
#include "hashing/values/TWKHashValue.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstring>

namespace velmora {

QString TWKDataDescription(const QByteArray &data)
{
  QString text = QStringLiteral("<");
  const QByteArray hex = data.toHex();
  // The hex text is cut every 8 digits, which is 4 bytes; empty data gives "<>".
  for (qsizetype i = 0; i < hex.size(); i += 8) {
    if (i > 0)
      text += QLatin1Char(' ');
    text += QString::fromLatin1(hex.mid(i, 8));
  }
  return text + QLatin1Char('>');
}

quint64 TWKHashValueTraits<quint64>::fromData(const QByteArray &data)
{
  quint64 value = 0;
  for (qsizetype i = 0; i < std::min<qsizetype>(8, data.size()); ++i)
    value |= quint64(uchar(data[i])) << (8 * i);
  return value;
}

QByteArray TWKHashValueTraits<quint64>::dataValue(quint64 value)
{
  QByteArray data(8, '\0');
  for (int i = 0; i < 8; ++i)
    data[i] = char(uchar(value >> (8 * i)));
  return data;
}

QString hexString(quint64 value)
{
  // Zero-padded to 16 digits, so 1 prints as "0x0000000000000001".
  return QString::asprintf("0x%016llx", static_cast<unsigned long long>(value));
}

qint64 TWKHashValueTraits<QByteArray>::distance(const QByteArray &, const QByteArray &)
{
  throw RLErrorException(
      RLError::errorWithDescription(QStringLiteral("Hamming distance comparison not supported for raw data.")));
}

std::vector<float> TWKHashValueTraits<std::vector<float>>::fromData(const QByteArray &data)
{
  std::vector<float> values(size_t(data.size() / 4));
  std::memcpy(values.data(), data.constData(), values.size() * sizeof(float));
  return values;
}

QByteArray TWKHashValueTraits<std::vector<float>>::dataValue(const std::vector<float> &value)
{
  return QByteArray(reinterpret_cast<const char *>(value.data()), qsizetype(value.size() * sizeof(float)));
}

qint64 TWKHashValueTraits<std::vector<float>>::distance(const std::vector<float> &a, const std::vector<float> &b)
{
  // Only the overlapping prefix is compared; surplus floats in the longer vector are ignored.
  const size_t n = std::min(a.size(), b.size());
  if (n == 0)
    throw RLErrorException(
        RLError::errorWithDescription(QStringLiteral("Cannot measure the distance of an empty float array.")));
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i)
    sum += std::fabs(a[i] - b[i]);
  // Example: {0, 2} against {1, 2} gives 1 / 2 * 64 = 32.
  const float scaled = sum / float(n) * 64.0f;
  // A value that is not finite has no integer form; it comes only from damaged stored data.
  if (!std::isfinite(scaled) || scaled >= 9.2e18f)
    throw RLErrorException(RLError::errorWithDescription(QStringLiteral("Float array distance out of bounds")));
  return qint64(scaled);
}

QString TWKHashValueTraits<std::vector<float>>::text(const std::vector<float> &value)
{
  QJsonArray array;
  for (float f : value)
    array.append(double(f));
  // Compact JSON, with no spaces: {1, 2.5} prints as "[1,2.5]".
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace velmora
