#pragma once

// The registered values of every setting the duplicate search and the hashing read, in one place. Without them the
// search would read widths of 0 (and wait for ever), restart the comparison service after each comparison, accept
// only identical bitmaps and never match a video by its duration.

#include <QVariantMap>

namespace velmora {

class RLUserDefaults;

// The values for a machine with `coreCount` cores (the widths of hashing and tree search follow it; at least 1).
QVariantMap KLDuplicateRegisteredDefaults(int coreCount);

// Registers them for this machine's cores in the store (the standard one when none is given). A key that already has
// a registered value keeps it, so a value from the application's defaults resource stands whatever the order.
void KLRegisterDuplicateDefaults(RLUserDefaults *defaults = nullptr);

} // namespace velmora
