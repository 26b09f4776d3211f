/*
 * Implements the resource-data and media operations declared alongside, each doing its work
 * synchronously in perform(). The two resource-data operations store their result with
 * setAssetResourceData as the last step, after any write, copy or rename has succeeded.
 * KLAssetResourceLoadMediaOperation runs another resource-data operation to completion, then reads
 * and decodes the bytes it delivered.
 */
#include "librarystore/media/KLResourceDataOperations.h"

#include "librarystore/media/KLMediaSupport_p.h"

#include "appfoundation/assets/KLAssetResourceData.h"
#include "foundation/core/RLAtomicFile.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/operations/RLFileOperations.h"
#include "platform/photos/PHImageDecoding.h"

#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>

#include <cstdio>

namespace velmora {

namespace {

// Returns the device number of the file system holding the path. It is nullopt when stat fails,
// for example for a missing path, and that turns cloning off.
std::optional<dev_t> volumeOf(const QString &path)
{
  struct stat info;
  if (::stat(QFile::encodeName(path).constData(), &info) != 0)
    return std::nullopt;
  return info.st_dev;
}

} // namespace

KLMemoryResourceDataOperaton::KLMemoryResourceDataOperaton(QByteArray data, QString filename, PHAssetResourceType type,
                                                           std::optional<QUrl> destinationURL,
                                                           std::optional<QString> typeIdentifier,
                                                           bool overwriteExistingFile)
    : KLAssetResourceDataOperation("KLMemoryResourceDataOperation"), m_data(std::move(data)),
      m_filename(std::move(filename)), m_type(type), m_destinationURL(std::move(destinationURL)),
      m_typeIdentifier(std::move(typeIdentifier)), m_overwriteExistingFile(overwriteExistingFile)
{}

std::shared_ptr<KLAssetResourceData> KLMemoryResourceDataOperaton::perform()
{
  std::shared_ptr<KLAssetResourceData> result;
  // valueOrThrow raises the write error, so nothing is stored or returned when the write fails.
  if (m_destinationURL) {
    // Through a temporary file, so a reader never sees half the bytes; an existing file stays unless the caller
    // allowed replacing it.
    RLWriteFileAtomically(m_destinationURL->toLocalFile(), m_data,
                          m_overwriteExistingFile ? RLWriteMode::Replace : RLWriteMode::RefuseExisting)
        .valueOrThrow();
    result = std::make_shared<KLAssetResourceData>(*m_destinationURL, m_type, m_filename, std::nullopt, false,
                                                   m_typeIdentifier, std::nullopt);
  } else {
    result = std::make_shared<KLAssetResourceData>(m_data, m_type, m_filename, true, m_typeIdentifier);
  }
  setAssetResourceData(result);
  return result;
}

KLLocalFileResourceDataOperation::KLLocalFileResourceDataOperation(QUrl url, QString filename,
                                                                   PHAssetResourceType resourceType,
                                                                   std::optional<QUrl> destinationURL,
                                                                   bool overwriteExistingFile)
    : KLAssetResourceDataOperation("KLTestAssetResourceDataOperation"), m_url(std::move(url)),
      m_filename(std::move(filename)), m_assetResourceType(resourceType), m_destinationURL(std::move(destinationURL)),
      m_overwriteExistingFile(overwriteExistingFile)
{}

std::shared_ptr<KLAssetResourceData> KLLocalFileResourceDataOperation::perform()
{
  const QString source = m_url.toLocalFile();
  // Without a destination, the delivered data is the source file in place.
  QUrl resultURL = m_url;
  if (m_destinationURL) {
    const QString destination = m_destinationURL->toLocalFile();
    const std::optional<dev_t> sourceVolume = volumeOf(source);
    // The destination's folder is probed because the file itself may not exist yet.
    const std::optional<dev_t> destinationVolume = volumeOf(QFileInfo(destination).absolutePath());
    // A clone is requested only when both volumes are known and equal; any stat failure falls back
    // to a plain copy.
    const bool clone = sourceVolume && destinationVolume && *sourceVolume == *destinationVolume;
    // Recorded before copying, so triedClone reflects the request even if the copy then fails.
    m_triedClone = clone;
    // The copy refuses an existing file; to replace one it copies beside it and renames over it in one step.
    const bool replace = m_overwriteExistingFile && QFileInfo::exists(destination);
    // Example: replacing /d/a.heic first copies to /d/a.heic.<uuid>.tmp; the random part keeps
    // concurrent replacements from sharing one temporary file.
    const QString target = replace ? destination + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128) +
                                         QStringLiteral(".tmp")
                                   : destination;
    auto copy = std::make_shared<KLCopyFileOperation>(source, target, clone);
    // The copy counts as the operation's single progress unit.
    progress()->setTotalUnitCount(1);
    if (const auto log = logger())
      log->logDebug(
          [&] { return QStringLiteral("Copying resource from ") + source + QStringLiteral(" to ") + destination; });
    performSubOperation(copy, qint64(1));
    // rename swaps the new file in over the destination in one step, so readers see either the old
    // file or the new one.
    if (replace &&
        std::rename(QFile::encodeName(target).constData(), QFile::encodeName(destination).constData()) != 0) {
      // The error is built from errno before remove runs, because remove can change errno. The
      // temporary file is then deleted so it does not linger beside the destination.
      const RLError error = RLError::errnoError(-1, destination);
      std::remove(QFile::encodeName(target).constData());
      throw RLErrorException(error);
    }
    resultURL = *m_destinationURL;
  }
  auto result = std::make_shared<KLAssetResourceData>(resultURL, m_assetResourceType, m_filename, std::nullopt, false,
                                                      std::nullopt, std::nullopt);
  setAssetResourceData(result);
  if (const auto log = logger())
    log->logDebug([&] { return QStringLiteral("Returning local file for asset resource ") + source; });
  return result;
}

KLImageThumbnailOperation::KLImageThumbnailOperation(KLLoadableMediaContent::Image image)
    : KLLoadMediaOperation("KLImageThumbnailOperation"), m_image(std::move(image))
{}

// Returns the same image on every run.
KLLoadableMediaContent KLImageThumbnailOperation::perform()
{
  return KLLoadableMediaContent::image(m_image);
}

KLAssetResourceLoadMediaOperation::KLAssetResourceLoadMediaOperation(std::shared_ptr<KLAssetResource> assetResource)
    : KLLoadMediaOperation("KLAssetResourceLoadMediaOperation"), m_assetResource(std::move(assetResource))
{}

KLLoadableMediaContent KLAssetResourceLoadMediaOperation::perform()
{
  // The description is read up front for the error messages below.
  const QString description = m_assetResource->description();
  const KLAssetResourceDataProviderPtr provider =
      m_assetResource->resourceDataOperation(std::nullopt, std::nullopt, true, true);
  if (!provider)
    throw RLErrorException(RLError::errorWithDescription(
        kl_media::libraryText(QStringLiteral("No asset resource data returned for "), QString()) + description));
  // The provider's operation runs first, and its data is requested only afterwards; a run that
  // delivers nothing is reported as an error.
  provider->operation().runOperation();
  const std::shared_ptr<KLAssetResourceData> data = provider->assetResourceData();
  if (!data)
    throw RLErrorException(RLError::errorWithDescription(
        kl_media::libraryText(QStringLiteral("No asset resource data returned for "), QString()) + description));
  // Reading the bytes can fail, and valueOrThrow raises that error.
  const QByteArray bytes = data->readData().valueOrThrow();
  // Decoding is bounded by kl_media::maxDecodedSize(). A failed decode is reported with the
  // resource's description rather than the decoder's own error.
  RLResult<QImage> image = PHDecodeImageData(bytes, kl_media::maxDecodedSize());
  if (!image)
    throw RLErrorException(RLError::errorWithDescription(
        kl_media::libraryText(QStringLiteral("Could not create image from asset resource data for "), QString()) +
        description));
  // The image moves into a shared const pointer, so whoever receives the content shares one image.
  return KLLoadableMediaContent::image(std::make_shared<const QImage>(std::move(*image)));
}

KLNoSizeOperation::KLNoSizeOperation() : KLAsyncOperation("KLNoSizeOperation")
{}

} // namespace velmora
