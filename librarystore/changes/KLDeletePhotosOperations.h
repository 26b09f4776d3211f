#pragma once

// Moving photos of one or more libraries to their trash and bringing them back. A user's deletion trashes the
// photos library by library and holds, as its undo, the restore of exactly the photos it trashed; the restore's
// undo trashes them again. A run that fails part-way still holds the undo of what it did before it failed, and
// counts and reports only photos that were trashed.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/operations/KLOperation.h"
#include "appfoundation/values/KLAssetCount.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/operations/RLUndoableOperation.h"
#include "librarystore/selection/KLAssetSelection.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

namespace velmora {

class KLTransferStats;
class PHAsset;

// How many photos one trash transaction takes at most; below 1 (or absent), all of them.
inline const QString KLTrashDuplicatesBatchSizeDefaultsKey = QStringLiteral("trashDuplicatesBatchSize");

// Photos by library, each uuid (local identifier) once.
using KLAssetUuidsByLibrary = QHash<KLLibraryDescriptor, QStringList>;
using KLTrashedAssetsByLibrary = QHash<KLLibraryDescriptor, QList<std::shared_ptr<const PHAsset>>>;

// Trashes photos of one library in transactions of at most "trashDuplicatesBatchSize" photos. Photos the library
// does not have, or has in its trash already, are passed over: not trashed, not counted, not in deletedAssets().
class KLTrashPhotosOperation : public KLOperation, public RLSyncOperationProtocol<KLAssetCount>
{
public:
  KLTrashPhotosOperation(KLLibraryDescriptor libraryDescriptor, QStringList assetUuids);

  // Counts the photos it trashed under KLTransferStatKeyPhotosMovedToTrash; set before the run.
  void setTransferStats(std::shared_ptr<KLTransferStats> stats) { m_transferStats = std::move(stats); }
  const std::shared_ptr<KLTransferStats> &transferStats() const { return m_transferStats; }
  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const QStringList &assetUuids() const { return m_assetUuids; }
  // The photos its transactions trashed; after a failure, those of the transactions before it.
  std::optional<QList<std::shared_ptr<const PHAsset>>> deletedAssets() const { return m_deletedAssets.get(); }

  // The photos and videos trashed.
  KLAssetCount perform() override;

private:
  std::shared_ptr<KLTransferStats> m_transferStats;
  const KLLibraryDescriptor m_libraryDescriptor;
  const QStringList m_assetUuids;
  RLSynchronized<std::optional<QList<std::shared_ptr<const PHAsset>>>> m_deletedAssets;
};

class KLUserDeletePhotosOperation : public KLOperation,
                                    public RLSyncOperationProtocol<KLAssetCount>,
                                    public RLUndoableOperation
{
public:
  // A selection of a view (over a copy of its data source, so later changes of the view do not reach it), or
  // photos by library.
  using AssetInput = std::variant<KLAssetSelection, KLAssetUuidsByLibrary>;

  explicit KLUserDeletePhotosOperation(const KLAssetSelection &assets);
  explicit KLUserDeletePhotosOperation(KLAssetUuidsByLibrary assetsByLibrary);

  const AssetInput &assets() const { return m_assets; }
  std::shared_ptr<RLOperation> undoOperation() const override { return m_undoOperation.get(); }

  // The photos and videos trashed in every library.
  KLAssetCount perform() override;

private:
  KLAssetUuidsByLibrary groupedByLibrary() const;

  const AssetInput m_assets;
  RLSynchronized<std::shared_ptr<RLOperation>> m_undoOperation;
};

class KLUndeletePhotosOperation : public KLAsyncOperation,
                                  public RLAsyncOperationProtocol<void>,
                                  public RLUndoableOperation
{
public:
  explicit KLUndeletePhotosOperation(KLTrashedAssetsByLibrary assetsByLibraryDescriptor);

  const KLTrashedAssetsByLibrary &assetsByLibraryDescriptor() const { return m_assetsByLibraryDescriptor; }
  std::shared_ptr<RLOperation> undoOperation() const override { return m_undoOperation.get(); }

  void perform() override;

private:
  const KLTrashedAssetsByLibrary m_assetsByLibraryDescriptor;
  RLSynchronized<std::shared_ptr<RLOperation>> m_undoOperation;
};

} // namespace velmora
