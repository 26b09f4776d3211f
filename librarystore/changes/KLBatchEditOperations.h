#pragma once

// The batch-edit operations: titles, favourites and keywords through the photo framework in batches of
// "batchEditBatchSize" assets per change block. Each records the values it overwrites; its undo operation is an
// operation of the same class over those values.
//
// Assets that could not be changed (not in the library, a value of the wrong kind) are skipped and counted: the run
// then writes the others, keeps the undo of what it wrote, and fails with an error that names how many were skipped.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "librarystore/changes/KLBatchEditModel.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace velmora {

class PHAsset;

// The number of assets per change block; unset or below 1: one change block per library.
inline const QString KLBatchEditBatchSizeDefaultsKey = QStringLiteral("batchEditBatchSize");

class KLPhotoKitBatchEditOperation : public KLAsyncOperation,
                                     public RLAsyncOperationProtocol<void>,
                                     public KLBatchEditOperation
{
public:
  const KLBatchEditOperationInput &input() const override { return m_input; }
  std::shared_ptr<RLOperation> undoOperation() const override;
  // The uuids of the assets the last run skipped.
  QStringList skippedAssetUuids() const;

  void perform() override;

protected:
  explicit KLPhotoKitBatchEditOperation(KLBatchEditOperationInput input);
  // An operation of this one's class over `input`.
  virtual std::shared_ptr<KLPhotoKitBatchEditOperation> createOperation(KLBatchEditOperationInput input) const = 0;
  // Makes the asset's change request with the new value; inside a change block only. Fails on a value of another kind.
  virtual RLResult<> createAssetChangeRequest(const PHAsset &asset, const KLBatchEditPropertyValue &value) const = 0;
  virtual std::optional<KLBatchEditPropertyValue> oldValue(const PHAsset &asset) const = 0;
  virtual std::optional<QString> progressMessage() const { return std::nullopt; }

private:
  const KLBatchEditOperationInput m_input;
  mutable std::mutex m_mutex;
  std::shared_ptr<RLOperation> m_undoOperation;
  QStringList m_skipped;
};

// Titles; an empty title is no title (the photo framework clears it), so an undo restores an absent title.
class KLBatchEditTitlesOperation : public KLPhotoKitBatchEditOperation
{
public:
  explicit KLBatchEditTitlesOperation(KLBatchEditOperationInput input) : KLPhotoKitBatchEditOperation(std::move(input))
  {}

protected:
  std::shared_ptr<KLPhotoKitBatchEditOperation> createOperation(KLBatchEditOperationInput input) const override;
  RLResult<> createAssetChangeRequest(const PHAsset &asset, const KLBatchEditPropertyValue &value) const override;
  std::optional<KLBatchEditPropertyValue> oldValue(const PHAsset &asset) const override;
  std::optional<QString> progressMessage() const override;
};

class KLBatchEditFavoriteOperation : public KLPhotoKitBatchEditOperation
{
public:
  explicit KLBatchEditFavoriteOperation(KLBatchEditOperationInput input)
      : KLPhotoKitBatchEditOperation(std::move(input))
  {}

protected:
  std::shared_ptr<KLPhotoKitBatchEditOperation> createOperation(KLBatchEditOperationInput input) const override;
  RLResult<> createAssetChangeRequest(const PHAsset &asset, const KLBatchEditPropertyValue &value) const override;
  std::optional<KLBatchEditPropertyValue> oldValue(const PHAsset &asset) const override;
  std::optional<QString> progressMessage() const override;
};

class KLBatchEditKeywordsOperation : public KLPhotoKitBatchEditOperation
{
public:
  explicit KLBatchEditKeywordsOperation(KLBatchEditOperationInput input)
      : KLPhotoKitBatchEditOperation(std::move(input))
  {}

protected:
  std::shared_ptr<KLPhotoKitBatchEditOperation> createOperation(KLBatchEditOperationInput input) const override;
  RLResult<> createAssetChangeRequest(const PHAsset &asset, const KLBatchEditPropertyValue &value) const override;
  std::optional<KLBatchEditPropertyValue> oldValue(const PHAsset &asset) const override;
  std::optional<QString> progressMessage() const override;
};

} // namespace velmora
