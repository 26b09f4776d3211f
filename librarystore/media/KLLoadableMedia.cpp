/*
 * Keeps what a view shows of one asset as a small state machine: unloaded or cancelled, loading
 * with its operation, loaded with content, or error. startLoading picks an operation through
 * loadOperation, stores the loading state and queues the operation. The operation's reports come
 * back through loadMediaOperationDidUpdate, which moves the state on the main thread and drops
 * reports of operations that are no longer current. setState tells the observers, and imageResult
 * turns the state into an image to draw, with drawn placeholders while nothing is ready.
 */
#include "librarystore/media/KLLoadableMedia.h"

#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/media/KLResourceDataOperations.h"
#include "librarystore/objects/KLAsset.h"

#include "foundation/dispatch/RLOperationQueue.h"
#include "foundation/runtime/RLMainThread.h"

#include <QImage>
#include <QPainter>

namespace velmora {

QString KLLoadableMediaState::description() const
{
  if (isLoading())
    return QStringLiteral("loading");
  if (isLoaded())
    return QStringLiteral("loaded");
  if (isError())
    return QStringLiteral("error");
  if (isUnloaded())
    return QStringLiteral("unloaded");
  return QStringLiteral("cancelled");
}

KLLoadableMedia::KLLoadableMedia(std::shared_ptr<RLOperationQueue> operationQueue,
                                 KLThumbnailSize preferredThumbnailSize, bool isNetworkAccessAllowed,
                                 bool loadImageOnly)
    : m_preferredThumbnailSize(preferredThumbnailSize), m_isNetworkAccessAllowed(isNetworkAccessAllowed),
      m_loadImageOnly(loadImageOnly), m_operationQueue(std::move(operationQueue))
{}

std::shared_ptr<KLLoadableMedia> KLLoadableMedia::create(const KLAsset &, std::shared_ptr<RLOperationQueue> queue,
                                                         KLThumbnailSize preferredThumbnailSize,
                                                         bool isNetworkAccessAllowed, bool loadImageOnly)
{
  // The asset argument is not used here. The object needs a shared owner because startLoading
  // calls shared_from_this.
  return std::make_shared<KLLoadableMedia>(std::move(queue), preferredThumbnailSize, isNetworkAccessAllowed,
                                           loadImageOnly);
}

void KLLoadableMedia::setState(State state)
{
  const State previous = std::exchange(m_state, std::move(state));
  // Unloaded to unloaded is the only change left unreported, so a reset of an idle object stays
  // silent. A loading-to-loading change with the same operation is still reported.
  if (previous.isUnloaded() && m_state.isUnloaded())
    return;
  // Iterating a copy lets an observer observe or unobserve during its callback without breaking
  // the loop. Destroyed observers are skipped but stay in the list.
  const auto snapshot = m_observers;
  for (const auto &entry : snapshot)
    if (const auto observer = entry.lock())
      observer->loadableMediaDidChangeState(*this, previous);
}

void KLLoadableMedia::observe(const std::shared_ptr<KLLoadableMediaObserver> &observer)
{
  m_observers.push_back(observer);
}

void KLLoadableMedia::unobserve(const std::shared_ptr<KLLoadableMediaObserver> &observer)
{
  // Removes only the first live registration that matches. Expired entries are left in place.
  for (auto it = m_observers.begin(); it != m_observers.end(); ++it)
    if (const auto held = it->lock(); held && held == observer) {
      m_observers.erase(it);
      return;
    }
}

std::shared_ptr<KLLoadMediaOperation> KLLoadableMedia::loadOperation(const KLAsset &asset) const
{
  // KLAsset's operation factories are not const: the asset hands out new operations.
  auto &mutableAsset = const_cast<KLAsset &>(asset);
  // Video and live-photo operations come first. An asset that hands out neither falls through to
  // the still-image choices below, and so does every asset when loadImageOnly is set.
  if (!m_loadImageOnly) {
    std::shared_ptr<KLLoadMediaOperation> operation;
    if (asset.mediaType() == PHAssetMediaTypeVideo)
      operation = mutableAsset.videoPlayerRequestOperation(m_isNetworkAccessAllowed);
    else if (asset.mediaType() == PHAssetMediaTypeImage && asset.isLivePhoto())
      operation = mutableAsset.livePhotoRequestOperation(m_isNetworkAccessAllowed);
    if (operation)
      return operation;
  }
  const double timeout = m_loadImageOnly ? 3.0 : 0.0;
  // Animated images are loaded whole, so that they can play.
  if (!m_loadImageOnly && asset.playbackStyle() == PHAssetPlaybackStyleImageAnimated)
    return std::make_shared<KLAssetResourceLoadMediaOperation>(KLOriginalAssetResource(asset));
  // Every remaining case gets a thumbnail at the preferred size with an icon fallback; this
  // includes animated images when loadImageOnly is set. Image-only loads get a 3 second timeout,
  // other loads 0.
  return mutableAsset.thumbnailOperation(m_preferredThumbnailSize, {.resizeMode = 1,
                                                                    .isNetworkAccessAllowed = m_isNetworkAccessAllowed,
                                                                    .useIconFallback = true,
                                                                    .timeout = timeout});
}

void KLLoadableMedia::startLoading(const KLAsset &asset)
{
  // A loading, loaded or error state is kept as it is, so calling again while loading never starts
  // a second operation.
  if (!m_state.isUnloaded() && !m_state.isCancelled())
    return;
  const std::shared_ptr<KLLoadMediaOperation> operation = loadOperation(asset);
  if (!operation) {
    setState(State::Error{
        RLError::errorWithDescription(QStringLiteral("No load operation for ") + asset.shortDescription())});
    return;
  }
  operation->setLoadMediaOperationDelegate(shared_from_this());
  std::weak_ptr<KLLoadableMedia> weakSelf = weak_from_this();
  std::weak_ptr<KLLoadMediaOperation> weakOperation = operation;
  // The block holds only weak pointers, so it does nothing once this object or the operation is
  // gone.
  operation->setMainThreadCompletionBlock([weakSelf, weakOperation] {
    const auto self = weakSelf.lock();
    const auto finished = weakOperation.lock();
    if (self && finished)
      self->loadMediaOperationDidUpdate(*finished);
  });
  // The loading state is stored before the operation is queued, so even its first report finds it
  // as the current operation and is not dropped.
  setState(State::Loading{operation});
  m_operationQueue->addOperation(operation);
}

KLLoadableMediaContent::Image KLLoadableMedia::imageResult(const KLAsset *startLoadingAsset)
{
  // While loading, the operation's degraded image is shown if it has one; otherwise the loading
  // placeholder is shown.
  if (const auto *loading = m_state.loading()) {
    const std::optional<KLLoadableMediaContent> degraded = loading->operation->degradedContent();
    return degraded && degraded->isImage() ? degraded->imageValue() : loadingPlaceholderImage();
  }
  if (const auto *loaded = m_state.loaded())
    return loaded->content.isImage() ? loaded->content.imageValue() : errorPlaceholderImage();
  if (m_state.isError())
    return errorPlaceholderImage();
  // Only the unloaded and cancelled states reach here. They start a load when an asset is given
  // and show the loading placeholder in the meantime.
  if (startLoadingAsset)
    startLoading(*startLoadingAsset);
  return loadingPlaceholderImage();
}

void KLLoadableMedia::cancelLoading()
{
  if (const auto *loading = m_state.loading())
    loading->operation->cancel();
}

void KLLoadableMedia::reset()
{
  if (const auto *loading = m_state.loading())
    loading->operation->cancel();
  // Once the state is unloaded, the cancelled operation's later report finds no loading state and
  // is dropped. So it cannot turn this object cancelled.
  setState(State::Unloaded{});
}

void KLLoadableMedia::loadMediaOperationDidUpdate(KLLoadMediaOperation &operation)
{
  State next;
  if (operation.isCancelled()) {
    next = State::Cancelled{};
  } else if (operation.isFinished()) {
    RLResult<KLLoadableMediaContent> result = operation.result();
    next = result ? State(State::Loaded{*result}) : State(State::Error{result.error()});
  } else {
    // A running operation yields a new loading state with the same operation. Two loading states
    // never compare equal, so setState tells the observers again, for example after a new degraded
    // image arrives.
    next = State::Loading{std::dynamic_pointer_cast<KLLoadMediaOperation>(operation.sharedFromThis())};
  }
  // Reports of an operation that is no longer the current one (after a reset, or a new load) are dropped, so a
  // late end of an old load never overwrites the state of the current one.
  std::weak_ptr<KLLoadableMedia> weakSelf = weak_from_this();
  const KLLoadMediaOperation *reporter = &operation;
  // The reporter is only compared by address on the main thread and is never dereferenced there.
  RLPostToMainThread([weakSelf, reporter, next] {
    const auto self = weakSelf.lock();
    if (!self)
      return;
    const auto *loading = self->m_state.loading();
    if (!loading || loading->operation.get() != reporter)
      return;
    self->setState(next);
  });
}

namespace {

KLLoadableMediaContent::Image drawnPlaceholder(bool error)
{
  auto image = std::make_shared<QImage>(256, 256, QImage::Format_ARGB32_Premultiplied);
  image->fill(Qt::transparent);
  QPainter painter(image.get());
  painter.setRenderHint(QPainter::Antialiasing);
  if (error) {
    // The error mark is a red stroke from y 48 to 160 with a point at 208. The round cap of the 16
    // pixel pen makes that point a visible dot.
    painter.setPen(QPen(QColor(200, 60, 40), 16, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(128, 48), QPointF(128, 160));
    painter.drawPoint(QPointF(128, 208));
  } else {
    painter.setPen(QPen(QColor(150, 150, 150), 4, Qt::DotLine));
    // The loading mark is a grey dotted rounded square, inset 16 pixels on each side (16 + 224 =
    // 240).
    painter.drawRoundedRect(QRectF(16, 16, 224, 224), 16, 16);
  }
  return image;
}

} // namespace

KLLoadableMediaContent::Image KLLoadableMedia::loadingPlaceholderImage()
{
  // Because this is a function-local static, the image is drawn on first use and the same shared
  // image is returned after that.
  static const KLLoadableMediaContent::Image image = drawnPlaceholder(false); // "dotted_rectangle"
  return image;
}

KLLoadableMediaContent::Image KLLoadableMedia::errorPlaceholderImage()
{
  static const KLLoadableMediaContent::Image image = drawnPlaceholder(true); // "exclamation"
  return image;
}

} // namespace velmora
