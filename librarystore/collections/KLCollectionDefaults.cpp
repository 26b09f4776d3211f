// The answers of a collection that refines nothing. They live here, not beside the interface, because they ask the
// collection's store and fetch results.

#include "librarystore/collections/KLCollectionOperations.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLAssetStatistics.h"
#include "librarystore/store/KLLibraryStore.h"

#include <QIcon>
#include <QSet>

namespace velmora {

namespace {

// Counts and the empty state are asked of the collection, which may fetch; key reads come in const.
KLCollection &mutableCollection(const KLCollection &collection)
{
  // Casts away const on the collection passed in, so that the key table's readers can call isEmpty
  // and assetCount on it.
  return const_cast<KLCollection &>(collection);
}

} // namespace

const RLKeyTable &KLCollection::staticKeyTable()
{
  // Built once and chained onto the observable base table. Because of dependsOn, photoCount and
  // videoCount report a change whenever assetCount changes. The album type is exposed as its raw
  // number.
  static const RLKeyTable table =
      RLKeyTable(&RLObservable::staticKeyTable())
          .property("uuid", &KLCollection::uuid)
          .property("name", &KLCollection::name)
          .computed<KLCollection>("albumType",
                                  [](const KLCollection &c) { return QVariant(qint64(c.albumType().rawValue())); })
          .computed<KLCollection>("parentCollectionList", [](const KLCollection &c) { return RLToVariant(c.parent()); })
          .property("isSpecialAlbum", &KLCollection::isSpecialAlbum)
          .property("canSortManually", &KLCollection::canSortManually)
          .property("customSortKey", &KLCollection::customSortKey)
          .property("isLeaf", &KLCollection::isLeaf)
          .property("isTransferredValue", &KLCollection::isTransferredValue)
          .computed<KLCollection>("isEmpty",
                                  [](const KLCollection &c) { return QVariant(mutableCollection(c).isEmpty()); })
          .computed<KLCollection>("assetCount",
                                  [](const KLCollection &c) {
                                    // One count pass fills both entries of the map.
                                    const KLAssetCount count = mutableCollection(c).assetCount();
                                    return QVariant(QVariantMap{{QStringLiteral("photoCount"), count.photoCount},
                                                                {QStringLiteral("videoCount"), count.videoCount}});
                                  })
          .computed<KLCollection>(
              "photoCount",
              [](const KLCollection &c) { return QVariant(mutableCollection(c).assetCount().photoCount); })
          .computed<KLCollection>(
              "videoCount",
              [](const KLCollection &c) { return QVariant(mutableCollection(c).assetCount().videoCount); })
          .dependsOn("photoCount", {"assetCount"})
          .dependsOn("videoCount", {"assetCount"});
  return table;
}

const QStringList &KLCollectionObservableKeys()
{
  // Five of the table's keys. isSpecialAlbum, canSortManually, customSortKey and the separate
  // photo and video counts are not in this list.
  static const QStringList keys = {QStringLiteral("name"), QStringLiteral("albumType"),
                                   QStringLiteral("parentCollectionList"), QStringLiteral("assetCount"),
                                   QStringLiteral("isEmpty")};
  return keys;
}

KLCollectionPtr KLCollection::sharedCollection()
{
  // Null when the object is not owned by a shared_ptr, or once its last owner has released it.
  return std::static_pointer_cast<KLCollection>(weak_from_this().lock());
}

std::shared_ptr<const KLCollection> KLCollection::sharedCollection() const
{
  return std::static_pointer_cast<const KLCollection>(weak_from_this().lock());
}

std::shared_ptr<KLCalculateStatsOperation> KLCollection::calculateStatsOperation()
{
  return std::make_shared<KLCalculateCollectionStatsOperation>(*this);
}

QVariantMap KLCollection::debugDictionary() const
{
  // The "__self__" entry gives the class name and the address in hexadecimal, as in "<name:
  // 0x1a2b>".
  return {{QStringLiteral("__self__"), QStringLiteral("<%1: 0x%2>").arg(className()).arg(quintptr(this), 0, 16)},
          {QStringLiteral("uuid"), uuid()},
          {QStringLiteral("name"), name()},
          {QStringLiteral("libraryIdentifier"), KLCollectionLibraryIdentifier(*this)},
          {QStringLiteral("albumType"), albumType().description()}};
}

bool KLCollection::isSpecialAlbum() const
{
  // False when there is no store, no version info, or no info for this album type. icon likewise
  // answers an empty icon.
  const std::shared_ptr<KLAlbumTypeInfo> info = KLCollectionAlbumTypeInfo(*this);
  return info && info->special();
}

QIcon KLCollection::icon() const
{
  const std::shared_ptr<KLAlbumTypeInfo> info = KLCollectionAlbumTypeInfo(*this);
  return info ? info->icon() : QIcon();
}

RLResult<> KLCollection::changeName(const QString &)
{
  // By default a rename reports success and changes nothing.
  return {};
}

std::vector<KLAssetPtr> KLCollection::orderedPhotos()
{
  // Fetches with no sort and no media-type filter. A null fetch result gives an empty list.
  const KLFetchResultPtr assets = fetchAssets(std::nullopt, std::nullopt);
  return assets ? KLFetchResultAllAssets(*assets) : std::vector<KLAssetPtr>{};
}

KLAssetCount KLCollection::assetCount()
{
  return KLDefaultCalculateAssetCount(*this);
}

QStringList KLCollection::assetUuids()
{
  QStringList uuids;
  for (const KLAssetPtr &asset : orderedPhotos())
    uuids.append(asset->uuid());
  return uuids;
}

bool KLCollection::isEmpty()
{
  // A list counts as empty only when it has no children, even if those children have assets.
  // Otherwise a missing fetch result counts as empty.
  if (KLCollectionList *list = asCollectionList())
    return list->childCollections().empty();
  const KLFetchResultPtr assets = fetchAssets(std::nullopt, std::nullopt);
  return !assets || assets->count() == 0;
}

KLCollectionPtr KLCollection::rootCollectionList() const
{
  // Up the parent chain without recursion; a chain that closes on itself ends where it does.
  KLCollectionPtr top = std::const_pointer_cast<KLCollection>(sharedCollection());
  // Seeding seen with this object stops a chain that comes back to it. An album with no parent
  // ends as its own top, and since it is not a list the answer is null.
  QSet<const KLCollection *> seen{this};
  for (KLCollectionPtr parent = this->parent(); parent && !seen.contains(parent.get()); parent = parent->parent()) {
    seen.insert(parent.get());
    top = parent;
  }
  return top && top->asCollectionList() ? top : nullptr;
}

bool KLCollection::isBackedByCollectionIdentifier(const KLObjectIdentifier &identifier) const
{
  // Both the uuid and the library identifier must match. A collection without a store has an empty
  // library identifier.
  return identifier.uuid() == uuid() && identifier.libraryIdentifier() == KLCollectionLibraryIdentifier(*this);
}

QString KLCollection::description() const
{
  const KLCollectionPtr parentList = parent();
  return QStringLiteral("<%1: 0x%2>: name %3, uuid %4, albumType: %5, parent %6")
      .arg(className())
      .arg(quintptr(this), 0, 16)
      .arg(name(), uuid(), albumType().description(), parentList ? parentList->uuid() : QStringLiteral("null"));
}

} // namespace velmora
