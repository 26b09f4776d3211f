#include "stores/direct/KLDirectStore.h"

#include "foundation/core/RLKeptValue.h"
#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/store/KLWeakLibraryStore.h"
#include "platform/objectgraph/NSPersistentStore.h"
#include "stores/direct/KLDirectAsset.h"
#include "stores/direct/KLDirectAssetCollection.h"
#include "stores/direct/KLDirectCollectionList.h"
#include "stores/direct/KLDirectDatabase.h"
#include "stores/direct/KLManagedObject.h"

namespace velmora {

using objectgraph::NSFetchRequest;
using objectgraph::NSManagedObjectContext;
using objectgraph::NSPersistentStore;
using objectgraph::NSPredicate;

RLResult<std::shared_ptr<KLDirectStore>> KLDirectStore::make(const KLLibraryDescriptor &libraryDescriptor,
                                                             KLVersionInfoPtr versionInfo,
                                                             std::shared_ptr<KLDirectDatabase> directDatabase,
                                                             bool mainThread, bool, std::shared_ptr<RLLogger> logger)
{
  // A copy keeps its own log and index, so it is opened read-write; the live database never is.
  const NSPersistentStore::Access access =
      directDatabase->databaseCache() ? NSPersistentStore::Access::CachedCopy : NSPersistentStore::Access::LiveReadOnly;
  RLResult<std::shared_ptr<NSPersistentStore>> store =
      NSPersistentStore::open(directDatabase->databaseURL().toLocalFile(), access);
  if (!store)
    return RLFailure(store.error());
  KLManagedObject::attachClasses(*(*store)->model());
  std::shared_ptr<NSManagedObjectContext> context =
      NSManagedObjectContext::create(*store, mainThread ? NSManagedObjectContext::ConcurrencyType::MainQueue
                                                        : NSManagedObjectContext::ConcurrencyType::PrivateQueue);
  return std::make_shared<KLDirectStore>(Token{}, libraryDescriptor, std::move(versionInfo), std::move(directDatabase),
                                         mainThread, *store, std::move(context), std::move(logger));
}

KLLibraryStorePtr KLDirectStore::createNewStore(const KLLibraryDescriptor &, bool)
{
  return nullptr;
}

KLLibraryStoreTypeEntry KLDirectStore::storeType()
{
  return {QStringLiteral("KLDirectStore"), &KLDirectStore::createNewStore};
}

RLError KLDirectStore::unsupportedError(const QString &, bool)
{
  return RLError();
}

KLDirectStore::KLDirectStore(Token, KLLibraryDescriptor libraryDescriptor, KLVersionInfoPtr versionInfo,
                             std::shared_ptr<KLDirectDatabase> directDatabase, bool mainThread,
                             std::shared_ptr<NSPersistentStore> persistentStore,
                             std::shared_ptr<NSManagedObjectContext> context, std::shared_ptr<RLLogger> logger)
    : KLGenericLibraryStore(std::move(libraryDescriptor), std::move(versionInfo)),
      m_directDatabase(std::move(directDatabase)), m_mainThread(mainThread),
      m_persistentStore(std::move(persistentStore)), m_context(std::move(context))
{
  setLogger(std::move(logger));
}

KLDirectStore::~KLDirectStore() = default;

KLCollectionCache &KLDirectStore::collectionCache()
{
  std::call_once(m_collectionCacheOnce, [&] { m_collectionCache = std::make_unique<KLCollectionCache>(*this); });
  return *m_collectionCache;
}

KLLibraryStorePtr KLDirectStore::weakStore()
{
  return RLKeptOrMade(m_weakStore, [&] { return KLLibraryStorePtr(KLWeakLibraryStore::make(shared_from_this())); });
}

std::shared_ptr<KLDirectStore> KLDirectStore::sharedDirectStore()
{
  return std::static_pointer_cast<KLDirectStore>(shared_from_this());
}

std::shared_ptr<const KLDirectStore> KLDirectStore::sharedDirectStore() const
{
  return std::static_pointer_cast<const KLDirectStore>(shared_from_this());
}

std::shared_ptr<KLDirectAsset> KLDirectStore::directAsset(const std::shared_ptr<KLManagedAsset> &managedAsset)
{
  if (!managedAsset)
    return nullptr;
  const QString uuid = perform([&](NSManagedObjectContext &) { return managedAsset->uuid(); });
  return m_assetCache.assetForUuid(uuid, [&] { return KLDirectAsset::make(sharedDirectStore(), managedAsset); });
}

std::shared_ptr<KLDirectAsset> KLDirectStore::directAsset(objectgraph::NSManagedObjectID objectID,
                                                          NSManagedObjectContext &context)
{
  std::shared_ptr<KLManagedAsset> managedAsset;
  context.performAndWait(
      [&] { managedAsset = std::dynamic_pointer_cast<KLManagedAsset>(context.objectWithID(objectID)); });
  return directAsset(managedAsset);
}

std::vector<KLAssetPtr> KLDirectStore::directAssets(const QList<std::shared_ptr<KLManagedAsset>> &managedAssets)
{
  std::vector<KLAssetPtr> assets;
  assets.reserve(size_t(managedAssets.size()));
  for (const std::shared_ptr<KLManagedAsset> &managedAsset : managedAssets)
    if (std::shared_ptr<KLDirectAsset> asset = directAsset(managedAsset))
      assets.push_back(asset);
  return assets;
}

KLCollectionPtr KLDirectStore::directCollection(const std::shared_ptr<KLManagedGenericAlbum> &managedAlbum,
                                                const KLCollectionPtr &parentCollectionList)
{
  if (auto folder = std::dynamic_pointer_cast<KLManagedFolder>(managedAlbum))
    return KLDirectCollectionList::make(folder, nullptr, parentCollectionList, sharedDirectStore());
  return KLDirectAssetCollection::make(managedAlbum, parentCollectionList, sharedDirectStore());
}

RLResult<std::shared_ptr<KLManagedAsset>> KLDirectStore::fetchManagedAsset(const QString &)
{
  return nullptr;
}

RLResult<std::shared_ptr<KLManagedFetchingAlbum>> KLDirectStore::fetchManagedFetchingAlbum(qint64)
{
  return nullptr;
}

RLResult<std::shared_ptr<KLManagedFolder>> KLDirectStore::fetchManagedFolder(qint64)
{
  return nullptr;
}

std::vector<KLAssetPtr> KLDirectStore::fetchAssetList(const QSet<QString> &)
{
  return {};
}

std::optional<objectgraph::NSPersistentHistoryToken> KLDirectStore::lastHistoryToken() const
{
  return m_lastHistoryToken.get();
}

RLResult<std::optional<objectgraph::NSPersistentHistoryToken>>
KLDirectStore::mergePersistentHistory(const objectgraph::NSPersistentHistoryToken &)
{
  return std::optional<objectgraph::NSPersistentHistoryToken>();
}

QVariantMap KLDirectStore::debugDictionary() const
{
  return KLLibraryStore::debugDictionary();
}

QString KLDirectStore::description() const
{
  return className();
}

void KLDirectStore::setLogger(std::shared_ptr<RLLogger> logger)
{
  m_context->performAndWait([&] { m_context->setLogger(logger); });
  KLGenericLibraryStore::setLogger(std::move(logger));
}

bool KLDirectStore::observeChanges() const
{
  std::lock_guard lock(m_observeMutex);
  return m_observeChanges;
}

void KLDirectStore::setObserveChanges(bool observeChanges)
{
  std::lock_guard lock(m_observeMutex);
  m_observeChanges = observeChanges;
}

std::optional<RLError> KLDirectStore::deleteAssetsError() const
{
  return std::nullopt;
}
qint64 KLDirectStore::assetCount() const
{
  return 0;
}
qint64 KLDirectStore::photoCount() const
{
  return 0;
}
qint64 KLDirectStore::videoCount() const
{
  return 0;
}
qint64 KLDirectStore::trashedAssetCount() const
{
  return 0;
}
qint64 KLDirectStore::collectionCount() const
{
  return 0;
}
KLChangeTokenPtr KLDirectStore::currentChangeToken() const
{
  return nullptr;
}

RLResult<KLAssetChangeIteratorPtr> KLDirectStore::assetChangeIterator(const KLChangeTokenPtr &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("No change iterator")));
}

KLAssetPtr KLDirectStore::fetchAsset(const QString &, bool)
{
  return nullptr;
}

KLFetchResultPtr KLDirectStore::fetchAssets(const QSet<QString> &)
{
  return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
}

std::optional<KLKeySortDescriptor> KLDirectStore::nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &)
{
  return std::nullopt;
}

QSet<QString> KLDirectStore::allAssetUuids() const
{
  return {};
}
std::optional<KLComparisonPayload> KLDirectStore::comparisonPayload(const QString &)
{
  return std::nullopt;
}
KLCollectionPtr KLDirectStore::allPhotosCollection()
{
  return nullptr;
}
KLCollectionPtr KLDirectStore::topLevelAlbumsCollectionList()
{
  return nullptr;
}
std::vector<KLCollectionPtr> KLDirectStore::rootCollectionLists()
{
  return {};
}
KLCollectionPtr KLDirectStore::collectionForType(KLAlbumType)
{
  return nullptr;
}
KLCollectionPtr KLDirectStore::collectionForAlbumTypeInfo(const KLAlbumTypeInfo &)
{
  return nullptr;
}
KLCollectionPtr KLDirectStore::createCollection(qint64, const KLCollectionPtr &)
{
  return nullptr;
}
KLCollectionPtr KLDirectStore::createTopLevelAlbumsCollection(const KLAlbumTypeInfo &, const KLCollectionPtr &)
{
  return nullptr;
}

std::shared_ptr<KLCreateAlbumOperationProtocol>
KLDirectStore::operationToCreateAlbum(const QString &, const std::optional<KLCreateAlbumLocation> &,
                                      const std::shared_ptr<KLAssetSelection> &, bool,
                                      const std::shared_ptr<KLAssetTracker> &)
{
  return nullptr;
}

RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
KLDirectStore::operationToCreateFolder(const QString &, const std::optional<KLCreateAlbumLocation> &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Not yet")));
}

RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
KLDirectStore::operationToDeleteCollections(const std::vector<KLCollectionPtr> &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Not yet")));
}

std::shared_ptr<KLOperation> KLDirectStore::operationToAdd(const std::shared_ptr<KLAssetSelection> &,
                                                           const KLCollectionPtr &)
{
  return nullptr;
}

KLLibraryStorePtr KLDirectStore::createCopy()
{
  return shared_from_this();
}

KLAssetCount KLDirectStore::allPhotosAssetCount() const
{
  return {};
}

bool KLDirectStore::databaseFilesDidChange()
{
  return false;
}

} // namespace velmora
