/*
 * Fetches one photo-framework asset resource, either into a memory buffer or into a file at a
 * destination URL, and blocks the operation's thread until the framework answers, the operation is
 * cancelled, or the wait ends otherwise. Each fetch creates a shared Request that the framework
 * callbacks and the waiting thread both use under a lock. The callbacks hold only a weak pointer
 * to the operation and may run after it is gone. Progress callbacks update the progress node and
 * status text and re-arm a silence watchdog. Framework errors are cleaned with
 * KLCleanupPhotoKitError and rethrown as RLErrorException. A write that is given up on removes the
 * file the request itself created.
 */
#include "stores/photokit/KLAssetResourceRequestOperation.h"

#include "stores/photokit/KLPhotoKitTexts_p.h"

#include "appfoundation/assets/KLAssetResourceData.h"
#include "appfoundation/errors/RLRecoverableError.h"
#include "appfoundation/photokit/KLPhotoKitErrors.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/files/RLFileManager.h"

#include <QFileInfo>

namespace velmora {

using kl_photokit_texts::localized;

namespace {

// The same condition name gates perform()'s block and is the one waitForAnswer waits on and
// requestEnded signals.
const RLOperationConditionName kAssetResourceRequest(QStringLiteral("assetResourceRequest"));

class DefaultResourceManager final : public KLAssetResourceManager
{
public:
  PHAssetResourceDataRequestID
  requestDataForAssetResource(const PHAssetResource &resource, const PHAssetResourceRequestOptions &options,
                              std::function<void(const QByteArray &data)> dataReceivedHandler,
                              std::function<void(const RLError &error)> completionHandler) override
  {
    return PHAssetResourceManager::defaultManager().requestDataForAssetResource(
        resource, options, std::move(dataReceivedHandler), std::move(completionHandler));
  }
  PHAssetResourceDataRequestID
  writeDataForAssetResource(const PHAssetResource &resource, const QString &fileURL,
                            const PHAssetResourceRequestOptions &options,
                            std::function<void(const RLError &error)> completionHandler) override
  {
    return PHAssetResourceManager::defaultManager().writeDataForAssetResource(resource, fileURL, options,
                                                                              std::move(completionHandler));
  }
  void cancelDataRequest(PHAssetResourceDataRequestID requestID) override
  {
    PHAssetResourceManager::defaultManager().cancelDataRequest(requestID);
  }
};

// Something is at the path, a dangling link included.
bool isReachable(const QString &path)
{
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

} // namespace

std::shared_ptr<KLAssetResourceManager> KLAssetResourceManager::defaultManager()
{
  // One shared instance, made on the first call, serves every operation that does not use another
  // manager.
  static const auto manager = std::make_shared<DefaultResourceManager>();
  return manager;
}

// What the framework's callbacks share with the waiting thread; they may outlive the operation.
struct KLAssetResourceRequestOperation::Request
{
  struct State
  {
    // Stays null until the framework or a cancellation records a failure; a null error at the end
    // means success.
    RLError error;
    bool finished = false;
    // The waiting thread gave up on the request (cancellation or time-out): a late answer only cleans up.
    bool abandoned = false;
    QByteArray buffer;
    // Each cancelling path takes the identifier out with std::exchange, so at most one path
    // cancels the request.
    std::optional<PHAssetResourceDataRequestID> requestID;
  };
  RLSynchronized<State> state;
  // The file the request writes, when nothing was at its place before it: it is removed when the request is
  // abandoned, so a cancelled or stalled write never leaves a file the caller could take for the resource.
  QString ownedDestination;

  bool answered() const
  {
    // A recorded error counts as an answer, so a cancellation noted in the data callback ends the
    // wait without waiting for the completion handler.
    return state.read([](const State &s) { return s.finished || !s.error.isNull(); });
  }
  void removeOwnedDestination() const
  {
    if (!ownedDestination.isEmpty() && isReachable(ownedDestination))
      (void)RLFileManager::defaultManager().removeItemAtPath(ownedDestination);
  }
};

KLAssetResourceRequestOperation::KLAssetResourceRequestOperation(PHAssetResource assetResource,
                                                                 std::optional<QUrl> destinationURL,
                                                                 bool isNetworkAccessAllowed,
                                                                 bool overwriteExistingFile, bool isICloudLibrary)
    : KLAssetResourceDataOperation("KLAssetResourceRequestOperation"), m_assetResource(std::move(assetResource)),
      m_destinationURL(std::move(destinationURL)), m_isNetworkAccessAllowed(isNetworkAccessAllowed),
      m_overwriteExistingFile(overwriteExistingFile), m_needsDownload(!m_assetResource.isLocallyAvailable()),
      m_isICloudLibrary(isICloudLibrary), m_watchdog(KLSilenceWatchdog::defaultTimeout()),
      m_resourceManager(KLAssetResourceManager::defaultManager())
{}

KLAssetResourceRequestOperation::~KLAssetResourceRequestOperation() = default;

void KLAssetResourceRequestOperation::calculateSegmentCosts()
{
  // Progress is counted in kTotalUnitCount units, and updateProgress scales the framework's
  // fraction to them.
  progress()->setTotalUnitCount(kTotalUnitCount);
}

std::shared_ptr<KLAssetResourceData> KLAssetResourceRequestOperation::perform()
{
  logDebugBlock([this] {
    return QStringLiteral("Requesting asset resource %1 destinationURL %2")
        .arg(m_assetResource.description(),
             m_destinationURL ? m_destinationURL->toString(QUrl::FullyEncoded) : QStringLiteral("null"));
  });
  std::shared_ptr<KLAssetResourceData> data = performBlockWithConditionName(
      kAssetResourceRequest, [this](const RLOperationConditionName &) { return requestResourceData(); });
  logDebugBlock([&data] {
    return QStringLiteral("Asset resource request finished, spec ") +
           (data ? data->description() : QStringLiteral("null"));
  });
  // A request that completed but produced no data is turned into a domain error naming the photo's
  // original file name.
  if (!data)
    throw RLErrorException(RLError::errorWithDomain(
        KLErrorDomain, 2500,
        localized(QStringLiteral("No image data returned from Photos for photo \u201C%@\u201D"),
                  QStringLiteral("Asset resource request error message"), m_assetResource.originalFilename())));
  setAssetResourceData(data);
  return data;
}

std::shared_ptr<KLAssetResourceData> KLAssetResourceRequestOperation::requestResourceData()
{
  if (m_needsDownload) {
    const QString text = progressMessage(0.0, true);
    logInfoString(text);
    updateLocalizedDescription(text);
  }
  std::shared_ptr<KLAssetResourceData> data;
  try {
    // A destination URL selects writing to a file; without one, the data is collected in memory.
    data = m_destinationURL ? writeResourceData(*m_destinationURL) : readResourceData();
  } catch (const RLErrorException &exception) {
    logDebugBlock(
        [&] { return QStringLiteral("Asset resource request failed, error ") + exception.error().longDescription(); });
    // Errors are cleaned again before they leave the operation, so callers see the framework's
    // cleaned error.
    throw RLErrorException(KLCleanupPhotoKitError(exception.error()));
  }
  if (m_needsDownload) {
    logInfoString(
        m_isICloudLibrary
            ? localized(QStringLiteral("Download complete"), QStringLiteral("Asset resource request log message"))
            : localized(QStringLiteral("Finished reading data"), QStringLiteral("Asset resource request log message")));
    updateLocalizedDescription(
        localized(QStringLiteral("Importing photos\u2026"), QStringLiteral("Asset resource request progress message")));
  }
  return data;
}

PHAssetResourceRequestOptions KLAssetResourceRequestOperation::requestOptions()
{
  PHAssetResourceRequestOptions options;
  options.networkAccessAllowed = m_isNetworkAccessAllowed;
  // The progress handler holds only a weak pointer, so it neither keeps the operation alive nor
  // runs on one that is gone.
  const std::weak_ptr<KLAssetResourceRequestOperation> weakSelf =
      std::static_pointer_cast<KLAssetResourceRequestOperation>(sharedFromThis());
  options.progressHandler = [weakSelf](double fractionCompleted) {
    if (const auto self = weakSelf.lock())
      self->updateProgress(fractionCompleted);
  };
  return options;
}

std::shared_ptr<KLAssetResourceData> KLAssetResourceRequestOperation::writeResourceData(const QUrl &destination)
{
  const QString path = destination.toLocalFile();
  // With overwrite, an existing file or dangling link at the path is removed first, and failing to
  // remove it ends the request.
  if (m_overwriteExistingFile && isReachable(path)) {
    if (RLResult<> removed = RLFileManager::rl_currentThreadFileManager().removeItemAtPath(path); !removed)
      throw RLErrorException(removed.error());
  }
  const auto request = std::make_shared<Request>();
  // The file is owned only if nothing was there before, so a file that existed before this request
  // is never deleted on abandonment.
  if (!isReachable(path))
    request->ownedDestination = path;
  const std::weak_ptr<KLAssetResourceRequestOperation> weakSelf =
      std::static_pointer_cast<KLAssetResourceRequestOperation>(sharedFromThis());
  // The watchdog is armed before the request starts, so a framework that never answers is still
  // timed.
  m_watchdog.arm(*this);
  const PHAssetResourceDataRequestID requestID = m_resourceManager->writeDataForAssetResource(
      m_assetResource, path, requestOptions(), [request, weakSelf, resource = m_assetResource](const RLError &error) {
        const RLError recorded = requestError(resource, error);
        // finished and the abandoned flag are read under one lock, so either the waiter sees the
        // request as finished or this callback sees it as abandoned.
        const bool abandoned = request->state.write([&](Request::State &s) {
          s.error = recorded;
          s.finished = true;
          return s.abandoned;
        });
        // A write that ends after the caller was told it failed must not leave its file behind.
        if (abandoned)
          request->removeOwnedDestination();
        if (const auto self = weakSelf.lock())
          self->requestEnded();
      });
  // The identifier is stored only after the call returns, so cancellation paths can find it.
  request->state.write([&](Request::State &s) { s.requestID = requestID; });

  const bool finished =
      waitForAnswer(*request, QStringLiteral("Waiting for PHAssetResourceManager to write resource data"));
  RLError error = request->state.read([](const Request::State &s) { return s.error; });
  if (!finished) {
    // Cancelled or timed out before the framework answered: whatever reached the destination is incomplete.
    m_resourceManager->cancelDataRequest(requestID);
    request->removeOwnedDestination();
    if (error.isNull())
      error = interruptionError();
  } else if (error.isNull() && !isReachable(path)) {
    // A write that reports success but leaves nothing at the path is still treated as a failure.
    error = RLError::errorWithDomain(
        NSCocoaErrorDomain, 4,
        localized(QStringLiteral("Photos failed to export image data for photo \u201C%@\u201D"),
                  QStringLiteral("Asset resource request operation error"), m_assetResource.originalFilename()));
  }
  if (!error.isNull())
    throw RLErrorException(error);
  auto data =
      std::make_shared<KLAssetResourceData>(destination, m_assetResource.type(), m_assetResource.originalFilename(),
                                            std::nullopt, false, std::nullopt, std::nullopt);
  data->setMoveFileURL(true);
  return data;
}

std::shared_ptr<KLAssetResourceData> KLAssetResourceRequestOperation::readResourceData()
{
  const auto request = std::make_shared<Request>();
  const std::weak_ptr<KLAssetResourceRequestOperation> weakSelf =
      std::static_pointer_cast<KLAssetResourceRequestOperation>(sharedFromThis());
  // The manager is copied into the callbacks so they can cancel the request even after the
  // operation is destroyed.
  const std::shared_ptr<KLAssetResourceManager> manager = m_resourceManager;
  m_watchdog.arm(*this);
  const PHAssetResourceDataRequestID requestID = manager->requestDataForAssetResource(
      m_assetResource, requestOptions(),
      [request, weakSelf, manager](const QByteArray &chunk) {
        const auto self = weakSelf.lock();
        if (self)
          self->logDebugBlock(
              [size = chunk.size()] { return QStringLiteral("Received %1 bytes of asset data").arg(size); });
        // Chunks are kept even when the operation is gone, because the request object outlives it.
        request->state.write([&](Request::State &s) { s.buffer.append(chunk); });
        if (!self)
          return;
        // Each chunk counts as activity, so a slow but steady download does not trip the watchdog.
        self->m_watchdog.arm(*self);
        // Waits here while the operation is paused, which holds back further chunks.
        if (RLResult<> running = self->checkForCancellation(); !running) {
          const std::optional<PHAssetResourceDataRequestID> requestID = request->state.write([&](Request::State &s) {
            if (s.error.isNull())
              s.error = running.error();
            // Taken out so that the request is cancelled once, here or after the wait, not twice.
            return std::exchange(s.requestID, std::nullopt);
          });
          // The request is cancelled directly from the callback, so a cancelled read stops
          // receiving data before the wait loop notices.
          if (requestID)
            manager->cancelDataRequest(*requestID);
        }
      },
      [request, weakSelf, resource = m_assetResource](const RLError &error) {
        const RLError recorded = requestError(resource, error);
        request->state.write([&](Request::State &s) {
          // An error already recorded (a cancellation) stays.
          if (s.error.isNull())
            s.error = recorded;
          s.finished = true;
        });
        if (const auto self = weakSelf.lock())
          self->requestEnded();
      });
  request->state.write([&](Request::State &s) { s.requestID = requestID; });

  const bool finished =
      waitForAnswer(*request, QStringLiteral("Waiting for PHAssetResourceManager to return resource data"));
  // The error and the buffer are read under one lock, so they belong to the same moment.
  auto [error, buffer] = request->state.read([](const Request::State &s) { return std::make_pair(s.error, s.buffer); });
  if (!finished) {
    // Cancels only if the data callback has not already taken the identifier and cancelled.
    if (const std::optional<PHAssetResourceDataRequestID> pending =
            request->state.write([](Request::State &s) { return std::exchange(s.requestID, std::nullopt); }))
      manager->cancelDataRequest(*pending);
    if (error.isNull())
      error = interruptionError();
  }
  if (!error.isNull())
    throw RLErrorException(error);
  return std::make_shared<KLAssetResourceData>(buffer, m_assetResource.type(), m_assetResource.originalFilename(), true,
                                               std::nullopt);
}

void KLAssetResourceRequestOperation::updateProgress(double fractionCompleted)
{
  // The fraction is scaled to the total unit count and truncated to a whole number of units.
  progress()->setCompletedUnitCount(qint64(double(kTotalUnitCount) * fractionCompleted));
  if (m_needsDownload)
    updateLocalizedDescription(progressMessage(fractionCompleted, false));
  m_watchdog.arm(*this);
}

bool KLAssetResourceRequestOperation::waitForAnswer(Request &request, const QString &waitingText)
{
  logDebugString(waitingText);
  // The wait is re-entered until an answer or a cancellation, since wait may return before either.
  const auto ended = [&] { return request.answered() || isCancelled(); };
  while (!ended())
    wait(kAssetResourceRequest, ended);
  m_watchdog.end(*this);
  // Marking the request abandoned under the same lock as the finished check tells a late
  // completion to clean up after itself.
  return request.state.write([](Request::State &s) {
    if (!s.finished)
      s.abandoned = true;
    return s.finished;
  });
}

void KLAssetResourceRequestOperation::requestEnded()
{
  // Signalling the condition wakes waitForAnswer; the watchdog stops because an answer has
  // arrived.
  signal(kAssetResourceRequest);
  m_watchdog.end(*this);
}

QString KLAssetResourceRequestOperation::progressMessage(double fractionCompleted, bool isInitial) const
{
  const QString &filename = m_assetResource.originalFilename();
  if (isInitial)
    return m_isICloudLibrary ? localized(QStringLiteral("Downloading \u201C%@\u201D from iCloud Photos\u2026"),
                                         QStringLiteral("Asset resource request log message"), filename)
                             : localized(QStringLiteral("Reading data for \u201C%@\u201D\u2026"),
                                         QStringLiteral("Asset resource request log message"), filename);
  // The percentage is truncated, e.g. fraction 0.427 shows as 42%.
  const qint64 percent = qint64(fractionCompleted * 100.0);
  return m_isICloudLibrary
             ? localized(QStringLiteral("Downloading \u201C%@\u201D from iCloud Photos, %ld%% complete\u2026"),
                         QStringLiteral("Asset resource download progress message"), filename, percent)
             : localized(QStringLiteral("Reading data for \u201C%@\u201D, %ld%% complete\u2026"),
                         QStringLiteral("Asset resource download progress message"), filename, percent);
}

RLError KLAssetResourceRequestOperation::interruptionError()
{
  // A watchdog timeout is reported before a cancellation; if neither happened, a generic error
  // names the resource.
  if (RLError timedOut = timeoutError(); !timedOut.isNull())
    return timedOut;
  if (RLResult<> running = checkForCancellation(); !running)
    return running.error();
  return RLError::errorWithDescription(QStringLiteral("Asset resource request ended without an answer: ") +
                                       m_assetResource.description());
}

RLError KLAssetResourceRequestOperation::timeoutError() const
{
  // Returns a null error when the watchdog has not fired.
  if (!m_watchdog.didFire())
    return {};
  return RLError::errorWithDescription(localized(QStringLiteral("Request for asset resource timed out: %@"),
                                                 QStringLiteral("Asset resource request error description"),
                                                 m_assetResource.description()));
}

RLError KLAssetResourceRequestOperation::requestError(const PHAssetResource &resource, const RLError &frameworkError)
{
  // A null framework error means success and maps to a null error.
  if (frameworkError.isNull())
    return {};
  const RLError cleaned = KLCleanupPhotoKitError(frameworkError);
  return RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
    builder.takeAttributesFromError(cleaned);
    // Keeps the cleaned error's attributes but replaces its description with one naming the
    // resource and quoting the framework's own description.
    builder.setLocalizedDescription(localized(QStringLiteral("PhotoKit returned an error from data request for %@: %@"),
                                              QStringLiteral("Asset resource request operation error"),
                                              resource.description(), frameworkError.localizedDescription()));
  });
}

} // namespace velmora
