#pragma once

// Finds duplicate videos by content without hashing frames: videos are duplicates when their files have the same
// size and the same SHA-256 checksum. Only videos that share their size with another are read; checksums are
// cached in the libraries' hash caches as SHA-256 records.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/database/KLHashDatabaseGroup.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/tracker/KLAssetTracker.h"

#include <QHash>

#include <atomic>
#include <map>

namespace velmora {

class KLVideoMatchOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  KLVideoMatchOperation(std::shared_ptr<KLAssetTracker> assetTracker,
                        std::shared_ptr<KLDuplicateMatchDatabase> duplicateMatchDatabase, QString matchTableName,
                        std::shared_ptr<KLHashDatabaseGroup> hashDatabaseGroup = nullptr);

  void calculateSegmentCosts() override;
  void perform() override;

  // Videos whose checksum could not be worked out; they took part in no group.
  qint64 numFailures() const { return m_failures.load(); }
  // Checksums read from the files in the last run (not taken from the cache).
  qint64 numChecksummed() const { return m_checksummed.load(); }

  // Tracked videos by file size, in enumeration order.
  std::map<qint64, std::vector<KLAssetPtr>> sortByFileSize();
  void performMatching(const std::vector<KLAssetPtr> &videos);
  // The 32 digest bytes; throws when the video has no readable local file or the digest fails.
  QByteArray checksum(KLAsset &video);

private:
  const std::shared_ptr<KLAssetTracker> m_assetTracker;
  const std::shared_ptr<KLDuplicateMatchDatabase> m_duplicateMatchDatabase;
  const QString m_matchTableName;
  std::shared_ptr<KLHashDatabaseGroup> m_hashDatabaseGroup;
  std::atomic<qint64> m_failures{0};
  std::atomic<qint64> m_checksummed{0};
};

} // namespace velmora
