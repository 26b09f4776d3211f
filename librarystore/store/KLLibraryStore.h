#pragma once

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/values/KLAlbumType.h"
#include "appfoundation/values/KLAssetCount.h"
#include "appfoundation/values/KLTransferValues.h"
#include "foundation/core/RLResult.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLComparisonPayload.h"
#include "librarystore/objects/KLSortDescriptors.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLAlbumTypeInfo;
class KLAssetSearchOperation;
class KLAssetSelection;
class KLObjectIdentifier;
class KLScriptClassDescription;
class KLScriptSuiteRegistry;
class KLUniqueIDSpecifier;
struct KLSearchQuery;

// The program's view of one photo library. Every back-end derives from this class; everything above the back-ends
// talks to stores only through it.
//
// Ownership: a store lives in a shared pointer (made with std::make_shared) and owns the objects it hands out
// through its caches. Those objects refer back through a KLWeakLibraryStore, never to the store itself, so nothing
// they hold keeps the store alive and there are no cycles. A store builds its collections lazily, never in its
// constructor (they need weak_from_this()).
//
// Virtual members are the requirements (pure where a back-end must answer, with a body where a default exists).
// Derived accessors are plain members; the shared queries live in KLLibraryStoreQueries.h as free functions: a
// back-end cannot replace either. Members that can fail answer RLResult; none runs asynchronously: a store answers
// on the caller's thread, and long walks are the enumerators' blocking calls for task threads.
class KLLibraryStore : public std::enable_shared_from_this<KLLibraryStore>
{
public:
  virtual ~KLLibraryStore() = default;

  virtual const KLLibraryDescriptor &libraryDescriptor() const = 0;
  virtual KLVersionInfoPtr versionInfo() const = 0;
  virtual QVariantMap debugDictionary() const;
  virtual std::shared_ptr<RLLogger> logger() const = 0;
  virtual void setLogger(std::shared_ptr<RLLogger> logger) = 0;
  virtual std::shared_ptr<KLFileManager> fileManager() const = 0;
  virtual bool supportsIndexedSearch() const = 0;
  virtual bool observeChanges() const = 0;
  virtual void setObserveChanges(bool observeChanges) = 0;
  virtual bool canImportAssets() const = 0;
  virtual bool canDeleteAssets() const = 0;
  virtual bool canEditAssets() const = 0;
  virtual QSet<QString> allKeywords() const = 0;
  virtual std::optional<RLError> deleteAssetsError() const = 0;
  virtual qint64 assetCount() const = 0;
  virtual qint64 photoCount() const = 0;
  virtual qint64 videoCount() const = 0;
  virtual qint64 trashedAssetCount() const = 0;
  virtual qint64 collectionCount() const = 0;
  virtual qint64 backingPhotoCount() const = 0;
  virtual qint64 backingVideoCount() const = 0;
  virtual KLChangeTokenPtr currentChangeToken() const = 0;
  // Without a token, or without change history, every asset is reported as inserted.
  virtual RLResult<KLAssetChangeIteratorPtr> assetChangeIterator(const KLChangeTokenPtr &since) = 0;
  virtual KLAssetCachePolicy assetCachePolicy() const = 0;
  virtual void setAssetCachePolicy(KLAssetCachePolicy policy) = 0;
  virtual KLAssetPtr fetchAsset(const QString &uuid, bool includingBursts) = 0;
  virtual KLFetchResultPtr fetchAssets(const QSet<QString> &uuids) = 0;
  // The descriptor the store's own fetches apply for the requested order; none when the caller must sort.
  virtual std::optional<KLKeySortDescriptor> nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &) = 0;
  virtual QSet<QString> allAssetUuids() const = 0;
  virtual std::optional<KLComparisonPayload> comparisonPayload(const QString &assetUuid) = 0;
  virtual KLCollectionPtr allPhotosCollection() = 0;
  virtual KLCollectionPtr topLevelAlbumsCollectionList() = 0;
  virtual std::vector<KLCollectionPtr> rootCollectionLists() = 0;
  virtual KLCollectionPtr collectionForType(KLAlbumType albumType) = 0;
  virtual KLCollectionPtr collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo) = 0;
  // Default: each root folder itself, then everything below it, in root order.
  virtual KLCollectionPtr collectionForUuid(const QString &uuid);
  virtual KLCollectionPtr createCollection(qint64 assetCollectionSubtype,
                                           const KLCollectionPtr &parentCollectionList) = 0;
  virtual KLCollectionPtr createTopLevelAlbumsCollection(const KLAlbumTypeInfo &albumTypeInfo,
                                                         const KLCollectionPtr &parentCollectionList) = 0;
  virtual KLCollectionPtr createSharedCollectionList() = 0;
  virtual std::shared_ptr<KLCreateAlbumOperationProtocol>
  operationToCreateAlbum(const QString &name, const std::optional<KLCreateAlbumLocation> &location,
                         const std::shared_ptr<KLAssetSelection> &assets, bool deleteExistingAlbum,
                         const std::shared_ptr<KLAssetTracker> &assetTracker) = 0;
  virtual RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
  operationToCreateFolder(const QString &name, const std::optional<KLCreateAlbumLocation> &location) = 0;
  virtual RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
  operationToDeleteCollections(const std::vector<KLCollectionPtr> &collections) = 0;
  virtual std::shared_ptr<KLOperation> operationToAdd(const std::shared_ptr<KLAssetSelection> &photos,
                                                      const KLCollectionPtr &collection) = 0;
  // A store of the same library another operation can use independently; may be this store.
  virtual KLLibraryStorePtr createCopy() = 0;
  // An unstarted search of the library's search index (see KLAssetSearchOperation), reading this store; fails when
  // the index cannot be opened. Default: the failure of a store without an index.
  virtual RLResult<std::shared_ptr<KLAssetSearchOperation>>
  operationToSearch(const KLSearchQuery &query, bool resetIndex,
                    const std::vector<KLObjectIdentifier> &smartCollectionIdentifiers);

  // Derived accessors, the same for every store.
  QUrl libraryURL() const { return libraryDescriptor().url(); }
  QString libraryIdentifier() const { return libraryDescriptor().identifier(); }
  std::optional<QString> libraryName() const { return libraryDescriptor().name(); }
  KLAssetCount totalAssetCount() const { return KLAssetCount{photoCount(), videoCount()}; }
  KLAssetCount backingAssetCount() const { return KLAssetCount{backingPhotoCount(), backingVideoCount()}; }
  std::optional<KLKeySortDescriptor> defaultAssetSortDescriptors() const;
  // Whether the library is the system library while that syncs with the cloud photo service, as the system-library
  // watcher given (none: the shared one, made on the main thread at its first use) sees it.
  bool isICloudLibrary(const KLSystemLibraryWatcher *watcher = nullptr) const;
  // The class name diagnostics and errors show.
  virtual QString className() const = 0;
};

// Scripting addresses, the same for every store (a back-end cannot replace them), over the application's scripting
// classes (the registry given, else KLScriptSuiteRegistry::shared()). Each is none when a class it needs is not
// defined. A store reached through a weak store keeps its addresses after the store behind it has gone: they need
// only the library's identifier.
//
// The class "library" of the application's suite.
std::shared_ptr<const KLScriptClassDescription>
KLLibraryClassDescription(const KLScriptSuiteRegistry *registry = nullptr);
// The library among the application's "libraries", by its identifier.
std::shared_ptr<const KLUniqueIDSpecifier>
KLLibraryScriptObjectSpecifier(const KLLibraryStore &store, const KLScriptSuiteRegistry *registry = nullptr);
// The photo with that uuid among the library's "scriptingAssets".
std::shared_ptr<const KLUniqueIDSpecifier> KLAssetObjectSpecifier(const KLLibraryStore &store, const QString &assetUuid,
                                                                  const KLScriptSuiteRegistry *registry = nullptr);
// The album or folder with that uuid among the library's "scriptingChildCollections".
std::shared_ptr<const KLUniqueIDSpecifier> KLCollectionObjectSpecifier(const KLLibraryStore &store,
                                                                       const QString &collectionUuid,
                                                                       const KLScriptSuiteRegistry *registry = nullptr);

// A store type of the registry: its name (for diagnostics) and its factory, which gives a store for the library or
// none when this type cannot open it.
struct KLLibraryStoreTypeEntry
{
  QString name;
  std::function<KLLibraryStorePtr(const KLLibraryDescriptor &, bool readOnly)> createNewStore;
};

// Appends a store type; a type registered twice is asked twice. The application registers its types at start-up.
void KLRegisterStoreType(KLLibraryStoreTypeEntry type);
// The registered types in registration order.
std::vector<KLLibraryStoreTypeEntry> KLRegisteredStoreTypes();
// For tests: empties the registry.
void KLResetStoreTypeRegistry();
// The first store that a registered type gives, asking in registration order; none when none can open it.
KLLibraryStorePtr KLLibraryStoreCreateDefault(const KLLibraryDescriptor &libraryDescriptor, bool readOnly);

} // namespace velmora
