#pragma once

// Reading one resource of a photo-framework asset (its original, a paired video, adjustment data, ...) into memory
// or into a file, through the framework's resource manager, with progress, status texts while a resource that is not
// on disk yet is fetched, and a watchdog on the framework's silence.

#include "librarystore/media/KLResourceDataOperations.h"

#include "foundation/core/RLSynchronized.h"
#include "platform/photos/PHAssetResource.h"

#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

namespace velmora {

// The resource manager as the request sees it. The default forwards to the photo framework's manager; tests put one
// in its place that stalls, trickles progress or writes part of a file.
class KLAssetResourceManager
{
public:
  virtual ~KLAssetResourceManager() = default;
  virtual PHAssetResourceDataRequestID
  requestDataForAssetResource(const PHAssetResource &resource, const PHAssetResourceRequestOptions &options,
                              std::function<void(const QByteArray &data)> dataReceivedHandler,
                              std::function<void(const RLError &error)> completionHandler) = 0;
  virtual PHAssetResourceDataRequestID
  writeDataForAssetResource(const PHAssetResource &resource, const QString &fileURL,
                            const PHAssetResourceRequestOptions &options,
                            std::function<void(const RLError &error)> completionHandler) = 0;
  virtual void cancelDataRequest(PHAssetResourceDataRequestID requestID) = 0;

  // PHAssetResourceManager::defaultManager().
  static std::shared_ptr<KLAssetResourceManager> defaultManager();
};

class KLAssetResourceRequestOperation final : public KLAssetResourceDataOperation
{
public:
  // The watchdog's interval comes from the user default "assetResourceTimeout" (seconds, 30 when it is not a
  // number), read here; whether the resource must be fetched is decided here too, from its local availability.
  KLAssetResourceRequestOperation(PHAssetResource assetResource, std::optional<QUrl> destinationURL,
                                  bool isNetworkAccessAllowed, bool overwriteExistingFile, bool isICloudLibrary);
  ~KLAssetResourceRequestOperation() override;

  static constexpr qint64 kTotalUnitCount = 1000000;

  const PHAssetResource &assetResource() const { return m_assetResource; }
  const std::optional<QUrl> &destinationURL() const { return m_destinationURL; }
  bool isNetworkAccessAllowed() const { return m_isNetworkAccessAllowed; }
  bool overwriteExistingFile() const { return m_overwriteExistingFile; }
  bool needsDownload() const { return m_needsDownload; }
  bool isICloudLibrary() const { return m_isICloudLibrary; }
  using KLAssetResourceDataOperation::setAssetResourceData;
  // Seconds of silence from the framework before the request gives up; 0 or less: no watchdog.
  double timeout() const { return m_timeout.load(); }
  void setTimeout(double seconds) { m_timeout.store(seconds); }
  bool didHitTimeout() const { return m_didHitTimeout.load(); }
  // Only before the operation runs.
  void setResourceManager(std::shared_ptr<KLAssetResourceManager> manager) { m_resourceManager = std::move(manager); }

  void calculateSegmentCosts() override;
  // The resource's bytes: the file at the destination (which then belongs to the caller) or the bytes in memory.
  // A request ended by cancellation or by the watchdog fails and leaves no file of its own at the destination.
  std::shared_ptr<KLAssetResourceData> perform() override;

private:
  struct Request;

  std::shared_ptr<KLAssetResourceData> requestResourceData();
  std::shared_ptr<KLAssetResourceData> writeResourceData(const QUrl &destination);
  std::shared_ptr<KLAssetResourceData> readResourceData();
  PHAssetResourceRequestOptions requestOptions();
  void updateProgress(double fractionCompleted);
  QString progressMessage(double fractionCompleted, bool isInitial) const;
  // What ended a wait without the framework's answer: the time-out error, else the cancellation error.
  RLError interruptionError();
  RLError timeoutError() const;
  void armWatchdog();
  void endWatchdog();
  void handleTimeout();
  // The framework's error made readable, with a description naming the resource.
  RLError requestError(const RLError &frameworkError) const;

  const PHAssetResource m_assetResource;
  const std::optional<QUrl> m_destinationURL;
  const bool m_isNetworkAccessAllowed;
  const bool m_overwriteExistingFile;
  const bool m_needsDownload;
  const bool m_isICloudLibrary;
  std::atomic<double> m_timeout;
  std::atomic<bool> m_didHitTimeout{false};
  std::atomic<bool> m_watchdogEnded{false};
  std::shared_ptr<KLAssetResourceManager> m_resourceManager;
};

} // namespace velmora
