#include "services/debuglogger/LogStreams.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/files/RLStandardPaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

constexpr qint64 DefaultMaximumFileBytes = 256LL * 1024 * 1024;
// How long a tool has to end after SIGTERM before its group is killed.
constexpr std::chrono::seconds TerminationGrace{2};

bool isPlainFileName(const QString &name)
{
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && QFile::encodeName(name).size() <= NAME_MAX;
}

// A journal match, or "+" between alternatives; nothing the tool could read as an option.
bool isMatch(const QString &match)
{
  static const QRegularExpression field(QStringLiteral("^[A-Z0-9_]+=[^\\x{0}\\n]*$"));
  return match == QLatin1String("+") || field.match(match).hasMatch();
}

RLError startError(const QString &description)
{
  return RLError::errorWithDescription(description);
}

// The output file: created or truncated inside the log folder only, never through a link, and only a regular file
// (a FIFO planted there would block the tool).
RLResult<RLFileDescriptor> openOutput(const QString &folder, const QString &fileName)
{
  if (!QDir().mkpath(folder))
    return RLFailure(RLPOSIXErrorWithPath(errno ? errno : EACCES, folder));
  RLFileDescriptor directory(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory)
    return RLFailure(RLPOSIXErrorWithPath(errno, folder));
  RLFileDescriptor file(::openat(directory.get(), QFile::encodeName(fileName).constData(),
                                 O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  const QString path = folder + QLatin1Char('/') + fileName;
  if (!file)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  struct stat info = {};
  if (::fstat(file.get(), &info) != 0)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  if (!S_ISREG(info.st_mode))
    return RLFailure(RLPOSIXErrorWithPath(EINVAL, path));
  // An older file of that name may have been readable by others; a log stream is the user's alone.
  if (::fchmod(file.get(), 0600) != 0 || ::ftruncate(file.get(), 0) != 0 || ::fcntl(file.get(), F_SETFL, 0) != 0)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  return file;
}

} // namespace

LogStreamsConfiguration LogStreamsConfiguration::fromEnvironment()
{
  LogStreamsConfiguration configuration;
  configuration.toolPath = qEnvironmentVariable("VELMORA_LOG_TOOL", QStringLiteral("/usr/bin/journalctl"));
  bool ok = false;
  const qint64 limit = qEnvironmentVariable("VELMORA_LOG_STREAM_MAX_BYTES").toLongLong(&ok);
  configuration.maximumFileBytes = ok && limit > 0 ? limit : DefaultMaximumFileBytes;
  configuration.logsFolder = RLApplicationLogsFolderPath();
  return configuration;
}

LogStreams::LogStreams(LogStreamsConfiguration configuration) : m_configuration(std::move(configuration))
{
  m_reaper = std::thread([this] { reap(); });
}

LogStreams::~LogStreams()
{
  stopAll();
  {
    std::lock_guard lock(m_mutex);
    m_ending = true;
  }
  m_changed.notify_all();
  m_reaper.join();
}

RLResult<QString> LogStreams::start(const QStringList &matches, const QString &fileName)
{
  if (!isPlainFileName(fileName))
    return RLFailure(startError(QStringLiteral("\"%1\" is not a file name for a log stream.").arg(fileName)));
  for (const QString &match : matches)
    if (!isMatch(match))
      return RLFailure(startError(QStringLiteral("\"%1\" is not a log match.").arg(match)));
  auto output = openOutput(m_configuration.logsFolder, fileName);
  if (!output)
    return RLFailure(output.error());

  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  std::vector<QByteArray> words{QFile::encodeName(m_configuration.toolPath),
                                "--follow",
                                "--no-pager",
                                "--output=short-precise",
                                "--priority=debug",
                                "--"};
  for (const QString &match : matches)
    words.push_back(match.toLocal8Bit());
  std::vector<char *> argv;
  for (QByteArray &word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return RLFailure(RLError::POSIXError(errno));
  RLFileDescriptor reportRead(report[0]);
  RLFileDescriptor reportWrite(report[1]);
  const rlim_t sizeLimit = rlim_t(m_configuration.maximumFileBytes);
  const pid_t parent = ::getpid();
  const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

  std::unique_lock lock(m_mutex);
  const pid_t pid = ::fork();
  if (pid < 0)
    return RLFailure(RLError::POSIXError(errno));
  if (pid == 0) {
    ::setpgid(0, 0);
    // The tool gets its output and nothing else of the service: not the client's connection, not another file.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // Sent when the forking thread ends; the service forks on its main thread, which lives as long as it does.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
      ::_exit(127);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const struct rlimit fileLimit = {sizeLimit, sizeLimit};
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_FSIZE, &fileLimit);
    ::setrlimit(RLIMIT_CORE, &noCore);
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(output->get(), STDOUT_FILENO) < 0) {
      const int failure = errno;
      [[maybe_unused]] const ssize_t n = ::write(reportWrite.get(), &failure, sizeof failure);
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    const int failure = errno;
    [[maybe_unused]] const ssize_t n = ::write(reportWrite.get(), &failure, sizeof failure);
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  m_streams.insert(identifier, Stream{pid, false});
  ++m_running;
  lock.unlock();
  m_changed.notify_all();
  reportWrite.reset();
  output->reset();

  int failure = 0;
  ssize_t n = 0;
  do
    n = ::read(reportRead.get(), &failure, sizeof failure);
  while (n < 0 && errno == EINTR);
  if (n <= 0)
    return identifier;
  lock.lock();
  m_changed.wait(lock, [&] { return m_streams.value(identifier).exited; });
  m_streams.remove(identifier);
  return RLFailure(startError(QStringLiteral("The log tool %1 could not be started: %2")
                                  .arg(m_configuration.toolPath, QString::fromLocal8Bit(std::strerror(failure)))));
}

void LogStreams::stop(const QString &identifier)
{
  std::unique_lock lock(m_mutex);
  if (!m_streams.contains(identifier))
    return;
  const pid_t group = m_streams.value(identifier).pid;
  const auto exited = [&] { return m_streams.value(identifier).exited; };
  // Signalled only while the tool is unreaped, so its group id cannot belong to anyone else yet.
  if (!exited())
    ::kill(-group, SIGTERM);
  if (!m_changed.wait_for(lock, TerminationGrace, exited)) {
    ::kill(-group, SIGKILL);
    m_changed.wait(lock, exited);
  }
  m_streams.remove(identifier);
}

void LogStreams::stopAll()
{
  QStringList identifiers;
  {
    std::lock_guard lock(m_mutex);
    identifiers = m_streams.keys();
  }
  for (const QString &identifier : identifiers)
    stop(identifier);
}

void LogStreams::reap()
{
  for (;;) {
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [this] { return m_running > 0 || m_ending; });
      if (m_running == 0)
        return;
    }
    // Learns of an ended tool without reaping it, so its id stays taken until it is marked under the lock.
    siginfo_t info = {};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == ECHILD) {
        std::lock_guard lock(m_mutex);
        m_running = 0;
      }
      continue;
    }
    std::lock_guard lock(m_mutex);
    int status = 0;
    ::waitpid(info.si_pid, &status, 0);
    --m_running;
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
      if (it->pid != info.si_pid)
        continue;
      it->exited = true;
      std::fprintf(stderr, "VelmoraDebugLogger: the log tool of stream %s ended (status %d).\n", qPrintable(it.key()),
                   status);
    }
    m_changed.notify_all();
  }
}

} // namespace velmora
