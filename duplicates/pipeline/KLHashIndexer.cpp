/*
 * Chooses the two asset sets the hash indexer works on: the assets put into the search tree and
 * the assets searched for in it. When a restricted match table is given, both sets come from that
 * table in the match database, so only assets already matched there are hashed and compared.
 * Otherwise both come from the tracker, filtered by asset status and result.
 */
#include "duplicates/pipeline/KLHashIndexer.h"

#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

std::shared_ptr<KLAssetEnumerator> KLHashIndexerTreeAssets(KLAssetTracker &tracker,
                                                           KLDuplicateMatchDatabase &matchDatabase,
                                                           PHAssetMediaType assetMediaType,
                                                           const std::optional<QString> &restrictedMatchTableName)
{
  if (restrictedMatchTableName)
    return matchDatabase.assetEnumerator(*restrictedMatchTableName, tracker.libraryStoreGroup(), assetMediaType);
  // The tree side has no library filter and admits the destinationLibrary result, so destination
  // assets are in the tree and can be found as matches.
  return tracker.assetEnumerator(
      std::nullopt, assetMediaType, KLAssetStatusSet{KLAssetStatus::complete, KLAssetStatus::incomplete},
      KLAssetResultSet{KLAssetResult::undecided, KLAssetResult::duplicateKeeper, KLAssetResult::duplicateNonkeeper,
                       KLAssetResult::destinationLibrary});
}

std::shared_ptr<KLAssetIdentifierCollection>
KLHashIndexerSearchedAssets(KLAssetTracker &tracker, KLDuplicateMatchDatabase &matchDatabase,
                            PHAssetMediaType assetMediaType, const std::optional<QString> &restrictedMatchTableName)
{
  const KLLibraryStoreGroup stores = tracker.libraryStoreGroup();
  if (restrictedMatchTableName)
    return matchDatabase.assetIdentifierCollection(*restrictedMatchTableName, stores, assetMediaType);
  QSet<QString> sources;
  // Only source library identifiers are collected, and destinationLibrary is left out of the
  // results below, so destination assets are found but never searched for themselves.
  for (const KLLibraryStorePtr &store : stores.sourceLibraryStores())
    sources.insert(store->libraryIdentifier());
  return tracker.assetIdentifierCollection(
      sources, assetMediaType, KLAssetStatusSet{KLAssetStatus::complete, KLAssetStatus::incomplete},
      KLAssetResultSet{KLAssetResult::undecided, KLAssetResult::duplicateNonkeeper, KLAssetResult::duplicateKeeper});
}

} // namespace velmora
