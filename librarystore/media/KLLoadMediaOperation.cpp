/*
 * Turns loaded values into one shared content type that compares by object identity. Operations
 * keep their delegate only weakly and tell it about each new value after storing it, including
 * degraded previews.
 */
#include "librarystore/media/KLLoadMediaOperation.h"

#include "platform/photos/PHImageManager.h"

#include <QImage>

namespace velmora {

std::optional<KLLoadableMediaContent> KLLoadableMediaContent::fromMedia(const std::any &media)
{
  // Each kind is accepted both as a pointer to const and as a plain shared pointer; a null pointer
  // of any kind falls through to none.
  if (const auto *image = std::any_cast<Image>(&media); image && *image)
    return KLLoadableMediaContent::image(*image);
  if (const auto *image = std::any_cast<std::shared_ptr<QImage>>(&media); image && *image)
    return KLLoadableMediaContent::image(*image);
  if (const auto *video = std::any_cast<Video>(&media); video && *video)
    return KLLoadableMediaContent::video(*video);
  if (const auto *video = std::any_cast<std::shared_ptr<AVPlayerItem>>(&media); video && *video)
    return KLLoadableMediaContent::video(*video);
  if (const auto *livePhoto = std::any_cast<LivePhoto>(&media); livePhoto && *livePhoto)
    return KLLoadableMediaContent::livePhoto(*livePhoto);
  if (const auto *livePhoto = std::any_cast<std::shared_ptr<PHLivePhoto>>(&media); livePhoto && *livePhoto)
    return KLLoadableMediaContent::livePhoto(*livePhoto);
  return std::nullopt;
}

const void *KLLoadableMediaContent::identity() const
{
  // Whatever the alternative, its raw pointer is the identity, so equality means the same object,
  // not equal content.
  return std::visit([](const auto &pointer) -> const void * { return pointer.get(); }, m_value);
}

QString KLLoadableMediaContent::description() const
{
  if (const Image image = imageValue())
    return QStringLiteral("<QImage: %1 × %2>").arg(image->width()).arg(image->height());
  if (const Video video = videoValue())
    return QStringLiteral("<AVPlayerItem: %1>").arg(video->url);
  if (const LivePhoto livePhoto = livePhotoValue())
    return QStringLiteral("<PHLivePhoto: %1, %2>").arg(livePhoto->photoURL, livePhoto->videoURL);
  // This is reached when the held pointer is null.
  return QStringLiteral("null");
}

KLLoadMediaOperation::KLLoadMediaOperation(RLTimingName timingName) : KLAsyncOperation(timingName)
{}

KLLoadMediaOperation::~KLLoadMediaOperation() = default;

std::shared_ptr<KLLoadMediaOperationDelegate> KLLoadMediaOperation::loadMediaOperationDelegate() const
{
  // This returns null once the delegate is gone, and in that case notifying it does nothing.
  return m_delegate.get().lock();
}

void KLLoadMediaOperation::setLoadMediaOperationDelegate(const std::shared_ptr<KLLoadMediaOperationDelegate> &delegate)
{
  m_delegate.set(delegate);
}

void KLLoadMediaOperation::setDegradedContent(const std::optional<KLLoadableMediaContent> &content)
{
  // The content is stored before notifying, so the delegate reads the new value.
  m_degradedContent.set(content);
  notifyLoadMediaOperationDelegate();
}

void KLLoadMediaOperation::notifyLoadMediaOperationDelegate()
{
  if (const auto delegate = loadMediaOperationDelegate())
    delegate->loadMediaOperationDidUpdate(*this);
}

RLResult<KLLoadableMediaContent::Image> KLLoadMediaOperation::imageResultOrError() const
{
  RLResult<KLLoadableMediaContent> loaded = result();
  if (!loaded)
    return RLFailure(loaded.error());
  // Loads that finished with a video or live photo report this error rather than a null image.
  if (!loaded->isImage())
    return RLFailure(
        RLError::errorWithDescription(QStringLiteral("Tried to retrieve image from a different loaded type")));
  return loaded->imageValue();
}

} // namespace velmora
