/*
 * Converts asset-status raw values, and provides two walkers backed by a store. The enumerator
 * fetches the all-photos collection with the store's default sort and an optional media filter for
 * asset walks and counts. When no media type is set, it walks the store's uuid set directly
 * instead. The change iterator reports everything as inserted. It fetches all assets unsorted on
 * first demand, caches that collection under a lock, and keeps the change token read at
 * construction.
 */
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"

#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora {

std::optional<KLAssetStatus> KLAssetStatusFromRawValue(qint64 rawValue)
{
  // Only the four declared values pass: 0 or 5 give none, and 3 gives missing.
  if (rawValue < 1 || rawValue > 4)
    return std::nullopt;
  return KLAssetStatus(rawValue);
}

QString KLAssetStatusDescription(KLAssetStatus status)
{
  switch (status) {
  case KLAssetStatus::complete:
    return QStringLiteral("complete");
  case KLAssetStatus::incomplete:
    return QStringLiteral("incomplete");
  case KLAssetStatus::missing:
    return QStringLiteral("missing");
  case KLAssetStatus::unsupported:
    return QStringLiteral("unsupported");
  }
  // Reached only for a value outside the enum, such as an unchecked cast, and then gives an empty
  // string.
  return {};
}

KLFetchResultPtr KLLibraryStoreAssetEnumerator::fetch() const
{
  KLCollectionPtr allPhotos = m_libraryStore->allPhotosCollection();
  // A store without an all-photos collection enumerates as empty rather than failing.
  if (!allPhotos)
    return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
  return allPhotos->fetchAssets(m_libraryStore->defaultAssetSortDescriptors(), m_assetMediaType);
}

RLResult<> KLLibraryStoreAssetEnumerator::enumerateAssets(const AssetAction &action)
{
  return KLFetchResultEnumerate(*fetch(), action);
}

RLResult<> KLLibraryStoreAssetEnumerator::enumerateAssetIdentifiers(const IdentifierAction &action)
{
  const QString libraryIdentifier = m_libraryStore->libraryIdentifier();
  // With a media filter the assets must be fetched to learn their type; without one, the uuid set
  // avoids fetching any asset.
  if (m_assetMediaType)
    return KLFetchResultEnumerate(*fetch(), [&](const KLAssetPtr &asset) {
      return action(KLObjectIdentifier(asset->uuid(), libraryIdentifier));
    });
  // The first failing action result is returned at once and stops the walk. The uuid order follows
  // the set and is unspecified.
  for (const QString &uuid : m_libraryStore->allAssetUuids())
    if (auto result = action(KLObjectIdentifier(uuid, libraryIdentifier)); !result)
      return result;
  return {};
}

RLResult<> KLLibraryStoreAssetEnumerator::enumerateAssetIdentifiersAsync(const IdentifierAction &action)
{
  // On a task thread the walk is the same: each action finishes before the next identifier is made.
  return enumerateAssetIdentifiers(action);
}

qint64 KLLibraryStoreAssetEnumerator::assetCount()
{
  // A filtered count needs the fetch; an unfiltered count uses the store's own asset count.
  return m_assetMediaType ? fetch()->count() : m_libraryStore->assetCount();
}

// The token is read once, at construction, before any asset is fetched.
KLLibraryStoreAssetChangeIterator::KLLibraryStoreAssetChangeIterator(KLLibraryStorePtr libraryStore)
    : m_libraryStore(std::move(libraryStore)), m_lastChangeToken(m_libraryStore->currentChangeToken())
{}

KLFetchResultCollection KLLibraryStoreAssetChangeIterator::insertedAssetCollection()
{
  // The cached collection may come from an earlier call or from setInsertedAssetCollection.
  if (auto cached = m_inserted.get())
    return *cached;
  KLCollectionPtr allPhotos = m_libraryStore->allPhotosCollection();
  // The fetch runs outside the lock, so two threads may both fetch. Only the first to write is
  // kept, and both callers return that one.
  KLFetchResultCollection made(allPhotos ? allPhotos->fetchAssets(std::nullopt, std::nullopt)
                                         : std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{}));
  return m_inserted.write([&](auto &cache) {
    if (!cache)
      cache = std::move(made);
    return *cache;
  });
}

void KLLibraryStoreAssetChangeIterator::setInsertedAssetCollection(KLFetchResultCollection collection)
{
  // Replaces any cached collection, including one already handed out.
  m_inserted.set(std::move(collection));
}

std::vector<KLAssetPtr> KLLibraryStoreAssetChangeIterator::insertedAssets()
{
  return KLFetchResultAllAssets(*insertedAssetCollection().fetchResult());
}

QString KLLibraryStoreAssetChangeIterator::description()
{
  // For example, 12 inserted assets and no token give "KLLibraryStoreAssetChangeIterator
  // {insertedAssets: 12, lastChangeToken: null}"; counting may trigger the first fetch.
  return QStringLiteral("KLLibraryStoreAssetChangeIterator {insertedAssets: %1, lastChangeToken: %2}")
      .arg(insertedAssetCollection().count())
      .arg(m_lastChangeToken ? m_lastChangeToken->description() : QStringLiteral("null"));
}

} // namespace velmora
