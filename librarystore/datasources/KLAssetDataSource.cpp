/*
 * Gives asset data sources their common machinery: debug descriptions, a list of weakly held
 * observers keyed by id, and notification of content and progress changes. Index and asset lookups
 * are built only on assetCount and assetAtIndex. The file also holds the shared logger, the empty
 * source's copy, and the photo list source, which sorts a fixed list of photos once and gathers
 * the stores of their libraries.
 */
#include "librarystore/datasources/KLAssetDataSource.h"

#include "foundation/logging/RLLogger.h"
#include "librarystore/fetch/KLAssetSorting.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/store/KLLibraryStore.h"

#include <QSet>

namespace velmora {

QVariantMap KLAssetDataSource::debugDictionary() const
{
  return {{QStringLiteral("__self__"), shortDescription()}};
}

QString KLAssetDataSource::shortDescription() const
{
  // The address is written in hex, so an object at 0x7f3a of class KLPhotoListDataSource reads
  // "<KLPhotoListDataSource: 0x7f3a>".
  return QStringLiteral("<%1: 0x%2>").arg(className()).arg(quintptr(this), 0, 16);
}

QString KLAssetDataSource::jsonDescription() const
{
  return KLJSONDescription(debugDictionary());
}

void KLAssetDataSource::addObserver(const std::shared_ptr<Observer> &observer)
{
  const QString id = observer->id();
  // An id already registered has its entry replaced in place, keeping its position, so each id
  // appears at most once.
  auto same =
      std::find_if(m_observers.begin(), m_observers.end(), [&](const auto &entry) { return entry.first == id; });
  if (same != m_observers.end())
    same->second = observer;
  else
    m_observers.emplace_back(id, observer);
  // Called on a replacement as well as on a new id.
  observersDidChange();
}

void KLAssetDataSource::removeObserver(const QString &id)
{
  // An unknown id changes nothing and does not call observersDidChange.
  const auto removed = std::erase_if(m_observers, [&](const auto &entry) { return entry.first == id; });
  if (removed > 0)
    observersDidChange();
}

std::vector<std::shared_ptr<KLAssetDataSource::Observer>> KLAssetDataSource::liveObservers() const
{
  std::vector<std::shared_ptr<Observer>> live;
  // Expired entries are skipped here but stay in the list until pruneObservers removes them.
  for (const auto &[id, observer] : m_observers)
    if (auto strong = observer.lock())
      live.push_back(std::move(strong));
  return live;
}

bool KLAssetDataSource::pruneObservers()
{
  // Drops entries whose observer is gone; the result says whether anyone is still registered.
  std::erase_if(m_observers, [](const auto &entry) { return entry.second.expired(); });
  return !m_observers.empty();
}

void KLAssetDataSource::notifyObservers(const std::optional<KLFetchResultChangeDetails> &changeDetails)
{
  // The source must be owned by a shared_ptr. Observers are copied out first, so one that adds or
  // removes observers during its callback does not disturb this loop.
  const auto self = shared_from_this();
  for (const auto &observer : liveObservers())
    observer->assetDataSourceDidChange(self, changeDetails);
}

void KLAssetDataSource::notifyObservers(const std::shared_ptr<RLProgressNode> &progress)
{
  const auto self = shared_from_this();
  for (const auto &observer : liveObservers())
    observer->assetDataSourceDidUpdateProgress(self, progress);
}

RLIndexSet KLAssetDataSource::indexesForIdentifiers(const std::vector<KLObjectIdentifier> &identifiers) const
{
  RLIndexSet indexes;
  if (identifiers.empty())
    return indexes;
  // The set gives constant-time membership, but the scan still reads every index, costing one
  // assetAtIndex per asset.
  const QSet<KLObjectIdentifier> wanted(identifiers.begin(), identifiers.end());
  const qint64 count = assetCount();
  for (qint64 index = 0; index < count; ++index)
    if (const KLAssetPtr asset = assetAtIndex(index); asset && wanted.contains(KLAssetIdentifier(*asset)))
      indexes.insert(index);
  return indexes;
}

std::vector<KLAssetPtr> KLAssetDataSource::assetsAtIndexes(const RLIndexSet &indexes) const
{
  std::vector<KLAssetPtr> assets;
  // Indexes with no asset are dropped, so the result can be shorter than the set.
  for (const qint64 index : indexes)
    if (KLAssetPtr asset = assetAtIndex(index))
      assets.push_back(std::move(asset));
  return assets;
}

std::vector<KLAssetPtr> KLAssetDataSource::allAssets() const
{
  std::vector<KLAssetPtr> assets;
  // assetCount is read again at each step of the loop.
  for (qint64 index = 0; index < assetCount(); ++index)
    if (KLAssetPtr asset = assetAtIndex(index))
      assets.push_back(std::move(asset));
  return assets;
}

std::shared_ptr<RLLogger> KLAssetDataSourceLogger()
{
  // Made once and shared by every caller, logging under the given subsystem and category.
  static const std::shared_ptr<RLLogger> logger =
      std::make_shared<RLLogger>(std::make_shared<RLOSLogWriter>(std::make_shared<RLOSLogHandle>(
                                     QStringLiteral("com.brindlecote.Velmora"), QStringLiteral("KLAssetDataSource"))),
                                 nullptr, nullptr);
  return logger;
}

std::shared_ptr<KLAssetDataSource> KLEmptyAssetDataSource::createCopy() const
{
  // Only the library descriptor is carried over.
  return std::make_shared<KLEmptyAssetDataSource>(m_libraryDescriptor);
}

KLPhotoListDataSource::KLPhotoListDataSource(std::vector<KLAssetPtr> photos,
                                             std::optional<KLLibraryDescriptor> libraryDescriptor,
                                             std::optional<KLKeySortDescriptor> sortDescriptor)
    : m_photos(std::move(photos)), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_sortDescriptor(std::move(sortDescriptor))
{
  std::vector<KLLibraryStorePtr> stores;
  QSet<QString> libraries;
  for (const KLAssetPtr &photo : m_photos)
    if (const QString library = photo->libraryIdentifier(); !libraries.contains(library)) {
      libraries.insert(library);
      if (KLLibraryStorePtr store = photo->libraryStore())
        stores.push_back(std::move(store));
    }
  m_group = KLLibraryStoreGroup(std::move(stores), nullptr);
  // Sorted once here, while m_photos keeps the given order so copies can sort again.
  m_ordered = KLSortedAssets(m_photos, m_sortDescriptor);
}

KLAssetPtr KLPhotoListDataSource::assetAtIndex(qint64 index) const
{
  // Out-of-range indexes, negative ones included, give null instead of failing.
  return index >= 0 && index < qint64(m_ordered.size()) ? m_ordered[size_t(index)] : nullptr;
}

std::shared_ptr<KLAssetDataSource> KLPhotoListDataSource::createCopy() const
{
  // Built from the unsorted photos, so the copy sorts and gathers its stores afresh.
  return std::make_shared<KLPhotoListDataSource>(m_photos, m_libraryDescriptor, m_sortDescriptor);
}

bool KLPhotoListDataSource::canDeleteAssets() const
{
  if (m_photos.empty())
    return false;
  // Only the first photo's store is asked, so a list mixing libraries answers as that store does.
  const KLLibraryStorePtr store = m_photos.front()->libraryStore();
  return store && store->canDeleteAssets();
}

} // namespace velmora
