#pragma once

// A search of a library's search index: the index is brought up to date, then the statement runs; the matching
// asset uuids come back in the statement's order.

#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/search/KLAssetSearchOperation.h"
#include "librarystore/search/KLSearchQuery.h"

#include <vector>

namespace velmora {

class KLLibraryIndex;

class KLSearchLibraryIndexOperation : public KLAssetSearchOperation
{
public:
  // `libraryStore` both updates the index and expands the smart albums the search is restricted to.
  KLSearchLibraryIndexOperation(KLLibraryStorePtr libraryStore, std::shared_ptr<KLLibraryIndex> libraryIndex,
                                KLSearchQuery searchQuery, bool resetIndex,
                                std::vector<KLObjectIdentifier> smartCollectionIdentifiers);

  // The uuids of the matching assets. Restricted to smart albums, only the assets those albums hold: albums the
  // store does not find, or empty ones, hold nothing, so such a search finds nothing.
  QStringList perform() override;
  // Also cancels the index's running update.
  void cancel() override;
  // Pausing and resuming act on the index's running update, not on this search.
  void pause() override;
  void pauseAsync() override;
  void resume() override;

private:
  KLLibraryStorePtr m_libraryStore;
  std::shared_ptr<KLLibraryIndex> m_libraryIndex;
  KLSearchQuery m_searchQuery;
  bool m_resetIndex;
  std::vector<KLObjectIdentifier> m_smartCollectionIdentifiers;
};

// The search operation of a store over its library's shared index (the registry's); fails when the index cannot be
// opened. For stores whose operationToSearch runs the real index.
RLResult<std::shared_ptr<KLAssetSearchOperation>>
KLLibraryIndexSearchOperation(const KLLibraryStorePtr &libraryStore, const KLSearchQuery &query, bool resetIndex,
                              const std::vector<KLObjectIdentifier> &smartCollectionIdentifiers);

// The identifier of each asset, in order.
std::vector<KLObjectIdentifier> KLAssetIdentifiers(const std::vector<KLAssetPtr> &assets);

} // namespace velmora
