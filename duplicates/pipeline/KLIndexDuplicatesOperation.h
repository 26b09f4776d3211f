#pragma once

// Finds the duplicates of one media type among the libraries of an asset tracker and writes them as groups into
// "duplicate_match_groups": metadata matches (when the settings ask for them) intersected with content matches
// (image hashes, or video size and checksum), or the content matches alone.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/pipeline/KLHashIndexer.h"
#include "duplicates/pipeline/KLVideoMatchOperation.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/index/KLLibraryIndex.h"
#include "librarystore/store/KLSystemLibraryWatcher.h"
#include "librarystore/tracker/KLAssetTracker.h"

namespace velmora {

class KLIndexDuplicatesOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  // The analysis's kind is kept for the caller; indexing does not read it.
  KLIndexDuplicatesOperation(std::shared_ptr<KLAssetTracker> assetTracker, qint64 analysisType,
                             PHAssetMediaType assetMediaType, KLDuplicateMetadataSettings metadataSettings,
                             std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase);

  qint64 analysisType() const { return m_analysisType; }
  // At least one of file name, date, format and dimensions; the file size counts only with the format.
  bool isMetadataMatchingOn() const;
  // Photos always; videos when "hashVideos" is on or a cloud library keeps only thumbnails on disk.
  bool shouldCalculateHashes() const;
  // Assets and result sets the content matching could not handle in the last run.
  qint64 numFailures() const { return m_failures.load(); }

  void calculateSegmentCosts() override;
  void perform() override;
  void cancel() override;
  void pauseAsync() override;
  void resume() override;

  // Where the hash indexer keeps the hash caches, and how it compares bitmaps (tests, tools).
  void setHashDatabaseGroupFactory(std::function<std::shared_ptr<KLHashDatabaseGroup>()> factory)
  {
    m_hashDatabaseGroupFactory = std::move(factory);
  }
  void setBitmapComparatorFactory(KLBitmapComparatorFactory factory) { m_bitmapComparatorFactory = std::move(factory); }
  // The watcher that tells whether a cloud library keeps only thumbnails. It is made on the main thread, so an
  // operation made elsewhere is handed it; without one no library counts as such.
  void setSystemLibraryWatcher(std::shared_ptr<KLSystemLibraryWatcher> watcher) { m_watcher = std::move(watcher); }

private:
  QHash<QString, std::shared_ptr<KLLibraryIndex>> updateLibraryIndexes();
  void findMatches(bool restrictToMetadataMatches);
  void calculateHashes(bool restrictToMetadataMatches);
  template <TWKHashType HashType>
  void runIndexer(HashType hashType, bool restrictToMetadataMatches);
  std::shared_ptr<KLHashDatabaseGroup> hashDatabaseGroup() const;

  const std::shared_ptr<KLAssetTracker> m_assetTracker;
  const qint64 m_analysisType;
  const KLDuplicateMetadataSettings m_metadataSettings;
  const PHAssetMediaType m_assetMediaType;
  const std::shared_ptr<KLDuplicateMatchDatabase> m_matchDatabase;
  // Read by cancel, pause and resume from other threads while the body sets it.
  RLSynchronized<std::shared_ptr<KLLibraryIndex>> m_currentLibraryIndex;
  std::function<std::shared_ptr<KLHashDatabaseGroup>()> m_hashDatabaseGroupFactory;
  KLBitmapComparatorFactory m_bitmapComparatorFactory;
  std::shared_ptr<KLSystemLibraryWatcher> m_watcher;
  std::atomic<qint64> m_failures{0};
};

} // namespace velmora
