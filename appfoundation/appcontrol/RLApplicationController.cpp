/*
 * Tracks other applications by bundle identifier: install location, name, version, running
 * process, and the launch arguments this program passed them. Controllers sit in a process-wide
 * registry, one per identifier. The call that creates one refreshes it and registers it for the
 * workspace's launch and termination notifications. Those notifications update the state through
 * appLaunched and appQuit, which then repost CUProcessDidLaunch/Quit notifications on the default
 * centre. All mutable state lives in one synchronized State. Methods hold its lock briefly and
 * release it before calling another method that takes it again.
 */
#include "appfoundation/appcontrol/RLApplicationController.h"

#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appleevents/AUAppleEvent.h"
#include "appleevents/AUObjectSpecifier.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLNotificationCenter.h"
#include "foundation/runtime/RLMainThread.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <csignal>

namespace velmora {
namespace {

// Entries are only ever added, so each controller lives until the process exits.
RLSynchronized<QHash<QString, std::shared_ptr<RLApplicationController>>> gControllers;

bool processExists(qint32 pid)
{
  // Signal 0 only checks that the target exists. EPERM means it exists but belongs to someone
  // else. A pid of 0 or below is rejected first, because kill treats those as process groups.
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

RLApplicationController::RLApplicationController(QString bundleIdentifier)
    : m_bundleIdentifier(std::move(bundleIdentifier))
{}

std::shared_ptr<RLApplicationController>
RLApplicationController::controllerWithBundleIdentifier(const QString &bundleIdentifier)
{
  // Records whether this call created the controller, so only the creator refreshes it and starts
  // observing, and does so after the registry lock is released.
  bool made = false;
  auto controller = gControllers.write([&](QHash<QString, std::shared_ptr<RLApplicationController>> &controllers) {
    // operator[] inserts an empty slot for a new identifier and fills it under the same lock, so
    // callers racing on one identifier all get the same controller.
    auto &slot = controllers[bundleIdentifier];
    if (!slot) {
      slot = std::make_shared<RLApplicationController>(bundleIdentifier);
      made = true;
    }
    return slot;
  });
  if (made) {
    controller->refreshProcess();
    // The workspace's centre is set up on the main thread; a controller first made elsewhere registers there, so
    // no thread ever waits for a main thread that may itself be waiting.
    if (RLIsMainThread())
      controller->startObserving();
    else
      RLPostToMainThread([controller] { controller->startObserving(); });
  }
  return controller;
}

void RLApplicationController::startObserving()
{
  // The controller lives for the rest of the process, so the registrations are held as long as it lives.
  std::weak_ptr<RLApplicationController> weak = weak_from_this();
  auto center = RLWorkspace::notificationCenter();
  // The closures capture a weak pointer because the controller owns the tokens that own the
  // closures; a strong capture would make a cycle.
  m_launchObservation =
      center->addObserverForName(RLWorkspaceDidLaunchApplicationNotification, nullptr, [weak](const RLNotification &n) {
        if (auto self = weak.lock())
          self->appLaunched(n.userInfo);
      });
  m_terminationObservation = center->addObserverForName(RLWorkspaceDidTerminateApplicationNotification, nullptr,
                                                        [weak](const RLNotification &n) {
                                                          if (auto self = weak.lock())
                                                            self->appQuit(n.userInfo);
                                                        });
}

quint64 RLApplicationController::launchCount() const
{
  // Starts at 1 (the State default) and goes up by one for each matching launch notification.
  return m_state.readLocked()->launchCount;
}

std::optional<QUrl> RLApplicationController::appURL() const
{
  return m_state.readLocked()->appURL;
}

void RLApplicationController::setAppURL(const QUrl &url)
{
  // std::exchange stores the new URL and returns the old one. Only a real change refreshes the
  // version, and the refresh runs after the lock is released.
  if (m_state.write([&](State &state) { return std::exchange(state.appURL, url) == url; }))
    return;
  refreshVersionNumber();
}

QString RLApplicationController::appName() const
{
  return m_state.readLocked()->appName;
}

std::optional<RLVersionNumber> RLApplicationController::versionNumber() const
{
  return m_state.readLocked()->versionNumber;
}

std::optional<RLRunningApplication> RLApplicationController::runningApplication() const
{
  return m_state.readLocked()->runningApplication;
}

std::shared_ptr<AUAddress> RLApplicationController::pidAddress() const
{
  return m_state.readLocked()->pidAddress;
}

qint32 RLApplicationController::processPid() const
{
  const auto state = m_state.readLocked();
  // Gives 0 when no process is known.
  return state->runningApplication ? state->runningApplication->processIdentifier : 0;
}

bool RLApplicationController::isRunning()
{
  // Refreshes before testing. The known process must be both not terminated and still present to
  // kill().
  refreshProcess();
  const auto state = m_state.readLocked();
  return state->runningApplication && !state->runningApplication->isTerminated() &&
         processExists(state->runningApplication->processIdentifier);
}

void RLApplicationController::refreshVersionNumber()
{
  // When there is no URL yet, retrieveProcessInfo looks one up. If it finds one, it calls back
  // into this method with the URL already set, so the recursion stops after one level.
  if (!appURL())
    retrieveProcessInfo();
  const std::optional<QUrl> url = appURL();
  if (!url)
    return;
  // Reads Info.plist at the bundle path. A missing or unreadable file gives an empty map, and the
  // version is then left unchanged.
  const QVariantMap info =
      RLPropertyList::readFile(KLPathOfURL(*url) + QStringLiteral("/Info.plist")).value_or(QVariant()).toMap();
  if (info.isEmpty())
    return;
  const QString version = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
  AEDebugLog(QStringLiteral("general"), QStringLiteral("%@ version %@"), {appName(), version});
  // The lock is taken only for this store, after the file read and the logging.
  m_state.writeLocked()->versionNumber = RLVersionNumber::versionWithString(version);
}

void RLApplicationController::retrieveProcessInfo()
{
  bool changedURL = false;
  {
    // Holds the write lock while looking up the path, so two callers cannot both set the URL.
    const auto state = m_state.writeLocked();
    if (!state->appURL) {
      const QString path = RLWorkspace::pathForApplicationWithBundleIdentifier(m_bundleIdentifier);
      if (!path.isEmpty()) {
        state->appURL = QUrl::fromLocalFile(path);
        // Clears the name so it is recomputed from the new path just below.
        state->appName.clear();
        changedURL = true;
      }
    }
    if (state->appName.isEmpty() && state->appURL)
      state->appName = QFileInfo(KLPathOfURL(*state->appURL)).completeBaseName();
  }
  // Runs after the lock is released, because refreshVersionNumber takes the lock itself.
  if (changedURL)
    refreshVersionNumber();
}

void RLApplicationController::refreshProcess()
{
  retrieveProcessInfo();
  const auto state = m_state.writeLocked();
  // A known process that has not terminated is kept, and no new lookup is done.
  if (state->runningApplication && !state->runningApplication->isTerminated())
    return;
  const QList<RLRunningApplication> running = RLWorkspace::runningApplicationsWithBundleIdentifier(m_bundleIdentifier);
  if (running.isEmpty()) {
    state->runningApplication.reset();
    state->pidAddress.reset();
    return;
  }
  // The first instance is used when several run, and its event address is derived from that pid.
  state->runningApplication = running.first();
  state->pidAddress = AUAddress::addressWithPid(state->runningApplication->processIdentifier);
}

void RLApplicationController::launchProcessWithEnvironment(const std::optional<QProcessEnvironment> &environment,
                                                           const QList<std::pair<QString, QString>> &userDefaults)
{
  // isRunning refreshes the process first. Without a known URL there is nothing to launch.
  if (isRunning())
    return;
  const std::optional<QUrl> url = appURL();
  if (!url)
    return;
  RLOpenConfiguration configuration;
  QMap<QString, QString> arguments;
  for (const auto &[key, value] : userDefaults) {
    // Every pair becomes two arguments, "-key" then "value", in the given order. A repeated key
    // appears twice in the arguments, but only its last value is kept in the recorded map.
    configuration.arguments << QStringLiteral("-%1").arg(key) << value;
    arguments.insert(key, value);
  }
  configuration.environment = environment;
  // The arguments are recorded only when the open call returns an application, under that
  // process's pid.
  if (auto app = RLWorkspace::openApplication(KLPathOfURL(*url), configuration))
    recordLaunchArguments(app->processIdentifier, arguments);
}

RLResult<> RLApplicationController::quitProcess()
{
  const QList<RLRunningApplication> running = RLWorkspace::runningApplicationsWithBundleIdentifier(m_bundleIdentifier);
  if (running.isEmpty())
    return {};
  // Targets the last instance in the list. No running instance counts as success, and only a
  // refused request is an error.
  if (!running.last().terminate())
    return RLFailure(RLError::errorWithDescription(
        KLFoundationText(QStringLiteral("Unable to quit the application “%@”"), appName())));
  return {};
}

RLResult<> RLApplicationController::forceQuitProcess()
{
  const QList<RLRunningApplication> running = RLWorkspace::runningApplicationsWithBundleIdentifier(m_bundleIdentifier);
  if (running.isEmpty())
    return {};
  if (!running.last().forceTerminate())
    return RLFailure(RLError::errorWithDescription(
        KLFoundationText(QStringLiteral("Unable to force quit the application “%@”"), appName())));
  return {};
}

void RLApplicationController::activateProcess()
{
  // Takes the snapshot before isRunning refreshes the state, then activates that snapshot.
  if (const std::optional<RLRunningApplication> app = runningApplication(); app && isRunning())
    app->activate();
}

std::optional<QMap<QString, QString>> RLApplicationController::launchArgumentsOfProcess(qint32 pid) const
{
  const auto state = m_state.readLocked();
  // The contains check lets a recorded empty map come back as present, distinct from no record at
  // all.
  if (!state->launchArguments.contains(pid))
    return std::nullopt;
  return state->launchArguments.value(pid);
}

void RLApplicationController::recordLaunchArguments(qint32 pid, const QMap<QString, QString> &userDefaults)
{
  m_state.writeLocked()->launchArguments.insert(pid, userDefaults);
}

void RLApplicationController::appLaunched(const QVariantMap &userInfo)
{
  // The workspace posts for every application, so anything else is ignored.
  if (userInfo.value(RLWorkspaceApplicationBundleIdentifierKey).toString() != m_bundleIdentifier)
    return;
  refreshProcess();
  QString name;
  quint64 count = 0;
  {
    const auto state = m_state.writeLocked();
    // If the refresh found no process, the launch is neither counted nor reposted.
    if (!state->runningApplication)
      return;
    count = ++state->launchCount;
    name = state->runningApplication->localizedName;
  }
  AEDebugLog(QStringLiteral("processes"), QStringLiteral("%@ launched (%d)"), {name, qint64(count)});
  // Posted after the lock is released, with the controller as sender.
  RLNotificationCenter::defaultCenter()->postNotificationName(CUProcessDidLaunchNotification, this);
}

void RLApplicationController::appQuit(const QVariantMap &userInfo)
{
  if (userInfo.value(RLWorkspaceApplicationBundleIdentifierKey).toString() != m_bundleIdentifier)
    return;
  // A missing pid reads as 0.
  const qint32 pid = userInfo.value(RLWorkspaceApplicationPIDKey).toInt();
  QString name;
  quint64 count = 0;
  {
    const auto state = m_state.writeLocked();
    const auto &running = state->runningApplication;
    // Only the quit of the process this controller knows clears its state; another instance may go on running.
    if (running && running->processIdentifier != pid && !running->isTerminated())
      return;
    // Falls back to the name in the notification when no process was known.
    name = running ? running->localizedName : userInfo.value(RLWorkspaceApplicationNameKey).toString();
    state->runningApplication.reset();
    state->pidAddress.reset();
    // Drops the quit process's recorded arguments, so a later process that reuses the pid does not
    // inherit them.
    state->launchArguments.remove(pid);
    count = state->launchCount;
  }
  AEDebugLog(QStringLiteral("processes"), QStringLiteral("%@ quit (%d)"), {name, qint64(count)});
  RLNotificationCenter::defaultCenter()->postNotificationName(CUProcessDidQuitNotification, this);
}

} // namespace velmora
