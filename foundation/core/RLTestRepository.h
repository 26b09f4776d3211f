#pragma once

#include "foundation/core/RLResult.h"

#include <QStringList>
#include <QUrl>

#include <memory>

namespace velmora {

// A folder of reference files under version control, used by tests and by one debugging command of the
// application. Its folder comes from the environment variable "RLDefaultsTestRepositoryPath".
class RLTestRepository
{
public:
  explicit RLTestRepository(QString path) : m_path(std::move(path)) {}

  // Made once; each call while the variable is unset logs a warning naming `className`.
  static std::shared_ptr<RLTestRepository>
  defaultRepository(const QString &className = QStringLiteral("RLTestRepository"));

  const QString &path() const { return m_path; }
  // The folder as a directory URL, or an empty URL without a path.
  QUrl repositoryURL() const;
  bool isLoaded() const { return false; }

  // Runs git with the arguments in the folder. A nonzero exit status fails with a POSIX-domain error with that
  // status as code (128 + signal when git was killed) and "Error %d running git with args (%@)", the status under
  // RLProcessExitStatusKey and the signal under RLProcessTerminationSignalKey, as the process operations make it.
  RLResult<> runGitCommandWithArguments(const QStringList &arguments) const;
  // Discards the changes below `path`: git "clean -f -d", then "checkout". An empty path, or one outside the
  // repository, is refused: a reset of the whole repository is never what a caller meant.
  RLResult<> performGitResetForPath(const QString &path) const;

private:
  QString m_path;
};

} // namespace velmora
