#pragma once

#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/core/RLVersionNumber.h"
#include "foundation/observation/RLObservationToken.h"
#include "platform/workspace/RLWorkspace.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace velmora {

class AUAddress;

// Posted on the default notification centre, the controller as sender.
inline const QString CUProcessDidLaunchNotification = QStringLiteral("CUProcessDidLaunchNotification");
inline const QString CUProcessDidQuitNotification = QStringLiteral("CUProcessDidQuitNotification");

// Another application, named by its bundle identifier: where it is installed, its name and version, whether and as
// which process it runs, and the event address of that process; launches, quits, force-quits and activates it. One
// controller per bundle identifier in a process (also when first asked for from several threads at once); it lives
// for the rest of the process and follows the workspace's launch and termination notifications.
class RLApplicationController : public std::enable_shared_from_this<RLApplicationController>
{
public:
  static std::shared_ptr<RLApplicationController> controllerWithBundleIdentifier(const QString &bundleIdentifier);

  const QString &bundleIdentifier() const { return m_bundleIdentifier; }
  quint64 launchCount() const;
  std::optional<QUrl> appURL() const;
  void setAppURL(const QUrl &url);
  QString appName() const;
  std::optional<RLVersionNumber> versionNumber() const;
  std::optional<RLRunningApplication> runningApplication() const;
  // The event address of the running process; null when it does not run.
  std::shared_ptr<AUAddress> pidAddress() const;

  // Refreshes the process state first; true when the known process still exists.
  bool isRunning();
  // 0 when no process is known.
  qint32 processPid() const;

  // Launches the application unless it runs: "-KEY" "VALUE" arguments for every user default, in order, and the
  // environment. Returns at once; the launch shows up through the workspace's notification.
  void launchProcess() { launchProcessWithEnvironment(std::nullopt, {}); }
  void launchProcessWithEnvironment(const std::optional<QProcessEnvironment> &environment)
  {
    launchProcessWithEnvironment(environment, {});
  }
  void launchProcessWithEnvironment(const std::optional<QProcessEnvironment> &environment,
                                    const QList<std::pair<QString, QString>> &userDefaults);
  // Asks the last running instance to quit (or ends it by force); no error when none runs. An accepted request does
  // not mean that the application has quit.
  RLResult<> quitProcess();
  RLResult<> forceQuitProcess();
  void activateProcess();

  // The user defaults ("-KEY VALUE" launch arguments) the process was launched with by this program, when it was.
  // They live in no stored preferences, so this is the only place to learn them.
  std::optional<QMap<QString, QString>> launchArgumentsOfProcess(qint32 pid) const;
  void recordLaunchArguments(qint32 pid, const QMap<QString, QString> &userDefaults);

  void refreshVersionNumber();
  void retrieveProcessInfo();
  void refreshProcess();

  // The workspace's notifications (user info of RLWorkspace.h).
  void appLaunched(const QVariantMap &userInfo);
  void appQuit(const QVariantMap &userInfo);

  explicit RLApplicationController(QString bundleIdentifier);

private:
  void startObserving();

  const QString m_bundleIdentifier;
  // The workspace registrations: they last as long as the controller.
  RLObservationToken m_launchObservation;
  RLObservationToken m_terminationObservation;
  struct State
  {
    quint64 launchCount = 1;
    std::optional<QUrl> appURL;
    QString appName;
    std::optional<RLVersionNumber> versionNumber;
    std::optional<RLRunningApplication> runningApplication;
    std::shared_ptr<AUAddress> pidAddress;
    QMap<qint32, QMap<QString, QString>> launchArguments;
  };
  RLSynchronized<State> m_state;
};

} // namespace velmora
