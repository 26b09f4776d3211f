#pragma once

// Finds the duplicates of one media type by image hash: hashes the assets (or reuses their cached hashes), builds
// the search tree and searches it for every searched asset, all three steps sharing one hash database group so
// every library's cache is opened once. The group is the result.

#include "duplicates/pipeline/KLFindBKTreeMatchesOperation.h"
#include "duplicates/pipeline/KLHashAssetsOperation.h"

namespace velmora {

// The assets the tree holds: every library's, the destination's included.
std::shared_ptr<KLAssetEnumerator> KLHashIndexerTreeAssets(KLAssetTracker &tracker,
                                                           KLDuplicateMatchDatabase &matchDatabase,
                                                           PHAssetMediaType assetMediaType,
                                                           const std::optional<QString> &restrictedMatchTableName);
// The assets searched for: the source libraries' only.
std::shared_ptr<KLAssetIdentifierCollection>
KLHashIndexerSearchedAssets(KLAssetTracker &tracker, KLDuplicateMatchDatabase &matchDatabase,
                            PHAssetMediaType assetMediaType, const std::optional<QString> &restrictedMatchTableName);

template <TWKHashType HashType>
class KLHashIndexer : public KLAsyncOperation, public RLAsyncOperationProtocol<std::shared_ptr<KLHashDatabaseGroup>>
{
public:
  KLHashIndexer(std::shared_ptr<KLAssetTracker> assetTracker, std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase,
                QString matchTableName, HashType primaryHashType, PHAssetMediaType assetMediaType,
                std::optional<QString> restrictedMatchTableName)
      : KLAsyncOperation("KLHashIndexer"), m_assetTracker(std::move(assetTracker)),
        m_matchDatabase(std::move(matchDatabase)), m_matchTableName(std::move(matchTableName)),
        m_restrictedMatchTableName(std::move(restrictedMatchTableName)), m_primaryHashType(std::move(primaryHashType)),
        m_assetMediaType(assetMediaType)
  {
    setLogDebugMarker(true);
  }

  // The match database logs where the indexer does.
  void setLogger(std::shared_ptr<RLLogger> logger) override
  {
    KLAsyncOperation::setLogger(logger);
    m_matchDatabase->setLogger(std::move(logger));
  }

  void calculateSegmentCosts() override
  {
    setCost("indexAssets", 100);
    setCost("buildTree", 10);
    setCost("findMatches", 100);
  }

  // Assets that could not be hashed, and result sets that could not be confirmed or written, in the last run.
  qint64 numFailures() const { return m_failures.load(); }

  std::shared_ptr<KLHashDatabaseGroup> perform() override
  {
    auto group = std::make_shared<KLHashDatabaseGroup>();
    if (m_hashDatabaseGroupFactory)
      group = m_hashDatabaseGroupFactory();

    auto hashing = std::make_shared<KLHashAssetsOperation<HashType>>(m_assetTracker, group, m_matchDatabase,
                                                                     m_matchTableName, m_primaryHashType,
                                                                     m_assetMediaType, m_restrictedMatchTableName);
    performSubOperation(hashing, RLProgressSegmentName("indexAssets"));
    m_failures += hashing->numFailures();

    logDebugBlock([] { return QStringLiteral("Building BK Tree\u2026"); });
    auto building = std::make_shared<KLCreateBKTreeOperation<HashType>>(
        m_primaryHashType, group,
        KLHashIndexerTreeAssets(*m_assetTracker, *m_matchDatabase, m_assetMediaType, m_restrictedMatchTableName));
    const std::shared_ptr<KLHashTree<HashType>> tree =
        performSubOperation(building, RLProgressSegmentName("buildTree"));

    const std::shared_ptr<KLAssetIdentifierCollection> searched =
        KLHashIndexerSearchedAssets(*m_assetTracker, *m_matchDatabase, m_assetMediaType, m_restrictedMatchTableName);
    auto matching = std::make_shared<KLFindBKTreeMatchesOperation<HashType>>(
        m_primaryHashType, tree, m_assetMediaType, m_assetTracker->libraryStoreGroup(), group, m_matchDatabase,
        m_matchTableName, searched);
    if (m_bitmapComparatorFactory)
      matching->setBitmapComparatorFactory(m_bitmapComparatorFactory);
    performSegment(RLProgressSegmentName("findMatches"), searched->count(),
                   [&](const std::shared_ptr<RLProgressNode> &) {
                     performSubOperation(matching, searched->count());
                     return 0;
                   });
    m_failures += matching->numFailures();
    return group;
  }

  // Where the hash caches lie (tests); the libraries' data cache folders otherwise.
  void setHashDatabaseGroupFactory(std::function<std::shared_ptr<KLHashDatabaseGroup>()> factory)
  {
    m_hashDatabaseGroupFactory = std::move(factory);
  }
  void setBitmapComparatorFactory(KLBitmapComparatorFactory factory) { m_bitmapComparatorFactory = std::move(factory); }

private:
  const std::shared_ptr<KLAssetTracker> m_assetTracker;
  const std::shared_ptr<KLDuplicateMatchDatabase> m_matchDatabase;
  const QString m_matchTableName;
  const std::optional<QString> m_restrictedMatchTableName;
  const HashType m_primaryHashType;
  const PHAssetMediaType m_assetMediaType;
  std::function<std::shared_ptr<KLHashDatabaseGroup>()> m_hashDatabaseGroupFactory;
  KLBitmapComparatorFactory m_bitmapComparatorFactory;
  std::atomic<qint64> m_failures{0};
};

} // namespace velmora
