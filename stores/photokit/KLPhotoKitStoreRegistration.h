#pragma once

namespace velmora {

// Makes the photo framework store the first store type of the registry, before any registered earlier, so that
// every library the framework reads is opened by it; the application calls it at start-up. A second call changes
// nothing.
void KLRegisterPhotoKitStoreType();

} // namespace velmora
