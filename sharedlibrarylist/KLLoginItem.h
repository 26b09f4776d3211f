#pragma once

#include "foundation/core/RLResult.h"

#include <QString>

namespace velmora {

inline const QString KLMenuBundleIdentifier = QStringLiteral("com.brindlecote.VelmoraMenu");

enum class KLLoginItemState { Disabled, Enabled };

// The menu-bar helper's log-in start: an XDG autostart entry <XDG
// config>/autostart/com.brindlecote.VelmoraMenu.desktop.
QString KLLoginItemEntryPath();
bool KLLoginItemIsEnabled();
// Enabled writes (or replaces) the entry starting `programPath`, which must be absolute; Disabled removes it (a
// missing entry is no error).
RLResult<> KLSetLoginItemState(KLLoginItemState state, const QString &programPath);

} // namespace velmora
