#pragma once

// Writes the title, keywords and caption of a photo of a library read directly: the running photo application sets
// the property of the media item; the change comes back to the store through the library's history, never from
// here.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "librarystore/objects/KLAsset.h"
#include "stores/direct/KLManagedObject.h"
#include "stores/direct/KLManagedObjectLock.h"

#include <QVariant>

namespace velmora {

class KLDirectAssetChangeRequestHandler final : public KLAssetChangeRequestHandler
{
public:
  KLDirectAssetChangeRequestHandler(KLLibraryDescriptor libraryDescriptor,
                                    KLManagedObjectLock<KLManagedAsset> managedAsset);

  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const KLManagedObjectLock<KLManagedAsset> &managedAsset() const { return m_managedAsset; }

  // Blocking; each sends one set-data event ('pnam', 'IPkw' or 'IPde') after the photo application opened the
  // library, and answers once it applied the change, or with the error that stopped it. No title or caption is
  // sent as the null value; keywords as the list given, empty included. After a success this application comes to
  // the front (KLActivateApplication).
  RLResult<> updateName(const std::optional<QString> &name) override;
  RLResult<> updateKeywordTitles(const QStringList &keywordTitles) override;
  RLResult<> updateCaption(const std::optional<QString> &caption) override;

private:
  RLResult<> updateProperty(quint32 propertyCode, const QVariant &value) const;

  const KLLibraryDescriptor m_libraryDescriptor;
  const KLManagedObjectLock<KLManagedAsset> m_managedAsset;
};

} // namespace velmora
