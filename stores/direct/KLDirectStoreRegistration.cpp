/*
 * Rebuilds the store-type registry so the direct store sits right after the photo framework store:
 * copy every entry but the direct one, insert it, reset, then re-register in order.
 */
#include "stores/direct/KLDirectStoreRegistration.h"

#include "librarystore/store/KLLibraryStore.h"
#include "stores/direct/KLDirectStore.h"

namespace velmora {

namespace {
// The photo framework store's type name; this library does not link that store.
const QString photoKitStoreTypeName = QStringLiteral("KLPhotoKitStore");
} // namespace

void KLRegisterDirectStoreType()
{
  const KLLibraryStoreTypeEntry direct = KLDirectStore::storeType();
  std::vector<KLLibraryStoreTypeEntry> types;
  // Dropping any earlier direct entry first is what lets a repeated call leave the order
  // unchanged.
  for (KLLibraryStoreTypeEntry &type : KLRegisteredStoreTypes())
    if (type.name != direct.name)
      types.push_back(std::move(type));
  auto photoKit = std::find_if(types.begin(), types.end(),
                               [](const KLLibraryStoreTypeEntry &type) { return type.name == photoKitStoreTypeName; });
  // With no photo framework entry the direct store goes last.
  types.insert(photoKit == types.end() ? types.end() : std::next(photoKit), direct);
  KLResetStoreTypeRegistry();
  for (KLLibraryStoreTypeEntry &type : types)
    KLRegisterStoreType(std::move(type));
}

} // namespace velmora
