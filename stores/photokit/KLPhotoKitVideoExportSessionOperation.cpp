/*
 * Obtains one video's export session from an image manager, by default the framework's shared one,
 * inside an operation that blocks until an answer arrives or the operation is cancelled. perform
 * runs requestExportSession under the "exportSession" condition. The request's handler stores the
 * first answer in a shared Answer and signals that condition, while progress callbacks advance the
 * progress and re-arm the silence watchdog. The request identifier and a cancel flag share one
 * lock, so cancel() and the start of the request agree on who cancels the framework request,
 * whichever comes first.
 */
#include "stores/photokit/KLPhotoKitVideoExportSessionOperation.h"

#include "stores/photokit/KLPhotoKitTexts_p.h"

#include "foundation/dispatch/RLProgressNode.h"
#include "librarystore/media/KLPhotoKitMediaRequests.h"

namespace velmora {

namespace {

const RLOperationConditionName kExportSession(QStringLiteral("exportSession"));

// Forwards both calls unchanged to the framework's shared image manager.
class DefaultImageManager final : public KLVideoExportImageManager
{
public:
  PHImageRequestID requestExportSessionForVideo(const std::shared_ptr<const PHAsset> &asset,
                                                const PHVideoRequestOptions &options, const QString &exportPreset,
                                                ResultHandler resultHandler) override
  {
    return PHImageManager::defaultManager().requestExportSessionForVideo(asset, options, exportPreset,
                                                                         std::move(resultHandler));
  }
  void cancelImageRequest(PHImageRequestID requestID) override
  {
    PHImageManager::defaultManager().cancelImageRequest(requestID);
  }
};

QString assetDescription(const std::shared_ptr<const PHAsset> &asset)
{
  return asset ? asset->description() : QStringLiteral("null");
}

RLError noSessionError(const std::shared_ptr<const PHAsset> &asset)
{
  return RLError::errorWithDescription(QStringLiteral("No export session returned for asset ") +
                                       assetDescription(asset));
}

} // namespace

// A function-local static, so every operation that keeps the default shares one instance, created
// on first use.
std::shared_ptr<KLVideoExportImageManager> KLVideoExportImageManager::defaultManager()
{
  static const auto manager = std::make_shared<DefaultImageManager>();
  return manager;
}

// The image manager's first answer, shared with its handler, which may run after the operation is gone.
struct KLPhotoKitVideoExportSessionOperation::Answer
{
  RLSynchronized<std::optional<RLResult<AVAssetExportSession>>> slot;
};

KLPhotoKitVideoExportSessionOperation::KLPhotoKitVideoExportSessionOperation(std::shared_ptr<const PHAsset> asset,
                                                                             QString exportPreset)
    : KLVideoExportSessionProvider("KLPhotoKitVideoExportSessionOperation"), m_asset(std::move(asset)),
      m_exportPreset(std::move(exportPreset)), m_imageManager(KLVideoExportImageManager::defaultManager()),
      m_watchdog(KLSilenceWatchdog::defaultTimeout())
{}

KLPhotoKitVideoExportSessionOperation::~KLPhotoKitVideoExportSessionOperation() = default;

std::optional<PHImageRequestID> KLPhotoKitVideoExportSessionOperation::requestID() const
{
  return m_request.read([](const RequestState &s) { return s.requestID; });
}

AVAssetExportSession KLPhotoKitVideoExportSessionOperation::perform()
{
  return performBlockWithConditionName(
      kExportSession, [this](const RLOperationConditionName &name) { return requestExportSession(name); });
}

AVAssetExportSession
KLPhotoKitVideoExportSessionOperation::requestExportSession(const RLOperationConditionName &conditionName)
{
  const auto answer = std::make_shared<Answer>();
  // The handlers hold only a weak pointer, so a pending framework request never keeps the
  // operation alive.
  const std::weak_ptr<KLPhotoKitVideoExportSessionOperation> weakSelf =
      std::static_pointer_cast<KLPhotoKitVideoExportSessionOperation>(sharedFromThis());
  PHVideoRequestOptions options;
  options.networkAccessAllowed = true;
  // Maps the framework's fraction onto kTotalUnitCount, e.g. 0.25 gives 25000 of 100000 units, and
  // re-arms the watchdog so silence is counted from the latest progress.
  options.progressHandler = [weakSelf](double fraction, const RLError &, bool *, const QVariantMap &) {
    if (const auto self = weakSelf.lock()) {
      self->progress()->setCompletedUnitCount(qint64(double(kTotalUnitCount) * fraction));
      self->m_watchdog.arm(*self);
    }
  };
  progress()->setTotalUnitCount(kTotalUnitCount);
  m_watchdog.arm(*this);
  // The handler captures this copy rather than this, since it may run after the operation is gone.
  const std::shared_ptr<const PHAsset> asset = m_asset;
  const PHImageRequestID requestID = m_imageManager->requestExportSessionForVideo(
      m_asset, options, m_exportPreset,
      [answer, weakSelf, asset, conditionName](const std::optional<AVAssetExportSession> &session,
                                               const QVariantMap &info) {
        // Starts as the no-session error, so an answer with neither an error nor a session still
        // ends the wait as a failure.
        RLResult<AVAssetExportSession> result = RLFailure(noSessionError(asset));
        if (const RLError error = KLPhotoKitInfo::error(info); !error.isNull())
          result = RLFailure(error);
        else if (session)
          result = *session;
        // The first answer stands: a cancellation's own delivery never replaces a session that came before it.
        answer->slot.write([&](std::optional<RLResult<AVAssetExportSession>> &slot) {
          if (!slot)
            slot = std::move(result);
        });
        // A cancelled operation is neither signalled nor has its watchdog ended here; its own
        // cancellation already ends the wait.
        if (const auto self = weakSelf.lock(); self && !self->isCancelled()) {
          self->m_watchdog.end(*self);
          self->signal(conditionName);
        }
      });
  // A cancel that came while the request was being made found no identifier: the request is cancelled here.
  const bool cancelledMeanwhile = m_request.write([&](RequestState &s) {
    if (s.cancelRequested)
      return true;
    s.requestID = requestID;
    return false;
  });
  if (cancelledMeanwhile)
    m_imageManager->cancelImageRequest(requestID);

  const auto answered = [&] { return answer->slot.read([](const auto &slot) { return slot.has_value(); }); };
  const auto ended = [&] { return answered() || isCancelled(); };
  // wait may return without the condition holding, so the loop checks again until an answer or a
  // cancellation.
  while (!ended())
    wait(conditionName, ended);
  m_watchdog.end(*this);

  std::optional<RLResult<AVAssetExportSession>> result = answer->slot.get();
  // A session that arrived wins even when the operation was cancelled afterwards.
  if (result && *result)
    return std::move(**result);
  // When the watchdog fired, its time-out error takes precedence over any framework error.
  if (const RLError timedOut = timeoutError(); !timedOut.isNull())
    throw RLErrorException(timedOut);
  if (result)
    throw RLErrorException(result->error());
  // Reached when the operation was cancelled before any answer.
  throw RLErrorException(noSessionError(m_asset));
}

void KLPhotoKitVideoExportSessionOperation::cancel()
{
  // The flag is set under the same lock that stores the identifier; without it a cancel landing
  // between the request and its storing would leave the request running.
  const std::optional<PHImageRequestID> requestID = m_request.write([](RequestState &s) {
    s.cancelRequested = true;
    return std::exchange(s.requestID, std::nullopt);
  });
  if (requestID)
    m_imageManager->cancelImageRequest(*requestID);
  KLVideoExportSessionProvider::cancel();
}

RLError KLPhotoKitVideoExportSessionOperation::timeoutError() const
{
  if (!m_watchdog.didFire())
    return {};
  return RLError::errorWithDescription(kl_photokit_texts::localized(
      QStringLiteral("Request for video export session timed out: %@"),
      QStringLiteral("Video export session request error description"), assetDescription(m_asset)));
}

} // namespace velmora
