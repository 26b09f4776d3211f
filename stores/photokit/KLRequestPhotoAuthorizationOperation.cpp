/*
 * Ensures this program may read photo libraries, asking the user when the status is undecided. A
 * decided status maps straight to an error or none. Otherwise the framework request runs inside
 * the "photoAuthorization" condition: its handler records the status then reported in a shared
 * Answer and signals, while the operation waits until that answer, a cancellation or the answer
 * time-out. Denied and restricted errors share one domain and code; the denied one also offers to
 * open the privacy settings.
 */
#include "stores/photokit/KLRequestPhotoAuthorizationOperation.h"
#include "stores/photokit/KLPhotoKitTexts_p.h"

#include "appfoundation/library/KLPhotoAppType.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/workspace/RLWorkspace.h"

#include <QDeadlineTimer>
#include <QUrl>

#include <mutex>

namespace velmora {

namespace {

// The one code of both the denied and the restricted error.
constexpr qint64 photoAccessNotAllowedCode = 1004;

QString text(const QString &key)
{
  return kl_photokit_texts::localized(key, QString());
}

// What the framework's answer leaves for the waiting operation; shared, since the answer may come after the
// operation gave up waiting.
struct Answer
{
  std::mutex mutex;
  bool answered = false;
  std::optional<RLError> error;
};

} // namespace

KLRequestPhotoAuthorizationOperation::KLRequestPhotoAuthorizationOperation(double answerTimeout)
    : KLOperation("KLRequestPhotoAuthorizationOperation"), m_answerTimeout(answerTimeout)
{}

void KLRequestPhotoAuthorizationOperation::perform()
{
  if (std::optional<RLError> error = authorizationError())
    throw RLErrorException(*error);
}

std::optional<RLError> KLRequestPhotoAuthorizationOperation::authorizationError()
{
  const PHAuthorizationStatus status = PHPhotoLibrary::authorizationStatus();
  // Only an undecided status needs the user; any other is answered at once without waiting.
  if (status != PHAuthorizationStatus::NotDetermined)
    return errorForAnsweredStatus(status);

  const RLOperationConditionName condition(QStringLiteral("photoAuthorization"));
  return performBlockWithConditionName(condition, [&](const RLOperationConditionName &name) -> std::optional<RLError> {
    // The answer is shared with the handler so it stays valid if the operation stops waiting
    // first.
    auto answer = std::make_shared<Answer>();
    std::weak_ptr<RLKeyValueCoding> weakSelf = weak_from_this();
    PHPhotoLibrary::requestAuthorization([answer, weakSelf, name](PHAuthorizationStatus) {
      // The handler's own status is not trusted: the status now reported decides, and an undecided one is an
      // answer too (denied), never a reason to ask again from here.
      {
        std::lock_guard lock(answer->mutex);
        answer->error = errorForAnsweredStatus(PHPhotoLibrary::authorizationStatus());
        answer->answered = true;
      }
      // The operation is held as its key-value base, so it is cast back to reach signal; nothing
      // is signalled once it is destroyed.
      if (auto self = std::dynamic_pointer_cast<RLOperation>(weakSelf.lock()))
        self->signal(name);
    });
    // Seconds become milliseconds: the default 600 gives a deadline 600000 ms from now.
    const QDeadlineTimer deadline(qint64(m_answerTimeout * 1000));
    const auto answered = [&] {
      std::lock_guard lock(answer->mutex);
      return answer->answered;
    };
    wait(name, [&] { return answered() || isCancelled() || deadline.hasExpired(); });
    std::lock_guard lock(answer->mutex);
    // An answer counts even after a cancellation or time-out, and its error may be none when
    // access was granted.
    if (answer->answered)
      return answer->error;
    if (isCancelled())
      return RLError::userCancelledError();
    // A time-out keeps the denied error's domain, code, suggestion and settings option, with only
    // its description replaced.
    return RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
      builder.takeAttributesFromError(deniedError());
      builder.setLocalizedDescription(text(QStringLiteral("No answer to the request for photo access")));
    });
  });
}

std::optional<RLError> KLRequestPhotoAuthorizationOperation::errorForAnsweredStatus(PHAuthorizationStatus status)
{
  switch (status) {
  case PHAuthorizationStatus::NotDetermined:
  case PHAuthorizationStatus::Denied:
    return deniedError();
  case PHAuthorizationStatus::Restricted:
    return restrictedError();
  // Any other status allows access, so there is no error.
  default:
    return std::nullopt;
  }
}

RLError KLRequestPhotoAuthorizationOperation::deniedError()
{
  return RLErrorBuilder::buildErrorWithBlock([](RLErrorBuilder &builder) {
    builder.setDomain(KLLibraryErrorDomain);
    builder.setCode(photoAccessNotAllowedCode);
    builder.setLocalizedDescription(text(QStringLiteral("Photo access not authorized")));
    builder.setLocalizedRecoverySuggestion(
        text(QStringLiteral("Velmora is not authorized to access your photo libraries. Please go to System "
                            "Preferences > Security & Privacy and enable access for Velmora to read your photo "
                            "libraries.")));
    // The option opens the settings page and only logs when that fails; the empty error it returns
    // carries nothing further.
    builder.addRecoveryOptionWithTitle(text(QStringLiteral("Open System Preferences")), [](const RLError &) {
      if (const RLResult<> opened = RLWorkspace::openURL(photosPrivacySettingsURL()); !opened)
        RLLogManager::defaultManager().generalLogger()->logError(
            QStringLiteral("Could not open the system settings: %@"), opened.error().localizedDescription());
      return RLError();
    });
  });
}

RLError KLRequestPhotoAuthorizationOperation::restrictedError()
{
  // Unlike the denied error, no recovery option is offered, as the user cannot change a
  // restriction from the settings.
  return RLErrorBuilder::buildErrorWithBlock([](RLErrorBuilder &builder) {
    builder.setDomain(KLLibraryErrorDomain);
    builder.setCode(photoAccessNotAllowedCode);
    builder.setLocalizedDescription(text(QStringLiteral("Photo access restricted")));
    builder.setLocalizedRecoverySuggestion(text(QStringLiteral(
        "Velmora is not authorized to access your photo libraries, possibly due to parental controls or other "
        "restrictions being in place. Please check with your system administrator to allow Velmora to access your "
        "photos.")));
  });
}

QUrl KLRequestPhotoAuthorizationOperation::photosPrivacySettingsURL()
{
  return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Photos"));
}

} // namespace velmora
