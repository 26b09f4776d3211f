#pragma once

// Fills an asset tracker before a transfer or duplicate search: one row per asset of every library of the tracker's
// store group, with its status and a first result. Normally each library's search index is brought up to date first
// (recomputing statuses) and the rows are copied from it; a lightweight tracker skips the indexes and asks the
// resource sanitizer for the status of each source asset.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/media/KLAssetResourceSanitizer.h"
#include "librarystore/tracker/KLAssetTrackingInfo.h"

#include <atomic>
#include <memory>

namespace velmora {

class KLAssetTracker;
class KLLibraryIndex;

class KLPopulateAssetTrackerOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  // Rows written in one transaction; a cancelled or failed run keeps every row it wrote.
  static constexpr int kRowsPerTransaction = 1000;
  static const QString kUnindexedAssetDescription;

  KLPopulateAssetTrackerOperation(std::shared_ptr<KLAssetTracker> assetTracker,
                                  const KLPhotoTransferSettings &photoTransferSettings);
  // Originals and edits, live-photo videos copied.
  KLPopulateAssetTrackerOperation(std::shared_ptr<KLAssetTracker> assetTracker, KLAssetStatusSet statusesToSkip);
  ~KLPopulateAssetTrackerOperation() override;

  const std::shared_ptr<KLAssetTracker> &assetTracker() const { return m_assetTracker; }
  const KLAssetResourceSanitizer &assetResourceSanitizer() const { return m_sanitizer; }
  const KLAssetStatusSet &statusesToSkip() const { return m_statusesToSkip; }
  // The index whose update runs now, else none.
  std::shared_ptr<KLLibraryIndex> currentLibraryIndex() const { return m_currentLibraryIndex.get(); }
  // Assets of a library that its index did not know after the update: each was given a row with the result
  // `skipped` and kUnindexedAssetDescription, and logged.
  qint64 unindexedAssetCount() const { return m_unindexedAssetCount.load(); }

  void calculateSegmentCosts() override;
  void perform() override;
  // Pauses the running index update first, then this operation.
  void pauseAsync() override;
  void resume() override;

private:
  void populateFromIndexes();
  void populateLightweight();

  const std::shared_ptr<KLAssetTracker> m_assetTracker;
  const KLAssetResourceSanitizer m_sanitizer;
  const KLAssetStatusSet m_statusesToSkip;
  RLSynchronized<std::shared_ptr<KLLibraryIndex>> m_currentLibraryIndex;
  std::atomic<qint64> m_unindexedAssetCount{0};
};

} // namespace velmora
