#pragma once

// Whether the system enforces code integrity. The photo-access check skips its authorisation request when
// enforcement is off. Linux has no firmware-variable service of that kind: retrieval reads nothing, and with
// nothing read enforcement counts as on. The reader of the boot arguments is complete, for variables from elsewhere.

#include <QVariantMap>

#include <optional>

namespace velmora {

// The firmware variables; none on this platform.
std::optional<QVariantMap> KLRetrieveNVRAM();
// False only when the text entry "boot-args" holds, among its blank-separated words, exactly "amfi=0x80".
bool KLReadAMFIStatus(const QVariantMap &variables);
// On unless the firmware variables say otherwise.
bool KLIsAMFIEnabled();

} // namespace velmora
