#pragma once

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLThread.h"
#include "foundation/operations/RLOperation.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <sys/types.h>

namespace velmora {

// The error for a child program that did not end well, from its wait status: POSIX domain, the exit status as the
// code (128 plus the signal number for a program killed by a signal), the status under RLProcessExitStatusKey and
// the signal under RLProcessTerminationSignalKey, which mark it apart from an errno value of the same number.
// Describes it as "Process <path> terminated with error code <status>" (or "... terminated by signal <n> (<name>)");
// a null path reads "nil". No error for a program that exited with status 0.
RLResult<> RLProcessTerminationResult(const QString &launchPath, int waitStatus);

// The side of the child a handle was connected to.
enum class RLProcessIORole { Output, Input };

// Where a child program's standard output or input goes.
class RLProcessIOHandle
{
public:
  virtual ~RLProcessIOHandle() = default;
  // The descriptor the child's standard output (or input) is connected to.
  virtual int descriptorForOutput() const = 0;
  virtual int descriptorForInput() const = 0;
  // Called after the child started: the parent drops its copy of the child's end.
  virtual void processDidLaunch(RLProcessIORole role) { (void)role; }
  // Called once after the child ended, to finish reading what is still buffered.
  virtual void readToEndSync() {}
};

// An open file descriptor, owned by the caller.
class RLProcessFileHandle : public RLProcessIOHandle
{
public:
  explicit RLProcessFileHandle(int fd) : m_fd(fd) {}
  int descriptorForOutput() const override { return m_fd; }
  int descriptorForInput() const override { return m_fd; }

private:
  int m_fd;
};

// A pipe: the child writes into (or reads from) one end, the caller uses the other. Once the child runs, the
// pipe closes its copy of the child's end, so a reader sees the end of the data when the child ends.
class RLProcessPipe : public RLProcessIOHandle
{
public:
  RLProcessPipe();
  ~RLProcessPipe() override;
  int readDescriptor() const { return m_read.get(); }
  int writeDescriptor() const { return m_write.get(); }
  int descriptorForOutput() const override { return m_write.get(); }
  int descriptorForInput() const override { return m_read.get(); }
  void processDidLaunch(RLProcessIORole role) override;
  // The caller feeding a child's input closes the writing end through here to tell it the input ended.
  void closeWriteDescriptor();
  void closeReadDescriptor();

protected:
  RLFileDescriptor m_read;
  RLFileDescriptor m_write;
};

// A pipe that gathers everything written into it. A thread drains it from creation on, so a child that writes more
// than the pipe buffers is never blocked; readToEndSync waits until the writing side is closed.
class RLProcessDataCollector : public RLProcessIOHandle
{
public:
  RLProcessDataCollector();
  ~RLProcessDataCollector() override;
  int descriptorForOutput() const override { return writeDescriptor(); }
  int descriptorForInput() const override { return writeDescriptor(); }
  void processDidLaunch(RLProcessIORole role) override;
  void readToEndSync() override;
  QByteArray data() const;

private:
  void drain();
  int writeDescriptor() const;
  void closeWriteDescriptor();

  RLFileDescriptor m_read;
  // Closed from the launching thread, the destructor or readToEndSync, whichever comes first.
  RLSynchronized<RLFileDescriptor> m_write;
  RLSynchronized<QByteArray> m_data;
  RLThread m_reader;
};

// Starts a program with an argument vector (no shell), optionally in a working folder and with standard input and
// output redirected to the given descriptors (-1 inherits). Answers the process id.
RLResult<pid_t> RLSpawnProcess(const QString &launchPath, const QStringList &arguments,
                               const QString &currentDirectoryPath, int inputFd, int outputFd);

// Runs one external program as an operation: fails when its exit status is not 0 or when a signal killed it;
// cancelling terminates it (and kills it if it does not end within a grace period); cancelling before the launch
// means it is never started.
class RLProcessOperation : public RLOperation, public RLSyncOperationProtocol<void>
{
public:
  RLProcessOperation(QString launchPath, QStringList arguments, QString currentDirectoryPath = QString(),
                     std::shared_ptr<RLProcessIOHandle> outputHandle = nullptr,
                     std::shared_ptr<RLProcessIOHandle> inputHandle = nullptr);

  const QString &launchPath() const { return m_launchPath; }
  const QStringList &arguments() const { return m_arguments; }
  const std::shared_ptr<RLProcessIOHandle> &outputHandle() const { return m_outputHandle; }
  // Process id while the program runs, else -1.
  pid_t processIdentifier() const;

  void cancel() override;
  void perform() override;
  // Starts the operation on a background queue and blocks until it finished; throws its failure.
  void runAsync();

private:
  const QString m_launchPath;
  const QStringList m_arguments;
  const QString m_currentDirectoryPath;
  const std::shared_ptr<RLProcessIOHandle> m_outputHandle;
  const std::shared_ptr<RLProcessIOHandle> m_inputHandle;
  // Held across the launch, the reaping and every signal, so a signal never reaches a stranger's process.
  RLSynchronized<pid_t> m_pid{-1};
};

} // namespace velmora
