/*
 * Notices that the running program's file has left its folder and relaunches it from there.
 * startWatching watches the program's folder, and each change there makes
 * fileWatcherDidDetectChange pass the present path to handleNewLocation. When the delegate asks to
 * delay and the rename back succeeds, an alert explains the move back. Otherwise
 * relaunchApplication shows an alert, lets the delegate save, starts a detached helper that waits
 * on a pipe until this process has exited, and quits.
 */
#include "filewatching/RLAppMoveWatcher.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/runtime/RLMainThread.h"
#include "foundation/runtime/RLProcessArguments.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

std::shared_ptr<RLBundle> libraryBundle()
{
  return RLBundle::bundleForLibrary(QStringLiteral("RLFileWatching"));
}

QString text(const QString &key, const QString &defaultText)
{
  return RLLocalizedStringWithDefaultValueInBundle(key, libraryBundle(), defaultText);
}

template <class... A>
QString text(const QString &key, const QString &defaultText, const A &...arguments)
{
  return RLLocalizedStringWithDefaultValueInBundle(key, libraryBundle(), defaultText, arguments...);
}

} // namespace

RLResult<> RLLaunchWhenLifelineEnds(int lifelineFd, const QString &program, const QStringList &arguments)
{
  // Everything the helper needs is made before fork: after it, only async-signal-safe calls are allowed.
  const RLProcessArguments command(program, arguments);

  // The first child only starts a new session and forks again, so this process can reap it right
  // away below and the helper has no parent here.
  const pid_t child = ::fork();
  if (child < 0) {
    const int number = errno;
    return RLFailure(RLError(NSPOSIXErrorDomain, number,
                             {{NSLocalizedDescriptionKey, QStringLiteral("Could not start the relaunch helper (%1)")
                                                              .arg(QString::fromLocal8Bit(std::strerror(number)))}}));
  }
  if (child == 0) {
    ::setsid();
    if (::fork() != 0)
      ::_exit(0); // the helper is adopted by init and outlives this process
    // Keep only the lifeline and the standard descriptors, so no other copy of the writing end stays open here.
    if (lifelineFd > 3)
      ::close_range(3, unsigned(lifelineFd) - 1, 0);
    ::close_range(unsigned(lifelineFd) + 1, ~0U, 0);
    char byte;
    // read returns 0 only at end of file, when no write end of the pipe is open anywhere; a
    // failure with EINTR or EAGAIN reads again, and any other failure stops the wait so the
    // program starts at once.
    while (::read(lifelineFd, &byte, 1) != 0) {
      if (errno != EINTR && errno != EAGAIN)
        break;
    }
    ::execv(command.argv()[0], command.argv());
    ::_exit(127);
  }
  // Reaps the first child, which exits right after its fork, and retries on EINTR; success here
  // only means the first fork worked.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

RLResult<> RLLaunchWhenThisProcessEnds(const QString &program, const QStringList &arguments)
{
  int fds[2];
  // O_CLOEXEC closes both ends at any exec, so the relaunched program does not inherit the
  // lifeline.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return RLFailure(RLError(NSPOSIXErrorDomain, errno));
  const RLFileDescriptor readEnd(fds[0]);
  RLFileDescriptor writeEnd(fds[1]);
  RLResult<> started = RLLaunchWhenLifelineEnds(readEnd.get(), program, arguments);
  // The writing end stays open for the rest of this process: its end is what releases the helper.
  if (started)
    (void)writeEnd.release();
  return started;
}

RLAppMoveWatcher::RLAppMoveWatcher() = default;
RLAppMoveWatcher::~RLAppMoveWatcher() = default;

QString RLAppMoveWatcher::runningProgramPath()
{
  const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  // Linux appends " (deleted)" to the link target once the file is unlinked; that case reads as
  // not found.
  if (path.endsWith(QStringLiteral(" (deleted)")))
    return QString();
  return path;
}

QString RLAppMoveWatcher::ShellQuotedString(const QString &text)
{
  QString quoted = text;
  quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
  return QStringLiteral("'%1'").arg(quoted);
}

QString RLAppMoveWatcher::applicationName()
{
  const QVariant name = RLBundle::mainBundle()->objectForInfoDictionaryKey(QStringLiteral("CFBundleName"));
  return name.isValid() && !name.toString().isEmpty() ? name.toString() : QCoreApplication::applicationName();
}

void RLAppMoveWatcher::startWatching(const QString &programPath)
{
  m_originalLocation = programPath.isEmpty() ? runningProgramPath() : programPath;
  m_currentLocation = m_originalLocation;
  // The folder is watched, not the file, so moving the program out of it is a change of the
  // folder. shared_from_this needs this object to be owned by a shared_ptr already, and the file
  // watcher holds it only weakly.
  m_fileWatcher = RLFileWatcher::create(QFileInfo(m_originalLocation).absolutePath());
  m_fileWatcher->setDelegate(shared_from_this());
}

void RLAppMoveWatcher::fileWatcherDidDetectChange(RLFileWatcher &watcher)
{
  (void)watcher;
  // An empty answer, such as for a deleted program, is ignored.
  const QString path = m_resolver ? m_resolver() : runningProgramPath();
  if (!path.isEmpty())
    handleNewLocation(path);
}

void RLAppMoveWatcher::handleNewLocation(const QString &path)
{
  // Coming back to the original path, as after a move back, is not a new location.
  if (m_relaunching || path == m_originalLocation)
    return;
  m_currentLocation = path;
  const auto watcherDelegate = delegate();
  QString gerund;
  const std::optional<bool> delay =
      watcherDelegate ? watcherDelegate->appMoveWatcherShouldDelayRelaunch(*this, &gerund) : std::nullopt;
  // No delegate, a delegate with no opinion, and a false answer all relaunch at once; only true
  // tries the move back.
  if (!delay || !*delay) {
    relaunchApplication();
    return;
  }
  if (!moveBackToOriginalLocation()) {
    relaunchApplication(); // it stays at its new place and starts again from there
    return;
  }
  // Only a null gerund gets the default; an empty one set by the delegate is used as is.
  if (gerund.isNull())
    gerund = text(QStringLiteral("RLAppMoveWatcher.moveAppBackAlert.defaultActionGerund"), QStringLiteral("busy"));
  const QString name = applicationName();
  const QString folderName = QFileInfo(QFileInfo(m_originalLocation).absolutePath()).fileName();
  present({text(QStringLiteral("RLAppMoveWatcher.moveAppBackAlert.messageText"), QStringLiteral("%@ moved"), name),
           text(QStringLiteral("RLAppMoveWatcher.moveAppBackAlert.informativeText"),
                QStringLiteral("%@ cannot be moved to a different folder while it is %@, so it has been moved back to "
                               "the folder “%@”. You can move %@ again once you have quit the application"),
                name, gerund, folderName, name),
           text(QStringLiteral("RLAppMoveWatcher.moveAppBackAlert.okButtonTitle"), QStringLiteral("OK"))});
}

RLResult<> RLAppMoveWatcher::moveBackToOriginalLocation()
{
  if (::rename(QFile::encodeName(m_currentLocation).constData(), QFile::encodeName(m_originalLocation).constData()) ==
      0)
    return {};
  // errno is saved before the string work below, which may change it; rename also fails across
  // file systems.
  const int number = errno;
  return RLFailure(RLError(NSPOSIXErrorDomain, number,
                           {{NSLocalizedDescriptionKey, QStringLiteral("Could not move %1 back to %2 (%3)")
                                                            .arg(m_currentLocation, m_originalLocation,
                                                                 QString::fromLocal8Bit(std::strerror(number)))}}));
}

void RLAppMoveWatcher::relaunchApplication()
{
  if (m_relaunching)
    return;
  // Set before the alert so that a move reported while the alert is shown is ignored by
  // handleNewLocation.
  m_relaunching = true;
  const QString name = applicationName();
  present(
      {text(QStringLiteral("RLAppMoveWatcher.relaunchApplicationAlert.messageText"), QStringLiteral("%@ moved"), name),
       text(QStringLiteral("RLAppMoveWatcher.relaunchApplicationAlert.informativeText"),
            QStringLiteral("%@ has been moved to a new folder and needs to quit and relaunch now."), name),
       text(QStringLiteral("RLAppMoveWatcher.relaunchApplicationAlert.relaunchButtonTitle"),
            QStringLiteral("Quit & Relaunch"))});
  if (const auto watcherDelegate = delegate())
    watcherDelegate->appMoveWatcherWillPerformRelaunch(*this);
  // A helper that could not start is only logged: the application still quits and does not come
  // back.
  if (const RLResult<> started = RLLaunchWhenThisProcessEnds(m_currentLocation, m_relaunchArguments); !started)
    qWarning().noquote() << "Relaunch helper:" << started.error().localizedDescription();
  // The orderly way out: the event loop ends and the application shuts down as on any quit.
  if (m_terminator)
    m_terminator();
  else
    RLPostToMainThread([] { QCoreApplication::quit(); });
}

void RLAppMoveWatcher::present(const RLAppMoveAlert &alert) const
{
  // Without a presenter the alert is only logged and returns at once, so the relaunch goes on
  // without the user's confirmation.
  if (m_alertPresenter) {
    m_alertPresenter(alert);
    return;
  }
  qInfo().noquote() << alert.messageText << "—" << alert.informativeText << "[" << alert.buttonTitle << "]";
}

} // namespace velmora
