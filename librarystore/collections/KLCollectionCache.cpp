/*
 * Builds collections on demand and keeps one object per uuid and per photo-framework subtype. A
 * request first resolves the custom parent folder, which can recurse back into this cache. It then
 * asks the store, or builds a synthetic group list, and stores the result through keep. The iCloud
 * list is the one exception and is not stored. Lookups and insertions each take their table's lock
 * briefly, and whatever was stored first wins.
 */
#include "librarystore/collections/KLCollectionCache.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/collections/KLSyntheticCollectionList.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

namespace {

// The array-reference parameter accepts only a literal of exactly four characters plus its
// terminator, so a literal of the wrong length does not compile.
KLAlbumType code(const char (&text)[5])
{
  return KLAlbumType(KLFourCharCode(text));
}

std::vector<KLAlbumType> mediaTypeAlbumTypes()
{
  std::vector<KLAlbumType> types;
  // The order of these codes becomes the order of the media-types group's child album types.
  for (const char *text :
       {"vido", "fcam", "live", "dpth", "lexp", "pano", "tlap", "slow", "cine", "brst", "scrn", "spat", "anim", "rawp"})
    types.push_back(*KLAlbumType::fromCode(QString::fromLatin1(text)));
  return types;
}

} // namespace

KLCollectionPtr KLCollectionCache::collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo)
{
  // Each public request starts with an empty visiting set, so cycle detection covers only the
  // parent chain of this one request.
  QSet<QString> visiting;
  return collectionForAlbumTypeInfo(albumTypeInfo, visiting);
}

KLCollectionPtr KLCollectionCache::collectionForAlbumType(KLAlbumType albumType)
{
  // Answers null without touching either table when the store has no version info, or when that
  // info does not know the album type.
  const KLVersionInfoPtr versionInfo = m_libraryStore.versionInfo();
  const std::shared_ptr<KLAlbumTypeInfo> info =
      versionInfo ? versionInfo->albumTypeInfoForAlbumType(albumType) : nullptr;
  return info ? collectionForAlbumTypeInfo(*info) : nullptr;
}

KLCollectionPtr KLCollectionCache::collectionForUuid(const QString &uuid,
                                                     const std::function<KLCollectionPtr()> &creationBlock)
{
  if (KLCollectionPtr cached = m_cachedCollections.read([&](const auto &table) { return table.value(uuid); }))
    return cached;
  // The creation block runs with no lock held. If another thread stored an entry for this uuid in
  // the meantime, that entry is returned and this block's result is dropped. A null result also
  // removes any entry that holds a null pointer.
  KLCollectionPtr created = creationBlock ? creationBlock() : nullptr;
  return m_cachedCollections.write([&](auto &table) -> KLCollectionPtr {
    if (KLCollectionPtr first = table.value(uuid))
      return first;
    if (created)
      table.insert(uuid, created);
    else
      table.remove(uuid);
    return created;
  });
}

std::vector<KLCollectionPtr> KLCollectionCache::createRootCollectionLists()
{
  const bool sharedAlbums = RLUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("enableSharedAlbums"));
  // The order is the library group, then the shared albums, then the albums group. An entry is
  // skipped when it has no album-type info or does not come out as a collection list.
  std::vector<KLAlbumType> types{KLAlbumTypes::libraryGroup};
  if (sharedAlbums)
    types.push_back(KLAlbumTypes::iCloud);
  types.push_back(KLAlbumTypes::albumsGroup);
  const KLVersionInfoPtr versionInfo = m_libraryStore.versionInfo();
  std::vector<KLCollectionPtr> lists;
  for (const KLAlbumType type : types) {
    const std::shared_ptr<KLAlbumTypeInfo> info = versionInfo ? versionInfo->albumTypeInfoForAlbumType(type) : nullptr;
    if (!info)
      continue;
    KLCollectionPtr collection = collectionForAlbumTypeInfo(*info);
    if (collection && collection->asCollectionList())
      lists.push_back(std::move(collection));
  }
  return lists;
}

KLCollectionPtr KLCollectionCache::collectionForAlbumTypeInfo(const KLAlbumTypeInfo &info, QSet<QString> &visiting)
{
  // Subtype-backed albums are also passed through keep, so the uuid table holds them too. For
  // example, if two threads make subtype 5 at once, both go through keep, and whichever stores
  // subtype 5 first has its object returned to both.
  if (const std::optional<qint64> subtype = info.assetCollectionSubtype()) {
    if (KLCollectionPtr cached = m_subtypeCollections.read([&](const auto &table) { return table.value(*subtype); }))
      return cached;
    const KLCollectionPtr parent = customParentFolder(info, visiting);
    KLCollectionPtr created = m_libraryStore.createCollection(*subtype, parent);
    if (!created)
      return nullptr;
    created = keep(created);
    return m_subtypeCollections.write([&](auto &table) -> KLCollectionPtr {
      if (KLCollectionPtr first = table.value(*subtype))
        return first;
      table.insert(*subtype, created);
      return created;
    });
  }
  // Without a uuid there is nothing to look up, so each call builds the collection again.
  if (info.uuid())
    if (KLCollectionPtr cached = m_cachedCollections.read([&](const auto &table) { return table.value(*info.uuid()); }))
      return cached;

  // The parent is resolved before the collection is made, so the whole chain of custom parent
  // folders above it is created first.
  const KLCollectionPtr parent = customParentFolder(info, visiting);
  const KLAlbumType type = info.albumType();
  KLCollectionPtr made;
  // Album types not listed here leave made null, and the answer is null.
  if (type == KLAlbumTypes::albumsGroup)
    made = syntheticGroupList(info, parent, {KLAlbumTypes::mediaTypes, KLAlbumTypes::topLevelAlbums}, false);
  else if (type == KLAlbumTypes::mediaTypes)
    made = syntheticGroupList(info, parent, mediaTypeAlbumTypes(), true);
  else if (type == KLAlbumTypes::libraryGroup)
    made = syntheticGroupList(info, parent, {KLAlbumTypes::allPhotos, code("favt")}, false);
  else if (type == KLAlbumTypes::topLevelAlbums)
    made = m_libraryStore.createTopLevelAlbumsCollection(info, parent);
  else if (type == KLAlbumTypes::iCloud)
    return m_libraryStore.createSharedCollectionList(); // made afresh each time, never stored
  return made ? keep(made) : nullptr;
}

KLCollectionPtr KLCollectionCache::customParentFolder(const KLAlbumTypeInfo &info, QSet<QString> &visiting)
{
  const std::optional<QString> parentUuid = info.customParentFolderUuid();
  // A parent uuid already in visiting ends the chain. For example, if A's parent is B and B's
  // parent is A, then visiting is {B, A} while B is built, so B is given no parent.
  if (!parentUuid || visiting.contains(*parentUuid))
    return nullptr;
  const KLVersionInfoPtr versionInfo = m_libraryStore.versionInfo();
  const std::shared_ptr<KLAlbumTypeInfo> parentInfo =
      versionInfo ? versionInfo->albumTypeInfoForUuid(*parentUuid) : nullptr;
  if (!parentInfo)
    return nullptr;
  visiting.insert(*parentUuid);
  if (info.uuid())
    visiting.insert(*info.uuid());
  KLCollectionPtr parent = collectionForAlbumTypeInfo(*parentInfo, visiting);
  // A parent that is not a collection list is dropped, and the child is made without a parent.
  return parent && parent->asCollectionList() ? parent : nullptr;
}

KLCollectionPtr KLCollectionCache::syntheticGroupList(const KLAlbumTypeInfo &info, const KLCollectionPtr &parent,
                                                      std::vector<KLAlbumType> childAlbumTypes, bool hideEmptyChildren)
{
  // A synthetic group list needs a uuid. A cached entry is reused only if it is a list. A failed
  // make removes whatever entry is stored under the uuid. A successful make is stored by the
  // caller through keep.
  if (!info.uuid())
    return nullptr;
  const KLCollectionPtr cached = m_cachedCollections.read([&](const auto &table) { return table.value(*info.uuid()); });
  if (cached && cached->asCollectionList())
    return cached;
  KLCollectionPtr made = KLSyntheticCollectionList::make(info, parent, m_libraryStore.shared_from_this(),
                                                         std::move(childAlbumTypes), hideEmptyChildren);
  if (!made)
    m_cachedCollections.write([&](auto &table) { table.remove(*info.uuid()); });
  return made;
}

KLCollectionPtr KLCollectionCache::keep(const KLCollectionPtr &collection)
{
  // The key is the collection's own uuid, not the uuid of the album-type info it was made from.
  return m_cachedCollections.write([&](auto &table) -> KLCollectionPtr {
    if (KLCollectionPtr first = table.value(collection->uuid()))
      return first;
    table.insert(collection->uuid(), collection);
    return collection;
  });
}

} // namespace velmora
