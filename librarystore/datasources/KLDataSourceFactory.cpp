/*
 * Picks the data source a view shows for a set of collections. A search is used only when a
 * predicate is given and the store can search its index. Otherwise the choice depends on how many
 * collections there are and whether the only one is a folder. An empty data source covers both no
 * collections and a failed multiple-collection build.
 */
#include "librarystore/datasources/KLDataSourceFactory.h"

#include "librarystore/datasources/KLCollectionDataSources.h"
#include "librarystore/datasources/KLSearchDataSource.h"
#include "librarystore/datasources/KLSortedDataSource.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/search/KLSearchPredicate.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

std::shared_ptr<KLAssetDataSource>
KLCreateDataSourceForCollections(const KLLibraryStorePtr &libraryStore, const std::vector<KLCollectionPtr> &collections,
                                 const std::optional<KLKeySortDescriptor> &sortDescriptor)
{
  // The empty data source is built only when needed, so the store's library descriptor is read
  // only on the paths that return it.
  auto empty = [&] { return std::make_shared<KLEmptyAssetDataSource>(libraryStore->libraryDescriptor()); };
  if (collections.empty())
    return empty();
  // A single folder is not handled here; it falls through to the multiple-collection path, which
  // expands it into its albums.
  if (collections.size() == 1 && !collections.front()->asCollectionList()) {
    const auto native = libraryStore->nativeSortDescriptor(sortDescriptor);
    // When no descriptor is asked for, the album is used with whatever `native` holds. When a
    // descriptor is asked for but has no native form, the sorted wrapper below is used.
    if (native || !sortDescriptor)
      return std::make_shared<KLSingleCollectionDataSource>(collections.front(), native);
    // The inner album data source gets no descriptor, so the sorted data source alone decides the
    // order.
    return KLSortedDataSource::make(std::make_shared<KLSingleCollectionDataSource>(collections.front(), std::nullopt),
                                    sortDescriptor);
  }
  // A null result from `make` falls back to the same empty data source as no collections.
  if (auto multiple = KLMultipleCollectionDataSource::make(collections, sortDescriptor))
    return multiple;
  return empty();
}

std::shared_ptr<KLAssetDataSource>
KLCreateAssetDataSource(const KLLibraryStorePtr &libraryStore, const std::vector<KLCollectionPtr> &collections,
                        const std::shared_ptr<const KLSearchPredicate> &searchPredicate,
                        const std::optional<KLKeySortDescriptor> &sortDescriptor)
{
  // A predicate on a store without indexed search is dropped silently, and the collections decide
  // alone.
  if (searchPredicate && libraryStore->supportsIndexedSearch())
    return std::make_shared<KLSearchDataSource>(libraryStore, collections, *searchPredicate, sortDescriptor);
  return KLCreateDataSourceForCollections(libraryStore, collections, sortDescriptor);
}

} // namespace velmora
