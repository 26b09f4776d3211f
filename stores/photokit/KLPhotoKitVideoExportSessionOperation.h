#pragma once

// The export session of one video of the photo framework store, asked of the framework's image manager with a
// preset: the application's export code sets its output and runs it.

#include "librarystore/objects/KLVideoExportSessionProvider.h"

#include "foundation/core/RLSynchronized.h"
#include "platform/photos/PHImageManager.h"

#include <atomic>
#include <memory>
#include <optional>

namespace velmora {

// The image manager as the operation sees it. The default forwards to PHImageManager::defaultManager(); tests put one
// in its place that answers late, never or twice.
class KLVideoExportImageManager
{
public:
  using ResultHandler =
      std::function<void(const std::optional<AVAssetExportSession> &session, const QVariantMap &info)>;
  virtual ~KLVideoExportImageManager() = default;
  virtual PHImageRequestID requestExportSessionForVideo(const std::shared_ptr<const PHAsset> &asset,
                                                        const PHVideoRequestOptions &options,
                                                        const QString &exportPreset, ResultHandler resultHandler) = 0;
  virtual void cancelImageRequest(PHImageRequestID requestID) = 0;

  static std::shared_ptr<KLVideoExportImageManager> defaultManager();
};

class KLPhotoKitVideoExportSessionOperation final : public KLVideoExportSessionProvider
{
public:
  // The watchdog's interval is the resource requests' one (user default "assetResourceTimeout", 30 seconds).
  KLPhotoKitVideoExportSessionOperation(std::shared_ptr<const PHAsset> asset, QString exportPreset);
  ~KLPhotoKitVideoExportSessionOperation() override;

  static constexpr qint64 kTotalUnitCount = 100000;

  const std::shared_ptr<const PHAsset> &asset() const { return m_asset; }
  const QString &exportPreset() const { return m_exportPreset; }
  // The pending request of the image manager; none before it and after a cancellation.
  std::optional<PHImageRequestID> requestID() const;
  // Seconds without an answer or progress before the request gives up; 0 or less: no watchdog.
  double timeout() const { return m_timeout.load(); }
  void setTimeout(double seconds) { m_timeout.store(seconds); }
  bool didHitTimeout() const { return m_didHitTimeout.load(); }
  // Only before the operation runs.
  void setImageManager(std::shared_ptr<KLVideoExportImageManager> manager) { m_imageManager = std::move(manager); }

  // The session, downloading the video when needed (network access is always allowed). Fails with the image
  // manager's error, with "No export session returned for asset …" when it answers nothing or the operation is
  // cancelled first, or with the time-out error when the framework stays silent.
  AVAssetExportSession perform() override;
  // Cancels the pending request first, then the operation, which ends the wait.
  void cancel() override;

private:
  struct Answer;

  AVAssetExportSession requestExportSession(const RLOperationConditionName &conditionName);
  void armWatchdog();
  void endWatchdog();
  void handleTimeout();
  RLError timeoutError() const;

  const std::shared_ptr<const PHAsset> m_asset;
  const QString m_exportPreset;
  std::shared_ptr<KLVideoExportImageManager> m_imageManager;
  struct RequestState
  {
    std::optional<PHImageRequestID> requestID;
    bool cancelRequested = false;
  };
  RLSynchronized<RequestState> m_request;
  std::atomic<double> m_timeout;
  std::atomic<bool> m_didHitTimeout{false};
  std::atomic<bool> m_watchdogEnded{false};
};

} // namespace velmora
