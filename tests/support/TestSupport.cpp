/*
 * Helpers shared by the tests. They locate the fixtures folder and copy a fixture library into a
 * temporary folder, wait for a condition or a span of time while pumping the Qt event loop, and
 * read or write whole files.
 */
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace velmora::test {

QString fixturesDir()
{
  // The environment variable overrides the built-in default. An empty or missing folder gives an
  // empty string, which callers take as "no fixtures".
  QString dir = qEnvironmentVariable("VELMORA_FIXTURES_DIR", QStringLiteral(VELMORA_DEFAULT_FIXTURES_DIR));
  if (dir.isEmpty() || !QFileInfo(dir).isDir())
    return {};
  return QDir(dir).canonicalPath();
}

// Copies regular files and folders, hidden ones included, and skips symbolic links. Each copy is
// made writable by its owner, so tests can change copies of read-only fixtures.
static bool copyTree(const QString &from, const QString &to)
{
  if (!QDir().mkpath(to))
    return false;
  QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    const QString target = to + '/' + QDir(from).relativeFilePath(path);
    if (info.isSymLink())
      continue;
    if (info.isDir()) {
      if (!QDir().mkpath(target))
        return false;
    } else {
      QDir().mkpath(QFileInfo(target).absolutePath());
      // QFile::copy does not overwrite, so an existing target file fails the whole copy.
      if (!QFile::copy(path, target))
        return false;
      QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner);
    }
  }
  return true;
}

QString copyFixtureLibrary(const QString &name, const QTemporaryDir &into)
{
  const QString root = fixturesDir();
  if (root.isEmpty())
    return {};
  const QString source = root + "/libraries/" + name;
  if (!QFileInfo(source).isDir())
    return {};
  const QString target = into.path() + '/' + name;
  return copyTree(source, target) ? target : QString();
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
  QDeadlineTimer deadline(timeout);
  // Pumps events in slices of at most 10 ms. After the deadline the condition is checked once
  // more, so a change during the last slice still counts.
  while (!done()) {
    if (deadline.hasExpired())
      return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void pumpMainLoop(std::chrono::milliseconds duration)
{
  QDeadlineTimer deadline(duration);
  // The loop always runs at least once, even for a zero duration.
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (!deadline.hasExpired());
}

QByteArray readFileBytes(const QString &path)
{
  QFile file(path);
  // A file that cannot be opened reads as empty, the same as an empty file.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFileBytes(const QString &path, const QByteArray &data)
{
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  // Parent folders are made first; true only when every byte was written.
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace velmora::test
