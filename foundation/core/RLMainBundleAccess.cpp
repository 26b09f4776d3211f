#include "foundation/core/RLMainBundleAccess.h"

#include "foundation/core/RLSynchronized.h"

namespace velmora {

namespace {

// Made on first use, so installing at load time does not depend on the order of static initialisation.
RLSynchronized<RLMainBundleAccess> &installed()
{
  static RLSynchronized<RLMainBundleAccess> access;
  return access;
}

} // namespace

void RLInstallMainBundleAccess(RLMainBundleAccess access)
{
  installed().set(std::move(access));
}

QVariant RLMainBundleInfoValue(const QString &key)
{
  const auto infoValue = installed().read([](const RLMainBundleAccess &access) { return access.infoValue; });
  return infoValue ? infoValue(key) : QVariant();
}

QString RLLookUpLocalizedString(RLStringsBundle bundle, const QString &key, const QString &table)
{
  const auto lookUp = installed().read([](const RLMainBundleAccess &access) { return access.localizedString; });
  return lookUp ? lookUp(bundle, key, table) : key;
}

} // namespace velmora
