#pragma once

// The one place a view gets its data source for albums of a library.

#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLSortDescriptors.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLAssetDataSource;
class KLSearchPredicate;

// No collections: an empty data source of the store's library. One album: the album's data source in the store's
// native order for the descriptor, or, when the store cannot sort by it natively, a sorted data source over the
// album. A folder or several collections: one list of all their assets, each once (empty when that cannot be made).
// Never null; not loading yet.
std::shared_ptr<KLAssetDataSource>
KLCreateDataSourceForCollections(const KLLibraryStorePtr &libraryStore, const std::vector<KLCollectionPtr> &collections,
                                 const std::optional<KLKeySortDescriptor> &sortDescriptor);

// What a photo view shows for albums of a library, with or without a search: with a predicate, on a store that
// can search its index, a search data source within the collections; otherwise the predicate is left aside and the
// collections decide as above. Never null; not loading yet.
std::shared_ptr<KLAssetDataSource>
KLCreateAssetDataSource(const KLLibraryStorePtr &libraryStore, const std::vector<KLCollectionPtr> &collections,
                        const std::shared_ptr<const KLSearchPredicate> &searchPredicate,
                        const std::optional<KLKeySortDescriptor> &sortDescriptor);

} // namespace velmora
