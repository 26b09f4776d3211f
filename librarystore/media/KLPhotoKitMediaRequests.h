#pragma once

// Load operations that fetch what a view shows of a photo-library asset through the photo framework's image
// manager: a still image, a live photo, and a video player item with a still image first.

#include "librarystore/media/KLLoadMediaOperation.h"

#include "appfoundation/values/KLThumbnailSize.h"
#include "foundation/core/RLSynchronized.h"
#include "platform/photos/PHImageManager.h"

#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>

namespace velmora {

// Readers of the information map the framework hands every result callback; a missing key or another type gives
// the fallback.
namespace KLPhotoKitInfo {
RLError error(const QVariantMap &info);
bool isCancelled(const QVariantMap &info);
// PHImageResultIsDegradedKey, else PHLivePhotoInfoIsDegradedKey.
bool isDegraded(const QVariantMap &info);
bool isInCloud(const QVariantMap &info);
PHImageRequestID requestID(const QVariantMap &info);
QVariantMap withError(const RLError &error);
} // namespace KLPhotoKitInfo

// The base of the photo-framework requests: asks the framework once and turns its callbacks into one result.
// Degraded deliveries become the degraded content; the first final delivery ends the request and later ones are
// ignored; a final delivery without media or error (a cloud-only photo without network access) fails at once; a
// request still pending at the deadline is cancelled and fails with the deadline error.
class KLPhotoKitMediaRequestOperation : public KLLoadMediaOperation
{
public:
  // One delivery of the framework: the media as content (none when it brought none) and its information map.
  using Delivery = std::function<void(const std::optional<KLLoadableMediaContent> &media, const QVariantMap &info)>;

  KLPhotoKitMediaRequestOperation(double timeout, bool isNetworkAccessAllowed, RLTimingName timingName);
  ~KLPhotoKitMediaRequestOperation() override;

  double timeout() const { return m_timeout; }
  bool isNetworkAccessAllowed() const { return m_isNetworkAccessAllowed; }
  // How long the request may take; 10 seconds unless changed (tests).
  std::chrono::milliseconds deadline() const { return m_deadline; }
  void setDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }

  // Takes one delivery of the framework, from any thread.
  void handleMediaRequest(const std::optional<KLLoadableMediaContent> &media, const QVariantMap &info);
  // The framework's download progress, as a fraction.
  void progressHandler(double progress);

  KLLoadableMediaContent perform() override;
  void cancel() override;

protected:
  // Starts the framework request; every delivery goes to `delivery`. Returns the request's identifier.
  virtual PHImageRequestID startMediaRequest(Delivery delivery) = 0;
  // Cancels the framework request with that identifier.
  virtual void cancelMediaRequest(PHImageRequestID requestID);

private:
  std::optional<KLLoadableMediaContent> requestMedia();
  // Ends the wait once; later calls change nothing.
  bool resume(RLResult<std::optional<KLLoadableMediaContent>> outcome);
  void cancelFrameworkRequest();

  const double m_timeout;
  const bool m_isNetworkAccessAllowed;
  std::chrono::milliseconds m_deadline{10000};
  std::atomic<PHImageRequestID> m_requestID{PHInvalidImageRequestID};
  std::atomic<bool> m_cancelRequested{false};
  RLSynchronized<std::optional<RLResult<std::optional<KLLoadableMediaContent>>>> m_outcome;
  std::condition_variable m_resumed;
};

class KLPhotoKitImageRequestOperation final : public KLPhotoKitMediaRequestOperation
{
public:
  KLPhotoKitImageRequestOperation(std::shared_ptr<const PHAsset> asset, KLThumbnailSize preferredThumbnailSize,
                                  PHImageRequestOptionsVersion version, PHImageRequestOptionsResizeMode resizeMode,
                                  bool isNetworkAccessAllowed, double timeout);
  // Exact resizing asks for the high-quality format; anything else may get a quick degraded image first.
  PHImageRequestOptions imageRequestOptions();
  // A square of the size's pixel side.
  QSizeF targetSize() const;

protected:
  PHImageRequestID startMediaRequest(Delivery delivery) override;

private:
  const std::shared_ptr<const PHAsset> m_asset;
  const KLThumbnailSize m_preferredThumbnailSize;
  const PHImageRequestOptionsVersion m_imageVersion;
  const PHImageRequestOptionsResizeMode m_resizeMode;
};

class KLPhotoKitLivePhotoRequestOperation final : public KLPhotoKitMediaRequestOperation
{
public:
  explicit KLPhotoKitLivePhotoRequestOperation(std::shared_ptr<const PHAsset> asset);
  // The still photo and its paired video.
  explicit KLPhotoKitLivePhotoRequestOperation(QStringList urls);

protected:
  PHImageRequestID startMediaRequest(Delivery delivery) override;
  // A live photo made from files has no framework request to cancel.
  void cancelMediaRequest(PHImageRequestID requestID) override;

private:
  const std::shared_ptr<const PHAsset> m_asset;
  const QStringList m_urls;
};

// A video's player item, with a large still image of it as degraded content while the item is on its way. A still
// image that fails or is late never fails a playable video.
class KLPhotoKitVideoPlayerRequestOperation final : public KLLoadMediaOperation
{
public:
  class PlayerRequestOperation final : public KLPhotoKitMediaRequestOperation
  {
  public:
    explicit PlayerRequestOperation(std::shared_ptr<const PHAsset> asset);

  protected:
    PHImageRequestID startMediaRequest(Delivery delivery) override;

  private:
    const std::shared_ptr<const PHAsset> m_asset;
  };

  explicit KLPhotoKitVideoPlayerRequestOperation(std::shared_ptr<const PHAsset> asset);
  // The two requests it runs side by side (tests replace them).
  using RequestFactory = std::function<std::shared_ptr<KLLoadMediaOperation>()>;
  void setRequestFactories(RequestFactory stillImage, RequestFactory player);

  KLLoadableMediaContent perform() override;

private:
  const std::shared_ptr<const PHAsset> m_asset;
  RequestFactory m_stillImage;
  RequestFactory m_player;
};

} // namespace velmora
