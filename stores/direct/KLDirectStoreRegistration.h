#pragma once

namespace velmora {

// Registers the direct store as a store type right after the photo framework store (at the end when that is not
// registered yet). The two never both answer: the photo framework store declines every library that
// KLLibraryURLRequiresDirectStore gives to this one, and this one declines all others. A second call changes nothing.
void KLRegisterDirectStoreType();

} // namespace velmora
