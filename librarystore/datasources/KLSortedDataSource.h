#pragma once

// The assets of another data source in an order that data source cannot produce itself.

#include "librarystore/datasources/KLProgressDataSource.h"
#include "librarystore/fetch/KLAssetSorting.h"

namespace velmora {

// The sorted assets, their identifiers and sort keys, and where each backing position went.
class KLSortResult final : public KLAssetListProvider
{
public:
  KLSortResult(KLLibraryStoreGroup libraryStoreGroup, std::vector<KLAssetPtr> assets, std::vector<KLAssetSortKey> keys,
               std::vector<qint64> sortedPositionOfBacking);

  const KLLibraryStoreGroup &libraryStoreGroup() const override { return m_group; }
  const std::vector<KLObjectIdentifier> &assetIdentifiers() const override { return m_identifiers; }
  const std::vector<KLAssetPtr> &assets() const { return m_assets; }
  const std::vector<KLAssetSortKey> &keys() const { return m_keys; }
  // Element k: the sorted position of backing position k. A permutation of 0 … n-1.
  const std::vector<qint64> &indexMap() const { return m_indexMap; }
  std::shared_ptr<const KLAssetListProvider> createCopy() const override;
  // "SortResult: { libraryStoreGroup: …, assetCount: N, indexMap: [...] }"
  QString description() const override;

private:
  KLLibraryStoreGroup m_group;
  std::vector<KLAssetPtr> m_assets;
  std::vector<KLObjectIdentifier> m_identifiers;
  std::vector<KLAssetSortKey> m_keys;
  std::vector<qint64> m_indexMap;
};

// Reads every asset of its own copy of the backing data source and sorts them stably by the descriptor (assets with
// equal keys keep their backing order; no descriptor keeps the backing order).
class KLSortPhotosOperation final : public KLAsyncOperation,
                                    public RLAsyncOperationProtocol<std::shared_ptr<const KLSortResult>>
{
public:
  KLSortPhotosOperation(std::shared_ptr<KLAssetDataSource> backingDataSource,
                        std::optional<KLKeySortDescriptor> sortDescriptor);
  // Fails when cancelled (checked after every asset read).
  std::shared_ptr<const KLSortResult> perform() override;

  // After this long the status suggests the order that shows fastest.
  static constexpr double kSlowSortSeconds = 10.0;

private:
  std::shared_ptr<KLAssetDataSource> m_backing;
  std::optional<KLKeySortDescriptor> m_sortDescriptor;
};

// After the first sort, backing changes are applied to the sorted list in place (new assets placed after equal ones,
// surviving assets keep their places) and the observers are told the change in sorted positions. A change during a
// sort restarts the sort; a change that does not fit the lists sorts again from scratch.
class KLSortedDataSource final : public KLProgressDataSource
{
public:
  static std::shared_ptr<KLSortedDataSource> make(std::shared_ptr<KLAssetDataSource> backingDataSource,
                                                  std::optional<KLKeySortDescriptor> photoSortDescriptor,
                                                  std::shared_ptr<const KLAssetListProvider> assetListProvider = {})
  {
    return KLProgressDataSource::make<KLSortedDataSource>(std::move(backingDataSource), std::move(photoSortDescriptor),
                                                          std::move(assetListProvider));
  }
  using KLProgressDataSource::KLProgressDataSource;

  const std::shared_ptr<const KLSortResult> &sortResult() const { return m_sortResult; }
  qint64 assetCount() const override;
  // Null before the first sort, outside the list, and for an identifier that no longer resolves.
  KLAssetPtr assetAtIndex(qint64 index) const override;
  void assetDataSourceDidChange(const std::shared_ptr<KLAssetDataSource> &dataSource,
                                const std::optional<KLFetchResultChangeDetails> &changeDetails) override;
  // The backing data source decides for the backing positions of the assets; false before the first sort.
  bool canEditAssets(const RLIndexSet &indexes) const override;
  // Loaded at once with the same order when this one has sorted.
  std::shared_ptr<KLAssetDataSource> createCopy() const override;
  QString className() const override { return QStringLiteral("KLSortedDataSource"); }

protected:
  std::shared_ptr<KLAsyncOperation> createOperation() override;
  RLResult<std::shared_ptr<const KLAssetListProvider>> operationResult(KLAsyncOperation &operation) override;
  void operationDidFinish(KLAsyncOperation &operation) override;

private:
  // The sort result after the change, and the removed and inserted sorted positions; none when it does not fit.
  std::optional<std::tuple<std::shared_ptr<const KLSortResult>, RLIndexSet, RLIndexSet>>
  applyChange(const KLFetchResultChangeDetails &changeDetails) const;

  std::shared_ptr<const KLSortResult> m_sortResult;
};

} // namespace velmora
