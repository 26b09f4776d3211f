/*
 * Presents one managed folder of the direct store as a collection list and keeps it current.
 * make() copies the folder's uuid, title and kind under its lock, builds the list, then watches
 * the title. childCollections() computes the children once under the folder's lock, caches them
 * and starts watching the folder's child list. A change of that list, or a real flip of a followed
 * child's trashed state, runs reloadChildCollections(). It recomputes the children, swaps the
 * cache and sends observers change details built from the old and new identifiers. m_cachedAlbums
 * and m_observingChildren are only touched inside the folder's read.
 */
#include "stores/direct/KLDirectCollectionList.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/values/KLAlbumType.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/observation/RLObservationManager.h"
#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "librarystore/store/KLLibraryStore.h"
#include "scripting/KLXScriptObject.h"
#include "stores/direct/KLDirectAssetCollection.h"
#include "stores/direct/KLDirectStore.h"
#include "stores/direct/KLDirectTables.h"

namespace velmora {

using objectgraph::NSManagedObjectID;

namespace {

// Key paths observed on the folder and on each followed child album.
const QString kChildCollectionsKey = QStringLiteral("childCollections");
const QString kTrashedStateKey = QStringLiteral("trashedState");

// Plain albums, smart albums and folders; built-in and system albums stay out of folder lists.
bool isListedKind(qint64 kind)
{
  return kind == qint64(KLDirectAlbumKind::album) || kind == qint64(KLDirectAlbumKind::folder) ||
         kind == qint64(KLDirectAlbumKind::smartAlbum);
}

// Pairs each collection's uuid with its library identifier. These pairs are what
// KLFetchResultChangeDetails::fromIdentifiers compares between the old and new lists.
std::vector<KLObjectIdentifier> identifiers(const std::vector<KLCollectionPtr> &collections)
{
  std::vector<KLObjectIdentifier> ids;
  ids.reserve(collections.size());
  for (const KLCollectionPtr &collection : collections)
    ids.push_back(KLObjectIdentifier(collection->uuid(), KLCollectionLibraryIdentifier(*collection)));
  return ids;
}

} // namespace

std::shared_ptr<KLDirectCollectionList> KLDirectCollectionList::make(
    const std::shared_ptr<KLManagedFolder> &managedFolder, const std::shared_ptr<const KLAlbumTypeInfo> &albumTypeInfo,
    const KLCollectionPtr &parentCollectionList, const std::shared_ptr<KLDirectStore> &directStore)
{
  if (!directStore)
    return nullptr;
  std::optional<KLManagedObjectLock<KLManagedFolder>> lock = KLManagedObjectLock<KLManagedFolder>::make(managedFolder);
  if (!lock)
    return nullptr;
  // The values are copied out inside the lock, so nothing read from the folder is used after it is
  // released.
  struct Read
  {
    QString uuid;
    QString title;
    std::optional<KLDirectAlbumKind> kind;
  };
  const Read read = lock->read([](KLManagedFolder &folder) {
    return Read{folder.uuid(), folder.title(), KLDirectAlbumKindFromRawValue(folder.kind())};
  });
  // A raw kind with no KLDirectAlbumKind gives no list.
  if (!read.kind)
    return nullptr;
  // The title comes first, then the album-type information's custom name, then "Untitled". An
  // empty title with no information gives "Untitled".
  QString name = read.title;
  if (name.isEmpty())
    name = (albumTypeInfo ? albumTypeInfo->customName() : std::nullopt).value_or(QStringLiteral("Untitled"));
  const QString uuid = albumTypeInfo && albumTypeInfo->uuid() ? *albumTypeInfo->uuid() : read.uuid;
  auto list = std::make_shared<KLDirectCollectionList>(std::move(*lock), uuid, name, velmora::albumType(*read.kind),
                                                       parentCollectionList, directStore);
  // The title observation holds the list weakly, which needs it made first.
  std::weak_ptr<KLCollection> weakSelf = list->sharedCollection();
  list->m_managedFolder.read([&](KLManagedFolder &folder) {
    list->observationManager().addObserverOfObject(
        &folder, QStringLiteral("title"), RLKeyValueObservingOptionOld | RLKeyValueObservingOptionNew, QString(),
        [weakSelf](RLObservable *object, const RLKeyValueChangeRecord &) {
          const KLCollectionPtr self = weakSelf.lock();
          const auto *changed = dynamic_cast<KLManagedFolder *>(object);
          if (!self || !changed)
            return;
          // An empty title is ignored, so clearing the folder's title keeps the last name. An
          // unchanged title sets nothing.
          if (const QString title = changed->title(); !title.isEmpty() && title != self->name())
            std::static_pointer_cast<KLDirectCollectionList>(self)->setName(title);
        });
  });
  return list;
}

// directStore is dereferenced here and must not be null; make() checks this.
KLDirectCollectionList::KLDirectCollectionList(KLManagedObjectLock<KLManagedFolder> managedFolder, QString uuid,
                                               QString name, KLAlbumType albumType,
                                               const KLCollectionPtr &parentCollectionList,
                                               const std::shared_ptr<KLDirectStore> &directStore)
    : KLGenericCollection(std::move(uuid), std::move(name), albumType, parentCollectionList, directStore->weakStore()),
      m_managedFolder(std::move(managedFolder)), m_directStore(directStore)
{}

KLDirectCollectionList::~KLDirectCollectionList() = default;

// Reading the computed key calls childCollections(), which may compute and cache the children on
// first use. The const_cast is there because that method is not const.
const RLKeyTable &KLDirectCollectionList::staticKeyTable()
{
  static const RLKeyTable table =
      RLKeyTable(&KLGenericCollection::staticKeyTable())
          .computed<KLDirectCollectionList>("childCollections", [](const auto &list) {
            QVariantList children;
            for (const KLCollectionPtr &child : const_cast<KLDirectCollectionList &>(list).childCollections())
              children.append(RLToVariant(child));
            return QVariant(children);
          });
  return table;
}

// Reloads only when the trashed flag really flips. A missing value on both sides is ignored, and
// one missing side counts as a change. For example, old 0 and new 2 read as false and true, so the
// list reloads; old 1 and new 2 both read true, so nothing happens. This matches
// computeChildCollections(), which lists only a trashed state of 0.
void KLDirectCollectionList::observeTrashedState(const std::shared_ptr<KLManagedGenericAlbum> &album)
{
  std::weak_ptr<KLCollection> weakSelf = sharedCollection();
  observationManager().addObserverOfObject(
      album.get(), kTrashedStateKey, RLKeyValueObservingOptionOld | RLKeyValueObservingOptionNew, QString(),
      [weakSelf](RLObservable *, const RLKeyValueChangeRecord &change) {
        const bool hadOld = change.oldValue.isValid() && !change.oldValue.isNull();
        const bool hasNew = change.newValue.isValid() && !change.newValue.isNull();
        if (!hadOld && !hasNew)
          return;
        if (hadOld && hasNew && change.oldValue.toBool() == change.newValue.toBool())
          return;
        if (auto self = std::static_pointer_cast<KLDirectCollectionList>(weakSelf.lock()))
          self->reloadChildCollections();
      });
}

std::vector<KLCollectionPtr> KLDirectCollectionList::computeChildCollections()
{
  const std::shared_ptr<KLDirectStore> store = directStore();
  const KLCollectionPtr self = sharedCollection();
  // Starts as a copy of every followed album. Each listed child still present removes itself, so
  // what remains afterwards is the albums that have left the folder.
  QHash<NSManagedObjectID, std::shared_ptr<KLManagedGenericAlbum>> leaving = m_cachedAlbums;
  std::vector<KLCollectionPtr> children;
  const QList<std::shared_ptr<KLManagedGenericAlbum>> albums = m_managedFolder.object()->childCollections();
  // One query for the children's rows rather than one per child: folders of a large library hold hundreds.
  (void)m_managedFolder.context()->loadFaults(QList<objectgraph::NSManagedObjectPtr>(albums.begin(), albums.end()));
  for (const std::shared_ptr<KLManagedGenericAlbum> &album : albums) {
    if (!isListedKind(album->kind()))
      continue;
    const NSManagedObjectID id = album->objectID();
    leaving.remove(id);
    if (!m_cachedAlbums.contains(id)) {
      m_cachedAlbums.insert(id, album);
      observeTrashedState(album);
    }
    // Trashed albums stay followed, so that they come back when restored.
    if (album->trashedState() != 0 || !store)
      continue;
    // Looked up by uuid in the store's cache. The factory runs only for an uuid not yet cached, so
    // a child keeps its object across reloads. A null child is skipped.
    KLCollectionPtr child =
        store->collectionCache().collectionForUuid(album->uuid(), [&] { return store->directCollection(album, self); });
    if (child)
      children.push_back(std::move(child));
  }
  // Albums no longer in the folder stop being followed and leave the map.
  for (auto it = leaving.cbegin(); it != leaving.cend(); ++it) {
    observationManager().removeObserverOfObject(it.value().get(), kTrashedStateKey);
    m_cachedAlbums.remove(it.key());
  }
  return children;
}

void KLDirectCollectionList::startObservingChildren()
{
  // std::exchange makes this run once. The observer is added after the first computation, inside
  // the same folder read.
  if (std::exchange(m_observingChildren, true))
    return;
  std::weak_ptr<KLCollection> weakSelf = sharedCollection();
  // Delivered where the store's context applies its merges: the main thread for a store opened for it, else the
  // context's queue, where reading the folder again is just as safe.
  observationManager().addObserverOfObject(
      m_managedFolder.object().get(), kChildCollectionsKey, RLKeyValueObservingOptionOld | RLKeyValueObservingOptionNew,
      QString(), [weakSelf](RLObservable *, const RLKeyValueChangeRecord &) {
        if (auto self = std::static_pointer_cast<KLDirectCollectionList>(weakSelf.lock()))
          self->reloadChildCollections();
      });
}

std::vector<KLCollectionPtr> KLDirectCollectionList::childCollections()
{
  // Fast path: the kept list is read without entering the folder's queue.
  if (std::optional<std::vector<KLCollectionPtr>> kept = m_cachedChildCollections.get())
    return *std::move(kept);
  return m_managedFolder.read([&](KLManagedFolder &) {
    // Another reader may have made the list while this one waited for the queue.
    if (std::optional<std::vector<KLCollectionPtr>> kept = m_cachedChildCollections.get())
      return *std::move(kept);
    std::vector<KLCollectionPtr> children = computeChildCollections();
    startObservingChildren();
    m_cachedChildCollections.set(children);
    return children;
  });
}

// Unlike childCollections(), this always recomputes, whether or not a list was kept.
void KLDirectCollectionList::reloadChildCollections()
{
  std::optional<std::vector<KLCollectionPtr>> previous;
  std::vector<KLCollectionPtr> children;
  m_managedFolder.read([&](KLManagedFolder &) {
    children = computeChildCollections();
    previous = m_cachedChildCollections.get();
    m_cachedChildCollections.set(children);
  });
  // With no previous list, every child counts as inserted. Three children never read before give
  // insertions {0, 1, 2}.
  const KLFetchResultChangeDetails details =
      previous ? KLFetchResultChangeDetails::fromIdentifiers(identifiers(*previous), identifiers(children))
               : KLFetchResultChangeDetails(RLIndexSet::fromRange(0, qint64(children.size())), RLIndexSet(),
                                            RLIndexSet(), {});
  // Observers are notified outside the folder's read, with a copy of the group taken from
  // m_observers.
  KLLibraryObserverGroup<KLCollectionList> observers = m_observers.get();
  observers.notifyObservers(std::static_pointer_cast<KLDirectCollectionList>(sharedCollection()), details);
}

void KLDirectCollectionList::addObserver(const std::shared_ptr<KLLibraryObserver<KLCollectionList>> &observer)
{
  // A null observer is ignored, here and in removeObserver(). The debug line is written only when
  // the library store and its logger exist.
  if (!observer)
    return;
  if (const KLLibraryStorePtr store = libraryStore())
    if (const std::shared_ptr<RLLogger> log = store->logger())
      log->logDebugString(QStringLiteral("Collection list %1 adding observer %2").arg(description(), observer->id()));
  m_observers.write([&](KLLibraryObserverGroup<KLCollectionList> &group) { group.addObserver(observer); });
}

void KLDirectCollectionList::removeObserver(const std::shared_ptr<KLLibraryObserver<KLCollectionList>> &observer)
{
  if (observer)
    m_observers.write([&](KLLibraryObserverGroup<KLCollectionList> &group) { group.removeObserver(observer); });
}

bool KLDirectCollectionList::canDelete() const
{
  return albumType() == KLAlbumTypes::folder;
}

RLResult<> KLDirectCollectionList::changeName(const QString &newName)
{
  // The name follows from the folder's title once the store has merged the change, not from here.
  return KLDirectSetContainerName(*this, KLXScriptFolder::withCollectionList(*this), newName);
}

// The sort descriptor and media type are ignored. The result is always an empty array, in line
// with orderedPhotos().
KLFetchResultPtr KLDirectCollectionList::fetchAssets(const std::optional<KLKeySortDescriptor> &,
                                                     std::optional<PHAssetMediaType>)
{
  return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
}

} // namespace velmora
