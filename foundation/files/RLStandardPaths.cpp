/*
 * Resolves the user's standard folders from environment variables, the password database and
 * user-dirs.dirs, recomputing them on every call. The application's own folders are then built
 * under them from the main bundle's identifier or name. Every fallback rests on homePath. Only the
 * runtime folder creates anything on disk: it must pass isPrivateFolder, falling back first to a
 * per-uid folder in the temporary folder, then to a per-process mkdtemp folder made once.
 * RLEnsurePrivateFolder applies the same check to the application's runtime subfolder, reporting
 * failures as POSIX errors that carry the path.
 */
#include "foundation/files/RLStandardPaths.h"

#include "foundation/defaults/RLBundle.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

QString homePath()
{
  const QString home = qEnvironmentVariable("HOME");
  // HOME counts only when absolute; cleanPath drops trailing slashes and resolves "." and "..".
  if (home.startsWith(u'/'))
    return QDir::cleanPath(home);
  // The password entry is looked up for the real user ID (getuid).
  if (const std::optional<RLUserAccount> account = RLUserAccountForID(getuid());
      account && !account->homeFolder.isEmpty())
    return QDir::cleanPath(account->homeFolder);
  // When both sources fail, the root folder is the last resort.
  return QStringLiteral("/");
}

// An XDG variable counts only when it holds an absolute path; relative values are ignored as the rules require.
QString xdgVariable(const char *name, const QString &fallbackBelowHome)
{
  const QString value = qEnvironmentVariable(name);
  if (value.startsWith(u'/'))
    return QDir::cleanPath(value);
  // XDG_CONFIG_HOME="cfg" is relative, so it gives "$HOME/.config".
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
    // Only double-quoted values match. Unquoted or single-quoted lines are skipped. The expression
    // is compiled once.
    static const QRegularExpression line(QStringLiteral("^\\s*XDG_DESKTOP_DIR\\s*=\\s*\"([^\"]*)\""));
    while (!dirs.atEnd()) {
      const auto match = line.match(QString::fromUtf8(dirs.readLine()));
      if (!match.hasMatch())
        continue;
      QString value = match.captured(1);
      // Only a leading "$HOME" is replaced; mid(5) keeps the rest, such as "/Schreibtisch". Any
      // other variable fails the absolute test, and the search goes on to later lines.
      if (value.startsWith(QLatin1String("$HOME")))
        value = homePath() + value.mid(5);
      if (value.startsWith(u'/'))
        return QDir::cleanPath(value);
    }
  }
  return homePath() + QStringLiteral("/Desktop");
}

// A folder only this user may enter: a real folder (not a link) of the effective user with no access for group or
// others. Checked without following a link at the path.
bool isPrivateFolder(const QByteArray &path)
{
  struct stat st = {};
  // lstat makes a link fail S_ISDIR. The mask 077 requires every group and others permission bit
  // to be clear.
  return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

QString runtimePath()
{
  const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (value.startsWith(u'/') && isPrivateFolder(QFile::encodeName(QDir::cleanPath(value))))
    return QDir::cleanPath(value);
  // Without a private session runtime folder, one of our own, made private; never one that someone else holds or
  // that others may enter.
  const QString fallback =
      RLStandardFolderPath(RLStandardFolder::Temporary) + QStringLiteral("/velmora-runtime-%1").arg(::geteuid());
  const QByteArray encoded = QFile::encodeName(fallback);
  ::mkdir(encoded.constData(), 0700);
  // This passes when mkdir just made the folder, or it already existed as our own private folder.
  if (isPrivateFolder(encoded))
    return fallback;
  // That name is taken: a fresh private folder for this process, never the shared temporary folder.
  static const QString privateFolder = [] {
    QByteArray pattern = QFile::encodeName(RLStandardFolderPath(RLStandardFolder::Temporary) +
                                           QStringLiteral("/velmora-runtime-%1-XXXXXX").arg(::geteuid()));
    // On failure the result is an empty string, which RLApplicationRuntimeFolderPath reports as
    // ENOENT.
    return ::mkdtemp(pattern.data()) ? QFile::decodeName(pattern) : QString();
  }();
  return privateFolder;
}

QString orDefault(const QString &value, const QString &fallback)
{
  return value.isEmpty() ? fallback : value;
}

} // namespace

std::optional<RLUserAccount> RLUserAccountForID(unsigned userID)
{
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no suggestion, so 16384 bytes are used then.
  std::vector<char> buffer(size_t(suggested > 0 ? suggested : 16384));
  passwd entry{};
  passwd *found = nullptr;
  int failed = 0;
  // On ERANGE the buffer doubles, from 16384 through 32768 and so on, until it reaches 1 MiB. At
  // that size an ERANGE result stands and gives nullopt.
  while ((failed = getpwuid_r(uid_t(userID), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (size_t(1) << 20))
    buffer.resize(buffer.size() * 2);
  // A zero result with a null `found` means the user has no entry.
  if (failed || !found)
    return std::nullopt;
  // Null name or folder fields become empty strings.
  return RLUserAccount{found->pw_name ? QFile::decodeName(found->pw_name) : QString(),
                       found->pw_dir ? QFile::decodeName(found->pw_dir) : QString()};
}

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
    // Trash follows Data, so XDG_DATA_HOME moves the trash as well.
    return RLStandardFolderPath(RLStandardFolder::Data) + QStringLiteral("/Trash");
  case RLStandardFolder::Runtime:
    return runtimePath();
  case RLStandardFolder::Temporary: {
    const QString value = qEnvironmentVariable("TMPDIR");
    return value.startsWith(u'/') ? QDir::cleanPath(value) : QStringLiteral("/tmp");
  }
  }
  // This is reached only for a value outside the enumeration.
  return homePath();
}

QString RLPreferencesFolderPath()
{
  return RLStandardFolderPath(RLStandardFolder::Config) + QStringLiteral("/velmora/preferences");
}

QString RLApplicationCachesFolderPath()
{
  // Caches and temporary use the bundle identifier, while state uses the bundle name. Either falls
  // back to "velmora" when empty.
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

RLResult<> RLEnsurePrivateFolder(const QString &path)
{
  const QByteArray native = QFile::encodeName(path);
  // EEXIST is accepted, because the checks below decide whether an existing entry will do. errno
  // is read before any other call can change it.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
    return RLFailure(
        RLPOSIXErrorWithPath(errno, path)
            .withUserInfoValue(NSLocalizedDescriptionKey, QStringLiteral("Could not create the folder %1").arg(path)));
  struct stat st = {};
  // lstat looks at a link at `path` itself, not at its target.
  if (::lstat(native.constData(), &st) != 0)
    return RLFailure(
        RLPOSIXErrorWithPath(errno, path)
            .withUserInfoValue(NSLocalizedDescriptionKey, QStringLiteral("Could not read the folder %1").arg(path)));
  // A link, another owner, or any group or others bit gives EPERM.
  if (!isPrivateFolder(native))
    return RLFailure(RLPOSIXErrorWithPath(EPERM, path)
                         .withUserInfoValue(NSLocalizedDescriptionKey,
                                            QStringLiteral("The folder %1 is not private to this user").arg(path)));
  return {};
}

RLResult<QString> RLApplicationRuntimeFolderPath()
{
  const QString base = RLStandardFolderPath(RLStandardFolder::Runtime);
  // An empty base comes only from a failed mkdtemp.
  if (base.isEmpty())
    return RLFailure(RLPOSIXErrorWithPath(ENOENT, RLStandardFolderPath(RLStandardFolder::Temporary)));
  const QString folder = base + QStringLiteral("/velmora");
  if (RLResult<> made = RLEnsurePrivateFolder(folder); !made)
    return RLFailure(made.error());
  return folder;
}

} // namespace velmora
