#pragma once

// The kinds of fingerprint: each knows its value type, the operation that computes a value, and the largest
// distance that still counts as a match. Thresholds are read from the user defaults on every call.

#include "hashing/operations/TWKHashOperation.h"

#include <QJsonValue>

#include <concepts>
#include <memory>

namespace velmora {

template <class H>
concept TWKHashType = requires(const H &type, const TWKImageStorage &storage)
{
  requires TWKHashValue<typename H::HashValue>;
  {
    type.createHashOperation(storage)
    } -> std::convertible_to<std::shared_ptr<TWKHashOperation<typename H::HashValue>>>;
  {
    type.defaultMatchThreshold()
    } -> std::same_as<qint64>;
  {
    type.rawValue
    } -> std::convertible_to<qint64>;
  {
    type.description
    } -> std::convertible_to<QString>;
};

// Shared by the four types: the raw value alone is the coded form; any raw value is kept.
template <class Derived>
struct TWKHashTypeBase
{
  qint64 rawValue = 0;
  QString description;

  QJsonValue toJson() const { return QJsonValue(rawValue); }
  // Throws for a value that is not an integer.
  static Derived fromJson(const QJsonValue &value);
};

struct TWKpHashType : TWKHashTypeBase<TWKpHashType>
{
  using HashValue = quint64;
  explicit TWKpHashType(qint64 rawValue = 1) : TWKHashTypeBase{rawValue, QStringLiteral("pHash")} {}
  std::shared_ptr<TWKpHashOperation> createHashOperation(const TWKImageStorage &storage) const
  {
    return std::make_shared<TWKpHashOperation>(storage);
  }
  // The larger of 1 and the integer under "Twinlark.pHashThreshold".
  qint64 defaultMatchThreshold() const;
  static QString defaultsThresholdKey() { return QStringLiteral("Twinlark.pHashThreshold"); }
};

struct TWKFeaturePrintDataHashType : TWKHashTypeBase<TWKFeaturePrintDataHashType>
{
  using HashValue = TWKFloatArray;
  explicit TWKFeaturePrintDataHashType(qint64 rawValue = 2)
      : TWKHashTypeBase{rawValue, QStringLiteral("featurePrintData")}
  {}
  std::shared_ptr<TWKFeaturePrintHashOperation> createHashOperation(const TWKImageStorage &storage) const
  {
    return std::make_shared<TWKFeaturePrintHashOperation>(storage);
  }
  // The larger of 1 and the integer under "Twinlark.featurePrintThreshold".
  qint64 defaultMatchThreshold() const;
  static QString defaultsThresholdKey() { return QStringLiteral("Twinlark.featurePrintThreshold"); }
};

struct TWKFeaturePrintObservationHashType : TWKHashTypeBase<TWKFeaturePrintObservationHashType>
{
  using HashValue = TWKFeaturePrintObservation;
  explicit TWKFeaturePrintObservationHashType(qint64 rawValue = 3)
      : TWKHashTypeBase{rawValue, QStringLiteral("featurePrintObservation")}
  {}
  std::shared_ptr<TWKFeaturePrintObservationHashOperation> createHashOperation(const TWKImageStorage &storage) const
  {
    return std::make_shared<TWKFeaturePrintObservationHashOperation>(storage);
  }
  // The integer stored under the key as it is (no lower bound), else the current revision's default; 0 for a
  // revision that has none.
  qint64 defaultMatchThreshold() const;
  // "Twinlark.featurePrintObservationThreshold_v" and the current revision.
  static QString defaultsThresholdKey();
};

struct TWKSHA256HashType : TWKHashTypeBase<TWKSHA256HashType>
{
  using HashValue = QByteArray;
  explicit TWKSHA256HashType(qint64 rawValue = 4) : TWKHashTypeBase{rawValue, QStringLiteral("SHA256Hash")} {}
  std::shared_ptr<TWKSHA256HashOperation> createHashOperation(const TWKImageStorage &storage) const
  {
    return std::make_shared<TWKSHA256HashOperation>(storage);
  }
  qint64 storedMatchThreshold = 0;
  qint64 defaultMatchThreshold() const { return storedMatchThreshold; }
};

struct TWKHashTypes
{
  TWKHashTypes() = delete;
  static inline const TWKpHashType pHash{};
  static inline const TWKFeaturePrintDataHashType featurePrintData{};
  static inline const TWKFeaturePrintObservationHashType featurePrintObservation{};
  static inline const TWKSHA256HashType sha256Hash{};
};

template <class Derived>
Derived TWKHashTypeBase<Derived>::fromJson(const QJsonValue &value)
{
  const double number = value.toDouble(0.5);
  if (!value.isDouble() || number != double(qint64(number)))
    throw RLErrorException(RLError::errorWithDescription(QStringLiteral("Hash type is not an integer")));
  return Derived(qint64(number));
}

} // namespace velmora
