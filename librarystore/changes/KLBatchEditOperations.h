#pragma once

// The batch-edit operations: titles, favourites and keywords through the photo framework in batches of
// "batchEditBatchSize" assets per change block, captions one asset at a time by scripting the photo application.
// Each records the values it overwrites; its undo operation is an operation of the same class over those values.
//
// Assets that could not be changed (not in the library, a value of the wrong kind, no readable old caption) are
// skipped and counted: the run then writes the others, keeps the undo of what it wrote, and fails with an error that
// names how many were skipped.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/changes/KLBatchEditModel.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace velmora {

class PHAsset;

// User defaults read by the batch edits.
inline const QString KLBatchEditBatchSizeDefaultsKey = QStringLiteral("batchEditBatchSize");
inline const QString KLSkipBatchEditCaptionsWarningDefaultsKey = QStringLiteral("skipBatchEditCaptionsWarning");

// What a finished run leaves: the undo of what it wrote and the assets it skipped.
struct KLBatchEditRun
{
  std::shared_ptr<RLOperation> undoOperation;
  QStringList skippedAssetUuids;
};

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
  RLSynchronized<KLBatchEditRun> m_run;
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

// Captions, written by scripting the photo application one asset at a time. Before a library that is not the
// application's open one it asks the user (unless "skipBatchEditCaptionsWarning" is set), since the application will
// switch to it. An asset the library does not hold is skipped rather than written without undo; an asset without a
// caption gets its absence back on undo.
class KLBatchEditCaptionsOperation : public KLAsyncOperation,
                                     public RLAsyncOperationProtocol<void>,
                                     public KLBatchEditOperation
{
public:
  explicit KLBatchEditCaptionsOperation(KLBatchEditOperationInput input);

  const KLBatchEditOperationInput &input() const override { return m_input; }
  std::shared_ptr<RLOperation> undoOperation() const override;
  QStringList skippedAssetUuids() const;

  // Returns, or throws the user-cancelled error when the user declines.
  void warnBeforeOpeningLibrary(const KLLibraryDescriptor &descriptor);
  void perform() override;

private:
  const KLBatchEditOperationInput m_input;
  RLSynchronized<KLBatchEditRun> m_run;
};

} // namespace velmora
