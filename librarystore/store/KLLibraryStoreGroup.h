#pragma once

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/store/KLLibraryStoreType.h"
#include "librarystore/store/KLReportLibraryInfo.h"

#include <QHash>
#include <QVariantMap>

#include <utility>
#include <vector>

namespace velmora {

// The libraries of one view or operation: the sources in the caller's order and an optional destination, with one
// store per library identifier for lookups (the destination wins over a source, a later source over an earlier
// one). Immutable; holds its stores. The per-library order (iteration, sums, enumerations) is unspecified; only the
// source list, storesAndTypes and reportLibraryInfos keep the caller's order.
class KLLibraryStoreGroup final : public KLAssetEnumerator
{
public:
  KLLibraryStoreGroup() = default;
  KLLibraryStoreGroup(std::vector<KLLibraryStorePtr> sourceLibraryStores, KLLibraryStorePtr destinationLibraryStore);
  // All sources, no destination.
  KLLibraryStoreGroup(std::initializer_list<KLLibraryStorePtr> sources);

  // Copies of every member (each store's createCopy()), in the same roles.
  KLLibraryStoreGroup createCopy() const;

  const QHash<QString, KLLibraryStorePtr> &libraryStores() const { return m_libraryStores; }
  const std::vector<KLLibraryStorePtr> &sourceLibraryStores() const { return m_sourceLibraryStores; }
  const KLLibraryStorePtr &destinationLibraryStore() const { return m_destinationLibraryStore; }
  // Each distinct library once.
  std::vector<KLLibraryStorePtr> allLibraryStores() const;
  KLLibraryStorePtr libraryStore(const QString &libraryIdentifier) const;
  // Asks only the member of the identifier's library (bursts not included); none without such a member.
  KLAssetPtr asset(const KLObjectIdentifier &assetIdentifier) const;
  // Each source with `source`, then the destination with `destination`.
  std::vector<std::pair<KLLibraryStorePtr, KLLibraryStoreType>> storesAndTypes() const;
  std::vector<KLReportLibraryInfo> reportLibraryInfos() const;
  KLLibraryDescriptorGroup libraryDescriptorGroup() const;
  // The sum of assetCount (photos and videos) over the distinct libraries.
  qint64 totalPhotoCount() const;
  QVariantMap debugDictionary() const;
  // The debug dictionary as indented JSON.
  QString description() const;

  // Every asset of every library, each library's assets sorted by date; the first failure stops everything.
  RLResult<> enumerateAllAssets(const AssetAction &action) const;
  RLResult<> enumerateAssets(const AssetAction &action) override { return enumerateAllAssets(action); }
  RLResult<> enumerateAssetIdentifiers(const IdentifierAction &action) override;
  RLResult<> enumerateAssetIdentifiersAsync(const IdentifierAction &action) override;
  qint64 assetCount() override { return totalPhotoCount(); }

  // Iteration over the distinct libraries.
  auto begin() const { return m_libraryStores.cbegin(); }
  auto end() const { return m_libraryStores.cend(); }

private:
  QHash<QString, KLLibraryStorePtr> m_libraryStores;
  std::vector<KLLibraryStorePtr> m_sourceLibraryStores;
  KLLibraryStorePtr m_destinationLibraryStore;
};

} // namespace velmora
