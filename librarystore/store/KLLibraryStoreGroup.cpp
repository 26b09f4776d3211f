/*
 * Gathers the source stores and an optional destination into one group for lookups, reports and
 * asset walks. The constructor fills a hash keyed by library identifier, first from the sources
 * and then from the destination, so a later insert replaces an earlier one with the same
 * identifier. Role-aware outputs (storesAndTypes, reportLibraryInfos, the descriptor group, debug
 * output) read the source vector and the destination. Lookups, counts and enumerations go through
 * the hash instead. Asset walks stop at the first failing action.
 */
#include "librarystore/store/KLLibraryStoreGroup.h"

#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStore.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace velmora {

KLLibraryStoreGroup::KLLibraryStoreGroup(std::vector<KLLibraryStorePtr> sourceLibraryStores,
                                         KLLibraryStorePtr destinationLibraryStore)
    : m_sourceLibraryStores(std::move(sourceLibraryStores)),
      m_destinationLibraryStore(std::move(destinationLibraryStore))
{
  // Sources are dereferenced without a null check, so each one must be non-null; a repeated
  // identifier keeps the later store.
  for (const KLLibraryStorePtr &store : m_sourceLibraryStores)
    m_libraryStores.insert(store->libraryIdentifier(), store);
  // Inserted last, so it replaces a source of the same library in the hash.
  if (m_destinationLibraryStore)
    m_libraryStores.insert(m_destinationLibraryStore->libraryIdentifier(), m_destinationLibraryStore);
}

// Delegates with a null destination.
KLLibraryStoreGroup::KLLibraryStoreGroup(std::initializer_list<KLLibraryStorePtr> sources)
    : KLLibraryStoreGroup(std::vector<KLLibraryStorePtr>(sources), nullptr)
{}

KLLibraryStoreGroup KLLibraryStoreGroup::createCopy() const
{
  std::vector<KLLibraryStorePtr> sources;
  for (const KLLibraryStorePtr &store : m_sourceLibraryStores)
    sources.push_back(store->createCopy());
  return KLLibraryStoreGroup(std::move(sources),
                             m_destinationLibraryStore ? m_destinationLibraryStore->createCopy() : nullptr);
}

std::vector<KLLibraryStorePtr> KLLibraryStoreGroup::allLibraryStores() const
{
  // Built from the hash values, so a library listed twice appears once, in hash order.
  return std::vector<KLLibraryStorePtr>(m_libraryStores.cbegin(), m_libraryStores.cend());
}

KLLibraryStorePtr KLLibraryStoreGroup::libraryStore(const QString &libraryIdentifier) const
{
  return m_libraryStores.value(libraryIdentifier);
}

KLAssetPtr KLLibraryStoreGroup::asset(const KLObjectIdentifier &assetIdentifier) const
{
  KLLibraryStorePtr store = libraryStore(assetIdentifier.libraryIdentifier());
  // An unknown library identifier gives null without asking any store.
  return store ? store->fetchAsset(assetIdentifier.uuid(), false) : nullptr;
}

std::vector<std::pair<KLLibraryStorePtr, KLLibraryStoreType>> KLLibraryStoreGroup::storesAndTypes() const
{
  std::vector<std::pair<KLLibraryStorePtr, KLLibraryStoreType>> pairs;
  // Duplicates are kept here, unlike the hash, and the caller's order is preserved.
  for (const KLLibraryStorePtr &store : m_sourceLibraryStores)
    pairs.emplace_back(store, KLLibraryStoreType::source);
  if (m_destinationLibraryStore)
    pairs.emplace_back(m_destinationLibraryStore, KLLibraryStoreType::destination);
  return pairs;
}

std::vector<KLReportLibraryInfo> KLLibraryStoreGroup::reportLibraryInfos() const
{
  std::vector<KLReportLibraryInfo> infos;
  for (const auto &[store, type] : storesAndTypes())
    infos.push_back(KLReportLibraryInfo{store->libraryDescriptor(), type, store->backingAssetCount()});
  return infos;
}

KLLibraryDescriptorGroup KLLibraryStoreGroup::libraryDescriptorGroup() const
{
  KLLibraryDescriptorGroup group;
  for (const KLLibraryStorePtr &store : m_sourceLibraryStores)
    group.sourceDescriptors.append(store->libraryDescriptor());
  if (m_destinationLibraryStore)
    group.destinationDescriptor = m_destinationLibraryStore->libraryDescriptor();
  return group;
}

qint64 KLLibraryStoreGroup::totalPhotoCount() const
{
  qint64 total = 0;
  // Sums over the hash, so a library listed twice is counted once. A sum beyond qint64 throws
  // std::overflow_error instead of wrapping.
  for (const KLLibraryStorePtr &store : m_libraryStores)
    if (__builtin_add_overflow(total, store->assetCount(), &total))
      throw std::overflow_error("store group asset count overflow");
  return total;
}

QVariantMap KLLibraryStoreGroup::debugDictionary() const
{
  QVariantList sources;
  for (const KLLibraryStorePtr &store : m_sourceLibraryStores)
    sources.append(store->debugDictionary());
  // For example "<KLLibraryStoreGroup: 0x1f40>"; sources stay in the caller's order as a list.
  QVariantMap dictionary{
      {QStringLiteral("__self__"), QStringLiteral("<KLLibraryStoreGroup: 0x%1>").arg(quintptr(this), 0, 16)},
      {QStringLiteral("sourceStores"), sources}};
  // The key is absent when there is no destination.
  if (m_destinationLibraryStore)
    dictionary.insert(QStringLiteral("destinationStore"), m_destinationLibraryStore->debugDictionary());
  return dictionary;
}

QString KLLibraryStoreGroup::description() const
{
  // Nested maps and lists become JSON objects and arrays, and the indented UTF-8 bytes are decoded
  // into the result.
  return QString::fromUtf8(
      QJsonDocument(QJsonObject::fromVariantMap(debugDictionary())).toJson(QJsonDocument::Indented));
}

RLResult<> KLLibraryStoreGroup::enumerateAllAssets(const AssetAction &action) const
{
  for (const KLLibraryStorePtr &store : m_libraryStores) {
    KLCollectionPtr allPhotos = store->allPhotosCollection();
    // Libraries without an all-photos collection are skipped.
    if (!allPhotos)
      continue;
    // Every media type, in each store's default order.
    KLFetchResultPtr fetchResult = allPhotos->fetchAssets(store->defaultAssetSortDescriptors(), std::nullopt);
    if (auto result = KLFetchResultEnumerate(*fetchResult, action); !result)
      return result;
  }
  return {};
}

RLResult<> KLLibraryStoreGroup::enumerateAssetIdentifiers(const IdentifierAction &action)
{
  for (const KLLibraryStorePtr &store : m_libraryStores) {
    const QString libraryIdentifier = store->libraryIdentifier();
    // Walks each library's uuid set, so no asset is fetched.
    for (const QString &uuid : store->allAssetUuids())
      if (auto result = action(KLObjectIdentifier(uuid, libraryIdentifier)); !result)
        return result;
  }
  return {};
}

RLResult<> KLLibraryStoreGroup::enumerateAssetIdentifiersAsync(const IdentifierAction &action)
{
  // A blocking call on a task thread: one identifier at a time, never overlapping.
  return enumerateAssetIdentifiers(action);
}

} // namespace velmora
