#pragma once

#include <QString>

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
  Runtime,   // $XDG_RUNTIME_DIR, else a private folder /tmp/velmora-runtime-<uid> (0700)
  Temporary, // $TMPDIR or /tmp
};

// The base folder, without a trailing "/".
QString RLStandardFolderPath(RLStandardFolder folder);

// The application's own folders inside them (nothing is created):
//   preferences  <Config>/velmora/preferences   one property list per defaults domain
//   caches       <Caches>/<bundle identifier>
//   logs         <State>/<bundle name>/logs
//   state        <State>/<bundle name>
//   temporary    <Temporary>/<bundle identifier>
//   runtime      <Runtime>/velmora
QString RLPreferencesFolderPath();
QString RLApplicationCachesFolderPath();
QString RLApplicationLogsFolderPath();
QString RLApplicationStateFolderPath();
QString RLApplicationTemporaryFolderPath();
QString RLApplicationRuntimeFolderPath();

} // namespace velmora
