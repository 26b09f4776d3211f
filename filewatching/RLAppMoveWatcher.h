#pragma once

#include "filewatching/RLFileWatcher.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class RLAppMoveWatcher;

class RLAppMoveWatcherDelegate
{
public:
  virtual ~RLAppMoveWatcherDelegate() = default;
  // True when the relaunch must wait because work runs; may name the work (a gerund) in `customMessage`. The
  // default answers none: the delegate does not decide.
  virtual std::optional<bool> appMoveWatcherShouldDelayRelaunch(RLAppMoveWatcher &watcher, QString *customMessage)
  {
    (void)watcher;
    (void)customMessage;
    return std::nullopt;
  }
  // Right before the relaunch: the application saves its state.
  virtual void appMoveWatcherWillPerformRelaunch(RLAppMoveWatcher &watcher) { (void)watcher; }
};

// A modal message with one button; the presenter returns when the user has confirmed it.
struct RLAppMoveAlert
{
  QString messageText;
  QString informativeText;
  QString buttonTitle;
};

// Notices that the running program was moved to another folder while it runs (the kernel keeps /proc/self/exe
// pointing at it), and then either moves it back, when the application is busy, or tells the user, starts the
// program again from its new place once this process has ended, and quits through the application's normal
// termination. Runs on the main thread.
class RLAppMoveWatcher : public RLFileWatcherDelegate, public std::enable_shared_from_this<RLAppMoveWatcher>
{
public:
  using AlertPresenter = std::function<void(const RLAppMoveAlert &alert)>;
  // Finds the program's present path; empty when it cannot be found (for example when it was deleted).
  using LocationResolver = std::function<QString()>;

  RLAppMoveWatcher();
  ~RLAppMoveWatcher() override;

  // Watches the folder that holds `programPath` (the running program by default).
  void startWatching(const QString &programPath = QString());
  // Has no effect: once started the watcher stays active for the life of the process.
  void stopWatching() {}

  void fileWatcherDidDetectChange(RLFileWatcher &watcher) override;
  // Ignored once a relaunch is under way.
  void handleNewLocation(const QString &path);
  RLResult<> moveBackToOriginalLocation();
  // Runs once: the quit that follows is orderly and takes a while, and a second helper would start the program twice.
  void relaunchApplication();

  bool isWatching() const { return m_isWatching; }
  void setIsWatching(bool watching) { m_isWatching = watching; }
  QString originalLocation() const { return m_originalLocation; }
  void setOriginalLocation(const QString &path) { m_originalLocation = path; }
  QString currentLocation() const { return m_currentLocation; }
  void setCurrentLocation(const QString &path) { m_currentLocation = path; }
  std::shared_ptr<RLAppMoveWatcherDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(const std::shared_ptr<RLAppMoveWatcherDelegate> &delegate) { m_delegate = delegate; }
  std::shared_ptr<RLFileWatcher> fileWatcher() const { return m_fileWatcher; }

  // The user interface sets how alerts are shown; by default they are logged.
  void setAlertPresenter(AlertPresenter presenter) { m_alertPresenter = std::move(presenter); }
  void setLocationResolver(LocationResolver resolver) { m_resolver = std::move(resolver); }
  // How the application quits; by default QCoreApplication::quit on the main thread.
  void setTerminator(std::function<void()> terminator) { m_terminator = std::move(terminator); }
  // Arguments the relaunched program receives.
  void setRelaunchArguments(const QStringList &arguments) { m_relaunchArguments = arguments; }

  // The running program's path from /proc/self/exe; empty when it was deleted.
  static QString runningProgramPath();
  // The text quoted for the POSIX shell: each ' becomes '\'' and the whole is wrapped in single quotes.
  static QString ShellQuotedString(const QString &text);
  static QString applicationName();

private:
  void present(const RLAppMoveAlert &alert) const;

  bool m_isWatching = false;
  QString m_originalLocation;
  QString m_currentLocation;
  std::weak_ptr<RLAppMoveWatcherDelegate> m_delegate;
  std::shared_ptr<RLFileWatcher> m_fileWatcher;
  AlertPresenter m_alertPresenter;
  LocationResolver m_resolver;
  std::function<void()> m_terminator;
  QStringList m_relaunchArguments;
  bool m_relaunching = false;
};

// Starts `program` with `arguments` (an argument vector, no shell) from a detached helper once the read end
// `lifelineFd` reports its end, that is when every holder of the pipe's write end has gone. Fails when the helper
// could not be started.
RLResult<> RLLaunchWhenLifelineEnds(int lifelineFd, const QString &program, const QStringList &arguments);
// The same, with a lifeline held by this process only: the program starts once this process has ended.
RLResult<> RLLaunchWhenThisProcessEnds(const QString &program, const QStringList &arguments);

} // namespace velmora
