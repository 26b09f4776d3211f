/*
 * Computes the fingerprints of one picture source: a 64-bit DCT perceptual hash, two forms of a
 * feature print, and a SHA-256 of a file's bytes. The picture-based hashes get their pixels
 * through TWKSourceImage, which decodes files at a reduced size. Every failure is raised as an
 * exception that carries a described error.
 */
#include "hashing/operations/TWKHashOperation.h"

#include "foundation/core/RLFileDescriptor.h"
#include "hashing/image/TWKImage.h"
#include "hashing/image/TWKImageProcessing.h"
#include "platform/photos/PHImageDecoding.h"

#include <QFileInfo>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace velmora {

namespace {

RLErrorException descriptionError(const QString &text)
{
  return RLErrorException(RLError::errorWithDescription(text));
}

// Pictures for hashing are decoded to cover four times the 32-pixel working size, which lets the JPEG decoder
// scale in the DCT domain and leaves the resampler enough detail to filter.
constexpr int kSourceSize = 128;
constexpr int kHashSize = 32;
constexpr qint64 kReadBufferSize = 1024 * 1024;

} // namespace

// A picture in memory is returned at its own size, since `size` only limits the decoding of files.
// Non-local URLs fail before the file system is touched.
RLResult<QImage> TWKSourceImage(const TWKImageStorage &storage, int size)
{
  if (storage.isImage()) {
    const QImage image = storage.imageValue();
    if (image.isNull())
      return RLFailure(
          RLError::errorWithDescription(QStringLiteral("Could not create CGImage from ") + storage.description()));
    return image;
  }
  const QUrl url = storage.urlValue();
  const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
  const QFileInfo info(path);
  if (!url.isLocalFile() || !info.isFile() || !info.isReadable())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Could not create image source for ") + path));
  RLResult<QImage> decoded = PHDecodeImageFile(path, QSize(size, size), true);
  // A decoder failure and a successful decode to a null picture both end here, and the decoder's
  // own error is replaced by this message.
  if (!decoded || decoded->isNull())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Could not create thumbnail for ") + path));
  return decoded;
}

quint64 TWKpHashOperation::calculateHash()
{
  // Decoding at 128 leaves pHashOfImage a fourfold reduction down to 32.
  return pHashOfImage(TWKSourceImage(storage(), kSourceSize).valueOrThrow());
}

quint64 TWKpHashOperation::pHashOfImage(const QImage &image)
{
  // The luma lands in the red channel, the only one the DCT reads, so the hash depends on
  // brightness alone; a null render gives no bitmap.
  const std::shared_ptr<TWKImage> bitmap = TWKImage::imageWithImage(TWKGrayscaleImage(TWKScaleImage(image, kHashSize)));
  if (!bitmap || bitmap->width() != kHashSize || bitmap->height() != kHashSize)
    throw descriptionError(QStringLiteral("Could not render image for hashing"));
  // Only the coefficients of frequencies 0 … 8 are read below.
  const auto coefficients = TWKFloatMatrix::dctMatrixForImage(*bitmap, 9);
  // Column 0 and row 0 are skipped, which drops the DC term F(0, 0), the mean brightness; the 8 ×
  // 8 remainder supplies the 64 bits.
  const auto block = coefficients->submatrix(1, 8, 1, 8);
  if (!block)
    throw descriptionError(QStringLiteral("Could not render image for hashing"));
  const float median = block->medianValue();
  quint64 hash = 0;
  // The median is the 33rd smallest of 64 values, and only values strictly above it set a bit, so
  // at most 31 bits are 1. Row-major order puts F(1, 1) in bit 63 and F(8, 8) in bit 0.
  block->enumerateValues([&](quint64, quint64, float value) { hash = hash << 1 | (value > median ? 1 : 0); });
  return hash;
}

std::shared_ptr<const TWKFeaturePrintExtractor> TWKFeaturePrintSource::featurePrintExtractor() const
{
  // An extractor set on this source takes precedence; without one, the process's current extractor
  // is fetched on every call.
  if (auto extractor = m_extractor.get())
    return extractor;
  return TWKCurrentFeaturePrintExtractor();
}

void TWKFeaturePrintSource::setFeaturePrintExtractor(std::shared_ptr<const TWKFeaturePrintExtractor> extractor)
{
  m_extractor.set(std::move(extractor));
}

TWKFeaturePrint TWKFeaturePrintSource::generateFeaturePrint(const TWKImageStorage &storage) const
{
  QImage image;
  if (storage.isImage()) {
    image = storage.imageValue();
    if (image.isNull())
      throw descriptionError(QStringLiteral("Could not create CGImage for ") + storage.description());
  } else {
    // Only files are shrunk, to 128; a picture in memory reaches the extractor at full size.
    image = TWKSourceImage(storage, kSourceSize).valueOrThrow();
  }
  std::optional<TWKFeaturePrint> print = featurePrintExtractor()->generate(image);
  if (!print)
    throw descriptionError(QStringLiteral("Feature print request gave no observation"));
  return std::move(*print);
}

TWKFloatArray TWKFeaturePrintHashOperation::calculateHash()
{
  const TWKFeaturePrint print = generateFeaturePrint(storage());
  switch (print.elementType()) {
  case TWKFeaturePrintElementType::float32:
    return TWKFloatArray(print.data());
  // Doubles are narrowed to floats and packed 4 bytes each, so n values become 4n bytes.
  case TWKFeaturePrintElementType::float64: {
    logInfoString(QStringLiteral("Converting VNFeaturePrintObservation result from double to float"));
    const std::vector<float> floats = print.floatValues();
    return TWKFloatArray(QByteArray(reinterpret_cast<const char *>(floats.data()), qsizetype(floats.size() * 4)));
  }
  case TWKFeaturePrintElementType::unknown:
    break;
  }
  // Also reached for any element-type value that the switch does not name.
  throw descriptionError(
      QStringLiteral("Feature print observation gave unknown element type %1").arg(qint64(print.elementType())));
}

TWKFeaturePrintObservation TWKFeaturePrintObservationHashOperation::calculateHash()
{
  return TWKFeaturePrintObservation(generateFeaturePrint(storage()));
}

QByteArray TWKSHA256HashOperation::calculateHash()
{
  if (!storage().isURL())
    throw descriptionError(QStringLiteral("SHA 256 hashing only supported for file based images."));
  const QUrl url = storage().urlValue();
  if (!url.isLocalFile())
    throw descriptionError(QStringLiteral("Could not create input stream for hashing to ") + url.toString());
  const QString path = url.toLocalFile();
  // O_CLOEXEC keeps the descriptor from passing into programs started with exec.
  RLFileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
  if (!file)
    throw RLErrorException(RLPOSIXErrorWithPath(errno, path));

  // OpenSSL's digest uses the processor's SHA instructions where there are any: three times the speed of Qt's
  // portable one, which hashes slower than the disk reads.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
    throw descriptionError(QStringLiteral("Could not start the SHA 256 digest"));
  QByteArray buffer(kReadBufferSize, Qt::Uninitialized);
  for (;;) {
    // A read may return fewer bytes than asked for. Each positive count is digested, 0 means the
    // end of the file, and a call interrupted by a signal (EINTR) is simply retried.
    const ssize_t count = ::read(file.get(), buffer.data(), size_t(buffer.size()));
    if (count > 0) {
      if (EVP_DigestUpdate(digest.get(), buffer.constData(), size_t(count)) != 1)
        throw descriptionError(QStringLiteral("Could not add to the SHA 256 digest"));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      // A failed read normally sets errno; the fallback message covers a failure that left it at
      // 0.
      if (errno != 0)
        throw RLErrorException(RLPOSIXErrorWithPath(errno, path));
      throw RLErrorException(RLError::localizedError(
          QStringLiteral("Video checksum input stream returned error condition but no error detail")));
    }
  }
  // The buffer is sized for the largest digest OpenSSL can produce and is cut to the length it
  // reports, 32 bytes for SHA-256.
  QByteArray result(EVP_MAX_MD_SIZE, Qt::Uninitialized);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.get(), reinterpret_cast<unsigned char *>(result.data()), &length) != 1)
    throw descriptionError(QStringLiteral("Could not finish the SHA 256 digest"));
  result.truncate(qsizetype(length));
  return result;
}

} // namespace velmora
