/*
 * Keeps, for each entity kind, the set of object uuids a store may load, and builds those sets
 * from containers, photos or explicit uuids. A kind with no set loads everything, while a kind
 * with an empty set loads nothing. The determine methods complete the sets against a library
 * store: folders add their nested albums, and restricted albums supply their photos when photos
 * are unrestricted. Both look collections up through a cache filled by one walk of the store's
 * root folders. Only setObjectUuidsToLoad and the methods built on it log, and only when a logger
 * is set.
 */
#include "stores/restricted/KLLoadRestriction.h"

#include "foundation/logging/RLLogger.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStore.h"

#include <QStringList>

#include <algorithm>

namespace velmora {

namespace {

// Sorted so logs and debug output list the same uuids in the same order.
QStringList sortedUuids(const QSet<QString> &uuids)
{
  QStringList list(uuids.cbegin(), uuids.cend());
  std::sort(list.begin(), list.end());
  return list;
}

// ["a", "b"], as the log line shows a set.
QString quotedList(const QSet<QString> &uuids)
{
  QStringList quoted;
  for (const QString &uuid : sortedUuids(uuids))
    quoted.append(QLatin1Char('"') + uuid + QLatin1Char('"'));
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The store's albums and folders by uuid, from one walk of its root folders in the order the store's own lookup
// searches them (the first one found wins); a uuid the walk does not find is asked of the store. The store's lookup
// walks every album for each uuid, which for a thousand chosen albums of a large library took seconds.
class CollectionLookup
{
public:
  // Holds the store by reference, so the store must outlive the lookup.
  explicit CollectionLookup(KLLibraryStore &libraryStore) : m_libraryStore(libraryStore) {}

  KLCollectionPtr operator()(const QString &uuid)
  {
    // The walk happens on the first call only; later calls read the map.
    if (!m_walked) {
      m_walked = true;
      for (const KLCollectionPtr &root : m_libraryStore.rootCollectionLists()) {
        if (!root)
          continue;
        // Each root is kept before its descendants, in the order the store returns the roots.
        keepFirst(root);
        if (KLCollectionList *list = root->asCollectionList())
          for (const KLCollectionPtr &child : KLOrderedRecursiveChildCollections(*list))
            keepFirst(child);
      }
    }
    // A uuid not met in the walk falls back to the store's own lookup, one full search per uuid.
    if (const KLCollectionPtr found = m_collections.value(uuid))
      return found;
    return m_libraryStore.collectionForUuid(uuid);
  }

private:
  void keepFirst(const KLCollectionPtr &collection)
  {
    // A uuid met twice keeps its first collection, matching a lookup that stops at its first
    // match.
    if (!m_collections.contains(collection->uuid()))
      m_collections.insert(collection->uuid(), collection);
  }

  KLLibraryStore &m_libraryStore;
  bool m_walked = false;
  QHash<QString, KLCollectionPtr> m_collections;
};

} // namespace

// Copies only the uuid sets. This object's logger is dropped, so after assignment nothing is
// logged until a logger is set again.
KLLoadRestriction &KLLoadRestriction::operator=(const KLLoadRestriction &other)
{
  m_objectUuidsToLoad = other.m_objectUuidsToLoad;
  m_logger.reset();
  return *this;
}

// The album set holds each container plus all albums nested in a folder container, and the photo
// set holds the containers' photos. An empty set is left unset, so that kind stays unrestricted:
// one album with no photos restricts albums to its uuid but leaves photos open.
KLLoadRestriction KLLoadRestriction::withContainers(const std::vector<KLCollectionPtr> &containers)
{
  QSet<QString> albumUuids;
  QSet<QString> photoUuids;
  for (const KLCollectionPtr &container : containers) {
    if (!container)
      continue;
    albumUuids.insert(container->uuid());
    if (KLCollectionList *folder = container->asCollectionList())
      for (const KLCollectionPtr &child : KLOrderedRecursiveChildCollections(*folder))
        albumUuids.insert(child->uuid());
    for (const KLAssetPtr &photo : container->orderedPhotos())
      photoUuids.insert(photo->uuid());
  }
  KLLoadRestriction restriction;
  if (!albumUuids.isEmpty())
    restriction.setObjectUuidsToLoad(albumUuids, KLEntity::album);
  if (!photoUuids.isEmpty())
    restriction.setObjectUuidsToLoad(photoUuids, KLEntity::photo);
  return restriction;
}

KLLoadRestriction KLLoadRestriction::withPhotos(const std::vector<KLAssetPtr> &photos)
{
  QSet<QString> uuids;
  for (const KLAssetPtr &photo : photos)
    if (photo)
      uuids.insert(photo->uuid());
  return withPhotoUuids(uuids);
}

// Albums get an empty set, so no album loads, whereas withContainers would leave albums
// unrestricted.
KLLoadRestriction KLLoadRestriction::withPhotoUuids(const QSet<QString> &photoUuids)
{
  KLLoadRestriction restriction;
  restriction.setObjectUuidsToLoad(photoUuids, KLEntity::photo);
  restriction.setObjectUuidsToLoad({}, KLEntity::album);
  return restriction;
}

// An unset kind gives nullopt, meaning unrestricted, which is distinct from an empty set.
std::optional<QSet<QString>> KLLoadRestriction::objectUuidsToLoad(KLEntity entity) const
{
  const auto found = m_objectUuidsToLoad.constFind(entity);
  if (found == m_objectUuidsToLoad.cend())
    return std::nullopt;
  return *found;
}

std::optional<QSet<QString>> KLLoadRestriction::objectUuidsToLoadForEntityName(const QString &entityName) const
{
  // An unknown name also gives nullopt.
  const std::optional<KLEntity> entity = KLEntityFromRawValue(entityName);
  return entity ? objectUuidsToLoad(*entity) : std::nullopt;
}

bool KLLoadRestriction::shouldLoadObjectWithUuid(const QString &uuid, KLEntity entity) const
{
  const auto found = m_objectUuidsToLoad.constFind(entity);
  return found == m_objectUuidsToLoad.cend() || found->contains(uuid);
}

bool KLLoadRestriction::shouldLoadObjectWithUuid(const QString &uuid, const QString &entityName) const
{
  // An unknown name never loads, whereas an unset kind under a known name always loads.
  const std::optional<KLEntity> entity = KLEntityFromRawValue(entityName);
  return entity && shouldLoadObjectWithUuid(uuid, *entity);
}

void KLLoadRestriction::setObjectUuidsToLoad(const QSet<QString> &uuids, KLEntity entity)
{
  m_objectUuidsToLoad.insert(entity, uuids);
  if (m_logger)
    m_logger->logDebug([&] {
      return QStringLiteral("Setting %1 object IDs to load for entity %2: %3")
          .arg(uuids.size())
          .arg(KLEntityName(entity), quotedList(uuids));
    });
}

RLResult<> KLLoadRestriction::setObjectUuidsToLoadForEntityName(const QSet<QString> &uuids, const QString &entityName)
{
  const std::optional<KLEntity> entity = KLEntityFromRawValue(entityName);
  if (!entity)
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("Could not set load restriction for unknown entity named ") + entityName));
  // Inserts directly instead of calling setObjectUuidsToLoad, so nothing is logged.
  m_objectUuidsToLoad.insert(*entity, uuids);
  return {};
}

void KLLoadRestriction::addObjectUuidsToLoad(const QSet<QString> &uuids, KLEntity entity)
{
  // value() of an unset kind is empty, so adding to an unrestricted kind restricts it to the added
  // uuids: adding {"x"} with no photo set gives {"x"}.
  setObjectUuidsToLoad(m_objectUuidsToLoad.value(entity) | uuids, entity);
}

RLResult<> KLLoadRestriction::addObjectUuidsToLoadForEntityName(const QSet<QString> &uuids, const QString &entityName)
{
  const std::optional<KLEntity> entity = KLEntityFromRawValue(entityName);
  if (!entity)
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("Could not add to load restriction for unknown entity name ") + entityName));
  addObjectUuidsToLoad(uuids, *entity);
  return {};
}

// Photos are limited to these uuids and no album loads; other kinds keep their sets.
void KLLoadRestriction::restrictToCopyPhotoUuids(const QSet<QString> &photoUuids)
{
  setObjectUuidsToLoad(photoUuids, KLEntity::photo);
  setObjectUuidsToLoad({}, KLEntity::album);
}

// A nullopt argument leaves that kind's set as it is.
void KLLoadRestriction::restrictToCopyAlbumUuids(const std::optional<QSet<QString>> &albumUuids,
                                                 const std::optional<QSet<QString>> &photoUuids)
{
  if (albumUuids)
    setObjectUuidsToLoad(*albumUuids, KLEntity::album);
  if (photoUuids)
    setObjectUuidsToLoad(*photoUuids, KLEntity::photo);
}

// Extends the allowed albums so that allowing a folder allows everything nested in it. Uuids the
// lookup cannot find stay in the set.
void KLLoadRestriction::determineChildCollections(KLLibraryStore &libraryStore)
{
  const QSet<QString> allowed = m_objectUuidsToLoad.value(KLEntity::album);
  QSet<QString> completed = allowed;
  CollectionLookup collectionForUuid(libraryStore);
  // Iterates the original set, not `completed`; each child list is already recursive.
  for (const QString &uuid : allowed) {
    const KLCollectionPtr collection = collectionForUuid(uuid);
    if (KLCollectionList *folder = collection ? collection->asCollectionList() : nullptr)
      for (const KLCollectionPtr &child : KLOrderedRecursiveChildCollections(*folder))
        completed.insert(child->uuid());
  }
  setObjectUuidsToLoad(completed, KLEntity::album);
}

// Acts only when albums are restricted and photos are not.
void KLLoadRestriction::determinePhotoUuidsFromAlbums(KLLibraryStore &libraryStore)
{
  if (m_objectUuidsToLoad.isEmpty() || m_objectUuidsToLoad.contains(KLEntity::photo) ||
      !m_objectUuidsToLoad.contains(KLEntity::album))
    return;
  QSet<QString> photoUuids;
  CollectionLookup collectionForUuid(libraryStore);
  // Albums that are not found add nothing. Albums with photos {1,2} and {2,3} give the photo set
  // {1,2,3}.
  for (const QString &uuid : m_objectUuidsToLoad.value(KLEntity::album))
    if (const KLCollectionPtr collection = collectionForUuid(uuid))
      for (const QString &photoUuid : collection->assetUuids())
        photoUuids.insert(photoUuid);
  setObjectUuidsToLoad(photoUuids, KLEntity::photo);
}

QVariantMap KLLoadRestriction::debugDictionary() const
{
  QVariantMap uuidsByEntity;
  for (auto entry = m_objectUuidsToLoad.cbegin(); entry != m_objectUuidsToLoad.cend(); ++entry)
    uuidsByEntity.insert(KLEntityName(entry.key()), sortedUuids(entry.value()));
  return {{QStringLiteral("__self__"), QStringLiteral("<KLLoadRestriction: 0x%1>").arg(quintptr(this), 0, 16)},
          {QStringLiteral("objectUuidsToLoad"), uuidsByEntity}};
}

QString KLLoadRestriction::description() const
{
  return KLJSONDescription(debugDictionary());
}

} // namespace velmora
