/*
 * Checks whether this program may send events to Photos. perform requires Photos to be running,
 * asks the system for the automation permission with prompting allowed, and maps each non-zero
 * status to its own error. The refusal error carries recovery options that open the privacy
 * settings or cancel. determineAppleEventAuthorization runs the check as a sub-operation of a
 * caller and lets the user respond before anything is thrown.
 */
#include "appfoundation/photoapp/KLAuthorizeAppleEventsOperation.h"

#include "appfoundation/appcontrol/RLApplicationController.h"
#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/library/KLPhotoAppType.h"
#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "platform/systemfacts/SystemFacts.h"
#include "platform/workspace/RLWorkspace.h"

namespace velmora {

KLAuthorizeAppleEventsOperation::KLAuthorizeAppleEventsOperation() : KLOperation("KLAuthorizeAppleEventsOperation")
{}

RLError KLAuthorizeAppleEventsOperation::refusalError()
{
  return RLErrorBuilder::buildErrorWithBlock([](RLErrorBuilder &builder) {
    builder.setDomain(KLLibraryErrorDomain);
    builder.setCode(KLLibraryErrorAutomationNotPermitted);
    builder.setLocalizedDescription(KLFoundationText(QStringLiteral("Automating Photos not permitted")));
    builder.setLocalizedRecoverySuggestion(KLFoundationText(QStringLiteral(
        "You must open System Preferences and grant Velmora permission to control the Photos app, then quit and "
        "relaunch Velmora.\n\nClick the “?” button for more detailed instructions.")));
    builder.addRecoveryOptionWithTitle(
        KLFoundationText(QStringLiteral("Open System Preferences")), [](const RLError &) {
          // A settings pane that fails to open is only logged. The option still answers the
          // not-permitted error, so the refusal stands after it.
          if (const RLResult<> opened = RLWorkspace::openURL(
                  QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation")));
              !opened)
            RLLogManager::defaultManager().generalLogger()->logError(
                QStringLiteral("Could not open the system settings: %@"), opened.error().localizedDescription());
          return RLError::carbonError(systemfacts::ErrAEEventNotPermitted,
                                      KLFoundationText(QStringLiteral("Automating Photos not permitted")));
        });
    builder.addRecoveryOptionWithTitle(KLFoundationText(QStringLiteral("Cancel")),
                                       [](const RLError &) { return RLError::cocoaError(3072); });
  });
}

void KLAuthorizeAppleEventsOperation::perform()
{
  // The process state is refreshed first so that a launch or quit since the last look is seen.
  auto controller = RLApplicationController::controllerWithBundleIdentifier(KLPhotosBundleIdentifier);
  controller->refreshProcess();
  if (!controller->pidAddress() || !controller->isRunning())
    throw RLErrorException(
        RLError::errorWithDescription(QStringLiteral("Could not authorize Apple events because Photos is not open")));
  // Status 0 returns with nothing thrown. The two known statuses get their own errors, and any
  // other status is reported with its number in the text.
  const qint32 status = systemfacts::determinePermissionToAutomate(KLPhotosBundleIdentifier, true);
  if (status == 0)
    return;
  if (status == systemfacts::ErrAEEventWouldRequireUserConsent)
    throw RLErrorException(RLError::errorWithDomain(
        NSOSStatusErrorDomain, status, KLFoundationText(QStringLiteral("Automating would require user consent"))));
  if (status == systemfacts::ErrAEEventNotPermitted)
    throw RLErrorException(refusalError());
  throw RLErrorException(RLError::carbonError(
      status, KLFoundationText(QStringLiteral("Velmora could not determine permission to automate the Photos app (")) +
                  QString::number(status) + QStringLiteral(")")));
}

void determineAppleEventAuthorization(KLOperationProtocol &caller)
{
  auto check = std::make_shared<KLAuthorizeAppleEventsOperation>();
  const RLResult<> checked = KLCatchError([&] { KLPerformSubOperation(caller, check, 0); });
  // A user-cancelled failure is dropped without being presented.
  if (checked || checked.error().isUserCancelledError())
    return;
  const RLError &error = checked.error();
  // An async caller presents without blocking and takes the error its result holds. A sync caller
  // waits for the user's choice.
  const bool async = dynamic_cast<RLAsyncOperation *>(&caller.operation()) != nullptr;
  const RLError remaining =
      async ? caller.presentErrorOnMainThread(error).errorOrNone() : caller.presentErrorOnMainThreadAndWait(error);
  // Whatever the user's choice leaves is thrown; for example, Open System Preferences leaves the
  // not-permitted error.
  remaining.throwOptional();
}

} // namespace velmora
