#pragma once

#include "librarystore/media/KLLoadMediaOperation.h"
#include "librarystore/resources/KLAssetResource.h"

namespace velmora {

// What a missing resource hands out for its data and its thumbnail: it fails at once, naming the file, and never
// delivers data or an image.
class KLMissingDataOperation final : public KLLoadMediaOperation, public KLAssetResourceDataProvider
{
public:
  explicit KLMissingDataOperation(std::shared_ptr<KLMissingAssetResource> missingAssetResource);

  RLOperation &operation() override { return *this; }
  std::shared_ptr<KLAssetResourceData> assetResourceData() const override { return nullptr; }
  const std::shared_ptr<KLMissingAssetResource> &missingAssetResource() const { return m_missingAssetResource; }

  KLLoadableMediaContent perform() override;

private:
  const std::shared_ptr<KLMissingAssetResource> m_missingAssetResource;
};

} // namespace velmora
