/*
 * The placeholder collection's key table adds an "orderedPhotos" key on top of the generic
 * collection's keys. Its fetch always hands back a new empty array result. Its setters store each
 * new value inside changeValueForKey, so observers of the matching key hear of the change. Two
 * factory functions build either a placeholder album or an empty folder from the same arguments.
 */
#include "librarystore/collections/KLEmptyAssetCollection.h"

#include "librarystore/fetch/KLEmptyCollections.h"
#include "librarystore/fetch/KLFetchResult.h"

namespace velmora {

const RLKeyTable &KLEmptyAssetCollection::staticKeyTable()
{
  // Built once, on first call, and chained to the generic collection's table so keys such as
  // "name" stay readable; "orderedPhotos" is computed at each read, turning each asset into a
  // variant in order.
  static const RLKeyTable table = RLKeyTable(&KLGenericCollection::staticKeyTable())
                                      .computed<KLEmptyAssetCollection>("orderedPhotos", [](const auto &collection) {
                                        QVariantList photos;
                                        for (const KLAssetPtr &asset : collection.m_orderedPhotos.get())
                                          photos.append(RLToVariant(asset));
                                        return QVariant(photos);
                                      });
  return table;
}

KLFetchResultPtr KLEmptyAssetCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &,
                                                     std::optional<PHAssetMediaType>)
{
  // A fresh empty result for each call, whatever sort or media type is asked for, so photos or a
  // count set by the owner never show up in a fetch.
  return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
}

void KLEmptyAssetCollection::setOrderedPhotos(std::vector<KLAssetPtr> photos)
{
  // Unlike the count and empty setters, there is no equality check here: every call announces
  // "orderedPhotos", even with an equal list.
  changeValueForKey(QStringLiteral("orderedPhotos"), [&] { m_orderedPhotos.set(std::move(photos)); });
}

void KLEmptyAssetCollection::setAssetCount(KLAssetCount count)
{
  // Only a real change is announced; setting an equal count announces nothing.
  if (m_assetCount.get() != count)
    changeValueForKey(QStringLiteral("assetCount"), [&] { m_assetCount.set(count); });
}

void KLEmptyAssetCollection::setEmpty(bool isEmpty)
{
  if (m_isEmpty.get() != isEmpty)
    changeValueForKey(QStringLiteral("isEmpty"), [&] { m_isEmpty.set(isEmpty); });
}

KLCollectionPtr KLMakeEmptyAssetCollection(QString uuid, QString name, KLAlbumType albumType,
                                           const KLCollectionPtr &parent, const KLLibraryStorePtr &libraryStore)
{
  return std::make_shared<KLEmptyAssetCollection>(std::move(uuid), std::move(name), albumType, parent, libraryStore);
}

// Takes the same arguments as the album factory, but the result is also a collection list whose
// children are always empty.
KLCollectionPtr KLMakeEmptyCollectionList(QString uuid, QString name, KLAlbumType albumType,
                                          const KLCollectionPtr &parent, const KLLibraryStorePtr &libraryStore)
{
  return std::make_shared<KLEmptyCollectionList>(std::move(uuid), std::move(name), albumType, parent, libraryStore);
}

} // namespace velmora
