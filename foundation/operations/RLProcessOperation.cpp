/*
 * Launches an external program with posix_spawn, optionally wiring its standard input and output
 * to IO handles, then polls waitpid with a growing sleep until the child is reaped and turns its
 * wait status into an error. The child's pid sits in m_pid under one lock that covers launching,
 * reaping and cancel's signals, so a pid is never signalled after it was reaped. Cancellation
 * sends SIGTERM and, if the child lives more than five seconds after perform noticed it, SIGKILL.
 * A data collector drains the child's output on its own thread into a buffer that readToEndSync
 * waits to complete.
 */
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

// Measured from the first poll that saw the cancellation, not from the cancel call.
constexpr auto kTerminationGrace = std::chrono::seconds(5);

// Error messages print an empty launch path as "nil".
QString nilOr(const QString &path)
{
  return path.isEmpty() ? QStringLiteral("nil") : path;
}

} // namespace

RLProcessPipe::RLProcessPipe()
{
  int fds[2];
  // Both ends are close-on-exec, so the child keeps only the descriptors dup2'd onto its standard
  // streams; if pipe2 fails both ends stay empty.
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    m_read.reset(fds[0]);
    m_write.reset(fds[1]);
  }
}

RLProcessPipe::~RLProcessPipe() = default;

// After the launch the parent drops the end the child uses: the writing end for the child's
// output, the reading end for its input.
void RLProcessPipe::processDidLaunch(RLProcessIORole role)
{
  if (role == RLProcessIORole::Output)
    closeWriteDescriptor();
  else
    closeReadDescriptor();
}

void RLProcessPipe::closeWriteDescriptor()
{
  m_write.reset();
}

void RLProcessPipe::closeReadDescriptor()
{
  m_read.reset();
}

RLProcessDataCollector::RLProcessDataCollector()
{
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return;
  m_read.reset(fds[0]);
  m_write.set(RLFileDescriptor(fds[1]));
  m_reader = RLThread::start(QStringLiteral("process output"), [this] { drain(); });
}

RLProcessDataCollector::~RLProcessDataCollector()
{
  // The writing end is closed before the join because the reader only returns at end of data,
  // which needs every writing end closed.
  closeWriteDescriptor();
  m_reader.join();
}

int RLProcessDataCollector::writeDescriptor() const
{
  return m_write.read([](const RLFileDescriptor &fd) { return fd.get(); });
}

void RLProcessDataCollector::closeWriteDescriptor()
{
  m_write.write([](RLFileDescriptor &fd) { fd.reset(); });
}

void RLProcessDataCollector::drain()
{
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(m_read.get(), buffer, sizeof buffer);
    // Reads interrupted by a signal are retried instead of ending the collection.
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return; // end of the data, or a read error: what was gathered stays
    m_data.write([&](QByteArray &data) { data.append(buffer, got); });
  }
}

void RLProcessDataCollector::processDidLaunch(RLProcessIORole role)
{
  (void)role;
  // The child holds its own copy of the writing end; ours must go so the reader sees the end of the data.
  closeWriteDescriptor();
}

void RLProcessDataCollector::readToEndSync()
{
  // Blocks until the child has also closed its copy of the writing end and every byte has been
  // appended.
  closeWriteDescriptor();
  m_reader.join();
}

QByteArray RLProcessDataCollector::data() const
{
  return m_data.get();
}

RLResult<pid_t> RLSpawnProcess(const QString &launchPath, const QStringList &arguments,
                               const QString &currentDirectoryPath, int inputFd, int outputFd)
{
  const QByteArray path = QFile::encodeName(launchPath);
  const RLProcessArguments command(launchPath, arguments);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Each step runs only while result is still 0, so the first failing file action's error is the
  // one reported and later actions are skipped.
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
  return m_pid.get();
}

void RLProcessOperation::cancel()
{
  // Under the lock that also covers the launch and the reaping, so a cancel never signals a stranger's process.
  m_pid.read([](pid_t pid) {
    if (pid > 0)
      ::kill(pid, SIGTERM);
  });
  RLOperation::cancel();
}

void RLProcessOperation::perform()
{
  // A cancel of this operation or of its chain that came before the launch means the program never starts.
  checkForCancellationAndReturnError();
  RLResult<pid_t> launched = 0; // 0: never launched
  // Checking isCancelled under the same lock as cancel means a racing cancel either sees the new
  // pid and sends SIGTERM, or finds the flag set here and the launch is skipped.
  m_pid.write([&](pid_t &running) {
    if (!isCancelled()) {
      launched = RLSpawnProcess(m_launchPath, m_arguments, m_currentDirectoryPath,
                                m_inputHandle ? m_inputHandle->descriptorForInput() : -1,
                                m_outputHandle ? m_outputHandle->descriptorForOutput() : -1);
      // A failed spawn stores -1 and its error is thrown just below.
      running = launched ? *launched : -1;
    }
  });
  const pid_t pid = std::move(launched).valueOrThrow();
  // A pid of 0 means the launch was skipped for cancellation, so this check throws the
  // cancellation error.
  if (pid == 0) {
    checkForCancellationAndReturnError();
    return;
  }
  if (m_outputHandle)
    m_outputHandle->processDidLaunch(RLProcessIORole::Output);
  if (m_inputHandle)
    m_inputHandle->processDidLaunch(RLProcessIORole::Input);

  int status = 0;
  // The sleep doubles from 100 µs up to a 10 ms cap: 100, 200, 400 … 6400, then 10000 µs for every
  // later poll.
  auto pollInterval = std::chrono::microseconds(100);
  std::optional<std::chrono::steady_clock::time_point> cancelledAt;
  for (;;) {
    // Once the child is reaped, or waitpid fails for good, the stored pid becomes -1 under the
    // lock, so no later kill can reach a recycled pid.
    const pid_t reaped = m_pid.write([&](pid_t &running) {
      const pid_t result = ::waitpid(pid, &status, WNOHANG);
      if (result == pid || (result < 0 && errno != EINTR))
        running = -1;
      return result;
    });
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
        m_pid.read([](pid_t running) {
          if (running > 0)
            ::kill(running, SIGKILL);
        });
      }
    }
    std::this_thread::sleep_for(pollInterval);
    pollInterval = std::min(pollInterval * 2, std::chrono::microseconds(10000));
  }
  // The output is read to its end before the outcome is decided, so the collector's data is
  // complete even when the run fails.
  if (m_outputHandle)
    m_outputHandle->readToEndSync();
  // A cancellation is reported in place of the exit status, which after SIGTERM would otherwise be
  // a signal error.
  checkForCancellationAndReturnError();
  if (RLResult<> ended = RLProcessTerminationResult(m_launchPath, status); !ended)
    throw RLErrorException(ended.error());
}

// A signal death gives code 128 plus the signal, e.g. SIGTERM 15 gives 143; a nonzero exit gives
// its own code; a status that is neither exited nor signalled counts as 0, which is success.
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
  // The operation is started on the global queue while this thread blocks until it finished, then
  // its stored error is thrown.
  startAndWaitUntilFinished([self] { RLDispatchQueue::globalQueue()->async([self] { self->start(); }); });
  if (const RLError error = operationError())
    throw RLErrorException(error);
}

} // namespace velmora
