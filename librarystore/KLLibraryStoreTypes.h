#pragma once

// Forward declarations and the shared-pointer names of the library-store object model, for headers that only pass
// its objects along.

#include <QtGlobal>

#include <memory>

namespace velmora {

class KLAsset;
class KLAssetChangeIterator;
class KLAssetEnumerator;
class KLAssetResource;
class KLAssetTracker;
class KLCalculateStatsOperation;
class KLCollection;
class KLCollectionList;
class KLComparisonPayload;
class KLCreateAlbumOperationProtocol;
class KLDeleteAlbumsOperationProtocol;
class KLEmptyLibraryStore;
class KLFetchResult;
class KLFileManager;
class KLLibraryStore;
class KLLoadMediaOperation;
class KLOperation;
class KLPersistentChangeToken;
class KLSystemLibraryWatcher;
class KLVersionInfo;
class KLWeakLibraryStore;
class RLLogger;

using KLAssetPtr = std::shared_ptr<KLAsset>;
using KLCollectionPtr = std::shared_ptr<KLCollection>;
using KLCollectionListPtr = std::shared_ptr<KLCollectionList>;
using KLFetchResultPtr = std::shared_ptr<KLFetchResult>;
using KLLibraryStorePtr = std::shared_ptr<KLLibraryStore>;
using KLChangeTokenPtr = std::shared_ptr<const KLPersistentChangeToken>;
using KLAssetChangeIteratorPtr = std::shared_ptr<KLAssetChangeIterator>;
using KLVersionInfoPtr = std::shared_ptr<const KLVersionInfo>;

// How a store keeps the asset objects it hands out.
enum class KLAssetCachePolicy : qint64 {
  strong = 0, // the cache holds every asset it created
  weak = 1,   // the cache remembers assets only while others hold them
};

} // namespace velmora
