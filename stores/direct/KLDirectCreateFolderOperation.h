#pragma once

// Creating an empty folder through the running photo application, at the top level or inside a folder.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/values/KLTransferValues.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/operations/RLUndoableOperation.h"
#include "librarystore/changes/KLAlbumOperations.h"
#include "librarystore/tracker/KLTransferStats.h"

#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class KLLibraryStore;
class KLXScriptFolder;

class KLDirectCreateFolderOperation : public KLAsyncOperation,
                                      public RLAsyncOperationProtocol<QString>,
                                      public KLCreateAlbumOperationProtocol,
                                      public RLUndoableOperation,
                                      public KLTransferStatTracker
{
public:
  // The parent folder is looked up in the store now; a location that names no folder of the store makes the
  // folder at the top level.
  KLDirectCreateFolderOperation(KLLibraryStore &store, QString name,
                                const std::optional<KLCreateAlbumLocation> &location);

  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const QString &albumName() const { return m_albumName; }
  const std::shared_ptr<KLXScriptFolder> &parentFolder() const { return m_parentFolder; }

  // Carried for the surrounding transfer; not touched.
  std::shared_ptr<KLTransferStats> transferStats() const override { return m_transferStats.get(); }
  void setTransferStats(std::shared_ptr<KLTransferStats> stats) override { m_transferStats.set(std::move(stats)); }
  std::shared_ptr<RLOperation> undoOperation() const override { return nullptr; }

  // The new folder's uuid (without the local-identifier suffix).
  QString perform() override;

private:
  const KLLibraryDescriptor m_libraryDescriptor;
  const QString m_albumName;
  const std::shared_ptr<KLXScriptFolder> m_parentFolder;
  RLSynchronized<std::shared_ptr<KLTransferStats>> m_transferStats;
};

} // namespace velmora
