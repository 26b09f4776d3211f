#pragma once

#include "appfoundation/values/KLAlbumType.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/KLLibraryStoreTypes.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

namespace velmora {

class KLAlbumTypeInfo;

// One store's collections: one object per album (by uuid and by photo-framework subtype), the sidebar's synthetic
// groups made from the album-type information, and the store's root lists. The store owns its cache and outlives
// it; the cache refers to the store without owning it.
//
// Each table is guarded on its own and held only for one lookup or one insertion: the store's create calls and the
// creation blocks run outside the locks (they may ask the cache again). When two threads make the same collection
// at once, the first one stored is kept and handed to both, so a store still hands out one object per album.
class KLCollectionCache
{
public:
  explicit KLCollectionCache(KLLibraryStore &libraryStore) : m_libraryStore(libraryStore) {}
  KLCollectionCache(const KLCollectionCache &) = delete;
  KLCollectionCache &operator=(const KLCollectionCache &) = delete;

  KLCollectionPtr collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo);
  KLCollectionPtr collectionForAlbumType(KLAlbumType albumType);
  // The cached collection, else the block's (stored; a block giving none leaves no entry).
  KLCollectionPtr collectionForUuid(const QString &uuid, const std::function<KLCollectionPtr()> &creationBlock);
  // The library group, the shared albums (when the user default "enableSharedAlbums" is on and the store has them)
  // and the albums group, each when it exists.
  std::vector<KLCollectionPtr> createRootCollectionLists();

private:
  // `visiting` holds the uuids whose collections are being made further up this call: a chain of custom parent
  // folders from a library that names itself again has no parent where it closes.
  KLCollectionPtr collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo, QSet<QString> &visiting);
  KLCollectionPtr customParentFolder(const KLAlbumTypeInfo &albumTypeInfo, QSet<QString> &visiting);
  KLCollectionPtr syntheticGroupList(const KLAlbumTypeInfo &albumTypeInfo, const KLCollectionPtr &parent,
                                     std::vector<KLAlbumType> childAlbumTypes, bool hideEmptyChildren);
  // Stores the collection under its uuid unless one is there; answers the one kept.
  KLCollectionPtr keep(const KLCollectionPtr &collection);

  KLLibraryStore &m_libraryStore;
  RLSynchronized<QHash<QString, KLCollectionPtr>> m_cachedCollections;
  RLSynchronized<QHash<qint64, KLCollectionPtr>> m_subtypeCollections;
};

} // namespace velmora
