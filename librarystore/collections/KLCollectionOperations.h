#pragma once

// Operations every album and folder has, built from the collection interfaces; a back-end cannot replace them.
// Parent chains and folder trees come from library databases, so every walk along them stops where it meets a
// collection it has already seen.

#include "appfoundation/values/KLAssetCount.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLObjectDescriptor.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/objects/KLSortDescriptors.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLAlbumTypeInfo;
class KLCollectionPasteboardItem;

// The collection's uuid in its store's library.
KLObjectIdentifier KLCollectionIdentifier(const KLCollection &collection);
QString KLCollectionLibraryIdentifier(const KLCollection &collection);
KLObjectDescriptor KLCollectionObjectDescriptor(const KLCollection &collection);
// The information of the collection's album type in its store's version; none without.
std::shared_ptr<KLAlbumTypeInfo> KLCollectionAlbumTypeInfo(const KLCollection &collection);
// Whether the collection is the list or lies below it (same uuid and library).
bool KLIsDescendent(const KLCollection &collection, const KLCollection &list);
// "collectionIdentifier", "name" and "albumType" for an album; "collectionIdentifier", "name" and "childCount" for
// a folder.
QVariantMap KLCollectionBreadcrumbData(KLCollection &collection);
KLCollectionPasteboardItem KLCollectionPasteboardItemOf(const KLCollection &collection);
// Photos and videos (by isMovie) of the unsorted fetch; for a folder, of the merged fetch of its albums.
KLAssetCount KLDefaultCalculateAssetCount(KLCollection &collection);
// None for a collection sorted by hand, else the store's default.
std::optional<KLKeySortDescriptor> KLCollectionDefaultSortDescriptor(const KLCollection &collection);
// Names from the top down to the collection; a synthetic group and everything above it are left out.
QStringList KLCollectionNamePath(const KLCollection &collection);
// Uuids from the top down to the collection.
QStringList KLCollectionUuidPath(const KLCollection &collection);
// The collection reached by child names; an empty path is the collection itself.
KLCollectionPtr KLAlbumForNamePath(const KLCollectionPtr &collection, const QStringList &namePath);
// The first child with exactly this name.
KLCollectionPtr KLChildCollectionWithName(KLCollectionList &list, const QString &name);
// The folder's album-type information says it is a root album.
bool KLIsRootAlbum(const KLCollection &list);
// The assets of every album below the folder (folders contribute only their albums) as one merged fetch result:
// each asset once, ties to the later album, and without a descriptor the last album first. The merge runs when the
// result is first read. The store's logger is set on the result and its sources.
KLFetchResultPtr KLMergedFetchResultOfList(KLCollection &list, const std::optional<KLKeySortDescriptor> &sort,
                                           std::optional<PHAssetMediaType> assetMediaType);
// Uuids along an index path; [] as soon as an index misses.
QStringList KLUuidPathForIndexPath(KLCollectionList &list, const std::vector<qint64> &indexPath);
// The index path of a list of values, read from each level's children by `value`; none when a step misses.
std::optional<std::vector<qint64>> KLIndexPathForValues(KLCollectionList &list, const QVariantList &values,
                                                        const std::function<QVariant(const KLCollection &)> &value);
std::optional<std::vector<qint64>> KLIndexPathForUuids(KLCollectionList &list, const QStringList &uuids);
// "null" or the collection's description.
QString KLOptionalDescription(const KLCollectionPtr &collection);

// Values along an index path, read from `root` down through `children`; every index must lie within its level.
template <class Object, class Value>
std::vector<Value> KLValuePath(const std::vector<qint64> &indexPath, const Object &root,
                               const std::function<std::vector<Object>(const Object &)> &children,
                               const std::function<Value(const Object &)> &value)
{
  std::vector<Value> values;
  Object current = root;
  for (const qint64 index : indexPath) {
    Object child = children(current).at(size_t(index));
    values.push_back(value(child));
    current = std::move(child);
  }
  return values;
}

} // namespace velmora
