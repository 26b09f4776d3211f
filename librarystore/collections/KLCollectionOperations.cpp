/*
 * Answers questions about a collection using only its parent chain, its ordered children, its
 * store and the store's version info: identifiers, name and uuid paths, index paths, asset counts
 * and merged fetch results. Walks up the tree go through ancestors, which stops at a repeated
 * parent. Walks down the tree follow childCollections in order.
 */
#include "librarystore/collections/KLCollectionOperations.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/fetch/KLMergedFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/pasteboard/KLPasteboard.h"
#include "librarystore/store/KLLibraryStore.h"

#include <QSet>

namespace velmora {

namespace {

bool isMovie(const KLAsset &asset)
{
  // Only the video media type counts as a movie. Everything else, including a null asset, is
  // counted as a photo further down.
  return asset.mediaType() == PHAssetMediaTypeVideo;
}

// The parent chain from the collection up, the collection first; a parent met again ends it.
std::vector<KLCollectionPtr> ancestors(const KLCollection &collection)
{
  std::vector<KLCollectionPtr> chain;
  // The result holds the ancestors only, nearest parent first. The collection itself is only the
  // seed of seen, so a chain that returns to it stops there.
  QSet<const KLCollection *> seen{&collection};
  for (KLCollectionPtr parent = collection.parent(); parent && !seen.contains(parent.get());
       parent = parent->parent()) {
    seen.insert(parent.get());
    chain.push_back(parent);
  }
  return chain;
}

} // namespace

KLObjectIdentifier KLCollectionIdentifier(const KLCollection &collection)
{
  // Identity includes the library, so the same uuid in two libraries gives two different
  // identifiers.
  return KLObjectIdentifier(collection.uuid(), KLCollectionLibraryIdentifier(collection));
}

QString KLCollectionLibraryIdentifier(const KLCollection &collection)
{
  const KLLibraryStorePtr store = collection.libraryStore();
  return store ? store->libraryIdentifier() : QString();
}

KLObjectDescriptor KLCollectionObjectDescriptor(const KLCollection &collection)
{
  return KLObjectDescriptor(collection.uuid(), collection.name());
}

std::shared_ptr<KLAlbumTypeInfo> KLCollectionAlbumTypeInfo(const KLCollection &collection)
{
  const KLLibraryStorePtr store = collection.libraryStore();
  const KLVersionInfoPtr versionInfo = store ? store->versionInfo() : nullptr;
  return versionInfo ? versionInfo->albumTypeInfoForAlbumType(collection.albumType()) : nullptr;
}

bool KLIsDescendent(const KLCollection &collection, const KLCollection &list)
{
  // Compares identifiers, not pointers. A collection is treated as its own descendent.
  const KLObjectIdentifier target = KLCollectionIdentifier(list);
  if (KLCollectionIdentifier(collection) == target)
    return true;
  for (const KLCollectionPtr &ancestor : ancestors(collection))
    if (KLCollectionIdentifier(*ancestor) == target)
      return true;
  return false;
}

QVariantMap KLCollectionBreadcrumbData(KLCollection &collection)
{
  QVariantMap data{{QStringLiteral("collectionIdentifier"), KLCollectionIdentifier(collection).serializedString()},
                   {QStringLiteral("name"), collection.name()}};
  if (KLCollectionList *list = collection.asCollectionList())
    data.insert(QStringLiteral("childCount"), qint64(list->childCollections().size()));
  else
    data.insert(QStringLiteral("albumType"), collection.albumType().description());
  return data;
}

KLCollectionPasteboardItem KLCollectionPasteboardItemOf(const KLCollection &collection)
{
  return KLCollectionPasteboardItem(KLCollectionIdentifier(collection), collection.name());
}

KLAssetCount KLDefaultCalculateAssetCount(KLCollection &collection)
{
  // A list counts the merged assets of all its leaf descendants. Any other collection walks its
  // fetch result one asset at a time.
  if (collection.asCollectionList()) {
    const KLFetchResultPtr merged = KLMergedFetchResultOfList(collection, std::nullopt, std::nullopt);
    return merged ? KLFetchResultAssetCount(*merged) : KLAssetCount{};
  }
  KLAssetCount count;
  const KLFetchResultPtr assets = collection.fetchAssets(std::nullopt, std::nullopt);
  for (qint64 index = 0; assets && index < assets->count(); ++index) {
    const KLAssetPtr asset = assets->assetAtIndex(index);
    if (asset && isMovie(*asset))
      ++count.videoCount;
    else
      ++count.photoCount;
  }
  return count;
}

std::optional<KLKeySortDescriptor> KLCollectionDefaultSortDescriptor(const KLCollection &collection)
{
  // Manually sortable collections get no default sort, so their own order is kept.
  if (collection.canSortManually())
    return std::nullopt;
  const KLLibraryStorePtr store = collection.libraryStore();
  return store ? store->defaultAssetSortDescriptors() : std::nullopt;
}

QStringList KLCollectionNamePath(const KLCollection &collection)
{
  QStringList path{collection.name()};
  const KLLibraryStorePtr store = collection.libraryStore();
  const KLVersionInfoPtr versionInfo = store ? store->versionInfo() : nullptr;
  // Stops at the first synthetic ancestor. For example, album "Trip" in folder "2020" under a
  // synthetic group gives ["2020", "Trip"]. An ancestor whose album type has no info is still
  // included.
  for (const KLCollectionPtr &ancestor : ancestors(collection)) {
    const std::shared_ptr<KLAlbumTypeInfo> info =
        versionInfo ? versionInfo->albumTypeInfoForAlbumType(ancestor->albumType()) : nullptr;
    if (info && info->isSynthetic())
      break;
    path.prepend(ancestor->name());
  }
  return path;
}

QStringList KLCollectionUuidPath(const KLCollection &collection)
{
  // Unlike the name path, every ancestor is included, synthetic ones too, with the root first.
  QStringList path{collection.uuid()};
  for (const KLCollectionPtr &ancestor : ancestors(collection))
    path.prepend(ancestor->uuid());
  return path;
}

KLCollectionPtr KLAlbumForNamePath(const KLCollectionPtr &collection, const QStringList &namePath)
{
  // An empty name path answers the starting collection. Meeting a non-list before the names run
  // out answers null. Among children with the same name, the first one wins.
  KLCollectionPtr current = collection;
  for (const QString &name : namePath) {
    KLCollectionList *list = current ? current->asCollectionList() : nullptr;
    if (!list)
      return nullptr;
    current = KLChildCollectionWithName(*list, name);
  }
  return current;
}

KLCollectionPtr KLChildCollectionWithName(KLCollectionList &list, const QString &name)
{
  for (KLCollectionPtr &child : list.childCollections())
    if (child && child->name() == name)
      return child;
  return nullptr;
}

bool KLIsRootAlbum(const KLCollection &list)
{
  const std::shared_ptr<KLAlbumTypeInfo> info = KLCollectionAlbumTypeInfo(list);
  return info && info->isRootAlbum();
}

KLFetchResultPtr KLMergedFetchResultOfList(KLCollection &list, const std::optional<KLKeySortDescriptor> &sort,
                                           std::optional<PHAssetMediaType> assetMediaType)
{
  std::vector<KLFetchResultPtr> sources;
  // Only leaf collections contribute, in recursive order, and null fetch results are skipped. A
  // collection that is not a list yields an empty merged result.
  if (KLCollectionList *folder = list.asCollectionList())
    for (const KLCollectionPtr &collection : KLOrderedRecursiveChildCollections(*folder))
      if (!collection->asCollectionList())
        if (KLFetchResultPtr result = collection->fetchAssets(sort, assetMediaType))
          sources.push_back(std::move(result));
  auto merged = std::make_shared<KLMergedFetchResult>(std::move(sources), nullptr, sort);
  const KLLibraryStorePtr store = list.libraryStore();
  const std::shared_ptr<RLLogger> logger = store ? store->logger() : nullptr;
  merged->setLogger(logger); // and on every source
  // The description names the inputs only, so logging it does not run the merge.
  if (logger)
    logger->logDebug(
        [&] { return list.description() + QStringLiteral(" returning fetch result ") + merged->jsonDescription(); });
  return merged;
}

QStringList KLUuidPathForIndexPath(KLCollectionList &list, const std::vector<qint64> &indexPath)
{
  QStringList path;
  KLCollectionList *current = &list;
  // An index out of range, or a null child, answers an empty path. Stepping onto a non-list
  // ignores the remaining indices, so [2, 0] where child 2 is an album gives just that album's
  // uuid.
  for (const qint64 index : indexPath) {
    if (!current)
      break;
    const std::vector<KLCollectionPtr> children = current->childCollections();
    if (index < 0 || index >= qint64(children.size()) || !children[size_t(index)])
      return {};
    path.append(children[size_t(index)]->uuid());
    current = children[size_t(index)]->asCollectionList();
  }
  return path;
}

std::optional<std::vector<qint64>> KLIndexPathForValues(KLCollectionList &list, const QVariantList &values,
                                                        const std::function<QVariant(const KLCollection &)> &value)
{
  // An empty value list answers none, not an empty path. At each level the first child whose value
  // compares equal by QVariant is taken. Running out of lists before the values run out answers
  // none.
  if (values.isEmpty())
    return std::nullopt;
  std::vector<qint64> indexPath;
  KLCollectionList *current = &list;
  for (qsizetype level = 0; level < values.size(); ++level) {
    if (!current)
      return std::nullopt;
    const std::vector<KLCollectionPtr> children = current->childCollections();
    qint64 found = -1;
    for (size_t index = 0; index < children.size(); ++index)
      if (children[index] && value(*children[index]) == values[level]) {
        found = qint64(index);
        break;
      }
    if (found < 0)
      return std::nullopt;
    indexPath.push_back(found);
    current = children[size_t(found)]->asCollectionList();
  }
  return indexPath;
}

std::optional<std::vector<qint64>> KLIndexPathForUuids(KLCollectionList &list, const QStringList &uuids)
{
  QVariantList values;
  for (const QString &uuid : uuids)
    values.append(uuid);
  return KLIndexPathForValues(list, values, [](const KLCollection &collection) { return QVariant(collection.uuid()); });
}

QString KLOptionalDescription(const KLCollectionPtr &collection)
{
  // A null collection is described as "null".
  return collection ? collection->description() : QStringLiteral("null");
}

} // namespace velmora
