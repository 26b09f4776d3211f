/*
 * Presents one photo-framework asset collection as a library collection. make builds it and
 * registers it as a change observer of the store's photo library, and the destructor removes that
 * registration. The fetch result, the photo and video counts, and the ordered photos are computed
 * on first use and then kept; the ordered photos are kept only under the store's strong cache
 * policy. Change notifications are posted to the main thread, where the stored collection is
 * replaced and, for types that take new titles, the name follows the library.
 */
#include "stores/photokit/KLPhotoKitAlbum.h"

#include "appfoundation/analytics/KLAnalytics.h"
#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "foundation/core/RLKeptValue.h"
#include "foundation/runtime/RLMainThread.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "platform/photos/PHChangeRequest.h"
#include "stores/photokit/KLPhotoKitAlbumFetchResult.h"
#include "stores/photokit/KLPhotoKitAsset.h"
#include "stores/photokit/KLPhotoKitStore.h"

namespace velmora {

namespace {

// Only plain albums and smart albums follow the library's title; canEditName and
// applyChangedAssetCollection both rely on this.
bool takesNewTitles(KLAlbumType albumType)
{
  return albumType == KLAlbumTypes::album || albumType == KLAlbumTypes::smartAlbum;
}

// The album's name when the store's version gives the type no name of its own.
QString titleOrIdentifier(const PHCollection &collection)
{
  const QString title = collection.localizedTitle();
  return title.isEmpty() ? collection.localIdentifier() : title;
}

} // namespace

std::shared_ptr<KLPhotoKitAssetCollection>
KLPhotoKitAssetCollection::make(const std::shared_ptr<KLPhotoKitStore> &store, PHAssetCollectionPtr assetCollection,
                                const KLCollectionPtr &parentCollectionList)
{
  // A missing store or collection, or a collection the store assigns no type info, gives no object
  // at all.
  if (!store || !assetCollection)
    return nullptr;
  const std::shared_ptr<KLAlbumTypeInfo> info = store->albumTypeInfoForCollection(*assetCollection);
  if (!info)
    return nullptr;
  auto album =
      std::make_shared<KLPhotoKitAssetCollection>(store, std::move(assetCollection), *info, parentCollectionList);
  // Done here rather than in the constructor, because registration takes a shared pointer, which
  // does not exist until make_shared returns.
  album->m_photoLibrary->registerChangeObserver(album);
  return album;
}

// The type's custom name wins over the title; an empty title falls back to the local identifier.
KLPhotoKitAssetCollection::KLPhotoKitAssetCollection(const std::shared_ptr<KLPhotoKitStore> &store,
                                                     PHAssetCollectionPtr assetCollection,
                                                     const KLAlbumTypeInfo &albumTypeInfo,
                                                     const KLCollectionPtr &parentCollectionList)
    : KLGenericCollection(assetCollection->localIdentifier(),
                          albumTypeInfo.customName().value_or(titleOrIdentifier(*assetCollection)),
                          albumTypeInfo.albumType(), parentCollectionList, store->weakStore()),
      m_assetCollection(std::move(assetCollection)), m_photoKitStore(store), m_photoLibrary(store->photoLibrary())
{}

KLPhotoKitAssetCollection::~KLPhotoKitAssetCollection()
{
  // Unregisters by raw pointer, since no shared pointer to this object remains during destruction.
  if (m_photoLibrary)
    m_photoLibrary->unregisterChangeObserver(this);
}

std::optional<PHFetchResult<PHAsset>> KLPhotoKitAssetCollection::fetchResult()
{
  return RLKeptOrMade(m_fetchResult, [&]() -> std::optional<PHFetchResult<PHAsset>> {
    const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
    if (!store)
      return std::nullopt;
    return PHAsset::fetchAssetsInAssetCollection(*assetCollection(), store->libraryFetchOptions());
  });
}

// Runs a fresh filtered fetch on each call and gives 0 when the store is gone or the predicate
// cannot be built.
qint64 KLPhotoKitAssetCollection::countOfMediaType(PHAssetMediaType mediaType)
{
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  if (!store)
    return 0;
  PHFetchOptions options = store->libraryFetchOptions();
  RLResult<PHPredicate> predicate =
      PHPredicate::predicateWithFormat(QStringLiteral("mediaType == %i"), {qint64(mediaType)});
  if (!predicate)
    return 0;
  options.predicate = *std::move(predicate);
  return qint64(PHAsset::fetchAssetsInAssetCollection(*assetCollection(), options).count());
}

qint64 KLPhotoKitAssetCollection::photoCount()
{
  return RLKeptOrMade(m_photoCount, [&] { return countOfMediaType(PHAssetMediaTypeImage); });
}

// Overrides the kept count, so photoCount returns this value without fetching.
void KLPhotoKitAssetCollection::setPhotoCount(qint64 count)
{
  m_photoCount.set(count);
}

qint64 KLPhotoKitAssetCollection::videoCount()
{
  return RLKeptOrMade(m_videoCount, [&] { return countOfMediaType(PHAssetMediaTypeVideo); });
}

void KLPhotoKitAssetCollection::setVideoCount(qint64 count)
{
  m_videoCount.set(count);
}

QVariantMap KLPhotoKitAssetCollection::debugDictionary() const
{
  QVariantMap dictionary = KLGenericCollection::debugDictionary();
  const PHAssetCollectionPtr collection = assetCollection();
  dictionary.insert(QStringLiteral("assetCollection"),
                    collection ? QStringLiteral("<PHAssetCollection: %1 title=%2>")
                                     .arg(collection->localIdentifier(), collection->localizedTitle())
                               : QString());
  // fetchResult may fill the kept value, hence the const_cast in this const method.
  if (const std::optional<PHFetchResult<PHAsset>> result = const_cast<KLPhotoKitAssetCollection *>(this)->fetchResult())
    dictionary.insert(QStringLiteral("fetchResult"), result->description());
  return dictionary;
}

qint64 KLPhotoKitAssetCollection::customSortKey() const
{
  return assetCollection()->customSortKey();
}

bool KLPhotoKitAssetCollection::canEditName() const
{
  return takesNewTitles(albumType());
}

bool KLPhotoKitAssetCollection::canRemoveAssets() const
{
  return assetCollection()->canPerformEditOperation(PHCollectionEditOperation::RemoveContent);
}

RLResult<> KLPhotoKitAssetCollection::changeName(const QString &newName)
{
  const PHAssetCollectionPtr collection = assetCollection();
  bool requested = false;
  // The flag records whether the framework gave a change request; the block runs inside the
  // change.
  RLResult<> changed = m_photoLibrary->performChangesAndWait([&] {
    if (auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*collection)) {
      request->setTitle(newName);
      requested = true;
    }
  });
  // A failure of the change itself is returned unchanged.
  if (!changed)
    return changed;
  // The framework gives no request for an album whose title it keeps itself; saying the rename worked would leave
  // the caller believing in a title the library never got.
  if (!requested)
    return RLFailure(RLError::appError(-1, QStringLiteral("The album “%1” cannot be renamed").arg(name())));
  return {};
}

std::vector<KLAssetPtr> KLPhotoKitAssetCollection::orderedPhotos()
{
  // A kept list exists only when an earlier call stored it under the strong cache policy.
  if (std::optional<std::vector<KLAssetPtr>> kept = m_cachedAssets.get())
    return *std::move(kept);
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  const std::optional<PHFetchResult<PHAsset>> result = fetchResult();
  if (!store || !result)
    return {};
  std::vector<KLAssetPtr> assets;
  assets.reserve(size_t(result->count()));
  // Assets the store cannot map are dropped, so the result may be shorter than the fetch count.
  for (qsizetype index = 0, count = result->count(); index < count; ++index)
    if (KLAssetPtr asset = store->assetForPHAsset(result->objectAtIndex(index)))
      assets.push_back(std::move(asset));
  // Under other cache policies the list is rebuilt on every call.
  if (store->assetCachePolicy() == KLAssetCachePolicy::strong)
    return RLKeepFirst(m_cachedAssets, std::move(assets));
  return assets;
}

KLAssetCount KLPhotoKitAssetCollection::assetCount()
{
  const std::optional<PHFetchResult<PHAsset>> result = fetchResult();
  // Without a fetch result, for example when the store is gone, the count is zero.
  return result ? KLAssetCountOfFetchResult(*result) : KLAssetCount::zero();
}

QStringList KLPhotoKitAssetCollection::assetUuids()
{
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  if (!store)
    return {};
  // Fetches anew instead of using the kept fetch result.
  return PHAsset::fetchAssetsInAssetCollection(*assetCollection(), store->libraryFetchOptions()).allLocalIdentifiers();
}

KLFetchResultPtr KLPhotoKitAssetCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                        std::optional<PHAssetMediaType> assetMediaType)
{
  std::optional<PHPredicate> predicate;
  // If the predicate cannot be built, the fetch runs unfiltered rather than failing.
  if (assetMediaType)
    if (RLResult<PHPredicate> made =
            PHPredicate::predicateWithFormat(QStringLiteral("mediaType == %d"), {qint64(*assetMediaType)}))
      predicate = *std::move(made);
  auto fetchResult = KLPhotoKitAssetCollectionFetchResult::make(
      std::static_pointer_cast<KLPhotoKitAssetCollection>(sharedCollection()), sortDescriptor, std::move(predicate));
  if (const KLLibraryStorePtr store = libraryStore())
    fetchResult->setLogger(store->logger());
  return fetchResult;
}

void KLPhotoKitAssetCollection::photoLibraryDidChange(const PHChange &changeInstance)
{
  // Notifications that do not concern this collection, or that carry no object after the changes,
  // are ignored.
  const std::optional<PHObjectChangeDetails<PHAssetCollection>> details =
      changeInstance.changeDetailsForObject(assetCollection());
  if (!details)
    return;
  PHAssetCollectionPtr changed = details->objectAfterChanges();
  if (!changed)
    return;
  auto self = std::static_pointer_cast<KLPhotoKitAssetCollection>(sharedCollection());
  // The captured shared pointer keeps this collection alive until the main thread runs the update.
  RLPostToMainThread([self, changed] { self->applyChangedAssetCollection(changed); });
}

void KLPhotoKitAssetCollection::applyChangedAssetCollection(const PHAssetCollectionPtr &changed)
{
  // The breadcrumb below is written for every type whose name differs from the new title. For a
  // type with a custom name, that means every change of the collection.
  const QString newTitle =
      changed->localizedTitle().isEmpty() ? assetCollection()->localIdentifier() : changed->localizedTitle();
  if (newTitle != name()) {
    QVariantMap data = KLCollectionBreadcrumbData(*this);
    data.insert(QStringLiteral("newName"), newTitle);
    KLBreadcrumb::add(KLBreadcrumbCategories::assetCollectionChanged, std::nullopt, data);
  }
  // The collection is replaced before the name is set, so later reads use the changed object.
  m_assetCollection.set(changed);
  if (takesNewTitles(albumType()))
    setName(newTitle);
}

} // namespace velmora
