#pragma once

// Operations every store has, built only from its requirements; a back-end cannot replace them.

#include "librarystore/KLLibraryStoreTypes.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace velmora {

// The first album or folder below the top-level albums folder with exactly this name.
KLCollectionPtr KLCollectionForName(KLLibraryStore &store, const QString &name);
// Everything below each root folder, in root order; the root folders themselves are not listed.
std::vector<KLCollectionPtr> KLAllCollections(KLLibraryStore &store);
// All assets, sorted by the store's default order.
KLFetchResultPtr KLFetchAllAssets(KLLibraryStore &store);
std::vector<KLAssetPtr> KLAllAssets(KLLibraryStore &store);
// True exactly for one collection that can be sorted by hand.
bool KLCanSortManually(const std::vector<KLCollectionPtr> &collections);
// An enumerator over the store's assets, or only those of a media type.
std::shared_ptr<KLAssetEnumerator> KLCreateAssetEnumerator(const KLLibraryStorePtr &store,
                                                           std::optional<qint64> assetMediaType);
// Whether two URLs name the same library: the same item after resolving links, "." and "..", with the case rule
// of the volume that holds it.
bool KLIsSameLibraryLocation(const QUrl &url, const std::optional<QUrl> &other);
// Whether the library must be opened by the direct store: when its version says so, unless it is the current system
// library (none known: it must).
bool KLLibraryStoreRequiresDirectStore(const KLLibraryStore &store, const std::optional<QUrl> &systemLibraryURL);

} // namespace velmora
