/*
 * Builds the albums and folders of a simple store and answers their asset queries. Each make call
 * takes a given or fresh uuid and appends the new collection to its parent's children. addAsset,
 * deleteAssetUuid and add change synchronized vectors inside changeValueForKey calls, so observers
 * of "assetCount" and "isEmpty" see the change announced around it. An album answers from its own
 * list. A folder merges the fetch results of everything below it and keeps the first ordered list
 * it builds.
 */
#include "stores/simple/KLSimpleCollections.h"

#include "stores/simple/KLSimpleAsset.h"

#include "foundation/core/RLKeptValue.h"
#include "foundation/core/RLStringUtils.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/store/KLLibraryStore.h"

#include <algorithm>

namespace velmora {

namespace {

// Each call without a uuid generates a new one, so two makes without one never share a uuid.
QString uuidOrFresh(const std::optional<QString> &uuid)
{
  return uuid ? *uuid : UUIDString();
}

} // namespace

KLSimpleAssetCollection::KLSimpleAssetCollection(QString uuid, QString name, KLAlbumType albumType,
                                                 const std::shared_ptr<KLSimpleCollectionList> &parent,
                                                 const KLLibraryStorePtr &libraryStore)
    : KLGenericCollection(std::move(uuid), std::move(name), albumType, parent, libraryStore)
{}

std::shared_ptr<KLSimpleAssetCollection>
KLSimpleAssetCollection::make(const KLLibraryStorePtr &libraryStore, const std::optional<QString> &uuid,
                              const QString &name, const std::shared_ptr<KLSimpleCollectionList> &parent)
{
  // The parent is recorded by the constructor and, separately, the album is appended to the
  // parent's children before it is returned.
  auto album =
      std::make_shared<KLSimpleAssetCollection>(uuidOrFresh(uuid), name, KLAlbumTypes::album, parent, libraryStore);
  if (parent)
    parent->add(album);
  return album;
}

void KLSimpleAssetCollection::addAsset(const std::shared_ptr<KLSimpleAsset> &asset)
{
  if (!asset)
    return;
  const auto append = [&] { m_assets.write([&](auto &assets) { assets.push_back(asset); }); };
  // isEmpty is read before the append: true means the count goes from 0 to 1, so emptiness is
  // announced as well.
  announcingCount(isEmpty(), append);
}

// Announces the count around the change, and emptiness too when it changes with it.
void KLSimpleAssetCollection::announcingCount(bool emptinessChanges, const std::function<void()> &change)
{
  // When emptiness changes, the "isEmpty" announcement encloses the "assetCount" one, and both
  // enclose the change itself.
  if (emptinessChanges)
    changeValueForKey(QStringLiteral("isEmpty"), [&] { changeValueForKey(QStringLiteral("assetCount"), change); });
  else
    changeValueForKey(QStringLiteral("assetCount"), change);
}

void KLSimpleAssetCollection::deleteAssetUuid(const QString &uuid)
{
  const auto matches = [&](const auto &asset) { return asset->uuid() == uuid; };
  // Matches and the remainder are counted in one read. For example, 5 entries with 2 for this uuid
  // give found true and others 3, so only the count is announced.
  const auto [found, others] = m_assets.read([&](const auto &assets) {
    const auto count = std::count_if(assets.begin(), assets.end(), matches);
    return std::pair{count > 0, assets.size() - size_t(count)};
  });
  // An unknown uuid returns without any announcement.
  if (!found)
    return;
  announcingCount(others == 0, [&] { m_assets.write([&](auto &assets) { std::erase_if(assets, matches); }); });
}

QVariantMap KLSimpleAssetCollection::debugDictionary() const
{
  QVariantMap dictionary = KLGenericCollection::debugDictionary();
  dictionary.insert(QStringLiteral("albumType"), albumType().rawValue());
  QVariantList assets;
  m_assets.read([&](const auto &list) {
    for (const auto &asset : list)
      assets.append(asset->debugDictionary());
  });
  dictionary.insert(QStringLiteral("assets"), assets);
  return dictionary;
}

std::vector<KLAssetPtr> KLSimpleAssetCollection::orderedPhotos()
{
  // The copy is made under the lock, so callers can iterate it without holding the lock.
  return m_assets.read([](const auto &assets) { return std::vector<KLAssetPtr>(assets.begin(), assets.end()); });
}

KLAssetCount KLSimpleAssetCollection::assetCount()
{
  return m_assets.read([](const auto &assets) {
    KLAssetCount count;
    for (const auto &asset : assets)
      (asset->mediaType() == PHAssetMediaTypeVideo ? count.videoCount : count.photoCount) += 1;
    return count;
  });
}

bool KLSimpleAssetCollection::isEmpty()
{
  return m_assets.read([](const auto &assets) { return assets.empty(); });
}

KLFetchResultPtr KLSimpleAssetCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                      std::optional<PHAssetMediaType>)
{
  std::vector<KLAssetPtr> assets = orderedPhotos();
  if (sortDescriptor) {
    const QList<KLKeySortDescriptor> descriptors{*sortDescriptor};
    // A stable sort keeps the order of addition among equal keys. Without a descriptor, that order
    // is returned as it is.
    std::stable_sort(assets.begin(), assets.end(),
                     [&](const KLAssetPtr &a, const KLAssetPtr &b) { return KLAssetCompare(*a, *b, descriptors) < 0; });
  }
  return std::make_shared<KLAssetArrayFetchResult>(std::move(assets));
}

KLSimpleCollectionList::KLSimpleCollectionList(QString uuid, QString name, KLAlbumType albumType,
                                               const std::shared_ptr<KLSimpleCollectionList> &parent,
                                               const KLLibraryStorePtr &libraryStore)
    : KLGenericCollection(std::move(uuid), std::move(name), albumType, parent, libraryStore)
{}

std::shared_ptr<KLSimpleCollectionList>
KLSimpleCollectionList::make(const KLLibraryStorePtr &libraryStore, const std::optional<QString> &uuid,
                             const QString &name, KLAlbumType albumType,
                             const std::shared_ptr<KLSimpleCollectionList> &parent)
{
  auto list = std::make_shared<KLSimpleCollectionList>(uuidOrFresh(uuid), name, albumType, parent, libraryStore);
  if (parent)
    parent->add(list);
  return list;
}

const RLKeyTable &KLSimpleCollectionList::staticKeyTable()
{
  // Built once. It extends the generic collection's key table with a computed "childCollections"
  // key that turns each child into a variant.
  static const RLKeyTable table = RLKeyTable(&KLGenericCollection::staticKeyTable())
                                      .computed<KLSimpleCollectionList>("childCollections", [](const auto &list) {
                                        QVariantList children;
                                        for (const KLCollectionPtr &child : list.m_children.get())
                                          children.append(RLToVariant(child));
                                        return QVariant(children);
                                      });
  return table;
}

void KLSimpleCollectionList::add(const KLCollectionPtr &collection)
{
  if (!collection)
    return;
  const auto append = [&] { m_children.write([&](auto &children) { children.push_back(collection); }); };
  // Only the first child triggers the "isEmpty" announcement. Adding a child announces no count
  // change.
  if (isEmpty())
    changeValueForKey(QStringLiteral("isEmpty"), append);
  else
    append();
}

QVariantMap KLSimpleCollectionList::debugDictionary() const
{
  QVariantMap dictionary = KLGenericCollection::debugDictionary();
  QVariantList children;
  for (const KLCollectionPtr &child : m_children.get())
    children.append(child->debugDictionary());
  dictionary.insert(QStringLiteral("childCollections"), children);
  return dictionary;
}

std::vector<KLAssetPtr> KLSimpleCollectionList::orderedPhotos()
{
  // Once a list is kept, later changes below this folder are not reflected until setOrderedPhotos
  // replaces it.
  if (std::optional<std::vector<KLAssetPtr>> kept = m_orderedPhotos.get())
    return *kept;
  const KLLibraryStorePtr store = libraryStore();
  const KLFetchResultPtr merged =
      KLMergedFetchResultOfList(*this, store ? store->defaultAssetSortDescriptors() : std::nullopt, std::nullopt);
  std::vector<KLAssetPtr> photos = merged ? KLFetchResultAllAssets(*merged) : std::vector<KLAssetPtr>();
  // Keeps the merged list, so later calls and assetCount skip the merge.
  return RLKeepFirst(m_orderedPhotos, std::move(photos));
}

KLAssetCount KLSimpleCollectionList::assetCount()
{
  // Counted from the kept ordered list, so the count does not follow later changes below this
  // folder.
  return KLAssetCountOfAssets(orderedPhotos());
}

KLFetchResultPtr KLSimpleCollectionList::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                     std::optional<PHAssetMediaType> assetMediaType)
{
  // Unlike orderedPhotos, this merges again on each call with the caller's descriptor and media
  // type, so its result can differ from the kept list.
  return KLMergedFetchResultOfList(*this, sortDescriptor, assetMediaType);
}

} // namespace velmora
