#pragma once

// Writes the title, keywords and caption of one photo of a library read through the photo framework: title and
// keywords by change request, the caption through the photo application's scripting interface (the framework
// cannot write it). The photo's object in the store learns the new values from the library's change notification,
// never from here.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "librarystore/objects/KLAsset.h"
#include "platform/photos/PHObject.h"

#include <functional>

namespace velmora {

class KLPhotoKitAssetChangeRequestHandler final : public KLAssetChangeRequestHandler
{
public:
  KLPhotoKitAssetChangeRequestHandler(KLLibraryDescriptor libraryDescriptor, PHAssetPtr asset);

  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const PHAssetPtr &asset() const { return m_asset; }

  // Blocking; each answers once the library took the change, or with the error that stopped it. Nothing is
  // written when the value already stands: a title equal to the current one (no title counts as empty), the same
  // set of keywords, a caption equal to the current one or no caption over a photo without description.
  RLResult<> updateName(const std::optional<QString> &name) override;
  RLResult<> updateKeywordTitles(const QStringList &keywordTitles) override;
  // After a caption was written the application comes to the front (KLSetApplicationActivationHandler).
  RLResult<> updateCaption(const std::optional<QString> &caption) override;

private:
  RLResult<> performAssetChange(const std::function<void(class PHAssetChangeRequest &)> &change) const;

  const KLLibraryDescriptor m_libraryDescriptor;
  const PHAssetPtr m_asset;
};

// How this application comes to the front: the program installs it at start-up (a window application raises its
// main window). It runs on the main thread; without one nothing happens.
void KLSetApplicationActivationHandler(std::function<void()> handler);
// Posts the installed handler to the main thread.
void KLActivateApplication();

} // namespace velmora
