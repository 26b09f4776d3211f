/*
 * Stands in for the data and the thumbnail of a missing resource: perform always throws an error
 * whose localized text names the resource's filename and its asset UUID.
 */
#include "librarystore/media/KLMissingDataOperation.h"

#include "librarystore/media/KLMediaSupport_p.h"

namespace velmora {

KLMissingDataOperation::KLMissingDataOperation(std::shared_ptr<KLMissingAssetResource> missingAssetResource)
    : KLLoadMediaOperation("KLMissingDataOperation"), m_missingAssetResource(std::move(missingAssetResource))
{}

KLLoadableMediaContent KLMissingDataOperation::perform()
{
  const QString text = kl_media::libraryText(QStringLiteral("No asset resources found for “%1” (UUID %2)"),
                                             QStringLiteral("Missing asset resource error"));
  throw RLErrorException(
      RLError::errorWithDescription(text.arg(m_missingAssetResource->filename(), m_missingAssetResource->assetUuid())));
}

} // namespace velmora
