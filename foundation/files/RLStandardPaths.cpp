#include "foundation/files/RLStandardPaths.h"

#include "foundation/defaults/RLBundle.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

QString homePath()
{
  const QString home = qEnvironmentVariable("HOME");
  if (home.startsWith(u'/'))
    return QDir::cleanPath(home);
  if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir)
    return QDir::cleanPath(QFile::decodeName(entry->pw_dir));
  return QStringLiteral("/");
}

// An XDG variable counts only when it holds an absolute path; relative values are ignored as the rules require.
QString xdgVariable(const char *name, const QString &fallbackBelowHome)
{
  const QString value = qEnvironmentVariable(name);
  if (value.startsWith(u'/'))
    return QDir::cleanPath(value);
  return QDir::cleanPath(homePath() + u'/' + fallbackBelowHome);
}

QString desktopPath()
{
  const QString fromEnvironment = qEnvironmentVariable("XDG_DESKTOP_DIR");
  if (fromEnvironment.startsWith(u'/'))
    return QDir::cleanPath(fromEnvironment);
  // user-dirs.dirs holds shell assignments such as XDG_DESKTOP_DIR="$HOME/Schreibtisch".
  QFile dirs(RLStandardFolderPath(RLStandardFolder::Config) + QStringLiteral("/user-dirs.dirs"));
  if (dirs.open(QIODevice::ReadOnly)) {
    static const QRegularExpression line(QStringLiteral("^\\s*XDG_DESKTOP_DIR\\s*=\\s*\"([^\"]*)\""));
    while (!dirs.atEnd()) {
      const auto match = line.match(QString::fromUtf8(dirs.readLine()));
      if (!match.hasMatch())
        continue;
      QString value = match.captured(1);
      if (value.startsWith(QLatin1String("$HOME")))
        value = homePath() + value.mid(5);
      if (value.startsWith(u'/'))
        return QDir::cleanPath(value);
    }
  }
  return homePath() + QStringLiteral("/Desktop");
}

QString runtimePath()
{
  const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (value.startsWith(u'/'))
    return QDir::cleanPath(value);
  // Without a session runtime folder, use a private one of our own; refuse one that someone else owns.
  const QString fallback =
      RLStandardFolderPath(RLStandardFolder::Temporary) + QStringLiteral("/velmora-runtime-%1").arg(getuid());
  const QByteArray encoded = QFile::encodeName(fallback);
  ::mkdir(encoded.constData(), 0700);
  struct stat st = {};
  if (::lstat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
    if ((st.st_mode & 0777) != 0700)
      ::chmod(encoded.constData(), 0700);
    return fallback;
  }
  // Someone else holds that name: a fresh private folder for this process, never the shared temporary folder.
  static const QString privateFolder = [] {
    QByteArray pattern = QFile::encodeName(RLStandardFolderPath(RLStandardFolder::Temporary) +
                                           QStringLiteral("/velmora-runtime-%1-XXXXXX").arg(getuid()));
    return ::mkdtemp(pattern.data()) ? QFile::decodeName(pattern) : QString();
  }();
  return privateFolder;
}

QString orDefault(const QString &value, const QString &fallback)
{
  return value.isEmpty() ? fallback : value;
}

} // namespace

QString RLStandardFolderPath(RLStandardFolder folder)
{
  switch (folder) {
  case RLStandardFolder::Home:
    return homePath();
  case RLStandardFolder::Config:
    return xdgVariable("XDG_CONFIG_HOME", QStringLiteral(".config"));
  case RLStandardFolder::Caches:
    return xdgVariable("XDG_CACHE_HOME", QStringLiteral(".cache"));
  case RLStandardFolder::State:
    return xdgVariable("XDG_STATE_HOME", QStringLiteral(".local/state"));
  case RLStandardFolder::Data:
    return xdgVariable("XDG_DATA_HOME", QStringLiteral(".local/share"));
  case RLStandardFolder::Desktop:
    return desktopPath();
  case RLStandardFolder::Trash:
    return RLStandardFolderPath(RLStandardFolder::Data) + QStringLiteral("/Trash");
  case RLStandardFolder::Runtime:
    return runtimePath();
  case RLStandardFolder::Temporary: {
    const QString value = qEnvironmentVariable("TMPDIR");
    return value.startsWith(u'/') ? QDir::cleanPath(value) : QStringLiteral("/tmp");
  }
  }
  return homePath();
}

QString RLPreferencesFolderPath()
{
  return RLStandardFolderPath(RLStandardFolder::Config) + QStringLiteral("/velmora/preferences");
}

QString RLApplicationCachesFolderPath()
{
  return RLStandardFolderPath(RLStandardFolder::Caches) + u'/' +
         orDefault(RLBundle::mainBundle()->bundleIdentifier(), QStringLiteral("velmora"));
}

QString RLApplicationStateFolderPath()
{
  return RLStandardFolderPath(RLStandardFolder::State) + u'/' +
         orDefault(RLBundle::mainBundle()->bundleName(), QStringLiteral("velmora"));
}

QString RLApplicationLogsFolderPath()
{
  return RLApplicationStateFolderPath() + QStringLiteral("/logs");
}

QString RLApplicationTemporaryFolderPath()
{
  return RLStandardFolderPath(RLStandardFolder::Temporary) + u'/' +
         orDefault(RLBundle::mainBundle()->bundleIdentifier(), QStringLiteral("velmora"));
}

QString RLApplicationRuntimeFolderPath()
{
  return RLStandardFolderPath(RLStandardFolder::Runtime) + QStringLiteral("/velmora");
}

} // namespace velmora
