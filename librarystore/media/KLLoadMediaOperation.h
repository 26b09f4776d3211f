#pragma once

// The contract every operation follows that loads something a view shows of an asset (a still image, a video
// player item or a live photo), and the content such an operation delivers.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "foundation/core/RLSynchronized.h"

#include <QString>

#include <any>
#include <memory>
#include <optional>
#include <variant>

class QImage;

namespace velmora {

struct AVPlayerItem;
struct PHLivePhoto;

// What a load yields (KLLoadableMedia.Content): an image, a video player item or a live photo. Two contents are
// equal when they hold the very same object, not equal pixels.
class KLLoadableMediaContent
{
public:
  using Image = std::shared_ptr<const QImage>;
  using Video = std::shared_ptr<const AVPlayerItem>;
  using LivePhoto = std::shared_ptr<const PHLivePhoto>;

  static KLLoadableMediaContent image(Image image) { return KLLoadableMediaContent(std::move(image)); }
  static KLLoadableMediaContent video(Video video) { return KLLoadableMediaContent(std::move(video)); }
  static KLLoadableMediaContent livePhoto(LivePhoto livePhoto) { return KLLoadableMediaContent(std::move(livePhoto)); }
  // The content of a loadable value (an image, player item or live photo held by shared pointer); none for any
  // other value and for no value.
  static std::optional<KLLoadableMediaContent> fromMedia(const std::any &media);

  bool isImage() const { return std::holds_alternative<Image>(m_value); }
  bool isVideo() const { return std::holds_alternative<Video>(m_value); }
  bool isLivePhoto() const { return std::holds_alternative<LivePhoto>(m_value); }
  Image imageValue() const { return isImage() ? std::get<Image>(m_value) : nullptr; }
  Video videoValue() const { return isVideo() ? std::get<Video>(m_value) : nullptr; }
  LivePhoto livePhotoValue() const { return isLivePhoto() ? std::get<LivePhoto>(m_value) : nullptr; }

  // The description of the object held; the case is not named.
  QString description() const;

  friend bool operator==(const KLLoadableMediaContent &a, const KLLoadableMediaContent &b)
  {
    return a.m_value.index() == b.m_value.index() && a.identity() == b.identity();
  }

private:
  template <class T>
  explicit KLLoadableMediaContent(T value) : m_value(std::move(value))
  {}
  const void *identity() const;

  std::variant<Image, Video, LivePhoto> m_value;
};

class KLLoadMediaOperation;

// Told by a load operation whenever it has something new for its loader while it runs.
class KLLoadMediaOperationDelegate
{
public:
  virtual ~KLLoadMediaOperationDelegate() = default;
  virtual void loadMediaOperationDidUpdate(KLLoadMediaOperation &operation) = 0;
};

// The base of every load operation: an asynchronous operation whose body returns one content or fails, with an
// optional lower-quality content delivered before the final one. The delegate is never owned.
class KLLoadMediaOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<KLLoadableMediaContent>
{
public:
  explicit KLLoadMediaOperation(RLTimingName timingName);
  ~KLLoadMediaOperation() override;

  std::shared_ptr<KLLoadMediaOperationDelegate> loadMediaOperationDelegate() const;
  void setLoadMediaOperationDelegate(const std::shared_ptr<KLLoadMediaOperationDelegate> &delegate);
  std::optional<KLLoadableMediaContent> degradedContent() const { return m_degradedContent.get(); }

  // The image of a finished operation; fails when it loaded a video or live photo, or passes its failure on.
  RLResult<KLLoadableMediaContent::Image> imageResultOrError() const;

protected:
  // Stores the lower-quality content and tells the delegate.
  void setDegradedContent(const std::optional<KLLoadableMediaContent> &content);
  // Tells the delegate that something new is there.
  void notifyLoadMediaOperationDelegate();

private:
  RLSynchronized<std::weak_ptr<KLLoadMediaOperationDelegate>> m_delegate;
  RLSynchronized<std::optional<KLLoadableMediaContent>> m_degradedContent;
};

} // namespace velmora
