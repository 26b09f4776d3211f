#include "stores/direct/KLDirectAssetChangeRequestHandler.h"

namespace velmora {

KLDirectAssetChangeRequestHandler::KLDirectAssetChangeRequestHandler(KLLibraryDescriptor libraryDescriptor,
                                                                     KLManagedObjectLock<KLManagedAsset> managedAsset)
    : m_libraryDescriptor(std::move(libraryDescriptor)), m_managedAsset(std::move(managedAsset))
{}

RLResult<> KLDirectAssetChangeRequestHandler::updateName(const std::optional<QString> &)
{
  return {};
}
RLResult<> KLDirectAssetChangeRequestHandler::updateKeywordTitles(const QStringList &)
{
  return {};
}
RLResult<> KLDirectAssetChangeRequestHandler::updateCaption(const std::optional<QString> &)
{
  return {};
}

} // namespace velmora
