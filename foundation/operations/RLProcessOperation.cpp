#include "foundation/operations/RLProcessOperation.h"

#include "foundation/runtime/RLProcessArguments.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace velmora {

namespace {

constexpr auto kTerminationGrace = std::chrono::seconds(5);

QString nilOr(const QString &path)
{
  return path.isEmpty() ? QStringLiteral("nil") : path;
}

void closeDescriptor(int &fd)
{
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

} // namespace

RLProcessPipe::RLProcessPipe()
{
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    m_read = fds[0];
    m_write = fds[1];
  }
}

RLProcessPipe::~RLProcessPipe()
{
  closeDescriptor(m_read);
  closeDescriptor(m_write);
}

void RLProcessPipe::processDidLaunch(RLProcessIORole role)
{
  if (role == RLProcessIORole::Output)
    closeWriteDescriptor();
  else
    closeReadDescriptor();
}

void RLProcessPipe::closeWriteDescriptor()
{
  closeDescriptor(m_write);
}

void RLProcessPipe::closeReadDescriptor()
{
  closeDescriptor(m_read);
}

RLProcessDataCollector::RLProcessDataCollector()
{
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return;
  m_read = fds[0];
  m_write = fds[1];
  m_reader = RLThread::start(QStringLiteral("process output"), [this] { drain(); });
}

RLProcessDataCollector::~RLProcessDataCollector()
{
  {
    std::lock_guard lock(m_mutex);
    closeDescriptor(m_write);
  }
  m_reader.join();
  closeDescriptor(m_read);
}

void RLProcessDataCollector::drain()
{
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(m_read, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return; // end of the data, or a read error: what was gathered stays
    std::lock_guard lock(m_mutex);
    m_data.append(buffer, got);
  }
}

void RLProcessDataCollector::processDidLaunch(RLProcessIORole role)
{
  (void)role;
  // The child holds its own copy of the writing end; ours must go so the reader sees the end of the data.
  std::lock_guard lock(m_mutex);
  closeDescriptor(m_write);
}

void RLProcessDataCollector::readToEndSync()
{
  {
    std::lock_guard lock(m_mutex);
    closeDescriptor(m_write);
  }
  m_reader.join();
}

QByteArray RLProcessDataCollector::data() const
{
  std::lock_guard lock(m_mutex);
  return m_data;
}

RLResult<pid_t> RLSpawnProcess(const QString &launchPath, const QStringList &arguments,
                               const QString &currentDirectoryPath, int inputFd, int outputFd)
{
  const QByteArray path = QFile::encodeName(launchPath);
  const RLProcessArguments command(launchPath, arguments);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int result = 0;
  if (inputFd >= 0)
    result = result ? result : posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
  if (outputFd >= 0)
    result = result ? result : posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  const QByteArray directory = QFile::encodeName(currentDirectoryPath);
  if (!currentDirectoryPath.isEmpty())
    result = result ? result : posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
  pid_t pid = -1;
  if (result == 0)
    result = launchPath.isEmpty() ? ENOENT
                                  : ::posix_spawn(&pid, path.constData(), &actions, nullptr, command.argv(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0)
    return RLFailure(RLError(
        NSPOSIXErrorDomain, result,
        {{NSLocalizedDescriptionKey, QStringLiteral("Process %1 could not be launched (%2)")
                                         .arg(nilOr(launchPath), QString::fromLocal8Bit(std::strerror(result)))}}));
  return pid;
}

RLProcessOperation::RLProcessOperation(QString launchPath, QStringList arguments, QString currentDirectoryPath,
                                       std::shared_ptr<RLProcessIOHandle> outputHandle,
                                       std::shared_ptr<RLProcessIOHandle> inputHandle)
    : RLOperation("RLProcessOperation"), m_launchPath(std::move(launchPath)), m_arguments(std::move(arguments)),
      m_currentDirectoryPath(std::move(currentDirectoryPath)), m_outputHandle(std::move(outputHandle)),
      m_inputHandle(std::move(inputHandle))
{}

pid_t RLProcessOperation::processIdentifier() const
{
  std::lock_guard lock(m_processMutex);
  return m_pid;
}

void RLProcessOperation::cancel()
{
  {
    // Under the lock that also covers the launch and the reaping, so a cancel never signals a stranger's process.
    std::lock_guard lock(m_processMutex);
    if (m_pid > 0)
      ::kill(m_pid, SIGTERM);
  }
  RLOperation::cancel();
}

void RLProcessOperation::perform()
{
  // A cancel of this operation or of its chain that came before the launch means the program never starts.
  checkForCancellationAndReturnError();
  RLResult<pid_t> launched = 0; // 0: never launched
  {
    std::lock_guard lock(m_processMutex);
    if (!isCancelled()) {
      launched = RLSpawnProcess(m_launchPath, m_arguments, m_currentDirectoryPath,
                                m_inputHandle ? m_inputHandle->descriptorForInput() : -1,
                                m_outputHandle ? m_outputHandle->descriptorForOutput() : -1);
      m_pid = launched ? *launched : -1;
    }
  }
  const pid_t pid = std::move(launched).valueOrThrow();
  if (pid == 0) {
    checkForCancellationAndReturnError();
    return;
  }
  if (m_outputHandle)
    m_outputHandle->processDidLaunch(RLProcessIORole::Output);
  if (m_inputHandle)
    m_inputHandle->processDidLaunch(RLProcessIORole::Input);

  int status = 0;
  auto pollInterval = std::chrono::microseconds(100);
  std::optional<std::chrono::steady_clock::time_point> cancelledAt;
  for (;;) {
    pid_t reaped;
    {
      std::lock_guard lock(m_processMutex);
      reaped = ::waitpid(pid, &status, WNOHANG);
      if (reaped == pid || (reaped < 0 && errno != EINTR))
        m_pid = -1;
    }
    if (reaped == pid)
      break;
    if (reaped < 0 && errno != EINTR) {
      const int number = errno;
      throw RLErrorException(RLError(
          NSPOSIXErrorDomain, number,
          {{NSLocalizedDescriptionKey, QStringLiteral("Process %1 could not be waited for (%2)")
                                           .arg(nilOr(m_launchPath), QString::fromLocal8Bit(std::strerror(number)))}}));
    }
    if (isCancelled()) {
      const auto now = std::chrono::steady_clock::now();
      if (!cancelledAt)
        cancelledAt = now;
      else if (now - *cancelledAt > kTerminationGrace) {
        std::lock_guard lock(m_processMutex);
        if (m_pid > 0)
          ::kill(m_pid, SIGKILL);
      }
    }
    std::this_thread::sleep_for(pollInterval);
    pollInterval = std::min(pollInterval * 2, std::chrono::microseconds(10000));
  }
  if (m_outputHandle)
    m_outputHandle->readToEndSync();
  checkForCancellationAndReturnError();
  if (RLResult<> ended = RLProcessTerminationResult(m_launchPath, status); !ended)
    throw RLErrorException(ended.error());
}

RLResult<> RLProcessTerminationResult(const QString &launchPath, int waitStatus)
{
  if (WIFSIGNALED(waitStatus)) {
    const int signalNumber = WTERMSIG(waitStatus);
    return RLFailure(RLError(NSPOSIXErrorDomain, 128 + signalNumber,
                             {{NSLocalizedDescriptionKey, QStringLiteral("Process %1 terminated by signal %2 (%3)")
                                                              .arg(nilOr(launchPath))
                                                              .arg(signalNumber)
                                                              .arg(QString::fromLocal8Bit(::strsignal(signalNumber)))},
                              {RLProcessExitStatusKey, qint64(128 + signalNumber)},
                              {RLProcessTerminationSignalKey, qint64(signalNumber)}}));
  }
  const int code = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 0;
  if (code == 0)
    return {};
  return RLFailure(
      RLError(NSPOSIXErrorDomain, code,
              {{NSLocalizedDescriptionKey,
                QStringLiteral("Process %1 terminated with error code %2").arg(nilOr(launchPath)).arg(code)},
               {RLProcessExitStatusKey, qint64(code)}}));
}

void RLProcessOperation::runAsync()
{
  auto self = std::static_pointer_cast<RLProcessOperation>(sharedFromThis());
  startAndWaitUntilFinished([self] { RLDispatchQueue::globalQueue()->async([self] { self->start(); }); });
  if (const RLError error = operationError())
    throw RLErrorException(error);
}

} // namespace velmora
