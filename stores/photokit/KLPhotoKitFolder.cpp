/*
 * Presents a framework folder as a library collection and keeps it up to date. Children are
 * fetched on first need and cached in m_children together with the fetch result they were built
 * from, so the two always match. A change observer, registered once with the library, replaces the
 * stored folder, its name and that cached pair on the main thread and then notifies the
 * collection-list observers. Asset queries merge the assets of everything the folder contains; the
 * destructor unregisters the observer.
 */
#include "stores/photokit/KLPhotoKitFolder.h"

#include "appfoundation/analytics/KLAnalytics.h"
#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "foundation/core/RLKeptValue.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/runtime/RLMainThread.h"
#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/fetch/KLPhotoKitChangeDetails.h"
#include "librarystore/store/KLLibraryStore.h"
#include "platform/photos/PHChangeRequest.h"
#include "stores/photokit/KLPhotoKitAlbum.h"
#include "stores/photokit/KLPhotoKitStore.h"

#include <utility>

namespace velmora {

namespace {

// Picks the name in this order: the type info's custom name, then the framework title, then
// "unknown name" when the title is empty.
QString folderName(const KLAlbumTypeInfo *info, const PHCollectionList &collectionList)
{
  if (info && info->customName())
    return *info->customName();
  const QString title = collectionList.localizedTitle();
  return title.isEmpty() ? QStringLiteral("unknown name") : title;
}

QString folderUuid(const KLAlbumTypeInfo *info, const PHCollectionList &collectionList)
{
  return info && info->uuid() ? *info->uuid() : collectionList.localIdentifier();
}

// Builds text such as "[a, b]", or "[]" when there are no moves.
QString movesText(const std::vector<KLMove> &moves)
{
  QStringList parts;
  for (const KLMove &move : moves)
    parts.append(move.description());
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

// Returns null when the store or the list is missing, and also when the store knows no type info
// for the list. So the constructor's dereference of collectionList is always on a non-null list.
std::shared_ptr<KLPhotoKitCollectionList>
KLPhotoKitCollectionList::make(const std::shared_ptr<KLPhotoKitStore> &store, PHCollectionListPtr collectionList,
                               std::shared_ptr<const KLAlbumTypeInfo> albumTypeInfo,
                               const KLCollectionPtr &parentCollectionList)
{
  if (!store || !collectionList)
    return nullptr;
  if (!albumTypeInfo)
    albumTypeInfo = store->albumTypeInfoForCollection(*collectionList);
  if (!albumTypeInfo)
    return nullptr;
  auto folder = std::make_shared<KLPhotoKitCollectionList>(store, std::move(collectionList), std::move(albumTypeInfo),
                                                           parentCollectionList);
  // Registration comes after construction because it hands the library sharedCollection() as the
  // observer.
  folder->registerWithLibrary();
  return folder;
}

// The base is built first, so albumTypeInfo is still read there before the member initializer
// moves it away.
KLPhotoKitCollectionList::KLPhotoKitCollectionList(const std::shared_ptr<KLPhotoKitStore> &store,
                                                   PHCollectionListPtr collectionList,
                                                   std::shared_ptr<const KLAlbumTypeInfo> albumTypeInfo,
                                                   const KLCollectionPtr &parentCollectionList)
    : KLGenericCollection(
          folderUuid(albumTypeInfo.get(), *collectionList), folderName(albumTypeInfo.get(), *collectionList),
          albumTypeInfo ? albumTypeInfo->albumType() : KLAlbumTypes::folder, parentCollectionList, store->weakStore()),
      m_collectionList(std::move(collectionList)), m_albumTypeInfo(std::move(albumTypeInfo)), m_photoKitStore(store),
      m_photoLibrary(store->photoLibrary())
{}

KLPhotoKitCollectionList::~KLPhotoKitCollectionList()
{
  // Unregisters only when registerWithLibrary actually registered.
  if (m_photoLibrary && m_registered.get())
    m_photoLibrary->unregisterChangeObserver(this);
}

const RLKeyTable &KLPhotoKitCollectionList::staticKeyTable()
{
  static const RLKeyTable table =
      RLKeyTable(&KLGenericCollection::staticKeyTable())
          .computed<KLPhotoKitCollectionList>("childCollections", [](const auto &list) {
            QVariantList children;
            for (const KLCollectionPtr &child : const_cast<KLPhotoKitCollectionList &>(list).childCollections())
              children.append(RLToVariant(child));
            return QVariant(children);
          });
  return table;
}

void KLPhotoKitCollectionList::registerWithLibrary()
{
  if (!m_photoLibrary)
    return;
  // exchange returns the earlier value, so only the first caller sees false turn into true and
  // registers. Concurrent callers register once.
  const bool first = m_registered.write([](bool &registered) { return !std::exchange(registered, true); });
  if (first)
    m_photoLibrary->registerChangeObserver(std::static_pointer_cast<KLPhotoKitCollectionList>(sharedCollection()));
}

std::optional<PHFetchResult<PHCollection>> KLPhotoKitCollectionList::fetchCollectionsResult()
{
  // The fetch runs outside the lock. If another thread stored a result meanwhile, theirs is kept
  // and returned, so every caller sees the same result.
  if (auto kept = m_children.read([](const Children &c) { return c.fetchResult; }))
    return kept;
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  if (!store)
    return std::nullopt;
  PHFetchResult<PHCollection> fetched =
      PHCollection::fetchCollectionsInCollectionList(*collectionList(), store->libraryFetchOptions());
  return m_children.write([&](Children &c) {
    if (!c.fetchResult)
      c.fetchResult = std::move(fetched);
    return c.fetchResult;
  });
}

std::vector<KLCollectionPtr> KLPhotoKitCollectionList::childCollections()
{
  registerWithLibrary();
  const std::optional<PHFetchResult<PHCollection>> list = fetchCollectionsResult();
  if (!list)
    return {};
  // Children already built are returned as they are.
  if (auto kept = m_children.read([](const Children &c) { return c.collections; }))
    return *std::move(kept);
  std::vector<KLCollectionPtr> made = collections(*list);
  // Kept only for the list they were made from: a change may have replaced it meanwhile.
  return m_children.write([&](Children &c) {
    // Another thread's children, stored while these were being made, win over these.
    if (c.collections)
      return *c.collections;
    if (c.fetchResult && c.fetchResult->isSameResult(*list))
      c.collections = made;
    return made;
  });
}

// Looks up each child in the store's collection cache by local identifier, and makes it with this
// folder as parent only on a miss. Null children and children the store cannot make are left out,
// so the result can be shorter than the fetch.
std::vector<KLCollectionPtr> KLPhotoKitCollectionList::collections(const PHFetchResult<PHCollection> &children)
{
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  std::vector<KLCollectionPtr> result;
  if (!store)
    return result;
  const KLCollectionPtr self = sharedCollection();
  for (qsizetype index = 0, count = children.count(); index < count; ++index) {
    const PHCollectionPtr child = children.objectAtIndex(index);
    if (!child)
      continue;
    KLCollectionPtr object = store->collectionCache().collectionForUuid(
        child->localIdentifier(), [&] { return store->makeCollection(child, self); });
    if (!object)
      continue;
    // An object from the cache is re-parented to this folder as well, not only a new one.
    if (auto generic = std::dynamic_pointer_cast<KLGenericCollection>(object))
      generic->setParent(self);
    result.push_back(std::move(object));
  }
  return result;
}

std::optional<KLFetchResultChangeDetails>
KLPhotoKitCollectionList::changeDetails(const PHFetchResultChangeDetails<PHCollection> &details)
{
  return KLFetchResultChangeDetailsFromPhotoKit(details);
}

void KLPhotoKitCollectionList::addObserver(const std::shared_ptr<KLLibraryObserver<KLCollectionList>> &observer)
{
  if (!observer)
    return;
  // Registering here makes sure library changes reach this folder, and so reach the observer.
  registerWithLibrary();
  m_observers.write([&](KLLibraryObserverGroup<KLCollectionList> &group) { group.addObserver(observer); });
}

void KLPhotoKitCollectionList::removeObserver(const std::shared_ptr<KLLibraryObserver<KLCollectionList>> &observer)
{
  if (!observer)
    return;
  m_observers.write([&](KLLibraryObserverGroup<KLCollectionList> &group) { group.removeObserver(observer); });
}

bool KLPhotoKitCollectionList::canEditName() const
{
  // Only a plain folder type can be renamed.
  return albumType() == KLAlbumTypes::folder;
}

RLResult<> KLPhotoKitCollectionList::changeName(const QString &newName)
{
  const PHCollectionListPtr list = collectionList();
  bool requested = false;
  // Waits for the change to be saved. A save failure is returned as it is.
  RLResult<> changed = m_photoLibrary->performChangesAndWait([&] {
    if (auto request = PHCollectionListChangeRequest::changeRequestForCollectionList(*list)) {
      request->setTitle(newName);
      requested = true;
    }
  });
  if (!changed)
    return changed;
  // No request means the title stays as it is; that is not a rename that worked.
  if (!requested)
    return RLFailure(RLError::appError(-1, QStringLiteral("The folder “%1” cannot be renamed").arg(name())));
  return {};
}

std::vector<KLAssetPtr> KLPhotoKitCollectionList::orderedPhotos()
{
  // Computed once with the store's default sort and kept after that; without a store it is
  // unsorted.
  return RLKeptOrMade(m_orderedPhotos, [&] {
    const KLLibraryStorePtr store = libraryStore();
    const KLFetchResultPtr merged =
        KLMergedFetchResultOfList(*this, store ? store->defaultAssetSortDescriptors() : std::nullopt, std::nullopt);
    return merged ? KLFetchResultAllAssets(*merged) : std::vector<KLAssetPtr>();
  });
}

KLAssetCount KLPhotoKitCollectionList::assetCount()
{
  const KLFetchResultPtr merged = KLMergedFetchResultOfList(*this, std::nullopt, std::nullopt);
  // Merges without a sort, since only the counts are read; no result counts as zero.
  return merged ? KLFetchResultAssetCount(*merged) : KLAssetCount::zero();
}

KLFetchResultPtr KLPhotoKitCollectionList::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                       std::optional<PHAssetMediaType> assetMediaType)
{
  return KLMergedFetchResultOfList(*this, sortDescriptor, assetMediaType);
}

void KLPhotoKitCollectionList::photoLibraryDidChange(const PHChange &changeInstance)
{
  auto self = std::static_pointer_cast<KLPhotoKitCollectionList>(sharedCollection());
  // The shared pointer keeps the folder alive until the posted block runs. The folder's own change
  // is handled before its children's.
  RLPostToMainThread([self, changeInstance] {
    self->handleFolderObjectChange(changeInstance);
    self->handleChildrenChange(changeInstance);
  });
}

void KLPhotoKitCollectionList::handleFolderObjectChange(const PHChange &changeInstance)
{
  const std::optional<PHObjectChangeDetails<PHCollectionList>> details =
      changeInstance.changeDetailsForObject(collectionList());
  // Changes that do not touch this folder are ignored.
  if (!details)
    return;
  const PHCollectionListPtr changed = details->objectAfterChanges();
  if (!changed)
    return;
  const QString title = changed->localizedTitle();
  // The breadcrumb is left only when the title is empty or differs from the current name.
  if (title.isEmpty() || title != name())
    KLBreadcrumb::add(KLBreadcrumbCategories::assetCollectionListChanged, std::nullopt,
                      {{QStringLiteral("albumName"), title.isEmpty() ? QVariant() : QVariant(title)},
                       {QStringLiteral("albumUuid"), changed->localIdentifier()}});
  m_collectionList.set(changed);
  // Only a plain folder takes the new title; an empty title falls back to the local identifier.
  // Other types keep their name, but the stored folder is still replaced above.
  if (albumType() == KLAlbumTypes::folder)
    setName(title.isEmpty() ? changed->localIdentifier() : title);
}

void KLPhotoKitCollectionList::handleChildrenChange(const PHChange &changeInstance)
{
  // Uses the cached result so the framework can report changes against it. Without one, it fetches
  // a result first, which then has no pending changes.
  const std::optional<PHFetchResult<PHCollection>> list = fetchCollectionsResult();
  if (!list)
    return;
  const std::optional<PHFetchResultChangeDetails<PHCollection>> photoKitDetails =
      changeInstance.changeDetailsForFetchResult(*list);
  if (!photoKitDetails)
    return;
  const std::vector<KLMove> photoKitMoves = KLPhotoKitMoves(*photoKitDetails);
  if (const std::shared_ptr<RLOSLogHandle> log = KLPhotoKitStoreLogHandle(); log->isEnabled(RLOSLogHandle::Type::Debug))
    log->emitLine(RLOSLogHandle::Type::Debug,
                  QStringLiteral("Collection list %1 received photoKitChangeDetails %2 with moves %3")
                      .arg(description(), photoKitDetails->description(), movesText(photoKitMoves)));
  // Details that do not fit go out as none reported, so that observers read the children again.
  const KLFetchResultChangeDetails details = changeDetails(*photoKitDetails).value_or(KLFetchResultChangeDetails());
  // Only inserts, removals or moves count as structural and leave a breadcrumb; changes in place
  // do not.
  const bool structural = (details.insertedIndexes() && !details.insertedIndexes()->isEmpty()) ||
                          (details.removedIndexes() && !details.removedIndexes()->isEmpty()) ||
                          !details.moves().empty();
  if (structural) {
    QVariantMap data = KLCollectionBreadcrumbData(*this);
    data.insert(KLBreadcrumbData(*photoKitDetails));
    data.insert(details.breadcrumbData());
    KLBreadcrumb::add(KLBreadcrumbCategories::assetCollectionListFetchResultChanged, std::nullopt, data);
  }
  // The children are rebuilt from the new result, and both are stored in one write so they stay
  // paired.
  const PHFetchResult<PHCollection> after = photoKitDetails->fetchResultAfterChanges();
  std::vector<KLCollectionPtr> made = collections(after);
  m_children.write([&](Children &c) {
    c.fetchResult = after;
    c.collections = std::move(made);
  });
  // Observers are copied out of the lock first, so they are notified without holding it.
  KLLibraryObserverGroup<KLCollectionList> observers = m_observers.get();
  observers.notifyObservers(std::static_pointer_cast<KLPhotoKitCollectionList>(sharedCollection()), details);
}

} // namespace velmora
