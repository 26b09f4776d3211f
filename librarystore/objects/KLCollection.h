#pragma once

// The collection interfaces: what every album, smart album and folder of every store answers. The answers a
// collection that refines nothing gives live with the collection layer (librarystore/collections), which needs the
// store protocol to give them.

#include "appfoundation/values/KLAlbumType.h"
#include "appfoundation/values/KLAssetCount.h"
#include "foundation/core/RLResult.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/objects/KLSortDescriptors.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

class QIcon;

namespace velmora {

template <class Observee>
class KLLibraryObserver;

// An album, smart album or folder as a store hands it out. A folder is also a KLCollectionList (asCollectionList).
// Members with a body give the generic answer; a back-end refines what it knows better.
//
// Collections are observable by key (KLCollectionObservableKeys): whoever changes a collection's name, album type,
// parent or counts announces it (the generic collection's setters do), on the thread that makes the change.
class KLCollection : public KLWrappedObject, public RLObservable
{
public:
  RL_DECLARE_KEY_TABLE()
  // This collection's shared pointer (null while it is not held by one).
  KLCollectionPtr sharedCollection();
  std::shared_ptr<const KLCollection> sharedCollection() const;

  virtual QString uuid() const = 0;
  virtual QString name() const = 0;
  virtual KLAlbumType albumType() const = 0;
  virtual bool canSortManually() const = 0;
  // Parents are held weakly; none at the root.
  virtual KLCollectionPtr parent() const = 0;
  // The assets, sorted by the descriptor (none: the store's own order) and limited to a media type (none: all).
  virtual KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                       std::optional<PHAssetMediaType> assetMediaType) = 0;
  // This collection as a folder, or null.
  virtual KLCollectionList *asCollectionList() { return nullptr; }
  const KLCollectionList *asCollectionList() const { return const_cast<KLCollection *>(this)->asCollectionList(); }

  // "uuid", "name", "libraryIdentifier" and "albumType" (its four characters).
  virtual QVariantMap debugDictionary() const;
  // The album-type information's special flag; false without information.
  virtual bool isSpecialAlbum() const;
  virtual qint64 customSortKey() const { return 1; }
  // The sidebar icon of the album-type information; a null icon without information.
  virtual QIcon icon() const;
  virtual bool isLeaf() const { return asCollectionList() == nullptr; }
  virtual bool isTransferredValue() const { return false; }
  virtual bool canEditName() const { return false; }
  // Renames the collection in its library. A blocking call for task threads.
  virtual RLResult<> changeName(const QString &newName);
  virtual bool canDelete() const { return false; }
  virtual bool canRemoveAssets() const { return false; }
  // All assets of the unsorted fetch, in its order.
  virtual std::vector<KLAssetPtr> orderedPhotos();
  // Photos and videos of the unsorted fetch (of all albums below, for a folder).
  virtual KLAssetCount assetCount();
  virtual QStringList assetUuids();
  // No assets; for a folder, no children.
  virtual bool isEmpty();
  // The top of the parent chain; for a folder without parent, the folder itself; none for a lone album.
  virtual KLCollectionPtr rootCollectionList() const;
  virtual std::optional<KLObjectIdentifier> originalCollectionIdentifier() const { return std::nullopt; }
  // The identifier names this collection: same uuid, same library.
  virtual bool isBackedByCollectionIdentifier(const KLObjectIdentifier &identifier) const;
  // The byte size of the assets when the store knows it without a walk.
  virtual std::optional<qint64> totalSize() const { return std::nullopt; }
  // "<class>: name N, uuid U, albumType: T, parent P" (P the parent's uuid or "null").
  virtual QString description() const;
  QString className() const override { return QStringLiteral("KLCollection"); }
  // Works the statistics out in the background: a KLCalculateCollectionStatsOperation over this collection.
  virtual std::shared_ptr<KLCalculateStatsOperation> calculateStatsOperation();
};

// The keys whose changes a collection announces: "name", "albumType", "parentCollectionList", "assetCount" and
// "isEmpty" ("photoCount" and "videoCount" are reported with "assetCount").
const QStringList &KLCollectionObservableKeys();

// A folder or group: collections in display order.
class KLCollectionList
{
public:
  virtual ~KLCollectionList() = default;
  virtual std::vector<KLCollectionPtr> childCollections() = 0;
  virtual bool hideEmptyChildren() const { return false; }
  // Lists that report changes keep their observers; the others accept and forget them.
  virtual void addObserver(const std::shared_ptr<KLLibraryObserver<KLCollectionList>> &) {}
  virtual void removeObserver(const std::shared_ptr<KLLibraryObserver<KLCollectionList>> &) {}
};

// Every album and folder below the folder, each folder after everything inside it. Folder trees come from library
// databases, so a folder met again on the way (a cycle) is not entered twice.
std::vector<KLCollectionPtr> KLOrderedRecursiveChildCollections(KLCollectionList &list);

} // namespace velmora
