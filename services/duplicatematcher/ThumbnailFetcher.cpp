/*
 * Turns a URL sent by a client into a checked path, and turns one payload into a picture of
 * bounded size. A file is decoded right here, while a library asset is asked of the photo image
 * manager. In the library path, the calling thread blocks until the manager's handler has put a
 * final outcome into a slot shared between the two. Both fetchers cap the decoded edge through
 * decodingEdge or ServiceMaximumEdge.
 */
#include "services/duplicatematcher/ThumbnailFetcher.h"

#include "foundation/core/RLSynchronized.h"
#include "platform/photos/PHImageDecoding.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QDebug>
#include <QDir>

#include <condition_variable>
#include <sys/stat.h>

namespace velmora {

namespace {

const QString kServiceErrorDomain = QStringLiteral("Velmora");

// Turns the requested size into a pixel edge. Zero, negative and NaN sizes, and any size above the
// maximum, give 8192, since NaN fails the `> 0` test. Otherwise the size is truncated to at least
// 1, so 300.7 gives 300 and 0.5 gives 1.
int decodingEdge(double requested)
{
  if (!(requested > 0) || requested > ServiceMaximumEdge)
    return ServiceMaximumEdge;
  return std::max(1, int(requested));
}

// An absolute path with no "." or ".." parts and no doubled separators, as the client sends it.
RLResult<QString> cleanAbsolutePath(const QUrl &url)
{
  if (!url.isValid() || !url.isLocalFile())
    return RLFailure(ServiceError(QStringLiteral("Not a file URL: ") + url.toString()));
  const QString path = url.toLocalFile();
  // cleanPath must leave the path unchanged. So "/a/./b", "/a//b" and "/a/b/" are each refused,
  // because cleaning them gives "/a/b".
  if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
    return RLFailure(ServiceError(QStringLiteral("Not an absolute, clean path: ") + path));
  return path;
}

QString infoDescription(const QVariantMap &info)
{
  // An empty info map is shown as "null" in the error text rather than as an empty dump.
  if (info.isEmpty())
    return QStringLiteral("null");
  QString text;
  QDebug(&text).nospace() << info;
  return text;
}

} // namespace

RLError ServiceError(const QString &message)
{
  return RLError::errorWithDomain(kServiceErrorDomain, -1, message);
}

RLResult<QString> ServiceCheckedFilePath(const QUrl &url)
{
  auto path = cleanAbsolutePath(url);
  if (!path)
    return path;
  // A device or a pipe could block the reader for ever; only plain files are read (a link to one is followed).
  struct stat info
  {};
  // stat follows links, so a link is judged by what it points to. A path that cannot be stat'ed
  // fails with the same message as one that is not a regular file.
  if (::stat(QFile::encodeName(*path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
    return RLFailure(ServiceError(QStringLiteral("Not a regular file: ") + *path));
  return path;
}

RLResult<QString> ServiceCheckedLibraryPath(const QUrl &url)
{
  auto path = cleanAbsolutePath(url);
  if (!path)
    return path;
  struct stat info
  {};
  if (::stat(QFile::encodeName(*path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
    return RLFailure(ServiceError(QStringLiteral("Not a library folder: ") + *path));
  return path;
}

LibraryThumbnailFetcher::LibraryThumbnailFetcher(std::shared_ptr<PHPhotoLibrary> photoLibrary, QString assetUuid,
                                                 double bitmapComparisonSize)
    : m_photoLibrary(std::move(photoLibrary)), m_assetUuid(std::move(assetUuid)),
      m_bitmapComparisonSize(bitmapComparisonSize)
{}

RLResult<QImage> LibraryThumbnailFetcher::fetchThumbnail() const
{
  const PHFetchOptions fetchOptions(m_photoLibrary);
  const auto assets = PHAsset::fetchAssetsWithLocalIdentifiers({m_assetUuid}, fetchOptions);
  const auto asset = assets.isEmpty() ? nullptr : assets.objectAtIndex(0);
  // An empty fetch result and a null first object both end here with one error naming the uuid and
  // the library.
  if (!asset)
    return RLFailure(ServiceError(QStringLiteral("Could not fetch asset uuid %1 in library %2")
                                      .arg(m_assetUuid, m_photoLibrary->photoLibraryURL())));

  PHImageRequestOptions options;
  options.resizeMode = PHImageRequestOptionsResizeMode::Exact;
  options.deliveryMode = PHImageRequestOptionsDeliveryMode::HighQualityFormat;
  options.version = PHImageRequestOptionsVersion::Current;
  options.networkAccessAllowed = true;

  struct Holder
  {
    RLSynchronized<std::optional<RLResult<QImage>>> result;
    std::condition_variable delivered;
  };
  // The handler captures the holder by shared pointer, so the slot and the condition variable stay
  // alive for as long as the handler holds them, even after this method has returned.
  auto holder = std::make_shared<Holder>();
  const double edge = decodingEdge(m_bitmapComparisonSize);
  const QString uuid = m_assetUuid;
  PHImageManager::defaultManager().requestImageForAsset(
      asset, QSizeF(edge, edge), PHImageContentMode::AspectFit, options,
      [holder, uuid](const QImage &image, const QVariantMap &info) {
        // Degraded deliveries are skipped, so only a final delivery can fill the slot.
        if (info.value(PHImageResultIsDegradedKey).toBool())
          return;
        RLResult<QImage> outcome = RLFailure(ServiceError(QStringLiteral("No result from PHImageManager")));
        const QVariant error = info.value(PHImageErrorKey);
        // A set error wins over an image delivered with it. An image counts only when no error is
        // present.
        if (error.canConvert<RLError>() && error.value<RLError>())
          outcome = RLFailure(error.value<RLError>());
        else if (!image.isNull())
          outcome = image;
        else
          outcome = RLFailure(ServiceError(
              QStringLiteral("No image and no error returned for %1: info %2").arg(uuid, infoDescription(info))));
        // Only the first final outcome is kept, so a later delivery cannot replace a result the
        // waiting thread may already be reading.
        holder->result.write([&](auto &slot) {
          if (!slot)
            slot = std::move(outcome);
        });
        holder->delivered.notify_all();
      });
  // The handler may have run already; the wait checks the slot first, so no delivery is missed.
  holder->result.wait(holder->delivered, [](const auto &slot) { return slot.has_value(); });
  return *holder->result.get();
}

FileThumbnailFetcher::FileThumbnailFetcher(QString path, double bitmapComparisonSize)
    : m_path(std::move(path)), m_bitmapComparisonSize(bitmapComparisonSize)
{}

RLResult<QImage> FileThumbnailFetcher::fetchThumbnail() const
{
  const UniformTypeTable &types = UniformTypeTable::shared();
  const std::optional<QString> type = types.identifierForFile(m_path);
  // "public.data" is what a file of no known kind is: nothing is decoded then.
  if (!type || *type == QStringLiteral("public.data") || !types.isDeclared(*type))
    return RLFailure(ServiceError(QStringLiteral("Could not determine type identifier for ") + m_path));

  // A video's first frame stands for it, whole; bounded all the same.
  const RLResult<QImage> image = types.conforms(*type, QStringLiteral("public.movie"))
                                     ? PHDecodeVideoFirstFrame(m_path, QSize(ServiceMaximumEdge, ServiceMaximumEdge))
                                     : PHDecodeImageFile(m_path, QSize(decodingEdge(m_bitmapComparisonSize),
                                                                       decodingEdge(m_bitmapComparisonSize)));
  // A failed decode and a null image both become the same error naming the path. The decoder's own
  // error is not passed on.
  if (!image || image->isNull())
    return RLFailure(ServiceError(QStringLiteral("Could not create thumbnail for ") + m_path));
  return image;
}

} // namespace velmora
