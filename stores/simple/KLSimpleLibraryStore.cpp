/*
 * Keeps an in-memory library of simple assets behind the generic library store interface. All
 * asset state lives in one synchronized Contents value, so each read or write through m_contents
 * sees a consistent snapshot: the uuid map, the insertion order, the per-kind counters, the cache
 * policy and the delete error. Albums come from a collection cache built on this store. addAsset
 * and deleteAssetUuid first change the contents and then mirror the change into the all-photos
 * album, and on deletion also into the simple albums reached from the root lists. Objects handed
 * out hold the weak store, which is built from shared_from_this, so the store must already be
 * owned by a shared_ptr.
 */
#include "stores/simple/KLSimpleLibraryStore.h"

#include "stores/simple/KLSimpleAsset.h"
#include "stores/simple/KLSimpleCollections.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/core/RLError.h"
#include "foundation/core/RLStringUtils.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/resources/KLAssetResource.h"
#include "librarystore/store/KLWeakLibraryStore.h"

namespace velmora {

namespace {

// The photo framework's collection type of smart albums.
constexpr qint64 smartAlbumCollectionType = 2;

// Gives the uuid for albums and lists created here whenever the album type info supplies none.
QString freshUuid()
{
  return UUIDString();
}

// Any media type other than image counts as a video, so addAsset and deleteAssetUuid always pick
// the same counter for a given asset.
bool isPhoto(const KLSimpleAsset &asset)
{
  return asset.mediaType() == PHAssetMediaTypeImage;
}

} // namespace

std::shared_ptr<KLSimpleLibraryStore> KLSimpleLibraryStore::make(const KLLibraryDescriptor &libraryDescriptor)
{
  const std::shared_ptr<KLPhotoAppInfo> appInfo = KLPhotoAppInfo::photosAppInfo();
  // Without photo application info the store gets a null version info, and createCollection then
  // always returns null.
  return std::make_shared<KLSimpleLibraryStore>(libraryDescriptor,
                                                appInfo ? appInfo->infoForInstalledVersion() : nullptr);
}

KLSimpleLibraryStore::KLSimpleLibraryStore(KLLibraryDescriptor libraryDescriptor, KLVersionInfoPtr versionInfo)
    : KLGenericLibraryStore(std::move(libraryDescriptor), std::move(versionInfo)),
      m_collectionCache(std::make_unique<KLCollectionCache>(*this))
{
  // Deletion starts out refused with this error until setDeleteAssetsError replaces or clears it.
  m_contents.write([](Contents &contents) {
    contents.deleteAssetsError = RLError::localizedError(QStringLiteral("Deleting photos unsupported"));
  });
}

KLSimpleLibraryStore::~KLSimpleLibraryStore() = default;

KLLibraryStorePtr KLSimpleLibraryStore::weakStore()
{
  // call_once makes concurrent first calls build exactly one weak store. shared_from_this throws
  // std::bad_weak_ptr if no shared_ptr owns the store yet, for example during construction.
  std::call_once(m_weakStoreOnce, [this] { m_weakStore = KLWeakLibraryStore::make(shared_from_this()); });
  return m_weakStore;
}

void KLSimpleLibraryStore::addAsset(const std::shared_ptr<KLSimpleAsset> &asset)
{
  // A null asset is ignored.
  if (!asset)
    return;
  // The duplicate check and the insert happen under one write, so two threads adding the same uuid
  // still count it once.
  const bool added = m_contents.write([&](Contents &contents) {
    // A uuid already present keeps its first asset. The order, the counters and the all-photos
    // album are left unchanged.
    if (contents.assets.contains(asset->uuid()))
      return false;
    contents.assets.insert(asset->uuid(), asset);
    contents.order.append(asset->uuid());
    (isPhoto(*asset) ? contents.photoCount : contents.videoCount) += 1;
    return true;
  });
  if (!added)
    return;
  // The album is updated after the contents lock is released. The cast drops the update when the
  // cache has no all-photos collection or it is not a simple album.
  if (auto album = std::dynamic_pointer_cast<KLSimpleAssetCollection>(allPhotosCollection()))
    album->addAsset(asset);
}

void KLSimpleLibraryStore::deleteAssetUuid(const QString &uuid)
{
  const std::shared_ptr<KLSimpleAsset> removed = m_contents.write([&](Contents &contents) {
    // take removes and returns the entry, or null for an unknown uuid, in which case the order and
    // the counters stay untouched.
    std::shared_ptr<KLSimpleAsset> asset = contents.assets.take(uuid);
    if (asset) {
      // addAsset keeps uuids unique, so removing the first occurrence removes the only one.
      contents.order.removeOne(uuid);
      (isPhoto(*asset) ? contents.photoCount : contents.videoCount) -= 1;
    }
    return asset;
  });
  if (!removed)
    return;
  // The all-photos album and the import's albums below the top-level list are walked by themselves: whether a root
  // list holds them depends on the version's album types, and an asset left in an album would still be imported.
  if (auto album = std::dynamic_pointer_cast<KLSimpleAssetCollection>(allPhotosCollection()))
    album->deleteAssetUuid(uuid);
  std::vector<KLCollectionPtr> lists = rootCollectionLists();
  // The top-level list is appended even when a root list already holds it, so an album can be
  // visited more than once.
  if (KLCollectionPtr topLevel = topLevelAlbumsCollectionList())
    lists.push_back(std::move(topLevel));
  // Roots that are not collection lists are skipped.
  for (const KLCollectionPtr &root : lists)
    if (KLCollectionList *list = root->asCollectionList())
      for (const KLCollectionPtr &child : KLOrderedRecursiveChildCollections(*list))
        if (auto album = std::dynamic_pointer_cast<KLSimpleAssetCollection>(child))
          album->deleteAssetUuid(uuid);
}

void KLSimpleLibraryStore::setDeleteAssetsError(std::optional<RLError> error)
{
  m_contents.write([&](Contents &contents) { contents.deleteAssetsError = std::move(error); });
}

void KLSimpleLibraryStore::setTrashedAssetCount(qint64 count)
{
  m_contents.write([&](Contents &contents) { contents.trashedAssetCount = count; });
}

void KLSimpleLibraryStore::setCollectionCount(qint64 count)
{
  m_contents.write([&](Contents &contents) { contents.collectionCount = count; });
}

void KLSimpleLibraryStore::setRootCollectionLists(std::vector<KLCollectionPtr> lists)
{
  // Replaces whatever was built or set before. An empty vector is kept as given and is not rebuilt
  // by rootCollectionLists.
  m_rootCollectionLists.set(std::move(lists));
}

QVariantMap KLSimpleLibraryStore::debugDictionary() const
{
  // The descriptor entry is added to the base class's entries and overwrites any key of the same
  // name.
  QVariantMap dictionary = KLGenericLibraryStore::debugDictionary();
  dictionary.insert(QStringLiteral("libraryDescriptor"), libraryDescriptor().debugDictionary());
  return dictionary;
}

std::optional<RLError> KLSimpleLibraryStore::deleteAssetsError() const
{
  return m_contents.read([](const Contents &contents) { return contents.deleteAssetsError; });
}

qint64 KLSimpleLibraryStore::assetCount() const
{
  // The size of the map always equals photoCount plus videoCount, because the map and the counters
  // only change together in one write.
  return m_contents.read([](const Contents &contents) { return qint64(contents.assets.size()); });
}

qint64 KLSimpleLibraryStore::photoCount() const
{
  return m_contents.read([](const Contents &contents) { return contents.photoCount; });
}

qint64 KLSimpleLibraryStore::videoCount() const
{
  return m_contents.read([](const Contents &contents) { return contents.videoCount; });
}

qint64 KLSimpleLibraryStore::trashedAssetCount() const
{
  return m_contents.read([](const Contents &contents) { return contents.trashedAssetCount; });
}

qint64 KLSimpleLibraryStore::collectionCount() const
{
  return m_contents.read([](const Contents &contents) { return contents.collectionCount; });
}

RLResult<KLAssetChangeIteratorPtr> KLSimpleLibraryStore::assetChangeIterator(const KLChangeTokenPtr &)
{
  // The change token is ignored. Each call reports the whole store as insertions, copied under the
  // lock so that later adds or deletes do not affect the iterator.
  std::vector<KLAssetPtr> inserted = m_contents.read([](const Contents &contents) {
    std::vector<KLAssetPtr> assets;
    assets.reserve(size_t(contents.order.size()));
    for (const QString &uuid : contents.order)
      assets.push_back(contents.assets.value(uuid));
    return assets;
  });
  return KLAssetChangeIteratorPtr(std::make_shared<KLFixedChangeIterator>(std::move(inserted)));
}

KLAssetCachePolicy KLSimpleLibraryStore::assetCachePolicy() const
{
  return m_contents.read([](const Contents &contents) { return contents.assetCachePolicy; });
}

void KLSimpleLibraryStore::setAssetCachePolicy(KLAssetCachePolicy policy)
{
  m_contents.write([&](Contents &contents) { contents.assetCachePolicy = policy; });
}

std::shared_ptr<KLSimpleAsset> KLSimpleLibraryStore::asset(const QString &uuid) const
{
  // Returns a null pointer for an unknown uuid.
  return m_contents.read([&](const Contents &contents) { return contents.assets.value(uuid); });
}

// The bursts flag has no effect; the lookup is by uuid alone.
KLAssetPtr KLSimpleLibraryStore::fetchAsset(const QString &uuid, bool)
{
  return asset(uuid);
}

KLFetchResultPtr KLSimpleLibraryStore::fetchAssets(const QSet<QString> &uuids)
{
  std::vector<KLAssetPtr> found = m_contents.read([&](const Contents &contents) {
    std::vector<KLAssetPtr> assets;
    // Unknown uuids are skipped. Results follow the set's iteration order, not the order in which
    // assets were added.
    for (const QString &uuid : uuids)
      if (auto asset = contents.assets.value(uuid))
        assets.push_back(std::move(asset));
    return assets;
  });
  return std::make_shared<KLAssetArrayFetchResult>(std::move(found));
}

QSet<QString> KLSimpleLibraryStore::allAssetUuids() const
{
  // Built from the order list, which holds the same uuids as the map.
  return m_contents.read(
      [](const Contents &contents) { return QSet<QString>(contents.order.begin(), contents.order.end()); });
}

std::optional<KLComparisonPayload> KLSimpleLibraryStore::comparisonPayload(const QString &assetUuid)
{
  // Gives none for an unknown asset or for one whose current resource has no local file.
  const std::shared_ptr<KLSimpleAsset> found = asset(assetUuid);
  if (!found)
    return std::nullopt;
  const std::optional<QUrl> url = KLCurrentAssetResource(*found)->localFileURL();
  if (!url)
    return std::nullopt;
  return KLComparisonPayload::withFileURL(*url, KLAssetIdentifier(*found));
}

KLCollectionPtr KLSimpleLibraryStore::allPhotosCollection()
{
  // The cache decides what to return for the album type, and gives null when it has none.
  return m_collectionCache->collectionForAlbumType(KLAlbumTypes::allPhotos);
}

KLCollectionPtr KLSimpleLibraryStore::topLevelAlbumsCollectionList()
{
  return m_collectionCache->collectionForAlbumType(KLAlbumTypes::topLevelAlbums);
}

std::vector<KLCollectionPtr> KLSimpleLibraryStore::rootCollectionLists()
{
  // Once lists are kept, later calls return them without building again.
  if (std::optional<std::vector<KLCollectionPtr>> kept = m_rootCollectionLists.get())
    return *kept;
  // The lists are built outside the lock. If another call stored lists first, the lists built here
  // are discarded, so every caller gets the same lists.
  std::vector<KLCollectionPtr> made = m_collectionCache->createRootCollectionLists();
  return *m_rootCollectionLists.write([&](auto &kept) {
    if (!kept)
      kept = std::move(made);
    return kept;
  });
}

KLCollectionPtr KLSimpleLibraryStore::collectionForType(KLAlbumType albumType)
{
  return m_collectionCache->collectionForAlbumType(albumType);
}

KLCollectionPtr KLSimpleLibraryStore::collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo)
{
  return m_collectionCache->collectionForAlbumTypeInfo(albumTypeInfo);
}

KLCollectionPtr KLSimpleLibraryStore::createCollection(qint64 assetCollectionSubtype,
                                                       const KLCollectionPtr &parentCollectionList)
{
  // The collection type is fixed to smart albums. Example: subtype 205, with version information
  // that knows it and gives no custom name, yields an album named "Special subtype 205".
  const KLVersionInfoPtr version = versionInfo();
  const std::shared_ptr<KLAlbumTypeInfo> info =
      version ? version->albumTypeInfoForAssetCollectionType(smartAlbumCollectionType, assetCollectionSubtype)
              : nullptr;
  // Null when there is no version information, or when it has no album type for this subtype.
  if (!info)
    return nullptr;
  const QString name =
      info->customName().value_or(QStringLiteral("Special subtype ") + QString::number(assetCollectionSubtype));
  // Made without a parent and given one afterwards: the album is not one of the parent's children.
  auto album = std::make_shared<KLSimpleAssetCollection>(freshUuid(), name, KLAlbumTypes::album, nullptr, weakStore());
  album->setParent(parentCollectionList);
  // The album is first made as a plain album and then given the type from the info.
  album->setAlbumType(info->albumType());
  return album;
}

KLCollectionPtr KLSimpleLibraryStore::createTopLevelAlbumsCollection(const KLAlbumTypeInfo &albumTypeInfo,
                                                                     const KLCollectionPtr &)
{
  // Uses the info's uuid and name when present, and otherwise a fresh uuid and the name "Library".
  // The parent argument is ignored and the list gets no parent.
  return std::make_shared<KLSimpleCollectionList>(albumTypeInfo.uuid().value_or(freshUuid()),
                                                  albumTypeInfo.customName().value_or(QStringLiteral("Library")),
                                                  KLAlbumTypes::topLevelAlbums, nullptr, weakStore());
}

RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
KLSimpleLibraryStore::operationToCreateFolder(const QString &, const std::optional<KLCreateAlbumLocation> &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Creating folders not supported for ") + className()));
}

RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
KLSimpleLibraryStore::operationToDeleteCollections(const std::vector<KLCollectionPtr> &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Deleting albums is not supported in ") + className()));
}

KLLibraryStorePtr KLSimpleLibraryStore::createCopy()
{
  // Only the descriptor and the version are shared. Assets, counts, root lists and the cache
  // policy start fresh, and deletion is refused again by default.
  return std::make_shared<KLSimpleLibraryStore>(libraryDescriptor(), versionInfo());
}

} // namespace velmora
