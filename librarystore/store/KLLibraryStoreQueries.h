#pragma once

// Operations every store has, built only from its requirements; a back-end cannot replace them.

#include "librarystore/KLLibraryStoreTypes.h"
#include "platform/photos/PHAssetTypes.h"

#include <QString>
#include <QUrl>

#include <functional>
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
                                                           std::optional<PHAssetMediaType> assetMediaType);
// Whether two URLs name the same library: the same item after resolving links, "." and "..", with the case rule
// of the volume that holds it.
bool KLIsSameLibraryLocation(const QUrl &url, const std::optional<QUrl> &other);
// Whether the library must be opened by the direct store: when its version says so, unless it is the current system
// library (none known: it must).
bool KLLibraryStoreRequiresDirectStore(const KLLibraryStore &store, const std::optional<QUrl> &systemLibraryURL);

// What deciding whether a library URL needs the direct store asks of the photo application and the system-library
// watcher. Each absent answer counts as "not available".
struct KLDirectStoreEnvironment
{
  // Switches the photo framework's multi-library mode on; true when it is on.
  std::function<bool()> enableMultiLibraryMode;
  // The version of the photo application that wrote the library; none when it cannot be determined.
  std::function<KLVersionInfoPtr(const QUrl &libraryURL)> versionInfoForLibrary;
  std::function<std::optional<QUrl>()> currentSystemLibraryURL;

  // The photo application's multi-library switch, the library's own version and the process's system-library
  // watcher (made on the main thread at start-up).
  static KLDirectStoreEnvironment current();
};
// Whether the library must be opened by the direct store: never while multi-library mode is on or when its version
// is unknown or does not require it; otherwise unless it is the current system library (compared canonically).
bool KLLibraryURLRequiresDirectStore(const QUrl &libraryURL, const KLDirectStoreEnvironment &environment);

} // namespace velmora
