#pragma once

#include "foundation/core/RLSynchronized.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

// The common base of the stores the program assembles itself (preview, simple, migrated, restricted, empty): the
// descriptor, version, logger, file manager and change flag, and conservative answers: no indexed search, no
// importing, deleting or editing, no keywords, no change token.
class KLGenericLibraryStore : public KLLibraryStore
{
public:
  KLGenericLibraryStore(KLLibraryDescriptor libraryDescriptor, KLVersionInfoPtr versionInfo);

  const KLLibraryDescriptor &libraryDescriptor() const override { return m_libraryDescriptor; }
  KLVersionInfoPtr versionInfo() const override { return m_versionInfo; }
  std::shared_ptr<RLLogger> logger() const override { return m_logger.get(); }
  void setLogger(std::shared_ptr<RLLogger> logger) override { m_logger.set(std::move(logger)); }
  // None until the library-information layer's file manager lands; back-ends that use files set their own.
  std::shared_ptr<KLFileManager> fileManager() const override { return m_fileManager; }
  bool supportsIndexedSearch() const override { return false; }
  bool observeChanges() const override { return m_observeChanges.get(); }
  void setObserveChanges(bool observeChanges) override { m_observeChanges.set(observeChanges); }
  bool canImportAssets() const override { return false; }
  bool canDeleteAssets() const override { return false; }
  bool canEditAssets() const override { return false; }
  QSet<QString> allKeywords() const override { return {}; }
  KLChangeTokenPtr currentChangeToken() const override { return nullptr; }

protected:
  void setFileManager(std::shared_ptr<KLFileManager> fileManager) { m_fileManager = std::move(fileManager); }

private:
  const KLLibraryDescriptor m_libraryDescriptor;
  const KLVersionInfoPtr m_versionInfo;
  RLSynchronized<std::shared_ptr<RLLogger>> m_logger;
  std::shared_ptr<KLFileManager> m_fileManager;
  RLSynchronized<bool> m_observeChanges{false};
};

} // namespace velmora
