/*
 * Supplies the shared test repository and runs git inside its folder. defaultRepository builds one
 * instance from the environment variable on its first call and hands out the same pointer after
 * that. performGitResetForPath first checks that the path lies inside the folder. It then calls
 * runGitCommandWithArguments twice, clean before checkout, and stops at the first failure. Git's
 * standard output is discarded and its error output goes to this process's error stream.
 */
#include "foundation/core/RLTestRepository.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <mutex>

namespace velmora {

std::shared_ptr<RLTestRepository> RLTestRepository::defaultRepository(const QString &className)
{
  // The instance is built under call_once, so concurrent first calls still make one repository.
  // The environment variable is read only that first time, so later changes to it are not seen.
  static std::once_flag once;
  static std::shared_ptr<RLTestRepository> repository;
  std::call_once(once, [] {
    repository = std::make_shared<RLTestRepository>(qEnvironmentVariable("RLDefaultsTestRepositoryPath"));
  });
  if (repository->path().isEmpty())
    qWarning().noquote()
        << QStringLiteral("Warning: no test repository path found for unit test %1; declare an environment variable "
                          "RLDefaultsTestRepositoryPath to set the repository used for these tests")
               .arg(className);
  return repository;
}

QUrl RLTestRepository::repositoryURL() const
{
  if (m_path.isEmpty())
    return QUrl();
  // The trailing slash makes this a directory URL, so relative URLs resolved against it land
  // inside the folder rather than beside it.
  return QUrl::fromLocalFile(m_path.endsWith(QLatin1Char('/')) ? m_path : m_path + QLatin1Char('/'));
}

RLResult<> RLTestRepository::runGitCommandWithArguments(const QStringList &arguments) const
{
  if (m_path.isEmpty())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("No test repository path")));
  QProcess git;
  git.setWorkingDirectory(m_path);
  git.setStandardOutputFile(QProcess::nullDevice());
  git.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  git.start(QStringLiteral("git"), arguments);
  // A timeout of -1 waits without limit. A git that cannot be launched, for example one not found
  // on the search path, is reported as ENOENT with no exit status.
  if (!git.waitForStarted(-1) || !git.waitForFinished(-1)) {
    return RLFailure(RLError::POSIXError(
        ENOENT,
        QStringLiteral("Error %1 running git with args (%2)").arg(ENOENT).arg(arguments.join(QStringLiteral(", ")))));
  }
  // Qt reports the signal of a program that was killed as its exit code; the status is then 128 + signal, as a
  // shell gives it.
  const bool killed = git.exitStatus() == QProcess::CrashExit;
  // Example: git killed by signal 9 gives status 137, and 9 is stored as the signal.
  const int status = killed ? 128 + git.exitCode() : git.exitCode();
  if (status == 0)
    return {};
  QVariantMap userInfo{
      {NSLocalizedDescriptionKey,
       QStringLiteral("Error %1 running git with args (%2)").arg(status).arg(arguments.join(QStringLiteral(", ")))},
      {RLProcessExitStatusKey, qint64(status)}};
  if (killed)
    userInfo.insert(RLProcessTerminationSignalKey, qint64(git.exitCode()));
  return RLFailure(RLError(NSPOSIXErrorDomain, status, userInfo));
}

RLResult<> RLTestRepository::performGitResetForPath(const QString &path) const
{
  if (path.isEmpty())
    return RLFailure(RLError::POSIXError(EINVAL, QStringLiteral("Refusing to reset the whole test repository")));
  const QDir repository(m_path);
  // A relative path is resolved against the folder, then expressed relative to it again. An
  // absolute path inside the folder thus becomes relative. An empty result or "." means the folder
  // itself, and a ".." prefix means outside.
  const QString relative = repository.relativeFilePath(QFileInfo(repository, path).absoluteFilePath());
  if (m_path.isEmpty() || relative.isEmpty() || relative == QLatin1String(".") ||
      relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative))
    return RLFailure(
        RLError::POSIXError(EINVAL, QStringLiteral("The path %1 is not inside the test repository").arg(path)));
  // "clean -f -d" removes untracked files and folders below the path, and "checkout" restores
  // tracked files. "--" stops a path that starts with "-" from being read as an option.
  if (RLResult<> cleaned = runGitCommandWithArguments(
          {QStringLiteral("clean"), QStringLiteral("-f"), QStringLiteral("-d"), QStringLiteral("--"), relative});
      !cleaned)
    return cleaned;
  return runGitCommandWithArguments({QStringLiteral("checkout"), QStringLiteral("--"), relative});
}

} // namespace velmora
