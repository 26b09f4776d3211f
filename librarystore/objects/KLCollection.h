#pragma once

// First cut of the collection interfaces: what the store protocol and its default operations need of albums and
// folders. The collection layer adds the rest of their members without changing these.

#include "appfoundation/values/KLAlbumType.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLSortDescriptors.h"

#include <QString>

#include <optional>
#include <vector>

namespace velmora {

template <class Observee>
class KLLibraryObserver;

// An album, smart album or folder as a store hands it out. A folder is also a KLCollectionList (asCollectionList).
class KLCollection : public KLWrappedObject
{
public:
  virtual QString uuid() const = 0;
  virtual QString name() const = 0;
  virtual KLAlbumType albumType() const = 0;
  virtual bool canSortManually() const = 0;
  // Parents are held weakly; none at the root.
  virtual KLCollectionPtr parent() const = 0;
  // The assets, sorted by the descriptor (none: the store's own order) and limited to a media type (none: all).
  virtual KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                       std::optional<qint64> assetMediaType) = 0;
  // This collection as a folder, or null.
  virtual KLCollectionList *asCollectionList() { return nullptr; }
};

// A folder: collections in display order.
class KLCollectionList
{
public:
  virtual ~KLCollectionList() = default;
  virtual std::vector<KLCollectionPtr> childCollections() = 0;
  // Observers told when the child list changes; a folder whose children never change keeps none.
  virtual void addObserver(const std::shared_ptr<KLLibraryObserver<KLCollectionList>> &) {}
};

// Every album and folder below the folder, depth first, each before its children. Folder trees come from library
// databases, so a folder met again on the way (a cycle) is not entered twice.
std::vector<KLCollectionPtr> KLOrderedRecursiveChildCollections(KLCollectionList &list);

} // namespace velmora
