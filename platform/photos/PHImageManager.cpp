// Pictures, live photos and videos of assets, delivered on framework threads.
#include "platform/photos/PHImageManager.h"

#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "platform/photos/ImageDecoder_p.h"
#include "platform/photos/PhotosCore_p.h"

#include <QFileInfo>

#include <atomic>

namespace velmora {

using namespace photos_detail;

namespace {

// One request in flight: cancelled or finished, under its lock, so that exactly one last delivery happens.
struct Request
{
  // The two ways a request ends. isOver() is true after either one, so finish() and
  // cancelImageRequest() test a single condition and whichever sets its flag first wins.
  struct Progress
  {
    bool cancelled = false;
    bool finished = false;
    bool isOver() const { return cancelled || finished; }
  };
  // Guarded by a lock. finish() and cancelImageRequest() each check and set a flag inside one
  // write, so two threads can never both conclude they delivered the last result.
  RLSynchronized<Progress> progress;
  // Set before the work is queued and moved out only by cancelImageRequest() once it has set
  // `cancelled`. It holds its own copy of the result handler, because the queued work moves the
  // caller's handler into its lambda.
  std::function<void()> deliverCancellation; // the one delivery a cancelled request ends with
};

// Request IDs start at 1. The atomic increment lets requests be made from any thread.
std::atomic<PHImageRequestID> g_nextRequest{1};

// Requests still in flight, keyed by ID. finish() or cancelImageRequest() removes an entry as the
// request ends, so a later cancel of that ID finds nothing and does nothing.
RLSynchronized<QHash<PHImageRequestID, std::shared_ptr<Request>>> &requests()
{
  static RLSynchronized<QHash<PHImageRequestID, std::shared_ptr<Request>>> table;
  return table;
}

// The request is in the table before its ID is returned, so a cancel made right after a request
// call can find it. If the counter lands on PHInvalidImageRequestID, that value is skipped once.
std::pair<PHImageRequestID, std::shared_ptr<Request>> newRequest()
{
  PHImageRequestID id = g_nextRequest++;
  if (id == PHInvalidImageRequestID)
    id = g_nextRequest++;
  auto request = std::make_shared<Request>();
  requests().write([&](auto &table) { table.insert(id, request); });
  return {id, request};
}

// Every info map carries the request ID; `entries` are added to it.
QVariantMap info(PHImageRequestID id, std::initializer_list<std::pair<QString, QVariant>> entries = {})
{
  QVariantMap map{{PHImageResultRequestIDKey, id}};
  for (const auto &[key, value] : entries)
    map.insert(key, value);
  return map;
}

QVariantMap errorInfo(PHImageRequestID id, const RLError &error)
{
  return info(id, {{PHImageErrorKey, QVariant::fromValue(error)}});
}

// Delivers the last result of a request once: nothing after the request was cancelled (the cancellation has its
// own delivery) or finished.
template <class Deliver>
bool finish(PHImageRequestID id, Request &request, Deliver deliver)
{
  // Check and set happen under one lock. If a cancel or an earlier finish got there first, `first`
  // is false, and the delivery and the table removal are both skipped.
  const bool first = request.progress.write([](Request::Progress &progress) {
    if (progress.isOver())
      return false;
    progress.finished = true;
    return true;
  });
  if (!first)
    return false;
  // The handler runs only after the lock is released and the entry is gone.
  requests().write([&](auto &table) { table.remove(id); });
  deliver();
  return true;
}

// A delivery before the last one (a degraded picture): none once the request is over.
template <class Deliver>
void deliverEarly(Request &request, Deliver deliver)
{
  // Only reads the state and marks nothing, so the request stays open for its final delivery.
  if (request.progress.readLocked()->isOver())
    return;
  deliver();
}

// A cancelled request stops before its next piece of work: nobody waits for it.
bool isOver(Request &request)
{
  // Work that finds its request over just returns without delivering, since the cancellation path
  // already queued the handler's one last call.
  return request.progress.readLocked()->isOver();
}

// Empty when the asset has no library core, or when its stored thumbnail path is empty or not a
// file.
QString thumbnailOf(const PHAsset &asset)
{
  const auto &core = Access::core(asset);
  if (!core)
    return {};
  const QString path = photolibrary::bundlepaths::thumbnailPath(core->path(), Access::fields(asset).record.uuid);
  return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

// The file an image request decodes: the edited picture for the current version, else the original.
QString sourceOf(const PHAsset &asset, PHImageRequestOptionsVersion version)
{
  // For the current version of an edited asset, the full-size render is preferred if its file
  // exists. Otherwise the main file is used, and an empty string means neither exists.
  if (version == PHImageRequestOptionsVersion::Current && asset.hasAdjustments()) {
    const QString render = asset.fileURLForFullsizeRenderImage();
    if (!render.isEmpty() && QFileInfo(render).isFile())
      return render;
  }
  return asset.mainFileExists() ? asset.mainFileURL() : QString();
}

// The library's own renderings of a picture, best first, for when its original cannot be decoded (absent, like a
// referenced file on another disk or a large original left out of a copy, or in a format without a decoder): the
// full-size rendering, the large preview, the thumbnail. They show the current version (an edit's crop included),
// so an edited asset's unadjusted or original picture has none.
QStringList derivativesOf(const PHAsset &asset, PHImageRequestOptionsVersion version)
{
  // No core means no library to look in. An edited asset asked for a version other than Current
  // gets no renderings at all.
  const auto &core = Access::core(asset);
  if (!core || (version != PHImageRequestOptionsVersion::Current && asset.hasAdjustments()))
    return {};
  const QString library = core->path();
  const QString uuid = Access::fields(asset).record.uuid;
  using photolibrary::bundlepaths::derivativePath;
  const QStringList candidates{derivativePath(library, uuid, QStringLiteral("_1_100_o"), QStringLiteral("jpeg")),
                               derivativePath(library, uuid, QStringLiteral("_1_105_c"), QStringLiteral("jpeg")),
                               derivativePath(library, uuid, QStringLiteral("_1_105_c"), QStringLiteral("heic")),
                               photolibrary::bundlepaths::thumbnailPath(library, uuid)};
  // Keeps only candidates that exist as files, in the order listed, so callers try the best first.
  QStringList found;
  for (const QString &path : candidates)
    if (!path.isEmpty() && QFileInfo(path).isFile())
      found << path;
  return found;
}

// Rounds up to whole pixels: 100.2 x 50 becomes 101 x 50. A non-positive width or height gives an
// empty QSize.
QSize pixelSize(QSizeF target)
{
  if (target.width() <= 0 || target.height() <= 0)
    return {};
  return QSize(int(std::ceil(target.width())), int(std::ceil(target.height())));
}

// A cancellation reports both the cancelled flag and a user-cancelled error.
QVariantMap cancelledInfo(PHImageRequestID id)
{
  return info(id, {{PHImageCancelledKey, true},
                   {PHImageErrorKey, QVariant::fromValue(photosError(PHPhotosErrorUserCancelled,
                                                                     QStringLiteral("The request was cancelled")))}});
}

} // namespace

PHImageManager &PHImageManager::defaultManager()
{
  // One manager for the process, made on first use.
  static PHImageManager manager;
  return manager;
}

PHImageRequestID
PHImageManager::requestImageForAsset(const std::shared_ptr<const PHAsset> &asset, QSizeF targetSize,
                                     PHImageContentMode contentMode, const PHImageRequestOptions &options,
                                     std::function<void(const QImage &result, const QVariantMap &info)> resultHandler)
{
  auto [id, request] = newRequest();
  // The handler is copied here before the lambda below moves it, so the copy is still valid.
  request->deliverCancellation = [id, resultHandler]() { resultHandler(QImage(), cancelledInfo(id)); };
  RLDispatchQueue::globalQueue()->async([id, request, asset, targetSize, contentMode, options,
                                         handler = std::move(resultHandler)]() {
    // Cancelled before the work began: nothing more happens here.
    if (isOver(*request))
      return;
    const bool fill = contentMode == PHImageContentMode::AspectFill;
    const QSize target = pixelSize(targetSize);
    // Errors go through finish(), so a request that was cancelled or has already finished reports
    // no error.
    auto fail = [&](const RLError &error) { finish(id, *request, [&] { handler(QImage(), errorInfo(id, error)); }); };
    if (!asset) {
      fail(photosError(PHPhotosErrorInvalidResource, QStringLiteral("No asset was given")));
      return;
    }
    const QString thumbnail = thumbnailOf(*asset);
    const bool video = asset->mediaType() == PHAssetMediaTypeVideo;
    // A quick picture first: the library's stored thumbnail, when the request allows a degraded one.
    if (!thumbnail.isEmpty() && options.deliveryMode != PHImageRequestOptionsDeliveryMode::HighQualityFormat &&
        options.resizeMode != PHImageRequestOptionsResizeMode::Exact) {
      // A thumbnail that fails to decode is skipped silently, and the request goes on to the full
      // picture.
      if (auto quick = decodeImageFile(thumbnail, target, fill)) {
        // Fast delivery, or a video (whose picture is its thumbnail), ends with it.
        if (options.deliveryMode == PHImageRequestOptionsDeliveryMode::FastFormat || video) {
          finish(id, *request, [&] { handler(*quick, info(id, {{PHImageResultIsDegradedKey, false}})); });
          return;
        }
        // Opportunistic delivery gives the thumbnail marked degraded, then carries on to the full
        // picture.
        deliverEarly(*request, [&] { handler(*quick, info(id, {{PHImageResultIsDegradedKey, true}})); });
      }
    }
    // A video reaches this point when the quick path was skipped (HighQualityFormat or Exact
    // resize) or its decode failed. The thumbnail is then tried again as the final picture.
    if (video) {
      if (!thumbnail.isEmpty()) {
        if (auto still = decodeImageFile(thumbnail, target, fill)) {
          finish(id, *request, [&] { handler(*still, info(id, {{PHImageResultIsDegradedKey, false}})); });
          return;
        }
      }
      fail(photosError(PHPhotosErrorRequestNotSupportedForAsset,
                       QStringLiteral("The video %1 has no picture in the library").arg(asset->localIdentifier())));
      return;
    }
    const QString source = sourceOf(*asset, options.version);
    // Looking up the source checks the file system, so a cancel made meanwhile is honoured before
    // decoding.
    if (isOver(*request))
      return;
    const RLError missing =
        photosError(PHPhotosErrorMissingResource,
                    QStringLiteral("The original of %1 is not in the library").arg(asset->localIdentifier()));
    // An empty source becomes the missing-resource error without any decoding.
    RLResult<QImage> picture =
        source.isEmpty() ? RLResult<QImage>(RLFailure(missing)) : decodeImageFile(source, target, fill);
    // Without a decodable original the library's renderings serve, as they would for an original kept elsewhere.
    if (!picture) {
      // Renderings are tried best first and the first one that decodes is used. Cancellation is
      // checked before each decode.
      for (const QString &derivative : derivativesOf(*asset, options.version)) {
        if (isOver(*request))
          return;
        if (auto rendering = decodeImageFile(derivative, target, fill)) {
          picture = std::move(rendering);
          break;
        }
      }
    }
    // `picture` is replaced only on success, so the error reported is the original's: the missing
    // error, or its decode failure.
    if (!picture) {
      fail(picture.error());
      return;
    }
    // Called once, with 1.0, just before the final delivery. Anything it writes to `stop` is
    // ignored.
    if (options.progressHandler) {
      bool stop = false;
      options.progressHandler(1.0, RLError(), &stop, info(id));
    }
    finish(id, *request, [&] { handler(*picture, info(id, {{PHImageResultIsDegradedKey, false}})); });
  });
  // Returned at once, before any delivery. Every handler call happens on the global queue.
  return id;
}

PHImageRequestID PHImageManager::requestLivePhotoForAsset(
    const std::shared_ptr<const PHAsset> &asset, QSizeF targetSize, PHImageContentMode,
    const PHLivePhotoRequestOptions &,
    std::function<void(const std::optional<PHLivePhoto> &livePhoto, const QVariantMap &info)> resultHandler)
{
  auto [id, request] = newRequest();
  request->deliverCancellation = [id, resultHandler]() { resultHandler(std::nullopt, cancelledInfo(id)); };
  RLDispatchQueue::globalQueue()->async([id, request, asset, targetSize, handler = std::move(resultHandler)]() {
    // This work never checks for a cancel before starting; finish() still stops it from delivering
    // after one.
    if (!asset || !(asset->mediaSubtypes() & PHAssetMediaSubtypePhotoLive)) {
      finish(id, *request, [&] {
        handler(std::nullopt, errorInfo(id, photosError(PHPhotosErrorRequestNotSupportedForAsset,
                                                        QStringLiteral("The asset is not a live photo"))));
      });
      return;
    }
    // The picture is the current version, and sourceOf() has already checked that its file exists.
    // The video complement must also exist as a file.
    const QString photo = sourceOf(*asset, PHImageRequestOptionsVersion::Current);
    const QString video = asset->fileURLForVideoComplementFile();
    if (photo.isEmpty() || video.isEmpty() || !QFileInfo(video).isFile()) {
      finish(id, *request, [&] {
        handler(std::nullopt,
                errorInfo(id, photosError(PHPhotosErrorMissingResource,
                                          QStringLiteral("A file of the live photo is not in the library"))));
      });
      return;
    }
    // A target with a positive width is used as given. Otherwise the asset's own pixel size is
    // used.
    const QSizeF size =
        targetSize.isValid() && targetSize.width() > 0 ? targetSize : QSizeF(asset->pixelWidth(), asset->pixelHeight());
    finish(id, *request, [&] {
      handler(PHLivePhoto{photo, video, size}, info(id, {{PHLivePhotoInfoIsDegradedKey, false}}));
    });
  });
  return id;
}

PHImageRequestID PHLivePhoto::requestLivePhotoWithResourceFileURLs(
    const QStringList &fileURLs, const QImage &, QSizeF targetSize, PHImageContentMode,
    std::function<void(const std::optional<PHLivePhoto> &livePhoto, const QVariantMap &info)> resultHandler)
{
  auto [id, request] = newRequest();
  request->deliverCancellation = [id, resultHandler]() { resultHandler(std::nullopt, cancelledInfo(id)); };
  RLDispatchQueue::globalQueue()->async([id, request, fileURLs, targetSize, handler = std::move(resultHandler)]() {
    QString photo, video;
    // Files are sorted by suffix, ignoring case: mov and mp4 count as video, anything else as
    // picture, and the last of each kind wins. For example, {"a.HEIC", "a.MOV"} gives photo a.HEIC
    // and video a.MOV.
    for (const QString &url : fileURLs) {
      const QString extension = QFileInfo(url).suffix().toLower();
      (extension == QLatin1String("mov") || extension == QLatin1String("mp4") ? video : photo) = url;
    }
    const bool complete =
        !photo.isEmpty() && !video.isEmpty() && QFileInfo(photo).isFile() && QFileInfo(video).isFile();
    finish(id, *request, [&] {
      if (complete)
        handler(PHLivePhoto{photo, video, targetSize}, info(id, {{PHLivePhotoInfoIsDegradedKey, false}}));
      else
        handler(std::nullopt,
                errorInfo(id, photosError(PHPhotosErrorMissingResource,
                                          QStringLiteral("A live photo needs a picture and a video file"))));
    });
  });
  return id;
}

namespace {

// The file a player or an export of a video starts from.
RLResult<QString> videoFileOf(const std::shared_ptr<const PHAsset> &asset)
{
  // A null asset and a non-video asset are refused in the same way.
  if (!asset || asset->mediaType() != PHAssetMediaTypeVideo)
    return RLFailure(photosError(PHPhotosErrorRequestNotSupportedForAsset, QStringLiteral("The asset is not a video")));
  // An edited video plays and exports its render when that file exists. Otherwise it falls back to
  // the main file.
  if (asset->hasAdjustments()) {
    const QString render = asset->fileURLForFullsizeRenderImage();
    if (!render.isEmpty() && QFileInfo(render).isFile())
      return render;
  }
  if (!asset->mainFileExists())
    return RLFailure(photosError(PHPhotosErrorMissingResource,
                                 QStringLiteral("The video %1 is not in the library").arg(asset->localIdentifier())));
  return asset->mainFileURL();
}

} // namespace

PHImageRequestID PHImageManager::requestPlayerItemForVideo(
    const std::shared_ptr<const PHAsset> &asset, const PHVideoRequestOptions &,
    std::function<void(const std::optional<AVPlayerItem> &playerItem, const QVariantMap &info)> resultHandler)
{
  auto [id, request] = newRequest();
  request->deliverCancellation = [id, resultHandler]() { resultHandler(std::nullopt, cancelledInfo(id)); };
  RLDispatchQueue::globalQueue()->async([id, request, asset, handler = std::move(resultHandler)]() {
    const auto file = videoFileOf(asset);
    finish(id, *request, [&] {
      if (file)
        handler(AVPlayerItem{*file, asset->duration()}, info(id));
      else
        handler(std::nullopt, errorInfo(id, file.error()));
    });
  });
  return id;
}

PHImageRequestID PHImageManager::requestExportSessionForVideo(
    const std::shared_ptr<const PHAsset> &asset, const PHVideoRequestOptions &, const QString &exportPreset,
    std::function<void(const std::optional<AVAssetExportSession> &session, const QVariantMap &info)> resultHandler)
{
  auto [id, request] = newRequest();
  request->deliverCancellation = [id, resultHandler]() { resultHandler(std::nullopt, cancelledInfo(id)); };
  RLDispatchQueue::globalQueue()->async([id, request, asset, exportPreset, handler = std::move(resultHandler)]() {
    const auto file = videoFileOf(asset);
    finish(id, *request, [&] {
      if (file)
        handler(AVAssetExportSession{*file, exportPreset}, info(id));
      else
        handler(std::nullopt, errorInfo(id, file.error()));
    });
  });
  return id;
}

void PHImageManager::cancelImageRequest(PHImageRequestID requestID)
{
  // A missing entry means the request already finished, was already cancelled or never existed,
  // and nothing is done.
  const auto request = requests().read([&](const auto &table) { return table.value(requestID); });
  if (!request)
    return;
  // Same check-and-set as finish(): if finish() has already won, the cancel is a no-op, so no
  // handler is told twice.
  const bool first = request->progress.write([](Request::Progress &progress) {
    if (progress.isOver())
      return false;
    progress.cancelled = true;
    return true;
  });
  if (!first)
    return;
  // The cancellation handler is queued rather than run here, so cancelImageRequest() never calls
  // the handler on the caller's thread.
  requests().write([&](auto &table) { table.remove(requestID); });
  // The request's handler is told, on a framework thread, that it ends here.
  RLDispatchQueue::globalQueue()->async([deliver = std::move(request->deliverCancellation)]() {
    if (deliver)
      deliver();
  });
}

} // namespace velmora
