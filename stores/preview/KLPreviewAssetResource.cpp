/*
 * Wraps a backing asset resource so it reports its own resource type and file name, while
 * forwarding size, dimensions, availability, local URL and thumbnails to the backing resource.
 * Asking it for data gives a data operation that holds the preview resource. When performed, that
 * operation asks the backing resource for its retrieval provider and runs the provider's operation
 * as a suboperation. It then stamps the returned data with the preview's type and file name. A
 * missing provider, a failed run or missing data each ends in a thrown error.
 */
#include "stores/preview/KLPreviewAssetResource.h"

#include "appfoundation/assets/KLAssetResourceData.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"

namespace velmora {

// m_filename reads m_backing while the members are being initialized; this works because m_backing
// is declared first. The backing resource must therefore be non-null.
KLPreviewAssetResource::KLPreviewAssetResource(std::shared_ptr<KLAssetResource> backingAssetResource,
                                               PHAssetResourceType type, const std::optional<QString> &filename,
                                               KLLibraryStorePtr libraryStore)
    : m_backing(std::move(backingAssetResource)), m_type(type), m_filename(filename.value_or(m_backing->filename())),
      m_libraryStore(std::move(libraryStore))
{}

KLAssetResourceDataProviderPtr KLPreviewAssetResource::resourceDataOperation(const std::optional<QUrl> &destinationURL,
                                                                             const std::optional<QString> &,
                                                                             bool isNetworkAccessAllowed,
                                                                             bool overwriteExistingFile)
{
  // shared_from_this needs this resource to be owned by a shared_ptr already, and the operation
  // keeps it alive. The type identifier argument is dropped here.
  return std::make_shared<KLPreviewAssetResourceDataOperation>(shared_from_this(), destinationURL,
                                                               isNetworkAccessAllowed, overwriteExistingFile);
}

QVariantMap KLPreviewAssetResource::debugDictionary() const
{
  QVariantMap dictionary = defaultDebugDictionary();
  dictionary.insert(QStringLiteral("backingAssetResource"), m_backing->description());
  return dictionary;
}

KLPreviewAssetResourceDataOperation::KLPreviewAssetResourceDataOperation(
    std::shared_ptr<KLPreviewAssetResource> previewAssetResource, std::optional<QUrl> destinationURL,
    bool isNetworkAccessAllowed, bool overwriteExistingFile)
    : KLAssetResourceDataOperation("KLPreviewAssetResourceDataOperation"),
      m_previewAssetResource(std::move(previewAssetResource)), m_destinationURL(std::move(destinationURL)),
      m_isNetworkAccessAllowed(isNetworkAccessAllowed), m_overwriteExistingFile(overwriteExistingFile)
{}

std::shared_ptr<KLAssetResourceData> KLPreviewAssetResourceDataOperation::perform()
{
  // The destination URL and both flags pass straight through, so the backing resource decides
  // where the file lands and whether it may go to the network.
  const KLAssetResourceDataProviderPtr provider = m_previewAssetResource->backingAssetResource()->retrieveDataOperation(
      m_destinationURL, m_isNetworkAccessAllowed, m_overwriteExistingFile);
  if (!provider)
    throw RLErrorException(RLError::errorWithDescription(
        QStringLiteral("No data operation for asset resource in preview ") + m_previewAssetResource->description()));
  // The provider's operation lives as long as the provider.
  const std::shared_ptr<RLOperation> child(provider, &provider->operation());
  // Setup, execution and teardown run in this order on the same child, and the result is read only
  // after teardown.
  setupSuboperation(child, 0);
  executeSubOperation(child);
  teardownSuboperation(child, 0);
  const RLOperationResult outcome = child->resultStorage();
  if (!outcome.isSuccess())
    throw RLErrorException(outcome.error());
  const std::shared_ptr<KLAssetResourceData> data = provider->assetResourceData();
  if (!data) {
    //: Collect asset resource operation error
    const QString text =
        RLLocalizedStringFromTableInBundle(QStringLiteral("No data returned for asset resource in preview "), QString(),
                                           RLBundle::bundleForLibrary(QStringLiteral("VelmoraPreview")),
                                           QStringLiteral("Collect asset resource operation error"));
    throw RLErrorException(RLError::errorWithDescription(text + m_previewAssetResource->description()));
  }
  // Only the type and original file name are overwritten; the bytes and the rest of the data stay
  // as the backing resource produced them.
  data->setResourceType(m_previewAssetResource->type());
  data->setOriginalFilename(m_previewAssetResource->filename());
  // The data is stored on this operation as well as returned, so callers holding the operation can
  // read it afterwards.
  setAssetResourceData(data);
  return data;
}

} // namespace velmora
