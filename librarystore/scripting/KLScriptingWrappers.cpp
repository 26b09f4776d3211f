/*
 * Each wrapper reads its asset or collection at the moment a key is asked, so values follow later
 * changes to the object. Collection keys that yield other objects build fresh wrappers and pack
 * them as a QVariant holding std::shared_ptr<KLSpecifiedObjectWrapper>, upcast from the concrete
 * type, so a script unpacks asset and collection wrappers the same way. KLAssetWrapperArray keeps
 * a fetch result that is never null and makes a wrapper only when an index is read.
 */
#include "librarystore/scripting/KLScriptingWrappers.h"

#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLScriptSpecifier.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

namespace {

// An empty optional becomes an invalid QVariant, which valueForKey uses to mean an absent value; a
// present value is wrapped as it is.
template <class T>
QVariant optional(const std::optional<T> &value)
{
  return value ? QVariant::fromValue(*value) : QVariant();
}

// Each wrapper is upcast to the common base before it is stored, so a reader can unpack every
// element of the list with one QVariant type.
template <class W>
QVariantList wrapperList(const std::vector<std::shared_ptr<W>> &wrappers)
{
  QVariantList list;
  for (const auto &wrapper : wrappers)
    list.append(QVariant::fromValue(std::shared_ptr<KLSpecifiedObjectWrapper>(wrapper)));
  return list;
}

} // namespace

std::shared_ptr<KLWrappedObject> KLAssetWrapper::wrappedObject() const
{
  return m_asset;
}

QVariant KLAssetWrapper::valueForKey(const QString &key) const
{
  // m_asset is dereferenced without a check, so the wrapper must hold an asset; the keys are then
  // compared in turn and an unknown key falls through to an invalid QVariant.
  const KLAsset &asset = *m_asset;
  if (key == QLatin1String("uuid"))
    return asset.uuid();
  if (key == QLatin1String("name"))
    return optional(asset.name());
  if (key == QLatin1String("caption"))
    return optional(asset.caption());
  if (key == QLatin1String("date"))
    return optional(asset.date());
  if (key == QLatin1String("latitude"))
    return optional(asset.latitude());
  if (key == QLatin1String("longitude"))
    return optional(asset.longitude());
  if (key == QLatin1String("favorite"))
    return asset.favorite();
  if (key == QLatin1String("hidden"))
    return asset.hiddenValue();
  if (key == QLatin1String("filename"))
    return asset.filename();
  if (key == QLatin1String("keywords"))
    return asset.keywordTitles();
  return {};
}

std::shared_ptr<const KLUniqueIDSpecifier> KLAssetWrapper::objectSpecifier() const
{
  const KLLibraryStorePtr store = m_asset->libraryStore();
  // Without a store there is no library to address the asset in, so there is no specifier.
  return store ? KLAssetObjectSpecifier(*store, m_asset->uuid()) : nullptr;
}

std::shared_ptr<const KLUniqueIDSpecifier> KLCollectionWrapper::objectSpecifier() const
{
  const KLLibraryStorePtr store = m_collection->libraryStore();
  return store ? KLCollectionObjectSpecifier(*store, m_collection->uuid()) : nullptr;
}

std::shared_ptr<KLWrappedObject> KLCollectionWrapper::wrappedObject() const
{
  return m_collection;
}

std::shared_ptr<KLCollectionWrapper> KLCollectionWrapper::parent() const
{
  const KLCollectionPtr parent = m_collection->parent();
  // A parent that has no parent of its own is the library's root list, which scripts do not see;
  // an album directly under the root therefore reports no parent.
  if (!parent || !parent->parent())
    return nullptr;
  return std::make_shared<KLCollectionWrapper>(parent);
}

std::vector<std::shared_ptr<KLCollectionWrapper>> KLCollectionWrapper::scriptingChildCollections() const
{
  std::vector<std::shared_ptr<KLCollectionWrapper>> children;
  // Only collection lists have children; any other collection yields an empty vector.
  if (KLCollectionList *list = m_collection->asCollectionList())
    for (const KLCollectionPtr &child : list->childCollections())
      children.push_back(std::make_shared<KLCollectionWrapper>(child));
  return children;
}

QVariant KLCollectionWrapper::valueForKey(const QString &key) const
{
  if (key == QLatin1String("name"))
    return m_collection->name();
  if (key == QLatin1String("uuid"))
    return m_collection->uuid();
  if (key == QLatin1String("albumType"))
    return qint64(m_collection->albumType().rawValue());
  if (key == QLatin1String("parent")) {
    const auto wrapper = parent();
    return wrapper ? QVariant::fromValue(std::shared_ptr<KLSpecifiedObjectWrapper>(wrapper)) : QVariant();
  }
  if (key == QLatin1String("scriptingChildCollections"))
    return wrapperList(scriptingChildCollections());
  if (key == QLatin1String("scriptingAssets"))
    return wrapperList(KLScriptingAssets(*m_collection));
  return {};
}

std::vector<std::shared_ptr<KLAssetWrapper>> KLScriptingAssets(KLCollection &collection)
{
  std::vector<std::shared_ptr<KLAssetWrapper>> wrappers;
  // Each asset pointer is moved out of the returned vector into its wrapper rather than copied.
  for (KLAssetPtr &asset : collection.orderedPhotos())
    wrappers.push_back(std::make_shared<KLAssetWrapper>(std::move(asset)));
  return wrappers;
}

// Starts with an empty fetch result so that count() and objectAtIndex never meet a null pointer.
KLAssetWrapperArray::KLAssetWrapperArray()
    : m_fetchResult(std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{}))
{}

void KLAssetWrapperArray::setFetchResult(KLFetchResultPtr fetchResult)
{
  // A null fetch result is replaced by an empty one, which keeps m_fetchResult non-null.
  m_fetchResult =
      fetchResult ? std::move(fetchResult) : std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
}

qint64 KLAssetWrapperArray::count() const
{
  return m_fetchResult->count();
}

std::shared_ptr<KLAssetWrapper> KLAssetWrapperArray::objectAtIndex(qint64 index) const
{
  // The index is not checked here; it goes straight to the fetch result.
  return std::make_shared<KLAssetWrapper>(m_fetchResult->assetAtIndex(index));
}

} // namespace velmora
