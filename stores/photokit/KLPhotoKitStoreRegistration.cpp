/*
 * Puts the photo framework store first in the store-type registry, followed by every other
 * registered type in its earlier order.
 */
#include "stores/photokit/KLPhotoKitStoreRegistration.h"

#include "librarystore/store/KLLibraryStore.h"
#include "stores/photokit/KLPhotoKitStore.h"

namespace velmora {

void KLRegisterPhotoKitStoreType()
{
  const KLLibraryStoreTypeEntry photoKit = KLPhotoKitStore::storeType();
  std::vector<KLLibraryStoreTypeEntry> others;
  for (KLLibraryStoreTypeEntry &type : KLRegisteredStoreTypes())
    if (type.name != photoKit.name)
      others.push_back(std::move(type));
  KLResetStoreTypeRegistry();
  KLRegisterStoreType(photoKit);
  for (KLLibraryStoreTypeEntry &type : others)
    KLRegisterStoreType(std::move(type));
}

} // namespace velmora
