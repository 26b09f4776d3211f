#pragma once

// The operations that compute one fingerprint of one picture or file. Each runs on one thread: an operation-queue
// thread or the caller's, through perform().

#include "foundation/core/RLSynchronized.h"
#include "foundation/operations/RLOperation.h"
#include "hashing/image/TWKImageStorage.h"
#include "hashing/values/TWKFeaturePrint.h"
#include "hashing/values/TWKFloatArray.h"
#include "hashing/values/TWKHashValue.h"

#include <optional>

namespace velmora {

template <TWKHashValue T>
class TWKHashOperation : public RLOperation, public RLSyncOperationProtocol<T>
{
public:
  const TWKImageStorage &storage() const { return m_storage; }
  std::optional<T> hashResult() const { return m_hashResult.get(); }
  void setHashResult(std::optional<T> result) { m_hashResult.set(std::move(result)); }

  // Computes the value and keeps it; a failure throws and leaves no result.
  T perform() override
  {
    logDebugBlock([&] { return QStringLiteral("Performing %1 hash on %2").arg(m_className, m_storage.description()); });
    T result = calculateHash();
    logDebugBlock([&] { return QStringLiteral("Returning hash result ") + TWKHashValueTraits<T>::text(result); });
    setHashResult(result);
    return result;
  }

  virtual T calculateHash() = 0;

protected:
  // Every hash operation shares one timing name; `className` names it in the log lines.
  TWKHashOperation(TWKImageStorage storage, QString className)
      : RLOperation("TWKHashOperation"), m_storage(std::move(storage)), m_className(std::move(className))
  {}

private:
  const TWKImageStorage m_storage;
  const QString m_className;
  RLSynchronized<std::optional<T>> m_hashResult;
};

// The picture a hash is computed from: a file decoded upright at a reduced size that still covers `size` on both
// sides, or the picture in memory. Fails with "Could not create image source for <path>" for a file that cannot
// be opened, "Could not create thumbnail for <path>" for one that cannot be decoded, and "Could not create
// CGImage from <description>" for a null picture.
RLResult<QImage> TWKSourceImage(const TWKImageStorage &storage, int size);

// The 64-bit DCT perceptual hash of a picture stretched to 32 × 32.
class TWKpHashOperation : public TWKHashOperation<quint64>
{
public:
  explicit TWKpHashOperation(TWKImageStorage storage)
      : TWKHashOperation(std::move(storage), QStringLiteral("TWKpHashOperation"))
  {}
  quint64 calculateHash() override;

  // The hash of a picture already decoded; throws when it cannot be rendered.
  static quint64 pHashOfImage(const QImage &image);
};

// The feature-print operations use the process's extractor unless one is set (a model-backed one, or a test's).
class TWKFeaturePrintSource
{
public:
  std::shared_ptr<const TWKFeaturePrintExtractor> featurePrintExtractor() const;
  void setFeaturePrintExtractor(std::shared_ptr<const TWKFeaturePrintExtractor> extractor);

protected:
  // Fails "Could not create CGImage for …" for a null picture, and "Feature print request gave no observation"
  // when the extractor makes none.
  TWKFeaturePrint generateFeaturePrint(const TWKImageStorage &storage) const;

private:
  RLSynchronized<std::shared_ptr<const TWKFeaturePrintExtractor>> m_extractor;
};

class TWKFeaturePrintHashOperation : public TWKHashOperation<TWKFloatArray>, public TWKFeaturePrintSource
{
public:
  explicit TWKFeaturePrintHashOperation(TWKImageStorage storage)
      : TWKHashOperation(std::move(storage), QStringLiteral("TWKFeaturePrintHashOperation"))
  {}
  TWKFloatArray calculateHash() override;
};

class TWKFeaturePrintObservationHashOperation : public TWKHashOperation<TWKFeaturePrintObservation>,
                                                public TWKFeaturePrintSource
{
public:
  explicit TWKFeaturePrintObservationHashOperation(TWKImageStorage storage)
      : TWKHashOperation(std::move(storage), QStringLiteral("TWKFeaturePrintObservationHashOperation"))
  {}
  TWKFeaturePrintObservation calculateHash() override;
};

// The SHA-256 digest of a whole file, read 1 MiB at a time.
class TWKSHA256HashOperation : public TWKHashOperation<QByteArray>
{
public:
  explicit TWKSHA256HashOperation(TWKImageStorage storage)
      : TWKHashOperation(std::move(storage), QStringLiteral("TWKSHA256HashOperation"))
  {}
  QByteArray calculateHash() override;
};

} // namespace velmora
