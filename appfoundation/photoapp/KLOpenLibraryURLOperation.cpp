/*
 * Opens a library in Photos as an asynchronous operation. It refuses libraries that cannot be
 * opened, and quits Photos when it runs another library or lacks the wanted defaults. When needed
 * it makes the library active through KLActivateLibaryOperation, then launches Photos through the
 * workspace with the wanted defaults as launch arguments. It can also wait for Photos to load and
 * ask the user whether to try again. openLibraryURL runs it under a caller,
 * checkForPhotosCrashWithError relaunches through it after a crash, and the upgrade error's
 * recovery option starts it in the background.
 */
#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"

#include "appfoundation/appcontrol/RLApplicationController.h"
#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLLibraryLocationChecker.h"
#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/photoapp/KLActivateLibaryOperation.h"
#include "appfoundation/photoapp/KLAuthorizeAppleEventsOperation.h"
#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "appfoundation/photoapp/KLPhotosLoadWaiter.h"
#include "appfoundation/photoapp/KLPreferences.h"
#include "appfoundation/photoapp/KLQuitOperation.h"
#include "appleevents/AUAppleEvent.h"
#include "appleevents/CUAppleEventOperation.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "foundation/files/RLFileManager.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "platform/workspace/RLWorkspace.h"

#include <QFileInfo>

namespace velmora {
namespace {

// Names the condition that pairs the background launch block's signal with this operation's wait.
const RLOperationConditionName kOpenApplication(QStringLiteral("openApplication"));

// Falls back to the plain name when the Photos application info is unavailable.
QString photosName()
{
  const auto photos = KLPhotoAppInfo::photosAppInfo();
  return photos ? photos->localizedAppName() : QStringLiteral("Photos");
}

} // namespace

KLOpenLibraryURLOperation::KLOpenLibraryURLOperation(QUrl libraryURL, KLOpenLibraryOptions options)
    : KLAsyncOperation("KLOpenLibraryURLOperation"), m_libraryURL(std::move(libraryURL)),
      m_activateAfterLaunch(options.activateAfterLaunch), m_autoMount(options.autoMount),
      // The caller's choice holds: a needed quit goes on to a force quit only when it was asked for.
      m_forceQuitIfNecessary(options.forceQuitIfNecessary), m_libraryInfo(m_libraryURL),
      m_waitForPhotoAppToLoad(options.waitForPhotoAppToLoad)
{
  // The load timeout comes from the iPhotoTimeout user default, with 120 seconds as the fallback.
  m_timeout = KLPositiveSecondsDefault(QStringLiteral("iPhotoTimeout"), 120.0);
  setLocalizedTitle(KLFoundationText(QStringLiteral("Opening “%@”"), libraryName()));
  setLocalizedStatusMessage(KLFoundationText(QStringLiteral("Opening…")));
  setLocalizedLongActionDescription(KLFoundationText(QStringLiteral("opening the library “%@”"), libraryName()));
}

RLResult<> KLOpenLibraryURLOperation::open(const QUrl &libraryURL, KLOpenLibraryOptions options)
{
  auto operation = std::make_shared<KLOpenLibraryURLOperation>(libraryURL, options);
  return KLCatchError([&] { operation->runOperation(); });
}

QString KLOpenLibraryURLOperation::libraryName() const
{
  return KLNameWithoutExtension(m_libraryURL);
}

bool KLOpenLibraryURLOperation::libraryIsActive() const
{
  // Without Photos application info, no library counts as active.
  const auto photos = KLPhotoAppInfo::photosAppInfo();
  if (!photos)
    return false;
  // Another spelling of the same library (a link, "..", a trailing "/") is the same library.
  return kl_isEqualByPath(QUrl::fromLocalFile(KLCanonicalPath(photos->activeLibraryPath())),
                          QUrl::fromLocalFile(KLCanonicalPath(KLPathOfURL(m_libraryURL))));
}

// Open means both active in the preferences and the process running. An active library while
// Photos is quit is not open.
bool KLOpenLibraryURLOperation::libraryIsOpen() const
{
  return libraryIsActive() &&
         RLApplicationController::controllerWithBundleIdentifier(KLPhotosBundleIdentifier)->isRunning();
}

RLError KLOpenLibraryURLOperation::launchFailedError() const
{
  const auto app = KLPhotoAppInfo::appInfoForType(m_libraryInfo.libraryType());
  return RLError::errorWithDescription(KLFoundationText(QStringLiteral("%@ failed to complete launching"),
                                                        app ? app->localizedAppName() : photosName()));
}

// Try Again answers an empty error, so the loop in waitForPhotoApp goes round again. Cancel
// answers the launch-failed error, which is then thrown there.
RLError KLOpenLibraryURLOperation::tryAgainError() const
{
  const auto app = KLPhotoAppInfo::appInfoForType(m_libraryInfo.libraryType());
  const QString name = app ? app->localizedAppName() : photosName();
  const RLError launchFailed = launchFailedError();
  return RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
    builder.setDomain(KLLibraryErrorDomain);
    builder.setCode(KLLibraryErrorLaunchFailed);
    builder.setLocalizedDescription(KLFoundationText(QStringLiteral("%@ failed to finish opening"), name));
    builder.setLocalizedRecoverySuggestion(KLFoundationText(
        QStringLiteral("Please check to see if %@ is displaying any errors or other windows that may need to be "
                       "dismissed for it to finish opening, then click “Try Again”."),
        name));
    builder.addRecoveryOptionWithTitle(KLFoundationText(QStringLiteral("Try Again")),
                                       [](const RLError &) { return RLError(); });
    builder.addRecoveryOptionWithTitle(KLFoundationText(QStringLiteral("Cancel")),
                                       [launchFailed](const RLError &) { return launchFailed; });
  });
}

// Values below 2 give one attempt, and larger values are capped at 100; for example, 5 gives 5 and
// 500 gives 100.
int KLOpenLibraryURLOperation::maxNumRetries() const
{
  const qint64 retries = RLUserDefaults::standardUserDefaults().integerForKey(QStringLiteral("librarySwitchRetries"));
  return retries >= 2 ? int(std::min<qint64>(retries, 100)) : 1;
}

// Renders a preference as it would appear as a launch argument, so needsQuit can compare it with
// the wanted strings. true becomes YES, and numbers and strings become their text. Other types
// give no value, which never equals a wanted string.
std::optional<QString> KLOpenLibraryURLOperation::stringForUserDefaultsValue(const QVariant &value) const
{
  switch (value.typeId()) {
  case QMetaType::Bool:
    return value.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
  case QMetaType::QString:
    return value.toString();
  case QMetaType::Double:
  case QMetaType::LongLong:
  case QMetaType::Int:
    return value.toString();
  default:
    return std::nullopt;
  }
}

void KLOpenLibraryURLOperation::canOpenLibrary()
{
  const QString path = KLPathOfURL(m_libraryURL);
  // Checks run in order and only the first match sets the refusal: missing path, not a valid
  // library, another application's library, inside a Time Machine backup, newer than installed
  // Photos.
  std::optional<RLError> refusal;
  auto refuse = [&](qint64 code, const QString &description, const QString &suggestion = QString()) {
    refusal = RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
      builder.setDomain(KLLibraryErrorDomain);
      builder.setCode(code);
      builder.setLocalizedDescription(description);
      if (!suggestion.isEmpty())
        builder.setLocalizedRecoverySuggestion(suggestion);
    });
  };
  if (!RLFileManager::defaultManager().fileExistsAtPath(path)) {
    refuse(KLLibraryErrorNotFound, KLFoundationText(QStringLiteral("The library cannot be found at %@"), path));
  } else if (!KLIsValidLibraryAtURL(m_libraryURL)) {
    refuse(KLLibraryErrorNotValid,
           KLFoundationText(QStringLiteral("The path “%@” does not appear to be a valid Photos library"), path));
  } else if (const KLPhotoAppType type = KLLibraryInfo(m_libraryURL).libraryType(); type != KLPhotoAppType::Photos) {
    const auto app = KLPhotoAppInfo::appInfoForType(type);
    // The application name is empty when the library type has no known application.
    refuse(KLLibraryErrorOtherApplication,
           KLFoundationText(QStringLiteral("The library “%@” is an %@ library and cannot be opened in Photos."),
                            QFileInfo(path).fileName(), app ? app->localizedAppName() : QString()),
           KLFoundationText(
               QStringLiteral("Please convert this library to Photos or merge it into a Photos library instead.")));
  } else if (KLLibraryLocationChecker::isLibraryInTimeMachineAtURL(m_libraryURL)) {
    refuse(
        KLLibraryErrorTimeMachine,
        KLFoundationText(QStringLiteral("The library “%@” is located in a Time Machine backup and cannot be opened "
                                        "directly in Photos. It's recommended that you restore a copy of the library "
                                        "to another hard drive and work with that copy instead."),
                         libraryName()));
  } else if (const auto version = m_libraryInfo.versionInfo(); version && !version->canOpenInInstalledVersion()) {
    // Version numbers that are unknown show as empty strings in the message.
    const std::optional<RLVersionNumber> installed = KLInstalledVersionNumber();
    refuse(KLLibraryErrorNewerVersion,
           KLFoundationText(QStringLiteral("The library “%@” is of a newer version (%@) than the installed version of "
                                           "Photos (%@)"),
                            libraryName(),
                            version->versionNumber() ? version->versionNumber()->versionString() : QString(),
                            installed ? installed->versionString() : QString()));
  }
  if (refusal)
    throw RLErrorException(*refusal);
}

// Answers true when Photos is not running this library, or when any wanted default differs from
// what the running process uses. For example, wanting YES for a key whose effective value is false
// or absent forces a quit.
bool KLOpenLibraryURLOperation::needsQuit()
{
  if (!libraryIsOpen())
    return true;
  auto controller = RLApplicationController::controllerWithBundleIdentifier(KLPhotosBundleIdentifier);
  // What the running application runs with: its stored preferences, and over them the launch arguments this
  // program started it with (which no stored preferences hold).
  QVariantMap effective = KLPreferences::prefsForUserDefaults()->prefsDictionary().value_or(QVariantMap());
  // Launch arguments override stored values for the same key.
  if (const auto launched = controller->launchArgumentsOfProcess(controller->processPid()))
    for (auto it = launched->cbegin(); it != launched->cend(); ++it)
      effective.insert(it.key(), it.value());
  const QMap<QString, QString> wanted = userDefaults();
  for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
    const std::optional<QString> have = stringForUserDefaultsValue(effective.value(it.key()));
    if (have != it.value()) {
      logDebugString(QStringLiteral("User defaults value ") + it.key() + QStringLiteral(" differs (want ") +
                     it.value() + QStringLiteral(", have ") + have.value_or(QStringLiteral("null")) +
                     QStringLiteral("), quitting Photos"));
      return true;
    }
  }
  return false;
}

// A failed activation is only logged and followed by a one-second pause. The caller still goes on
// to the workspace launch.
void KLOpenLibraryURLOperation::activateLibrary()
{
  auto activation = std::make_shared<KLActivateLibaryOperation>(m_libraryURL);
  if (KLCatchError([&] { performSubOperation(activation, qint64(0)); }))
    return;
  logDebugString(QStringLiteral("Failed to activate library at ") + KLPathOfURL(m_libraryURL) +
                 QStringLiteral(", retrying…"));
  sleep(1.0);
}

void KLOpenLibraryURLOperation::openLibraryViaWorkspace()
{
  RLOpenConfiguration configuration;
  const QMap<QString, QString> defaults = userDefaults();
  for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
    configuration.arguments << QStringLiteral("-") + it.key() << it.value();
  configuration.activates = m_activateAfterLaunch;
  auto controller = RLApplicationController::controllerWithBundleIdentifier(KLPhotosBundleIdentifier);
  const std::optional<QUrl> appURL = controller->appURL();
  // Without the application there is nothing to launch.
  if (!appURL)
    throw RLErrorException(
        RLError::errorWithDomain(KLLibraryErrorDomain, KLLibraryErrorLaunchFailed,
                                 KLApplicationText(QStringLiteral("Launch Services failed to open Photos"))));
  const int attempts = maxNumRetries();
  // The launch block runs on another thread and keeps its own reference to this holder, so results
  // pass back through shared, synchronized cells.
  struct Cells
  {
    std::optional<RLRunningApplication> application;
    RLError lastError;
  };
  auto cells = std::make_shared<RLSynchronized<Cells>>();
  // The background block holds only a weak reference, so an operation that is gone is neither
  // logged to nor signalled.
  auto self = std::static_pointer_cast<KLOpenLibraryURLOperation>(sharedFromThis());
  for (int attempt = 0;;) {
    logDebugString(QStringLiteral("Opening library ") + KLPathOfURL(m_libraryURL) + QStringLiteral(" via workspace"));
    // The launch is started on a global queue, and this thread blocks on the named condition until
    // the block signals it.
    performBlockWithConditionName(kOpenApplication, [&](const RLOperationConditionName &condition) {
      std::weak_ptr<KLOpenLibraryURLOperation> weak = self;
      const QUrl library = m_libraryURL;
      const QString applicationPath = KLPathOfURL(*appURL);
      RLDispatchQueue::globalQueue()->async(
          [weak, cells, condition, library, applicationPath, configuration, defaults, controller] {
            const RLResult<RLRunningApplication> opened =
                RLWorkspace::openURLsWithApplication({library}, applicationPath, configuration);
            const std::optional<RLRunningApplication> app =
                opened ? std::optional<RLRunningApplication>(*opened) : std::nullopt;
            const RLError error = opened.errorOrNone();
            if (auto op = weak.lock())
              op->logDebugString(QStringLiteral("NSWorkspace returned app ") +
                                 (app ? QStringLiteral("%1 (%2)").arg(app->localizedName).arg(app->processIdentifier)
                                      : QStringLiteral("null")) +
                                 QStringLiteral(", error ") +
                                 (error ? error.localizedDescription() : QStringLiteral("null")));
            cells->write([&](Cells &c) {
              // Only a real Photos process counts as success; any other answer leaves the
              // application cell empty.
              if (app && app->processIdentifier != -1 && app->bundleIdentifier == KLPhotosBundleIdentifier) {
                c.application = app;
                // The launch arguments live in no stored preferences: remember them for this process.
                if (!controller->launchArgumentsOfProcess(app->processIdentifier))
                  controller->recordLaunchArguments(app->processIdentifier, defaults);
              }
              // lastError is overwritten on every attempt, so the final attempt's error is the one
              // thrown below.
              c.lastError = error;
            });
            if (auto op = weak.lock())
              op->signal(condition);
          });
      logDebugString(QStringLiteral("Waiting for NSWorkspace to finish"));
      wait(condition);
      logDebugString(QStringLiteral("NSWorkspace finished"));
    });
    if (cells->read([](const Cells &c) { return c.application.has_value(); })) {
      logDebugString(QStringLiteral("Workspace opened successfully, returning."));
      return;
    }
    logDebugString(QStringLiteral("Workspace did not return an app instance, sleeping and trying again"));
    sleep(1.0);
    // After the last attempt, the last launch error is thrown if there was one. Otherwise the
    // preferences data is refreshed and a generic launch failure is thrown. With one attempt
    // allowed, the first failure ends here after its one-second pause.
    if (++attempt == attempts) {
      if (const RLError last = cells->read([](const Cells &c) { return c.lastError; }))
        throw RLErrorException(last);
      (void)KLPreferences::prefsForUserDefaults()->refreshPrefData();
      throw RLErrorException(
          RLError::errorWithDomain(KLLibraryErrorDomain, KLLibraryErrorLaunchFailed,
                                   KLApplicationText(QStringLiteral("Launch Services failed to open Photos"))));
    }
  }
}

// Consent is checked before waiting. Each round waits up to the timeout for Photos to load, and a
// failed round asks the retry handler. Without a handler the launch-failed error is thrown. An
// empty answer starts another round after a cancellation check; any other answer is thrown.
void KLOpenLibraryURLOperation::waitForPhotoApp()
{
  determineAppleEventAuthorization(*this);
  for (;;) {
    auto waiter = std::make_shared<KLPhotosLoadWaiter>(timeout());
    performSubOperation(waiter, qint64(0));
    if (waiter->appLoaded())
      return;
    const KLOpenRetryHandler handler = retryHandler();
    if (!handler)
      throw RLErrorException(launchFailedError());
    RLError reply;
    // reply starts empty, so a handler that never calls it leads to another round.
    handler(tryAgainError(), [&](const RLError &error) { reply = error; });
    reply.throwOptional();
    checkForCancellationAsync();
  }
}

// Fast path: when the library is already open and no defaults are wanted, Photos is only brought
// forward when asked. Otherwise the library is checked and Photos is quit if needed. An active
// library is launched directly; any other library is activated first.
void KLOpenLibraryURLOperation::openLibrary()
{
  if (libraryIsOpen() && userDefaults().isEmpty()) {
    if (m_activateAfterLaunch)
      RLApplicationController::controllerWithBundleIdentifier(KLPhotosBundleIdentifier)->activateProcess();
    return;
  }
  // Refusals come before anything changes, also before the photo application was ever launched.
  canOpenLibrary();
  if (needsQuit())
    quitPhotoAppAndWait(*this, KLPhotoAppType::Photos, m_forceQuitIfNecessary);
  if (libraryIsActive()) {
    openLibraryViaWorkspace();
    return;
  }
  (void)KLPreferences::saveActiveLibraryPrefs();
  activateLibrary();
  openLibraryViaWorkspace();
}

void KLOpenLibraryURLOperation::perform()
{
  updateLocalizedDescription(KLFoundationText(QStringLiteral("Opening library “%@”…"), libraryName()));
  const RLResult<> opened = KLCatchError([&] {
    openLibrary();
    if (waitForPhotoAppToLoad())
      waitForPhotoApp();
  });
  if (opened)
    return;
  const RLError &error = opened.error();
  // The failure keeps its domain, code and other attributes, but its description is wrapped with
  // the library name and the inner description.
  throw RLErrorException(RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
    builder.takeAttributesFromError(error);
    builder.setLocalizedDescription(KLFoundationText(QStringLiteral("Velmora was unable to open the library “%@” (%@)"),
                                                     libraryName(), error.localizedDescription()));
  }));
}

// ------------------------------------------------------------------------------------------------------------------

void openLibraryURL(KLOperationProtocol &caller, const QUrl &libraryURL, KLOpenLibraryOptions options)
{
  auto operation = std::make_shared<KLOpenLibraryURLOperation>(libraryURL, options);
  // The wanted defaults come from the caller, so needsQuit and the launch arguments follow what
  // the caller needs.
  operation->setUserDefaults(caller.photoAppUserDefaults());
  std::weak_ptr<RLOperation> weakCaller = caller.operation().sharedFromThis();
  KLOperationProtocol *protocol = &caller;
  const bool async = dynamic_cast<RLAsyncOperation *>(&caller.operation()) != nullptr;
  operation->setRetryHandler(
      [weakCaller, protocol, async](const RLError &error, const std::function<void(const RLError &)> &reply) {
        // Once the caller is gone, the handler answers an empty error without presenting anything.
        if (!weakCaller.lock()) {
          reply(RLError());
          return;
        }
        // Nobody to ask: waiting again unasked could go on for ever.
        if (!KLCanPresentErrors(*protocol)) {
          reply(error);
          return;
        }
        // An async caller presents without blocking; a sync caller waits for the user's choice.
        reply(async ? protocol->presentErrorOnMainThread(error).errorOrNone()
                    : protocol->presentErrorOnMainThreadAndWait(error));
      });
  KLPerformSubOperation(caller, operation, 0);
}

// While Photos runs, any error is rethrown, and noCrash is answered when there is none. With
// Photos gone, no error gives noCrash and a non-crash error is rethrown. A crash error either
// relaunches the library with force quit and a load wait, answering crashWithRelaunch, or becomes
// a crash message.
KLCrashCheckResult checkForPhotosCrashWithError(KLOperationProtocol &caller, const RLError &error,
                                                const QUrl &libraryURL, bool relaunch)
{
  const auto photos = KLPhotoAppInfo::photosAppInfo();
  const bool running = photos ? photos->processController()->isRunning() : false;
  if (running) {
    error.throwOptional();
    return KLCrashCheckResult::noCrash;
  }
  if (!error)
    return KLCrashCheckResult::noCrash;
  if (!rl_isAppleEventCrashError(error) && !rl_isSynthesizedCrashError(error))
    throw RLErrorException(error);
  if (relaunch) {
    caller.operation().logInfoString(QStringLiteral("Detected a Photos crash, relaunching and continuing…"));
    openLibraryURL(caller, libraryURL, {.forceQuitIfNecessary = true, .waitForPhotoAppToLoad = true});
    return KLCrashCheckResult::crashWithRelaunch;
  }
  throw RLErrorException(RLError::errorWithDescription(
      KLApplicationText(QStringLiteral("Photos crashed while trying to apply changes to the library “%@”"),
                        KLNameWithoutExtension(libraryURL))));
}

// ------------------------------------------------------------------------------------------------------------------
// The upgrade error of a known version (it opens the library in the photo application).

RLResult<> KLVersionInfo::needsUpgradeError(const QUrl &libraryURL, bool includeCancelButton,
                                            const QString &additionalMessage) const
{
  if (!needsUpgradeForInstalledVersion())
    return {};
  const QString name = KLNameWithoutExtension(libraryURL);
  return RLFailure(RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
    builder.setDomain(KLLibraryErrorDomain);
    builder.setCode(KLLibraryErrorNeedsUpgrade);
    builder.setLocalizedDescription(KLFoundationText(
        QStringLiteral("The library “%@” needs to be upgraded to the latest version of Photos in order to be read."),
        name));
    builder.setLocalizedRecoverySuggestion(
        KLFoundationText(
            QStringLiteral("Click the “Upgrade Library” button to open the library in Photos and allow it to "
                           "upgrade to the current version. ")) +
        additionalMessage);
    // Upgrade Library starts the open in the background and answers an empty error at once,
    // without waiting for Photos to open the library.
    builder.addRecoveryOptionWithTitle(
        KLFoundationText(QStringLiteral("Upgrade Library")), [libraryURL](const RLError &) {
          auto open = std::make_shared<KLOpenLibraryURLOperation>(
              libraryURL,
              KLOpenLibraryOptions{.activateAfterLaunch = true, .autoMount = true, .forceQuitIfNecessary = true});
          open->startInBackground();
          return RLError();
        });
    // Cancel answers the user-cancelled error.
    if (includeCancelButton)
      builder.addRecoveryOptionWithTitle(KLFoundationText(QStringLiteral("Cancel")),
                                         [](const RLError &) { return RLError::userCancelledError(); });
  }));
}

} // namespace velmora
