/*
 * Derives store-wide answers from a KLLibraryStore's own requirements. It finds collections by
 * walking the root or top-level lists in order, and fetches every asset through the all-photos
 * collection. It also decides whether a library must be opened by the direct store. That check
 * comes in two forms that apply the same rule, version first and then location: one takes an open
 * store and a given system URL, the other takes a bare URL and asks a KLDirectStoreEnvironment,
 * whose current() wires in the photo application and the shared system-library watcher. Locations
 * are compared after canonicalURL() normalises local file paths.
 */
#include "librarystore/store/KLLibraryStoreQueries.h"

#include "appfoundation/helpers/KLURLHelpers.h"
#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStore.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "librarystore/store/KLSystemLibraryWatcher.h"

#include <QDir>
#include <QFileInfo>

namespace velmora {

namespace {

// Non-file URLs come back unchanged. A file URL is made absolute and cleaned first, so
// "lib/./x/.." from working directory /u becomes /u/lib. canonicalFilePath() then resolves links,
// but it is empty for an item that does not exist, so the cleaned path is used instead.
QUrl canonicalURL(const QUrl &url)
{
  if (!url.isLocalFile())
    return url;
  const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return QUrl::fromLocalFile(canonical.isEmpty() ? path : canonical);
}

} // namespace

KLCollectionPtr KLCollectionForName(KLLibraryStore &store, const QString &name)
{
  KLCollectionPtr topLevel = store.topLevelAlbumsCollectionList();
  KLCollectionList *list = topLevel ? topLevel->asCollectionList() : nullptr;
  // With no top-level albums list there is nothing to search, so the name is never found.
  if (!list)
    return nullptr;
  // Exact QString comparison in walk order, so with two albums of the same name the first one
  // reached wins.
  for (const KLCollectionPtr &collection : KLOrderedRecursiveChildCollections(*list))
    if (collection->name() == name)
      return collection;
  return nullptr;
}

std::vector<KLCollectionPtr> KLAllCollections(KLLibraryStore &store)
{
  std::vector<KLCollectionPtr> all;
  // Null roots and roots that are not collection lists are skipped rather than failing. Elements
  // are moved out of the temporary vector each walk returns.
  for (const KLCollectionPtr &root : store.rootCollectionLists())
    if (KLCollectionList *list = root ? root->asCollectionList() : nullptr)
      for (KLCollectionPtr &collection : KLOrderedRecursiveChildCollections(*list))
        all.push_back(std::move(collection));
  return all;
}

KLFetchResultPtr KLFetchAllAssets(KLLibraryStore &store)
{
  KLCollectionPtr allPhotos = store.allPhotosCollection();
  // A store without an all-photos collection yields an empty array result rather than null, so
  // callers can always dereference it.
  if (!allPhotos)
    return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
  return allPhotos->fetchAssets(store.defaultAssetSortDescriptors(), std::nullopt);
}

std::vector<KLAssetPtr> KLAllAssets(KLLibraryStore &store)
{
  return KLFetchResultAllAssets(*KLFetchAllAssets(store));
}

bool KLCanSortManually(const std::vector<KLCollectionPtr> &collections)
{
  // Empty input, two or more collections, or a single null entry all give false.
  return collections.size() == 1 && collections.front() && collections.front()->canSortManually();
}

std::shared_ptr<KLAssetEnumerator> KLCreateAssetEnumerator(const KLLibraryStorePtr &store,
                                                           std::optional<PHAssetMediaType> assetMediaType)
{
  return std::make_shared<KLLibraryStoreAssetEnumerator>(store, assetMediaType);
}

bool KLIsSameLibraryLocation(const QUrl &url, const std::optional<QUrl> &other)
{
  // An unknown second location never matches, so "no system library" is never treated as the same
  // library.
  if (!other)
    return false;
  return kl_isEqualByPath(canonicalURL(url), canonicalURL(*other));
}

bool KLLibraryStoreRequiresDirectStore(const KLLibraryStore &store, const std::optional<QUrl> &systemLibraryURL)
{
  const KLVersionInfoPtr version = store.versionInfo();
  // A missing version or one that does not ask for the direct store decides first; the system URL
  // is only consulted after that. For example, a store whose version requires it and no system URL
  // known gives true.
  if (!version || !version->requiresDirectStore())
    return false;
  if (!systemLibraryURL)
    return true;
  return !KLIsSameLibraryLocation(store.libraryURL(), systemLibraryURL);
}

bool KLLibraryURLRequiresDirectStore(const QUrl &libraryURL, const KLDirectStoreEnvironment &environment)
{
  // Checked first, so in multi-library mode the library's version is never read. An unset function
  // counts as mode off.
  if (environment.enableMultiLibraryMode && environment.enableMultiLibraryMode())
    return false;
  const KLVersionInfoPtr version =
      environment.versionInfoForLibrary ? environment.versionInfoForLibrary(libraryURL) : nullptr;
  if (!version || !version->requiresDirectStore())
    return false;
  const std::optional<QUrl> systemLibraryURL =
      environment.currentSystemLibraryURL ? environment.currentSystemLibraryURL() : std::nullopt;
  if (!systemLibraryURL)
    return true;
  return !KLIsSameLibraryLocation(libraryURL, systemLibraryURL);
}

KLDirectStoreEnvironment KLDirectStoreEnvironment::current()
{
  KLDirectStoreEnvironment environment;
  environment.enableMultiLibraryMode = [] { return KLEnableMultiLibraryMode(); };
  environment.versionInfoForLibrary = [](const QUrl &libraryURL) -> KLVersionInfoPtr {
    RLResult<std::shared_ptr<KLVersionInfo>> version = KLVersionInfo::forLibraryURL(libraryURL);
    // A failed version lookup becomes null, which makes the caller answer false.
    return version ? *version : nullptr;
  };
  // Calling shared() here creates the watcher on first use, and create() asserts the main thread,
  // so the first call of this function must happen on the main thread.
  environment.currentSystemLibraryURL = [] { return KLSystemLibraryWatcher::shared()->currentSystemLibraryURL(); };
  return environment;
}

} // namespace velmora
