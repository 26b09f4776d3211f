#pragma once

// Writes the title, keywords and caption of a photo of a library read directly: the running photo application
// sets the property; the change comes back to the store through the library's history.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "librarystore/objects/KLAsset.h"
#include "stores/direct/KLManagedObject.h"
#include "stores/direct/KLManagedObjectLock.h"

namespace velmora {

class KLDirectAssetChangeRequestHandler : public KLAssetChangeRequestHandler
{
public:
  KLDirectAssetChangeRequestHandler(KLLibraryDescriptor libraryDescriptor,
                                    KLManagedObjectLock<KLManagedAsset> managedAsset);

  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const KLManagedObjectLock<KLManagedAsset> &managedAsset() const { return m_managedAsset; }

  RLResult<> updateName(const std::optional<QString> &name) override;
  RLResult<> updateKeywordTitles(const QStringList &keywordTitles) override;
  RLResult<> updateCaption(const std::optional<QString> &caption) override;

private:
  const KLLibraryDescriptor m_libraryDescriptor;
  const KLManagedObjectLock<KLManagedAsset> m_managedAsset;
};

} // namespace velmora
