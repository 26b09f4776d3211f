/*
 * Turns the photo framework's callback-based requests into load operations that block until they
 * have a result. Each request subclass starts one framework request in startMediaRequest. Every
 * callback goes through handleMediaRequest, which reads the information map with the
 * KLPhotoKitInfo helpers, stores degraded media as degraded content and hands the first final
 * outcome to resume. requestMedia waits on that shared outcome under a deadline, and cancel can
 * end the wait from any thread. The video operation runs a still-image request and a player-item
 * request side by side and returns the player's item.
 */
#include "librarystore/media/KLPhotoKitMediaRequests.h"

#include "librarystore/media/KLMediaSupport_p.h"

#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/dispatch/RLTask.h"
#include "foundation/operations/RLDeadline.h"

#include <QImage>

namespace velmora {

namespace KLPhotoKitInfo {

RLError error(const QVariantMap &info)
{
  const QVariant value = info.value(PHImageErrorKey);
  // A value that cannot be read as an error gives a default-constructed error.
  return value.canConvert<RLError>() ? value.value<RLError>() : RLError();
}

bool isCancelled(const QVariantMap &info)
{
  const QVariant value = info.value(PHImageCancelledKey);
  // Only a bool true counts; an integer 1 under this key reads as not cancelled.
  return value.typeId() == QMetaType::Bool && value.toBool();
}

bool isDegraded(const QVariantMap &info)
{
  // The first key that holds a bool decides, even when it is false. An image key of false wins
  // over a live-photo key of true.
  for (const QString &key : {PHImageResultIsDegradedKey, PHLivePhotoInfoIsDegradedKey}) {
    const QVariant value = info.value(key);
    if (value.typeId() == QMetaType::Bool)
      return value.toBool();
  }
  return false;
}

bool isInCloud(const QVariantMap &info)
{
  const QVariant value = info.value(PHImageResultIsInCloudKey);
  return value.typeId() == QMetaType::Bool && value.toBool();
}

PHImageRequestID requestID(const QVariantMap &info)
{
  const QVariant value = info.value(PHImageResultRequestIDKey);
  // Only an int is read; any other type gives 0.
  return value.typeId() == QMetaType::Int ? value.toInt() : 0;
}

QVariantMap withError(const RLError &error)
{
  // Builds a map holding only the error key, which handleMediaRequest reads as a failed delivery.
  return QVariantMap{{PHImageErrorKey, QVariant::fromValue(error)}};
}

} // namespace KLPhotoKitInfo

KLPhotoKitMediaRequestOperation::KLPhotoKitMediaRequestOperation(double timeout, bool isNetworkAccessAllowed,
                                                                 RLTimingName timingName)
    : KLLoadMediaOperation(timingName), m_timeout(timeout), m_isNetworkAccessAllowed(isNetworkAccessAllowed)
{}

KLPhotoKitMediaRequestOperation::~KLPhotoKitMediaRequestOperation() = default;

bool KLPhotoKitMediaRequestOperation::resume(RLResult<std::optional<KLLoadableMediaContent>> outcome)
{
  // The check and the store happen under the lock. Of racing callers, such as a delivery and
  // cancel, exactly one outcome is kept and the others get false.
  return m_outcome.write([&](std::optional<RLResult<std::optional<KLLoadableMediaContent>>> &current) {
    if (current)
      return false;
    current = std::move(outcome);
    m_resumed.notify_all();
    return true;
  });
}

void KLPhotoKitMediaRequestOperation::handleMediaRequest(const std::optional<KLLoadableMediaContent> &media,
                                                         const QVariantMap &info)
{
  // The order matters: an error beats a cancel flag, and both beat any media in the same delivery.
  if (const RLError error = KLPhotoKitInfo::error(info)) {
    resume(RLFailure(error));
    return;
  }
  if (KLPhotoKitInfo::isCancelled(info)) {
    resume(RLFailure(RLError::userCancelledError()));
    return;
  }
  const bool degraded = KLPhotoKitInfo::isDegraded(info);
  if (!media) {
    // A final delivery with nothing in it (a photo only in the cloud while the network may not be used) will not
    // be followed by another: waiting for the deadline would only delay the same failure.
    if (!degraded)
      resume(std::optional<KLLoadableMediaContent>());
    return;
  }
  // A degraded delivery leaves the wait running, so a final delivery can still follow it.
  if (degraded) {
    setDegradedContent(media);
    return;
  }
  resume(media);
}

void KLPhotoKitMediaRequestOperation::progressHandler(double fraction)
{
  const auto node = progress();
  // perform sets the total to 100000, so a fraction of 0.25 gives 25000 completed units. With no
  // progress node, nothing is recorded.
  if (node)
    node->setCompletedUnitCount(qint64(double(node->totalUnitCount()) * fraction));
}

void KLPhotoKitMediaRequestOperation::cancelMediaRequest(PHImageRequestID requestID)
{
  PHImageManager::defaultManager().cancelImageRequest(requestID);
}

void KLPhotoKitMediaRequestOperation::cancelFrameworkRequest()
{
  // Before the request has started, the identifier is still invalid and nothing is cancelled here.
  const PHImageRequestID id = m_requestID.load();
  if (id != PHInvalidImageRequestID)
    cancelMediaRequest(id);
}

void KLPhotoKitMediaRequestOperation::cancel()
{
  // The flag is set before the identifier is read. requestMedia does the opposite: it stores the
  // identifier, then reads the flag. So a cancel that races the start reaches the framework
  // request from at least one side.
  KLLoadMediaOperation::cancel();
  m_cancelRequested = true;
  cancelFrameworkRequest();
  // The framework answers a cancel with a cancelled delivery; a request that never started has nobody to answer.
  resume(RLFailure(RLError::userCancelledError()));
}

std::optional<KLLoadableMediaContent> KLPhotoKitMediaRequestOperation::requestMedia()
{
  // The callback holds a weak pointer, so a delivery that arrives after the operation is destroyed
  // is ignored.
  std::weak_ptr<RLOperation> weakSelf = sharedFromThis();
  const PHImageRequestID id =
      startMediaRequest([weakSelf](const std::optional<KLLoadableMediaContent> &media, const QVariantMap &info) {
        if (const auto self = std::dynamic_pointer_cast<KLPhotoKitMediaRequestOperation>(weakSelf.lock()))
          self->handleMediaRequest(media, info);
      });
  m_requestID = id;
  // A cancel that came while the request was starting found no identifier to cancel.
  if (m_cancelRequested)
    cancelFrameworkRequest();
  // The wait ends when any outcome is stored or when m_deadline passes (10 s by default). On
  // timeout the framework request is cancelled and the deadline error is thrown.
  if (!m_outcome.waitUntil(m_resumed, std::chrono::steady_clock::now() + m_deadline,
                           [](const auto &outcome) { return outcome.has_value(); })) {
    cancelFrameworkRequest();
    throw RLErrorException(RLDeadlineExceededError());
  }
  // The outcome is moved out. A failure is thrown; a success may still hold no media.
  return m_outcome.write([](auto &outcome) { return std::move(*outcome); }).valueOrThrow();
}

KLLoadableMediaContent KLPhotoKitMediaRequestOperation::perform()
{
  if (const auto node = progress())
    node->setTotalUnitCount(100000);
  checkForCancellationAsync();
  std::optional<KLLoadableMediaContent> media = requestMedia();
  // An empty final delivery ends here as an error, for example a cloud-only photo without network
  // access.
  if (!media)
    throw RLErrorException(RLError::errorWithDescription(
        kl_media::libraryText(QStringLiteral("No media returned from request"), QString())));
  return *media;
}

namespace {

std::optional<KLLoadableMediaContent> imageContent(const QImage &image)
{
  // A null image counts as no media, which handleMediaRequest treats as an empty delivery.
  if (image.isNull())
    return std::nullopt;
  return KLLoadableMediaContent::image(std::make_shared<const QImage>(image));
}

} // namespace

KLPhotoKitImageRequestOperation::KLPhotoKitImageRequestOperation(std::shared_ptr<const PHAsset> asset,
                                                                 KLThumbnailSize preferredThumbnailSize,
                                                                 PHImageRequestOptionsVersion version,
                                                                 PHImageRequestOptionsResizeMode resizeMode,
                                                                 bool isNetworkAccessAllowed, double timeout)
    : KLPhotoKitMediaRequestOperation(timeout, isNetworkAccessAllowed, "KLPhotoKitImageRequestOperation"),
      m_asset(std::move(asset)), m_preferredThumbnailSize(preferredThumbnailSize), m_imageVersion(version),
      m_resizeMode(resizeMode)
{}

PHImageRequestOptions KLPhotoKitImageRequestOperation::imageRequestOptions()
{
  PHImageRequestOptions options;
  options.resizeMode = m_resizeMode;
  // Exact resizing gets only the high-quality delivery. Other modes use opportunistic delivery,
  // which may send a degraded image first.
  options.deliveryMode = m_resizeMode == PHImageRequestOptionsResizeMode::Exact
                             ? PHImageRequestOptionsDeliveryMode::HighQualityFormat
                             : PHImageRequestOptionsDeliveryMode::Opportunistic;
  options.version = m_imageVersion;
  options.networkAccessAllowed = isNetworkAccessAllowed();
  std::weak_ptr<RLOperation> weakSelf = sharedFromThis();
  // Progress callbacks hold a weak pointer and forward only the fraction.
  options.progressHandler = [weakSelf](double fraction, const RLError &, bool *, const QVariantMap &) {
    if (const auto self = std::dynamic_pointer_cast<KLPhotoKitMediaRequestOperation>(weakSelf.lock()))
      self->progressHandler(fraction);
  };
  options.includeHDRGainMap = true;
  options.preferHDR = true;
  return options;
}

QSizeF KLPhotoKitImageRequestOperation::targetSize() const
{
  // A pixel side of 512 gives a 512 by 512 target. The aspect-fit mode in startMediaRequest keeps
  // the image's proportions inside that square.
  const double side = KLThumbnailSizePixelSize(m_preferredThumbnailSize);
  return QSizeF(side, side);
}

PHImageRequestID KLPhotoKitImageRequestOperation::startMediaRequest(Delivery delivery)
{
  return PHImageManager::defaultManager().requestImageForAsset(
      m_asset, targetSize(), PHImageContentMode::AspectFit, imageRequestOptions(),
      [delivery](const QImage &image, const QVariantMap &info) { delivery(imageContent(image), info); });
}

// Live-photo requests always allow network access and pass a timeout of 0, whichever constructor
// is used.
KLPhotoKitLivePhotoRequestOperation::KLPhotoKitLivePhotoRequestOperation(std::shared_ptr<const PHAsset> asset)
    : KLPhotoKitMediaRequestOperation(0.0, true, "KLPhotoKitLivePhotoRequestOperation"), m_asset(std::move(asset))
{}

KLPhotoKitLivePhotoRequestOperation::KLPhotoKitLivePhotoRequestOperation(QStringList urls)
    : KLPhotoKitMediaRequestOperation(0.0, true, "KLPhotoKitLivePhotoRequestOperation"), m_urls(std::move(urls))
{}

PHImageRequestID KLPhotoKitLivePhotoRequestOperation::startMediaRequest(Delivery delivery)
{
  const auto handler = [delivery](const std::optional<PHLivePhoto> &livePhoto, const QVariantMap &info) {
    delivery(livePhoto ? std::optional<KLLoadableMediaContent>(
                             KLLoadableMediaContent::livePhoto(std::make_shared<const PHLivePhoto>(*livePhoto)))
                       : std::nullopt,
             info);
  };
  // An asset-backed request asks for the asset's full pixel size and reports download progress.
  if (m_asset) {
    PHLivePhotoRequestOptions options;
    options.networkAccessAllowed = isNetworkAccessAllowed();
    std::weak_ptr<RLOperation> weakSelf = sharedFromThis();
    options.progressHandler = [weakSelf](double fraction, const RLError &, bool *, const QVariantMap &) {
      if (const auto self = std::dynamic_pointer_cast<KLPhotoKitMediaRequestOperation>(weakSelf.lock()))
        self->progressHandler(fraction);
    };
    return PHImageManager::defaultManager().requestLivePhotoForAsset(
        m_asset, QSizeF(double(m_asset->pixelWidth()), double(m_asset->pixelHeight())), PHImageContentMode::AspectFit,
        options, handler);
  }
  // File-backed live photos pass an empty placeholder image and a zero target size. Their
  // identifier comes from the live-photo class, not from the image manager.
  return PHLivePhoto::requestLivePhotoWithResourceFileURLs(m_urls, QImage(), QSizeF(0, 0),
                                                           PHImageContentMode::AspectFit, handler);
}

void KLPhotoKitLivePhotoRequestOperation::cancelMediaRequest(PHImageRequestID requestID)
{
  // The identifier of a live photo made from files is the live-photo class's own, unknown to the image manager;
  // the cancel of the base ends the wait.
  if (m_asset)
    KLPhotoKitMediaRequestOperation::cancelMediaRequest(requestID);
}

// Player requests always allow network access and pass a timeout of 0.
KLPhotoKitVideoPlayerRequestOperation::PlayerRequestOperation::PlayerRequestOperation(
    std::shared_ptr<const PHAsset> asset)
    : KLPhotoKitMediaRequestOperation(0.0, true, "KLPhotoKitVideoPlayerRequestOperation.PlayerRequestOperation"),
      m_asset(std::move(asset))
{}

PHImageRequestID KLPhotoKitVideoPlayerRequestOperation::PlayerRequestOperation::startMediaRequest(Delivery delivery)
{
  PHVideoRequestOptions options;
  options.networkAccessAllowed = isNetworkAccessAllowed();
  std::weak_ptr<RLOperation> weakSelf = sharedFromThis();
  options.progressHandler = [weakSelf](double fraction, const RLError &, bool *, const QVariantMap &) {
    if (const auto self = std::dynamic_pointer_cast<KLPhotoKitMediaRequestOperation>(weakSelf.lock()))
      self->progressHandler(fraction);
  };
  return PHImageManager::defaultManager().requestPlayerItemForVideo(
      m_asset, options, [delivery](const std::optional<AVPlayerItem> &item, const QVariantMap &info) {
        delivery(item ? std::optional<KLLoadableMediaContent>(
                            KLLoadableMediaContent::video(std::make_shared<const AVPlayerItem>(*item)))
                      : std::nullopt,
                 info);
      });
}

KLPhotoKitVideoPlayerRequestOperation::KLPhotoKitVideoPlayerRequestOperation(std::shared_ptr<const PHAsset> asset)
    : KLLoadMediaOperation("KLPhotoKitVideoPlayerRequestOperation"), m_asset(std::move(asset))
{
  // Both factories read m_asset when perform calls them, not when they are built. The still image
  // is a large, fast-resized thumbnail of the current version, with network access allowed.
  m_stillImage = [this]() -> std::shared_ptr<KLLoadMediaOperation> {
    return std::make_shared<KLPhotoKitImageRequestOperation>(m_asset, KLThumbnailSize::large,
                                                             PHImageRequestOptionsVersion::Current,
                                                             PHImageRequestOptionsResizeMode::Fast, true, 0.0);
  };
  m_player = [this]() -> std::shared_ptr<KLLoadMediaOperation> {
    return std::make_shared<PlayerRequestOperation>(m_asset);
  };
}

void KLPhotoKitVideoPlayerRequestOperation::setRequestFactories(RequestFactory stillImage, RequestFactory player)
{
  m_stillImage = std::move(stillImage);
  m_player = std::move(player);
}

KLLoadableMediaContent KLPhotoKitVideoPlayerRequestOperation::perform()
{
  checkForCancellationAsync();
  const std::shared_ptr<KLLoadMediaOperation> stillImage = m_stillImage();
  const std::shared_ptr<KLLoadMediaOperation> player = m_player();
  // The player's progress node becomes this operation's own, so the still image's progress does
  // not count here.
  if (player->progress())
    setProgress(player->progress());

  struct Finished
  {
    bool isStillImage;
    RLResult<KLLoadableMediaContent> result;
  };
  // Each child reports its outcome instead of throwing, so that a failed still image does not end the group.
  const auto run = [](const std::shared_ptr<KLLoadMediaOperation> &operation, bool isStillImage) {
    return [operation, isStillImage]() -> Finished {
      // While the enclosing task runs, its cancellation cancels this child operation. For example,
      // cancelAll below stops a still-image request that is still waiting.
      RLObservationToken handler;
      if (RLTask *task = RLTask::current())
        handler = task->addCancellationHandler([operation] { operation->cancel(); });
      try {
        operation->runOperation();
      } catch (const RLErrorException &) {
      }
      return Finished{isStillImage, operation->result()};
    };
  };
  RLTaskGroup<Finished> group;
  group.addTask(run(stillImage, true));
  group.addTask(run(player, false));
  // Still-image results never end the loop; only the player's result returns or throws.
  while (std::optional<Finished> finished = group.next()) {
    if (finished->isStillImage) {
      // Only an image is shown ahead of the video; a failed or late still image leaves the player to decide.
      if (finished->result && finished->result->isImage())
        setDegradedContent(*finished->result);
      continue;
    }
    if (!finished->result) {
      // Every player outcome cancels the group first, so a still image that is still running is
      // stopped.
      group.cancelAll();
      throw RLErrorException(finished->result.error());
    }
    if (finished->result->isLivePhoto()) {
      group.cancelAll();
      throw RLErrorException(RLError::errorWithDescription(kl_media::libraryText(
          QStringLiteral("Unexpected Live Photo returned trying to retrieve player item for video"), QString())));
    }
    group.cancelAll();
    return *finished->result;
  }
  // Reached only if the group runs out without yielding the player's result.
  throw RLErrorException(
      RLError::errorWithDescription(kl_media::libraryText(QStringLiteral("No player returned for video"), QString())));
}

} // namespace velmora
