/*
 * Looks up the resource bundle of the VelmoraDuplicates library by its name.
 */
#include "duplicates/database/KLDuplicatesBundle.h"

#include "foundation/defaults/RLBundle.h"

namespace velmora {

std::shared_ptr<RLBundle> KLDuplicatesBundle()
{
  return RLBundle::bundleForLibrary(QStringLiteral("VelmoraDuplicates"));
}

} // namespace velmora
