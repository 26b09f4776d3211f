#pragma once

#include "foundation/core/RLResult.h"

#include <QString>

#include <optional>

namespace velmora {

// The one map of the user's folders, following the XDG base-directory rules: each XDG_* variable is honoured when it
// holds an absolute path, else the documented default under the home folder is used. Values are read at every call,
// so tests may point them at temporary folders.
enum class RLStandardFolder {
  Home,      // $HOME (or the password database)
  Config,    // $XDG_CONFIG_HOME or ~/.config
  Caches,    // $XDG_CACHE_HOME or ~/.cache
  State,     // $XDG_STATE_HOME or ~/.local/state
  Data,      // $XDG_DATA_HOME or ~/.local/share
  Desktop,   // $XDG_DESKTOP_DIR, else XDG_DESKTOP_DIR of ~/.config/user-dirs.dirs, else ~/Desktop
  Trash,     // the home trash: <Data>/Trash
  Runtime,   // $XDG_RUNTIME_DIR when private to the user, else <Temporary>/velmora-runtime-<uid> (0700), see below
  Temporary, // $TMPDIR or /tmp
};

// The base folder, without a trailing "/". The runtime folder is where the user's processes meet (sockets, the
// registry of running applications), so only a private one counts: a real folder of the user that no one else may
// enter. $XDG_RUNTIME_DIR is used when it is such a folder; else <Temporary>/velmora-runtime-<uid>, made 0700 when
// missing; when that name is someone else's or open to others, a fresh private folder of this process.
QString RLStandardFolderPath(RLStandardFolder folder);

// The account database's entry of a user: login name and home folder. Safe on any thread (the system's plain lookup
// shares one buffer between threads).
struct RLUserAccount
{
  QString name;
  QString homeFolder;
};
std::optional<RLUserAccount> RLUserAccountForID(unsigned userID);

// The application's own folders inside them (nothing is created):
//   preferences  <Config>/velmora/preferences   one property list per defaults domain
//   caches       <Caches>/<bundle identifier>
//   logs         <State>/<bundle name>/logs
//   state        <State>/<bundle name>
//   temporary    <Temporary>/<bundle identifier>
QString RLPreferencesFolderPath();
QString RLApplicationCachesFolderPath();
QString RLApplicationLogsFolderPath();
QString RLApplicationStateFolderPath();
QString RLApplicationTemporaryFolderPath();
// The application's runtime folder, <Runtime>/velmora: made private when missing, refused when it is a link,
// another user's or open to others. The one source of the runtime folder for every library.
RLResult<QString> RLApplicationRuntimeFolderPath();
// Makes `path` a folder only this user may enter (0700) when it is missing; refuses (EPERM) one that is a link,
// another user's, or open to group or others.
RLResult<> RLEnsurePrivateFolder(const QString &path);

} // namespace velmora
